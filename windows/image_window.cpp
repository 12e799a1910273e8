// The image window: its partition list, gadgets, info panel and events.
#include "windows/image_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"

namespace windows {

namespace {

using intuition::Gadget;
using exec::ULONG;

// Runs one window, from building its partition list to adding a backup entry, with its state kept
// in the single object I. OpenImageWindow fills the list, then calls CreateImageWindow and
// LayoutImageWindow in that order, since the gadgets need the window's font, borders and visual
// info. HandleImageWindowMessage turns clicks and keys into a new selection, a toggled check box,
// an accept or a cancel. A new selection goes through select_index, which analyses the partition
// and redraws the panel from the stored result. Closing frees the gadgets after the window and
// resets I, so I.window being null is the test for "not open" throughout.
constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageTitle = 886;
constexpr LONG kMessageUsedBlocks = 887;
constexpr LONG kMessageOk = 888;
constexpr LONG kMessageCancel = 889;
constexpr LONG kMessageBlockSize = 892;
constexpr LONG kMessageId = 893;
constexpr LONG kMessageFileSystem = 894;
constexpr LONG kMessageSize = 895;
constexpr LONG kMessageBitmap = 896;
constexpr LONG kMessageBitmapInvalid = 898;
constexpr LONG kMessageBitmapNotSupported = 899;
constexpr LONG kMessageBitmapUnknown = 900;
constexpr LONG kMessageBitmapValid = 901;
constexpr LONG kMessageButtonOk = 0;
constexpr ULONG kRequesterOutOfMemory = 0x700001;

// Sizes and positions here are design units without window borders; sx and sy convert them to
// pixels for the font and screen in use.
constexpr LONG kImageDesignWidth = 450;
constexpr LONG kImageDesignHeight = 130;
constexpr LONG kPanelLeft = 170, kPanelTop = 10, kPanelHeight = 80;
// Row offsets from the top of the panel. Entry n belongs to kLabels[n] and to element n of
// info_values, so the three must keep the same order and length.
constexpr LONG kRows[] = {10, 22, 34, 46, 58};
constexpr LONG kLabels[] = {kMessageId, kMessageFileSystem, kMessageBlockSize, kMessageSize, kMessageBitmap};

// The parts point into each other: labels links the elements of nodes, and each node's name points
// into a label in partitions. Neither vector may grow or be reordered while the list view exists.
struct ImageWindowState {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    exec::APTR visualInfo = nullptr;
    // Head of the gadget list, filled by CreateContext; freeing it releases the whole chain.
    Gadget* gadgets = nullptr;
    // The last gadget created so far, to which make links the next one. Null means there is no
    // context to build on.
    Gadget* previous = nullptr;
    Gadget* list = nullptr;
    Gadget* usedBlocks = nullptr;
    gui::DesignScale scale;
    graphics::TextAttr textAttr{};
    std::vector<selection::PartitionListEntry> partitions;
    std::vector<exec::Node> nodes;           // the list view's rows
    std::unique_ptr<exec::List> labels;
    // Index into partitions and row of the list view at once; -1 means nothing is chosen.
    LONG selected = -1;
    bool analysed = false;                   // the selected partition's analysis has a device and a sector size
    core::PartitionDevice record;
    selection::PartitionAnalysis analysis;
    bool usedBlocksOnly = false;             // the check box's value
    bool usedBlocksEnabled = false;
    exec::UBYTE okKey = 0, cancelKey = 0, usedKey = 0;
    exec::WORD zoom[4] = {0, 0, 0, 0};
    std::string title;
};

ImageWindowState I;
ImageEntryBuilder entry_builder = nullptr;

LONG sx(LONG n) { return gui::scale_x(I.scale, n); }
LONG sy(LONG n) { return gui::scale_y(I.scale, n); }

// Takes x, y, w and h already scaled and relative to the inside of the window; the border widths
// are added here. The tags come by value because the closing ones are appended to this copy.
Gadget* make(ULONG kind, LONG x, LONG y, LONG w, LONG h, UWORD id, const char* label, ULONG flags,
             std::vector<exec::TagItem> tags)
{
    // Without a context there is nothing to link to, so each later call returns null too and
    // LayoutImageWindow needs just one check at its end.
    if (!I.previous)
        return nullptr;
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<exec::WORD>(I.window->BorderLeft + x);
    ng.ng_TopEdge = static_cast<exec::WORD>(I.window->BorderTop + y);
    ng.ng_Width = static_cast<exec::WORD>(w);
    ng.ng_Height = static_cast<exec::WORD>(h);
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &I.textAttr;
    ng.ng_GadgetID = id;
    ng.ng_Flags = flags;
    ng.ng_VisualInfo = I.visualInfo;
    tags.push_back({gadtools::GT_Underscore, '_'});
    tags.push_back({exec::TAG_DONE, 0});
    Gadget* made = gadtools::CreateGadgetA(kind, I.previous, &ng, tags.data());
    // After a failure the chain's end stays at the last good gadget. Later gadgets still link
    // properly and the chain can be freed as a whole.
    if (made)
        I.previous = made;
    return made;
}

void set_attrs(Gadget* gadget, std::initializer_list<exec::TagItem> tags)
{
    if (!gadget || !I.window)
        return;
    std::vector<exec::TagItem> list(tags);
    // GadTools reads tags until TAG_DONE, so callers may leave it out but the array handed over
    // must have it.
    list.push_back({exec::TAG_DONE, 0});
    gadtools::GT_SetGadgetAttrsA(gadget, I.window, nullptr, list.data());
}

void show_used_blocks()
{
    // The tick is drawn only while the box is enabled. The stored choice itself is not changed
    // here, so it can show again at the next partition with a valid bitmap.
    set_attrs(I.usedBlocks, {{gadtools::GA_Disabled, I.usedBlocksEnabled ? 0u : 1u},
                             {gadtools::GTCB_Checked, I.usedBlocksEnabled && I.usedBlocksOnly ? 1u : 0u}});
}

// The reaction to a new selection: the chosen partition is analysed; the
// check box is usable only for a valid bitmap, and then checked again.
void SelectImagePartition()
{
    I.analysed = false;
    // Cleared before reading, so that a failed read or an index out of range can't leave the
    // previous partition's figures in the panel.
    I.analysis = selection::PartitionAnalysis{};
    bool read = false;
    if (I.selected >= 0 && static_cast<std::size_t>(I.selected) < I.partitions.size()) {
        read = selection::ReadPartitionInfo(I.partitions[static_cast<std::size_t>(I.selected)].deviceName.c_str(),
                                            &I.record, &I.analysis) != 0;
        // Judged from the fields and not from the call's result, so the panel depends on usable
        // data, while the check box below also needs a successful read.
        I.analysed = I.record.deviceName[0] != '\0' && I.record.bytesPerSector != 0 && I.analysis.blockSize != 0;
    }
    I.usedBlocksEnabled = read && I.analysis.bitmapState == selection::kBitmapValid;
    // Only ever switches the choice on. If the analysis does not ask for it, the user's earlier
    // choice stands.
    if (I.usedBlocksEnabled && I.analysis.usedBlocksDefault)
        I.usedBlocksOnly = true;
    show_used_blocks();
}

// Returns either nothing or exactly five strings in the order of kLabels; DrawImageInfo relies on
// that to pair them with the rows.
std::vector<std::string> info_values()
{
    if (!I.analysed)
        return {};
    // Splits the type into bytes, highest first: 0x444F5303 becomes 'D', 'O', 'S' and 3.
    const std::array<exec::UBYTE, 4> id = {static_cast<exec::UBYTE>(I.analysis.dosType >> 24),
                                           static_cast<exec::UBYTE>(I.analysis.dosType >> 16),
                                           static_cast<exec::UBYTE>(I.analysis.dosType >> 8),
                                           static_cast<exec::UBYTE>(I.analysis.dosType)};
    core::BigSize size;
    // One factor is widened first so the product is made in 64 bits: 512 * 8388608 is 4294967296,
    // one more than 32 bits can hold.
    core::BigSizeSetUInt64(&size, std::uint64_t{I.analysis.blockSize} * I.analysis.blockCount);
    LONG bitmap = kMessageBitmapUnknown;
    switch (I.analysis.bitmapState) {
    case selection::kBitmapValid: bitmap = kMessageBitmapValid; break;
    case selection::kBitmapInvalid: bitmap = kMessageBitmapInvalid; break;
    case selection::kBitmapNotSupported: bitmap = kMessageBitmapNotSupported; break;
    default: break;
    }
    return {core::FormatIdString(id), image_file_system_text(I.analysis.dosType), std::to_string(I.analysis.blockSize),
            core::FormatBigSize(&size, 1), core::GetString(bitmap)};
}

// The common path for mouse and keyboard. A click has already moved the list view's own selection,
// so the gadget is told of the new row, and scrolled to it, only when a key made the change.
void select_index(LONG index, bool fromKey)
{
    I.selected = index;
    if (fromKey)
        set_attrs(I.list, {{gadtools::GTLV_Selected, static_cast<exec::IPTR>(index)},
                           {gadtools::GTLV_MakeVisible, static_cast<exec::IPTR>(index)}});
    SelectImagePartition();
    DrawImageInfo();
}

void move_selection(int step)
{
    const LONG count = static_cast<LONG>(I.partitions.size());
    if (count == 0)
        return;
    LONG next = I.selected;
    // With nothing chosen, a step down starts at the first row and a step up at the last: among 3
    // rows that gives 0 or 2.
    if (next < 0)
        next = step > 0 ? 0 : count - 1;
    else
        next = std::clamp<LONG>(next + step, 0, count - 1);
    // At either end the clamp gives the same row again, and skipping it saves reading the
    // partition anew for each repeated key.
    if (next != I.selected)
        select_index(next, true);
}

exec::UBYTE mapped_key(const intuition::IntuiMessage& m)
{
    // Key releases carry this bit; dropping them keeps one key stroke from acting twice.
    if (m.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = m.Code;
    event.ie_Qualifier = m.Qualifier;
    char buffer[2] = {};
    // MapRawKey gives the number of characters, 0 for a key without any and -1 if the buffer is
    // too small, so this one test covers both cases.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    exec::UBYTE key = static_cast<exec::UBYTE>(buffer[0]);
    // Folds ASCII letters to upper case so Shift makes no difference: 'c' and 'C' both compare as
    // 'C'.
    if (key >= 'a' && key <= 'z')
        key = static_cast<exec::UBYTE>(key - 'a' + 'A');
    return key;
}

void raw_key(const intuition::IntuiMessage& m)
{
    // Cursor keys and the wheel are matched by raw code before any keymap translation, as they
    // stand for movement and not for a character.
    switch (m.Code) {
    case keymap::RAWKEY_DOWN:
    case keymap::RAWKEY_NM_WHEEL_DOWN: move_selection(1); return;
    case keymap::RAWKEY_UP:
    case keymap::RAWKEY_NM_WHEEL_UP: move_selection(-1); return;
    default: break;
    }
    const exec::UBYTE key = mapped_key(m);
    // The shortcut fields start as 0, so leaving here also keeps an untranslatable key from
    // matching a shortcut that is not set.
    if (key == 0)
        return;
    // Return works like Ok. Ok is tested first, so it wins should two labels share a letter. Both
    // closing calls reset I, so nothing after them in this chain may use it.
    if (key == '\r' || key == I.okKey) {
        AcceptImageWindow();
    } else if (key == I.cancelKey) {
        CloseImageWindowAndRefresh();
    } else if (key == I.usedKey && I.usedBlocksEnabled) {
        I.usedBlocksOnly = !I.usedBlocksOnly;
        show_used_blocks();
    }
}

// The image entry of the same device in the list, by name without case.
selection::VolumeEntry* same_image(core::IndexedList* list, const std::string& device)
{
    // A null list counts as empty, which makes the result null as well.
    const LONG count = list ? core::CountIndexedList(list) : 0;
    for (LONG i = 0; i < count; ++i) {
        selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(i)));
        const char* name = entry ? selection::volume_entry_name(*entry) : nullptr;
        if (!entry || entry->type != selection::kVolumeImage || !name || std::strlen(name) != device.size())
            continue;
        bool equal = true;
        // The lengths are known to be equal here, so one index serves both strings. The casts
        // matter because tolower is undefined for negative values, which a plain char above 127
        // may have.
        for (std::size_t c = 0; c < device.size() && equal; ++c)
            equal = std::tolower(static_cast<unsigned char>(name[c])) == std::tolower(static_cast<unsigned char>(device[c]));
        if (equal)
            return entry;
    }
    return nullptr;
}

// Call it only once the window is closed or was never opened. The gadgets go first because they
// use the visual info and the list view still refers to labels; the assignment then destroys the
// list, its nodes and their names.
void free_window_state()
{
    gadtools::FreeGadgets(I.gadgets);
    gadtools::FreeVisualInfo(I.visualInfo);
    I = ImageWindowState{};
}

}  // namespace

