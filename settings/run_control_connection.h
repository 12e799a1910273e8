// Where the windows meet the run control: the one place that fills the
// device selection's and the title window's run-control hooks.
#pragma once

namespace settings {

// Fills windows::RunControl with the backup run of operation/backup_control
// and registers it with the main loop. The backup's start takes the
// MainWindow over and asks for the title and password when the setting says
// so. The restore side is not there yet and keeps the hooks' refusals.
void connect_run_control();

}  // namespace settings
