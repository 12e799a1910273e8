// The server loop. Worker n goes absent -> starting (124 pending) ->
// running (2 arrived, 124 replied) -> stopping (125 pending, quit sent) ->
// absent (start-up message back, thread joined, 125 replied).
#include "core/server.h"

#include <atomic>
#include <cstring>

#include "platform/exec/memory.h"

namespace core {

// Runs a server process that creates, tracks and stops the six workers, and holds a start or stop
// request until the worker's fate settles it. The caller-side functions build a message, put it to
// ServerPort and wait for that same message to return, with a start's result in argument1. The
// process, port and pending fields of the slots are changed by server_loop and its helpers alone,
// all in the server process, so they need no lock. StartServer has to come first; StopServer gets
// its answer once the count of running workers is back at zero.
const WorkerDescription WorkerTable[kWorkerCount] = {
    {"Brisolk Reader", "CON:0/550/800/50/Reader/AUTO", 2},
    {"Brisolk Writer", "CON:0/400/800/75/Writer/AUTO", 0},
    {"Brisolk Packer", "CON:0/475/800/75/Packer/AUTO", 1},
    {"Brisolk Unpacker", "CON:0/475/800/75/Unpacker/AUTO", 1},
    {"Brisolk Sender", "CON:0/400/800/75/Sender/AUTO", 0},
    {"Brisolk Receiver", "CON:0/550/800/50/Receiver/AUTO", 2},
};

// A worker whose entry is still null cannot be started: start_worker answers such a request with
// 0.
exec::ProcessEntry WorkerEntries[kWorkerCount] = {};
// Indexed by priorityGroup, so Reader and Receiver both take element 2. The value is read when a
// worker is created.
exec::BYTE WorkerPriorities[3] = {0, 0, 0};
exec::MsgPort* ServerPort = nullptr;

namespace {

// A non-null process marks the slot as taken, from creation until worker_ended has joined the
// thread. A null pending means that no caller is waiting on this worker.
struct WorkerSlot {
    exec::Process* process = nullptr;
    TaskMessage* pending = nullptr;     // the 124 or 125 that waits for its reply
    exec::MsgPort* port = nullptr;      // made for the worker by CreateNewProc
    TaskMessage quit;                   // static quit message, reply port = the server port
    TaskMessage started;                // the worker's ServerCommand 2; never replied
    std::atomic<bool> running{false};   // readable by other processes
};

WorkerSlot slots[kWorkerCount];
exec::Process* server_process = nullptr;
// The port as the workers see it in ReportWorkerStarted. The server clears it itself before it
// answers the quit.
std::atomic<exec::MsgPort*> published_port{nullptr};

bool valid_worker(LONG n) { return n >= 0 && n < kWorkerCount; }

// The reply port is the calling process's own, so the answer reaches the thread that waits in
// send_and_wait. argument1 takes the worker number out and, for a start, brings the process back.
TaskMessage make_server_message(ServerCommand command, LONG n)
{
    TaskMessage message{};
    message.tm_Message.mn_ReplyPort = &static_cast<exec::Process*>(exec::FindTask(nullptr))->pr_MsgPort;
    message.tm_Message.mn_Length = sizeof(TaskMessage);
    message.command = code_of(command);
    message.argument1 = n;
    return message;
}

// Sends a message from the caller's stack and waits for its reply.
void send_and_wait(TaskMessage* message)
{
    // Read before sending: from PutMsg until the reply the message belongs to the server, which
    // may be writing to it.
    exec::MsgPort* reply = message->tm_Message.mn_ReplyPort;
    exec::PutMsg(ServerPort, &message->tm_Message);
    for (;;) {
        exec::WaitPort(reply);
        // The process port may hold other traffic; take only our reply.
        exec::Message* got = exec::GetMsg(reply);
        // The address decides, not the command. Returning before this very message is back would
        // leave the server with a pointer into a dead stack frame.
        if (got == &message->tm_Message)
            return;
        if (got)
            exec::ReplyMsg(got);
    }
}

void start_worker(exec::MsgPort* serverPort, TaskMessage* request, LONG n, ULONG* running)
{
    WorkerSlot& slot = slots[n];
    // A repeated start creates nothing; it gets the existing process at once, even while that
    // worker is still setting itself up.
    if (slot.process) {
        request->argument1 = reinterpret_cast<TaskArg>(slot.process);
        exec::ReplyMsg(&request->tm_Message);
        return;
    }
    // The worker number is overwritten with the failure answer first, so the early exits below
    // need only reply.
    request->argument1 = 0;
    auto* startup = static_cast<TaskMessage*>(exec::AllocTaskPooled(sizeof(TaskMessage)));
    if (!startup || !WorkerEntries[n]) {
        if (startup)
            exec::FreeTaskPooled(startup, sizeof(TaskMessage));
        exec::ReplyMsg(&request->tm_Message);
        return;
    }
    std::memset(static_cast<void*>(startup), 0, sizeof(TaskMessage));
    // The start-up message doubles as the notice of the worker's end: the system replies it to the
    // server port when the process exits, and the command preset here leads it to worker_ended,
    // which frees it.
    startup->tm_Message.mn_ReplyPort = serverPort;
    startup->tm_Message.mn_Length = sizeof(TaskMessage);
    startup->command = code_of(ServerCommand::WorkerEnded);
    startup->argument1 = n;

    // The debug console opens with the console layer; until then the worker
    // runs without debug output, which the design allows.
    exec::MsgPort* port = nullptr;
    const WorkerDescription& description = WorkerTable[n];
    exec::Process* process = exec::CreateNewProcTags(
        exec::TagItem{exec::NP_Entry, reinterpret_cast<exec::IPTR>(WorkerEntries[n])},
        exec::TagItem{exec::NP_Name, reinterpret_cast<exec::IPTR>(description.processName)},
        exec::TagItem{exec::NP_Priority, static_cast<exec::IPTR>(WorkerPriorities[description.priorityGroup])},
        exec::TagItem{exec::NP_CodeType, 0},
        exec::TagItem{exec::NP_TaskMsgPort, reinterpret_cast<exec::IPTR>(&port)},
        exec::TagItem{exec::NP_StartupMsg, reinterpret_cast<exec::IPTR>(startup)});
    if (!process) {
        exec::FreeTaskPooled(startup, sizeof(TaskMessage));
        exec::ReplyMsg(&request->tm_Message);
        return;
    }
    // The new process may already be running, but its report waits in the port until the loop
    // reads on, so the slot is filled before anyone looks at it.
    slot.process = process;
    slot.port = port;
    slot.pending = request;
    slot.running = true;
    // Stored in advance; the caller sees it once the worker has reported, and worker_ended turns
    // it back to 0 if that never happens.
    request->argument1 = reinterpret_cast<TaskArg>(process);
    ++*running;
}

void stop_worker(TaskMessage* request, LONG n)
{
    WorkerSlot& slot = slots[n];
    // Nothing to stop, so the caller is released at once instead of waiting for an end that will
    // not come.
    if (!slot.process) {
        exec::ReplyMsg(&request->tm_Message);
        return;
    }
    if (slot.pending) {
        // A stop during the start: the start is answered as failed once the
        // worker is gone, and this stop waits with it.
        slot.pending->argument1 = 0;
        exec::ReplyMsg(&slot.pending->tm_Message);
    }
    // The request stays unanswered here; worker_ended replies to it after the thread is gone.
    slot.pending = request;
    exec::PutMsg(slot.port, &slot.quit.tm_Message);
}

void worker_ended(TaskMessage* startup, ULONG* running)
{
    const LONG n = static_cast<LONG>(startup->argument1);
    WorkerSlot& slot = slots[n];
    // The thread has returned from its entry; joining it makes "ended" mean
    // gone, so nothing of the worker runs once the reply below is out.
    exec::join_process(slot.process);
    // The slot is free before anyone hears of it.
    TaskMessage* pending = slot.pending;
    slot.pending = nullptr;
    slot.process = nullptr;
    slot.port = nullptr;
    slot.running = false;
    if (pending) {
        // A start still pending here means that the worker ended before reporting, so
        // StartWorkerTask must return null. A stop request goes back unchanged.
        if (pending->command == code_of(ServerCommand::StartWorker))
            pending->argument1 = 0;
        exec::ReplyMsg(&pending->tm_Message);
    }
    exec::FreeTaskPooled(startup, sizeof(TaskMessage));
    --*running;
}

void server_loop()
{
    exec::MsgPort* port = static_cast<exec::Process*>(exec::FindTask(nullptr))->pr_TaskMsgPort;
    // The slots outlive a server, so a new run clears them and points the quit messages at its own
    // port.
    for (WorkerSlot& slot : slots) {
        slot.quit = TaskMessage{};
        slot.quit.tm_Message.mn_ReplyPort = port;
        slot.quit.tm_Message.mn_Length = sizeof(TaskMessage);
        slot.quit.command = code_of(TaskCommand::Quit);
        slot.process = nullptr;
        slot.pending = nullptr;
        slot.port = nullptr;
        slot.running = false;
    }
    TaskMessage* quit_request = nullptr;
    ULONG running = 0;

    // Tested after the port has been emptied. With two workers running at the quit, the loop goes
    // on until the second WorkerEnded brings running to 0.
    while (!(quit_request && running == 0)) {
        exec::WaitPort(port);
        // One wake-up can stand for several messages, so the port is drained before waiting again.
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = as_task_message(raw);
            const LONG n = static_cast<LONG>(message->argument1);
            switch (static_cast<ServerCommand>(message->command)) {
            case ServerCommand::Quit:
                if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG)
                    break;  // one of our static quit messages coming back
                // Kept unanswered until the loop ends. From here on starts are refused, so running
                // can only fall.
                quit_request = message;
                // Nothing may outlive the server: running workers are stopped
                // first, so shutdown never closes a device under a worker.
                for (WorkerSlot& slot : slots)
                    if (slot.process && !(slot.pending && slot.pending->command == code_of(ServerCommand::StopWorker)))
                        exec::PutMsg(slot.port, &slot.quit.tm_Message);
                break;
            case ServerCommand::WorkerStarted:
                // If a stop has taken the start's place, the report is ignored and the stop keeps
                // waiting. The report has no reply port and lives in the slot, so it is neither
                // replied nor freed.
                if (valid_worker(n) && slots[n].pending &&
                    slots[n].pending->command == code_of(ServerCommand::StartWorker)) {
                    exec::ReplyMsg(&slots[n].pending->tm_Message);
                    slots[n].pending = nullptr;
                }
                break;
            case ServerCommand::StartWorker:
                if (!valid_worker(n) || quit_request) {
                    message->argument1 = 0;
                    exec::ReplyMsg(raw);
                } else {
                    start_worker(port, message, n, &running);
                }
                break;
            case ServerCommand::StopWorker:
                if (!valid_worker(n))
                    exec::ReplyMsg(raw);
                else
                    stop_worker(message, n);
                break;
            case ServerCommand::WorkerEnded:
                worker_ended(message, &running);
                break;
            default:
                // Unknown requests go back so that their sender does not hang. Replying to a reply
                // would put it into this same port again.
                if (raw->mn_Node.ln_Type != exec::NT_REPLYMSG)
                    exec::ReplyMsg(raw);
                break;
            }
        }
    }
    published_port = nullptr;
    exec::ReplyMsg(&quit_request->tm_Message);
}

}  // namespace

