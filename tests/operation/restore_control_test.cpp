// The restore and compare of the windows on the headless display with the
// real Reader and Writer: Work backed up into a file on Out, its directory
// read in the scanner window, a destination given, the restore run in the
// progress panel to the statistics view; then a compare of the restored
// tree, unchanged and changed; the status answers of each state; and a
// worker's question that comes while no window can ask is answered Cancel.
#include "operation/restore_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/main_loop.h"
#include "operation/backup_run.h"
#include "operation/restore_display.h"
#include "operation/restore_progress_window.h"
#include "operation/restore_run.h"
#include "operation/scanner_window.h"
#include "selection/path_entries.h"
#include "selection/selection_totals.h"
#include "selection/volume_list.h"
#include "settings/run_control_connection.h"
#include "tests/support/fake_main.h"
#include "tests/windows/device_selection_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(60);

fs::path picture_path(const std::string& name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RestoreFromWindows : public device_selection_fixture::DeviceSelectionTest {
public:
    RestoreFromWindows() { volumes = {{"Work", {5, 7, 11}}, {"Out", {}}, {"Dest", {}}}; }

    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        settings::connect_run_control();
        backup_work();
    }
    void TearDown() override
    {
        if (operation::restore_window_run_active()) {
            operation::abort_restore_from_windows();
            serve_until([] { return operation::restore_ended(); });
        }
        DeviceSelectionTest::TearDown();
    }

    void backup_work()
    {
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(operation::add_selected_path(list, "Work:"), "");
        core::Settings.medium = 1;
        core::Settings.backupPath.fill(0);
        std::string("Out:set.bak").copy(core::Settings.backupPath.data(), core::Settings.backupPath.size() - 1);
        selection::BackupJob job;
        selection::BackupTitle = "Work weekly";
        operation::BackupRunOptions backup;
        backup.volumes = list;
        backup.job = &job;
        const operation::BackupReport written = test_support::run_backup(backup);
        selection::FreeVolumeListIfAny(list);
        selection::BackupTitle.clear();
        ASSERT_TRUE(written.finished) << (written.failures.empty() ? "" : written.failures.front());
    }

    template <typename Condition>
    bool serve_until(Condition done)
    {
        const Clock::time_point deadline = Clock::now() + kTimeout;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            exec::ULONG mask = 0;
            gui::DispatchAllMessages(&mask);
            gui::run_progress_updaters();
            std::this_thread::yield();
        }
        return true;
    }

    // The device selection of the mode, the backup file, its directory read
    // in the scanner window, Ok, and the destination for the entry.
    void read_directory(exec::WORD mode)
    {
        enter(mode);
        key('f');  // the backup file of the settings, Out:set.bak
        shell_fixture::seen.clear();
        key('r');
        for (const shell_fixture::Seen& s : shell_fixture::seen)
            ADD_FAILURE() << "requester: " << s.text;
        ASSERT_NE(operation::scanner_window(), nullptr) << "the scanner window opened";
        ASSERT_TRUE(serve_until([] { return operation::directory_complete(); })) << "the directory was not read";
        pass();
    }

    void set_destination(const char* destination)
    {
        ASSERT_NE(selection::RestoreVolumeList, nullptr);
        core::NamedNode* node = core::GetIndexedNode(selection::RestoreVolumeList, 0);
        ASSERT_NE(node, nullptr);
        exec::LONG error = 0;
        ASSERT_TRUE(selection::SetVolumeDestination(selection::volume_entry_of(node), destination, exec::TRUE, &error));
        gui::RefreshSelectionDisplay();
        pass();
    }

    void run_to_the_statistics(const char* panelPicture = nullptr)
    {
        key('a');
        if (panelPicture && operation::restore_progress_panel_up()) {
            EXPECT_TRUE(headless::dump_png(picture_path(panelPicture).string()));
        }
        ASSERT_TRUE(operation::restore_progress_panel_up() || operation::restore_statistics_window())
            << "the progress panel took the window";
        ASSERT_TRUE(serve_until([] { return operation::restore_statistics_window() != nullptr; }))
            << "the run did not end";
        pass();
    }

    std::string window_title(intuition::Window* w) { return w && w->Title ? w->Title : ""; }
};

