// The backup run of the windows on the headless display, with stand-ins in
// the workers' places that write down their commands: the start order, the
// cancel question (Resume resumes every worker, Esc cancels), the end that
// turns the panel into the completed panel, its status answer and its
// abort, the panel's clock on the virtual clock, and a start abandoned in
// the title window.
#include "operation/backup_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/floppy_drives.h"
#include "engine/run_state.h"
#include "core/streamer_settings.h"
#include "engine/tape_medium.h"
#include "tape/tape_catalog.h"
#include "tape/tape_ui.h"
#include "gui/main_loop.h"
#include "operation/backup_done_window.h"
#include "operation/backup_progress_window.h"
#include "operation/backup_run.h"
#include "operation/progress_display.h"
#include "operation/restore_control.h"
#include "operation/scanner_window.h"
#include "platform/devices/backends/virtual_tape/tape_library.h"
#include "platform/devices/scsi.h"
#include "settings/run_control_connection.h"
#include "settings/title_window.h"
#include "tests/support/recording_workers.h"
#include "tests/windows/device_selection_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::Worker;
using core::code_of;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(20);

std::vector<std::string> of(const std::vector<std::string>& log, const std::string& worker)
{
    std::vector<std::string> lines;
    for (const std::string& line : log)
        if (line.rfind(worker + " ", 0) == 0)
            lines.push_back(line.substr(worker.size() + 1));
    return lines;
}

class BackupFromWindows : public device_selection_fixture::DeviceSelectionTest {
public:
    BackupFromWindows() { volumes = {{"Work", {5, 7, 11}}, {"Out", {}}}; }

    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        settings::connect_run_control();
        core::Settings.askNameAndPassword = 0;
        core::Settings.setArchiveFlags = 0;
        test_support::clear_recorded();
        test_support::OnRecordedCommand = nullptr;
        operation::WorkerEntryTable entries{};
        for (const Worker w : {Worker::Sender, Worker::Packer, Worker::Receiver})
            entries[static_cast<std::size_t>(code_of(w))] = test_support::recording_worker(w);
        operation::set_window_run_entries(entries);
    }
    void TearDown() override
    {
        if (!operation::backup_ended())
            operation::abort_backup_from_windows();
        operation::set_window_run_entries({});
        test_support::OnRecordedCommand = nullptr;
        DeviceSelectionTest::TearDown();
    }

    // Start panel -> Backup -> File -> Out:set1 -> Work selected whole in the select window -> Start.
    void start_from_the_device_selection()
    {
        enter(selection::kModeBackup);
        key('f');
        key('t');
        headless::type_text("Out:set1");
        raw(keymap::RAWKEY_RETURN);
        take_whole();
        key('a');
    }

    // Full passes until the condition holds; the workers answer from their threads.
    template <typename Condition>
    bool serve_until(Condition done)
    {
        const Clock::time_point deadline = Clock::now() + kTimeout;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            exec::ULONG mask = 0;
            gui::DispatchAllMessages(&mask);
            std::this_thread::yield();
        }
        return true;
    }

    bool logged(const std::string& line, std::size_t times = 1)
    {
        const auto log = test_support::recorded();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), line)) >= times;
    }

    bool device_selection_back()
    {
        intuition::Window* w = windows::device_selection_window();
        return operation::backup_ended() && w && gui::WindowPortSlot(gui::Slot::DeviceSelection) == w->UserPort &&
               shell_fixture::gadget(w, 17) != nullptr;  // its Start button
    }
};

TEST_F(BackupFromWindows, TheCancelQuestionPausesResumesAndCancels)
{
    start_from_the_device_selection();
    ASSERT_TRUE(operation::backup_progress_panel_up());
    ASSERT_TRUE(operation::backup_running());
    // Consumers first, each start awaited.
    EXPECT_EQ(test_support::recorded(),
              (std::vector<std::string>{"Receiver Start", "Packer Start", "Sender Start"}));

    // Resume: every worker paused for the question, then resumed.
    shell_fixture::answerKey = keymap::RAWKEY_RETURN;
    key('p');
    EXPECT_EQ(said(), std::vector<std::string>{"Do you really want to cancel\nthe current backup operation?"});
    ASSERT_TRUE(serve_until([&] { return logged("Sender Resume") && logged("Packer Resume") && logged("Receiver Resume"); }));
    EXPECT_TRUE(operation::backup_running());
    const auto log = test_support::recorded();
    for (const char* worker : {"Sender", "Packer", "Receiver"})
        EXPECT_EQ(of(log, worker), (std::vector<std::string>{"Start", "Pause", "Resume"})) << worker;

    // Esc is the Quit button: the run is cancelled and the window goes back.
    shell_fixture::answerKey = keymap::RAWKEY_ESC;
    key('p');
    ASSERT_TRUE(serve_until([&] { return device_selection_back(); }));
    EXPECT_FALSE(operation::backup_window_run_active());
    EXPECT_EQ(operation::backup_progress_window(), nullptr);
    const auto end = test_support::recorded();
    // Stopped producer first, each after the one before has ended.
    std::vector<std::string> ends;
    for (const std::string& line : end)
        if (line.find("ended") != std::string::npos)
            ends.push_back(line);
    EXPECT_EQ(ends, (std::vector<std::string>{"Sender ended", "Packer ended", "Receiver ended"}));
}

