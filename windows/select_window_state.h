// The select window's module state, shared by its parts: the window and its
// panels (select_window.cpp), the directory tree pane
// (directory_tree_pane.cpp), the file pane (file_pane.cpp), the statistics
// and scan boxes (select_window_boxes.cpp) and the events
// (select_window_events.cpp). Private to windows/.
//   Main process only. Rows, tops and widths are 32-bit: a volume may hold
//   far more directories or files than a 16-bit count reaches.
#pragma once

#include <array>

#include "platform/devices/timer.h"
#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"
#include "selection/selection_engine.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace windows {

using exec::APTR;
using exec::BOOL;
using exec::BYTE;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// GadgetIds of the window.
constexpr UWORD kGadgetTreeVertical = 1;
constexpr UWORD kGadgetTreeHorizontal = 2;
constexpr UWORD kGadgetFileVertical = 3;
constexpr UWORD kGadgetFileHorizontal = 4;
constexpr UWORD kGadgetPanelSwitch = 5;
constexpr UWORD kGadgetReturn = 6;
constexpr UWORD kGadgetMode = 7;
constexpr UWORD kGadgetSubdirs = 8;
constexpr UWORD kGadgetArchive = 9;
constexpr UWORD kGadgetDated = 10;
constexpr UWORD kGadgetDateField = 11;
constexpr UWORD kGadgetPattern = 12;
constexpr UWORD kGadgetPatternField = 13;
constexpr UWORD kGadgetScanCancel = 18;

constexpr std::size_t kSinceDateSize = 31;   // 30 characters and the NUL
constexpr std::size_t kPatternSize = 201;    // 200 characters and the NUL

// A GadTools scroller reports its position in a 16-bit code: a range above
// this is shown in steps of several rows (or pixels).
constexpr LONG kScrollerRange = 0x7FFF;

// Pane focus.
constexpr UBYTE kFocusNone = 0;
constexpr UBYTE kFocusTree = 1;
constexpr UBYTE kFocusFiles = 2;

struct PaneBox {
    LONG x = 0, y = 0, width = 0, height = 0;               // the framed box, scrollers excluded
    LONG left = 0, top = 0, innerWidth = 0, innerHeight = 0;  // the box less 5 on each side
    LONG right() const { return left + innerWidth - 1; }
    LONG bottom() const { return top + innerHeight - 1; }
};

struct TreePane {
    bool small = false;         // the small image set (flat directory tree)
    LONG indent = 39;           // pixels per depth level
    LONG rowHeight = 16;
    LONG lineX = 18;            // L: a connector's x inside its column
    LONG elbow = 6;             // E: the horizontal connector below the image top
    LONG textOffset = 38;
    LONG imageWidth = 34, imageHeight = 14;
    LONG imageTop = 1;          // I
    LONG baseline = 0;          // of the text inside a row
    LONG lineDown = 0;          // D
    PaneBox box;
    LONG visibleRows = 0;
    LONG count = 0;             // visible directories (rows)
    LONG top = 0;
    LONG cursorRow = 0;
    selection::DirNode* cursorNode = nullptr;
    LONG offset = 0;            // pixels scrolled to the right
    LONG virtualWidth = 0;
    graphics::Region* clip = nullptr;
    intuition::Gadget* vertical = nullptr;
    intuition::Gadget* horizontal = nullptr;
};

struct FilePane {
    LONG rowHeight = 10;
    PaneBox box;
    LONG visibleRows = 0;
    selection::DirNode* dir = nullptr;
    LONG count = 0;             // files of dir (rows)
    LONG top = 0;
    LONG cursorRow = 0;
    selection::FileNode* cursorFile = nullptr;
    LONG offset = 0;
    LONG sizeRight = 10, protection = 20, date = 30, time = 40, rowWidth = 50;  // from a row's text origin
    LONG virtualWidth = 0;
    graphics::Region* clip = nullptr;
    intuition::Gadget* vertical = nullptr;
    intuition::Gadget* horizontal = nullptr;
};

