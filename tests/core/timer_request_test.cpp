// Timer requests on the worker's port, and the operation clock.
#include <gtest/gtest.h>

#include "core/timer_request.h"
#include "platform/devices/builtin_devices.h"
#include "platform/exec/tasks.h"

using namespace core;

namespace {

struct TimerRequests : ::testing::Test {
    exec::MsgPortPtr port{exec::CreateMsgPort()};
    void SetUp() override
    {
        // The virtual clock counts in microseconds and starts at 5 seconds. The tests move it by
        // hand, so an interval passes without real waiting.
        devices::use_virtual_clock(5'000'000);
        devices::register_builtin_devices();
        ASSERT_TRUE(open_timer_templates());
    }
    void TearDown() override
    {
        // Undoes SetUp from the end: the templates are closed while the clock they were opened
        // under is still in place.
        close_timer_templates();
        devices::use_system_clock();
    }
};

}  // namespace

TEST_F(TimerRequests, MissingTemplateSendsNothing)
{
    EXPECT_EQ(StartTimerRequest(nullptr, 1, 0, port.get()), nullptr);
    EXPECT_EQ(devices::pending_timer_requests(), 0u);
}

TEST_F(TimerRequests, ReplyArrivesAfterTheInterval)
{
    timerequest* request = StartTimerRequest(VBlankTimerTemplate, 1, 0, port.get());
    ASSERT_NE(request, nullptr);
    // The interval is 1 second, so 999,999 microseconds leave it one short and the single
    // microsecond that follows completes it.
    devices::advance_virtual_clock(999'999);
    EXPECT_TRUE(exec::port_is_empty(port.get()));
    devices::advance_virtual_clock(1);
    // What arrives is the request itself coming back, so the address must be that of the message
    // inside it.
    EXPECT_EQ(exec::GetMsg(port.get()), &request->tr_node.io_Message);
    FreeTimerRequest(request);
}

TEST_F(TimerRequests, StopBeforeAndAfterCompletionLeavesThePortEmpty)
{
    timerequest* early = StartTimerRequest(VBlankTimerTemplate, 1, 0, port.get());
    ASSERT_NE(early, nullptr);
    StopTimerRequest(early);
    EXPECT_TRUE(exec::port_is_empty(port.get()));
    EXPECT_EQ(devices::pending_timer_requests(), 0u);

    timerequest* late = StartTimerRequest(MicroTimerTemplate, 0, 500, port.get());
    devices::advance_virtual_clock(500);
    ASSERT_FALSE(exec::port_is_empty(port.get()));
    StopTimerRequest(late);  // its reply is still queued; it must come off before the memory goes
    EXPECT_TRUE(exec::port_is_empty(port.get()));
}

TEST_F(TimerRequests, ElapsedTimeAddsEachCallAndLeavesPausesOut)
{
    TimeVal start, total{};
    ReadSystemTime(&start);
    devices::advance_virtual_clock(2'000'000);
    // Each call adds the time since start to the total: 2 seconds, twice, makes 4.
    AddElapsedTime(&start, &total);
    AddElapsedTime(&start, &total);  // same start: counted twice, as the owner must avoid
    EXPECT_EQ(total.tv_secs, 4u);

    OperationClock clock{};
    start_clock(&clock);
    devices::advance_virtual_clock(1'500'000);
    stop_clock(&clock);
    devices::advance_virtual_clock(10'000'000);  // a requester was up
    start_clock(&clock);
    devices::advance_virtual_clock(250'000);
    // 1,500,000 and 250,000 microseconds run while the clock is started, which is 1,750,000 and
    // reads as 1 second and 750,000 microseconds. The 10 seconds between stop and start are left
    // out.
    const TimeVal elapsed = read_elapsed(&clock);
    EXPECT_EQ(elapsed.tv_secs, 1u);
    EXPECT_EQ(elapsed.tv_micro, 750'000u);
}
