// What the progress and completed panels write, as pure functions: the time
// section (elapsed, throughput, percent, bar, time to go, smoothing), the
// packer's texts, the floppy capacity and the statistics lines.
#include "operation/progress_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "core/settings_values.h"

namespace {

using core::BigSize;
using exec::ULONG;
using operation::kTimeUnknown;

BigSize size(std::uint64_t n)
{
    BigSize s;
    core::BigSizeSetUInt64(&s, n);
    return s;
}

std::string per_minute(std::uint64_t bytes)
{
    const BigSize s = size(bytes);
    return "   " + core::FormatBigSize(&s, 1) + "/Min   ";
}

struct TimeCase {
    const char* what;
    ULONG elapsed, writing;
    std::uint64_t written, packerIn, packerOut, estimate;
    ULONG smoothed;
    std::string throughput, toGo, percent;
    ULONG bar, smoothedAfter;
};

TEST(ProgressTexts, TheTimeSectionOverItsEdgeCases)
{
    const TimeCase cases[] = {
        {"nothing timed yet", 0, 0, 0, 0, 0, 0, kTimeUnknown, "   ---   ", "--:--:--  ", "0%", 0, kTimeUnknown},
        // Half of a million bytes in 10 s of writing: 20 s in all, 10 to go.
        {"half way", 12, 10, 500000, 0, 0, 1000000, kTimeUnknown, per_minute(3000000), "00:00:10  ", "50%", 100, 20},
        {"smoothed 3 : 1", 12, 10, 500000, 0, 0, 1000000, 40, per_minute(3000000), "00:00:25  ", "50%", 100, 35},
        {"finished", 20, 20, 1000000, 0, 0, 1000000, kTimeUnknown, per_minute(3000000), "00:00:00  ", "100%", 200, 20},
        {"stalled: nothing written", 100, 100, 0, 0, 0, 1000000, 30, per_minute(0), "--:--:--  ", "0%", 0, 30},
        // The estimate above 98:53:19 leaves the smoothed value as it was.
        {"estimate too long", 300000, 300000, 20000, 0, 0, 100000000, 7, per_minute(0), "--:--:--  ", "0%", 0, 7},
        // More written than estimated: the bar stops at its width, the difference wraps to unknown.
        {"beyond the estimate", 10, 10, 2000000, 0, 0, 1000000, kTimeUnknown, per_minute(12000000), "--:--:--  ",
         "200%", 200, 5},
        // A factor that rounds to 0 (the packer's output far above its input) is not known: no division by 0.
        {"factor 0", 5, 5, 500000, 1, 20000, 1000000, kTimeUnknown, per_minute(0), "--:--:--  ", "0%", 0,
         kTimeUnknown},
        // Packed to half: the bytes written stand for twice as much.
        {"packed to half", 12, 10, 250000, 1000000, 500000, 1000000, kTimeUnknown, per_minute(3000000), "00:00:10  ",
         "50%", 100, 20},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        operation::TimeInput in;
        in.elapsed = c.elapsed;
        in.writing = c.writing;
        in.written = size(c.written);
        in.packerIn = size(c.packerIn);
        in.packerOut = size(c.packerOut);
        in.estimate = size(c.estimate);
        in.barWidth = 200;
        in.smoothed = c.smoothed;
        const operation::TimeOutput out = operation::time_values(in);
        EXPECT_EQ(out.elapsed, operation::clock_text(c.elapsed));
        EXPECT_EQ(out.throughput, c.throughput);
        EXPECT_EQ(out.toGo, c.toGo);
        EXPECT_EQ(out.percent, c.percent);
        EXPECT_EQ(out.bar, c.bar);
        EXPECT_EQ(out.smoothed, c.smoothedAfter);
    }
    EXPECT_EQ(operation::clock_text(3725), "01:02:05  ");
    // Wider than 10,000 pixels: no bar rather than a division by 0.
    operation::TimeInput wide;
    wide.written = size(10);
    wide.estimate = size(10);
    wide.barWidth = 20000;
    EXPECT_EQ(operation::time_values(wide).bar, 0u);
}

TEST(ProgressTexts, PackerTextGainAndCompression)
{
    core::SettingsValues settings;
    EXPECT_EQ(operation::packer_text(true, 1, settings, false), "inactive");
    EXPECT_EQ(operation::packer_text(false, 0, settings, true), "----.- / BRSK.100");
    EXPECT_EQ(operation::packer_text(false, 1, settings, false), "FAST.50 / ----.-");
    EXPECT_EQ(operation::packer_text(false, 3, settings, true), "NUKE.100 / BRSK.100");

    const BigSize ten = size(10);
    EXPECT_EQ(operation::gain_text(size(50), size(40)), core::FormatBigSize(&ten, 3));
    EXPECT_EQ(operation::gain_text(size(40), size(50)), "-" + core::FormatBigSize(&ten, 3));
    struct Case {
        std::uint64_t in, out;
        const char* text;
    };
    const Case cases[] = {{99, 10, ""}, {100, 50, "50%"}, {1000, 400, "60%"}, {1000, 1050, "-5%"}, {1000, 0, "100%"}};
    for (const Case& c : cases)
        EXPECT_EQ(operation::compression_text(size(c.in), size(c.out)), c.text) << c.in << " " << c.out;
}

TEST(ProgressTexts, FloppyCapacityRoundsToHundredthsWithCarry)
{
    struct Case {
        ULONG bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 kB"},           {901120, "880 kB"},      {1024000, "1000 kB"},
        {1100000, "1.05 MB"},  {1802240, "1.72 MB"},    {2097151, "2.00 MB"},
        {1048576, "1.00 MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(operation::floppy_capacity_text(c.bytes), c.text) << c.bytes;
}

TEST(ProgressTexts, StatisticsLines)
{
    auto value_of = [](const std::vector<operation::StatisticsLine>& lines, exec::LONG label) {
        for (const auto& l : lines)
            if (l.label == label)
                return l.value;
        return std::string("(none)");
    };
    // A run of 0.4 s counts as 1 s; 105 % written is -5 %.
    operation::StatisticsInput quick;
    quick.seconds = 0;
    quick.read = size(1000);
    quick.written = size(1050);
    auto lines = operation::statistics_lines(quick);
    EXPECT_EQ(value_of(lines, 205), "0 : 00 : 01");
    const BigSize speed = size(1000 * 60);
    EXPECT_EQ(value_of(lines, 208), core::FormatBigSize(&speed, 3) + " per minute");
    EXPECT_EQ(value_of(lines, 212), "-5%");
    EXPECT_EQ(value_of(lines, 213), "(none)");  // no media block but for floppies

    operation::StatisticsInput tiny;
    tiny.seconds = 3725;
    tiny.read = size(99);
    tiny.written = size(99);
    lines = operation::statistics_lines(tiny);
    EXPECT_EQ(value_of(lines, 205), "1 : 02 : 05");
    EXPECT_EQ(value_of(lines, 212), "<div by zero>");

    operation::StatisticsInput one;
    one.medium = 0;
    one.seconds = 90;
    one.read = size(500000);
    one.written = size(400000);
    one.disks = 1;
    lines = operation::statistics_lines(one);
    EXPECT_EQ(value_of(lines, 214), "1");
    EXPECT_EQ(value_of(lines, 215), core::FormatBigSize(&one.written, 3));
    EXPECT_EQ(value_of(lines, 216), "90 seconds");

    operation::StatisticsInput three = one;
    three.disks = 3;
    three.bytesOnFullDisks = 1802240;
    lines = operation::statistics_lines(three);
    EXPECT_EQ(value_of(lines, 215), core::FormatByteCount(901120, 3));
    EXPECT_EQ(value_of(lines, 216), "30 seconds");
    EXPECT_EQ(lines.front().label, 204);
}

TEST(ProgressTexts, DiskPilesOfTenFromTheirEdge)
{
    // Three piles fit into 110 pixels; 25 disks: 10, 10, 5.
    const auto pictures = operation::disk_pile(0, 0, 110, 40, 25, true);
    ASSERT_EQ(pictures.size(), 25u);
    EXPECT_EQ(pictures[0].x, 0);
    EXPECT_EQ(pictures[0].y, 40 - 11 - 1);
    EXPECT_EQ(pictures[9].y, 40 - 11 - 1 - 18);
    EXPECT_EQ(pictures[10].x, 34);
    EXPECT_EQ(pictures[20].x, 68);
    // Overflow: what does not fit is not drawn.
    EXPECT_EQ(operation::disk_pile(0, 0, 110, 40, 45, true).size(), 30u);
    const auto right = operation::disk_pile(0, 0, 110, 40, 1, false);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].x, 110 - 31 - 1);
}

}  // namespace
