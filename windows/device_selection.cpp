// The device-selection window: entry, take-over of the MainWindow, build,
// events and shortcuts, ghosting, exit, the return from a run and the
// position memory.
#include "windows/device_selection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "gui/startup.h"
#include "platform/dos/dos_list.h"
#include "platform/keymap/keymap.h"
#include "selection/path_entries.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection_state.h"
#include "windows/image_window.h"
#include "windows/later_windows.h"
#include "windows/medium_choice.h"
#include "windows/run_control.h"
#include "windows/volume_list_view.h"

namespace windows {

// Two pointers tell the window's state: no window means closed, a window without gadgets means
// handed over to a run or another panel, and both together mean that the selection is built.
// Functions here test these pointers before they draw or close.
DeviceSelectionWindowState DS;
exec::Message* PendingControlRequest = nullptr;

namespace {

using gui::MenuCommand;

constexpr LONG kMessageTitle = 60;
constexpr LONG kMessageModeBackup = 61;     // 62 restore, 63 compare
constexpr LONG kMessageStartBackup = 77;    // 78 restore, 79 compare
constexpr LONG kMessageCancel = 80;
constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageBadVolume = 19;
constexpr LONG kMessageVolumeMissing = 20;
constexpr LONG kMessageNotFileSystem = 21;
constexpr LONG kMessageOk = 0;
constexpr ULONG kRequesterOutOfMemory = 0x700001;
constexpr ULONG kRequesterLocal = 0x800000;
constexpr LONG kListCapacity = 10;
constexpr LONG kListGrowStep = 5;
constexpr std::size_t kListTextSize = 401;  // the destination string's 400 characters

// The shortcut table, in the order the keys are tested: the first match acts.
enum class Shortcut {
    Disks, File, Device, Drive, SelectFile, Verify, Path, Settings, Directory, ListText, Start, Cancel,
    SelectDestination, Filter, Image, Quenvidor,
};
struct ShortcutRow {
    // A pointer to member, so the table can be constant while the keys themselves come from the
    // gadget labels when the window is built.
    UBYTE ShortcutKeys::*key;  // null: the drive digits 0 to 3
    Shortcut action;
};
constexpr ShortcutRow kShortcuts[] = {
    {&ShortcutKeys::disks, Shortcut::Disks},
    {&ShortcutKeys::file, Shortcut::File},
    {&ShortcutKeys::device, Shortcut::Device},
    {nullptr, Shortcut::Drive},
    {&ShortcutKeys::selectFile, Shortcut::SelectFile},
    {&ShortcutKeys::verify, Shortcut::Verify},
    {&ShortcutKeys::path, Shortcut::Path},
    {&ShortcutKeys::settings, Shortcut::Settings},
    {&ShortcutKeys::directory, Shortcut::Directory},
    {&ShortcutKeys::listText, Shortcut::ListText},
    {&ShortcutKeys::start, Shortcut::Start},
    {&ShortcutKeys::cancel, Shortcut::Cancel},
    {&ShortcutKeys::selectDestination, Shortcut::SelectDestination},
    {&ShortcutKeys::filter, Shortcut::Filter},
    {&ShortcutKeys::image, Shortcut::Image},
    {&ShortcutKeys::quenvidor, Shortcut::Quenvidor},
};

// Rows whose gadget does not exist in the current mode hold key 0. The early return keeps an
// unmapped key, which is 0 too, from matching one of them.
std::optional<Shortcut> shortcut_of(UBYTE key, const ShortcutKeys& keys)
{
    if (key == 0)
        return std::nullopt;
    for (const ShortcutRow& row : kShortcuts) {
        // The digits are tested at the Drive row's place in the table, so an earlier row whose
        // label claims '2' would win over drive 2.
        if (row.key ? keys.*row.key == key : key >= '0' && key <= '3')
            return row.action;
    }
    return std::nullopt;
}

std::string WindowTitle;            // kept while the window shows it
intuition::Requester Blocker{};     // the invisible requester over the window
// Whether Blocker is up, which keeps Request and EndRequest paired when block_window is called
// twice with the same value.
bool Blocked = false;

bool backup_mode() { return DS.mode == selection::kModeBackup; }

void set_menu(MenuCommand command, bool enable)
{
    gui::SetMenuEntryEnabled(gui::MenuStrip, command, enable ? exec::TRUE : exec::FALSE);
}

void fill_inner(intuition::Window* w)
{
    graphics::SetAPen(w->RPort, gui::GuiPens.background);
    graphics::SetDrMd(w->RPort, graphics::JAM2);
    // RectFill includes both corners, hence the - 1: with a width of 640 and a right border of 4
    // the last column filled is 635.
    graphics::RectFill(w->RPort, w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1,
                       w->Height - w->BorderBottom - 1);
}

// A zipped window is little more than its title bar. With a top border of 11, any height below 16
// counts as zipped.
bool is_zipped(const intuition::Window* w) { return w->Height < w->BorderTop + 5; }

// Switches between the two sizes. Intuition changes the window later, so the wait is needed before
// anyone reads its new measures.
void zip(intuition::Window* w)
{
    intuition::ZipWindow(w);
    gui::WaitChangeWindow(w);
}

// Both parts are tested, so a selection with 0 kilobytes but some bytes still counts as one.
bool selected_total()
{
    return SelectionTotals.totalBytes.kilobytes != 0 || SelectionTotals.totalBytes.bytes != 0;
}

// The lists of the mode, made on first use; the backup list is read from
// the DOS list again on every entry.
bool prepare_lists(LONG mode)
{
    if (mode == selection::kModeBackup) {
        set_menu(MenuCommand::RecordFilter, true);
        gui::reportMode = 1;
        if (!selection::BackupVolumeList) {
            selection::BackupVolumeList = core::CreateIndexedList(nullptr, kListCapacity, kListGrowStep);
            if (!selection::BackupVolumeList)
                return false;
        }
        selection::CurrentVolumeList = selection::BackupVolumeList;
        core::IndexedList* rebuilt = nullptr;
        // The module's list pointers (the current one too) move to the new list.
        return selection::BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), selection::BackupVolumeList,
                                          &rebuilt) != 0;
    }
    // Restore and compare share one list, and it is kept as it is when the window is entered
    // again.
    gui::reportMode = mode;
    if (!selection::RestoreVolumeList) {
        selection::RestoreVolumeList = core::CreateIndexedList(nullptr, kListCapacity, kListGrowStep);
        if (!selection::RestoreVolumeList)
            return false;
    }
    selection::CurrentVolumeList = selection::RestoreVolumeList;
    return true;
}

