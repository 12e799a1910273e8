/*
 * Ties one backup run to the main window, its requesters and the control client whose request
 * waits for the result. A run is claimed by opening the panel and then started; from there worker
 * messages come in through the claimers registered at the end, which serve them, put up questions
 * and then try to settle the run. Cancelling and aborting go the same way, so the window is handed
 * on in one place, after the workers have ended. The shared state W holds the run's stage, and its
 * flags keep handlers that run while a requester or the wait note is up from ending the run
 * underneath it.
 */
#include "operation/backup_control.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "operation/backup_done_window.h"
#include "operation/backup_progress_window.h"
#include "operation/backup_requests.h"
#include "operation/backup_run.h"
#include "operation/progress_display.h"
#include "operation/tape_answers.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "windows/device_selection.h"
#include "windows/run_control.h"

namespace operation {

namespace {

using core::TaskNotification;
using core::code_of;

constexpr LONG kMsgOutOfMemory = 23;
constexpr LONG kMsgOk = 0;
constexpr LONG kMsgCancelQuestion = 128;
constexpr LONG kMsgCancelButtons = 129;
constexpr LONG kMsgWaitForWorkers = 751;

// The stages nest: active lasts from OpenBackupPanel to end_windows_run, started only from the
// call of start_backup. Active without started means that the panel failed or was cancelled before
// there were workers to wait for.
struct WindowRun {
    selection::BackupJob job;
    bool active = false;        // the run holds the MainWindow
    bool started = false;       // start_backup was called for it
    bool inRequester = false;   // a question is up: the end waits until it has closed
    bool settling = false;      // the end is being taken
    bool rebuildSelection = true;  // at an abort, the device selection's panel is built again
};

// The progress display and the run's options both keep the address of W.job, so a new run
// overwrites this object in place.
WindowRun W;
BackupWindowHooks Hooks;
WorkerEntryTable Entries{};

void show_out_of_memory(intuition::Window* parent)
{
    gui::ShowRequester(kRequesterOutOfMemory, parent, gui::kProgramTitle, core::GetString(kMsgOutOfMemory),
                       core::GetString(kMsgOk));
}

core::ControlMessage* pending_control()
{
    return windows::PendingControlRequest ? core::as_control_message(windows::PendingControlRequest) : nullptr;
}

// Answers the waiting control client, if there is one; without one it does nothing, so the ends of
// a run need not ask first. A finished run gives its seconds and its sizes, an unfinished one sets
// value to 1.
void reply_pending(LONG result, bool finished)
{
    core::ControlMessage* pending = pending_control();
    if (!pending)
        return;
    pending->result = result;
    if (finished) {
        pending->value32 = static_cast<LONG>(run_seconds());
        if (Progress.job) {
            pending->size56 = Progress.job->header.breakInput;
            pending->size64 = Progress.job->header.breakOutput;
        }
    } else {
        pending->value = 1;
    }
    // Forgotten before the reply: once replied, the message is the client's again and may be gone.
    windows::PendingControlRequest = nullptr;
    exec::ReplyMsg(&pending->cm_Message);
}

// The progress takes the message first; the two notices that end a job then stamp the end of the
// clock that start_backup_from_windows began.
void on_notification(const core::TaskMessage& message)
{
    take_backup_progress(message);
    if (message.command == code_of(TaskNotification::JobFinished) ||
        message.command == code_of(TaskNotification::JobUnfinished))
        core::ReadSystemTime(&Progress.clock.end);
}

// Serves the ports until every worker has ended, with the wait note up.
void wait_for_backup_end()
{
    if (backup_ended())
        return;
    intuition::Window* parent = backup_progress_window();
    gui::RequesterState* note =
        gui::OpenRequester(parent, gui::kProgramTitle, core::GetString(kMsgWaitForWorkers), nullptr);
    // The handlers called from here may reach settle_end again; W.settling makes them return at
    // once, so the end is taken only by the outer call.
    while (!backup_ended()) {
        exec::ULONG mask = 0;
        WORD abort = 0;
        if (!gui::DispatchMessagesBusy(&mask, &abort))
            continue;
        exec::ULONG noteMask = 0;
        if (note && note->window) {
            WORD idle = 0, done = 0;
            gui::PollRequester(note, 0, &idle, &noteMask, &done);
        }
        // Asked again because the dispatch may just have served the last worker's end; waiting
        // then could sleep with no signal left to come.
        if (!backup_ended())
            exec::Wait(mask | noteMask | run_wait_mask());
    }
    if (note)
        gui::CloseRequester(note);
}

// The run has ended: the completed panel, or the window back to the device selection.
void end_windows_run(bool finished)
{
    // Dropped before any window work, so that a cancel or settle_end reached from the calls below
    // finds no run to end a second time.
    W.active = false;
    W.started = false;
    set_backup_display_live(false);
    selection::DeviceSelection.backupRunning = false;
    intuition::Window* w = backup_progress_window();
    RemoveBackupProgressGadgets();
    gui::SetMenuEntryEnabled(gui::MenuStrip, gui::MenuCommand::TapeMenu, exec::TRUE);
    if (finished && w) {
        CreateBackupDoneWindow(w);
        if (core::Settings.setArchiveFlags) {
            EnableBackupDoneButtons(exec::FALSE);
            gui::show_not_yet("Setting the archive flags after a backup");
            EnableBackupDoneButtons(exec::TRUE);
        }
        // A client that waits for this run gets its answer and the completed panel stays up, from
        // where it can ask for the compare itself. The automatic compare is for runs without such
        // a client.
        if (pending_control())
            reply_pending(static_cast<LONG>(core::ControlResult::Done), true);
        else if (core::Settings.autoCompare)
            LeaveBackupDoneWindow(1);  // VerifyAfterBackup: the compare of the backup just written
        return;
    }
    reply_pending(static_cast<LONG>(core::ControlResult::Aborted), false);
    // A cancel builds the device selection's panel again. An abort through
    // abort_backup_from_windows only gives the window's port back to the selection's handlers and
    // builds nothing.
    if (W.rebuildSelection) {
        windows::ReturnToDeviceSelection();
    } else if (intuition::Window* selection = windows::device_selection_window()) {
        // The device selection's handlers serve the window from now on.
        gui::SetWindowPortSlot(gui::Slot::DeviceSelection, selection->UserPort, windows::HandleDeviceSelectionMessage,
                               windows::HandleDeviceSelectionRefresh);
    }
    W.rebuildSelection = true;
}

// Takes the end of the run once no question is up: waits for the workers
// to end and hands the window on.
void settle_end()
{
    // While a question is up its caller still uses the window, so the end is put off; whoever
    // closed the question calls settle_end again.
    if (!W.active || W.inRequester || W.settling)
        return;
    if (W.started && backup_running())
        return;
    W.settling = true;
    bool finished = false;
    // A run that never reached start_backup has no workers and no report: it goes straight on as
    // not finished.
    if (W.started) {
        wait_for_backup_end();
        finished = take_backup_report().finished;
    }
    W.settling = false;
    end_windows_run(finished);
}

// The cancel question over the panel, the workers paused: true to quit.
bool ask_cancel()
{
    // The clock stands still while the user thinks, so the question does not count as backup time.
    SendBackupTaskCommand(code_of(core::TaskCommand::Pause));
    pause_clock();
    W.inRequester = true;
    const LONG result = gui::ShowRequester(kRequesterCancelQuestion, backup_progress_window(), gui::kProgramTitle,
                                           core::GetString(kMsgCancelQuestion), core::GetString(kMsgCancelButtons));
    W.inRequester = false;
    resume_clock();
    // Resume goes only to a run that still exists, as the job may have ended under the question.
    // After the choice to quit, result 0, the workers are left paused for the caller's abort.
    if (result != 0 && backup_running())
        SendBackupTaskCommand(code_of(core::TaskCommand::Resume));
    return result == 0;
}

// Without the panel there is nothing to ask over, so the run is cancelled at once. When the user
// goes on, settle_end is still needed: an end that arrived during the question was held back by
// inRequester.
void cancel_question()
{
    if (!backup_progress_panel_up()) {
        CancelBackup();
        return;
    }
    if (ask_cancel())
        CancelBackup();
    else
        settle_end();
}

// Where the backup goes on the tape just read: from its index, the control
// client's start request, or the user's choice in the requester.
void answer_tape_request(const SeenRequest& seen)
{
    pause_clock();
    intuition::Window* parent = backup_progress_window();
    const core::ControlMessage* pending = pending_control();
    W.inRequester = true;
    const TapeChoice choice = choose_tape_for_writing(
        [parent](exec::ULONG kind, const std::string& text, const std::string& buttons) {
            return gui::ShowRequester(kind, parent, gui::kProgramTitle, text.c_str(), buttons.c_str());
        },
        pending ? pending->value32 : 0);
    W.inRequester = false;
    resume_clock();
    // Sequence and worker together identify a request. If number 7 was withdrawn and the same
    // worker now waits on number 8, the choice made for 7 is dropped instead of answering 8.
    const SeenRequest* still = awaited_backup_request();
    if (!still || still->sequence != seen.sequence || still->worker != seen.worker)
        return;
    if (!send_backup_answer(choice.answer, choice.value))
        CancelBackup();
}

// Turns a worker's request into a requester and its result into the worker's answer. The tape
// index has its own path, since its answer also carries a value.
void answer_request(const SeenRequest& seen)
{
    if (seen.code == code_of(core::TaskRequest::TapeIndexNeeded)) {
        answer_tape_request(seen);
        return;
    }
    // A request without a form cannot be shown, so it is answered with Cancel at once and the
    // worker is not left waiting.
    const std::optional<BackupRequestForm> form = backup_request_form(seen);
    if (!form) {
        send_backup_answer(code_of(core::TaskAnswer::Cancel));
        return;
    }
    pause_clock();
    intuition::Window* parent = backup_progress_window();
    if (form->beep)
        intuition::DisplayBeep(parent ? parent->WScreen : nullptr);
    const std::string text = backup_request_text(seen, *form);
    W.inRequester = true;
    const LONG result =
        gui::ShowRequester(form->kind, parent, gui::kProgramTitle, text.c_str(), core::GetString(form->buttons));
    W.inRequester = false;
    resume_clock();
    // The button result is translated by the form's group as well as the code, so the same button
    // number can mean different answers.
    const std::optional<LONG> answer = backup_request_answer(seen.code, form->group, result);
    const SeenRequest* still = awaited_backup_request();
    // Withdrawn meanwhile (the job ended, or the worker took it back): no answer.
    if (!answer || !still || still->sequence != seen.sequence || still->worker != seen.worker)
        return;
    if (!send_backup_answer(*answer))
        CancelBackup();  // without its answer the worker would wait for ever
}

// Tells which codes HandleBackupProgressMsg may claim; with any other it returns FALSE and leaves
// the message unserved.
bool backup_notification(LONG code)
{
    switch (static_cast<TaskNotification>(code)) {
    case TaskNotification::SenderProgress:
    case TaskNotification::PackerCounters:
    case TaskNotification::ReceiverState:
    case TaskNotification::JobFinished:
    case TaskNotification::RequestWithdrawn:
    case TaskNotification::JobUnfinished:
        return true;
    default:
        return false;
    }
}

// The character of a key press, for comparing with pause_key(); 0 for a key release or a key that
// gives no character. Only a to z are folded to capitals: 'p' is 112, less 97 plus 65 gives 80,
// 'P'. Other characters stay as mapped.
exec::UBYTE mapped_key(const intuition::IntuiMessage& message)
{
    if (message.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = message.Code;
    event.ie_Qualifier = message.Qualifier;
    char buffer[2] = {};
    // MapRawKey gives the number of characters, or -1 when they do not fit the buffer; below 1
    // covers both that and keys without a character.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    auto key = static_cast<exec::UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<exec::UBYTE>(key - 'a' + 'A');
    return key;
}

BOOL claim_progress(exec::Message* message, WORD* abort) { return HandleBackupProgressMsg(message, abort); }
BOOL claim_request(exec::Message* message, WORD* abort) { return HandleBackupTaskRequest(message, abort); }

}  // namespace

// A hook may stay empty: CloseTitleWindow is tested before each call.
void set_backup_window_hooks(BackupWindowHooks hooks) { Hooks = std::move(hooks); }

// Copied, and read when the next run starts; a run already going keeps the entries it was given.
void set_window_run_entries(const WorkerEntryTable& entries) { Entries = entries; }

// True also while the workers are being waited for, but false once the completed panel is up.
bool backup_window_run_active() { return W.active; }

// Claims the window for a run and builds its panel; 1 when start_backup_from_windows may follow, 0
// when all has been undone. It must not be called during a run, as the first assignment drops that
// run's state.
LONG OpenBackupPanel()
{
    W = WindowRun{};
    // Set before anything can fail: CancelBackup undoes the steps below, the menu entry among
    // them, only for an active run.
    W.active = true;
    selection::DeviceSelection.backupRunning = true;
    reset_progress_display(&W.job);
    // The tape tools stay away from a tape that a run is about to write.
    if (core::Settings.medium == 2)
        gui::SetMenuEntryEnabled(gui::MenuStrip, gui::MenuCommand::TapeMenu, exec::FALSE);
    intuition::Window* w = windows::device_selection_window();
    if (!OpenBackupProgressWindow(w)) {
        CancelBackup();
        return 0;
    }
    gui::SetWindowPortSlot(gui::Slot::BackupProgress, w->UserPort, HandleBackupProgressWindowEvent,
                           RefreshBackupProgressWindow);
    if (!CreateBackupProgressGadgets()) {
        show_out_of_memory(w);
        CancelBackup();
        return 0;
    }
    return 1;
}

// Starts the workers for the panel OpenBackupPanel has put up; 0 without such a panel or when the
// start fails, and the failed run has then been cancelled here.
LONG start_backup_from_windows()
{
    if (!W.active)
        return 0;
    BackupRunOptions options;
    options.volumes = selection::CurrentVolumeList;
    options.job = &W.job;
    const exec::UBYTE mode = core::Settings.compressionMode;
    // A stored mode outside the known range falls back to no compression instead of being cast to
    // an enumerator that does not exist.
    options.compression = mode < core::kCompressionModeCount ? static_cast<core::CompressionMode>(mode)
                                                             : core::CompressionMode::None;
    // The length is capped at the array's size, so a password that fills it without a closing zero
    // is not read past its end.
    options.password.assign(engine::BackupPassword, strnlen(engine::BackupPassword, sizeof engine::BackupPassword));
    options.encrypt = engine::EncryptBackup;
    // Every question is the user's: it waits for the requester.
    options.script.answer = [](const SeenRequest&) -> std::optional<LONG> { return kAnswerLater; };
    options.onNotification = on_notification;
    options.entries = Entries;
    core::ReadSystemTime(&Progress.clock.start);
    // With task switching off, no other task sees one of the two times reset and the other still
    // from the last run.
    exec::Forbid();
    engine::PreparationTime = {};
    engine::TapeSetupTime = {};
    exec::Permit();
    // Set before the call, so that a failed start also goes through the wait for the workers and
    // the taking of the report in settle_end.
    W.started = true;
    const bool started = start_backup(options);
    // This copy has served its purpose whether or not the start succeeded; the engine's own is
    // wiped by CancelBackup.
    wipe_text(options.password.data(), options.password.size());
    if (!started) {
        W.inRequester = true;  // the failed run ends after the message
        show_out_of_memory(backup_progress_window());
        W.inRequester = false;
        CancelBackup();
        return 0;
    }
    set_backup_display_live(true);
    return 1;
}

// Ends the run without asking. With a question up, settle_end does nothing yet and the window is
// handed on after the question closes. It may also be called with no run active.
void CancelBackup()
{
    if (Hooks.CloseTitleWindow)
        Hooks.CloseTitleWindow();
    wipe_text(engine::BackupPassword, sizeof engine::BackupPassword);
    if (!W.active) {
        // Nothing of the run is left but a panel handed back already.
        if (windows::device_selection_window() && !gui::WindowPortSlot(gui::Slot::DeviceSelection))
            windows::ReturnToDeviceSelection();
        return;
    }
    set_backup_display_live(false);
    AbortBackup();
    settle_end();
}

// Ends whatever backup panel is up, without a question and without building the selection's panel.
// The completed panel is looked for first, because its run is no longer active and would be missed
// by the test below.
void abort_backup_from_windows()
{
    if (backup_done_window()) {
        // The completed panel gives its window back to the device selection.
        RemoveBackupDoneGadgets();
        if (intuition::Window* selection = windows::device_selection_window())
            gui::SetWindowPortSlot(gui::Slot::DeviceSelection, selection->UserPort,
                                   windows::HandleDeviceSelectionMessage, windows::HandleDeviceSelectionRefresh);
        return;
    }
    if (!W.active)
        return;
    W.rebuildSelection = false;
    if (Hooks.CloseTitleWindow)
        Hooks.CloseTitleWindow();
    AbortBackup();
    settle_end();
}

// TRUE means the caller may go on: there was no run, or it has been told to end. FALSE means the
// user chose to keep the backup.
BOOL ConfirmCancelBackup()
{
    if (!W.active)
        return exec::TRUE;
    if (backup_progress_panel_up() && !ask_cancel()) {
        settle_end();
        return exec::FALSE;
    }
    abort_backup_from_windows();
    return exec::TRUE;
}

void HandleBackupProgressWindowEvent(intuition::IntuiMessage* message)
{
    // Copied and replied before it is handled: the cancel question serves further messages and may
    // end with the panel gone, and Intuition should not wait for its message that long.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        if (intuition::Window* w = backup_progress_window()) {
            gadtools::GT_BeginRefresh(w);
            RedrawBackupProgress();
            gadtools::GT_EndRefresh(w, exec::TRUE);
        }
        break;
    case intuition::IDCMP_GADGETUP:
        if (m.IAddress && static_cast<intuition::Gadget*>(m.IAddress)->GadgetID == kGadgetPauseAbort)
            cancel_question();
        break;
    case intuition::IDCMP_CLOSEWINDOW: cancel_question(); break;
    case intuition::IDCMP_RAWKEY:
        // A key of 0 is refused first, so releases and unmapped keys cannot match a pause_key() of
        // 0.
        if (const exec::UBYTE key = mapped_key(m); key && key == pause_key())
            cancel_question();
        break;
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    default: break;
    }
}