const char* image_file_system_text(exec::ULONG dosType) { return selection::file_system_name(dosType); }

void OpenImageWindow()
{
    if (I.window) {
        intuition::WindowToFront(I.window);
        intuition::ActivateWindow(I.window);
        return;
    }
    I = ImageWindowState{};
    I.partitions = selection::BuildPartitionList();
    // Sized once before linking: the list stores the nodes' addresses, and a later reallocation
    // would leave it pointing at freed memory.
    I.nodes.resize(I.partitions.size());
    I.labels = std::make_unique<exec::List>();
    if (!I.labels) {
        gui::ShowRequester(kRequesterOutOfMemory, gui::MainWindow, gui::kProgramTitle,
                           core::GetString(kMessageOutOfMemory), core::GetString(kMessageButtonOk));
        EnableDeviceSelection();
        return;
    }
    for (std::size_t i = 0; i < I.partitions.size(); ++i) {
        I.nodes[i].ln_Name = I.partitions[i].label.data();
        exec::AddTail(I.labels.get(), &I.nodes[i]);
    }
    if (CreateImageWindow() && LayoutImageWindow())
        return;
    // Clears up whatever the two steps got done, even if no window was opened.
    // CloseImageWindowAndRefresh would not do here, since it enables the device selection only if
    // there was a window; hence the explicit call below.
    CloseImageWindow();
    gui::ShowRequester(kRequesterOutOfMemory, gui::MainWindow, gui::kProgramTitle, core::GetString(kMessageOutOfMemory),
                       core::GetString(kMessageButtonOk));
    EnableDeviceSelection();
}

