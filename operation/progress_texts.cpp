/*
 * Turns the byte sizes, counts and seconds of a run into finished texts, a bar width in pixels and
 * picture positions. Nothing is kept between calls: time_values hands out the smoothed total
 * duration, and the caller must pass it in again with the next call. Sizes used in ratios go
 * through bytes_of and are reckoned as unsigned 64-bit integers, so each divisor is checked for 0
 * first and subtractions are ordered or guarded against wrapping. Large values are divided before
 * they are multiplied, and results are clamped before they are narrowed to 32 or 16 bits.
 */
#include "operation/progress_texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>

#include "core/message_catalog.h"

namespace operation {

namespace {

using core::BigSize;

constexpr LONG kMsgInactive = 101;
constexpr LONG kMsgPerMinute = 209;
constexpr LONG kMsgSeconds = 217;
constexpr LONG kMsgFloppyKilobytes = 144;
constexpr LONG kMsgFloppyMegabytes = 145;
constexpr LONG kMsgDisksToGo = 147;
constexpr LONG kMsgDisksDone = 148;
constexpr LONG kMsgOneDiskToGo = 149;
constexpr LONG kMsgOneDiskDone = 150;
// Stands in either half of the packer text, for no compression as well as for no encryption.
constexpr const char* kNoMethod = "----.-";
constexpr ULONG kFloppyDiskBytes = 901120;  // 880 kB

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

std::string format(LONG message, std::initializer_list<exec::IPTR> args)
{
    return core::FormatCatalogString(message, std::span<const exec::IPTR>(args.begin(), args.size()));
}

std::string method_name(const core::SettingsValues& settings, std::size_t index)
{
    const auto& field = settings.xpkMethods[index];
    // strnlen stops at the field's size, so a name that fills the field without an ending zero is
    // still read correctly.
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

// The ceiling equals kTimeUnknown, so a duration too long for 32 bits reads as not known in
// time_values.
ULONG clamp32(std::uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(n); }

}  // namespace

std::string count_text(LONG count)
{
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(count));
    return text;
}

// Subtracts as BigSize and not through bytes_of, so that a negative difference reaches
// FormatBigSize as such instead of wrapping to a huge number.
std::string bytes_left_text(const BigSize& estimate, const BigSize& read)
{
    BigSize left;
    core::BigSizeSub(&left, &estimate, &read);
    return core::FormatBigSize(&left, 3);
}

std::string packer_text(bool noPackerStage, UBYTE compressionMode, const core::SettingsValues& settings, bool encrypts)
{
    if (noPackerStage)
        return core::GetString(kMsgInactive);
    // Mode 0 has no method, and the upper check keeps the index inside the method table. The
    // encryption method sits in the same table under an index of its own.
    std::string text = compressionMode == 0 || compressionMode >= core::kCompressionModeCount
                           ? std::string(kNoMethod)
                           : method_name(settings, compressionMode);
    text += " / ";
    text += encrypts ? method_name(settings, core::kEncryptionMethodIndex) : std::string(kNoMethod);
    return text;
}

std::string gain_text(const BigSize& in, const BigSize& out)
{
    const std::uint64_t a = bytes_of(in);
    const std::uint64_t b = bytes_of(out);
    // The larger less the smaller, as the numbers are unsigned; the sign is put in front as text.
    // 100 in and 130 out give "-" and the text of 30.
    const BigSize difference = size_of(a >= b ? a - b : b - a);
    const std::string text = core::FormatBigSize(&difference, 3);
    return a >= b ? text : "-" + text;
}

std::string compression_text(const BigSize& in, const BigSize& out)
{
    const std::uint64_t a = bytes_of(in);
    // From 100 bytes on, a / 100 is at least 1 and can be divided by.
    if (a < 100)
        return {};
    const std::uint64_t q = bytes_of(out) / (a / 100);
    // 1000 in and 250 out give q = 25 and 75%; 1300 out gives q = 130 and -30%. q is capped before
    // it becomes signed.
    const std::int64_t percent = std::min<std::int64_t>(100, 100 - static_cast<std::int64_t>(std::min<std::uint64_t>(q, 1u << 30)));
    char text[24];
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent));
    return text;
}

