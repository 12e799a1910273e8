/*
 * Runs a directory read, and the restore or compare that follows it, from the windows: it starts
 * the workers, puts their questions to the user and turns the outcome into a list, a statistics
 * view or a return to the device selection. The message claimers, window handlers and control
 * commands share one record, W. A directory read comes first and leaves its job there; a restore
 * or compare then works on that job. Worker messages reach the claimers, which serve them, ask
 * what has to be asked and then settle, the step that takes down an ended run. Settling is held
 * back while a requester is up, so the callers of the abort question settle once more after it has
 * closed.
 */
#include "operation/restore_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_list.h"
#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "core/timer_request.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "gui/later_windows.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "operation/backup_control.h"
#include "operation/backup_done_window.h"
#include "operation/backup_progress_window.h"
#include "operation/progress_display.h"
#include "operation/restore_display.h"
#include "operation/restore_progress_window.h"
#include "operation/restore_requests.h"
#include "operation/restore_run.h"
#include "operation/scanner_window.h"
#include "operation/tape_answers.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"
#include "selection/path_entries.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tape/scsi_core.h"
#include "windows/device_selection.h"

namespace operation {

namespace {

using core::TaskAnswer;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;

// Numbers in the message catalog; where two stand together, the first is the question and the
// second its button texts.
constexpr LONG kMsgOutOfMemory = 23;
constexpr LONG kMsgOk = 0;
constexpr LONG kMsgTapeOpenError = 32;
constexpr LONG kMsgNotSequential = 33;
constexpr LONG kMsgNoXpk = 272, kMsgNoXpkButtons = 273;
constexpr LONG kMsgCancelRestore = 507, kMsgCancelRestoreButtons = 508;
constexpr LONG kMsgCancelCompare = 510, kMsgCancelCompareButtons = 511;
constexpr LONG kMsgWaitForWorkers = 751;
// Kinds given to ShowRequester, a different number range from the catalog texts above.
constexpr exec::ULONG kRequesterTapeUnit = 0x700004;
constexpr exec::ULONG kRequesterNoXpk = 0x700003;
constexpr exec::UBYTE kSequentialAccess = 1;  // the INQUIRY peripheral type of a tape

// One record serves both kinds of run. scanRun and run are not set together: each start function
// refuses while the other kind is going.
struct WindowsRestore {
    selection::BackupJob job;     // the directory read's, kept for the run and the next one
    // Tells the shared window handlers which panel they serve. It outlives scanRun: after a
    // complete read it stays set until the scanner closes or a restore starts.
    bool scannerOwnsSlot = false; // ScannerOwnsSlot
    // Set by mode 1 of the directory read and by mode 4 of the run. An aborted compare then goes
    // back to the backup's list instead of the one read from the medium.
    bool verifyAfterBackup = false;
    bool rebuildingTapeIndex = false;
    bool scanRun = false;         // a directory read's run is going
    bool run = false;             // a restore or compare holds the MainWindow
    bool compare = false;         // OperationMode 3
    bool inRequester = false;     // a question is up: the end waits until it has closed
    // Keeps settle_end from being entered a second time by messages that are dispatched while it
    // waits for the workers.
    bool settling = false;
    bool rebuildSelection = true; // at an abort, the device selection's panel is built again
    bool clockHeldForWriter = false;  // the restore settings window answers the Writer later
};

WindowsRestore W;
RestoreWindowHooks Hooks;
WorkerEntryTable Entries{};

// The control client's start request is kept unreplied until its operation has an outcome. Null
// means that no client is waiting, and the callers then skip the reply.
core::ControlMessage* pending_control()
{
    return windows::PendingControlRequest ? core::as_control_message(windows::PendingControlRequest) : nullptr;
}

// A pending control request that the run cannot answer with its results.
void reply_pending_failed()
{
    core::ControlMessage* pending = pending_control();
    if (!pending)
        return;
    pending->result = static_cast<LONG>(core::ControlResult::Aborted);
    pending->value = 1;
    // The slot is emptied before the reply: once replied, the message belongs to the client again,
    // and a second path through here must find nothing to answer.
    windows::PendingControlRequest = nullptr;
    exec::ReplyMsg(&pending->cm_Message);
}

// Puts a question over the panel it concerns: the run's window first, then the scanner, and
// MainWindow when neither is open.
intuition::Window* requester_parent()
{
    if (intuition::Window* panel = restore_progress_window())
        return panel;
    if (intuition::Window* scanner = scanner_window())
        return scanner;
    return gui::MainWindow;
}

// Holds inRequester up for as long as the question stands. Messages are still served meanwhile,
// and without the flag a run's end would take away the window under the requester. The text is
// ready to show, while buttons is a catalog number.
LONG show(exec::ULONG kind, const std::string& text, LONG buttons)
{
    W.inRequester = true;
    const LONG result = gui::ShowRequester(kind, requester_parent(), gui::kProgramTitle, text.c_str(),
                                           core::GetString(buttons));
    W.inRequester = false;
    return result;
}

void show_out_of_memory() { show(kRequesterOutOfMemory, core::GetString(kMsgOutOfMemory), kMsgOk); }

void set_tape_menu(bool enabled)
{
    gui::SetMenuEntryEnabled(gui::MenuStrip, gui::MenuCommand::TapeMenu, enabled ? exec::TRUE : exec::FALSE);
}

// The tape unit of the settings must be a sequential-access device; a disk
// or an optical unit set up as the tape is refused.
bool check_restore_medium()
{
    // The device is opened only for medium 2 with blockDeviceMedium 0; every other setting passes
    // untested.
    if (core::Settings.medium != 2 || core::Settings.blockDeviceMedium != 0)
        return true;
    set_tape_menu(false);
    // The copy is bounded by the field's size, so a name that fills the whole field without a
    // closing zero is still read correctly. The string must outlive args, which holds only its
    // address.
    const std::string device(core::Settings.scsiDevice.data(),
                             strnlen(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size()));
    const std::array<exec::IPTR, 2> args{reinterpret_cast<exec::IPTR>(device.c_str()),
                                         static_cast<exec::IPTR>(core::Settings.scsiUnit)};
    if (!tape::OpenScsiDevice()) {
        show(kRequesterTapeUnit, core::FormatCatalogString(kMsgTapeOpenError, args), kMsgOk);
        set_tape_menu(true);
        return false;
    }
    // Copied before the device is closed, so the verdict does not depend on what closing leaves in
    // the shared settings.
    const exec::UBYTE type = core::LiveStreamerSettings.DeviceType;
    tape::CloseScsiDevice();
    if (type != kSequentialAccess) {
        show(kRequesterTapeUnit, core::FormatCatalogString(kMsgNotSequential, args), kMsgOk);
        set_tape_menu(true);
        return false;
    }
    // On success the tape menu stays off for the coming run. It is turned on again by settle_scan,
    // CloseScannerWindow, end_windows_run or the failed start of a restore.
    return true;
}

// Serves the ports until the run has ended, with the wait note up. The
// requests of workers on their way out are replied; none is answered.
void wait_for_restore_end(bool note)
{
    if (restore_ended())
        return;
    // If the note is not wanted or cannot be opened, wait is null and the loop does its work
    // without it.
    gui::RequesterState* wait =
        note ? gui::OpenRequester(requester_parent(), gui::kProgramTitle, core::GetString(kMsgWaitForWorkers), nullptr)
             : nullptr;
    while (!restore_ended()) {
        exec::ULONG mask = 0;
        WORD abort = 0;
        // Each pass takes one message a port: the wait comes only when a pass found none.
        bool took = !gui::DispatchMessagesBusy(&mask, &abort);
        if (engine::RequestPort)
            if (exec::Message* request = exec::GetMsg(engine::RequestPort)) {
                took = true;
                // A message that is not taken as a request still gets its reply here, because its
                // sender may be blocked on it and would then not exit.
                if (!serve_restore_message(request, true))
                    exec::ReplyMsg(request);
            }
        if (took)
            continue;
        // Stays 0 without a note window and so adds nothing to the signals waited for below.
        exec::ULONG noteMask = 0;
        if (wait && wait->window) {
            WORD idle = 0, done = 0;
            gui::PollRequester(wait, 0, &idle, &noteMask, &done);
        }
        // Tested again directly before the wait: if the last worker left during this pass, there
        // may be no further signal to wake the loop.
        if (!restore_ended())
            exec::Wait(mask | noteMask | run_wait_mask());
    }
    if (wait)
        gui::CloseRequester(wait);
}

ULONG error_record_count()
{
    ULONG n = 0;
    core::for_each_error_record([&](const core::ErrorRecord&) { ++n; });
    return n;
}

// The password copies go together with the tree they belong to. The display is refreshed last, so
// that it is not left showing entries that have just been freed.
void free_directory()
{
    if (selection::RestoreVolumeList)
        selection::FreeVolumeList(selection::RestoreVolumeList);
    engine::wipe_restore_password();
    wipe_text(engine::BackupPassword, sizeof engine::BackupPassword);
    gui::RefreshSelectionDisplay();
}

// --- the directory read ---

void on_scan_notification(const core::TaskMessage& message) { take_scanner_progress(message); }

void directory_is_complete();

// The directory read's run has ended: complete, or given up.
void settle_scan()
{
    // Called after each served message, so it mostly returns here. A run that ends under an open
    // question is picked up by the settle call that follows the question.
    if (!W.scanRun || !restore_ended() || W.inRequester)
        return;
    // Cleared first, because CloseScannerWindow would otherwise abort and wait for a run that is
    // already over and take its report a second time.
    W.scanRun = false;
    const RestoreReport report = take_restore_report();
    set_tape_menu(true);
    // All three conditions must hold. A read that got the catalog but recorded a single failure
    // counts as given up, and its tree is not kept.
    if (report.catalogRead && !report.unfinished && report.failures.empty()) {
        directory_is_complete();
        return;
    }
    // Given up (the user's Cancel, or a fault): the scanner closes and the part read goes.
    CloseScannerWindow(true);
}

// Makes the tree just read the current list and chooses what follows. A compare after a backup
// starts at once; a waiting control client gets its answer and the scanner closes; for a user the
// scanner stays open with its Ok button.
void directory_is_complete()
{
    ScannerValues& s = RestoreProgress.scanner;
    selection::RecountRestoreTree(&W.job);
    // From here on, closing the scanner by its button keeps the tree, since the handlers pass the
    // opposite of this flag as freeTree.
    s.complete = true;
    s.changed = s.statusChanged = true;
    selection::CurrentVolumeList = selection::RestoreVolumeList;
    ReplaceScannerButtonWithOk();
    DrawScannerInfo(false);
    if (!W.rebuildingTapeIndex)
        selection::AssignDefaultDestinations();
    gui::RefreshSelectionDisplay();
    if (W.verifyAfterBackup && backup_done_window()) {
        // The compare of the backup just written: the completed panel's
        // window becomes the run's; a control client's start stays pending.
        exec::Message* pending = windows::PendingControlRequest;
        // Hidden across the call because CloseScannerWindow ends with reply_pending_failed, which
        // would tell the client that its compare was aborted before it began.
        windows::PendingControlRequest = nullptr;
        CloseScannerWindow(false);
        // Comes after the closing, which still enables the buttons of the completed panel.
        RemoveBackupDoneGadgets();
        // Must be back in place before the start, since both a failed start and the end of the run
        // answer the client through it.
        windows::PendingControlRequest = pending;
        start_restore_from_windows(4);
        return;
    }
    if (core::ControlMessage* pending = pending_control()) {
        // Title, date and size inline, never addresses.
        pending->result = static_cast<LONG>(core::ControlResult::Done);
        const std::string title = selection::job_title(W.job.header);
        std::snprintf(pending->text40, sizeof pending->text40, "%s", title.c_str());
        pending->has40 = true;
        const struct dos::DateStamp& d = W.job.header.date;
        // Days, minutes and ticks go out as plain numbers: a stamp of day 100, minute 75 (a
        // quarter past one) and tick 250 (five seconds) becomes "100/75/250".
        std::snprintf(pending->text44, sizeof pending->text44, "%ld/%ld/%ld", static_cast<long>(d.ds_Days),
                      static_cast<long>(d.ds_Minute), static_cast<long>(d.ds_Tick));
        pending->has44 = true;
        pending->size56 = W.job.header.streamLength;
        // Emptied before the scanner closes; otherwise the closing would overwrite this success
        // with an abort and reply to the message twice.
        windows::PendingControlRequest = nullptr;
        exec::ReplyMsg(&pending->cm_Message);
        CloseScannerWindow(false);
        return;
    }
    if (W.rebuildingTapeIndex) {
        CloseScannerWindow(false);
        gui::ShowTapeOfDrive();
    }
}

// --- the run ---

void on_run_notification(const core::TaskMessage& message)
{
    take_restore_progress(message);
    // The end time is stamped when the job's last notification arrives, so the time the workers
    // need to exit is not counted.
    if (message.command == code_of(TaskNotification::JobFinished) ||
        message.command == code_of(TaskNotification::JobUnfinished))
        core::ReadSystemTime(&RestoreProgress.clock.end);
}

// Gives the window back to the device selection, whose window the run had borrowed. With rebuild
// its panel is built anew; without it only the handlers of its port are put back. Does nothing if
// that window has gone.
void hand_back(bool rebuild)
{
    if (!windows::device_selection_window())
        return;
    if (rebuild) {
        windows::ReturnToDeviceSelection();
    } else if (intuition::Window* selection = windows::device_selection_window()) {
        gui::SetWindowPortSlot(gui::Slot::DeviceSelection, selection->UserPort, windows::HandleDeviceSelectionMessage,
                               windows::HandleDeviceSelectionRefresh);
    }
}

// The run has ended: the statistics view, or back to the device selection.
void end_windows_run(const RestoreReport& report)
{
    // Cleared before anything else, so a call that leads back to EndRestoreAndReturn or settle_end
    // from here finds no run to end.
    W.run = false;
    selection::DeviceSelection.operationWindowOpen = false;
    set_restore_display_live(false);
    if (Hooks.WithdrawRestoreSettingsForWriter)
        Hooks.WithdrawRestoreSettingsForWriter();
    W.clockHeldForWriter = false;
    intuition::Window* w = restore_progress_window();
    set_tape_menu(true);
    // The statistics need both a finished job and a window to stand in; if either is missing, the
    // way leads back to the device selection.
    if (report.finished && w) {
        RedrawRestoreProgressWindow();
        RemoveRestoreProgressGadgets();
        RestoreStatisticsInput in;
        in.compare = W.compare;
        in.seconds = restore_run_seconds();
        in.streamBytes = engine::RestoreStatistics.writerConsumed;
        in.read = engine::RestoreStatistics.readerHandedOn;
        in.notWritten = report.counts.notWrittenOrMissing;
        in.unreadable = report.counts.unreadable;
        in.different = report.counts.differentContents;
        in.newer = report.counts.newer;
        in.headerDiffers = report.counts.differentHeaders;
        in.linksFailed = report.counts.linksFailed;
        in.errors = error_record_count();
        OpenRestoreStatisticsView(w, in, HandleRestoreStatisticsEvent, RefreshRestoreStatisticsView);
        // The client gets the same seconds and stream bytes as the view. This happens only on a
        // finished run; the other way out answers it with Aborted.
        if (core::ControlMessage* pending = pending_control()) {
            pending->result = static_cast<LONG>(core::ControlResult::Done);
            pending->value28 = static_cast<LONG>(in.seconds);
            pending->size56 = in.streamBytes;
            windows::PendingControlRequest = nullptr;
            exec::ReplyMsg(&pending->cm_Message);
        }
        return;
    }
    RemoveRestoreProgressGadgets();
    reply_pending_failed();
    if (W.verifyAfterBackup) {
        // The aborted compare of the backup just written: the backup's list again.
        selection::CurrentVolumeList = selection::BackupVolumeList;
    }
    // The choice holds for one end only: abort_restore_from_windows clears the flag, and it is set
    // again here so that the next run starts from the default.
    hand_back(W.rebuildSelection);
    W.rebuildSelection = true;
}

// Takes the end of the run once no question is up.
void settle_end()
{
    // Without the inRequester test the window would be closed under an open question; whoever
    // asked it settles afterwards.
    if (!W.run || W.inRequester || W.settling)
        return;
    if (restore_running() && !restore_ended())
        return;
    W.settling = true;
    // Returns at once if the workers have all left. It waits only in the remaining case, a run
    // that is no longer running but has not yet ended.
    wait_for_restore_end(true);
    const RestoreReport report = take_restore_report();
    W.settling = false;
    end_windows_run(report);
}

void settle()
{
    settle_scan();
    settle_end();
}

// The scanner's ownership decides, not scanRun, and RebuildScanMode is looked at only while the
// scanner owns the slot. The result selects the form of a worker's question.
RestorePhase phase()
{
    if (!W.scannerOwnsSlot)
        return RestorePhase::Run;
    return engine::RebuildScanMode ? RestorePhase::Rebuild : RestorePhase::Directory;
}

// Used for both kinds of run: a request is put to the user only while some window holds this slot.
bool slot_held() { return gui::WindowPortSlot(gui::Slot::ScannerWindow) != nullptr; }

// Sends the answer if the request still waits for it; a worker that ended
// meanwhile gets nothing.
void answer_if_still_asked(const SeenRequest& seen, LONG answer, core::TaskArg value = 0)
{
    // A requester can stand for a long time, so the question is looked up again before it is
    // answered. If request 7 was shown and request 8 is now awaited, or the same number comes from
    // another worker, nothing is sent; the new question must not get the old answer.
    const SeenRequest* still = awaited_restore_request();
    if (!still || still->sequence != seen.sequence || still->worker != seen.worker)
        return;
    if (!send_restore_answer(answer, value) && W.run)
        EndRestoreAndReturn();  // without its answer the worker would wait for ever
}

void ask_password(const SeenRequest& seen)
{
    // True from the hook means that the form is up. The request then stays open, and
    // SendPasswordToReader or CloseScannerWindowDefault deals with it later.
    if (Hooks.OpenDecryptionPasswordWindow && Hooks.OpenDecryptionPasswordWindow())
        return;  // the form's Ok answers, its Cancel closes the scanner
    show(kRequesterNoXpk, core::GetString(kMsgNoXpk), kMsgNoXpkButtons);
    // The Cancel goes out before the teardown, so the worker has its reply when the teardown
    // begins to wait for its end.
    answer_if_still_asked(seen, code_of(TaskAnswer::Cancel));
    if (W.scannerOwnsSlot)
        CloseScannerWindow(true);
    else
        EndRestoreAndReturn();
}

// Which set of the tape in the drive the Reader reads: from its index, the
// control client's backup number, or the user's choice. The clock stands
// also while the directory is read; the screen does not flash.
void answer_tape_index(const SeenRequest& seen)
{
    const core::ControlMessage* pending = pending_control();
    // The request carries the address of the wanted backup's job, or null when there is none; the
    // header is passed on only in the first case.
    const auto* job = reinterpret_cast<const selection::BackupJob*>(seen.argument2);
    bool withdrawn = false;
    pause_restore_clock();
    const TapeChoice choice = choose_tape_for_reading(
        [&withdrawn](exec::ULONG kind, const std::string& text, const std::string& buttons) {
            W.inRequester = true;
            const LONG result = gui::ShowRequester(kind, requester_parent(), gui::kProgramTitle, text.c_str(),
                                                   buttons.c_str());
            W.inRequester = false;
            // Kept once set, because the choice may ask more than one question. A result of -2
            // stands for a withdrawn request, and then no answer is sent at all.
            withdrawn = withdrawn || result == -2;
            return result;
        },
        seen.argument1 != 0, job ? &job->header : nullptr, pending ? pending->value : 0);
    // Resumed before the withdrawn test, so the clock goes on even when nobody is answered any
    // more.
    resume_restore_clock();
    if (!withdrawn)
        answer_if_still_asked(seen, choice.answer, choice.value);
}

// Puts one worker request to the user and sends back the answer. Passwords and the tape index have
// their own ways; the others are described by a form that gives the text, the buttons, the beep
// and whether the clock stands.
void answer_request(const SeenRequest& seen)
{
    const auto code = static_cast<TaskRequest>(seen.code);
    if (code == TaskRequest::PasswordNeeded) {
        ask_password(seen);
        return;
    }
    if (code == TaskRequest::TapeIndexNeeded) {
        answer_tape_index(seen);
        return;
    }
    if (code == TaskRequest::VideoPartitionsOverwritten) {
        gui::show_not_yet("Video project destinations");
        answer_if_still_asked(seen, code_of(TaskAnswer::Ignore));
        return;
    }
    const std::optional<RestoreRequestForm> form =
        restore_request_form(seen, phase(), W.compare, RestoreProgress.medium == 0);
    // A request without a form in this phase is cancelled instead of ignored, because its worker
    // waits for a reply.
    if (!form) {
        answer_if_still_asked(seen, code_of(TaskAnswer::Cancel));
        return;
    }
    if (form->haltClock)
        pause_restore_clock();
    if (form->beep) {
        intuition::Window* parent = requester_parent();
        // With no parent window the screen is null, and DisplayBeep then flashes all screens.
        intuition::DisplayBeep(parent ? parent->WScreen : nullptr);
    }
    const LONG result = show(form->kind, restore_request_text(seen, *form), form->buttons);
    // An empty answer means that the question was withdrawn, which is different from any button
    // the user can press.
    const std::optional<LONG> answer = restore_request_answer(*form, result);
    if (answer && *answer == kAnswerRestoreOptions && Hooks.ShowRestoreSettingsForWriter) {
        // The clock stands until the settings window lets the Writer go on.
        W.clockHeldForWriter = true;
        // The request stays unanswered on purpose: the Writer waits until SendContinueToWriter
        // replies to it and lets the clock run again.
        Hooks.ShowRestoreSettingsForWriter();
        return;
    }
    if (form->haltClock)
        resume_restore_clock();
    if (!answer)
        return;  // withdrawn
    // Without a settings window to open, the choice of the restore options is sent as Cancel,
    // because the worker knows only its own answers.
    answer_if_still_asked(seen, *answer == kAnswerRestoreOptions ? code_of(TaskAnswer::Cancel) : *answer);
}

// Gives the character of a key press in upper case for comparing with the shortcut keys, or 0 for
// none. A plain r (0x72) becomes 0x72 - 0x61 + 0x41 = 0x52, R; the Return key comes out as 13.
// Callers must test for 0 before they compare, since a panel without a shortcut could otherwise
// match.
exec::UBYTE mapped_key(const intuition::IntuiMessage& message)
{
    // Releasing a key also sends a message; without this test each stroke would act twice.
    if (message.Code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = message.Code;
    event.ie_Qualifier = message.Qualifier;
    char buffer[2] = {};
    // MapRawKey returns 0 for a key without a character and -1 when the key's string is longer
    // than the buffer, as with function keys. Both count as no key.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    auto key = static_cast<exec::UBYTE>(buffer[0]);
    if (key >= 'a' && key <= 'z')
        key = static_cast<exec::UBYTE>(key - 'a' + 'A');
    return key;
}

// Lists the commands that belong to a restore run. HandleRestoreProgressMsg returns FALSE for the
// others and leaves them unserved.
bool restore_notification(LONG code)
{
    switch (static_cast<TaskNotification>(code)) {
    case TaskNotification::JobFinished:
    case TaskNotification::RequestWithdrawn:
    case TaskNotification::JobUnfinished:
    case TaskNotification::ReaderState:
    case TaskNotification::JobHeaderRead:
    case TaskNotification::CatalogRead:
    case TaskNotification::WriterProgress:
        return true;
    default:
        return false;
    }
}

RestoreRunOptions window_options()
{
    RestoreRunOptions options;
    options.useSettings = true;
    // The run works on W's own job through this pointer, so W.job must not be replaced until the
    // run has ended.
    options.job = &W.job;
    options.entries = Entries;
    // Every question is the user's: it waits for the requester.
    options.script.answer = [](const SeenRequest&) -> std::optional<LONG> { return kAnswerLater; };
    return options;
}

void file_report()
{
    gui::WriteFileListReport(selection::CurrentVolumeList, reinterpret_cast<exec::UBYTE*>(&W.job),
                             restore_report_kind(W.compare, W.verifyAfterBackup), 0, 0);
}

void error_report()
{
    gui::WriteErrorReport(selection::CurrentVolumeList, reinterpret_cast<exec::UBYTE*>(&W.job),
                          restore_report_kind(W.compare, W.verifyAfterBackup), 0);
}

BOOL claim_progress(exec::Message* message, WORD* abort) { return HandleRestoreProgressMsg(message, abort); }
BOOL claim_request(exec::Message* message, WORD* abort) { return HandleRestoreTaskRequest(message, abort); }

BOOL quit_question() { return ConfirmCancelRestore(); }

}  // namespace

// A hook may be left empty; each use tests it first and has a way to go on without it.
void set_restore_window_hooks(RestoreWindowHooks hooks) { Hooks = std::move(hooks); }
void set_restore_window_run_entries(const WorkerEntryTable& entries) { Entries = entries; }
// Also true when no worker runs but a completed scanner is still open, waiting for its Ok.
bool restore_window_run_active() { return W.run || W.scanRun || scanner_window() != nullptr; }
selection::BackupJob& restore_window_job() { return W.job; }
bool directory_read_in_progress() { return W.scanRun; }
bool directory_complete() { return RestoreProgress.scanner.complete; }

// Mode 1 reads the directory for the compare that follows a backup, any other mode for a plain
// read. Returns 1 once the Reader has started and 0 if nothing was begun; what was opened by then
// is closed again.
LONG start_backup_scan_from_windows(LONG mode)
{
    if (scanner_window() || W.scanRun) {
        if (!(RestoreProgress.scanner.complete && W.scannerOwnsSlot && !W.scanRun))
            return 0;  // a scan is still running
        // A completed scanner left open gives way to the new read; false keeps its tree from being
        // freed here.
        CloseScannerWindow(false);
    }
    if (W.run || !restore_ended())
        return 0;
    W.verifyAfterBackup = mode == 1;
    W.rebuildingTapeIndex = false;
    W.compare = mode == 1;
    if (W.verifyAfterBackup) {
        // The backup's identity is checked on every medium of the compare.
        if (Progress.job)
            W.job.header = Progress.job->header;
        gui::reportMode = 4;
    } else {
        // A plain read begins with an empty job, so that nothing of an earlier header is carried
        // into it.
        W.job = selection::BackupJob{};
    }
    reset_restore_display(&W.job, W.compare);
    // Set before the window is opened: if that fails, CloseScannerWindow would otherwise see
    // nothing to close and return without resetting the state.
    W.scannerOwnsSlot = true;
    selection::DeviceSelection.operationWindowOpen = true;
    // Without its window nothing could stop the Reader or answer its
    // questions: the read does not start then.
    if (!OpenScannerWindow(HandleScannerWindowEvent, RefreshScannerWindow) || !CreateScannerGadgets()) {
        show_out_of_memory();
        CloseScannerWindow(true);
        return 0;
    }
    if (!check_restore_medium()) {
        CloseScannerWindow(true);
        return 0;
    }
    RestoreRunOptions options = window_options();
    options.directoryOnly = true;
    options.compareAfterBackup = W.verifyAfterBackup;
    options.onNotification = on_scan_notification;
    // Set before the start, so that the first messages already find the run marked as going and
    // can settle it.
    W.scanRun = true;
    if (!start_restore(options)) {
        // The Reader could not start (or one still runs from before).
        wait_for_restore_end(false);
        // Cleared by hand before the closing, which then skips its own abort and wait; the report
        // has been taken here.
        W.scanRun = false;
        take_restore_report();
        show_out_of_memory();
        CloseScannerWindow(true);
        return 0;
    }
    return 1;
}

// Ends a directory read in whatever state it is: still running, complete, or only half opened.
// freeTree also drops the tree and the passwords. A waiting control client is answered with
// Aborted, so a caller with a better result must reply before it calls.
void CloseScannerWindow(bool freeTree)
{
    if (!scanner_window() && !W.scanRun && !W.scannerOwnsSlot)
        return;
    if (Hooks.CloseTitleWindow)
        Hooks.CloseTitleWindow();
    if (W.scanRun) {
        // The workers must have left before the tree and the window are taken away below, so this
        // waits for their end and does not only ask for it.
        AbortRestore();
        wait_for_restore_end(false);
        W.scanRun = false;
        take_restore_report();
    }
    set_tape_menu(true);
    close_scanner_window();
    if (freeTree && !W.rebuildingTapeIndex)
        free_directory();
    W.scannerOwnsSlot = false;
    // The flag is shared with a restore or compare, which keeps it if one is going.
    if (!W.run)
        selection::DeviceSelection.operationWindowOpen = false;
    reply_pending_failed();
    // The compare of a fresh backup was not carried out, so its completed panel becomes usable
    // again.
    if (W.verifyAfterBackup && backup_done_window())
        EnableBackupDoneButtons(exec::TRUE);
}

void CloseScannerWindowDefault()
{
    if (W.run && !W.scannerOwnsSlot) {
        // The decryption form of a running restore was cancelled: the Reader's question gets its Cancel.
        if (const SeenRequest* awaited = awaited_restore_request();
            awaited && awaited->code == code_of(TaskRequest::PasswordNeeded))
            answer_if_still_asked(*awaited, code_of(TaskAnswer::Cancel));
        return;
    }
    // A half-read directory is freed, a complete one stays for the restore.
    CloseScannerWindow(!RestoreProgress.scanner.complete);
}

// Mode 2 restores; any other mode compares, and 4 is the compare of the backup just written. A job
// must already be there and no run may be going. Returns 1 when the workers have started, 0
// otherwise.
LONG start_restore_from_windows(LONG mode)
{
    if (W.run || W.scanRun || !restore_ended() || !engine::CurrentBackupJob)
        return 0;
    W.scannerOwnsSlot = false;
    gui::reportMode = mode;
    W.verifyAfterBackup = mode == 4;
    W.compare = mode != 2;
    W.rebuildSelection = true;
    // Carried across the reset, so that directory_complete still tells the truth about the tree
    // the run works on.
    const bool scanComplete = RestoreProgress.scanner.complete;
    reset_restore_display(&W.job, W.compare);
    RestoreProgress.scanner.complete = scanComplete;
    W.run = true;
    selection::DeviceSelection.operationWindowOpen = true;
    // One way back for every failed start: the message comes first, while the run's window can
    // still be its parent, then the state, the client, the list and the menu are put back. memory
    // is false where another message has been shown or none is due.
    auto fail = [](bool memory) {
        if (memory)
            show_out_of_memory();
        W.run = false;
        selection::DeviceSelection.operationWindowOpen = false;
        RemoveRestoreProgressGadgets();
        reply_pending_failed();
        if (W.verifyAfterBackup)
            selection::CurrentVolumeList = selection::BackupVolumeList;
        set_tape_menu(true);
        hand_back(true);
        return LONG{0};
    };
    if (!OpenRestoreProgressWindow(windows::device_selection_window(), HandleScannerWindowEvent, RefreshScannerWindow))
        return fail(false);
    if (!CreateRestoreProgressGadgets())
        return fail(true);
    if (!check_restore_medium())
        return fail(false);
    RestoreRunOptions options = window_options();
    options.directoryRead = true;
    options.compare = W.compare;
    options.compareAfterBackup = W.verifyAfterBackup;
    options.onNotification = on_run_notification;
    // Stamped right before the start, so that opening the window and testing the drive do not
    // count as run time.
    core::ReadSystemTime(&RestoreProgress.clock.start);
    if (!start_restore(options)) {
        wait_for_restore_end(false);
        take_restore_report();
        return fail(true);
    }
    // Turned on only after a successful start, so the failed paths above have nothing to turn off.
    set_restore_display_live(true);
    return 1;
}

// TRUE means that the caller may abort. The workers are paused while the question stands and stay
// paused after a yes, since the abort follows. Without a progress panel there is nothing to ask,
// and the answer is TRUE.
BOOL AskAbortRestore()
{
    if (!restore_progress_panel_up())
        return exec::TRUE;
    SendRestoreTaskCommand(code_of(core::TaskCommand::Pause));
    pause_restore_clock();
    const LONG result = show(kRequesterCancelQuestion, core::GetString(W.compare ? kMsgCancelCompare : kMsgCancelRestore),
                             W.compare ? kMsgCancelCompareButtons : kMsgCancelRestoreButtons);
    // If the settings window is holding the clock for the Writer, it must stay paused;
    // SendContinueToWriter starts it again.
    if (!W.clockHeldForWriter)
        resume_restore_clock();
    // Only 0 aborts. Any other result goes on, including that of a requester closed because the
    // job ended, so a finished run is not thrown away.
    if (result == 0)
        return exec::TRUE;
    // The run may have ended under the question, and then no worker is left to resume.
    if (restore_running())
        SendRestoreTaskCommand(code_of(core::TaskCommand::Resume));
    return exec::FALSE;
}

void AbortRestoreOnRequest()
{
    // After a no, an end that arrived during the question and was held back by inRequester is
    // taken at once.
    if (AskAbortRestore())
        EndRestoreAndReturn();
    else
        settle_end();
}

void EndRestoreAndReturn()
{
    if (Hooks.CloseTitleWindow)
        Hooks.CloseTitleWindow();
    if (!W.run)
        return;
    set_restore_display_live(false);
    AbortRestore();
    // Normally waits for the workers and restores the windows. If a question is still up it
    // returns directly, and the end is taken by a later settle.
    settle_end();
}

// Stops whatever is on the screen, without asking. The order matters: the statistics view belongs
// to a run that is already over, the scanner to a read, and only then is a running restore or
// compare ended.
void abort_restore_from_windows()
{
    if (restore_statistics_window()) {
        // The statistics view gives its window back to the device selection.
        remove_restore_statistics_view();
        hand_back(false);
        return;
    }
    if (W.scannerOwnsSlot || W.scanRun) {
        CloseScannerWindow(true);
        return;
    }
    if (!W.run)
        return;
    // Only the window's handlers are to be put back at the end, not the whole selection panel.
    W.rebuildSelection = false;
    EndRestoreAndReturn();
}

// FALSE means that the user wants to go on. The question comes only for a run with its panel up; a
// directory read or the statistics view is closed without one.
BOOL ConfirmCancelRestore()
{
    if (W.run && restore_progress_panel_up() && !AskAbortRestore()) {
        settle_end();
        return exec::FALSE;
    }
    abort_restore_from_windows();
    return exec::TRUE;
}

void SendPasswordToReader()
{
    const SeenRequest* awaited = awaited_restore_request();
    if (!awaited || awaited->code != code_of(TaskRequest::PasswordNeeded)) {
        // Nobody waits for it any more.
        wipe_text(engine::BackupPassword, sizeof engine::BackupPassword);
        return;
    }
    const SeenRequest seen = *awaited;
    // The Reader takes the password from the run's buffer, which the form has filled.
    if (!send_restore_answer(code_of(TaskAnswer::Password))) {
        // The Reader would wait for ever for a password that could not be sent, so the read or the
        // run it belongs to is ended.
        if (W.scannerOwnsSlot)
            CloseScannerWindow(true);
        else
            EndRestoreAndReturn();
    }
    static_cast<void>(seen);
}

void SendContinueToWriter()
{
    // Done before the look at the request: the clock must run again even if the Writer's question
    // has gone in the meantime.
    if (W.clockHeldForWriter) {
        W.clockHeldForWriter = false;
        resume_restore_clock();
    }
    const SeenRequest* awaited = awaited_restore_request();
    if (!awaited || awaited->code != code_of(TaskRequest::RestoreFileExists))
        return;
    if (!send_restore_answer(code_of(TaskAnswer::First)))
        EndRestoreAndReturn();
    settle_end();
}

// Serves the scanner and the progress window of a run alike; scannerOwnsSlot decides which. Menu
// picks and the snapshot gadget are handled first because they mean the same in both.
void HandleScannerWindowEvent(intuition::IntuiMessage* message)
{
    // Copied because the message goes back to Intuition at once. What follows may close the window
    // or wait for the workers, and the message must not be touched or still owed by then.
    const intuition::IntuiMessage m = *message;
    gadtools::GT_ReplyIMsg(message);
    const exec::UWORD id = m.Class == intuition::IDCMP_GADGETUP && m.IAddress
                               ? static_cast<intuition::Gadget*>(m.IAddress)->GadgetID
                               : 0;
    if (m.Class == intuition::IDCMP_MENUPICK) {
        gui::HandleMenuPick(m.Code);
        return;
    }
    if (m.Class == intuition::IDCMP_GADGETUP && id == gui::kSnapshotGadgetId) {
        gui::SnapshotWindows(exec::TRUE);
        return;
    }
    if (W.scannerOwnsSlot) {
        // The button changes its meaning with this: Ok after a complete read, which keeps the
        // tree, and Cancel before that, which frees it.
        const bool complete = RestoreProgress.scanner.complete;
        switch (m.Class) {
        case intuition::IDCMP_REFRESHWINDOW:
            if (intuition::Window* w = scanner_window()) {
                gadtools::GT_BeginRefresh(w);
                DrawScannerLabels();
                gadtools::GT_EndRefresh(w, exec::TRUE);
            }
            break;
        case intuition::IDCMP_GADGETUP:
            if (id == kGadgetScannerButton)
                CloseScannerWindow(!complete);
            break;
        case intuition::IDCMP_CLOSEWINDOW: CloseScannerWindow(!complete); break;
        case intuition::IDCMP_RAWKEY: {
            const exec::UBYTE key = mapped_key(m);
            // Return works as Ok only once the directory is complete; during the read it does
            // nothing, so it cannot cancel by accident.
            if (key && key == scanner_button_key())
                CloseScannerWindow(!complete);
            else if (key == 13 && complete)
                CloseScannerWindow(false);
            break;
        }
        default: break;
        }
        return;
    }
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        if (intuition::Window* w = restore_progress_window()) {
            // The refresh must be bracketed by this pair, which limits the drawing to the damaged
            // parts and tells Intuition that the damage has been dealt with.
            gadtools::GT_BeginRefresh(w);
            RedrawRestoreProgressWindow();
            gadtools::GT_EndRefresh(w, exec::TRUE);
        }
        break;
    case intuition::IDCMP_GADGETUP:
        if (id == kGadgetPauseAbort)
            AbortRestoreOnRequest();
        break;
    case intuition::IDCMP_CLOSEWINDOW: AbortRestoreOnRequest(); break;
    case intuition::IDCMP_RAWKEY:
        if (const exec::UBYTE key = mapped_key(m); key && key == restore_pause_key())
            AbortRestoreOnRequest();
        break;
    default: break;
    }
}

// Answers refreshes only; anything else is replied and dropped. The class is read first because
// the message is gone after the reply.
void RefreshScannerWindow(intuition::IntuiMessage* message)
{
    const exec::ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls != intuition::IDCMP_REFRESHWINDOW)
        return;
    if (W.scannerOwnsSlot) {
        if (intuition::Window* w = scanner_window()) {
            gadtools::GT_BeginRefresh(w);
            DrawScannerLabels();
            gadtools::GT_EndRefresh(w, exec::TRUE);
        }
    } else if (intuition::Window* w = restore_progress_window()) {
        gadtools::GT_BeginRefresh(w);
        RedrawRestoreProgressWindow();
        gadtools::GT_EndRefresh(w, exec::TRUE);
    }
}

