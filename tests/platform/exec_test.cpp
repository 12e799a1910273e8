// The exec layer's contracts that the workers rely on: signals, ports across
// processes, start-up messages, recursive semaphores, pools.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"

using namespace exec;

// Exercises signals, message ports, semaphores and memory from plain threads and from processes
// started by CreateNewProcTags. A message goes from PutMsg to the worker's GetMsg and comes back
// through ReplyMsg to the port in its mn_ReplyPort. The messages here are locals of the tests, so
// they have to stay in scope until they are back. The start-up message is replied after the entry
// function has returned, which is why the tests wait for it before they join the process.
TEST(Signals, AllocateWaitAndClear)
{
    // Signal bits belong to a task, so the loop that uses them up runs in a thread of its own and
    // leaves the main thread's bits alone.
    std::thread([] {
        std::vector<BYTE> bits;
        for (BYTE bit; (bit = AllocSignal(-1)) != -1;)
            bits.push_back(bit);
        ASSERT_EQ(bits.size(), 16u);  // 16..31; the low half is the system's
        // The loop above took bit 20, so asking for it by number fails until it is freed.
        EXPECT_EQ(AllocSignal(20), -1);
        FreeSignal(20);
        EXPECT_EQ(AllocSignal(20), 20);

        // The task signals itself before it waits, so Wait returns at once. It returns and clears
        // bit 20 only; bit 21 was not in its mask.
        Signal(FindTask(nullptr), (1u << 20) | (1u << 21));
        EXPECT_EQ(Wait(1u << 20), 1u << 20);
        EXPECT_EQ(SetSignal(0, 0) & (1u << 21), 1u << 21) << "unwaited bits stay pending";
        // SetSignal returns the bits as they were before the change, so the call that clears bit
        // 21 still reports it as set. The next call shows it gone.
        EXPECT_EQ(SetSignal(0, 1u << 21) & (1u << 21), 1u << 21);
        EXPECT_EQ(SetSignal(0, 0) & (1u << 21), 0u);
    }).join();
}

namespace {

// Replies every message until one carries length 0.
void echo_entry()
{
    MsgPort* port = static_cast<Process*>(FindTask(nullptr))->pr_TaskMsgPort;
    for (;;) {
        WaitPort(port);
        while (Message* message = GetMsg(port)) {
            // Read before the reply: after ReplyMsg the message is the sender's again and may be
            // reused or gone.
            const bool last = message->mn_Length == 0;
            ReplyMsg(message);
            if (last)
                return;
        }
    }
}

}  // namespace

TEST(Ports, MessagesRoundTripAndStartupMessageComesBackLast)
{
    MsgPortPtr reply(CreateMsgPort());
    ASSERT_TRUE(reply);
    Message startup{};
    startup.mn_ReplyPort = reply.get();
    // Filled in through NP_TaskMsgPort by the time CreateNewProcTags returns, so messages can be
    // put there straight away.
    MsgPort* worker_port = nullptr;
    Process* worker = CreateNewProcTags(TagItem{NP_Entry, reinterpret_cast<IPTR>(&echo_entry)},
                                        TagItem{NP_Name, reinterpret_cast<IPTR>("echo")},
                                        TagItem{NP_TaskMsgPort, reinterpret_cast<IPTR>(&worker_port)},
                                        TagItem{NP_StartupMsg, reinterpret_cast<IPTR>(&startup)});
    ASSERT_NE(worker, nullptr);
    ASSERT_NE(worker_port, nullptr);
    EXPECT_EQ(FindTask("echo"), worker);

    Message messages[3]{};
    for (int i = 0; i < 3; ++i) {
        messages[i].mn_ReplyPort = reply.get();
        messages[i].mn_Length = static_cast<UWORD>(i == 2 ? 0 : 1);
        PutMsg(worker_port, &messages[i]);
    }
    std::vector<Message*> back;
    // Three messages and the start-up message are due. One wake-up can stand for several arrivals,
    // so the port is emptied after each WaitPort.
    while (back.size() < 4) {
        WaitPort(reply.get());
        while (Message* m = GetMsg(reply.get()))
            back.push_back(m);
    }
    EXPECT_EQ(back[0], &messages[0]);
    EXPECT_EQ(back[1], &messages[1]);
    EXPECT_EQ(back[2], &messages[2]);
    EXPECT_EQ(back[3], &startup) << "the start-up message is replied after the entry returned";
    EXPECT_EQ(back[3]->mn_Node.ln_Type, NT_REPLYMSG);
    // The entry has returned, but until the process is joined its task port
    // still takes messages: a stop may cross the end (the server's does).
    Message late{};
    late.mn_ReplyPort = reply.get();
    PutMsg(worker_port, &late);
    join_process(worker);
    EXPECT_EQ(FindTask("echo"), nullptr);
}