BOOL CreateImageWindow()
{
    // The screen is locked only when there is no main window to take it from; an open main window
    // already keeps its screen alive.
    intuition::Screen* locked = gui::MainWindow ? nullptr : gui::lock_program_screen();
    intuition::Screen* screen = gui::MainWindow ? gui::MainWindow->WScreen : locked;
    if (!screen)
        return exec::FALSE;
    // Takes the height from the screen's font description, else from its opened font, else assumes
    // 8.
    const LONG screenFont = screen->Font ? screen->Font->ta_YSize : (screen->font ? screen->font->tf_YSize : 8);
    const LONG borderX = screen->WBorLeft + screen->WBorRight;
    // The title bar is as high as the top border plus the font plus one pixel: a border of 2 and a
    // font of 8 give 11.
    const LONG borderY = screen->WBorTop + screen->WBorBottom + screenFont + 1;
    I.scale = gui::window_scale(screen, kImageDesignWidth, kImageDesignHeight);
    const LONG width = sx(kImageDesignWidth) + borderX;
    const LONG height = sy(kImageDesignHeight) + borderY;
    LONG left = 0, top = 0;
    gui::place_window(screen, core::Settings.imageWindowBox, width, height, &left, &top);
    // Kept in the state because Intuition stores the pointer to a window title and does not copy
    // the text.
    I.title = core::GetString(kMessageTitle);
    // The zoomed box lies at the left edge just below the screen's bar and is only as high as the
    // title bar, so zooming folds the window up.
    I.zoom[1] = static_cast<exec::WORD>(screen->BarHeight + 1);
    I.zoom[2] = 300;
    I.zoom[3] = static_cast<exec::WORD>(screen->WBorTop + screenFont + 1);
    using exec::IPTR;
    using exec::TagItem;
    const auto title = reinterpret_cast<IPTR>(I.title.c_str());
    // Minimum and maximum equal the opening size, as the gadget layout is computed once and does
    // not follow a resize.
    I.window = intuition::OpenWindowTags(
        nullptr, TagItem{intuition::WA_Left, static_cast<IPTR>(left)}, TagItem{intuition::WA_Top, static_cast<IPTR>(top)},
        TagItem{intuition::WA_Width, static_cast<IPTR>(width)}, TagItem{intuition::WA_Height, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MinWidth, static_cast<IPTR>(width)},
        TagItem{intuition::WA_MinHeight, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MaxWidth, static_cast<IPTR>(width)},
        TagItem{intuition::WA_MaxHeight, static_cast<IPTR>(height)}, TagItem{intuition::WA_IDCMP, kImageWindowIdcmp},
        TagItem{intuition::WA_Title, title}, TagItem{intuition::WA_ScreenTitle, title},
        TagItem{intuition::WA_DragBar, 1}, TagItem{intuition::WA_DepthGadget, 1}, TagItem{intuition::WA_CloseGadget, 1},
        TagItem{intuition::WA_Activate, 1}, TagItem{intuition::WA_SmartRefresh, 1},
        TagItem{intuition::WA_Zoom, reinterpret_cast<IPTR>(I.zoom)}, TagItem{intuition::WA_NewLookMenus, 1},
        TagItem{intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT},
        TagItem{intuition::WA_PubScreen, reinterpret_cast<IPTR>(screen)});
    // Released only after the attempt to open: until a window is on the screen, the lock is what
    // keeps it from closing.
    gui::unlock_program_screen(locked);
    if (!I.window)
        return exec::FALSE;
    I.rp = I.window->RPort;
    I.visualInfo = gadtools::GetVisualInfo(I.window->WScreen);
    if (gui::MenuStrip)
        intuition::SetMenuStrip(I.window, gui::MenuStrip);
    // From here on the window's messages reach the two handlers; CloseImageWindow must clear the
    // slot before the port goes away with the window.
    gui::SetWindowPortSlot(gui::Slot::ImageWindow, I.window->UserPort, HandleImageWindowMessage,
                           HandleImageWindowRefresh);
    graphics::SetFont(I.rp, I.scale.font);
    // Missing visual info counts as failure although the window is open by now, so the caller has
    // to close it.
    return I.visualInfo ? exec::TRUE : exec::FALSE;
}