// Claims a worker's request and sees it through to its answer, which may take as long as the user
// does. FALSE leaves the message untouched for another handler.
BOOL HandleBackupTaskRequest(exec::Message* message, WORD* abort)
{
    static_cast<void>(abort);
    if (!message || !backup_running())
        return exec::FALSE;
    if (!backup_takes_request(core::as_task_message(message)->command))
        return exec::FALSE;
    serve_backup_message(message, true);
    if (const SeenRequest* awaited = awaited_backup_request()) {
        // A copy, because the awaited request can change while the requester is up, and
        // answer_request compares the old one with the one awaited then.
        const SeenRequest seen = *awaited;
        answer_request(seen);
    }
    settle_end();
    return exec::TRUE;
}

// Tests backup_ended, not backup_running as for requests: notices still have to be served after
// the job stops, while wait_for_backup_end waits for the workers.
BOOL HandleBackupProgressMsg(exec::Message* message, WORD* abort)
{
    if (!message || backup_ended())
        return exec::FALSE;
    // A reply is a message of ours coming back, still with the command it was sent with, so it is
    // sorted out before that code could be taken for a notice.
    if (message->mn_Node.ln_Type == exec::NT_REPLYMSG)
        return serve_backup_message(message, false) ? exec::TRUE : exec::FALSE;
    const LONG code = core::as_task_message(message)->command;
    if (!backup_notification(code))
        return exec::FALSE;
    // The end of the job or of a question closes an open requester unanswered.
    if (code == code_of(TaskNotification::JobFinished) || code == code_of(TaskNotification::JobUnfinished) ||
        code == code_of(TaskNotification::RequestWithdrawn))
        *abort = 1;
    serve_backup_message(message, false);
    // If JobFinished comes during a question, this call returns at once; the abort set above
    // closes the requester, and the code that opened it then settles the end.
    settle_end();
    return exec::TRUE;
}

