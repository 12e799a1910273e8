// The entry points of windows and tools that the shell reaches: the device
// selection, the select window and the settings windows (through the hooks
// their windows fill), and those not built yet, the reports, the tape
// tools, the filter recorder and the logo show. Each command of one not
// built yet shows the program's requester saying so, so that no button or
// menu entry is dead; the logo routines draw nothing. Each keeps the name
// and arguments its window will have.
//   Main process only; every requester here is shown locally (kind 0x800000).
#pragma once

#include "core/indexed_list.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::WORD;

constexpr exec::ULONG kRequesterNotYet = 0x800000;
// The note a function that is not there yet shows, with its name.
constexpr const char* kNotYetText = "%s\nis not available in this version yet.";

// Shows the note for a function; returns the requester's result.
LONG show_not_yet(const char* function);

// The windows above the shell that the start panel, the menus and the
// MainWindow's close reach: the device selection and the select window fill
// this record when they are installed (the shell may not call them
// directly). An entry left empty keeps the stand-in below.
struct PanelHooks {
    void (*EnterDeviceSelection)(WORD mode) = nullptr;
    void (*RefreshSelectionDisplay)() = nullptr;
    void (*CloseSelectWindow)() = nullptr;
    void (*CloseSelectWindowAndRefresh)() = nullptr;
};
void set_panel_hooks(const PanelHooks& hooks);

// The device selection takes the MainWindow over from the start panel for
// mode 1 backup, 2 restore, 3 compare. Without it, the stand-in takes the
// window as it will, shows the note, and gives the window back to the start
// panel.
void EnterDeviceSelection(WORD mode);

// The settings windows sit above the shell: the menus reach them through
// this record, which they fill when they are installed. An entry left empty
// keeps the stand-in's note.
struct SettingsWindowHooks {
    void (*ShowGlobalSettings)() = nullptr;
    void (*ShowBackupSettings)() = nullptr;
    void (*ShowRestoreSettings)() = nullptr;
};
void set_settings_window_hooks(const SettingsWindowHooks& hooks);

void ToggleFilterRecording();
void WriteFileListReport(core::IndexedList* list, UBYTE* job, LONG mode, LONG flags, LONG lines);
void WriteErrorReport(core::IndexedList* list, UBYTE* job, LONG mode, LONG flags);
void ShowGlobalSettings();
void ShowBackupSettings();
void ShowRestoreSettings();
void OpenStreamerSettings();
void RewindTape();
void RetensionTape();
void EjectTape();
void ShowTapeOfDrive();
void RebuildTapeIndex();
void EraseTape();

// Run control of a backup and of a restore or compare: whether one runs, and
// the question whether to cancel it (1 cancel, 0 resume). The backup's
// question comes from the run control above (set_backup_cancel_question,
// set_restore_cancel_question); without it, 1. A 1 from the question has
// stopped the run already.
bool backup_run_active();
bool restore_run_active();
void set_backup_cancel_question(BOOL (*question)());
void set_restore_cancel_question(BOOL (*question)());
BOOL ConfirmCancelBackup();
BOOL AskAbortRestore();
// Whether the tape device is open for a tape tool or a run.
bool tape_device_open();

// Select window and device selection, as the menu's list commands and the
// MainWindow's close use them; each does nothing without its hook.
void CloseSelectWindow();
void CloseSelectWindowAndRefresh();
void RefreshSelectionDisplay();

// The logo show of the start panel.
BOOL SetupLogo(intuition::Window* window);
void BlitLogo(intuition::Window* window);
void StepLogoShow();
void FreeLogoBitmaps();
bool logo_timer_pending();
void StopLogoTimer();

}  // namespace gui
