// SIGINT and SIGTERM as exec signals: a self-pipe and a watcher thread.
#include "platform/exec/host_breaks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace exec {

namespace {

constexpr char kBreakByte = 'B';
constexpr char kStopByte = 'S';
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe is made once and never closed: a handler that runs on another
// thread while the forwarding stops may still write to it, and must never
// write to a descriptor that has been reused.
std::atomic<int> write_end{-1};
int read_end = -1;
std::atomic<ULONG> breaks{0};

struct ThreadGuard;

struct Forwarding {
    std::mutex lock;      // serialises start and stop
    std::thread watcher;  // joinable while forwarding
    const ThreadGuard* owner = nullptr;  // of the thread whose task is signalled
    struct sigaction old[2] = {};

    ~Forwarding();
};

Forwarding& forwarding()
{
    static Forwarding f;
    return f;
}

void stop_locked(Forwarding& f);

// Ends the forwarding when the thread that asked for it ends, before its
// task record (made earlier, so destroyed later) goes.
struct ThreadGuard {
    ~ThreadGuard()
    {
        Forwarding& f = forwarding();
        std::lock_guard hold(f.lock);
        if (f.owner == this)
            stop_locked(f);
    }
};
thread_local ThreadGuard guard;

void on_host_signal(int)
{
    const int saved = errno;
    const int fd = write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // Full pipe: enough breaks are already on their way.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &kBreakByte, 1);
    }
    errno = saved;
}

bool make_pipe()
{
    if (write_end.load() >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    read_end = fds[0];
    write_end.store(fds[1]);
    return true;
}

void drain_pipe()
{
    char bytes[64];
    while (::read(read_end, bytes, sizeof bytes) > 0) {
    }
}

void watch(Task* task, ULONG signals)
{
    for (;;) {
        pollfd p{read_end, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return;
        char bytes[64];
        const ssize_t got = ::read(read_end, bytes, sizeof bytes);
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] == kStopByte)
                return;
            breaks.fetch_add(1);
            Signal(task, signals);
        }
    }
}

// Writes the stop byte even through a pipe that breaks have filled.
void send_stop()
{
    const int fd = write_end.load();
    while (::write(fd, &kStopByte, 1) != 1) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return;
    }
}

// With the lock held.
void stop_locked(Forwarding& f)
{
    if (!f.watcher.joinable())
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &f.old[i], nullptr);
    send_stop();
    f.watcher.join();
    f.owner = nullptr;
}

Forwarding::~Forwarding()
{
    std::lock_guard hold(lock);
    stop_locked(*this);
}

}  // namespace

bool forward_host_breaks(ULONG signals)
{
    Task* task = FindTask(nullptr);  // the record first: it must outlive the guard
    Forwarding& f = forwarding();
    std::lock_guard hold(f.lock);
    stop_locked(f);
    if (!make_pipe())
        return false;
    drain_pipe();
    try {
        f.watcher = std::thread(watch, task, signals);
    } catch (const std::system_error&) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = on_host_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // no other call of the program sees EINTR for a break
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &f.old[i]);
    f.owner = &guard;
    return true;
}

void stop_forwarding_host_breaks()
{
    Forwarding& f = forwarding();
    std::lock_guard hold(f.lock);
    stop_locked(f);
}

ULONG host_break_count() { return breaks.load(); }

}  // namespace exec
