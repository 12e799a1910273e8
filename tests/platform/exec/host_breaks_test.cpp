// The host's SIGINT and SIGTERM as exec signals: each reaches the task that
// asked, from whichever thread takes it; the old handlers come back when the
// forwarding stops or its thread ends; a second call moves it. Every wait is
// bounded by a watchdog.
#include "platform/exec/host_breaks.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using exec::ULONG;

constexpr ULONG kBreak = exec::SIGBREAKF_CTRL_C;
constexpr ULONG kWatchdog = exec::SIGBREAKF_CTRL_F;
constexpr auto kTimeout = std::chrono::seconds(30);

// Waits for bits on the calling task; a watchdog ends the wait with
// kWatchdog when nothing came in time. Returns what arrived.
ULONG wait_bounded(ULONG bits)
{
    exec::Task* self = exec::FindTask(nullptr);
    std::mutex lock;
    std::condition_variable woken;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock hold(lock);
        if (!woken.wait_for(hold, kTimeout, [&] { return done; }))
            exec::Signal(self, kWatchdog);
    });
    const ULONG got = exec::Wait(bits | kWatchdog);
    {
        std::lock_guard hold(lock);
        done = true;
    }
    woken.notify_all();
    watchdog.join();
    exec::SetSignal(0, kWatchdog);
    return got;
}

void test_handler(int) {}

using Handler = void (*)(int);
Handler handler_of(int signal)
{
    struct sigaction now = {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

class HostBreaks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A handler of the test's own stands for what was there before, and
        // keeps a signal that slips past the forwarding from ending the test.
        for (int s : {SIGINT, SIGTERM}) {
            struct sigaction action = {};
            action.sa_handler = test_handler;
            sigemptyset(&action.sa_mask);
            ::sigaction(s, &action, nullptr);
        }
        exec::SetSignal(0, kBreak | kWatchdog);
    }
    void TearDown() override
    {
        exec::stop_forwarding_host_breaks();
        for (int s : {SIGINT, SIGTERM})
            ::signal(s, SIG_DFL);
        exec::SetSignal(0, kBreak | kWatchdog);
    }
};

struct Delivery {
    int signal;
    const char* how;  // "process": to the process, any thread may take it; "self": to the waiting thread
};

TEST_F(HostBreaks, SigintAndSigtermReachTheTaskWhicheverThreadTakesThem)
{
    ASSERT_TRUE(exec::forward_host_breaks(kBreak));
    const Delivery cases[] = {
        {SIGINT, "process"}, {SIGTERM, "process"}, {SIGINT, "self"}, {SIGTERM, "self"}, {SIGTERM, "other"}};
    for (const Delivery& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " to " + c.how);
        const ULONG before = exec::host_break_count();
        if (std::string(c.how) == "process")
            ASSERT_EQ(::kill(::getpid(), c.signal), 0);
        else if (std::string(c.how) == "self")
            ASSERT_EQ(::raise(c.signal), 0);
        else
            std::thread([&] { ASSERT_EQ(::raise(c.signal), 0); }).join();
        EXPECT_EQ(wait_bounded(kBreak), kBreak) << "the break did not arrive";
        EXPECT_EQ(exec::host_break_count(), before + 1);
        EXPECT_EQ(exec::SetSignal(0, 0) & kBreak, 0u) << "one break, one signal";
    }
}

TEST_F(HostBreaks, StoppingGivesTheOldHandlersBack)
{
    ASSERT_TRUE(exec::forward_host_breaks(kBreak));
    EXPECT_NE(handler_of(SIGINT), &test_handler);
    EXPECT_NE(handler_of(SIGTERM), &test_handler);
    exec::stop_forwarding_host_breaks();
    EXPECT_EQ(handler_of(SIGINT), &test_handler);
    EXPECT_EQ(handler_of(SIGTERM), &test_handler);
    exec::stop_forwarding_host_breaks();  // a second stop does nothing
    EXPECT_EQ(handler_of(SIGTERM), &test_handler);
}

TEST_F(HostBreaks, TheForwardingEndsWithItsThread)
{
    std::thread([] { ASSERT_TRUE(exec::forward_host_breaks(kBreak)); }).join();
    EXPECT_EQ(handler_of(SIGINT), &test_handler);
    EXPECT_EQ(handler_of(SIGTERM), &test_handler);
}

TEST_F(HostBreaks, ASecondCallMovesTheForwardingAndTheFirstThreadsEndLeavesIt)
{
    std::mutex lock;
    std::condition_variable changed;
    bool forwarding = false;
    bool moved = false;
    ULONG other_got = 0;
    std::thread first([&] {
        const bool ok = exec::forward_host_breaks(kBreak);
        std::unique_lock hold(lock);
        forwarding = ok;
        changed.notify_all();
        changed.wait_for(hold, kTimeout, [&] { return moved; });
        other_got = exec::SetSignal(0, kBreak) & kBreak;
    });
    {
        std::unique_lock hold(lock);
        changed.wait_for(hold, kTimeout, [&] { return forwarding; });
        if (!forwarding) {
            moved = true;
            hold.unlock();
            first.join();
            FAIL() << "the first thread could not forward";
        }
    }
    ASSERT_TRUE(exec::forward_host_breaks(kBreak));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(wait_bounded(kBreak), kBreak);
    {
        std::lock_guard hold(lock);
        moved = true;
    }
    changed.notify_all();
    first.join();
    EXPECT_EQ(other_got, 0u) << "the first thread still got the break";

    // Its end did not stop ours.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(wait_bounded(kBreak), kBreak);
}

}  // namespace
