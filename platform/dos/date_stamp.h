// AmigaDOS dates: days since 1978-01-01, minutes past midnight and ticks of
// 1/50 s, in local time.
#pragma once

#include <ctime>

#include <string_view>

#include "platform/exec/types.h"

namespace dos {

using exec::LONG;

constexpr LONG TICKS_PER_SECOND = 50;

struct DateStamp {
    LONG ds_Days = 0;
    LONG ds_Minute = 0;  // 0..1439
    LONG ds_Tick = 0;    // 0..2999
};

// Fills in the current local date and time; returns its argument.
struct DateStamp* DateStamp(struct DateStamp* date);

// Waits `ticks` ticks of 1/50 s (nothing for 0 or less). Blocks the caller.
void Delay(LONG ticks);

// Conversions used by the dos layer and its tests. The local time zone of
// the given instant applies.
struct DateStamp date_stamp_from_unix(std::time_t seconds, long nanoseconds);
std::time_t unix_from_date_stamp(const struct DateStamp& date);

// Positive when first is earlier than second, negative when later, 0 when equal.
LONG CompareDates(const struct DateStamp* first, const struct DateStamp* second);

constexpr exec::UBYTE FORMAT_DOS = 0;  // dd-mmm-yy
constexpr exec::UBYTE FORMAT_INT = 1;  // yy-mm-dd
constexpr exec::UBYTE FORMAT_USA = 2;  // mm-dd-yy
constexpr exec::UBYTE FORMAT_CDN = 3;  // dd-mm-yy
constexpr exec::UBYTE FORMAT_MAX = FORMAT_CDN;
// The locale's own date format. The locale here has none of its own, so it is
// the system's default, FORMAT_DOS. DateToStr only.
constexpr exec::UBYTE FORMAT_DEF = 4;

constexpr exec::UBYTE DTF_SUBST = 1;   // Today, Yesterday, Tomorrow and weekdays of the last week
constexpr exec::UBYTE DTF_FUTURE = 2;  // StrToDate: weekday names mean the coming one

constexpr std::size_t LEN_DATSTRING = 16;  // every string buffer of a DateTime holds this many bytes

struct DateTime {
    struct DateStamp dat_Stamp;
    exec::UBYTE dat_Format = FORMAT_DOS;
    exec::UBYTE dat_Flags = 0;
    exec::STRPTR dat_StrDay = nullptr;   // weekday name; null: not wanted
    exec::STRPTR dat_StrDate = nullptr;  // date in dat_Format; null: not wanted
    exec::STRPTR dat_StrTime = nullptr;  // hh:mm:ss; null: not wanted
};

// DOSFALSE for an unknown format or a date outside the DOS range.
LONG DateToStr(struct DateTime* datetime);
// Reads dat_StrDate and dat_StrTime (each may be null, leaving that half of
// dat_Stamp alone). DOSFALSE when a given string does not parse.
LONG StrToDate(struct DateTime* datetime);

// Civil dates of DOS day numbers, for the layer and its callers.
struct CivilDate {
    long year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};
CivilDate civil_from_dos_days(LONG days);
LONG dos_days_from_civil(const CivilDate& date);
// Today's DOS day number; a test may fix it with set_today_for_tests (-1 ends that).
LONG dos_today();
void set_today_for_tests(LONG days);

}  // namespace dos
