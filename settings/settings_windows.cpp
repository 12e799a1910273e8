// The settings windows' refresh after settings were applied. No settings
// window exists yet, so none is ever open and each does nothing.
#include "settings/settings_windows.h"

#include "core/settings_file.h"
#include "windows/medium_choice.h"

namespace settings {

void SyncGlobalSettingsWindow() {}
void SyncBackupSettingsWindow() {}
void SyncRestoreSettingsWindow() {}
void SyncStreamerSettingsWindow() {}

void connect_settings_windows()
{
    core::settings_ui().refresh_windows = [] {
        windows::RefreshMediumGadgets();
        SyncBackupSettingsWindow();
        SyncGlobalSettingsWindow();
        SyncRestoreSettingsWindow();
        SyncStreamerSettingsWindow();
    };
}

}  // namespace settings