void HandleRestoreStatisticsEvent(intuition::IntuiMessage* message)
{
    const intuition::IntuiMessage m = *message;
    // Replied before the window is looked up, so the message goes back even if the view has
    // already closed.
    gadtools::GT_ReplyIMsg(message);
    intuition::Window* w = restore_statistics_window();
    if (!w)
        return;
    switch (m.Class) {
    case intuition::IDCMP_REFRESHWINDOW:
        gadtools::GT_BeginRefresh(w);
        DrawRestoreStatistics();
        gadtools::GT_EndRefresh(w, exec::TRUE);
        break;
    case intuition::IDCMP_GADGETUP: {
        if (!m.IAddress)
            break;
        const exec::UWORD id = static_cast<intuition::Gadget*>(m.IAddress)->GadgetID;
        if (id == gui::kSnapshotGadgetId)
            gui::SnapshotWindows(exec::TRUE);
        else if (id == kGadgetMainMenu)
            CloseRestoreStatisticsView();
        else if (id == kGadgetFileReport)
            file_report();
        else if (id == kGadgetErrorReport)
            error_report();
        break;
    }
    case intuition::IDCMP_CLOSEWINDOW: CloseRestoreStatisticsView(); break;
    case intuition::IDCMP_RAWKEY: {
        const exec::UBYTE key = mapped_key(m);
        if (!key)
            break;
        // Key 0 of the view, or Return, leaves it; keys 1 and 2 write the file and the error
        // report and leave the view open.
        if (key == restore_statistics_key(0) || key == 13)
            CloseRestoreStatisticsView();
        else if (key == restore_statistics_key(1))
            file_report();
        else if (key == restore_statistics_key(2))
            error_report();
        break;
    }
    case intuition::IDCMP_MENUPICK: gui::HandleMenuPick(m.Code); break;
    default: break;
    }
}

