// What a restore or a compare keeps beside the run state of
// engine/run_state.h: the Reader's encryption state, the rebuild mode, and
// what the workers leave for the statistics.
#pragma once

#include "core/bigsize.h"
#include "core/buffer_ring.h"
#include "core/task_message.h"
#include "platform/exec/types.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::UWORD;


// The Reader's encryption state of the stream's record heads.
enum class StreamEncryption : UWORD { Unknown = 0, Encrypted = 1, Plain = 2 };

// What the backup completed panel sets before the compare of the backup just
// written, and the directory reading reads.
struct ReaderStateRecord {
    UWORD tapeNumber = 1;
    StreamEncryption encryption = StreamEncryption::Unknown;
    bool compareAfterBackup = false;  // no password is taken from a control message
};
extern ReaderStateRecord ReaderState;
extern UWORD RebuildScanMode;  // the user answered Rebuild: the directory is rebuilt from every disk

// Run statistics, kept apart from the BackupJob so that a compare right after
// a backup leaves the backup's own header as written.
struct RestoreStatisticsRecord {
    BigSize readerHandedOn;   // stream bytes the Reader handed on
    BigSize writerConsumed;   // stream bytes the Writer consumed
};
extern RestoreStatisticsRecord RestoreStatistics;

// The password the Reader has checked on the stream's heads; the Unpacker
// uses it for the data. Empty when none. Wiped by wipe_restore_password().
extern char VerifiedPassword[core::kPasswordSize];
void wipe_restore_password();

// Clears every item above (rings excepted) for a new run.
void reset_restore_state();

}  // namespace engine
