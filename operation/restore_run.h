// The restore and compare run control: the main process of a run from a
// set of backup files, in steps that never wait for a worker's job. It has
// the Reader read the backup's directory, gives every entry its destination
// and selects all of it, sizes and makes the rings, starts the Writer, the
// Unpacker (for a packed or encrypted backup) and the Reader through the
// server with the consumers' start commands first, serves the run ports,
// and on the end or a failure pauses and stops the workers while the ports
// are still served, then frees the run and collects what became of every file.
//
//   start_restore -> StartBackupScan (the Reader reads the directory)
//   CatalogRead -> the Reader is stopped -> destinations -> StartRestore      (running)
//   JobFinished -> FinishRestore | JobUnfinished -> AbortRestore
//   the last worker has ended -> the run is freed (restore_ended)
//
// Whoever drives it calls serve_restore whenever one of run_wait_mask's
// signals arrives.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "selection/job_header.h"
#include "operation/backup_run.h"
#include "operation/run_messages.h"

namespace operation {

struct RestoreRunOptions {
    exec::UBYTE medium = 1;         // the settings' medium: 1 backup files, 0 a floppy disk set in the drives
    std::string backupFile;         // the first file of the set (a host path or a DOS path)
    // In place of backupFile: the DOS device of a block-device set (the
    // mount list's device whose media are read one after another).
    std::string blockDevice;
    // A partition image entry NAME is restored onto (or compared with) the
    // partition of this DOS device; the key "" stands for the backup's one
    // image. An image without one is left out.
    std::map<std::string, std::string> partitionDestinations;
    bool tape = false;              // read from the tape streamer of the settings instead
    bool rebuildTapeIndex = false;  // with tape: rebuild the tape's index from the tape, and nothing else
    std::string destination;        // entry NAME goes to destination/NAME
    bool compare = false;           // compare with destination/NAME instead of restoring
    int policy = -1;                // RestorePolicy 0-5; -1 leaves the settings' value
    std::string password;           // for an encrypted backup; wiped after the run
    RunScript script;
    std::function<void(const core::TaskMessage&)> onNotification;
    WorkerEntryTable entries{};
    // The windows' runs. The settings are the user's and stay as they are
    // (medium, path, policy, password buffer); the directory read and the
    // run are two runs over one job, which outlives both (CurrentBackupJob
    // keeps pointing at it).
    bool useSettings = false;
    selection::BackupJob* job = nullptr;
    bool directoryOnly = false;  // read the directory, stop the Reader, keep the directory
    bool directoryRead = false;  // the directory is read and its destinations set: the run proper at once
    bool compareAfterBackup = false;  // the backup just written: its identity is checked on every medium
};

// The Writer's result counters (WriterProgress).
struct WriterCounts {
    ULONG entries = 0, directories = 0, restoredOrEqual = 0, differentContents = 0, unreadable = 0,
          notWrittenOrMissing = 0, newer = 0, differentHeaders = 0, linksFailed = 0;
    core::BigSize consumed;
};

// A selected file of the backup after the run, by its path inside the entry.
struct RestoredFile {
    std::string path;        // ENTRY/dir/.../name
    exec::UWORD status = 0;  // FileStatusBits
};

// A marked directory of the backup that did not come out as it should: a
// link directory not made, or in a compare one missing or other on the volume.
struct RestoredDirectory {
    std::string path;       // ENTRY/dir/...
    exec::UWORD flags = 0;  // DirNode flags: kDirLinkFailed, kDirNotFound, kDirDiffers
};

// A destination of an entry that could not be used: not there (a compare),
// or not made (a restore).
struct DestinationProblem {
    std::string entry;  // the backup's entry
    std::string path;   // the destination, a DOS path
    LONG error = 0;     // IoErr: ERROR_OBJECT_NOT_FOUND, ERROR_DISK_WRITE_PROTECTED, ...
};

struct RestoreReport {
    bool catalogRead = false;  // CatalogRead
    bool finished = false;     // JobFinished
    bool unfinished = false;   // JobUnfinished
    WriterCounts counts;
    std::vector<std::string> entries;   // the backup's entries and where they went
    std::vector<RestoredFile> files;    // every selected file, in tree order
    std::map<std::string, ULONG> differingBlocks;  // compare: blocks that differ, by image entry
    std::vector<RestoredDirectory> directories;  // those that did not come out as the backup has them
    std::vector<DestinationProblem> destinations;
    // What the JobHeader says the backup holds (files +104, directories
    // +108), and what its listing held when it was read: fewer is a listing
    // that lost entries to damage, which nothing else would tell.
    ULONG headerFiles = 0, headerDirectories = 0;
    ULONG listedFiles = 0, listedDirectories = 0;
    std::vector<SeenRequest> requests;
    std::vector<LONG> notifications;
    // Destinations that could not be used, the error list's records, then
    // unexpected requests and set-up faults.
    std::vector<std::string> failures;
};

// The reading of the backup's directory (mode 0: the backup of the
// settings' path): no rings (they come with StartRestore), the Reader
// started and sent ReadCatalog. 1, or 0 when it could not start.
LONG StartBackupScan(LONG mode);
// ReadCatalog to the Reader, awaited. 1, or 0 without the Reader's port.
LONG SendScanStartCommand();
// The run proper (2 restore, 3 compare) over the directory read and its
// destinations: the stage flag from JobHeader +124, rings of 65,536-byte
// buffers (one of 4n, or two of 2n with an Unpacker), the Writer, the
// Unpacker and the Reader through the server, then SendRestoreStartCommand.
// 1, or 0 after a failure, when AbortRestore is on its way.
LONG StartRestore(LONG mode);
// The start command to the Writer, the Unpacker and the Reader, in this
// order, each awaited: every consumer has its job before its producer starts.
LONG SendRestoreStartCommand();
// Sends the command (TaskCommand Pause or Resume) to every running worker
// without waiting; the Reader's only while it cannot be ending.
void SendRestoreTaskCommand(LONG command);
// The normal end (JobFinished) and the abort: the workers are paused, then
// stopped producer first (Reader, Unpacker, Writer), so that no worker sends
// to a port that has gone; serve_restore frees the run once the last has ended.
void FinishRestore();
void AbortRestore();

// A restore or compare with these options; false when it did not start (it
// then ends by itself as serve_restore is called).
bool start_restore(const RestoreRunOptions& options);

// For a driver that takes the run ports' messages itself (the windows' main
// loop): one message from the request port (request) or the notification
// port, taken as serve_restore takes it, then what it changed. A returning
// reply is taken only when it is one of the run's own. False when no
// restore runs or the message is not the run's.
bool serve_restore_message(exec::Message* message, bool request);
bool owns_restore_reply(const exec::Message* message);
// The Reader reads the backup's directory (it may still be stopping).
bool restore_reading_directory();
// Between the start command and the end or an abort: the run proper.
bool restore_running();
// The request whose answer waits (the script gave kAnswerLater), oldest
// first; null when none. Its answer goes with send_restore_answer, under
// the asking worker's exit guard; false when it was withdrawn meanwhile,
// the worker has ended, or no memory.
const SeenRequest* awaited_restore_request();
bool send_restore_answer(LONG answer, TaskArg value = 0);
// The run's failures so far (a start that could not be made).
const std::vector<std::string>& restore_failures();
// Takes every message waiting on the run ports and acts on it; never blocks.
void serve_restore();
bool restore_ended();
RestoreReport take_restore_report();

}  // namespace operation
