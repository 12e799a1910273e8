// The select window itself: opening for an entry, the geometry, the build of
// its four areas, the bottom panels and their flags, the pane focus, closing
// and the remembered box.
#include "windows/select_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/dos/date_stamp.h"
#include "platform/dos/locks.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/layers/layers.h"
#include "selection/node_pool.h"
#include "selection/scanner.h"
#include "selection/selection_ui.h"
#include "selection/tree_building.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"
#include "windows/select_window_state.h"

namespace windows {

// Opens a window on one volume entry, has the volume scanned into a tree, lays out the areas that
// show it and takes everything down again. OpenSelectWindowForVolume leads: it locks the volume,
// calls OpenSelectWindow, runs the tree builder, then calls CreateSelectWindowGadgets; a step that
// fails ends in give_up, which hands control back to the device selection. SW is the state they
// share, so the order counts: text measuring needs SW.rp and its font, and the panel layouts need
// SW.panelX and SW.panelWidth. A close asked for during the scan is just noted in SW.closePending,
// and the opening carries it out when the scanner has returned.
SelectWindowState SW;

namespace {

constexpr ULONG kRequesterLocal = 0x800000;
constexpr ULONG kRequesterOutOfMemory = 0x700001;
constexpr LONG kMessageOk = 0;
constexpr LONG kMessageScreenTooSmall = 16;
constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageScanFailed = 24;
constexpr LONG kMessageTitle = 36;
constexpr LONG kMessageAdvanced = 44;
constexpr LONG kMessageReturn = 45;
constexpr LONG kMessageAlternate = 46;  // 47 Inclusive, 48 Exclusive
constexpr LONG kMessageSelectionMode = 49;
constexpr LONG kMessageStandard = 50;
constexpr LONG kMessageReturnAdvanced = 51;
constexpr LONG kMessageSubdirs = 52;
constexpr LONG kMessageArchive = 53;
constexpr LONG kMessageIgnore = 54;  // 55 Set, 56 Clear
constexpr LONG kMessageDated = 57;
constexpr LONG kMessagePattern = 58;

// The commands that free or change the volume lists, greyed while a scan
// fills a list's tree.
constexpr gui::MenuCommand kListCommands[] = {gui::MenuCommand::ClearFileLists, gui::MenuCommand::DeselectAllFiles};

// The label arrays live at namespace level because GadTools keeps the pointer it is given and
// reads the texts as long as the gadget exists.
std::vector<const char*> ModeLabels;
std::vector<const char*> ArchiveLabels;

const char* text_of(LONG number) { return core::GetString(number); }

// Called with false just before the tree is built and with true just after, before the result is
// looked at, so a failed scan does not leave the commands grey.
void set_list_commands(bool enable)
{
    for (gui::MenuCommand command : kListCommands)
        gui::SetMenuEntryEnabled(gui::MenuStrip, command, enable ? exec::TRUE : exec::FALSE);
}

void today_text(char* out, std::size_t size)
{
    dos::DateTime dt;
    dos::DateStamp(&dt.dat_Stamp);
    dt.dat_Format = dos::FORMAT_DOS;
    // With no flags DateToStr writes a plain date such as 05-Mar-24 and not a word such as Today.
    dt.dat_Flags = 0;
    char date[32] = {};
    dt.dat_StrDate = date;
    dos::DateToStr(&dt);
    std::snprintf(out, size, "%s", date);
}

// Gives back the scan locks of a live entry from which nothing is marked. It reads SW.entry, so it
// has to run before CloseSelectWindow clears that pointer.
void release_scan_lock_if_unused()
{
    selection::VolumeEntry* entry = SW.entry;
    if (!entry)
        return;
    // A failed scan leaves no root; its lock is of no use either.
    const bool unused = !entry->root || !(entry->root->flags & selection::kDirMarked);
    if (unused && entry->origin == selection::kOriginLive && entry->scanLock) {
        // The further directories of a multi-assign hold locks of their own. Each lock is zeroed
        // once released, so it is not unlocked twice, and a zero entry lock makes the next opening
        // lock the volume again.
        for (selection::MultiAssignDir* record = entry->multiAssign; record; record = record->next) {
            dos::UnLock(record->scanLock);
            record->scanLock = 0;
        }
        dos::UnLock(entry->scanLock);
        entry->scanLock = 0;
    }
}

void fill_inner()
{
    intuition::Window* w = SW.window;
    // Rectangle corners are inclusive, hence the -1: a window 640 wide with a right border of 18
    // has 621 as its last inner column.
    fill_rect(w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1, w->Height - w->BorderBottom - 1,
              gui::GuiPens.background);
}

LONG inner_width() { return SW.window->Width - SW.window->BorderLeft - SW.window->BorderRight; }
LONG inner_height() { return SW.window->Height - SW.window->BorderTop - SW.window->BorderBottom; }

bool in_flags(selection::SelectionFlags bits) { return (SW.flags & bits) != 0; }

// Builds the low panel: the switch to the advanced panel at the left end, Return at the right.
// With an 8 pixel font it is 17 pixels high and ends 5 pixels above the bottom border.
BOOL create_standard_panel()
{
    const LONG ysize = SW.font->tf_YSize;
    const LONG cw = SW.font->tf_XSize;
    const LONG height = 2 * ysize + 1;
    SW.panelRowHeight = height;
    // Erases the former panel by its own height before the new one is measured. After an advanced
    // panel of 44 pixels, the 17 pixel fill below would leave its upper part on the screen.
    if (SW.lastPanelHeight)
        fill_rect(SW.panelX, SW.window->Height - SW.window->BorderBottom - SW.lastPanelHeight - 5,
                  SW.panelX + SW.panelWidth - 1, SW.window->Height - SW.window->BorderBottom - 6,
                  gui::GuiPens.background);
    SW.panelHeight = height;
    SW.panelY = SW.window->Height - SW.window->BorderBottom - height - 5;
    fill_rect(SW.panelX, SW.panelY, SW.panelX + SW.panelWidth - 1, SW.panelY + height - 1, gui::GuiPens.background);
    SW.lastPanelHeight = height;
    const char* advanced = text_of(kMessageAdvanced);
    const char* ret = text_of(kMessageReturn);
    const LONG aw = text_width(advanced) + 4 * cw;
    const LONG rw = text_width(ret) + 4 * cw;
    intuition::Gadget* a = make_select(gadtools::BUTTON_KIND, SW.panelX, SW.panelY, aw, height, kGadgetPanelSwitch,
                                       advanced, gadtools::PLACETEXT_IN);
    intuition::Gadget* r = make_select(gadtools::BUTTON_KIND, SW.panelX + SW.panelWidth - rw - 1, SW.panelY, rw,
                                       height, kGadgetReturn, ret, gadtools::PLACETEXT_IN);
    // Starting from empty keys drops the advanced panel's shortcuts, whose gadgets do not exist
    // here.
    SW.keys = PanelKeys{};
    SW.keys.panelSwitch = gui::GetShortcutKey(advanced);
    SW.keys.ret = gui::GetShortcutKey(ret);
    // The null fields make live_date_text and live_pattern_text answer null while this panel is
    // up.
    SW.dateField = SW.patternField = nullptr;
    SW.modeGadget = SW.subdirsGadget = SW.archiveGadget = SW.datedGadget = SW.patternGadget = nullptr;
    return a && r ? exec::TRUE : exec::FALSE;
}

// Null entries are skipped, so a list with its closing null can be passed as it is; an empty list
// gives 0.
LONG widest(const std::vector<const char*>& labels)
{
    LONG w = 0;
    for (const char* label : labels)
        if (label)
            w = std::max(w, text_width(label));
    return w;
}

// Pixel measures of the advanced panel: h is its height, r a row's height, y2 the top of the lower
// row, c the checkbox height. x1 and m are the left edge and width of the mode column, x2 and w2
// of the middle one, x3 and w3 of the third; b is the button width, d what is left from x3 to the
// buttons.
struct AdvancedLayout {
    LONG h = 0, r = 0, y2 = 0, c = 0, x1 = 0, m = 0, x2 = 0, w2 = 0, buttonX = 0, b = 0, x3 = 0, w3 = 0, d = 0;
};

// Computes the layout afresh from the font, the labels and the panel position, so that
// create_advanced_panel and DrawSelectionModeTitle place things alike. SW.panelY must be set and
// make_labels must have run, since the first three labels are read by index.
AdvancedLayout advanced_layout()
{
    AdvancedLayout l;
    const LONG ysize = SW.font->tf_YSize;
    // With an 8 pixel font h is 44, r is 23, y2 is panelY + 20 and c is 11.
    l.h = 11 * ysize / 2;
    l.r = 2 * ysize + 7;
    l.y2 = SW.panelY + l.h - l.r - 1;
    l.c = std::max<LONG>(ysize + 3, 11);
    const LONG modeLabel = widest({ModeLabels[0], ModeLabels[1], ModeLabels[2]});
    l.x1 = SW.panelX + 10;
    // The column takes the wider of its title and its widest label, the latter with 15 pixels
    // added for the round button and the gap.
    l.m = std::max(text_width(text_of(kMessageSelectionMode)), modeLabel + 15);
    l.x2 = l.x1 + l.m + 5;
    l.w2 = std::max(text_width(text_of(kMessageSubdirs)) + 36,
                    widest({ArchiveLabels[0], ArchiveLabels[1], ArchiveLabels[2]}) +
                        text_width(text_of(kMessageArchive)) + 39);
    l.b = std::max(text_width(text_of(kMessageStandard)), text_width(text_of(kMessageReturnAdvanced))) +
          SW.font->tf_XSize;
    l.buttonX = SW.panelX + SW.panelWidth - l.b - 1;
    l.x3 = l.x2 + l.w2 + 5;
    l.w3 = std::max(text_width(text_of(kMessageDated)), text_width(text_of(kMessagePattern))) + 36;
    // The two text fields share this third area with their checkboxes, so each gets d - w3 pixels;
    // a narrower window shrinks the fields and not the labels.
    l.d = l.buttonX - l.x3 - 10;
    return l;
}

// Builds the high panel with its nine gadgets, taking their states from SW.flags and the stored
// texts. It tries them all and answers TRUE when none is missing.
BOOL create_advanced_panel()
{
    const LONG ysize = SW.font->tf_YSize;
    const LONG h = 11 * ysize / 2;
    SW.panelRowHeight = 2 * ysize + 7;
    SW.panelHeight = h;
    // Has to be set before advanced_layout is called, which derives its vertical positions from
    // it.
    SW.panelY = SW.window->Height - SW.window->BorderBottom - h - 5;
    // No separate erase of the former panel is needed: the standard one ends on the same bottom
    // line and is lower, so with the same font and window size this fill covers it.
    fill_rect(SW.panelX, SW.panelY - 3 * ysize, SW.panelX + SW.panelWidth - 1, SW.panelY + h - 1,
              gui::GuiPens.background);
    SW.lastPanelHeight = h;
    const AdvancedLayout l = advanced_layout();
    const LONG modeLabel = widest({ModeLabels[0], ModeLabels[1], ModeLabels[2]});
    // The order of the tests decides: the alternate flag wins over the include flag, and with
    // neither set the third button, exclusive, is active.
    const LONG activeMode = in_flags(selection::kSelectAlternate) ? 0 : in_flags(selection::kSelectInclude) ? 1 : 2;
    // The buttons and labels are centred as one block in the mode column: with m = 100 and a
    // widest label of 65 the block is 80 wide and starts 10 pixels right of x1.
    SW.modeGadget = make_select(gadtools::MX_KIND, l.x1 + l.m / 2 - (modeLabel + 15) / 2, SW.panelY + 5 * ysize / 3,
                                17, ysize + 1, kGadgetMode, nullptr, gadtools::PLACETEXT_RIGHT,
                                exec::TagItem{gadtools::GTMX_Labels, reinterpret_cast<exec::IPTR>(ModeLabels.data())},
                                exec::TagItem{gadtools::GTMX_Active, static_cast<exec::IPTR>(activeMode)});
    SW.subdirsGadget = make_select(gadtools::CHECKBOX_KIND, l.x2 + l.w2 - 32, SW.panelY + l.r / 2 - l.c / 2, 26, l.c,
                                   kGadgetSubdirs, text_of(kMessageSubdirs),
                                   gadtools::PLACETEXT_LEFT | gadtools::NG_HIGHLABEL,
                                   exec::TagItem{gadtools::GTCB_Checked, in_flags(selection::kSelectSubdirs) ? 1u : 0u});
    // The index follows the order of ArchiveLabels: 0 ignore, 1 set, 2 clear. It is kept in SW
    // beside the flags because a cycle gadget deals in positions.
    SW.archiveIndex = in_flags(selection::kSelectArchiveSet) ? 1 : in_flags(selection::kSelectArchiveClear) ? 2 : 0;
    // The 29 pixels leave room for the cycle symbol and the frame. As w2 reserves the widest
    // entry, the label and 39 pixels, at least the label's width plus 4 stays free to the left of
    // the gadget.
    const LONG k = widest({ArchiveLabels[0], ArchiveLabels[1], ArchiveLabels[2]}) + 29;
    SW.archiveGadget = make_select(
        gadtools::CYCLE_KIND, l.x2 + l.w2 - k - 6, l.y2 + l.r / 2 - (ysize + 4) / 2, k, ysize + 4, kGadgetArchive,
        text_of(kMessageArchive), gadtools::PLACETEXT_LEFT | gadtools::NG_HIGHLABEL,
        exec::TagItem{gadtools::GTCY_Labels, reinterpret_cast<exec::IPTR>(ArchiveLabels.data())},
        exec::TagItem{gadtools::GTCY_Active, static_cast<exec::IPTR>(SW.archiveIndex)});
    const char* standard = text_of(kMessageStandard);
    const char* ret = text_of(kMessageReturnAdvanced);
    // Both buttons are r - 2 high and together fill the panel's height: with an 8 pixel font the
    // first covers rows 0 to 20 and the second rows 23 to 43.
    intuition::Gadget* s = make_select(gadtools::BUTTON_KIND, l.buttonX, SW.panelY, l.b, l.r - 2, kGadgetPanelSwitch,
                                       standard, gadtools::PLACETEXT_IN);
    intuition::Gadget* r = make_select(gadtools::BUTTON_KIND, l.buttonX, SW.panelY + h - l.r + 2, l.b, l.r - 2,
                                       kGadgetReturn, ret, gadtools::PLACETEXT_IN);
    SW.datedGadget = make_select(gadtools::CHECKBOX_KIND, l.x3 + l.w3 - 28, SW.panelY + l.r / 2 - l.c / 2, 26, l.c,
                                 kGadgetDated, text_of(kMessageDated), gadtools::PLACETEXT_LEFT | gadtools::NG_HIGHLABEL,
                                 exec::TagItem{gadtools::GTCB_Checked, in_flags(selection::kSelectSince) ? 1u : 0u});
    SW.dateField = make_select(gadtools::STRING_KIND, l.x3 + l.w3, SW.panelY + l.r / 2 - (ysize + 6) / 2, l.d - l.w3,
                               ysize + 6, kGadgetDateField, nullptr, 0,
                               exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(SW.sinceDate.data())},
                               exec::TagItem{gadtools::GTST_MaxChars, kSinceDateSize - 1},
                               exec::TagItem{gadtools::GA_Disabled, in_flags(selection::kSelectSince) ? 0u : 1u});
    SW.patternGadget = make_select(gadtools::CHECKBOX_KIND, l.x3 + l.w3 - 28, l.y2 + l.r / 2 - l.c / 2, 26, l.c,
                                   kGadgetPattern, text_of(kMessagePattern),
                                   gadtools::PLACETEXT_LEFT | gadtools::NG_HIGHLABEL,
                                   exec::TagItem{gadtools::GTCB_Checked, in_flags(selection::kSelectPattern) ? 1u : 0u});
    SW.patternField = make_select(gadtools::STRING_KIND, l.x3 + l.w3, l.y2 + l.r / 2 - (ysize + 6) / 2, l.d - l.w3,
                                  ysize + 6, kGadgetPatternField, nullptr, 0,
                                  exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(SW.pattern.data())},
                                  exec::TagItem{gadtools::GTST_MaxChars, kPatternSize - 1},
                                  exec::TagItem{gadtools::GA_Disabled, in_flags(selection::kSelectPattern) ? 0u : 1u});
    gui::SetStringGadgetPens(SW.dateField);
    gui::SetStringGadgetPens(SW.patternField);
    SW.keys = PanelKeys{};
    // The keys come from the same catalogue texts as the gadgets, so a translated label and its
    // shortcut stay in step.
    SW.keys.panelSwitch = gui::GetShortcutKey(standard);
    SW.keys.ret = gui::GetShortcutKey(ret);
    SW.keys.alternate = gui::GetShortcutKey(ModeLabels[0]);
    SW.keys.inclusive = gui::GetShortcutKey(ModeLabels[1]);
    SW.keys.exclusive = gui::GetShortcutKey(ModeLabels[2]);
    SW.keys.subdirs = gui::GetShortcutKey(text_of(kMessageSubdirs));
    SW.keys.archive = gui::GetShortcutKey(text_of(kMessageArchive));
    SW.keys.dated = gui::GetShortcutKey(text_of(kMessageDated));
    SW.keys.pattern = gui::GetShortcutKey(text_of(kMessagePattern));
    return SW.modeGadget && SW.subdirsGadget && SW.archiveGadget && s && r && SW.datedGadget && SW.dateField &&
                   SW.patternGadget && SW.patternField
               ? exec::TRUE
               : exec::FALSE;
}

