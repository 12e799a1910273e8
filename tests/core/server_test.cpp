// The server starting and stopping workers with fake entries on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/server.h"

using namespace core;

namespace {

constexpr LONG kEndNow = 1000;  // a test command: the fake worker ends by itself

// The shape every worker has: report the start, serve the port, clean up on
// quit and reply it as the last act.
template <int N>
void fake_worker()
{
    ReportWorkerStarted(N);
    exec::MsgPort* port = OwnTaskPort();
    for (;;) {
        exec::WaitPort(port);
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = as_task_message(raw);
            if (message->command == code_of(TaskCommand::Quit)) {
                exec::ReplyMsg(raw);
                return;
            }
            const bool end = message->command == kEndNow;
            exec::ReplyMsg(raw);
            if (end)
                return;
        }
    }
}

// A worker that fails its set-up and never reports its start.
void dying_worker() {}

// A worker that, told to quit, ends only when it gets kEndNow: as a worker
// waits for its own messages to come back.
void holding_worker()
{
    ReportWorkerStarted(code_of(Worker::Receiver));
    exec::MsgPort* port = OwnTaskPort();
    TaskMessage* quit = nullptr;
    bool end = false;
    for (;;) {
        exec::WaitPort(port);
        while (exec::Message* raw = exec::GetMsg(port)) {
            TaskMessage* message = as_task_message(raw);
            if (message->command == code_of(TaskCommand::Quit)) {
                quit = message;
            } else {
                end = end || message->command == kEndNow;
                exec::ReplyMsg(raw);
            }
            if (end && quit) {
                exec::ReplyMsg(&quit->tm_Message);
                return;
            }
        }
    }
}

const exec::ProcessEntry kFakeEntries[kWorkerCount] = {fake_worker<0>, fake_worker<1>, fake_worker<2>,
                                                       fake_worker<3>, fake_worker<4>, fake_worker<5>};

struct Server : ::testing::Test {
    void SetUp() override
    {
        std::copy(std::begin(kFakeEntries), std::end(kFakeEntries), WorkerEntries);
        ASSERT_EQ(StartServer(), 1);
    }
    void TearDown() override { StopServer(); }
};

template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 2'000'000; ++i) {
        if (condition())
            return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

TEST_F(Server, StartsOnceAndStopsWaitingForTheEnd)
{
    const LONG sender = code_of(Worker::Sender);
    exec::Process* process = StartWorkerTask(sender);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(worker_is_running(sender));
    EXPECT_EQ(exec::FindTask("Brisolk Sender"), process);
    EXPECT_EQ(StartWorkerTask(sender), process) << "a running worker is returned, not started again";
    StopWorkerTask(sender);
    EXPECT_FALSE(worker_is_running(sender));
    EXPECT_EQ(exec::FindTask("Brisolk Sender"), nullptr) << "stopped means gone";
    StopWorkerTask(sender);  // not running: returns at once
}

TEST_F(Server, AWorkerThatDiesBeforeItsStartReportIsNotStarted)
{
    WorkerEntries[code_of(Worker::Reader)] = dying_worker;
    EXPECT_EQ(StartWorkerTask(code_of(Worker::Reader)), nullptr);
    EXPECT_FALSE(worker_is_running(code_of(Worker::Reader)));
    WorkerEntries[code_of(Worker::Reader)] = kFakeEntries[0];
    EXPECT_NE(StartWorkerTask(code_of(Worker::Reader)), nullptr) << "the slot is free again";
}

TEST_F(Server, AWorkerThatEndsByItselfFreesItsSlot)
{
    const LONG packer = code_of(Worker::Packer);
    exec::Process* first = StartWorkerTask(packer);
    ASSERT_NE(first, nullptr);
    exec::MsgPortPtr reply(exec::CreateMsgPort());
    TaskMessage end{};
    end.tm_Message.mn_ReplyPort = reply.get();
    end.command = kEndNow;
    exec::PutMsg(first->pr_TaskMsgPort, &end.tm_Message);
    exec::WaitPort(reply.get());
    ASSERT_TRUE(eventually([&] { return !worker_is_running(packer); }));
    EXPECT_NE(StartWorkerTask(packer), nullptr);
}

TEST_F(Server, StopServerStopsAllSixRunningWorkersFirst)
{
    for (LONG n = 0; n < kWorkerCount; ++n)
        ASSERT_NE(StartWorkerTask(n), nullptr) << WorkerTable[n].processName;
    StopServer();
    for (LONG n = 0; n < kWorkerCount; ++n) {
        EXPECT_FALSE(worker_is_running(n));
        EXPECT_EQ(exec::FindTask(WorkerTable[n].processName), nullptr);
    }
    EXPECT_EQ(ServerPort, nullptr);
    EXPECT_EQ(exec::FindTask("Brisolk Server"), nullptr);
}

// The stop without the wait: its message comes back once the worker has
// ended, so the caller can serve its ports meanwhile.
TEST_F(Server, AStopSentWithoutWaitingComesBackWhenTheWorkerHasEnded)
{
    const LONG receiver = code_of(Worker::Receiver);
    WorkerEntries[receiver] = holding_worker;
    exec::Process* process = StartWorkerTask(receiver);
    ASSERT_NE(process, nullptr);
    exec::MsgPortPtr reply(exec::CreateMsgPort());
    TaskMessage stop{};
    stop.tm_Message.mn_ReplyPort = reply.get();
    stop.tm_Message.mn_Length = sizeof(TaskMessage);
    ASSERT_TRUE(send_stop_worker(receiver, &stop));
    EXPECT_EQ(exec::GetMsg(reply.get()), nullptr) << "the worker cannot have ended: it waits for us";
    TaskMessage end{};
    end.tm_Message.mn_ReplyPort = reply.get();
    end.command = kEndNow;
    exec::PutMsg(process->pr_TaskMsgPort, &end.tm_Message);
    std::vector<exec::Message*> back;
    while (back.size() < 2) {
        exec::WaitPort(reply.get());
        while (exec::Message* message = exec::GetMsg(reply.get()))
            back.push_back(message);
    }
    EXPECT_EQ(back[1], &stop.tm_Message) << "the stop comes back after the worker's last reply";
    EXPECT_FALSE(worker_is_running(receiver));

    // A worker that does not run: back at once.
    ASSERT_TRUE(send_stop_worker(receiver, &stop));
    exec::WaitPort(reply.get());
    EXPECT_EQ(exec::GetMsg(reply.get()), &stop.tm_Message);
}

TEST(ServerAbsent, CallsWithoutAServerDoNothing)
{
    EXPECT_EQ(StartWorkerTask(0), nullptr);
    StopWorkerTask(0);
    StopServer();
    TaskMessage stop{};
    EXPECT_FALSE(send_stop_worker(0, &stop));
}