void RefreshRestoreStatisticsView(intuition::IntuiMessage* message)
{
    const exec::ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    intuition::Window* w = restore_statistics_window();
    if (cls == intuition::IDCMP_REFRESHWINDOW && w) {
        gadtools::GT_BeginRefresh(w);
        DrawRestoreStatistics();
        gadtools::GT_EndRefresh(w, exec::TRUE);
    }
}

// Leads to the start panel, while an abort with the view open goes back to the device selection. A
// second call finds no view and does nothing.
void CloseRestoreStatisticsView()
{
    if (!restore_statistics_window())
        return;
    remove_restore_statistics_view();
    selection::DeviceSelection.backupRunning = false;
    windows::CloseDeviceSelectionWindow();
    gui::ResetToStartPanel();
}

BOOL HandleRestoreTaskRequest(exec::Message* message, WORD* abort)
{
    static_cast<void>(abort);
    // After the end nothing is claimed here, and the message is left to the caller.
    if (!message || restore_ended())
        return exec::FALSE;
    serve_restore_message(message, true);
    if (const SeenRequest* awaited = awaited_restore_request()) {
        // Copied because the awaited record can change while a requester is up and other messages
        // are served; the copy is what the later comparison needs.
        const SeenRequest seen = *awaited;
        if (!slot_held() || (!W.run && !W.scanRun)) {
            // No window can ask: a running worker gets its Cancel, never silence.
            answer_if_still_asked(seen, code_of(TaskAnswer::Cancel));
        } else if (!W.inRequester) {
            answer_request(seen);
        }
    }
    settle();
    return exec::TRUE;
}