// Fetches the texts from consecutive message numbers, 46 to 48 and 54 to 56. The closing null is
// how GadTools finds the end of a label array. Has to run before a panel is built.
void make_labels()
{
    ModeLabels = {text_of(kMessageAlternate), text_of(kMessageAlternate + 1), text_of(kMessageAlternate + 2), nullptr};
    ArchiveLabels = {text_of(kMessageIgnore), text_of(kMessageIgnore + 1), text_of(kMessageIgnore + 2), nullptr};
}

// The opening's end after a failure or a close asked for during the scan.
void give_up()
{
    // Also right when no window was opened: CloseSelectWindow then just releases the lock and
    // resets the state, and the device selection is enabled again.
    CloseSelectWindowAndRefresh();
}

}  // namespace

// A window alone is not enough; its port must also be the one in the main loop's slot, or its
// messages would not arrive here.
bool select_window_up()
{
    return SW.window && gui::WindowPortSlot(gui::Slot::SelectWindow) == SW.window->UserPort;
}

// Answers the text as it stands in the gadget, including what was typed but not confirmed. The
// pointer is to the gadget's own buffer, so it must not be kept beyond the gadget's life. Null
// when the panel has no such field.
const char* live_date_text()
{
    if (!SW.dateField || !SW.window)
        return nullptr;
    exec::IPTR text = 0;
    gadtools::GT_GetGadgetAttrs(SW.dateField, SW.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&text)});
    return reinterpret_cast<const char*>(text);
}

