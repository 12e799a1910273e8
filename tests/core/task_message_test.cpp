// The worker's pump and request protocol, with real ports and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/task_message.h"
#include "platform/devices/builtin_devices.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

using namespace core;

namespace {

// Sends a message to the worker's port with the main port as reply port.
TaskMessage* send_to(exec::MsgPort* to, exec::MsgPort* reply, LONG command, TaskArg argument1 = 0, ULONG sequence = 0)
{
    // The message comes back to the reply port once the receiver has replied, and the test must
    // take it from there and free it. The returned pointer serves to recognise it, or to free a
    // message that is kept and not replied.
    TaskMessage* message = AllocTaskMessage(reply);
    message->command = command;
    message->argument1 = argument1;
    // An answer with sequence 0 is accepted whatever request is awaited. Any other number must
    // match: with 3 awaited, 3 is taken and 5 is dropped.
    message->sequence = sequence;
    exec::PutMsg(to, &message->tm_Message);
    return message;
}

// Takes the next message off a port, or null.
TaskMessage* take(exec::MsgPort* port) { return as_task_message(exec::GetMsg(port)); }

// WaitPort only waits until a message is there and leaves it in the queue, so take still has to
// remove it. There is no time limit.
TaskMessage* wait_take(exec::MsgPort* port)
{
    exec::WaitPort(port);
    return take(port);
}

// Spins briefly for a condition another thread makes true; bounded.
template <typename Condition>
bool eventually(Condition condition)
{
    // The bound counts attempts, not time. When it runs out the caller's ASSERT fails, instead of
    // the test spinning for ever.
    for (int i = 0; i < 2'000'000; ++i) {
        if (condition())
            return true;
        std::this_thread::yield();
    }
    return false;
}

// One message and what the pump must do with it: the result it returns, and whether the message
// comes back to the sender's port.
struct PumpRow {
    const char* name;
    LONG command;
    TaskArg argument1;
    ULONG sequence;
    PumpResult result;
    bool replied;
};

}  // namespace

TEST(PumpTaskPort, ResultOfEachIncomingMessage)
{
    // Answers map to results of the same name, except that NoUsableChoice becomes Cancel. Messages
    // that call for no action give Empty but are still replied, since the sender gets its message
    // back to free only that way. Quit alone is held back.
    const PumpRow rows[] = {
        {"quit is kept", code_of(TaskCommand::Quit), 0, 0, PumpResult::Quit, false},
        {"abort", code_of(TaskCommand::Abort), 0, 0, PumpResult::Stop, true},
        {"first choice", code_of(TaskAnswer::First), 7, 0, PumpResult::First, true},
        {"cancel", code_of(TaskAnswer::Cancel), 0, 0, PumpResult::Cancel, true},
        {"second choice", code_of(TaskAnswer::Second), 0, 0, PumpResult::Second, true},
        {"no usable choice acts as cancel", code_of(TaskAnswer::NoUsableChoice), 0, 0, PumpResult::Cancel, true},
        {"third choice", code_of(TaskAnswer::Third), 0, 0, PumpResult::Third, true},
        {"rebuild", code_of(TaskAnswer::Rebuild), 0, 0, PumpResult::Rebuild, true},
        {"skip disk", code_of(TaskAnswer::SkipDisk), 0, 0, PumpResult::SkipDisk, true},
        {"scan tape", code_of(TaskAnswer::ScanTape), 0, 0, PumpResult::ScanTape, true},
        {"ignore", code_of(TaskAnswer::Ignore), 0, 0, PumpResult::Ignore, true},
        {"answer to the awaited request", code_of(TaskAnswer::First), 0, 3, PumpResult::First, true},
        {"stale answer is dropped", code_of(TaskAnswer::First), 0, 5, PumpResult::Empty, true},
        {"entry done", code_of(TaskCommand::EntryDone), 0, 0, PumpResult::Empty, true},
        {"resume without pause", code_of(TaskCommand::Resume), 0, 0, PumpResult::Empty, true},
        {"release drives on a file medium", code_of(TaskCommand::ReleaseDrives), 0, 0, PumpResult::Empty, true},
        {"unknown code is replied, never leaked", 999, 0, 0, PumpResult::Empty, true},
    };
    exec::MsgPortPtr worker(exec::CreateMsgPort());
    exec::MsgPortPtr main(exec::CreateMsgPort());
    for (const PumpRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state per row, so a kept quit or a stored answer value does not carry over.
        PumpState state;
        InitPumpState(state, worker.get(), main.get(), main.get());
        state.medium = PumpMedium::Files;
        state.awaitedSequence = 3;
        // The message is queued before the pump runs, so one thread can play both sides without
        // waiting.
        TaskMessage* message = send_to(worker.get(), main.get(), row.command, row.argument1, row.sequence);
        EXPECT_EQ(PumpTaskPort(state, nullptr), row.result);
        TaskMessage* back = take(main.get());
        // take gives null when nothing was replied, so this checks both that a reply came and that
        // it is the very message sent.
        EXPECT_EQ(back == message, row.replied);
        if (!row.replied) {
            // The pump keeps the quit message in its state, and whoever holds the state must
            // dispose of it later. Here the test frees it directly.
            EXPECT_EQ(state.keptQuit, message);
            FreeTaskMessage(message);
        } else {
            FreeTaskMessage(back);
        }
        // The stale answer also has the First command but gives Empty, and is left out because its
        // value must not be expected in the state.
        if (row.command == code_of(TaskAnswer::First) && row.result == PumpResult::First) {
            EXPECT_EQ(state.lastAnswerValue, row.argument1);
        }
        EXPECT_TRUE(exec::port_is_empty(worker.get()));
    }
}

