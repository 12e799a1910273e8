// The main process's answers to the tape workers' TapeIndexNeeded: what is
// done with the tape just read. For the Receiver: a set appended after the
// last one, or written over a chosen set (a tape that is empty is written
// from its beginning with a new TapeHeader). For the Reader: the set of the
// running backup found by its identity, or the set chosen (the last one
// unless a number is given). The catalog comes from the tape's "Index"
// (ReadTapeIndexFile, with its identity check and bounded count) and goes
// into the asking worker's TapeIndexExchange before the answer is sent.
//
//   Main process only, while the asking worker waits for its answer. The
//   tools answer with these; the windows ask the user first and then
//   answer the same way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/task_message.h"
#include "operation/run_messages.h"
#include "platform/devices/backends/virtual_tape/tape_library.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/types.h"
#include "selection/job_header.h"

namespace operation {

struct TapeWritePlan {
    // 0: append after the last set; n >= 1: write over set n (numbered from 1).
    ULONG overwriteSet = 0;
    ULONG asked = 0;      // TapeIndexNeeded questions answered so far
    std::string refusal;  // why the last answer was Cancel
};

// The answer (a TaskAnswer code) and, for First, *value = the set number on
// the tape, counted from 0. Tapes after the first of a backup always take
// the backup's next part after their last set. A tape that holds data that
// is not a tape of this program is never overwritten unasked: only an
// explicit overwrite from set 1 writes it anew.
LONG answer_tape_for_writing(TapeWritePlan& plan, TaskArg* value);

struct TapeReadPlan {
    ULONG set = 0;        // 0: the tape's last set; else its number from 1
    // The tape is read without its index (ScanTape): its sets are offered
    // one by one and the one numbered `set` (the first when 0) is taken.
    bool noIndex = false;
    std::string refusal;
    // Once a set is chosen, every later question takes it by its identity.
    bool chosen = false;
    struct dos::DateStamp date;
    ULONG random = 0;
    ULONG tapeOfChoice = 0;  // the chosen entry's tape of the backup
};

// Request TapeIndexNeeded of the Reader (argument 1 its mode: 0 the set of
// the running backup by its identity, 1 the user's choice).
LONG answer_tape_for_reading(TapeReadPlan& plan, const SeenRequest& seen, TaskArg* value);

// The windows' answer to the Receiver's TapeIndexNeeded. The tape's first
// record is in ReceiverTapeIndex. A tape whose index lists the running
// backup is of this backup (Second with value -1); a control client's start
// request that names the place (controlPlace: its position on the tape, 0
// none, -1 after the last set, n over set n) decides without a question;
// otherwise the user chooses through `ask` (a requester: kind, text,
// buttons -> its result, buttons from the left 1, 2, ..., the rightmost 0):
// an unrecognised or old tape is written anew or changed; a tape of this
// program gets its new set after the last one or over a set chosen, which
// stands in for the tape contents window. First's value is the number of
// sets that stay on the tape before the new one. A new tape's header and
// catalog go into ReceiverTapeIndex.
struct TapeChoice {
    LONG answer = 0;   // a TaskAnswer code
    TaskArg value = 0;
};
using TapeAsk = std::function<LONG(ULONG kind, const std::string& text, const std::string& buttons)>;
TapeChoice choose_tape_for_writing(const TapeAsk& ask, LONG controlPlace);

// The windows' answer to the Reader's TapeIndexNeeded (`choose`: argument 1
// nonzero, the user or a control client picks the set; else the set of the
// job `wanted` by its identity). A tape that is not of this program or of an
// old format is changed or the run cancelled; an index that cannot be read
// is rebuilt, the tape scanned without it, or changed. `controlNumber` is a
// control client's backup number (0 none, -1 the last); without one the user
// chooses through `ask` from the tape's sets, which stands in for the tape
// contents window. A set not found, an empty index included, is Second with
// -1; First's value is the set's index from 0, and the catalog goes into
// ReaderTapeIndex.
TapeChoice choose_tape_for_reading(const TapeAsk& ask, bool choose, const selection::JobHeader* wanted,
                                   LONG controlNumber);

// The tape questions of a run without windows, for the tools and the tests:
// with a library of the virtual drive, tape t of a backup is the cartridge
// after the one of tape t - 1, and a tape asked for is loaded; with a real
// drive the tape in it is taken. Unanswerable questions end the run (Quit)
// with the reason in `refusal`.
struct TapeRunAnswers {
    std::shared_ptr<devices::virtual_tape::TapeLibrary> library;  // null: a real drive
    bool writing = true;
    TapeWritePlan write;
    TapeReadPlan read;
    unsigned firstCartridge = 1;  // the cartridge of the backup's tape 1
    TaskArg nextValue = 0;
    std::string refusal;

    std::optional<LONG> answer(const SeenRequest& seen);
    TaskArg value(const SeenRequest&) const { return nextValue; }
};

}  // namespace operation
