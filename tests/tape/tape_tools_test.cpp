// The tape tools on the virtual drive, with a scripted requester: what they
// ask, what they send the drive, and that a tool never runs beside an
// operation that holds the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"
#include "tape/tape_tools.h"
#include "tape/tape_ui.h"
#include "tests/support/tape_drive_fixture.h"

namespace {

using exec::LONG;
using exec::ULONG;
using tape_test::TapeDriveFixture;

// SCSI operation codes, the first byte of a command, used to pick commands out of the drive's log.
constexpr std::uint8_t kErase = 0x19;
constexpr std::uint8_t kModeSelect = 0x15;

// One call of the requester, kept in the order of the calls. Its third argument is not recorded.
struct Asked {
    exec::ULONG kind;
    std::string text;
};

struct ToolsTest : TapeDriveFixture {
    std::vector<Asked> asked;
    std::vector<exec::LONG> answers;  // given in turn; -1 when they run out
    bool scanStarted = false;

    // The base fixture comes first, since this code uses its drive and directory. The unit is then
    // closed because the tools refuse to run while it is open, and the options are zeroed so that
    // no earlier test's settings steer a tool.
    void SetUp() override
    {
        TapeDriveFixture::SetUp();
        tape::CloseScsiDevice();  // the tools open it themselves
        core::Settings.blockDeviceMedium = 0;
        core::StoredStreamerSettings.Options = 0;
        core::LiveStreamerSettings.Options = 0;
        tape::TapeUi ui;
        // Each question is recorded before it is answered, so a test sees even those it had no
        // answer for. Answers are used up from the front, and an empty script gives -1, which the
        // erase test treats as nobody to ask.
        ui.request = [this](exec::ULONG kind, const std::string& text, const char*) {
            asked.push_back({kind, text});
            if (answers.empty())
                return exec::LONG{-1};
            const exec::LONG answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        ui.start_tape_scan = [this] {
            scanStarted = true;
            return exec::LONG{1};
        };
        // Returns at once, so that a tool's pauses cost the tests no time.
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        core::TapeCatalogPath = {};
        std::snprintf(core::TapeCatalogPath.data(), core::TapeCatalogPath.size(), "%s", "Tape Catalogs");
        dos::set_data_directory(dir + "/data");
    }

    void TearDown() override
    {
        // The callbacks hold this fixture's address, so they are taken out before the fixture goes
        // away.
        tape::set_tape_ui({});
        TapeDriveFixture::TearDown();
    }

    // Counts how often one opcode was sent. Tests call take_command_log before the tool, so that
    // commands from their own preparation are not counted.
    std::size_t count(std::uint8_t opcode)
    {
        std::size_t n = 0;
        for (const std::uint8_t op : opcodes())
            n += op == opcode;
        return n;
    }

    // Puts a tape of 1 MiB with one additional partition in the drive, and a profile that allows
    // changing the active partition. An ASSERT that fails in here ends only this helper, not the
    // test that called it.
    void load_partitioned()
    {
        devices::virtual_tape::ImageHeader header;
        header.capacity = 1u << 20;
        header.additionalPartitions = 1;
        const std::string two = dir + "/two.img";
        std::string why;
        ASSERT_TRUE(devices::virtual_tape::create_image(two, header, &why)) << why;
        devices::virtual_tape::VirtualTapeProfile p;
        p.activePartitionChangeable = true;
        drive->set_profile(p);
        ASSERT_TRUE(drive->load_image(two, &why)) << why;
    }
};

TEST_F(ToolsTest, NoToolRunsWhileTheUnitIsOpen)
{
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    // Drops what opening the unit sent, so that the empty list further down speaks of the tools
    // alone.
    drive->take_command_log();
    // An answer lies ready, so an erase that got as far as asking would go on to the drive and be
    // noticed.
    answers = {1};
    tape::EraseTape();
    tape::RewindTape();
    tape::EjectTape();
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    EXPECT_EQ(tape::RebuildTapeIndex(), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(opcodes().empty()) << "nothing went to the drive";
    EXPECT_FALSE(scanStarted);
}

TEST_F(ToolsTest, ADosDeviceMediumIsRefusedWithItsText)
{
    core::Settings.blockDeviceMedium = 1;
    tape::EjectTape();
    tape::RebuildTapeIndex();
    // Two tools were started and each must have put up exactly one text. No answers are scripted,
    // so each request got -1.
    ASSERT_EQ(asked.size(), 2u);
    for (const Asked& a : asked) {
        EXPECT_EQ(a.kind, tape::kKindDevice);
        EXPECT_NE(a.text.find("only be used with tape streamers"), std::string::npos);
    }
    EXPECT_FALSE(tape::scsi_unit_open());
}

TEST_F(ToolsTest, EraseAsksLocallyAndErasesOnlyWhenAnswered)
{
    struct Case {
        std::vector<exec::LONG> answers;
        std::size_t erases;
    };
    // Fast and Full both end in a single erase command on a tape with one partition; the test
    // counts the commands and does not tell the two kinds apart.
    const Case cases[] = {
        {{0}, 0},   // Cancel
        {{-1}, 0},  // nobody to ask
        {{1}, 1},   // Fast
        {{2}, 1},   // Full
    };
    for (const Case& c : cases) {
        asked.clear();
        answers = c.answers;
        drive->take_command_log();
        tape::EraseTape();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front().kind, tape::kKindEraseQuestion);
        EXPECT_GE(asked.front().kind, tape::kKindLocal) << "never forwarded to a control client";
        EXPECT_EQ(count(kErase), c.erases);
        // Checked after each answer, because a tool that left the unit open on cancel would make
        // the next round refuse to run.
        EXPECT_FALSE(tape::scsi_unit_open());
    }
}

TEST_F(ToolsTest, ErasingTwoPartitionsSeparatelyErasesBoth)
{
    load_partitioned();
    // The first answer picks the kind of erase; the second goes to the question that a tape with
    // two partitions adds.
    answers = {1, 2};  // Fast, then Erase sep.
    drive->take_command_log();
    tape::EraseTape();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, tape::kKindPartitionQuestion);
    EXPECT_EQ(count(kErase), 2u);
}

TEST_F(ToolsTest, ReformatWritesThePartitionPageAndErasesNothing)
{
    load_partitioned();
    answers = {1, 1};  // Fast, then Reformat
    drive->take_command_log();
    tape::EraseTape();
    const std::vector<std::uint8_t> ops = opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kErase), 0);
    EXPECT_GE(std::count(ops.begin(), ops.end(), kModeSelect), 1);
    // The result is read back from the drive instead of trusting the command log. The image was
    // made with one additional partition, so a 0 here shows that the reformat took effect.
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    LONG sense = 0;
    ASSERT_EQ(tape::ReadPartitionPage(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.AdditionalPartitions, 0);
}

