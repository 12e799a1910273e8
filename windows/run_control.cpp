/*
 * Passes run requests from the windows on to a set of replaceable callbacks and has a fallback for
 * each one that is not set. The set is installed as a whole or changed in place through the
 * returned reference. Without a callback, a backup, restore or compare start shows a notice,
 * brings back the device selection and returns 0. A scan start returns 0 and leaves the window
 * alone, as its caller has not handed it over.
 */
#include "windows/run_control.h"

#include <utility>

#include "engine/run_state.h"
#include "gui/later_windows.h"
#include "windows/device_selection.h"

namespace windows {

namespace {

RunControl& hooks()
{
    // Built on first use, so the callbacks can be set even while other static objects are still
    // being constructed.
    static RunControl control;
    return control;
}

// No run control: the start is refused, and the MainWindow, whose gadgets
// the start freed, gets the device selection back.
LONG refuse(const char* function)
{
    gui::show_not_yet(function);
    ReturnToDeviceSelection();
    return 0;
}

// The end of a run that never ran: its password goes as a run's would.
void forget_password()
{
    // Writing through a volatile pointer keeps the compiler from dropping the clearing as a store
    // nobody reads.
    volatile char* p = engine::BackupPassword;
    for (std::size_t i = 0; i < sizeof engine::BackupPassword; ++i)
        p[i] = 0;
    engine::EncryptBackup = false;
}

}  // namespace

void set_run_control(RunControl control) { hooks() = std::move(control); }
RunControl& run_control() { return hooks(); }

LONG StartBackup() { return hooks().StartBackup ? hooks().StartBackup() : refuse("The backup run"); }
LONG StartBackupTasks()
{
    if (hooks().StartBackupTasks)
        return hooks().StartBackupTasks();
    // The password is wiped before the refusal returns to the device selection.
    forget_password();
    return refuse("The backup run");
}

void CancelBackup()
{
    if (hooks().CancelBackup)
        hooks().CancelBackup();
    else
        ReturnToDeviceSelection();
}

LONG StartRestore(LONG mode)
{
    if (hooks().StartRestore)
        return hooks().StartRestore(mode);
    return refuse(mode == 3 ? "The compare run" : "The restore run");
}

LONG StartBackupScan(LONG kind)
{
    if (hooks().StartBackupScan)
        return hooks().StartBackupScan(kind);
    gui::show_not_yet("Reading a backup's directory");
    return 0;
}

void CloseScannerWindowDefault()
{
    if (hooks().CloseScannerWindowDefault)
        hooks().CloseScannerWindowDefault();
}

bool directory_read_in_progress() { return hooks().DirectoryReadInProgress && hooks().DirectoryReadInProgress(); }
bool rebuilding_tape_index() { return hooks().RebuildingTapeIndex && hooks().RebuildingTapeIndex(); }

void SendPasswordToReader()
{
    if (hooks().SendPasswordToReader)
        hooks().SendPasswordToReader();
    else
        gui::show_not_yet("Reading an encrypted backup");
}

}  // namespace windows