struct StatisticsBox {
    LONG lineHeight = 10;
    LONG x = 0, y = 0, width = 0, height = 0;
    LONG textTop = 0, textBottom = 0;
    LONG leftLabelX = 0, halfWidth = 0, rightLabelX = 0, rightValueEdge = 0;
    LONG leftLabelWidth = 0, rightLabelWidth = 0;
    LONG bottom() const { return y + height; }
};

struct ScanBox {
    LONG x = 0, y = 0, width = 0, height = 0;
    intuition::Gadget* gadgets = nullptr;  // the Cancel button's list; null: no button
    intuition::Gadget* button = nullptr;
    graphics::TextFont* font = nullptr;
    graphics::TextAttr textAttr{};
    UBYTE cancelKey = 0;
};

struct PanelKeys {
    UBYTE panelSwitch = 0, ret = 0, alternate = 0, inclusive = 0, exclusive = 0, subdirs = 0, archive = 0,
          dated = 0, pattern = 0;
};

struct SelectWindowState {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    ULONG signalMask = 0;
    APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;
    intuition::Gadget* previous = nullptr;   // the last gadget made, while building
    graphics::TextFont* font = nullptr;      // the font in use
    graphics::TextAttr textAttr{};
    selection::VolumeEntry* entry = nullptr;
    selection::DirNode* root = nullptr;

    // Kept from one opening to the next.
    WORD panelMode = 0;                       // 0 standard, 1 advanced
    selection::SelectionFlags flags = selection::kSelectWindowMode;
    selection::SelectionFlags savedFlags = selection::kSelectWindowMode;
    UBYTE focus = kFocusTree;
    UBYTE previousFocus = kFocusTree;

    std::array<char, kSinceDateSize> sinceDate{};
    std::array<char, kPatternSize> pattern{};
    LONG panelX = 0, panelY = 0, panelWidth = 0, panelHeight = 0;
    LONG lastPanelHeight = 0;                 // of the panel last shown; 0 before the first
    LONG panelRowHeight = 0;
    PanelKeys keys;
    intuition::Gadget* modeGadget = nullptr;
    intuition::Gadget* subdirsGadget = nullptr;
    intuition::Gadget* archiveGadget = nullptr;
    LONG archiveIndex = 0;                    // 0 Ignore, 1 Set, 2 Clear
    intuition::Gadget* datedGadget = nullptr;
    intuition::Gadget* dateField = nullptr;
    intuition::Gadget* patternGadget = nullptr;
    intuition::Gadget* patternField = nullptr;
    bool closePending = false;                // a close asked for during the scan

    TreePane tree;
    FilePane files;
    StatisticsBox stats;
    ScanBox scan;

    // Events.
    UBYTE refillCountdown = 0;
    UBYTE statsCountdown = 0;
    UBYTE panesCountdown = 0;
    ULONG fileFills = 0;                      // FillFilePane calls, for the tests of the countdowns
    devices::timerequest* treeTimer = nullptr;
    devices::timerequest* fileTimer = nullptr;
    BYTE treeDirection = 0;
    BYTE fileDirection = 0;
    bool drag = false;
    selection::SelectionFlags dragFlags = 0;
    ULONG clickSeconds = 0, clickMicros = 0;  // kept
    LONG lastTreeRow = -1, lastFileRow = -1;  // kept
};

extern SelectWindowState SW;

// The window is open and holds its slot.
bool select_window_up();
// The live texts of the advanced panel's fields; null in the standard panel.
const char* live_date_text();
const char* live_pattern_text();

// A scroller's step for a range: 1, or the rows (pixels) one position stands for.
LONG scroller_step(LONG total);
void set_scroller(intuition::Gadget* gadget, LONG top, LONG total, LONG visible);
void set_scroller_top(intuition::Gadget* gadget, LONG top, LONG total);
// A scroller's reported position as a row (pixel).
LONG scroller_position(UWORD code, LONG total);
intuition::Gadget* make_select_gadget(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id,
                                      const char* label, ULONG flags, const exec::TagItem* tags);