TEST_F(BackupFromWindows, TheEndMakesTheCompletedPanelWhichAnswersAndCanBeAborted)
{
    // The Receiver reports the end at once.
    test_support::OnRecordedCommand = [](Worker self, exec::LONG command) {
        if (self == Worker::Receiver && command == code_of(core::TaskCommand::Start))
            test_support::recorded_notify(code_of(core::TaskNotification::JobFinished));
    };
    start_from_the_device_selection();
    ASSERT_TRUE(serve_until([] { return operation::backup_done_window() != nullptr; }));
    EXPECT_TRUE(operation::backup_ended());
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::BackupDone), operation::backup_done_window()->UserPort);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::BackupProgress), nullptr);

    core::ControlMessage status;
    status.command = static_cast<exec::LONG>(core::ControlCommand::Status);
    status.value = 12;
    exec::MsgPort* reply = exec::CreateMsgPort();
    status.cm_Message.mn_ReplyPort = reply;
    ASSERT_TRUE(operation::HandleControlMsgBackupDone(&status));
    EXPECT_EQ(exec::GetMsg(reply), &status.cm_Message);
    EXPECT_EQ(status.buffer40Length, 12u);
    EXPECT_EQ(status.buffer40[11], 5);  // BackupFinished

    // The compare of the backup just written reads its directory first; the
    // client's request waits for the compare's end, and an abort of the
    // read answers it 7 at once. It is not taken at all while another
    // client request waits.
    core::ControlMessage compare;
    compare.command = static_cast<exec::LONG>(core::ControlCommand::CompareBackup);
    compare.cm_Message.mn_ReplyPort = reply;
    ASSERT_TRUE(operation::HandleControlMsgBackupDone(&compare));
    EXPECT_NE(operation::scanner_window(), nullptr) << "the directory read of the compare";
    EXPECT_EQ(windows::PendingControlRequest, &compare.cm_Message);
    EXPECT_EQ(exec::GetMsg(reply), nullptr) << "answered at the compare's end";
    core::ControlMessage abort;
    abort.command = static_cast<exec::LONG>(core::ControlCommand::Abort);
    abort.cm_Message.mn_ReplyPort = reply;
    ASSERT_TRUE(operation::HandleControlMsgRestore(&abort));
    EXPECT_EQ(exec::GetMsg(reply), &abort.cm_Message);
    EXPECT_EQ(exec::GetMsg(reply), &compare.cm_Message);
    EXPECT_EQ(compare.result, static_cast<exec::LONG>(core::ControlResult::Aborted));
    EXPECT_EQ(operation::scanner_window(), nullptr);
    ASSERT_NE(operation::backup_done_window(), nullptr) << "the completed panel stays";
    EXPECT_TRUE(operation::backup_done_buttons_enabled());
    core::ControlMessage waiting;
    windows::PendingControlRequest = &waiting.cm_Message;
    EXPECT_FALSE(operation::HandleControlMsgBackupDone(&compare));
    windows::PendingControlRequest = nullptr;
    EXPECT_EQ(exec::GetMsg(reply), nullptr);
    exec::DeleteMsgPort(reply);

    // An abort while the completed panel is up frees its gadgets and gives
    // the device selection the window.
    operation::abort_backup_from_windows();
    EXPECT_EQ(operation::backup_done_window(), nullptr);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::BackupDone), nullptr);
    intuition::Window* w = windows::device_selection_window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::DeviceSelection), w->UserPort);
}

