// The arms every worker's pump shares, over all six workers. Each worker runs
// under the server on real ports and rings; a small fake main process serves
// the request and notification ports and stands in for every neighbour. A
// row is what the main process (or a neighbour) sends, and what each worker
// must show for it: the order in which the replies and its notifications
// come back on the notification port, whether it ends, whether its job goes on.
#include "engine/worker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_ring.h"
#include "core/indexed_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/medium_reader.h"
#include "engine/packer.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/sender.h"
#include "engine/stream_record.h"
#include "engine/unpacker.h"
#include "engine/writer.h"
#include "platform/devices/builtin_devices.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/node_pool.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"

namespace engine {
namespace {

using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::Worker;
using core::code_of;

constexpr LONG kProbe = 999;  // a code no worker takes
constexpr ULONG kWatchdogSeconds = 30;

constexpr unsigned bit(Worker worker) { return 1u << code_of(worker); }
constexpr unsigned kEveryWorker = (1u << core::kWorkerCount) - 1;

// --- The workers --------------------------------------------------------------------------

struct Stand {
    const char* name;
    Worker worker;
    exec::ProcessEntry entry;
    TaskRequest gaveUp;  // its question after a job that failed at once
    LONG goOn;           // what a neighbour sends to let the waiting job go on; 0: the full ring is emptied
    LONG wentOn;         // what shows that it went on: a command to a neighbour, or a notification
    bool notifies;       // wentOn is a notification
    LONG waiting;        // a command to a neighbour after which the job waits; 0: it waits at once
};

constexpr LONG kEndOfData = code_of(TaskCommand::EndOfData);
constexpr LONG kSectionBreak = code_of(TaskCommand::SectionBreak);
constexpr LONG kJobFinished = code_of(TaskNotification::JobFinished);

const Stand kStands[] = {
    {"Sender", Worker::Sender, SenderTask, TaskRequest::SenderGaveUp, code_of(TaskCommand::Continue), kEndOfData,
     false, kSectionBreak},
    {"Packer", Worker::Packer, PackerTask, TaskRequest::PackerGaveUp, kSectionBreak, kSectionBreak, false, 0},
    {"Unpacker", Worker::Unpacker, UnpackerTask, TaskRequest::UnpackerGaveUp, kEndOfData, kEndOfData, false, 0},
    {"Receiver", Worker::Receiver, ReceiverTask, TaskRequest::ReceiverGaveUp, kEndOfData, kJobFinished, true, 0},
    {"Reader", Worker::Reader, ReaderTask, TaskRequest::ReaderGaveUp, 0, kEndOfData, false, 0},
    {"Writer", Worker::Writer, WriterTask, TaskRequest::WriterGaveUp, kEndOfData, kJobFinished, true, 0},
};

// --- The rows -----------------------------------------------------------------------------

// Where the worker stands when the row's messages come: idle; in a job that
// waits on its rings or its neighbours; or in the question that a job
// failing at once (no rings) ends with.
enum class Phase { Idle, Job, Question };
// How an answer's sequence ties it: to nothing, to the open question, to one long gone.
enum class Tie { None, Asked, Stale };

struct Sent {
    LONG command;
    Tie tie = Tie::None;
};

struct Row {
    const char* name;
    Phase phase;
    std::vector<Sent> sent;  // a question's rows end with the first choice, added by the run
    unsigned firstEnds;      // the workers whose job (or question) ends at sent[0]; for the others the last ends it
    bool quits = false;      // the worker ends: no JobUnfinished, its port unpublished
    bool pauseRow = false;   // pause, the neighbour's go-on, a probe, then resume (below)
};

constexpr LONG kFirst = code_of(TaskAnswer::First);
constexpr LONG kAbort = code_of(TaskCommand::Abort);
constexpr LONG kQuit = code_of(TaskCommand::Quit);
constexpr LONG kPause = code_of(TaskCommand::Pause);
constexpr LONG kResume = code_of(TaskCommand::Resume);

const std::vector<Row> kRows = {
    {"abort while idle", Phase::Idle, {{kAbort}}, 0},
    {"quit while idle", Phase::Idle, {{kQuit}}, 0, true},
    {"pause, resume and unknown codes while idle are replied", Phase::Idle,
     {{kPause}, {kResume}, {kProbe}, {kAbort}}, 0},

    {"abort ends the job", Phase::Job, {{kAbort}}, 0},
    {"quit ends the job and the worker", Phase::Job, {{kQuit}}, 0, true},
    {"an unknown code is replied and the job goes on", Phase::Job, {{kProbe}, {kAbort}}, 0},
    {"an abort ends a paused job", Phase::Job, {{kPause}, {kProbe}, {kAbort}}, 0},
    {"quit ends a paused job", Phase::Job, {{kPause}, {kQuit}}, 0, true},
    // The Unpacker and the Writer take what is left once the end of data is in, paused or not.
    {"a pause holds the job until resume", Phase::Job, {}, bit(Worker::Unpacker) | bit(Worker::Writer), false, true},

    {"first choice", Phase::Question, {{kFirst, Tie::Asked}}, kEveryWorker},
    {"an answer that ties to nothing", Phase::Question, {{kFirst}}, kEveryWorker},
    {"cancel", Phase::Question, {{code_of(TaskAnswer::Cancel), Tie::Asked}}, kEveryWorker},
    {"no usable choice stands for cancel", Phase::Question, {{code_of(TaskAnswer::NoUsableChoice), Tie::Asked}},
     kEveryWorker},
    {"ignore", Phase::Question, {{code_of(TaskAnswer::Ignore), Tie::Asked}}, kEveryWorker},
    {"the answer to a request no longer open is dropped", Phase::Question, {{kFirst, Tie::Stale}}, 0},
    {"pause and resume answer nothing", Phase::Question, {{kPause}, {kResume}}, 0},
    {"an unknown code answers nothing", Phase::Question, {{kProbe, Tie::Asked}}, 0},
    {"second choice", Phase::Question, {{code_of(TaskAnswer::Second), Tie::Asked}},
     bit(Worker::Receiver) | bit(Worker::Reader)},
    {"third choice", Phase::Question, {{code_of(TaskAnswer::Third), Tie::Asked}},
     bit(Worker::Receiver) | bit(Worker::Reader)},
    {"rebuild", Phase::Question, {{code_of(TaskAnswer::Rebuild), Tie::Asked}}, bit(Worker::Reader)},
    {"skip file", Phase::Question, {{code_of(TaskAnswer::SkipFile), Tie::Asked}}, bit(Worker::Writer)},
    {"overwrite", Phase::Question, {{code_of(TaskAnswer::Overwrite), Tie::Asked}}, bit(Worker::Writer)},
    {"password given", Phase::Question, {{code_of(TaskAnswer::Password), Tie::Asked}},
     bit(Worker::Unpacker) | bit(Worker::Reader)},
    // The Sender's and the Packer's questions end on it; the Unpacker and the
    // Writer keep it for later, the Receiver and the Reader do not take it.
    {"stream break", Phase::Question, {{code_of(TaskCommand::StreamBreak)}},
     bit(Worker::Sender) | bit(Worker::Packer)},
    {"abort", Phase::Question, {{kAbort}}, kEveryWorker},
    {"quit", Phase::Question, {{kQuit}}, 0, true},
};

// What the notification port must show: the replies of the row's messages
// in turn, and JobUnfinished right behind the one that ended the job; none
// when the worker ends.
std::vector<std::string> expected_events(const Row& row, std::size_t count, bool firstEnds)
{
    std::vector<std::string> events;
    const std::size_t end = firstEnds ? 0 : count - 1;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back("r" + std::to_string(i));
        if (!row.quits && i == end)
            events.push_back(std::to_string(code_of(TaskNotification::JobUnfinished)));
    }
    return events;
}

// --- The fake main process ------------------------------------------------------------------

struct Request {
    LONG code;
    ULONG sequence;
};

struct FakeMain {
    exec::MsgPortPtr requestPort{exec::CreateMsgPort()};
    exec::MsgPortPtr notificationPort{exec::CreateMsgPort()};
    exec::MsgPortPtr neighbourPort{exec::CreateMsgPort()};  // every neighbour of the worker
    exec::MsgPortPtr replyPort{exec::CreateMsgPort()};      // the synchronous start
    exec::MsgPortPtr timeoutPort{exec::CreateMsgPort()};
    exec::BYTE doneSignal = exec::AllocSignal(-1);
    std::vector<TaskMessage*> sent;       // ours, by number; null once back
    std::vector<std::string> events;      // the notification port in order: "r<n>" our n-th back, else a code
    std::vector<LONG> neighbourGot;       // commands the worker sent to its neighbours
    std::vector<Request> requests;

