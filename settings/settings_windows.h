// What the settings windows offer the rest of the program: after settings
// were applied, each open window takes them into its working values and
// gadgets. A window that is not open does nothing.
#pragma once

namespace settings {

void SyncGlobalSettingsWindow();
void SyncBackupSettingsWindow();
void SyncRestoreSettingsWindow();
void SyncStreamerSettingsWindow();

// Gives the settings record the windows' refresh after settings are applied:
// the device selection's medium gadgets and every settings window. Also
// installs the device selection and the title window with the shell and
// connects them to the run control. Called once, before start-up.
void connect_settings_windows();

}  // namespace settings
