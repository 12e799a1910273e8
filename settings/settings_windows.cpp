// The settings windows' refresh after settings were applied, and the
// windows' connection to the shell and the run control. No settings window
// exists yet, so none is ever open and each does nothing.
#include "settings/settings_windows.h"

#include "core/settings_file.h"
#include "settings/run_control_connection.h"
#include "settings/title_window.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"

namespace settings {

void SyncGlobalSettingsWindow() {}
void SyncBackupSettingsWindow() {}
void SyncRestoreSettingsWindow() {}
void SyncStreamerSettingsWindow() {}

void connect_settings_windows()
{
    windows::install_device_selection();
    install_title_window();
    connect_run_control();
    core::settings_ui().refresh_windows = [] {
        windows::RefreshMediumGadgets();
        SyncBackupSettingsWindow();
        SyncGlobalSettingsWindow();
        SyncRestoreSettingsWindow();
        SyncStreamerSettingsWindow();
    };
}

}  // namespace settings
