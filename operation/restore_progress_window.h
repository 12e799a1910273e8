// The restore and compare progress panel: the MainWindow while a restore or
// compare runs, three framed parts (the Writer's statistics, the medium the
// Reader reads, the time row) and the "_Pause / abort" button, painted from
// RestoreProgress (restore_display). At the normal end the same window
// becomes the statistics view, with the run's times, sizes and counters
// and the buttons Main menu, File report and Error report.
//
//   device selection --OpenRestoreProgressWindow--> progress panel --> statistics view
//
//   Main process only. Sizes are design units of topaz 8 scaled per mille.
#pragma once

#include "gui/main_loop.h"
#include "operation/restore_texts.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace operation {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::UWORD;

constexpr UWORD kGadgetErrorReport = 85;

// Takes the MainWindow over: resized to the panel, centred on its present
// box or at the remembered place, its port in the ScannerWindow slot with
// the handlers given. 0 when the panel is up already or no window is there.
BOOL OpenRestoreProgressWindow(intuition::Window* window, gui::WindowHandler handler, gui::WindowHandler refresh);
// The three parts with their frames and labels, and the button. 0 on failure.
BOOL CreateRestoreProgressGadgets();
// RestoreDisplayLive: values are painted from now on, first all of them.
void set_restore_display_live(bool live);
// Removes and frees the gadgets and forgets the window (the caller hands it on).
void RemoveRestoreProgressGadgets();
intuition::Window* restore_progress_window();  // null while the panel is not up
bool restore_progress_panel_up();
UBYTE restore_pause_key();
UWORD RestoreScaleX(exec::ULONG v);
UWORD RestoreScaleY(exec::ULONG v);

void UpdateRestoreProgress();
void RedrawRestoreProgressWindow();
void RememberRestoreWindowPos(BOOL on);

// The statistics view over the panel's window, with its own slot and handlers.
BOOL OpenRestoreStatisticsView(intuition::Window* window, const RestoreStatisticsInput& in,
                               gui::WindowHandler handler, gui::WindowHandler refresh);
void DrawRestoreStatistics();
// Frees its gadgets and forgets it; returns its window (null when none).
intuition::Window* remove_restore_statistics_view();
intuition::Window* restore_statistics_window();
// The view's buttons' keys: main menu, file report, error report.
UBYTE restore_statistics_key(int button);

}  // namespace operation
