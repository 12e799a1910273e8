// The program itself, as a process, without a display: it says so and runs
// headless until SIGINT or SIGTERM ends it (exit 0, within seconds); a
// requester that nobody can answer is told on stderr and takes its answer;
// a snapshot that cannot be written fails the run and names the path.
//   Every wait is on what the program says or on its end, bounded by a
//   deadline; the signal is sent only once the program has said it runs,
//   which it says after its handlers are in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using child_process::Child;
using child_process::Clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);  // an ASan build on a busy machine
constexpr auto kQuitTimeout = std::chrono::seconds(10);   // "within a few seconds", with room for load

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProgramWithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = build_dir() / "brisolk";
        ASSERT_TRUE(fs::exists(program)) << program << " is built with the tests";
        char pattern[] = "/tmp/brisolk_main_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
    }
    void TearDown() override
    {
        child.stop();
        if (err >= 0)
            ::close(err);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // No DISPLAY, no WAYLAND_DISPLAY: only what the case adds.
    std::vector<std::string> environment(const std::vector<std::string>& more) const
    {
        std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                        "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "LANG=C"};
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(passed))
                env.push_back(std::string(passed) + "=" + value);
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // Starts the program with its stderr on a pipe that said collects.
    bool start(const fs::path& binary, const std::vector<std::string>& more)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        said.clear();
        const bool started = child.start({binary.string()}, environment(more), -1, -1, fds[1]);
        ::close(fds[1]);
        err = fds[0];
        return started;
    }

    bool wait_to_say(const std::string& part)
    {
        return child_process::read_until(err, said, [&](const std::string& text) { return contains(text, part); },
                                         Clock::now() + kStartTimeout);
    }

    // The rest of what it said, once it has ended.
    void read_rest()
    {
        child_process::read_until(err, said, [](const std::string&) { return false; },
                                  Clock::now() + std::chrono::seconds(5));
    }

    // Sends the signal and gives the wait status once the program ended, and
    // how long that took.
    std::optional<int> signal_and_wait(int number, std::chrono::milliseconds& took)
    {
        const Clock::time_point sent = Clock::now();
        if (!child.signal(number))
            return std::nullopt;
        const std::optional<int> status = child.wait_until(sent + kQuitTimeout);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        return status;
    }

    fs::path program;
    fs::path dir;
    Child child;
    int err = -1;
    std::string said;
};

struct NoDisplay {
    const char* what;
    std::vector<std::string> env;
    int signal;
    const char* why;  // the reason it gives
};

TEST_F(ProgramWithoutDisplay, SaysSoRunsHeadlessAndQuitsWithZeroOnSigintOrSigterm)
{
    const NoDisplay cases[] = {
        {"SDL's offscreen driver", {"SDL_VIDEODRIVER=offscreen"}, SIGTERM, "SDL's video driver is \"offscreen\""},
        {"SDL's dummy driver", {"SDL_VIDEODRIVER=dummy"}, SIGINT, "SDL's video driver is \"dummy\""},
        {"no display named", {}, SIGTERM, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"no display named, Ctrl-C", {"BRISOLK_DISPLAY=sdl"}, SIGINT, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
    };
    for (const NoDisplay& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(program, c.env));
        ASSERT_TRUE(wait_to_say("; running headless\n")) << "it said: " << said;
        EXPECT_TRUE(contains(said, std::string("brisolk: no display available: ") + c.why)) << said;

        std::chrono::milliseconds took{};
        const std::optional<int> status = signal_and_wait(c.signal, took);
        ASSERT_TRUE(status) << strsignal(c.signal) << " did not end the program in " << kQuitTimeout.count() << " s";
        std::printf("%s: %s to exit %lld ms\n", c.what, strsignal(c.signal), static_cast<long long>(took.count()));
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        read_rest();
        ::close(err);
        err = -1;
    }
}

TEST_F(ProgramWithoutDisplay, ARequesterNobodyCanAnswerIsToldAndAnsweredAndTheProgramRunsOn)
{
    // The program beside a damaged settings file: start-up says it cannot
    // use it, in a requester that headless nobody can answer.
    const fs::path beside = dir / "program";
    fs::create_directories(beside);
    std::error_code linked;
    fs::create_hard_link(program, beside / "brisolk", linked);
    if (linked)
        fs::copy_file(program, beside / "brisolk");
    std::ofstream(beside / "BrisolkStandard.prefs") << "not a settings file at all";

    ASSERT_TRUE(start(beside / "brisolk", {"SDL_VIDEODRIVER=offscreen"}));
    ASSERT_TRUE(wait_to_say("nobody can answer; answered \"Ok\"\n")) << "it said: " << said;
    EXPECT_TRUE(contains(said, "is not a Brisolk configuration file!\nBrisolk Backup: nobody can answer")) << said;

    // It did not wait for a click: it runs on, and SIGTERM ends it.
    std::chrono::milliseconds took{};
    const std::optional<int> status = signal_and_wait(SIGTERM, took);
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST_F(ProgramWithoutDisplay, ASnapshotThatCannotBeWrittenFailsTheRunAndNamesThePath)
{
    fs::create_directories(dir / "a directory");
    const fs::path cases[] = {dir / "no such folder" / "out.png", dir / "a directory"};
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path.string());
        ASSERT_TRUE(start(program, {"BRISOLK_DISPLAY=headless", "BRISOLK_SNAPSHOT=" + path.string()}));
        const std::optional<int> status = child.wait_until(Clock::now() + kStartTimeout);
        ASSERT_TRUE(status) << "the snapshot run did not end";
        read_rest();
        ::close(err);
        err = -1;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "wait status " << *status;
        EXPECT_TRUE(contains(said, "brisolk: cannot write the snapshot to " + path.string() + "\n")) << said;
    }
}

}  // namespace
