// The program under a real X server, a whole backup as a user makes it:
// Backup, the File medium, a path, the Work volume opened in the select
// window and selected whole there,
// Start, a title and a password typed twice, Ok, the progress panel (with
// the question whether to overwrite the stale backup file), the completed
// panel, and Main menu. The program runs on the SDL display in Xvfb and is
// driven by xdotool; up to the title window, after every step its own
// framebuffer dump (BRISOLK_FRAMEBUFFER) must show, pixel for pixel, what
// the same steps draw here on the headless display with the same volumes,
// and the X server's picture of the title window (xwd) must be the same
// again. The run's panels show times and rates, so from the Ok on the test
// waits for each of them to stand still, keeps its picture, and at the end
// the start panel must be the first one again; then the set it wrote
// compares equal with the source (brisolk-restore --compare, exit 0).
//   Every wait is on a condition of a picture or a process, bounded by a
//   deadline. The test skips only when Xvfb is there but cannot start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/requester.h"
#include "gui/main_loop.h"
#include "gui/startup.h"
#include "operation/backup_done_window.h"
#include "platform/intuition/intuition.h"
#include "settings/run_control_connection.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reader.h"
#include "tests/support/xvfb_session.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/select_window.h"

namespace {

namespace fs = std::filesystem;
using child_process::Clock;
using xvfb_session::Picture;

constexpr auto kStartTimeout = std::chrono::seconds(60);  // an ASan build on a busy machine
constexpr auto kStepTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(40);
// A panel of the run stands still when its picture has not changed for this
// long: longer than the clock's second, shorter than any question waits.
constexpr int kSettledPolls = 40;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

Picture composed()
{
    Picture picture;
    std::vector<exec::ULONG> rgb;
    exec::LONG width = 0;
    exec::LONG height = 0;
    if (intuition::compose_front_screen(rgb, width, height)) {
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.rgb.assign(rgb.begin(), rgb.end());
    }
    return picture;
}

// The headless side's requesters: the screen is kept as they show it, then
// Return answers them, as the user under X does.
std::vector<Picture> RequesterPictures;
void picture_then_answer(gui::RequesterState* state)
{
    RequesterPictures.push_back(composed());
    // A note without buttons (the wait for the workers) closes by itself.
    if (state->buttons && *state->buttons)
        shell_fixture::observe(state);  // records it and presses Return
}

class DeviceSelectionUnderX : public device_selection_fixture::DeviceSelectionTest {
public:
    DeviceSelectionUnderX() { volumes = {{"Work", {5, 7, 11}}, {"Out", {}}}; }

    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        program = build_dir() / "brisolk";
        ASSERT_TRUE(fs::exists(program)) << program << " is built with the tests";
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(child_process::on_path(tool)) << tool << " is missing: scripts/setup installs it";
        gui::XpkAvailable = true;  // as the program has it
        settings::connect_run_control();
        RequesterPictures.clear();
        gui::set_requester_observer(picture_then_answer);
        if (!session.start(top / "home", kStartTimeout))
            GTEST_SKIP() << "Xvfb could not start";
    }
    // One full pass; the run's workers keep the ports busy, so no settling is asked for.
    void pass_quietly()
    {
        exec::ULONG mask = 0;
        gui::DispatchAllMessages(&mask);
        gui::run_progress_updaters();
        std::this_thread::yield();
    }

    void TearDown() override
    {
        brisolk.stop();
        gui::XpkAvailable = false;
        DeviceSelectionTest::TearDown();
    }

    std::vector<std::string> program_environment() const
    {
        std::vector<std::string> env = session.environment();
        env.push_back("BRISOLK_DISPLAY=sdl");
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_RENDER_DRIVER=software");  // exact pixels, no GL
        env.push_back("BRISOLK_MOUNTLIST=" + (top / "mountlist").string());
        env.push_back("BRISOLK_FRAMEBUFFER=" + frame().string());
        // SDL's own libraries keep memory to the end: the program's leaks
        // are the headless tests' business.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        return env;
    }

    fs::path frame() const { return top / "frame.png"; }

