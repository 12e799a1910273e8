// The user's locale: its language, the day and month names and the other
// strings of GetLocaleStr, its string comparison and character classes, and
// its group separator. It knows the Latin-1 characters, as the system does.
// Texts are UTF-8, as the host's are; a byte that does not begin a valid UTF-8
// sequence stands for itself as a Latin-1 character, so that Latin-1 texts
// (older catalogs, typed text) read and compare the same.
//   OpenLocale: never null; a locale the host does not know gives English
//   strings under that name. CloseLocale(null) does nothing.
//   Every call that takes a Locale accepts null and then uses the built-in
//   English strings and Latin-1 rules.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/types.h"

namespace locale {

using exec::CONST_STRPTR;
using exec::LONG;
using exec::ULONG;

// GetLocaleStr numbers.
constexpr ULONG LANG_CODE = 0;  // the language's own name, "english"
constexpr ULONG DAY_1 = 1;      // Sunday .. DAY_7 Saturday
constexpr ULONG ABDAY_1 = 8;    // Sun .. ABDAY_7 Sat
constexpr ULONG MON_1 = 15;     // January .. MON_12 December
constexpr ULONG ABMON_1 = 27;   // Jan .. ABMON_12 Dec
constexpr ULONG YESSTR = 39;
constexpr ULONG NOSTR = 40;
constexpr ULONG AM_STR = 41;
constexpr ULONG PM_STR = 42;
constexpr ULONG kLocaleStringCount = 43;

// StrnCmp types.
constexpr ULONG SC_ASCII = 0;     // letter case ignored, byte order otherwise
constexpr ULONG SC_COLLATE1 = 1;  // dictionary order, case and accents ignored
constexpr ULONG SC_COLLATE2 = 2;  // dictionary order, then accents, then case

struct Locale {
    std::string loc_LocaleName;                   // the host's name of it, "de_DE.UTF-8"
    std::string loc_LanguageName;                 // the catalog language, "deutsch"
    std::vector<std::string> loc_PrefLanguages;   // catalog languages to try, best first
    std::string loc_GroupSeparator = ",";         // between groups of three digits
    std::array<std::string, kLocaleStringCount> strings;  // GetLocaleStr's texts
};

// name null: the user's default locale, from $LC_ALL, $LC_MESSAGES or $LANG.
Locale* OpenLocale(CONST_STRPTR name);
void CloseLocale(Locale* locale);
struct LocaleCloser {
    void operator()(Locale* locale) const { CloseLocale(locale); }
};
using LocalePtr = std::unique_ptr<Locale, LocaleCloser>;

// "" for a number outside 0..42.
CONST_STRPTR GetLocaleStr(const Locale* locale, ULONG stringNum);
// Compares at most length characters (none when length <= 0): negative, 0 or
// positive. An unknown type compares as SC_ASCII. Case and accents are those
// of Latin-1; other characters compare by their code.
LONG StrnCmp(const Locale* locale, CONST_STRPTR string1, CONST_STRPTR string2, LONG length, ULONG type);
// Characters are codes (Latin-1 up to 255); beyond it IsAlpha and IsPunct
// are 0 and ToUpper keeps the code.
ULONG IsAlpha(const Locale* locale, ULONG character);
ULONG IsPunct(const Locale* locale, ULONG character);
ULONG ToUpper(const Locale* locale, ULONG character);

// The character at cursor, read as said above, and cursor moved past it; 0
// (cursor unmoved) at the terminator.
ULONG read_character(CONST_STRPTR& cursor);
// The number of characters of text.
std::size_t character_count(CONST_STRPTR text);

// The built-in English text of a GetLocaleStr number; "" outside 0..42.
CONST_STRPTR english_locale_string(ULONG stringNum);
// The catalog language of a host locale name: "de_DE.UTF-8" gives "deutsch",
// "C" and "POSIX" "english"; an unknown language its two-letter code.
std::string language_of_host_locale(std::string_view host_name);

}  // namespace locale