// A second call while the server exists changes nothing and returns 1. The port is made together
// with the process, so messages can queue there before server_loop first waits.
LONG StartServer()
{
    if (server_process)
        return 1;
    exec::MsgPort* port = nullptr;
    server_process = exec::CreateNewProcTags(exec::TagItem{exec::NP_Entry, reinterpret_cast<exec::IPTR>(&server_loop)},
                                             exec::TagItem{exec::NP_Name, reinterpret_cast<exec::IPTR>("Brisolk Server")},
                                             exec::TagItem{exec::NP_Priority, 1},
                                             exec::TagItem{exec::NP_TaskMsgPort, reinterpret_cast<exec::IPTR>(&port)});
    if (!server_process)
        return 0;
    ServerPort = port;
    published_port = port;
    return 1;
}

// Null covers a missing server, a bad number, a missing entry, a failed creation and a worker that
// ended before it reported.
exec::Process* StartWorkerTask(LONG n)
{
    if (!ServerPort)
        return nullptr;
    TaskMessage message = make_server_message(ServerCommand::StartWorker, n);
    send_and_wait(&message);
    return reinterpret_cast<exec::Process*>(message.argument1);
}

void StopWorkerTask(LONG n)
{
    if (!ServerPort)
        return;
    TaskMessage message = make_server_message(ServerCommand::StopWorker, n);
    send_and_wait(&message);
}

