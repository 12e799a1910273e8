// Worker 0, "Brisolk Reader": owns the backup medium during a restore, a
// compare or the reading of a backup's directory. On Start it walks the
// marked trees of the restore volume list and hands every entry, behind its
// StreamRecordHeader, into ReaderRing; on ReadCatalog it reads the backup's
// directory into the restore volume list.
//
//   run control --Start/ReadCatalog--> Reader --ReaderRing--> Unpacker or Writer
//                                        |  ^ EntryDone          | EndOfData, StreamBreak
//                           v  |                    v
//                    medium reader (ReadMediumStream: backup files; the
//                    other media refuse until they come)
//
// Everything below runs in the Reader's own process, except the exit
// semaphore and get_reader_file_state, which the main process uses.
#pragma once

#include <string>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "engine/worker_support.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// Job results beside 0, -1 quit, -2 abort, -3 out of memory and the medium
// readers' kMediumNotAvailable (worker_support.h), which stands for a medium whose
// reader is not built in yet.
constexpr LONG kReaderNoPipeline = -4;  // Start without a ring, a job or a consumer to send to

// Held by the Reader from the moment it takes its quit until its last act;
// whoever puts a command on the Reader's port obtains it first, and then
// finds WorkerCommandPort[0] cleared when the Reader is on its way out.
extern exec::SignalSemaphore ReaderExitSemaphore;

// The process entry (core::WorkerEntries[0]).
void ReaderTask();

// The read pass of Start: 0 (EndOfData sent), or a negative code.
LONG ReaderDoWork();

// Releases the medium and the disk list; the outstanding messages stay.
void ReaderCleanup();

// The Reader's pump: its port, the main process's ports, the entry-done flag.
core::PumpState& reader_pump();
// The bits the Reader waits on: its port and the ring signal.
ULONG reader_wait_mask();

// Switches of the medium readers. Identity on: every medium must carry the
// identity (JobHeader date and identifier) of CurrentBackupJob. Status on:
// the readers send their medium state (ReaderState).
void set_medium_identity_check(bool on);
void set_medium_status(bool on);
// Whether a stand-in medium is set (set_medium_stream_reader): the Reader
// then reads through it whatever the settings' medium.
bool medium_stand_in_active();

// --- ReaderMediumState, the payload of ReaderState -------------------------------
// The backup-file form. The name is a copy inside the message, valid until
// the message is replied.
struct ReaderFileState {
    BigSize position;           // +52: the stream position reached
    bool nameIncluded = false;  // +60: the message names the backup file being read
    std::string name;           // that name, when nameIncluded
};

// Sends the state, or keeps it when one went out a moment ago (mustArrive: a
// new file, always at once). 0, or -3 when out of memory.
LONG ReaderSendFileState(const ReaderFileState& state, bool mustArrive);
// Sends the newest state kept back, if any: before a request and at the end.
LONG ReaderFlushMediumState();

// Reads a ReaderState notification (any form: the position is common to all).
ReaderFileState get_reader_file_state(const core::TaskMessage& message);

}  // namespace engine
