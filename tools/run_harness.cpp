#include "tools/run_harness.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "core/buffer_ring.h"
#include "core/server.h"
#include "engine/receiver.h"
#include "engine/sender.h"
#include "operation/run_state.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/tree_building.h"
#include "selection/volume_list.h"

namespace tools {

FakeReceiver TheFakeReceiver;

namespace {

using core::TaskMessage;
using core::code_of;

constexpr ULONG kRingBufferSize = 10240;

bool carries_name(LONG code)
{
    static const std::set<LONG> named = {33, 34, 35, 42, 43, 44, 46, 47, 48, 50, 122, 123};
    return named.count(code) != 0;
}

// Sends a message from the stack and waits for exactly it to come back.
void send_and_wait(exec::MsgPort* to, LONG command)
{
    exec::MsgPort* reply = exec::CreateMsgPort();
    if (!reply)
        return;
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

struct Harness {
    const RunOptions& options;
    RunReport report;
    std::set<TaskMessage*> sent;  // our answers and commands not yet back
    exec::BYTE doneSignal = -1;

    explicit Harness(const RunOptions& given) : options(given) {}

    void send(exec::MsgPort* to, LONG command, core::TaskArg value, ULONG sequence)
    {
        TaskMessage* message = core::AllocTaskMessage(operation::NotificationPort);
        if (!message) {
            report.failures.push_back("out of memory for an answer");
            return;
        }
        message->command = command;
        message->argument1 = value;
        message->sequence = sequence;
        sent.insert(message);
        exec::PutMsg(to, &message->tm_Message);
    }

    LONG answer_for(const SeenRequest& seen)
    {
        if (options.script.answer)
            if (const std::optional<LONG> chosen = options.script.answer(seen))
                return *chosen;
        const auto found = options.script.answers.find(seen.code);
        if (found != options.script.answers.end())
            return found->second;
        std::string what = "unexpected request " + std::to_string(seen.code);
        if (!seen.text.empty())
            what += " (" + seen.text + ")";
        if (seen.code == code_of(core::TaskRequest::SenderGaveUp) || seen.code == code_of(core::TaskRequest::ReceiverGaveUp))
            what += " result " + std::to_string(seen.argument1);
        report.failures.push_back(what);
        return code_of(core::TaskAnswer::Quit);
    }

    void take_request(exec::Message* raw)
    {
        TaskMessage* request = core::as_task_message(raw);
        SeenRequest seen;
        seen.code = request->command;
        seen.argument1 = request->argument1;
        seen.argument2 = request->argument2;
        seen.argument3 = request->argument3;
        if (carries_name(seen.code) && request->argument1)
            seen.text = reinterpret_cast<const char*>(request->argument1);
        exec::MsgPort* worker = raw->mn_ReplyPort;
        const ULONG sequence = request->sequence;
        exec::ReplyMsg(raw);
        seen.answer = answer_for(seen);
        report.requests.push_back(seen);
        send(worker, seen.answer, 0, sequence);
    }

    // True when the job has ended.
    bool take_notification(exec::Message* raw)
    {
        TaskMessage* message = core::as_task_message(raw);
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            sent.erase(message);
            core::FreeTaskMessage(message);
            return false;
        }
        if (options.onNotification)
            options.onNotification(*message);
        const LONG code = message->command;
        report.notifications.push_back(code);
        if (code == code_of(core::TaskNotification::SenderProgress)) {
            ++report.progressMessages;
            const engine::SenderProgress& progress = engine::sender_progress_of(*message);
            report.files = progress.files;
            report.directories = progress.directories;
            report.position = progress.position;
        }
        exec::ReplyMsg(raw);
        if (code == code_of(core::TaskNotification::JobFinished)) {
            report.finished = true;
            return true;
        }
        if (code == code_of(core::TaskNotification::JobUnfinished)) {
            report.unfinished = true;
            return true;
        }
        return false;
    }

    // One round over both ports; true when the job ended.
    bool serve()
    {
        bool ended = false;
        while (exec::Message* raw = exec::GetMsg(operation::RequestPort))
            take_request(raw);
        while (exec::Message* raw = exec::GetMsg(operation::NotificationPort))
            ended |= take_notification(raw);
        return ended;
    }

    ULONG wait_mask() const
    {
        return exec::port_signal(operation::RequestPort) | exec::port_signal(operation::NotificationPort) |
               (1u << doneSignal);
    }
};

}  // namespace

std::string add_selected_path(core::IndexedList* list, const std::string& path, const std::string& onlyFile)
{
    std::string text = path;
    const LONG index = selection::FindOrAddPath(text.data(), list);
    if (index < 0)
        return "cannot use " + path + " (" + std::to_string(index) + ")";
    selection::VolumeEntry* entry =
        selection::volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(index)));
    if (!selection::LockVolumeForScan(entry))
        return "cannot lock " + path;
    const LONG built = selection::BuildSelectionTree(entry, nullptr);
    selection::ScanningFlag = 0;
    if (!built) {
        selection::FreeNodePool(entry->poolFirst);
        entry->poolFirst = entry->poolCurrent = nullptr;
        entry->root = nullptr;
        return "cannot scan " + path;
    }
    if (onlyFile.empty()) {
        selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
        return {};
    }
    for (selection::FileNode* file = entry->root->firstFile; file; file = file->next) {
        if (file->name && onlyFile == file->name) {
            selection::ApplySelection(nullptr, file, selection::kSelectIconDrop, nullptr, nullptr);
            return {};
        }
    }
    return "no file " + onlyFile + " in " + path;
}