// Fills the client's buffer and leaves the reply to the caller. value is the room the client
// offers: with 0 nothing is copied and the length is 0, with more than a record the copy stops at
// the record's size.
void put_backup_status(core::ControlMessage* message, core::StatusState state)
{
    core::StatusRecord record;
    record.state = state;
    FillBackupStatusRecord(&record);
    std::array<exec::UBYTE, core::kStatusRecordSize> bytes{};
    exec::BeWriter out{bytes};
    core::EncodeStatusRecord(out, record);
    const exec::ULONG length = std::min<exec::ULONG>(static_cast<exec::ULONG>(message->value),
                                                     static_cast<exec::ULONG>(core::kStatusRecordSize));
    std::memcpy(message->buffer40, bytes.data(), length);
    message->buffer40Length = length;
    message->result = static_cast<LONG>(core::ControlResult::Done);
}

// Serves a client while a backup runs. FALSE means the message was not replied to and is still the
// caller's to answer.
BOOL HandleControlMsgBackupRunning(core::ControlMessage* message)
{
    switch (static_cast<core::ControlCommand>(message->command)) {
    case core::ControlCommand::Abort:
        message->result = static_cast<LONG>(core::ControlResult::Done);
        // Replied first, since the abort may wait for the workers; the message is not touched
        // afterwards. A start request still pending is a different message and gets its Aborted
        // from end_windows_run.
        exec::ReplyMsg(&message->cm_Message);
        abort_backup_from_windows();
        return exec::TRUE;
    case core::ControlCommand::Status:
        put_backup_status(message, core::StatusState::BackupRunning);
        exec::ReplyMsg(&message->cm_Message);
        return exec::TRUE;
    default:
        return exec::FALSE;
    }
}