// A password travels as a pointer in argument1 and is copied into the state. Ten characters are
// kept, "a-password", and the string comparison also needs the terminator after them. The pump
// reports it as First.
TEST(PumpTaskPort, PasswordCopyIsBounded)
{
    exec::MsgPortPtr worker(exec::CreateMsgPort());
    exec::MsgPortPtr main(exec::CreateMsgPort());
    PumpState state;
    InitPumpState(state, worker.get(), main.get(), main.get());
    char given[] = "a-password-far-longer-than-ten";
    send_to(worker.get(), main.get(), code_of(TaskAnswer::Password), reinterpret_cast<TaskArg>(given));
    EXPECT_EQ(PumpTaskPort(state, nullptr), PumpResult::First);
    EXPECT_STREQ(state.password, "a-password");
    FreeTaskMessage(take(main.get()));
}

TEST(PumpTaskPort, PauseHoldsThePumpUntilResumeOrAbort)
{
    exec::MsgPortPtr main(exec::CreateMsgPort());
    std::atomic<exec::MsgPort*> worker_port{nullptr};
    // -100 stands for "has not returned yet" and is replaced by the pump's result.
    std::atomic<int> returned{-100};
    std::atomic<bool> paused_after{true};
    std::thread worker([&] {
        // An exec port signals the thread that created it, so the worker makes its own port and
        // then publishes the pointer for the main thread to send to.
        exec::MsgPortPtr port(exec::CreateMsgPort());
        PumpState state;
        InitPumpState(state, port.get(), main.get(), main.get());
        worker_port = port.get();
        // On an empty port the pump would return Empty at once, so the worker first waits for the
        // pause message to arrive.
        exec::WaitPort(port.get());
        returned = static_cast<int>(PumpTaskPort(state, nullptr));  // takes the pause, stays inside
        paused_after = state.paused;
    });
    ASSERT_TRUE(eventually([&] { return worker_port.load() != nullptr; }));
    exec::MsgPort* port = worker_port;
    send_to(port, main.get(), code_of(TaskCommand::Pause));
    FreeTaskMessage(wait_take(main.get()));
    // The worker calls the pump just once, so a reply to this second message shows that the same
    // call is still serving its port during the pause.
    send_to(port, main.get(), 999);  // a probe: served while paused
    FreeTaskMessage(wait_take(main.get()));
    EXPECT_EQ(returned.load(), -100) << "a paused pump does not return";
    send_to(port, main.get(), code_of(TaskCommand::Abort));
    FreeTaskMessage(wait_take(main.get()));
    ASSERT_TRUE(eventually([&] { return returned.load() != -100; }));
    EXPECT_EQ(returned.load(), static_cast<int>(PumpResult::Stop));
    // The worker stores paused_after after returned, so seeing the result is not enough; the join
    // makes sure that the flag has been written too.
    worker.join();
    EXPECT_FALSE(paused_after.load()) << "abort ends the pause, or every later pump would block";
}

