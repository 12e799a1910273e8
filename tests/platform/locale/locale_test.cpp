// The locale: the built-in English strings, Latin-1 character classes and
// case, the three comparisons, and the language a host locale name means.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/locale/locale.h"

using namespace locale;

// A null locale must answer with the same built-in English text as english_locale_string, so each
// number is asked of both.
TEST(Locale, BuiltInEnglishStrings)
{
    struct Case {
        ULONG number;
        const char* text;
    };
    // Names follow one another from their first constant, starting with Sunday and January, so
    // DAY_1 + 6 is Saturday and MON_1 + 11 is December. The last two numbers name no string and
    // must give an empty text, not a null pointer, which EXPECT_STREQ would refuse.
    const Case cases[] = {
        {LANG_CODE, "english"}, {DAY_1, "Sunday"},   {DAY_1 + 6, "Saturday"}, {ABDAY_1, "Sun"},
        {ABDAY_1 + 6, "Sat"},   {MON_1, "January"},  {MON_1 + 11, "December"}, {ABMON_1, "Jan"},
        {ABMON_1 + 11, "Dec"},  {YESSTR, "Yes"},     {NOSTR, "No"},           {AM_STR, "am"},
        {PM_STR, "pm"},         {43, ""},            {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(GetLocaleStr(nullptr, c.number), c.text);
        EXPECT_STREQ(english_locale_string(c.number), c.text);
    }
}

TEST(Locale, TheCLocaleIsEnglish)
{
    const LocalePtr locale(OpenLocale("C"));
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->loc_LanguageName, "english");
    EXPECT_STREQ(GetLocaleStr(locale.get(), DAY_1 + 3), "Wednesday");
    EXPECT_STREQ(GetLocaleStr(locale.get(), ABMON_1 + 4), "May");
    EXPECT_EQ(locale->loc_GroupSeparator, ",");
}

TEST(Locale, TheUsersLocaleComesFromTheEnvironment)
{
    // The optional keeps an unset variable apart from one set to an empty text, so the restore can
    // unset the first and set the second again.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // The environment belongs to the whole process, so the old values are saved before any change.
    // They are copied into strings because a pointer from getenv need not stay valid after setenv
    // or unsetenv.
    Saved saved[] = {{"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", {}}};
    for (auto& s : saved)
        if (const char* v = std::getenv(s.name))
            s.value = v;

    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    {
        // With the two stronger variables unset, $LANG decides. The locale keeps the host name
        // whole, while the language comes from its "de" part.
        const LocalePtr user(OpenLocale(nullptr));
        EXPECT_EQ(user->loc_LocaleName, "de_DE.UTF-8");
        EXPECT_EQ(user->loc_LanguageName, "deutsch");
        EXPECT_EQ(user->loc_PrefLanguages, std::vector<std::string>{"deutsch"});
        EXPECT_STREQ(GetLocaleStr(user.get(), LANG_CODE), "deutsch");
    }
    ::setenv("LC_MESSAGES", "sv_SE", 1);  // the messages' language wins over $LANG
    EXPECT_EQ(LocalePtr(OpenLocale(nullptr))->loc_LanguageName, "svenska");
    ::setenv("LC_ALL", "C", 1);
    // LC_ALL outranks the sv_SE and de_DE values that are still set.
    EXPECT_EQ(LocalePtr(OpenLocale(nullptr))->loc_LanguageName, "english");

    for (const auto& s : saved)
        s.value ? ::setenv(s.name, s.value->c_str(), 1) : ::unsetenv(s.name);
}

TEST(Locale, LanguageOfAHostLocale)
{
    // The country, character set and modifier are dropped, as in "sv@euro". A code without a known
    // name stands for itself, so "xx_YY" gives "xx", and an empty name means English.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "deutsch"}, {"fr_CA", "français"}, {"en_GB.UTF-8", "english"}, {"C", "english"},
        {"POSIX", "english"},       {"C.UTF-8", "english"}, {"", "english"},           {"xx_YY", "xx"},
        {"sv@euro", "svenska"},
    };
    for (const auto& [host, language] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(language_of_host_locale(host), language);
    }
}