TEST_F(ToolsTest, ShowTapeTellsAnOldTapeAndAMissingIndex)
{
    // An old-format header, then a current one without its Index.
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    tape::TapeHeader header;
    header.version = tape::kTapeHeaderOldVersion;
    header.tapeId = 1234;
    std::vector<std::uint8_t> bytes = tape::padded_tape_header(header, 512);
    LONG sense = 0;
    ULONG records = 0, sent = 0;
    // The padded header is 1024 bytes long, so the count passed is 1024 / 512 = 2 blocks.
    ASSERT_EQ(tape::SCSI_Write(bytes.data(), static_cast<ULONG>(bytes.size() / 512), &sense, &records, &sent), 1);
    ASSERT_EQ(tape::SCSI_WriteFileMark(1, 0, &sense), 1);
    // The tool opens the unit itself and would return without a word if it were still open.
    tape::CloseScsiDevice();
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, tape::kKindTapeHeader);
    EXPECT_NE(asked[0].text.find("3.x or erlier"), std::string::npos);

    asked.clear();
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    // Back to the beginning of the tape, so that the current header replaces the old one instead
    // of following it.
    ASSERT_EQ(tape::SCSI_Rewind(0, &sense), 1);
    header.version = tape::kTapeHeaderVersion;
    bytes = tape::padded_tape_header(header, 512);
    ASSERT_EQ(tape::SCSI_Write(bytes.data(), static_cast<ULONG>(bytes.size() / 512), &sense, &records, &sent), 1);
    ASSERT_EQ(tape::SCSI_WriteFileMark(1, 0, &sense), 1);
    tape::CloseScsiDevice();
    // Scripted for the missing index. The old tape above needed no answer, since its text only had
    // to be shown.
    answers = {1};  // Rebuild
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, tape::kKindTapeIndex);
    EXPECT_NE(asked[0].text.find("Error reading tape index file.\n\nDOS Error message: "), std::string::npos)
        << asked[0].text;
    EXPECT_TRUE(scanStarted) << "Rebuild starts the scan of the tape";
    EXPECT_FALSE(tape::scsi_unit_open());
}

