// The Receiver over the real server, ports and ring, fed by a fake Sender
// that puts a synthetic stream (header part, data part, section break,
// trailing header part, end of data). The test plays the main process: it
// starts both, sends the start commands and answers requests from a script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/file_medium.h"
#include "engine/file_medium_header.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/worker_support.h"
#include "operation/run_messages.h"
#include "platform/devices/builtin_devices.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/exec/tasks.h"
#include "tests/support/fake_main.h"

using namespace engine;
using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;

namespace fs = std::filesystem;

namespace {

// --- The fake Sender ------------------------------------------------------------------
// What it puts, set by the test before the start; read only by the fake Sender.
struct StreamPlan {
    std::vector<std::uint8_t> header;    // the leading header part (JobHeader +100 bytes)
    std::vector<std::uint8_t> data;      // the data part
    std::vector<std::uint8_t> trailing;  // the trailing header part, as long as the header
};
StreamPlan plan;

// What the fake Sender saw when Continue came; read by the test after the run.
struct SenderSaw {
    bool continued = false;
    BigSize breakOutput;
    BigSize breakInput;
    ULONG mediaUsed = 0;
    bool sawUnknownReply = false;
};
SenderSaw saw;

constexpr LONG kUnknownCommand = 4711;

void fake_sender()
{
    exec::MsgPort* port = core::OwnTaskPort();
    const exec::BYTE signal = exec::AllocSignal(-1);
    core::BufferRing* ring = ReceiverRing;
    exec::ObtainSemaphore(&ring->lock);
    ring->producerSignal = static_cast<exec::UBYTE>(signal);
    ring->producerTask = exec::FindTask(nullptr);
    exec::ReleaseSemaphore(&ring->lock);
    WorkerCommandPort[code_of(core::Worker::Sender)] = port;
    core::ReportWorkerStarted(code_of(core::Worker::Sender));

    TaskMessage* quit = nullptr;
    bool started = false, aborted = false;
    ULONG outstanding = 0;
    const ULONG mask = exec::port_signal(port) | (ULONG{1} << signal);
    auto serve = [&](bool block) {
        if (block)
            exec::Wait(mask);
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = core::as_task_message(raw);
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                if (message->command == kUnknownCommand)
                    saw.sawUnknownReply = true;
                core::FreeTaskMessage(message);
                --outstanding;
                continue;
            }
            switch (message->command) {
            case code_of(TaskCommand::Quit):
                quit = message;
                continue;
            case code_of(TaskCommand::Start):
                started = true;
                break;
            case code_of(TaskCommand::Abort):
                aborted = true;
                break;
            case code_of(TaskCommand::Continue):
                saw.continued = true;
                saw.breakOutput = CurrentBackupJob->header.breakOutput;
                saw.breakInput = CurrentBackupJob->header.breakInput;
                saw.mediaUsed = CurrentBackupJob->header.mediaUsed;
                break;
            default:
                break;
            }
            exec::ReplyMsg(raw);
        }
    };
    auto running = [&] { return !quit && !aborted; };
    auto put = [&](const std::vector<std::uint8_t>& bytes) {
        ULONG at = 0;
        while (running() && at < bytes.size()) {
            at = core::BufferRingWrite(bytes.data(), static_cast<ULONG>(bytes.size()), at, ring);
            if (at < bytes.size())
                serve(true);
        }
    };
    auto send = [&](LONG command) {
        TaskMessage* message = core::AllocTaskMessage(port);
        message->command = command;
        ++outstanding;
        exec::PutMsg(WorkerCommandPort[code_of(core::Worker::Receiver)], &message->tm_Message);
    };

    while (running() && !started)
        serve(true);
    send(kUnknownCommand);
    put(plan.header);
    put(plan.data);
    if (running()) {
        core::BufferRingFinishWrite(ring);
        send(code_of(TaskCommand::SectionBreak));
    }
    while (running() && !saw.continued)
        serve(true);
    put(plan.trailing);
    if (running()) {
        core::BufferRingFinishWrite(ring);
        send(code_of(TaskCommand::EndOfData));
    }
    while (!quit || outstanding > 0)
        serve(true);

    exec::ObtainSemaphore(&ring->lock);
    ring->producerSignal = 0;
    ring->producerTask = nullptr;
    exec::ReleaseSemaphore(&ring->lock);
    WorkerCommandPort[code_of(core::Worker::Sender)] = nullptr;
    exec::FreeSignal(signal);
    exec::ReplyMsg(&quit->tm_Message);
}

