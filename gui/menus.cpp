// The menu strip's table, its enabling, and the commands behind its entries.
#include "gui/menus.h"

#include <array>
#include <cstdint>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "gui/later_windows.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "gui/startup.h"
#include "platform/dos/dos_list.h"
#include "selection/path_entries.h"
#include "selection/scanner.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace gui {

// 1 makes the reports use the backup volume list, any other value the restore list. The value is
// also handed to the report writers as their mode.
LONG reportMode = 1;

namespace {

using gadtools::NM_ITEM;
using gadtools::NM_TITLE;

constexpr ULONG kKindListQuestion = 0x200002;
constexpr ULONG kKindOutOfMemory = 0x700001;
constexpr LONG kMsgOutOfMemory = 23;

// The order of rows is the order on screen: each title opens a menu that owns the items up to the
// next title. Catalogue number 0 makes a separator bar. The first title and the bars share the
// command None, so None cannot be used to find a particular entry.
constexpr MenuTableEntry kMenuTable[] = {
    {NM_TITLE, 305, nullptr, MenuCommand::None},
    {NM_ITEM, 306, "B", MenuCommand::Backup},
    {NM_ITEM, 307, "R", MenuCommand::Restore},
    {NM_ITEM, 308, "C", MenuCommand::Compare},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 960, "F", MenuCommand::RecordFilter},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 309, "L", MenuCommand::ReportFileList},
    {NM_ITEM, 753, nullptr, MenuCommand::ReportErrorList},
    {NM_ITEM, 310, nullptr, MenuCommand::ClearFileLists},
    {NM_ITEM, 957, "D", MenuCommand::DeselectAllFiles},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 311, "Q", MenuCommand::Quit},
    {NM_TITLE, 312, nullptr, MenuCommand::SettingsMenu},
    {NM_ITEM, 313, "M", MenuCommand::GlobalSettings},
    {NM_ITEM, 314, "K", MenuCommand::BackupSettings},
    {NM_ITEM, 315, "E", MenuCommand::RestoreSettings},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 320, "I", MenuCommand::StreamerSettings},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 316, "W", MenuCommand::SaveSettings},
    {NM_ITEM, 317, "A", MenuCommand::SaveSettingsAs},
    {NM_ITEM, 318, "O", MenuCommand::OpenSettings},
    {NM_TITLE, 319, nullptr, MenuCommand::TapeMenu},
    {NM_ITEM, 323, "<", MenuCommand::RewindTape},
    {NM_ITEM, 325, ">", MenuCommand::RetensionTape},
    {NM_ITEM, 324, "-", MenuCommand::EjectTape},
    {NM_ITEM, 0, nullptr, MenuCommand::None},
    {NM_ITEM, 840, "V", MenuCommand::ShowTapeContents},
    {NM_ITEM, 322, "N", MenuCommand::RebuildTapeIndex},
    {NM_ITEM, 321, nullptr, MenuCommand::EraseTape},
    {NM_TITLE, 326, nullptr, MenuCommand::WindowMenu},
    {NM_ITEM, 327, "S", MenuCommand::SnapshotWindows},
    {NM_ITEM, 328, "U", MenuCommand::FreeWindowPositions},
    {NM_ITEM, 329, "Z", MenuCommand::ZipWindow},
};
constexpr std::size_t kMenuEntries = std::size(kMenuTable);

// One element more than the table, for the end mark that CreateMenus needs.
std::array<gadtools::NewMenu, kMenuEntries + 1> LocalizedMenu{};
bool Localized = false;

// Stores the command's number itself in the pointer-sized UserData; it is never an address and
// must not be dereferenced. data_command is the exact reverse.
exec::APTR command_data(MenuCommand command)
{
    return reinterpret_cast<exec::APTR>(static_cast<std::uintptr_t>(command));
}

MenuCommand data_command(exec::APTR data)
{
    return static_cast<MenuCommand>(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(data)));
}