    ~FakeMain() { exec::FreeSignal(doneSignal); }

    ULONG mask() const
    {
        return exec::port_signal(requestPort.get()) | exec::port_signal(notificationPort.get()) |
               exec::port_signal(neighbourPort.get()) | exec::port_signal(timeoutPort.get()) | (1u << doneSignal);
    }

    // Our message to the worker; its reply comes to the notification port.
    std::size_t send(exec::MsgPort* to, LONG command, ULONG sequence = 0)
    {
        TaskMessage* message = core::AllocTaskMessage(notificationPort.get());
        message->command = command;
        message->sequence = sequence;
        sent.push_back(message);
        exec::PutMsg(to, &message->tm_Message);
        return sent.size() - 1;
    }

    void send_and_wait(exec::MsgPort* to, LONG command)
    {
        TaskMessage message{};
        message.tm_Message.mn_ReplyPort = replyPort.get();
        message.tm_Message.mn_Length = sizeof(TaskMessage);
        message.command = command;
        exec::PutMsg(to, &message.tm_Message);
        while (exec::GetMsg(replyPort.get()) != &message.tm_Message)
            exec::WaitPort(replyPort.get());
    }

    void serve()
    {
        while (exec::Message* raw = exec::GetMsg(requestPort.get())) {
            const TaskMessage* request = core::as_task_message(raw);
            requests.push_back({request->command, request->sequence});
            exec::ReplyMsg(raw);  // taken at once; the answer follows as a message of ours
        }
        while (exec::Message* raw = exec::GetMsg(notificationPort.get())) {
            TaskMessage* message = core::as_task_message(raw);
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                const auto ours = std::find(sent.begin(), sent.end(), message);
                if (ours != sent.end()) {
                    events.push_back("r" + std::to_string(ours - sent.begin()));
                    *ours = nullptr;
                }
                core::FreeTaskMessage(message);
                continue;
            }
            events.push_back(std::to_string(message->command));
            exec::ReplyMsg(raw);
        }
        while (exec::Message* raw = exec::GetMsg(neighbourPort.get())) {
            neighbourGot.push_back(core::as_task_message(raw)->command);
            exec::ReplyMsg(raw);
        }
    }

