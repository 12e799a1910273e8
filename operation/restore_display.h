// The restore part of the ProgressDisplay and the scanner window's values:
// what the restore progress panel and the scanner window show, as the
// Reader's and the Writer's notifications bring them, each with a changed
// mark and each part with one; the run's clock; and the body of the status
// answer for the control port. The notification handler writes it
// (take_restore_progress, take_scanner_progress), the painters read it and
// clear the marks. Names are copied in, never kept as a worker's pointer.
//   Main process only.
#pragma once

#include <array>
#include <cstddef>

#include "core/bigsize.h"
#include "core/control_message.h"
#include "core/status_record.h"
#include "core/task_message.h"
#include "operation/progress_display.h"
#include "platform/dos/date_stamp.h"
#include "selection/job_header.h"

namespace operation {

constexpr std::size_t kRestoreCounters = 7;  // identical, different, unreadable, not written, newer, headers, links

struct RestoreStatsValues {
    bool changed = false;
    char directory[kProgressPathSize] = {};
    bool directoryKnown = false, directoryChanged = false;
    char file[kProgressNameSize] = {};
    bool fileKnown = false, fileChanged = false;
    Shown<LONG> filesDone{-1};
    Shown<LONG> directoriesDone{-1};
    Shown<core::BigSize> bytesDone;   // unknown until reported
    std::array<Shown<LONG>, kRestoreCounters> counters{};  // -1 until reported
};

struct RestoreMediumValues {
    bool changed = false;
    Shown<core::BigSize> bytesRead;
    std::array<Shown<UBYTE>, 4> driveState{};   // kDriveStateNone until reported
    std::array<Shown<UBYTE>, 4> track{};
    std::array<Shown<ULONG>, 4> capacity{};
    Shown<UWORD> disksDone{kDisksNone};         // one mark for this and currentDisk
    UWORD currentDisk = 0;
    char mediumFile[kProgressPathSize] = {};
    bool mediumFileKnown = false, mediumFileChanged = false;
    Shown<core::BigSize> size;                  // removable medium: the backup's size on it
    Shown<UBYTE> tapeStatus{kTapeStatusNone};
    Shown<ULONG> mediumNumber{0};
    ULONG blocksRead = 0;                       // drawn with bytesRead
};

// The scanner window's values (ScannerDisplay).
struct ScannerValues {
    char title[64] = {};
    bool titleKnown = false;
    struct dos::DateStamp date{-1, 0, 0};       // days -1: none yet
    LONG drive = -1;                            // the floppy drive reading; -1 none yet
    LONG track = 0;
    UBYTE tapeStatus = 1;
    LONG disk = 0;
    bool complete = false;                      // DirectoryComplete
    bool titleChanged = false, dateChanged = false, statusChanged = false;
    bool changed = false;                       // the whole-panel mark
};

struct RestoreDisplay {
    const selection::BackupJob* job = nullptr;
    UBYTE medium = 1;        // 0 floppy disks, 1 backup file, 2 tape or removable medium
    bool removable = false;
    bool compare = false;
    RestoreStatsValues stats;
    RestoreMediumValues medium2;
    TimeValues time;
    ScannerValues scanner;
    LONG percentComplete = 0;
    char titleStatus[128] = {};
    RunClock clock;
    devices::TimeVal positioning{};  // the Reader's positioning time, lowered to the elapsed time
};

extern RestoreDisplay RestoreProgress;

// For a new directory read or run of the job on the settings' medium.
void reset_restore_display(const selection::BackupJob* job, bool compare);
// The values as after the panel's layout (a run starts; the scanner's stay).
void reset_restore_run_values();

// Takes a run's notification (ReaderState, WriterProgress); each value is
// stored, and marked with its part, only when it differs.
void take_restore_progress(const core::TaskMessage& message);
// Takes a directory read's notification (ReaderState, JobHeaderRead).
void take_scanner_progress(const core::TaskMessage& message);

// The restore clock: paused while a question is up; the pause added to the total after.
void pause_restore_clock();
void resume_restore_clock();
ULONG restore_run_seconds();

// The body of a status answer (offsets 12 on) from the job, the medium and the display.
void FillRestoreStatusRecord(core::StatusRecord* record);
// The status answer: the record of the state, cut to the client's length
// (taken unsigned, at most 1,068), inline in the message; ControlResult 0.
void put_restore_status(core::ControlMessage* message, core::StatusState state);

}  // namespace operation