// 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 3725 - 3720 = 5 seconds: "01:02:05". Hours
// above 99 simply take more digits.
std::string clock_text(ULONG seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02lu:%02lu:%02lu  ", static_cast<unsigned long>(seconds / 3600),
                  static_cast<unsigned long>(seconds / 60 - 60 * (seconds / 3600)),
                  static_cast<unsigned long>(seconds - 60 * (seconds / 60)));
    return text;
}

// Runs in steps that build on each other: the packer's factor f, from it the throughput, the
// percent and the bar, then the total duration E, which is smoothed and less the writing time
// gives the time to go.
TimeOutput time_values(const TimeInput& in)
{
    TimeOutput out;
    const ULONG s = in.elapsed;
    const ULONG w = in.writing;
    out.elapsed = clock_text(s);

    // The packer's factor in ten-thousandths: input over output. 0 while its
    // output is not yet a ten-thousandth of its input: not known.
    const std::uint64_t packedOut = bytes_of(in.packerOut);
    // 3,000,000 bytes in and 1,500,000 out give 3,000,000 / 150 = 20000, a factor of 2. Up to
    // 10,000 bytes out it is taken as 10000, one to one.
    const std::uint64_t f = packedOut > 10000 ? bytes_of(in.packerIn) / (packedOut / 10000) : 10000;

    // The uncompressed bytes that the bytes written stand for.
    const std::uint64_t written = bytes_of(in.written);
    // Small amounts are multiplied first, as the division would lose too much: 19,000 written at f
    // = 15000 stand for 28,500 bytes, but dividing first would give 15,000.
    const std::uint64_t e = written > 100000 ? (written / 10000) * f : written * f / 10000;
    if (w > 0) {
        const BigSize perMinute = size_of(e / w * 60);
        out.throughput = "   " + core::FormatBigSize(&perMinute, 1) + "/Min   ";
    } else {
        out.throughput = "   ---   ";
    }

    const std::uint64_t T = bytes_of(in.estimate);
    std::uint64_t p = 0;
    // T / d is the number of medium bytes in one percent. With T = 10,000,000 and f = 20000, d is
    // 200 and a percent 50,000 bytes, so 2,500,000 written are 50. The result may pass 100 when
    // more is written than expected.
    if (const std::uint64_t d = f / 100; d != 0 && T >= d)
        p = written / (T / d);
    out.percentValue = static_cast<UWORD>(std::min<std::uint64_t>(p, 0xFFFF));
    out.percent = count_text(static_cast<LONG>(out.percentValue)) + "%";

    // The limit of 10000 keeps 10000 / barWidth at 1 or more.
    if (in.barWidth > 0 && in.barWidth <= 10000) {
        // As for the percent, but by the pixel: a bar of 200 gives d2 = 20000 / 50 = 400, a pixel
        // is 25,000 bytes, and 2,500,000 written fill 100 pixels. Unlike the percent, the bar
        // stops at its full width.
        const std::uint64_t d2 = f / (10000 / in.barWidth);
        if (d2 != 0 && T >= d2)
            out.bar = clamp32(std::min<std::uint64_t>(written / (T / d2), in.barWidth));
    }

    // The total duration: the bytes expected on the medium, the fraction of
    // them done, and the writing time so far.
    ULONG E = kTimeUnknown;
    if (f != 0) {
        const std::uint64_t x = T > 100000 ? (T / f) * 10000 : T * 10000 / f;
        // x is the bytes expected on the medium, here 5,000,000; below 10,000 there is no
        // estimate, which also keeps x / 10000 from being 0.
        if (x >= 10000) {
            // q is the part done in ten-thousandths: 2,500,000 / 500 = 5000, so 60 seconds of
            // writing make E = 600,000 / 5000 = 120.
            const std::uint64_t q = written > 100000 ? written / (x / 10000) : written * 10000 / x;
            if (w > 100000)
                E = q <= 99 ? kTimeUnknown : clamp32(std::uint64_t{w} * 100 / (q / 100));
            else
                E = q == 0 ? kTimeUnknown : clamp32(std::uint64_t{w} * 10000 / q);
        }
    }
    // Without a usable new estimate the old smoothed value is kept for the next call, though the
    // time to go shows as not known.
    out.smoothed = in.smoothed;
    if (E <= kLongestEstimate) {
        if (in.smoothed != kTimeUnknown)
            E = static_cast<ULONG>((std::uint64_t{3} * in.smoothed + E) / 4);
        out.smoothed = E;
        const ULONG toGo = E - w;  // a negative difference wraps above the limit
        if (toGo <= kLongestEstimate)
            out.toGoSeconds = toGo;
    }
    out.toGo = out.toGoSeconds == kTimeUnknown ? std::string("--:--:--  ") : clock_text(out.toGoSeconds);
    return out;
}

