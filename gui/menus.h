// The one menu strip that every window of the program carries, built once
// from a fixed table, and the commands its entries run. Windows enable and
// disable entries as the program's state changes; a pick in any window goes
// to HandleMenuPick.
//   Main process only. Commands that free or rebuild the volume lists are
//   refused while a run or a scan is active, whatever the strip shows.
#pragma once

#include <span>

#include "platform/exec/types.h"
#include "platform/gadtools/gadtools.h"
#include "platform/intuition/intuition.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

// The command of each entry, its user data in the strip.
enum class MenuCommand : ULONG {
    None = 0,  // "Project"
    Backup = 1,
    Restore = 2,
    Compare = 3,
    Quit = 4,
    SettingsMenu = 5,
    GlobalSettings = 6,
    BackupSettings = 7,
    RestoreSettings = 8,
    SaveSettings = 9,
    SaveSettingsAs = 10,
    OpenSettings = 11,
    ReportFileList = 14,
    ClearFileLists = 15,
    TapeMenu = 16,
    StreamerSettings = 17,
    EraseTape = 18,
    RebuildTapeIndex = 19,
    EjectTape = 20,
    RewindTape = 21,
    RetensionTape = 22,
    WindowMenu = 23,
    SnapshotWindows = 24,
    FreeWindowPositions = 25,
    ZipWindow = 26,
    ReportErrorList = 27,
    ShowTapeContents = 28,
    DeselectAllFiles = 29,
    RecordFilter = 30,
};

// One row of the menu table: kind, catalog number of the label (0 for a
// separator bar), Amiga-key shortcut, command.
struct MenuTableEntry {
    exec::UBYTE type;
    LONG catalog;
    const char* key;
    MenuCommand command;
};
std::span<const MenuTableEntry> menu_table();

// Gives every entry of the NewMenu table its catalog text. Start-up runs it
// once, before any window opens; the strip is made from the result.
void LocalizeNewMenu();
// The localized NewMenu table, ended by NM_END.
std::span<const gadtools::NewMenu> localized_new_menu();

// Creates and lays out the strip in MenuStrip (new-look menus); null when
// either fails. The strip lives until free_menu_strip at shutdown.
intuition::Menu* create_menu_strip(exec::APTR visualInfo);
void free_menu_strip();

// A menu whose user data is command gets MENUENABLED set or cleared; else the
// first item or sub-item of a menu that carries it, ITEMENABLED. A command
// no entry carries changes nothing.
void SetMenuEntryEnabled(intuition::Menu* strip, ULONG command, BOOL enable);
inline void SetMenuEntryEnabled(intuition::Menu* strip, MenuCommand command, BOOL enable)
{
    SetMenuEntryEnabled(strip, static_cast<ULONG>(command), enable);
}
// Whether an entry (a menu or its first item with that command) is enabled;
// false when no entry carries it.
bool menu_entry_enabled(const intuition::Menu* strip, MenuCommand command);

// The entries as the start panel shows them: reports when the current
// operation's volume list exists, the list commands when a backup or restore
// list exists, the filter recorder off, Backup, Restore and Compare on.
void set_start_panel_menu_state(intuition::Menu* strip);

// Runs the commands of every item picked in one menu event, in the order
// the system reports them.
void HandleMenuPick(UWORD menuNumber);
// Runs one command as a pick of its entry would.
void run_menu_command(MenuCommand command);

// The mode of the last device selection or operation, 1 at start; chooses
// the reports' volume list (1 the backup list, else the restore list).
extern LONG reportMode;
// Whether a run or a volume scan is active: the list commands are refused then.
bool lists_busy();

}  // namespace gui