// The same for the completed panel, where Abort and CloseWindow both just leave it.
BOOL HandleControlMsgBackupDone(core::ControlMessage* message)
{
    switch (static_cast<core::ControlCommand>(message->command)) {
    case core::ControlCommand::Abort:
    case core::ControlCommand::CloseWindow:
        message->result = static_cast<LONG>(core::ControlResult::Done);
        exec::ReplyMsg(&message->cm_Message);
        LeaveBackupDoneWindow(0);
        return exec::TRUE;
    case core::ControlCommand::Status:
        put_backup_status(message, core::StatusState::BackupFinished);
        exec::ReplyMsg(&message->cm_Message);
        return exec::TRUE;
    case core::ControlCommand::CompareBackup:
        // The compare of the backup just written; the client's request is
        // answered at its end, or at once when it cannot start.
        if (windows::PendingControlRequest)
            return exec::FALSE;
        // Stored before the compare is tried, so that the compare can find the request and answer
        // it even within the call.
        windows::PendingControlRequest = &message->cm_Message;
        LeaveBackupDoneWindow(1);
        // Still pending, no directory read begun and the panel still up: the compare did not
        // start, so nobody else will answer. Only the address is compared, as an answered message
        // may already be gone.
        if (windows::PendingControlRequest == &message->cm_Message && !windows::directory_read_in_progress() &&
            backup_done_window()) {
            windows::PendingControlRequest = nullptr;
            message->result = static_cast<LONG>(core::ControlResult::Aborted);
            message->value = 1;
            exec::ReplyMsg(&message->cm_Message);
        }
        return exec::TRUE;
    default:
        return exec::FALSE;
    }
}

// Registers the handlers with the main loop and the display; until this has run, worker messages
// do not reach the functions above.
void install_backup_control()
{
    gui::set_backup_progress_claimer(claim_progress);
    gui::set_backup_request_claimer(claim_request);
    gui::set_progress_updaters(UpdateBackupProgress, nullptr);
    gui::set_backup_cancel_question(ConfirmCancelBackup);
    // The display's close stops a run first; its snapshot keeps the panel's place.
    gui::set_display_window(gui::DisplayWindow::BackupPanels, abort_backup_from_windows, RememberProgressWindowPos);
}

}  // namespace operation
