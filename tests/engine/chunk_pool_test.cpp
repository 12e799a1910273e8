#include "engine/chunk_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace engine {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);

// The before-wait call runs on the waiting thread exactly when the wait must
// block: here the job itself waits for that call, so it cannot have run
// before it. A job already run is waited for without it.
TEST(ChunkPool, CallsTheBeforeWaitCallOnlyWhenTheWaitMustBlock)
{
    std::mutex lock;
    std::condition_variable called;
    int beforeWaits = 0;  // guarded by lock
    ChunkPool pool(2);
    pool.set_before_wait([&] {
        {
            std::lock_guard guard(lock);
            ++beforeWaits;
        }
        called.notify_all();
    });

    bool sawTheCall = false;
    ChunkJob blocked;
    blocked.work = [&] {
        std::unique_lock guard(lock);
        sawTheCall = called.wait_for(guard, kWatchdog, [&] { return beforeWaits > 0; });
    };
    pool.run(blocked);
    pool.wait(blocked);
    EXPECT_TRUE(sawTheCall);
    pool.wait(blocked);
    std::lock_guard guard(lock);
    EXPECT_EQ(beforeWaits, 1) << "a job that has run is not waited for";
}

}  // namespace
}  // namespace engine
