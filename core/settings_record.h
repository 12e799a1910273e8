// The settings record: all settings packed into 2,358 big-endian bytes, which
// is also the whole of a settings file and what a control client gets and
// sets. One table of fields (offset, width, kind, variable) drives packing,
// applying and checking; docs/formats/settings_record.md shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/settings_values.h"
#include "core/streamer_settings.h"

namespace core {

constexpr std::size_t kSettingsRecordSize = 2358;
constexpr ULONG kSettingsMagic = 0xA687B26C;
constexpr std::size_t kSettingsHeadSize = 8;  // magic and length

constexpr std::size_t kSettingsMagicOffset = 0;
constexpr std::size_t kSettingsLengthOffset = 4;
constexpr std::size_t kFloppyDrivesOffset = 8;
constexpr std::size_t kVerifyFloppiesOffset = 16;
constexpr std::size_t kMediumOffset = 18;
constexpr std::size_t kBackupPathOffset = 19;
constexpr std::size_t kScsiDeviceOffset = 419;
constexpr std::size_t kScsiUnitOffset = 450;
constexpr std::size_t kBufferLevelOffset = 454;
constexpr std::size_t kSizeDisplayOffset = 458;
constexpr std::size_t kDiskPriorityOffset = 460;
constexpr std::size_t kPackingPriorityOffset = 461;
constexpr std::size_t kMediumPriorityOffset = 462;
constexpr std::size_t kCompressionModeOffset = 463;
constexpr std::size_t kXpkMethodsOffset = 464;
constexpr std::size_t kPadding539Offset = 539;
constexpr std::size_t kAskNameAndPasswordOffset = 540;
constexpr std::size_t kDosDiskCheckOffset = 542;
constexpr std::size_t kBackupDiskCheckOffset = 544;
constexpr std::size_t kRestorePolicyOffset = 546;
constexpr std::size_t kPadding547Offset = 547;
constexpr std::size_t kSetArchiveFlagsOffset = 548;
constexpr std::size_t kRebuildDirectoriesOffset = 550;
constexpr std::size_t kStreamerOffset = 552;
constexpr std::size_t kReserved1106Offset = 1106;
constexpr std::size_t kSaveLinkedDirectoriesOffset = 1108;
constexpr std::size_t kSaveLinkedFilesOffset = 1110;
constexpr std::size_t kReserved1112Offset = 1112;
constexpr std::size_t kAutoCompareOffset = 1114;
constexpr std::size_t kWindowBoxesOffset = 1116;
constexpr std::size_t kBlockDeviceMediumOffset = 1228;
constexpr std::size_t kBlockDeviceOffset = 1230;
constexpr std::size_t kImageWindowBoxOffset = 1262;
constexpr std::size_t kUsePublicScreenOffset = 1270;
constexpr std::size_t kPublicScreenOffset = 1272;
constexpr std::size_t kScreenModeOffset = 1372;
constexpr std::size_t kScreenWidthOffset = 1376;
constexpr std::size_t kScreenHeightOffset = 1380;
constexpr std::size_t kScreenDepthOffset = 1384;
constexpr std::size_t kReserved1388Offset = 1388;
constexpr std::size_t kAutoScrollOffset = 1392;
constexpr std::size_t kFontNameOffset = 1394;
constexpr std::size_t kPadding1425Offset = 1425;
constexpr std::size_t kFontSizeOffset = 1426;
constexpr std::size_t kFlatTreeOffset = 1428;
constexpr std::size_t kFileSystemLevelOffset = 1430;
constexpr std::size_t kPacketIoOffset = 1432;
constexpr std::size_t kFileReportOffset = 1434;
constexpr std::size_t kErrorReportOffset = 1834;
constexpr std::size_t kFloppyNamesOffset = 2234;

constexpr std::size_t kWindowBoxSize = 8;           // i16 left, top, width, height
constexpr UWORD kReserved1106Value = 0;             // always written as 0
constexpr ULONG kReserved1388Value = 1;             // always written as 1
constexpr LONG kBufferLevelMax = 52428;             // so that level x 40,960 stays a positive LONG

struct SettingsRecord {
    std::array<std::uint8_t, kSettingsRecordSize> bytes{};
};

enum class SettingsFieldKind : UBYTE {
    Constant,   // written as `constant`; never read: magic, length, padding, reserved
    Number,     // an integer as wide as its variable
    Choice,     // a Number that must lie in [min, max]; else the default is used
    Text,       // characters, NUL-terminated within the width
    XpkMethod,  // a Text holding an XPK method name (see valid_xpk_method_name)
    Box,        // a WindowBox
    Streamer,   // the StreamerSettings record
};

using SettingsTarget = std::variant<std::monostate, UBYTE*, BYTE*, UWORD*, LONG*, ULONG*, std::span<char>, WindowBox*,
                                    core::StreamerSettings*>;

struct SettingsField {
    std::size_t offset = 0;
    std::size_t width = 0;  // bytes in the record
    SettingsFieldKind kind = SettingsFieldKind::Constant;
    SettingsTarget target;  // the variable; monostate for Constant
    ULONG constant = 0;     // Constant: the value written
    LONG min = 0;           // Choice: the range
    LONG max = 0;
};

// The record's fields in offset order, over the given variables; they meet
// each other and fill the record exactly.
std::vector<SettingsField> settings_fields(SettingsValues& values, core::StreamerSettings& streamer);

// The built-in defaults: every field as listed, magic and length 2358. They
// are applied at start-up and are the base of every load.
const SettingsRecord& DefaultSettingsRecord();

// Fills all 2,358 bytes from Settings and core::StoredStreamerSettings.
void PackSettings(SettingsRecord* record);

// Checks the record as outside input and, when it passes, copies every field
// into Settings, the StreamerSettings into the stored and then the live copy,
// its catalog path into the tape catalog path, and has the windows that show
// settings read them again. Texts without a terminator are cut, a choice out
// of its range and an XPK method name that is not one take their defaults.
// Returns FALSE, with nothing applied, for a wrong magic or a StreamerSettings
// record that ValidateStreamerSettings refuses.
exec::BOOL ApplySettings(const SettingsRecord* record);

// The checks and copies of ApplySettings into the given variables, without
// touching the program's. False when the record is refused; the variables are
// then undefined.
bool decode_settings_record(const SettingsRecord& record, SettingsValues& values, core::StreamerSettings& streamer);
// PackSettings from the given variables.
void encode_settings_record(const SettingsValues& values, const core::StreamerSettings& streamer,
                            SettingsRecord* record);

// An XPK method name as settings may carry it: four letters or digits, then
// optionally '.' and a mode of one to three digits ("FAST.100"). It is only
// ever looked up in the XPK layer's registry, never used as a path.
bool valid_xpk_method_name(std::string_view name);

}  // namespace core