// After a run: the lists are used as they are, and only made when missing.
bool prepare_lists_for_return(LONG mode)
{
    if (mode == selection::kModeBackup) {
        set_menu(MenuCommand::RecordFilter, true);
        gui::reportMode = 1;
        if (!selection::BackupVolumeList) {
            selection::BackupVolumeList = core::CreateIndexedList(nullptr, kListCapacity, kListGrowStep);
            core::IndexedList* rebuilt = nullptr;
            if (!selection::BackupVolumeList ||
                !selection::BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), selection::BackupVolumeList,
                                            &rebuilt))
                return false;
        }
        selection::CurrentVolumeList = selection::BackupVolumeList;
        return true;
    }
    gui::reportMode = mode;
    if (!selection::RestoreVolumeList)
        selection::RestoreVolumeList = core::CreateIndexedList(nullptr, kListCapacity, kListGrowStep);
    // Assigned before the test, so both pointers are null when the list could not be made; the
    // caller then goes back to the start panel.
    selection::CurrentVolumeList = selection::RestoreVolumeList;
    return selection::RestoreVolumeList != nullptr;
}

// The box for the window's font, computed once at entry.
void choose_scale(intuition::Window* w)
{
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    const DeviceSelectionBox box =
        device_selection_box(font, gui::Topaz8Font, w->BorderLeft + w->BorderRight, w->BorderTop + w->BorderBottom,
                             w->WScreen->Width, w->WScreen->Height);
    DS.scale.x = box.scaleX;
    DS.scale.y = box.scaleY;
    // Topaz is used when the box in the window's own font would not fit the screen, and also when
    // there is no font at all.
    DS.scale.font = box.topaz || !font ? gui::Topaz8Font : font;
}

// Works from DS.scale, so choose_scale must have run. The size is always calculated; only the
// position can come from the settings, where a left of -1 means that none is stored.
void resize_to_box(intuition::Window* w, bool stored)
{
    const LONG width = sx(kDesignWidth) + w->BorderLeft + w->BorderRight;
    const LONG height = sy(kDesignHeight) + w->BorderTop + w->BorderBottom;
    const core::WindowBox& box = gui::window_box(core::WindowBoxIndex::DeviceSelection);
    // Keeps the window's centre in place: left 100 and width 400 growing to 600 gives 100 + (400 -
    // 600) / 2 = 0.
    LONG left = w->LeftEdge + (w->Width - width) / 2;
    LONG top = w->TopEdge + (w->Height - height) / 2;
    if (stored && box.left != -1) {
        left = box.left;
        top = box.top;
    }
    intuition::ChangeWindowBox(w, left, top, width, height);
    gui::WaitChangeWindow(w);
}

// Clears each gadget pointer and the shortcut keys along with the list, so window_up turns false,
// set_disabled skips the old gadgets and no key reaches them. It can be called again when nothing
// is left.
void free_gadgets()
{
    stop_list_scroll();
    // Intuition still walks the list while it hangs on the window, so it must come off before
    // GadTools frees it.
    if (DS.window && DS.gadgets)
        intuition::RemoveGList(DS.window, DS.gadgets, -1);
    gadtools::FreeGadgets(DS.gadgets);
    DS.gadgets = nullptr;
    DS.previous = nullptr;
    DS.start = DS.cancel = DS.directory = DS.listText = DS.filter = DS.image = DS.quenvidor = nullptr;
    DS.selectDestination = DS.scroller = DS.medium = DS.verify = DS.path = DS.selectFile = DS.settings = nullptr;
    DS.drives = {};
    DS.keys = ShortcutKeys{};
}

// The close comes first because it gives the shared window back before the start panel is set up.
void leave_to_start_panel()
{
    CloseDeviceSelectionWindow();
    gui::ResetToStartPanel();
}

void redraw_contents()
{
    // After a hand-over the window shows something else, which these drawings would overwrite.
    if (!window_up())
        return;
    DrawMediumFrames();
    DrawVolumeListHeader();
    DrawSummaryFrame();
    DrawSelectionSummary();
}

