// Stand-ins for the windows and tools still to come: each says in the
// program's own requester that its function is not there yet.
#include "gui/later_windows.h"

#include <string>

#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "selection/selection_ui.h"

namespace gui {

namespace {

PanelHooks Panels;
SettingsWindowHooks SettingsWindows;

}  // namespace

void set_panel_hooks(const PanelHooks& hooks) { Panels = hooks; }
void set_settings_window_hooks(const SettingsWindowHooks& hooks) { SettingsWindows = hooks; }

LONG show_not_yet(const char* function)
{
    std::string text = kNotYetText;
    text.replace(text.find("%s"), 2, function);
    return ShowRequester(kRequesterNotYet, MainWindow, kProgramTitle, text.c_str(), "_Ok");
}

void EnterDeviceSelection(WORD mode)
{
    if (Panels.EnterDeviceSelection) {
        Panels.EnterDeviceSelection(mode);
        return;
    }
    // Takes the window as the device selection will, and gives it straight
    // back, so the start panel is rebuilt exactly as after a real panel.
    intuition::Window* window = take_start_window();
    show_not_yet("The device selection");
    if (window) {
        give_start_window(window);
        ResetToStartPanel();
    }
}

void ToggleFilterRecording() { show_not_yet("Recording a selection filter"); }
void WriteFileListReport(core::IndexedList*, UBYTE*, LONG, LONG, LONG) { show_not_yet("The file list report"); }
void WriteErrorReport(core::IndexedList*, UBYTE*, LONG, LONG) { show_not_yet("The error report"); }
void ShowGlobalSettings()
{
    if (SettingsWindows.ShowGlobalSettings)
        SettingsWindows.ShowGlobalSettings();
    else
        show_not_yet("The global settings window");
}

void ShowBackupSettings()
{
    if (SettingsWindows.ShowBackupSettings)
        SettingsWindows.ShowBackupSettings();
    else
        show_not_yet("The backup settings window");
}

void ShowRestoreSettings()
{
    if (SettingsWindows.ShowRestoreSettings)
        SettingsWindows.ShowRestoreSettings();
    else
        show_not_yet("The restore settings window");
}
void OpenStreamerSettings() { show_not_yet("The streamer settings window"); }
void RewindTape() { show_not_yet("Rewinding the tape"); }
void RetensionTape() { show_not_yet("Retensioning the tape"); }
void EjectTape() { show_not_yet("Ejecting the tape"); }
void ShowTapeOfDrive() { show_not_yet("The tape contents window"); }
void RebuildTapeIndex() { show_not_yet("Rebuilding the tape index"); }
void EraseTape() { show_not_yet("Erasing a tape"); }

bool backup_run_active() { return selection::DeviceSelection.backupRunning; }
bool restore_run_active() { return selection::DeviceSelection.operationWindowOpen; }
namespace {
BOOL (*BackupCancelQuestion)() = nullptr;
}  // namespace

void set_backup_cancel_question(BOOL (*question)()) { BackupCancelQuestion = question; }
BOOL ConfirmCancelBackup() { return BackupCancelQuestion ? BackupCancelQuestion() : exec::TRUE; }
BOOL AskAbortRestore() { return exec::TRUE; }
bool tape_device_open() { return false; }

void CloseSelectWindow()
{
    if (Panels.CloseSelectWindow)
        Panels.CloseSelectWindow();
}

void CloseSelectWindowAndRefresh()
{
    if (Panels.CloseSelectWindowAndRefresh)
        Panels.CloseSelectWindowAndRefresh();
}

void RefreshSelectionDisplay()
{
    if (Panels.RefreshSelectionDisplay)
        Panels.RefreshSelectionDisplay();
}

BOOL SetupLogo(intuition::Window* /*window*/) { return exec::TRUE; }
void BlitLogo(intuition::Window* /*window*/) {}
void StepLogoShow() {}
void FreeLogoBitmaps() {}
bool logo_timer_pending() { return false; }
void StopLogoTimer() {}

}  // namespace gui
