// What the packer choice panel of the backup settings window knows without
// a window: the packers the XPK layer has (the packers for compression, or
// its cipher for the encryption entry), a method entry ("NAME.eff") checked,
// read and written, the description broken into the information box's four
// lines, and the box's texts. The panel itself is in backup_settings_window.
//   Every query goes through xpk_query, which a test may replace.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/types.h"
#include "platform/xpk/xpk.h"

namespace settings {

using exec::LONG;

constexpr LONG kEfficiencyMax = 100;
constexpr std::size_t kDescriptionLines = 4;

// The XPK layer's query, or a test's stand-in; null puts xpk::XpkQuery back.
using XpkQueryFunction = LONG (*)(const exec::TagItem* tags);
void set_xpk_query(XpkQueryFunction query);
LONG xpk_query(const exec::TagItem* tags);

// The packers in the layer's order: with ciphers false those that compress,
// with true those that encrypt. 0, or the query's error code.
LONG query_packers(bool ciphers, std::vector<std::string>& names);

// A method entry as a settings file may hold it: four letters or digits,
// and optionally '.' with an efficiency of 1 to 3 digits up to 100.
struct PackerEntry {
    std::string name;     // the four characters as they stand
    LONG efficiency = -1; // -1: none given
};
std::optional<PackerEntry> parse_packer_entry(std::string_view entry);
// "NAME.eff", the name as the layer gives it (never padded).
std::string format_packer_entry(std::string_view name, LONG efficiency);

// The description over the box's lines, each as wide as measure allows,
// broken at the last blank that fits, blanks at a line's start skipped.
// A word too wide for a line leaves that line and those after it empty.
std::array<std::string, kDescriptionLines> wrap_description(std::string_view text, LONG width,
                                                            const std::function<LONG(std::string_view)>& measure);

// The information box's texts for a packer at an efficiency.
struct PackerInfo {
    std::string longName;
    std::string description;
    std::string mode;    // "Mode: 'LZ77' [50%]"
    std::string speeds;  // "Packing: ... kB/s - Unpacking: ... kB/s"
    std::string ratio;   // "Compression ratio: 45.0%"
    bool modes = false;  // the efficiency matters
};
// 0 and the texts, or the query's error code.
LONG query_packer_info(const std::string& name, LONG efficiency, PackerInfo& info);

}  // namespace settings