    // Serves until `done` holds; false when the watchdog fired first.
    template <typename Done>
    bool serve_until(Done done)
    {
        core::timerequest* watchdog =
            core::StartTimerRequest(core::VBlankTimerTemplate, kWatchdogSeconds, 0, timeoutPort.get());
        bool fired = false;
        for (;;) {
            serve();
            if (done())
                break;
            if (exec::GetMsg(timeoutPort.get())) {
                fired = true;
                core::FreeTimerRequest(watchdog);
                break;
            }
            exec::Wait(mask());
        }
        if (!fired)
            core::StopTimerRequest(watchdog);
        return !fired;
    }

    bool back(std::size_t n) const { return n < sent.size() && sent[n] == nullptr; }
    bool all_back() const
    {
        return std::all_of(sent.begin(), sent.end(), [](const TaskMessage* m) { return m == nullptr; });
    }
    bool notified(LONG code) const
    {
        return std::find(events.begin(), events.end(), std::to_string(code)) != events.end();
    }
    // The replies and the end of a job: what a row compares.
    std::vector<std::string> order() const
    {
        std::vector<std::string> kept;
        for (const std::string& event : events)
            if (event[0] == 'r' || event == std::to_string(code_of(TaskNotification::JobUnfinished)) ||
                event == std::to_string(kJobFinished))
                kept.push_back(event);
        return kept;
    }

