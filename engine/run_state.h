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

// Points a worker's pump at the main process's ports, clock and password.
void connect_pump(core::PumpState& state, exec::MsgPort* workerPort);

}  // namespace engine
