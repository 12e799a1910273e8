// Where the windows meet the run control: the one place that fills the
// device selection's and the title window's run-control hooks.
#pragma once

namespace settings {

// Fills windows::RunControl. The backup's start takes the MainWindow over
// and asks for the title and password when the setting says so; the rest
// of the run (StartBackupTasks on) and the restore side are not there yet
// and keep the hooks' refusals.
void connect_run_control();

}  // namespace settings