std::string floppy_capacity_text(ULONG bytes)
{
    if (bytes <= 1024000)
        return format(kMsgFloppyKilobytes, {static_cast<exec::IPTR>((std::uint64_t{bytes} + 512) / 1024)});
    // Hundredths of a megabyte, rounded, so that 1.995 MB reads 2.00 MB.
    const std::uint64_t hundredths = (std::uint64_t{bytes} * 100 + 524288) / 1048576;
    return format(kMsgFloppyMegabytes,
                  {static_cast<exec::IPTR>(hundredths / 100), static_cast<exec::IPTR>(hundredths % 100)});
}

const char* tape_status_text(UBYTE status)
{
    switch (status) {
    case 1:
        return core::GetString(571);
    case 2:
        return core::GetString(572);
    case 3:
        return core::GetString(573);
    case 4:
        return core::GetString(574);
    case 5:
        return core::GetString(575);
    case 6:
        return core::GetString(576);
    // Status 7 has no text and 8 takes 579, so the number cannot be had by adding 570 to the
    // status. Callers must be ready for null.
    case 8:
        return core::GetString(579);
    default:
        return nullptr;
    }
}

ULONG percent_free(const BigSize& freeSpace, const BigSize& size)
{
    const std::uint64_t total = bytes_of(size);
    if (total <= 100)
        return 0;
    // 300,000 free of 1,200,000 give 300,000 / 12,000 = 25.
    return clamp32(bytes_of(freeSpace) / (total / 100));
}

std::string free_text(const BigSize& freeSpace, const BigSize& size)
{
    char percent[16];
    // Even the largest ULONG fits: 14 characters and the ending zero.
    std::snprintf(percent, sizeof percent, " (%lu%%)", static_cast<unsigned long>(percent_free(freeSpace, size)));
    return core::FormatBigSize(&freeSpace, 3) + percent;
}

ULONG disks_to_go(const BigSize& dataBytes, ULONG infoSize, const BigSize& packerIn, const BigSize& packerOut,
                  const BigSize& written, UWORD currentDisk, UWORD disksDone)
{
    const std::uint64_t in = bytes_of(packerIn);
    const std::uint64_t out = bytes_of(packerOut);
    // Percent of the input that reaches the medium; nothing packed yet reads as 100.
    const std::uint64_t ratio = in < 400000 || out < 400000 ? 100 : out / (in / 100);
    // 10,000,000 bytes at a ratio of 50 and an infoSize of 20,000 make 5,060,000.
    std::uint64_t remaining = bytes_of(dataBytes) / 100 * ratio + 3 * std::uint64_t{infoSize};
    const std::uint64_t done = bytes_of(written);
    remaining = done > remaining ? 0 : remaining - done;
    // With 1,000,000 of these written, 4,060,000 remain, or 4 whole disks; the fraction is
    // dropped, and the disk added while currentDisk equals disksDone makes it 5.
    return clamp32(remaining / kFloppyDiskBytes + (currentDisk == disksDone ? 1 : 0));
}

std::string disks_to_go_text(ULONG count)
{
    // Only 1 has a message of its own; 0 takes the plural one.
    return count == 1 ? std::string(core::GetString(kMsgOneDiskToGo))
                      : format(kMsgDisksToGo, {static_cast<exec::IPTR>(count)});
}

std::string disks_done_text(ULONG count)
{
    return count == 1 ? std::string(core::GetString(kMsgOneDiskDone))
                      : format(kMsgDisksDone, {static_cast<exec::IPTR>(count)});
}