void refresh_window()
{
    // The begin and end calls are made even when redraw_contents draws nothing; without them the
    // window's damage would stay marked.
    gadtools::GT_BeginRefresh(DS.window);
    redraw_contents();
    gadtools::GT_EndRefresh(DS.window, exec::TRUE);
}

// After a destination or the list changed: the totals and everything that shows them.
void redraw_after_destination()
{
    if (!window_up())
        return;
    // The totals come first, since the summary drawn below shows them.
    ComputeSelectionTotals();
    DrawSummaryFrame();
    DrawSelectionSummary();
    DrawVolumeListHeader();
    UpdateDestinationGadget();
    DrawDeviceInfoLine();
}

bool checked(intuition::Gadget* gadget)
{
    // Starts at 0, so a gadget that yields no value counts as unchecked.
    exec::IPTR on = 0;
    gadtools::GT_GetGadgetAttrs(gadget, DS.window, nullptr, exec::TagItem{gadtools::GTCB_Checked,
                                                                         reinterpret_cast<exec::IPTR>(&on)});
    return on != 0;
}

void set_checked(intuition::Gadget* gadget, bool on)
{
    if (gadget && window_up())
        gadtools::GT_SetGadgetAttrs(gadget, DS.window, nullptr, exec::TagItem{gadtools::GTCB_Checked, on ? 1u : 0u});
}

void start()
{
    PendingControlRequest = nullptr;
    if (backup_mode())
        StartBackupFromSelection();
    else
        StartRestoreFromSelection();
}

void select_destination()
{
    selection::VolumeEntry* entry = DS.list.selected;
    if (!entry)
        return;
    LONG error = 0;
    if (selection::AskVolumeDestination(entry, exec::TRUE, &error))
        redraw_after_destination();
}

void filter()
{
    if (!backup_mode() || DS.ghosted)
        return;
    // The window is ghosted before the next step opens its own window, so the list cannot change
    // underneath it; EnableDeviceSelection undoes this.
    DisableDeviceSelection();
    ChooseAndRunFilter();
}

void image()
{
    if (!backup_mode() || DS.ghosted)
        return;
    DisableDeviceSelection();
    OpenImageWindow();
}

// The assign string: a device or volume name opens that entry.
void assign_text()
{
    std::array<char, kListTextSize> text{};
    const char* typed = gadget_text(DS.listText);
    // The text belongs to the gadget and is lost when the string is emptied below, so it is copied
    // first. Longer input is cut to 400 characters.
    std::snprintf(text.data(), text.size(), "%s", typed);
    gadtools::GT_SetGadgetAttrs(DS.listText, DS.window, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>("")});
    if (!text[0])
        return;
    // The search works on the buffer itself, so this copy keeps the name as typed for the message.
    const std::string shown = text.data();
    const LONG index = selection::FindOrAddDevice(text.data(), selection::CurrentVolumeList);
    if (index >= 0) {
        SetVolumeListSelection(index);
        DisableDeviceSelection();
        selection::OpenSelectWindowForVolume(DS.list.selected);
        return;
    }
    LONG message = 0;
    ULONG kind = kRequesterLocal;
    switch (index) {
    case selection::kFindBadName: message = kMessageBadVolume; break;
    case selection::kFindNotFound: message = kMessageVolumeMissing; break;
    case selection::kFindNotFileSystem: message = kMessageNotFileSystem; break;
    case selection::kFindNoMemory: message = kMessageOutOfMemory; kind = kRequesterOutOfMemory; break;
    default: return;
    }
    // The memory message is used as it stands, while the others take the typed name as an
    // argument. That argument is a bare pointer, so shown must live until the text has been
    // formatted.
    const std::string said = message == kMessageOutOfMemory
                                 ? std::string(core::GetString(message))
                                 : core::FormatCatalogString(message, std::array<exec::IPTR, 1>{
                                                                          reinterpret_cast<exec::IPTR>(shown.c_str())});
    gui::ShowRequester(kind, DS.window, gui::kProgramTitle, said.c_str(), core::GetString(kMessageOk));
}

// The destination string; typed with no entry selected, it is ignored.
void destination_text()
{
    selection::VolumeEntry* entry = DS.list.selected;
    if (!entry)
        return;
    // Copied because the redraw after a change updates this same gadget, and its buffer may not
    // outlast that.
    const std::string text = gadget_text(DS.listText);
    LONG error = 0;
    if (selection::SetVolumeDestination(entry, text.c_str(), exec::TRUE, &error))
        redraw_after_destination();
}

// The keyboard's way to a drive: the setting is flipped first and the checkbox made to follow.
// With the mouse it is the other way round, as the checkbox has already changed when gadget_up
// reads it.
void toggle_drive(std::size_t drive)
{
    if (!FloppyDrivePresent[drive])
        return;
    UWORD& flag = core::Settings.floppyDrives[drive];
    flag = flag ? 0 : 1;
    set_checked(DS.drives[drive], flag != 0);
}