// The pump lets at most fifty unreplied messages stand. With 51 it must wait for a reply before it
// returns.
TEST(PumpTaskPort, MoreThanFiftyOutstandingWaitsForReplies)
{
    exec::MsgPortPtr main(exec::CreateMsgPort());
    std::atomic<int> returned{-100};
    std::atomic<ULONG> outstanding_after{0};
    std::thread worker([&] {
        exec::MsgPortPtr port(exec::CreateMsgPort());
        PumpState state;
        InitPumpState(state, port.get(), main.get(), main.get());
        for (int i = 0; i < 51; ++i) {
            TaskMessage* message = AllocTaskMessage(port.get());
            // The messages go out through PutMsg directly, so the test has to keep the count that
            // the pump looks at.
            ++state.outstanding;
            exec::PutMsg(main.get(), &message->tm_Message);
        }
        returned = static_cast<int>(PumpTaskPort(state, nullptr));
        // Read before DrainPumpState, which settles the remaining messages and would change the
        // number.
        outstanding_after = state.outstanding;
        DrainPumpState(state);
    });
    std::vector<TaskMessage*> held;
    // One wake-up can stand for several queued messages, so the inner loop empties the port before
    // waiting again.
    while (held.size() < 51) {
        exec::WaitPort(main.get());
        while (TaskMessage* m = take(main.get()))
            held.push_back(m);
    }
    EXPECT_EQ(returned.load(), -100);
    // A single reply brings the count from 51 to 50, which is enough to let the pump go.
    exec::ReplyMsg(&held.back()->tm_Message);
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return returned.load() != -100; }));
    EXPECT_EQ(returned.load(), static_cast<int>(PumpResult::Empty));
    // The other fifty must go back before the join, so that the worker's drain gets the replies to
    // the messages it sent.
    for (TaskMessage* m : held)
        exec::ReplyMsg(&m->tm_Message);
    worker.join();
    EXPECT_EQ(outstanding_after.load(), 50u);
}

namespace {

// The hook function receives only the PumpState, so the flag it reports sits at file scope. It is
// atomic because the main thread sets it while the worker reads it.
std::atomic<bool> medium_inserted{false};
bool medium_ready(PumpState&) { return medium_inserted.load(); }

}  // namespace

// A request can end without an answer when the medium turns up. The user's answer may already be
// on its way then, and the sequence number must keep it from being taken as the answer to the next
// request.
TEST(SendTaskRequest, MediumArrivingWithdrawsTheRequestAndItsLateAnswerIsDropped)
{
    // With the virtual clock, time moves only when the test advances it, so the worker's timer
    // fires exactly when wanted.
    devices::use_virtual_clock(0);
    devices::register_builtin_devices();
    ASSERT_TRUE(open_timer_templates());
    medium_inserted = false;
    exec::MsgPortPtr request_port(exec::CreateMsgPort());
    exec::MsgPortPtr notification_port(exec::CreateMsgPort());
    std::atomic<exec::MsgPort*> worker_port{nullptr};
    std::atomic<int> first{-100};
    std::atomic<int> second{-100};
    std::atomic<ULONG> dropped{0};
    std::thread worker([&] {
        exec::MsgPortPtr port(exec::CreateMsgPort());
        worker_port = port.get();
        PumpState state;
        InitPumpState(state, port.get(), request_port.get(), notification_port.get());
        state.medium = PumpMedium::Removable;
        state.hooks.unit_ready = medium_ready;
        first = static_cast<int>(
            SendTaskRequest(state, TaskRequest::InsertMedium, 1, 0, 0, true, nullptr, nullptr, nullptr));
        second = static_cast<int>(
            SendTaskRequest(state, TaskRequest::MediumReadWriteError, 0, 5, 1, false, nullptr, nullptr, nullptr));
        dropped = state.droppedAnswers;
        DrainPumpState(state);
    });

    TaskMessage* insert = wait_take(request_port.get());
    ASSERT_EQ(insert->command, code_of(TaskRequest::InsertMedium));
    const ULONG insert_sequence = insert->sequence;
    // The reply merely hands the message back to the worker. The user's answer is a separate
    // message carrying the request's sequence, so the worker goes on waiting after this.
    exec::ReplyMsg(&insert->tm_Message);  // the main process replies at once
    // The worker must have its timer request queued before the clock moves; otherwise the advance
    // would pass unnoticed and nothing would wake it.
    ASSERT_TRUE(eventually([] { return devices::pending_timer_requests() == 1; }));
    // Set before the clock is advanced, so the check made on waking already finds the medium. The
    // advance is in microseconds, here one second.
    medium_inserted = true;
    devices::advance_virtual_clock(1'000'000);

    TaskMessage* withdrawn = wait_take(notification_port.get());
    EXPECT_EQ(withdrawn->command, code_of(TaskNotification::RequestWithdrawn));
    EXPECT_EQ(withdrawn->sequence, insert_sequence);
    exec::ReplyMsg(&withdrawn->tm_Message);

    // The user had clicked just before the withdrawal; the answer comes late.
    TaskMessage* error = wait_take(request_port.get());
    ASSERT_EQ(error->command, code_of(TaskRequest::MediumReadWriteError));
    // The worker stores the first result before it sends the second request, so receiving that
    // request is enough to read the result.
    EXPECT_EQ(first.load(), static_cast<int>(PumpResult::MediumChanged));
    // The late answer is queued ahead of the real one and says First, the real one says Cancel.
    // Had the pump accepted the old sequence, the second result would be First.
    send_to(worker_port, notification_port.get(), code_of(TaskAnswer::First), 0, insert_sequence);
    send_to(worker_port, notification_port.get(), code_of(TaskAnswer::Cancel), 0, error->sequence);
    exec::ReplyMsg(&error->tm_Message);
    ASSERT_TRUE(eventually([&] { return second.load() != -100; }));
    EXPECT_EQ(second.load(), static_cast<int>(PumpResult::Cancel));
    worker.join();
    EXPECT_EQ(dropped.load(), 1u);
    // Both answers come back here, the dropped one as well, and are freed.
    for (int i = 0; i < 2; ++i)
        FreeTaskMessage(take(notification_port.get()));
    close_timer_templates();
    devices::use_system_clock();
}

