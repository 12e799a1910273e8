// The reader side of the backup files, in a worker process with the Reader's
// pump, over a set of files written by hand with the FileMediumHeader
// encoder. The test plays the main process: scripted answers, the file
// requester's choices, and the medium state notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/server.h"
#include "engine/file_medium.h"
#include "engine/file_medium_header.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "operation/run_messages.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/exec/tasks.h"
#include "tests/support/fake_main.h"
#include "tests/support/packet_handler.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using Bytes = std::vector<std::uint8_t>;

constexpr LONG kWorker = code_of(core::Worker::Reader);
constexpr LONG kFirst = code_of(TaskAnswer::First);    // Repeat, Retry
constexpr LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr LONG kSecond = code_of(TaskAnswer::Second);  // Change path
constexpr LONG kQuit = code_of(TaskAnswer::Quit);      // the cancel question confirmed

// --- The reading process ----------------------------------------------------------------
struct ReadStep {
    std::uint64_t position = 0;
    ULONG length = 0;
};
struct ReadOutcome {
    LONG result = 0;
    Bytes bytes;
    bool positionKept = false;
};
struct ReadingPlan {
    std::string path;  // the backup file path of the settings
    bool identity = true;
    std::vector<ReadStep> steps;
    BigSize raw;       // a step with length 0 reads 1 byte here instead
};
ReadingPlan plan;
std::vector<ReadOutcome> outcomes;  // read by the test once the process has ended

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// Stands in for the Reader: its pump and set-up, the reads on Start,
// then JobFinished.
void reading_process()
{
    core::PumpState& pump = reader_pump();
    exec::MsgPort* port = core::OwnTaskPort();
    engine::connect_pump(pump, port);
    pump.clock = nullptr;
    pump.medium = core::PumpMedium::Files;
    std::vector<exec::UBYTE> area(kFileReadAreaSize);
    EXPECT_TRUE(file_medium_reader_start(plan.path, area));
    set_file_medium_identity_check(plan.identity);
    set_file_medium_status(true);
    WorkerCommandPort[kWorker] = port;
    core::ReportWorkerStarted(kWorker);

    TaskMessage* quit = nullptr;
    bool started = false;
    auto serve_idle = [&] {
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = core::as_task_message(raw);
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                core::FreeTaskMessage(message);
                --pump.outstanding;
            } else if (message->command == code_of(TaskCommand::Quit)) {
                quit = message;
            } else {
                started = started || message->command == code_of(TaskCommand::Start);
                exec::ReplyMsg(raw);
            }
        }
    };
    while (!quit && !started) {
        serve_idle();
        if (!quit && !started)
            exec::WaitPort(port);
    }
    for (const ReadStep& step : plan.steps) {
        if (quit)
            break;
        ReadOutcome outcome;
        BigSize position = step.length ? big(step.position) : plan.raw;
        const BigSize asked = position;
        outcome.bytes.resize(step.length ? step.length : 1);
        outcome.result = ReadFileMediumStream(outcome.bytes.data(), static_cast<ULONG>(outcome.bytes.size()), &position);
        outcome.positionKept = std::memcmp(&position, &asked, sizeof position) == 0;
        outcomes.push_back(outcome);
        if (pump.keptQuit)
            quit = std::exchange(pump.keptQuit, nullptr);
        if (outcome.result < 0)
            break;
    }
    file_medium_reader_cleanup();
    if (!quit) {
        TaskMessage* finished = core::AllocTaskMessage(port);
        finished->command = code_of(TaskNotification::JobFinished);
        ++pump.outstanding;
        exec::PutMsg(pump.notificationPort, &finished->tm_Message);
    }
    while (!quit) {
        serve_idle();
        if (!quit)
            exec::WaitPort(port);
    }
    core::DrainPumpState(pump);
    WorkerCommandPort[kWorker] = nullptr;
    exec::ReplyMsg(&quit->tm_Message);
}

// --- Test seams ---------------------------------------------------------------------------
std::mutex seams_lock;
std::vector<std::int64_t> seeks;  // file offsets the reader sought to

Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * seed + i / 253 + seed) & 0xFF);
    return bytes;
}

