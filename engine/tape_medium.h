// The tape medium writer: the Receiver's writer for a SCSI streamer. It
// prepares each tape (TapeIndexNeeded lets the user interface choose a new
// tape, an append or an overwrite from a set), writes the TapeHeader, the
// set's marks and TapeSetHeader, the header part, the data part with block
// sequence numbers, the info part and the TapeList, changes tapes at the end
// of a tape, and keeps the tape catalogs on disk in step.
//
//   ReceiverDoWork -> WriteTapeData -> PrepareTapeForWriting (first call, each new tape)
//                                   -> FlushTapeBuffer -> SCSI_Write / SCSI_WriteFileMark (tape/)
//                  -> tape_medium_section_break, tape_medium_finish (the Receiver's steps)
//
// It lives beside the Receiver because it runs on the Receiver's pump and
// requests (ReceiverRequest, ReceiverCheckMessages) and reads the Packer's
// PackedHeaderLength; the SCSI commands and tape records below it are tape/.
// Everything runs in the Receiver process, except the request-88 exchange,
// which the main process fills while the Receiver waits for its answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/bigsize.h"
#include "core/streamer_settings.h"
#include "core/task_message.h"
#include "core/timer_request.h"
#include "platform/exec/types.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// TapeActivity values of the tape's medium states.
enum class TapeActivity : exec::UBYTE {
    Rewinding = 1,
    Seeking = 2,
    WritingIndex = 3,
    ReadingIndex = 4,
    WaitingForData = 5,
    WritingData = 6,
    ReadingData = 7,
};

// What TapeIndexNeeded hands the user interface and takes back: the TapeHeader
// of the tape just read (its version word replaced by 'ALIN' or 'EMPT' when
// the first read failed) and, once answered, the tape's catalog. The main
// process reads and fills it only while the asking worker waits for the
// answer. One for the Receiver, one for the Reader.
struct TapeIndexExchange {
    std::array<exec::UBYTE, tape::kTapeHeaderSize> headerBytes{};
    // Set by the answer: the catalog of this tape (ReadTapeIndexFile), or a
    // new one for a tape that is written from its beginning (its header new too).
    std::unique_ptr<tape::TapeCatalog> catalog;
};
extern TapeIndexExchange ReceiverTapeIndex;
extern TapeIndexExchange ReaderTapeIndex;

// Reads the first record of the rewound tape into x.headerBytes, in
// variable mode into a buffer of the largest block the drive takes, so that
// a tape written in any block mode is recognised; 'ALIN' or 'EMPT' in the
// version field when no TapeHeader came. The live settings stay as they were.
void read_tape_first_record(TapeIndexExchange& x);

// The time spent preparing and positioning tapes: paused time of the
// operation, left out of its elapsed time and speed. Written by the
// Receiver and read by the run control, both under Forbid.
extern core::TimeVal TapeSetupTime;

// --- The writer's three operations ------------------------------------------------------
// Brings a tape to where a set can be written (nextTape: the backup goes on
// on the next tape). 0, or a negative code that ends the job (-3 out of
// memory, -1/-2 quit or stop from a request).
LONG PrepareTapeForWriting(BigSize* position, bool nextTape);
// Writes length bytes of the stream; advances *position by the stream bytes
// sent to tape. 0 or negative.
LONG WriteTapeData(const void* data, ULONG length, BigSize* position);
// Sends the buffer (whole blocks) and with writeMark a mark; changes tapes at
// the end of a tape. 0 or negative.
LONG FlushTapeBuffer(BigSize* position, bool writeMark, bool setmark);

// --- Driven by the Receiver ----------------------------------------------------------------
// A new process: the unit opened, the stored settings taken as the job's.
void tape_medium_open();
// A new job: nothing prepared, tape 1, data-part position 0.
void tape_medium_start();
// The section break: the data part ends, the info part (opened by the set's
// 51800 header) follows and is copied into "%03d.Filelist". 0 or negative.
LONG tape_medium_section_break(BigSize* position);
// After the section break: the info part's opening TapeSetHeader (kind
// 51800) goes to tape and "%03d.Filelist" is opened for its copy. 0 or negative.
LONG tape_medium_info_part(BigSize* position);
// The end of the backup: the info part ends, the TapeList follows, the
// catalogs and the tape list file are written, the tape rewinds. 0 or negative.
LONG tape_medium_finish(BigSize* position);
// The waiting-for-data state, once per idle stretch. 0 or -3.
LONG tape_medium_report_waiting(const BigSize& position);
// Releases buffers, catalogs and the file list file, and closes the unit.
void tape_medium_cleanup();
// The tape number being written (the JobHeader's media count at the end).
ULONG tape_medium_tape_number();

// --- The tape form of ReceiverMediumState (payload of ReceiverState) --------------------------
struct ReceiverTapeState {
    BigSize position;                                   // +52
    TapeActivity activity = TapeActivity::WaitingForData;  // +82
    ULONG blockCounter = 0;                             // +84
    ULONG tapeNumber = 0;                               // +88
};
void put_receiver_tape_state(core::TaskMessage& message, const ReceiverTapeState& state);
ReceiverTapeState get_receiver_tape_state(const core::TaskMessage& message);

// What the writer did, for tests and the tools' report.
struct TapeWriterCounters {
    ULONG tapes = 0;            // tapes prepared for this job
    ULONG blockCounter = 0;     // blocks and marks written in the job
    std::uint64_t bytesWritten = 0;
    ULONG firstSetNumber = 0;   // the set's number on its first tape
};
TapeWriterCounters tape_writer_counters();

}  // namespace engine
