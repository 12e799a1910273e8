// timer.device: delays complete through the reply port, aborts reply once,
// and WaitIO leaves the port empty.
#include <gtest/gtest.h>

#include "platform/devices/builtin_devices.h"
#include "platform/devices/timer.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

using namespace exec;
using namespace devices;

namespace {

// Opens timer.device on a request whose replies go to the fixture's port. The port is a member, so
// it outlives TearDown, where the request that points to it is deleted.
struct TimerFixture : ::testing::Test {
    MsgPortPtr port{CreateMsgPort()};
    timerequest* request = nullptr;

    void SetUp() override
    {
        register_builtin_devices();
        request = as_request<timerequest>(CreateIORequest(port.get(), sizeof(timerequest)));
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(OpenDevice(TIMERNAME, UNIT_VBLANK, as_io(request), 0), 0);
        // The clock counts microseconds, so this start is 1000 seconds. From here time moves only
        // when a test advances it.
        use_virtual_clock(1'000'000'000);
    }
    void TearDown() override
    {
        use_system_clock();
        CloseDevice(as_io(request));
        DeleteIORequest(as_io(request));
    }
    void send_delay(ULONG secs, ULONG micros)
    {
        request->tr_node.io_Command = TR_ADDREQUEST;
        request->tr_time = {secs, micros};
        SendIO(as_io(request));
    }
};

}  // namespace

TEST_F(TimerFixture, DelayCompletesOnlyWhenDue)
{
    // The delay is 1,500,000 microseconds: after 1,499,999 it must still be pending, and one more
    // completes it.
    send_delay(1, 500000);
    EXPECT_EQ(CheckIO(as_io(request)), nullptr);
    advance_virtual_clock(1'499'999);
    EXPECT_EQ(CheckIO(as_io(request)), nullptr);
    EXPECT_TRUE(port_is_empty(port.get()));
    advance_virtual_clock(1);
    EXPECT_EQ(CheckIO(as_io(request)), as_io(request));
    // CheckIO only looks at the request; the reply stays on the port until GetMsg takes it.
    EXPECT_EQ(GetMsg(port.get()), &request->tr_node.io_Message);
    EXPECT_EQ(request->tr_node.io_Error, 0);
}

TEST_F(TimerFixture, AbortBeforeAndAfterCompletionLeavesThePortEmpty)
{
    send_delay(10, 0);
    AbortIO(as_io(request));
    // WaitIO returns the error of the aborted request and also takes its reply off the port, so
    // the request can be sent again below.
    EXPECT_EQ(WaitIO(as_io(request)), IOERR_ABORTED);
    EXPECT_TRUE(port_is_empty(port.get()));
    EXPECT_EQ(pending_timer_requests(), 0u);

    send_delay(0, 10);
    advance_virtual_clock(10);
    EXPECT_FALSE(port_is_empty(port.get())) << "the reply waits on the port";
    AbortIO(as_io(request));  // too late: nothing happens
    EXPECT_EQ(WaitIO(as_io(request)), 0);
    EXPECT_TRUE(port_is_empty(port.get()));
}

TEST_F(TimerFixture, EqualDeadlinesCompleteInOrderAndSystemTimeIsTheClock)
{
    auto* second = as_request<timerequest>(CreateIORequest(port.get(), sizeof(timerequest)));
    // The second request uses another unit but the same reply port, so the order of the replies
    // shows that equal deadlines complete in the order they were sent, even across units.
    ASSERT_EQ(OpenDevice(TIMERNAME, UNIT_MICROHZ, as_io(second), 0), 0);
    send_delay(0, 100);
    second->tr_node.io_Command = TR_ADDREQUEST;
    second->tr_time = {0, 100};
    SendIO(as_io(second));
    advance_virtual_clock(100);
    EXPECT_EQ(GetMsg(port.get()), &request->tr_node.io_Message);
    EXPECT_EQ(GetMsg(port.get()), &second->tr_node.io_Message);

    devices::TimeVal now;
    GetSysTime(&now);
    // 1,000,000,000 + 100 microseconds read back as 1000 seconds and 100 microseconds. The virtual
    // clock stands still between the calls, so TR_GETSYSTIME must give exactly the same time.
    EXPECT_EQ(now.tv_secs, 1000u);
    EXPECT_EQ(now.tv_micro, 100u);
    second->tr_node.io_Command = TR_GETSYSTIME;
    EXPECT_EQ(DoIO(as_io(second)), 0);
    EXPECT_EQ(CmpTime(&second->tr_time, &now), 0);
    CloseDevice(as_io(second));
    DeleteIORequest(as_io(second));
}

TEST_F(TimerFixture, RealClockDelayWakesTheWaiter)
{
    // The switch comes before the send, so that the deadline is set on the real clock; nothing
    // advances it by hand, and WaitIO has to be woken after 2 ms.
    use_system_clock();
    send_delay(0, 2000);
    EXPECT_EQ(WaitIO(as_io(request)), 0);
    EXPECT_TRUE(port_is_empty(port.get()));
}

TEST(TimeArithmetic, AddSubCompare)
{
    // 1.9 s + 0.2 s carries into the seconds and gives 2.1 s; taking 0.2 s away again borrows from
    // them.
    devices::TimeVal a{1, 900000}, b{0, 200000};
    AddTime(&a, &b);
    EXPECT_EQ(a.tv_secs, 2u);
    EXPECT_EQ(a.tv_micro, 100000u);
    SubTime(&a, &b);
    EXPECT_EQ(a.tv_secs, 1u);
    EXPECT_EQ(a.tv_micro, 900000u);
    // The sign is the reverse of strcmp: -1 means that the first time is the later one, here 1.9 s
    // against 0.2 s.
    EXPECT_EQ(CmpTime(&a, &b), -1);
    EXPECT_EQ(CmpTime(&b, &a), 1);
}

TEST(TimerDevice, UnknownDeviceOrUnitFailsToOpen)
{
    register_builtin_devices();
    timerequest request{};
    EXPECT_EQ(OpenDevice("nonexistent.device", 0, as_io(&request), 0), IOERR_OPENFAIL);
    EXPECT_EQ(OpenDevice(TIMERNAME, 7, as_io(&request), 0), IOERR_OPENFAIL);
    // A failed open must leave no device in the request.
    EXPECT_EQ(request.tr_node.io_Device, nullptr);
}
