// The locale's formatter: exec-style templates ("%ld", "%-30s", "%04lx") over
// an array of argument words, one word per conversion, a text pointer for %s.
// Also the locale's group-separator text that number displays insert.
//   FormatString never reads past the argument span (a missing argument reads
//   as 0 or the empty text) and never writes past what it hands out: field
//   widths and limits are capped at kMaxFieldWidth.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/exec/types.h"

namespace locale {

// Conversions: %[-][0][width][.limit][l]type, type one of d u x X c s, and %%.
// Every argument is a whole word, so "l" changes nothing: %d prints 32 bits.
// The limit cuts a %s text; a template's unknown conversion is copied as text.
constexpr std::size_t kMaxFieldWidth = 1024;

// Gets every character of the result, the terminating NUL last.
using PutCharHook = std::function<void(char)>;

// Returns the number of argument words the template asked for.
std::size_t FormatString(std::string_view templ, std::span<const exec::IPTR> args, const PutCharHook& put);
// The same, collected into a string (without the NUL).
std::string FormatString(std::string_view templ, std::span<const exec::IPTR> args);

// Argument words.
inline exec::IPTR text_arg(const char* text) { return reinterpret_cast<exec::IPTR>(text); }
inline exec::IPTR number_arg(exec::LONG n) { return static_cast<exec::ULONG>(n); }

// The locale's group-separator text, "," until a locale sets another (the
// locale's set-up, and tests, which fake one). Thread-safe.
std::string group_separator();
void set_group_separator(std::string_view text);

}  // namespace locale
