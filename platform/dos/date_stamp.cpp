#include "platform/dos/date_stamp.h"

#include <chrono>

namespace dos {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long days_from_civil(long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

const long kAmigaEpochDays = days_from_civil(1978, 1, 1);

}  // namespace

struct DateStamp date_stamp_from_unix(std::time_t seconds, long nanoseconds)
{
    std::tm local{};
    localtime_r(&seconds, &local);
    struct DateStamp date;
    date.ds_Days = static_cast<LONG>(days_from_civil(local.tm_year + 1900L, static_cast<unsigned>(local.tm_mon + 1),
                                                     static_cast<unsigned>(local.tm_mday)) -
                                     kAmigaEpochDays);
    date.ds_Minute = local.tm_hour * 60 + local.tm_min;
    date.ds_Tick = static_cast<LONG>(std::min(local.tm_sec, 59) * TICKS_PER_SECOND + nanoseconds / 20000000L);
    return date;
}

std::time_t unix_from_date_stamp(const struct DateStamp& date)
{
    const long days = kAmigaEpochDays + date.ds_Days;
    // Civil date of that day, then mktime so the local zone and DST apply.
    const long z = days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(z - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long year = static_cast<long>(year_of_era) + era * 400 + (month <= 2);

    std::tm local{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = static_cast<int>(month - 1);
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = date.ds_Minute / 60;
    local.tm_min = date.ds_Minute % 60;
    local.tm_sec = date.ds_Tick / TICKS_PER_SECOND;
    local.tm_isdst = -1;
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

}  // namespace dos
