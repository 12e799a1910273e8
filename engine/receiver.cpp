// The Receiver process: idle loop, pump, requests, reposition and the job.
// Its pump is its own, not core::PumpTaskPort, because EndOfData, SectionBreak
// and RepositionDone must set its flags even while a request or a reposition waits.
#include "engine/receiver.h"

#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/block_device_medium.h"
#include "engine/file_medium.h"
#include "engine/floppy_drives.h"
#include "engine/floppy_writer.h"
#include "engine/progress_pace.h"
#include "engine/tape_medium.h"
#include "engine/run_state.h"
#include "engine/worker_support.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace engine {

HeaderLength PackedHeaderLength;

namespace {

using core::PumpResult;
using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;

constexpr core::PumpAnswer kReceiverAnswers[] = {
    {TaskAnswer::First, code_of(PumpResult::First)},
    {TaskAnswer::Cancel, code_of(PumpResult::Cancel)},
    {TaskAnswer::NoUsableChoice, code_of(PumpResult::Cancel)},  // nobody can answer: as Cancel
    {TaskAnswer::Second, code_of(PumpResult::Second)},
    {TaskAnswer::Third, code_of(PumpResult::Third)},
    {TaskAnswer::Ignore, code_of(PumpResult::Ignore)},
};

struct ReceiverState {
    WorkerLink link;                 // its held slot: the ReceiverState the user interface still holds
    core::BufferRing* ring = nullptr;  // the ring this process entered as consumer
    Medium medium = Medium::None;
    bool endOfData = false;
    bool sectionBreak = false;
    bool sectionBreakHandled = false;
    bool infoPass = false;
    bool repositionDone = false;
    bool flagsChanged = false;       // a pump round set one of the flags above
    ULONG mediaCounter = 0;
    ULONG mediumNumber = 1;
    bool statePending = false;       // a newer state than the one sent waits in pendingState
    TaskMessage pendingState{};
    ProgressPace pace;               // of the states that need not arrive
};

ReceiverState receiver;

exec::MsgPort* previous_stage_port()
{
    return WorkerCommandPort[code_of(NoPackerStage ? core::Worker::Sender : core::Worker::Packer)];
}

LONG put_medium_state(const TaskMessage& payload)
{
    TaskMessage* message = core::AllocTaskMessage(receiver.link.port);
    if (!message)
        return code_of(PumpResult::OutOfMemory);
    std::copy(std::begin(payload.payload), std::end(payload.payload), message->payload);
    message->positionA = payload.positionA;
    message->positionB = payload.positionB;
    message->command = code_of(TaskNotification::ReceiverState);
    receiver.statePending = false;
    receiver.link.held = message;
    progress_sent(receiver.pace);
    put_own(receiver.link, receiver.link.notificationPort, message);
    return 0;
}

// The newest state that waited goes out before anything the user must see
// with exact figures: a request, the section break, the end.
LONG flush_medium_state()
{
    return receiver.statePending ? put_medium_state(receiver.pendingState) : 0;
}

void set_break_positions(const BigSize& position)
{
    if (!CurrentBackupJob)
        return;
    CurrentBackupJob->header.breakOutput = position;
    CurrentBackupJob->header.breakInput = position;
}

// A floppy disk given up: the stream comes again from its first data
// position, and the job is back in the data part.
LONG reposition_floppy(BigSize* position, const BigSize& again)
{
    *position = again;
    // RepositionDone clears the flags of the stream given up (ReceiverCheckMessages).
    return ReceiverRequestReposition(position);
}

// The section break on the medium; the info part follows. 0 or negative.
LONG carry_out_section_break(BigSize* position)
{
    if (const LONG flushed = flush_medium_state(); flushed < 0)
        return flushed;
    switch (receiver.medium) {
    case Medium::Files: {
        receiver.mediaCounter = file_medium_file_count();  // the files written
        const LONG closed = file_medium_section_break(position);
        if (closed < 0)
            return closed;
        if (CurrentBackupJob)
            CurrentBackupJob->header.mediaUsed = receiver.mediaCounter;
        receiver.mediaCounter = 0;
        receiver.infoPass = true;
        file_medium_set_info_pass(true);
        return 0;
    }
    case Medium::Floppy: {
        if (floppy_writer_has_disk()) {
            BigSize again{};
            const LONG written = WriteFloppyData(nullptr, 0, position, &again, true);
            if (written < 0)
                return written;
            if (written == kFloppyOtherDisk)
                return reposition_floppy(position, again);
        }
        receiver.mediaCounter = floppy_writer_begin_info_pass();
        if (CurrentBackupJob)
            CurrentBackupJob->header.mediaUsed = receiver.mediaCounter;
        receiver.mediaCounter = 0;
        receiver.infoPass = true;
        return 0;
    }
    case Medium::Removable: {
        ULONG used = 0;
        if (const LONG flushed = block_medium_section_break(position, &used); flushed < 0)
            return flushed;
        if (CurrentBackupJob)
            CurrentBackupJob->header.mediaUsed = used;
        receiver.infoPass = true;
        return 0;
    }
    case Medium::Tape: {
        if (const LONG closed = tape_medium_section_break(position); closed < 0)
            return closed;
        // The info part's header carries the final JobHeader: without a
        // Packer its break positions are this position.
        if (NoPackerStage)
            set_break_positions(*position);
        receiver.infoPass = true;
        return tape_medium_info_part(position);
    }
        return kMediumNotAvailable;
    case Medium::None:
        return 0;
    }
    return 0;
}

LONG finish_backup(BigSize* position)
{
    if (receiver.medium == Medium::Files) {
        if (const LONG closed = file_medium_finish(position); closed < 0)
            return closed;
    } else if (receiver.medium == Medium::Floppy) {
        if (const LONG closed = floppy_writer_finish(position); closed < 0)
            return closed;
    } else if (receiver.medium == Medium::Removable) {
        if (const LONG flushed = FlushBlockDeviceBlock(position); flushed < 0)
            return flushed;
        block_medium_writer_cleanup();
    } else if (receiver.medium == Medium::Tape) {
        if (const LONG closed = tape_medium_finish(position); closed < 0)
            return closed;
    } else if (receiver.medium != Medium::None) {
        return kMediumNotAvailable;
    }
    if (const LONG flushed = flush_medium_state(); flushed < 0)
        return flushed;
    send_code(receiver.link, receiver.link.notificationPort, code_of(TaskNotification::JobFinished));
    return 0;
}

// Buffers of the ring taken and written at once: fewer and larger writes,
// and the Receiver woken once for each run.
constexpr ULONG kRunBuffers = 16;

// Only the file medium takes runs: it writes them block by block as it
// would write single buffers, with the same requests. The others take one
// buffer at a time.
ULONG run_buffers() { return receiver.medium == Medium::Files || receiver.medium == Medium::None ? kRunBuffers : 1; }

// `length` bytes in blocks of `block` bytes (a run of buffers).
LONG write_block(const void* data, ULONG length, ULONG block, BigSize* position)
{
    switch (receiver.medium) {
    case Medium::Files: {
        const LONG result = WriteFileMediumBlocks(data, length, block, position);
        if (result < 0)
            return result;
        core::BigSizeAddInt(position, position, static_cast<LONG>(length));
        return 0;
    }
    case Medium::Floppy: {
        BigSize again{};
        const LONG result = WriteFloppyData(data, length, position, &again, false);
        if (result < 0)
            return result;
        if (result == kFloppyOtherDisk)
            return reposition_floppy(position, again);
        core::BigSizeAddInt(position, position, static_cast<LONG>(length));
        return 0;
    }
    case Medium::Tape:
        return WriteTapeData(data, length, position);
    case Medium::Removable: {
        const LONG result = WriteBlockDeviceData(data, length, position);
        if (result != kWriteAgainElsewhere)
            return result;
        // The medium is written again from its first stream byte on, on
        // another medium of the same number; what is left of this buffer goes.
        *position = block_medium_restart_position();
        receiver.infoPass = false;
        return ReceiverRequestReposition(position);
    }
    case Medium::None:
        break;
    }
    // Nothing set up to write to: the stream is taken and dropped.
    core::BigSizeAddInt(position, position, static_cast<LONG>(length));
    return 0;
}

void release_process()
{
    ReceiverCleanup();
    receiver.statePending = false;
    receiver.ring = nullptr;
}

bool run_job()
{
    if (NoPackerStage && CurrentBackupJob) {
        // Without a Packer the leading header part ends where the JobHeader says.
        core::BigSizeSetUInt(&PackedHeaderLength.length, CurrentBackupJob->header.infoSize);
        PackedHeaderLength.known = true;
    }
    receiver.endOfData = false;
    return settle_job(receiver.link, ReceiverDoWork(), TaskRequest::ReceiverGaveUp);
}

// The drives, polled once a second by the pump; no system requesters for this process.
bool poll_floppies(core::PumpState&, BigSize* position)
{
    const bool changed = probe_all_floppies(ReceiverFloppy, position);
    ReceiverSendFloppyStatus(position);
    return changed;
}

void set_up_floppies()
{
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    self->pr_WindowPtr = reinterpret_cast<exec::APTR>(-1);
    open_floppy_drives(ReceiverFloppy, false);
    receiver.link.medium = core::PumpMedium::Floppy;
    receiver.link.hooks.poll_floppies = poll_floppies;
    receiver.link.timer = core::StartTimerRequest(core::VBlankTimerTemplate, 1, 0, receiver.link.port);
}

// One pass of the pump for the requests of the idle loop's end of a job.
LONG pump_once()
{
    BigSize none{};
    return ReceiverCheckMessages(&none);
}

}  // namespace

