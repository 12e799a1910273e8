/*
 * Holds the run's shared ports, clock and password, and connects a worker's pump to them; the
 * ports must exist before connect_pump passes them on.
 */
#include "operation/run_state.h"

namespace operation {

exec::MsgPort* RequestPort = nullptr;
exec::MsgPort* NotificationPort = nullptr;
core::OperationClock OperationTime{};
char BackupPassword[core::kPasswordSize] = {};
bool EncryptBackup = false;

void connect_pump(core::PumpState& state, exec::MsgPort* workerPort)
{
    core::InitPumpState(state, workerPort, RequestPort, NotificationPort);
    state.clock = &OperationTime;
    state.mainPassword = BackupPassword;
}

}  // namespace operation
