// The backup progress panel: the MainWindow while a backup runs, four framed
// sections (reading, packer, medium, time) and the "_Pause / abort" button,
// painted from the ProgressDisplay. The run control opens it, the periodic
// update (UpdateBackupProgress, after every idle pass of the main loop and
// of a requester's wait) repaints what changed, and at the end the window
// becomes the completed panel or goes back to the device selection.
//
//   device selection --OpenBackupProgressWindow--> progress panel --> completed panel
//
//   Main process only. Sizes are design units of topaz 8 scaled per mille.
#pragma once

#include <string>

#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition.h"

namespace operation {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr LONG kProgressDesignWidth = 632;
constexpr LONG kProgressDesignHeight = 185;
constexpr UWORD kGadgetPauseAbort = 20;
// REFRESHWINDOW, GADGETUP, MENUPICK, CLOSEWINDOW, RAWKEY, CHANGEWINDOW.
constexpr ULONG kProgressIdcmp = 0x02000744;

// The scale for a font on a screen: per mille of topaz 8, at least 800; when
// the 632 x 185 panel with the borders does not fit, topaz 8 at 1000.
struct ProgressScale {
    ULONG x = 1000;
    ULONG y = 1000;
    bool topaz = false;
};
ProgressScale progress_scale(const graphics::TextFont* font, const graphics::TextFont* topaz, LONG borderX,
                             LONG borderY, LONG screenWidth, LONG screenHeight);
// (v x scale + 500) / 1000, in 32 bits, cut to 16.
UWORD scale_units(ULONG v, ULONG scale);
UWORD ProgressScaleX(ULONG v);
UWORD ProgressScaleY(ULONG v);

// Takes the MainWindow over from the device selection: resized to the panel,
// centred on its present box or at the remembered place, its port in the
// BackupProgress slot. 0 when the panel is up already or no window is there.
BOOL OpenBackupProgressWindow(intuition::Window* window);
// The sections with their frames and labels, and the button. 0 on failure.
BOOL CreateBackupProgressGadgets();
// Once the workers run: values are painted from now on, first all of them.
void set_backup_display_live(bool live);
bool backup_display_live();
// Removes and frees the gadgets and forgets the window (the caller hands it
// on); the window stays open.
void RemoveBackupProgressGadgets();
intuition::Window* backup_progress_window();  // null while the panel is not up
bool backup_progress_panel_up();

void UpdateBackupProgress();
// Repaints everything (REFRESHWINDOW, and after a requester closed).
void RedrawBackupProgress();
void RefreshBackupProgressWindow(intuition::IntuiMessage* message);
void RememberProgressWindowPos(BOOL on);
// The button's shortcut key, upper case (0 none).
UBYTE pause_key();

// The window title for a percent and the medium's status text, bounded.
std::string progress_title(LONG percent, const char* status);

}  // namespace operation
