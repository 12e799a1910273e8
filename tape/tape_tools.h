// The tape tools of the menu and the control port: erase, rebuild the index,
// eject, rewind, retension and show the tape in the drive. Each opens the
// SCSI unit itself and closes it again, and refuses while the unit is open
// (an operation or the drive test holds it). Questions, busy notes and
// reports go through tape_ui(); erase and rewind and retension run through
// its run_long hook, off the main loop. The erase's questions are local
// (never forwarded to a control client). A failed rewind ends the erase.
//   Main process.
#pragma once

#include "platform/exec/types.h"

namespace tape {

using exec::LONG;

void EraseTape();
void EjectTape();
void RewindTape();
void RetensionTape();
// 1 when the tape contents window was opened.
LONG ShowTapeOfDrive();
// 1 when the scan of the tape into a new index was started.
LONG RebuildTapeIndex();

// TapeToolCommand numbers: 1 erase .. 6 show; others do nothing.
void TapeToolCommand(LONG tool);

}  // namespace tape
