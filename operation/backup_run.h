// The backup run control: the main process of a backup, in steps that never
// wait for a worker's job. It prepares the JobHeader, sizes and makes the
// rings, sets the stage flags and the run's treatment of compression and
// encryption, has the server start the workers and sends their start
// commands, serves the run ports, and on the end or a failure pauses and
// stops the workers while the ports are still served, then frees the run.
//
//   start_backup -> StartBackupTasks -> SendBackupStartCommand     (running)
//   serve_backup ... JobFinished -> FinishBackup | JobUnfinished -> AbortBackup
//   serve_backup ... the last worker has ended -> the run is freed (backup_ended)
//
// Whoever drives it calls serve_backup whenever one of run_wait_mask's
// signals arrives: the windows' main loop, or a blocking loop of a tool or a
// test, which answers the workers' questions from a script.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "operation/run_messages.h"
#include "selection/job_header.h"

namespace operation {

// The workers' entries by core::Worker; a null entry is the real worker's.
using WorkerEntryTable = std::array<exec::ProcessEntry, core::kWorkerCount>;

struct BackupRunOptions {
    core::IndexedList* volumes = nullptr;    // the backup's list, its entries opened and selected
    selection::BackupJob* job = nullptr;
    // With a mode other than None, or a password, the Packer runs between
    // the Sender and the Receiver. The mode is the settings' for the run; the
    // password (at most 10 characters) goes into the run's password buffer,
    // which is wiped afterwards.
    core::CompressionMode compression = core::CompressionMode::None;
    std::string password;
    bool encrypt = false;                    // EncryptBackup: the data part too
    RunScript script;
    std::function<void(const core::TaskMessage&)> onNotification;  // each one, before it is replied
    WorkerEntryTable entries{};
    // Tests: the consumer takes the Packer's commands itself. The Packer's
    // stage is on (NoPackerStage false), yet no Packer is started and the
    // two rings are one.
    bool consumerIsPacker = false;
};

struct BackupReport {
    bool started = false;      // every worker ran and took the start command
    bool finished = false;     // JobFinished
    bool unfinished = false;   // JobUnfinished
    std::vector<SeenRequest> requests;
    std::vector<LONG> notifications;      // codes in arrival order
    ULONG progressMessages = 0;
    ULONG files = 0;                      // the Sender's last counts and position
    ULONG directories = 0;
    core::BigSize position;
    std::vector<std::string> failures;    // unexpected requests and set-up faults
    bool packed = false;                  // the Packer ran
    core::BigSize packerInput, packerOutput;  // the Packer's last counters (PackerCounters)
};

// 1 from the start command until the run has ended or is being aborted.
extern bool BackupPipelineActive;

// The second half of the start, over the options start_backup took:
// PrepareJobHeader, the Packer's decision and JobHeader +124, the rings of
// 10,240-byte buffers (one of 4n, or two of 2n with a Packer), the workers
// through the server (Sender, Packer, Receiver), then SendBackupStartCommand.
// 1, or 0 after a failure, when AbortBackup is on its way.
LONG StartBackupTasks();
// The start command to each worker, each awaited: the consumers first
// (Receiver, Packer, Sender), so that no section break or end of data
// reaches a worker that has no job yet. 1, or 0 without a reply port.
LONG SendBackupStartCommand();
// Sends the command (TaskCommand Pause or Resume) to every running worker,
// without waiting, each under the worker's exit guard, so that nothing goes
// to a port that is being deleted.
void SendBackupTaskCommand(LONG command);
// The normal end (JobFinished) and the abort: the workers are paused, then
// stopped in the order Sender, Packer, Receiver; serve_backup frees the run
// once the last has ended. Neither waits.
void FinishBackup();
void AbortBackup();

// A backup with these options: refused (a report with the failure, at once
// ended) or started. Returns false when the run did not start; it then ends
// by itself as serve_backup is called.
bool start_backup(const BackupRunOptions& options);
// Takes every message waiting on the run ports and acts on it; never blocks.
void serve_backup();
// No backup runs (the run has ended and its report waits, or none was started).
bool backup_ended();
// The report of the run that ended; the next start begins a new one.
BackupReport take_backup_report();

// For a driver that takes the run ports' messages itself (the windows' main
// loop): one message from the request port (request) or the notification
// port, taken as serve_backup takes it, then what it changed. A returning
// reply is taken only when it is one of the run's own (owns_backup_reply).
// False when no backup runs or the message is not the run's.
bool serve_backup_message(exec::Message* message, bool request);
bool owns_backup_reply(const exec::Message* message);
// Between the start command and the end (JobFinished, JobUnfinished, an
// abort): the run takes requests and the workers' reports.
bool backup_running();
// The job of the run being set up or running; null otherwise.
selection::BackupJob* backup_run_job();
// The request whose answer waits (the script gave kAnswerLater), oldest
// first; null when none. Its answer goes with send_backup_answer, which is
// false when it was withdrawn meanwhile (JobFinished, JobUnfinished,
// RequestWithdrawn) or no memory.
const SeenRequest* awaited_backup_request();
bool send_backup_answer(LONG answer, TaskArg value = 0);

// Adds the DOS path (a directory) to the list as a path entry, scans it and
// selects all of it, or only the file of that name directly in it: the
// selection a user makes in the windows. "" when done, else what failed.
std::string add_selected_path(core::IndexedList* list, const std::string& path, const std::string& onlyFile = {});

}  // namespace operation