BOOL HandleRestoreProgressMsg(exec::Message* message, WORD* abort)
{
    if (!message || restore_ended())
        return exec::FALSE;
    // A reply is a command of this side coming back, so it is sorted out before the message is
    // read as a worker's notification.
    if (message->mn_Node.ln_Type == exec::NT_REPLYMSG) {
        if (!serve_restore_message(message, false))
            return exec::FALSE;
        settle();
        return exec::TRUE;
    }
    const LONG code = core::as_task_message(message)->command;
    if (!restore_notification(code))
        return exec::FALSE;
    // The end of the job or of a question closes an open requester unanswered.
    if (code == code_of(TaskNotification::JobFinished) || code == code_of(TaskNotification::JobUnfinished) ||
        code == code_of(TaskNotification::RequestWithdrawn) || code == code_of(TaskNotification::CatalogRead))
        *abort = 1;
    serve_restore_message(message, false);
    settle();
    return exec::TRUE;
}

// Commands to a running read, restore or compare. TRUE means that the message has been replied and
// must not be touched again; FALSE leaves the reply to the caller.
BOOL HandleControlMsgRestore(core::ControlMessage* message)
{
    switch (static_cast<core::ControlCommand>(message->command)) {
    case core::ControlCommand::Abort:
        // The Abort message is answered before the work, which can take as long as the workers
        // need to leave. The client's earlier start request is a separate message and gets its own
        // Aborted during the teardown.
        message->result = static_cast<LONG>(core::ControlResult::Done);
        exec::ReplyMsg(&message->cm_Message);
        // A directory read is given up; a running restore or compare ends
        // too, never reported done while it goes on.
        abort_restore_from_windows();
        return exec::TRUE;
    case core::ControlCommand::Status: {
        const core::StatusState state = W.scannerOwnsSlot ? core::StatusState::ReadingDirectory
                                        : W.compare        ? core::StatusState::CompareRunning
                                                           : core::StatusState::RestoreRunning;
        put_restore_status(message, state);
        exec::ReplyMsg(&message->cm_Message);
        return exec::TRUE;
    }
    default: return exec::FALSE;
    }
}