// May be null when that list has not been built; set_start_panel_menu_state disables the two
// report entries in that case.
core::IndexedList* report_list()
{
    return reportMode == 1 ? selection::BackupVolumeList : selection::RestoreVolumeList;
}

// Without a MainWindow there is no screen to read, so the beep gets a null screen.
void refuse()
{
    intuition::DisplayBeep(MainWindow ? MainWindow->WScreen : nullptr);
}

void clear_all_filelists()
{
    // Tested before the question so that a busy program beeps at once instead of asking something
    // it would then refuse.
    if (lists_busy()) {
        refuse();
        return;
    }
    if (ShowRequester(kKindListQuestion, nullptr, kProgramTitle, core::GetString(569), core::GetString(570)) != 1)
        return;
    // A scan or a run may have begun while the question was up.
    if (lists_busy()) {
        refuse();
        return;
    }
    // The select window goes first, since it must not stay open on entries that are about to be
    // freed.
    CloseSelectWindowAndRefresh();
    // Only a backup list that already existed is rebuilt, from the volumes now present. The
    // restore list below is freed without a replacement.
    if (selection::BackupVolumeList) {
        selection::FreeVolumeList(selection::BackupVolumeList);
        core::IndexedList* rebuilt = nullptr;
        // BuildVolumeList moves the list pointers (the current one too) to the new list.
        if (!selection::BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), selection::BackupVolumeList, &rebuilt))
            ShowRequester(kKindOutOfMemory, MainWindow, kProgramTitle, core::GetString(kMsgOutOfMemory), "_Ok");
    }
    if (selection::RestoreVolumeList)
        selection::FreeVolumeList(selection::RestoreVolumeList);
    // Reset only after both lists are dealt with, because an older selection would refer to the
    // lists just freed.
    selection::SetVolumeListSelection(0);
    RefreshSelectionDisplay();
}

// Guards itself like clear_all_filelists, with a busy test on both sides of the question, but
// keeps the lists and their entries and only clears the selection.
void deselect_all_files()
{
    if (lists_busy()) {
        refuse();
        return;
    }
    if (ShowRequester(kKindListQuestion, nullptr, kProgramTitle, core::GetString(958), core::GetString(959)) != 1)
        return;
    if (lists_busy()) {
        refuse();
        return;
    }
    selection::DeselectAllEntries();
}

// Asks up to three questions in turn, and the first refusal keeps the program running. If a backup
// is active and the user chooses to resume it, QuitFlag becomes 0 and neither the restore question
// nor the settings question appears. The function closes nothing itself: the main loop ends when
// it finds QuitFlag set. A run whose cancel was confirmed is already stopped, even if a later
// question is refused.
void quit()
{
    if (backup_run_active() && !ConfirmCancelBackup()) {
        QuitFlag = 0;
        return;
    }
    if (restore_run_active() && !AskAbortRestore()) {
        QuitFlag = 0;
        return;
    }
    // The settings question; a save that fails keeps the program running,
    // so the changes are not lost unnoticed.
    QuitFlag = core::ConfirmQuitSettings() ? 1 : 0;
}

}  // namespace

std::span<const MenuTableEntry> menu_table() { return kMenuTable; }

// Rebuilds every row from the fixed table, so it can be called again when the catalogue texts
// change. The row with 306 and "B" gets the text of message 306, the shortcut B and the Backup
// command as its UserData. An existing strip is returned by create_menu_strip without a look at
// this table, so new texts need free_menu_strip first.
void LocalizeNewMenu()
{
    for (std::size_t i = 0; i < kMenuEntries; ++i) {
        const MenuTableEntry& e = kMenuTable[i];
        gadtools::NewMenu& m = LocalizedMenu[i];
        m.nm_Type = e.type;
        m.nm_Label = e.catalog == 0 ? gadtools::NM_BARLABEL : core::GetString(e.catalog);
        m.nm_CommKey = e.key;
        m.nm_Flags = 0;
        m.nm_MutualExclude = 0;
        m.nm_UserData = command_data(e.command);
    }
    // CreateMenus gets a bare pointer without a length, so this empty entry is what stops it.
    LocalizedMenu[kMenuEntries] = gadtools::NewMenu{};
    Localized = true;
}

