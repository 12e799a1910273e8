#include "operation/run_messages.h"

#include <algorithm>

#include "engine/run_state.h"
#include "platform/exec/ports.h"

namespace operation {

namespace {

using core::TaskMessage;
using core::code_of;

std::string unexpected_text(const SeenRequest& seen)
{
    std::string what = "unexpected request " + std::to_string(seen.code);
    if (!seen.text.empty())
        what += " (" + seen.text + ")";
    if (seen.code == code_of(core::TaskRequest::SenderGaveUp) || seen.code == code_of(core::TaskRequest::ReceiverGaveUp) ||
        seen.code == code_of(core::TaskRequest::ReaderGaveUp))
        what += " result " + std::to_string(seen.argument1);
    else if (seen.text.empty())
        what += " arguments " + std::to_string(seen.argument1) + ", " + std::to_string(seen.argument2) + ", " +
                std::to_string(seen.argument3);
    return what;
}

LONG answer_for(RunMessages& run, const SeenRequest& seen)
{
    if (run.script.answer)
        if (const std::optional<LONG> chosen = run.script.answer(seen))
            return *chosen;
    const auto found = run.script.answers.find(seen.code);
    if (found != run.script.answers.end())
        return found->second;
    run.failures.push_back(unexpected_text(seen));
    return code_of(core::TaskAnswer::Quit);
}

// The requester of a late answer ends without one.
void withdraw_late_answers(RunMessages& run, const exec::MsgPort* worker)
{
    std::erase_if(run.awaiting, [&](std::size_t index) { return !worker || run.requests[index].worker == worker; });
}

// Puts the server's stop of the next worker in the order; the stop message
// comes back when that worker has ended.
void stop_next(RunMessages& run)
{
    while (!run.toStop.empty()) {
        const core::Worker worker = run.toStop.front();
        run.toStop.erase(run.toStop.begin());
        if (!run.stopMessage)
            run.stopMessage = core::AllocTaskMessage(engine::NotificationPort);
        if (!run.stopMessage) {
            // Out of memory: this one the hard way, the ports unserved meanwhile.
            core::StopWorkerTask(code_of(worker));
            continue;
        }
        if (core::send_stop_worker(code_of(worker), run.stopMessage))
            return;
    }
    core::FreeTaskMessage(run.stopMessage);
    run.stopMessage = nullptr;
}

}  // namespace

bool open_run(RunMessages& run)
{
    run.ownPorts = !engine::RequestPort || !engine::NotificationPort;
    const bool ports = engine::create_run_ports();
    run.ownServer = core::ServerPort == nullptr;
    const bool server = !run.ownServer || core::StartServer();
    run.ownServer = run.ownServer && core::ServerPort;
    if (!ports || !server) {
        run.failures.push_back("no ports or server");
        return false;
    }
    return true;
}

void close_run(RunMessages& run)
{
    if (engine::RequestPort && engine::NotificationPort)
        serve_run_ports(run);
    // What the workers never took went with their ports.
    for (TaskMessage* message : run.sent)
        core::FreeTaskMessage(message);
    run.sent.clear();
    run.awaiting.clear();
    core::FreeTaskMessage(run.stopMessage);
    run.stopMessage = nullptr;
    run.toStop.clear();
    if (run.ownServer && core::ServerPort)
        core::StopServer();
    if (run.ownPorts)
        engine::delete_run_ports();
    run.ownServer = run.ownPorts = false;
}

ULONG run_wait_mask()
{
    return exec::port_signal(engine::RequestPort) | exec::port_signal(engine::NotificationPort);
}

namespace {

// An answer to a worker that may be ending: dropped when it has gone.
// False when it was not sent.
bool send_answer_to_worker(RunMessages& run, exec::MsgPort* to, LONG command, TaskArg value, ULONG sequence)
{
    TaskMessage* message = core::AllocTaskMessage(engine::NotificationPort);
    if (!message) {
        run.failures.push_back("out of memory for an answer");
        return false;
    }
    message->command = command;
    message->argument1 = value;
    message->sequence = sequence;
    run.sent.insert(message);
    if (!engine::put_to_worker_port(to, &message->tm_Message)) {
        run.sent.erase(message);
        core::FreeTaskMessage(message);
        return false;
    }
    return true;
}

}  // namespace

bool take_request(RunMessages& run, exec::Message* raw)
{
    if (!raw || raw->mn_Node.ln_Type == exec::NT_REPLYMSG)
        return false;  // nothing is sent with the request port to reply to
    const TaskMessage* request = core::as_task_message(raw);
    SeenRequest seen;
    seen.code = request->command;
    seen.argument1 = request->argument1;
    seen.argument2 = request->argument2;
    seen.argument3 = request->argument3;
    seen.positionA = request->positionA;
    seen.positionB = request->positionB;
    // The text stays in the worker's memory until its answer comes.
    if (core::request_carries_text(static_cast<core::TaskRequest>(seen.code)) && request->argument1)
        seen.text = reinterpret_cast<const char*>(request->argument1);
    seen.worker = raw->mn_ReplyPort;
    seen.sequence = request->sequence;
    // Looked at while the worker surely waits for the reply: once replied, a
    // worker that withdrew the request may end, and its port with it.
    const engine::PortOwner asker = engine::owner_of_port(seen.worker);
    seen.fromWorker = asker != engine::PortOwner::NoWorker;
    // Replied before it is answered: the worker waits on its own port for the answer.
    exec::ReplyMsg(raw);
    const LONG answer = answer_for(run, seen);
    run.requests.push_back(seen);
    if (answer == kAnswerLater) {
        run.awaiting.push_back(run.requests.size() - 1);
        return true;
    }
    run.requests.back().answer = answer;
    const TaskArg value = run.script.value ? run.script.value(seen) : 0;
    // A worker's answer goes under its exit guard, and not at all once it
    // ends; a stand-in that is no worker gets it plainly.
    if (asker == engine::PortOwner::RunningWorker)
        send_answer_to_worker(run, seen.worker, answer, value, seen.sequence);
    else if (asker == engine::PortOwner::NoWorker)
        send_command(run, seen.worker, answer, value, seen.sequence);
    return true;
}

bool take_notification(RunMessages& run, exec::Message* raw, bool reply)
{
    if (!raw)
        return false;
    TaskMessage* message = core::as_task_message(raw);
    if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
        if (message == run.stopMessage) {
            stop_next(run);
            return true;
        }
        // Ours, or another of the main process's: freed as the main loop frees it.
        run.sent.erase(message);
        core::FreeTaskMessage(message);
        return true;
    }
    if (run.observe)
        run.observe(*message);
    const LONG code = message->command;
    exec::MsgPort* worker = raw->mn_ReplyPort;
    run.notifications.push_back(code);
    if (reply)
        exec::ReplyMsg(raw);
    if (code == code_of(core::TaskNotification::JobFinished))
        run.finished = true;
    if (code == code_of(core::TaskNotification::JobUnfinished))
        run.unfinished = true;
    if (code == code_of(core::TaskNotification::JobFinished) || code == code_of(core::TaskNotification::JobUnfinished))
        withdraw_late_answers(run, nullptr);
    else if (code == code_of(core::TaskNotification::RequestWithdrawn))
        withdraw_late_answers(run, worker);
    return true;
}

