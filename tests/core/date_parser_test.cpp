// The date text parser: one table of (today, text) -> day number or invalid,
// read once with the built-in English names and once with a German locale
// and catalog (UTF-8, as the host gives them), whose names serve beside the
// English ones. Day numbers are
// counted by hand from 1 January 1978 (day 0, a Sunday).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/date_parser.h"
#include "core/message_catalog.h"
#include "platform/dos/date_stamp.h"
#include "platform/locale/catalog.h"
#include "platform/locale/locale.h"
#include "tests/support/catalog_bytes.h"

using namespace core;

namespace {

constexpr exec::LONG kInvalid = -1;
constexpr exec::LONG kWednesday = 17888;  // 23 December 2026

struct Case {
    exec::LONG today;
    const char* text;
    exec::LONG english;  // the day, or kInvalid
    exec::LONG german;
};

const Case kCases[] = {
    // Yesterday, in any case and with blanks around it; on day 0 it is day 0.
    {kWednesday, "yesterday", 17887, 17887},
    {kWednesday, "  YESTERDAY ", 17887, 17887},
    {0, "Yesterday", 0, 0},
    {kWednesday, "Gestern", kInvalid, 17887},
    {kWednesday, "gestern", kInvalid, 17887},
    // The last such weekday before today; today's own weekday is a week ago.
    {kWednesday, "Monday", 17886, 17886},
    {kWednesday, "Wednesday", 17881, 17881},
    {kWednesday, "Thu", 17882, 17882},
    {kWednesday, "tuesday", 17887, 17887},
    {kWednesday, "Sun", 17885, 17885},
    {kWednesday, "Saturday", 17884, 17884},
    {kWednesday, "Mittwoch", kInvalid, 17881},
    {kWednesday, "Donnerstag", kInvalid, 17882},
    {kWednesday, "Sa", kInvalid, 17884},
    {2, "Saturday", kInvalid, kInvalid},  // a Tuesday in 1978: no Saturday before it
    // Day first, month first before "/", and the change of places at month 13.
    {kWednesday, "24.12.99", 8027, 8027},
    {kWednesday, "12/24/99", 8027, 8027},
    {kWednesday, "24/12/99", 8027, 8027},
    {kWednesday, "1.13.2000", 8047, 8047},
    {kWednesday, "13.13.2000", kInvalid, kInvalid},
    // Two-digit years and the range 1978..2100.
    {kWednesday, "1.1.78", 0, 0},
    {kWednesday, "31.12.77", 36524, 36524},
    {kWednesday, "24.12.0", 8393, 8393},
    {kWednesday, "1.1.1977", kInvalid, kInvalid},
    {kWednesday, "24.12.100", kInvalid, kInvalid},
    {kWednesday, "1.1.2101", kInvalid, kInvalid},
    {kWednesday, "31.12.2100", 44924, 44924},
    // February by the Gregorian rule: 2000 is a leap year, 2100 and 1999 are not.
    {kWednesday, "29.2.2000", 8094, 8094},
    {kWednesday, "29.2.2100", kInvalid, kInvalid},
    {kWednesday, "28.2.2100", 44618, 44618},
    {kWednesday, "1.3.2100", 44619, 44619},
    {kWednesday, "29.2.1999", kInvalid, kInvalid},
    {kWednesday, "31.4.2000", kInvalid, kInvalid},
    {kWednesday, "32.1.2000", kInvalid, kInvalid},
    // Day 0 is the last day of the month before, but there is none before 1978.
    {kWednesday, "0.3.2000", 8094, 8094},
    {kWednesday, "0.1.2000", 8034, 8034},
    {kWednesday, "0.1.1978", kInvalid, kInvalid},
    // Month names, full or short, in the locale's language or English.
    {kWednesday, "24.Dec.2007", 10949, 10949},
    {kWednesday, "24-december-07", 10949, 10949},
    {kWednesday, "24.Dez.2007", kInvalid, 10949},
    {kWednesday, "24.DEZEMBER.07", kInvalid, 10949},
    {kWednesday, "1.M\xC3\xA4rz.2000", kInvalid, 8095},
    {kWednesday, "1.m\xC3\x84r.2000", kInvalid, 8095},
    {kWednesday, "1.M\xE4rz.2000", kInvalid, 8095},  // typed in Latin-1
    {kWednesday, "1.Mai.2000", kInvalid, 8156},
    {kWednesday, "1.May.2000", 8156, 8156},
    {kWednesday, "24.Foo.2007", kInvalid, kInvalid},
    // The first token must be a number, a year must follow, and a blank ends a date.
    {kWednesday, "Dec 24 2007", kInvalid, kInvalid},
    {kWednesday, "24.12.", kInvalid, kInvalid},
    {kWednesday, "24 12 2007", kInvalid, kInvalid},
    {kWednesday, "", kInvalid, kInvalid},
    {kWednesday, "   ", kInvalid, kInvalid},
    {kWednesday, "99999999999.1.2000", kInvalid, kInvalid},
    {kWednesday, "1.99999999999.2000", kInvalid, kInvalid},
    {kWednesday, "1.1.99999999999", kInvalid, kInvalid},
};

locale::Locale german_locale()
{
    locale::Locale german;
    const char* names[] = {
        "deutsch",
        "Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag",
        "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa",
        "Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni",
        "Juli", "August", "September", "Oktober", "November", "Dezember",
        "Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
        "Ja", "Nein", "", "",
    };
    for (std::size_t i = 0; i < german.strings.size(); ++i)
        german.strings[i] = names[i];
    german.loc_LanguageName = "deutsch";
    return german;
}

void run_table(bool german)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(german ? "german: " : "english: ") + c.text);
        dos::set_today_for_tests(c.today);
        std::string text = c.text;
        dos::DateTime date;
        date.dat_Stamp = {4242, 77, 99};
        date.dat_StrDate = text.data();
        const exec::LONG expected = german ? c.german : c.english;
        EXPECT_EQ(ParseDateString(&date), expected == kInvalid ? 0 : 1);
        EXPECT_EQ(date.dat_Stamp.ds_Days, expected == kInvalid ? 4242 : expected);
        EXPECT_EQ(date.dat_Stamp.ds_Minute, 77);
        EXPECT_EQ(date.dat_Stamp.ds_Tick, 99);
    }
    dos::set_today_for_tests(-1);
}

}  // namespace

