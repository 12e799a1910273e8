// The restore and compare of the windows on the headless display with the
// real Reader and Writer: Work backed up into a file on Out, its directory
// read in the scanner window, a destination given, the restore run in the
// progress panel to the statistics view; then a compare of the restored
// tree, unchanged and changed; the status answers of each state; and a
// worker's question that comes while no window can ask is answered Cancel;
// and the same from a tape of the virtual drive that holds two backups.
#include "operation/restore_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "tape/tape_ui.h"
#include "operation/tape_answers.h"
#include "platform/devices/backends/virtual_tape/tape_library.h"
#include "platform/devices/scsi.h"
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

// Upper limit for each single wait, so that a worker that hangs fails the test instead of blocking
// the run.
constexpr auto kTimeout = std::chrono::seconds(60);

// Puts the pictures beside the test program, found through /proc, so the result does not depend on
// the current directory. This works on Linux only.
fs::path picture_path(const std::string& name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// Reads in binary so that the bytes are compared as they are. A file that cannot be opened gives
// an empty string, which then differs from a source file that has contents.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RestoreFromWindows : public device_selection_fixture::DeviceSelectionTest {
public:
    // The volumes are named in the constructor because it runs before SetUp, where the base
    // fixture does its work.
    RestoreFromWindows() { volumes = {{"Work", {5, 7, 11}}, {"Out", {}}, {"Dest", {}}}; }

    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        // A failed ASSERT in the base's SetUp returns only from that function, so the failure has
        // to be asked for here before anything is built on it.
        if (HasFatalFailure())
            return;
        settings::connect_run_control();
        backup_work();
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT can leave a run going. It is aborted and its
        // messages are served until the workers have ended; only then may the base fixture take
        // down what they use.
        if (operation::restore_window_run_active()) {
            operation::abort_restore_from_windows();
            serve_until([] { return operation::restore_ended(); });
        }
        DeviceSelectionTest::TearDown();
    }

    // Makes the backup that the tests read. The medium and path it puts into the settings stay
    // there on purpose: the key 'f' in read_directory later picks up this same path.
    void backup_work()
    {
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        ASSERT_NE(list, nullptr);
        // The function returns the reason for a refusal; an empty text means that the path was
        // added.
        ASSERT_EQ(operation::add_selected_path(list, "Work:"), "");
        core::Settings.medium = 1;
        // string::copy writes no end mark. The zero fill, together with the limit of size - 1,
        // leaves the path terminated at any length.
        core::Settings.backupPath.fill(0);
        std::string("Out:set.bak").copy(core::Settings.backupPath.data(), core::Settings.backupPath.size() - 1);
        selection::BackupJob job;
        // The title is a global read by the run. It comes back from the backup as the title in the
        // scanner window, and is cleared afterwards so that it does not reach a later backup.
        selection::BackupTitle = "Work weekly";
        operation::BackupRunOptions backup;
        backup.volumes = list;
        backup.job = &job;
        const operation::BackupReport written = test_support::run_backup(backup);
        // The list belongs to this function and is freed before the ASSERT below, which would
        // otherwise leave early on a failed backup and leak it.
        selection::FreeVolumeListIfAny(list);
        selection::BackupTitle.clear();
        ASSERT_TRUE(written.finished) << (written.failures.empty() ? "" : written.failures.front());
    }

    // Stands in for the main loop: the workers run in their own threads, but their messages and
    // the panel's updates are handled here, on the test's thread. A plain sleep would therefore
    // wait forever. The condition is tested first, so something already done returns true without
    // a single pass.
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
            // Gives the processor to the workers between two rounds, as the loop polls without
            // blocking.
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
        // Drops the requesters seen so far, so that those reported below come from the read alone.
        shell_fixture::seen.clear();
        key('r');
        for (const shell_fixture::Seen& s : shell_fixture::seen)
            ADD_FAILURE() << "requester: " << s.text;
        ASSERT_NE(operation::scanner_window(), nullptr) << "the scanner window opened";
        ASSERT_TRUE(serve_until([] { return operation::directory_complete(); })) << "the directory was not read";
        pass();
    }

    // Sets the first entry only, which is enough because the tests back up one volume per set. It
    // needs the directory to be read already, as the entry comes from there.
    void set_destination(const char* destination)
    {
        ASSERT_NE(selection::RestoreVolumeList, nullptr);
        core::NamedNode* node = core::GetIndexedNode(selection::RestoreVolumeList, 0);
        ASSERT_NE(node, nullptr);
        exec::LONG error = 0;
        ASSERT_TRUE(selection::SetVolumeDestination(selection::volume_entry_of(node), destination, exec::TRUE, &error));
        // The entry was changed directly and not through the window, so the window has to be told
        // to draw it again.
        gui::RefreshSelectionDisplay();
        pass();
    }

    void run_to_the_statistics(const char* panelPicture = nullptr)
    {
        key('a');
        if (panelPicture && operation::restore_progress_panel_up()) {
            EXPECT_TRUE(headless::dump_png(picture_path(panelPicture).string()));
        }
        // A run this small may be over before the panel is looked at, so the statistics window is
        // accepted as well. For the same reason the picture is taken only if the panel is still
        // up.
        ASSERT_TRUE(operation::restore_progress_panel_up() || operation::restore_statistics_window())
            << "the progress panel took the window";
        ASSERT_TRUE(serve_until([] { return operation::restore_statistics_window() != nullptr; }))
            << "the run did not end";
        pass();
    }

    // A missing window or title gives an empty string, so a comparison fails with a readable text
    // instead of crashing.
    std::string window_title(intuition::Window* w) { return w && w->Title ? w->Title : ""; }
};

