// The settings windows' refresh after settings were applied. No settings
// window exists yet, so none is ever open and each does nothing.
#include "settings/settings_windows.h"

namespace settings {

void SyncGlobalSettingsWindow() {}
void SyncBackupSettingsWindow() {}
void SyncRestoreSettingsWindow() {}
void SyncStreamerSettingsWindow() {}

}  // namespace settings