// --- The main process ---------------------------------------------------------------
using Seen = operation::SeenRequest;

struct Answer {
    LONG answer = code_of(TaskAnswer::First);
    std::function<void(const Seen&)> before;  // run on the main process before answering
};

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * seed + i / 251 + seed) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ReceiverRun : ::testing::Test {
    std::string top;
    std::string volume;  // host root of volume Backup:
    std::map<LONG, std::deque<Answer>> script;
    std::vector<Seen> requests;
    std::vector<LONG> notifications;
    std::vector<std::string> nextNames;  // what the file requester gives, in turn
    std::size_t chosen = 0;
    selection::BackupJob job;
    core::BufferRingPtr ring;
    std::unique_ptr<test_support::FakeMain> main;
    ULONG lastNameChanges = 0;
    bool holdStates = false;  // each ReceiverState is replied only when the next one (or the end) comes
    BigSize lastStatePosition{};

    void SetUp() override
    {
        char pattern_text[] = "/tmp/brisolk-receiver-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern_text), nullptr);
        top = fs::canonical(pattern_text).string();
        volume = top + "/backup";
        fs::create_directories(volume);
        std::ofstream(top + "/mountlist") << "volume Backup root=" << volume << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();

        script.clear();
        requests.clear();
        notifications.clear();
        nextNames.clear();
        chosen = 0;
        lastNameChanges = 0;
        holdStates = false;
        lastStatePosition = BigSize{};
        core::Settings.medium = 1;
        set_path("Backup:set.001");
        job.header.date = {17500, 700, 10};
        job.header.random = 0x1234567;
        job.header.infoSize = 3000;
        CurrentBackupJob = &job;
        NoPackerStage = true;
        ring.reset(core::BufferRingCreate(10240, 8));
        ReceiverRing = ring.get();

        plan.header = pattern(job.header.infoSize, 3);
        plan.data = pattern(100'000, 7);
        plan.trailing = pattern(job.header.infoSize, 11);
        saw = SenderSaw{};

        open_main();
        core::WorkerEntries[code_of(core::Worker::Sender)] = fake_sender;
        core::WorkerEntries[code_of(core::Worker::Receiver)] = ReceiverTask;
        set_medium_file_chooser([this](std::string& path) {
            if (chosen >= nextNames.size())
                return false;
            path = nextNames[chosen++];
            return true;
        });
    }

    void TearDown() override
    {
        main.reset();
        core::close_timer_templates();
        set_medium_file_chooser(nullptr);
        set_file_medium_size_limit(0);
        dos::clear_volume_room();
        ReceiverRing = nullptr;
        CurrentBackupJob = nullptr;
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // A ring of `count` 10,240-byte buffers instead of the fixture's 8.
    void use_ring(ULONG count)
    {
        ring.reset(core::BufferRingCreate(10240, count));
        ReceiverRing = ring.get();
    }

    static void set_path(const std::string& path)
    {
        core::Settings.backupPath.fill(0);
        path.copy(core::Settings.backupPath.data(), core::Settings.backupPath.size() - 1);
    }

    void expect(TaskRequest code, LONG answer, std::function<void(const Seen&)> before = {})
    {
        script[code_of(code)].push_back(Answer{answer, std::move(before)});
    }

    // The main process: the script answers, the states are taken (and held
    // back when the user interface is slow).
    void open_main()
    {
        main = std::make_unique<test_support::FakeMain>();
        main->script.answer = [this](const Seen& seen) -> std::optional<LONG> {
            auto& queue = script[seen.code];
            if (queue.empty()) {
                ADD_FAILURE() << "unexpected request " << seen.code << " " << seen.text;
                return code_of(TaskAnswer::Quit);  // an unexpected request ends the run
            }
            Answer next = queue.front();
            queue.pop_front();
            if (next.before)
                next.before(seen);
            return next.answer;
        };
        main->observe = [this](const TaskMessage& message) {
            if (message.command != code_of(TaskNotification::ReceiverState))
                return;
            lastStatePosition = get_receiver_file_state(message).position;
            if (get_receiver_file_state(message).nameIncluded)
                ++lastNameChanges;
        };
        main->hold = [this](const TaskMessage& message) {
            if (!holdStates)
                return false;
            // The user interface is slow: a state comes back with the next one, or with the end.
            const LONG code = message.command;
            if (code == code_of(TaskNotification::ReceiverState) || code == code_of(TaskNotification::JobFinished) ||
                code == code_of(TaskNotification::JobUnfinished))
                main->release_held();
            return code == code_of(TaskNotification::ReceiverState);
        };
        ASSERT_TRUE(main->open());
    }

    void send_and_wait(LONG worker, LONG command) { main->send_and_wait(static_cast<core::Worker>(worker), command); }

    // Serves both ports until the Receiver's JobFinished or JobUnfinished, or the watchdog.
    void serve()
    {
        if (!main->serve_until([] { return false; }))
            ADD_FAILURE() << "the run did not end in time";
        requests = main->requests;
        notifications = main->notifications;
    }

    // One whole run: start both workers, start their jobs, serve, stop them.
    void run()
    {
        devices::register_builtin_devices();
        ASSERT_TRUE(core::open_timer_templates());
        ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Sender)), nullptr);
        ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Receiver)), nullptr);
        send_and_wait(code_of(core::Worker::Sender), code_of(TaskCommand::Start));
        send_and_wait(code_of(core::Worker::Receiver), code_of(TaskCommand::Start));
        serve();
        stop();
    }

    void stop()
    {
        if (std::find(notifications.begin(), notifications.end(), code_of(TaskNotification::JobUnfinished)) !=
            notifications.end())
            main->send(core::Worker::Sender, code_of(TaskCommand::Abort));
        main->stop_workers({core::Worker::Receiver, core::Worker::Sender});
    }

    std::vector<LONG> request_codes() const
    {
        std::vector<LONG> codes;
        for (const Seen& seen : requests)
            codes.push_back(seen.code);
        return codes;
    }

    // The stream as the set must hold it: the trailing header part over the
    // leading one, then the data part.
    std::vector<std::uint8_t> expected_stream() const
    {
        std::vector<std::uint8_t> bytes = plan.trailing;
        bytes.insert(bytes.end(), plan.data.begin(), plan.data.end());
        return bytes;
    }

    // Reads the set's files in order, checks each header, returns the data bytes.
    std::vector<std::uint8_t> read_set(const std::vector<std::string>& hostNames)
    {
        std::vector<std::uint8_t> stream;
        for (std::size_t i = 0; i < hostNames.size(); ++i) {
            SCOPED_TRACE(hostNames[i]);
            const std::vector<std::uint8_t> file = read_host(volume + "/" + hostNames[i]);
            if (file.size() < kFileMediumHeaderSize) {
                ADD_FAILURE() << "no header";
                return {};
            }
            exec::BeReader in(std::span<const std::uint8_t>(file.data(), kFileMediumHeaderSize));
            FileMediumHeader header;
            EXPECT_EQ(DecodeFileMediumHeader(in, &header), FileMediumHeaderError::None);
            EXPECT_EQ(header.fileNumber, i + 1);
            EXPECT_TRUE(same_backup_set(header, job.header));
            ULONG first = 0;
            EXPECT_TRUE(core::BigSizeToUInt(&header.firstPosition, &first));
            EXPECT_EQ(first, stream.size()) << "header +12 is the stream position of the file's first data byte";
            stream.insert(stream.end(), file.begin() + kFileMediumHeaderSize, file.end());
        }
        return stream;
    }
};

