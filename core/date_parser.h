// The date texts the selection engine and filter files accept for "since":
// the word for yesterday, a weekday name (the last such day before today), or
// a date as day.month.year, month/day/year or day.monthname.year, in the
// user's language or in English. The result is a day number of the system's
// date stamps (days since 1 January 1978); years run from 1978 to 2100 by the
// Gregorian calendar, and today is the dos layer's (dos::dos_today()).
#pragma once

#include <string>

#include "platform/dos/date_stamp.h"
#include "platform/exec/types.h"

namespace core {

// 1 when dat_StrDate is a valid date: dat_Stamp.ds_Days is set to it (the
// minutes and ticks are left alone). 0 when it is not, and also when dateTime
// or its text is null: nothing is set then, so a caller never takes an
// absent text for a date.
exec::LONG ParseDateString(dos::DateTime* dateTime);

constexpr exec::LONG kTokenNumber = 1;
constexpr exec::LONG kTokenWord = 2;

// Reads one token at cursor and moves past it: a run of decimal digits gives
// kTokenNumber with its value in number (at most 0xFFFFFFFF); otherwise the
// run of letters there, possibly empty, goes into word and the result is
// kTokenWord. The punctuation after the token is passed over too; separator
// gets its last character, or '\0' when there is none.
exec::LONG ParseDateToken(const char*& cursor, exec::ULONG& number, std::string& word, char& separator);

}  // namespace core