// The same for the pattern field, with the same limit on how long the pointer may be used.
const char* live_pattern_text()
{
    if (!SW.patternField || !SW.window)
        return nullptr;
    exec::IPTR text = 0;
    gadtools::GT_GetGadgetAttrs(SW.patternField, SW.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&text)});
    return reinterpret_cast<const char*>(text);
}

// The number of rows or pixels that one scroller unit stands for. Rounding up keeps the scaled
// total within kScrollerRange: a total of exactly that range gives 1, one more gives 2.
LONG scroller_step(LONG total) { return total > kScrollerRange ? (total + kScrollerRange - 1) / kScrollerRange : 1; }

// Scales all three values by one step. With a step of 3, a top of 10, a total of 100 and 20
// visible become 3, 34 and 6: the total rounds up so that the last rows can be reached, and
// visible is kept at 1 or more.
void set_scroller(intuition::Gadget* gadget, LONG top, LONG total, LONG visible)
{
    if (!gadget || !SW.window)
        return;
    const LONG step = scroller_step(total);
    gadtools::GT_SetGadgetAttrs(gadget, SW.window, nullptr,
                                exec::TagItem{gadtools::GTSC_Top, static_cast<exec::IPTR>(top / step)},
                                exec::TagItem{gadtools::GTSC_Total, static_cast<exec::IPTR>((total + step - 1) / step)},
                                exec::TagItem{gadtools::GTSC_Visible,
                                              static_cast<exec::IPTR>(std::max<LONG>(1, visible / step))});
}

