// The program under a real X server: brisolk with the SDL display on an
// Xvfb screen, driven by xdotool, seen through xwd. A shortcut of the device
// selection brings up a note, Return closes it, and the next shortcut must
// reach the device selection again without a click: the requester gives
// the activation back to the window it was opened over. SIGINT quits the
// program on the SDL display, from the idle start panel and while a note
// is up.
//   Every wait is on a condition of the screen, bounded by a deadline. The
//   test skips only when Xvfb is there but cannot start; Xvfb, xdotool and
//   xwd come with scripts/setup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/png_reader.h"
#include "tests/support/xvfb_session.h"

namespace {

namespace fs = std::filesystem;
using child_process::Child;
using child_process::Clock;
using child_process::on_path;

constexpr auto kStartTimeout = std::chrono::seconds(60);  // an ASan build on a busy machine
constexpr auto kStepTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(40);
constexpr auto kSettled = std::chrono::milliseconds(500);  // a picture that stays this long is drawn

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

using xvfb_session::differing_pixels;
using xvfb_session::Picture;
using xvfb_session::same;
using xvfb_session::save_png;

class RequesterUnderX : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = build_dir() / "brisolk";
        ASSERT_TRUE(fs::exists(program)) << program << " is built with the tests";
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(on_path(tool)) << tool << " is missing: scripts/setup installs it";
        char pattern[] = "/tmp/brisolk_xvfb_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        if (!session.start(dir, kStartTimeout))
            GTEST_SKIP() << "Xvfb could not start";
    }
    void TearDown() override
    {
        brisolk.stop();
        session.xvfb.stop();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::vector<std::string> base_environment() const
    {
        std::vector<std::string> env = session.environment();
        // SDL's own libraries (D-Bus) keep memory to the end: the program's
        // leaks are the headless tests' business.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        return env;
    }

    std::optional<std::string> tool(const std::vector<std::string>& argv) { return session.tool(argv); }

    // The program's own headless picture of the settled start-up screen.
    bool start_snapshot(Picture& picture)
    {
        const fs::path out = dir / "start.png";
        std::vector<std::string> env = base_environment();
        env.push_back("BRISOLK_DISPLAY=headless");
        env.push_back("BRISOLK_SNAPSHOT=" + out.string());
        Child run;
        if (!run.start({program.string()}, env))
            return false;
        const std::optional<int> status = run.wait_until(Clock::now() + kStartTimeout);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && png_reader::read_png(out, picture);
    }

    bool shot(Picture& picture)
    {
        return session.shot(dir / "shot.xwd", picture);
    }

    // Takes pictures until one satisfies the condition, to the deadline.
    template <typename Condition>
    bool wait_for(Condition condition, std::chrono::seconds timeout, Picture& last)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (shot(last) && condition(last))
                return true;
            if (!brisolk.running())
                return false;
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

    // Waits for a picture other than `before` that then stays unchanged, so
    // that what it shows has been drawn to the end.
    bool wait_for_change(const Picture& before, Picture& settled)
    {
        Picture last;
        if (!wait_for([&](const Picture& p) { return !same(p, before); }, kStepTimeout, last))
            return false;
        Clock::time_point since = Clock::now();
        const Clock::time_point deadline = since + kStepTimeout;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
            Picture next;
            if (!shot(next))
                return false;
            if (!same(next, last)) {
                last = std::move(next);
                since = Clock::now();
            } else if (Clock::now() - since >= kSettled && !same(last, before)) {
                settled = std::move(last);
                return true;
            }
        }
        return false;
    }

    bool key(const std::string& name) { return tool({"xdotool", "key", name}).has_value(); }

    std::vector<std::string> sdl_environment() const
    {
        std::vector<std::string> env = base_environment();
        env.push_back("BRISOLK_DISPLAY=sdl");
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_RENDER_DRIVER=software");  // exact pixels, no GL
        return env;
    }

    // The program's window, found and given the keyboard; false when it does not come.
    bool find_window() { return session.find_window("Brisolk Backup", brisolk, kStartTimeout); }

    void keep(const Picture& picture, const std::string& name)
    {
        const fs::path path = build_dir() / "tests" / name;
        if (save_png(picture, path))
            std::printf("picture: %s\n", path.c_str());
    }

    fs::path program;
    fs::path dir;
    xvfb_session::Session session;
    Child brisolk;
};

}  // namespace