std::span<const gadtools::NewMenu> localized_new_menu()
{
    if (!Localized)
        LocalizeNewMenu();
    return LocalizedMenu;
}

// Returns the one shared strip, building it only when there is none; for an existing strip
// visualInfo is not used. MenuStrip is set only after the layout has succeeded, so a failure frees
// the half-made strip and leaves the global null for another try.
intuition::Menu* create_menu_strip(exec::APTR visualInfo)
{
    if (MenuStrip)
        return MenuStrip;
    intuition::Menu* strip = gadtools::CreateMenus(localized_new_menu().data());
    if (!strip)
        return nullptr;
    if (!gadtools::LayoutMenus(strip, visualInfo, exec::TagItem{gadtools::GTMN_NewLookMenus, exec::TRUE})) {
        gadtools::FreeMenus(strip);
        return nullptr;
    }
    MenuStrip = strip;
    return strip;
}

// The strip must already be cleared from any window that shows it, as Intuition requires. The null
// afterwards lets create_menu_strip build a new one.
void free_menu_strip()
{
    gadtools::FreeMenus(MenuStrip);
    MenuStrip = nullptr;
}

// Changes the first entry that carries the command, looking at each menu title before its items,
// then returns. A title's command therefore switches the whole menu. A null strip or an unknown
// command changes nothing.
void SetMenuEntryEnabled(intuition::Menu* strip, ULONG command, BOOL enable)
{
    const MenuCommand wanted = static_cast<MenuCommand>(command);
    for (intuition::Menu* menu = strip; menu; menu = menu->NextMenu) {
        if (data_command(menu->UserData) == wanted) {
            menu->Flags = enable ? (menu->Flags | intuition::MENUENABLED) : (menu->Flags & ~intuition::MENUENABLED);
            return;
        }
        for (intuition::MenuItem* item = menu->FirstItem; item; item = item->NextItem) {
            // Visits the item itself, then its sub-items: the first step goes from item to
            // item->SubItem, the later ones along NextItem. An item without sub-items ends after
            // one round.
            for (intuition::MenuItem* entry = item; entry; entry = entry == item ? item->SubItem : entry->NextItem) {
                if (!entry->bar && data_command(entry->UserData) == wanted) {
                    entry->Flags = enable ? (entry->Flags | intuition::ITEMENABLED)
                                          : (entry->Flags & ~intuition::ITEMENABLED);
                    return;
                }
            }
        }
    }
}

// Looks at titles and plain items but not at sub-items. False means either disabled or not found.
bool menu_entry_enabled(const intuition::Menu* strip, MenuCommand command)
{
    for (const intuition::Menu* menu = strip; menu; menu = menu->NextMenu) {
        if (data_command(menu->UserData) == command)
            return (menu->Flags & intuition::MENUENABLED) != 0;
        for (const intuition::MenuItem* item = menu->FirstItem; item; item = item->NextItem)
            if (!item->bar && data_command(item->UserData) == command)
                return (item->Flags & intuition::ITEMENABLED) != 0;
    }
    return false;
}

// Sets the entries to match the lists that exist now, so it has to run again after a list is built
// or freed. With reportMode 1 and only a restore list, the two reports are disabled, while
// clearing and deselecting are enabled because either list is enough for them.
void set_start_panel_menu_state(intuition::Menu* strip)
{
    const BOOL reports = report_list() ? exec::TRUE : exec::FALSE;
    const BOOL lists = (selection::BackupVolumeList || selection::RestoreVolumeList) ? exec::TRUE : exec::FALSE;
    SetMenuEntryEnabled(strip, MenuCommand::ReportFileList, reports);
    SetMenuEntryEnabled(strip, MenuCommand::ReportErrorList, reports);
    SetMenuEntryEnabled(strip, MenuCommand::ClearFileLists, lists);
    SetMenuEntryEnabled(strip, MenuCommand::DeselectAllFiles, lists);
    SetMenuEntryEnabled(strip, MenuCommand::RecordFilter, exec::FALSE);
    SetMenuEntryEnabled(strip, MenuCommand::Backup, exec::TRUE);
    SetMenuEntryEnabled(strip, MenuCommand::Restore, exec::TRUE);
    SetMenuEntryEnabled(strip, MenuCommand::Compare, exec::TRUE);
}

