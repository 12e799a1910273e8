// What the backup progress panel and the completed panel write, as pure
// functions of the values shown: the packer section's texts, the time
// section's texts with its bar and estimate, the medium section's capacity,
// status and pile texts, and the statistics of the completed panel. The
// painters draw these; tests check them without a display.
//   Every division by a quantity that can be 0 early in a run (the packer's
//   factor and what is derived from it) treats 0 as "not known yet".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/settings_values.h"
#include "platform/exec/types.h"

namespace operation {

using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr ULONG kTimeUnknown = 0xFFFFFFFF;
constexpr ULONG kLongestEstimate = 355999;  // seconds (98:53:19); anything longer shows as not known

// --- reading section ---
std::string count_text(LONG count);                  // "%d", no grouping
// The stream-size estimate less the bytes read, with FormatBigSize (3
// decimals); "Neg!" when more was read than estimated.
std::string bytes_left_text(const core::BigSize& estimate, const core::BigSize& read);

// --- packer section ---
// Built once per run: "inactive" without a Packer; else the compression
// method of the mode ("----.-" for none) and " / ", then the encryption
// method when the Packer encrypts, else "----.-".
std::string packer_text(bool noPackerStage, UBYTE compressionMode, const core::SettingsValues& settings, bool encrypts);
// Bytes in less bytes out; "-" and out less in when more came out.
std::string gain_text(const core::BigSize& in, const core::BigSize& out);
// "%d%%" of 100 - out / (in / 100), at most 100; empty below 100 bytes in.
std::string compression_text(const core::BigSize& in, const core::BigSize& out);

// --- time section ---
struct TimeInput {
    ULONG elapsed = 0;             // seconds without pauses
    ULONG writing = 0;             // elapsed less the preparation time
    core::BigSize written;         // bytes handed to the medium
    core::BigSize packerIn, packerOut;
    core::BigSize estimate;        // the stream-size estimate (JobHeader +84)
    ULONG barWidth = 0;            // the bar's inner width in pixels
    ULONG smoothed = kTimeUnknown; // the smoothed total duration so far
};
struct TimeOutput {
    std::string elapsed;           // "%02ld:%02ld:%02ld  "
    std::string throughput;        // "   %s/Min   ", or "   ---   " without writing time
    std::string toGo;              // "%02ld:%02ld:%02ld  " or "--:--:--  "
    std::string percent;           // "%d%%"
    UWORD percentValue = 0;
    ULONG bar = 0;                 // pixels, at most barWidth
    ULONG smoothed = kTimeUnknown; // to keep for the next call
    ULONG toGoSeconds = kTimeUnknown;
};
std::string clock_text(ULONG seconds);  // "%02ld:%02ld:%02ld  "
TimeOutput time_values(const TimeInput& in);

// --- medium section ---
// The bytes on a floppy: up to 1,024,000 bytes in kB (rounded), above in
// MB to hundredths, rounded with carry.
std::string floppy_capacity_text(ULONG bytes);
// The tape status texts 1 to 6 and 8; null for any other status.
const char* tape_status_text(UBYTE status);
// free / (size / 100) when the size is above 100 bytes, else 0.
ULONG percent_free(const core::BigSize& freeSpace, const core::BigSize& size);
// "%s (%d%%)" of the free space and its percent.
std::string free_text(const core::BigSize& freeSpace, const core::BigSize& size);
// The floppies still to write: what remains of the expected medium bytes
// over 901,120-byte disks, one more while the disk in hand is not done.
ULONG disks_to_go(const core::BigSize& dataBytes, ULONG infoSize, const core::BigSize& packerIn,
                  const core::BigSize& packerOut, const core::BigSize& written, UWORD currentDisk, UWORD disksDone);
// "1 disk to go" / "%ld disks to go", "1 disk done" / "%ld disks done".
std::string disks_to_go_text(ULONG count);
std::string disks_done_text(ULONG count);

// Where the disks of a pile box go: the top left of each picture, piles of
// up to ten from one edge, as many piles as lie inside the box.
struct PilePicture {
    LONG x = 0;
    LONG y = 0;
};
constexpr LONG kDiskPictureWidth = 31;
constexpr LONG kDiskPictureHeight = 11;
constexpr LONG kPilePitch = 34;  // picture width and 3
std::vector<PilePicture> disk_pile(LONG x, LONG y, LONG width, LONG height, ULONG count, bool fromLeft);

// --- completed panel ---
struct StatisticsInput {
    ULONG seconds = 0;            // end - start - pauses, whole
    core::BigSize read;           // JobHeader +134
    core::BigSize written;        // JobHeader +126
    UBYTE medium = 1;
    ULONG disks = 0;              // JobHeader +116
    ULONG bytesOnFullDisks = 0;   // JobHeader +120
};
enum class StatisticsStyle {
    Title,    // bold and underlined, centred
    Label,    // bold, at the left edge, with its value
    Heading,  // bold and underlined, at the left edge
    Item,     // plain, at the indent, with its value
};
struct StatisticsLine {
    LONG row = 0;         // lines of 10 units below the first
    StatisticsStyle style = StatisticsStyle::Item;
    LONG label = 0;       // catalog number
    std::string value;    // empty for the title and the headings
};
// The lines of the statistics box in their order (the box's heading first).
std::vector<StatisticsLine> statistics_lines(const StatisticsInput& in);

}  // namespace operation
