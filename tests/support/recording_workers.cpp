/*
 * Runs worker threads that log the commands they get instead of doing the work. recording_worker
 * gives the entry for a slot; its thread publishes a command port, reports itself started, then
 * logs and replies messages until told to quit. The log is shared by the workers under one lock,
 * so its order is the order in which they noted things. A hook called after a reply can send
 * messages of the worker's own, which the worker counts and takes back before it ends.
 */
#include "tests/support/recording_workers.h"

#include <mutex>

#include "engine/run_state.h"
#include "platform/exec/ports.h"

namespace test_support {

std::function<void(core::Worker self, exec::LONG command)> OnRecordedCommand;

namespace {

using core::TaskMessage;
using core::code_of;
using exec::LONG;
using exec::ULONG;

std::mutex logLock;
std::vector<std::string> entries;

void note(const std::string& line)
{
    std::lock_guard guard(logLock);
    entries.push_back(line);
}

const char* name_of(core::Worker worker)
{
    // Indexed by the worker's code, as is the table in recording_worker, so both must keep the
    // order of those codes.
    static const char* const names[] = {"Reader", "Writer", "Packer", "Unpacker", "Sender", "Receiver"};
    return names[code_of(worker)];
}

std::string command_name(LONG command)
{
    switch (static_cast<core::TaskCommand>(command)) {
    case core::TaskCommand::Start:
        return "Start";
    case core::TaskCommand::Pause:
        return "Pause";
    case core::TaskCommand::Resume:
        return "Resume";
    case core::TaskCommand::ReadCatalog:
        return "ReadCatalog";
    case core::TaskCommand::Abort:
        return "Abort";
    default:
        return std::to_string(command);
    }
}

struct Recorder {
    exec::MsgPort* port = nullptr;
    ULONG outstanding = 0;
};
// Points into run()'s stack frame and is set while that thread's loop runs. The recorded_ senders
// go through it, so they work on a worker's own thread, not elsewhere.
thread_local Recorder* self = nullptr;

void run(core::Worker worker)
{
    Recorder recorder;
    self = &recorder;
    recorder.port = core::OwnTaskPort();
    // Published before the start is reported, so the port is in place for whoever waits for that
    // report.
    engine::WorkerCommandPort[code_of(worker)] = recorder.port;
    core::ReportWorkerStarted(code_of(worker));
    TaskMessage* quit = nullptr;
    // The quit message is held, not replied, until the worker's own messages are back; they name
    // this port for their replies.
    while (!quit || recorder.outstanding > 0) {
        exec::Message* raw = exec::GetMsg(recorder.port);
        if (!raw) {
            exec::WaitPort(recorder.port);
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        // One of the worker's own messages coming home: it is freed here, by its sender, and not
        // logged.
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(message);
            --recorder.outstanding;
            continue;
        }
        if (message->command == code_of(core::TaskCommand::Quit) && !quit) {
            note(std::string(name_of(worker)) + " Quit");
            quit = message;
            continue;
        }
        // Copied because the message belongs to its sender again after ReplyMsg, while the hook
        // still needs the command.
        const LONG command = message->command;
        // Noted before the reply: a command sent and awaited is in the log when its sender goes on.
        if (!quit)
            note(std::string(name_of(worker)) + " " + command_name(command));
        exec::ReplyMsg(raw);
        // Commands that come after the quit are replied, so that their senders do not hang, but
        // are neither logged nor shown to the hook.
        if (quit)
            continue;
        if (OnRecordedCommand)
            OnRecordedCommand(worker, command);
    }
    engine::WorkerCommandPort[code_of(worker)] = nullptr;
    note(std::string(name_of(worker)) + " ended");
    self = nullptr;
    // Last step: by the time the quit's sender has its reply, the port is withdrawn and "ended" is
    // in the log.
    exec::ReplyMsg(&quit->tm_Message);
}

template <core::Worker W>
void entry()
{
    // A process entry takes no argument, so the worker is fixed by the template parameter, with
    // one instance per slot.
    run(W);
}

}  // namespace

exec::ProcessEntry recording_worker(core::Worker worker)
{
    static const exec::ProcessEntry entries[] = {entry<core::Worker::Reader>,   entry<core::Worker::Writer>,
                                                 entry<core::Worker::Packer>,   entry<core::Worker::Unpacker>,
                                                 entry<core::Worker::Sender>,   entry<core::Worker::Receiver>};
    return entries[code_of(worker)];
}

void recorded_notify(LONG code)
{
    TaskMessage* message = core::AllocTaskMessage(self->port);
    message->command = code;
    ++self->outstanding;
    exec::PutMsg(engine::NotificationPort, &message->tm_Message);
}

void recorded_request(LONG code)
{
    TaskMessage* message = core::AllocTaskMessage(self->port);
    message->command = code;
    ++self->outstanding;
    exec::PutMsg(engine::RequestPort, &message->tm_Message);
}

void recorded_notify_message(const TaskMessage& payload)
{
    TaskMessage* message = core::AllocTaskMessage(self->port);
    // The payload's header would overwrite the reply port and node set up for this message, so the
    // fresh header is saved and put back after the copy.
    const exec::Message head = message->tm_Message;
    *message = payload;
    message->tm_Message = head;
    ++self->outstanding;
    exec::PutMsg(engine::NotificationPort, &message->tm_Message);
}

std::vector<std::string> recorded()
{
    std::lock_guard guard(logLock);
    return entries;
}

void clear_recorded()
{
    std::lock_guard guard(logLock);
    entries.clear();
}

}  // namespace test_support