// Moves the knob without touching its size. The total must be the one last given to set_scroller,
// or the step would differ from the one the gadget was scaled with.
void set_scroller_top(intuition::Gadget* gadget, LONG top, LONG total)
{
    if (gadget && SW.window)
        gadtools::GT_SetGadgetAttrs(gadget, SW.window, nullptr,
                                    exec::TagItem{gadtools::GTSC_Top, static_cast<exec::IPTR>(top / scroller_step(total))});
}

// Turns a scroller message back into a row or pixel. What the division dropped is lost: with a
// step of 3, a top of 10 was sent as 3 and comes back as 9.
LONG scroller_position(UWORD code, LONG total) { return static_cast<LONG>(code) * scroller_step(total); }

// Creates one gadget and links it behind SW.previous. A failure leaves SW.previous where it was,
// so later gadgets still join the chain and the caller can test its pointers at the end.
intuition::Gadget* make_select_gadget(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id,
                                      const char* label, ULONG flags, const exec::TagItem* tags)
{
    if (!SW.previous)
        return nullptr;
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<WORD>(left);
    ng.ng_TopEdge = static_cast<WORD>(top);
    ng.ng_Width = static_cast<WORD>(width);
    ng.ng_Height = static_cast<WORD>(height);
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &SW.textAttr;
    ng.ng_GadgetID = id;
    ng.ng_Flags = flags;
    ng.ng_VisualInfo = SW.visualInfo;
    // The underscore tag is put in front of the caller's tags, so that each label can mark its
    // shortcut letter. The caller's list may be null; its end mark is not copied but added anew.
    std::vector<exec::TagItem> all{{gadtools::GT_Underscore, '_'}};
    for (const exec::TagItem* t = tags; t && t->ti_Tag != exec::TAG_DONE; ++t)
        all.push_back(*t);
    all.push_back({exec::TAG_DONE, 0});
    intuition::Gadget* made = gadtools::CreateGadgetA(kind, SW.previous, &ng, all.data());
    if (made)
        SW.previous = made;
    return made;
}

// Both corners are inside the rectangle. Empty ones are dropped here because RectFill must not be
// given a right edge left of the left one, which a very small window can produce.
void fill_rect(LONG x0, LONG y0, LONG x1, LONG y1, UBYTE pen)
{
    if (x1 < x0 || y1 < y0)
        return;
    graphics::SetAPen(SW.rp, pen);
    graphics::SetDrMd(SW.rp, graphics::JAM2);
    graphics::RectFill(SW.rp, x0, y0, x1, y1);
}

// Measures in the font now set on SW.rp, so a layout has to come after SetFont. A null text has
// width 0.
LONG text_width(const char* text)
{
    return text ? graphics::TextLength(SW.rp, text, static_cast<ULONG>(std::strlen(text))) : 0;
}

// Limits drawing to the region until the scope ends. Without a region or a window nothing is
// installed and drawing is unclipped by it.
ClipScope::ClipScope(graphics::Region* region)
{
    if (region && SW.window && SW.window->WLayer) {
        old = layers::InstallClipRegion(SW.window->WLayer, region);
        installed = true;
    }
}

// Puts the former region back and not simply none, so scopes can be nested. The window must still
// be open at this point.
ClipScope::~ClipScope()
{
    if (installed)
        layers::InstallClipRegion(SW.window->WLayer, old);
}

// The caller owns the region and has to dispose of it. Null means out of memory, and a half-made
// region is freed before that answer.
graphics::Region* make_region(const PaneBox& box)
{
    graphics::Region* region = graphics::NewRegion();
    if (!region)
        return nullptr;
    const graphics::Rectangle r{static_cast<WORD>(box.left), static_cast<WORD>(box.top),
                                static_cast<WORD>(box.right()), static_cast<WORD>(box.bottom())};
    if (!graphics::OrRectRegion(region, &r)) {
        graphics::DisposeRegion(region);
        return nullptr;
    }
    return region;
}

