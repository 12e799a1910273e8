// The backup run of the windows: the run control of operation/backup_run
// driven by the main loop, with a person in the place of a script. It takes
// the MainWindow over as the progress panel, starts the run with the
// settings' compression and the title window's name and password, answers
// every question of the Sender, the Packer and the Receiver in the program's
// requester, takes their reports into the ProgressDisplay, asks before it
// cancels, and at the end turns the panel into the completed panel or gives
// the window back to the device selection.
//
//   OpenBackupPanel -> (title window) -> start_backup_from_windows      running
//   main loop: HandleBackupTaskRequest, HandleBackupProgressMsg, UpdateBackupProgress
//   JobFinished -> workers stopped (wait note) -> completed panel
//   cancel question / JobUnfinished / abort -> workers stopped -> device selection
//
//   Main process only.
#pragma once

#include <functional>

#include "core/control_message.h"
#include "operation/backup_run.h"
#include "core/status_record.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace operation {

using exec::BOOL;
using exec::LONG;
using exec::WORD;

constexpr exec::ULONG kRequesterOutOfMemory = 0x700001;
constexpr exec::ULONG kRequesterCancelQuestion = 0x400001;

// The windows above this layer that the run closes.
struct BackupWindowHooks {
    std::function<void()> CloseTitleWindow;
};
void set_backup_window_hooks(BackupWindowHooks hooks);

// StartBackup's first half: the device selection's window becomes the
// progress panel with its sections. 0 when it could not (the start is
// cancelled then).
LONG OpenBackupPanel();
// StartBackupTasks for the windows: the run with the settings' compression
// and the run's name and password. 1 when it runs; 0 when it did not start
// (after the out-of-memory message, back in the device selection).
LONG start_backup_from_windows();
// Abandons the run (or its setting up) and, once every worker has ended,
// gives the window back to the device selection.
void CancelBackup();
// The abort of the control port or the display's close: the run stops, the
// window goes to the device selection without rebuilding its panel.
void abort_backup_from_windows();
// The menu's Quit while a backup runs: 1 to quit (the run is stopped
// first), 0 to go on.
BOOL ConfirmCancelBackup();

void HandleBackupProgressWindowEvent(intuition::IntuiMessage* message);
// The main loop's claimers (see gui/main_loop.h).
BOOL HandleBackupTaskRequest(exec::Message* message, WORD* abort);
BOOL HandleBackupProgressMsg(exec::Message* message, WORD* abort);

// The control port's commands while the progress panel (Running) or the
// completed panel (Done) is up: 1 when handled and replied, 0 not taken.
BOOL HandleControlMsgBackupRunning(core::ControlMessage* message);
BOOL HandleControlMsgBackupDone(core::ControlMessage* message);
// The status answer: the record of the state, cut to the client's length
// (taken unsigned, at most 1,068), inline in the message.
void put_backup_status(core::ControlMessage* message, core::StatusState state);

// Whether the windows' backup holds the MainWindow (set up, running or
// stopping).
bool backup_window_run_active();

// Tests: stand-ins in the workers' places for the runs from now on.
void set_window_run_entries(const WorkerEntryTable& entries);

// Registers the claimers, the periodic update and the cancel question with
// the shell.
void install_backup_control();

}  // namespace operation