// What one shortcut does; medium gets the new medium or stays -1.
void run_shortcut(Shortcut action, UBYTE key, LONG* medium)
{
    // Keys arrive even when their gadgets are disabled, so actions that a ghosted window must
    // refuse test DS.ghosted themselves. The medium is only noted here;
    // HandleDeviceSelectionMessage applies it after the action.
    switch (action) {
    case Shortcut::Disks: *medium = 0; break;
    case Shortcut::File: *medium = 1; break;
    case Shortcut::Device: *medium = 2; break;
    case Shortcut::Drive:
        // shortcut_of lets only '0' to '3' through to this case, so the index stays within 0 to 3:
        // '2' - '0' is 2.
        toggle_drive(static_cast<std::size_t>(key - '0'));
        *medium = 0;
        break;
    case Shortcut::SelectFile:
        SelectTargetFile();
        *medium = 1;
        break;
    case Shortcut::Verify:
        core::Settings.verifyFloppies = core::Settings.verifyFloppies ? 0 : 1;
        set_checked(DS.verify, core::Settings.verifyFloppies != 0);
        *medium = 0;
        break;
    case Shortcut::Path:
        intuition::ActivateGadget(DS.path, DS.window, nullptr);
        *medium = 1;
        break;
    case Shortcut::Settings:
        *medium = 2;
        gui::OpenStreamerSettings();
        break;
    case Shortcut::Directory:
        if (DS.ghosted)
            break;
        if (backup_mode())
            selection::AddPathEntry();
        else
            ReadBackupDirectoryFromSelection();
        break;
    case Shortcut::ListText:
        // A backup can always take a typed name unless the window is ghosted; the other modes need
        // at least one list entry to give a destination to.
        if (backup_mode() ? !DS.ghosted : DS.list.count > 0)
            intuition::ActivateGadget(DS.listText, DS.window, nullptr);
        break;
    case Shortcut::Start:
        // Repeats the rule behind the disabled Start gadget, which a key press would otherwise get
        // round.
        if (!DS.ghosted && selected_total())
            start();
        break;
    case Shortcut::Cancel:
        if (!DS.ghosted)
            leave_to_start_panel();
        break;
    case Shortcut::SelectDestination:
        if (!backup_mode())
            select_destination();
        break;
    case Shortcut::Filter: filter(); break;
    case Shortcut::Image: image(); break;
    case Shortcut::Quenvidor:
        if (!DS.ghosted)
            AddVideoProjectEntry();
        break;
    }
}

// Gives the key as a capital letter, so 'd' and 'D' find the same shortcut, or 0 for a key release
// and for keys without a character. The user's keymap decides which character a raw code stands
// for.
UBYTE mapped_key(const intuition::IntuiMessage& message)
{
    if (message.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = message.Code;
    event.ie_Qualifier = message.Qualifier;
    char buffer[2] = {};
    // MapRawKey returns the number of characters, or -1 when they do not fit. Both 0 and -1 mean
    // no key here, and of two characters the first counts.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    UBYTE key = static_cast<UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<UBYTE>(key - 'a' + 'A');
    return key;
}

// Carries out a released gadget's action. As in run_shortcut, the medium is only noted for the
// caller.
void gadget_up(UWORD id, UWORD code, LONG* medium)
{
    switch (id) {
    case kGadgetListScroller: SetVolumeListTop(code); break;
    case kGadgetDirectory:
        if (backup_mode())
            selection::AddPathEntry();
        else
            ReadBackupDirectoryFromSelection();
        break;
    case kGadgetListText:
        if (backup_mode())
            assign_text();
        else
            destination_text();
        break;
    case kGadgetStart:
        // A click can already be queued when the gadget is disabled, so the state is tested again
        // here.
        if (!DS.ghosted)
            start();
        break;
    case kGadgetCancel:
        if (!DS.ghosted)
            leave_to_start_panel();
        break;
    case kGadgetFirstDrive:
    case kGadgetFirstDrive + 1:
    case kGadgetFirstDrive + 2:
    case kGadgetFirstDrive + 3: {
        const std::size_t drive = id - kGadgetFirstDrive;
        core::Settings.floppyDrives[drive] = checked(DS.drives[drive]) ? 1 : 0;
        *medium = 0;
        break;
    }
    case kGadgetVerify:
        core::Settings.verifyFloppies = checked(DS.verify) ? 1 : 0;
        *medium = 0;
        break;
    case kGadgetPath:
        // Text too long for the setting is cut and stays terminated. The medium was already
        // switched to 1 when the gadget was pressed, so it is not touched here.
        std::snprintf(core::Settings.backupPath.data(), core::Settings.backupPath.size(), "%s", gadget_text(DS.path));
        break;
    case kGadgetSelectFile:
        SelectTargetFile();
        *medium = 1;
        break;
    case kGadgetSettings:
        *medium = 2;
        gui::OpenStreamerSettings();
        break;
    case kGadgetSelectDestination: select_destination(); break;
    case kGadgetFilter: filter(); break;
    case kGadgetImage: image(); break;
    case kGadgetQuenvidor: AddVideoProjectEntry(); break;
    case gui::kSnapshotGadgetId: gui::SnapshotWindows(exec::TRUE); break;
    default: break;
    }
}

// -1 leaves the medium as it is. The setting is stored in any case, but the gadget is set only
// while the window is still up, since the action before may have closed it.
void show_medium(LONG medium)
{
    if (medium < 0)
        return;
    core::Settings.medium = static_cast<UBYTE>(medium);
    if (window_up())
        gadtools::GT_SetGadgetAttrs(DS.medium, DS.window, nullptr,
                                    exec::TagItem{gadtools::GTMX_Active, static_cast<exec::IPTR>(medium)});
}

// EndRequest needs the window the request was made on, so the block has to be lifted before
// DS.window is cleared; CloseDeviceSelectionWindow keeps to that order.
void block_window(bool on)
{
    if (on && !Blocked && DS.window) {
        intuition::InitRequester(&Blocker);
        Blocked = intuition::Request(&Blocker, DS.window) != 0;
    } else if (!on && Blocked) {
        intuition::EndRequest(&Blocker, DS.window);
        Blocked = false;
    }
}

void enter_device_selection_hook(WORD mode) { EnterDeviceSelection(mode); }

}  // namespace

