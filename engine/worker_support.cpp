// The workers' shared process shape: own messages, the pump's loop, requests,
// the idle loop, rings and the end.
#include "engine/worker_support.h"

#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "platform/exec/tasks.h"

namespace engine {

namespace {

using core::TaskMessage;
using core::code_of;

ULONG next_sequence(WorkerLink& link)
{
    ++link.nextSequence;
    if (link.nextSequence == 0)  // 0 ties nothing; skipped when the count wraps
        ++link.nextSequence;
    return link.nextSequence;
}

// A replied message of ours; the held one opens its slot again.
void free_own_reply(WorkerLink& link, exec::Message* raw)
{
    // The slot is emptied and the count lowered before heldBack runs, since heldBack may put the
    // next held message at once, as the Writer's progress_back does. The comparison with link.held
    // comes first because the message is gone after the free.
    TaskMessage* message = core::as_task_message(raw);
    const bool held = message == link.held;
    if (held)
        link.held = nullptr;
    core::FreeTaskMessage(message);
    --link.outstanding;
    if (held && link.heldBack)
        link.heldBack();
}

}  // namespace

bool open_worker_link(WorkerLink& link)
{
    connect_pump(link, core::OwnTaskPort());
    link.clock = nullptr;  // the run control stops its own clock while a requester is up
    link.signal = exec::AllocSignal(-1);
    if (link.signal < 0)
        return false;
    // One mask for both wake-up sources: with signal bit 20, the ring's part is 1 << 20 =
    // 0x100000, joined with the port's own bit.
    link.waitMask = exec::port_signal(link.port) | (ULONG{1} << link.signal);
    return true;
}

void report_worker_started(const WorkerLink& link, core::Worker worker)
{
    // Published before the start is reported, so that whoever acts on the report already finds the
    // port.
    WorkerCommandPort[code_of(worker)] = link.port;
    core::ReportWorkerStarted(code_of(worker));
}

void reply_quit(WorkerLink& link)
{
    // The pointer is cleared before the reply, so a second call replies nothing; after ReplyMsg
    // the message belongs to its sender again.
    if (TaskMessage* quit = link.keptQuit) {
        link.keptQuit = nullptr;
        exec::ReplyMsg(&quit->tm_Message);
    }
}

void close_worker_link(WorkerLink& link)
{
    // The rings are left before the signal bit is freed. Otherwise a partner could still signal
    // this task with a bit that no longer belongs to the ring.
    for (WorkerLink::EnteredRing& entered : link.rings) {
        leave_ring(entered.ring, entered.side);
        entered.ring = nullptr;
    }
    if (link.signal >= 0)
        exec::FreeSignal(link.signal);
    link.signal = -1;
    reply_quit(link);
}

void end_worker(WorkerLink& link, core::Worker worker, void (*release)())
{
    // Messages still out name this worker's port as their reply port, so all must be back before
    // anything is taken down.
    drain_own_messages(link);
    exec::ObtainSemaphore(&WorkerExitSemaphore[code_of(worker)]);
    WorkerCommandPort[code_of(worker)] = nullptr;
    exec::ReleaseSemaphore(&WorkerExitSemaphore[code_of(worker)]);
    // Runs while the rings and the signal bit are still held and the quit is unanswered: the
    // Writer closes and discards an unfinished file here, before anybody may take it as gone.
    if (release)
        release();
    close_worker_link(link);
}

// A side that is woken only every few buffers must not sleep on filled ones
// (or free ones) while the other side waits for something else.
void wake_ring_partners(const WorkerLink& link)
{
    for (const WorkerLink::EnteredRing& entered : link.rings) {
        if (!entered.ring)
            continue;
        if (entered.side == RingSide::Producer)
            core::BufferRingWakeConsumer(entered.ring);
        else
            core::BufferRingWakeProducer(entered.ring);
    }
}

void wait_for_work(const WorkerLink& link)
{
    // Without this both sides could sleep: a Writer that has freed 5 buffers, with its producer
    // woken every 16, would wait for data while the producer waits for room.
    wake_ring_partners(link);
    exec::Wait(link.waitMask);
}

void put_own(WorkerLink& link, exec::MsgPort* to, TaskMessage* message)
{
    ++link.outstanding;
    // From here the message belongs to the receiver and must not be touched until it comes back to
    // the port as a reply.
    exec::PutMsg(to, &message->tm_Message);
}

bool send_code(WorkerLink& link, exec::MsgPort* to, LONG code, core::TaskArg argument)
{
    if (!to)
        return false;
    TaskMessage* message = core::AllocTaskMessage(link.port);
    if (!message)
        return false;
    message->command = code;
    message->argument1 = argument;
    put_own(link, to, message);
    return true;
}

void send_notification(WorkerLink& link, core::TaskNotification code)
{
    send_code(link, link.notificationPort, code_of(code));
}

TaskMessage* next_message(WorkerLink& link, bool wait)
{
    // A wait here (paused, or too many messages out) may take the ring's
    // signal; it is raised again before returning, or the caller, which
    // looks at the ring only when signalled, would wait for ever.
    struct GiveBack {
        ULONG taken = 0;
        // A destructor, so that every way out of the loop below gives the signal back.
        ~GiveBack()
        {
            if (taken)
                exec::SetSignal(taken, taken);
        }
    } signals;
    for (;;) {
        exec::Message* raw = exec::GetMsg(link.port);
        if (!raw) {
            // A caller that does not want to wait still blocks while the count is above the limit;
            // exactly at the limit it gets null. Replies freed further down lower the count.
            if (!wait && link.outstanding <= core::kMaxOutstanding)
                return nullptr;
            wake_ring_partners(link);
            // Only the ring's bit is remembered. The port's needs no giving back, as the loop
            // empties the port with GetMsg before it returns null or waits again.
            signals.taken |= exec::Wait(link.waitMask) & ~exec::port_signal(link.port);
            continue;
        }
        // Told apart by its address and before the reply test: a finished timer request comes back
        // as a reply too, and would otherwise be freed and counted as a task message.
        if (link.timer && raw == &link.timer->tr_node.io_Message) {
            core::FreeTimerRequest(link.timer);
            link.timer = nullptr;
            // The floppy drives are polled once a second while the worker holds them.
            if (link.medium == core::PumpMedium::Floppy && link.hooks.poll_floppies) {
                core::BigSize at{};
                if (link.hooks.poll_floppies(link, &at))
                    link.mediumArrived = true;
                // Each request fires once, so polling lasts only as long as it is started anew
                // here; with another medium the timer ends.
                link.timer = core::StartTimerRequest(core::VBlankTimerTemplate, 1, 0, link.port);
                // An early null lets the pump report the disk. While paused the flag just stays
                // set and the wait goes on.
                if (link.mediumArrived && !wait)
                    return nullptr;
            }
            continue;
        }
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            free_own_reply(link, raw);
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        link.lastCommandValue = message->argument1;
        if (core::drop_stale_answer(link, message, link.answers))
            continue;
        return message;
    }
}

LONG take_common_message(WorkerLink& link, TaskMessage* message)
{
    // Read before the call, because a message that has been replied may no longer be looked at.
    const bool pause = message->command == code_of(core::TaskCommand::Pause);
    const LONG result = core::take_common_message(link, message, link.answers, link.streamBreak);
    // The user looks at the figures while the job stands: they are exact.
    if (pause && link.flush)
        link.flush();
    return result;
}

void drain_own_messages(WorkerLink& link)
{
    core::DrainPumpState(link);
    link.held = nullptr;  // freed with the rest
}

bool answers_request(const WorkerLink& link, LONG result)
{
    if (result < 0)
        return true;
    if (result == 0)
        return false;
    // The Writer leaves streamBreakAnswers false: a StreamBreak during its request is noted by its
    // pump in skipPending, and the request goes on waiting.
    if (link.streamBreak != 0 && result == link.streamBreak)
        return link.streamBreakAnswers;
    for (const core::PumpAnswer& row : link.answers)
        if (row.result == result)
            return true;
    return false;
}

LONG put_request(WorkerLink& link, LONG code, core::TaskArg argument1, core::TaskArg argument2,
                 core::TaskArg argument3, const core::BigSize* positionA)
{
    if (!link.requestPort)
        return code_of(core::PumpResult::Stop);  // nobody to ask: the job cannot go on
    // Flushed first, so the figures reach the main process's port before the request is put; a
    // negative result means that no request went out.
    if (link.flush)
        if (const LONG flushed = link.flush(); flushed < 0)
            return flushed;
    TaskMessage* request = core::AllocTaskMessage(link.port);
    if (!request)
        return code_of(core::PumpResult::OutOfMemory);
    request->command = code;
    request->argument1 = argument1;
    request->argument2 = argument2;
    request->argument3 = argument3;
    if (positionA)
        request->positionA = *positionA;
    request->sequence = next_sequence(link);
    // Marks the request as open. The Writer's progress_back also reads it, to send waiting figures
    // without delay while the user is being asked.
    link.awaitedSequence = request->sequence;
    put_own(link, link.requestPort, request);
    return 0;
}

LONG ask_once(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1, core::TaskArg argument2,
              core::TaskArg argument3)
{
    if (const LONG put = put_request(link, code_of(code), argument1, argument2, argument3, link.requestPosition);
        put < 0)
        return put;
    for (;;) {
        const LONG result = link.pump();
        if (answers_request(link, result)) {
            // With no request open, an answer that still arrives later can be recognised as stale.
            link.awaitedSequence = 0;
            return result;
        }
        // Sleeps only after a pass that found the port empty. A positive result that is no answer
        // may leave messages behind whose signal was already taken, so the pump runs again at
        // once.
        if (result == 0)
            wait_for_work(link);
    }
}

LONG ask_with_cancel_question(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1,
                              core::TaskArg argument2, core::TaskArg argument3)
{
    const LONG result = ask_once(link, code, argument1, argument2, argument3);
    if (result != code_of(core::PumpResult::Cancel))
        return result;
    const LONG answer = ask_once(link, core::TaskRequest::CancelQuestion, 0, 0, 0);
    // Callers never see Cancel (3): a second one becomes -2, while First (2) or a quit (-1) is
    // passed on as it is.
    return answer == code_of(core::PumpResult::Cancel) ? code_of(core::PumpResult::Stop) : answer;
}

bool settle_job(WorkerLink& link, LONG result, core::TaskRequest gaveUp)
{
    // Relies on the order of the codes: -1 skips both steps, -2 only tells JobUnfinished, and -3
    // or -10 asks first and then tells it.
    if (result <= code_of(core::PumpResult::OutOfMemory) &&
        ask_once(link, gaveUp, result, 0, 0) == code_of(core::PumpResult::Quit))
        return false;
    if (result <= code_of(core::PumpResult::Stop)) {
        if (link.flush)
            link.flush();  // the user sees where the job stood; what fails here is left out
        send_notification(link, core::TaskNotification::JobUnfinished);
    }
    return result != code_of(core::PumpResult::Quit);
}

void serve_commands(WorkerLink& link, bool (*job)(), bool (*other)(LONG command, core::TaskArg argument))
{
    for (;;) {
        TaskMessage* message = next_message(link, true);
        // Both values are copied out before ReplyMsg gives the message back to its sender.
        const LONG command = message->command;
        const core::TaskArg argument = message->argument1;
        if (command == code_of(core::TaskCommand::Quit)) {
            // Kept unreplied until close_worker_link, so the sender does not take the worker as
            // gone while it still holds rings and files.
            link.keptQuit = message;
            return;
        }
        exec::ReplyMsg(&message->tm_Message);
        switch (command) {
        case code_of(core::TaskCommand::Start):
            link.paused = false;
            if (!job())
                return;
            break;
        case code_of(core::TaskCommand::Abort):
            send_notification(link, core::TaskNotification::JobUnfinished);
            break;
        default:
            if (other && !other(command, argument))
                return;
            break;
        }
    }
}

Medium medium_of_settings()
{
    switch (core::Settings.medium) {
    case 0:
        return Medium::Floppy;
    case 1:
        return Medium::Files;
    case 2:
        // Setting 2 stands for two media, told apart by blockDeviceMedium; a value outside 0 to 2
        // gives None.
        return core::Settings.blockDeviceMedium ? Medium::Removable : Medium::Tape;
    default:
        return Medium::None;
    }
}

void enter_ring(core::BufferRing* ring, RingSide side, exec::Task* task, exec::UBYTE signal)
{
    if (!ring)
        return;
    // Task and signal change together under the lock, so a waker that holds it never pairs a new
    // task with an old bit.
    exec::ObtainSemaphore(&ring->lock);
    if (side == RingSide::Producer) {
        ring->producerTask = task;
        ring->producerSignal = signal;
    } else {
        ring->consumerTask = task;
        ring->consumerSignal = signal;
    }
    exec::ReleaseSemaphore(&ring->lock);
}

void leave_ring(core::BufferRing* ring, RingSide side) { enter_ring(ring, side, nullptr, 0); }

void join_ring(WorkerLink& link, core::BufferRing* ring, RingSide side)
{
    if (!ring)
        return;
    for (WorkerLink::EnteredRing& entered : link.rings) {
        if (entered.ring)
            continue;
        // Noted in the first free slot so that close_worker_link can leave it. This must run on
        // the worker's own task after open_worker_link: FindTask(nullptr) names the caller, and an
        // unset signal of -1 would become 255 in the cast.
        entered = {ring, side};
        enter_ring(ring, side, exec::FindTask(nullptr), static_cast<exec::UBYTE>(link.signal));
        return;
    }
}

}  // namespace engine
