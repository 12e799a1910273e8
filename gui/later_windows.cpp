// Stand-ins for the windows and tools still to come: each says in the
// program's own requester that its function is not there yet.
#include "gui/later_windows.h"

#include <functional>
#include <string>

#include "gui/main_loop.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "platform/exec/tasks.h"
#include "selection/selection_ui.h"
#include "tape/scsi_core.h"
#include "tape/tape_tools.h"
#include "tape/tape_ui.h"

namespace gui {

namespace {

// Both hook records start with all entries null, so until a window installs itself, its commands
// fall through to the note or do nothing. The entries are tested at each call, so a hook set later
// takes effect at the next command.
PanelHooks Panels;
SettingsWindowHooks SettingsWindows;

}  // namespace

// Replaces the whole record by a copy: an entry left null in the new record drops the hook that
// was there before.
void set_panel_hooks(const PanelHooks& hooks) { Panels = hooks; }
void set_settings_window_hooks(const SettingsWindowHooks& hooks) { SettingsWindows = hooks; }

LONG show_not_yet(const char* function)
{
    // "The error report" becomes "The error report\nis not available in this version yet."; the 2
    // is the length of the %s that is replaced.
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
namespace {

// The tape tools ask and note through the program's requester; until the
// tape contents window and the tape scan of the run control are there,
// they say so.
void install_tape_requesters()
{
    // Fills the shared record in place and only where an entry is still empty, so it may run
    // before every tape command and never displaces a requester installed elsewhere.
    tape::TapeUi& ui = tape::tape_ui();
    if (!ui.request)
        ui.request = [](ULONG kind, const std::string& text, const char* buttons) {
            return ShowRequester(kind, MainWindow, kProgramTitle, text.c_str(), buttons);
        };
    // The three note functions are set as one group, because poll_note and close_note cast the
    // handle back to the RequesterState that this open_note produced.
    if (!ui.open_note) {
        ui.open_note = [](const std::string& text, const char* buttons) {
            return reinterpret_cast<tape::TapeNote*>(OpenRequester(MainWindow, kProgramTitle, text.c_str(), buttons));
        };
        ui.poll_note = [](tape::TapeNote* note, bool wait) {
            WORD idle = 1, done = 0;
            ULONG mask = 0;
            PollRequester(reinterpret_cast<RequesterState*>(note), wait ? 1 : 0, &idle, &mask, &done);
            return done != 0;
        };
        ui.close_note = [](tape::TapeNote* note) { CloseRequester(reinterpret_cast<RequesterState*>(note)); };
    }
    if (!ui.run_long)
        ui.run_long = [](const std::function<void()>& command, tape::TapeNote* note) {
            auto* state = reinterpret_cast<RequesterState*>(note);
            bool cancelled = false;
            // Each call of the callback makes one pass, over the note or over the busy ports. It
            // sleeps only after an idle pass, since a pass takes at most one message per port and
            // more may be queued. The command's end signal is part of the wait, so the end wakes
            // it.
            tape::run_in_scsi_task(command, [&](ULONG ended) {
                ULONG mask = 0;
                WORD idle = 1;
                // After a cancel the note is no longer polled. The windows go on repainting
                // through the busy pass until the command ends, and only then is the cancel
                // returned.
                if (state && !cancelled) {
                    WORD done = 0;
                    PollRequester(state, 1, &idle, &mask, &done);
                    cancelled = done != 0;
                } else {
                    WORD abort = 0;  // the command ends by itself; nothing to break off
                    idle = static_cast<WORD>(DispatchMessagesBusy(&mask, &abort));
                }
                if (idle)
                    exec::Wait(mask | ended);
            });
            return cancelled;
        };
    // The catalogue arrives by value as a unique_ptr, so it is destroyed with the call even though
    // nothing is shown.
    if (!ui.show_tape_contents)
        ui.show_tape_contents = [](std::unique_ptr<tape::TapeCatalog>) {
            show_not_yet("The tape contents window");
            return false;
        };
    // The comma drops the requester's answer, so the result is 0 whichever way the note is closed.
    if (!ui.start_tape_scan)
        ui.start_tape_scan = [] { return show_not_yet("Rebuilding the tape index"), LONG{0}; };
}

}  // namespace

void RewindTape()
{
    install_tape_requesters();
    // The tape:: is needed here and in the wrappers below: without it the function would call
    // itself.
    tape::RewindTape();
}
void RetensionTape()
{
    install_tape_requesters();
    tape::RetensionTape();
}
void EjectTape()
{
    install_tape_requesters();
    tape::EjectTape();
}
void ShowTapeOfDrive()
{
    install_tape_requesters();
    tape::ShowTapeOfDrive();
}
void RebuildTapeIndex()
{
    install_tape_requesters();
    tape::RebuildTapeIndex();
}
void EraseTape()
{
    install_tape_requesters();
    tape::EraseTape();
}

bool backup_run_active() { return selection::DeviceSelection.backupRunning; }
// Covers restore and compare alike, and stays true for as long as the operation window is open.
bool restore_run_active() { return selection::DeviceSelection.operationWindowOpen; }
namespace {
BOOL (*BackupCancelQuestion)() = nullptr;
BOOL (*RestoreCancelQuestion)() = nullptr;
}  // namespace

void set_backup_cancel_question(BOOL (*question)()) { BackupCancelQuestion = question; }
// With no question installed the answer is TRUE, so quitting goes ahead without asking.
BOOL ConfirmCancelBackup() { return BackupCancelQuestion ? BackupCancelQuestion() : exec::TRUE; }
void set_restore_cancel_question(BOOL (*question)()) { RestoreCancelQuestion = question; }
BOOL AskAbortRestore() { return RestoreCancelQuestion ? RestoreCancelQuestion() : exec::TRUE; }
bool tape_device_open() { return tape::scsi_unit_open(); }

void CloseSelectWindow()
{
    // Without the hook this returns silently, with no note, because it also runs as a step inside
    // other commands, such as clearing the file lists.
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

// Reports success although nothing is set up; the other logo routines do nothing, and no timer is
// ever pending.
BOOL SetupLogo(intuition::Window* /*window*/) { return exec::TRUE; }
void BlitLogo(intuition::Window* /*window*/) {}
void StepLogoShow() {}
void FreeLogoBitmaps() {}
bool logo_timer_pending() { return false; }
void StopLogoTimer() {}

}  // namespace gui
