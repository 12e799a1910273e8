// The backup title and password window: the title of the backup being
// written, whether it gets a password, whether its file data is encrypted
// too, and the password typed twice (the backup form); or the one password
// of an encrypted backup being read (the decryption form). The results go
// to BackupTitle, BackupPassword and EncryptBackup, never to the settings.
//   The password fields show a middle dot per character; what was typed is
//   kept only in the window's own buffers, which are wiped when it closes.
//   Main process only. Opening returns 1 / 0.
#pragma once

#include <cstddef>

#include "platform/exec/types.h"
#include "platform/graphics/hook.h"
#include "platform/intuition/intuition.h"

namespace settings {

using exec::APTR;
using exec::BOOL;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

constexpr UWORD kGadgetOk = 40;
constexpr UWORD kGadgetCancel = 18;
constexpr UWORD kGadgetPassword = 53;
constexpr UWORD kGadgetTitle = 54;
constexpr UWORD kGadgetUsePassword = 86;
constexpr UWORD kGadgetEncrypt = 87;
constexpr UWORD kGadgetRepeat = 89;

constexpr std::size_t kPasswordChars = 10;
constexpr std::size_t kKeptPasswordSize = 11;  // the characters typed and the terminator
constexpr std::size_t kPasswordEditSize = 12;  // the field's own edit buffer
constexpr char kPasswordDot = static_cast<char>(0xB7);
constexpr LONG kTitleChars = 59;

// REFRESHWINDOW, GADGETDOWN, GADGETUP, MENUPICK, CLOSEWINDOW, RAWKEY, ACTIVEWINDOW.
constexpr ULONG kTitleWindowIdcmp = 0x00040764;

enum class TitleForm { Backup, Decryption };

// Open the window in its form. When it cannot be opened, the operation that
// asked for it is cancelled after the out-of-memory message (the backup
// with CancelBackup, the directory reading with CloseScannerWindowDefault);
// the result is then 0. An open window only comes to the front.
BOOL OpenBackupTitleWindow();
BOOL OpenDecryptionPasswordWindow();
BOOL OpenTitleWindow();
BOOL LayoutTitleWindow();
void HandleTitleWindowEvent(intuition::IntuiMessage* message);
void RefreshTitleWindow(intuition::IntuiMessage* message);
void ApplyTitleWindow();
void CloseTitleWindow();
void RememberTitleWindowPos(BOOL on);

// The edit hook of both password fields; its data is the field's kept text
// (kKeptPasswordSize bytes). It lets only characters be added at the end
// (at most ten) and deleted backwards, keeps what was typed, and shows a
// dot in its place; every other edit is refused with a beep. A click puts
// the cursor at the end.
ULONG PasswordEditHook(graphics::Hook* hook, APTR object, APTR message);

// The window, for tests: null while closed.
intuition::Window* title_window();
TitleForm title_window_form();

// Registers the window's close and position memory with the display.
void install_title_window();

}  // namespace settings
