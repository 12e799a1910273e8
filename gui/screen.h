// The program's display: the user-interface font, the screen (a public
// screen, normally the Workbench, or a public screen of our own with its
// gradient backdrop that carries the menu strip), and the conventions every
// window follows: design units scaled by the font, remembered boxes, centring
// on the visible part of the screen, the snapshot of all window positions.
//   Windows register their close and snapshot routines here, so the display
//   can close and snapshot windows that come from other modules.
#pragma once

#include "core/settings_values.h"
#include "gui/drawing.h"  // GuiPens
#include "gui/main_loop.h"
#include "platform/exec/types.h"
#include "platform/graphics/hook.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"

namespace gui {

constexpr const char* kProgramTitle = "Brisolk Backup";  // requester and screen title
constexpr const char* kOwnScreenName = "Brisolk";
constexpr const char* kDefaultScreenName = "Workbench";
constexpr std::size_t kScreenNameSize = 31;
constexpr exec::UWORD kSnapshotGadgetId = intuition::ETI_SNAPSHOT;  // 0xFFD4

// Display state. Null while the display is closed.
extern graphics::TextFont* UiFont;
extern graphics::TextFont* Topaz8Font;   // opened by start-up; the design units' reference
extern char ScreenName[kScreenNameSize];  // the public screen the windows open on
extern intuition::Screen* OwnScreen;      // null when another program's screen is used
extern intuition::Window* BackdropWindow;
extern intuition::Window* MainWindow;     // the one window the panels pass on
extern intuition::Menu* MenuStrip;        // the shared strip; made once by the start panel

// The backdrop's paint: a horizontal gradient from white at the screen's left
// edge to 0x0000AA at its right edge, for any exposed rectangle.
extern graphics::Hook BackdropBackfillHook;

// The colour table of our own screen, pens 0 to 7, as 0xRRGGBB.
extern const ULONG kOwnScreenColours[8];

// Opens font, screen, backdrop, gadget images and the MainWindow as start
// panel. 1 on success; 0 when no screen at all can be had (after the plain
// requester "No Screen!"; start-up then exits with 20). No font, no images or
// no MainWindow end the program through FatalError (exit 40). A stored own
// screen that cannot be opened falls back to the default public screen with
// a message.
BOOL OpenDisplay();
// Closes every registered window, the MainWindow, the gadget images, our own
// screen (asking the user to close foreign windows while it cannot) and the
// UiFont. Harmless when the display is closed.
void CloseDisplay();
// CloseDisplay and OpenDisplay, but only while the start panel is up.
void ReopenDisplay();
// Stores (on) or forgets (off) the boxes of all open windows and sets
// core::SettingsChanged.
void SnapshotWindows(BOOL on);
// Waits for the window's IDCMP_CHANGEWINDOW, repainting on refreshes and
// dropping other messages; gives up after a second. 1 when it came.
BOOL WaitChangeWindow(intuition::Window* window);
// A string gadget with a StringExtend gets the program's pens: text on
// background, text on highlight-text while active.
void SetStringGadgetPens(intuition::Gadget* gadget);

// Windows that the display closes and snapshots. The close order and the
// snapshot order are the display's own; a routine acts only when its window
// is open.
enum class DisplayWindow : int {
    Scanner = 0,
    Select,
    Filter,
    GlobalSettings,
    BackupSettings,
    RestoreSettings,
    Title,
    TapeContents,
    StreamerSettings,
    DeviceSelection,
    BackupPanels,   // close: AbortBackup; snapshot: the backup progress window
    RestorePanels,  // close: AbortRestore; snapshot: the restore progress window
    Image,
    StartPanel,     // close: CloseStartWindow; snapshot: the start panel's box
};
constexpr int kDisplayWindowCount = 14;
using CloseRoutine = void (*)();
using SnapshotRoutine = void (*)(BOOL on);
void set_display_window(DisplayWindow window, CloseRoutine close, SnapshotRoutine snapshot);

// What OpenDisplay builds through the gadget images and the start panel, set
// by those modules: create and free the images for a screen, open the
// MainWindow as start panel (1 on success), and whether the start panel is up.
struct DisplayParts {
    BOOL (*create_gadget_images)(intuition::Screen* screen) = nullptr;  // CreateGadgetImages
    void (*free_gadget_images)() = nullptr;                            // FreeGadgetImages
    BOOL (*open_main_window)() = nullptr;                              // OpenMainWindow
};
void set_display_parts(const DisplayParts& parts);

// --- window conventions ---

// Factors per mille from topaz 8 to the font: each at least 800 unless
// unclamped (the start panel).
struct DesignScale {
    LONG x = 1000;
    LONG y = 1000;
    graphics::TextFont* font = nullptr;  // the font the window uses
};
DesignScale design_scale(const graphics::TextFont* font, bool clamp = true);
// A design length in pixels: (length x factor + 500) / 1000.
LONG scale_x(const DesignScale& scale, LONG length);
LONG scale_y(const DesignScale& scale, LONG length);
// The UiFont's scale, or topaz 8's (factors 1000) when the window of that
// inner design size would not fit on the screen with its borders.
DesignScale window_scale(intuition::Screen* screen, LONG designWidth, LONG designHeight);

// The visible part of the screen (ViewPortExtra's display clip), or the
// screen's size less one when it cannot be read.
graphics::Rectangle display_clip(intuition::Screen* screen);
// Position for a window of that outer size: the box's left and top, or
// centred on the display clip when the box's left is -1.
void place_window(intuition::Screen* screen, const core::WindowBox& box, LONG width, LONG height, LONG* left,
                  LONG* top);

// The remembered box of a window, by its record index.
core::WindowBox& window_box(core::WindowBoxIndex index);
// Copies the window's left and top (and with size its width and height) into
// the box, or with on false forgets it; sets core::SettingsChanged.
void snapshot_window_box(intuition::Window* window, core::WindowBox& box, BOOL on, bool size);

// Locks the public screen in ScreenName for the time of opening a window.
intuition::Screen* lock_program_screen();
void unlock_program_screen(intuition::Screen* screen);

// The own screen's depth from the stored value: above 8 as stored, else 32.
ULONG own_screen_depth(ULONG stored);

// Tests: every screen lock of OpenDisplay fails while set.
void set_screen_fault(bool fail);

// Forgets the display state and the registered windows and parts (tests).
void reset_display();

}  // namespace gui