TEST(Ports, PublicPortsByName)
{
    MsgPortPtr port(CreateMsgPort());
    char name[] = "Brisolk.test";
    port->mp_Node.ln_Name = name;
    // Giving the port a name does not publish it; it is found only after AddPort.
    EXPECT_EQ(FindPort(name), nullptr);
    // Keeps other tasks from adding a port of the same name between the lookup and AddPort.
    Forbid();
    if (!FindPort(name))
        AddPort(port.get());
    Permit();
    EXPECT_EQ(FindPort("Brisolk.test"), port.get());
    RemPort(port.get());
    EXPECT_EQ(FindPort("Brisolk.test"), nullptr);
}

TEST(Semaphores, RecursiveForOwnerAndExclusiveForOthers)
{
    SignalSemaphore semaphore;
    InitSemaphore(&semaphore);
    ObtainSemaphore(&semaphore);
    // The owner gets the semaphore a second time, so two releases are needed. After the first one
    // the other thread is still refused.
    EXPECT_EQ(AttemptSemaphore(&semaphore), 1u);
    std::thread([&] { EXPECT_EQ(AttemptSemaphore(&semaphore), 0u); }).join();
    ReleaseSemaphore(&semaphore);
    std::thread([&] { EXPECT_EQ(AttemptSemaphore(&semaphore), 0u); }).join();
    ReleaseSemaphore(&semaphore);

    std::atomic<bool> obtained{false};
    ObtainSemaphore(&semaphore);
    std::thread other([&] {
        ObtainSemaphore(&semaphore);
        obtained = true;
        ReleaseSemaphore(&semaphore);
    });
    // Holds whether or not the thread has started yet, because the semaphore is still owned here.
    EXPECT_FALSE(obtained.load());
    ReleaseSemaphore(&semaphore);
    other.join();
    EXPECT_TRUE(obtained.load());
}

TEST(Memory, VectorsPoolsAndFailureHook)
{
    auto* cleared = static_cast<unsigned char*>(AllocVec(100, MEMF_CLEAR));
    ASSERT_NE(cleared, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(cleared[i], 0);
    FreeVec(cleared);
    FreeVec(nullptr);

    EXPECT_EQ(CreatePool(MEMF_ANY, 100, 200), nullptr) << "threshold above the puddle";
    APTR pool = CreatePool(MEMF_CLEAR, 32768, 32000);
    ASSERT_NE(pool, nullptr);
    auto* small = static_cast<unsigned char*>(AllocPooled(pool, 1000));
    // With a threshold of 32000, a block of 40000 bytes cannot come from a puddle and gets memory
    // of its own.
    auto* large = static_cast<unsigned char*>(AllocPooled(pool, 40000));
    ASSERT_TRUE(small && large);
    std::memset(small, 1, 1000);
    std::memset(large, 2, 40000);
    FreePooled(pool, large, 40000);
    DeletePool(pool);  // frees the puddle with the small block

    // The hook sees the requested size and returns true to make that allocation fail: 77 fails, 78
    // goes through.
    set_allocation_failure_hook([](ULONG size) { return size == 77; });
    EXPECT_EQ(AllocVec(77, 0), nullptr);
    APTR ok = AllocVec(78, 0);
    EXPECT_NE(ok, nullptr);
    FreeVec(ok);
    // The hook outlasts this test unless it is removed, and would then fail 77-byte requests
    // elsewhere.
    set_allocation_failure_hook(nullptr);
}

namespace {
void pool_user_entry()
{
    // Left unfreed on purpose: the task's end gives it back.
    EXPECT_NE(AllocTaskPooled(5000), nullptr);
    EXPECT_NE(AllocTaskPooled(50), nullptr);
}
}  // namespace

TEST(Memory, TaskPooledMemoryGoesWithItsTask)
{
    MsgPortPtr reply(CreateMsgPort());
    Message startup{};
    startup.mn_ReplyPort = reply.get();
    Process* p = CreateNewProcTags(TagItem{NP_Entry, reinterpret_cast<IPTR>(&pool_user_entry)},
                                   TagItem{NP_StartupMsg, reinterpret_cast<IPTR>(&startup)});
    ASSERT_NE(p, nullptr);
    WaitPort(reply.get());
    EXPECT_EQ(GetMsg(reply.get()), &startup);
    join_process(p);  // LeakSanitizer checks the rest at exit
}