TEST(DateParser, EnglishNames) { run_table(false); }

TEST(DateParser, LocalisedNamesBesideTheEnglishOnes)
{
    const auto german = german_locale();
    locale::Catalog catalog;
    ASSERT_TRUE(locale::parse_catalog(test_support::catalog_bytes({{2, "Gestern"}}), catalog));
    use_message_locale(&german);
    use_message_catalog(&catalog);
    run_table(true);
    use_message_catalog(nullptr);
    use_message_locale(nullptr);
}

TEST(DateParser, AnEmptyCatalogWordMatchesNothing)
{
    locale::Catalog catalog;
    ASSERT_TRUE(locale::parse_catalog(test_support::catalog_bytes({{2, ""}}), catalog));
    use_message_catalog(&catalog);
    dos::set_today_for_tests(kWednesday);
    std::string text = "24.12.99";
    dos::DateTime date;
    date.dat_StrDate = text.data();
    EXPECT_EQ(ParseDateString(&date), 1);
    EXPECT_EQ(date.dat_Stamp.ds_Days, 8027);
    dos::set_today_for_tests(-1);
    use_message_catalog(nullptr);
}

TEST(DateParser, NoTextIsNoDate)
{
    EXPECT_EQ(ParseDateString(nullptr), 0);
    dos::DateTime date;
    date.dat_Stamp.ds_Days = 4242;
    EXPECT_EQ(ParseDateString(&date), 0);
    EXPECT_EQ(date.dat_Stamp.ds_Days, 4242);
}

TEST(DateParser, Tokens)
{
    struct Case {
        const char* text;
        exec::LONG kind;
        exec::ULONG number;
        const char* word;
        char separator;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"24.12.99", kTokenNumber, 24, "", '.', 3},
        {"12/24/99", kTokenNumber, 12, "", '/', 3},
        {"99", kTokenNumber, 99, "", '\0', 2},
        {"Dec 24", kTokenWord, 0, "Dec", '\0', 3},
        {"december-07", kTokenWord, 0, "december", '-', 9},
        {"M\xE4rz.2000", kTokenWord, 0, "M\xE4rz", '.', 5},
        {"M\xC3\xA4rz.2000", kTokenWord, 0, "M\xC3\xA4rz", '.', 6},
        {"\xC2\xAB" "24", kTokenWord, 0, "", '\xC2', 2},
        {"-./12", kTokenWord, 0, "", '/', 3},
        {" 12", kTokenWord, 0, "", '\0', 0},
        {"", kTokenWord, 0, "", '\0', 0},
        {"4294967295x", kTokenNumber, 4294967295u, "", '\0', 10},
        {"4294967296", kTokenNumber, 4294967295u, "", '\0', 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        exec::ULONG number = 0;
        std::string word = "old";
        char separator = '?';
        EXPECT_EQ(ParseDateToken(cursor, number, word, separator), c.kind);
        if (c.kind == kTokenNumber)
            EXPECT_EQ(number, c.number);
        else
            EXPECT_EQ(word, c.word);
        EXPECT_EQ(separator, c.separator);
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.consumed);
    }
}
