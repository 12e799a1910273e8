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
#include <string>
#include <thread>
#include <vector>

#include "engine/run_state.h"
#include "gui/main_loop.h"
#include "operation/backup_done_window.h"
#include "operation/backup_progress_window.h"
#include "operation/backup_run.h"
#include "operation/progress_display.h"
#include "operation/restore_control.h"
#include "operation/scanner_window.h"
#include "settings/run_control_connection.h"
#include "settings/title_window.h"
#include "tests/support/recording_workers.h"
#include "tests/windows/device_selection_fixture.h"

namespace {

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

}  // namespace
