// The backup settings window: the compression mode, the XPK method behind
// each mode and the cipher of encrypted backups, the floppy and medium
// checks, the title window, the archive flags and how hard links are saved.
// Its Change buttons put the packer choice panel in place of its gadgets,
// which edits one method entry and gives the window back.
//   Main process only; one window of its kind (window_family.h).
#pragma once

#include <array>
#include <string>

#include "core/settings_values.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace settings {

using exec::BOOL;
using exec::LONG;
using exec::UWORD;

constexpr UWORD kGadgetCompression = 41;
constexpr UWORD kGadgetChangeFirst = 43;  // 43..46 for method entries 1..4
constexpr UWORD kGadgetAskName = 47;
constexpr UWORD kGadgetDosDiskCheck = 48;
constexpr UWORD kGadgetBackupDiskCheck = 49;
constexpr UWORD kGadgetPackerList = 50;
constexpr UWORD kGadgetEfficiency = 51;
constexpr UWORD kGadgetArchiveFlags = 55;
constexpr UWORD kGadgetSaveLinkedDirs = 82;
constexpr UWORD kGadgetSaveLinkedFiles = 83;

// The menu's entry: an open window comes to the front with its working
// values; otherwise it opens with the settings' values.
void ShowBackupSettings();
BOOL OpenBackupSettingsWindow();
BOOL LayoutBackupSettingsWindow();
void HandleBackupSettingsEvent(intuition::IntuiMessage* message);
void RefreshBackupSettingsWindow(intuition::IntuiMessage* message);
// Ok: the working values into the settings, the settings changed, closed.
void ApplyBackupSettings();
// Cancel and close: nothing stored; the packer list goes too.
void CloseBackupSettingsWindow();
void RememberBackupSettingsWindowPos(BOOL on);
// After settings were applied: the working values again from the settings;
// the gadgets follow unless the packer panel is shown.
void SyncBackupSettingsWindow();

// The packer choice panel for working entry 1..4. An XPK failure or a lack
// of memory is said and leaves the window as it was.
void ShowPackerSelection(LONG entry);
// Ok (1) writes the chosen packer and efficiency into the entry; Cancel (0)
// keeps it. The backup settings come back either way.
void EndPackerSelection(BOOL ok);
void DrawPackerInfo();
BOOL CreatePackerSelectGadgets();

// For tests: the window (null while closed), whether the panel is shown,
// the working values, the method display of entry 1..4 and the panel's
// choice.
intuition::Window* backup_settings_window();
bool packer_panel_shown();
struct BackupWorkingValues {
    exec::UBYTE compressionMode;
    std::array<std::string, core::kXpkMethodCount> methods;
    bool askName, dosDiskCheck, backupDiskCheck, archiveFlags, linkedDirsTicked, linkedFilesTicked;
};
BackupWorkingValues backup_working_values();
std::string backup_method_shown(LONG entry);
LONG packer_panel_selected();    // index into the panel's list
LONG packer_panel_efficiency();
std::string packer_panel_packer();  // the selected packer's name

// Registers the window's close and position memory with the display.
void install_backup_settings_window();

}  // namespace settings
