// AmigaDOS dates: days since 1978-01-01, minutes past midnight and ticks of
// 1/50 s, in local time.
#pragma once

#include <ctime>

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

// Conversions used by the dos layer and its tests. The local time zone of
// the given instant applies.
struct DateStamp date_stamp_from_unix(std::time_t seconds, long nanoseconds);
std::time_t unix_from_date_stamp(const struct DateStamp& date);

}  // namespace dos