TEST_F(RequesterUnderX, TheShortcutAfterANoteClosedByReturnReachesTheWindowBelow)
{
    Picture start;
    ASSERT_TRUE(start_snapshot(start)) << "the headless snapshot of the start-up screen";

    std::vector<std::string> env = base_environment();
    env.push_back("BRISOLK_DISPLAY=sdl");
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_RENDER_DRIVER=software");  // exact pixels, no GL
    ASSERT_TRUE(brisolk.start({program.string()}, env));

    ASSERT_TRUE(find_window()) << "no window of the program on " << session.display;

    // The SDL window shows what the headless snapshot shows: the start panel,
    // active, and no requester (no note about XPK either).
    Picture now;
    const bool panel = wait_for([&](const Picture& p) { return same(p, start); }, kStartTimeout, now);
    if (!panel)
        keep(now, "requester_xvfb_start.png");
    ASSERT_TRUE(panel) << differing_pixels(now, start) << " pixels differ from the start-up snapshot";

    // B: the device selection. Fi_lter there: selection filters are not
    // there yet, says a note.
    ASSERT_TRUE(key("b"));
    Picture selection;
    ASSERT_TRUE(wait_for_change(start, selection)) << "no device selection after B";
    ASSERT_TRUE(key("l"));
    Picture note;
    ASSERT_TRUE(wait_for_change(selection, note)) << "no note after L";

    // Return closes it; the device selection is back as it was, active.
    ASSERT_TRUE(key("Return"));
    const bool back = wait_for([&](const Picture& p) { return same(p, selection); }, kStepTimeout, now);
    if (!back)
        keep(now, "requester_xvfb_after_return.png");
    EXPECT_TRUE(back) << differing_pixels(now, selection)
                      << " pixels differ from the device selection: it did not come back active";

    // L, with no click between: the device selection takes it, and the same
    // note comes up again.
    ASSERT_TRUE(key("l"));
    Picture second;
    const bool changed = wait_for_change(selection, second);
    keep(changed ? second : now, "requester_xvfb.png");
    ASSERT_TRUE(changed) << "the key after the note did nothing";
    EXPECT_TRUE(same(second, note)) << differing_pixels(second, note) << " pixels differ from the first note";

    // Return, and Cancel: the start panel as it started.
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for([&](const Picture& p) { return same(p, selection); }, kStepTimeout, now));
    ASSERT_TRUE(key("c"));
    ASSERT_TRUE(wait_for([&](const Picture& p) { return same(p, start); }, kStepTimeout, now))
        << differing_pixels(now, start) << " pixels differ from the start panel";

    // Q quits: the program ends by itself.
    ASSERT_TRUE(key("q"));
    const std::optional<int> status = brisolk.wait_until(Clock::now() + kStepTimeout);
    ASSERT_TRUE(status) << "Q did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// SIGINT ends the program on the SDL display as Quit without saving does,
// with exit code 0: from the idle start panel, and while a note waits for
// its answer, which the break gives as its Cancel answer.
TEST_F(RequesterUnderX, SigintQuitsTheProgramOnTheSdlDisplayAndAnswersTheNoteThatIsUp)
{
    Picture start;
    ASSERT_TRUE(start_snapshot(start)) << "the headless snapshot of the start-up screen";
    for (const bool note : {false, true}) {
        SCOPED_TRACE(note ? "a note is up" : "the start panel is idle");
        int err[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        const bool started = brisolk.start({program.string()}, sdl_environment(), -1, -1, err[1]);
        ::close(err[1]);
        ASSERT_TRUE(started);
        ASSERT_TRUE(find_window()) << "no window of the program on " << session.display;
        Picture now;
        ASSERT_TRUE(wait_for([&](const Picture& p) { return same(p, start); }, kStartTimeout, now))
            << differing_pixels(now, start) << " pixels differ from the start-up snapshot";
        if (note) {
            ASSERT_TRUE(key("b"));
            Picture selection;
            ASSERT_TRUE(wait_for_change(start, selection)) << "no device selection after B";
            ASSERT_TRUE(key("l"));
            Picture shown;
            ASSERT_TRUE(wait_for_change(selection, shown)) << "no note after L";
        }

        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(brisolk.signal(SIGINT));
        const std::optional<int> status = brisolk.wait_until(sent + kStepTimeout);
        ASSERT_TRUE(status) << "SIGINT did not end the program";
        std::printf("SIGINT to exit: %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        std::string said;
        child_process::read_until(err[0], said, [](const std::string&) { return false; },
                                  Clock::now() + std::chrono::seconds(5));
        ::close(err[0]);
        EXPECT_EQ(said.find("running headless"), std::string::npos) << said;
        if (note) {
            EXPECT_NE(said.find("Brisolk Backup: the program quits; answered \"Ok\""), std::string::npos) << said;
        }
    }
}