constexpr LONG kFirst = code_of(TaskAnswer::First);    // Retry, Overwrite, Medium changed
constexpr LONG kSecond = code_of(TaskAnswer::Second);  // Change path

}  // namespace

TEST_F(ReceiverRun, OneFileHoldsTheStreamWithTheInfoPartOverItsStart)
{
    run();
    EXPECT_TRUE(requests.empty());
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
    EXPECT_EQ(read_set({"set.001"}), expected_stream());
    EXPECT_EQ(fs::directory_iterator(volume)->path().filename(), "set.001");

    // Before Continue the break positions are the stream position of the break.
    ASSERT_TRUE(saw.continued);
    ULONG output = 0, input = 0;
    ASSERT_TRUE(core::BigSizeToUInt(&saw.breakOutput, &output));
    ASSERT_TRUE(core::BigSizeToUInt(&saw.breakInput, &input));
    EXPECT_EQ(output, plan.header.size() + plan.data.size());
    EXPECT_EQ(input, output);
    EXPECT_EQ(saw.mediaUsed, 1u);
    EXPECT_TRUE(saw.sawUnknownReply) << "a command the Receiver does not know comes back replied";
    EXPECT_TRUE(PackedHeaderLength.known);
    EXPECT_GE(lastNameChanges, 2u) << "the name is shown for the file and again for the info pass";
}

