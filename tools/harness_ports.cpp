/*
 * Stands in for the main process towards the worker tasks: open() swaps its own ports into the
 * engine's globals and the destructor puts the old ones back. serve() empties those ports; a
 * request is replied at once, and its answer goes to the worker as a separate message. Answers and
 * commands name the notification port as their reply port, so they come back there and are freed.
 * Serving and stop_workers() need a successful open() first.
 */
#include "tools/harness_ports.h"

#include <atomic>
#include <thread>

#include "engine/receiver.h"
#include "engine/run_state.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace tools {

namespace {

using core::TaskMessage;
using core::code_of;

// Guards the cast in take_request(): argument 1 is read as a pointer to text only for these codes,
// so a code listed wrongly would have a number used as an address.
bool carries_name(LONG code)
{
    // the backup side's and the restore side's requests whose first argument is a name or a text
    static const std::set<LONG> named = {33, 34, 35, 42, 43, 44, 46, 47, 48, 50, 122, 123,
                                         64, 68, 69, 72, 74, 75, 76, 77, 80, 82, 93};
    return named.count(code) != 0;
}

}  // namespace

void send_and_wait(exec::MsgPort* to, LONG command)
{
    exec::MsgPort* reply = exec::CreateMsgPort();
    if (!reply || !to) {
        exec::DeleteMsgPort(reply);
        return;
    }
    // The message lives in this stack frame, so the function must not return before the receiver
    // has given it back.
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
}

bool HarnessPorts::open()
{
    savedRequestPort_ = engine::RequestPort;
    savedNotificationPort_ = engine::NotificationPort;
    engine::RequestPort = exec::CreateMsgPort();
    engine::NotificationPort = exec::CreateMsgPort();
    // Set before the checks, so that the destructor also undoes an open() that failed halfway.
    opened_ = true;
    doneSignal_ = exec::AllocSignal(-1);
    // A server that already runs is not the harness's own and is left running at the end.
    ownServer_ = core::ServerPort == nullptr;
    if (!engine::RequestPort || !engine::NotificationPort || doneSignal_ < 0 ||
        (ownServer_ && !core::StartServer())) {
        ownServer_ = ownServer_ && core::ServerPort;
        failures.push_back("no ports, signal or server");
        return false;
    }
    return true;
}

HarnessPorts::~HarnessPorts()
{
    // What the workers never took went with their ports.
    for (TaskMessage* message : sent_)
        core::FreeTaskMessage(message);
    // Without open() the saved pointers are null and the engine's ports were never replaced, so
    // restoring would wipe ports in use.
    if (!opened_)
        return;
    if (ownServer_ && core::ServerPort)
        core::StopServer();
    if (doneSignal_ >= 0)
        exec::FreeSignal(doneSignal_);
    exec::DeleteMsgPort(engine::RequestPort);
    exec::DeleteMsgPort(engine::NotificationPort);
    engine::RequestPort = savedRequestPort_;
    engine::NotificationPort = savedNotificationPort_;
}

void HarnessPorts::send(exec::MsgPort* to, LONG command, core::TaskArg value, ULONG sequence)
{
    if (!to)
        return;
    TaskMessage* message = core::AllocTaskMessage(engine::NotificationPort);
    if (!message) {
        failures.push_back("out of memory for an answer");
        return;
    }
    message->command = command;
    message->argument1 = value;
    message->sequence = sequence;
    sent_.insert(message);
    exec::PutMsg(to, &message->tm_Message);
}

LONG HarnessPorts::answer_for(const SeenRequest& seen)
{
    // An empty result from the hook passes the question on to the table.
    if (script.answer)
        if (const std::optional<LONG> chosen = script.answer(seen))
            return *chosen;
    const auto found = script.answers.find(seen.code);
    if (found != script.answers.end())
        return found->second;
    std::string what = "unexpected request " + std::to_string(seen.code);
    if (!seen.text.empty())
        what += " (" + seen.text + ")";
    if (seen.code == code_of(core::TaskRequest::SenderGaveUp) || seen.code == code_of(core::TaskRequest::ReceiverGaveUp) ||
        seen.code == code_of(core::TaskRequest::ReaderGaveUp))
        what += " result " + std::to_string(seen.argument1);
    else if (seen.text.empty())
        what += " arguments " + std::to_string(seen.argument1) + ", " + std::to_string(seen.argument2) + ", " +
                std::to_string(seen.argument3);
    failures.push_back(what);
    return code_of(core::TaskAnswer::Quit);
}