// The same commands once the statistics view is up. Abort and CloseWindow mean the same here, as
// there is no run left to stop.
BOOL HandleControlMsgRestoreDone(core::ControlMessage* message)
{
    switch (static_cast<core::ControlCommand>(message->command)) {
    case core::ControlCommand::Abort:
    case core::ControlCommand::CloseWindow:
        message->result = static_cast<LONG>(core::ControlResult::Done);
        exec::ReplyMsg(&message->cm_Message);
        CloseRestoreStatisticsView();
        return exec::TRUE;
    case core::ControlCommand::Status:
        put_restore_status(message, W.compare ? core::StatusState::CompareFinished : core::StatusState::RestoreFinished);
        exec::ReplyMsg(&message->cm_Message);
        return exec::TRUE;
    default: return exec::FALSE;
    }
}

void install_restore_control()
{
    gui::set_restore_progress_claimer(claim_progress);
    gui::set_restore_request_claimer(claim_request);
    // The second updater serves both panels: the scanner's figures while it owns the slot and is
    // open, the run's progress otherwise.
    gui::set_progress_updaters(UpdateBackupProgress, [] {
        if (W.scannerOwnsSlot && scanner_window())
            DrawScannerInfo(false);
        else
            UpdateRestoreProgress();
    });
    gui::set_restore_cancel_question(quit_question);
    gui::set_display_window(gui::DisplayWindow::RestorePanels, abort_restore_from_windows, RememberRestoreWindowPos);
    // Unlike the scanner's own button, closing it this way frees the tree even after a complete
    // read.
    gui::set_display_window(gui::DisplayWindow::Scanner, [] { CloseScannerWindow(true); }, RememberScannerWindowPos);
}

}  // namespace operation
