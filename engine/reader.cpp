// The Reader process: set-up by medium, idle loop, the read pass, the end of
// a job, the medium state it reports, and its exit. The stream reading and
// the catalog reading run inside it through reader_pump().
#include "engine/reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "core/indexed_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/backup_catalog.h"
#include "engine/block_device_medium.h"
#include "engine/file_medium.h"
#include "engine/floppy_drives.h"
#include "engine/floppy_reader.h"
#include "engine/medium_reader.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_reading.h"
#include "engine/tape_reader.h"
#include "engine/worker_support.h"
#include "platform/exec/memory.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"

namespace engine {

exec::SignalSemaphore ReaderExitSemaphore;

namespace {

using core::PumpResult;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using exec::UBYTE;

constexpr exec::LONG kDiskListCapacity = 10;
constexpr exec::LONG kDiskListGrowStep = 5;
// A ReaderState notification with room for the name of the file being read: the name
// travels inside the message, never as a pointer into the Reader.
struct ReaderStateMessage {
    TaskMessage message;
    char fileName[kMediumPathSize];
};
static_assert(std::is_standard_layout_v<ReaderStateMessage>, "the message is reached through its TaskMessage");

// Payload offsets: the TaskMessage offsets less the payload's +52.
constexpr std::size_t kStatePosition = 0;  // +52 BigSize
constexpr std::size_t kStateNameFlag = 8;  // +60 u32

struct ReaderProcess {
    WorkerLink link;                    // its pump state is the one the reading code serves (reader_pump)
    core::BufferRing* ring = nullptr;   // the ring this process entered as producer
    core::IndexedList* diskList = nullptr;
    Medium medium = Medium::None;
    bool mediumReady = false;           // set up; false for a medium whose reader is not built in
    UBYTE* fileArea = nullptr;          // kFileReadAreaSize, task-pooled: the backup files' read buffers
    bool stateSent = false;
    std::chrono::steady_clock::time_point lastState;
    bool statePending = false;          // a newer state than the last sent waits in pendingState
    ReaderFileState pendingState;
};

ReaderProcess reader;

exec::MsgPort* consumer_port()
{
    return WorkerCommandPort[code_of(NoUnpackerStage ? core::Worker::Writer : core::Worker::Unpacker)];
}

LONG put_state(const ReaderFileState& state)
{
    if (!reader.link.notificationPort)
        return 0;
    void* memory = exec::AllocVec(sizeof(ReaderStateMessage), exec::MEMF_PUBLIC | exec::MEMF_CLEAR);
    if (!memory)
        return code_of(PumpResult::OutOfMemory);
    auto* out = new (memory) ReaderStateMessage{};
    out->message.tm_Message.mn_ReplyPort = reader.link.port;
    out->message.tm_Message.mn_Length = sizeof(ReaderStateMessage);
    out->message.command = code_of(TaskNotification::ReaderState);
    out->message.positionA = state.position;
    std::memcpy(out->message.payload + kStatePosition, &state.position, sizeof(BigSize));
    const ULONG flag = state.nameIncluded ? 1 : 0;
    std::memcpy(out->message.payload + kStateNameFlag, &flag, sizeof flag);
    if (state.nameIncluded)
        state.name.copy(out->fileName, sizeof out->fileName - 1);
    put_own(reader.link, reader.link.notificationPort, &out->message);
    reader.stateSent = true;
    reader.lastState = std::chrono::steady_clock::now();
    return 0;
}

// What the Reader's medium needs at its start. False only when the process
// must end at once (the backup files' buffer).
// The drives, polled once a second by the pump.
bool poll_floppies(core::PumpState&, BigSize* position)
{
    LONG failed = 0;
    const bool changed = probe_all_floppies(ReaderFloppy, position, &failed);
    ReaderSendFloppyStatus(position);
    return changed;
}

void floppy_motor_off(core::PumpState&)
{
    if (ReaderFloppy.current < 0)
        return;
    devices::IOExtTD motor = floppy_command(ReaderFloppy.drives[static_cast<std::size_t>(ReaderFloppy.current)],
                                            devices::TD_MOTOR);
    exec::DoIO(exec::as_io(&motor));
}

void floppy_release(core::PumpState&) { release_floppy_drives(ReaderFloppy); }
void floppy_retake(core::PumpState&) { retake_floppy_drives(ReaderFloppy); }

bool set_up_medium()
{
    reader.medium = medium_of_settings();
    reader.link.medium = reader.medium == Medium::Files  ? core::PumpMedium::Files
                         : reader.medium == Medium::Tape ? core::PumpMedium::Tape
                                                         : core::PumpMedium::None;
    if (reader.medium == Medium::Floppy) {
        open_floppy_drives(ReaderFloppy, true);
        floppy_reader_start();
        reader.link.medium = core::PumpMedium::Floppy;
        reader.link.hooks.poll_floppies = poll_floppies;
        reader.link.hooks.motor_off = floppy_motor_off;
        reader.link.hooks.release_drives = floppy_release;
        reader.link.hooks.retake_drives = floppy_retake;
        reader.link.timer = core::StartTimerRequest(core::VBlankTimerTemplate, 1, 0, reader.link.port);
        reader.mediumReady = true;
        return true;
    }
    if (reader.medium == Medium::Tape) {
        reader.mediumReady = tape_reader_open();
        return true;
    }
    if (reader.medium == Medium::Removable) {
        // The configured device is opened for each medium as it is loaded.
        block_medium_reader_reset();
        reader.mediumReady = true;
        return true;
    }
    if (reader.medium != Medium::Files) {
        // A medium of no kind known here: the Reader starts, and every job
        // it is given refuses.
        ReaderCleanup();
        return true;
    }
    reader.fileArea = static_cast<UBYTE*>(exec::AllocTaskPooled(kFileReadAreaSize));
    if (!reader.fileArea)
        return false;
    reader.mediumReady =
        file_medium_reader_start(core::Settings.backupPath.data(), std::span<UBYTE>(reader.fileArea, kFileReadAreaSize));
    return true;
}

bool medium_usable() { return reader.mediumReady || medium_stand_in_active(); }

// ReadCatalog: the backup's directory. The index of a tape comes with the tape reader.
LONG read_directory()
{
    if (!medium_usable())
        return kMediumNotAvailable;
    if (reader.medium == Medium::Floppy)
        floppy_reader_reset_anchor();
    if (reader.medium == Medium::Tape)
        tape_reader_start_catalog();
    if (reader.medium == Medium::Tape && TapeIndexRebuild) {
        ULONG unknownSizes = 0;
        const LONG result = ReadTapeIndex(BigSize{}, &unknownSizes);
        reader.link.readingCatalog = false;
        return result;
    }
    const LONG result = ReadBackupCatalog(false);
    reader.link.readingCatalog = false;
    if (reader.medium == Medium::Floppy) {
        BigSize at{};
        if (const LONG ended = EndFloppyDiskRead(&at); ended < 0 && result >= 0)
            return ended;
    }
    return result;
}

bool run_job() { return settle_job(reader.link, ReaderDoWork(), TaskRequest::ReaderGaveUp); }

// The idle loop's other job: the backup's directory.
bool take_command(LONG command, core::TaskArg)
{
    if (command != code_of(TaskCommand::ReadCatalog))
        return true;
    return settle_job(reader.link, read_directory(), TaskRequest::ReaderGaveUp);
}

// One pass of the pump for the requests of the idle loop's end of a job.
LONG pump_once()
{
    BigSize at{};
    return code_of(core::PumpTaskPort(reader.link, &at));
}

LONG flush_state() { return ReaderFlushMediumState(); }

// The Reader's last steps: the quit is replied as soon as the exit semaphore
// is held, the clean-up follows, and the semaphore goes last.
void end_process()
{
    exec::ObtainSemaphore(&ReaderExitSemaphore);
    WorkerCommandPort[code_of(core::Worker::Reader)] = nullptr;
    reply_quit(reader.link);
    ReaderCleanup();
    drain_own_messages(reader.link);
    reader.statePending = false;
    reader.ring = nullptr;
    close_worker_link(reader.link);  // the ring left, the signal freed
    exec::Forbid();
    exec::ReleaseSemaphore(&ReaderExitSemaphore);
    exec::Permit();
}

}  // namespace

core::PumpState& reader_pump() { return reader.link; }

ULONG reader_wait_mask() { return reader.link.waitMask; }

void set_medium_identity_check(bool on)
{
    set_file_medium_identity_check(on);
    ReaderFloppy.identityCheck = on;
    set_block_medium_identity_check(on);
}

void set_medium_status(bool on) { set_file_medium_status(on); }

LONG ReaderSendFileState(const ReaderFileState& state, bool mustArrive)
{
    if (!mustArrive && reader.stateSent && std::chrono::steady_clock::now() - reader.lastState < kProgressInterval) {
        reader.pendingState = state;
        reader.statePending = true;
        return 0;
    }
    reader.statePending = false;
    return put_state(state);
}

LONG ReaderFlushMediumState()
{
    if (!reader.statePending)
        return 0;
    reader.statePending = false;
    return put_state(reader.pendingState);
}

ReaderFileState get_reader_file_state(const TaskMessage& message)
{
    ReaderFileState state;
    std::memcpy(&state.position, message.payload + kStatePosition, sizeof(BigSize));
    ULONG flag = 0;
    std::memcpy(&flag, message.payload + kStateNameFlag, sizeof flag);
    if (flag && message.tm_Message.mn_Length >= sizeof(ReaderStateMessage)) {
        const auto* whole = reinterpret_cast<const ReaderStateMessage*>(&message);
        state.nameIncluded = true;
        state.name.assign(whole->fileName, strnlen(whole->fileName, sizeof whole->fileName));
    }
    return state;
}

LONG ReaderDoWork()
{
    if (!medium_usable())
        return kMediumNotAvailable;
    core::BufferRing* ring = reader.ring;
    exec::MsgPort* consumer = consumer_port();
    if (!ring || !CurrentBackupJob || !consumer)
        return kReaderNoPipeline;

    set_medium_identity_check(true);
    set_medium_status(true);
    reset_stream_reading();
    file_medium_reader_reset();
    if (reader.medium == Medium::Removable)
        block_medium_reader_reset();
    reader.link.entryDone = false;
    BigSize handedOn{};

    core::IndexedList* list = selection::RestoreVolumeList;
    const LONG count = list ? core::CountIndexedList(list) : 0;
    if (reader.medium == Medium::Tape && !medium_stand_in_active()) {
        // The data part begins with the first volume's record.
        BigSize dataStart{};
        if (count > 0)
            if (const selection::VolumeEntry* first = selection::volume_entry_of(core::GetIndexedNode(list, 0)))
                dataStart = first->outputPosition;
        tape_reader_start_pass(dataStart);
    }
    for (LONG i = 0; i < count; ++i) {
        selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(i)));
        if (!entry)
            continue;
        const bool image = entry->type == selection::kVolumeImage || entry->type == selection::kVolumeVideoProject;
        if (!entry->destinationPath && !image)
            continue;
        if (!entry->root || !(entry->root->flags & selection::kDirMarked))
            continue;
        // Link targets of this tree come from its own pool.
        set_restore_pool(&entry->poolCurrent);
        const LONG result = ReadRestoreTree(entry->root, &handedOn);
        set_restore_pool(nullptr);
        if (result < 0)
            return result;
    }

    if (reader.medium == Medium::Floppy) {
        BigSize at = handedOn;
        if (const LONG ended = EndFloppyDiskRead(&at); ended < 0)
            return ended;
    }
    core::BufferRingFinishWrite(ring);
    RestoreStatistics.readerHandedOn = handedOn;
    if (const LONG flushed = ReaderFlushMediumState(); flushed < 0)
        return flushed;
    if (!send_code(reader.link, consumer, code_of(TaskCommand::EndOfData)))
        return code_of(PumpResult::OutOfMemory);
    return 0;
}

