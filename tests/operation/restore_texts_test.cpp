// What the restore side's windows write, as pure functions: the time row
// (throughput in 64 bits, percent, bar, estimate and its smoothing), the
// scanner window's status and date lines, the medium panel's texts and the
// statistics view by mode.
#include "operation/restore_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/message_catalog.h"

namespace {

using core::BigSize;
using operation::kTimeUnknown;

// Takes the full 64 bits, so cases above 4 GB reach the code under test without being cut.
BigSize size(std::uint64_t n)
{
    BigSize s;
    core::BigSizeSetUInt64(&s, n);
    return s;
}

// A size marked as unknown, which is not the same as zero: in the first time case it gives no
// throughput, 0 percent and an empty bar.
BigSize unknown()
{
    BigSize s;
    core::BigSizeSetUnknown(&s);
    return s;
}

// The expected number passes through the program's own formatter, so the cases check the rate and
// not how sizes are spelled. The spaces on both sides belong to the expected text.
std::string per_minute(std::uint64_t n)
{
    const BigSize s = size(n);
    return "   " + core::FormatBigSize(&s, 1) + "/Min   ";
}

// The smoothed value is both input and output: it is the total time estimated so far, and
// kTimeUnknown means that there is none yet.
struct TimeCase {
    const char* name;
    exec::ULONG elapsed, transfer;
    BigSize done, estimate;
    exec::ULONG smoothedIn;
    std::string throughput, toGo;
    exec::UWORD percent;
    exec::ULONG bar, smoothedOut;
};

TEST(RestoreTexts, TheTimeRow)
{
    // The total is transfer time scaled by estimate over done, and the time to go is the smoothed
    // total less the transfer time. With 60 s for half the data the new total is 120; smoothed
    // with 100 it is (3 * 100 + 120) / 4 = 105, leaving 45 s. In the last case (3 * 40 + 60) / 4 =
    // 45 is less than the 60 s already used, so the unsigned difference wraps. Rates are rounded
    // to the nearest step: 12,000,000,000 / 102,400 = 117,187.5 becomes 117,188 steps, or
    // 12,000,051,200 bytes.
    const TimeCase cases[] = {
        {"nothing done yet", 5, 5, unknown(), size(1000000), kTimeUnknown, "   ---   ", "--:--:--  ", 0, 0, kTimeUnknown},
        // Without transfer time the estimate is 0 seconds: nothing to go.
        {"no transfer time", 3, 0, size(500000), size(1000000), kTimeUnknown, "   ---   ", "00:00:00  ", 50, 200, 0},
        // 1,000,000 bytes a second: 586 steps of 102,400 bytes a minute.
        {"a megabyte a second", 60, 60, size(60000000), size(120000000), kTimeUnknown, per_minute(60006400),
         "00:01:00  ", 50, 200, 120},
        // 200,000,000 bytes a second: 12,000,000,000 a minute, past 32 bits,
        // and a backup of 4,000,000,000 bytes.
        {"above 100 MB a second", 10, 10, size(2000000000), size(4000000000), kTimeUnknown, per_minute(12000051200),
         "00:00:10  ", 50, 200, 20},
        {"smoothed 3 to 1", 60, 60, size(60000000), size(120000000), 100, per_minute(60006400), "00:00:45  ", 50, 200,
         105},
        {"an estimate of exactly 356,000 seconds", 35600, 35600, size(10000000), size(100000000), kTimeUnknown,
         per_minute(0), "89:00:00  ", 10, 40, 356000},
        {"an estimate beyond 356,000 seconds keeps the smoothed value", 35601, 35601, size(10000000),
         size(100000000), 200, per_minute(0), "--:--:--  ", 10, 40, 200},
        {"past the estimate: the time to go wraps and is not shown", 60, 60, size(120000000), size(120000000), 40,
         per_minute(120012800), "--:--:--  ", 100, 400, 45},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh input for each case, so no smoothed value leaks from one case into the next.
        operation::RestoreTimeInput in;
        in.elapsed = c.elapsed;
        in.transfer = c.transfer;
        in.done = c.done;
        in.estimate = c.estimate;
        // With a width of 400 the bar is four times the percentage: 10 percent gives 40.
        in.barWidth = 400;
        in.smoothed = c.smoothedIn;
        const operation::TimeOutput out = operation::restore_time_values(in);
        EXPECT_EQ(out.throughput, c.throughput);
        EXPECT_EQ(out.toGo, c.toGo);
        EXPECT_EQ(out.percentValue, c.percent);
        EXPECT_EQ(out.percent, std::to_string(c.percent) + "%");
        EXPECT_EQ(out.bar, c.bar);
        EXPECT_EQ(out.smoothed, c.smoothedOut);
        EXPECT_EQ(out.elapsed, operation::clock_text(c.elapsed));
    }
}

TEST(RestoreTexts, TheScannerWindowsStatusLine)
{
    struct Case {
        operation::ScannerStatusInput in;
        std::string text;
    };
    // Completion comes before everything else, whatever the other fields hold. Otherwise the
    // second field picks file (1), tape (2) or disk (0); the third matters for tape, and a drive
    // of -1 means that no disk has been found yet.
    const Case cases[] = {
        {{true, 1, 1, -1, 0, 0}, "Backup directory complete"},
        {{true, 0, 1, 2, 3, 4}, "Backup directory complete"},
        {{false, 1, 1, -1, 0, 0}, "Scanning file"},
        {{false, 2, 1, -1, 0, 0}, "Rewinding tape"},
        {{false, 2, 4, -1, 0, 0}, "Reading tape index"},
        {{false, 2, 5, -1, 0, 0}, "Waiting"},
        {{false, 2, 7, -1, 0, 0}, "Reading data from tape"},
        {{false, 2, 255, -1, 0, 0}, ""},
        {{false, 0, 1, -1, 0, 0}, "Looking for index disk..."},
        {{false, 0, 1, 1, 3, 79}, "Scanning disk 3 [Drive 1 - Track 79]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(operation::scanner_status_text(c.in), c.text);
    }
}

TEST(RestoreTexts, TheScannerWindowsDate)
{
    EXPECT_EQ(operation::scanner_date_text({-1, 0, 0}), "") << "no date yet";
    EXPECT_EQ(operation::scanner_date_text({0, 0, 0}), "Sunday, 01-Jan-78 00:00:00");
    // The last valid minute of a day is 1439; beyond it a catalog text stands in for the date.
    EXPECT_EQ(operation::scanner_date_text({0, 1440, 0}), core::GetString(35)) << "minute 1440 does not convert";
}

TEST(RestoreTexts, TheMediumPanelsTexts)
{
    EXPECT_STREQ(operation::restore_tape_status_text(5), "Waiting");
    EXPECT_STREQ(operation::restore_tape_status_text(7), "Reading data from tape");
    // A tape status without a text gives a null pointer here, where the scanner window's line
    // gives an empty string.
    EXPECT_EQ(operation::restore_tape_status_text(0), nullptr);
    EXPECT_EQ(operation::restore_tape_status_text(255), nullptr);
    const BigSize read = size(2048);
    EXPECT_EQ(operation::read_title_text(read), "Read: " + core::FormatBigSize(&read, 3));
    exec::ULONG count = 0;
    // With three media and the first one in use, 3 - 1 = 2 are still to come.
    EXPECT_TRUE(operation::disks_to_go_shown(3, 1, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(operation::disks_to_go_shown(3, 4, &count)) << "a disk beyond the media: nothing drawn";
}

struct Line {
    exec::LONG label;
    std::string value;
};

// Reduces the result to label and value, so the expected tables can be written as plain braces.
std::vector<Line> lines_of(const operation::RestoreStatisticsInput& in)
{
    std::vector<Line> out;
    for (const operation::StatisticsLine& l : operation::restore_statistics_lines(in))
        out.push_back({l.label, l.value});
    return out;
}

TEST(RestoreTexts, TheStatisticsViewByMode)
{
    operation::RestoreStatisticsInput in;
    in.seconds = 0;  // shorter than a second counts as one
    in.streamBytes = size(6000);
    in.read = size(12000);
    in.notWritten = 1;
    in.unreadable = 2;
    in.different = 3;
    in.newer = 4;
    in.headerDiffers = 5;
    in.linksFailed = 6;
    in.errors = 7;
    // Zero seconds count as one, so the rate per minute is the byte count times 60.
    const BigSize speed = size(6000 * 60), readSpeed = size(12000 * 60);
    const std::string perMinute = core::GetString(223);
    // These seven lines open the view in both modes. Their order matters, as later checks pick
    // lines by index.
    const std::vector<Line> head = {{218, ""},
                                    {219, "0 : 00 : 01"},
                                    {220, ""},
                                    {221, core::FormatBigSize(&in.streamBytes, 3)},
                                    {222, core::FormatBigSize(&speed, 3) + perMinute},
                                    {224, core::FormatBigSize(&in.read, 3)},
                                    {225, core::FormatBigSize(&readSpeed, 3) + perMinute}};
    std::vector<Line> restore = head;
    // A restore leaves out the counts that only a compare has: different, newer and headerDiffers.
    restore.insert(restore.end(), {{226, "1"}, {227, "2"}, {228, "6"}, {792, "7"}});
    // The size check leaves the lambda early, so the loop never indexes past the shorter list.
    auto same = [](const std::vector<Line>& a, const std::vector<Line>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].label, b[i].label) << "line " << i;
            EXPECT_EQ(a[i].value, b[i].value) << "line " << i;
        }
    };
    same(lines_of(in), restore);
    in.compare = true;
    std::vector<Line> compare = head;
    // Of the shared lines, only the heading's label changes with the mode.
    compare[0].label = 229;
    // A compare drops linksFailed and adds its own three counts; unreadable and errors keep their
    // labels.
    compare.insert(compare.end(), {{230, "1"}, {227, "2"}, {231, "3"}, {232, "4"}, {233, "5"}, {792, "7"}});
    same(lines_of(in), compare);

    // Seconds beyond an hour and byte counts beyond 32 bits.
    in.seconds = 3 * 3600 + 25 * 60 + 7;
    // The 64-bit type is needed before the shift, because shifting a 32-bit int by 32 is
    // undefined.
    in.streamBytes = size(std::uint64_t{5} << 32);
    const std::vector<operation::StatisticsLine> big = operation::restore_statistics_lines(in);
    EXPECT_EQ(big[1].value, "3 : 25 : 07");
    // Divides before multiplying, so the fraction of a byte per second is lost: 21,474,836,480 /
    // 12,307 gives 1,744,928, and times 60 that is 104,695,680.
    const BigSize bigSpeed = size((std::uint64_t{5} << 32) / in.seconds * 60);
    EXPECT_EQ(big[4].value, core::FormatBigSize(&bigSpeed, 3) + perMinute);

    struct Title {
        bool compare, verify;
        exec::LONG title, kind;
    };
    // Verify changes the report kind but not the title, so both compares share title 495.
    for (const Title t : {Title{false, false, 493, 2}, Title{true, false, 495, 3}, Title{true, true, 495, 4}}) {
        EXPECT_EQ(operation::restore_statistics_title(t.compare), t.title);
        EXPECT_EQ(operation::restore_report_kind(t.compare, t.verify), t.kind);
    }
}

}  // namespace
