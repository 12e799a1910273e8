// The workers' shared process shape: own messages, requests, the idle loop and rings.
#include "engine/worker_support.h"

#include "core/server.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "platform/exec/tasks.h"

namespace engine {

namespace {

using core::TaskMessage;
using core::code_of;

constexpr LONG kFirst = code_of(core::PumpResult::First);
constexpr LONG kCancel = code_of(core::PumpResult::Cancel);
constexpr LONG kSkipEntry = 9;  // the pumps' result for command 32
constexpr LONG kIgnore = code_of(core::PumpResult::Ignore);

bool answers_request(const WorkerLink& link, LONG result)
{
    return result < 0 || result == kFirst || result == kCancel || result == kIgnore ||
           (link.streamBreakAnswers && result == kSkipEntry);
}

}  // namespace

bool open_worker_link(WorkerLink& link)
{
    link.port = core::OwnTaskPort();
    link.signal = exec::AllocSignal(-1);
    if (link.signal < 0)
        return false;
    link.waitMask = exec::port_signal(link.port) | (ULONG{1} << link.signal);
    return true;
}

void close_worker_link(WorkerLink& link)
{
    if (link.signal >= 0)
        exec::FreeSignal(link.signal);
    link.signal = -1;
    if (TaskMessage* quit = link.quit) {
        link.quit = nullptr;
        exec::ReplyMsg(&quit->tm_Message);
    }
}

void wait_for_work(const WorkerLink& link) { exec::Wait(link.waitMask); }

void put_own(WorkerLink& link, exec::MsgPort* to, TaskMessage* message)
{
    ++link.outstanding;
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
    TaskMessage* message = core::AllocTaskMessage(link.port);
    if (!message)
        return;
    message->command = code_of(code);
    put_own(link, engine::NotificationPort, message);
}

bool free_own_reply(WorkerLink& link, exec::Message* raw)
{
    TaskMessage* message = core::as_task_message(raw);
    const bool held = message == link.held;
    if (held)
        link.held = nullptr;
    core::FreeTaskMessage(message);
    --link.outstanding;
    return held;
}

TaskMessage* next_message(WorkerLink& link, bool wait)
{
    for (;;) {
        exec::Message* raw = exec::GetMsg(link.port);
        if (!raw) {
            if (!wait)
                return nullptr;
            wait_for_work(link);
            continue;
        }
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            free_own_reply(link, raw);
            continue;
        }
        return core::as_task_message(raw);
    }
}

void drain_own_messages(WorkerLink& link)
{
    while (link.outstanding > 0) {
        exec::WaitPort(link.port);
        while (exec::Message* raw = exec::GetMsg(link.port)) {
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG)
                free_own_reply(link, raw);
            else
                exec::ReplyMsg(raw);
        }
    }
}

LONG ask_once(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1, core::TaskArg argument2,
              core::TaskArg argument3)
{
    TaskMessage* request = core::AllocTaskMessage(link.port);
    if (!request)
        return code_of(core::PumpResult::OutOfMemory);
    request->command = code_of(code);
    request->argument1 = argument1;
    request->argument2 = argument2;
    request->argument3 = argument3;
    if (link.requestPosition)
        request->positionA = *link.requestPosition;
    put_own(link, engine::RequestPort, request);
    for (;;) {
        const LONG result = link.pump();
        if (answers_request(link, result))
            return result;
        if (result == 0)
            wait_for_work(link);
    }
}

LONG ask_with_cancel_question(WorkerLink& link, core::TaskRequest code, core::TaskArg argument1,
                              core::TaskArg argument2, core::TaskArg argument3)
{
    const LONG result = ask_once(link, code, argument1, argument2, argument3);
    if (result != kCancel)
        return result;
    const LONG answer = ask_once(link, core::TaskRequest::CancelQuestion, 0, 0, 0);
    return answer == kCancel ? code_of(core::PumpResult::Stop) : answer;
}

bool settle_job(WorkerLink& link, LONG result, core::TaskRequest gaveUp)
{
    if (result <= code_of(core::PumpResult::OutOfMemory)) {
        if (ask_once(link, gaveUp, result, 0, 0) == code_of(core::PumpResult::Quit))
            return false;
        send_notification(link, core::TaskNotification::JobUnfinished);
    } else if (result == code_of(core::PumpResult::Stop)) {
        send_notification(link, core::TaskNotification::JobUnfinished);
    }
    return result != code_of(core::PumpResult::Quit);
}

void serve_commands(WorkerLink& link, bool (*job)())
{
    for (;;) {
        TaskMessage* message = next_message(link, true);
        switch (message->command) {
        case code_of(core::TaskCommand::Start):
            exec::ReplyMsg(&message->tm_Message);
            if (!job())
                return;
            break;
        case code_of(core::TaskCommand::Abort):
            exec::ReplyMsg(&message->tm_Message);
            send_notification(link, core::TaskNotification::JobUnfinished);
            break;
        case code_of(core::TaskCommand::Quit):
            link.quit = message;
            return;
        default:
            exec::ReplyMsg(&message->tm_Message);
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
        return core::Settings.blockDeviceMedium ? Medium::Removable : Medium::Tape;
    default:
        return Medium::None;
    }
}

void enter_ring(core::BufferRing* ring, RingSide side, exec::Task* task, exec::UBYTE signal)
{
    if (!ring)
        return;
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

}  // namespace engine
