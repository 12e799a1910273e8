// The ProgressDisplay: the values the backup progress panel shows, as the
// workers' notifications bring them, each with a changed flag and each
// section with one; and the run's clock. The notification handler writes it
// (take_backup_progress), the panel's painters read it and clear the flags,
// and the status answers of the control port are filled from it, during the
// run and after it. Names are copied in, never kept as a worker's pointer.
//   Main process only, but for the preparation time, which the Receiver
//   shares (engine::PreparationTime, under Forbid).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bigsize.h"
#include "core/status_record.h"
#include "core/task_message.h"
#include "platform/devices/timer.h"
#include "platform/exec/types.h"
#include "selection/job_header.h"

namespace operation {

using devices::TimeVal;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr std::size_t kProgressPathSize = 401;  // a path of at most 400 characters
constexpr std::size_t kProgressNameSize = 256;
constexpr UBYTE kDriveStateNone = 255;
constexpr UWORD kDisksNone = 0xFFFF;
constexpr UBYTE kTapeStatusNone = 255;

// A value and whether it must be drawn again.
template <typename T>
struct Shown {
    T value{};
    bool changed = false;
};

// The bookkeeping the backup and the restore panels' values share.
namespace shown {

// Stores the value and marks it when it differs; true when it did.
template <typename T>
bool take(Shown<T>& shown, const T& value)
{
    if (shown.value == value)
        return false;
    shown.value = value;
    shown.changed = true;
    return true;
}
bool take(Shown<core::BigSize>& shown, const core::BigSize& value);
// Copies text into a field of `size` bytes, cut to fit and ended.
void copy_name(char* field, std::size_t size, const char* text);
core::BigSize unknown_size();

}  // namespace shown

struct ReadingValues {
    bool changed = false;                   // the section's flag
    char directory[kProgressPathSize] = {}; // empty until the Sender names one
    bool directoryKnown = false;
    bool directoryChanged = false;
    char file[kProgressNameSize] = {};
    bool fileKnown = false;
    bool fileChanged = false;
    Shown<LONG> directoriesRead{-1};        // -1: nothing shown yet
    Shown<LONG> filesRead{-1};
    Shown<core::BigSize> bytesRead;         // unknown until reported
};

struct PackerValues {
    bool changed = false;
    Shown<core::BigSize> bytesIn;
    Shown<core::BigSize> bytesOut;
    bool textBuilt = false;                 // the packer text, built once per run
    char text[64] = {};
};

struct MediumValues {
    bool changed = false;
    Shown<core::BigSize> bytesWritten;      // the Receiver's stream position
    // Floppy disks.
    std::array<Shown<UBYTE>, 4> driveState{};   // kDriveStateNone until reported
    std::array<Shown<UBYTE>, 4> track{};
    std::array<Shown<ULONG>, 4> capacity{};     // bytes on the disk in the drive
    Shown<UWORD> disksDone{kDisksNone};         // one flag for this and currentDisk
    UWORD currentDisk = 0;
    ULONG disksToGo = 0;                        // computed by the painter, kept
    // Backup file, tape, removable medium.
    char mediumFile[kProgressPathSize] = {};
    bool mediumFileKnown = false;
    bool mediumFileChanged = false;
    Shown<core::BigSize> size;                  // unknown until reported
    Shown<core::BigSize> freeSpace;             // unknown until reported
    Shown<UBYTE> tapeStatus{kTapeStatusNone};
    Shown<ULONG> mediumNumber{0};               // 0: none yet
    ULONG blocksWritten = 0;                    // drawn with bytesWritten
};

struct TimeValues {
    ULONG lastDrawnSecond = 100000;
    ULONG smoothedTotal = 0xFFFFFFFF;  // seconds; unknown
    UWORD lastPercent = 200;           // no percent equals it: the first drawing is complete
    UWORD lastBarWidth = 0;            // pixels
};

// The run's clock: what it counts leaves out every pause.
struct RunClock {
    TimeVal start{};          // the start command went out
    TimeVal end{};            // the Receiver reported JobFinished
    TimeVal pauseTotal{};     // all pauses of the run
    TimeVal pauseStart{};     // when the current question or requester opened
    TimeVal elapsed{};        // shown by the time section
    TimeVal writing{};        // elapsed less the Receiver's preparation time
    TimeVal lastSecond{};     // the system time of the last computation
    bool paused = false;      // ClockPaused: a question or a requester is up
};

struct ProgressDisplay {
    const selection::BackupJob* job = nullptr;  // the run's; kept after its end for the completed panel
    UBYTE medium = 1;          // the run's medium: 0 floppy disks, 1 backup file, 2 tape or removable
    bool removable = false;    // medium 2 is a DOS device used raw
    ReadingValues reading;
    PackerValues packer;
    MediumValues medium2;      // the medium section's values
    TimeValues time;
    LONG percentComplete = 0;  // for the window title
    char titleStatus[128] = {};  // the medium section's part of the window title
    RunClock clock;
};

extern ProgressDisplay Progress;

// For a new run of the job on the settings' medium: every value as after the layouts.
void reset_progress_display(const selection::BackupJob* job);

// Takes a notification's values (SenderProgress, PackerCounters,
// ReceiverState); each is stored, and marked with its section, only when it
// differs. Others are left.
void take_backup_progress(const core::TaskMessage& message);

// Clock: ClockPaused on and the pause's start noted; off, the pause added to
// the total (AddElapsedTime).
void pause_clock();
void resume_clock();
// The time the tape writer spent preparing tapes (engine::TapeSetupTime),
// in microseconds: paused time that the run's clock leaves out.
std::int64_t tape_setup_micros();
// The whole seconds of end - start - pause total - tape set-up (0 when negative).
ULONG run_seconds();

// The body of a status answer (offsets 12 on) from the run's JobHeader, its
// medium and the ProgressDisplay.
void FillBackupStatusRecord(core::StatusRecord* record);

}  // namespace operation