RunReport run_backup(const RunOptions& options)
{
    Harness harness(options);
    RunReport& report = harness.report;
    if (!options.volumes || !options.job) {
        report.failures.push_back("no volume list or job");
        return report;
    }
    exec::MsgPort* const savedRequestPort = operation::RequestPort;
    exec::MsgPort* const savedNotificationPort = operation::NotificationPort;
    operation::RequestPort = exec::CreateMsgPort();
    operation::NotificationPort = exec::CreateMsgPort();
    harness.doneSignal = exec::AllocSignal(-1);
    const bool ownServer = core::ServerPort == nullptr;
    core::BufferRing* ring = nullptr;
    if (!operation::RequestPort || !operation::NotificationPort || harness.doneSignal < 0 ||
        (ownServer && !core::StartServer())) {
        report.failures.push_back("no ports, signal or server");
    } else if (!(ring = core::BufferRingCreate(kRingBufferSize, std::max<ULONG>(options.ringBuffers, 4)))) {
        report.failures.push_back("no ring");
    }

    exec::Process* sender = nullptr;
    exec::Process* receiver = nullptr;
    if (report.failures.empty()) {
        selection::PrepareJobHeader(options.job, options.volumes);
        engine::CurrentBackupJob = options.job;
        engine::NoPackerStage = !options.fakeReceiver || !TheFakeReceiver.actAsPacker;
        engine::PackingOn = false;
        engine::SenderRing = ring;
        engine::ReceiverRing = ring;
        if (options.fakeReceiver) {
            TheFakeReceiver.stream.clear();
            TheFakeReceiver.events.clear();
        }
        core::WorkerEntries[code_of(core::Worker::Sender)] = engine::SenderTask;
        core::WorkerEntries[code_of(core::Worker::Receiver)] =
            options.fakeReceiver ? fake_receiver_task : engine::ReceiverTask;
        sender = core::StartWorkerTask(code_of(core::Worker::Sender));
        receiver = sender ? core::StartWorkerTask(code_of(core::Worker::Receiver)) : nullptr;
        if (!sender || !receiver)
            report.failures.push_back("a worker did not start");
    }

    if (sender && receiver) {
        report.started = true;
        // The consumer takes its job first: a Sender that starts first can
        // reach its section break (24) or end (7) before the Receiver has a
        // job, and an idle worker drops such commands.
        send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Receiver)], code_of(core::TaskCommand::Start));
        send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Sender)], code_of(core::TaskCommand::Start));
        while (!harness.serve())
            exec::Wait(harness.wait_mask());
        for (const core::Worker worker : {core::Worker::Sender, core::Worker::Receiver})
            if (exec::MsgPort* port = engine::WorkerCommandPort[code_of(worker)])
                harness.send(port, code_of(core::TaskCommand::Pause), 0, 0);
    }

    // Workers wait for their messages to come back before they end, so the
    // ports are served while the server stops them.
    if (sender || receiver) {
        exec::Task* self = exec::FindTask(nullptr);
        std::atomic<bool> stopped{false};
        const exec::BYTE doneSignal = harness.doneSignal;
        std::thread stopper([&] {
            core::StopWorkerTask(code_of(core::Worker::Sender));
            core::StopWorkerTask(code_of(core::Worker::Receiver));
            stopped = true;
            exec::Signal(self, 1u << doneSignal);
        });
        while (!stopped) {
            harness.serve();
            if (!stopped)
                exec::Wait(harness.wait_mask());
        }
        stopper.join();
        harness.serve();
    }
    // What the workers never took went with their ports.
    for (TaskMessage* message : harness.sent)
        core::FreeTaskMessage(message);
    harness.sent.clear();

    engine::SenderRing = nullptr;
    engine::ReceiverRing = nullptr;
    engine::CurrentBackupJob = nullptr;
    core::BufferRingDelete(ring);
    if (ownServer && core::ServerPort)
        core::StopServer();
    if (harness.doneSignal >= 0)
        exec::FreeSignal(harness.doneSignal);
    exec::DeleteMsgPort(operation::RequestPort);
    exec::DeleteMsgPort(operation::NotificationPort);
    operation::RequestPort = savedRequestPort;
    operation::NotificationPort = savedNotificationPort;
    return report;
}