// Sets the command and the worker number but leaves the reply port and length as the caller filled
// them in.
bool send_stop_worker(LONG n, TaskMessage* message)
{
    if (!ServerPort)
        return false;
    message->command = code_of(ServerCommand::StopWorker);
    message->argument1 = n;
    exec::PutMsg(ServerPort, &message->tm_Message);
    return true;
}

void StopServer()
{
    if (!ServerPort)
        return;
    TaskMessage message = make_server_message(ServerCommand::Quit, 0);
    send_and_wait(&message);
    // The reply arrives while the server is still on its way out; the join waits for its real end
    // before StartServer may create another.
    exec::join_process(server_process);
    server_process = nullptr;
    ServerPort = nullptr;
}

void ReportWorkerStarted(LONG n)
{
    TaskMessage& started = slots[n].started;
    started = TaskMessage{};
    started.tm_Message.mn_Length = sizeof(TaskMessage);
    started.command = code_of(ServerCommand::WorkerStarted);
    started.argument1 = n;
    exec::PutMsg(published_port.load(), &started.tm_Message);
}

exec::MsgPort* OwnTaskPort() { return static_cast<exec::Process*>(exec::FindTask(nullptr))->pr_TaskMsgPort; }

// True as soon as the process is created, before the worker has reported, and false once its
// thread has been joined.
bool worker_is_running(LONG n) { return valid_worker(n) && slots[n].running; }

}  // namespace core
