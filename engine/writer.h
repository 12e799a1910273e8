// Worker 1, "Brisolk Writer": the last stage of a restore or a compare. It
// takes StreamRecordHeaders and entry data from WriterRing, works out each
// entry's path below its volume's destination and restores the entry there
// (directories, files, links) or compares it with what is there, counting the
// results; the work on one file is engine/restore_files.
//
//   Reader (or Unpacker) --WriterRing--> WriterDoWork --> destination volume
//            ^ EntryDone           | EndOfData, StreamBreak
//
// Requests go to the user interface's request port, progress (WriterProgress)
// and the end of the job (JobFinished, JobUnfinished) to its notification port. The operation (restore or
// compare) is the device selection's operationMode when the job starts.
#pragma once

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace engine {

using core::BigSize;
using exec::APTR;
using exec::LONG;
using exec::ULONG;
using exec::UWORD;

// WriterProgress, the payload of TaskNotification 59. The texts are copies
// inside the message itself, valid until the message is replied.
struct WriterProgress {
    const char* entry = nullptr;      // the current entry's name, when entryValid
    const char* directory = nullptr;  // the current directory path, when directoryValid
    UWORD entryValid = 0;
    UWORD directoryValid = 0;
    ULONG entries = 0;        // files, links and skipped files finished
    ULONG directories = 0;    // directories (a volume's root not counted)
    BigSize consumed;         // stream bytes consumed
    ULONG equal = 0;          // restore: files restored; compare: files found equal
    ULONG different = 0;      // compare: files with different contents
    ULONG unreadable = 0;     // files unreadable or incomplete in the backup
    ULONG notWritten = 0;     // restore: files not written; compare: files missing on the volume
    ULONG newer = 0;          // compare: files newer on the volume
    ULONG headerDiffers = 0;  // compare: files with different protection or comment
    ULONG linksFailed = 0;    // links that could not be made
};
static_assert(sizeof(WriterProgress) <= core::kTaskPayloadSize);
const WriterProgress& writer_progress_of(const core::TaskMessage& message);

// The texts of the Writer's internal-error request (69).
constexpr const char* kDirectoryNotFoundText = "Data stream out of sync. Dir-ptr not found.";
constexpr const char* kVideoProjectRefusedText =
    "Video projects cannot be restored or compared by this version: the project is skipped.";

// The process entry (core::WorkerEntries[1]). Publishes its port, reports its
// start, serves commands until quit.
void WriterTask();

// Takes the messages of the task port. 0 nothing left (blocks while paused,
// until resumed or the producer has finished); 2, 3, 13, 14, 15 the answers
// First, Cancel, SkipFile, Overwrite, Ignore; 9 a skip (StreamBreak) arrived;
// -1 quit; -2 abort.
LONG WriterCheckMessages();

// The job of Start. 0 all restored or compared and JobFinished sent;
// -1 quit; -2 abort; -3 out of memory.
LONG WriterDoWork();

// WriterProgress with the counters; the texts are copied into the message.
// A null text leaves its flag 0. At most one is out at a time unless forced.
void WriterSendProgress(const char* directory, const char* entry, bool forced = false);

// The partition restore (engine/partition_restore.h). StartPartitionRestore
// is the set-up at an image's root header: 0, or negative to end the job.
// LoadPartitionCacheBlock makes block n of the open destination available
// for a compare; FlushPartitionCache puts block n into the restore window,
// writing the window before when n lies outside it, and with n 0xFFFFFFFF
// writes the window and empties the cache. Both: 0, negative to end the job,
// or kItemRefused when no partition is open or n lies outside it.
constexpr LONG kItemRefused = 1;
LONG StartPartitionRestore(selection::VolumeEntry* entry);
LONG LoadPartitionCacheBlock(APTR* block, ULONG number);
LONG FlushPartitionCache(const APTR data, ULONG number);

}  // namespace engine
