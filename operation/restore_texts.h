// What the restore side's windows write, as pure functions of the values
// shown: the scanner window's status and date lines, the restore progress
// panel's time row, the restore medium panel's texts, and the lines of the
// restore statistics view. The painters draw these; tests check them
// without a display.
//   Every byte figure and the throughput are computed in 64 bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "operation/progress_texts.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/types.h"

namespace operation {

constexpr ULONG kLongestRestoreEstimate = 356000;  // seconds; one more shows as not known

// --- scanner window ---
struct ScannerStatusInput {
    bool directoryComplete = false;
    UBYTE medium = 1;        // 0 floppy disks, 1 backup file, 2 tape or removable medium
    UBYTE tapeStatus = 1;    // medium 2
    LONG drive = -1;         // floppy: the drive reading, -1 none yet
    LONG disk = 0;
    LONG track = 0;
};
std::string scanner_status_text(const ScannerStatusInput& in);
// "%s, %s %s" (weekday, date, time); "" for days -1; "invalid" when the
// stamp does not convert.
std::string scanner_date_text(const struct dos::DateStamp& date);

// --- restore progress panel: time row ---
struct RestoreTimeInput {
    ULONG elapsed = 0;        // seconds without pauses
    ULONG transfer = 0;       // elapsed less the Reader's positioning time
    core::BigSize done;       // bytes restored or compared; unknown until reported
    core::BigSize estimate;   // the stream-size estimate (JobHeader +84)
    ULONG barWidth = 0;       // pixels
    ULONG smoothed = kTimeUnknown;
};
TimeOutput restore_time_values(const RestoreTimeInput& in);

// --- restore medium panel ---
// The tape status texts 1 to 7; null for any other (255: none yet).
const char* restore_tape_status_text(UBYTE status);
// "Read: <bytes>" for the title of the file and removable medium panels.
std::string read_title_text(const core::BigSize& bytesRead);
// Disks to go = media - the disk being read (unsigned); shown only up to 999,999.
bool disks_to_go_shown(ULONG media, UWORD currentDisk, ULONG* count);

// --- restore statistics view ---
struct RestoreStatisticsInput {
    bool compare = false;
    ULONG seconds = 0;             // end - start - pauses, whole
    core::BigSize streamBytes;     // the stream's bytes (JobHeader +134)
    core::BigSize read;            // bytes read from the medium (JobHeader +126)
    ULONG notWritten = 0;          // restore: not written; compare: missing on the volume
    ULONG unreadable = 0, different = 0, newer = 0, headerDiffers = 0, linksFailed = 0;
    ULONG errors = 0;              // records of the error list
};
std::vector<StatisticsLine> restore_statistics_lines(const RestoreStatisticsInput& in);
// "Brisolk Restore completed" / "Brisolk Compare completed".
LONG restore_statistics_title(bool compare);
// The report kind of both reports: 4 for the compare after a backup, else 2 or 3.
LONG restore_report_kind(bool compare, bool verifyAfterBackup);

}  // namespace operation