void ReaderCleanup()
{
    if (reader.link.timer) {
        core::StopTimerRequest(reader.link.timer);
        reader.link.timer = nullptr;
    }
    if (reader.medium == Medium::Floppy) {
        floppy_reader_cleanup();
        close_floppy_drives(ReaderFloppy);
    }
    if (reader.medium == Medium::Removable)
        block_medium_reader_cleanup();
    if (reader.medium == Medium::Files) {
        file_medium_reader_cleanup();
        if (reader.fileArea)
            exec::FreeTaskPooled(reader.fileArea, kFileReadAreaSize);
        reader.fileArea = nullptr;
    }
    if (reader.medium == Medium::Tape)
        tape_reader_cleanup();
    reader.mediumReady = false;
    if (reader.diskList)
        core::DeleteIndexedList(reader.diskList);
    reader.diskList = nullptr;
}

void ReaderTask()
{
    reader = ReaderProcess{};
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    // No system requesters for this process: every medium error reaches the user as a request.
    self->pr_WindowPtr = reinterpret_cast<exec::APTR>(-1);
    // Its pump is the one the reading code calls; the chunk buffers of the
    // head decryption belong to the stream reading.
    reader.link.pump = pump_once;
    reader.link.answers = core::kPumpTaskPortAnswers;
    reader.link.flush = flush_state;
    if (!open_worker_link(reader.link)) {
        // Without reporting the start: the server sees it fail.
        ReaderCleanup();
        return;
    }
    reader.ring = ReaderRing;
    join_ring(reader.link, reader.ring, RingSide::Producer);
    reader.diskList = core::CreateIndexedList(nullptr, kDiskListCapacity, kDiskListGrowStep);
    if (!reader.diskList)
        ReaderCleanup();
    if (!set_up_medium()) {
        ReaderCleanup();
        close_worker_link(reader.link);
        return;
    }
    report_worker_started(reader.link, core::Worker::Reader);

    serve_commands(reader.link, run_job, take_command);
    end_process();
}

}  // namespace engine