// Shifts the pane's pixels by d and redraws just the strip that came free: a positive d moves the
// contents left and frees the right side. It answers false, with nothing drawn, when the shift is
// as wide as the pane; the caller then has to draw it all.
bool scroll_pane_sideways(const PaneBox& b, graphics::Region*& clip, LONG d, void (*draw)(LONG top), LONG top)
{
    if (std::abs(d) >= b.innerWidth)
        return false;
    // ScrollRaster fills the strip it vacates with the background pen, so the pen is set first.
    graphics::SetBPen(SW.rp, gui::GuiPens.background);
    graphics::ScrollRaster(SW.rp, d, 0, b.left, b.top, b.right(), b.bottom());
    PaneBox band = b;
    if (d < 0) {
        band.innerWidth = -d;
    } else {
        // With a pane from 10 to 209 and d = 16 the strip starts at 194 and ends at 209.
        band.left = b.right() - d + 1;
        band.innerWidth = d;
    }
    graphics::Region* whole = clip;
    graphics::Region* reduced = make_region(band);
    // clip is a reference to the caller's own pointer, so swapping it lets draw work within the
    // strip without a further argument. If the small region could not be made the full one stays,
    // and draw just repaints more than needed.
    clip = reduced ? reduced : whole;
    {
        ClipScope scope(clip);
        fill_rect(band.left, band.top, band.right(), band.bottom(), gui::GuiPens.background);
    }
    draw(top);
    // Put back before the strip's region is disposed of, so that the caller's pointer does not
    // refer to freed memory.
    clip = whole;
    graphics::DisposeRegion(reduced);
    return true;
}

// Works out the size and place from numbers alone, without touching SW. A box whose left is -1
// means no remembered place: a display reaching to 1279 by 1023, with the screen at 0,0, gives 852
// by 682 at 213,170 if the minimum is smaller.
SelectWindowGeometry select_window_geometry(LONG clipRight, LONG clipBottom, LONG screenLeft, LONG screenTop,
                                            LONG screenWidth, LONG screenHeight, LONG borderX, LONG borderY,
                                            LONG screenFontHeight, const core::WindowBox& box)
{
    SelectWindowGeometry g;
    if (box.left == -1) {
        // The limits join up without a jump: just above them, at 961 and 301, two thirds come to
        // 640 and 200, the same as the fixed size.
        g.width = clipRight > 960 ? 2 * clipRight / 3 : 640;
        g.height = clipBottom > 300 ? 2 * clipBottom / 3 : 200;
    } else {
        g.width = box.width;
        g.height = box.height;
    }
    g.minWidth = kSelectMinWidth + borderX;
    g.minHeight = kSelectMinHeight + screenFontHeight + borderY;
    if (g.width < g.minWidth || g.height < g.minHeight) {
        // A size below the minimum is raised to it if the screen can hold that. Otherwise tooSmall
        // is set and left and top are not worked out, so the caller must test it first.
        if (screenWidth < g.minWidth || screenHeight < g.minHeight) {
            g.tooSmall = true;
            return g;
        }
        g.width = std::max(g.width, g.minWidth);
        g.height = std::max(g.height, g.minHeight);
    }
    if (box.left == -1) {
        // The clip is measured on the display and the window on its screen, so the screen's own
        // offset is taken off.
        g.left = clipRight / 2 - screenLeft - g.width / 2;
        g.top = clipBottom / 2 - screenTop - g.height / 2;
    } else {
        g.left = box.left;
        g.top = box.top;
    }
    return g;
}

// Runs the whole opening and returns when the window is ready or given up. With a window already
// open it answers TRUE and changes nothing; a null entry gives FALSE. The other failures go
// through give_up.
BOOL OpenSelectWindowForVolume(selection::VolumeEntry* entry)
{
    if (SW.window || !entry)
        return SW.window ? exec::TRUE : exec::FALSE;
    SW.entry = entry;
    SW.closePending = false;
    const bool ownTree = entry->type == selection::kVolumeImage || entry->type == selection::kVolumeVideoProject;
    // An entry that still holds its lock from an earlier opening is not locked again, which would
    // lose the first lock.
    if (!entry->scanLock && entry->origin == selection::kOriginLive && !ownTree) {
        auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
        const APTR oldWindowPtr = self->pr_WindowPtr;
        // A window pointer of -1 keeps DOS from putting up its own requesters, such as the one
        // asking for a volume to be inserted; the lock then simply fails. The old pointer is
        // restored at once, before anything can return.
        self->pr_WindowPtr = reinterpret_cast<APTR>(static_cast<exec::IPTR>(-1));
        const LONG locked = selection::LockVolumeForScan(entry);
        self->pr_WindowPtr = oldWindowPtr;
        if (!locked) {
            give_up();
            return exec::FALSE;
        }
    }
    if (!OpenSelectWindow()) {
        give_up();
        return exec::FALSE;
    }
    // The scanner's settings are shared, so what an earlier scan left is cleared. A cancel flag
    // still set by a former close would otherwise count for this scan too.
    selection::Scanner.skipPattern.clear();
    selection::Scanner.path.clear();
    selection::ScanCancelFlag = 0;
    set_list_commands(false);
    const LONG built = selection::BuildSelectionTree(entry, SW.window);
    set_list_commands(true);
    // Must be zero before give_up is reached: CloseSelectWindow would otherwise take the scan as
    // still running, put the close off again and leave the window open.
    selection::ScanningFlag = 0;
    if (!built) {
        // The nodes go as a whole with their pool. Clearing root as well makes
        // release_scan_lock_if_unused see the entry as unused and drop its lock.
        selection::FreeNodePool(entry->poolFirst);
        entry->poolFirst = entry->poolCurrent = nullptr;
        entry->root = nullptr;
        // A scan that the user stopped, or whose window was being closed, ends without a message.
        if (!selection::ScanCancelFlag && !SW.closePending && SW.window)
            gui::ShowRequester(kRequesterLocal, SW.window, gui::kProgramTitle, text_of(kMessageScanFailed),
                               text_of(kMessageOk));
        give_up();
        return exec::FALSE;
    }
    // The scan can finish although a close was asked for near its end. The finished tree then
    // stays with the entry, and just the window goes.
    if (SW.closePending || !SW.window) {
        give_up();
        return exec::FALSE;
    }
    // The panes read these when they are laid out and filled, so they are set before the gadgets
    // are made. Both panes start at the root.
    SW.root = entry->root;
    SW.tree.cursorNode = SW.root;
    SW.tree.cursorRow = SW.tree.top = 0;
    SW.files.dir = SW.root;
    SW.files.cursorFile = SW.root->firstFile;
    SW.files.cursorRow = SW.files.top = SW.files.offset = 0;
    today_text(SW.sinceDate.data(), SW.sinceDate.size());
    // The AmigaDOS pattern that matches every name, a harmless start if the pattern box is ticked
    // without typing.
    std::snprintf(SW.pattern.data(), SW.pattern.size(), "#?");
    if (!CreateSelectWindowGadgets()) {
        give_up();
        return exec::FALSE;
    }
    return exec::TRUE;
}