TEST_F(RestoreFromWindows, ReadRestoreAndCompareToTheStatistics)
{
    read_directory(selection::kModeRestore);
    intuition::Window* scanner = operation::scanner_window();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(window_title(scanner), "Brisolk Backup Scanner");
    EXPECT_STREQ(operation::RestoreProgress.scanner.title, "Work weekly");
    {
        core::ControlMessage status;
        status.command = static_cast<exec::LONG>(core::ControlCommand::Status);
        status.value = 12;
        EXPECT_TRUE(operation::HandleControlMsgRestore(&status));
        EXPECT_EQ(status.buffer40[11], 6) << "reading a backup's directory";
    }
    EXPECT_TRUE(headless::dump_png(picture_path("restore_scanner.png").string()));
    raw(keymap::RAWKEY_RETURN);  // Ok: the directory stays
    EXPECT_EQ(operation::scanner_window(), nullptr);
    ASSERT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 1);

    set_destination("Dest:");
    run_to_the_statistics("restore_progress.png");
    intuition::Window* view = operation::restore_statistics_window();
    EXPECT_EQ(window_title(view), "Brisolk Restore completed");
    EXPECT_TRUE(headless::dump_png(picture_path("restore_statistics.png").string()));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "dir/f" + std::to_string(i);
        EXPECT_EQ(contents(top / "Dest" / name), contents(top / "Work" / name)) << name;
    }
    {
        core::ControlMessage status;
        status.command = static_cast<exec::LONG>(core::ControlCommand::Status);
        status.value = 12;
        EXPECT_TRUE(operation::HandleControlMsgRestoreDone(&status));
        EXPECT_EQ(status.buffer40[11], 8) << "a finished restore";
    }
    key('m');  // Main menu
    EXPECT_EQ(operation::restore_statistics_window(), nullptr);

    // The compare of the restored tree: nothing differs.
    read_directory(selection::kModeCompare);
    raw(keymap::RAWKEY_RETURN);
    set_destination("Dest:");
    run_to_the_statistics();
    EXPECT_EQ(window_title(operation::restore_statistics_window()), "Brisolk Compare completed");
    EXPECT_EQ(operation::RestoreProgress.stats.counters[1].value, 0) << "no file differs";
    EXPECT_EQ(operation::RestoreProgress.stats.counters[0].value, 3) << "three identical files";
    key('m');

    // A changed file is found.
    std::ofstream(top / "Dest" / "dir" / "f1") << "yyyyyyy";
    read_directory(selection::kModeCompare);
    raw(keymap::RAWKEY_RETURN);
    set_destination("Dest:");
    run_to_the_statistics();
    EXPECT_EQ(operation::RestoreProgress.stats.counters[1].value, 1) << "one file differs";
    EXPECT_TRUE(headless::dump_png(picture_path("compare_statistics.png").string()));
    key('m');
}

// Abort in the scanner window while the Reader reads: the window closes and
// the directory goes; a control client's abort during the read does the same.
TEST_F(RestoreFromWindows, AbortWhileTheDirectoryIsReadFreesIt)
{
    enter(selection::kModeRestore);
    key('f');
    key('r');
    ASSERT_NE(operation::scanner_window(), nullptr);
    core::ControlMessage abort;
    abort.command = static_cast<exec::LONG>(core::ControlCommand::Abort);
    EXPECT_TRUE(operation::HandleControlMsgRestore(&abort));
    EXPECT_EQ(abort.result, 0);
    EXPECT_EQ(operation::scanner_window(), nullptr);
    EXPECT_FALSE(operation::directory_read_in_progress());
    EXPECT_TRUE(operation::restore_ended());
    EXPECT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 0) << "an incomplete directory is freed";
}

}  // namespace