// A user interface that holds each state until the next one arrives: the
// states in between wait, yet every new name and the final position arrive.
TEST_F(ReceiverRun, StatesWaitForTheUserInterfaceButTheLastOneIsExact)
{
    run();
    const auto states = [&] { return std::count(notifications.begin(), notifications.end(), code_of(TaskNotification::ReceiverState)); };
    const auto prompt = states();
    const BigSize end = lastStatePosition;
    const ULONG names = lastNameChanges;
    TearDown();
    SetUp();
    holdStates = true;
    run();
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
    EXPECT_EQ(read_set({"set.001"}), expected_stream());
    // Held, an ordinary state waits for the one before: only those that
    // must arrive (a new name) and the final one go out besides the first.
    // (How many a prompt interface gets depends on timing; never fewer.)
    EXPECT_LE(states(), static_cast<long>(names) + 2);
    EXPECT_LE(states(), prompt);
    EXPECT_EQ(lastNameChanges, names);
    EXPECT_EQ(std::memcmp(&lastStatePosition, &end, sizeof end), 0) << "the final state is always sent";
    ULONG final = 0;
    ASSERT_TRUE(core::BigSizeToUInt(&lastStatePosition, &final));
    EXPECT_EQ(final, plan.header.size() + plan.data.size() + plan.trailing.size());
}

