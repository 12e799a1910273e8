// Tool types from a text file and the command line.
#include "platform/icon/tool_types.h"

#include <filesystem>
#include <fstream>

#include "platform/locale/locale.h"

namespace icon {

namespace {

// Gathers settings words from the command line and a text file, and looks them up by key.
// read_tool_types puts the arguments ahead of the file's lines, and FindToolType stops at the
// first matching key, which is how an argument overrides the file. A ToolTypes object owns the
// strings, and the pointers FindToolType returns lead into them, so the object must outlive every
// value taken from it.
bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (locale::ToUpper(nullptr, static_cast<unsigned char>(a[i])) !=
            locale::ToUpper(nullptr, static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool is_tool_type_word(std::string_view word)
{
    const auto equals = word.find('=');
    return equals != std::string_view::npos && equals > 0;
}

}  // namespace

ToolTypes::ToolTypes(std::vector<std::string> entries) : entries_(std::move(entries))
{
    array_.reserve(entries_.size() + 1);
    // The pointers refer to the strings inside entries_, so entries_ must not change once this
    // loop has run.
    for (const auto& entry : entries_)
        array_.push_back(entry.c_str());
    array_.push_back(nullptr);
}

STRPTR FindToolType(const CONST_STRPTR* toolTypeArray, CONST_STRPTR typeName)
{
    if (!toolTypeArray || !typeName)
        return nullptr;
    const std::string_view wanted(typeName);
    for (const CONST_STRPTR* entry = toolTypeArray; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        const std::string_view key = text.substr(0, equals);
        // The result points into the entry itself: for "DEPTH=4" equals is 5 and the value starts
        // at offset 6. A bare key gives the entry's terminator, an empty string.
        if (same_nocase(key, wanted))
            return const_cast<STRPTR>(*entry + (equals == std::string_view::npos ? text.size() : equals + 1));
    }
    return nullptr;
}

BOOL MatchToolValue(CONST_STRPTR typeString, CONST_STRPTR value)
{
    if (!typeString || !value)
        return exec::FALSE;
    std::string_view rest(typeString);
    while (true) {
        const auto bar = rest.find('|');
        if (same_nocase(rest.substr(0, bar), value))
            return exec::TRUE;
        if (bar == std::string_view::npos)
            return exec::FALSE;
        // After a trailing '|' the rest is empty and is still compared once, so "A|" also matches
        // an empty value.
        rest.remove_prefix(bar + 1);
    }
}

ToolTypes read_tool_types(const std::string& file_path, std::span<const char* const> arguments)
{
    std::vector<std::string> entries;
    for (const char* argument : arguments)
        if (argument && is_tool_type_word(argument) && entries.size() < kMaxToolTypes)
            entries.emplace_back(argument);
    std::ifstream in(file_path, std::ios::binary);
    std::string line;
    std::size_t read = 0;
    while (in && entries.size() < kMaxToolTypes && read < kMaxToolTypesFile) {
        line.clear();
        char c;
        // The byte limit is tested before get, so no byte past it is taken. Characters beyond the
        // line limit are read but dropped, which keeps the next line starting at its true
        // beginning.
        while (read < kMaxToolTypesFile && in.get(c) && c != '\n') {
            ++read;
            if (line.size() < kMaxToolTypeLine)
                line.push_back(c);
        }
        ++read;
        const std::string_view entry = trimmed(line);
        // An entry with a zero byte inside is refused, because readers of the C string would see
        // only the part before it.
        if (!entry.empty() && entry.front() != '#' && entry.front() != ';' && entry.find('\0') == std::string_view::npos)
            entries.emplace_back(entry);
    }
    return ToolTypes(std::move(entries));
}

std::string default_tool_types_path()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : exe.parent_path()).string() + "/Brisolk.tooltypes";
}

}  // namespace icon