// A drive whose command of one opcode waits, once it has begun, until the
// main task has served a message the command sent it: the command can only
// end while the main loop goes on beside it. The wait is bounded, so a
// command run in the main task fails the test instead of hanging it.
struct GatedDrive final : devices::ScsiTransport {
    std::shared_ptr<tape_test::VirtualTapeDrive> inner;
    std::uint8_t gated = 0;
    exec::MsgPort* mainPort = nullptr;
    std::atomic<bool>* noteOpen = nullptr;

    // Guards answered, which the main task sets and the gated command waits for.
    std::mutex lock;
    std::condition_variable answered_cv;
    bool answered = false;
    // What the gated commands saw; read after the tool has ended.
    int gatedRuns = 0;
    // This and the next flag start true and can only fall to false, so one bad command remains
    // visible after later good ones.
    bool servedInTime = true;
    bool noteUpThroughout = true;
    exec::Task* ranIn = nullptr;

    // Commands with another opcode go straight to the inner drive. A gated one takes the lock
    // before it sends the ping, so the main task cannot set answered until the wait has released
    // the lock, and the wake-up cannot be lost. The ping lives on this stack; the main loop
    // removes it from the port before it reports the answer.
    void execute(devices::ScsiExchange& exchange) override
    {
        if (!exchange.cdb.empty() && exchange.cdb[0] == gated) {
            exec::Message ping;
            std::unique_lock guard(lock);
            ++gatedRuns;
            ranIn = exec::FindTask(nullptr);
            noteUpThroughout = noteUpThroughout && noteOpen->load();
            answered = false;
            exec::PutMsg(mainPort, &ping);
            // The wait stands first in the condition, so it still takes place when an earlier
            // command had already timed out.
            servedInTime = answered_cv.wait_for(guard, std::chrono::seconds(10), [&] { return answered; }) &&
                           servedInTime;
            noteUpThroughout = noteUpThroughout && noteOpen->load();
        }
        inner->execute(exchange);
    }
};

// Adds the gate in front of the virtual drive and a small main loop to the fixture. Control passes
// from the tool to run_long, from there to the command in its own task, and by the ping back to
// the loop, which releases the command.
struct LongCommandTest : ToolsTest {
    exec::MsgPortPtr mainPort{exec::CreateMsgPort()};
    std::atomic<bool> noteOpen{false};
    std::shared_ptr<GatedDrive> gate = std::make_shared<GatedDrive>();
    bool cancelAtPing = false;
    int served = 0;