// Opens the bare window, connects its port and sets pens and font. Gadgets wait until after the
// scan, which shows its progress inside the window. On FALSE the visual info has been freed again
// and SW.window is still null.
BOOL OpenSelectWindow()
{
    // The callers have ghosted the device selection already, mostly; its
    // overlay is not drawn twice.
    if (!device_selection_ghosted())
        DisableDeviceSelection();
    intuition::Screen* screen = gui::lock_program_screen();
    if (!screen)
        return exec::FALSE;
    SW.visualInfo = gadtools::GetVisualInfo(screen);
    const graphics::Rectangle clip = gui::display_clip(screen);
    const LONG fontHeight = screen->Font ? screen->Font->ta_YSize : 8;
    const SelectWindowGeometry g = select_window_geometry(
        clip.MaxX, clip.MaxY, screen->LeftEdge, screen->TopEdge, screen->Width, screen->Height,
        screen->WBorLeft + screen->WBorRight, screen->WBorTop + screen->WBorBottom, fontHeight,
        gui::window_box(core::WindowBoxIndex::Select));
    if (g.tooSmall || !SW.visualInfo) {
        gui::unlock_program_screen(screen);
        // The screen is unlocked before the requester is shown, so the lock is not held while the
        // user reads it.
        if (g.tooSmall)
            gui::ShowRequester(kRequesterLocal, gui::MainWindow, gui::kProgramTitle, text_of(kMessageScreenTooSmall),
                               text_of(kMessageOk));
        gadtools::FreeVisualInfo(SW.visualInfo);
        SW.visualInfo = nullptr;
        return exec::FALSE;
    }
    static WORD zoom[4];
    // The zoomed box covers the visible part of the screen: with a screen whose left edge is at
    // -100 it starts at 100. The clip's corners are inclusive, hence the +1 for width and height.
    zoom[0] = static_cast<WORD>(-screen->LeftEdge);
    zoom[1] = static_cast<WORD>(-screen->TopEdge);
    zoom[2] = static_cast<WORD>(clip.MaxX + 1);
    zoom[3] = static_cast<WORD>(clip.MaxY + 1);
    const char* title = text_of(kMessageTitle);
    intuition::Window* w = intuition::OpenWindowTags(
        nullptr, exec::TagItem{intuition::WA_Left, static_cast<exec::IPTR>(g.left)},
        exec::TagItem{intuition::WA_Top, static_cast<exec::IPTR>(g.top)},
        exec::TagItem{intuition::WA_Width, static_cast<exec::IPTR>(g.width)},
        exec::TagItem{intuition::WA_Height, static_cast<exec::IPTR>(g.height)},
        exec::TagItem{intuition::WA_MinWidth, static_cast<exec::IPTR>(g.minWidth)},
        exec::TagItem{intuition::WA_MinHeight, static_cast<exec::IPTR>(g.minHeight)},
        exec::TagItem{intuition::WA_MaxWidth, 0xFFFF}, exec::TagItem{intuition::WA_MaxHeight, 0xFFFF},
        exec::TagItem{intuition::WA_Title, reinterpret_cast<exec::IPTR>(title)},
        exec::TagItem{intuition::WA_ScreenTitle, reinterpret_cast<exec::IPTR>(title)},
        exec::TagItem{intuition::WA_PubScreen, reinterpret_cast<exec::IPTR>(screen)},
        exec::TagItem{intuition::WA_SizeGadget, exec::TRUE}, exec::TagItem{intuition::WA_SizeBBottom, exec::TRUE},
        exec::TagItem{intuition::WA_DragBar, exec::TRUE}, exec::TagItem{intuition::WA_DepthGadget, exec::TRUE},
        exec::TagItem{intuition::WA_CloseGadget, exec::TRUE}, exec::TagItem{intuition::WA_Activate, exec::TRUE},
        exec::TagItem{intuition::WA_SmartRefresh, exec::TRUE}, exec::TagItem{intuition::WA_NewLookMenus, exec::TRUE},
        exec::TagItem{intuition::WA_Zoom, reinterpret_cast<exec::IPTR>(zoom)},
        exec::TagItem{intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT},
        exec::TagItem{intuition::WA_IDCMP, kSelectWindowIdcmp});
    // The open window now keeps the screen from closing, so the lock is no longer needed; after a
    // failed opening it has no use either.
    gui::unlock_program_screen(screen);
    if (!w) {
        gadtools::FreeVisualInfo(SW.visualInfo);
        SW.visualInfo = nullptr;
        return exec::FALSE;
    }
    SW.window = w;
    SW.rp = w->RPort;
    // The port's signal number as a bit mask: signal 5 gives 32.
    SW.signalMask = 1u << w->UserPort->mp_SigBit;
    if (gui::MenuStrip)
        intuition::SetMenuStrip(w, gui::MenuStrip);
    gui::SetWindowPortSlot(gui::Slot::SelectWindow, w->UserPort, HandleSelectWindowMessage,
                           HandleSelectWindowMessageBusy);
    if (intuition::DrawInfo* info = intuition::GetScreenDrawInfo(w->WScreen)) {
        // Taken from the screen the window really opened on, and before anything is drawn with
        // these pens.
        gui::copy_gui_pens(info);
        intuition::FreeScreenDrawInfo(w->WScreen, info);
    }
    SW.font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    graphics::SetFont(SW.rp, SW.font);
    selection::DeviceSelection.selectWindow = w;
    return exec::TRUE;
}