// The third test matters during a run: once another panel has put its own handler or port in the
// slot's place, this window must not be drawn on, even with window and gadgets still present.
bool window_up()
{
    return DS.window && DS.gadgets && gui::WindowPortSlot(gui::Slot::DeviceSelection) == DS.window->UserPort;
}

// Adds one gadget behind DS.previous. Without a context, or after free_gadgets, there is no chain
// to add to and the result is null, so callers can test their gadgets together at the end.
intuition::Gadget* make_gadget(ULONG kind, LONG left, LONG top, LONG width, LONG height, UWORD id, const char* label,
                               ULONG flags, const exec::TagItem* tags)
{
    if (!DS.previous)
        return nullptr;
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<WORD>(left);
    ng.ng_TopEdge = static_cast<WORD>(top);
    ng.ng_Width = static_cast<WORD>(width);
    ng.ng_Height = static_cast<WORD>(height);
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &DS.textAttr;
    ng.ng_GadgetID = id;
    ng.ng_Flags = flags;
    ng.ng_VisualInfo = DS.visualInfo;
    // The underscore tag goes in front of the caller's tags; it makes GadTools underline the
    // label's shortcut character instead of printing the '_'.
    std::vector<exec::TagItem> all{{gadtools::GT_Underscore, '_'}};
    for (const exec::TagItem* t = tags; t && t->ti_Tag != exec::TAG_DONE; ++t)
        all.push_back(*t);
    all.push_back({exec::TAG_DONE, 0});
    intuition::Gadget* made = gadtools::CreateGadgetA(kind, DS.previous, &ng, all.data());
    // The chain moves on only after a success, so a failed gadget leaves it whole and free_gadgets
    // can release everything made before.
    if (made)
        DS.previous = made;
    return made;
}

// Gadgets that the current mode does not have are null and are skipped, so callers need not ask
// for the mode.
void set_disabled(intuition::Gadget* gadget, bool disabled)
{
    if (gadget && DS.window)
        gadtools::GT_SetGadgetAttrs(gadget, DS.window, nullptr, exec::TagItem{gadtools::GA_Disabled, disabled ? 1u : 0u});
}

// Never returns null. The text is still the gadget's own, so it must be copied if it has to
// outlast a change to the gadget.
const char* gadget_text(intuition::Gadget* gadget)
{
    exec::IPTR text = 0;
    if (!gadget || !gadtools::GT_GetGadgetAttrs(gadget, DS.window, nullptr,
                                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&text)}))
        return "";
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Calculates only, with no window needed. Scales are in thousandths of the design size: an 8 by 16
// font against an 8 by 8 Topaz gives 1000 across and 2000 down. Without a font the box's initial
// scales are used.
DeviceSelectionBox device_selection_box(const graphics::TextFont* font, const graphics::TextFont* topaz, LONG borderX,
                                        LONG borderY, LONG screenWidth, LONG screenHeight)
{
    DeviceSelectionBox box;
    const LONG topazX = topaz && topaz->tf_XSize ? topaz->tf_XSize : 8;
    const LONG topazY = topaz && topaz->tf_YSize ? topaz->tf_YSize : 8;
    if (font) {
        // A narrow font does not shrink the box below 800: 6 pixels against 8 would give 750 and
        // is raised.
        box.scaleX = std::max<LONG>(font->tf_XSize * 1000 / topazX, 800);
        box.scaleY = std::max<LONG>(font->tf_YSize * 1000 / topazY, 800);
    }
    // Rounds to the nearest pixel by adding 500 before the division. Being functions, these two
    // give new values after the scales change below.
    auto width = [&] { return (kDesignWidth * box.scaleX + 500) / 1000 + borderX; };
    auto height = [&] { return (kDesignHeight * box.scaleY + 500) / 1000 + borderY; };
    // One side too large is enough to fall back on both axes to the design size with Topaz. The
    // result is not tested against the screen again.
    if (width() > screenWidth || height() > screenHeight) {
        box.scaleX = box.scaleY = 1000;
        box.topaz = true;
    }
    box.width = width();
    box.height = height();
    return box;
}

// The window is entered afresh only when nobody uses it; otherwise it just comes to the front and
// the mode asked for is not applied.
void EnterDeviceSelection(WORD mode)
{
    // A run's panel or the select window has the window: only to the front.
    if (DS.window && !DS.gadgets) {
        intuition::WindowToFront(DS.window);
        return;
    }
    if ((gui::backup_run_active() || gui::restore_run_active()) && gui::MainWindow) {
        intuition::WindowToFront(gui::MainWindow);
        return;
    }
    if (DS.window) {
        intuition::WindowToFront(DS.window);
        return;
    }
    // The lists come before the window is taken, so a failure here has nothing to close. Later
    // failures go through leave_to_start_panel, which also gives the window back.
    if (!prepare_lists(mode)) {
        gui::ResetToStartPanel();
        return;
    }
    if (!PrepareDeviceSelectionWindow(mode)) {
        leave_to_start_panel();
        return;
    }
    DS.list.cursor = 0;
    DS.list.top = 0;
    core::NamedNode* first = core::GetIndexedNode(selection::CurrentVolumeList, 0);
    DS.list.selected = first ? selection::volume_entry_of(first) : nullptr;
    // Needed before the build, because the Start gadget is created disabled or enabled according
    // to these totals.
    ComputeSelectionTotals();
    if (!BuildDeviceSelection())
        leave_to_start_panel();
}