TEST_F(RestoreFromWindows, ReadRestoreAndCompareToTheStatistics)
{
    // The order matters through the whole test: the two compares work on the tree that the restore
    // writes to Dest, and the second one needs it unchanged until f1 is overwritten.
    read_directory(selection::kModeRestore);
    intuition::Window* scanner = operation::scanner_window();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(window_title(scanner), "Brisolk Backup Scanner");
    EXPECT_STREQ(operation::RestoreProgress.scanner.title, "Work weekly");
    {
        core::ControlMessage status;
        status.command = static_cast<exec::LONG>(core::ControlCommand::Status);
        // The state is a number in bytes 8 to 11 with the highest byte first, so 12 bytes are the
        // shortest answer that holds it, and byte 11 is its value.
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
        // With the statistics view up, the status is asked of the handler for a finished run,
        // which answers 8 where the running one answered 6.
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
    // Return is Ok in the scanner window again; the destination can be set only after the
    // directory was kept.
    raw(keymap::RAWKEY_RETURN);
    set_destination("Dest:");
    run_to_the_statistics();
    EXPECT_EQ(window_title(operation::restore_statistics_window()), "Brisolk Compare completed");
    // counters[1] counts the files that differ and counters[0] those that are identical, so both
    // are needed to show that the three files were really compared.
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
    // The steps of read_directory are written out here because that helper waits for the whole
    // directory, and this abort has to come before the wait.
    enter(selection::kModeRestore);
    key('f');
    key('r');
    ASSERT_NE(operation::scanner_window(), nullptr);
    core::ControlMessage abort;
    abort.command = static_cast<exec::LONG>(core::ControlCommand::Abort);
    EXPECT_TRUE(operation::HandleControlMsgRestore(&abort));
    EXPECT_EQ(abort.result, 0);
    // Nothing is served between the abort and these checks, so the handler itself must have closed
    // the window, ended the read and emptied the list by the time it returns.
    EXPECT_EQ(operation::scanner_window(), nullptr);
    EXPECT_FALSE(operation::directory_read_in_progress());
    EXPECT_TRUE(operation::restore_ended());
    EXPECT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 0) << "an incomplete directory is freed";
}

// Two backups on a cartridge of the virtual drive's library, written by the
// real workers; the first is read, restored and compared from the windows.
class TapeRestoreFromWindows : public RestoreFromWindows {
public:
    // The same number is used for the settings, for attaching the drive and for detaching it.
    static constexpr exec::ULONG kUnit = 6;
    std::shared_ptr<devices::virtual_tape::TapeLibrary> library;
    // The stored streamer settings are global; this copy brings them back in TearDown.
    core::StreamerSettings savedStored;

    // Runs after the base constructor and replaces its volumes. Other is added to supply the
    // second backup.
    TapeRestoreFromWindows() { volumes = {{"Work", {5, 7, 11}}, {"Other", {3}}, {"Out", {}}, {"Dest", {}}}; }