// Two ways a request can end before anything is sent. Neither waits for an answer, so no second
// thread is needed.
TEST(SendTaskRequest, CancelQuestionDuringCatalogReadAndOutOfMemory)
{
    exec::MsgPortPtr worker(exec::CreateMsgPort());
    exec::MsgPortPtr main(exec::CreateMsgPort());
    PumpState state;
    InitPumpState(state, worker.get(), main.get(), main.get());
    // While a catalogue is being read, the cancel question is not put to the user at all and
    // counts as a request to stop.
    state.readingCatalog = true;
    EXPECT_EQ(SendTaskRequest(state, TaskRequest::CancelQuestion, 0, 0, 0, false, nullptr, nullptr, nullptr),
              PumpResult::Stop);
    EXPECT_TRUE(exec::port_is_empty(main.get())) << "no message is sent";

    // Makes only allocations of a TaskMessage's size fail, so the request cannot get its message
    // while other sizes still succeed.
    exec::set_allocation_failure_hook([](ULONG size) { return size == sizeof(TaskMessage); });
    EXPECT_EQ(SendTaskRequest(state, TaskRequest::InsertDisk, 1, 0, 0, false, nullptr, nullptr, nullptr),
              PumpResult::OutOfMemory);
    exec::set_allocation_failure_hook(nullptr);
    // A message that was never sent must not be counted, or the pump would wait for a reply that
    // cannot come.
    EXPECT_EQ(state.outstanding, 0u);
}

TEST(SendTaskRequest, PositionsTravelAndTheClockPausesWhileAsked)
{
    devices::use_virtual_clock(0);
    exec::MsgPortPtr main(exec::CreateMsgPort());
    // Lives outside the worker because the main thread reads it while the request is up and again
    // after the join.
    OperationClock clock{};
    std::thread worker([&] {
        exec::MsgPortPtr port(exec::CreateMsgPort());
        PumpState state;
        InitPumpState(state, port.get(), main.get(), main.get());
        state.clock = &clock;
        start_clock(&clock);
        BigSize end_of_file{}, wanted{};
        BigSizeSetUInt(&end_of_file, 1000);
        BigSizeSetUInt(&wanted, 5000);
        EXPECT_EQ(SendTaskRequest(state, TaskRequest::AnotherFileNeeded, 0, 0, 0, false, nullptr, &end_of_file, &wanted),
                  PumpResult::First);
        // The clock must be running again by the time the request returns.
        EXPECT_TRUE(clock.running);
        DrainPumpState(state);
    });
    TaskMessage* request = wait_take(main.get());
    // Comparing the sum avoids fixing how the size is split; 5000, for instance, can be held as 4
    // kilobytes and 904 bytes.
    EXPECT_EQ(request->positionA.kilobytes * 1024 + static_cast<ULONG>(request->positionA.bytes), 1000u);
    EXPECT_EQ(request->positionB.kilobytes * 1024 + static_cast<ULONG>(request->positionB.bytes), 5000u);
    EXPECT_FALSE(clock.running) << "the clock stops while the question is up";
    // Thirty seconds in microseconds, passing while the worker waits for its answer.
    devices::advance_virtual_clock(30'000'000);
    // The worker's port is known here only as the request's reply port. Port and sequence must be
    // read before the reply below, which gives the message back to the worker.
    send_to(request->tm_Message.mn_ReplyPort, main.get(), code_of(TaskAnswer::First), 0, request->sequence);
    exec::ReplyMsg(&request->tm_Message);
    worker.join();
    FreeTaskMessage(take(main.get()));
    EXPECT_EQ(read_elapsed(&clock).tv_secs, 0u) << "the 30 s of the requester are left out";
    devices::use_system_clock();
}
