// The settings windows' connection to the rest of the program: the menus
// reach them through the shell's hooks, the display closes and snapshots
// them, and after settings were applied each open one takes them into its
// working values and gadgets (core::SettingsUi's refresh).
#pragma once

namespace settings {

// Installs the settings windows, the device selection and the title window
// with the shell and the display, gives the settings record the windows'
// refresh, and connects the windows to the run control. Called once,
// before start-up.
void connect_settings_windows();

}  // namespace settings