    // Waits until the framebuffer differs from `before` and has stood still.
    Picture settled(const Picture& before, const std::string& step)
    {
        SCOPED_TRACE(step);
        Picture last, current;
        int still = 0;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (Clock::now() < deadline && brisolk.running()) {
            if (png_reader::read_png(frame(), current)) {
                if (!xvfb_session::same(current, before) && xvfb_session::same(current, last)) {
                    if (++still >= kSettledPolls)
                        return current;
                } else {
                    still = 0;
                }
                last = current;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        ADD_FAILURE() << "the picture did not change and settle";
        return last;
    }

    // Presses the key until the picture is no longer `shown`.
    void press_until_changed(const std::string& key, const Picture& shown, const std::string& step)
    {
        SCOPED_TRACE(step);
        Picture current;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        Clock::time_point next = Clock::now();
        while (Clock::now() < deadline && brisolk.running()) {
            if (Clock::now() >= next) {
                ASSERT_TRUE(session.key(key));
                next = Clock::now() + std::chrono::seconds(2);
            }
            if (png_reader::read_png(frame(), current) && !xvfb_session::same(current, shown))
                return;
            std::this_thread::sleep_for(kPollInterval);
        }
        ADD_FAILURE() << key << " changed nothing";
    }

    void keep(const Picture& picture, const std::string& name)
    {
        const fs::path path = build_dir() / "tests" / name;
        if (xvfb_session::save_png(picture, path))
            std::printf("picture: %s\n", path.c_str());
    }

    // Waits until the program's framebuffer shows expected.
    void expect_frame(const Picture& expected, const std::string& step)
    {
        SCOPED_TRACE(step);
        Picture last;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (Clock::now() < deadline && brisolk.running()) {
            if (png_reader::read_png(frame(), last) && xvfb_session::same(last, expected))
                return;
            std::this_thread::sleep_for(kPollInterval);
        }
        keep(last, "device_selection_xvfb_got.png");
        keep(expected, "device_selection_xvfb_wanted.png");
        std::printf("step: %s\n", step.c_str());
        FAIL() << xvfb_session::differing_pixels(last, expected) << " pixels differ from the headless picture";
    }

    fs::path program;
    xvfb_session::Session session;
    child_process::Child brisolk;
};

}  // namespace

TEST_F(DeviceSelectionUnderX, AWholeBackupFromTheStartPanelToTheCompletedPanel)
{
    std::ofstream(top / "Out" / "set1") << "an earlier run's";
    ASSERT_TRUE(brisolk.start({program.string()}, program_environment()));
    ASSERT_TRUE(session.find_window("Brisolk Backup", brisolk, kStartTimeout)) << "no window on " << session.display;
    const Picture start = composed();
    expect_frame(start, "the start panel");

    key('b');
    ASSERT_TRUE(session.key("b"));
    expect_frame(composed(), "the device selection of a backup");

    // A key that puts the cursor into a field is served by the program's
    // main loop: what is typed next waits until the field shows it has it,
    // as a user's eye waits for the cursor.
    key('f');
    key('t');
    ASSERT_TRUE(session.key("f") && session.key("t"));
    expect_frame(composed(), "the File medium, the path field active");
    headless::type_text("Out:set1");
    raw(keymap::RAWKEY_RETURN);
    ASSERT_TRUE(session.type("Out:set1") && session.key("Return"));
    expect_frame(composed(), "the path typed");

    // Return opens the entry under the cursor, Work, in the select window;
    // Space on its root selects all of it and R closes the window again.
    raw(keymap::RAWKEY_RETURN);
    ASSERT_NE(windows::select_window_view().window, nullptr);
    ASSERT_TRUE(session.key("Return"));
    expect_frame(composed(), "the select window on Work");
    raw(keymap::RAWKEY_SPACE);
    ASSERT_TRUE(session.key("space"));
    expect_frame(composed(), "Work marked in the select window");
    key('r');
    ASSERT_TRUE(session.key("r"));
    expect_frame(composed(), "Work selected");
    ASSERT_GT(windows::SelectionTotals.files, 0u);

    key('a');
    ASSERT_NE(settings::title_window(), nullptr);
    ASSERT_TRUE(session.key("a"));
    expect_frame(composed(), "the title window");

    headless::type_text("Nightly");
    raw(keymap::RAWKEY_RETURN);
    key('u');
    key('p');
    ASSERT_TRUE(session.type("Nightly") && session.key("Return") && session.key("u") && session.key("p"));
    expect_frame(composed(), "a title, Use password, the password field active");
    headless::type_text("s3cret");
    raw(keymap::RAWKEY_RETURN);
    ASSERT_TRUE(session.type("s3cret") && session.key("Return"));
    expect_frame(composed(), "the password as dots, the repeat field active");
    headless::type_text("s3cret");
    ASSERT_TRUE(session.type("s3cret"));
    const Picture title = composed();
    expect_frame(title, "a title and the password twice, as dots");
    // What the X server shows of the window is the framebuffer.
    Picture shown;
    ASSERT_TRUE(session.shot(top / "shot.xwd", shown));
    EXPECT_TRUE(xvfb_session::same(shown, title)) << xvfb_session::differing_pixels(shown, title)
                                                  << " pixels differ between the X window and the framebuffer";
    keep(shown, "device_selection_xvfb_title.png");

    // Ok, on the program only: the backup runs. The stale backup file from
    // an earlier run makes the Receiver ask before it overwrites it; the
    // progress panel stands behind the question, its clock stopped.
    ASSERT_TRUE(session.key("Return"));
    const Picture asked = settled(title, "the progress panel and the question to overwrite");
    keep(asked, "backup_xvfb_progress.png");
    press_until_changed("o", asked, "Overwrite");

    // The completed panel, with the note that the archive flags are not set yet.
    const Picture note = settled(asked, "the completed panel and the archive-flag note");
    keep(note, "backup_xvfb_archive_note.png");
    ASSERT_TRUE(session.key("Return"));
    const Picture completed = settled(note, "the completed panel");
    keep(completed, "backup_xvfb_completed.png");

    ASSERT_TRUE(session.key("m"));
    const Picture again = settled(completed, "the start panel again");
    keep(again, "backup_xvfb_start_again.png");
    ASSERT_TRUE(session.key("q"));
    const std::optional<int> status = brisolk.wait_until(Clock::now() + kStepTimeout);
    ASSERT_TRUE(status) << "Q did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // What was written compares equal with the volume it came from.
    std::ofstream(top / "password") << "s3cret\n";
    child_process::Child compare;
    ASSERT_TRUE(compare.start({(build_dir() / "tools" / "brisolk-restore").string(), "--from",
                               (top / "Out" / "set1").string(), "--compare", top.string(), "--password-file",
                               (top / "password").string()},
                              program_environment()));
    const std::optional<int> compared = compare.wait_until(Clock::now() + kStepTimeout);
    ASSERT_TRUE(compared);
    EXPECT_TRUE(WIFEXITED(*compared) && WEXITSTATUS(*compared) == 0);

    // The same run here: Return overwrites, Return closes the note, M leaves
    // the completed panel; the start panel stands where the program's does.
    raw(keymap::RAWKEY_RETURN);
    const Clock::time_point deadline = Clock::now() + kStepTimeout;
    while (!operation::backup_done_window() && Clock::now() < deadline)
        pass_quietly();
    ASSERT_NE(operation::backup_done_window(), nullptr) << "the backup here did not complete";
    pass_quietly();
    key('m');
    EXPECT_TRUE(xvfb_session::same(again, composed()))
        << xvfb_session::differing_pixels(again, composed()) << " pixels differ in the start panel";
}

// From the device selection into the select window on Work: two files of
// its root and the directory "dir" marked, each clicked with the mouse and
// applied with Space; the window closed with R; the device selection's totals
// then count the directory and five files, on the program's screen as here.
TEST_F(DeviceSelectionUnderX, TheSelectWindowMarksADirectoryAndTwoFiles)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(top / "Work" / name) << "abcd";
    ASSERT_TRUE(brisolk.start({program.string()}, program_environment()));
    ASSERT_TRUE(session.find_window("Brisolk Backup", brisolk, kStartTimeout)) << "no window on " << session.display;
    expect_frame(composed(), "the start panel");
    key('b');
    ASSERT_TRUE(session.key("b"));
    expect_frame(composed(), "the device selection of a backup");
    raw(keymap::RAWKEY_RETURN);
    ASSERT_TRUE(session.key("Return"));
    const windows::SelectWindowView v = windows::select_window_view();
    ASSERT_NE(v.window, nullptr);
    ASSERT_EQ(v.fileCount, 3);
    expect_frame(composed(), "the select window on Work");

