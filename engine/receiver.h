// Worker 5, "Brisolk Receiver": the last stage of a backup. It takes the
// stream block by block from ReceiverRing and hands each block in place to the
// writer of the chosen medium; it carries the section break (SectionBreak ->
// Continue), the reposition (Reposition -> RepositionDone) and the medium
// status (ReceiverState).
//
//   Sender/Packer --ring--> ReceiverDoWork --> WriteFileMediumData (backup files)
//                                          \-> WriteFloppyData (floppy disk sets)
//                                          \-> WriteTapeData / WriteBlockDeviceData (engine/block_device_medium)
//
// All calls below run in the Receiver's own process, except the run state,
// which the run control sets before it starts the workers.
#pragma once

#include "core/bigsize.h"
#include "core/buffer_ring.h"
#include "core/server.h"
#include "core/task_message.h"
#include "engine/run_state.h"
#include "selection/job_header.h"

namespace engine {

using core::BigSize;
using core::TaskArg;
using exec::LONG;
using exec::ULONG;

// The output position at which the leading header part ends, with a flag that
// it is known. Set by the Packer, or by the Receiver at Start when no
// Packer runs (JobHeader +100).
struct HeaderLength {
    BigSize length;
    bool known = false;
};
extern HeaderLength PackedHeaderLength;

// Codes a medium writer may return besides 0 and the pump's negatives.
constexpr LONG kWriteAgainElsewhere = 7;   // this medium must be written again from an earlier position

// --- The worker -------------------------------------------------------------------------
// The process entry (core::WorkerEntries[5]). Publishes its port, reports its
// start, serves commands until quit.
void ReceiverTask();

// One round of the task port (blocks while paused). 0 nothing left; 1 the
// medium arrived; 2/3/4/8/15 answers First/Cancel/Second/Third/Ignore; -1 quit;
// -2 abort. EndOfData, SectionBreak and RepositionDone set their flags; every message is replied (quit at
// the end of the process).
LONG ReceiverCheckMessages(BigSize* position);

// Puts request `code` with arguments a, b, c and pumps until its answer:
// 2, 3, 4, 8, 15; 1 when a medium arrived first (only with waitForMedium);
// -1, -2; -3 out of memory. Never shows a requester itself.
LONG ReceiverRequest(LONG code, TaskArg a, TaskArg b, TaskArg c, bool waitForMedium, BigSize* position);

// The job of Start. 0 the backup is written and JobFinished sent;
// -1 quit; -2 abort or quit in a requester; -3 out of memory; other negatives
// from the medium writer.
LONG ReceiverDoWork();

// Sends Reposition with `position` to the previous stage and waits for
// RepositionDone. 0, or -1/-2/-3.
LONG ReceiverRequestReposition(const BigSize* position);

// Releases the medium. An unfinished job's backup files are deleted (every
// file this job created, nothing else).
void ReceiverCleanup();

// Sends ReceiverState with `payload` (the medium form of ReceiverMediumState)
// already filled by the writer; -3 when out of memory, else 0. Only one goes
// out at a time, and at most one every kProgressInterval: an ordinary state
// waits meanwhile, and the newest goes with a later call, when the last one
// comes back, before a request or the section break, and on a pause.
// `mustArrive` (a new file or medium) always goes at once.
LONG ReceiverSendMediumState(const core::TaskMessage& payload, bool mustArrive);

// The Receiver's pump state, for the medium writers that run inside it.
core::PumpState& receiver_pump();
bool receiver_info_pass();  // set after the section break: the info part is being written

// --- Medium writers that come with their own issues -------------------------------------
// Each refuses with kMediumNotAvailable and a message on the error list.
LONG WriteTapeData(const void* data, ULONG length, BigSize* position);

}  // namespace engine
