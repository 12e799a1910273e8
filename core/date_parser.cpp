// The date text parser.
#include "core/date_parser.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/message_catalog.h"
#include "platform/locale/locale.h"

namespace core {

namespace {

constexpr exec::LONG kYesterdayMessage = 2;
constexpr exec::LONG kFirstYear = 1978;
constexpr exec::LONG kLastYear = 2100;

// The text begins with the whole name, letter case ignored. An empty name (a
// catalog or locale without it) matches nothing.
bool begins_with(const char* text, const char* name)
{
    // The length counts characters, not bytes, so a name with multi-byte letters is compared
    // whole. Text after the name is ignored.
    const auto length = static_cast<exec::LONG>(locale::character_count(name));
    return length > 0 && LocaleStrnCmp(text, name, length) == 0;
}

// A name in the locale's form, then the English one.
bool begins_with_either(const char* text, exec::LONG locale_index)
{
    return begins_with(text, GetLocaleText(locale_index, false)) || begins_with(text, GetLocaleText(locale_index, true));
}

// 2000 is a leap year by the 400 rule, while 2100 is not.
bool is_leap_year(exec::LONG year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; parse_numeric tests that first.
exec::LONG days_in_month(exec::LONG year, exec::LONG month)
{
    static constexpr std::array<exec::LONG, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Weekdays are tried Sunday to Saturday, each full name before its short one.
int weekday_of(const char* text)
{
    // The index doubles as the weekday number, 0 for Sunday, which ParseDateString uses in its
    // arithmetic.
    for (int t = 0; t < 7; ++t)
        if (begins_with_either(text, locale::DAY_1 + t) || begins_with_either(text, locale::ABDAY_1 + t))
            return t;
    return -1;
}

exec::LONG month_of(const std::string& word)
{
    // The match is by prefix, so the first month whose full or short name begins the word wins. An
    // empty word matches none and gives 0.
    for (exec::LONG m = 0; m < 12; ++m)
        if (begins_with_either(word.c_str(), locale::MON_1 + m) || begins_with_either(word.c_str(), locale::ABMON_1 + m))
            return m + 1;
    return 0;
}

// Reads three tokens in turn, each call leaving the cursor at the next one. days is written only
// when the whole date has passed.
bool parse_numeric(const char* text, exec::LONG& days)
{
    const char* cursor = text;
    exec::ULONG a = 0, b = 0, year = 0;
    std::string word;
    char separator = '\0';
    if (ParseDateToken(cursor, a, word, separator) != kTokenNumber)
        return false;
    exec::ULONG day = a, month = 0;
    if (ParseDateToken(cursor, b, word, separator) == kTokenNumber) {
        // The separator seen here is the one after the second number: "3/4/1999" is 4 March,
        // "3.4.1999" is 3 April.
        if (separator == '/') {
            month = a;
            day = b;
        } else {
            month = b;
        }
        // A month above 12 must be the day, so "25/12/1999" still gives 25 December. If both
        // numbers exceed 12, the swap leaves a bad month for the range check below.
        if (month >= 13)
            std::swap(day, month);
    } else {
        month = static_cast<exec::ULONG>(month_of(word));
        if (month == 0)
            return false;
    }
    if (ParseDateToken(cursor, year, word, separator) != kTokenNumber)
        return false;
    // Years 100 to 1977 are refused before the two-digit rule: 78 to 99 become 1978 to 1999, and 0
    // to 77 become 2000 to 2077.
    if (year >= 100 && year < static_cast<exec::ULONG>(kFirstYear))
        return false;
    if (year < 78)
        year += 2000;
    else if (year < 100)
        year += 1900;
    if (year > static_cast<exec::ULONG>(kLastYear) || month < 1 || month > 12)
        return false;
    const auto y = static_cast<exec::LONG>(year);
    const auto m = static_cast<exec::LONG>(month);
    if (day > static_cast<exec::ULONG>(days_in_month(y, m)))
        return false;
    // Day 0 is the last day of the month before; before 1 January 1978 there is none.
    const exec::LONG result = dos::dos_days_from_civil({y, static_cast<unsigned>(m), 1}) + static_cast<exec::LONG>(day) - 1;
    // "0.1.1978" gives 0 + 0 - 1 = -1 and is refused; "0.3.2000" gives 29 February.
    if (result < 0)
        return false;
    days = result;
    return true;
}

}  // namespace

exec::LONG ParseDateToken(const char*& cursor, exec::ULONG& number, std::string& word, char& separator)
{
    const locale::Locale* current = nullptr;  // the character classes are the same in every locale
    exec::LONG result;
    if (*cursor >= '0' && *cursor <= '9') {
        exec::ULONG value = 0;
        for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
            const auto digit = static_cast<exec::ULONG>(*cursor - '0');
            // The test is made before multiplying, so the value sticks at the maximum instead of
            // wrapping. With 429496729 read so far, a 5 still fits exactly, but a 6 saturates. A
            // huge year therefore fails the range check rather than turning into a plausible one.
            value = value > (0xFFFFFFFFu - digit) / 10 ? 0xFFFFFFFFu : value * 10 + digit;
        }
        number = value;
        result = kTokenNumber;
    } else {
        word.clear();
        // read_character advances next, and cursor follows only once the character proves to be a
        // letter. The character that ends the run is thus left for the punctuation loop, and
        // multi-byte letters enter word whole.
        for (const char* next = cursor; locale::IsAlpha(current, locale::read_character(next)); next = cursor) {
            word.append(cursor, next);
            cursor = next;
        }
        result = kTokenWord;
    }
    // A mark of two or more bytes is kept by its first, which is never "/".
    separator = '\0';
    for (const char* next = cursor; locale::IsPunct(current, locale::read_character(next)); next = cursor) {
        separator = *cursor;
        cursor = next;
    }
    return result;
}

exec::LONG ParseDateString(dos::DateTime* dateTime)
{
    if (!dateTime || !dateTime->dat_StrDate)
        return 0;
    std::vector<char> buffer(std::strlen(dateTime->dat_StrDate) + 1);
    CopyTrimmed(buffer, dateTime->dat_StrDate);
    const char* text = buffer.data();
    const exec::LONG today = dos::dos_today();

    exec::LONG days = 0;
    // The words are tried before numbers, and the catalog's word before the English one. On day 0
    // there is no earlier day, so the result stays 0.
    if (begins_with(text, GetString(kYesterdayMessage)) || begins_with(text, "Yesterday")) {
        days = today > 0 ? today - 1 : 0;
    } else if (const int t = weekday_of(text); t >= 0) {
        // Day 0 was a Sunday, so the remainder is today's weekday in the numbering of weekday_of.
        // The extra 7 keeps it non-negative.
        const int w = static_cast<int>(((today % 7) + 7) % 7);
        // Goes back 1 to 7 days, never 0. With today = 10, a Wednesday (3), Monday gives 10 - 2 =
        // 8, Friday gives 10 - 5 = 5, and Wednesday itself gives 10 - 7 = 3.
        days = today - (t < w ? w - t : w - t + 7);
        if (days < 0)
            return 0;  // no such day since 1 January 1978
    } else if (!parse_numeric(text, days)) {
        return 0;
    }
    dateTime->dat_Stamp.ds_Days = days;
    return 1;
}

}  // namespace core