    // A click on a row here and under X at the same point of the screen,
    // then Space applies to it. No step hangs on the double-click interval,
    // which a loaded machine may stretch.
    auto click_and_space = [&](exec::LONG x, exec::LONG y, const std::string& step) {
        headless::click(x, y);
        pass();
        raw(keymap::RAWKEY_SPACE);
        for (int i = 0; i < 6; ++i) {  // the countdowns run out
            headless::advance_time(100000);
            pass();
        }
        ASSERT_TRUE(session.tool({"xdotool", "mousemove", "--window", session.window, std::to_string(x),
                                  std::to_string(y), "click", "1"}));
        ASSERT_TRUE(session.key("space"));
        expect_frame(composed(), step);
    };
    const exec::LONG fileX = v.window->LeftEdge + v.fileInnerLeft + 12;
    auto file_y = [&](exec::LONG row) { return v.window->TopEdge + v.fileInnerTop + row * v.fileRowHeight + 4; };
    click_and_space(fileX, file_y(0), "a.txt marked");
    click_and_space(fileX, file_y(1), "b.txt marked");
    const exec::LONG treeX = v.window->LeftEdge + v.treeInnerLeft + 100;
    const exec::LONG treeY = v.window->TopEdge + v.treeInnerTop + v.treeRowHeight + v.treeRowHeight / 2;
    click_and_space(treeX, treeY, "dir marked");
    Picture marked;
    ASSERT_TRUE(session.shot(top / "marked.xwd", marked));
    keep(marked, "select_window_xvfb_marked.png");

    key('r');
    ASSERT_TRUE(session.key("r"));
    EXPECT_EQ(windows::select_window_view().window, nullptr);
    EXPECT_EQ(windows::SelectionTotals.directories, 1u);
    EXPECT_EQ(windows::SelectionTotals.files, 5u);
    expect_frame(composed(), "the device selection with the directory and five files");
    Picture totals;
    ASSERT_TRUE(session.shot(top / "totals.xwd", totals));
    keep(totals, "select_window_xvfb_totals.png");

    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the start panel again");
    ASSERT_TRUE(session.key("q"));
    const std::optional<int> status = brisolk.wait_until(Clock::now() + kStepTimeout);
    ASSERT_TRUE(status) << "Q did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