// Takes over the start panel's window and makes it ready for gadgets. On failure it cleans nothing
// up: what it has taken is already in DS, where CloseDeviceSelectionWindow finds it.
BOOL PrepareDeviceSelectionWindow(WORD mode)
{
    if (DS.window)
        return exec::FALSE;
    DS.mode = mode;
    intuition::Window* w = gui::take_start_window();
    if (!w)
        return exec::FALSE;
    // Stored before the next step can fail, so that the close on the failure path can return the
    // window.
    DS.window = w;
    DS.rp = w->RPort;
    DS.screen = w->WScreen;
    DS.visualInfo = gadtools::GetVisualInfo(w->WScreen);
    if (!DS.visualInfo)
        return exec::FALSE;
    graphics::SetAPen(w->RPort, gui::GuiPens.background);
    // A zipped window has no inner area to fill or measure, so it is opened for the set-up and
    // zipped again once its new size is in place.
    DS.zipped = is_zipped(w);
    if (DS.zipped)
        zip(w);
    fill_inner(w);
    intuition::ModifyIDCMP(w, kDeviceSelectionIdcmp);
    intuition::ClearMenuStrip(w);
    // The strip is taken off the window while its entries change and put back afterwards. Of the
    // three mode entries only that of the current mode is enabled; closing disables all three.
    set_menu(MenuCommand::Backup, mode == 1);
    set_menu(MenuCommand::Restore, mode == 2);
    set_menu(MenuCommand::Compare, mode == 3);
    intuition::ResetMenuStrip(w, gui::MenuStrip);
    choose_scale(w);
    resize_to_box(w, true);
    if (DS.zipped)
        zip(w);
    // Follows ModifyIDCMP, which can create the window's UserPort; the slot needs the port that is
    // valid from now on.
    gui::SetWindowPortSlot(gui::Slot::DeviceSelection, w->UserPort, HandleDeviceSelectionMessage,
                           HandleDeviceSelectionRefresh);
    graphics::SetFont(w->RPort, DS.scale.font);
    selection::DeviceSelection.operationMode = mode;
    return exec::TRUE;
}