Bytes slice(const Bytes& bytes, std::uint64_t at, std::size_t n)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

struct FileMediumReader : ::testing::Test {
    std::string top;
    std::string volume;  // host root of Backup:
    selection::BackupJob job;
    Bytes stream = pattern(70'000, 7);
    static constexpr std::uint64_t kSplit = 45'000;  // set.001 holds [0, kSplit), set.002 the rest
    std::map<LONG, std::deque<LONG>> answers;
    std::vector<std::string> nextNames;  // what the file requester gives, in turn
    std::size_t chosen = 0;
    std::unique_ptr<test_support::FakeMain> ports;
    std::vector<std::string> shownNames;  // the names that came with ReaderState

    void SetUp() override
    {
        char name[] = "/tmp/brisolk-file-reader-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        top = fs::canonical(name).string();
        volume = top + "/backup";
        fs::create_directories(volume);
        std::ofstream(top + "/mountlist") << "volume Backup root=" << volume << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();

        job.header.date = {17500, 700, 10};
        job.header.random = 0x1234567;
        CurrentBackupJob = &job;
        plan = ReadingPlan{};
        plan.path = "Backup:set.001";
        outcomes.clear();
        {
            std::lock_guard guard(seams_lock);
            seeks.clear();
        }
        set_file_medium_read_calls(FileMediumReadCalls{
            {},
            [](exec::BPTR file, std::int64_t position, LONG mode) {
                {
                    std::lock_guard guard(seams_lock);
                    seeks.push_back(position);
                }
                return dos::Seek64(file, position, mode);
            }});
        set_medium_file_chooser([this](std::string& path) {
            if (chosen >= nextNames.size())
                return false;
            path = nextNames[chosen++];
            return true;
        });
        ports = std::make_unique<test_support::FakeMain>();
        ports->script.answer = [this](const operation::SeenRequest& seen) -> std::optional<LONG> {
            auto& queue = answers[seen.code];
            if (queue.empty())
                return std::nullopt;
            const LONG answer = queue.front();
            queue.pop_front();
            return answer;
        };
        ports->observe = [this](const TaskMessage& message) {
            if (message.command != code_of(TaskNotification::ReaderState))
                return;
            const ReaderFileState state = get_reader_file_state(message);
            if (state.nameIncluded)
                shownNames.push_back(state.name);
        };
        ASSERT_TRUE(ports->open());
        core::WorkerEntries[kWorker] = reading_process;
    }

    void TearDown() override
    {
        ports->stop_workers({core::Worker::Reader});
        ports.reset();
        set_file_medium_read_calls({});
        set_medium_file_chooser(nullptr);
        CurrentBackupJob = nullptr;
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // A file of the set holding stream[first, first + n).
    void write_file(const std::string& name, std::uint64_t first, std::size_t n, ULONG number,
                    const selection::JobHeader& identity)
    {
        FileMediumHeader header;
        header.firstPosition = big(first);
        header.job = identity;
        header.fileNumber = number;
        Bytes bytes(kFileMediumHeaderSize);
        exec::BeWriter out(bytes);
        EncodeFileMediumHeader(out, header);
        const Bytes data = slice(stream, first, n);
        bytes.insert(bytes.end(), data.begin(), data.end());
        write_host(name, bytes);
    }
    void write_host(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(volume + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write_set()
    {
        write_file("set.001", 0, kSplit, 1, job.header);
        write_file("set.002", kSplit, stream.size() - kSplit, 2, job.header);
    }

    void run()
    {
        ASSERT_NE(core::StartWorkerTask(kWorker), nullptr);
        ports->send_and_wait(core::Worker::Reader, code_of(TaskCommand::Start));
        EXPECT_TRUE(ports->serve_until([] { return false; }, std::chrono::seconds(30))) << "the reads did not end in time";
        ports->stop_workers({core::Worker::Reader});
    }

    std::vector<LONG> request_codes() const
    {
        std::vector<LONG> codes;
        for (const operation::SeenRequest& seen : ports->requests)
            codes.push_back(seen.code);
        return codes;
    }

    static std::uint64_t count_of(const BigSize& value)
    {
        std::uint64_t n = 0;
        EXPECT_TRUE(core::BigSizeToUInt64(&value, &n));
        return n;
    }
};

}  // namespace

// One read that runs over the end of file 1 and one that starts in file 1
// while file 2 is open: each time AnotherFileNeeded with the open file's end, and
// the file the user names goes on.
TEST_F(FileMediumReader, ReadsAcrossTheFilesOfTheSet)
{
    write_set();
    plan.steps = {{0, 70'000}, {40'000, 10'000}};
    answers[code_of(TaskRequest::AnotherFileNeeded)] = {kSecond, kSecond, kSecond};
    nextNames = {"Backup:set.002", "Backup:set.001", "Backup:set.002"};
    run();
    EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, 0);
    EXPECT_EQ(outcomes[0].bytes, stream);
    EXPECT_EQ(outcomes[1].result, 0);
    EXPECT_EQ(outcomes[1].bytes, slice(stream, 40'000, 10'000));
    EXPECT_TRUE(outcomes[0].positionKept && outcomes[1].positionKept) << "the caller advances the position";

    ASSERT_EQ(request_codes(), (std::vector<LONG>{81, 81, 81}));
    const auto& requests = ports->requests;
    EXPECT_EQ(count_of(requests[0].positionA), kSplit) << "position A: the end of the open file";
    EXPECT_EQ(count_of(requests[0].positionB), kSplit) << "position B: the position asked for";
    EXPECT_EQ(count_of(requests[1].positionA), stream.size());
    EXPECT_EQ(count_of(requests[1].positionB), 40'000u);
    EXPECT_EQ(count_of(requests[2].positionA), kSplit);
    EXPECT_EQ(shownNames, (std::vector<std::string>{"Backup:set.001", "Backup:set.002", "Backup:set.001",
                                                    "Backup:set.002"}));
}

// File 1 is missing: a position before file 2's first data byte gives 81.
// Cancelled (and the operation not given up) the reader tries again; the
// second time the bytes are lost, and the next position that file 2 holds
// reads without a question.
TEST_F(FileMediumReader, RestoreFromFile2OnlyAsksForTheOtherFile)
{
    write_file("set.002", kSplit, stream.size() - kSplit, 2, job.header);
    plan.path = "Backup:set.002";
    plan.steps = {{100, 50}, {50'000, 5'000}};
    answers[code_of(TaskRequest::AnotherFileNeeded)] = {kCancel, kCancel};
    answers[code_of(TaskRequest::CancelQuestion)] = {kFirst, kFirst};
    run();
    EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
    EXPECT_EQ(request_codes(), (std::vector<LONG>{81, 19, 81, 19}));
    EXPECT_EQ(count_of(ports->requests[0].positionA), stream.size());
    EXPECT_EQ(count_of(ports->requests[0].positionB), 100u);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, kMediumDataMissing);
    EXPECT_EQ(outcomes[1].result, 0);
    EXPECT_EQ(outcomes[1].bytes, slice(stream, 50'000, 5'000));
}

// A file that cannot be opened or is not of this set: BackupFileNotFound with its name, and
// the answers to it and to the cancel question decide.
TEST_F(FileMediumReader, AMissingOrForeignFileAsksRequest80)
{
    struct Case {
        const char* name;
        bool foreign;       // set.001 is of another backup (else missing)
        bool identity;
        std::deque<LONG> to80, to19;
        LONG result;
        std::vector<LONG> requests;
        LONG appearsAt = 0;  // the set is written when this request is seen
    };
    const Case cases[] = {
        {"missing, cancel declined twice", false, true, {kCancel, kCancel}, {kFirst, kFirst}, kMediumDataMissing,
         {80, 19, 80, 19}},
        {"missing, cancel declined, then there", false, true, {kCancel}, {kFirst}, 0, {80, 19}, 19},
        {"missing, cancel confirmed", false, true, {kCancel}, {kQuit}, -2, {80, 19}},
        {"missing, then given", false, true, {kFirst}, {}, 0, {80}, 80},
        {"another backup", true, true, {kCancel, kCancel}, {kFirst, kFirst}, kMediumDataMissing, {80, 19, 80, 19}},
        {"another backup, identity not known yet", true, false, {}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        selection::JobHeader other = job.header;
        other.random ^= 0x40;
        if (c.foreign)
            write_file("set.001", 0, kSplit, 1, other);
        plan.identity = c.identity;
        plan.steps = {{10, 20}};
        answers[code_of(TaskRequest::BackupFileNotFound)] = c.to80;
        answers[code_of(TaskRequest::CancelQuestion)] = c.to19;
        if (c.appearsAt)  // the file comes meanwhile
            ports->script.answer = [this, &c, inner = ports->script.answer](const operation::SeenRequest& seen) {
                if (seen.code == c.appearsAt)
                    write_set();
                return inner(seen);
            };
        run();
        EXPECT_EQ(request_codes(), c.requests);
        if (!c.requests.empty()) {
            EXPECT_EQ(ports->requests[0].text, "Backup:set.001");
        }
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(outcomes[0].bytes, slice(stream, 10, 20));
        }
    }
}

TEST_F(FileMediumReader, AnotherVersionAsksRequest83)
{
    struct Case {
        ULONG version;
        TaskArg old;  // argument 1
    };
    for (const Case c : {Case{50000, 1}, Case{52000, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.version);
        TearDown();
        SetUp();
        write_set();
        Bytes bytes(kFileMediumHeaderSize);
        {
            std::ifstream in(volume + "/set.001", std::ios::binary);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        bytes[4] = static_cast<std::uint8_t>(c.version >> 24);
        bytes[5] = static_cast<std::uint8_t>(c.version >> 16);
        bytes[6] = static_cast<std::uint8_t>(c.version >> 8);
        bytes[7] = static_cast<std::uint8_t>(c.version);
        write_host("set.001", bytes);
        plan.steps = {{0, 10}};
        answers[code_of(TaskRequest::CannotRestoreVersion)] = {kCancel, kCancel};
        answers[code_of(TaskRequest::CancelQuestion)] = {kFirst, kFirst};
        run();
        EXPECT_EQ(request_codes(), (std::vector<LONG>{83, 19, 83, 19}));
        EXPECT_EQ(ports->requests[0].argument1, c.old);
        EXPECT_EQ(ports->requests[0].argument2, static_cast<TaskArg>(c.version));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, kMediumDataMissing);
    }
}

// Header fields that would put the data anywhere but in the file: each makes
// the file "not a file of this backup".
TEST_F(FileMediumReader, HeadersThatCannotBeTrustedAreRefused)
{
    struct Case {
        const char* name;
        std::size_t offset;  // bytes of the header replaced here
        Bytes bytes;
        std::size_t cut = 0;  // the file holds only this many bytes (0: all)
    };
    const Case cases[] = {
        {"shorter than its header", 0, {}, 100},
        {"magic", 0, {'B', 'R', 'I', 'Z'}},
        {"first position unknown", 12, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"first position negative", 12, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB}},
        {"first position out of range for its bytes", 12, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x03, 0xFF}},
        {"job header length", 24, {0, 0, 0, 0x91}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_set();
        Bytes bytes;
        {
            std::ifstream in(volume + "/set.001", std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        if (c.cut)
            bytes.resize(c.cut);
        write_host("set.001", bytes);
        plan.steps = {{0, 10}};
        answers[code_of(TaskRequest::BackupFileNotFound)] = {kCancel, kCancel};
        answers[code_of(TaskRequest::CancelQuestion)] = {kFirst, kFirst};
        run();
        EXPECT_EQ(request_codes(), (std::vector<LONG>{80, 19, 80, 19}));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, kMediumDataMissing);
    }
}

// Seeks go to a multiple of 16 and the rest is skipped in the buffer; a read
// that the next sequential read reaches needs no seek.
TEST_F(FileMediumReader, SeeksAreAlignedTo16Bytes)
{
    write_set();
    plan.steps = {{5, 10}, {15, 10}, {20'000, 3'000}, {3, 4}, {kSplit - 2, 2}};
    run();
    EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
    ASSERT_EQ(outcomes.size(), plan.steps.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].result, 0);
        EXPECT_EQ(outcomes[i].bytes, slice(stream, plan.steps[i].position, plan.steps[i].length));
    }
    // 170 + 5 -> 160, 15 bytes skipped; 185 is buffered; 170 + 20,000 runs on
    // into the next read from 20,640; 173 lies before the buffer -> 160 again;
    // 170 + 44,998 lies beyond the next read from 20,640 -> 45,168.
    std::lock_guard guard(seams_lock);
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{160, 160, 45'168}));
}

// A long run goes in 20,480-byte read packets from one seek, each next one
// out while the last is copied; none is sent for bytes behind the file's
// end, also when the file ends where a packet does.
TEST_F(FileMediumReader, ReadsGoOneBufferAhead)
{
    struct Case {
        const char* name;
        std::size_t data;  // bytes of set.001
        std::vector<ReadStep> steps;
        std::size_t packets;
    };
    // From offset 160 the packets end at file offsets 20,640, 41,120, 61,600.
    const Case cases[] = {
        {"a file ending inside a packet", kSplit, {{0, 100}, {100, 44'800}, {44'900, 100}}, 3},
        {"a file ending with a packet", 41'120 - 170, {{0, 41'120 - 170}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_file("set.001", 0, c.data, 1, job.header);
        test_support::PacketHandler handler;
        plan.steps = c.steps;
        run();
        EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
        EXPECT_TRUE(ports->requests.empty());
        ASSERT_EQ(outcomes.size(), c.steps.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcomes[i].result, 0);
            EXPECT_EQ(outcomes[i].bytes, slice(stream, c.steps[i].position, c.steps[i].length));
        }
        const std::vector<test_support::SeenPacket> seen = handler.seen();
        ASSERT_EQ(seen.size(), c.packets);
        for (const test_support::SeenPacket& packet : seen) {
            EXPECT_EQ(packet.type, dos::ACTION_READ);
            EXPECT_EQ(packet.length, kFileReadBufferSize);
        }
        std::lock_guard guard(seams_lock);
        EXPECT_EQ(seeks, (std::vector<std::int64_t>{160}));
    }
}

// A long run that the file's next read reaches goes from the file straight
// into the caller's buffer, in one read, without a seek; a failure of that
// read is asked about like any other and the retry reads the same bytes.
TEST_F(FileMediumReader, LongRunsAreReadStraightIntoTheCallersBuffer)
{
    struct Case {
        const char* name;
        bool failing;  // the first long read fails once
        std::deque<LONG> to82;
    };
    const Case cases[] = {{"read", false, {}}, {"read again after request 82", true, {kFirst}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        stream = pattern(200'000, 7);
        write_file("set.001", 0, stream.size(), 1, job.header);
        bool failed = false;
        test_support::PacketHandler handler([&](dos::DosPacket& packet, int) {
            if (c.failing && !failed && packet.dp_Arg3 > kFileReadBufferSize) {
                failed = true;
                return test_support::PacketHandler::Verdict::Fail;
            }
            return test_support::PacketHandler::Verdict::Pass;
        });
        plan.steps = {{0, 100}, {100, 150'000}, {150'100, 100}};
        answers[code_of(TaskRequest::BackupFileReadError)] = c.to82;
        run();
        EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
        EXPECT_EQ(request_codes(), c.failing ? std::vector<LONG>{82} : std::vector<LONG>{});
        ASSERT_EQ(outcomes.size(), plan.steps.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcomes[i].result, 0);
            EXPECT_EQ(outcomes[i].bytes, slice(stream, plan.steps[i].position, plan.steps[i].length));
        }
        // Two buffers from 160, then the rest of the 150,000 in one read.
        std::vector<ULONG> lengths;
        for (const test_support::SeenPacket& packet : handler.seen())
            lengths.push_back(packet.length);
        ASSERT_GE(lengths.size(), 3u);
        EXPECT_EQ(lengths[0], kFileReadBufferSize);
        EXPECT_EQ(lengths[1], kFileReadBufferSize);
        EXPECT_EQ(lengths[2], 150'100u - (2 * kFileReadBufferSize - 10));
        std::lock_guard guard(seams_lock);
        if (!c.failing) {
            EXPECT_EQ(seeks, (std::vector<std::int64_t>{160}));
        } else {
            EXPECT_EQ(seeks.size(), 2u) << "after a failure the bytes are sought and buffered again";
        }
    }
}

// Abort while the read ahead is out: the reader takes its port while it
// waits, and ends; the packet comes back before the file is closed.
TEST_F(FileMediumReader, AbortWhileAReadIsOutEndsTheRead)
{
    write_set();
    plan.steps = {{0, 40'000}};
    bool replied = false;
    test_support::PacketHandler handler([&](dos::DosPacket&, int number) {
        if (number == 2)  // the first is waited for at once; the second is the one read ahead
            replied = handler.command(WorkerCommandPort[kWorker], code_of(TaskCommand::Abort));
        return test_support::PacketHandler::Verdict::Pass;
    });
    run();
    EXPECT_TRUE(replied) << "the abort was taken while the packet was out";
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, code_of(core::PumpResult::Stop));
    const std::vector<test_support::SeenPacket> seen = handler.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].result, static_cast<LONG>(kFileReadBufferSize)) << "the file was still open for it";
}

TEST_F(FileMediumReader, AFailedReadAsksRequest82)
{
    struct Case {
        const char* name;
        int failing;  // read packets that fail, from the second on
        std::deque<LONG> to82, to19;
        LONG result;
        std::vector<LONG> requests;
    };
    const Case cases[] = {
        {"retried", 1, {kFirst}, {}, 0, {82}},
        {"cancelled, the cancel declined: tried again", 1, {kCancel}, {kFirst}, 0, {82, 19}},
        {"failing for good, cancelled twice", 1000, {kCancel, kCancel}, {kFirst, kFirst}, kMediumDataMissing,
         {82, 19, 82, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_set();
        test_support::PacketHandler handler([&](dos::DosPacket&, int number) {
            return number >= 2 && number < 2 + c.failing ? test_support::PacketHandler::Verdict::Fail
                                                         : test_support::PacketHandler::Verdict::Pass;
        });
        plan.steps = {{0, 40'000}};
        answers[code_of(TaskRequest::BackupFileReadError)] = c.to82;
        answers[code_of(TaskRequest::CancelQuestion)] = c.to19;
        run();
        EXPECT_TRUE(ports->failures.empty()) << ports->failures.front();
        EXPECT_EQ(request_codes(), c.requests);
        ASSERT_FALSE(ports->requests.empty());
        EXPECT_EQ(ports->requests[0].text, "Backup:set.001");
        EXPECT_EQ(ports->requests[0].argument2, dos::ERROR_NOT_A_DOS_DISK);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(outcomes[0].bytes, slice(stream, 0, 40'000)) << "the retry reads from where the data stand";
        }
    }
}

TEST_F(FileMediumReader, ABareVolumeNameAsksRequest42)
{
    write_set();
    plan.path = "Backup:";
    plan.steps = {{1'000, 100}};
    answers[code_of(TaskRequest::NoValidFileName)] = {kSecond};
    nextNames = {"Backup:set.001"};
    run();
    EXPECT_EQ(request_codes(), std::vector<LONG>{42});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, 0);
    EXPECT_EQ(outcomes[0].bytes, slice(stream, 1'000, 100));
}

// A position no file can hold is lost at once, without a question.
TEST_F(FileMediumReader, APositionThatIsNoCountIsLost)
{
    write_set();
    plan.raw.kilobytes = core::kBigSizeUnknownKilobytes;
    plan.steps = {{0, 0}};
    run();
    EXPECT_TRUE(ports->requests.empty());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, kMediumDataMissing);
}

}  // namespace engine
