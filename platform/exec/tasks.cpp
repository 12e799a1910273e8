// Tasks, signals, Forbid and semaphores over std::thread.
#include "platform/exec/tasks.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/exec/memory.h"

namespace exec {

namespace {

constexpr ULONG kSystemSignals = 0x0000FFFFu;
// About the cost of a sleep and wake-up on a loaded machine: between two
// busy workers the answer is usually closer than that.
constexpr auto kSpinBudget = std::chrono::microseconds(50);

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// True as soon as the condition holds, within the spin budget.
template <typename Condition>
bool spin_for(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpinBudget;
    for (;;) {
        for (int round = 0; round < 32; ++round) {
            if (condition())
                return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

struct Spawned {
    std::unique_ptr<Process> process;
    std::thread thread;
};

// All process-wide state of the layer, in one object so that its order of
// destruction is defined: threads still running at exit are joined first.
struct TaskRegistry {
    std::mutex lock;
    std::vector<Process*> live;  // every task that can be found by name
    std::vector<std::unique_ptr<Spawned>> spawned;
    std::recursive_mutex forbid;

    ~TaskRegistry()
    {
        std::vector<std::unique_ptr<Spawned>> remaining;
        {
            std::lock_guard guard(lock);
            remaining.swap(spawned);
        }
        for (auto& entry : remaining)
            if (entry->thread.joinable())
                entry->thread.join();
    }
};

TaskRegistry& registry()
{
    static TaskRegistry instance;
    return instance;
}

void init_process(Process* process, const char* name)
{
    process->tc_Node.ln_Type = NT_PROCESS;
    process->tc_SigAlloc = kSystemSignals;
    process->name = name ? name : "";
    process->tc_Node.ln_Name = process->name.data();
    process->pr_MsgPort.mp_Node.ln_Type = NT_MSGPORT;
    process->pr_MsgPort.mp_SigBit = SIGB_DOS;
    process->pr_MsgPort.mp_SigTask = process;
}

void register_live(Process* process)
{
    std::lock_guard guard(registry().lock);
    registry().live.push_back(process);
}

void unregister_live(Process* process)
{
    std::lock_guard guard(registry().lock);
    auto& live = registry().live;
    live.erase(std::remove(live.begin(), live.end(), process), live.end());
}

// Threads that exec did not create (the main thread, test threads) get a
// record on first use, which goes when the thread ends.
struct ImplicitProcess {
    std::unique_ptr<Process> process;
    ~ImplicitProcess()
    {
        if (process) {
            unregister_live(process.get());
            DeletePool(process->task_pool);
        }
    }
};

thread_local Process* current = nullptr;
thread_local ImplicitProcess implicit;
// Only the workers exec made spin in Wait: the main process waits on the
// user and on replies that take far longer than a spin, and each spin would
// be CPU burnt for nothing.
thread_local bool spins_in_wait = false;

Process* self()
{
    if (!current) {
        implicit.process = std::make_unique<Process>();
        init_process(implicit.process.get(), "");
        current = implicit.process.get();
        register_live(current);
    }
    return current;
}

void run_process(Process* process, ProcessEntry entry)
{
    current = process;
    spins_in_wait = true;
    entry();
    // The task message port outlives the entry: until the process is joined
    // others may still put a message there (a stop that crossed the end).
    DeletePool(process->task_pool);
    process->task_pool = nullptr;
    unregister_live(process);
    // The start-up message is the process's last word: whoever gets it back
    // may join and free this record at once.
    if (Message* startup = process->startup_message)
        ReplyMsg(startup);
    current = nullptr;
}

}  // namespace

Task* FindTask(CONST_STRPTR name)
{
    if (!name)
        return self();
    std::lock_guard guard(registry().lock);
    for (Process* process : registry().live)
        if (process->name == name)
            return process;
    return nullptr;
}

BYTE AllocSignal(BYTE signalNumber)
{
    Task* task = self();
    std::lock_guard guard(task->signal_lock);
    auto take = [&](int bit) -> BYTE {
        task->tc_SigAlloc |= 1u << bit;
        task->tc_SigRecvd &= ~(1u << bit);
        return static_cast<BYTE>(bit);
    };
    if (signalNumber >= 0) {
        if (signalNumber > 31 || (task->tc_SigAlloc & (1u << signalNumber)))
            return -1;
        return take(signalNumber);
    }
    for (int bit = 31; bit >= 16; --bit)
        if (!(task->tc_SigAlloc & (1u << bit)))
            return take(bit);
    return -1;
}

void FreeSignal(BYTE signalNumber)
{
    if (signalNumber < 16 || signalNumber > 31)
        return;
    Task* task = self();
    std::lock_guard guard(task->signal_lock);
    task->tc_SigAlloc &= ~(1u << signalNumber);
}

void Signal(Task* task, ULONG signals)
{
    if (!task)
        return;
    std::lock_guard guard(task->signal_lock);
    task->tc_SigRecvd |= signals;
    if (task->sleeping)  // a task still spinning needs no wake-up call
        task->signal_arrived.notify_all();
}

ULONG Wait(ULONG signalSet)
{
    Process* task = self();
    assert(task->forbid_depth == 0 && "Wait inside Forbid would hold every other task");
    if (signalSet == 0)
        return 0;
    if (spins_in_wait)
        spin_for([&] { return (task->tc_SigRecvd.load(std::memory_order_acquire) & signalSet) != 0; });
    std::unique_lock guard(task->signal_lock);
    while ((task->tc_SigRecvd & signalSet) == 0) {
        task->sleeping = true;
        task->signal_arrived.wait(guard);
        task->sleeping = false;
    }
    const ULONG got = task->tc_SigRecvd & signalSet;
    task->tc_SigRecvd &= ~got;
    return got;
}

ULONG SetSignal(ULONG newSignals, ULONG signalSet)
{
    Task* task = self();
    std::lock_guard guard(task->signal_lock);
    const ULONG old = task->tc_SigRecvd;
    task->tc_SigRecvd = (old & ~signalSet) | (newSignals & signalSet);
    if (task->tc_SigRecvd != old && task->sleeping)
        task->signal_arrived.notify_all();
    return old;
}

void Forbid()
{
    registry().forbid.lock();
    ++self()->forbid_depth;
}

void Permit()
{
    --self()->forbid_depth;
    registry().forbid.unlock();
}

void InitSemaphore(SignalSemaphore* semaphore)
{
    std::lock_guard guard(semaphore->lock);
    semaphore->ss_Link.ln_Type = NT_SEMAPHORE;
    semaphore->owner = nullptr;
    semaphore->nest = 0;
}

void ObtainSemaphore(SignalSemaphore* semaphore)
{
    Task* task = self();
    if (spin_for([&] { return AttemptSemaphore(semaphore) != 0; }))
        return;
    std::unique_lock guard(semaphore->lock);
    semaphore->released.wait(guard, [&] { return !semaphore->owner || semaphore->owner == task; });
    semaphore->owner = task;
    ++semaphore->nest;
}

ULONG AttemptSemaphore(SignalSemaphore* semaphore)
{
    Task* task = self();
    std::lock_guard guard(semaphore->lock);
    if (semaphore->owner && semaphore->owner != task)
        return 0;
    semaphore->owner = task;
    ++semaphore->nest;
    return 1;
}

void ReleaseSemaphore(SignalSemaphore* semaphore)
{
    std::lock_guard guard(semaphore->lock);
    assert(semaphore->owner == self() && semaphore->nest > 0);
    if (--semaphore->nest == 0) {
        semaphore->owner = nullptr;
        semaphore->released.notify_all();
    }
}

Process* CreateNewProc(const TagItem* tags)
{
    auto entry = reinterpret_cast<ProcessEntry>(GetTagData(NP_Entry, 0, tags));
    if (!entry)
        return nullptr;
    auto spawned = std::make_unique<Spawned>();
    spawned->process = std::make_unique<Process>();
    Process* process = spawned->process.get();
    init_process(process, reinterpret_cast<const char*>(GetTagData(NP_Name, 0, tags)));
    process->tc_Node.ln_Pri = static_cast<BYTE>(GetTagData(NP_Priority, 0, tags));
    process->tc_UserData = reinterpret_cast<APTR>(GetTagData(NP_UserData, 0, tags));
    process->pr_CIS = GetTagData(NP_Input, 0, tags);
    process->pr_COS = GetTagData(NP_Output, 0, tags);
    process->pr_CES = GetTagData(NP_Error, process->pr_COS, tags);
    process->pr_CurrentDir = GetTagData(NP_CurrentDir, 0, tags);
    process->pr_WindowPtr = reinterpret_cast<APTR>(GetTagData(NP_WindowPtr, 0, tags));
    process->startup_message = reinterpret_cast<Message*>(GetTagData(NP_StartupMsg, 0, tags));

    if (auto* port_out = reinterpret_cast<MsgPort**>(GetTagData(NP_TaskMsgPort, 0, tags))) {
        // The port belongs to the new process: its signal bit is the new
        // task's, taken before the thread runs so the caller can use it at once.
        auto port = std::make_unique<MsgPort>();
        port->mp_Node.ln_Type = NT_MSGPORT;
        port->mp_SigBit = 31;
        port->mp_SigTask = process;
        process->tc_SigAlloc |= 1u << 31;
        process->pr_TaskMsgPort = port.release();
        *port_out = process->pr_TaskMsgPort;
    }

    // The registry stays locked until the record is listed, so a join that
    // follows the start-up message's return always finds it.
    std::lock_guard guard(registry().lock);
    registry().live.push_back(process);
    try {
        spawned->thread = std::thread(run_process, process, entry);
    } catch (const std::system_error&) {
        registry().live.pop_back();
        if (process->pr_TaskMsgPort) {
            std::unique_ptr<MsgPort> port(process->pr_TaskMsgPort);
            *reinterpret_cast<MsgPort**>(GetTagData(NP_TaskMsgPort, 0, tags)) = nullptr;
        }
        return nullptr;
    }
    registry().spawned.push_back(std::move(spawned));
    return process;
}

void join_process(Process* process)
{
    std::unique_ptr<Spawned> entry;
    {
        std::lock_guard guard(registry().lock);
        auto& spawned = registry().spawned;
        auto it = std::find_if(spawned.begin(), spawned.end(),
                               [&](const auto& s) { return s->process.get() == process; });
        if (it == spawned.end())
            return;
        entry = std::move(*it);
        spawned.erase(it);
    }
    if (entry->thread.joinable())
        entry->thread.join();
    if (process->pr_TaskMsgPort) {
        DeleteMsgPort(process->pr_TaskMsgPort);
        process->pr_TaskMsgPort = nullptr;
    }
}

}  // namespace exec
