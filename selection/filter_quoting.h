// Quoting of values in filter lines, so that a recorded line reads back as
// exactly what was selected: ReadArgs' escapes inside double quotes, and
// names made literal where the replay takes them as patterns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace selection {

// The value between double quotes as ReadArgs reads it back: * " line feed
// and escape are written as ** *" *N *E.
std::string quote_filter_value(std::string_view text);

// A name as a pattern that matches only itself: every pattern character is
// taken literally with a leading '.
std::string literal_pattern(std::string_view name);

// A filter line is read into 499 bytes: at most 498 characters, its line end
// included. A longer line would be split on replay.
constexpr std::size_t kFilterLineLimit = 498;

}  // namespace selection
