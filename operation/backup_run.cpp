/*
 * Drives one backup at a time as a small state machine over the single state B. start_backup
 * checks the options, opens the run ports and goes on to StartBackupTasks, which makes the rings
 * and starts the workers. From then on the run moves by messages: serve_backup or
 * serve_backup_message hands one to the run's bookkeeping and calls advance, which turns a
 * finished or unfinished flag into a stop and, once no worker is left to stop, into end_run. The
 * report collects in B and can be taken only after the run has ended.
 */
#include "operation/backup_run.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/buffer_ring.h"
#include "core/server.h"
#include "core/timer_request.h"
#include "engine/packer.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/sender.h"
#include "operation/buffer_budget.h"
#include "platform/exec/ports.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/tree_building.h"
#include "selection/volume_list.h"

namespace operation {

bool BackupPipelineActive = false;

namespace {

using core::TaskMessage;
using core::Worker;
using core::code_of;

constexpr ULONG kRingBufferSize = 10240;

// Running lasts from the accepted options to FinishBackup or AbortBackup, Stopping until the last
// worker has gone. When the ports cannot be opened, the run goes from Running straight to Ended.
// Idle and Ended both count as ended.
enum class Phase { Idle, Running, Stopping, Ended };

struct BackupRunState {
    Phase phase = Phase::Idle;
    BackupRunOptions options;
    RunMessages messages;
    BackupReport report;
    core::BufferRing* ring = nullptr;        // the Sender's ring; the Receiver's too without a Packer
    core::BufferRing* packedRing = nullptr;  // Packer to Receiver
    exec::Process* sender = nullptr;
    exec::Process* packer = nullptr;
    exec::Process* receiver = nullptr;
    bool packerRuns = false;                 // a Packer process belongs to the run
    // Says that savedMode holds a real value. end_run also runs when the ports did not open and
    // set_treatment was not reached; restoring then would put 0 over the user's compression mode.
    bool treatmentSet = false;
    exec::UBYTE savedMode = 0;               // the settings' compression mode before the run
};

BackupRunState B;

exec::ProcessEntry entry_of(Worker worker, exec::ProcessEntry real)
{
    const exec::ProcessEntry given = B.options.entries[static_cast<std::size_t>(code_of(worker))];
    return given ? given : real;
}

// The run's treatment of compression and encryption, set before the workers
// start: the settings' mode, the password buffer, EncryptBackup, the stage
// flag and JobHeader +124.
void set_treatment()
{
    const BackupRunOptions& o = B.options;
    B.savedMode = core::Settings.compressionMode;
    B.treatmentSet = true;
    core::Settings.compressionMode = static_cast<exec::UBYTE>(o.compression);
    // Zeroing first and copying at most one byte less than the buffer leaves a terminating zero
    // after the password.
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    std::memcpy(engine::BackupPassword, o.password.data(),
                std::min(o.password.size(), sizeof engine::BackupPassword - 1));
    engine::EncryptBackup = !o.password.empty() && o.encrypt;
    // The condition is the whole "or" expression. A password with encrypt off and mode None starts
    // the Packer, yet the header's packed stays 0.
    o.job->header.packed = o.compression != core::CompressionMode::None || engine::EncryptBackup ? 1 : 0;
    engine::NoPackerStage = !B.packerRuns && !o.consumerIsPacker;
    engine::PackingOn = false;  // the Packer sets it when it starts
    engine::PackerModeFlags = {};
}

// Undoes set_treatment and removes the password from both the engine's buffer and the options. The
// wipe must come before clear(), which sets the length to 0 and would leave wipe_text nothing to
// overwrite.
void clear_treatment()
{
    wipe_text(engine::BackupPassword, sizeof engine::BackupPassword);
    wipe_text(B.options.password.data(), B.options.password.size());
    B.options.password.clear();
    engine::EncryptBackup = false;
    if (B.treatmentSet)
        core::Settings.compressionMode = B.savedMode;
    B.treatmentSet = false;
    engine::PackingOn = false;
    engine::PackerModeFlags = {};
}

// Hooked into the run's messages by start_backup. The caller's callback sees the message first;
// the report's counts are then overwritten, not added up, so the last message of each kind stands.
void observe(const TaskMessage& message)
{
    if (B.options.onNotification)
        B.options.onNotification(message);
    BackupReport& r = B.report;
    if (message.command == code_of(core::TaskNotification::SenderProgress)) {
        ++r.progressMessages;
        const engine::SenderProgress& progress = engine::sender_progress_of(message);
        r.files = progress.files;
        r.directories = progress.directories;
        r.position = progress.position;
    }
    if (message.command == code_of(core::TaskNotification::PackerCounters)) {
        r.packerInput = message.positionA;
        r.packerOutput = message.positionB;
    }
}

// After the last worker has ended: the run state goes and the report is complete.
void end_run()
{
    core::stop_clock(&engine::OperationTime);
    BackupPipelineActive = false;
    clear_treatment();
    // The engine's pointers go before the rings they point to are deleted. The deletion works on
    // B's own two pointers because without a Packer SenderRing and ReceiverRing are the same ring,
    // which would otherwise be deleted twice.
    engine::SenderRing = nullptr;
    engine::ReceiverRing = nullptr;
    engine::CurrentBackupJob = nullptr;
    core::BufferRingDelete(B.packedRing);
    core::BufferRingDelete(B.ring);
    B.packedRing = B.ring = nullptr;
    B.sender = B.packer = B.receiver = nullptr;
    close_run(B.messages);
    BackupReport& r = B.report;
    // observe has kept the counts in the report up to date; the flags and lists are taken over
    // only here, after close_run and before the messages are reset.
    r.finished = B.messages.finished;
    r.unfinished = B.messages.unfinished;
    r.requests = std::move(B.messages.requests);
    r.notifications = std::move(B.messages.notifications);
    r.failures = std::move(B.messages.failures);
    B.messages = RunMessages{};
    B.phase = Phase::Ended;
}

// Acts on what the last message changed.
void advance()
{
    // Only a running backup is stopped, so a second end message during Stopping changes nothing.
    // FinishBackup and AbortBackup call advance again through stop_workers; that inner call may
    // already have ended the run, and the test for Stopping below then fails, so end_run is not
    // entered twice.
    if (B.phase == Phase::Running && B.messages.finished)
        FinishBackup();
    else if (B.phase == Phase::Running && B.messages.unfinished)
        AbortBackup();
    if (B.phase == Phase::Stopping && !stopping(B.messages))
        end_run();
}

// The phase must be Stopping before advance is called, since only then does advance end the run.
// The call is needed for a run with no worker to wait for, for example after a ring could not be
// made: no message would arrive later to end it.
void stop_workers()
{
    SendBackupTaskCommand(code_of(core::TaskCommand::Pause));
    begin_stop(B.messages, {Worker::Sender, Worker::Packer, Worker::Receiver});
    B.phase = Phase::Stopping;
    advance();
}

}  // namespace

// Expects start_backup to have set B.options, B.packerRuns and the Running phase; AbortBackup does
// nothing in any other phase.
LONG StartBackupTasks()
{
    const BackupRunOptions& o = B.options;
    RunMessages& m = B.messages;
    selection::PrepareJobHeader(o.job, o.volumes);
    set_treatment();

    // Rings: 4n buffers in one, or 2n in each of two with a Packer.
    const ULONG units = run_buffer_units();
    // Both layouts take the same memory. With 3 units it is one ring of 12 buffers or two of 6, in
    // each case 122,880 bytes.
    B.ring = core::BufferRingCreate(kRingBufferSize, (B.packerRuns ? 2 : 4) * units);
    if (B.packerRuns)
        B.packedRing = core::BufferRingCreate(kRingBufferSize, 2 * units);
    if (!B.ring || (B.packerRuns && !B.packedRing)) {
        // The failure is noted before AbortBackup, which may reach end_run at once; that moves the
        // failures into the report and resets the messages.
        m.failures.push_back("no ring");
        AbortBackup();
        return 0;
    }
    engine::CurrentBackupJob = o.job;
    engine::SenderRing = B.ring;
    engine::ReceiverRing = B.packerRuns ? B.packedRing : B.ring;

    // Written on each start, so that an entry given for an earlier run does not carry over into
    // this one.
    core::WorkerEntries[code_of(Worker::Sender)] = entry_of(Worker::Sender, engine::SenderTask);
    core::WorkerEntries[code_of(Worker::Packer)] = entry_of(Worker::Packer, engine::PackerTask);
    core::WorkerEntries[code_of(Worker::Receiver)] = entry_of(Worker::Receiver, engine::ReceiverTask);
    // A worker still running from an earlier run is not this run's.
    const bool leftOver = core::worker_is_running(code_of(Worker::Sender)) ||
                          core::worker_is_running(code_of(Worker::Packer)) ||
                          core::worker_is_running(code_of(Worker::Receiver));
    // With a leftover worker nothing is started, B.sender stays null and the check below reports
    // the failure. Otherwise each worker starts only if the ones before it did, so an abort has no
    // more to stop than needed.
    if (!leftOver) {
        B.sender = core::StartWorkerTask(code_of(Worker::Sender));
        if (B.sender && B.packerRuns)
            B.packer = core::StartWorkerTask(code_of(Worker::Packer));
        if (B.sender && (B.packer || !B.packerRuns))
            B.receiver = core::StartWorkerTask(code_of(Worker::Receiver));
    }
    if (!B.sender || (B.packerRuns && !B.packer) || !B.receiver) {
        m.failures.push_back("a worker did not start");
        AbortBackup();
        return 0;
    }
    B.report.started = true;
    B.report.packed = B.packerRuns;
    if (SendBackupStartCommand() == 1)
        return 1;
    m.failures.push_back("no port for the start command");
    AbortBackup();
    return 0;
}

LONG SendBackupStartCommand()
{
    // Set before the first command goes out, so backup_running is already true while the workers
    // take their commands. If one cannot be sent, the caller's AbortBackup clears it again.
    BackupPipelineActive = true;
    engine::OperationTime = {};
    core::start_clock(&engine::OperationTime);
    // Consumers first: a stage that starts first can reach its section break
    // (SectionBreak) or its end (EndOfData) before the next one has a job,
    // and an idle worker drops such commands.
    const Worker order[] = {Worker::Receiver, Worker::Packer, Worker::Sender};
    for (const Worker worker : order) {
        if (worker == Worker::Packer && !B.packer)
            continue;
        if (!send_command_and_wait(engine::WorkerCommandPort[code_of(worker)], code_of(core::TaskCommand::Start)))
            return 0;
    }
    return 1;
}

// A worker that was not started has a null process and is skipped, so this also serves an abort
// halfway through the start.
void SendBackupTaskCommand(LONG command)
{
    const std::pair<Worker, exec::Process*> workers[] = {
        {Worker::Sender, B.sender}, {Worker::Packer, B.packer}, {Worker::Receiver, B.receiver}};
    for (const auto& [worker, process] : workers)
        if (process)
            send_worker_command(B.messages, worker, command);
}

void FinishBackup()
{
    // Repeated calls, or one after an abort, do nothing, so the stop sequence begins once a run.
    if (B.phase != Phase::Running)
        return;
    stop_workers();
}

void AbortBackup()
{
    if (B.phase != Phase::Running)
        return;
    // Cleared at once here, whereas a normal finish leaves it set until end_run.
    BackupPipelineActive = false;
    stop_workers();
}

bool start_backup(const BackupRunOptions& options)
{
    assert(backup_ended() && "a backup runs already");
    B = BackupRunState{};
    B.options = options;
    // The checks run with the phase at Ended, so a refused backup has already ended and its report
    // can be taken straight away.
    B.phase = Phase::Ended;
    const BackupRunOptions& o = B.options;
    B.packerRuns = o.compression != core::CompressionMode::None || !o.password.empty();
    std::vector<std::string>& refused = B.report.failures;
    if (!o.volumes || !o.job)
        refused.push_back("no volume list or job");
    else if (o.password.size() >= core::kPasswordSize)
        refused.push_back("a password has at most 10 characters");
    else if (B.packerRuns && o.consumerIsPacker)
        refused.push_back("the test consumer cannot stand in for a Packer that runs");
    if (!refused.empty()) {
        // A refused run does not pass through clear_treatment, so its copy of the password is
        // wiped here.
        wipe_text(B.options.password.data(), B.options.password.size());
        B.options.password.clear();
        return false;
    }

    B.messages.script = o.script;
    B.messages.observe = observe;
    B.phase = Phase::Running;
    // No worker exists yet, so the run can be freed directly without the stopping phase.
    if (!open_run(B.messages)) {
        end_run();
        return false;
    }
    return StartBackupTasks() == 1;
}

void serve_backup()
{
    if (backup_ended())
        return;
    // One message at a time, and after each what it changed.
    for (;;) {
        // Each round takes at most one message from each port, the request first; the loop ends
        // with a round that finds both empty.
        bool took = false;
        if (exec::Message* request = exec::GetMsg(engine::RequestPort)) {
            took = true;
            take_request(B.messages, request);
            advance();
        }
        // advance may have ended the run and called close_run, so the notification port must not
        // be read after that.
        if (backup_ended())
            return;
        if (exec::Message* notification = exec::GetMsg(engine::NotificationPort)) {
            took = true;
            take_notification(B.messages, notification);
            advance();
        }
        if (!took || backup_ended())
            return;
    }
}

bool backup_ended() { return B.phase == Phase::Idle || B.phase == Phase::Ended; }

bool backup_running() { return B.phase == Phase::Running && BackupPipelineActive; }

selection::BackupJob* backup_run_job() { return backup_ended() ? nullptr : B.options.job; }

bool owns_backup_reply(const exec::Message* message)
{
    if (backup_ended() || !message)
        return false;
    // The message is compared by address only and not written to; const is cast away just to match
    // the type of the stored pointers.
    auto* task = const_cast<TaskMessage*>(reinterpret_cast<const TaskMessage*>(message));
    return task == B.messages.stopMessage || B.messages.sent.contains(task);
}

bool serve_backup_message(exec::Message* message, bool request)
{
    if (backup_ended() || !message)
        return false;
    if (request) {
        take_request(B.messages, message);
    } else {
        // A reply that belongs to someone else is left untouched, and the caller still has to deal
        // with it.
        if (message->mn_Node.ln_Type == exec::NT_REPLYMSG && !owns_backup_reply(message))
            return false;
        take_notification(B.messages, message);
    }
    advance();
    return true;
}

const SeenRequest* awaited_backup_request()
{
    if (backup_ended() || B.messages.awaiting.empty())
        return nullptr;
    // awaiting holds indexes into requests. The pointer leads into a vector, so do not keep it
    // across the taking of another message.
    return &B.messages.requests[B.messages.awaiting.front()];
}

bool send_backup_answer(LONG answer, TaskArg value)
{
    return !backup_ended() && send_late_answer(B.messages, answer, value);
}

BackupReport take_backup_report()
{
    assert(backup_ended() && "the backup has not ended");
    // The reset puts the phase back to Idle, so a second call returns an empty report.
    BackupReport report = std::move(B.report);
    B = BackupRunState{};
    return report;
}

std::string add_selected_path(core::IndexedList* list, const std::string& path, const std::string& onlyFile)
{
    std::string text = path;
    const LONG index = selection::FindOrAddPath(text.data(), list);
    if (index < 0)
        return "cannot use " + path + " (" + std::to_string(index) + ")";
    selection::VolumeEntry* entry =
        selection::volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(index)));
    if (!selection::LockVolumeForScan(entry))
        return "cannot lock " + path;
    const LONG built = selection::BuildSelectionTree(entry, nullptr);
    // Cleared before the result is looked at, so that success and failure both leave it at 0.
    selection::ScanningFlag = 0;
    if (!built) {
        // Pool and root pointers are cleared together, so the entry, which stays in the list,
        // keeps no pointer to freed nodes.
        selection::FreeNodePool(entry->poolFirst);
        entry->poolFirst = entry->poolCurrent = nullptr;
        entry->root = nullptr;
        return "cannot scan " + path;
    }
    if (onlyFile.empty()) {
        selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
        return {};
    }
    // Only the files directly under the root are compared, by exact name including case: "Readme"
    // does not match "README". Without a match the entry stays in the list with its tree.
    for (selection::FileNode* file = entry->root->firstFile; file; file = file->next) {
        if (file->name && onlyFile == file->name) {
            selection::ApplySelection(nullptr, file, selection::kSelectIconDrop, nullptr, nullptr);
            return {};
        }
    }
    return "no file " + onlyFile + " in " + path;
}

}  // namespace operation