// Lays out the finished window in a fixed order: statistics box, bottom panel, tree pane, file
// pane. On FALSE the gadgets made so far stay in SW.gadgets; the caller's give_up frees them.
BOOL CreateSelectWindowGadgets()
{
    intuition::Window* w = SW.window;
    graphics::TextFont* ui = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    SW.font = ui;
    // The small font steps in when the inside holds fewer than 77 by 19 characters: a font of 10
    // by 12 needs 770 by 228 pixels, one of 8 by 8 just 616 by 152.
    if (ui && gui::Topaz8Font &&
        (inner_width() < 77 * ui->tf_XSize || inner_height() < 19 * ui->tf_YSize))
        SW.font = gui::Topaz8Font;
    graphics::SetFont(SW.rp, SW.font);
    // Describes the font really set, so that the gadgets draw their labels in the one text_width
    // measures with.
    graphics::AskFont(SW.rp, &SW.textAttr);
    make_labels();
    SW.previous = gadtools::CreateContext(&SW.gadgets);
    SW.panelX = w->BorderLeft + 5;
    SW.panelWidth = inner_width() - 10;
    const bool made = SW.previous && LayoutStatisticsBox() && CreateSelectPanelGadgets() && LayoutTreePane() &&
                      LayoutFilePane();
    if (!made) {
        gui::ShowRequester(kRequesterOutOfMemory, gui::MainWindow, gui::kProgramTitle, text_of(kMessageOutOfMemory),
                           text_of(kMessageOk));
        return exec::FALSE;
    }
    // Position 0xFFFF adds the chain behind the window's own gadgets. GadTools asks for
    // GT_RefreshWindow after the gadgets are added and refreshed, or some kinds stay partly
    // undrawn.
    intuition::AddGList(w, SW.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(SW.gadgets, w, nullptr, -1);
    gadtools::GT_RefreshWindow(w, nullptr);
    // The frame and title of the mode column are plain drawing and not gadgets, so the refresh
    // does not bring them.
    DrawSelectionModeTitle();
    FillFilePane(SW.files.dir);
    return exec::TRUE;
}

BOOL CreateSelectPanelGadgets()
{
    // CloseSelectWindow leaves panelMode alone, so the next opening shows the panel last used.
    return SW.panelMode == 0 ? create_standard_panel() : create_advanced_panel();
}

// Does nothing in the standard panel. The layout is computed again and matches the gadgets as long
// as the font and the panel's position have not changed since.
void DrawSelectionModeTitle()
{
    if (SW.panelMode != 1 || !SW.window)
        return;
    const AdvancedLayout l = advanced_layout();
    gui::DrawBevelBox(SW.rp, SW.panelX, SW.panelY, l.buttonX - SW.panelX - 5, l.h, exec::TRUE);
    const char* title = text_of(kMessageSelectionMode);
    graphics::SetDrMd(SW.rp, graphics::JAM1);
    graphics::SetAPen(SW.rp, gui::GuiPens.highlightText);
    graphics::Move(SW.rp, l.x1 + l.m / 2 - text_width(title) / 2,
                   SW.panelY + SW.font->tf_YSize / 3 + SW.font->tf_Baseline + 1);
    graphics::Text(SW.rp, title, static_cast<ULONG>(std::strlen(title)));
}

// Draws what is not a gadget, frames and labels included; RedrawSelectPanes below renews just the
// contents. Before the scan has given a root there is nothing to draw.
void RedrawSelectWindow()
{
    if (!SW.window || !SW.root)
        return;
    DrawTreePaneFrame();
    RedrawTreePane(SW.tree.top);
    RedrawFilePaneFrame();
    gui::DrawBevelBox(SW.rp, SW.stats.x, SW.stats.y, SW.stats.width, SW.stats.height, exec::FALSE);
    DrawSelectionStatisticsLabels();
    DrawSelectionStatistics();
    DrawSelectionModeTitle();
}

void RedrawSelectPanes()
{
    // This is also called from outside through the selection hooks, at times when the window is
    // scanning or not yet laid out; a missing tree region shows the latter.
    if (!SW.window || !SW.rp || !SW.root || selection::ScanningFlag || !SW.tree.clip)
        return;
    RedrawTreePane(SW.tree.top);
    RedrawFilePane(SW.files.top);
    DrawSelectionStatistics();
}

// Moves the focus and remembers where it was. No focus is not remembered: going from the tree to
// none leaves the tree in previousFocus, so it can be given back. The state changes even when
// there is no pane to draw yet.
void SetActivePane(UBYTE pane)
{
    if (pane == SW.focus)
        return;
    if (SW.focus != kFocusNone)
        SW.previousFocus = SW.focus;
    SW.focus = pane;
    if (!SW.window || !SW.root || !SW.tree.clip)
        return;
    RedrawFilePaneFrame();
    DrawTreePaneFrame();
    DrawTreeCursor(SW.tree.cursorRow, SW.tree.cursorNode, SW.tree.top);
}

// The gadgets leave the window before they are freed, as Intuition would otherwise still walk
// through them. The pointers into the chain and the panes' regions go with it.
void free_select_gadgets()
{
    if (SW.window && SW.gadgets)
        intuition::RemoveGList(SW.window, SW.gadgets, -1);
    gadtools::FreeGadgets(SW.gadgets);
    SW.gadgets = nullptr;
    SW.previous = nullptr;
    SW.tree.vertical = SW.tree.horizontal = SW.files.vertical = SW.files.horizontal = nullptr;
    SW.modeGadget = SW.subdirsGadget = SW.archiveGadget = SW.datedGadget = SW.patternGadget = nullptr;
    SW.dateField = SW.patternField = nullptr;
    graphics::DisposeRegion(SW.tree.clip);
    graphics::DisposeRegion(SW.files.clip);
    SW.tree.clip = SW.files.clip = nullptr;
}

// Closes the window, or during a scan just asks for it. A caller tells the two apart by SW.window,
// which stays set when the close was put off.
void CloseSelectWindow()
{
    if (selection::ScanningFlag && SW.window) {
        // The scanner is filling the entry's tree and draws into this
        // window: it is told to stop, and the opening closes the window
        // when the scanner has returned.
        selection::ScanCancelFlag = 1;
        SW.closePending = true;
        return;
    }
    release_scan_lock_if_unused();
    SW.entry = nullptr;
    stop_select_timers();
    // The activation of the next opening gives the focus back to the pane
    // that has it now.
    if (SW.focus != kFocusNone)
        SW.previousFocus = SW.focus;
    if (SW.window) {
        intuition::Window* w = SW.window;
        RemoveScanProgressGadget(w);
        // The slot is emptied while the port still exists, since CloseWindow frees it, and is left
        // alone if another port has taken it.
        if (gui::WindowPortSlot(gui::Slot::SelectWindow) == w->UserPort)
            gui::ClearWindowPortSlot(gui::Slot::SelectWindow);
        intuition::ClearMenuStrip(w);
        // Menu strip and gadgets have to be off before CloseWindow, and the visual info may be
        // freed only after the gadgets that use it.
        free_select_gadgets();
        intuition::CloseWindow(w);
        gadtools::FreeVisualInfo(SW.visualInfo);
    }
    SW.window = nullptr;
    SW.rp = nullptr;
    SW.visualInfo = nullptr;
    // Just the window's view of the tree is dropped; the nodes and their marks stay with the
    // volume entry.
    SW.root = nullptr;
    SW.tree.cursorNode = nullptr;
    SW.files.dir = nullptr;
    SW.files.cursorFile = nullptr;
    // The next window starts blank, so its first panel has no former one to erase.
    SW.lastPanelHeight = 0;
    SW.refillCountdown = SW.statsCountdown = SW.panesCountdown = 0;
    SW.drag = false;
    selection::DeviceSelection.selectWindow = nullptr;
}

void CloseSelectWindowAndRefresh()
{
    CloseSelectWindow();
    // The postponed close comes back here through give_up, and the device selection is enabled
    // then.
    if (SW.window)
        return;  // the scan is still stopping
    EnableDeviceSelection();
    // A change made file by file waits for the statistics countdown: the
    // totals are taken now, so that the device selection shows them.
    RefreshSelectionDisplay();
}

// Works on the same box that OpenSelectWindow reads, so a remembered place takes effect at the
// next opening.
void SnapshotSelectWindow(BOOL on)
{
    if (!SW.window || gui::WindowPortSlot(gui::Slot::SelectWindow) != SW.window->UserPort)
        return;
    gui::snapshot_window_box(SW.window, gui::window_box(core::WindowBoxIndex::Select), on, true);
}

// Gathers the state into one value for reading from outside. The numbers are copies, but the node
// pointers and the two texts still point into live data. The texts are those stored in SW, which
// can differ from what is being typed.
SelectWindowView select_window_view()
{
    SelectWindowView v;
    v.window = SW.window;
    v.scanning = selection::ScanningFlag != 0;
    v.panelMode = SW.panelMode;
    v.flags = SW.flags;
    v.focus = SW.focus;
    v.treeCount = SW.tree.count;
    v.treeTop = SW.tree.top;
    v.treeCursor = SW.tree.cursorRow;
    v.treeVisible = SW.tree.visibleRows;
    v.treeOffset = SW.tree.offset;
    v.treeVirtualWidth = SW.tree.virtualWidth;
    v.treeNode = SW.tree.cursorNode;
    v.fileDir = SW.files.dir;
    v.fileCount = SW.files.count;
    v.fileTop = SW.files.top;
    v.fileCursor = SW.files.cursorRow;
    v.fileVisible = SW.files.visibleRows;
    v.fileOffset = SW.files.offset;
    v.rowWidth = SW.files.rowWidth;
    v.file = SW.files.cursorFile;
    v.fileColumns[0] = SW.files.sizeRight;
    v.fileColumns[1] = SW.files.protection;
    v.fileColumns[2] = SW.files.date;
    v.fileColumns[3] = SW.files.time;
    v.treeRowHeight = SW.tree.rowHeight;
    v.treeInnerLeft = SW.tree.box.left;
    v.treeInnerTop = SW.tree.box.top;
    v.fileInnerLeft = SW.files.box.left;
    v.fileInnerTop = SW.files.box.top;
    v.fileRowHeight = SW.files.rowHeight;
    v.sinceDate = SW.sinceDate.data();
    v.pattern = SW.pattern.data();
    v.countdowns[0] = SW.refillCountdown;
    v.countdowns[1] = SW.statsCountdown;
    v.countdowns[2] = SW.panesCountdown;
    v.treeTimer = SW.treeTimer != nullptr;
    v.fileTimer = SW.fileTimer != nullptr;
    v.fileFills = SW.fileFills;
    return v;
}

// Connects the window to the selection code, the main loop and the timers through hooks, so that
// they need not call it by name.
void install_select_window()
{
    selection::SelectionUi& ui = selection::selection_ui();
    ui.OpenSelectWindowForVolume = OpenSelectWindowForVolume;
    ui.RedrawSelectPanes = RedrawSelectPanes;
    ui.OpenScanProgress = [](APTR window) -> BOOL {
        // A scan may report to a window other than this one. Such calls are passed over, and the
        // answer is TRUE so that they do not look like a failed progress display.
        return window == SW.window && SW.window ? OpenScanProgress(SW.window) : exec::TRUE;
    };
    ui.DrawScanCounters = [](APTR window) {
        if (window == SW.window && SW.window)
            DrawScanCounters(SW.window);
    };
    ui.RemoveScanProgressGadget = [](APTR window) {
        if (window == SW.window && SW.window)
            RemoveScanProgressGadget(SW.window);
    };
    ui.EraseScanProgress = [](APTR window) {
        if (window == SW.window && SW.window)
            fill_inner();
    };
    // The plain close is registered here, the one that does not enable the device selection again.
    gui::set_display_window(gui::DisplayWindow::Select, CloseSelectWindow, SnapshotSelectWindow);
    gui::set_timer_claimer(gui::TimerClaim::SelectWindowScroll, HandleSelectWindowScrollTimer);
}

// Stops the timers while SW still holds them, then starts from a fresh state. It closes and frees
// nothing else, so the window has to be closed before.
void reset_select_window()
{
    stop_select_timers();
    SW = SelectWindowState{};
}

}  // namespace windows
