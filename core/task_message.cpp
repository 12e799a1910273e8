// The worker's side of the task protocol: the arms every pump shares, and the
// Reader's pump and requests.
#include "core/task_message.h"

#include <cstring>
#include <new>

#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

namespace core {

namespace {

// Serves both as a lookup and as the test whether a command is an answer this worker takes. The
// first matching row wins, and the pointer leads into the caller's table; null means the code is
// not listed.
const PumpAnswer* find_answer(std::span<const PumpAnswer> answers, LONG command)
{
    for (const PumpAnswer& row : answers)
        if (code_of(row.answer) == command)
            return &row;
    return nullptr;
}

// Only ever sets the flag, so a change noted earlier survives. Other media and a missing hook
// leave it alone.
void poll_floppies(PumpState& state, BigSize* position, bool* changed)
{
    if (state.medium == PumpMedium::Floppy && state.hooks.poll_floppies && state.hooks.poll_floppies(state, position))
        *changed = true;
}

// Overwrites state.timer, so the previous request must have been freed and the pointer cleared
// before this is called.
void restart_timer(PumpState& state)
{
    state.timer = StartTimerRequest(VBlankTimerTemplate, 1, 0, state.port);
}

// The one-second timer came back. Returns true when the medium changed.
bool handle_timer(PumpState& state, BigSize* position)
{
    // The request has come back and is finished with. Clearing the pointer keeps PumpTaskPort and
    // DrainPumpState from touching freed memory.
    FreeTimerRequest(state.timer);
    state.timer = nullptr;
    bool changed = false;
    if (state.medium == PumpMedium::Floppy) {
        poll_floppies(state, position, &changed);
        if (state.hooks.report_medium_state)
            state.hooks.report_medium_state(state);
        restart_timer(state);
    } else if (state.medium == PumpMedium::Tape || state.medium == PumpMedium::Removable) {
        const bool ready = state.hooks.unit_ready && state.hooks.unit_ready(state);
        // Reports only the step from not ready to ready: readings of false, true, true give a
        // change on the second one alone.
        changed = ready && !state.unitReady;
        state.unitReady = ready;
        // Tape and removable media are polled only while a request waits for one. Otherwise the
        // timer lapses here, and SendTaskRequest starts it again when needed.
        if (state.waitingForMedium)
            restart_timer(state);
    }
    return changed;
}

// Sends 101 to the one that asked for the drives. False when out of memory.
bool send_drives_released(PumpState& state, exec::MsgPort* to)
{
    TaskMessage* message = AllocTaskMessage(state.port);
    if (!message)
        return false;
    message->command = code_of(TaskCommand::DrivesReleased);
    // Counted because the message returns to state.port as a reply, where the pump or the drain
    // frees it and counts it down.
    ++state.outstanding;
    exec::PutMsg(to, &message->tm_Message);
    return true;
}

// Tells the results that settle an open request from those that do not. Empty and MediumChanged
// are left out because SendTaskRequest handles them on its own.
bool is_result_of_answer(PumpResult result)
{
    switch (result) {
    case PumpResult::First:
    case PumpResult::Cancel:
    case PumpResult::Second:
    case PumpResult::Third:
    case PumpResult::SkipDisk:
    case PumpResult::Rebuild:
    case PumpResult::Ignore:
    case PumpResult::ScanTape:
        return true;
    default:
        return false;
    }
}

// A clock that was already stopped before the request stays stopped.
void restart_operation_clock(PumpState& state, bool clock_ran)
{
    if (clock_ran)
        start_clock(state.clock);
}

}  // namespace

TaskMessage* AllocTaskMessage(exec::MsgPort* replyPort)
{
    void* memory = exec::AllocVec(sizeof(TaskMessage), exec::MEMF_PUBLIC | exec::MEMF_CLEAR);
    if (!memory)
        return nullptr;
    // Placement new sets the member defaults in memory that came from AllocVec, so the message
    // must go back through FreeTaskMessage and never through delete.
    auto* message = new (memory) TaskMessage{};
    message->tm_Message.mn_ReplyPort = replyPort;
    message->tm_Message.mn_Length = sizeof(TaskMessage);
    return message;
}

void FreeTaskMessage(TaskMessage* message) { exec::FreeVec(message); }

// The assignment also resets medium, hooks, clock and mainPassword, so the worker must set those
// after this call, not before.
void InitPumpState(PumpState& state, exec::MsgPort* port, exec::MsgPort* requestPort, exec::MsgPort* notificationPort)
{
    state = PumpState{};
    state.port = port;
    state.requestPort = requestPort;
    state.notificationPort = notificationPort;
}

void DrainPumpState(PumpState& state)
{
    // The timer goes first because its request returns to this same port, where the loop below
    // would take it for a TaskMessage and free it as one.
    if (state.timer) {
        StopTimerRequest(state.timer);
        state.timer = nullptr;
    }
    // WaitPort removes nothing, and one signal can stand for several messages, so the inner loop
    // empties the port before the count is tested again.
    while (state.outstanding > 0) {
        exec::WaitPort(state.port);
        while (exec::Message* message = exec::GetMsg(state.port)) {
            // The reply type marks a message this worker sent and therefore owns; anything else
            // still belongs to its sender.
            if (message->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                FreeTaskMessage(as_task_message(message));
                --state.outstanding;
            } else {
                exec::ReplyMsg(message);  // nobody will act on it now
            }
        }
    }
}

LONG take_common_message(PumpState& state, TaskMessage* message, std::span<const PumpAnswer> answers,
                         LONG streamBreak)
{
    exec::Message* raw = &message->tm_Message;
    switch (message->command) {
    case code_of(TaskCommand::Quit):
        state.paused = false;
        state.keptQuit = message;
        return code_of(PumpResult::Quit);
    case code_of(TaskCommand::Abort):  // also TaskAnswer::Quit, the cancel question's stop
        state.paused = false;
        exec::ReplyMsg(raw);
        return code_of(PumpResult::Stop);
    case code_of(TaskCommand::Pause):
        state.paused = true;
        break;
    case code_of(TaskCommand::Resume):
        state.paused = false;
        break;
    case code_of(TaskCommand::StreamBreak):
        exec::ReplyMsg(raw);
        return streamBreak;
    default:
        if (const PumpAnswer* answer = find_answer(answers, message->command)) {
            // Read before the reply, because the sender may reuse or free the message as soon as
            // it has it back.
            state.lastAnswerValue = message->argument1;
            exec::ReplyMsg(raw);
            return answer->result;
        }
        // A code outside the table is still replied, so that its sender is not left waiting.
        // SkipFile (71), for example, has no row in the Reader's table and gives 0.
        break;
    }
    exec::ReplyMsg(raw);
    return 0;
}

// Sequence 0, the awaited sequence and commands that are no answers pass through. If request 7 was
// withdrawn and 8 is open, an answer carrying 7 is dropped and one carrying 8 is taken.
bool drop_stale_answer(PumpState& state, TaskMessage* message, std::span<const PumpAnswer> answers)
{
    if (message->sequence == 0 || message->sequence == state.awaitedSequence || !find_answer(answers, message->command))
        return false;
    ++state.droppedAnswers;
    exec::ReplyMsg(&message->tm_Message);
    return true;
}

// Takes messages one by one and returns at the first result, leaving the rest queued for the next
// call.
PumpResult PumpTaskPort(PumpState& state, BigSize* position)
{
    for (;;) {
        exec::Message* raw = exec::GetMsg(state.port);
        if (!raw) {
            // Tested only once the port is empty, since what ends each of these states is itself a
            // message: Resume, RetakeDrives or a returning reply. With a limit of 50, the pump
            // blocks from the 51st outstanding message.
            if (state.paused || state.drivesReleased || state.outstanding > kMaxOutstanding) {
                exec::Wait(exec::port_signal(state.port));
                continue;
            }
            return PumpResult::Empty;
        }

        // Recognised by address and before the reply test, because a returned timer request also
        // has the reply type and would otherwise be freed as a TaskMessage.
        if (state.timer && raw == &state.timer->tr_node.io_Message) {
            if (handle_timer(state, position))
                return PumpResult::MediumChanged;
            continue;
        }
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            FreeTaskMessage(as_task_message(raw));
            --state.outstanding;
            continue;
        }

        TaskMessage* message = as_task_message(raw);
        // Copied because the message is replied before the command is looked at again below.
        const LONG command = message->command;
        state.lastCommandValue = message->argument1;
        // Comes before the arms below, so that a late password cannot overwrite the worker's copy.
        if (drop_stale_answer(state, message, kPumpTaskPortAnswers))
            continue;

        switch (command) {
        case code_of(TaskAnswer::Password): {  // then taken as the first choice
            const char* source = message->argument1 ? reinterpret_cast<const char*>(message->argument1)
                                                    : state.mainPassword;
            // Clearing all 11 bytes and copying at most 10 guarantees the terminator; a
            // 12-character text keeps its first 10. The copy is made before the reply, while the
            // sender's text is still in place.
            std::memset(state.password, 0, sizeof state.password);
            if (source)
                std::memcpy(state.password, source, strnlen(source, kPasswordSize - 1));
            break;
        }
        case code_of(TaskAnswer::Ignore):
            state.waitingForMedium = false;
            break;
        case code_of(TaskCommand::Pause):
            if (state.medium == PumpMedium::Floppy && state.hooks.motor_off)
                state.hooks.motor_off(state);
            break;
        case code_of(TaskCommand::EntryDone):
            state.entryDone = true;
            break;
        case code_of(TaskCommand::ReleaseDrives): {
            // Fetched before the reply, after which the message is no longer ours to read.
            exec::MsgPort* asker = raw->mn_ReplyPort;
            const bool floppy = state.medium == PumpMedium::Floppy;
            if (floppy) {
                if (state.hooks.release_drives)
                    state.hooks.release_drives(state);
                // From now on the pump blocks on an empty port until RetakeDrives arrives, so the
                // job cannot touch the drives meanwhile.
                state.drivesReleased = true;
            }
            exec::ReplyMsg(raw);
            if (floppy && !send_drives_released(state, asker))
                return PumpResult::OutOfMemory;
            // The message has been replied already; going on to take_common_message would reply it
            // a second time.
            continue;
        }
        case code_of(TaskCommand::RetakeDrives):
            if (state.medium == PumpMedium::Floppy) {
                if (state.hooks.retake_drives)
                    state.hooks.retake_drives(state);
                state.drivesReleased = false;
            }
            break;
        default:
            break;
        }
        const LONG result = take_common_message(state, message, kPumpTaskPortAnswers);
        // The user may have changed a disk before choosing, so the drives are looked at once more
        // before the caller acts on the answer. The flag is not needed, as the answer is what gets
        // returned.
        if (command == code_of(TaskAnswer::First)) {
            bool changed = false;
            poll_floppies(state, position, &changed);
        }
        if (result != 0)
            return static_cast<PumpResult>(result);
    }
}