void HarnessPorts::take_request(exec::Message* raw)
{
    TaskMessage* request = core::as_task_message(raw);
    SeenRequest seen;
    seen.code = request->command;
    seen.argument1 = request->argument1;
    seen.argument2 = request->argument2;
    seen.argument3 = request->argument3;
    seen.positionA = request->positionA;
    seen.positionB = request->positionB;
    if (carries_name(seen.code) && request->argument1)
        seen.text = reinterpret_cast<const char*>(request->argument1);
    exec::MsgPort* worker = raw->mn_ReplyPort;
    const ULONG sequence = request->sequence;
    // What is needed is copied by now, since after the reply the request is the worker's again and
    // may be reused. The reply itself carries no answer; that follows in send(), with the
    // request's sequence number to match it.
    exec::ReplyMsg(raw);
    seen.answer = answer_for(seen);
    requests.push_back(seen);
    send(worker, seen.answer, 0, sequence);
}

void HarnessPorts::take_notification(exec::Message* raw)
{
    TaskMessage* message = core::as_task_message(raw);
    // Two kinds of message arrive here: the harness's own coming back, which it frees, and the
    // workers' notifications, which it must reply.
    if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
        sent_.erase(message);
        core::FreeTaskMessage(message);
        return;
    }
    if (observe)
        observe(*message);
    // Read before the reply, after which the sender may reuse the message.
    const LONG code = message->command;
    notifications.push_back(code);
    exec::ReplyMsg(raw);
    if (code == code_of(core::TaskNotification::JobFinished))
        finished = true;
    if (code == code_of(core::TaskNotification::JobUnfinished))
        unfinished = true;
}

void HarnessPorts::serve()
{
    while (exec::Message* raw = exec::GetMsg(engine::RequestPort))
        take_request(raw);
    while (exec::Message* raw = exec::GetMsg(engine::NotificationPort))
        take_notification(raw);
}

void HarnessPorts::serve_until(const std::function<bool()>& done)
{
    for (;;) {
        serve();
        if (ended() || done())
            return;
        // A message that arrives after serve() leaves its signal set, so this Wait() returns at
        // once instead of missing it.
        exec::Wait(wait_mask());
    }
}

ULONG HarnessPorts::wait_mask() const
{
    return exec::port_signal(engine::RequestPort) | exec::port_signal(engine::NotificationPort) |
           (1u << doneSignal_);
}

void HarnessPorts::stop_workers(std::initializer_list<core::Worker> workers)
{
    for (const core::Worker worker : workers)
        if (exec::MsgPort* port = engine::WorkerCommandPort[code_of(worker)])
            send(port, code_of(core::TaskCommand::Pause), 0, 0);
    // Workers wait for their messages to come back before they end, so the
    // ports are served while the server stops them.
    exec::Task* self = exec::FindTask(nullptr);
    std::atomic<bool> stopped{false};
    const exec::BYTE doneSignal = doneSignal_;
    std::vector<core::Worker> list(workers);
    std::thread stopper([&] {
        for (const core::Worker worker : list)
            core::StopWorkerTask(code_of(worker));
        stopped = true;
        // The task was looked up outside the thread, so this wakes the serving loop. The flag is
        // set first: the woken loop then finds it true, while in the reverse order it could go
        // back to Wait() with no further signal to come.
        exec::Signal(self, 1u << doneSignal);
    });
    while (!stopped) {
        serve();
        if (!stopped)
            exec::Wait(wait_mask());
    }
    stopper.join();
    // Takes what arrived between the loop's last round and the end of the thread.
    serve();
}

}  // namespace tools