// --- The test consumer ------------------------------------------------------------------

namespace {

struct FakeState {
    exec::MsgPort* port = nullptr;
    ULONG waitMask = 0;
    exec::BYTE signal = -1;
    TaskMessage* quit = nullptr;
    ULONG outstanding = 0;
    bool endOfData = false;
    bool sectionBreak = false;
    bool breakHandled = false;
    bool repositionDone = false;
    bool tookAny = false;  // the last pump took a message
};

FakeState F;

exec::MsgPort* sender_port() { return engine::WorkerCommandPort[code_of(core::Worker::Sender)]; }

std::string at_text() { return "@" + std::to_string(TheFakeReceiver.stream.size()); }

bool send_to(exec::MsgPort* to, LONG command, const core::BigSize* position)
{
    TaskMessage* message = core::AllocTaskMessage(F.port);
    if (!message || !to) {
        core::FreeTaskMessage(message);
        return false;
    }
    message->command = command;
    if (position)
        message->positionA = *position;
    ++F.outstanding;
    exec::PutMsg(to, &message->tm_Message);
    return true;
}

// 0, or -1 quit, -2 abort.
LONG fake_pump()
{
    F.tookAny = false;
    while (exec::Message* raw = exec::GetMsg(F.port)) {
        F.tookAny = true;
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(core::as_task_message(raw));
            --F.outstanding;
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        switch (message->command) {
        case code_of(core::TaskCommand::Quit):
            F.quit = message;
            return -1;
        case code_of(core::TaskCommand::Abort):
            exec::ReplyMsg(raw);
            return -2;
        case code_of(core::TaskCommand::EndOfData):
            F.endOfData = true;
            break;
        case code_of(core::TaskCommand::SectionBreak):
            F.sectionBreak = true;
            break;
        case code_of(core::TaskCommand::RepositionDone):
            // What follows belongs to the stream made again: a section break
            // or end taken in this same pass must not be cleared afterwards.
            F.repositionDone = true;
            F.endOfData = F.sectionBreak = F.breakHandled = false;
            break;
        case code_of(core::TaskCommand::SizeCorrection): {
            std::uint64_t increase = 0, decrease = 0;
            core::BigSizeToUInt64(&message->positionA, &increase);
            core::BigSizeToUInt64(&message->positionB, &decrease);
            TheFakeReceiver.events.push_back("91+" + std::to_string(increase) + "-" + std::to_string(decrease) +
                                             at_text());
            exec::ReplyMsg(raw);
            send_to(sender_port(), code_of(core::TaskCommand::SizeCorrectionDone), nullptr);
            continue;
        }
        default:
            break;
        }
        exec::ReplyMsg(raw);
    }
    return 0;
}

LONG fake_job(core::BufferRing* ring, selection::BackupJob* job)
{
    F.endOfData = F.sectionBreak = F.breakHandled = false;
    std::size_t nextReposition = 0;
    auto& stream = TheFakeReceiver.stream;
    for (;;) {
        const exec::LONG index = core::BufferRingNextFull(ring);
        if (index >= 0) {
            const exec::UBYTE* data = ring->buffers[index];
            stream.insert(stream.end(), data, data + ring->readLength);
            if (const LONG r = fake_pump(); r < 0)
                return r;
            if (nextReposition < TheFakeReceiver.repositions.size() &&
                stream.size() >= TheFakeReceiver.repositions[nextReposition].at) {
                const FakeReceiver::Reposition step = TheFakeReceiver.repositions[nextReposition++];
                TheFakeReceiver.events.push_back("29" + at_text() + ">" + std::to_string(step.to));
                stream.resize(std::min<std::size_t>(stream.size(), step.to));
                core::BigSize to;
                core::BigSizeSetUInt64(&to, step.to);
                F.repositionDone = false;
                if (!send_to(sender_port(), code_of(core::TaskCommand::Reposition), &to))
                    return -3;
                while (!F.repositionDone) {
                    if (const LONG r = fake_pump(); r < 0)
                        return r;
                    if (!F.repositionDone)
                        exec::Wait(F.waitMask);
                }
            }
            continue;
        }
        if (F.endOfData) {
            TheFakeReceiver.events.push_back("7" + at_text());
            send_to(operation::NotificationPort, code_of(core::TaskNotification::JobFinished), nullptr);
            return 0;
        }
        if (F.sectionBreak && !F.breakHandled) {
            core::BigSize position;
            core::BigSizeSetUInt64(&position, stream.size());
            exec::Forbid();
            job->header.mediaUsed = 1;
            job->header.breakInput = position;
            job->header.breakOutput = position;
            exec::Permit();
            F.breakHandled = true;
            TheFakeReceiver.events.push_back("24" + at_text());
            if (!send_to(sender_port(), code_of(core::TaskCommand::Continue), nullptr))
                return -3;
        }
        if (const LONG r = fake_pump(); r < 0)
            return r;
        if (!F.tookAny)
            exec::Wait(F.waitMask);
    }
}

void enter_consumer(core::BufferRing* ring, exec::Task* task, exec::UBYTE signal)
{
    if (!ring)
        return;
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerTask = task;
    ring->consumerSignal = signal;
    exec::ReleaseSemaphore(&ring->lock);
}

}  // namespace

