// The program under a real X server, a whole restore and two compares as a
// user makes them: Restore, the File medium, the backup file's path, Read
// backup directory (the scanner window, then Ok), the destination typed,
// Start, the progress panel, the statistics view, Main menu; then Compare of
// the restored tree, unchanged and with one file changed. The program runs
// on the SDL display in Xvfb, driven by xdotool; the restored tree must
// equal the source (contents, protection, comments, dates, the soft link),
// and each compare's statistics view must show, pixel for pixel, what the
// same compare draws here on the headless display.
//   Every wait is on a condition of a picture or a process, bounded by a
//   deadline. The test skips only when Xvfb is there but cannot start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_loop.h"
#include "gui/requester.h"
#include "operation/backup_run.h"
#include "operation/restore_control.h"
#include "operation/restore_display.h"
#include "operation/restore_progress_window.h"
#include "operation/restore_run.h"
#include "platform/intuition/intuition.h"
#include "selection/path_entries.h"
#include "selection/selection_totals.h"
#include "selection/volume_list.h"
#include "settings/run_control_connection.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_main.h"
#include "tests/support/png_reader.h"
#include "tests/support/xvfb_session.h"
#include "tests/windows/device_selection_fixture.h"

namespace {

namespace fs = std::filesystem;
using child_process::Clock;
using xvfb_session::Picture;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStepTimeout = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(40);
constexpr int kSettledPolls = 40;  // 1.6 s without a change: longer than the clock's second

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

Picture composed()
{
    Picture picture;
    std::vector<exec::ULONG> rgb;
    exec::LONG width = 0, height = 0;
    if (intuition::compose_front_screen(rgb, width, height)) {
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.rgb.assign(rgb.begin(), rgb.end());
    }
    return picture;
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string comment_of(const fs::path& path)
{
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), "user.xdg.comment", value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

class RestoreUnderX : public device_selection_fixture::DeviceSelectionTest {
public:
    RestoreUnderX() { volumes = {{"Work", {5, 7, 11}}, {"Out", {}}, {"Dest", {}}}; }

    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        program = build_dir() / "brisolk";
        ASSERT_TRUE(fs::exists(program)) << program << " is built with the tests";
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(child_process::on_path(tool)) << tool << " is missing: scripts/setup installs it";
        settings::connect_run_control();
        shell_fixture::answerKey = keymap::RAWKEY_RETURN;
        if (!session.start(top / "home", kStartTimeout))
            GTEST_SKIP() << "Xvfb could not start";
    }
    void TearDown() override
    {
        brisolk.stop();
        if (operation::restore_window_run_active())
            operation::abort_restore_from_windows();
        DeviceSelectionTest::TearDown();
    }

    // Work with a comment, a protection, a date and a soft link, backed up
    // here into Out:set.bak by the run control.
    void backup_work()
    {
        const fs::path dir = top / "Work" / "dir";
        const std::string comment = "kept with the file";
        ASSERT_EQ(::setxattr((dir / "f1").c_str(), "user.xdg.comment", comment.data(), comment.size(), 0), 0);
        fs::permissions(dir / "f2", fs::perms::owner_read | fs::perms::group_read);
        fs::last_write_time(dir / "f0", fs::last_write_time(dir / "f0") - std::chrono::hours(24 * 40));
        fs::create_symlink("f0", dir / "link");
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

    std::vector<std::string> program_environment() const
    {
        std::vector<std::string> env = session.environment();
        env.push_back("BRISOLK_DISPLAY=sdl");
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_RENDER_DRIVER=software");
        env.push_back("BRISOLK_MOUNTLIST=" + (top / "mountlist").string());
        env.push_back("BRISOLK_FRAMEBUFFER=" + frame().string());
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        return env;
    }

    fs::path frame() const { return top / "frame.png"; }

    Picture current()
    {
        Picture picture;
        png_reader::read_png(frame(), picture);
        return picture;
    }

    // Waits until the framebuffer differs from `before` and has stood still.
    Picture settled(const Picture& before, const std::string& step)
    {
        SCOPED_TRACE(step);
        Picture last, now;
        int still = 0;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (Clock::now() < deadline && brisolk.running()) {
            if (png_reader::read_png(frame(), now)) {
                if (!xvfb_session::same(now, before) && xvfb_session::same(now, last)) {
                    if (++still >= kSettledPolls)
                        return now;
                } else {
                    still = 0;
                }
                last = now;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        ADD_FAILURE() << "the picture did not change and settle";
        return last;
    }

    // A key, then the picture it brings once it stands still.
    Picture step(const std::string& key, const Picture& before, const std::string& what)
    {
        EXPECT_TRUE(session.key(key)) << what;
        return settled(before, what);
    }

    void keep(const Picture& picture, const std::string& name)
    {
        const fs::path path = build_dir() / "tests" / name;
        if (xvfb_session::save_png(picture, path))
            std::printf("picture: %s\n", path.c_str());
    }

    // The device selection of the mode, the backup file's path typed, its
    // directory read (the scanner window kept as `scannerPicture`), Ok, and
    // Dest: as the destination; Start; the statistics view when it stands.
    Picture run_from_the_start_panel(const std::string& modeKey, const std::string& scannerPicture,
                                     const std::string& progressPicture)
    {
        Picture shown = current();
        shown = step(modeKey, shown, "the device selection");
        // The File medium: already chosen when the settings have it, so no change is waited for.
        EXPECT_TRUE(session.key("f"));
        shown = step("t", shown, "the path field active");
        EXPECT_TRUE(session.key("shift+BackSpace") && session.key("shift+Delete"));
        EXPECT_TRUE(session.type("Out:set.bak"));
        shown = step("Return", shown, "the path typed");
        shown = step("r", shown, "the scanner window with the directory read");
        if (!scannerPicture.empty())
            keep(shown, scannerPicture);
        shown = step("Return", shown, "the scanner window closed with Ok");
        shown = step("n", shown, "the destination field active");
        EXPECT_TRUE(session.key("shift+BackSpace") && session.key("shift+Delete"));
        EXPECT_TRUE(session.type("Dest:"));
        shown = step("Return", shown, "the destination typed");
        EXPECT_TRUE(session.key("a"));
        if (!progressPicture.empty()) {
            // The first picture of the run that is not the device selection any more.
            const Clock::time_point deadline = Clock::now() + kStepTimeout;
            Picture now;
            while (Clock::now() < deadline && brisolk.running()) {
                if (png_reader::read_png(frame(), now) && !xvfb_session::same(now, shown)) {
                    keep(now, progressPicture);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return settled(shown, "the statistics view");
    }

    // The same compare here, on the headless display, to its statistics view.
    Picture compare_here()
    {
        enter(selection::kModeCompare);
        key('f');
        key('r');
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (!operation::directory_complete() && Clock::now() < deadline)
            serve();
        raw(keymap::RAWKEY_RETURN);
        core::NamedNode* node = core::GetIndexedNode(selection::RestoreVolumeList, 0);
        EXPECT_NE(node, nullptr);
        if (!node)
            return {};
        exec::LONG error = 0;
        selection::SetVolumeDestination(selection::volume_entry_of(node), "Dest:", exec::TRUE, &error);
        gui::RefreshSelectionDisplay();
        pass();
        key('a');
        while (!operation::restore_statistics_window() && Clock::now() < deadline)
            serve();
        pass();
        const Picture picture = composed();
        key('m');
        return picture;
    }

    void serve()
    {
        exec::ULONG mask = 0;
        gui::DispatchAllMessages(&mask);
        gui::run_progress_updaters();
        std::this_thread::yield();
    }

    fs::path program;
    xvfb_session::Session session;
    child_process::Child brisolk;
};

}  // namespace

TEST_F(RestoreUnderX, AWholeRestoreAndTwoComparesFromTheWindows)
{
    backup_work();
    ASSERT_TRUE(brisolk.start({program.string()}, program_environment()));
    ASSERT_TRUE(session.find_window("Brisolk Backup", brisolk, kStartTimeout)) << "no window on " << session.display;
    settled(Picture{}, "the start panel");

    const Picture restored = run_from_the_start_panel("r", "restore_xvfb_scanner.png", "restore_xvfb_progress.png");
    keep(restored, "restore_xvfb_statistics.png");
    const fs::path from = top / "Work" / "dir", to = top / "Dest" / "dir";
    for (const char* name : {"f0", "f1", "f2"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(contents(to / name), contents(from / name));
        struct stat a {}, b {};
        ASSERT_EQ(::stat((from / name).c_str(), &a), 0);
        ASSERT_EQ(::stat((to / name).c_str(), &b), 0);
        EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777) << "protection";
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << "date";
        EXPECT_EQ(comment_of(to / name), comment_of(from / name)) << "comment";
    }
    ASSERT_TRUE(fs::is_symlink(to / "link"));
    EXPECT_EQ(fs::read_symlink(to / "link"), fs::path("f0"));

    Picture shown = step("m", restored, "the start panel again");
    const Picture same = run_from_the_start_panel("c", "", "");
    keep(same, "compare_xvfb_unchanged.png");
    shown = step("m", same, "the start panel after the compare");
    const Picture sameHere = compare_here();
    EXPECT_EQ(xvfb_session::differing_pixels(same, sameHere), 0u) << "the compare of the unchanged tree";

    std::ofstream(to / "f1") << "changed";
    const Picture changed = run_from_the_start_panel("c", "", "");
    keep(changed, "compare_xvfb_changed.png");
    EXPECT_FALSE(xvfb_session::same(changed, same)) << "a changed file shows in the statistics";
    shown = step("m", changed, "the start panel after the second compare");
    const Picture changedHere = compare_here();
    EXPECT_EQ(xvfb_session::differing_pixels(changed, changedHere), 0u) << "the compare of the changed tree";
    EXPECT_EQ(operation::RestoreProgress.stats.counters[1].value, 1);

    ASSERT_TRUE(session.key("q"));
    const std::optional<int> status = brisolk.wait_until(Clock::now() + kStepTimeout);
    ASSERT_TRUE(status) << "Q did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