BOOL LayoutImageWindow()
{
    if (!I.window)
        return exec::FALSE;
    graphics::SetFont(I.rp, I.scale.font);
    // Reads back the font just set, so the gadget texts use the same one as the panel.
    graphics::AskFont(I.rp, &I.textAttr);
    I.previous = gadtools::CreateContext(&I.gadgets);
    const char* used = core::GetString(kMessageUsedBlocks);
    const char* ok = core::GetString(kMessageOk);
    const char* cancel = core::GetString(kMessageCancel);
    const LONG inner = sx(kImageDesignWidth);
    I.list = make(gadtools::LISTVIEW_KIND, sx(10), sy(10), sx(150), sy(80), kGadgetImageList, nullptr, 0,
                  {{gadtools::GTLV_Labels, reinterpret_cast<exec::IPTR>(I.labels.get())},
                   {gadtools::GTLV_ShowSelected, 0}});
    // Aligned to the right edge of the panel: unscaled, 450 - 10 - 26 is 414 and the box ends at
    // 440, as the panel does with 170 + 270. It starts disabled because no partition is chosen
    // yet.
    I.usedBlocks = make(gadtools::CHECKBOX_KIND, inner - sx(10) - sx(26), sy(94), sx(26), sy(11), kGadgetUsedBlocksOnly,
                        used, gadtools::PLACETEXT_LEFT, {{gadtools::GTCB_Scaled, 1}, {gadtools::GA_Disabled, 1}});
    // The width left over by two buttons is shared as one quarter, one half and one quarter.
    // Unscaled, 290 is left, so Ok starts at 72 and Cancel at 217 + 80 = 297.
    const LONG free = inner - 2 * sx(80);
    Gadget* okGadget =
        make(gadtools::BUTTON_KIND, free / 4, sy(116), sx(80), sy(12), kGadgetImageOk, ok, gadtools::PLACETEXT_IN, {});
    Gadget* cancelGadget = make(gadtools::BUTTON_KIND, free * 3 / 4 + sx(80), sy(116), sx(80), sy(12),
                                kGadgetImageCancel, cancel, gadtools::PLACETEXT_IN, {});
    // Checked before the gadgets are attached, so on failure the window never holds an incomplete
    // chain.
    if (!I.list || !I.usedBlocks || !okGadget || !cancelGadget)
        return exec::FALSE;
    I.okKey = gui::GetShortcutKey(ok);
    I.cancelKey = gui::GetShortcutKey(cancel);
    I.usedKey = gui::GetShortcutKey(used);
    // Position 0xFFFF appends after the existing gadgets and -1 takes the whole chain. The window
    // refers to the gadgets from now on, so they may be freed only after it is closed.
    intuition::AddGList(I.window, I.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(I.gadgets, I.window, nullptr, -1);
    // GadTools requires this call once after its gadgets are added to an open window, for the
    // parts that RefreshGList does not draw.
    gadtools::GT_RefreshWindow(I.window, nullptr);
    DrawImageInfo();
    return exec::TRUE;
}

void DrawImageInfo()
{
    if (!I.window)
        return;
    graphics::RastPort* rp = I.rp;
    const LONG x = I.window->BorderLeft + sx(kPanelLeft);
    const LONG y = I.window->BorderTop + sy(kPanelTop);
    const LONG w = sx(kImageDesignWidth - 10 - kPanelLeft);
    const LONG h = sy(kPanelHeight);
    graphics::SetAPen(rp, gui::GuiPens.background);
    // Wipes the inside of the frame first, otherwise a shorter value would leave the remains of a
    // longer one beside it.
    graphics::RectFill(rp, x + 2, y + 1, x + w - 3, y + h - 2);
    gui::DrawBevelBox(rp, x, y, w, h, exec::FALSE);
    graphics::TextFont* font = I.scale.font;
    // Text is positioned by its baseline and not by its top, so this is added to each row's y.
    const LONG baseline = font ? font->tf_Baseline : 6;
    const std::vector<std::string> values = info_values();
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        const LONG rowY = y + sy(kRows[row]) + baseline;
        gui::DrawShadowString(rp, x + sx(5), rowY, core::GetString(kLabels[row]), -1);
        // The labels are drawn in any case; without an analysis the values are empty and the right
        // side stays blank.
        if (row < values.size()) {
            const std::string& value = values[row];
            // Measured in the current font to align the value right: in a panel 270 wide with a
            // margin of 5, a text of 40 starts at 225.
            const LONG width = graphics::TextLength(rp, value.c_str(), static_cast<ULONG>(value.size()));
            gui::DrawShadowString(rp, x + w - sx(5) - width, rowY, value.c_str(), -1);
        }
    }
}

