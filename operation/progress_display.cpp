/*
 * Turns the workers' progress messages into the values shown for a backup, held with their change
 * marks in the one global Progress. reset_progress_display has to come before the first message,
 * because it fixes the medium by which take_backup_progress reads a ReceiverState message.
 * FillBackupStatusRecord copies the current values into a status record, and the clock functions
 * work out the run time without pauses and tape set-up.
 */
#include "operation/progress_display.h"

#include <cstdint>
#include <cstring>

#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/file_medium.h"
#include "engine/floppy_drives.h"
#include "engine/receiver_medium_state.h"
#include "engine/run_state.h"
#include "engine/sender.h"
#include "engine/tape_medium.h"
#include "platform/exec/tasks.h"

namespace operation {

ProgressDisplay Progress;

namespace shown {

// Marks the value only when it differs from the one held. An equal value leaves an earlier mark
// standing, so a change not yet shown is not lost.
bool take(Shown<core::BigSize>& shown, const core::BigSize& value)
{
    if (shown.value.kilobytes == value.kilobytes && shown.value.bytes == value.bytes)
        return false;
    shown.value = value;
    shown.changed = true;
    return true;
}

// Cuts the text to fit and always ends it with a zero: a field of 32 bytes holds at most 31
// characters. A null text gives an empty field. size must be at least 1, since size - 1 is
// unsigned.
void copy_name(char* field, std::size_t size, const char* text)
{
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

core::BigSize unknown_size()
{
    core::BigSize size;
    core::BigSizeSetUnknown(&size);
    return size;
}

}  // namespace shown

namespace {

using core::BigSize;
using core::TaskNotification;
using core::code_of;

using namespace shown;

void take_sender(const core::TaskMessage& message)
{
    const engine::SenderProgress& p = engine::sender_progress_of(message);
    ReadingValues& r = Progress.reading;
    r.changed = true;
    // A message without a valid file or path leaves the last name in place.
    if (p.fileValid) {
        copy_name(r.file, sizeof r.file, p.file);
        r.fileKnown = r.fileChanged = true;
    }
    if (p.pathValid) {
        copy_name(r.directory, sizeof r.directory, p.path);
        r.directoryKnown = r.directoryChanged = true;
    }
    take(r.filesRead, static_cast<LONG>(p.files));
    take(r.directoriesRead, static_cast<LONG>(p.directories));
    take(r.bytesRead, p.position);
}

void take_packer(const core::TaskMessage& message)
{
    PackerValues& p = Progress.packer;
    p.changed = true;
    take(p.bytesIn, message.positionA);
    take(p.bytesOut, message.positionB);
}

void take_floppies(const core::TaskMessage& message)
{
    const engine::FloppyStatus s = engine::get_floppy_status(message, false);
    MediumValues& m = Progress.medium2;
    take(m.bytesWritten, s.position);
    // Both numbers share the mark of disksDone, so a change of the current disk alone also sets
    // it.
    if (m.disksDone.value != s.disksDone || m.currentDisk != s.currentDisk) {
        m.disksDone.value = s.disksDone;
        m.currentDisk = s.currentDisk;
        m.disksDone.changed = true;
    }
    for (std::size_t drive = 0; drive < 4; ++drive) {
        take(m.driveState[drive], s.state[drive]);
        const auto state = static_cast<engine::FloppyShownState>(m.driveState[drive].value);
        // A drive that waits for a disk or failed keeps what it showed.
        if (state == engine::FloppyShownState::Writing || state == engine::FloppyShownState::ReplaceDisk ||
            state == engine::FloppyShownState::Ready) {
            take(m.track[drive], s.cylinder[drive]);
            take(m.capacity[drive], s.capacity[drive]);
        }
    }
}

void take_file(const core::TaskMessage& message)
{
    const engine::ReceiverFileState s = engine::get_receiver_file_state(message);
    MediumValues& m = Progress.medium2;
    take(m.bytesWritten, s.position);
    take(m.freeSpace, s.freeBytes);
    take(m.size, s.totalBytes);
    // The message only says that the name is there to be had; the text itself is fetched from the
    // engine.
    if (s.nameIncluded) {
        const std::string name = engine::receiver_medium_file_name();
        copy_name(m.mediumFile, sizeof m.mediumFile, name.c_str());
        m.mediumFileKnown = m.mediumFileChanged = true;
    }
}

void take_tape(const core::TaskMessage& message)
{
    const engine::ReceiverMedium2State s = engine::get_receiver_medium2_state(message);
    MediumValues& m = Progress.medium2;
    // The block count has no mark of its own and is refreshed only together with the byte count,
    // whose mark covers both.
    if (take(m.bytesWritten, s.position))
        m.blocksWritten = s.blocks;
    take(m.tapeStatus, s.status);
    take(m.mediumNumber, s.number);
    take(m.size, s.totalBytes);
    take(m.freeSpace, s.freeBytes);
}

// The seconds are widened before the multiplication; in 32 unsigned bits the product would
// overflow after 4,294 seconds, about 71 minutes.
std::int64_t micros_of(const TimeVal& t) { return std::int64_t{t.tv_secs} * 1000000 + t.tv_micro; }

}  // namespace

void reset_progress_display(const selection::BackupJob* job)
{
    // This clears the clock too, so a start time set before the call is lost.
    Progress = ProgressDisplay{};
    Progress.job = job;
    // The medium is copied, so a later change of the settings does not alter how this run's
    // messages are read.
    Progress.medium = core::Settings.medium;
    Progress.removable = core::Settings.medium == 2 && core::Settings.blockDeviceMedium != 0;
    Progress.reading.bytesRead.value = unknown_size();
    Progress.medium2.size.value = unknown_size();
    Progress.medium2.freeSpace.value = unknown_size();
    for (auto& state : Progress.medium2.driveState)
        state.value = kDriveStateNone;
}

void take_backup_progress(const core::TaskMessage& message)
{
    switch (static_cast<TaskNotification>(message.command)) {
    case TaskNotification::SenderProgress:
        take_sender(message);
        break;
    case TaskNotification::PackerCounters:
        take_packer(message);
        break;
    case TaskNotification::ReceiverState:
        // Set for each ReceiverState message, even when no single value differs. Any medium other
        // than 0 and 1, a removable one included, is read as a tape state.
        Progress.medium2.changed = true;
        if (Progress.medium == 0)
            take_floppies(message);
        else if (Progress.medium == 1)
            take_file(message);
        else
            take_tape(message);
        break;
    default:
        break;
    }
}

void pause_clock()
{
    // A second pause is ignored, so the time counts from the first one.
    if (Progress.clock.paused)
        return;
    core::ReadSystemTime(&Progress.clock.pauseStart);
    Progress.clock.paused = true;
}

void resume_clock()
{
    // Without a pause there is nothing to add; going on would count the time since the old
    // pauseStart a second time.
    if (!Progress.clock.paused)
        return;
    core::AddElapsedTime(&Progress.clock.pauseStart, &Progress.clock.pauseTotal);
    Progress.clock.paused = false;
}

std::int64_t tape_setup_micros()
{
    // Forbid holds off other tasks while the two fields are copied, so that seconds and
    // microseconds belong to the same moment.
    exec::Forbid();
    const TimeVal t = engine::TapeSetupTime;
    exec::Permit();
    return micros_of(t);
}

ULONG run_seconds()
{
    const RunClock& c = Progress.clock;
    const std::int64_t t = micros_of(c.end) - micros_of(c.start) - micros_of(c.pauseTotal) - tape_setup_micros();
    return t > 0 ? static_cast<ULONG>(t / 1000000) : 0;
}

void FillBackupStatusRecord(core::StatusRecord* record)
{
    record->medium = Progress.medium;
    // Without a job the header fields of the record keep what the caller put there.
    if (const selection::BackupJob* job = Progress.job) {
        const selection::JobHeader& h = job->header;
        record->title = selection::job_title(h);
        record->date = h.date;
        record->random = h.random;
        record->streamSize = h.streamLength;
        record->files = h.files;
        record->directories = h.directories;
        record->volumes = h.volumes;
    }
    const ReadingValues& r = Progress.reading;
    if (r.fileKnown)
        record->currentFile = r.file;
    if (r.directoryKnown)
        record->currentDirectory = r.directory;
    // As the panel keeps them: -1 counts and an unknown size until the Sender reports.
    record->filesDone = static_cast<ULONG>(r.filesRead.value);
    // The casts turn a count of -1 into 0xFFFFFFFF.
    record->directoriesDone = static_cast<ULONG>(r.directoriesRead.value);
    record->bytesRead = r.bytesRead.value;
    record->packerIn = Progress.packer.bytesIn.value;
    record->packerOut = Progress.packer.bytesOut.value;
    const MediumValues& m = Progress.medium2;
    record->bytesWritten = m.bytesWritten.value;
    // Only the fields of the run's own medium are written; those of the other kinds are left as
    // they were.
    if (Progress.medium == 2) {
        record->blocksWritten = m.blocksWritten;
        record->tapeStatus = m.tapeStatus.value;  // 255 until the Receiver reports one
        record->mediumNumber = m.mediumNumber.value;
        record->capacity = m.size.value;
        record->freeSpace = m.freeSpace.value;
    } else if (Progress.medium == 1) {
        record->freeSpace = m.freeSpace.value;
        record->capacity = m.size.value;
        if (m.mediumFileKnown)
            record->mediumFile = m.mediumFile;
    } else {
        // 0xFFFF and 255 until the Receiver reports them, as the panel keeps them.
        record->disksDone = m.disksDone.value;
        for (std::size_t drive = 0; drive < 4; ++drive) {
            record->driveStates[drive] = m.driveState[drive].value;
            record->driveTracks[drive] = m.track[drive].value;
            record->driveBytes[drive] = m.capacity[drive].value;
        }
    }
}

}  // namespace operation
