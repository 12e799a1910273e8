/*
 * Turns the state and counters of a restore or compare into the strings and numbers a window
 * shows: scanner status, backup date, progress, tape status and closing statistics. Nothing is
 * kept between calls, so the running average behind the time to go comes in with the input and
 * goes back with the output. Sizes are brought down to 64-bit integers for the arithmetic and
 * turned back into BigSize for formatting. Fixed wording is fetched by number from the message
 * catalog.
 */
#include "operation/restore_texts.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "core/message_catalog.h"

namespace operation {

namespace {

using core::BigSize;

constexpr LONG kMsgInvalid = 35;
constexpr LONG kMsgPerMinute = 223;
constexpr LONG kMsgLookingForIndexDisk = 479;
constexpr LONG kMsgDirectoryComplete = 480;
constexpr LONG kMsgScanningFile = 481;
constexpr LONG kMsgScanningDisk = 483;
constexpr LONG kMsgRead = 107;
constexpr ULONG kMostDisksShown = 999999;
constexpr std::uint64_t kRateStep = 102400;  // the throughput is shown in steps of 100 kB a minute

// Sizes as numbers: a negative or unknown size counts 0.
std::uint64_t bytes_of(const BigSize& size)
{
    std::uint64_t n = 0;
    return core::BigSizeToUInt64(&size, &n) ? n : 0;
}

BigSize size_of(std::uint64_t n)
{
    BigSize size;
    core::BigSizeSetUInt64(&size, n);
    return size;
}

// The span only views the braced argument list, which lives until the calling expression ends, so
// it must not be kept beyond this call.
std::string format(LONG message, std::initializer_list<exec::IPTR> args)
{
    return core::FormatCatalogString(message, std::span<const exec::IPTR>(args.begin(), args.size()));
}

// Saturates instead of wrapping, so a huge value cannot come out as a small one.
ULONG clamp32(std::uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(n); }

}  // namespace

// The order of the tests matters: a complete directory wins over any medium, and whatever is
// neither 1 nor 2 is treated as disks, where a negative drive means that none is being read yet.
std::string scanner_status_text(const ScannerStatusInput& in)
{
    if (in.directoryComplete)
        return core::GetString(kMsgDirectoryComplete);
    if (in.medium == 1)
        return core::GetString(kMsgScanningFile);
    if (in.medium == 2) {
        const char* text = restore_tape_status_text(in.tapeStatus);
        return text ? text : "";
    }
    if (in.drive < 0)
        return core::GetString(kMsgLookingForIndexDisk);
    return format(kMsgScanningDisk, {static_cast<exec::IPTR>(in.disk), static_cast<exec::IPTR>(in.drive),
                                     static_cast<exec::IPTR>(in.track)});
}

std::string scanner_date_text(const struct dos::DateStamp& date)
{
    // A day count of -1 stands for no date and gives an empty string, while a date that DateToStr
    // rejects gives the catalog's text for an invalid one.
    if (date.ds_Days == -1)
        return {};
    dos::DateTime dt;
    dt.dat_Stamp = date;
    dt.dat_Format = dos::FORMAT_DOS;
    char day[32] = {}, text[32] = {}, time[32] = {};
    dt.dat_StrDay = day;
    dt.dat_StrDate = text;
    dt.dat_StrTime = time;
    if (!dos::DateToStr(&dt))
        return core::GetString(kMsgInvalid);
    return std::string(day) + ", " + text + " " + time;
}

TimeOutput restore_time_values(const RestoreTimeInput& in)
{
    TimeOutput out;
    const std::uint64_t w = in.transfer;
    out.elapsed = clock_text(in.elapsed);
    // Unknown and zero progress are treated alike: no rate, percentage, bar or new estimate.
    const bool known = !core::BigSizeIsUnknown(&in.done);
    const std::uint64_t D = known ? bytes_of(in.done) : 0;
    if (w > 0 && D != 0) {
        const std::uint64_t v = D / w;
        // Rounds to the nearest step: 10,000,000 bytes in 60 seconds give v = 166,666, so
        // 9,999,960 a minute, shown as 98 steps or 10,035,200.
        const BigSize perMinute = size_of((v * 60 + kRateStep / 2) / kRateStep * kRateStep);
        out.throughput = "   " + core::FormatBigSize(&perMinute, 1) + "/Min   ";
    } else {
        out.throughput = "   ---   ";
    }
    out.smoothed = in.smoothed;
    if (D != 0) {
        const std::uint64_t T = bytes_of(in.estimate);
        // Dividing the estimate first keeps D from being multiplied, and the lower limit on T
        // keeps the divisor above zero; the bar below works the same way.
        const std::uint64_t p = T >= 100 ? D / (T / 100) : 0;
        out.percentValue = static_cast<UWORD>(std::min<std::uint64_t>(p, 0xFFFF));
        if (in.barWidth > 0 && T >= in.barWidth)
            out.bar = clamp32(std::min<std::uint64_t>(D / (T / in.barWidth), in.barWidth));
        ULONG E = kTimeUnknown;
        if (T >= 10000) {
            // q is the progress in hundredths of a percent, and E the total seconds expected at
            // this pace. With D = 250,000 of T = 1,000,000 after 60 seconds, q is 2500 and E is
            // 240. Small D is multiplied first for precision; the q tests prevent a division by
            // zero.
            const std::uint64_t q = D > 100000 ? D / (T / 10000) : D * 10000 / T;
            if (w > 100000)
                E = q <= 99 ? kTimeUnknown : clamp32(w * 100 / (q / 100));
            else
                E = q == 0 ? kTimeUnknown : clamp32(w * 10000 / q);
        }
        if (E <= kLongestRestoreEstimate) {
            // The old average weighs three parts to one, which damps jumps: 280 before and E = 240
            // give 270, so 210 seconds to go after 60. The first estimate is taken as it is.
            out.smoothed = in.smoothed == kTimeUnknown ? E : static_cast<ULONG>((std::uint64_t{3} * in.smoothed + E) / 4);
            const ULONG toGo = out.smoothed - static_cast<ULONG>(w);  // a negative difference wraps above the limit
            if (toGo <= kLongestRestoreEstimate)
                out.toGoSeconds = toGo;
        }
    }
    out.percent = count_text(static_cast<LONG>(out.percentValue)) + "%";
    out.toGo = out.toGoSeconds == kTimeUnknown ? std::string("--:--:--  ") : clock_text(out.toGoSeconds);
    return out;
}

const char* restore_tape_status_text(UBYTE status)
{
    // The message numbers are not consecutive (status 5 is 578), so they cannot be computed from
    // the status.
    static constexpr LONG kTexts[] = {571, 572, 573, 574, 578, 576, 577};
    if (status < 1 || status > 7)
        return nullptr;
    return core::GetString(kTexts[status - 1]);
}

std::string read_title_text(const BigSize& bytesRead)
{
    return std::string(core::GetString(kMsgRead)) + " " + core::FormatBigSize(&bytesRead, 3);
}

// The subtraction is unsigned: a current disk beyond media wraps to a huge count and gives false.
// The count is written either way.
bool disks_to_go_shown(ULONG media, UWORD currentDisk, ULONG* count)
{
    *count = media - currentDisk;
    return *count <= kMostDisksShown;
}

std::vector<StatisticsLine> restore_statistics_lines(const RestoreStatisticsInput& in)
{
    using Style = StatisticsStyle;
    std::vector<StatisticsLine> lines;
    // At least one second, since the rates divide by it.
    const ULONG t = std::max<ULONG>(in.seconds, 1);
    lines.push_back({0, Style::Title, in.compare ? 229 : 218, {}});
    char total[48];
    std::snprintf(total, sizeof total, "%lu : %02lu : %02lu", static_cast<unsigned long>(t / 3600),
                  static_cast<unsigned long>(t / 60 % 60), static_cast<unsigned long>(t % 60));
    lines.push_back({2, Style::Label, 219, total});
    lines.push_back({4, Style::Heading, 220, {}});
    // Whole bytes a second, then a minute's worth, in 64 bits.
    auto per_minute = [&](const BigSize& bytes) {
        const BigSize speed = size_of(bytes_of(bytes) / t * 60);
        return core::FormatBigSize(&speed, 3) + core::GetString(kMsgPerMinute);
    };
    lines.push_back({5, Style::Item, 221, core::FormatBigSize(&in.streamBytes, 3)});
    lines.push_back({6, Style::Item, 222, per_minute(in.streamBytes)});
    lines.push_back({7, Style::Item, 224, core::FormatBigSize(&in.read, 3)});
    lines.push_back({8, Style::Item, 225, per_minute(in.read)});
    // The counters take consecutive rows from here, so the error count lands on row 14 in a
    // compare and row 12 in a restore.
    LONG row = 9;
    auto counter = [&](LONG label, ULONG value) {
        lines.push_back({row++, Style::Item, label, count_text(static_cast<LONG>(value))});
    };
    if (in.compare) {
        // The same field serves both modes, under a different label in each.
        counter(230, in.notWritten);
        counter(227, in.unreadable);
        counter(231, in.different);
        counter(232, in.newer);
        counter(233, in.headerDiffers);
    } else {
        counter(226, in.notWritten);
        counter(227, in.unreadable);
        counter(228, in.linksFailed);
    }
    counter(792, in.errors);
    return lines;
}

LONG restore_statistics_title(bool compare) { return compare ? 495 : 493; }

// The check after a backup takes precedence over the compare flag.
LONG restore_report_kind(bool compare, bool verifyAfterBackup) { return verifyAfterBackup ? 4 : compare ? 3 : 2; }

}  // namespace operation
