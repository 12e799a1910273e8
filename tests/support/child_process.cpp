// Child processes of the tests: posix_spawn, bounded waits, pipes.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace child_process {

// Spawns argv[0], so argv must not be empty, and call it only when no earlier child is still
// running, as pid_ is overwritten. The child's environment is exactly env; nothing is added from
// the test's own.
bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd,
                  int keep_fd, int stderr_fd)
{
    // These arrays only point into the strings of the caller, which is enough because they are
    // used up by the spawn call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    // Clears close-on-exec, so the descriptor is still open in the child under the same number.
    if (keep_fd >= 0)
        ::fcntl(keep_fd, F_SETFD, 0);
    // The child starts with the default dispositions, whatever the test's are.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A blocked signal stays blocked across exec, so the mask is emptied too; otherwise the
    // SIGTERM of stop() might never arrive.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the two sets above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        pid_ = -1;
    status_.reset();
    return pid_ > 0;
}

// Returns the raw wait status, or nothing at the deadline. A deadline already past still gets one
// look, and a child reaped earlier gives its stored status again.
std::optional<int> Child::wait_until(Clock::time_point deadline)
{
    while (pid_ > 0) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            // Once reaped, the number may be given to another process, so it must not be signalled
            // any more.
            pid_ = -1;
            status_ = status;
            return status;
        }
        if (got < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool Child::signal(int number) { return pid_ > 0 && ::kill(pid_, number) == 0; }

void Child::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait_until(Clock::now() + std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // This path stores no status, so a later wait returns nothing.
        pid_ = -1;
    }
}

// Tests the text before each read, so text that already satisfies done needs no more input. What
// was read stays in text even on failure.
bool read_until(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
                Clock::time_point deadline)
{
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return done(text);
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return done(text);
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    std::chrono::seconds timeout)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    Child child;
    // The child has its own copy of the write end. Ours is closed right after, or the read below
    // would never see the end of the output.
    const bool started = child.start(argv, env, out[1]);
    ::close(out[1]);
    std::string text;
    // One deadline covers both reading and waiting, so the timeout is not spent twice.
    const Clock::time_point deadline = Clock::now() + timeout;
    if (started)
        read_until(out[0], text, [](const std::string&) { return false; }, deadline);
    ::close(out[0]);
    const std::optional<int> status = started ? child.wait_until(deadline) : std::nullopt;
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return text;
}

bool on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" end is 8, then 13, and start becomes 14, past the size of 13, which
    // ends the loop. Empty entries are skipped.
    for (std::size_t start = 0; start <= paths.size();) {
        const std::size_t end = std::min(paths.find(':', start), paths.size());
        if (end > start && ::access((paths.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace child_process
