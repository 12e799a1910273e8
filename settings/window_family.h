// The settings windows' shared shape: opening (scaled by the font, placed
// from the window's box or centred on the visible display, fixed size, zoom
// box, snapshot gadget, the program's menus), gadgets in design units, the
// Ok / Cancel row, captioned group frames, the shortcut rule and closing.
// Each window keeps one FamilyWindow of its own as its module state; the
// arithmetic is in free functions, so a table can check it without a display.
//   Main process only. Opening returns 1 / 0 and leaves nothing open on 0.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "gui/main_loop.h"
#include "gui/screen.h"
#include "platform/exec/types.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"

namespace settings {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// The Ok and Cancel buttons every settings window ends with.
constexpr UWORD kFamilyOk = 40;
constexpr UWORD kFamilyCancel = 18;
constexpr LONG kRowButtonWidth = 80;   // units
constexpr LONG kRowButtonHeight = 12;  // units

// What differs between the windows of the family.
struct FamilySpec {
    const char* name;           // the window's name in the design
    LONG width;                 // inner size in design units
    LONG height;
    LONG title;                 // catalog number of the title and screen title
    ULONG idcmp;                // its event classes
    core::WindowBoxIndex box;   // its remembered position
    gui::Slot slot;             // its window port slot
};

// The event classes every window of the family takes; each adds its own.
// The backup settings window does not take ticks: nothing of it runs on
// time, and an idle program wakes for nothing.
constexpr ULONG kIdcmpCommon = intuition::IDCMP_REFRESHWINDOW | intuition::IDCMP_GADGETDOWN |
                               intuition::IDCMP_GADGETUP | intuition::IDCMP_MENUPICK |
                               intuition::IDCMP_CLOSEWINDOW | intuition::IDCMP_RAWKEY;

constexpr FamilySpec kGlobalSettingsSpec = {"GlobalSettingsWindow", 560, 185, 330,
                                            kIdcmpCommon | intuition::IDCMP_MOUSEMOVE,
                                            core::WindowBoxIndex::GlobalSettings, gui::Slot::GlobalSettings};
constexpr FamilySpec kBackupSettingsSpec = {
    "BackupSettingsWindow", 632, 185, 344,
    kIdcmpCommon | intuition::IDCMP_MOUSEMOVE | intuition::IDCMP_MOUSEBUTTONS,
    core::WindowBoxIndex::BackupSettings, gui::Slot::BackupSettings};
constexpr FamilySpec kRestoreSettingsSpec = {"RestoreSettingsWindow", 400, 155, 380, kIdcmpCommon,
                                             core::WindowBoxIndex::RestoreSettings, gui::Slot::RestoreSettings};

// The screen as a window of the family sees it.
struct FamilyScreen {
    LONG width = 640;
    LONG height = 512;
    LONG leftEdge = 0;  // the screen's own position
    LONG topEdge = 0;
    LONG borderLeft = 4;
    LONG borderRight = 4;
    LONG borderTop = 2;
    LONG borderBottom = 2;
    LONG fontHeight = 8;  // the screen font's, for the title bar
    graphics::Rectangle clip{0, 0, 639, 511};  // the visible part
};

// Where a window of the family goes and how it is scaled.
struct FamilyGeometry {
    LONG scaleX = 1000;  // per mille of the default 8-point font
    LONG scaleY = 1000;
    bool defaultFont = false;  // the font was too large: topaz 8, unscaled
    LONG width = 0;            // outer size in pixels
    LONG height = 0;
    LONG left = 0;
    LONG top = 0;
};

// The scale from a font of fontWidth x fontHeight (each at least 800 per
// mille), the outer size from the inner design size and the borders, the
// default font when that does not fit, and the place from the box (left -1:
// centred on the clip, relative to the screen's position).
FamilyGeometry family_geometry(const FamilyScreen& screen, LONG fontWidth, LONG fontHeight, LONG designWidth,
                               LONG designHeight, const core::WindowBox& box);

// x of Ok and Cancel in units: g = inner width - 160, Ok at g/4, Cancel at
// g/4 + 80 + g/2 (each half towards zero).
struct ButtonRow {
    LONG ok;
    LONG cancel;
};
ButtonRow ok_cancel_row(LONG innerWidth);

// The baseline of a frame's caption: frame top - font height + baseline - 2.
LONG caption_baseline(LONG frameTop, LONG fontHeight, LONG fontBaseline);

// A captioned group frame in design units.
struct GroupFrame {
    LONG x, y, w, h;  // units; a w of 0 or less is the inner width less -w
    LONG caption;     // catalog number
};

// A raw key as the shortcut rule reads it: mapped with the default keymap,
// the first character with a-z raised to A-Z; 0 for a key release or a key
// that maps to nothing.
UBYTE shortcut_of(UWORD code, UWORD qualifier);
// Shift held: cycles, lists and sliders step backwards.
bool shift_held(UWORD qualifier);

// One window of the family.
struct FamilyWindow {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    exec::APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;
    intuition::Gadget* previous = nullptr;  // the last gadget made; null after a failure
    gui::DesignScale scale;
    graphics::TextAttr textAttr{};
    WORD zoom[4] = {0, 0, 0, 0};
    std::string title;
};

// Opens the window of spec on the program's screen with its handlers in its
// slot, the menu strip and the scaled font set. 0 when it cannot open.
BOOL open_family_window(FamilyWindow& w, const FamilySpec& spec, gui::WindowHandler handle,
                        gui::WindowHandler refresh);
// Starts a new gadget list (the font taken from the window first).
void begin_gadgets(FamilyWindow& w);
// Adds the list made since begin_gadgets to the window and draws it.
void attach_gadgets(FamilyWindow& w);
// Takes the gadgets off the window, frees them and clears the inner area.
void detach_gadgets(FamilyWindow& w);
// A gadget at (x, y, w, h) units from the inner area's top left; null after
// any failure in the list. The label's '_' marks its key.
intuition::Gadget* make_gadget(FamilyWindow& w, ULONG kind, LONG x, LONG y, LONG width, LONG height, UWORD id,
                               const char* label, ULONG flags, std::vector<exec::TagItem> tags);
// Ok and Cancel of the row, with their labels.
bool make_ok_cancel(FamilyWindow& w, LONG innerWidth, LONG y, const char* ok, const char* cancel);
void draw_group_frames(FamilyWindow& w, const GroupFrame* frames, std::size_t count, LONG innerWidth);
// Design units to pixels inside the window (borders included).
LONG inner_x(const FamilyWindow& w, LONG units);
LONG inner_y(const FamilyWindow& w, LONG units);
// Closes the window and clears its slot and state; nothing when closed.
void close_family_window(FamilyWindow& w, gui::Slot slot);
// To the front and active.
void bring_to_front(FamilyWindow& w);

// Gadget state through GadTools.
void set_gadget(FamilyWindow& w, intuition::Gadget* gadget, std::initializer_list<exec::TagItem> tags);
exec::IPTR gadget_value(FamilyWindow& w, intuition::Gadget* gadget, exec::Tag tag);
std::string gadget_text(FamilyWindow& w, intuition::Gadget* gadget);
void activate_gadget(FamilyWindow& w, intuition::Gadget* gadget);
UWORD gadget_id(const intuition::IntuiMessage& m);

// Copies the message, replies it, and on a refresh redraws with draw between
// the begin and the end of the refresh; for the busy passes.
void refresh_only(intuition::IntuiMessage* message, FamilyWindow& w, void (*draw)());
// Begin refresh, draw, end refresh.
void redraw_refresh(FamilyWindow& w, void (*draw)());

}  // namespace settings