core::PumpState& receiver_pump() { return receiver.link; }
bool receiver_info_pass() { return receiver.infoPass; }

LONG ReceiverSendMediumState(const TaskMessage& payload, bool mustArrive)
{
    if (!mustArrive && (receiver.link.held || !progress_due(receiver.pace))) {
        std::copy(std::begin(payload.payload), std::end(payload.payload), receiver.pendingState.payload);
        receiver.pendingState.positionA = payload.positionA;
        receiver.pendingState.positionB = payload.positionB;
        receiver.statePending = true;
        return 0;
    }
    return put_medium_state(payload);
}

LONG ReceiverCheckMessages(BigSize* /*position*/)
{
    WorkerLink& link = receiver.link;
    for (;;) {
        if (link.mediumArrived) {
            link.mediumArrived = false;
            return code_of(PumpResult::MediumChanged);
        }
        TaskMessage* message = next_message(link, link.paused);
        if (!message) {
            if (link.mediumArrived)
                continue;
            return 0;
        }
        switch (message->command) {
        case code_of(TaskCommand::EndOfData):
            receiver.endOfData = true;
            receiver.flagsChanged = true;
            break;
        case code_of(TaskCommand::SectionBreak):
            receiver.sectionBreak = true;
            receiver.flagsChanged = true;
            break;
        case code_of(TaskCommand::RepositionDone):
            // The stream starts again here: a section break or an end of data
            // taken before belongs to the stream given up, one taken after to the new one.
            receiver.repositionDone = true;
            receiver.endOfData = false;
            receiver.sectionBreak = false;
            receiver.sectionBreakHandled = false;
            receiver.infoPass = false;
            receiver.flagsChanged = true;
            break;
        case code_of(TaskCommand::Quit):
        case code_of(TaskCommand::Abort):
        case code_of(TaskAnswer::First):
        case code_of(TaskAnswer::Cancel):
        case code_of(TaskAnswer::NoUsableChoice):
        case code_of(TaskAnswer::Ignore):
            link.waitingForMedium = false;  // what a request waited for is settled
            break;
        default:
            break;
        }
        if (const LONG result = take_common_message(link, message); result != 0)
            return result;
    }
}