template <typename... Items>
intuition::Gadget* make_select(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id,
                               const char* label, ULONG flags, Items... items)
{
    const exec::TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    return make_select_gadget(kind, left, top, width, height, id, label, flags, list);
}
void fill_rect(LONG x0, LONG y0, LONG x1, LONG y1, UBYTE pen);
LONG text_width(const char* text);
// Installs a pane's clip region for its lifetime.
struct ClipScope {
    graphics::Region* old = nullptr;
    bool installed = false;
    explicit ClipScope(graphics::Region* region);
    ~ClipScope();
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;
};
graphics::Region* make_region(const PaneBox& box);
// Moves a pane's pixels d columns sideways and has draw(top) paint only the
// band they uncovered, with the pane's clip narrowed to that band meanwhile.
// False when d is the pane's width or more: the caller redraws it whole.
bool scroll_pane_sideways(const PaneBox& box, graphics::Region*& clip, LONG d, void (*draw)(LONG top), LONG top);

// Directory tree pane (directory_tree_pane.cpp).
BOOL LayoutTreePane();
selection::DirNode* NextVisibleDirNode(selection::DirNode* node);
LONG CountVisibleDirNodes(const selection::DirNode* node);
void DrawTreeRows(LONG first, LONG n, LONG yOffset);
void DrawTreeRow(selection::DirNode* node, LONG y, LONG x);
void DrawTreeCursor(LONG row, selection::DirNode* node, LONG top);
void EraseTreeCursor(LONG row, selection::DirNode* node, LONG top);
void SetTreeCursor(LONG row);
void RedrawTreePane(LONG top);
void ScrollTreeTo(LONG top);
void ScrollTreeHorizontal(LONG offset);
void RelayoutTreeRows();
void DrawTreePaneFrame();
// The row's node from the root; null beyond the last row.
selection::DirNode* tree_node_at(LONG row);
// The tree row's text x for a node at the pane's offset.
LONG tree_text_x(const selection::DirNode* node);
// The image chosen for a node: index into the set's table (tests).
int tree_image_index(const selection::DirNode* node, bool small);
// The name shown on a row: cut above 50 characters, with its link mark.
std::string tree_row_name(const selection::DirNode* node);

// File pane (file_pane.cpp).
BOOL LayoutFilePane();
void FillFilePane(selection::DirNode* dir);
void DrawFileRowColumns(selection::FileNode* file, LONG x, LONG y);
void DrawFileRow(selection::FileNode* file, LONG y);
void DrawFileRows(LONG first, LONG n, LONG yOffset);
void DrawFileCursor(LONG row, selection::FileNode* file, LONG top);
void EraseFileCursor(LONG row, selection::FileNode* file, LONG top);
void SetFileCursor(LONG row);
void RedrawFilePane(LONG top);
void RedrawFilePaneFrame();
void ScrollFilesTo(LONG top);
void ScrollFilesHorizontal(LONG offset);
selection::FileNode* file_at(LONG row);

// Statistics and scan boxes (select_window_boxes.cpp).
BOOL LayoutStatisticsBox();
void DrawSelectionStatisticsLabels();
void DrawSelectionStatistics();
BOOL OpenScanProgress(intuition::Window* window);
void DrawScanProgress(intuition::Window* window);
void DrawScanCounters(intuition::Window* window);
void RedrawScanProgress(intuition::Window* window);
void RemoveScanProgressGadget(intuition::Window* window);

// The window (select_window.cpp).
BOOL CreateSelectWindowGadgets();
BOOL CreateSelectPanelGadgets();
void DrawSelectionModeTitle();
void RedrawSelectWindow();
void SetActivePane(UBYTE pane);
// Removes and frees the gadgets and both clip regions.
void free_select_gadgets();

// Events (select_window_events.cpp).
void stop_select_timers();
void SetCollapsedRecursive(selection::DirNode* dir, BOOL collapsed);

}  // namespace windows
