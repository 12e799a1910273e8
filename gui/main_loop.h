// The main process's loop: dispatch passes over its ports in a fixed order,
// at most one message from each port per pass. The full pass serves the
// control, notification and request ports and every window; the busy pass,
// run while the program itself waits (a requester, the file requester) or a
// client has locked the interface, only lets windows repaint and keeps the
// workers' notifications flowing.
//   Windows register their event port with a handler and a busy handler; the
//   pass reads each slot afresh, so a handler may close any window.
//   Nothing here blocks but run_main_loop's Wait.
#pragma once

#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"
#include "platform/intuition/intuition.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// The sixteen window port slots, in the order both passes visit them.
enum class Slot : int {
    BackupDone = 0,      // backup completed panel of the MainWindow
    RestoreStatistics,   // restore and compare statistics panel of the MainWindow
    BackupProgress,      // backup progress panel of the MainWindow
    DeviceSelection,     // device-selection panel of the MainWindow
    SelectWindow,
    FilterWindow,
    StartPanel,          // start panel of the MainWindow
    Backdrop,            // menu picks only; not visited by the busy pass
    GlobalSettings,
    RestoreSettings,
    BackupSettings,
    TitleWindow,         // backup title and password
    ScannerWindow,       // also the restore and compare progress window
    TapeContents,
    StreamerSettings,
    ImageWindow,
};
constexpr int kSlotCount = 16;

// A window handler owns the IntuiMessage: it copies it, replies it with
// GT_ReplyIMsg at once and acts on the copy. A busy handler replies too and
// reacts at most to refresh, size and focus changes.
using WindowHandler = void (*)(intuition::IntuiMessage* message);

// Puts a window's event port into its slot with its two handlers; a null
// port clears the slot. The Backdrop slot's handlers are not used: its menu
// pick is replied by the pass and goes to the menu-pick handler.
void SetWindowPortSlot(Slot slot, exec::MsgPort* port, WindowHandler handler, WindowHandler busyHandler);
void ClearWindowPortSlot(Slot slot);
exec::MsgPort* WindowPortSlot(Slot slot);  // null while the slot's window is not up

// The menu strip's command dispatcher (the menus' own module registers it).
using MenuPickHandler = void (*)(UWORD menuNumber);
void set_menu_pick_handler(MenuPickHandler handler);

// Claimers of a notification-port message, offered in this order: the four
// timer claimers, the replied-message test (a reply is offered to the two
// progress handlers, which take only their own, and else freed by the pass),
// the backup and the restore progress handler, the AppMessage handler. A
// claimer returns nonzero when it took the message (and then replied or freed
// it); abort is the waiting requester's AbortFlag (set on the end of a job).
// A message nobody claims is replied by the pass.
using TimerClaimer = BOOL (*)(exec::Message* message);
using ProgressClaimer = BOOL (*)(exec::Message* message, WORD* abort);
using AppMessageClaimer = BOOL (*)(exec::Message* message);
enum class TimerClaim : int { SelectWindowScroll = 0, VolumeListScroll, Logo, TapeListScroll };
constexpr int kTimerClaimCount = 4;
void set_timer_claimer(TimerClaim which, TimerClaimer claimer);
void set_backup_progress_claimer(ProgressClaimer claimer);   // HandleBackupProgressMsg
void set_restore_progress_claimer(ProgressClaimer claimer);  // HandleRestoreProgressMsg
void set_app_message_claimer(AppMessageClaimer claimer);     // HandleAppMessage

// Request-port handlers: the backup side first, then the restore side, which
// takes whatever it is given. Unset, a request is replied as it is.
using RequestClaimer = BOOL (*)(exec::Message* message, WORD* abort);
void set_backup_request_claimer(RequestClaimer claimer);   // HandleBackupTaskRequest
void set_restore_request_claimer(RequestClaimer claimer);  // HandleRestoreTaskRequest

// The control port's handler (HandleControlMessage); unset, a message is
// replied as it is.
using ControlHandler = void (*)(exec::Message* message);
void set_control_handler(ControlHandler handler);

// The public control port "Brisolk.N" (null when all fifty names were taken)
// and the connected client's port (null: no client).
extern exec::MsgPort* ControlPort;
extern exec::MsgPort* ClientPort;

// The loop's flags: the loop ends when it finds QuitFlag set; while
// GuiLockFlag is nonzero the windows get only their busy handlers.
extern UWORD QuitFlag;
extern UWORD GuiLockFlag;

// The break: the host's SIGINT and SIGTERM reach the main process as this
// signal. The loop and every wait of the program's own requesters take it
// too. Once it has come BreakFlag stays set: the loop sets QuitFlag and ends,
// as Quit without saving does, and every requester takes its Cancel answer.
constexpr ULONG kBreakSignal = exec::SIGBREAKF_CTRL_C;
extern UWORD BreakFlag;
// Takes a break pending on the calling task into BreakFlag; returns BreakFlag.
UWORD check_break();
// Waits for the mask or the break and returns what arrived (a break also
// into BreakFlag). Blocks.
ULONG wait_or_break(ULONG mask);

// One full pass. ORs the signal bit of every port it tries into *mask (the
// caller zeroes it). 1 when no port yielded a message, 0 otherwise.
UWORD DispatchAllMessages(ULONG* mask);
// One busy pass: the slots' busy handlers except the Backdrop's, then the
// notification port. Never touches the control or the request port.
UWORD DispatchMessagesBusy(ULONG* mask, WORD* abort);
// Busy passes while they handle something; never waits.
void WaitBusyMessage();

// The periodic progress updaters (UpdateBackupProgress, UpdateRestoreProgress)
// run after every idle pass before the loop waits; unset, nothing runs.
using ProgressUpdater = void (*)();
void set_progress_updaters(ProgressUpdater backup, ProgressUpdater restore);
void run_progress_updaters();

// The main loop: passes until QuitFlag is set or a break has come, waiting
// on the mask and the break after an idle pass.
void run_main_loop();

// Forgets every slot, claimer and handler, and clears the flags (tests).
void reset_main_loop();

}  // namespace gui
