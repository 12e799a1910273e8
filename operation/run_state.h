// What the run control of the main process holds for the workers: its two
// ports, the operation's clock and the backup's password. The windows that
// set these come with the run control itself.
#pragma once

#include "core/task_message.h"
#include "core/timer_request.h"

namespace operation {

// Made by start-up: workers put their questions on the request port and
// their progress and end on the notification port.
extern exec::MsgPort* RequestPort;
extern exec::MsgPort* NotificationPort;

// The running operation's clock; progress windows read it, the workers stop
// it while a question is up.
extern core::OperationClock OperationTime;

// The backup's password (at most 10 characters, empty = none) and whether the
// data part is encrypted too; read by the Packer, the Reader and the Unpacker.
extern char BackupPassword[core::kPasswordSize];
extern bool EncryptBackup;

// Points a worker's pump at the main process's ports, clock and password.
void connect_pump(core::PumpState& state, exec::MsgPort* workerPort);

}  // namespace operation