// Posts the question and then runs the pump until an answer, an arriving medium or a negative
// result ends it. Pointers passed as arguments must stay valid until then, while the two positions
// are copied into the message.
PumpResult SendTaskRequest(PumpState& state, TaskRequest code, TaskArg argument1, TaskArg argument2, TaskArg argument3,
                           bool waitForMedium, BigSize* pumpPosition, const BigSize* positionA,
                           const BigSize* positionB)
{
    // While a catalog is being read the question is not asked at all, and the caller gets Stop at
    // once.
    if (state.readingCatalog && code == TaskRequest::CancelQuestion)
        return PumpResult::Stop;
    // The time a requester is up does not count.
    const bool clock_ran = state.clock && state.clock->running;
    if (clock_ran)
        stop_clock(state.clock);

    TaskMessage* request = AllocTaskMessage(state.port);
    if (!request)
        return PumpResult::OutOfMemory;
    request->command = code_of(code);
    request->argument1 = argument1;
    request->argument2 = argument2;
    request->argument3 = argument3;
    if (positionA)
        request->positionA = *positionA;
    if (positionB)
        request->positionB = *positionB;
    request->sequence = ++state.nextSequence;
    if (request->sequence == 0)  // 0 ties nothing; skip it when the count wraps
        request->sequence = ++state.nextSequence;
    // From here the pump accepts only answers with this number or with 0.
    state.awaitedSequence = request->sequence;
    ++state.outstanding;
    exec::PutMsg(state.requestPort, &request->tm_Message);

    // Without polling nothing would report a new tape, so only an answer can end this request.
    if (state.medium == PumpMedium::Tape && state.noAutomaticTapeDetection)
        waitForMedium = false;
    state.waitingForMedium = waitForMedium;
    const bool polled_medium = state.medium == PumpMedium::Tape || state.medium == PumpMedium::Removable;
    // A timer still running is kept, since a second one would overwrite its pointer. Floppies are
    // not started here.
    if (waitForMedium && polled_medium && !state.timer)
        restart_timer(state);

    const bool medium_can_arrive = state.medium == PumpMedium::Floppy || polled_medium;
    for (;;) {
        const PumpResult result = PumpTaskPort(state, pumpPosition);
        // Quit, Stop and OutOfMemory end the request; with no sequence awaited, a numbered answer
        // that comes later is dropped as stale.
        if (static_cast<LONG>(result) < 0) {
            state.awaitedSequence = 0;
            return result;
        }
        // The medium came before the user answered, so the question is withdrawn and the caller
        // goes on as if it had been settled.
        if (result == PumpResult::MediumChanged && waitForMedium && medium_can_arrive) {
            TaskMessage* withdrawn = AllocTaskMessage(state.port);
            if (!withdrawn)
                return PumpResult::OutOfMemory;
            withdrawn->command = code_of(TaskNotification::RequestWithdrawn);
            // Must be copied before the next line clears it, as it names the request being
            // withdrawn. An answer already on its way then matches nothing and is dropped.
            withdrawn->sequence = state.awaitedSequence;
            state.awaitedSequence = 0;
            state.waitingForMedium = false;
            ++state.outstanding;
            exec::PutMsg(state.notificationPort, &withdrawn->tm_Message);
            restart_operation_clock(state, clock_ran);
            return PumpResult::MediumChanged;
        }
        if (is_result_of_answer(result)) {
            state.awaitedSequence = 0;
            state.waitingForMedium = false;
            restart_operation_clock(state, clock_ran);
            return result;
        }
        // Sleeps only when the port was empty; after a medium change that nobody waits for, more
        // messages may be queued. One that arrives just before the Wait has already set the
        // signal, so it is not missed.
        if (result == PumpResult::Empty)
            exec::Wait(exec::port_signal(state.port));
    }
}

}  // namespace core
