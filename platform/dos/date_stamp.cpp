/*
 * Converts a moment between Unix seconds, a DateStamp of local days, minutes and ticks, and date
 * text. Calendar arithmetic goes through a day count from 1970, which kAmigaEpochDays shifts to
 * count from 1978. The clock enters through DateStamp, which hands the system time to
 * date_stamp_from_unix; dos_today takes its day from there unless a fixed day is set, and relative
 * names such as Today are measured against it when reading and writing text. The two Unix
 * conversions each keep one worked-out minute per thread, so repeated calls within that minute
 * skip the C library's zone work.
 */
#include "platform/dos/date_stamp.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos/errors.h"

namespace dos {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long days_from_civil(long year, unsigned month, unsigned day)
{
    // The year is counted from March, so that a leap day falls at its end and the month lengths
    // follow one formula. 1978-01-01 becomes year 1977, era 4, year_of_era 377, day_of_year 306,
    // day_of_era 138002, and the result is 2922.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so a negative year is
    // lowered by 399 first to round down and keep year_of_era in 0..399.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

// Inverse of days_from_civil, through the same March-based year and 400-year era. 2922 gives
// day_of_era 138002, year_of_era 377, day_of_year 306 and mp 10, which is 1978-01-01 again.
CivilDate civil_from_days(long days)
{
    const long z = days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365; without this, the last days of
    // an era's later years would land in the following year.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they get one year added back.
    return {static_cast<long>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// Day number of DOS day 0 counted from 1970: 2922.
const long kAmigaEpochDays = days_from_civil(1978, 1, 1);

// Negative means that no day is fixed and dos_today reads the clock.
std::atomic<LONG> g_fixed_today{-1};

// The order matters: DOS day 0 was a Sunday, so a day number modulo 7 is the index here.
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// month must be 1..12, as it indexes the table; parse_date checks that before calling.
unsigned days_in_month(long year, unsigned month)
{
    static constexpr unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kLengths[month - 1];
}

// The casts to unsigned char are needed because tolower is undefined for negative char values
// other than EOF.
bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Copies at most LEN_DATSTRING - 1 characters and always ends them with a NUL. A null out means
// the caller does not want this string.
void put(exec::STRPTR out, const char* text)
{
    if (out) {
        const std::size_t n = std::min<std::size_t>(std::strlen(text), LEN_DATSTRING - 1);
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
}

// Reads an unsigned decimal number of 1..max_digits digits.
bool take_number(std::string_view& text, unsigned max_digits, long& value)
{
    // On failure text is left as it was, though value is already 0. Digits past max_digits stay in
    // text: "123" read with a limit of 2 gives 12 and leaves "3", which the separator check that
    // follows then refuses.
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && digits < max_digits && std::isdigit(static_cast<unsigned char>(text[digits])))
        value = value * 10 + (text[digits++] - '0');
    if (digits == 0)
        return false;
    text.remove_prefix(digits);
    return true;
}

bool take_char(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// The count of digits typed decides, not the value: "78" is 1978 and "77" is 2077, while "0078"
// stays year 78 and parse_date refuses it as before 1978.
long full_year(long year, std::size_t digits)
{
    if (digits > 2)
        return year;
    return year >= 78 ? 1900 + year : 2000 + year;
}

// Tries the relative names first, then weekdays, then the numeric layout of format. days is
// written only on success.
bool parse_date(std::string_view text, exec::UBYTE format, exec::UBYTE flags, LONG& days)
{
    const LONG today = dos_today();
    if (equal_nocase(text, "Today")) {
        days = today;
        return true;
    }
    if (equal_nocase(text, "Yesterday")) {
        days = today - 1;
        return true;
    }
    if (equal_nocase(text, "Tomorrow")) {
        days = today + 1;
        return true;
    }
    for (int weekday = 0; weekday < 7; ++weekday) {
        if (!equal_nocase(text, kDays[weekday]))
            continue;
        // 1978-01-01 was a Sunday.
        const int today_weekday = static_cast<int>(((today % 7) + 7) % 7);
        // With today a Wednesday (3), "Monday" (1) gives -2, or 5 with DTF_FUTURE.
        int delta = (flags & DTF_FUTURE) ? (weekday - today_weekday + 7) % 7 : -((today_weekday - weekday + 7) % 7);
        // Naming today's own weekday means a full week away, so a weekday name never yields today.
        if (delta == 0)
            delta = (flags & DTF_FUTURE) ? 7 : -7;
        days = today + delta;
        return true;
    }

    long day = 0, month = 0, year = 0;
    std::size_t year_digits = 0;
    // Notes how many digits were consumed, which full_year needs to tell "78" from "0078".
    auto take_year = [&](std::string_view& rest) {
        const std::size_t before = rest.size();
        if (!take_number(rest, 4, year))
            return false;
        year_digits = before - rest.size();
        return true;
    };
    auto take_month_name = [&](std::string_view& rest) {
        for (unsigned m = 0; m < 12; ++m) {
            if (rest.size() >= 3 && equal_nocase(rest.substr(0, 3), kMonths[m])) {
                month = m + 1;
                rest.remove_prefix(3);
                return true;
            }
        }
        return false;
    };
    std::string_view rest = text;
    bool ok = false;
    // Each chain reads from left to right and stops at the first part that does not fit.
    // FORMAT_DEF has no layout for reading and is refused by the default case.
    switch (format) {
    case FORMAT_DOS:
        ok = take_number(rest, 2, day) && take_char(rest, '-') && take_month_name(rest) && take_char(rest, '-') &&
             take_year(rest);
        break;
    case FORMAT_INT:
        ok = take_year(rest) && take_char(rest, '-') && take_number(rest, 2, month) && take_char(rest, '-') &&
             take_number(rest, 2, day);
        break;
    case FORMAT_USA:
        ok = take_number(rest, 2, month) && take_char(rest, '-') && take_number(rest, 2, day) &&
             take_char(rest, '-') && take_year(rest);
        break;
    case FORMAT_CDN:
        ok = take_number(rest, 2, day) && take_char(rest, '-') && take_number(rest, 2, month) &&
             take_char(rest, '-') && take_year(rest);
        break;
    default:
        return false;
    }
    // Text left over after the date is an error. The month has to be checked here, before
    // days_in_month uses it as an index.
    if (!ok || !rest.empty() || month < 1 || month > 12)
        return false;
    year = full_year(year, year_digits);
    if (year < 1978 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)))
        return false;
    days = dos_days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    return true;
}

// Accepts hh:mm or hh:mm:ss, with one or two digits in each part; a colon after the minutes must
// be followed by seconds. "01:02:03" gives minute 62 and tick 150. The outputs are written only on
// success.
bool parse_time(std::string_view text, LONG& minute, LONG& tick)
{
    long hours = 0, minutes = 0, seconds = 0;
    if (!take_number(text, 2, hours) || !take_char(text, ':') || !take_number(text, 2, minutes))
        return false;
    if (take_char(text, ':') && !take_number(text, 2, seconds))
        return false;
    if (!text.empty() || hours > 23 || minutes > 59 || seconds > 59)
        return false;
    minute = static_cast<LONG>(hours * 60 + minutes);
    tick = static_cast<LONG>(seconds * TICKS_PER_SECOND);
    return true;
}

}  // namespace

CivilDate civil_from_dos_days(LONG days) { return civil_from_days(kAmigaEpochDays + days); }

// Does no range check on the date; parse_date validates month and day before it calls this.
LONG dos_days_from_civil(const CivilDate& date)
{
    return static_cast<LONG>(days_from_civil(date.year, date.month, date.day) - kAmigaEpochDays);
}

LONG dos_today()
{
    const LONG fixed = g_fixed_today.load();
    if (fixed >= 0)
        return fixed;
    // The struct keyword is required, since the function DateStamp hides the type of the same
    // name.
    struct DateStamp now;
    DateStamp(&now);
    return now.ds_Days;
}

// Any negative value, not just -1, returns dos_today to the clock.
void set_today_for_tests(LONG days) { g_fixed_today = days; }

struct DateStamp date_stamp_from_unix(std::time_t seconds, long nanoseconds)
{
    // localtime_r works the zone out under the C library's lock on every
    // call, once for each file examined. Since 1972 every zone's offset and
    // change is a whole minute, so a minute of UTC whose seconds are the
    // local seconds is one local minute throughout: its local day and minute
    // are kept, with the TZ they were worked out in.
    struct LocalMinute {
        // Cannot match a real lookup, because minutes before 1972 are not served from here.
        std::time_t minute = -1;  // seconds / 60 of the minute kept
        LONG days = 0;
        LONG localMinute = 0;
        bool zoneSet = false;  // the TZ it was worked out in
        std::string zone;
    };
    thread_local LocalMinute last;
    constexpr std::time_t kWholeMinutesFrom = 63072000;  // 1972-01-01 UTC
    const char* zone = std::getenv("TZ");
    // An unset TZ and an empty one count as different zones, hence the separate flag.
    const bool sameZone = last.zoneSet == (zone != nullptr) && (!zone || last.zone == zone);
    const std::time_t minute = seconds / 60;
    // One tick is 20000000 ns: 7 seconds and 500000000 ns give 350 + 25 = 375.
    const LONG tick = static_cast<LONG>((seconds % 60) * TICKS_PER_SECOND + nanoseconds / 20000000L);
    if (seconds >= kWholeMinutesFrom && sameZone && last.minute == minute) {
        struct DateStamp kept;
        kept.ds_Days = last.days;
        kept.ds_Minute = last.localMinute;
        kept.ds_Tick = tick;
        return kept;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    struct DateStamp date;
    date.ds_Days = static_cast<LONG>(days_from_civil(local.tm_year + 1900L, static_cast<unsigned>(local.tm_mon + 1),
                                                     static_cast<unsigned>(local.tm_mday)) -
                                     kAmigaEpochDays);
    date.ds_Minute = local.tm_hour * 60 + local.tm_min;
    // A leap second may be reported as 60; capping it at 59 keeps the tick below 3000.
    date.ds_Tick = static_cast<LONG>(std::min(local.tm_sec, 59) * TICKS_PER_SECOND + nanoseconds / 20000000L);
    // Kept only if local and UTC seconds agree, which is what lets a later call take its tick
    // straight from the UTC seconds.
    if (seconds >= kWholeMinutesFrom && local.tm_sec == seconds % 60) {
        last.minute = minute;
        last.days = date.ds_Days;
        last.localMinute = date.ds_Minute;
        last.zoneSet = zone != nullptr;
        last.zone = zone ? zone : "";
    }
    return date;
}

std::time_t unix_from_date_stamp(const struct DateStamp& date)
{
    // mktime, so that the local zone and its daylight saving apply. It reads
    // the zone's file again on every call, so the start of the last minute
    // asked for is kept, with the TZ it was worked out in: since 1972 every
    // zone's offset and change is a whole minute, so the seconds of one
    // minute follow its start one to one.
    struct MinuteStart {
        LONG days = -1;
        LONG minute = -1;
        std::time_t start = 0;
        bool zoneSet = false;  // the TZ the start was worked out in
        std::string zone;
    };
    thread_local MinuteStart last;
    const char* zone = std::getenv("TZ");
    const bool sameZone = last.zoneSet == (zone != nullptr) && (!zone || last.zone == zone);
    constexpr LONG kMinutesPerDay = 24 * 60;
    constexpr LONG kTicksPerMinute = 60 * TICKS_PER_SECOND;
    // Only stamps with every field in range use the kept minute; this also stops the initial -1
    // values from matching.
    const bool plain = date.ds_Days >= 0 && date.ds_Minute >= 0 && date.ds_Minute < kMinutesPerDay &&
                       date.ds_Tick >= 0 && date.ds_Tick < kTicksPerMinute;
    const int seconds = static_cast<int>(date.ds_Tick / TICKS_PER_SECOND);
    if (plain && sameZone && last.days == date.ds_Days && last.minute == date.ds_Minute)
        return last.start + seconds;
    const CivilDate civil = civil_from_dos_days(date.ds_Days);
    std::tm local{};
    local.tm_year = static_cast<int>(civil.year - 1900);
    local.tm_mon = static_cast<int>(civil.month - 1);
    local.tm_mday = static_cast<int>(civil.day);
    // Out-of-range minutes are left for mktime to carry over: minute 1500 becomes 25:00, which is
    // 01:00 on the next day.
    local.tm_hour = date.ds_Minute / 60;
    local.tm_min = date.ds_Minute % 60;
    // A negative value makes mktime work out itself whether daylight saving applies.
    local.tm_isdst = -1;
    if (plain) {
        // mktime rewrites its argument, so it gets a copy and local stays intact for the fallback
        // below. In-range stamps start in 1978, so -1 can only mean failure here.
        std::tm start = local;
        if (const std::time_t at = std::mktime(&start); at != static_cast<std::time_t>(-1)) {
            last.days = date.ds_Days;
            last.minute = date.ds_Minute;
            last.start = at;
            last.zoneSet = zone != nullptr;
            last.zone = zone ? zone : "";
            return at + seconds;
        }
    }
    // Reached for out-of-range stamps and when the call above failed. Ticks short of a whole
    // second are dropped, as on the other paths.
    local.tm_sec = seconds;
    return std::mktime(&local);
}

struct DateStamp* DateStamp(struct DateStamp* date)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    *date = date_stamp_from_unix(static_cast<std::time_t>(seconds.count()), static_cast<long>(nanos.count()));
    return date;
}

// A tick is 20 ms. The product is formed in 64 bits because ticks * 1000 would overflow a 32-bit
// LONG after about 12 hours' worth.
void Delay(LONG ticks)
{
    if (ticks > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::int64_t{ticks} * 1000 / TICKS_PER_SECOND));
}

LONG CompareDates(const struct DateStamp* first, const struct DateStamp* second)
{
    // The sign is the reverse of strcmp: 1 when a is smaller. Comparing instead of subtracting
    // avoids overflow for far-apart values.
    auto sign = [](LONG a, LONG b) -> LONG { return a < b ? 1 : (a > b ? -1 : 0); };
    if (const LONG days = sign(first->ds_Days, second->ds_Days))
        return days;
    if (const LONG minutes = sign(first->ds_Minute, second->ds_Minute))
        return minutes;
    return sign(first->ds_Tick, second->ds_Tick);
}

LONG DateToStr(struct DateTime* datetime)
{
    const struct DateStamp& stamp = datetime->dat_Stamp;
    const exec::UBYTE format = datetime->dat_Format == FORMAT_DEF ? FORMAT_DOS : datetime->dat_Format;
    // Checked before any buffer is written, so a refused call leaves the strings alone. It also
    // keeps the weekday index from going negative.
    if (format > FORMAT_MAX || stamp.ds_Days < 0 || stamp.ds_Minute < 0 || stamp.ds_Minute >= 1440 ||
        stamp.ds_Tick < 0 || stamp.ds_Tick >= 60 * TICKS_PER_SECOND)
        return DOSFALSE;
    const CivilDate civil = civil_from_dos_days(stamp.ds_Days);
    const int weekday = static_cast<int>(stamp.ds_Days % 7);
    put(datetime->dat_StrDay, kDays[weekday]);

    char date[40];
    // Two digits read back correctly through full_year for 1978 to 2077 only.
    const int yy = static_cast<int>(civil.year % 100);
    const int mm = static_cast<int>(civil.month);
    const int dd = static_cast<int>(civil.day);
    switch (format) {
    case FORMAT_DOS: std::snprintf(date, sizeof date, "%02d-%s-%02d", dd, kMonths[mm - 1], yy); break;
    case FORMAT_INT: std::snprintf(date, sizeof date, "%02d-%02d-%02d", yy, mm, dd); break;
    case FORMAT_USA: std::snprintf(date, sizeof date, "%02d-%02d-%02d", mm, dd, yy); break;
    // Only FORMAT_CDN gets here, as larger values were refused above.
    default: std::snprintf(date, sizeof date, "%02d-%02d-%02d", dd, mm, yy); break;
    }
    if (datetime->dat_Flags & DTF_SUBST) {
        const LONG delta = stamp.ds_Days - dos_today();
        if (delta == 0)
            std::snprintf(date, sizeof date, "Today");
        else if (delta == -1)
            std::snprintf(date, sizeof date, "Yesterday");
        else if (delta == 1)
            std::snprintf(date, sizeof date, "Tomorrow");
        else if (delta < -1 && delta > -7)
            std::snprintf(date, sizeof date, "%s", kDays[weekday]);
    }
    put(datetime->dat_StrDate, date);

    char time[40];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(stamp.ds_Minute / 60),
                  static_cast<int>(stamp.ds_Minute % 60), static_cast<int>(stamp.ds_Tick / TICKS_PER_SECOND));
    put(datetime->dat_StrTime, time);
    return DOSTRUE;
}

LONG StrToDate(struct DateTime* datetime)
{
    // Works on a copy that is stored only once both strings have parsed, so a good date with a bad
    // time leaves dat_Stamp unchanged.
    struct DateStamp result = datetime->dat_Stamp;
    if (datetime->dat_StrDate) {
        // strnlen limits reading to LEN_DATSTRING bytes, so a full buffer without a NUL is not
        // overrun.
        const std::string_view text(datetime->dat_StrDate, strnlen(datetime->dat_StrDate, LEN_DATSTRING));
        if (!parse_date(text, datetime->dat_Format, datetime->dat_Flags, result.ds_Days))
            return DOSFALSE;
    }
    if (datetime->dat_StrTime) {
        const std::string_view text(datetime->dat_StrTime, strnlen(datetime->dat_StrTime, LEN_DATSTRING));
        if (!parse_time(text, result.ds_Minute, result.ds_Tick))
            return DOSFALSE;
    }
    datetime->dat_Stamp = result;
    return DOSTRUE;
}

}  // namespace dos