// A small volume forces file 2; the size limit forces file 3 onto a name
// that a foreign file holds.
TEST_F(ReceiverRun, TheSetSplitsOverAFullVolumeAndTheSizeLimit)
{
    const std::int64_t kRoom = 48 * 1024;
    dos::set_volume_room("Backup", kRoom);
    set_file_medium_size_limit(45'000);
    nextNames = {"Backup:set.002", "Backup:set.003"};
    std::ofstream(volume + "/set.003") << "not a backup";
    std::ofstream(volume + "/keep.txt") << "someone else's";

    expect(TaskRequest::NoDeviceInformation, kFirst);  // the first Info fails once
    dos::set_volume_room("Backup", kRoom, 0, dos::ERROR_NOT_A_DOS_DISK);
    script[code_of(TaskRequest::NoDeviceInformation)].front().before = [&](const Seen&) {
        dos::set_volume_room("Backup", kRoom);
    };
    // File 1 fills the volume; a new medium comes, the same name is a file of this set.
    expect(TaskRequest::DeviceFull, kFirst, [](const Seen&) { dos::set_volume_room("Backup", 10 << 20); });
    expect(TaskRequest::FileNumberOfSet, kSecond);
    // File 2 reaches the size limit; the next name holds a foreign file.
    expect(TaskRequest::FileSizeLimit, kSecond);
    expect(TaskRequest::FileExists, kFirst);
    run();

    const std::vector<LONG> wanted = {45, 46, 123, 122, 47};
    EXPECT_EQ(request_codes(), wanted);
    ASSERT_EQ(requests.size(), wanted.size());
    EXPECT_EQ(requests[0].text, "Backup:");
    EXPECT_EQ(requests[0].argument2, dos::ERROR_NOT_A_DOS_DISK);
    EXPECT_EQ(requests[2].text, "Backup:set.001");
    EXPECT_EQ(requests[2].argument2, 1) << "123 carries the file's number";
    EXPECT_EQ(requests[3].text, "Backup:set.002");
    EXPECT_EQ(requests[4].text, "Backup:set.003");
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
    EXPECT_EQ(read_set({"set.001", "set.002", "set.003"}), expected_stream());
    EXPECT_LT(fs::file_size(volume + "/set.002") - kFileMediumHeaderSize, 45'000u);
    EXPECT_EQ(saw.mediaUsed, 3u);
    EXPECT_TRUE(fs::exists(volume + "/keep.txt"));
}

// The user's limit on a file counts the whole file, its header included;
// a block larger than what a file may hold goes in pieces, each filling a
// file to the limit. A limit without room for the header and a byte is refused.
TEST_F(ReceiverRun, TheSizeLimitCountsTheWholeFileHeaderIncluded)
{
    EXPECT_FALSE(set_file_medium_size_limit(kFileMediumHeaderSize));
    EXPECT_FALSE(set_file_medium_size_limit(1));
    EXPECT_TRUE(set_file_medium_size_limit(kFileMediumSmallestLimit));
    constexpr ULONG kLimit = 5000;  // below the ring's 10,240-byte blocks
    ASSERT_TRUE(set_file_medium_size_limit(kLimit));
    std::vector<std::string> names = {"set.001"};
    for (int n = 2; n <= 60; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "set.%03d", n);
        names.emplace_back(name);
        nextNames.push_back(std::string("Backup:") + name);
        expect(TaskRequest::FileSizeLimit, kSecond);
    }
    run();
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
    const std::size_t files = saw.mediaUsed;
    ASSERT_GT(files, 2u);
    names.resize(files);
    std::size_t full = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto size = fs::file_size(volume + "/" + name);
        EXPECT_LE(size, kLimit);
        full += size == kLimit ? 1 : 0;
    }
    EXPECT_GE(full, files / 2) << "pieces of the 10,240-byte blocks fill their files";
    ASSERT_LT(files, nextNames.size() + 1);
    EXPECT_FALSE(fs::exists(volume + "/" + nextNames[files - 1].substr(7))) << "no file beyond the set";
    EXPECT_EQ(read_set(names), expected_stream());
}

// A full volume in the middle of a block and in the middle of the header:
// each retry goes on from where the file really ends.
TEST_F(ReceiverRun, WritesThatFailPartWayAreRetriedWithoutDuplicatingBytes)
{
    struct Case {
        const char* name;
        std::int64_t room;  // real room; Info claims 1 MB more
    };
    const Case cases[] = {{"mid-block", 170 + 3 * 10240 + 4000}, {"mid-header", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        dos::set_volume_room("Backup", c.room, 1 << 20);
        expect(TaskRequest::FileWriteError, kFirst, [](const Seen& request) {
            EXPECT_EQ(request.argument2, dos::ERROR_DISK_FULL);
            dos::clear_volume_room();
        });
        run();
        EXPECT_EQ(request_codes(), std::vector<LONG>{50});
        EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
        EXPECT_EQ(read_set({"set.001"}), expected_stream());
    }
}

// An abort in a request ends the job unfinished: every file of this job goes,
// files it did not make stay.
TEST_F(ReceiverRun, AnAbortedJobDeletesTheFilesItMadeAndNoOther)
{
    dos::set_volume_room("Backup", 48 * 1024);
    nextNames = {"Backup:set.002"};
    std::ofstream(volume + "/keep.txt") << "someone else's";
    expect(TaskRequest::DeviceFull, kFirst, [](const Seen&) { dos::set_volume_room("Backup", 20 * 1024); });
    expect(TaskRequest::FileNumberOfSet, kSecond);
    expect(TaskRequest::DeviceFull, code_of(TaskAnswer::Quit));  // the abort answer
    run();
    EXPECT_EQ(request_codes(), (std::vector<LONG>{46, 123, 46}));
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobUnfinished));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(volume))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
}

TEST_F(ReceiverRun, AbortWhileIdleSendsUnfinished)
{
    ASSERT_NE(core::StartWorkerTask(code_of(core::Worker::Receiver)), nullptr);
    send_and_wait(code_of(core::Worker::Receiver), code_of(TaskCommand::Abort));
    serve();
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.front(), code_of(TaskNotification::JobUnfinished));
    main->stop_workers({core::Worker::Receiver});
}

