// The run state: what the run control of the main process sets before it
// starts the workers of a backup or a restore, and what every worker reads.
// One header for both roads, so that no worker includes another's.
//
//   backup:  Sender --SenderRing--> (Packer) --ReceiverRing--> Receiver
//   restore: Reader --ReaderRing--> (Unpacker) --WriterRing--> Writer
//
// Without a Packer (an Unpacker) the two rings of a road are one. The two
// ports are made once, by start-up or by a run control that finds none,
// both through create_run_ports.
#pragma once

#include "core/buffer_ring.h"
#include "core/server.h"
#include "core/task_message.h"
#include "core/timer_request.h"
#include "platform/exec/tasks.h"
#include "selection/job_header.h"

namespace engine {

// Workers put their questions on the request port and their progress and end
// on the notification port. Null while no main process serves them.
extern exec::MsgPort* RequestPort;
extern exec::MsgPort* NotificationPort;

// Makes the notification and the request port, each only when it is not
// there. False when one could not be made; what was made stays, for
// delete_run_ports.
bool create_run_ports();
// Replies what still waits on the two ports (a message coming back replied
// is freed), deletes them and clears both. No worker may be running.
void delete_run_ports();

// The running operation's clock; progress windows read it, the workers stop
// it while a question is up.
extern core::OperationClock OperationTime;

// The backup's password (at most 10 characters, empty = none) and whether the
// data part is encrypted too; read by the Packer, the Reader and the Unpacker.
extern char BackupPassword[core::kPasswordSize];
extern bool EncryptBackup;

// The backup being written, or the header a restore reads back into; the
// Receiver patches +116/+126/+134 of it.
extern selection::BackupJob* CurrentBackupJob;

// A backup's rings and stage.
extern core::BufferRing* SenderRing;    // the ring the Sender fills; ReceiverRing itself when NoPackerStage
extern core::BufferRing* ReceiverRing;  // the ring the Receiver reads
extern bool NoPackerStage;              // true: no Packer runs; the Sender's breaks and end go to the Receiver

// A restore's rings and stage.
extern core::BufferRing* ReaderRing;    // the Reader writes it
extern core::BufferRing* WriterRing;    // the Writer reads it (ReaderRing itself when NoUnpackerStage)
extern bool NoUnpackerStage;            // true: the Reader feeds the Writer directly

// Each worker publishes its command port here before it reports its start and
// clears it before it ends. Indexed by core::Worker.
extern exec::MsgPort* WorkerCommandPort[core::kWorkerCount];
// Each worker's exit guard: a worker that ends through end_worker clears its
// port while it holds it, and the run control holds it while it puts a
// command on the port, so that no command goes to a port that is going.
// (The Reader ends with its own, ReaderExitSemaphore.)
extern exec::SignalSemaphore WorkerExitSemaphore[core::kWorkerCount];
// Puts the message on the worker's published port under its exit guard.
// False, with nothing sent, when the worker has no port (not started, or
// gone). Main process.
bool put_to_worker(core::Worker worker, exec::Message* message);
// Whose port a request came from, looked at under the workers' exit guards
// (the Reader's is ReaderExitSemaphore) without waiting for one: an ending
// worker holds its guard while it waits for the caller's replies.
enum class PortOwner {
    RunningWorker,  // the command port of a worker that runs
    EndingWorker,   // no running worker's, and a worker is ending: taken as the ending one's
    NoWorker,       // no worker's port (a test's stand-in)
};
PortOwner owner_of_port(const exec::MsgPort* port);
// Puts `message` on `port` under the exit guard of the worker whose command
// port it is. False, nothing put, when no running worker has that port now
// (it has ended, or it is ending and holds its guard). Main process.
bool put_to_worker_port(exec::MsgPort* port, exec::Message* message);

// The time the Receiver spends preparing a tape for a backup set (rewinding,
// mode pages, reading the tape header, positioning), outside the time it
// waits for answers. The Receiver adds to it with AddElapsedTime; the run
// control clears it at the start and the progress panel reads and lowers it
// under Forbid. No other medium adds to it.
extern devices::TimeVal PreparationTime;

// The first block of the tape being written, into which the Receiver has
// read the TapeHeader before it asks TapeIndexNeeded: the request's handler
// reads it there, and for a new tape index writes the new header into it.
// Null while no tape is written.
extern exec::UBYTE* TapeHeaderBuffer;  // 582 bytes

// Points a worker's pump at the main process's ports, clock and password.
void connect_pump(core::PumpState& state, exec::MsgPort* workerPort);

}  // namespace engine
