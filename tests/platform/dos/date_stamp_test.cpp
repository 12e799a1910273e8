// Dates: the AmigaDOS sign of CompareDates and the date texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/date_stamp.h"
#include "platform/dos/errors.h"

using namespace dos;
using exec::UBYTE;
using exec::ULONG;

namespace {

// Each test starts in UTC, where local time and Unix time agree, so expected values can be worked
// out by hand. A test that sets another TZ need not put it back, because the next SetUp sets it
// again.
struct FixedZone : ::testing::Test {
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    // StrToDateRefusesNonsense fixes today's date. Resetting it here rather than at the end of
    // that test means a failed ASSERT there cannot carry the fixed day into the next test.
    void TearDown() override { set_today_for_tests(-1); }
};

}  // namespace

TEST_F(FixedZone, CompareDatesIsPositiveWhenTheFirstIsEarlier)
{
    // The second row shows the order of weight: day 101 at midnight is later than day 100 at its
    // last tick (minute 1439, tick 2999), so minutes count only when the days are equal, and ticks
    // only when the minutes are too.
    struct Row {
        struct DateStamp a, b;
        int sign;
    } rows[] = {
        {{100, 0, 0}, {101, 0, 0}, 1},
        {{101, 0, 0}, {100, 1439, 2999}, -1},
        {{5, 10, 20}, {5, 10, 21}, 1},
        {{5, 11, 0}, {5, 10, 2999}, -1},
        {{5, 10, 20}, {5, 10, 20}, 0},
    };
    for (const Row& row : rows) {
        const LONG result = CompareDates(&row.a, &row.b);
        // Only the sign is promised. The expression turns any LONG into 1, 0 or -1, so
        // CompareDates may return a plain difference.
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
}

TEST_F(FixedZone, MtimeConversionKeepsTicks)
{
    // 1978-01-02 00:01:02.5 UTC is day 1, minute 1, tick 125.
    const std::time_t seconds = 252460800 + 86400 + 62;
    // 252460800 is 1978-01-01 in Unix time, 2922 days of 86400 seconds. The 62 seconds make minute
    // 1 and 2 seconds, which is 100 ticks, and half a second adds 500000000 / 20000000 = 25.
    const struct DateStamp date = date_stamp_from_unix(seconds, 500000000);
    EXPECT_EQ(date.ds_Days, 1);
    EXPECT_EQ(date.ds_Minute, 1);
    EXPECT_EQ(date.ds_Tick, 125);
    // The way back gives whole seconds: tick 125 is 2.5 seconds and the half is dropped, which is
    // why the result equals seconds exactly.
    EXPECT_EQ(unix_from_date_stamp(date), seconds);
}

TEST_F(FixedZone, DateToStrAndBack)
{
    // Day 8401 is 2001-01-01, a Monday: 23 years of 365 days and 6 leap days after 1978.
    ASSERT_EQ(dos_days_from_civil({2001, 1, 1}), 8401);
    // On this date the three numeric formats read alike, so the table checks the texts and the way
    // back. The order of the fields is told apart in DistinguishesTheFormats.
    struct Row {
        UBYTE format;
        const char* date;
    } rows[] = {
        {FORMAT_DOS, "01-Jan-01"},
        {FORMAT_INT, "01-01-01"},
        {FORMAT_USA, "01-01-01"},
        {FORMAT_CDN, "01-01-01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        char day[LEN_DATSTRING], date[LEN_DATSTRING], time[LEN_DATSTRING];
        DateTime value;
        // Minute 785 of the day is 13:05, and the ticks are a whole number of seconds, so the time
        // text loses nothing and can be parsed back exactly.
        value.dat_Stamp = {8401, 13 * 60 + 5, 7 * TICKS_PER_SECOND};
        value.dat_Format = row.format;
        value.dat_StrDay = day;
        value.dat_StrDate = date;
        value.dat_StrTime = time;
        ASSERT_EQ(DateToStr(&value), DOSTRUE);
        EXPECT_STREQ(day, "Monday");
        EXPECT_STREQ(date, row.date);
        EXPECT_STREQ(time, "13:05:07");

        // A fresh DateTime gets only the format and the two texts, so the stamp checked below
        // cannot be left over from value.
        DateTime parsed;
        parsed.dat_Format = row.format;
        parsed.dat_StrDate = date;
        parsed.dat_StrTime = time;
        ASSERT_EQ(StrToDate(&parsed), DOSTRUE);
        EXPECT_EQ(parsed.dat_Stamp.ds_Days, 8401);
        EXPECT_EQ(parsed.dat_Stamp.ds_Minute, 13 * 60 + 5);
        EXPECT_EQ(parsed.dat_Stamp.ds_Tick, 7 * TICKS_PER_SECOND);
    }
}

TEST_F(FixedZone, DistinguishesTheFormats)
{
    char date[LEN_DATSTRING];
    DateTime value;
    // Year 24, month 03 and day 09 all differ, so each order of the fields gives its own text.
    value.dat_Stamp = {dos_days_from_civil({2024, 3, 9}), 0, 0};
    value.dat_StrDate = date;
    const std::pair<UBYTE, const char*> rows[] = {
        {FORMAT_DOS, "09-Mar-24"}, {FORMAT_INT, "24-03-09"}, {FORMAT_USA, "03-09-24"}, {FORMAT_CDN, "09-03-24"},
        {FORMAT_DEF, "09-Mar-24"}};  // the locale's own: here the system's default
    for (const auto& [format, text] : rows) {
        value.dat_Format = format;
        ASSERT_EQ(DateToStr(&value), DOSTRUE);
        EXPECT_STREQ(date, text);
    }
}

TEST_F(FixedZone, StrToDateRefusesNonsense)
{
    // Today, yesterday and the weekday names count from this day, so the expected days do not
    // depend on when the test runs.
    set_today_for_tests(dos_days_from_civil({2024, 3, 13}));  // a Wednesday
    // Two-digit years from 78 on belong to the 1900s and lower ones to the 2000s: 78 gives day 0
    // and 77 gives 2077. A weekday name means the last such day before today, so Monday is two
    // days back, and Wednesday, being today's own name, goes back a full week to 6 March.
    struct Row {
        const char* text;
        UBYTE format;
        LONG days;  // -1: refused
    } rows[] = {
        {"29-Feb-24", FORMAT_DOS, dos_days_from_civil({2024, 2, 29})},
        {"29-Feb-23", FORMAT_DOS, -1},
        {"29-Feb-00", FORMAT_DOS, dos_days_from_civil({2000, 2, 29})},
        {"31-Apr-24", FORMAT_DOS, -1},
        {"01-Jan-77", FORMAT_DOS, dos_days_from_civil({2077, 1, 1})},
        {"01-Jan-78", FORMAT_DOS, 0},
        {"13-13-24", FORMAT_CDN, -1},
        {"00-01-24", FORMAT_CDN, -1},
        {"1-1-24x", FORMAT_CDN, -1},
        {"Today", FORMAT_DOS, dos_days_from_civil({2024, 3, 13})},
        {"yesterday", FORMAT_DOS, dos_days_from_civil({2024, 3, 12})},
        {"Monday", FORMAT_DOS, dos_days_from_civil({2024, 3, 11})},
        {"Wednesday", FORMAT_DOS, dos_days_from_civil({2024, 3, 6})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char text[LEN_DATSTRING];
        std::strcpy(text, row.text);
        DateTime value;
        value.dat_Format = row.format;
        value.dat_StrDate = text;
        // No accepted row gives day 42, so finding it afterwards proves that the field was not
        // written.
        value.dat_Stamp.ds_Days = 42;
        const LONG ok = StrToDate(&value);
        EXPECT_EQ(ok, row.days >= 0 ? DOSTRUE : DOSFALSE);
        EXPECT_EQ(value.dat_Stamp.ds_Days, row.days >= 0 ? row.days : 42) << "a refused text changes nothing";
    }
}

// Every date conversion of a restore goes through unix_from_date_stamp: it
// must give what mktime gives for the whole date, in a zone with summer
// time too, and follow a change of zone at once.
TEST_F(FixedZone, UnixFromDateStampAgreesWithMktime)
{
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Builds the answer from mktime alone. Leaving tm_isdst at -1 makes the C library decide
    // whether summer time applies, and the division drops the part of a second: tick 1234 is
    // second 24.
    const auto reference = [](const struct DateStamp& date) {
        const CivilDate civil = civil_from_dos_days(date.ds_Days);
        std::tm local{};
        local.tm_year = static_cast<int>(civil.year - 1900);
        local.tm_mon = static_cast<int>(civil.month - 1);
        local.tm_mday = static_cast<int>(civil.day);
        local.tm_hour = date.ds_Minute / 60;
        local.tm_min = date.ds_Minute % 60;
        local.tm_sec = date.ds_Tick / TICKS_PER_SECOND;
        local.tm_isdst = -1;
        return std::mktime(&local);
    };
    const LONG spring = dos_days_from_civil({2024, 3, 31});   // 02:00 becomes 03:00
    const LONG autumn = dos_days_from_civil({2024, 10, 27});  // 03:00 becomes 02:00
    // Spring minute 119 is 01:59, the last before the jump to 180. Autumn minutes 120 to 179 occur
    // twice, so they are left out as having no single answer. The repeated 754 and the 755 after
    // it ask for the same minute again and then its neighbour.
    const struct {
        LONG days, minute;
    } minutes[] = {
        {spring, 119}, {spring, 180}, {spring, 181}, {spring - 1, 1439}, {autumn, 119}, {autumn, 180},
        {autumn, 600}, {0, 0}, {8401, 754}, {8401, 754}, {8401, 755}, {17000, 1439},
    };
    for (const auto& m : minutes) {
        // Ticks 49 and 50 lie on both sides of a second's edge, and 2999 is in second 59. The
        // closing 0 steps back within the same minute.
        for (const LONG tick : {0, 49, 50, 1234, 2999, 0}) {
            const struct DateStamp date{m.days, m.minute, tick};
            SCOPED_TRACE(std::to_string(m.days) + " " + std::to_string(m.minute) + " " + std::to_string(tick));
            EXPECT_EQ(unix_from_date_stamp(date), reference(date));
        }
    }
    // Thirty days before the autumn change is still summer time. Noon there is 10:00 UTC, while
    // noon in UTC0 is 12:00, hence the two hours added below.
    const struct DateStamp summer{autumn - 30, 720, 0};
    const std::time_t central = unix_from_date_stamp(summer);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(unix_from_date_stamp(summer), central + 2 * 3600) << "the zone changed";
    EXPECT_EQ(unix_from_date_stamp(summer), reference(summer));
}

// The local minute kept from one call to the next must give what the C
// library gives for every second: across a change to summer time, in a zone
// whose offset has seconds, and after the zone itself changed.
TEST_F(FixedZone, DateStampFromUnixAgreesWithLocaltime)
{
    // A leap second would give tm_sec 60; capping it at 59 keeps the ticks below 3000. One tick is
    // 20000000 nanoseconds.
    const auto reference = [](std::time_t seconds, long nanoseconds) {
        std::tm local{};
        localtime_r(&seconds, &local);
        const LONG days = dos_days_from_civil({local.tm_year + 1900L, static_cast<unsigned>(local.tm_mon + 1),
                                               static_cast<unsigned>(local.tm_mday)});
        return std::to_string(days) + " " + std::to_string(local.tm_hour * 60 + local.tm_min) + " " +
               std::to_string(std::min(local.tm_sec, 59) * TICKS_PER_SECOND + nanoseconds / 20000000L);
    };
    const auto ours = [](std::time_t seconds, long nanoseconds) {
        const struct DateStamp date = date_stamp_from_unix(seconds, nanoseconds);
        return std::to_string(date.ds_Days) + " " + std::to_string(date.ds_Minute) + " " +
               std::to_string(date.ds_Tick);
    };
    const std::time_t spring = 1711846800;  // 2024-03-31 01:00:00 UTC: 02:00 CET becomes 03:00 CEST
    // The LMT offset ends in 32 seconds, so local minutes there do not begin at multiples of 60 in
    // Unix time. The first zone returns at the end to check a change back.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "LMT-0:19:32", "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        ASSERT_EQ(ours(spring + 129, 0), reference(spring + 129, 0)) << zone << ": the minute kept before";
        for (std::time_t at = spring - 130; at < spring + 130; ++at) {
            // The larger value is the end of a second: 999999999 / 20000000 gives tick 49.
            for (const long nanoseconds : {0L, 999999999L}) {
                SCOPED_TRACE(std::string(zone) + " " + std::to_string(at));
                ASSERT_EQ(ours(at, nanoseconds), reference(at, nanoseconds));
            }
        }
        // Unix time 0 lies before the 1978 epoch. Asking for spring again afterwards checks that
        // such a date leaves nothing behind that spoils a later answer.
        ASSERT_EQ(ours(0, 0), reference(0, 0));
        ASSERT_EQ(ours(spring, 0), reference(spring, 0)) << "after a date before 1972";
    }
}
