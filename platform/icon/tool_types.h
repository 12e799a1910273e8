// Tool types: the program's settings words "KEY=VALUE", from the text file
// Brisolk.tooltypes beside the program (one a line; blank lines and lines
// opening with '#' or ';' are passed over) and from KEY=VALUE words of the
// command line, which win over the file.
//   FindToolType: the value after "KEY=" (or "" for a bare "KEY") of the first
//   entry whose key matches, letter case ignored; null when none does or
//   either argument is null.
//   MatchToolValue: TRUE when one of typeString's values, split at '|',
//   equals value, letter case ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/types.h"

namespace icon {

using exec::BOOL;
using exec::CONST_STRPTR;
using exec::STRPTR;

// Bounds of the file: longer lines are cut, further lines ignored.
constexpr std::size_t kMaxToolTypeLine = 1024;
constexpr std::size_t kMaxToolTypes = 256;
constexpr std::size_t kMaxToolTypesFile = 256u << 10;  // bytes read at most

STRPTR FindToolType(const CONST_STRPTR* toolTypeArray, CONST_STRPTR typeName);
BOOL MatchToolValue(CONST_STRPTR typeString, CONST_STRPTR value);

// The entries and the null-terminated array over them that FindToolType takes.
class ToolTypes {
public:
    explicit ToolTypes(std::vector<std::string> entries);
    ToolTypes(const ToolTypes&) = delete;
    ToolTypes& operator=(const ToolTypes&) = delete;
    ToolTypes(ToolTypes&&) = default;
    ToolTypes& operator=(ToolTypes&&) = default;

    const CONST_STRPTR* array() const { return array_.data(); }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    std::vector<CONST_STRPTR> array_;  // into entries_, null last
};

// The command line's KEY=VALUE words first, then the file's lines (a missing
// file gives none).
ToolTypes read_tool_types(const std::string& file_path, std::span<const char* const> arguments);
// Brisolk.tooltypes in the program's own folder.
std::string default_tool_types_path();

}  // namespace icon
