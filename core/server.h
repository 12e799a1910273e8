// The server process: starts a worker on request, notices when it has set
// itself up and when it has ended, and only then answers the main process.
//   StartWorkerTask blocks until the worker reported its start (or died).
//   StopWorkerTask blocks until the worker's thread has ended;
//   send_stop_worker is the same stop without the wait.
//   StopServer stops every running worker first, then the server.
#pragma once

#include "core/task_message.h"
#include "platform/exec/tasks.h"

namespace core {

enum class Worker : LONG { Reader = 0, Writer = 1, Packer = 2, Unpacker = 3, Sender = 4, Receiver = 5 };
constexpr int kWorkerCount = 6;

struct WorkerDescription {
    const char* processName;
    const char* console;  // the worker's debug console
    int priorityGroup;    // 0 disk workers, 1 packing workers, 2 medium workers
};
extern const WorkerDescription WorkerTable[kWorkerCount];

// The workers' entry routines; each worker's unit puts its own here.
extern exec::ProcessEntry WorkerEntries[kWorkerCount];
// Signed priorities of the three groups (disk, packing, medium workers).
extern exec::BYTE WorkerPriorities[3];

// The server's port, known to every process; null while no server runs.
extern exec::MsgPort* ServerPort;

exec::LONG StartServer();  // 1, or 0 when the process could not be created
exec::Process* StartWorkerTask(LONG n);  // the worker's process, or null
void StopWorkerTask(LONG n);
// Puts the stop of worker n to the server and returns at once. The message,
// which the caller keeps until it is back, comes back to its reply port once
// the worker's thread has ended (at once when the worker does not run).
// False when no server runs; the message is then not sent.
bool send_stop_worker(LONG n, TaskMessage* message);
void StopServer();

// The worker's side. After its set-up a worker reports its start; its port
// is the one the server made for it.
void ReportWorkerStarted(LONG n);
exec::MsgPort* OwnTaskPort();  // the calling worker's port

// Whether worker n runs (started and not yet ended), for the run control.
bool worker_is_running(LONG n);

}  // namespace core
