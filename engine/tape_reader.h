// The tape medium reader: the Reader's way to a backup set on tape and
// through its stream. PositionTapeForRestore gets the wanted tape into the
// drive (TapeIndexNeeded lets the user interface choose the set, by the
// running backup's identity in a pass) and finds the set by LOCATE to its
// recorded block or by its set header, spacing over the marks; ReadTapeStream
// delivers stream bytes from whole-block buffers, strips and checks the
// blocks' sequence numbers and moves to the next tape by the TapeList.
//
//   ReadMediumStream -> ReadTapeStream -> PositionTapeForRestore -> SCSI_* (tape/)
//                                      -> SCSI_Read, the sequence check, AppendErrorRecord
//
// A directory reading takes the set's info part from its copy
// "%03d.Filelist" in the tape catalog, once the set has been found on the tape.
// Everything runs in the Reader process.
#pragma once

#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "engine/tape_medium.h"
#include "platform/exec/types.h"
#include "tape/tape_format.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// The Reader's start: the unit opened, the stored settings taken as live.
// False when the unit cannot be opened.
bool tape_reader_open();
// A directory reading begins: nothing chosen, tape 1 wanted.
void tape_reader_start_catalog();
// A pass begins at dataStart (the stream position of the data part's first
// byte): the tape is positioned at its first call.
void tape_reader_start_pass(const BigSize& dataStart);
// Releases the buffer and the file list file, and closes the unit.
void tape_reader_cleanup();

// kind 0: only make sure a tape is ready; 1: full positioning; 2: LOCATE to
// the wanted set's recorded block where possible. 0 or negative.
LONG PositionTapeForRestore(const BigSize& position, LONG kind, bool unloadFirst);

// Copies length stream bytes at *position into buffer; *position stays.
// 0, 16 (the bytes cannot be delivered in order), -6 (a directory reading
// met the end of the info part), or negative to end the job.
LONG ReadTapeStream(void* buffer, ULONG length, const BigSize* position);

// Rebuilds the catalog of the tape in the drive from the tape itself: every
// set header found gives an entry, every set's info part (and its TapeList)
// is copied into "%03d.Filelist" (and "%03d.Tapes"), a last set that goes on
// on further tapes is followed there when the user agrees
// (LastBackupIncomplete), and the "Index" is written. The blocks a set uses
// (offset 136) come from READ POSITION; where the drive reports no
// positions they are 0, and *unknownSizes counts those entries. Sends
// CatalogRead at the end (argument 1: the entries found). 0 or negative.
LONG ReadTapeIndex(const BigSize& position, ULONG* unknownSizes);

// A directory reading without the index: the TapeList file that follows
// the info part, read from the tape (what came, empty when none; a list of
// several tapes cut to its first 40 bytes when its entries did not all
// come). 0 or negative.
LONG tape_reader_read_list(const BigSize& position, std::vector<exec::UBYTE>* bytes);

// Set by the run control before ReadCatalog: the directory reading is the
// rebuild of the tape's index (ReadTapeIndex) instead.
extern bool TapeIndexRebuild;

// What the reader found, for tests.
struct TapeReaderCounters {
    ULONG tape = 0;              // the tape being read
    ULONG blocks = 0;            // blocks read in the job
    ULONG sequenceErrors = 0;    // ErrorRecords of broken sequences
    tape::TapeSetHeader wanted;  // the set being read
};
TapeReaderCounters tape_reader_counters();

constexpr LONG kTapeInfoPartEnded = -6;

// --- The tape form of ReaderMediumState (payload of ReaderState) ----------------------------
// Sent by every step of the reader: while a directory is read only when the
// activity changes, during a pass at every step.
struct ReaderTapeState {
    BigSize position;                                      // +52: the stream position
    TapeActivity activity = TapeActivity::WaitingForData;  // +76
    ULONG blockCounter = 0;                                // +80: blocks read in the job
    ULONG tapeNumber = 0;                                  // +84: the tape of the backup wanted
};
void put_reader_tape_state(core::TaskMessage& message, const ReaderTapeState& state);
ReaderTapeState get_reader_tape_state(const core::TaskMessage& message);

}  // namespace engine