LONG ReceiverRequest(LONG code, TaskArg a, TaskArg b, TaskArg c, bool waitForMedium, BigSize* position)
{
    WorkerLink& link = receiver.link;
    if (const LONG put = put_request(link, code, a, b, c, position); put < 0)
        return put;
    link.waitingForMedium = waitForMedium;
    const bool medium_can_arrive =
        receiver.medium == Medium::Floppy || receiver.medium == Medium::Tape || receiver.medium == Medium::Removable;

    for (;;) {
        const LONG result = ReceiverCheckMessages(position);
        if (result == code_of(PumpResult::MediumChanged) && waitForMedium && medium_can_arrive) {
            TaskMessage* withdrawn = core::AllocTaskMessage(link.port);
            if (!withdrawn)
                return code_of(PumpResult::OutOfMemory);
            withdrawn->command = code_of(TaskNotification::RequestWithdrawn);
            withdrawn->sequence = link.awaitedSequence;
            link.awaitedSequence = 0;
            link.waitingForMedium = false;
            put_own(link, link.notificationPort, withdrawn);
            return code_of(PumpResult::MediumChanged);
        }
        if (answers_request(link, result)) {
            link.awaitedSequence = 0;
            return result;
        }
        if (result == 0)
            wait_for_work(link);
    }
}

