// The settings windows' connection to the shell, the display and the
// settings record.
#include "settings/settings_windows.h"

#include "core/settings_file.h"
#include "gui/later_windows.h"
#include "settings/backup_settings_window.h"
#include "settings/global_settings_window.h"
#include "settings/restore_settings_window.h"
#include "settings/run_control_connection.h"
#include "settings/title_window.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"

namespace settings {

void connect_settings_windows()
{
    windows::install_device_selection();
    install_title_window();
    install_global_settings_window();
    install_backup_settings_window();
    install_restore_settings_window();
    // Nothing is opened here: the Show functions are only stored, and run when the shell calls its
    // hook.
    gui::SettingsWindowHooks hooks;
    hooks.ShowGlobalSettings = ShowGlobalSettings;
    hooks.ShowBackupSettings = ShowBackupSettings;
    hooks.ShowRestoreSettings = ShowRestoreSettings;
    gui::set_settings_window_hooks(hooks);
    connect_run_control();
    // Kept as a callable, so the settings record can update the windows without including their
    // headers. The calls are made without asking which windows are open; that is left to the
    // functions called.
    core::settings_ui().refresh_windows = [] {
        windows::RefreshMediumGadgets();
        SyncBackupSettingsWindow();
        SyncGlobalSettingsWindow();
        SyncRestoreSettingsWindow();
    };
}

}  // namespace settings
