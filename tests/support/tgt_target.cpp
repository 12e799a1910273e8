// The tgt fixture: processes started with posix_spawn and waited for with a
// deadline, never longer.
#include "tests/support/tgt_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// environment_with copies from this; POSIX leaves its declaration to the program.
extern char** environ;

namespace tgt_test {

namespace {

constexpr const char* kTargetName = "iqn.2026-01.org.brisolk.test:tape";
// Each limit bounds one wait. kStartLimit is checked between polls only, so an adm call already
// under way in start_daemon may run on to its own kCommandLimit.
constexpr auto kCommandLimit = std::chrono::seconds(30);
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(20);

// A port nobody holds now; tgtd may still lose it to another, and start then tries again.
int free_port()
{
    // Binding with port 0 lets the kernel choose a free port, and getsockname reads back which.
    // Any failing step leaves 0, which start_daemon takes as "none".
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Drops an inherited TGT_IPC_SOCKET (15 counts the name and its '=') so that the one appended is
// the only one, and both daemon and tools meet at this fixture's socket.
std::vector<std::string> environment_with(const std::string& socket)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TGT_IPC_SOCKET=", 15) != 0)
            env.emplace_back(*e);
    env.push_back("TGT_IPC_SOCKET=" + socket);
    return env;
}

// Starts argv with the environment, its output to `log`; the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log)
{
    // The pointers borrow from argv and env, which outlive the call. Both arrays need the closing
    // null, since their length is not passed.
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
    // The child performs these in the order added: stdout must be on the log before stderr is made
    // a copy of it. O_APPEND keeps the output of earlier calls, so the newest is at the end, where
    // tail_of looks.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // tgtd ends on SIGINT only, and a shell in the background would pass it on ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of default signals is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Returns an error number instead of setting errno, and may leave pid unspecified on failure,
    // hence the reset to -1.
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Waits for the child until the deadline: its exit status, or -1 when it did not end in time.
int wait_for(pid_t pid, std::chrono::steady_clock::duration limit)
{
    // Polls, since waitpid has no timeout. -1 means only "still running", so the caller must kill
    // and wait again; any other result means there is no child left to wait for. Exit code 1 gives
    // 1, a child killed by a signal gives 128, and so does a failed waitpid.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (done < 0)
            return 128;
        // Tested after waitpid, so a child that ended just before the deadline still yields its
        // status.
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(kPoll);
    }
}

// At most the last 2000 bytes: of a 2500-byte log, bytes 500 to 2499. A log that cannot be opened
// gives an empty string.
std::string tail_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

TgtTarget::~TgtTarget() { stop(); }

bool TgtTarget::adm(const std::vector<std::string>& arguments)
{
    // The control number and the socket in the environment must match those given to tgtd in
    // start_daemon, or the command reaches another daemon.
    std::vector<std::string> argv = {"tgtadm", "-C", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(argv, environment_with(folder_ + "/ipc"), folder_ + "/tgtadm.log");
    if (pid < 0) {
        why_ = "tgtadm cannot be started (is tgt installed?)";
        return false;
    }
    const int status = wait_for(pid, kCommandLimit);
    // The second wait reaps the killed child; status stays -1, so the call still counts as failed.
    if (status == -1) {
        ::kill(pid, SIGKILL);
        wait_for(pid, kCommandLimit);
    }
    if (status != 0)
        why_ = "tgtadm failed: " + tail_of(folder_ + "/tgtadm.log");
    return status == 0;
}

bool TgtTarget::start_daemon()
{
    port_ = free_port();
    if (port_ == 0) {
        why_ = "no free port";
        return false;
    }
    const std::string portal = "portal=127.0.0.1:" + std::to_string(port_);
    pid_ = spawn({"tgtd", "-f", "-C", "0", "--iscsi", portal}, environment_with(folder_ + "/ipc"),
                 folder_ + "/tgtd.log");
    if (pid_ < 0) {
        why_ = "tgtd cannot be started (is tgt installed?)";
        return false;
    }
    // Up when its management socket answers; a daemon that ended (its port taken) is tried again.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // This waitpid has reaped the daemon, so its pid may be reused. Clearing pid_ keeps stop()
        // from signalling a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "tgtd ended at its start: " + tail_of(folder_ + "/tgtd.log");
            return false;
        }
        if (adm({"--mode", "system", "--op", "show"}))
            return true;
        std::this_thread::sleep_for(kPoll);
    }
    why_ = "tgtd did not answer in time";
    return false;
}

bool TgtTarget::start(const std::string& folder, const std::vector<TapeLun>& luns)
{
    folder_ = folder;
    bool up = false;
    // Each attempt picks a new port. stop() clears away a daemon that runs but never answered, and
    // does nothing for one that ended.
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
        up = start_daemon();
        if (!up)
            stop();
    }
    if (!up)
        return false;
    // Comes first because the LUNs and the bind below refer to this target by tid 1.
    if (!adm({"--lld", "iscsi", "--mode", "target", "--op", "new", "--tid", "1", "--targetname", kTargetName}))
        return false;
    for (const TapeLun& lun : luns) {
        const std::string image = folder_ + "/lun" + std::to_string(lun.lun) + ".img";
        // LUN 1 gets lun1.img with barcode BRIS1. The image must be complete before the logical
        // unit is created on it.
        const pid_t made = spawn({"tgtimg", "--op", "new", "--device-type", "tape", "--barcode",
                                  "BRIS" + std::to_string(lun.lun), "--size", std::to_string(lun.sizeMegabytes),
                                  "--type", "data", "--file", image},
                                 environment_with(folder_ + "/ipc"), folder_ + "/tgtimg.log");
        if (made < 0 || wait_for(made, kCommandLimit) != 0) {
            why_ = "tgtimg failed: " + tail_of(folder_ + "/tgtimg.log");
            return false;
        }
        const std::string number = std::to_string(lun.lun);
        if (!adm({"--lld", "iscsi", "--mode", "logicalunit", "--op", "new", "--tid", "1", "--lun", number,
                  "--backing-store", image, "--bstype", "ssc", "--device-type", "tape"}))
            return false;
        if (lun.readonly && !adm({"--lld", "iscsi", "--mode", "logicalunit", "--op", "update", "--tid", "1", "--lun",
                                  number, "--params", "readonly=1"}))
            return false;
    }
    // Bound last, so no initiator is admitted before all LUNs are in place.
    return adm({"--lld", "iscsi", "--mode", "target", "--op", "bind", "--tid", "1", "--initiator-address",
                "127.0.0.1"});
}

void TgtTarget::stop()
{
    if (pid_ < 0)
        return;
    // Results are ignored: whether the daemon really ended is decided by the waits below, which
    // step up from the request to SIGINT and then SIGKILL.
    adm({"--lld", "iscsi", "--mode", "target", "--op", "delete", "--force", "--tid", "1"});
    adm({"--mode", "system", "--op", "delete"});
    if (wait_for(pid_, kStopLimit) == -1) {
        ::kill(pid_, SIGINT);  // only our own daemon, by its pid
        if (wait_for(pid_, kStopLimit) == -1) {
            ::kill(pid_, SIGKILL);
            wait_for(pid_, kStopLimit);
        }
    }
    // Makes a second stop(), such as the destructor's, do nothing.
    pid_ = -1;
}

std::string TgtTarget::url(int lun) const
{
    // Uses the port of the latest start attempt, so it is meaningful once start() has returned
    // true.
    return "iscsi://127.0.0.1:" + std::to_string(port_) + "/" + kTargetName + "/" + std::to_string(lun);
}

}  // namespace tgt_test
