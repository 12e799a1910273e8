// Whose port a request came from, and an answer put on a worker's port
// under its exit guard: put while the worker runs, dropped once it has
// cleared its port or while it ends holding its guard (neither ever waits
// for a guard).
#include "engine/run_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/reader.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace engine {
namespace {

using core::Worker;
using core::code_of;

struct GuardHeld {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
};

// `guard` held by another thread while `check` runs.
template <typename Check>
void while_held_elsewhere(exec::SignalSemaphore& guard, Check check)
{
    GuardHeld g;
    std::thread holder([&] {
        exec::ObtainSemaphore(&guard);
        std::unique_lock l(g.lock);
        g.held = true;
        g.changed.notify_all();
        g.changed.wait(l, [&] { return g.release; });
        exec::ReleaseSemaphore(&guard);
    });
    {
        std::unique_lock l(g.lock);
        g.changed.wait(l, [&] { return g.held; });
    }
    check();
    {
        std::lock_guard l(g.lock);
        g.release = true;
    }
    g.changed.notify_all();
    holder.join();
}

TEST(PutToWorkerPort, PutWhileTheWorkerRunsDroppedWhenItEnds)
{
    for (const Worker worker : {Worker::Writer, Worker::Reader}) {
        SCOPED_TRACE(code_of(worker));
        exec::MsgPortPtr port(exec::CreateMsgPort());
        exec::Message message{};
        exec::SignalSemaphore& guard =
            worker == Worker::Reader ? ReaderExitSemaphore : WorkerExitSemaphore[code_of(worker)];

        EXPECT_EQ(owner_of_port(port.get()), PortOwner::NoWorker);
        WorkerCommandPort[code_of(worker)] = port.get();
        EXPECT_EQ(owner_of_port(port.get()), PortOwner::RunningWorker);
        ASSERT_TRUE(put_to_worker_port(port.get(), &message));
        EXPECT_EQ(exec::GetMsg(port.get()), &message);

        // Ending: the guard is held by the worker, which may wait for us.
        while_held_elsewhere(guard, [&] {
            EXPECT_EQ(owner_of_port(port.get()), PortOwner::EndingWorker);
            EXPECT_FALSE(put_to_worker_port(port.get(), &message));
        });
        EXPECT_EQ(exec::GetMsg(port.get()), nullptr);

        // Ended: its port is cleared; and a port no worker has is no worker's.
        WorkerCommandPort[code_of(worker)] = nullptr;
        EXPECT_FALSE(put_to_worker_port(port.get(), &message));
        EXPECT_FALSE(put_to_worker_port(nullptr, &message));
        EXPECT_EQ(owner_of_port(port.get()), PortOwner::NoWorker);
        EXPECT_EQ(exec::GetMsg(port.get()), nullptr);
    }
}

}  // namespace
}  // namespace engine