    // Stops the worker through the server while its last messages are served.
    void stop(Worker worker)
    {
        exec::Task* self = exec::FindTask(nullptr);
        std::atomic<bool> stopped{false};
        const exec::BYTE signal = doneSignal;
        std::thread stopper([&] {
            core::StopWorkerTask(code_of(worker));
            stopped = true;
            exec::Signal(self, 1u << signal);
        });
        while (!stopped) {
            serve();
            if (!stopped)
                exec::Wait(mask());
        }
        stopper.join();
        serve();
        exec::SetSignal(0, 1u << doneSignal);
    }
};

// --- The run --------------------------------------------------------------------------------

LONG no_reads(void*, ULONG, BigSize*) { return kMediumDataMissing; }

char* pool_text(selection::NodePoolBlock** pool, std::string_view text)
{
    auto* copy = static_cast<char*>(selection::NodePoolAlloc(pool, static_cast<ULONG>(text.size() + 1)));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

struct WorkerArms : ::testing::Test {
    core::SettingsValues savedSettings;
    selection::BackupJob job;
    core::BufferRingPtr ringA;
    core::BufferRingPtr ringB;

    void SetUp() override
    {
        savedSettings = core::Settings;
        devices::register_builtin_devices();
        ASSERT_TRUE(core::open_timer_templates());
        ASSERT_EQ(core::StartServer(), 1);
    }

    void TearDown() override
    {
        core::StopServer();
        core::close_timer_templates();
        core::Settings = savedSettings;
    }

    // The run state of one stand: every other worker's port is the fake
    // neighbour's. Without rings every job fails at once and asks its question.
    void stage(FakeMain& main, const Stand& stand, bool rings)
    {
        RequestPort = main.requestPort.get();
        NotificationPort = main.notificationPort.get();
        core::Settings.medium = 3;  // none: nothing to set up, nothing written
        core::Settings.compressionMode = static_cast<UBYTE>(core::CompressionMode::None);
        BackupPassword[0] = '\0';
        job = selection::BackupJob{};
        CurrentBackupJob = &job;
        for (int n = 0; n < core::kWorkerCount; ++n)
            WorkerCommandPort[n] = n == code_of(stand.worker) ? nullptr : main.neighbourPort.get();
        core::WorkerEntries[code_of(stand.worker)] = stand.entry;
        NoPackerStage = stand.worker != Worker::Packer;
        NoUnpackerStage = stand.worker != Worker::Unpacker;
        SenderRing = ReceiverRing = ReaderRing = WriterRing = nullptr;
        reset_restore_state();
        clear_restore_nodes();
        if (!rings)
            return;
        ringA.reset(core::BufferRingCreate(1024, 4));
        ringB.reset(core::BufferRingCreate(1024, 4));
        switch (stand.worker) {
        case Worker::Sender:
        case Worker::Receiver:
            SenderRing = ReceiverRing = ringA.get();
            break;
        case Worker::Packer:
            SenderRing = ringA.get();
            ReceiverRing = ringB.get();
            break;
        case Worker::Unpacker:
            ReaderRing = ringA.get();
            WriterRing = ringB.get();
            break;
        case Worker::Writer:
            ReaderRing = WriterRing = ringA.get();
            break;
        case Worker::Reader:
            ReaderRing = WriterRing = ringA.get();
            stage_reader();
            break;
        }
    }

    // One marked volume root, and a full ring: the Reader waits with the
    // root's header until the consumer empties it.
    void stage_reader()
    {
        set_medium_stream_reader(no_reads);
        selection::RestoreVolumeList = core::CreateIndexedList(nullptr, 4, 4);
        selection::VolumeEntry* entry = selection::alloc_volume_entry("Work:");
        entry->origin = selection::kOriginCatalog;
        entry->type = selection::kVolumeVolume;
        entry->destinationPath = static_cast<char*>(exec::AllocVec(8, exec::MEMF_CLEAR));
        std::strcpy(entry->destinationPath, "Dest:");
        auto* root = selection::node_pool_new<selection::DirNode>(&entry->poolCurrent);
        entry->poolFirst = entry->poolCurrent;
        root->name = pool_text(&entry->poolCurrent, "Work:");
        root->nameSize = 6;
        root->flags = selection::kDirMarked;
        root->id = selection::next_node_id();
        entry->root = root;
        core::AddIndexedNode(selection::RestoreVolumeList, &entry->head);
        const std::vector<UBYTE> filler(ringA->bufferSize * ringA->count + 1);
        ASSERT_LT(core::BufferRingWrite(filler.data(), static_cast<ULONG>(filler.size()), 0, ringA.get()),
                  filler.size());
    }

    void unstage()
    {
        set_medium_stream_reader(nullptr);
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
        clear_restore_nodes();
        for (exec::MsgPort*& port : WorkerCommandPort)
            port = nullptr;
        SenderRing = ReceiverRing = ReaderRing = WriterRing = nullptr;
        ringA.reset();
        ringB.reset();
        CurrentBackupJob = nullptr;
        RequestPort = NotificationPort = nullptr;
        NoPackerStage = false;
        NoUnpackerStage = true;
    }

    bool went_on(const FakeMain& main, const Stand& stand) const
    {
        if (stand.notifies)
            return main.notified(stand.wentOn);
        return std::find(main.neighbourGot.begin(), main.neighbourGot.end(), stand.wentOn) != main.neighbourGot.end();
    }

    // Pause, the neighbour's go-on and a probe: once the probe is back, a job
    // that holds has not gone on; resume lets it. A job that takes the rest
    // once the end of data is in goes on while paused.
    void pause_until_resume(FakeMain& main, const Stand& stand, bool holds)
    {
        exec::MsgPort* worker = WorkerCommandPort[code_of(stand.worker)];
        main.send(worker, kPause);
        if (stand.goOn)
            main.send(worker, stand.goOn);
        else
            while (core::BufferRingNextFull(ringA.get()) >= 0) {
            }
        const std::size_t probe = main.send(worker, kProbe);
        ASSERT_TRUE(main.serve_until([&] { return main.back(probe); }));
        if (holds) {
            EXPECT_FALSE(went_on(main, stand)) << "a paused job went on";
            main.send(worker, kResume);
            EXPECT_TRUE(main.serve_until([&] { return went_on(main, stand); })) << "resume did not let it go on";
        } else {
            EXPECT_TRUE(main.serve_until([&] { return went_on(main, stand); })) << "the rest was not taken";
            main.send(worker, kResume);
        }
        main.send(worker, kAbort);  // in the job or idle, it ends with JobUnfinished
        const LONG unfinished = code_of(TaskNotification::JobUnfinished);
        EXPECT_TRUE(main.serve_until([&] { return main.all_back() && main.notified(unfinished); }));
    }

    void run(const Row& row, const Stand& stand)
    {
        SCOPED_TRACE(std::string(stand.name) + ": " + row.name);
        FakeMain main;
        stage(main, stand, row.phase == Phase::Job);
        ASSERT_NE(core::StartWorkerTask(code_of(stand.worker)), nullptr);
        exec::MsgPort* worker = WorkerCommandPort[code_of(stand.worker)];
        ASSERT_NE(worker, nullptr) << "the port is published before the start is reported";

        ULONG asked = 0;
        if (row.phase != Phase::Idle)
            main.send_and_wait(worker, code_of(TaskCommand::Start));
        if (row.phase == Phase::Question) {
            ASSERT_TRUE(main.serve_until([&] { return !main.requests.empty(); }));
            EXPECT_EQ(main.requests[0].code, code_of(stand.gaveUp));
            asked = main.requests[0].sequence;
            EXPECT_NE(asked, 0u) << "a request is tied to its answer";
        }
        if (row.phase == Phase::Job && stand.waiting) {
            ASSERT_TRUE(main.serve_until([&] { return !main.neighbourGot.empty(); }));
        }

        const bool firstEnds = (row.firstEnds & bit(stand.worker)) != 0;
        if (row.pauseRow) {
            pause_until_resume(main, stand, !firstEnds);
        } else {
            std::vector<Sent> sent = row.sent;
            if (row.phase == Phase::Question && !row.quits)
                sent.push_back({kFirst, Tie::Asked});
            for (const Sent& message : sent) {
                const ULONG sequence = message.tie == Tie::Asked ? asked : message.tie == Tie::Stale ? asked + 1000 : 0;
                main.send(worker, message.command, sequence);
            }
            const LONG unfinished = code_of(TaskNotification::JobUnfinished);
            EXPECT_TRUE(main.serve_until([&] { return main.all_back() && (row.quits || main.notified(unfinished)); }));
            EXPECT_EQ(main.order(), expected_events(row, sent.size(), firstEnds));
            EXPECT_EQ(main.requests.size(), row.phase == Phase::Question ? 1u : 0u);
        }
        main.stop(stand.worker);
        if (row.quits) {
            EXPECT_FALSE(main.notified(code_of(TaskNotification::JobUnfinished)));
        }
        EXPECT_EQ(WorkerCommandPort[code_of(stand.worker)], nullptr) << "the port is unpublished at the end";
        EXPECT_TRUE(main.all_back());
        unstage();
    }
};

TEST_F(WorkerArms, EveryWorkerShowsWhatEachRowAsks)
{
    for (const Row& row : kRows)
        for (const Stand& stand : kStands) {
            run(row, stand);
            if (HasFatalFailure())
                return;  // a worker left in an unknown state would spoil the rows after it
        }
}


// A consumer woken only every 16 buffers sleeps while fewer wait. Its
// producer here waits for a message that the consumer sends only once it has
// the buffers: unless wait_for_work wakes the consumer first, both wait for
// ever. A watchdog ends both waits after kWatchdogSeconds.
TEST(RingWakeBeforeWait, AProducerAboutToWaitForItsPortWakesTheConsumerFirst)
{
    core::BufferRingPtr ring(core::BufferRingCreate(32, 64));
    ASSERT_NE(ring, nullptr);
    core::BufferRingWakeEvery(ring.get(), 16);

    std::mutex lock;
    std::condition_variable changed;
    exec::MsgPort* producerPort = nullptr;  // guarded by lock, as are the three below
    exec::Task* consumerTask = nullptr;
    ULONG abandonBit = 0;
    bool done = false;
    ULONG taken = 0;     // buffers the consumer got in its run
    bool gotMessage = false;
    bool consumerReady = false;

    std::thread consumer([&] {
        const exec::BYTE ringBit = exec::AllocSignal(-1);
        const exec::BYTE abandon = exec::AllocSignal(-1);
        enter_ring(ring.get(), RingSide::Consumer, exec::FindTask(nullptr), static_cast<exec::UBYTE>(ringBit));
        {
            std::lock_guard guard(lock);
            consumerTask = exec::FindTask(nullptr);
            abandonBit = 1u << abandon;
            consumerReady = true;
        }
        changed.notify_all();
        ULONG got = 0;
        for (;;) {
            if (exec::Wait((1u << ringBit) | (1u << abandon)) & (1u << abandon))
                break;
            if (core::BufferRingNextFullRun(ring.get(), 16) >= 0) {
                got = ring->readCount;
                break;
            }
        }
        exec::MsgPort* to = nullptr;
        {
            std::unique_lock guard(lock);
            taken = got;
            changed.wait(guard, [&] { return producerPort != nullptr; });
            to = producerPort;
        }
        static exec::Message hello;
        hello = exec::Message{};
        exec::PutMsg(to, &hello);
        leave_ring(ring.get(), RingSide::Consumer);
        exec::FreeSignal(ringBit);
        exec::FreeSignal(abandon);
    });

    std::thread producer([&] {
        WorkerLink link;
        link.port = exec::CreateMsgPort();
        link.signal = exec::AllocSignal(-1);
        link.waitMask = exec::port_signal(link.port) | (1u << link.signal);
        link.rings[0] = {ring.get(), RingSide::Producer};
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return consumerReady; });
        }
        enter_ring(ring.get(), RingSide::Producer, exec::FindTask(nullptr), static_cast<exec::UBYTE>(link.signal));
        const exec::UBYTE bytes[96] = {};
        EXPECT_EQ(core::BufferRingWrite(bytes, sizeof bytes, 0, ring.get()), sizeof bytes);  // two handed over
        {
            std::lock_guard guard(lock);
            producerPort = link.port;
        }
        changed.notify_all();
        exec::Message* message = nullptr;
        while (!(message = exec::GetMsg(link.port)))
            wait_for_work(link);
        leave_ring(ring.get(), RingSide::Producer);
        {
            std::lock_guard guard(lock);
            gotMessage = true;
            done = true;
        }
        changed.notify_all();
        exec::FreeSignal(link.signal);
        exec::DeleteMsgPort(link.port);
    });

    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(kWatchdogSeconds), [&] { return done; })) {
            ADD_FAILURE() << "the consumer was not woken";
            exec::Signal(consumerTask, abandonBit);
        }
    }
    consumer.join();
    producer.join();
    EXPECT_TRUE(gotMessage);
    EXPECT_EQ(taken, 2u);
}

