// Exec tasks on Linux threads: every thread that calls into the layer has a
// Process record (threads not made by CreateNewProc get one on first use),
// with a 32-bit signal mask, its own process port and the per-task values
// that dos reads (current directory, IoErr, window pointer).
//   Wait blocks until one of its bits is set; it must not be called inside Forbid.
//   Wait in a process made by CreateNewProc, and ObtainSemaphore, look for a
//   few microseconds before they sleep: between two busy workers the answer
//   is usually that close, and a sleep and wake-up costs far more. A task
//   that waits longer sleeps; other threads (the main process) sleep at once.
//   The record of a thread that exec did not create goes when its thread
//   ends: no Task* to it may be kept past that.
//   Forbid/Permit are one process-wide recursive lock, not a scheduler switch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/exec/lists.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"

namespace exec {

// Signal bits 0-15 belong to the system; AllocSignal(-1) hands out 16-31.
constexpr LONG SIGB_ABORT = 0;
constexpr LONG SIGB_SINGLE = 4;
constexpr LONG SIGB_DOS = 8;  // the process port's bit
constexpr LONG SIGBREAKB_CTRL_C = 12;
constexpr LONG SIGBREAKB_CTRL_D = 13;
constexpr LONG SIGBREAKB_CTRL_E = 14;
constexpr LONG SIGBREAKB_CTRL_F = 15;
constexpr ULONG SIGBREAKF_CTRL_C = 1u << SIGBREAKB_CTRL_C;
constexpr ULONG SIGBREAKF_CTRL_D = 1u << SIGBREAKB_CTRL_D;
constexpr ULONG SIGBREAKF_CTRL_E = 1u << SIGBREAKB_CTRL_E;
constexpr ULONG SIGBREAKF_CTRL_F = 1u << SIGBREAKB_CTRL_F;
constexpr ULONG SIGF_DOS = 1u << SIGB_DOS;

using BPTR = IPTR;  // a dos handle (file or lock); 0 is none

struct Task {
    Node tc_Node;              // ln_Name is the task's name, ln_Pri its priority
    ULONG tc_SigAlloc = 0;     // allocated bits; guarded by signal_lock
    std::atomic<ULONG> tc_SigRecvd{0};  // pending bits; changed under signal_lock, peeked without it
    APTR tc_UserData = nullptr;

    std::mutex signal_lock;
    std::condition_variable signal_arrived;
    bool sleeping = false;     // in Wait's sleep; guarded by signal_lock
};

struct Process : Task {
    MsgPort pr_MsgPort;                  // the process's own port, signal bit SIGB_DOS
    MsgPort* pr_TaskMsgPort = nullptr;   // made by CreateNewProc for NP_TaskMsgPort
    BPTR pr_CurrentDir = 0;              // per-task current directory lock
    LONG pr_Result2 = 0;                 // IoErr
    APTR pr_WindowPtr = nullptr;         // -1 (as a pointer): no system requesters
    BPTR pr_CIS = 0;
    BPTR pr_COS = 0;
    BPTR pr_CES = 0;

    std::string name;                    // storage for tc_Node.ln_Name
    Message* startup_message = nullptr;  // replied after the entry returns
    APTR task_pool = nullptr;            // AllocTaskPooled; freed when the task ends
    int forbid_depth = 0;
};

// The calling task when name is null, else the first live task of that name.
Task* FindTask(CONST_STRPTR name);

BYTE AllocSignal(BYTE signalNumber);  // -1 for any; the bit, or -1 when none is free
void FreeSignal(BYTE signalNumber);
void Signal(Task* task, ULONG signals);
ULONG Wait(ULONG signalSet);  // returns and clears the bits of signalSet that were set
ULONG SetSignal(ULONG newSignals, ULONG signalSet);  // returns the old pending bits

void Forbid();
void Permit();

struct SignalSemaphore {
    Node ss_Link;
    std::mutex lock;
    std::condition_variable released;
    Task* owner = nullptr;  // guarded by lock
    int nest = 0;
};

void InitSemaphore(SignalSemaphore* semaphore);
void ObtainSemaphore(SignalSemaphore* semaphore);  // recursive for its owner
ULONG AttemptSemaphore(SignalSemaphore* semaphore);  // 1 when obtained, 0 when held elsewhere
void ReleaseSemaphore(SignalSemaphore* semaphore);

// CreateNewProc tags.
constexpr Tag NP_Dummy = TAG_USER + 1000;
constexpr Tag NP_Entry = NP_Dummy + 3;         // void (*)()
constexpr Tag NP_Input = NP_Dummy + 5;         // BPTR
constexpr Tag NP_Output = NP_Dummy + 6;        // BPTR
constexpr Tag NP_Error = NP_Dummy + 9;         // BPTR
constexpr Tag NP_CurrentDir = NP_Dummy + 10;   // BPTR
constexpr Tag NP_Name = NP_Dummy + 12;         // const char*
constexpr Tag NP_Priority = NP_Dummy + 13;     // LONG; recorded in ln_Pri, not mapped to the host
constexpr Tag NP_WindowPtr = NP_Dummy + 15;
constexpr Tag NP_UserData = NP_Dummy + 27;
constexpr Tag NP_StartupMsg = NP_Dummy + 30;   // Message*, replied when the entry has returned
constexpr Tag NP_TaskMsgPort = NP_Dummy + 31;  // MsgPort**: receives a port made for the process
constexpr Tag NP_CodeType = NP_Dummy + 100;    // accepted and ignored

using ProcessEntry = void (*)();

// Starts the entry on a new thread; null when it could not be created.
// Every process made here is joined with join_process once its start-up
// message has come back (or at exit).
Process* CreateNewProc(const TagItem* tags);
template <typename... Items>
Process* CreateNewProcTags(Items... items)
{
    const TagItem list[] = {items..., {TAG_DONE, 0}};
    return CreateNewProc(list);
}

// Waits until the thread of a process made by CreateNewProc has finished and
// frees its record. Blocks; the process must be one that ends by itself.
void join_process(Process* process);

}  // namespace exec
