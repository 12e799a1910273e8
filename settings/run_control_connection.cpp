/*
 * Joins the windows to the backup and restore runs by giving each side callable hooks into the
 * other. The windows get the functions that start, cancel or feed a run; the runs get functions
 * that open or close the title window and the restore settings window. A backup begins in
 * start_backup, which takes the name and password from a pending control request, leaves them to
 * the title window, or clears them. They travel in shared globals, which must be set before
 * start_backup_from_windows runs.
 */
#include "settings/run_control_connection.h"

#include <cstring>

#include "core/control_message.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "operation/backup_control.h"
#include "operation/restore_control.h"
#include "operation/run_messages.h"
#include "selection/selection_totals.h"
#include "settings/restore_settings_window.h"
#include "settings/title_window.h"
#include "windows/device_selection.h"
#include "windows/run_control.h"

namespace settings {

namespace {

constexpr std::size_t kControlTitleChars = 58;

// A control client's start brings the name and the password inline; the
// password is wiped from the message once taken.
void take_control_start(core::ControlMessage& request)
{
    selection::BackupTitle = request.has40 ? std::string(request.text40, strnlen(request.text40, kControlTitleChars))
                                           : std::string();
    // Clearing the whole buffer first removes the tail of a longer earlier password. The copy
    // below takes at most size - 1 bytes, so a zero is left at the end.
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    if (request.value != 0 && request.has44) {
        std::memcpy(engine::BackupPassword, request.text44,
                    strnlen(request.text44, sizeof engine::BackupPassword - 1));
        engine::EncryptBackup = core::start_encryption_flag(request) != 0;
    }
    operation::wipe_text(request.text44, sizeof request.text44);
}

// StartBackup: the device selection's window becomes the progress panel;
// the name and password come from a control client's start, the title
// window, or are left empty.
exec::LONG start_backup()
{
    // The panel comes first: if it cannot open, the title, the password and any pending request
    // are left untouched.
    if (!operation::OpenBackupPanel())
        return 0;
    // A pending control request is tested before the setting, so a client's start opens no title
    // window even when askNameAndPassword is on.
    if (windows::PendingControlRequest) {
        take_control_start(*core::as_control_message(windows::PendingControlRequest));
        return operation::start_backup_from_windows();
    }
    // The backup has not started when this returns. The title window's Ok goes on through the
    // StartBackupTasks hook, its Cancel through CancelBackup.
    if (core::Settings.askNameAndPassword)
        return OpenBackupTitleWindow();
    selection::BackupTitle.clear();
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    engine::EncryptBackup = false;
    return operation::start_backup_from_windows();
}

}  // namespace

void connect_run_control()
{
    windows::RunControl control;
    control.StartBackup = start_backup;
    // The second half of the start alone: by then start_backup has already opened the panel.
    control.StartBackupTasks = operation::start_backup_from_windows;
    control.CancelBackup = operation::CancelBackup;
    control.StartRestore = operation::start_restore_from_windows;
    control.StartBackupScan = operation::start_backup_scan_from_windows;
    control.CloseScannerWindowDefault = operation::CloseScannerWindowDefault;
    control.DirectoryReadInProgress = operation::directory_read_in_progress;
    control.RebuildingTapeIndex = [] { return false; };
    control.SendPasswordToReader = operation::SendPasswordToReader;
    windows::set_run_control(std::move(control));
    operation::BackupWindowHooks hooks;
    // Both runs share one title window, so each hook checks the form first. Without that, a backup
    // could close the decryption prompt of a restore.
    hooks.CloseTitleWindow = [] {
        if (title_window() && title_window_form() == TitleForm::Backup)
            CloseTitleWindow();
    };
    operation::set_backup_window_hooks(std::move(hooks));
    operation::install_backup_control();
    operation::RestoreWindowHooks restore;
    restore.CloseTitleWindow = [] {
        if (title_window() && title_window_form() == TitleForm::Decryption)
            CloseTitleWindow();
    };
    restore.OpenDecryptionPasswordWindow = [] { return OpenDecryptionPasswordWindow() != 0; };
    restore.ShowRestoreSettingsForWriter = ShowRestoreSettingsForWriter;
    restore.WithdrawRestoreSettingsForWriter = WithdrawRestoreSettingsForWriter;
    operation::set_restore_window_hooks(std::move(restore));
    set_send_continue_to_writer(operation::SendContinueToWriter);
    operation::install_restore_control();
}

}  // namespace settings
