// The dispatch passes of the main process and its loop.
#include "gui/main_loop.h"

#include <array>

#include "engine/run_state.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"

namespace gui {

exec::MsgPort* ControlPort = nullptr;
exec::MsgPort* ClientPort = nullptr;
UWORD QuitFlag = 0;
UWORD GuiLockFlag = 0;
UWORD BreakFlag = 0;

namespace {

struct SlotEntry {
    exec::MsgPort* port = nullptr;
    WindowHandler handler = nullptr;
    WindowHandler busy = nullptr;
};

struct LoopState {
    std::array<SlotEntry, kSlotCount> slots{};
    MenuPickHandler menu_pick = nullptr;
    std::array<TimerClaimer, kTimerClaimCount> timers{};
    ProgressClaimer backup_progress = nullptr;
    ProgressClaimer restore_progress = nullptr;
    AppMessageClaimer app_message = nullptr;
    RequestClaimer backup_request = nullptr;
    RequestClaimer restore_request = nullptr;
    ControlHandler control = nullptr;
    ProgressUpdater update_backup = nullptr;
    ProgressUpdater update_restore = nullptr;
};

LoopState loop;

SlotEntry& entry(Slot slot) { return loop.slots[static_cast<std::size_t>(slot)]; }

// Takes one message and ORs the port's bit in first, so that the mask
// holds every port that exists even when the port was empty.
exec::Message* take(exec::MsgPort* port, ULONG* mask)
{
    *mask |= exec::port_signal(port);
    return exec::GetMsg(port);
}

// A handler that is missing must not leave the message unreplied: the
// sender may be waiting for it.
void reply_window_message(intuition::IntuiMessage* message) { gadtools::GT_ReplyIMsg(message); }

// Offers a notification to its claimers. The busy pass does not offer
// AppMessages: a drop would take over the MainWindow and scan with full
// passes while the program waits, so it is refused with a beep instead.
void offer_notification(exec::Message* message, WORD* abort, bool busy)
{
    for (TimerClaimer claimer : loop.timers)
        if (claimer && claimer(message))
            return;
    if (message->mn_Node.ln_Type == exec::NT_REPLYMSG) {
        // A run control that counts its messages out takes its own back (a
        // stop it waits for among them); every other reply is freed here.
        if (loop.backup_progress && loop.backup_progress(message, abort))
            return;
        if (loop.restore_progress && loop.restore_progress(message, abort))
            return;
        exec::FreeVec(message);
        return;
    }
    if (loop.backup_progress && loop.backup_progress(message, abort))
        return;
    if (loop.restore_progress && loop.restore_progress(message, abort))
        return;
    if (!busy && loop.app_message && loop.app_message(message))
        return;
    // Nobody took it: a late notification after a run, or a drop during a
    // wait. Its sender may wait for the reply, so it is always given.
    exec::ReplyMsg(message);
    if (busy)
        intuition::DisplayBeep(nullptr);
}

void offer_request(exec::Message* message, WORD* abort)
{
    if (loop.backup_request && loop.backup_request(message, abort))
        return;
    if (loop.restore_request) {
        loop.restore_request(message, abort);
        return;
    }
    exec::ReplyMsg(message);
}

}  // namespace

void SetWindowPortSlot(Slot slot, exec::MsgPort* port, WindowHandler handler, WindowHandler busyHandler)
{
    entry(slot) = port ? SlotEntry{port, handler, busyHandler} : SlotEntry{};
}

void ClearWindowPortSlot(Slot slot) { entry(slot) = SlotEntry{}; }

exec::MsgPort* WindowPortSlot(Slot slot) { return entry(slot).port; }

void set_menu_pick_handler(MenuPickHandler handler) { loop.menu_pick = handler; }
void set_timer_claimer(TimerClaim which, TimerClaimer claimer) { loop.timers[static_cast<std::size_t>(which)] = claimer; }
void set_backup_progress_claimer(ProgressClaimer claimer) { loop.backup_progress = claimer; }
void set_restore_progress_claimer(ProgressClaimer claimer) { loop.restore_progress = claimer; }
void set_app_message_claimer(AppMessageClaimer claimer) { loop.app_message = claimer; }
void set_backup_request_claimer(RequestClaimer claimer) { loop.backup_request = claimer; }
void set_restore_request_claimer(RequestClaimer claimer) { loop.restore_request = claimer; }
void set_control_handler(ControlHandler handler) { loop.control = handler; }

void set_progress_updaters(ProgressUpdater backup, ProgressUpdater restore)
{
    loop.update_backup = backup;
    loop.update_restore = restore;
}

void run_progress_updaters()
{
    if (loop.update_backup)
        loop.update_backup();
    if (loop.update_restore)
        loop.update_restore();
}

UWORD DispatchAllMessages(ULONG* mask)
{
    bool handled = false;
    WORD abort = 0;
    if (ControlPort) {
        if (exec::Message* message = take(ControlPort, mask)) {
            handled = true;
            if (loop.control)
                loop.control(message);
            else
                exec::ReplyMsg(message);
        }
    }
    if (exec::MsgPort* port = engine::NotificationPort) {
        if (exec::Message* message = take(port, mask)) {
            handled = true;
            offer_notification(message, &abort, false);
        }
    }
    if (exec::MsgPort* port = engine::RequestPort) {
        if (exec::Message* message = take(port, mask)) {
            handled = true;
            offer_request(message, &abort);
        }
    }
    if (GuiLockFlag) {
        WORD lockAbort = 0;
        const UWORD idle = DispatchMessagesBusy(mask, &lockAbort);
        return handled || !idle ? 0 : 1;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        const auto slot = static_cast<Slot>(i);
        // Read afresh: an earlier handler of this pass may have closed a
        // window or handed the MainWindow on.
        const SlotEntry current = entry(slot);
        if (!current.port)
            continue;
        *mask |= exec::port_signal(current.port);
        intuition::IntuiMessage* message = gadtools::GT_GetIMsg(current.port);
        if (!message)
            continue;
        handled = true;
        if (slot == Slot::Backdrop) {
            // Replied before the action, so a Quit may close the backdrop.
            const UWORD code = message->Code;
            const bool pick = message->Class == intuition::IDCMP_MENUPICK;
            gadtools::GT_ReplyIMsg(message);
            if (pick && loop.menu_pick)
                loop.menu_pick(code);
            continue;
        }
        (current.handler ? current.handler : reply_window_message)(message);
    }
    return handled ? 0 : 1;
}

UWORD DispatchMessagesBusy(ULONG* mask, WORD* abort)
{
    bool handled = false;
    for (int i = 0; i < kSlotCount; ++i) {
        const auto slot = static_cast<Slot>(i);
        if (slot == Slot::Backdrop)
            continue;  // menu picks wait for the full pass
        const SlotEntry current = entry(slot);
        if (!current.port)
            continue;
        *mask |= exec::port_signal(current.port);
        intuition::IntuiMessage* message = gadtools::GT_GetIMsg(current.port);
        if (!message)
            continue;
        handled = true;
        (current.busy ? current.busy : reply_window_message)(message);
    }
    if (exec::MsgPort* port = engine::NotificationPort) {
        if (exec::Message* message = take(port, mask)) {
            handled = true;
            offer_notification(message, abort, true);
        }
    }
    return handled ? 0 : 1;
}

void WaitBusyMessage()
{
    for (;;) {
        ULONG mask = 0;
        WORD abort = 0;
        if (DispatchMessagesBusy(&mask, &abort))
            return;
    }
}

UWORD check_break()
{
    if (exec::SetSignal(0, kBreakSignal) & kBreakSignal)
        BreakFlag = 1;
    return BreakFlag;
}

ULONG wait_or_break(ULONG mask)
{
    const ULONG got = exec::Wait(mask | kBreakSignal);
    if (got & kBreakSignal)
        BreakFlag = 1;
    return got;
}

void run_main_loop()
{
    while (!QuitFlag) {
        if (check_break()) {
            QuitFlag = 1;
            break;
        }
        ULONG mask = 0;
        if (!DispatchAllMessages(&mask))
            continue;
        if (QuitFlag)
            break;
        run_progress_updaters();
        if (mask)
            wait_or_break(mask);
    }
}

void reset_main_loop()
{
    loop = LoopState{};
    ControlPort = nullptr;
    ClientPort = nullptr;
    QuitFlag = 0;
    GuiLockFlag = 0;
    BreakFlag = 0;
    exec::SetSignal(0, kBreakSignal);
}

}  // namespace gui
