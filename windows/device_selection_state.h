// The device selection's module state, shared by its three parts: the window
// and its take-over (device_selection.cpp), the volume list
// (volume_list_view.cpp) and the medium area with the summary
// (medium_choice.cpp). Private to windows/.
//   Main process only.
#pragma once

#include <array>

#include "core/bigsize.h"
#include "gui/screen.h"
#include "platform/devices/timer.h"
#include "platform/exec/types.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"
#include "selection/volume_entry.h"

namespace windows {

using exec::APTR;
using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// GadgetIDs of the window.
constexpr UWORD kGadgetListScroller = 14;
constexpr UWORD kGadgetDirectory = 15;       // "Di_rectory" (backup), "_Read backup directory" (restore, compare)
constexpr UWORD kGadgetListText = 16;        // the assign (backup) or destination (restore, compare) string
constexpr UWORD kGadgetStart = 17;
constexpr UWORD kGadgetCancel = 18;
constexpr UWORD kGadgetMedium = 25;
constexpr UWORD kGadgetFirstDrive = 26;      // 26..29
constexpr UWORD kGadgetVerify = 30;
constexpr UWORD kGadgetPath = 31;
constexpr UWORD kGadgetSelectFile = 32;
constexpr UWORD kGadgetSettings = 33;
constexpr UWORD kGadgetSelectDestination = 56;
constexpr UWORD kGadgetFilter = 88;
constexpr UWORD kGadgetImage = 103;
constexpr UWORD kGadgetQuenvidor = 104;

constexpr LONG kVisibleRows = 4;

// The volume list's state: what is shown, where, and the pointer's memory.
struct ListView {
    LONG count = 0;                          // entries of CurrentVolumeList
    LONG top = 0;                            // the first visible row
    LONG cursor = 0;
    selection::VolumeEntry* selected = nullptr;  // the entry at the cursor, or none
    LONG rowHeight = 10;                     // font height + 2, at least 10
    LONG listX = 0, listW = 0, boxTop = 0;   // the raised box: listX, boxTop, listW x (4 rows + 6)
    LONG rowsLeft = 0, rowsTop = 0;          // the rows area: rowsLeft .. rowsLeft + rowsWidth - 1
    LONG rowsWidth = 0;
    LONG clickRow = -1;                      // row of the last click, -1 none
    ULONG clickSeconds = 0, clickMicros = 0;
    LONG direction = 0;                      // auto-scroll while dragging: -1 up, +1 down, 0 none
    devices::timerequest* timer = nullptr;   // the pending auto-scroll request
};

// Pixels of the medium area and the summary box.
struct MediumArea {
    LONG mx0 = 0, bx = 0, bw = 0, bh = 0, by0 = 0;
    LONG lineLeft = 0, lineRight = 0, lineTop = 0;  // the device line; right exclusive
};
struct SummaryArea {
    LONG x = 0, y = 0, width = 0, height = 0, lineHeight = 0;
    LONG textLeft = 0, textTop = 0, textRight = 0, textBottom = 0;  // inclusive
};

// One shortcut character per labelled gadget; 0 when the gadget is not in
// this mode's window, so a key never reaches a gadget that is not shown.
struct ShortcutKeys {
    UBYTE disks = 0, file = 0, device = 0, selectFile = 0, verify = 0, path = 0, settings = 0;
    UBYTE directory = 0, listText = 0, start = 0, cancel = 0, selectDestination = 0, filter = 0, image = 0,
          quenvidor = 0;
};

struct DeviceSelectionWindowState {
    intuition::Window* window = nullptr;  // the MainWindow while the device selection holds it
    graphics::RastPort* rp = nullptr;
    intuition::Screen* screen = nullptr;
    APTR visualInfo = nullptr;
    LONG mode = 1;                        // 1 backup, 2 restore, 3 compare
    gui::DesignScale scale;               // fixed at entry
    graphics::TextAttr textAttr{};
    bool ghosted = false;
    bool zipped = false;                  // the window was zipped when taken over
    // The gadget list; null while the window is handed over to a run (or
    // before the build).
    intuition::Gadget* gadgets = nullptr;
    intuition::Gadget* previous = nullptr;  // the last gadget made, while building

    intuition::Gadget* start = nullptr;
    intuition::Gadget* cancel = nullptr;
    intuition::Gadget* directory = nullptr;
    intuition::Gadget* listText = nullptr;
    intuition::Gadget* filter = nullptr;
    intuition::Gadget* image = nullptr;
    intuition::Gadget* quenvidor = nullptr;
    intuition::Gadget* selectDestination = nullptr;
    intuition::Gadget* scroller = nullptr;
    intuition::Gadget* medium = nullptr;
    std::array<intuition::Gadget*, 4> drives{};
    intuition::Gadget* verify = nullptr;
    intuition::Gadget* path = nullptr;
    intuition::Gadget* selectFile = nullptr;
    intuition::Gadget* settings = nullptr;

    ShortcutKeys keys;
    ListView list;
    MediumArea area;
    SummaryArea summary;
};

extern DeviceSelectionWindowState DS;

// Design units of the window in pixels: (n x scale + 500) / 1000.
inline LONG sx(LONG n) { return gui::scale_x(DS.scale, n); }
inline LONG sy(LONG n) { return gui::scale_y(DS.scale, n); }

// The window is up: held, in its slot, and its gadgets exist (not handed
// over to a run).
bool window_up();

// Makes one GadTools gadget after the last one, with the window's font and
// VisualInfo; null when it could not be made.
intuition::Gadget* make_gadget(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id,
                               const char* label, ULONG flags, const exec::TagItem* tags);
template <typename... Items>
intuition::Gadget* make(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id, const char* label,
                        ULONG flags, Items... items)
{
    const exec::TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return make_gadget(kind, left, top, width, height, id, label, flags, list);
}

// GA_Disabled of a gadget of the window; nothing for a null gadget.
void set_disabled(intuition::Gadget* gadget, bool disabled);
// The text of a string gadget ("" for none).
const char* gadget_text(intuition::Gadget* gadget);

// The volume list (volume_list_view.cpp).
BOOL CreateVolumeListGadgets();
void DrawVolumeListHeader();
void DrawVolumeListFrom(LONG first);
void SetVolumeListCursor(LONG index);
void SetVolumeListTop(LONG newTop);
void SetVolumeListSelection(LONG index);
void draw_ghost_overlay();
// The list's mouse and key handling; true when the key was the list's.
void handle_list_mouse(const intuition::IntuiMessage& message);
bool handle_list_key(const intuition::IntuiMessage& message);
// Aborts a pending auto-scroll request and ends the drag.
void stop_list_scroll();
// Takes the list's count again (entries may have come or gone) and keeps
// the cursor and the first row within it.
void sync_volume_list();

// The medium area and the summary (medium_choice.cpp).
BOOL CreateMediumGadgets();
BOOL LayoutSelectionSummary();
void DrawMediumFrames();
void DrawSummaryFrame();

}  // namespace windows