std::vector<PilePicture> disk_pile(LONG x, LONG y, LONG width, LONG height, ULONG count, bool fromLeft)
{
    std::vector<PilePicture> pictures;
    LONG pileX = fromLeft ? x : x + width - kDiskPictureWidth - 1;
    ULONG remaining = count;
    // In a box 100 wide at x = 10 the piles stand at 10, 44 and 78, or in the opposite order from
    // the right. Disks beyond these 30 get no picture.
    while (remaining > 0 && pileX >= x && pileX + kDiskPictureWidth < x + width) {
        const ULONG inPile = std::min<ULONG>(remaining, 10);
        // Listed from the bottom up, each two pixels higher, so pictures drawn in this order
        // overlap the ones below. The height is not checked: ten disks need a box of at least 30.
        for (ULONG i = 0; i < inPile; ++i)
            pictures.push_back({pileX, y + height - kDiskPictureHeight - 1 - 2 * static_cast<LONG>(i)});
        remaining -= inPile;
        pileX += fromLeft ? kPilePitch : -kPilePitch;
    }
    return pictures;
}

std::vector<StatisticsLine> statistics_lines(const StatisticsInput& in)
{
    using Style = StatisticsStyle;
    std::vector<StatisticsLine> lines;
    // At least one second, since the speeds and the time for a disk are derived from it.
    const ULONG t = std::max<ULONG>(in.seconds, 1);
    lines.push_back({0, Style::Title, 204, {}});
    char total[48];
    std::snprintf(total, sizeof total, "%lu : %02lu : %02lu", static_cast<unsigned long>(t / 3600),
                  static_cast<unsigned long>(t / 60 % 60), static_cast<unsigned long>(t % 60));
    lines.push_back({2, Style::Label, 205, total});
    lines.push_back({4, Style::Heading, 206, {}});

    // Whole bytes a second, then a minute's worth: divided first, as shown.
    auto per_minute = [&](const BigSize& bytes) {
        BigSize speed;
        // The divisor is a signed LONG, hence the cap. 1000 bytes in 7 seconds give 142 a second
        // and 8520 a minute.
        core::BigSizeDivInt(&speed, &bytes, static_cast<LONG>(std::min<ULONG>(t, 0x7FFFFFFF)));
        core::BigSizeMulInt(&speed, &speed, 60);
        return core::FormatBigSize(&speed, 3) + core::GetString(kMsgPerMinute);
    };
    lines.push_back({5, Style::Item, 207, core::FormatBigSize(&in.read, 3)});
    lines.push_back({6, Style::Item, 208, per_minute(in.read)});
    lines.push_back({7, Style::Item, 210, core::FormatBigSize(&in.written, 3)});
    lines.push_back({8, Style::Item, 211, per_minute(in.written)});
    // Stays as the value when fewer than 100 bytes were read.
    std::string ratio = "<div by zero>";
    const std::uint64_t hundredth = bytes_of(in.read) / 100;
    if (hundredth != 0) {
        const std::int64_t r = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes_of(in.written) / hundredth, 1u << 30));
        char text[24];
        std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(100 - r));
        ratio = text;
    }
    lines.push_back({9, Style::Item, 212, ratio});

    if (in.medium == 0) {
        lines.push_back({11, Style::Heading, 213, {}});
        lines.push_back({12, Style::Item, 214, count_text(static_cast<LONG>(in.disks))});
        // The average leaves out the last disk: 1,802,240 bytes with 3 disks give 901,120. With a
        // single disk the bytes written are the figure.
        const std::string capacity = in.disks > 1 ? core::FormatByteCount(in.bytesOnFullDisks / (in.disks - 1), 3)
                                                  : core::FormatBigSize(&in.written, 3);
        lines.push_back({13, Style::Item, 215, capacity});
        // Without a disk the whole time is shown instead of dividing by 0.
        lines.push_back({14, Style::Item, 216, format(kMsgSeconds, {static_cast<exec::IPTR>(in.disks ? t / in.disks : t)})});
    }
    return lines;
}

}  // namespace operation