    void SetUp() override
    {
        ToolsTest::SetUp();
        ASSERT_TRUE(mainPort);
        gate->inner = drive;
        gate->mainPort = mainPort.get();
        gate->noteOpen = &noteOpen;
        devices::attach_scsi_unit(tape_test::kTestUnit, gate);
        // Changes the callbacks in place, so it must follow ToolsTest::SetUp, which installs the
        // whole set anew.
        tape::TapeUi& ui = tape::tape_ui();
        // Serves only as a non-null address to stand for a note; the callbacks here never look
        // into it.
        static int noteRecord = 0;
        ui.open_note = [this](const std::string&, const char*) {
            noteOpen = true;
            return reinterpret_cast<tape::TapeNote*>(&noteRecord);
        };
        // The note itself never reports a cancel. In these tests a cancel comes only from the
        // return value of run_long.
        ui.poll_note = [](tape::TapeNote*, bool) { return false; };
        ui.close_note = [this](tape::TapeNote*) { noteOpen = false; };
        // The windows' loop in small: wait for the port or the command's end,
        // answer what came.
        ui.run_long = [this](const std::function<void()>& command, tape::TapeNote* note) {
            EXPECT_NE(note, nullptr);
            bool cancelled = false;
            tape::run_in_scsi_task(command, [&](ULONG ended) {
                // Waits for both signals at once: for the port alone it would sleep on after a
                // command that sent no ping, and for the end alone it would never release a gated
                // one.
                exec::Wait(exec::port_signal(mainPort.get()) | ended);
                while (exec::GetMsg(mainPort.get())) {
                    ++served;
                    // A cancel is only remembered here and the command is still released, so it
                    // runs to its end. The tool learns of it from the return value and decides
                    // what comes next.
                    cancelled = cancelled || cancelAtPing;
                    std::lock_guard guard(gate->lock);
                    gate->answered = true;
                    gate->answered_cv.notify_all();
                }
            });
            return cancelled;
        };
    }
};

TEST_F(LongCommandTest, TheMainLoopIsServedWhileALongCommandRunsInItsOwnTask)
{
    constexpr std::uint8_t kRewind = 0x01;
    constexpr std::uint8_t kLoad = 0x1B;
    constexpr std::uint8_t kRead = 0x08;
    struct Case {
        const char* what;
        void (*tool)();
        std::uint8_t gated;
        bool cancel;
        std::size_t erases;
        std::ptrdiff_t reads = -1;  // -1: not looked at
    };
    // The gated opcode picks the command at which the main loop is tested. A cancel at the rewind
    // must stop the erase or the header read behind it, with counts of 0, while a cancel at the
    // erase itself still leaves one erase in the log.
    const Case cases[] = {
        {"erase", tape::EraseTape, kErase, false, 1},
        {"erase, cancel at the erase: it cannot be broken off", tape::EraseTape, kErase, true, 1},
        {"rewind before the erase", tape::EraseTape, kRewind, false, 1},
        {"cancel at the rewind: no erase after it", tape::EraseTape, kRewind, true, 0},
        {"retension", tape::RetensionTape, kLoad, false, 0},
        {"rewind tool", tape::RewindTape, kRewind, false, 0},
        {"show: the rewind before the header", [] { tape::ShowTapeOfDrive(); }, kRewind, false, 0, 1},
        {"show, cancel at the rewind: no header read", [] { tape::ShowTapeOfDrive(); }, kRewind, true, 0, 0},
    };
    exec::Task* const self = exec::FindTask(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gate->gated = c.gated;
        gate->gatedRuns = 0;
        gate->ranIn = nullptr;
        cancelAtPing = c.cancel;
        served = 0;
        asked.clear();
        // Set anew for each case because the erase uses it up. Tools that ask nothing leave it
        // lying.
        answers = {1};  // Fast, where the erase asks
        drive->take_command_log();
        c.tool();
        EXPECT_EQ(gate->gatedRuns, 1);
        EXPECT_EQ(served, 1) << "the main task answered while the command ran";
        EXPECT_TRUE(gate->servedInTime);
        EXPECT_TRUE(gate->noteUpThroughout);
        EXPECT_NE(gate->ranIn, nullptr);
        EXPECT_NE(gate->ranIn, self) << "the command ran in a task of its own";
        // Fetched once, so that the erase and read counts look at the same list.
        const std::vector<std::uint8_t> ops = opcodes();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ops.begin(), ops.end(), kErase)), c.erases);
        if (c.reads >= 0) {
            EXPECT_EQ(std::count(ops.begin(), ops.end(), kRead), c.reads);
        }
        EXPECT_FALSE(noteOpen);
        EXPECT_FALSE(tape::scsi_unit_open());
        // A cancel must end the tool quietly: whatever it asked, none of it may be a SCSI error.
        for (const Asked& a : asked)
            EXPECT_NE(a.kind, tape::kKindScsiError) << a.text;
    }
}

}  // namespace
