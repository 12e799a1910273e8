// The restore settings window: what the Writer does with a file that
// already exists (the restore policy), and whether the backup's directory
// structure is rebuilt below the destination. Opened from the menu, or for
// a Writer that waits on its question about an existing file: then its Ok
// and Cancel also let that Writer go on, once, and Ok does not mark the
// settings changed.
//   Main process only; one window of its kind (window_family.h).
#pragma once

#include <functional>

#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace settings {

using exec::BOOL;
using exec::UWORD;

constexpr UWORD kGadgetRestorePolicy = 52;
constexpr UWORD kGadgetRebuild = 58;

void ShowRestoreSettings();            // from the menu
void ShowRestoreSettingsForWriter();   // for the waiting Writer
void ShowRestoreSettingsWindow(BOOL forWriter);
BOOL OpenRestoreSettingsWindow();
BOOL LayoutRestoreSettingsWindow();
void HandleRestoreSettingsEvent(intuition::IntuiMessage* message);
void RefreshRestoreSettingsWindow(intuition::IntuiMessage* message);
void ApplyRestoreSettings();   // Ok
void CancelRestoreSettings();  // Cancel and the close gadget
void CloseRestoreSettingsWindow();
void RememberRestoreSettingsWindowPos(BOOL on);
void SyncRestoreSettingsWindow();

// The waiting Writer's answer (SendContinueToWriter: the restore clock runs
// again and the Writer gets its Continue). The restore run fills it; empty,
// the window answers nobody.
void set_send_continue_to_writer(std::function<void()> send);
// The restore run has ended: a window open for its Writer closes without
// answering, as nobody waits for the answer any more.
void WithdrawRestoreSettingsForWriter();

// For tests: the window (null while closed), whether it serves the Writer,
// the working policy and rebuild flag.
intuition::Window* restore_settings_window();
bool restore_settings_for_writer();
exec::UBYTE restore_working_policy();
bool restore_working_rebuild();

// Registers the window's close and position memory with the display.
void install_restore_settings_window();

}  // namespace settings
