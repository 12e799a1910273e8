// What the select window does with its events: clicks, double clicks and
// drags in the two panes, the keys, the panel's gadgets and shortcuts, the
// size change and the panel switch, the tick countdowns that merge costly
// redraws, and the two panes' auto-scroll timers. Marks go through
// ApplySelection alone.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/date_parser.h"
#include "core/message_catalog.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/dos/date_stamp.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/scanner.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"
#include "windows/select_window.h"
#include "windows/select_window_state.h"

namespace windows {

namespace {

using intuition::IntuiMessage;
using selection::DirNode;
using selection::FileNode;
using selection::SelectionFlags;

constexpr ULONG kRequesterLocal = 0x800000;
constexpr LONG kMessageOk = 0;
constexpr LONG kMessageInvalidDate = 18;
constexpr ULONG kScrollMicros = 50000;
constexpr UWORD kShift = keymap::IEQUALIFIER_LSHIFT | keymap::IEQUALIFIER_RSHIFT;
constexpr UWORD kCtrl = keymap::IEQUALIFIER_CONTROL;
constexpr UWORD kAlt = keymap::IEQUALIFIER_LALT | keymap::IEQUALIFIER_RALT;
constexpr LONG kHorizontalStep = 8;
constexpr LONG kFarRight = 0x3FFFFFFF;  // clamped to the largest offset

bool tree_focused() { return SW.focus == kFocusTree; }
bool file_selected(const FileNode* f) { return (f->status & selection::kFileSelected) != 0; }

LONG clamp_top(LONG top, LONG count, LONG visible) { return std::clamp<LONG>(top, 0, std::max<LONG>(0, count - visible)); }

void refresh_totals()
{
    RefreshSelectionDisplay();
    // Without the device selection up (a test of the window alone) the
    // totals are still taken, by the same arithmetic.
    if (!device_selection_open())
        ComputeSelectionTotals();
}

BOOL apply(DirNode* dir, FileNode* file, SelectionFlags flags)
{
    return selection::ApplySelection(dir, file, flags, live_pattern_text(), live_date_text());
}

void start_tree_timer()
{
    SW.treeTimer = core::StartTimerRequest(core::MicroTimerTemplate, 0, kScrollMicros, engine::NotificationPort);
}

void start_file_timer()
{
    SW.fileTimer = core::StartTimerRequest(core::MicroTimerTemplate, 0, kScrollMicros, engine::NotificationPort);
}

void stop_tree_timer()
{
    if (SW.treeTimer)
        core::StopTimerRequest(SW.treeTimer);
    SW.treeTimer = nullptr;
    SW.treeDirection = 0;
}

void stop_file_timer()
{
    if (SW.fileTimer)
        core::StopTimerRequest(SW.fileTimer);
    SW.fileTimer = nullptr;
    SW.fileDirection = 0;
}

void scroll_tree_to(LONG top)
{
    ScrollTreeTo(top);
    set_scroller_top(SW.tree.vertical, SW.tree.top, SW.tree.count);
}

void scroll_files_to(LONG top)
{
    ScrollFilesTo(top);
    set_scroller_top(SW.files.vertical, SW.files.top, SW.files.count);
}

// The apply a directory gets from a Shift-click, a double click or Space.
void apply_to_tree_cursor()
{
    if (!SW.tree.cursorNode)
        return;
    const BOOL changed = apply(SW.tree.cursorNode, nullptr, SW.flags);
    if (!SW.window)
        return;  // closed under a requester of the engine
    if (changed) {
        RedrawTreePane(SW.tree.top);
        RedrawFilePane(SW.files.top);
    }
    refresh_totals();
    if (SW.window)
        DrawSelectionStatistics();
}

// Whether the drag's target state differs from the file's.
bool drag_wants(const FileNode* file)
{
    return ((SW.dragFlags & selection::kSelectInclude) && !file_selected(file)) ||
           ((SW.dragFlags & selection::kSelectExclude) && file_selected(file));
}

// Applies the drag to one file at a row; true when the window is still up.
bool drag_file(FileNode* file, LONG row, bool* changed)
{
    if (!drag_wants(file))
        return true;
    if (apply(nullptr, file, SW.dragFlags))
        SW.panesCountdown = 2;
    if (!SW.window)
        return false;
    *changed = true;
    if (row == SW.files.cursorRow)
        DrawFileCursor(row, file, SW.files.top);
    else
        EraseFileCursor(row, file, SW.files.top);
    return true;
}

// The files passed from the old cursor row to the new one.
void drag_rows(LONG oldRow, FileNode* oldFile)
{
    const LONG newRow = SW.files.cursorRow;
    bool changed = false;
    if (newRow > oldRow) {
        FileNode* file = oldFile ? oldFile->next : nullptr;
        for (LONG row = oldRow + 1; row <= newRow && file; ++row, file = file->next)
            if (!drag_file(file, row, &changed))
                return;
    } else if (newRow < oldRow) {
        FileNode* file = SW.files.cursorFile;
        for (LONG row = newRow; row < oldRow && file; ++row, file = file->next)
            if (!drag_file(file, row, &changed))
                return;
    }
    if (changed)
        SW.statsCountdown = 4;
}

void set_mode(LONG mode)
{
    static constexpr SelectionFlags kModes[] = {selection::kSelectAlternate, selection::kSelectInclude,
                                                selection::kSelectExclude};
    if (mode < 0 || mode > 2)
        return;
    SW.flags = static_cast<SelectionFlags>((SW.flags & ~0x0007u) | kModes[mode]);
}

void set_archive(LONG index)
{
    SW.archiveIndex = index;
    SW.flags = static_cast<SelectionFlags>(SW.flags & ~(selection::kSelectArchiveSet | selection::kSelectArchiveClear));
    if (index == 1)
        SW.flags |= selection::kSelectArchiveSet;
    else if (index == 2)
        SW.flags |= selection::kSelectArchiveClear;
}

void set_flag(SelectionFlags bit, bool on)
{
    SW.flags = static_cast<SelectionFlags>(on ? SW.flags | bit : SW.flags & ~bit);
}

bool checkbox_checked(intuition::Gadget* g)
{
    exec::IPTR on = 0;
    gadtools::GT_GetGadgetAttrs(g, SW.window, nullptr,
                                exec::TagItem{gadtools::GTCB_Checked, reinterpret_cast<exec::IPTR>(&on)});
    return on != 0;
}

void show_gadget(intuition::Gadget* g, exec::Tag tag, exec::IPTR value)
{
    if (g && SW.window)
        gadtools::GT_SetGadgetAttrs(g, SW.window, nullptr, exec::TagItem{tag, value});
}

// The since date in the DOS format when text is a valid date.
bool parse_since(const char* text, char* out, std::size_t size)
{
    if (!text)
        return false;
    dos::DateTime dt;
    dt.dat_StrDate = const_cast<char*>(text);
    if (!core::ParseDateString(&dt))
        return false;
    dt.dat_Stamp.ds_Minute = dt.dat_Stamp.ds_Tick = 0;
    dt.dat_Format = dos::FORMAT_DOS;
    dt.dat_Flags = 0;
    char date[32] = {};
    dt.dat_StrDate = date;
    dt.dat_StrTime = nullptr;
    if (!dos::DateToStr(&dt))
        return false;
    std::snprintf(out, size, "%s", date);
    return true;
}

// The out-of-memory message has been shown once; the window closes and
// the device selection gets its input and the totals back.
void rebuild_failed() { CloseSelectWindowAndRefresh(); }

void rebuild_after_size_change()
{
    if (SW.panelMode == 1) {
        char date[kSinceDateSize];
        if (parse_since(live_date_text(), date, sizeof date))
            std::snprintf(SW.sinceDate.data(), SW.sinceDate.size(), "%s", date);
        if (const char* p = live_pattern_text())
            std::snprintf(SW.pattern.data(), SW.pattern.size(), "%s", p);
    }
    free_select_gadgets();
    intuition::Window* w = SW.window;
    fill_rect(w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1, w->Height - w->BorderBottom - 1,
              gui::GuiPens.background);
    SW.lastPanelHeight = 0;
    if (CreateSelectWindowGadgets())
        intuition::RefreshWindowFrame(SW.window);
    else
        rebuild_failed();
}

void switch_panel()
{
    SW.panelMode = SW.panelMode ? 0 : 1;
    if (SW.panelMode == 1) {
        SW.flags = SW.savedFlags;
    } else {
        SW.savedFlags = SW.flags;
        SW.flags = selection::kSelectWindowMode;
    }
    free_select_gadgets();
    if (!CreateSelectWindowGadgets())
        rebuild_failed();
}

void close_window() { CloseSelectWindowAndRefresh(); }

void flip_dated(bool activate)
{
    set_flag(selection::kSelectSince, !(SW.flags & selection::kSelectSince));
    const bool on = (SW.flags & selection::kSelectSince) != 0;
    show_gadget(SW.datedGadget, gadtools::GTCB_Checked, on ? 1u : 0u);
    show_gadget(SW.dateField, gadtools::GA_Disabled, on ? 0u : 1u);
    if (on && activate)
        intuition::ActivateGadget(SW.dateField, SW.window, nullptr);
}

void flip_pattern(bool activate)
{
    set_flag(selection::kSelectPattern, !(SW.flags & selection::kSelectPattern));
    const bool on = (SW.flags & selection::kSelectPattern) != 0;
    show_gadget(SW.patternGadget, gadtools::GTCB_Checked, on ? 1u : 0u);
    show_gadget(SW.patternField, gadtools::GA_Disabled, on ? 0u : 1u);
    if (on && activate)
        intuition::ActivateGadget(SW.patternField, SW.window, nullptr);
}

void set_collapsed(bool collapsed, bool recursive)
{
    DirNode* node = SW.tree.cursorNode;
    if (!node)
        return;
    node->flags = static_cast<UWORD>(collapsed ? node->flags | selection::kDirCollapsed
                                               : node->flags & ~selection::kDirCollapsed);
    if (recursive)
        SetCollapsedRecursive(node, collapsed ? exec::TRUE : exec::FALSE);
    RelayoutTreeRows();
}

void scroll_by_gadget(UWORD id, UWORD code)
{
    switch (id) {
    case kGadgetTreeVertical:
        ScrollTreeTo(clamp_top(scroller_position(code, SW.tree.count), SW.tree.count, SW.tree.visibleRows));
        break;
    case kGadgetTreeHorizontal:
        ScrollTreeHorizontal(
            clamp_top(scroller_position(code, SW.tree.virtualWidth), SW.tree.virtualWidth, SW.tree.box.innerWidth));
        break;
    case kGadgetFileVertical:
        ScrollFilesTo(clamp_top(scroller_position(code, SW.files.count), SW.files.count, SW.files.visibleRows));
        break;
    case kGadgetFileHorizontal:
        ScrollFilesHorizontal(
            clamp_top(scroller_position(code, SW.files.rowWidth), SW.files.rowWidth, SW.files.box.innerWidth));
        break;
    default: break;
    }
}

void gadget_up(UWORD id, UWORD code)
{
    switch (id) {
    case kGadgetPanelSwitch: switch_panel(); break;
    case kGadgetReturn: close_window(); break;
    case kGadgetSubdirs: set_flag(selection::kSelectSubdirs, checkbox_checked(SW.subdirsGadget)); break;
    case kGadgetArchive: set_archive(std::clamp<LONG>(code, 0, 2)); break;
    case kGadgetDated: {
        const bool on = checkbox_checked(SW.datedGadget);
        set_flag(selection::kSelectSince, on);
        show_gadget(SW.dateField, gadtools::GA_Disabled, on ? 0u : 1u);
        break;
    }
    case kGadgetDateField: {
        char date[kSinceDateSize];
        if (!parse_since(live_date_text(), date, sizeof date)) {
            gui::ShowRequester(kRequesterLocal, SW.window, gui::kProgramTitle, core::GetString(kMessageInvalidDate),
                               core::GetString(kMessageOk));
            break;
        }
        std::snprintf(SW.sinceDate.data(), SW.sinceDate.size(), "%s", date);
        show_gadget(SW.dateField, gadtools::GTST_String, reinterpret_cast<exec::IPTR>(SW.sinceDate.data()));
        break;
    }
    case kGadgetPattern: {
        const bool on = checkbox_checked(SW.patternGadget);
        set_flag(selection::kSelectPattern, on);
        show_gadget(SW.patternField, gadtools::GA_Disabled, on ? 0u : 1u);
        break;
    }
    case kGadgetPatternField:
        if (const char* p = live_pattern_text())
            std::snprintf(SW.pattern.data(), SW.pattern.size(), "%s", p);
        break;
    case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
    default: scroll_by_gadget(id, code); break;
    }
}

void ticks()
{
    if (SW.refillCountdown && --SW.refillCountdown == 0 && SW.files.dir != SW.tree.cursorNode && SW.tree.cursorNode) {
        SW.files.cursorRow = 0;
        SW.files.cursorFile = SW.tree.cursorNode->firstFile;
        FillFilePane(SW.tree.cursorNode);
    }
    if (SW.statsCountdown && --SW.statsCountdown == 0) {
        refresh_totals();
        if (!SW.window)
            return;
        DrawSelectionStatistics();
    }
    if (SW.panesCountdown && --SW.panesCountdown == 0) {
        RedrawTreePane(SW.tree.top);
        RedrawFilePane(SW.files.top);
    }
}

bool in_tree(LONG x, LONG y)
{
    const PaneBox& b = SW.tree.box;
    return x >= b.left && x <= b.right() && y >= b.top && y <= b.bottom();
}

bool in_files(LONG x, LONG y)
{
    const PaneBox& b = SW.files.box;
    return x >= b.left && x <= b.right() && y >= b.top && y <= b.bottom();
}

void tree_click(const IntuiMessage& m)
{
    TreePane& t = SW.tree;
    SetActivePane(kFocusTree);
    const LONG row = t.top + (m.MouseY - t.box.top) / t.rowHeight;
    // Below the last row nothing is clicked: no double click or toggle may
    // act on the cursor row left where it was.
    if (row >= t.count)
        return;
    if (row != t.cursorRow)
        SetTreeCursor(row);
    if ((m.Qualifier & kShift) || (SW.lastTreeRow == t.cursorRow &&
                                   intuition::DoubleClick(SW.clickSeconds, SW.clickMicros, m.Seconds, m.Micros))) {
        // A third quick click is a new first click, not another apply.
        SW.lastTreeRow = -1;
        apply_to_tree_cursor();
        return;
    }
    const DirNode* node = t.cursorNode;
    const LONG v = m.MouseX - t.box.left + t.offset;
    const LONG imageLeft = node->depth * t.indent + 1;
    if ((m.Qualifier & kCtrl) || (v >= imageLeft && v <= imageLeft + t.indent)) {
        const bool collapsed = !(node->flags & selection::kDirCollapsed);
        set_collapsed(collapsed, (m.Qualifier & kCtrl) != 0);
        return;
    }
    intuition::ReportMouse(exec::TRUE, SW.window);
    SW.lastTreeRow = t.cursorRow;
    SW.clickSeconds = m.Seconds;
    SW.clickMicros = m.Micros;
}

void file_click(const IntuiMessage& m)
{
    FilePane& f = SW.files;
    SetActivePane(kFocusFiles);
    const LONG row = f.top + (m.MouseY - f.box.top) / f.rowHeight;
    if (row >= f.count)
        return;
    if (row != f.cursorRow)
        SetFileCursor(row);
    if ((m.Qualifier & kShift) || (SW.lastFileRow == f.cursorRow &&
                                   intuition::DoubleClick(SW.clickSeconds, SW.clickMicros, m.Seconds, m.Micros))) {
        SW.lastFileRow = -1;
        SW.dragFlags = SW.flags;
        if (SW.flags & selection::kSelectAlternate)
            SW.dragFlags = static_cast<SelectionFlags>(
                (SW.flags & ~selection::kSelectAlternate) |
                (file_selected(f.cursorFile) ? selection::kSelectExclude : selection::kSelectInclude));
        if (apply(nullptr, f.cursorFile, SW.dragFlags))
            SW.panesCountdown = 2;
        if (!SW.window)
            return;
        DrawFileCursor(f.cursorRow, f.cursorFile, f.top);
        SW.drag = true;
        intuition::ReportMouse(exec::TRUE, SW.window);
        SW.statsCountdown = 4;
        return;
    }
    intuition::ReportMouse(exec::TRUE, SW.window);
    SW.drag = false;
    SW.lastFileRow = f.cursorRow;
    SW.clickSeconds = m.Seconds;
    SW.clickMicros = m.Micros;
}

void mouse_buttons(const IntuiMessage& m)
{
    if (m.Code == intuition::SELECTDOWN) {
        if (in_tree(m.MouseX, m.MouseY))
            tree_click(m);
        else if (in_files(m.MouseX, m.MouseY))
            file_click(m);
    } else if (m.Code == intuition::SELECTUP) {
        if (SW.window)
            intuition::ReportMouse(exec::FALSE, SW.window);
        SW.drag = false;
        stop_tree_timer();
        stop_file_timer();
    }
}

void mouse_move(const IntuiMessage& m)
{
    if (m.IAddress) {
        auto* g = static_cast<intuition::Gadget*>(m.IAddress);
        if (g == SW.tree.vertical || g == SW.tree.horizontal || g == SW.files.vertical || g == SW.files.horizontal)
            scroll_by_gadget(g->GadgetID, m.Code);
        return;
    }
    if (!(m.Qualifier & keymap::IEQUALIFIER_LEFTBUTTON))
        return;
    if (SW.focus == kFocusTree) {
        TreePane& t = SW.tree;
        if (m.MouseX < t.box.left || m.MouseX > t.box.right())
            return;
        const LONG bottom = t.box.top + t.visibleRows * t.rowHeight;
        if (m.MouseY >= t.box.top && m.MouseY < bottom) {
            stop_tree_timer();
            const LONG row = t.top + (m.MouseY - t.box.top) / t.rowHeight;
            if (row != t.cursorRow)
                SetTreeCursor(row);
        } else if (!SW.treeTimer) {
            SW.treeDirection = m.MouseY >= bottom ? 1 : -1;
            SetTreeCursor(t.cursorRow + SW.treeDirection);
            scroll_tree_to(t.top + SW.treeDirection);
            start_tree_timer();
        }
    } else if (SW.focus == kFocusFiles) {
        FilePane& f = SW.files;
        if (m.MouseX < f.box.left || m.MouseX > f.box.right())
            return;
        const LONG bottom = f.box.top + f.visibleRows * f.rowHeight;
        const LONG old = f.cursorRow;
        FileNode* oldFile = f.cursorFile;
        if (m.MouseY >= f.box.top && m.MouseY < bottom) {
            stop_file_timer();
            const LONG row = f.top + (m.MouseY - f.box.top) / f.rowHeight;
            if (row != f.cursorRow)
                SetFileCursor(row);
            if (SW.drag && f.cursorRow != old)
                drag_rows(old, oldFile);
        } else if (!SW.fileTimer) {
            SW.fileDirection = m.MouseY >= bottom ? 1 : -1;
            SetFileCursor(SW.fileDirection > 0 ? f.top + f.visibleRows : f.top - 1);
            scroll_files_to(f.top + SW.fileDirection);
            if (SW.drag && f.cursorRow != old)
                drag_rows(old, oldFile);
            if (SW.window)
                start_file_timer();
        }
    }
}

UBYTE mapped_key(const IntuiMessage& m)
{
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = m.Code;
    event.ie_Qualifier = m.Qualifier;
    char buffer[2] = {};
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    UBYTE key = static_cast<UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<UBYTE>(key - 'a' + 'A');
    return key;
}

// A character shortcut, in the order the keys are tested: the first match acts.
void character_key(UBYTE key)
{
    if (!key)
        return;
    const PanelKeys& k = SW.keys;
    const bool advanced = SW.panelMode == 1;
    if (key == k.panelSwitch) {
        switch_panel();
    } else if (key == k.ret) {
        close_window();
    } else if (advanced && (key == k.alternate || key == k.inclusive || key == k.exclusive)) {
        const LONG mode = key == k.alternate ? 0 : key == k.inclusive ? 1 : 2;
        set_mode(mode);
        show_gadget(SW.modeGadget, gadtools::GTMX_Active, static_cast<exec::IPTR>(mode));
    } else if (advanced && key == k.subdirs) {
        set_flag(selection::kSelectSubdirs, !(SW.flags & selection::kSelectSubdirs));
        show_gadget(SW.subdirsGadget, gadtools::GTCB_Checked, (SW.flags & selection::kSelectSubdirs) ? 1u : 0u);
    } else if (advanced && key == k.archive) {
        set_archive((SW.archiveIndex + 1) % 3);
        show_gadget(SW.archiveGadget, gadtools::GTCY_Active, static_cast<exec::IPTR>(SW.archiveIndex));
    } else if (advanced && key == k.dated) {
        flip_dated(true);
    } else if (advanced && key == k.pattern) {
        flip_pattern(true);
    } else if (key == '+') {
        set_collapsed(false, false);
    } else if (key == '-') {
        set_collapsed(true, false);
    }
}

void raw_key(const IntuiMessage& m)
{
    if (m.Code & keymap::IECODE_UP_PREFIX)
        return;
    const bool tree = tree_focused();
    const LONG cursor = tree ? SW.tree.cursorRow : SW.files.cursorRow;
    const LONG count = tree ? SW.tree.count : SW.files.count;
    const LONG visible = tree ? SW.tree.visibleRows : SW.files.visibleRows;
    const LONG offset = tree ? SW.tree.offset : SW.files.offset;
    const LONG width = tree ? SW.tree.virtualWidth : SW.files.rowWidth;
    const LONG visibleWidth = tree ? SW.tree.box.innerWidth : SW.files.box.innerWidth;
    const bool shift = (m.Qualifier & kShift) != 0;
    const bool ctrl = (m.Qualifier & kCtrl) != 0;
    const bool alt = (m.Qualifier & kAlt) != 0;
    LONG row = cursor;
    LONG off = offset;
    switch (m.Code) {
    case 0x4C: case 0x3E: case 0x7A:
        row = ctrl ? 0 : shift ? cursor + 1 - visible : cursor - 1;
        break;
    case 0x4D: case 0x1E: case 0x7B:
        row = ctrl ? count - 1 : shift ? cursor - 1 + visible : cursor + 1;
        break;
    case 0x48: case 0x3F: row = cursor + 1 - visible; break;
    case 0x49: case 0x1F: row = cursor - 1 + visible; break;
    case 0x70: case 0x3D: row = 0; break;
    case 0x71: case 0x1D: row = count - 1; break;
    case 0x4E: case 0x2F:
        if (alt && tree) {
            SetActivePane(kFocusFiles);
            return;
        }
        off = shift || ctrl ? kFarRight : offset + kHorizontalStep;
        break;
    case 0x4F: case 0x2D:
        if (alt && !tree) {
            SetActivePane(kFocusTree);
            return;
        }
        off = shift || ctrl ? 0 : offset - kHorizontalStep;
        break;
    case 0x42: SetActivePane(tree ? kFocusFiles : kFocusTree); return;
    case 0x40: case 0x44: case 0x43:
        if (tree) {
            apply_to_tree_cursor();
        } else {
            // An empty directory has no file to apply to.
            if (count == 0 || !SW.files.cursorFile)
                return;
            if (apply(nullptr, SW.files.cursorFile, SW.flags))
                SW.panesCountdown = 2;
            if (!SW.window)
                return;
            DrawFileCursor(SW.files.cursorRow, SW.files.cursorFile, SW.files.top);
            SW.statsCountdown = 4;
            row = cursor + 1;
        }
        break;
    case 0x5E: set_collapsed(false, ctrl); break;
    case 0x4A: set_collapsed(true, ctrl); break;
    default: {
        const UBYTE key = mapped_key(m);
        const WORD panel = SW.panelMode;
        character_key(key);
        // The close key, and the rebuild of a panel switch, end here.
        if (!SW.window || key == SW.keys.ret || SW.panelMode != panel)
            return;
        break;
    }
    }
    if (!SW.window)
        return;
    row = std::max<LONG>(std::min<LONG>(row, count - 1), 0);
    if (off >= width - visibleWidth - 1)
        off = width - visibleWidth - 1;
    off = std::max<LONG>(off, 0);
    if (tree) {
        TreePane& t = SW.tree;
        if (row != t.cursorRow) {
            SetTreeCursor(row);
            if (t.cursorRow < t.top)
                ScrollTreeTo(t.cursorRow);
            else if (t.cursorRow > t.top + t.visibleRows - 1)
                ScrollTreeTo(t.cursorRow - t.visibleRows + 1);
            set_scroller_top(t.vertical, t.top, t.count);
        } else if (off != t.offset) {
            ScrollTreeHorizontal(off);
            set_scroller_top(t.horizontal, t.offset, t.virtualWidth);
        }
    } else {
        FilePane& f = SW.files;
        if (row != f.cursorRow && f.count > 0) {
            SetFileCursor(row);
            if (f.cursorRow < f.top)
                ScrollFilesTo(f.cursorRow);
            else if (f.cursorRow > f.top + f.visibleRows - 1)
                ScrollFilesTo(f.cursorRow - f.visibleRows + 1);
            set_scroller_top(f.vertical, f.top, f.count);
        } else if (off != f.offset) {
            ScrollFilesHorizontal(off);
            set_scroller_top(f.horizontal, f.offset, f.rowWidth);
        }
    }
}

void cancel_scan() { selection::ScanCancelFlag = 1; }

void scanning_message(const IntuiMessage& m)
{
    intuition::Window* w = SW.window;
    switch (m.Class) {
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_NEWSIZE:
        RemoveScanProgressGadget(w);
        if (!OpenScanProgress(w))
            cancel_scan();
        break;
    case intuition::IDCMP_REFRESHWINDOW:
        gadtools::GT_BeginRefresh(w);
        RedrawScanProgress(w);
        gadtools::GT_EndRefresh(w, exec::TRUE);
        break;
    case intuition::IDCMP_GADGETUP: {
        const UWORD id = m.IAddress ? static_cast<intuition::Gadget*>(m.IAddress)->GadgetID : 0;
        if (id == gui::kSnapshotGadgetId)
            gui::SnapshotWindows(exec::TRUE);
        else if (id == kGadgetScanCancel)
            cancel_scan();
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW: cancel_scan(); break;
    case intuition::IDCMP_RAWKEY:
        if (!(m.Code & keymap::IECODE_UP_PREFIX)) {
            const UBYTE key = mapped_key(m);
            if (key && key == SW.scan.cancelKey)
                cancel_scan();
        }
        break;
    default: break;
    }
    if (gui::QuitFlag)
        cancel_scan();
}

}  // namespace

void stop_select_timers()
{
    stop_tree_timer();
    stop_file_timer();
}

void SetCollapsedRecursive(DirNode* dir, BOOL collapsed)
{
    // Iterative: the depth of a tree is the file system's, not ours.
    DirNode* n = dir ? dir->firstChild : nullptr;
    while (n) {
        n->flags = static_cast<UWORD>(collapsed ? n->flags | selection::kDirCollapsed
                                                : n->flags & ~selection::kDirCollapsed);
        if (n->firstChild) {
            n = n->firstChild;
            continue;
        }
        while (n != dir && !n->nextSibling)
            n = n->parent;
        n = n == dir ? nullptr : n->nextSibling;
    }
}

void HandleSelectWindowMessage(IntuiMessage* message)
{
    const IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!SW.window)
        return;
    if (selection::ScanningFlag) {
        scanning_message(m);
        return;
    }
    if (!SW.root)
        return;
    switch (m.Class) {
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_NEWSIZE: rebuild_after_size_change(); break;
    case intuition::IDCMP_REFRESHWINDOW:
        gadtools::GT_BeginRefresh(SW.window);
        RedrawSelectWindow();
        gadtools::GT_EndRefresh(SW.window, exec::TRUE);
        break;
    case intuition::IDCMP_ACTIVEWINDOW: SetActivePane(SW.previousFocus); break;
    case intuition::IDCMP_INACTIVEWINDOW: SetActivePane(kFocusNone); break;
    case intuition::IDCMP_CLOSEWINDOW: close_window(); break;
    case intuition::IDCMP_INTUITICKS: ticks(); break;
    case intuition::IDCMP_GADGETDOWN: {
        const UWORD id = m.IAddress ? static_cast<intuition::Gadget*>(m.IAddress)->GadgetID : 0;
        if (id == kGadgetMode)
            set_mode(m.Code);
        else
            scroll_by_gadget(id, m.Code);
        break;
    }
    case intuition::IDCMP_GADGETUP:
        gadget_up(m.IAddress ? static_cast<intuition::Gadget*>(m.IAddress)->GadgetID : 0, m.Code);
        break;
    case intuition::IDCMP_MOUSEMOVE: mouse_move(m); break;
    case intuition::IDCMP_MOUSEBUTTONS: mouse_buttons(m); break;
    case intuition::IDCMP_RAWKEY: raw_key(m); break;
    default: break;
    }
}

void HandleSelectWindowMessageBusy(IntuiMessage* message)
{
    const IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    intuition::Window* w = SW.window;
    if (!w)
        return;
    if (selection::ScanningFlag) {
        if (m.Class == intuition::IDCMP_NEWSIZE) {
            RemoveScanProgressGadget(w);
            if (!OpenScanProgress(w))
                cancel_scan();
        } else if (m.Class == intuition::IDCMP_REFRESHWINDOW) {
            gadtools::GT_BeginRefresh(w);
            RedrawScanProgress(w);
            gadtools::GT_EndRefresh(w, exec::TRUE);
        }
        return;
    }
    if (!SW.root)
        return;
    switch (m.Class) {
    case intuition::IDCMP_NEWSIZE: rebuild_after_size_change(); break;
    case intuition::IDCMP_REFRESHWINDOW:
        gadtools::GT_BeginRefresh(w);
        RedrawSelectWindow();
        gadtools::GT_EndRefresh(w, exec::TRUE);
        break;
    case intuition::IDCMP_ACTIVEWINDOW: SetActivePane(SW.previousFocus); break;
    case intuition::IDCMP_INACTIVEWINDOW: SetActivePane(kFocusNone); break;
    default: break;
    }
}

BOOL HandleSelectWindowScrollTimer(exec::Message* message)
{
    if (SW.treeTimer && message == &SW.treeTimer->tr_node.io_Message) {
        core::FreeTimerRequest(SW.treeTimer);
        SW.treeTimer = nullptr;
        if (SW.treeDirection != 0 && SW.window) {
            SetTreeCursor(SW.tree.cursorRow + SW.treeDirection);
            scroll_tree_to(SW.tree.top + SW.treeDirection);
            start_tree_timer();
        }
        return exec::TRUE;
    }
    if (SW.fileTimer && message == &SW.fileTimer->tr_node.io_Message) {
        core::FreeTimerRequest(SW.fileTimer);
        SW.fileTimer = nullptr;
        if (SW.fileDirection != 0 && SW.window) {
            FilePane& f = SW.files;
            const LONG old = f.cursorRow;
            SetFileCursor(old + SW.fileDirection);
            scroll_files_to(f.top + SW.fileDirection);
            start_file_timer();
            if (SW.drag && f.cursorRow != old && f.cursorFile && drag_wants(f.cursorFile)) {
                if (apply(nullptr, f.cursorFile, SW.dragFlags))
                    SW.panesCountdown = 2;
                if (SW.window) {
                    DrawFileCursor(f.cursorRow, f.cursorFile, f.top);
                    SW.statsCountdown = 4;
                }
            }
        }
        return exec::TRUE;
    }
    return exec::FALSE;
}

}  // namespace windows
