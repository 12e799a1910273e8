// Child processes for the tests that run the program itself, and the tools
// around it (Xvfb, xdotool, xwd). Every wait is bounded by a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace child_process {

using Clock = std::chrono::steady_clock;

// A child process that is ended (and reaped) when the object goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // stdout_fd, stderr_fd: where the child's output goes (-1: inherited);
    // keep_fd stays open in the child. The argv[0] is looked up on PATH.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd = -1,
               int keep_fd = -1, int stderr_fd = -1);

    // The wait status once the child has ended by the deadline; nothing otherwise.
    std::optional<int> wait_until(Clock::time_point deadline);
    bool running() { return pid_ > 0 && !wait_until(Clock::now()); }
    bool signal(int number);  // false when the child is not running
    pid_t pid() const { return pid_; }

    // SIGTERM, then SIGKILL after five seconds.
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Reads fd into text until done(text) holds, the other end is closed or the
// deadline passes; returns done(text).
bool read_until(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
                Clock::time_point deadline);

// Runs a tool to its end (bounded) and gives its stdout; nothing when it
// failed or did not end in time.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    std::chrono::seconds timeout = std::chrono::seconds(20));

// Whether a program of that name is on PATH.
bool on_path(const std::string& tool);

}  // namespace child_process
