// The backup completed panel: the MainWindow after a backup ended normally,
// the run's statistics in a raised box and three buttons, Main menu, File
// report and Compare. It takes the window from the progress panel and gives
// it to the start panel (or, on an abort, to the device selection).
//   Main process only; served through the main loop's BackupDone slot.
#pragma once

#include <vector>

#include "operation/progress_texts.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace operation {

using exec::BOOL;
using exec::LONG;

constexpr exec::UWORD kGadgetMainMenu = 18;
constexpr exec::UWORD kGadgetFileReport = 59;
constexpr exec::UWORD kGadgetCompare = 21;

// The statistics of the run that ended, from its JobHeader, its clock and
// the medium setting.
StatisticsInput backup_statistics_input();

// Turns the window into the completed panel; 0 when its gadgets cannot be
// made (the panel then stands without buttons).
BOOL CreateBackupDoneWindow(intuition::Window* window);
void DrawBackupStatistics();
void HandleBackupDoneWindowEvent(intuition::IntuiMessage* message);
void RefreshBackupDoneWindow(intuition::IntuiMessage* message);
void EnableBackupDoneButtons(BOOL enable);
bool backup_done_buttons_enabled();
// Frees the gadgets and forgets the panel (window, slot) without touching
// the window; returns the window it had (null when none).
intuition::Window* RemoveBackupDoneGadgets();
// 1: compare the backup just written (not there yet: the note, then the
// panel stays); 0: back to the start panel.
void LeaveBackupDoneWindow(LONG mode);
intuition::Window* backup_done_window();

}  // namespace operation