TEST_F(BackupFromWindows, MainMenuLeavesTheCompletedPanelForTheStartPanel)
{
    test_support::OnRecordedCommand = [](Worker self, exec::LONG command) {
        if (self == Worker::Receiver && command == code_of(core::TaskCommand::Start))
            test_support::recorded_notify(code_of(core::TaskNotification::JobFinished));
    };
    start_from_the_device_selection();
    ASSERT_TRUE(serve_until([] { return operation::backup_done_window() != nullptr; }));
    // Return leaves too, also with the buttons disabled.
    operation::EnableBackupDoneButtons(exec::FALSE);
    raw(keymap::RAWKEY_RETURN);
    EXPECT_EQ(operation::backup_done_window(), nullptr);
    EXPECT_NE(gui::start_panel_window(), nullptr);
    EXPECT_FALSE(gui::backup_run_active());
}

TEST_F(BackupFromWindows, TheClockLeavesOutPausesAndThePreparationNeverExceedsIt)
{
    start_from_the_device_selection();
    ASSERT_TRUE(operation::backup_progress_panel_up());
    auto shown = [] { return operation::Progress.time.lastDrawnSecond; };
    headless::advance_time(3'000'000);
    operation::UpdateBackupProgress();
    EXPECT_EQ(shown(), 3u);
    // While a question is up the clock stands, and the time it was up is left out.
    operation::pause_clock();
    headless::advance_time(5'000'000);
    operation::UpdateBackupProgress();
    EXPECT_EQ(shown(), 3u);
    operation::resume_clock();
    headless::advance_time(1'000'000);
    operation::UpdateBackupProgress();
    EXPECT_EQ(shown(), 4u);
    // A preparation time longer than the run is lowered to it: no negative writing time.
    exec::Forbid();
    engine::PreparationTime = {100, 0};
    exec::Permit();
    headless::advance_time(1'000'000);
    operation::UpdateBackupProgress();
    EXPECT_EQ(shown(), 5u);
    EXPECT_EQ(engine::PreparationTime.tv_secs, 5u);
    // The time the tape writer spent preparing tapes is left out as well.
    exec::Forbid();
    engine::TapeSetupTime = {2, 0};
    exec::Permit();
    headless::advance_time(1'000'000);
    operation::UpdateBackupProgress();
    EXPECT_EQ(shown(), 4u);
    exec::Forbid();
    engine::TapeSetupTime = {};
    exec::Permit();
}

// Floppy disks with a drive enabled start from the device selection as a
// backup file does; the floppy writer's status reaches the medium panel
// through the floppy layer's own layout.
TEST_F(BackupFromWindows, AFloppyStartRunsAndItsPanelTakesTheDrivesStatus)
{
    test_support::OnRecordedCommand = [](Worker self, exec::LONG command) {
        if (self != Worker::Receiver || command != code_of(core::TaskCommand::Start))
            return;
        engine::FloppyStatus status;
        status.state = {2, 5, 1, 0};  // writing, ready, no disk, none
        status.cylinder = {40, 0, 0, 0};
        status.capacity = {901120, 1802240, 0, 0};
        status.disksDone = 3;
        status.currentDisk = 4;
        core::TaskMessage state{};
        state.command = code_of(core::TaskNotification::ReceiverState);
        engine::put_floppy_status(state, status, false);
        test_support::recorded_notify_message(state);
    };
    enter(selection::kModeBackup);
    key('k');  // Disks
    ASSERT_EQ(core::Settings.medium, 0);
    core::Settings.floppyDrives = {1, 0, 0, 0};
    take_whole();
    key('a');
    ASSERT_TRUE(operation::backup_progress_panel_up());
    EXPECT_TRUE(said().empty());
    EXPECT_EQ(operation::Progress.medium, 0);
    ASSERT_TRUE(serve_until([] { return operation::Progress.medium2.driveState[1].value == 5; }));
    const operation::MediumValues& m = operation::Progress.medium2;
    EXPECT_EQ(m.driveState[0].value, 2);
    EXPECT_EQ(m.track[0].value, 40);
    EXPECT_EQ(m.capacity[1].value, 1802240u);
    EXPECT_EQ(m.driveState[2].value, 1);
    EXPECT_EQ(m.disksDone.value, 3);
    EXPECT_EQ(m.currentDisk, 4);
    EXPECT_EQ(test_support::recorded(),
              (std::vector<std::string>{"Receiver Start", "Packer Start", "Sender Start"}));
}

TEST_F(BackupFromWindows, CancelInTheTitleWindowStartsNoWorker)
{
    core::Settings.askNameAndPassword = 1;
    start_from_the_device_selection();
    ASSERT_NE(settings::title_window(), nullptr);
    ASSERT_TRUE(operation::backup_progress_panel_up());
    settings::CloseTitleWindow();
    windows::CancelBackup();
    pass();
    EXPECT_TRUE(device_selection_back());
    EXPECT_TRUE(test_support::recorded().empty());
    EXPECT_FALSE(operation::backup_window_run_active());
}