LONG ReceiverRequestReposition(const BigSize* position)
{
    exec::MsgPort* to = previous_stage_port();
    TaskMessage* message = core::AllocTaskMessage(receiver.link.port);
    if (!message)
        return code_of(PumpResult::OutOfMemory);
    message->command = code_of(TaskCommand::Reposition);
    message->positionA = *position;
    if (!to) {
        core::FreeTaskMessage(message);
        return code_of(PumpResult::Stop);  // nobody produces the stream: the job cannot go on
    }
    receiver.repositionDone = false;
    put_own(receiver.link, to, message);
    BigSize pumped = *position;
    for (;;) {
        receiver.flagsChanged = false;
        const LONG result = ReceiverCheckMessages(&pumped);
        if (result < 0)
            return result;
        if (result == 0) {
            if (receiver.repositionDone)
                return 0;
            if (!receiver.flagsChanged)
                wait_for_work(receiver.link);
        }
        // Answers and media that arrive meanwhile are dropped.
    }
}

LONG ReceiverDoWork()
{
    BigSize position{};
    receiver.mediumNumber = 1;
    receiver.mediaCounter = 0;
    receiver.sectionBreak = false;
    receiver.sectionBreakHandled = false;
    receiver.infoPass = false;
    receiver.statePending = false;
    if (receiver.medium == Medium::Files)
        file_medium_start(core::Settings.backupPath.data());
    if (receiver.medium == Medium::Floppy) {
        floppy_writer_start();
        if (const LONG sent = ReceiverSendFloppyStatus(&position); sent < 0)
            return sent;
    }
    if (receiver.medium == Medium::Removable)
        block_medium_writer_start();
    if (receiver.medium == Medium::Tape)
        tape_medium_start();
    core::BufferRing* ring = receiver.ring;
    if (!ring)
        return code_of(PumpResult::OutOfMemory);

    for (;;) {
        const LONG index = core::BufferRingNextFullRun(ring, run_buffers());
        if (index >= 0) {
            if (const LONG r = ReceiverCheckMessages(&position); r < 0)
                return r;
            const LONG written = write_block(ring->buffers[index], static_cast<ULONG>(ring->readLength),
                                             ring->bufferSize, &position);
            if (written < 0)
                return written;
            continue;
        }
        if (receiver.endOfData)
            return finish_backup(&position);
        if (receiver.sectionBreak && !receiver.sectionBreakHandled) {
            if (const LONG r = carry_out_section_break(&position); r < 0)
                return r;
            if (receiver.sectionBreak) {
                receiver.sectionBreakHandled = true;
                // Without a Packer the break's output and input positions are
                // the stream position here; the trailing JobHeader, which the
                // Sender puts after Continue, carries them.
                if (NoPackerStage)
                    set_break_positions(position);
                if (!send_code(receiver.link, previous_stage_port(), code_of(TaskCommand::Continue)))
                    return code_of(PumpResult::OutOfMemory);
            }
            continue;
        }
        receiver.flagsChanged = false;
        const LONG r = ReceiverCheckMessages(&position);
        if (r < 0)
            return r;
        if (r == 0 && !receiver.flagsChanged)
            wait_for_work(receiver.link);
    }
}

void ReceiverCleanup()
{
    WorkerLink& link = receiver.link;
    if (link.timer) {
        core::StopTimerRequest(link.timer);
        link.timer = nullptr;
    }
    if (receiver.medium == Medium::Files)
        file_medium_cleanup();
    if (receiver.medium == Medium::Floppy) {
        floppy_writer_cleanup();
        close_floppy_drives(ReceiverFloppy);
    }
    if (receiver.medium == Medium::Removable)
        block_medium_writer_cleanup();
    if (receiver.medium == Medium::Tape)
        tape_medium_cleanup();
}

void ReceiverTask()
{
    receiver = ReceiverState{};
    receiver.link.pump = pump_once;
    receiver.link.answers = kReceiverAnswers;
    receiver.link.flush = flush_medium_state;
    if (!open_worker_link(receiver.link)) {
        ReceiverCleanup();
        return;
    }
    receiver.ring = ReceiverRing;
    join_ring(receiver.link, receiver.ring, RingSide::Consumer);
    if (receiver.ring)
        core::BufferRingWakeEvery(receiver.ring, kRunBuffers);
    // Job-local: what the settings say now; nothing is written back to them.
    receiver.medium = medium_of_settings();
    receiver.link.medium = receiver.medium == Medium::Files  ? core::PumpMedium::Files
                           : receiver.medium == Medium::Tape ? core::PumpMedium::Tape
                                                             : core::PumpMedium::None;
    if (receiver.medium == Medium::Files)
        file_medium_start(core::Settings.backupPath.data());
    if (receiver.medium == Medium::Floppy)
        set_up_floppies();
    if (receiver.medium == Medium::Tape)
        tape_medium_open();
    report_worker_started(receiver.link, core::Worker::Receiver);

    serve_commands(receiver.link, run_job);
    end_worker(receiver.link, core::Worker::Receiver, release_process);
}


}  // namespace engine
