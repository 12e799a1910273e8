/*
 * Holds the single RestoreProgress record and keeps it current from the messages of the Reader and
 * the Writer. take_restore_progress and take_scanner_progress sort a message by its command and
 * store its values with changed marks, which the painters read and clear later.
 * reset_restore_display has to come first for a job, because it sets the medium that decides how a
 * Reader message is decoded; reset_restore_run_values clears only what belongs to one run. The
 * clock functions keep pauses out of the run time, and put_restore_status turns the same record
 * into the control port's answer.
 */
#include "operation/restore_display.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/floppy_drives.h"
#include "engine/reader.h"
#include "engine/tape_reader.h"
#include "engine/run_state.h"
#include "engine/writer.h"

namespace operation {

RestoreDisplay RestoreProgress;

namespace {

using core::BigSize;
using core::TaskNotification;

using namespace shown;

// Reading, replaced or ready: the drive's track and disk are worth showing.
bool drive_shows_disk(UBYTE state) { return state == 2 || state == 3 || state == 5; }

// A message without a valid name leaves the old name and its mark alone, so the panel goes on
// showing the last file and directory.
void take_writer(const core::TaskMessage& message)
{
    const engine::WriterProgress& p = engine::writer_progress_of(message);
    RestoreStatsValues& s = RestoreProgress.stats;
    s.changed = true;
    if (p.entryValid) {
        copy_name(s.file, sizeof s.file, p.entry);
        s.fileKnown = s.fileChanged = true;
    }
    if (p.directoryValid) {
        copy_name(s.directory, sizeof s.directory, p.directory);
        s.directoryKnown = s.directoryChanged = true;
    }
    take(s.filesDone, static_cast<LONG>(p.entries));
    take(s.directoriesDone, static_cast<LONG>(p.directories));
    take(s.bytesDone, p.consumed);
    // The position in this array is the index in stats.counters. The painter picks its counters by
    // that index and the status record copies them in the same order, so the order cannot change
    // here alone.
    const ULONG values[kRestoreCounters] = {p.equal,      p.different,     p.unreadable, p.notWritten,
                                            p.newer,      p.headerDiffers, p.linksFailed};
    for (std::size_t i = 0; i < kRestoreCounters; ++i)
        take(s.counters[i], static_cast<LONG>(values[i]));
}

// The stored medium, not the message, decides how the state is decoded: floppy drives, tape, or a
// plain position for the backup file and the removable medium. It therefore has to match the
// Reader that sent the message.
void take_reader(const core::TaskMessage& message)
{
    RestoreMediumValues& m = RestoreProgress.medium2;
    m.changed = true;
    if (RestoreProgress.medium == 0) {
        const engine::FloppyStatus f = engine::get_floppy_status(message, true);
        take(m.bytesRead, f.position);
        // One mark stands for both values, so a new current disk with an unchanged count still
        // makes the piles redraw.
        if (m.disksDone.value != f.disksDone || m.currentDisk != f.currentDisk) {
            m.disksDone.value = f.disksDone;
            m.currentDisk = f.currentDisk;
            m.disksDone.changed = true;
        }
        for (std::size_t drive = 0; drive < 4; ++drive) {
            take(m.driveState[drive], f.state[drive]);
            // A drive that waits for a disk or failed keeps what it showed.
            if (drive_shows_disk(m.driveState[drive].value)) {
                take(m.track[drive], f.cylinder[drive]);
                take(m.capacity[drive], f.capacity[drive]);
            }
        }
        return;
    }
    if (RestoreProgress.medium == 2 && !RestoreProgress.removable) {
        // The tape form: the activity is the status the panel shows.
        const engine::ReaderTapeState t = engine::get_reader_tape_state(message);
        // The block count is drawn together with the position, so it is refreshed only when the
        // position has moved.
        if (take(m.bytesRead, t.position))
            m.blocksRead = t.blockCounter;
        take(m.tapeStatus, static_cast<UBYTE>(t.activity));
        take(m.mediumNumber, t.tapeNumber);
        return;
    }
    const engine::ReaderFileState f = engine::get_reader_file_state(message);
    take(m.bytesRead, f.position);
    if (RestoreProgress.medium == 1 && f.nameIncluded) {
        copy_name(m.mediumFile, sizeof m.mediumFile, f.name.c_str());
        m.mediumFileKnown = m.mediumFileChanged = true;
    }
}

// The seconds are widened before the multiplication: in 32 bits the product would overflow after
// 4,294 seconds, about 71 minutes.
std::int64_t micros_of(const devices::TimeVal& t) { return std::int64_t{t.tv_secs} * 1000000 + t.tv_micro; }

}  // namespace

// Job, medium, compare flag and scanner values survive. The clock is zeroed as well, so its start
// has to be stored after this call, or the elapsed time would be counted from zero.
void reset_restore_run_values()
{
    RestoreProgress.stats = RestoreStatsValues{};
    RestoreProgress.stats.bytesDone.value = unknown_size();
    for (auto& counter : RestoreProgress.stats.counters)
        counter.value = -1;
    RestoreProgress.medium2 = RestoreMediumValues{};
    RestoreProgress.medium2.size.value = unknown_size();
    for (auto& state : RestoreProgress.medium2.driveState)
        state.value = kDriveStateNone;
    RestoreProgress.time = TimeValues{};
    RestoreProgress.percentComplete = 0;
    RestoreProgress.titleStatus[0] = '\0';
    RestoreProgress.clock = RunClock{};
    RestoreProgress.positioning = {};
}

// The whole record is replaced before the fields are set, so no name or mark of an earlier job
// lingers. The job is kept as a pointer and must live as long as the display uses it.
void reset_restore_display(const selection::BackupJob* job, bool compare)
{
    RestoreProgress = RestoreDisplay{};
    RestoreProgress.job = job;
    RestoreProgress.compare = compare;
    RestoreProgress.medium = core::Settings.medium;
    RestoreProgress.removable = core::Settings.medium == 2 && core::Settings.blockDeviceMedium != 0;
    RestoreProgress.scanner.tapeStatus = core::Settings.medium == 2 ? 5 : 1;
    reset_restore_run_values();
}

void take_restore_progress(const core::TaskMessage& message)
{
    switch (static_cast<TaskNotification>(message.command)) {
    case TaskNotification::WriterProgress: take_writer(message); break;
    case TaskNotification::ReaderState: take_reader(message); break;
    default: break;
    }
}

void take_scanner_progress(const core::TaskMessage& message)
{
    ScannerValues& s = RestoreProgress.scanner;
    switch (static_cast<TaskNotification>(message.command)) {
    case TaskNotification::ReaderState:
        s.changed = true;
        if (RestoreProgress.medium == 0) {
            const engine::FloppyStatus f = engine::get_floppy_status(message, true);
            // The drive shown is one in state 2. With several of them the highest number wins;
            // with none it is -1 and the track stays as it was.
            LONG drive = -1;
            for (std::size_t d = 0; d < 4; ++d)
                if (f.state[d] == 2)
                    drive = static_cast<LONG>(d);
            if (drive != s.drive) {
                s.drive = drive;
                s.statusChanged = true;
            }
            if (drive >= 0 && f.cylinder[static_cast<std::size_t>(drive)] != s.track) {
                s.track = f.cylinder[static_cast<std::size_t>(drive)];
                s.statusChanged = true;
            }
            s.disk = f.currentDisk;
        } else if (RestoreProgress.medium == 2 && !RestoreProgress.removable) {
            const auto status = static_cast<UBYTE>(engine::get_reader_tape_state(message).activity);
            if (status != s.tapeStatus) {
                s.tapeStatus = status;
                s.statusChanged = true;
            }
        }
        break;
    case TaskNotification::JobHeaderRead:
        // Without a job in the display the engine's current one is taken. With neither, title and
        // date stay as they were and only the marks are set.
        if (const selection::BackupJob* job = RestoreProgress.job ? RestoreProgress.job : engine::CurrentBackupJob) {
            const std::string title = selection::job_title(job->header);
            copy_name(s.title, sizeof s.title, title.c_str());
            s.titleKnown = true;
            s.date = job->header.date;
        }
        s.titleChanged = s.dateChanged = s.changed = true;
        break;
    default: break;
    }
}

// A second pause returns at once, so the pause is counted from the first one.
void pause_restore_clock()
{
    RunClock& c = RestoreProgress.clock;
    if (c.paused)
        return;
    core::ReadSystemTime(&c.pauseStart);
    c.paused = true;
}

// Only a paused clock adds to the total, so a second resume cannot count the same pause twice.
void resume_restore_clock()
{
    RunClock& c = RestoreProgress.clock;
    if (!c.paused)
        return;
    core::AddElapsedTime(&c.pauseStart, &c.pauseTotal);
    c.paused = false;
}

// Works from clock.end, and a pause not yet resumed is not in pauseTotal. A start at 100 s, an end
// at 190.5 s and 30 s of pauses leave 60.5 s, returned as 60. An end that is not set gives a
// negative time and so 0.
ULONG restore_run_seconds()
{
    const RunClock& c = RestoreProgress.clock;
    const std::int64_t t = micros_of(c.end) - micros_of(c.start) - micros_of(c.pauseTotal);
    return t > 0 ? static_cast<ULONG>(t / 1000000) : 0;
}

// Without a job the header fields stay as the caller's record had them. A count that is still -1
// goes out as the largest ULONG.
void FillRestoreStatusRecord(core::StatusRecord* record)
{
    const RestoreDisplay& d = RestoreProgress;
    record->medium = d.medium;
    if (const selection::BackupJob* job = d.job) {
        const selection::JobHeader& h = job->header;
        record->title = selection::job_title(h);
        record->date = h.date;
        record->random = h.random;
        record->streamSize = h.streamLength;
        record->files = h.files;
        record->directories = h.directories;
        record->volumes = h.volumes;
    }
    const RestoreStatsValues& s = d.stats;
    if (s.fileKnown)
        record->currentFile = s.file;
    if (s.directoryKnown)
        record->currentDirectory = s.directory;
    // As the panel keeps them: -1 counts and an unknown size until the Writer reports.
    record->filesDone = static_cast<ULONG>(s.filesDone.value);
    record->directoriesDone = static_cast<ULONG>(s.directoriesDone.value);
    record->bytesRead = s.bytesDone.value;  // the bytes restored or compared
    const RestoreMediumValues& m = d.medium2;
    record->bytesWritten = m.bytesRead.value;  // the bytes read from the medium
    for (std::size_t i = 0; i < kRestoreCounters; ++i)
        record->resultCounters[i] = static_cast<ULONG>(s.counters[i].value);
    // Only the present medium's fields are filled; the rest keep what the record held.
    // blocksWritten carries the blocks read here, as bytesWritten carries the bytes read.
    if (d.medium == 2) {
        record->blocksWritten = m.blocksRead;
        record->tapeStatus = m.tapeStatus.value;
        record->mediumNumber = m.mediumNumber.value;
    } else if (d.medium == 1) {
        if (m.mediumFileKnown)
            record->mediumFile = m.mediumFile;
    } else {
        record->disksDone = m.disksDone.value;
        for (std::size_t drive = 0; drive < 4; ++drive) {
            record->driveStates[drive] = m.driveState[drive].value;
            record->driveTracks[drive] = m.track[drive].value;
            record->driveBytes[drive] = m.capacity[drive].value;
        }
    }
}

void put_restore_status(core::ControlMessage* message, core::StatusState state)
{
    core::StatusRecord record;
    record.state = state;
    FillRestoreStatusRecord(&record);
    std::array<exec::UBYTE, core::kStatusRecordSize> bytes{};
    exec::BeWriter out{bytes};
    core::EncodeStatusRecord(out, record);
    // A client length of 100 gives the first 100 bytes; a negative one turns into a huge unsigned
    // number and gives the whole record. The minimum also keeps the copy below from reading past
    // the encoded bytes.
    const ULONG length = std::min<ULONG>(static_cast<ULONG>(message->value), static_cast<ULONG>(core::kStatusRecordSize));
    std::memcpy(message->buffer40, bytes.data(), length);
    message->buffer40Length = length;
    message->result = static_cast<LONG>(core::ControlResult::Done);
}

}  // namespace operation