// The same the other way. A producer woken only when 16 buffers are free
// sleeps on a full ring while its consumer has freed fewer; the consumer here
// waits for a message that the producer sends only once it has room again:
// unless wait_for_work wakes the producer first, both wait for ever. The
// watchdog then ends the producer's wait, and the producer still sends.
TEST(RingWakeBeforeWait, AConsumerAboutToWaitForItsPortWakesTheProducerFirst)
{
    core::BufferRingPtr ring(core::BufferRingCreate(32, 64));
    ASSERT_NE(ring, nullptr);
    core::BufferRingWakeProducerEvery(ring.get(), 16);

    std::mutex lock;
    std::condition_variable changed;
    exec::MsgPort* consumerPort = nullptr;  // guarded by lock, as are the ones below
    exec::Task* producerTask = nullptr;
    ULONG abandonBit = 0;
    bool full = false;
    bool roomFound = false;
    bool done = false;

    std::thread producer([&] {
        const exec::BYTE ringBit = exec::AllocSignal(-1);
        const exec::BYTE abandon = exec::AllocSignal(-1);
        enter_ring(ring.get(), RingSide::Producer, exec::FindTask(nullptr), static_cast<exec::UBYTE>(ringBit));
        static exec::UBYTE bytes[64 * 32] = {};
        const ULONG written = core::BufferRingWrite(bytes, sizeof bytes, 0, ring.get());
        EXPECT_EQ(written, 63u * 32u) << "one buffer always stays between the two sides";
        exec::SetSignal(0, 1u << ringBit);
        {
            std::lock_guard guard(lock);
            producerTask = exec::FindTask(nullptr);
            abandonBit = 1u << abandon;
            full = true;
        }
        changed.notify_all();
        bool room = false;
        while (!room) {
            if (exec::Wait((1u << ringBit) | (1u << abandon)) & (1u << abandon))
                break;
            room = core::BufferRingWrite(bytes, 32, 0, ring.get()) == 32;
        }
        exec::MsgPort* to = nullptr;
        {
            std::unique_lock guard(lock);
            roomFound = room;
            changed.wait(guard, [&] { return consumerPort != nullptr; });
            to = consumerPort;
        }
        static exec::Message hello;
        hello = exec::Message{};
        exec::PutMsg(to, &hello);
        leave_ring(ring.get(), RingSide::Producer);
        exec::FreeSignal(ringBit);
        exec::FreeSignal(abandon);
    });

    std::thread consumer([&] {
        WorkerLink link;
        link.port = exec::CreateMsgPort();
        link.signal = exec::AllocSignal(-1);
        link.waitMask = exec::port_signal(link.port) | (1u << link.signal);
        link.rings[0] = {ring.get(), RingSide::Consumer};
        enter_ring(ring.get(), RingSide::Consumer, exec::FindTask(nullptr), static_cast<exec::UBYTE>(link.signal));
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return full; });
        }
        EXPECT_EQ(core::BufferRingNextFull(ring.get()), 0);
        EXPECT_EQ(core::BufferRingNextFull(ring.get()), 1) << "buffer 0 is free: fewer than 16";
        {
            std::lock_guard guard(lock);
            consumerPort = link.port;
        }
        changed.notify_all();
        exec::Message* message = nullptr;
        while (!(message = exec::GetMsg(link.port)))
            wait_for_work(link);
        leave_ring(ring.get(), RingSide::Consumer);
        {
            std::lock_guard guard(lock);
            done = true;
        }
        changed.notify_all();
        exec::FreeSignal(link.signal);
        exec::DeleteMsgPort(link.port);
    });

    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(kWatchdogSeconds), [&] { return roomFound || done; })) {
            ADD_FAILURE() << "the producer was not woken";
            exec::Signal(producerTask, abandonBit);
        }
    }
    consumer.join();
    producer.join();
    EXPECT_TRUE(roomFound);
}

}  // namespace
}  // namespace engine
