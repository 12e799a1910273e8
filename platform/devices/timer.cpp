// timer.device. One thread keeps the pending delay requests in deadline order
// and sleeps until the first falls due; nothing polls, so an idle program
// uses no CPU. Completion and abort both happen under the device lock, so a
// request is replied exactly once.
#include "platform/devices/timer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace devices {

namespace {

struct Pending {
    std::uint64_t due;  // micros on the device's clock
    std::uint64_t order;  // keeps equal deadlines first-come first-served
    exec::IORequest* request;
};

struct TimerState {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Pending> pending;  // sorted by (due, order)
    // Goes up with each TR_ADDREQUEST, so a new entry sorts behind those with the same deadline.
    std::uint64_t next_order = 0;
    bool virtual_clock = false;
    std::uint64_t virtual_now = 0;
    bool stopping = false;
    std::thread thread;
    exec::Device device;

    ~TimerState()
    {
        {
            // stopping is set under the lock so that the thread cannot miss it between its test
            // and its wait. The join comes after the lock is released, because the thread needs
            // the lock to leave its wait.
            std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

TimerState& state()
{
    static TimerState instance;
    return instance;
}

std::uint64_t steady_micros()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t now_locked(const TimerState& timer) { return timer.virtual_clock ? timer.virtual_now : steady_micros(); }

// The seconds are widened before the multiplication: 5000 s are 5,000,000,000 micros, more than 32
// bits hold.
std::uint64_t to_micros(const TimeVal& t) { return std::uint64_t{t.tv_secs} * 1000000u + t.tv_micro; }

TimeVal from_micros(std::uint64_t micros)
{
    return TimeVal{static_cast<ULONG>(micros / 1000000u), static_cast<ULONG>(micros % 1000000u)};
}

void complete_due_locked(TimerState& timer)
{
    const std::uint64_t now = now_locked(timer);
    while (!timer.pending.empty() && timer.pending.front().due <= now) {
        exec::IORequest* request = timer.pending.front().request;
        // The entry is removed before the request is completed, so a later abort finds nothing and
        // cannot complete it a second time.
        timer.pending.erase(timer.pending.begin());
        request->io_Error = 0;
        exec::complete_io(request);
    }
}

void run_timer()
{
    TimerState& timer = state();
    std::unique_lock guard(timer.lock);
    while (!timer.stopping) {
        complete_due_locked(timer);
        // An empty list has no deadline, and a virtual deadline says nothing about real time, so
        // both cases wait for a notification alone. The wait gives up the lock meanwhile.
        if (timer.pending.empty() || timer.virtual_clock) {
            timer.changed.wait(guard);
        } else {
            const auto due = std::chrono::steady_clock::time_point(std::chrono::microseconds(timer.pending.front().due));
            timer.changed.wait_until(guard, due);
        }
    }
}

exec::BYTE timer_open(exec::IORequest* request, ULONG unit, ULONG)
{
    if (unit != UNIT_MICROHZ && unit != UNIT_VBLANK)
        return exec::IOERR_OPENFAIL;
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    // The first valid open starts the thread, which runs until the state is destroyed. It blocks
    // on the lock until this open has finished.
    if (!timer.thread.joinable())
        timer.thread = std::thread(run_timer);
    // Unit 0 is stored as 1, so the io_Unit of an open request is not null.
    request->io_Unit = reinterpret_cast<exec::Unit*>(static_cast<exec::IPTR>(unit + 1));
    return 0;
}

void timer_close(exec::IORequest*) {}

void timer_begin_io(exec::IORequest* request)
{
    auto* timer_request = exec::as_request<timerequest>(request);
    TimerState& timer = state();
    switch (request->io_Command) {
    case TR_GETSYSTIME:
        // GetSysTime takes the lock itself, so this case must not hold it.
        GetSysTime(&timer_request->tr_time);
        exec::complete_io(request);
        return;
    case TR_ADDREQUEST: {
        // A delay is never quick: it always completes through the reply port.
        request->io_Flags &= static_cast<exec::UBYTE>(~exec::IOF_QUICK);
        std::lock_guard guard(timer.lock);
        // At 5,000,000 micros a delay of {1, 500000} falls due at 6,500,000. The clock is read
        // under the lock, so it cannot be switched between the reading and the insertion.
        const Pending entry{now_locked(timer) + to_micros(timer_request->tr_time), timer.next_order++, request};
        auto at = std::upper_bound(timer.pending.begin(), timer.pending.end(), entry, [](const Pending& a, const Pending& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        timer.pending.insert(at, entry);
        // The new entry may fall due before the one the thread sleeps for, so the thread has to
        // look again.
        timer.changed.notify_all();
        return;
    }
    default:
        request->io_Error = exec::IOERR_NOCMD;
        exec::complete_io(request);
        return;
    }
}

void timer_abort_io(exec::IORequest* request)
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    auto it = std::find_if(timer.pending.begin(), timer.pending.end(), [&](const Pending& p) { return p.request == request; });
    if (it == timer.pending.end())
        return;  // already completed
    // The thread needs no notification: at worst it wakes at the removed deadline, finds nothing
    // due and sleeps again.
    timer.pending.erase(it);
    request->io_Error = exec::IOERR_ABORTED;
    exec::complete_io(request);
}

}  // namespace

void register_timer_device()
{
    TimerState& timer = state();
    timer.device.name = TIMERNAME;
    timer.device.ops = {timer_open, timer_close, timer_begin_io, timer_abort_io};
    exec::add_device(&timer.device);
}

void GetSysTime(TimeVal* dest)
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    *dest = from_micros(now_locked(timer));
}

void AddTime(TimeVal* dest, const TimeVal* source) { *dest = from_micros(to_micros(*dest) + to_micros(*source)); }

void SubTime(TimeVal* dest, const TimeVal* source)
{
    // TimeVal is unsigned, so a difference below zero becomes 0: {1, 0} minus {2, 0} gives {0, 0}.
    const std::uint64_t a = to_micros(*dest);
    const std::uint64_t b = to_micros(*source);
    *dest = from_micros(a >= b ? a - b : 0);
}

LONG CmpTime(const TimeVal* dest, const TimeVal* source)
{
    const std::uint64_t a = to_micros(*dest);
    const std::uint64_t b = to_micros(*source);
    // The sign is the reverse of strcmp's: dest {2, 0} against source {1, 0} gives -1.
    return a == b ? 0 : (a > b ? -1 : 1);
}

void use_virtual_clock(std::uint64_t start_micros)
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    timer.virtual_clock = true;
    timer.virtual_now = start_micros;
    // Wakes the thread from a sleep timed by the steady clock; it then completes what is due by
    // the new time and waits without a timeout.
    timer.changed.notify_all();
}

void advance_virtual_clock(std::uint64_t micros)
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    timer.virtual_now += micros;
    // Runs on the caller's thread, so requests that fall due are completed before this returns.
    complete_due_locked(timer);
}

void use_system_clock()
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    timer.virtual_clock = false;
    timer.changed.notify_all();
}

std::size_t pending_timer_requests()
{
    TimerState& timer = state();
    std::lock_guard guard(timer.lock);
    return timer.pending.size();
}

}  // namespace devices
