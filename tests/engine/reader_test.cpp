// The Reader as a real worker under the server: the test plays the main
// process (the fake main with a scripted answer table) and a fake Writer
// takes the ring, the end of data and the stream breaks. The medium is a
// stand-in over an in-memory stream unless a case says otherwise.
#include "engine/reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "core/buffer_ring.h"
#include "core/indexed_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/medium_reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "operation/run_messages.h"
#include "engine/stream_record.h"
#include "platform/devices/builtin_devices.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/node_pool.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"

namespace engine {
namespace {

using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using Bytes = std::vector<std::uint8_t>;

// Indexes both core::WorkerEntries, which holds what a worker runs, and WorkerCommandPort, where a
// running worker takes its commands.
constexpr LONG kReaderWorker = code_of(core::Worker::Reader);
constexpr LONG kWriterWorker = code_of(core::Worker::Writer);

// --- The fake Writer ------------------------------------------------------------------
// What it took; read by the test once the worker has been stopped.
struct ConsumerSaw {
    Bytes stream;              // every byte that came through the ring
    bool endOfData = false;    // EndOfData
    bool ringEmptyAtEnd = false;
    std::vector<ULONG> skipped;  // the ids of StreamBreak
};
ConsumerSaw consumer;

// Registers as the ring's consumer, publishes its port, then alternates between emptying the ring
// and serving one message. Quit is only noted when it arrives; its reply is the task's last act,
// once the ring and the port table no longer refer to it.
void fake_writer()
{
    exec::MsgPort* port = core::OwnTaskPort();
    const exec::BYTE signal = exec::AllocSignal(-1);
    core::BufferRing* ring = WriterRing;
    // Signal and task change as a pair under the ring's lock, so that code holding the lock never
    // sees one without the other.
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerSignal = static_cast<exec::UBYTE>(signal);
    ring->consumerTask = exec::FindTask(nullptr);
    exec::ReleaseSemaphore(&ring->lock);
    // The port is in the table before the start is reported, so whoever waits for that report can
    // send at once.
    WorkerCommandPort[kWriterWorker] = port;
    core::ReportWorkerStarted(kWriterWorker);

    TaskMessage* quit = nullptr;
    // Own messages still out. Their replies come to this task's port, so the task may not end
    // before each one is back.
    ULONG outstanding = 0;
    auto send = [&](exec::MsgPort* to, LONG command) {
        TaskMessage* message = core::AllocTaskMessage(port);
        message->command = command;
        ++outstanding;
        exec::PutMsg(to, &message->tm_Message);
    };
    // Takes full buffers until the index turns negative. Each adds readLength bytes, so the stream
    // is rebuilt without a trace of where one buffer ended.
    auto drain_ring = [&] {
        for (LONG index; (index = core::BufferRingNextFull(ring)) >= 0;)
            consumer.stream.insert(consumer.stream.end(), ring->buffers[index],
                                   ring->buffers[index] + ring->readLength);
    };
    // Quit alone does not end the loop: if JobFinished is still unreplied when Quit arrives,
    // outstanding is 1 and the loop runs until that reply has been freed.
    while (!quit || outstanding > 0) {
        drain_ring();
        exec::Message* raw = exec::GetMsg(port);
        if (!raw) {
            // Either a message or a full buffer wakes the task. A signal that arrives after the
            // two checks above stays pending, so the wait returns at once and both sources are
            // looked at again.
            exec::Wait(exec::port_signal(port) | (ULONG{1} << signal));
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        // A reply is one of the task's own messages coming back and is freed here; any other
        // message belongs to its sender and has to be replied instead.
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(message);
            --outstanding;
            continue;
        }
        switch (message->command) {
        case code_of(TaskCommand::Quit):
            quit = message;
            continue;
        case code_of(TaskCommand::EndOfData):
            exec::ReplyMsg(raw);
            drain_ring();
            consumer.endOfData = true;
            // Looks once more after the drain: a buffer filled in the meantime would give an index
            // of 0 or more and leave this false.
            consumer.ringEmptyAtEnd = core::BufferRingNextFull(ring) < 0;
            // Sent after the fields above are set, because this notification ends the wait in
            // run() and the test reads them right after it.
            send(engine::NotificationPort, code_of(TaskNotification::JobFinished));
            continue;
        case code_of(TaskCommand::StreamBreak):
            // The id is copied before the reply, which gives the message back to its sender.
            // EntryDone then goes to the Reader as a separate message.
            consumer.skipped.push_back(static_cast<ULONG>(message->argument1));
            exec::ReplyMsg(raw);
            send(WorkerCommandPort[kReaderWorker], code_of(TaskCommand::EntryDone));
            continue;
        default:
            exec::ReplyMsg(raw);
            continue;
        }
    }
    // The ring must forget this consumer before the signal is freed and the task ends; otherwise a
    // producer could signal a task that is gone.
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerSignal = 0;
    ring->consumerTask = nullptr;
    exec::ReleaseSemaphore(&ring->lock);
    WorkerCommandPort[kWriterWorker] = nullptr;
    exec::FreeSignal(signal);
    exec::ReplyMsg(&quit->tm_Message);
}

// --- The in-memory medium ---------------------------------------------------------------
struct MemoryMedium {
    Bytes stream;
    LONG failWith = 0;  // returned by every read when non-zero
    // Atomic because the count is raised in the Reader's task and read in the test's.
    std::atomic<ULONG> reads{0};
};
MemoryMedium medium;

// Stands in for the medium: copies length bytes from the given position, or returns an error and
// leaves the buffer alone. The call is counted first, so failed reads count too.
LONG read_memory(void* buffer, ULONG length, BigSize* position)
{
    ++medium.reads;
    if (medium.failWith)
        return medium.failWith;
    std::uint64_t at = 0;
    // The position is checked before the subtraction, which therefore cannot wrap. With 500 bytes
    // in the stream, a read of 100 at 450 fails because only 50 remain; there are no short reads.
    if (!core::BigSizeToUInt64(position, &at) || at > medium.stream.size() || length > medium.stream.size() - at)
        return kMediumDataMissing;
    std::memcpy(buffer, medium.stream.data() + at, length);
    return 0;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

std::uint64_t count_of(const BigSize& value)
{
    std::uint64_t n = 0;
    EXPECT_TRUE(core::BigSizeToUInt64(&value, &n));
    return n;
}

char* pool_text(selection::NodePoolBlock** pool, std::string_view text)
{
    auto* copy = static_cast<char*>(selection::NodePoolAlloc(pool, static_cast<ULONG>(text.size() + 1)));
    // Copies the characters only. The extra byte asked for above is the terminating zero, which
    // relies on the pool handing out cleared memory.
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// Runs the real ReaderTask against fake_writer, with FakeMain answering requests from the answers
// table. A test fills the volume list and the medium, calls start(), then run(), and checks what
// the consumer saw and the order of messages.
struct ReaderRun : ::testing::Test {
    selection::BackupJob job;
    core::BufferRingPtr ring;
    std::map<LONG, std::deque<LONG>> answers;  // request -> its answers in turn
    std::unique_ptr<test_support::FakeMain> ports;
    std::vector<LONG> order;  // requests (as +code) and notifications (as -code) as they came
    std::vector<ReaderFileState> states;

    void SetUp() override
    {
        core::Settings.medium = 1;
        // The consumer, the medium and the engine's run state are globals that outlive a fixture,
        // so each test starts by resetting them.
        consumer = ConsumerSaw{};
        medium.stream.clear();
        medium.failWith = 0;
        medium.reads = 0;
        set_medium_stream_reader(read_memory);
        reset_restore_state();
        clear_restore_nodes();
        CurrentBackupJob = &job;
        ring.reset(core::BufferRingCreate(10240, 8));
        // With no Unpacker stage both ends share one ring: what the Reader fills is what the fake
        // Writer drains.
        ReaderRing = WriterRing = ring.get();
        NoUnpackerStage = true;
        selection::RestoreVolumeList = core::CreateIndexedList(nullptr, 20, 5);
        ports = std::make_unique<test_support::FakeMain>();
        ports->script.answer = [this](const operation::SeenRequest& seen) -> std::optional<LONG> {
            order.push_back(seen.code);
            auto& queue = answers[seen.code];
            // Each request uses up one answer. With {kFirst} queued, the first request of that
            // code gets kFirst and a second one gets no answer from here.
            if (queue.empty())
                return std::nullopt;
            const LONG answer = queue.front();
            queue.pop_front();
            return answer;
        };
        ports->observe = [this](const TaskMessage& message) {
            // The minus sign keeps notifications apart from requests, so one list can show their
            // relative order.
            order.push_back(-message.command);
            if (message.command == code_of(TaskNotification::ReaderState))
                states.push_back(get_reader_file_state(message));
        };
        ASSERT_TRUE(ports->open());
        devices::register_builtin_devices();
        ASSERT_TRUE(core::open_timer_templates());
        core::WorkerEntries[kReaderWorker] = ReaderTask;
        core::WorkerEntries[kWriterWorker] = fake_writer;
    }

    void TearDown() override
    {
        // The workers go first, since they use the ports, the volume list and the ring that the
        // lines below take away. The list may name a worker that a test never started.
        ports->stop_workers({core::Worker::Reader, core::Worker::Writer});
        ports.reset();
        core::close_timer_templates();
        set_medium_stream_reader(nullptr);
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
        ReaderRing = WriterRing = nullptr;
        CurrentBackupJob = nullptr;
        clear_restore_nodes();
        core::Settings.medium = 1;
        core::Settings.blockDeviceMedium = 0;
    }

    // A volume of the restore list with a root directory; destination or not.
    selection::VolumeEntry* add_volume(const char* name, bool destination, bool marked)
    {
        selection::VolumeEntry* entry = selection::alloc_volume_entry(name);
        entry->origin = selection::kOriginCatalog;
        entry->type = selection::kVolumeVolume;
        if (destination) {
            entry->destinationPath = static_cast<char*>(exec::AllocVec(8, exec::MEMF_CLEAR));
            std::strcpy(entry->destinationPath, "Dest:");
        }
        auto* root = selection::node_pool_new<selection::DirNode>(&entry->poolCurrent);
        // Taken only after the first allocation, which is handed the address of poolCurrent and so
        // can set it to the first block.
        entry->poolFirst = entry->poolCurrent;
        root->name = pool_text(&entry->poolCurrent, name);
        // Counts the terminating zero: "Work:" gives 6.
        root->nameSize = static_cast<selection::UWORD>(std::strlen(name) + 1);
        root->flags = marked ? selection::kDirMarked : 0;
        root->id = selection::next_node_id();
        entry->root = root;
        core::AddIndexedNode(selection::RestoreVolumeList, &entry->head);
        return entry;
    }

    // A selected file in dir whose record and data stand in the medium at `at`.
    selection::FileNode* add_file(selection::VolumeEntry* entry, const char* name, const Bytes& data, std::uint64_t at)
    {
        auto* file = selection::node_pool_new<selection::FileNode>(&entry->poolCurrent);
        file->parent = entry->root;
        file->name = pool_text(&entry->poolCurrent, name);
        file->nameSize = static_cast<exec::UBYTE>(std::strlen(name) + 1);
        file->size = big(data.size());
        file->status = selection::kFileSelected;
        file->inputPosition = big(at);
        file->outputPosition = big(at);
        // The record, the name with its zero and the data lie back to back. For "f" with 7 bytes
        // of data this is kFileNodeSize + 2 + 7.
        file->storedSize = big(selection::kFileNodeSize + file->nameSize + data.size());
        file->id = selection::next_node_id();
        // Goes in at the head, so files added later come earlier in the directory's list.
        file->next = entry->root->firstFile;
        entry->root->firstFile = file;
        // Encoded only now, when sizes, positions and id are set, so that the record in the medium
        // agrees with the node.
        Bytes record(selection::kFileNodeSize);
        exec::BeWriter out(record);
        selection::EncodeFileNode(out, *file);
        // Fills the gap up to `at` with zeros. The bytes are then appended, so `at` must not lie
        // below the stream's present end, or the file would not stand at its inputPosition.
        if (medium.stream.size() < at)
            medium.stream.resize(at);
        medium.stream.insert(medium.stream.end(), record.begin(), record.end());
        medium.stream.insert(medium.stream.end(), name, name + file->nameSize);
        medium.stream.insert(medium.stream.end(), data.begin(), data.end());
        return file;
    }

    // The Writer starts first, so its port and ring registration are in place before the Reader
    // runs. Tests that move no data do without it.
    void start(bool withWriter = true)
    {
        if (withWriter) {
            ASSERT_NE(core::StartWorkerTask(kWriterWorker), nullptr);
        }
        ASSERT_NE(core::StartWorkerTask(kReaderWorker), nullptr);
        ASSERT_NE(WorkerCommandPort[kReaderWorker], nullptr) << "the port is published before the start is reported";
    }

    // Sends a command to the Reader and serves until the job has ended (JobFinished
    // or JobUnfinished).
    void run(TaskCommand command)
    {
        ports->send_and_wait(core::Worker::Reader, code_of(command));
        // The condition is never true, so only the end of the job or the 30 seconds can end the
        // wait.
        EXPECT_TRUE(ports->serve_until([] { return false; }, std::chrono::seconds(30))) << "the job did not end in time";
    }

    bool notified(TaskNotification code) const
    {
        return std::find(order.begin(), order.end(), -code_of(code)) != order.end();
    }
};

constexpr LONG kFirst = code_of(TaskAnswer::First);

}  // namespace

TEST_F(ReaderRun, AnEmptySelectionSendsEndOfDataAtOnce)
{
    add_volume("Unmarked:", true, false);
    add_volume("NoDestination:", false, true);  // marked, but nowhere to go: passed over
    start();
    run(TaskCommand::Start);
    EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
    EXPECT_TRUE(consumer.endOfData);
    EXPECT_TRUE(consumer.stream.empty()) << "the consumer sees an empty stream";
    EXPECT_TRUE(consumer.ringEmptyAtEnd) << "7 comes after the last of the ring";
    // Volumes that are passed over cost no access to the medium.
    EXPECT_EQ(medium.reads, 0u);
    EXPECT_EQ(count_of(RestoreStatistics.readerHandedOn), 0u);
    EXPECT_FALSE(notified(TaskNotification::JobUnfinished));
}

// The entries go behind their headers; the count of bytes handed on goes to
// the statistics and the backup's own JobHeader keeps its break position.
TEST_F(ReaderRun, APassHandsOnEveryMarkedEntryAndCountsTheBytes)
{
    // An arbitrary mark that the pass must leave as it is.
    job.header.breakOutput = big(777);
    selection::VolumeEntry* work = add_volume("Work:", true, true);
    const Bytes data = {'d', 'a', 't', 'a', '!', 0, 0xFF};
    // At 300 the file has 300 zero bytes before it, so reading from the wrong place would show in
    // the data.
    selection::FileNode* file = add_file(work, "f", data, 300);
    start();
    run(TaskCommand::Start);
    EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
    ASSERT_TRUE(consumer.endOfData);

    Bytes expected;
    auto header = [&](WORD type, ULONG id, std::uint64_t length) {
        std::array<exec::UBYTE, kStreamRecordHeaderSize> bytes{};
        encode_stream_record_header(bytes, StreamRecordHeader{type, id, big(length)});
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    // The root directory is a bare header of length 0; the file is a header of length 7 and its 7
    // bytes. The node record and name stored in the medium are not handed on.
    header(work->root->nodeType, work->root->id, 0);
    header(file->nodeType, file->id, data.size());
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(consumer.stream, expected);
    EXPECT_EQ(count_of(RestoreStatistics.readerHandedOn), expected.size());
    EXPECT_EQ(count_of(job.header.breakOutput), 777u) << "JobHeader +126 is the backup's, not a statistic";
}

// A medium whose reader is not built in: the Reader still reports its start,
// and every job it is given refuses with ReaderGaveUp and then JobUnfinished.
TEST_F(ReaderRun, AMediumThatCannotBeSetUpStillReportsTheStart)
{
    struct Case {
        const char* name;
        UBYTE medium;
        UBYTE blockDevice;
        TaskCommand command;
    };
    const Case cases[] = {
        {"tape, directory", 2, 0, TaskCommand::ReadCatalog},
        {"tape, read pass", 2, 0, TaskCommand::Start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so each case tears that down and builds
        // anew; the last case is left for the framework's own TearDown.
        TearDown();
        SetUp();
        // Has to follow SetUp, which installs read_memory.
        set_medium_stream_reader(nullptr);
        core::Settings.medium = c.medium;
        core::Settings.blockDeviceMedium = c.blockDevice;
        add_volume("Work:", true, true);
        answers[code_of(TaskRequest::ReaderGaveUp)] = {kFirst};
        start();
        run(c.command);
        // SetUp made a new FakeMain, so only this case's requests are counted.
        ASSERT_EQ(ports->requests.size(), 1u);
        EXPECT_EQ(ports->requests[0].code, code_of(TaskRequest::ReaderGaveUp));
        EXPECT_EQ(ports->requests[0].argument1, kMediumNotAvailable);
        EXPECT_TRUE(notified(TaskNotification::JobUnfinished));
        EXPECT_FALSE(consumer.endOfData);
    }
}

TEST_F(ReaderRun, AbortWhileIdleSendsUnfinished)
{
    start(false);
    run(TaskCommand::Abort);
    // Comparing the whole list also shows that Abort raises no request and no second notification.
    EXPECT_EQ(order, std::vector<LONG>{-code_of(TaskNotification::JobUnfinished)});
    EXPECT_TRUE(ports->failures.empty());
}

// Results of -3 and below ask 54 with the result, and only after its answer send 21.
TEST_F(ReaderRun, OutOfMemoryAsksRequest54AndThenSendsUnfinished)
{
    selection::VolumeEntry* work = add_volume("Work:", true, true);
    add_file(work, "f", Bytes(100, 1), 200);
    medium.failWith = code_of(core::PumpResult::OutOfMemory);
    answers[code_of(TaskRequest::ReaderGaveUp)] = {kFirst};
    start();
    run(TaskCommand::Start);
    ASSERT_EQ(ports->requests.size(), 1u);
    EXPECT_EQ(ports->requests[0].argument1, -3);
    const auto at54 = std::find(order.begin(), order.end(), code_of(TaskRequest::ReaderGaveUp));
    const auto at21 = std::find(order.begin(), order.end(), -code_of(TaskNotification::JobUnfinished));
    ASSERT_NE(at54, order.end());
    ASSERT_NE(at21, order.end());
    EXPECT_LT(at54, at21);
    EXPECT_FALSE(consumer.endOfData);
    // Shows that the failure came from a read and not from the set-up before it.
    EXPECT_GT(medium.reads, 0u);
}

// Quit in the idle loop: the quit comes back while the Reader still waits
// for a message of its own (the held JobUnfinished), so before its clean-up; the exit
// semaphore is held from then until the Reader is gone.
TEST_F(ReaderRun, QuitWhileIdleIsRepliedBeforeTheCleanUp)
{
    start(false);
    ports->send_and_wait(core::Worker::Reader, code_of(TaskCommand::Abort));
    // The notification is taken by hand instead of through run(), so that it stays unreplied and
    // the Reader has a message out when Quit arrives.
    exec::WaitPort(engine::NotificationPort);
    exec::Message* held = exec::GetMsg(engine::NotificationPort);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(core::as_task_message(held)->command, code_of(TaskNotification::JobUnfinished));

    exec::MsgPortPtr replies(exec::CreateMsgPort());
    // Lives on the stack, so the test may not return before the Reader has replied it; both paths
    // below make sure of that.
    TaskMessage quit{};
    quit.tm_Message.mn_ReplyPort = replies.get();
    quit.tm_Message.mn_Length = sizeof(TaskMessage);
    quit.command = code_of(TaskCommand::Quit);
    exec::PutMsg(WorkerCommandPort[kReaderWorker], &quit.tm_Message);
    // Shares the reply port with the quit, so whichever message arrives first tells whether the
    // Reader answered or the 30 seconds ran out.
    core::timerequest* watchdog = core::StartTimerRequest(core::VBlankTimerTemplate, 30, 0, replies.get());
    exec::Message* first = nullptr;
    while (!(first = exec::GetMsg(replies.get())))
        exec::WaitPort(replies.get());
    const bool timedOut = watchdog && first == &watchdog->tr_node.io_Message;
    EXPECT_FALSE(timedOut) << "the quit must come back while the Reader's own message is still out";
    if (!timedOut) {
        EXPECT_EQ(first, &quit.tm_Message);
        if (exec::AttemptSemaphore(&ReaderExitSemaphore)) {
            ADD_FAILURE() << "the Reader holds its exit semaphore until its end";
            exec::ReleaseSemaphore(&ReaderExitSemaphore);
        }
        EXPECT_EQ(WorkerCommandPort[kReaderWorker], nullptr) << "no command may reach a Reader on its way out";
    }

    // Gives the Reader back the message it waits for, so that it can finish.
    exec::ReplyMsg(held);
    // Here the timer request has already come back, so it is freed and not stopped, and the quit
    // still has to be collected.
    if (timedOut) {
        core::FreeTimerRequest(watchdog);
        watchdog = nullptr;
        while (exec::GetMsg(replies.get()) != &quit.tm_Message)
            exec::WaitPort(replies.get());
    }
    exec::ObtainSemaphore(&ReaderExitSemaphore);  // the Reader's last act releases it
    exec::ReleaseSemaphore(&ReaderExitSemaphore);
    if (watchdog)
        core::StopTimerRequest(watchdog);
}

}  // namespace engine
