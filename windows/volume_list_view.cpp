// The volume list of the device selection: its gadgets, rows, cursor,
// scrolling, mouse, keys and the drag's auto-scroll timer.
#include "windows/volume_list_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/message_catalog.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "gui/drawing.h"
#include "gui/screen.h"
#include "selection/path_entries.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection_state.h"
#include "windows/medium_choice.h"

namespace windows {

namespace {

using gui::GuiPens;

// Builds, paints and drives a scrolling list of volumes with one cursor row. The state sits in L,
// a reference to DS.list: the entry count, the first visible row, the cursor row and the entry
// under it. CreateVolumeListGadgets has to run first, because painting and input use the geometry
// it computes. The mouse and key handlers turn input into a row for SetVolumeListCursor, and
// SetVolumeListTop moves the view when it must follow. A drag above or below the rows starts a
// timer, and its reply has to reach HandleVolumeListScrollTimer for the scrolling to go on. While
// DS.ghosted is set, a pattern is laid over the rows again after they are repainted.
constexpr LONG kMessageMountedVolumes = 64;
constexpr LONG kMessageFoundVolumes = 65;
constexpr LONG kMessageDirectory = 67;
constexpr LONG kMessageReadDirectory = 68;
constexpr LONG kMessageAssign = 69;
constexpr LONG kMessageDestination = 70;
constexpr LONG kMessageNotMounted = 81;
constexpr LONG kMessageNotValidated = 82;
constexpr LONG kMessageMultiAssign = 84;
constexpr LONG kMessageAssignEntry = 85;
constexpr LONG kMessageNoDestination = 86;
constexpr LONG kMessageSize = 240;
constexpr LONG kMessageDestinationHeading = 241;
constexpr LONG kMessageSelected = 242;
constexpr LONG kMessageSelectDestination = 250;
constexpr LONG kMessagePathEntry = 263;
constexpr LONG kMessageFilter = 776;
constexpr LONG kMessageImage = 890;
constexpr LONG kMessageQuenvidor = 891;
constexpr LONG kMessageImageEntry = 904;
constexpr LONG kMessageProjectEntry = 912;

// Compared with an entry's diskState; the equal number of kMessageNotMounted belongs to the
// message catalog and has nothing to do with it.
constexpr ULONG kDiskStateValidating = 81;
constexpr ULONG kNoDisk = 0xFFFFFFFF;  // dol_DiskType -1
constexpr LONG kScrollerWidth = 18;
constexpr LONG kScrollerArrows = 9;
constexpr LONG kAssignChars = 31;
constexpr LONG kDestinationChars = 400;
// Limit for the backup mode's name column, applied after the companion name has been appended.
constexpr std::size_t kNameChars = 99;
// 50000 microseconds, so a drag held outside the rows scrolls at up to 20 rows a second.
constexpr ULONG kScrollMicros = 50000;
// Two lines of 16 pixels with every fourth pixel set, the second line shifted by two pixels
// against the first.
constexpr UWORD kGhostPattern[2] = {0x1111, 0x4444};

// The list's key table. Shift (either key) is tested before Ctrl.
enum class Move { Up, Down, PageUp, PageDown, Home, End, Open };
// One raw key code with its move for each qualifier state; a key that ignores the qualifiers
// repeats the same move three times.
struct ListKey {
    UWORD code;
    Move plain, shift, ctrl;
};
constexpr ListKey kListKeys[] = {
    {0x4C, Move::Up, Move::PageUp, Move::Home},         // cursor up
    {0x3E, Move::Up, Move::PageUp, Move::Home},         // keypad 8
    {0x7A, Move::Up, Move::PageUp, Move::Home},         // wheel up
    {0x4D, Move::Down, Move::PageDown, Move::End},      // cursor down
    {0x1E, Move::Down, Move::PageDown, Move::End},      // keypad 2
    {0x7B, Move::Down, Move::PageDown, Move::End},      // wheel down
    {0x48, Move::PageUp, Move::PageUp, Move::PageUp},   // page up
    {0x3F, Move::PageUp, Move::PageUp, Move::PageUp},   // keypad 9
    {0x49, Move::PageDown, Move::PageDown, Move::PageDown},  // page down
    {0x1F, Move::PageDown, Move::PageDown, Move::PageDown},  // keypad 3
    {0x70, Move::Home, Move::Home, Move::Home},         // home
    {0x3D, Move::Home, Move::Home, Move::Home},         // keypad 7
    {0x71, Move::End, Move::End, Move::End},            // end
    {0x1D, Move::End, Move::End, Move::End},            // keypad 1
    {0x40, Move::Open, Move::Open, Move::Open},         // space
    {0x43, Move::Open, Move::Open, Move::Open},         // keypad enter
    {0x44, Move::Open, Move::Open, Move::Open},         // return
};

ListView& L = DS.list;

// The sign is tested before the cast, since -1 as a ULONG would become a huge index. The result is
// null for a negative index and wherever the list yields no node, so callers test it before use.
selection::VolumeEntry* entry_at(LONG index)
{
    core::NamedNode* node =
        index >= 0 ? core::GetIndexedNode(selection::CurrentVolumeList, static_cast<ULONG>(index)) : nullptr;
    return node ? selection::volume_entry_of(node) : nullptr;
}

// Publishes the cursor outside this list. In an empty list L.cursor stays 0, so -1 is what tells
// "no entry" from "first entry". It has to follow each change of L.cursor or L.selected.
void note_selected_entry()
{
    selection::DeviceSelection.selectedEntry = L.selected ? L.cursor : -1;
}

// Bottom and right are inclusive pixels, as RectFill and ScrollRaster expect: 10 rows of 10 pixels
// from y 100 end at 199.
LONG rows_bottom() { return L.rowsTop + kVisibleRows * L.rowHeight - 1; }
LONG rows_right() { return L.rowsLeft + L.rowsWidth - 1; }
// Makes no range check: an index outside the view gives a y outside the box, so painters ask
// visible() first. The first row is a parameter because SetVolumeListTop paints for the new top
// while L.top still holds the old one.
LONG row_top(LONG index, LONG first) { return L.rowsTop + (index - first) * L.rowHeight; }
bool visible(LONG index, LONG first) { return index >= first && index < first + kVisibleRows && index < L.count; }

LONG text_width(graphics::RastPort* rp, const std::string& text)
{
    return graphics::TextLength(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// How many characters of text fit into width pixels.
ULONG fit(graphics::RastPort* rp, const std::string& text, LONG width)
{
    // A column squeezed to nothing shows no text; without this test a negative width would turn
    // into a huge one in the cast to ULONG below.
    if (width <= 0)
        return 0;
    struct graphics::TextExtent extent;
    // Direction 1 measures from the start of the text, and the height of 0xFFFF leaves the width
    // as the limit that counts.
    return graphics::TextFit(rp, text.c_str(), static_cast<ULONG>(text.size()), &extent, nullptr, 1,
                             static_cast<ULONG>(width), 0xFFFF);
}

void text_at(graphics::RastPort* rp, LONG x, LONG y, const std::string& text, ULONG count)
{
    graphics::Move(rp, x, y);
    graphics::Text(rp, text.c_str(), count);
}

// The three columns at text origin (x, y) in the pen set.
void DrawVolumeRowText(graphics::RastPort* rp, const selection::VolumeEntry& entry, LONG x, LONG y)
{
    const VolumeRowTexts texts = volume_row_texts(entry, DS.mode);
    // Measured before anything is drawn, because this column is right-aligned and, outside backup
    // mode, the middle column has to stop 5 pixels short of it.
    const LONG selectedWidth = text_width(rp, texts.selected);
    if (DS.mode == selection::kModeBackup) {
        // The size ends at sx(340) and the name gets what is left of it. If sx returned its
        // argument, a size 60 pixels wide would leave 340 - 60 - 5 = 275 pixels for the name.
        const LONG sizeWidth = text_width(rp, texts.middle);
        text_at(rp, x, y, texts.name, fit(rp, texts.name, sx(340) - sizeWidth - 5));
        text_at(rp, x + sx(340) - sizeWidth, y, texts.middle, static_cast<ULONG>(texts.middle.size()));
    } else {
        // The name column has a fixed end here, and the destination path is the text that gives
        // way. If sx returned its argument, a selected size 50 pixels wide would leave 450 - 200 -
        // 50 - 5 = 195 pixels for the path.
        text_at(rp, x, y, texts.name, fit(rp, texts.name, sx(200) - 5));
        text_at(rp, x + sx(200), y, texts.middle, fit(rp, texts.middle, sx(450) - sx(200) - selectedWidth - 5));
    }
    text_at(rp, x + sx(450) - selectedWidth, y, texts.selected, static_cast<ULONG>(texts.selected.size()));
}

// The extra pixel leaves one empty line above the text; a row is at least two pixels higher than
// the font, so one remains below it too.
LONG text_baseline(LONG rowTop) { return rowTop + DS.scale.font->tf_Baseline + 1; }

// A row in the normal pens: a selected entry with its shadow and the
// highlight, any other in the text pen.
void DrawVolumeRow(graphics::RastPort* rp, const selection::VolumeEntry& entry, LONG rowTop, UBYTE plainPen)
{
    const LONG x = L.rowsLeft + 5;
    const LONG y = text_baseline(rowTop);
    // JAM1 sets just the glyph pixels, so the row's fill and the shadow stay visible around the
    // text. Nothing is cleared here: the caller has to fill the row first.
    graphics::SetDrMd(rp, graphics::JAM1);
    if (selection::entry_is_selected(entry)) {
        // The shadow goes first, one pixel right and down, so that the highlighted text painted
        // afterwards lies on top of it.
        graphics::SetAPen(rp, GuiPens.text);
        DrawVolumeRowText(rp, entry, x + 1, y + 1);
        graphics::SetAPen(rp, GuiPens.highlightText);
    } else {
        graphics::SetAPen(rp, plainPen);
    }
    DrawVolumeRowText(rp, entry, x, y);
}

// Repaints one row without the cursor, clearing it first. SetVolumeListCursor uses it to take the
// cursor off a row; a row out of view is skipped, which keeps the drawing inside the box.
void DrawVolumeRowPlain(graphics::RastPort* rp, LONG index, const selection::VolumeEntry& entry, LONG first)
{
    if (!visible(index, first))
        return;
    const LONG top = row_top(index, first);
    graphics::SetAPen(rp, GuiPens.background);
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::RectFill(rp, L.rowsLeft, top, rows_right(), top + L.rowHeight - 1);
    DrawVolumeRow(rp, entry, top, GuiPens.text);
}

// Fills the whole row before drawing, so it can be painted over a row that already holds plain
// text. The fillText pen applies to an entry with nothing selected; a selected one keeps its
// shadow and highlight.
void DrawVolumeRowCursor(graphics::RastPort* rp, LONG index, const selection::VolumeEntry& entry, LONG first)
{
    if (!visible(index, first))
        return;
    const LONG top = row_top(index, first);
    graphics::SetAPen(rp, GuiPens.fill);
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::RectFill(rp, L.rowsLeft, top, rows_right(), top + L.rowHeight - 1);
    gui::DrawBevelBox(rp, L.rowsLeft, top, L.rowsWidth, L.rowHeight, exec::TRUE);
    DrawVolumeRow(rp, entry, top, GuiPens.fillText);
}

// Rows count from first..first+count-1 drawn plain at their places for a
// list whose first visible row is listTop, without clearing.
void draw_rows(LONG from, LONG count, LONG listTop)
{
    for (LONG i = from; i < from + count && i < L.count; ++i)
        if (selection::VolumeEntry* entry = entry_at(i))
            if (visible(i, listTop))
                DrawVolumeRow(DS.rp, *entry, row_top(i, listTop), GuiPens.text);
}

// Needed whenever the top or the count changes from anywhere but the scroller itself. The number
// of visible rows is fixed when the gadget is made and so is not sent again.
void set_scroller()
{
    if (window_up())
        gadtools::GT_SetGadgetAttrs(DS.scroller, DS.window, nullptr,
                                    exec::TagItem{gadtools::GTSC_Top, static_cast<exec::IPTR>(L.top)},
                                    exec::TagItem{gadtools::GTSC_Total, static_cast<exec::IPTR>(L.count)});
}

bool in_rows(LONG x, LONG y) { return x >= L.rowsLeft && x <= rows_right() && y >= L.rowsTop && y <= rows_bottom(); }

// One auto-scroll step. The cursor moves first, painted against the old top; if its new row is
// still out of view, the scroll that follows uncovers and paints it. Both calls refuse values out
// of range, so once the view has reached its end the cursor goes on alone to the last row, and
// after that a step changes nothing.
void step_scroll()
{
    SetVolumeListCursor(L.cursor + L.direction);
    SetVolumeListTop(L.top + L.direction);
    set_scroller();
}

// Starts a single request, so each further step needs a new one. L.timer must be null on entry,
// because the pointer is overwritten. The reply arrives at engine::NotificationPort.
void start_scroll_timer()
{
    L.timer = core::StartTimerRequest(core::MicroTimerTemplate, 0, kScrollMicros, engine::NotificationPort);
}

// Gives the raw target row without limiting it to the list; handle_list_key limits it to the last
// row. A page keeps one row in common with the previous one: with 10 visible rows, page down from
// row 20 goes to 29 and page up to 11.
LONG move_target(Move move, LONG cursor, LONG count)
{
    switch (move) {
    case Move::Up: return cursor - 1;
    case Move::Down: return cursor + 1;
    case Move::PageUp: return cursor + 1 - kVisibleRows;
    case Move::PageDown: return cursor - 1 + kVisibleRows;
    case Move::Home: return 0;
    case Move::End: return count - 1;
    case Move::Open: return kListKeyOpens;
    }
    return -1;
}

}  // namespace

// Builds the texts without drawing, so the painter can measure them before it places any. The
// middle column depends on the mode: capacity, status or kind of entry in backup mode, the
// destination path otherwise.
VolumeRowTexts volume_row_texts(const selection::VolumeEntry& entry, LONG mode)
{
    VolumeRowTexts texts;
    const char* name = selection::volume_entry_name(entry);
    // The name may be null, and a std::string must not be built from a null pointer.
    texts.name = name ? name : "";
    if (mode == selection::kModeBackup) {
        if (entry.companionName)
            texts.name += std::string("   (") + entry.companionName + ")";
        if (texts.name.size() > kNameChars)
            texts.name.resize(kNameChars);
        // Entries that are not disks show a word for their kind; the default branch covers the
        // rest, whose disk fields decide between a status and the capacity.
        switch (entry.type) {
        case selection::kVolumeAssign:
            texts.middle = core::GetString(entry.multiAssign ? kMessageMultiAssign : kMessageAssignEntry);
            break;
        case selection::kVolumePath: texts.middle = core::GetString(kMessagePathEntry); break;
        case selection::kVolumeImage: texts.middle = core::GetString(kMessageImageEntry); break;
        case selection::kVolumeVideoProject: texts.middle = core::GetString(kMessageProjectEntry); break;
        default:
            // The missing disk is tested first, so the capacity is formatted only for an entry
            // that has a disk, a nonzero state and is not validating.
            if (entry.diskType == kNoDisk || entry.diskState == 0)
                texts.middle = core::GetString(kMessageNotMounted);
            else if (entry.diskState == kDiskStateValidating)
                texts.middle = core::GetString(kMessageNotValidated);
            else
                texts.middle = core::FormatBigSize(&entry.capacity, 1);
            break;
        }
    } else {
        texts.middle = entry.destinationPath ? entry.destinationPath : core::GetString(kMessageNoDestination);
    }
    // An entry without a directory tree has nothing to add up and shows a count of zero.
    texts.selected = entry.root ? core::FormatBigSize(&entry.root->selectedTreeBytes, 3) : core::FormatByteCount(0, 3);
    return texts;
}

// Works from its arguments alone and changes nothing. The result is a row, kListKeyOpens, or -1
// for a key that is not in the table.
LONG list_key_target(UWORD code, UWORD qualifier, LONG cursor, LONG count)
{
    for (const ListKey& key : kListKeys) {
        if (key.code != code)
            continue;
        const Move move = (qualifier & keymap::kShiftQualifiers)          ? key.shift
                          : (qualifier & keymap::IEQUALIFIER_CONTROL) ? key.ctrl
                                                                      : key.plain;
        return move_target(move, cursor, count);
    }
    return -1;
}

// Computes the geometry, restores the position and then makes the gadgets for the current mode.
// The order matters: the scroller is created with L.top and L.count, and the destination gadgets
// depend on L.selected. Returns FALSE if a gadget could not be made.
BOOL CreateVolumeListGadgets()
{
    intuition::Window* w = DS.window;
    graphics::TextFont* font = DS.scale.font;
    // Two pixels more than the font, but at least 10: an 8-pixel font gives 10, an 11-pixel font
    // 13.
    L.rowHeight = std::max<LONG>(font->tf_YSize + 2, 10);
    L.listX = w->BorderLeft + sx(8);
    // The 19 pixels hold a one-pixel gap and the 18-pixel scroller. With a window width of 640,
    // borders of 4 and sx(8) equal to 8, listX is 12 and listW 640 - 12 - 4 - 19 - 8 = 597.
    L.listW = w->Width - L.listX - w->BorderRight - 19 - sx(8);
    L.boxTop = w->BorderTop + sy(83);
    L.rowsLeft = L.listX + 4;
    L.rowsWidth = L.listW - 8;
    L.rowsTop = L.boxTop + 3;
    L.count = core::CountIndexedList(selection::CurrentVolumeList);
    // The position survives a run; the list may have changed meanwhile.
    L.cursor = std::clamp<LONG>(L.cursor, 0, std::max<LONG>(L.count - 1, 0));
    // The last valid top is the count less the visible rows: 25 entries with 10 rows allow 0 to
    // 15. The inner max gives 0 for a shorter list, since std::clamp needs an upper bound that is
    // not below the lower one.
    L.top = std::clamp<LONG>(L.top, 0, std::max<LONG>(L.count - kVisibleRows, 0));
    // Looked up again rather than kept, because the old pointer may belong to an entry that has
    // left the list.
    L.selected = entry_at(L.cursor);
    // No row counts as clicked yet, so the first click after opening cannot pass as the second
    // half of a double click.
    L.clickRow = -1;
    note_selected_entry();

    // The rows plus 3 pixels of frame above and below, which matches rowsTop at boxTop + 3.
    const LONG boxHeight = kVisibleRows * L.rowHeight + 6;
    DS.scroller = make(gadtools::SCROLLER_KIND, L.listX + L.listW + 1, L.boxTop, kScrollerWidth, boxHeight,
                       kGadgetListScroller, nullptr, 0,
                       exec::TagItem{gadtools::GTSC_Top, static_cast<exec::IPTR>(L.top)},
                       exec::TagItem{gadtools::GTSC_Total, static_cast<exec::IPTR>(L.count)},
                       exec::TagItem{gadtools::GTSC_Visible, kVisibleRows},
                       exec::TagItem{gadtools::GTSC_Arrows, kScrollerArrows},
                       exec::TagItem{gadtools::PGA_Freedom, gadtools::LORIENT_VERT},
                       exec::TagItem{gadtools::GA_Immediate, 1}, exec::TagItem{gadtools::GA_RelVerify, 1});
    const LONG y = L.boxTop + boxHeight + 1;
    const LONG h = sy(12);
    const ULONG stringFlags = gadtools::PLACETEXT_LEFT | gadtools::NG_HIGHLABEL;
    const LONG right = L.listX + L.listW + 19;  // the scroller's right edge
    if (DS.mode == selection::kModeBackup) {
        const char* filter = core::GetString(kMessageFilter);
        const char* directory = core::GetString(kMessageDirectory);
        const char* image = core::GetString(kMessageImage);
        const char* quenvidor = core::GetString(kMessageQuenvidor);
        const char* assign = core::GetString(kMessageAssign);
        DS.filter = make(gadtools::BUTTON_KIND, L.listX, y, sx(60), h, kGadgetFilter, filter, gadtools::PLACETEXT_IN);
        DS.directory = make(gadtools::BUTTON_KIND, L.listX + sx(62), y, sx(100), h, kGadgetDirectory, directory,
                            gadtools::PLACETEXT_IN);
        DS.image = make(gadtools::BUTTON_KIND, L.listX + sx(164), y, sx(52), h, kGadgetImage, image,
                        gadtools::PLACETEXT_IN);
        DS.quenvidor = make(gadtools::BUTTON_KIND, L.listX + sx(218), y, sx(84), h, kGadgetQuenvidor, quenvidor,
                            gadtools::PLACETEXT_IN);
        DS.listText = make(gadtools::STRING_KIND, right - sx(80), y, sx(80), h, kGadgetListText, assign, stringFlags,
                           exec::TagItem{gadtools::GTST_MaxChars, kAssignChars},
                           exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>("")});
        // Each key comes from the same label the gadget shows, so a label in another language
        // brings its own key.
        DS.keys.filter = gui::GetShortcutKey(filter);
        DS.keys.directory = gui::GetShortcutKey(directory);
        DS.keys.image = gui::GetShortcutKey(image);
        DS.keys.quenvidor = gui::GetShortcutKey(quenvidor);
        DS.keys.listText = gui::GetShortcutKey(assign);
        if (!DS.filter || !DS.image || !DS.quenvidor)
            return exec::FALSE;
    } else {
        const char* read = core::GetString(kMessageReadDirectory);
        const char* destination = core::GetString(kMessageDestination);
        const char* select = core::GetString(kMessageSelectDestination);
        // A destination belongs to an entry, so with an empty list the field and its button start
        // disabled.
        const bool none = L.selected == nullptr;
        DS.directory =
            make(gadtools::BUTTON_KIND, L.listX, y, sx(180), h, kGadgetDirectory, read, gadtools::PLACETEXT_IN);
        DS.listText = make(gadtools::STRING_KIND, right - sx(130) - sx(75) - 2, y, sx(130), h, kGadgetListText,
                           destination, stringFlags, exec::TagItem{gadtools::GTST_MaxChars, kDestinationChars},
                           exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>("")},
                           exec::TagItem{gadtools::GA_Disabled, none ? 1u : 0u});
        DS.selectDestination = make(gadtools::BUTTON_KIND, right - sx(75), y, sx(75), h, kGadgetSelectDestination,
                                    select, gadtools::PLACETEXT_IN, exec::TagItem{gadtools::GA_Disabled, none ? 1u : 0u});
        DS.keys.directory = gui::GetShortcutKey(read);
        DS.keys.listText = gui::GetShortcutKey(destination);
        DS.keys.selectDestination = gui::GetShortcutKey(select);
        if (!DS.selectDestination)
            return exec::FALSE;
    }
    gui::SetStringGadgetPens(DS.listText);
    DS.ghosted = false;
    // These three gadgets exist in both modes and are tested here; the ones special to a mode were
    // tested in its branch.
    return DS.scroller && DS.directory && DS.listText ? exec::TRUE : exec::FALSE;
}

// Dims the rows while leaving them readable: JAM1 paints the set bits of the pattern and leaves
// the pixels between them alone. Whatever repaints rows also covers this pattern, so it has to be
// drawn last.
void draw_ghost_overlay()
{
    if (!window_up())
        return;
    graphics::RastPort* rp = DS.rp;
    graphics::SetAPen(rp, GuiPens.text);
    graphics::SetDrMd(rp, graphics::JAM1);
    // The size is given as a power of two: 1 means the pattern's two lines.
    graphics::SetAfPt(rp, kGhostPattern, 1);
    graphics::RectFill(rp, L.rowsLeft, L.rowsTop, rows_right(), rows_bottom());
    // The pattern stays in the RastPort until it is removed; without this, later RectFill calls
    // would come out dotted as well.
    graphics::SetAfPt(rp, nullptr, 0);
}

void DrawVolumeListHeader()
{
    if (!window_up())
        return;
    graphics::RastPort* rp = DS.rp;
    gui::DrawBevelBox(rp, L.listX, L.boxTop, L.listW, kVisibleRows * L.rowHeight + 6, exec::TRUE);
    DrawVolumeListFrom(L.top);
    graphics::TextFont* font = DS.scale.font;
    const LONG baseline = L.boxTop - font->tf_YSize + font->tf_Baseline - 2;
    // The same text origin as in DrawVolumeRow, so the headings line up with the columns through
    // the same sx offsets.
    const LONG x = L.rowsLeft + 5;
    graphics::SetAPen(rp, GuiPens.highlightText);
    graphics::SetDrMd(rp, graphics::JAM1);
    const bool backup = DS.mode == selection::kModeBackup;
    const std::string title = core::GetString(backup ? kMessageMountedVolumes : kMessageFoundVolumes);
    text_at(rp, x, baseline, title, static_cast<ULONG>(title.size()));
    if (backup) {
        const std::string size = core::GetString(kMessageSize);
        text_at(rp, x + sx(340) - text_width(rp, size), baseline, size, static_cast<ULONG>(size.size()));
    } else {
        const std::string destination = core::GetString(kMessageDestinationHeading);
        text_at(rp, x + sx(200), baseline, destination, static_cast<ULONG>(destination.size()));
    }
    const std::string selected = core::GetString(kMessageSelected);
    text_at(rp, x + sx(450) - text_width(rp, selected), baseline, selected, static_cast<ULONG>(selected.size()));
    if (DS.ghosted)
        draw_ghost_overlay();
}

// Clears and repaints all rows for the given first row. It neither changes L.top nor draws the
// ghost pattern: both are left to the caller.
void DrawVolumeListFrom(LONG first)
{
    if (!window_up())
        return;
    graphics::RastPort* rp = DS.rp;
    graphics::SetAPen(rp, GuiPens.background);
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::RectFill(rp, L.rowsLeft, L.rowsTop, rows_right(), rows_bottom());
    draw_rows(first, kVisibleRows, first);
    // The cursor row was drawn plain a moment ago; its fill covers that text completely.
    if (L.selected && visible(L.cursor, first))
        DrawVolumeRowCursor(rp, L.cursor, *L.selected, first);
}

// Moves the cursor without scrolling; a row out of view is recorded but not painted. An index
// outside the list changes nothing, which is what lets step_scroll and clicks below the last entry
// pass any row. With the window closed the state still changes. L.selected must still point to a
// living entry, because the old row is painted from it: after a change to the list, use
// sync_volume_list or SetVolumeListSelection first.
void SetVolumeListCursor(LONG index)
{
    if (index < 0 || index >= L.count)
        return;
    // Has to happen before L.cursor and L.selected change, as they say which row to restore.
    if (L.selected && window_up())
        DrawVolumeRowPlain(DS.rp, L.cursor, *L.selected, L.top);
    L.selected = entry_at(index);
    L.cursor = index;
    note_selected_entry();
    if (L.selected && window_up())
        DrawVolumeRowCursor(DS.rp, index, *L.selected, L.top);
    if (DS.ghosted)
        draw_ghost_overlay();
    UpdateDestinationGadget();
}

// Refuses an invalid top instead of limiting it: with 25 entries and 10 rows, 15 is accepted and
// 16 ignored, and a list shorter than the view never scrolls. The scroller is not updated here,
// since the call may come from it; other callers follow with set_scroller.
void SetVolumeListTop(LONG newTop)
{
    if (newTop < 0 || newTop + (kVisibleRows - 1) >= L.count || !window_up())
        return;
    const LONG delta = newTop - L.top;
    if (delta == 0)
        return;
    // No row of the old view remains in the new one, so there is nothing worth moving.
    if (delta >= kVisibleRows || delta <= -kVisibleRows) {
        L.top = newTop;
        DrawVolumeListFrom(newTop);
    } else {
        // Moves the rows that stay visible and draws only the uncovered ones;
        // the band it uncovers takes the background pen.
        graphics::SetBPen(DS.rp, GuiPens.background);
        // A positive delta moves the picture up and uncovers rows at the bottom. With 10 rows,
        // going from top 5 to 7 draws rows 15 and 16; going from 5 to 3 draws rows 3 and 4.
        graphics::ScrollRaster(DS.rp, 0, delta * L.rowHeight, L.rowsLeft, L.rowsTop, rows_right(), rows_bottom());
        if (delta > 0)
            draw_rows(L.top + kVisibleRows, delta, newTop);
        else
            draw_rows(newTop, -delta, newTop);
        // The cursor row may lie in the uncovered band, where draw_rows has painted it plain.
        if (L.selected && visible(L.cursor, newTop))
            DrawVolumeRowCursor(DS.rp, L.cursor, *L.selected, newTop);
        // Set last, because the drawing above still works out the uncovered rows from the old top.
        L.top = newTop;
    }
    if (DS.ghosted)
        draw_ghost_overlay();
}

// Recounts the list, places the cursor and repaints everything; a negative index selects the first
// entry. Unlike SetVolumeListCursor it overwrites L.selected without painting from the old one, so
// it suits a list whose entries have just changed.
void SetVolumeListSelection(LONG index)
{
    if (!window_up())
        return;
    L.count = core::CountIndexedList(selection::CurrentVolumeList);
    if (L.count == 0) {
        L.selected = nullptr;
        L.cursor = 0;
        L.top = 0;
    } else if (index >= 0) {
        L.cursor = index;
        L.selected = entry_at(index);
        // The view moves only if the cursor has left it. With 25 entries and 10 rows, index 12
        // becomes the top row, while index 20 gives top 15, so that the last page stays full.
        if (L.cursor < L.top || L.cursor >= L.top + kVisibleRows)
            L.top = index + kVisibleRows < L.count ? index : (L.count > kVisibleRows ? L.count - kVisibleRows : 0);
    } else {
        L.cursor = 0;
        L.selected = entry_at(0);
        L.top = 0;
    }
    note_selected_entry();
    set_scroller();
    DrawVolumeListFrom(L.top);
    if (DS.ghosted)
        draw_ghost_overlay();
    UpdateDestinationGadget();
}

void handle_list_mouse(const intuition::IntuiMessage& m)
{
    const LONG x = m.MouseX;
    const LONG y = m.MouseY;
    // The scroller's messages share the class of plain pointer moves, so they are told apart by
    // IAddress before anything else. Their Code is the new top row.
    if (m.Class == intuition::IDCMP_MOUSEMOVE && DS.scroller && m.IAddress == DS.scroller) {
        SetVolumeListTop(m.Code);
        return;
    }
    if (m.Class == intuition::IDCMP_MOUSEBUTTONS) {
        if (m.Code == intuition::SELECTDOWN && in_rows(x, y)) {
            // With top 5, rowsTop 100 and a row height of 10, y 123 falls in row 5 + 23 / 10 = 7.
            // In a short list the row can lie past the last entry; the cursor then stays, and the
            // test against it below prevents an opening.
            const LONG row = L.top + (y - L.rowsTop) / L.rowHeight;
            if (row != L.cursor)
                SetVolumeListCursor(row);
            // Both clicks on the same entry, the second within the
            // double-click time: the entry opens.
            if (L.selected && row < L.count && row == L.cursor && row == L.clickRow &&
                intuition::DoubleClick(L.clickSeconds, L.clickMicros, m.Seconds, m.Micros)) {
                // Uses up the pair, so a quick third click starts a new one instead of opening the
                // entry again. This happens while ghosted too, though nothing is opened then.
                L.clickRow = -1;
                if (!DS.ghosted)
                    selection::OpenVolumeEntry();
                return;
            }
            // Pointer moves are requested just while the button is held, which is all a drag
            // needs.
            intuition::ReportMouse(exec::TRUE, DS.window);
            L.clickRow = row;
            L.clickSeconds = m.Seconds;
            L.clickMicros = m.Micros;
        } else if (m.Code == intuition::SELECTUP) {
            // Handled wherever the pointer is, because a drag often ends outside the rows and its
            // timer must stop all the same.
            intuition::ReportMouse(exec::FALSE, DS.window);
            stop_list_scroll();
        }
        return;
    }
    if (m.Class != intuition::IDCMP_MOUSEMOVE || !(m.Qualifier & keymap::IEQUALIFIER_LEFTBUTTON) ||
        x < L.rowsLeft || x > rows_right())
        return;
    // Back over the rows, the cursor follows the pointer directly and the timer is no longer
    // needed.
    if (y >= L.rowsTop && y <= rows_bottom()) {
        stop_list_scroll();
        const LONG row = L.top + (y - L.rowsTop) / L.rowHeight;
        if (row != L.cursor)
            SetVolumeListCursor(row);
    } else if (!L.timer) {
        // The first step is taken at once and the timer makes the following ones. While it runs,
        // further moves outside the rows are ignored, so the speed does not depend on how much the
        // mouse moves.
        L.direction = y < L.rowsTop ? -1 : 1;
        step_scroll();
        start_scroll_timer();
    }
}

// Returns true when the key was used here, and false to leave it to the caller. Key releases are
// not used.
bool handle_list_key(const intuition::IntuiMessage& m)
{
    if (m.Code & keymap::IECODE_UP_PREFIX)
        return false;
    const LONG target = list_key_target(m.Code, m.Qualifier, L.cursor, L.count);
    if (target == -1)
        return false;
    if (target == kListKeyOpens) {
        // The key counts as used even if nothing opens, so it is not passed on while the list is
        // ghosted or empty.
        if (!DS.ghosted && L.selected)
            selection::OpenVolumeEntry();
        return true;
    }
    // A target past the end lands on the last row: page down from row 15 of 20 with 10 visible
    // rows asks for 24 and gets 19.
    const LONG index = std::max<LONG>(std::min<LONG>(target, L.count - 1), 0);
    if (index != L.cursor) {
        SetVolumeListCursor(index);
        // The cursor was set against the old top and is not painted yet if it left the view; the
        // scroll paints it. The view moves just far enough: with 10 rows and top 0, going down
        // from row 9 to 10 makes the top 1.
        if (L.cursor < L.top) {
            SetVolumeListTop(L.cursor);
            set_scroller();
        } else if (L.cursor > L.top + kVisibleRows - 1) {
            SetVolumeListTop(L.cursor - (kVisibleRows - 1));
            set_scroller();
        }
    }
    return true;
}

// Brings count, position and entry pointer into line with a changed list while keeping the place
// as far as possible. Apart from the scroller it draws nothing, so the rows need a repaint by the
// caller.
void sync_volume_list()
{
    L.count = core::CountIndexedList(selection::CurrentVolumeList);
    L.cursor = std::clamp<LONG>(L.cursor, 0, std::max<LONG>(L.count - 1, 0));
    L.top = std::clamp<LONG>(L.top, 0, std::max<LONG>(L.count - kVisibleRows, 0));
    L.selected = entry_at(L.cursor);
    note_selected_entry();
    set_scroller();
}

// May be called when no timer runs. Clearing the pointer makes HandleVolumeListScrollTimer turn
// down a message that comes later, and the zero direction marks that no scrolling is wanted.
void stop_list_scroll()
{
    if (L.timer) {
        core::StopTimerRequest(L.timer);
        L.timer = nullptr;
    }
    L.direction = 0;
}

BOOL HandleVolumeListScrollTimer(exec::Message* message)
{
    // The request is recognised by the address of the message inside it. FALSE means the message
    // belongs to someone else and has not been touched.
    if (!L.timer || message != &L.timer->tr_node.io_Message)
        return exec::FALSE;
    // The request has come back, so it is freed rather than stopped. The message is part of it:
    // after TRUE the caller must not use it again.
    core::FreeTimerRequest(L.timer);
    L.timer = nullptr;
    // Each step starts the next request, so the scrolling ends by itself once the direction is 0
    // or the window is closed.
    if (L.direction != 0 && window_up()) {
        step_scroll();
        start_scroll_timer();
    }
    return exec::TRUE;
}

// A snapshot of the numbers, but the entry is passed as a pointer into the live list. The last
// value tells whether auto-scroll is waiting for its timer.
VolumeListPosition volume_list_position()
{
    return VolumeListPosition{L.count, L.top, L.cursor, L.selected, L.timer != nullptr};
}

}  // namespace windows