// Fills the prepared window with gadgets and drawings, and serves both the first entry and the
// return from a run. On failure the gadgets are gone again and the user has been told, but the
// window stays taken; the callers give it back.
BOOL BuildDeviceSelection()
{
    intuition::Window* w = DS.window;
    if (!w)
        return exec::FALSE;
    // AskFont describes the font now set in the RastPort, and make_gadget hands that description
    // to each gadget, so labels and drawings use the same font.
    graphics::SetFont(DS.rp, DS.scale.font);
    graphics::AskFont(DS.rp, &DS.textAttr);
    // The modes count from 1, so restore, mode 2, takes text 61 + 2 - 1 = 62.
    WindowTitle = core::FormatCatalogString(
        kMessageTitle, std::array<exec::IPTR, 1>{reinterpret_cast<exec::IPTR>(core::GetString(kMessageModeBackup + DS.mode - 1))});
    intuition::SetWindowTitles(w, WindowTitle.c_str(), WindowTitle.c_str());

    DS.previous = gadtools::CreateContext(&DS.gadgets);
    // The order matters: the summary layout sets the frame by which the Start and Cancel gadgets
    // are placed. The chain stops at the first failure.
    const bool made = DS.previous && CreateMediumGadgets() && LayoutSelectionSummary() && CreateStartCancelGadgets() &&
                      CreateVolumeListGadgets();
    if (!made) {
        free_gadgets();
        gui::ShowRequester(kRequesterOutOfMemory, w, gui::kProgramTitle, core::GetString(kMessageOutOfMemory),
                           core::GetString(kMessageOk));
        return exec::FALSE;
    }
    // Position 0xFFFF appends at the end and the count -1 takes the whole list. The GadTools
    // refresh after it is required once its gadgets have been added.
    intuition::AddGList(w, DS.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(DS.gadgets, w, nullptr, -1);
    gadtools::GT_RefreshWindow(w, nullptr);
    selection::DeviceSelection.windowOpen = true;
    selection::DeviceSelection.operationMode = DS.mode;
    selection::DeviceSelection.videoLibraryOpen = gui::VideoLibraryAvailable;
    redraw_contents();
    UpdateDestinationGadget();
    set_menu(MenuCommand::ClearFileLists, true);
    set_menu(MenuCommand::DeselectAllFiles, true);
    return exec::TRUE;
}

// Places Start at the top edge of the summary frame and Cancel flush with its bottom edge. Both
// reach to a margin of 8 design units from the right border: a window 640 wide with a right border
// of 4 and left at 320 gives 640 - 4 - 320 - 8 = 308 at scale 1000.
BOOL CreateStartCancelGadgets()
{
    intuition::Window* w = DS.window;
    const LONG left = w->BorderLeft + sx(316);
    const LONG width = w->Width - w->BorderRight - left - sx(8);
    const char* startLabel = core::GetString(kMessageStartBackup + DS.mode - 1);
    const char* cancelLabel = core::GetString(kMessageCancel);
    DS.start = make(gadtools::BUTTON_KIND, left, DS.summary.y, width, sy(14), kGadgetStart, startLabel,
                    gadtools::PLACETEXT_IN, exec::TagItem{gadtools::GA_Disabled, selected_total() ? 0u : 1u});
    DS.cancel = make(gadtools::BUTTON_KIND, left, DS.summary.y + DS.summary.height - sy(14), width, sy(14),
                     kGadgetCancel, cancelLabel, gadtools::PLACETEXT_IN);
    // The keys are taken from the translated labels, so they change with the language.
    DS.keys.start = gui::GetShortcutKey(startLabel);
    DS.keys.cancel = gui::GetShortcutKey(cancelLabel);
    return DS.start && DS.cancel ? exec::TRUE : exec::FALSE;
}

// Works on a copy and replies first, since the action may close this window or open another, and
// the message may not be touched after the reply.
void HandleDeviceSelectionMessage(intuition::IntuiMessage* message)
{
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    if (!DS.window)
        return;
    if (!DS.gadgets) {
        // Handed over to a run that has not taken the window's events yet.
        if (m.Class == intuition::IDCMP_REFRESHWINDOW) {
            gadtools::GT_BeginRefresh(DS.window);
            gadtools::GT_EndRefresh(DS.window, exec::TRUE);
        } else if (m.Class == intuition::IDCMP_MENUPICK) {
            gui::HandleMenuPick(m.Code);
        }
        return;
    }
    LONG medium = -1;
    // IAddress points to a gadget only for these two classes, so it is not read as one for any
    // other.
    const UWORD id = m.IAddress && (m.Class == intuition::IDCMP_GADGETUP || m.Class == intuition::IDCMP_GADGETDOWN)
                         ? static_cast<intuition::Gadget*>(m.IAddress)->GadgetID
                         : 0;
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW: refresh_window(); break;
    case intuition::IDCMP_GADGETDOWN:
        if (id == kGadgetListScroller)
            SetVolumeListTop(m.Code);
        else if (id == kGadgetMedium)
            medium = m.Code & 0xFF;
        else if (id == kGadgetPath)
            medium = 1;
        break;
    case intuition::IDCMP_GADGETUP: gadget_up(id, m.Code, &medium); break;
    case intuition::IDCMP_MOUSEMOVE:
    case intuition::IDCMP_MOUSEBUTTONS: handle_list_mouse(m); break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    case intuition::IDCMP_CLOSEWINDOW:
        if (!DS.ghosted)
            leave_to_start_panel();
        break;
    case intuition::IDCMP_RAWKEY:
        // The list gets each key first, and only what it does not use is tried as a shortcut.
        if (!handle_list_key(m)) {
            const UBYTE key = mapped_key(m);
            if (const std::optional<Shortcut> action = shortcut_of(key, DS.keys))
                run_shortcut(*action, key, &medium);
        }
        break;
    default: break;
    }
    // Applied once, after the action, whichever gadget or key asked for it; -1 means that none
    // did.
    show_medium(medium);
}

// Replies to whatever comes but acts on refreshes alone, so input is dropped while this handler is
// the one in use. The class is read before the reply gives the message back.
void HandleDeviceSelectionRefresh(intuition::IntuiMessage* message)
{
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && DS.window)
        refresh_window();
}

// Does not nest: one EnableDeviceSelection undoes any number of calls. When the window is not up,
// nothing happens and DS.ghosted keeps its value.
void DisableDeviceSelection()
{
    if (!window_up())
        return;
    draw_ghost_overlay();
    set_disabled(DS.directory, true);
    if (backup_mode()) {
        set_disabled(DS.filter, true);
        set_disabled(DS.image, true);
        set_disabled(DS.quenvidor, true);
    }
    set_disabled(DS.listText, true);
    set_disabled(DS.start, true);
    set_disabled(DS.cancel, true);
    set_menu(MenuCommand::RecordFilter, false);
    DS.ghosted = true;
}

void EnableDeviceSelection()
{
    if (!window_up() || !DS.ghosted)
        return;
    // Cleared before the redraw, so whatever is called from here on finds the window usable again.
    DS.ghosted = false;
    // Drawing the list anew from its top row replaces the overlay that DisableDeviceSelection put
    // over it.
    DrawVolumeListFrom(DS.list.top);
    set_disabled(DS.directory, false);
    if (backup_mode()) {
        set_menu(MenuCommand::RecordFilter, true);
        set_disabled(DS.filter, false);
        set_disabled(DS.image, false);
        set_disabled(DS.quenvidor, false);
        set_disabled(DS.listText, false);
    } else {
        // The destination string stays off while no entry is selected.
        UpdateDestinationGadget();
    }
    // Start comes back only with something selected, which may have changed while the window was
    // ghosted.
    set_disabled(DS.start, !selected_total());
    set_disabled(DS.cancel, false);
}