void fake_receiver_task()
{
    F = FakeState{};
    F.port = core::OwnTaskPort();
    F.signal = exec::AllocSignal(-1);
    if (F.signal < 0)
        return;
    F.waitMask = exec::port_signal(F.port) | (1u << F.signal);
    core::BufferRing* ring = engine::ReceiverRing;
    enter_consumer(ring, exec::FindTask(nullptr), static_cast<exec::UBYTE>(F.signal));
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = F.port;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = F.port;
    core::ReportWorkerStarted(code_of(core::Worker::Receiver));
    while (!F.quit) {
        exec::Message* raw = exec::GetMsg(F.port);
        if (!raw) {
            exec::Wait(F.waitMask);
            continue;
        }
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(core::as_task_message(raw));
            --F.outstanding;
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        if (message->command == code_of(core::TaskCommand::Quit)) {
            F.quit = message;
            break;
        }
        const LONG command = message->command;
        exec::ReplyMsg(raw);  // the start command lives on its sender's stack
        if (command == code_of(core::TaskCommand::Start)) {
            const LONG result = fake_job(ring, engine::CurrentBackupJob);
            if (result == -2 || result == -3)
                send_to(operation::NotificationPort, code_of(core::TaskNotification::JobUnfinished), nullptr);
        }
    }
    while (F.outstanding > 0) {
        exec::WaitPort(F.port);
        while (exec::Message* raw = exec::GetMsg(F.port)) {
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                core::FreeTaskMessage(core::as_task_message(raw));
                --F.outstanding;
            } else {
                exec::ReplyMsg(raw);
            }
        }
    }
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = nullptr;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = nullptr;
    enter_consumer(ring, nullptr, 0);
    exec::FreeSignal(F.signal);
    exec::ReplyMsg(&F.quit->tm_Message);
}

}  // namespace tools
