// The tape tools of the menu and the control port: erase, rebuild the index,
// eject, rewind, retension and show the tape in the drive. Each opens the
// SCSI unit itself and closes it again, and refuses while the unit is open
// (an operation or the drive test holds it). Questions, busy notes and
// reports go through tape_ui(); the rewinds, erase, retension and the
// partition page run through its run_long hook, in a task of their own, off
// the main loop. A Cancel on the rewind note ends the action once the rewind
// is over (the drives take no abort). The erase's questions are local
// (never forwarded to a control client). A failed rewind ends the erase.
//   Main process.
#pragma once

#include <functional>

#include "platform/exec/types.h"

namespace tape {

using exec::LONG;
using exec::ULONG;

void EraseTape();
void EjectTape();
void RewindTape();
void RetensionTape();
// 1 when the tape contents window was opened.
LONG ShowTapeOfDrive();
// 1 when the scan of the tape into a new index was started.
LONG RebuildTapeIndex();

// Runs a long command (in which SCSI commands go to the open unit) in an exec
// task of its own, lent the unit, and calls serve on the calling task until it
// has ended: serve handles what is pending and waits for its own signals or
// `ended`. Without a task to be had, the command runs at once in the caller.
void run_in_scsi_task(const std::function<void()>& command, const std::function<void(ULONG ended)>& serve);

// TapeToolCommand numbers: 1 erase .. 6 show; others do nothing.
void TapeToolCommand(LONG tool);

}  // namespace tape