TEST(Locale, Latin1CharacterClasses)
{
    struct Case {
        unsigned c;
        bool alpha;
        bool punct;
        unsigned upper;
    };
    // Latin-1 capitals lie 0x20 below their small letters, so 0xE4 becomes 0xC4. 0xDF, 0xB5 and
    // 0xFF are letters without a Latin-1 capital and stay as they are. 0xD7 and 0xF7 are signs
    // amid the letters, and 0x100 is outside the table and belongs to neither class.
    const Case cases[] = {
        {'a', true, false, 'A'},   {'Z', true, false, 'Z'},    {'5', false, false, '5'},  {' ', false, false, ' '},
        {'.', false, true, '.'},   {'/', false, true, '/'},    {'-', false, true, '-'},   {'~', false, true, '~'},
        {0x7F, false, false, 0x7F}, {0xE4, true, false, 0xC4}, {0xC4, true, false, 0xC4}, {0xDF, true, false, 0xDF},
        {0xFF, true, false, 0xFF}, {0xF7, false, true, 0xF7},  {0xD7, false, true, 0xD7}, {0xAB, false, true, 0xAB},
        {0xB5, true, false, 0xB5}, {0xA0, false, false, 0xA0}, {0x100, false, false, 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(IsAlpha(nullptr, c.c) != 0, c.alpha);
        EXPECT_EQ(IsPunct(nullptr, c.c) != 0, c.punct);
        EXPECT_EQ(ToUpper(nullptr, c.c), c.upper);
    }
}

TEST(Locale, ReadsUtf8AndLatin1Characters)
{
    struct Case {
        const char* text;
        ULONG character;
        std::size_t length;
    };
    // A well-formed sequence is decoded: C3 A4 gives 0x03 << 6 | 0x24 = 0xE4. If it is malformed,
    // the first byte alone counts as a Latin-1 character, so reading moves on by one. The empty
    // text gives 0 and leaves the cursor on the terminator.
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA4", 0xE4, 2},
        {"\xE4r", 0xE4, 1},                 // Latin-1
        {"\xC3", 0xC3, 1},                  // cut short
        {"\xC3(", 0xC3, 1},
        {"\xC0\x80", 0xC0, 1},              // overlong
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xED\xA0\x80", 0xED, 1},          // a surrogate
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF5\x80\x80\x80", 0xF5, 1},      // beyond U+10FFFF
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        CONST_STRPTR cursor = c.text;
        EXPECT_EQ(read_character(cursor), c.character);
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.length);
    }
    // Both spellings count four characters: in the second, E4 could lead a three-byte sequence,
    // but the "r" after it cannot continue one.
    EXPECT_EQ(character_count("M\xC3\xA4rz"), 4u);
    EXPECT_EQ(character_count("M\xE4rz"), 4u);
    EXPECT_EQ(character_count(nullptr), 0u);
}

TEST(Locale, StrnCmp)
{
    struct Case {
        const char* a;
        const char* b;
        LONG length;
        ULONG type;
        int sign;
    };
    // A text that ends first sorts first, a length of zero or less compares nothing, and null
    // equals the empty text. SC_COLLATE1 takes ä, a and A as equal; SC_COLLATE2 then breaks such
    // ties by accent and case.
    const Case cases[] = {
        {"Yesterday", "yesterday", 9, SC_ASCII, 0},
        {"yesterday!", "YESTERDAY", 9, SC_ASCII, 0},   // only length characters count
        {"Mon", "Monday", 6, SC_ASCII, -1},
        {"Tue", "Mon", 3, SC_ASCII, 1},
        {"abc", "abd", 0, SC_ASCII, 0},
        {"abc", "abd", -1, SC_ASCII, 0},
        {"\xE4pfel", "\xC4PFEL", 5, SC_ASCII, 0},     // Latin-1 case
        {"\xE4pfel", "bach", 5, SC_ASCII, 1},          // SC_ASCII: byte order
        {"\xE4pfel", "bach", 5, SC_COLLATE1, -1},      // collation: ä under a
        {"\xE4pfel", "Apfel", 5, SC_COLLATE1, 0},
        {"\xE4pfel", "Apfel", 5, SC_COLLATE2, 1},      // then accents
        {"apfel", "Apfel", 5, SC_COLLATE2, -1},        // then case, lower first
        {"1", "a", 1, SC_COLLATE1, -1},                // digits before letters
        {nullptr, "", 5, SC_ASCII, 0},
        {"\xC3\xA4pfel", "\xC3\x84PFEL", 5, SC_ASCII, 0},   // the same in UTF-8
        {"\xC3\xA4pfel", "\xC4pfel", 5, SC_ASCII, 0},       // UTF-8 against Latin-1
        {"M\xC3\xA4rz", "M\xC3\xA4r", 3, SC_ASCII, 0},      // length counts characters
        {"M\xC3\xA4rz", "M\xC3\xA4r", 4, SC_ASCII, 1},
        {"\xE2\x82\xAC", "\xC3\xBF", 1, SC_COLLATE1, 1},   // beyond Latin-1: after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + c.b);
        const LONG result = StrnCmp(nullptr, c.a, c.b, c.length, c.type);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}
