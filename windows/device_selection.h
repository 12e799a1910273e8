// The device selection: the MainWindow's second face, for a backup, a
// restore or a compare. It takes the window over from the start panel and
// shows the medium area at the top, the volume list in the middle and the
// summary with Start and Cancel at the bottom; from here the user opens the
// sub-windows and starts the run, which takes the window over in turn.
//
//   start panel --EnterDeviceSelection--> device selection --Start--> run control
//   start panel <--CloseDeviceSelectionWindow, ResetToStartPanel--'  <--ReturnToDeviceSelection--'
//
//   Main process only; the main loop serves the window through its
//   DeviceSelection slot. Procedures returning BOOL return 1 / 0.
#pragma once

#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"

namespace windows {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::WORD;

// REFRESHWINDOW, MOUSEBUTTONS, MOUSEMOVE, GADGETDOWN, GADGETUP, MENUPICK,
// CLOSEWINDOW, RAWKEY, DISKINSERTED, DISKREMOVED, INTUITICKS, CHANGEWINDOW.
constexpr ULONG kDeviceSelectionIdcmp = 0x0241877C;
constexpr LONG kDesignWidth = 510;   // the inner size in design units
constexpr LONG kDesignHeight = 185;

// The control client's start request that launched the running operation;
// null while none. A start from the window clears it first.
extern exec::Message* PendingControlRequest;

void EnterDeviceSelection(WORD mode);
BOOL PrepareDeviceSelectionWindow(WORD mode);
BOOL BuildDeviceSelection();
BOOL CreateStartCancelGadgets();
void HandleDeviceSelectionMessage(intuition::IntuiMessage* message);
void HandleDeviceSelectionRefresh(intuition::IntuiMessage* message);
void DisableDeviceSelection();
void EnableDeviceSelection();
// Ends the device selection and gives the MainWindow back to the start
// panel; the caller then runs ResetToStartPanel (the display's close does not).
void CloseDeviceSelectionWindow();
// Rebuilds the device selection of the current mode on the MainWindow that
// a run handed back (or that a start which never ran left to it).
void ReturnToDeviceSelection();
void SnapshotDeviceSelectionWindow(BOOL on);

// Whether the device selection holds the MainWindow (also while handed
// over to a run), and its mode then.
bool device_selection_open();
LONG device_selection_mode();
bool device_selection_ghosted();
intuition::Window* device_selection_window();

// Frees the window's gadgets for a run, which takes the window over; the
// window reference stays until the run gives it back.
void hand_over_device_selection();

// The window's scale and font for a font on a screen: per mille of topaz 8
// (at least 800 each); when the 510 x 185 box with the borders does not fit
// the screen, topaz 8 at 1000. The outer size comes with it.
struct DeviceSelectionBox {
    LONG scaleX = 1000;
    LONG scaleY = 1000;
    bool topaz = false;  // the box did not fit with the font: topaz 8 is used
    LONG width = 0;      // outer, with the borders
    LONG height = 0;
};
DeviceSelectionBox device_selection_box(const graphics::TextFont* font, const graphics::TextFont* topaz,
                                        LONG borderX, LONG borderY, LONG screenWidth, LONG screenHeight);

// Registers the device selection with the shell (the start panel's entry,
// the display's close and snapshot, the list's timer, the selection
// model's hooks) and the stand-ins of the windows still to come.
void install_device_selection();
// Forgets the window state (tests, after the display was reset).
void reset_device_selection();

}  // namespace windows