void HandleImageWindowMessage(intuition::IntuiMessage* message)
{
    // Copied before the reply, since the message belongs to Intuition again afterwards and may be
    // reused. The rest of the method works on the copy.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!I.window)
        return;
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        // Limits drawing to the damaged areas; the matching end call with TRUE marks them as
        // repaired. The pair is needed even if nothing were drawn.
        gadtools::GT_BeginRefresh(I.window);
        DrawImageInfo();
        gadtools::GT_EndRefresh(I.window, exec::TRUE);
        break;
    case intuition::IDCMP_GADGETUP: {
        const UWORD id = m.IAddress ? static_cast<Gadget*>(m.IAddress)->GadgetID : 0;
        switch (id) {
        case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
        case kGadgetImageOk: AcceptImageWindow(); break;
        case kGadgetImageCancel: CloseImageWindowAndRefresh(); break;
        // For a list view, Code holds the number of the clicked row, which is also the index into
        // partitions.
        case kGadgetImageList: select_index(static_cast<LONG>(m.Code), false); break;
        // GadTools has already toggled the box, so its new state is read from the gadget and not
        // flipped here.
        case kGadgetUsedBlocksOnly: I.usedBlocksOnly = (static_cast<Gadget*>(m.IAddress)->Flags & intuition::GFLG_SELECTED) != 0; break;
        default: break;
        }
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW: CloseImageWindowAndRefresh(); break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_RAWKEY: raw_key(m); break;
    default: break;
    }
}