    void SetUp() override
    {
        // Calls the base of the base on purpose: RestoreFromWindows::SetUp would also write the
        // backup file, which the tape tests do not use.
        DeviceSelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        settings::connect_run_control();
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
        // Replaces the tape code's delays with nothing, so that the virtual drive costs no waiting
        // time.
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        fs::create_directories(top / "Lib");
        library = std::make_shared<devices::virtual_tape::TapeLibrary>((top / "Lib").string(), 8u << 20, 0);
        devices::attach_scsi_unit(kUnit, library->drive());
        std::string why;
        ASSERT_TRUE(library->load(1, &why)) << why;
        // The order decides the set numbers: Work becomes set 1, the one that Return picks in
        // read_tape_directory, and Other becomes set 2.
        backup_to_tape("Work:", "Work weekly");
        backup_to_tape("Other:", "Other daily");
    }
    void TearDown() override
    {
        // The base goes first because it ends a run that is still active; the drive may be
        // detached only when no worker uses it any more.
        RestoreFromWindows::TearDown();
        devices::detach_scsi_unit(kUnit);
        tape::set_tape_ui({});
        core::StoredStreamerSettings = savedStored;
    }

    void backup_to_tape(const char* path, const char* title)
    {
        // The answers are shared because the two callbacks below each keep a copy of the pointer,
        // and this function still reads the refusal text after the run.
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = true;
        answers->firstCartridge = 1;
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(operation::add_selected_path(list, path), "");
        core::Settings.medium = 2;
        selection::BackupJob job;
        selection::BackupTitle = title;
        operation::BackupRunOptions backup;
        backup.volumes = list;
        backup.job = &job;
        backup.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        backup.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::BackupReport written = test_support::run_backup(backup);
        selection::FreeVolumeListIfAny(list);
        selection::BackupTitle.clear();
        // When the run lists no failure of its own, the message shows what the answers refused,
        // which would otherwise be lost.
        ASSERT_TRUE(written.finished) << (written.failures.empty() ? answers->refusal : written.failures.front());
    }

    // The device selection of the mode, the tape, its directory read in the
    // scanner window; the tape's sets are offered and Return takes set 1.
    void read_tape_directory(exec::WORD mode)
    {
        enter(mode);
        key('d');
        shell_fixture::seen.clear();
        key('r');
        ASSERT_NE(operation::scanner_window(), nullptr) << "the scanner window opened";
        ASSERT_TRUE(serve_until([] { return operation::directory_complete(); })) << "the directory was not read";
        pass();
        // The requesters are copied before the list is cleared, so the question can still be
        // examined while later steps start from an empty list.
        const std::vector<shell_fixture::Seen> asked = shell_fixture::seen;
        shell_fixture::seen.clear();
        ASSERT_EQ(asked.size(), 1u) << "one question: which backup";
        EXPECT_NE(asked[0].text.find("This tape holds 2 backup sets:"), std::string::npos) << asked[0].text;
        EXPECT_NE(asked[0].text.find("Work weekly"), std::string::npos) << asked[0].text;
        EXPECT_NE(asked[0].text.find("Other daily"), std::string::npos) << asked[0].text;
        EXPECT_EQ(asked[0].buttons, "Set 1|Set 2|C_hange tape|_Cancel");
        // The title shows which set was taken: with set 2 it would be Other daily.
        EXPECT_STREQ(operation::RestoreProgress.scanner.title, "Work weekly");
        raw(keymap::RAWKEY_RETURN);  // Ok: the directory stays
        EXPECT_EQ(operation::scanner_window(), nullptr);
        ASSERT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 1);
    }
};

TEST_F(TapeRestoreFromWindows, TheFirstOfTwoBackupsIsReadRestoredAndCompared)
{
    read_tape_directory(selection::kModeRestore);
    set_destination("Dest:");
    // From here on only requesters of the run itself are collected. The notice about waiting for
    // the subprocesses is allowed, as it asks nothing about the tape; any other text fails the
    // test.
    shell_fixture::seen.clear();
    run_to_the_statistics();
    // The run finds its set by the backup's identity: no tape question.
    for (const std::string& text : said())
        if (text.rfind("Waiting for all subprocesses", 0) != 0)
            ADD_FAILURE() << "requester: " << text;
    EXPECT_EQ(window_title(operation::restore_statistics_window()), "Brisolk Restore completed");
    for (int i = 0; i < 3; ++i) {
        const std::string name = "dir/f" + std::to_string(i);
        EXPECT_EQ(contents(top / "Dest" / name), contents(top / "Work" / name)) << name;
    }
    key('m');

    // The compare reads the directory from the tape anew, so the question about the two sets comes
    // up again. It checks against the files that the restore above left in Dest.
    read_tape_directory(selection::kModeCompare);
    set_destination("Dest:");
    run_to_the_statistics();
    EXPECT_EQ(window_title(operation::restore_statistics_window()), "Brisolk Compare completed");
    EXPECT_EQ(operation::RestoreProgress.stats.counters[0].value, 3) << "three identical files";
    EXPECT_EQ(operation::RestoreProgress.stats.counters[1].value, 0) << "no file differs";
    key('m');
}

}  // namespace