// A foreign file is overwritten only on Overwrite: Cancel and a declined
// cancel question ask again, and Change path leaves it as it was.
TEST_F(ReceiverRun, AForeignFileIsNeverOverwrittenWithoutAYes)
{
    std::ofstream(volume + "/set.001") << "not a backup";
    nextNames = {"Backup:other.001"};
    expect(TaskRequest::FileExists, code_of(TaskAnswer::Cancel));
    expect(TaskRequest::CancelQuestion, kFirst);  // resume the backup
    expect(TaskRequest::FileExists, kSecond);
    run();
    EXPECT_EQ(request_codes(), (std::vector<LONG>{47, 19, 47}));
    EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
    EXPECT_EQ(read_host(volume + "/set.001"), (std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
    EXPECT_EQ(read_set({"other.001"}), expected_stream());
}

// A leading header part longer than file 1: the info part goes over file 1 up
// to its old end and on over the start of file 2, never past what they held.
TEST_F(ReceiverRun, TheInfoPartFollowsTheFilesItSpans)
{
    job.header.infoSize = 15'000;
    plan.header = pattern(job.header.infoSize, 3);
    plan.trailing = pattern(job.header.infoSize, 11);
    dos::set_volume_room("Backup", 26'000);
    nextNames = {"Backup:set.002"};
    expect(TaskRequest::DeviceFull, kFirst, [](const Seen&) { dos::set_volume_room("Backup", 10 << 20); });
    expect(TaskRequest::FileNumberOfSet, kSecond);
    run();
    EXPECT_EQ(request_codes(), (std::vector<LONG>{46, 123}));
    EXPECT_EQ(fs::file_size(volume + "/set.001"), kFileMediumHeaderSize + 10'240u);
    EXPECT_EQ(read_set({"set.001", "set.002"}), expected_stream());
}

// A ring of two hands the Receiver one buffer at a time; a ring of 40 lets
// it take runs of 16. Full volumes, failed writes and size limits in the
// middle of a run give the same requests and the same set either way.
TEST_F(ReceiverRun, RunsOfBuffersMeetTheSameRequestsAsSingleOnes)
{
    struct Case {
        const char* name;
        std::function<void(ReceiverRun&)> arrange;
    };
    const Case cases[] = {
        {"a write fails in the middle of a run",
         [](ReceiverRun& t) {
             dos::set_volume_room("Backup", 170 + 20 * 10240 + 4000, 1 << 20);
             t.expect(TaskRequest::FileWriteError, kFirst, [](const Seen&) { dos::clear_volume_room(); });
         }},
        {"the volume fills in the middle of a run",
         [](ReceiverRun& t) {
             dos::set_volume_room("Backup", 200 * 1024);
             t.nextNames = {"Backup:set.002"};
             t.expect(TaskRequest::DeviceFull, kFirst, [](const Seen&) { dos::set_volume_room("Backup", 10 << 20); });
             t.expect(TaskRequest::FileNumberOfSet, kSecond);
         }},
        {"the size limit falls in the middle of a run",
         [](ReceiverRun& t) {
             set_file_medium_size_limit(150'000);
             t.nextNames = {"Backup:set.002", "Backup:set.003"};
             t.expect(TaskRequest::FileSizeLimit, kSecond);
             t.expect(TaskRequest::FileSizeLimit, kSecond);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LONG> codes[2];
        std::vector<std::uintmax_t> sizes[2];
        const ULONG counts[2] = {2, 40};
        for (int way = 0; way < 2; ++way) {
            TearDown();
            SetUp();
            plan.data = pattern(400'000, 7);
            use_ring(counts[way]);
            c.arrange(*this);
            run();
            EXPECT_EQ(notifications.back(), code_of(TaskNotification::JobFinished));
            codes[way] = request_codes();
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(volume))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                sizes[way].push_back(fs::file_size(volume + "/" + name));
            EXPECT_EQ(read_set(names), expected_stream());
        }
        EXPECT_FALSE(codes[0].empty());
        EXPECT_EQ(codes[0], codes[1]);
        EXPECT_EQ(sizes[0], sizes[1]);
    }
}
