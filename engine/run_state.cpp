/*
 * Holds the globals shared by the main process and the workers, and the few functions that manage
 * ports around them. The command port table is read under the workers' exit guards: put_to_worker
 * waits for a guard, while the two lookups by port address only try each one and move on.
 * create_run_ports has to succeed before connect_pump, which hands the current port pointers to a
 * worker's pump.
 */
#include "engine/run_state.h"

#include "engine/reader.h"
#include "platform/exec/memory.h"
#include "platform/exec/ports.h"

namespace engine {

exec::MsgPort* RequestPort = nullptr;
exec::MsgPort* NotificationPort = nullptr;
core::OperationClock OperationTime{};
char BackupPassword[core::kPasswordSize] = {};
bool EncryptBackup = false;
selection::BackupJob* CurrentBackupJob = nullptr;
core::BufferRing* SenderRing = nullptr;
core::BufferRing* ReceiverRing = nullptr;
bool NoPackerStage = false;
core::BufferRing* ReaderRing = nullptr;
core::BufferRing* WriterRing = nullptr;
// reset_restore_state sets this back to true, so a run with an Unpacker has to clear it after that
// call.
bool NoUnpackerStage = true;
exec::MsgPort* WorkerCommandPort[core::kWorkerCount] = {};
exec::SignalSemaphore WorkerExitSemaphore[core::kWorkerCount];
devices::TimeVal PreparationTime{};
exec::UBYTE* TapeHeaderBuffer = nullptr;

namespace {

void delete_port(exec::MsgPort*& port)
{
    if (!port)
        return;
    while (exec::Message* message = exec::GetMsg(port)) {
        // A reply coming home belongs to this side and is freed; anything else belongs to its
        // sender, who may be waiting for the reply.
        if (message->mn_Node.ln_Type == exec::NT_REPLYMSG)
            exec::FreeVec(message);
        else
            exec::ReplyMsg(message);
    }
    exec::DeleteMsgPort(port);
    port = nullptr;
}

}  // namespace

bool put_to_worker(core::Worker worker, exec::Message* message)
{
    exec::SignalSemaphore& guard = WorkerExitSemaphore[core::code_of(worker)];
    exec::ObtainSemaphore(&guard);
    // Read only with the guard held: a pointer fetched earlier could be cleared before PutMsg uses
    // it.
    exec::MsgPort* port = WorkerCommandPort[core::code_of(worker)];
    if (port)
        exec::PutMsg(port, message);
    exec::ReleaseSemaphore(&guard);
    return port != nullptr;
}

namespace {

exec::SignalSemaphore& exit_guard(std::size_t worker)
{
    return worker == core::code_of(core::Worker::Reader) ? ReaderExitSemaphore : WorkerExitSemaphore[worker];
}

}  // namespace

PortOwner owner_of_port(const exec::MsgPort* port)
{
    bool ending = false;
    for (std::size_t w = 0; w < core::kWorkerCount; ++w) {
        exec::SignalSemaphore& guard = exit_guard(w);
        if (!exec::AttemptSemaphore(&guard)) {
            // Remembered, not returned, because a later worker may still match: with guard 0 busy
            // and the port found at 1, the answer is RunningWorker.
            ending = true;
            continue;
        }
        const bool found = port && WorkerCommandPort[w] == port;
        exec::ReleaseSemaphore(&guard);
        if (found)
            return PortOwner::RunningWorker;
    }
    return ending ? PortOwner::EndingWorker : PortOwner::NoWorker;
}

bool put_to_worker_port(exec::MsgPort* port, exec::Message* message)
{
    // Cleared table entries are null too, so a null port would match a worker that is not running.
    if (!port)
        return false;
    for (std::size_t w = 0; w < core::kWorkerCount; ++w) {
        exec::SignalSemaphore& guard = exit_guard(w);
        if (!exec::AttemptSemaphore(&guard))
            continue;  // that worker is ending
        const bool found = WorkerCommandPort[w] == port;
        if (found)
            exec::PutMsg(port, message);
        exec::ReleaseSemaphore(&guard);
        if (found)
            return true;
    }
    return false;
}

bool create_run_ports()
{
    if (!NotificationPort)
        NotificationPort = exec::CreateMsgPort();
    if (!RequestPort)
        RequestPort = exec::CreateMsgPort();
    return NotificationPort && RequestPort;
}

void delete_run_ports()
{
    delete_port(NotificationPort);
    delete_port(RequestPort);
}

void connect_pump(core::PumpState& state, exec::MsgPort* workerPort)
{
    core::InitPumpState(state, workerPort, RequestPort, NotificationPort);
    state.clock = &OperationTime;
    state.mainPassword = BackupPassword;
}

}  // namespace engine