// The real workers write to a cartridge of the virtual drive's library.
class TapeBackupFromWindows : public BackupFromWindows {
public:
    static constexpr exec::ULONG kUnit = 6;
    std::shared_ptr<devices::virtual_tape::TapeLibrary> library;
    core::StreamerSettings savedStored;

    void SetUp() override
    {
        BackupFromWindows::SetUp();
        if (HasFatalFailure())
            return;
        operation::set_window_run_entries({});
        savedStored = core::StoredStreamerSettings;
        core::Settings.scsiDevice = {};
        std::snprintf(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size(), "%s", devices::SCSINAME);
        core::Settings.scsiUnit = kUnit;
        core::Settings.blockDeviceMedium = 0;
        core::TapeCatalogPath = {};
        std::strcpy(core::TapeCatalogPath.data(), "Out:");
        core::StreamerSettings& st = core::StoredStreamerSettings;
        st = core::StreamerSettings{};
        st.MaxBlockLength = 0x100000;
        st.MaxTransfer = 8192;
        st.AnsiVersion = 2;
        st.Options = core::kStreamerOptionEarlyWarning | core::kStreamerOptionLocateByMarks |
                     core::kStreamerOptionSyncCounter;
        tape::TapeUi ui;
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        fs::create_directories(top / "Lib");
        library = std::make_shared<devices::virtual_tape::TapeLibrary>((top / "Lib").string(), 8u << 20, 0);
        devices::attach_scsi_unit(kUnit, library->drive());
        std::string why;
        ASSERT_TRUE(library->load(1, &why)) << why;
    }
    void TearDown() override
    {
        BackupFromWindows::TearDown();
        devices::detach_scsi_unit(kUnit);
        tape::set_tape_ui({});
        core::StoredStreamerSettings = savedStored;
    }

    // The tape's catalog as the runs left it.
    std::unique_ptr<tape::TapeCatalog> catalog()
    {
        for (const fs::directory_entry& e : fs::directory_iterator(top / "Out"))
            if (e.is_directory() && fs::exists(e.path() / "Index")) {
                std::ifstream in(e.path() / "Index", std::ios::binary);
                const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
                auto out = std::make_unique<tape::TapeCatalog>();
                if (tape::DecodeTapeIndex(bytes, out.get()) == tape::TapeIndexError::None)
                    return out;
            }
        return nullptr;
    }
};

TEST_F(TapeBackupFromWindows, ABackupStartsToTapeAndTheSecondIsAppendedAfterTheUsersChoice)
{
    // Start panel -> Backup -> Device -> Work whole -> Start. The empty
    // tape's question is answered with Return: Overwrite.
    enter(selection::kModeBackup);
    key('d');
    take_whole();
    key('a');
    ASSERT_TRUE(serve_until([] { return operation::backup_done_window() != nullptr || operation::backup_ended(); }));
    ASSERT_NE(operation::backup_done_window(), nullptr) << "the backup finished";
    std::vector<std::string> texts = said();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("The tape is empty or contains unrecognizable data.", 0), 0u) << texts[0];
    std::unique_ptr<tape::TapeCatalog> first = catalog();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->entries.size(), 1u);

    // Again: the tape's sets are offered, and Return appends after the last.
    operation::LeaveBackupDoneWindow(0);
    pass();
    ASSERT_NE(gui::start_panel_window(), nullptr);
    // The selection of the first run is still there.
    enter(selection::kModeBackup);
    key('a');
    ASSERT_TRUE(serve_until([] { return operation::backup_done_window() != nullptr || operation::backup_ended(); }));
    ASSERT_NE(operation::backup_done_window(), nullptr) << "the second backup finished";
    texts = said();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find("This tape holds 1 backup set:"), std::string::npos) << texts[0];
    std::unique_ptr<tape::TapeCatalog> both = catalog();
    ASSERT_TRUE(both);
    ASSERT_EQ(both->entries.size(), 2u);
    EXPECT_EQ(both->entries[0].job.date.ds_Days, first->entries[0].job.date.ds_Days);
    EXPECT_EQ(both->entries[0].job.random, first->entries[0].job.random);
    EXPECT_EQ(both->entries[1].kind, tape::kTapeInfoKind) << "the second set is complete";
}

}  // namespace