ULONG serve_run_ports(RunMessages& run)
{
    ULONG taken = 0;
    for (;;) {
        exec::Message* request = exec::GetMsg(engine::RequestPort);
        if (request && take_request(run, request))
            ++taken;
        exec::Message* notification = exec::GetMsg(engine::NotificationPort);
        if (notification && take_notification(run, notification))
            ++taken;
        if (!request && !notification)
            return taken;
    }
}

bool send_command(RunMessages& run, exec::MsgPort* to, LONG command, TaskArg value, ULONG sequence)
{
    if (!to)
        return false;
    TaskMessage* message = core::AllocTaskMessage(engine::NotificationPort);
    if (!message) {
        run.failures.push_back("out of memory for an answer");
        return false;
    }
    message->command = command;
    message->argument1 = value;
    message->sequence = sequence;
    run.sent.insert(message);
    exec::PutMsg(to, &message->tm_Message);
    return true;
}

bool send_worker_command(RunMessages& run, core::Worker worker, LONG command)
{
    TaskMessage* message = core::AllocTaskMessage(engine::NotificationPort);
    if (!message) {
        run.failures.push_back("out of memory for a command");
        return false;
    }
    message->command = command;
    if (!engine::put_to_worker(worker, &message->tm_Message)) {
        core::FreeTaskMessage(message);
        return false;
    }
    run.sent.insert(message);
    return true;
}

bool send_command_and_wait(exec::MsgPort* to, LONG command)
{
    exec::MsgPort* reply = exec::CreateMsgPort();
    if (!reply || !to) {
        exec::DeleteMsgPort(reply);
        return false;
    }
    TaskMessage message{};
    message.tm_Message.mn_ReplyPort = reply;
    message.tm_Message.mn_Length = sizeof(TaskMessage);
    message.command = command;
    exec::PutMsg(to, &message.tm_Message);
    for (;;) {
        exec::WaitPort(reply);
        if (exec::GetMsg(reply) == &message.tm_Message)
            break;
    }
    exec::DeleteMsgPort(reply);
    return true;
}

bool send_late_answer(RunMessages& run, LONG answer, TaskArg value)
{
    if (run.awaiting.empty())
        return false;
    SeenRequest& request = run.requests[run.awaiting.front()];
    run.awaiting.erase(run.awaiting.begin());
    request.answer = answer;
    // A worker's answer goes under its exit guard, and not at all once it
    // has ended; a stand-in that is no worker gets it plainly.
    if (request.fromWorker)
        return send_answer_to_worker(run, request.worker, answer, value, request.sequence);
    return send_command(run, request.worker, answer, value, request.sequence);
}

void wipe_text(char* text, std::size_t size)
{
    volatile char* p = text;
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

void begin_stop(RunMessages& run, std::initializer_list<core::Worker> order)
{
    run.toStop.insert(run.toStop.end(), order.begin(), order.end());
    if (!run.stopMessage)
        stop_next(run);
}

bool stopping(const RunMessages& run) { return run.stopMessage != nullptr || !run.toStop.empty(); }

}  // namespace operation
