// The restore and compare of the windows: the run control of
// operation/restore_run driven by the main loop, with a person in the place
// of a script. The backup's directory is read in the scanner window (a run
// of its own that keeps the directory), the user chooses in the device
// selection, and the run proper takes the MainWindow over as the restore
// progress panel; every question of the Reader, the Unpacker and the Writer
// is answered in the program's requester by the table of
// operation/restore_requests; at the normal end the window becomes the
// statistics view, otherwise it goes back to the device selection.
//
//   start_backup_scan_from_windows -> scanner window -> (directory complete) Ok
//   start_restore_from_windows -> progress panel -> JobFinished -> statistics view
//   cancel question / JobUnfinished / abort -> workers stopped -> device selection
//
//   Main process only.
#pragma once

#include <functional>

#include "core/control_message.h"
#include "operation/backup_run.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"
#include "selection/job_header.h"

namespace operation {

using exec::BOOL;
using exec::LONG;
using exec::WORD;

// The windows above this layer that the restore side opens and closes.
struct RestoreWindowHooks {
    std::function<void()> CloseTitleWindow;                // the decryption form, if it is up
    std::function<bool()> OpenDecryptionPasswordWindow;   // its Ok calls SendPasswordToReader
    std::function<void()> ShowRestoreSettingsForWriter;   // its Ok or Cancel calls SendContinueToWriter
    std::function<void()> WithdrawRestoreSettingsForWriter;
};
void set_restore_window_hooks(RestoreWindowHooks hooks);

// StartBackupScan of the windows: mode 0 the backup chosen in the device
// selection, 1 the backup just written (the compare after a backup). 1 when
// the Reader reads; 0 when it could not start (a scan runs, the window or
// the Reader could not be had).
LONG start_backup_scan_from_windows(LONG mode);
// Closes the scanner window and stops its Reader; with freeTree an
// incomplete directory is freed. Also without a window.
void CloseScannerWindow(bool freeTree);
void CloseScannerWindowDefault();  // frees the directory exactly when it is not complete
bool directory_read_in_progress();
bool directory_complete();

// StartRestore of the windows: 2 restore, 3 compare, 4 the compare of the
// backup just written. 1 when it runs; 0 after a failure (back in the device
// selection, or in the completed panel's place for mode 4).
LONG start_restore_from_windows(LONG mode);
// The cancel question (1 quit, 0 go on); 1 at once when no panel is up.
BOOL AskAbortRestore();
void AbortRestoreOnRequest();
// Stops the run and, once every worker has ended, rebuilds the device selection.
void EndRestoreAndReturn();
// The abort of the control port or the display's close: the run stops and
// the window goes back to the device selection without a rebuild.
void abort_restore_from_windows();
// The menu's Quit: 1 to quit (the run stopped first), 0 to go on.
BOOL ConfirmCancelRestore();

// The late senders: the decryption form's password to the Reader, the
// restore settings window's Continue to the Writer.
void SendPasswordToReader();
void SendContinueToWriter();

void HandleScannerWindowEvent(intuition::IntuiMessage* message);
void RefreshScannerWindow(intuition::IntuiMessage* message);
void HandleRestoreStatisticsEvent(intuition::IntuiMessage* message);
void RefreshRestoreStatisticsView(intuition::IntuiMessage* message);
void CloseRestoreStatisticsView();
// The main loop's claimers (see gui/main_loop.h).
BOOL HandleRestoreTaskRequest(exec::Message* message, WORD* abort);
BOOL HandleRestoreProgressMsg(exec::Message* message, WORD* abort);
// The control port's commands while the scanner window or the progress
// panel (Restore) or the statistics view (Done) is up: 1 when handled and replied.
BOOL HandleControlMsgRestore(core::ControlMessage* message);
BOOL HandleControlMsgRestoreDone(core::ControlMessage* message);

// Whether the windows' restore side holds the MainWindow or the scanner window.
bool restore_window_run_active();
// The job of the directory read, which the run uses and keeps.
selection::BackupJob& restore_window_job();
// Tests: stand-ins in the workers' places for the runs from now on.
void set_restore_window_run_entries(const WorkerEntryTable& entries);

// Registers the claimers, the periodic update (beside the backup's) and the
// cancel question with the shell.
void install_restore_control();

}  // namespace operation