// True during a scan or any run, the times when the volume lists must not be freed or changed from
// the menu.
bool lists_busy() { return selection::ScanningFlag != 0 || backup_run_active() || restore_run_active(); }

void run_menu_command(MenuCommand command)
{
    switch (command) {
    case MenuCommand::Backup:
        // The modes match those of EnterDeviceSelection: 1 backup, 2 restore, 3 compare.
        LeaveStartPanel(1);
        break;
    case MenuCommand::Restore:
        LeaveStartPanel(2);
        break;
    case MenuCommand::Compare:
        LeaveStartPanel(3);
        break;
    case MenuCommand::RecordFilter:
        ToggleFilterRecording();
        break;
    case MenuCommand::ReportFileList:
        WriteFileListReport(report_list(), BackupJob, reportMode, 0, 0);
        break;
    case MenuCommand::ReportErrorList:
        WriteErrorReport(report_list(), BackupJob, reportMode, 0);
        break;
    case MenuCommand::ClearFileLists:
        clear_all_filelists();
        break;
    case MenuCommand::DeselectAllFiles:
        deselect_all_files();
        break;
    case MenuCommand::Quit:
        quit();
        break;
    case MenuCommand::GlobalSettings:
        ShowGlobalSettings();
        break;
    case MenuCommand::BackupSettings:
        ShowBackupSettings();
        break;
    case MenuCommand::RestoreSettings:
        ShowRestoreSettings();
        break;
    case MenuCommand::StreamerSettings:
        // While a tape tool or a run has the device open, the pick is ignored without a message.
        if (!tape_device_open())
            OpenStreamerSettings();
        break;
    case MenuCommand::SaveSettings:
        core::SaveSettings(exec::FALSE, core::kStandardSettingsName);
        break;
    case MenuCommand::SaveSettingsAs:
        core::SaveSettings(exec::TRUE, nullptr);
        break;
    case MenuCommand::OpenSettings:
        core::LoadSettings(exec::TRUE, nullptr);
        break;
    case MenuCommand::RewindTape:
        RewindTape();
        break;
    case MenuCommand::RetensionTape:
        RetensionTape();
        break;
    case MenuCommand::EjectTape:
        EjectTape();
        break;
    case MenuCommand::ShowTapeContents:
        ShowTapeOfDrive();
        break;
    case MenuCommand::RebuildTapeIndex:
        RebuildTapeIndex();
        break;
    case MenuCommand::EraseTape:
        EraseTape();
        break;
    case MenuCommand::SnapshotWindows:
        SnapshotWindows(exec::TRUE);
        break;
    case MenuCommand::FreeWindowPositions:
        SnapshotWindows(exec::FALSE);
        break;
    case MenuCommand::ZipWindow:
        // There may be no active window at all, and then the command does nothing.
        if (intuition::Window* active = intuition::active_window())
            intuition::ZipWindow(active);
        break;
    default:
        break;  // menu titles
    }
}

// One menu operation can select several entries, which Intuition links through NextSelect; they
// are run here in that order. The end value of the chain has no item, so ItemAddress returns null
// and the loop stops. MenuStrip is read again for each step instead of being kept in a local.
void HandleMenuPick(UWORD menuNumber)
{
    intuition::MenuItem* item = intuition::ItemAddress(MenuStrip, menuNumber);
    while (item) {
        // Taken before the command runs: a command may change the strip's state.
        const UWORD next = item->NextSelect;
        run_menu_command(data_command(item->UserData));
        item = intuition::ItemAddress(MenuStrip, next);
    }
}

}  // namespace gui
