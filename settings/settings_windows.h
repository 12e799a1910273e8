// What the settings windows offer the rest of the program: after settings
// were applied, each open window takes them into its working values and
// gadgets. A window that is not open does nothing.
#pragma once

namespace settings {

void SyncGlobalSettingsWindow();
void SyncBackupSettingsWindow();
void SyncRestoreSettingsWindow();
void SyncStreamerSettingsWindow();

}  // namespace settings