// Repairs the display and nothing more: other messages are answered and dropped, so no key or
// gadget acts by this route.
void HandleImageWindowRefresh(intuition::IntuiMessage* message)
{
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && I.window) {
        gadtools::GT_BeginRefresh(I.window);
        DrawImageInfo();
        gadtools::GT_EndRefresh(I.window, exec::TRUE);
    }
}

void AcceptImageWindow()
{
    // If any of these is missing, no entry is made, but the window still closes below.
    if (I.window && I.selected >= 0 && I.analysed && I.analysis.blockCount && I.analysis.blockSize) {
        const std::string device = I.partitions[static_cast<std::size_t>(I.selected)].deviceName;
        core::IndexedList* list = selection::BackupVolumeList;
        selection::VolumeEntry* old = same_image(list, device);
        const ImageEntryBuilder build = entry_builder ? entry_builder : selection::AddImageEntry;
        // The new entry first: a failure leaves the old one where it was.
        selection::VolumeEntry* made = build(device.c_str(), I.usedBlocksOnly ? exec::TRUE : exec::FALSE, list, old);
        if (made && list) {
            if (old) {
                // Unlinked before it is freed, so the list never holds a dead node. The old entry
                // leaves before the new one is added, so the index below already counts without
                // it.
                core::UnlinkIndexedNode(list, &old->head);
                selection::free_volume_entry(old);
            }
            const LONG index = core::AddIndexedNode(list, &made->head);
            // A negative index means the list did not take the entry, so it still belongs to this
            // method and is freed here.
            if (index < 0) {
                selection::free_volume_entry(made);
            } else {
                selection::SetVolumeListSelection(index);
                RefreshSelectionDisplay();
            }
        } else if (made) {
            selection::free_volume_entry(made);
        }
    }
    CloseImageWindowAndRefresh();
}

