// The MainWindow and its start panel: the header picture, the Backup,
// Compare and Restore picture buttons with their labels, the edition line and
// the logo view. The MainWindow is passed from panel to panel; exactly one
// panel owns it at a time, holding the window pointer and its port slot,
// while MainWindow (the requesters' default parent) keeps pointing at it.
//   Main process only. Opening returns 1 / 0; a start panel that cannot be
//   rebuilt closes the window and sets QuitFlag.
#pragma once

#include "platform/exec/types.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"
#include "platform/workbench/workbench.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// GadgetIDs of the three picture buttons.
constexpr UWORD kGadgetBackup = 22;
constexpr UWORD kGadgetCompare = 21;
constexpr UWORD kGadgetRestore = 23;

constexpr LONG kStartInnerWidth = 490;  // pixels, not scaled
constexpr LONG kStartInnerHeight = 185;
constexpr LONG kStartButtonWidth = 74;
constexpr LONG kStartButtonHeight = 54;
constexpr LONG kStartButtonTop = 107;
constexpr LONG kHeaderLeft = 34;
constexpr LONG kHeaderTop = 10;
constexpr LONG kLabelBaselineTop = 167;  // plus the font's baseline
constexpr LONG kEditionLeft = 211;       // absolute in the window
constexpr LONG kEditionBaselineTop = 34; // plus the font's baseline, below the top border

// CHANGEWINDOW, INACTIVEWINDOW, ACTIVEWINDOW, RAWKEY, CLOSEWINDOW, MENUPICK,
// GADGETUP, REFRESHWINDOW.
constexpr ULONG kStartPanelIdcmp = 0x20C0744;

// What the AppWindow carries, checked by the drop handler.
constexpr ULONG kAppWindowId = 0x42524B31;        // "BRK1"
constexpr ULONG kAppWindowUserData = 0x4D41494E;  // "MAIN"

extern graphics::TextFont* StartPanelFont;
extern workbench::AppWindow* AppWindowHandle;  // only on the screen named "Workbench"

BOOL OpenMainWindow();
BOOL OpenStartWindow();
BOOL CreateStartWindowGadgets();
BOOL CreateStartButtons();
void DrawStartPanel();
void HandleStartWindowMessage(intuition::IntuiMessage* message);
void HandleStartWindowRefresh(intuition::IntuiMessage* message);
void SnapshotStartWindow(BOOL on);
void LeaveStartPanel(WORD mode);
BOOL ResetToStartPanel();
void CloseStartWindow();

// The design-unit factors (per mille) of the start panel for a font: from
// its size over topaz 8's, without lower limit; a font that makes the panel
// too large (h x 90 > 160 or v x 80 > 180 in rounded pixels) gives topaz 8
// and 1000 / 1000 (the font returned is then null: use topaz).
struct StartPanelScale {
    LONG x = 1000;
    LONG y = 1000;
    bool topaz = false;
};
StartPanelScale start_panel_scale(const graphics::TextFont* font, const graphics::TextFont* topaz);

// --- the hand-over ---

// The start panel's window pointer: the MainWindow while it shows the start
// panel, else null.
intuition::Window* start_panel_window();
// Take-over by the next panel: the start panel's gadgets and logo must be
// gone already (LeaveStartPanel); its window pointer and slot are cleared
// and the window returned for the taker's own globals.
intuition::Window* take_start_window();
// Give-back by the owning panel, which has freed its gadgets: the window
// goes back into the start panel's pointer and slot. ResetToStartPanel then
// rebuilds the panel.
void give_start_window(intuition::Window* window);

// Registers the start panel, the gadget images and the menu strip with the
// display and the main loop (start-up calls it before OpenDisplay).
void install_start_panel();

// Forgets the start panel's state after the display was reset (tests).
void reset_start_panel();

}  // namespace gui
