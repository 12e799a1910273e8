#include "engine/run_state.h"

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
bool NoUnpackerStage = true;
exec::MsgPort* WorkerCommandPort[core::kWorkerCount] = {};

void connect_pump(core::PumpState& state, exec::MsgPort* workerPort)
{
    core::InitPumpState(state, workerPort, RequestPort, NotificationPort);
    state.clock = &OperationTime;
    state.mainPassword = BackupPassword;
}

}  // namespace engine