void CloseImageWindow()
{
    intuition::Window* w = I.window;
    if (w) {
        // Intuition wants the menu strip taken off before a window closes; the strip itself is
        // shared and lives on.
        if (w->MenuStrip)
            intuition::ClearMenuStrip(w);
        gui::ClearWindowPortSlot(gui::Slot::ImageWindow);
        intuition::CloseWindow(w);
    }
    free_window_state();
}

void CloseImageWindowAndRefresh()
{
    // Remembered first because CloseImageWindow resets the state. A second call finds no window
    // and leaves the device selection alone.
    const bool wasOpen = I.window != nullptr;
    CloseImageWindow();
    if (wasOpen)
        EnableDeviceSelection();
}

void SnapshotImageWindow(BOOL on)
{
    if (!I.window)
        return;
    core::WindowBox& box = core::Settings.imageWindowBox;
    gui::snapshot_window_box(I.window, box, on, false);
}

ImageWindowView image_window_view()
{
    ImageWindowView view;
    view.open = I.window != nullptr;
    for (const selection::PartitionListEntry& entry : I.partitions)
        view.labels.push_back(entry.label);
    view.selected = I.selected;
    view.usedBlocksEnabled = I.usedBlocksEnabled;
    // Same rule as in show_used_blocks, so the view reports the tick as drawn and not the stored
    // choice.
    view.usedBlocksChecked = I.usedBlocksEnabled && I.usedBlocksOnly;
    view.info = info_values();
    return view;
}

intuition::Window* image_window() { return I.window; }
void set_image_entry_builder(ImageEntryBuilder builder) { entry_builder = builder; }

void install_image_window()
{
    // Registers the plain CloseImageWindow, so closing through this hook does not enable the
    // device selection.
    gui::set_display_window(gui::DisplayWindow::Image, CloseImageWindow, SnapshotImageWindow);
}

}  // namespace windows
