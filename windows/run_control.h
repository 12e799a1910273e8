// The run control as the device selection and the title window reach it.
// The run control sits above these windows, so it is a record of hooks that
// the program fills at start-up (settings::connect_settings_windows); an
// empty hook answers as a run that could not start would, after saying that
// the function is not there yet.
//   Main process only. Every start returns 1 when the run started (or waits
//   in the title window), 0 when it did not; a run that did not start has
//   given the MainWindow back to the device selection already.
#pragma once

#include <functional>

#include "platform/exec/types.h"

namespace windows {

using exec::LONG;

struct RunControl {
    // A backup from the device selection; it takes the MainWindow over.
    std::function<LONG()> StartBackup;
    // Its second half, after the title window's Ok.
    std::function<LONG()> StartBackupTasks;
    // Abandons the backup being set up and returns to the device selection.
    std::function<void()> CancelBackup;
    // A restore (mode 2) or compare (mode 3) of the backup whose directory was read.
    std::function<LONG(LONG mode)> StartRestore;
    // Reads a backup's directory into the restore list (kind 0: the medium chosen).
    std::function<LONG(LONG kind)> StartBackupScan;
    // Closes the directory reading's scanner window, if it is open.
    std::function<void()> CloseScannerWindowDefault;
    // True while a directory reading fills the restore list.
    std::function<bool()> DirectoryReadInProgress;
    // True while the directory being read is the rebuild of a tape's index,
    // which the device selection's close leaves running.
    std::function<bool()> RebuildingTapeIndex;
    // Hands the decryption form's password to the Reader.
    std::function<void()> SendPasswordToReader;
};

void set_run_control(RunControl control);
RunControl& run_control();

// The calls, by their procedure names; each goes to its hook.
LONG StartBackup();
LONG StartBackupTasks();
void CancelBackup();
LONG StartRestore(LONG mode);
LONG StartBackupScan(LONG kind);
void CloseScannerWindowDefault();
bool directory_read_in_progress();
bool rebuilding_tape_index();
void SendPasswordToReader();

}  // namespace windows