// Also closes a half-prepared window, or none at all, because each failure on entry ends here.
// Dependent windows and the blocking request go first, then menus, gadgets and port slot, and the
// window itself is given back last.
void CloseDeviceSelectionWindow()
{
    StopFilterRecording();
    intuition::Window* w = DS.window;
    if (w) {
        CloseSelectWindowAndRefresh();
        // The scanner window stays open while a tape index is being rebuilt, because that work is
        // still using it.
        if (!rebuilding_tape_index())
            CloseScannerWindowDefault();
        CloseFilterWindowAndRefresh();
        CloseImageWindowAndRefresh();
        block_window(false);
        intuition::ClearMenuStrip(w);
        set_menu(MenuCommand::Backup, false);
        set_menu(MenuCommand::Restore, false);
        set_menu(MenuCommand::Compare, false);
        intuition::ResetMenuStrip(w, gui::MenuStrip);
    }
    free_gadgets();
    // The gadgets were made with this visual info, so it may be freed only after them.
    gadtools::FreeVisualInfo(DS.visualInfo);
    DS.visualInfo = nullptr;
    // A run may have put its own port into the slot, and that entry must not be removed.
    if (w && gui::WindowPortSlot(gui::Slot::DeviceSelection) == w->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::DeviceSelection);
    DS.window = nullptr;
    DS.rp = nullptr;
    DS.ghosted = false;
    selection::DeviceSelection.windowOpen = false;
    // DS no longer names the window at this point, so code reached from this call finds the
    // selection closed.
    if (w)
        gui::give_start_window(w);
}

// Takes the window back after hand_over_device_selection. Visual info, scale and mode are still in
// DS from the entry and are used again; only the gadgets, the event classes and the port slot are
// set up anew.
void ReturnToDeviceSelection()
{
    intuition::Window* w = DS.window;
    if (!w)
        return;
    free_gadgets();
    graphics::SetAPen(w->RPort, gui::GuiPens.background);
    const bool zipped = is_zipped(w);
    if (zipped)
        zip(w);
    fill_inner(w);
    intuition::ModifyIDCMP(w, kDeviceSelectionIdcmp);
    resize_to_box(w, false);
    // Filled a second time because the new size may have uncovered areas that the first fill did
    // not reach. The position was kept where the user has the window now.
    fill_inner(w);
    if (zipped)
        zip(w);
    gui::SetWindowPortSlot(gui::Slot::DeviceSelection, w->UserPort, HandleDeviceSelectionMessage,
                           HandleDeviceSelectionRefresh);
    DS.ghosted = false;
    if (!prepare_lists_for_return(DS.mode) || !BuildDeviceSelection())
        leave_to_start_panel();
}

// The slot test keeps the position of a window that a run is using from being stored as the
// selection's own.
void SnapshotDeviceSelectionWindow(BOOL on)
{
    if (!DS.window || gui::WindowPortSlot(gui::Slot::DeviceSelection) != DS.window->UserPort)
        return;
    gui::snapshot_window_box(DS.window, gui::window_box(core::WindowBoxIndex::DeviceSelection), on, false);
}

// True during a run as well, since the window stays in DS while it is handed over; window_up is
// the stricter test.
bool device_selection_open() { return DS.window != nullptr; }
LONG device_selection_mode() { return DS.mode; }
bool device_selection_ghosted() { return DS.ghosted; }
intuition::Window* device_selection_window() { return DS.window; }

// Leaves the window and its visual info in DS and takes only the gadgets away.
// EnterDeviceSelection then merely brings the window to the front, until ReturnToDeviceSelection
// rebuilds it.
void hand_over_device_selection()
{
    free_gadgets();
    selection::DeviceSelection.windowOpen = false;
}

// Registers this window with the gui and selection modules, which reach it through these hooks. It
// has to run before either of them opens or updates the selection.
void install_device_selection()
{
    gui::PanelHooks panels;
    panels.EnterDeviceSelection = enter_device_selection_hook;
    panels.RefreshSelectionDisplay = RefreshSelectionDisplay;
    panels.CloseSelectWindow = CloseSelectWindow;
    panels.CloseSelectWindowAndRefresh = CloseSelectWindowAndRefresh;
    gui::set_panel_hooks(panels);
    gui::set_display_window(gui::DisplayWindow::DeviceSelection, CloseDeviceSelectionWindow,
                            SnapshotDeviceSelectionWindow);
    gui::set_timer_claimer(gui::TimerClaim::VolumeListScroll, HandleVolumeListScrollTimer);

    selection::SelectionUi& ui = selection::selection_ui();
    ui.ComputeSelectionTotals = ComputeSelectionTotals;
    ui.SetVolumeListSelection = SetVolumeListSelection;
    ui.DisableDeviceSelection = DisableDeviceSelection;
    ui.EnableDeviceSelection = EnableDeviceSelection;
    ui.BlockDeviceSelection = block_window;
    ui.DrawSelectionSummary = DrawSelectionSummary;
    ui.DrawVolumeList = DrawVolumeListHeader;
    ui.UpdateDestinationGadget = UpdateDestinationGadget;
    ui.DrawDeviceInfoLine = DrawDeviceInfoLine;
    install_later_windows();
    install_image_window();
}

// Puts everything back to the starting state without taking the gadgets off a window or giving one
// back, so the window must already be out of use when this is called.
void reset_device_selection()
{
    stop_list_scroll();
    gadtools::FreeGadgets(DS.gadgets);
    gadtools::FreeVisualInfo(DS.visualInfo);
    DS = DeviceSelectionWindowState{};
    PendingControlRequest = nullptr;
    Blocked = false;
    SelectionTotals = SelectionEstimate{};
    selection::DeviceSelection = selection::DeviceSelectionState{};
}

}  // namespace windows
