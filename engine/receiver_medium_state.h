// The floppy drive states of ReceiverState's floppy form (engine/
// floppy_drives.h), and the one reading of the tape's and the removable
// medium's forms of ReceiverMediumState, the payload of the Receiver's
// ReceiverState notification (engine/tape_medium.h and the block-device
// writer fill those, at the same offsets; each leaves out what it does not
// know). The progress panel reads them. In memory only, at the TaskMessage
// offsets less the payload's +52:
//
//   medium 2: +52 position, +60 free space, +68 capacity (removable), +82
//             status (a TapeActivity; tape), +84 blocks written (tape), +88
//             tape or medium number
#pragma once

#include <array>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/exec/types.h"

namespace engine {

// The floppy drive states as ReceiverState reports them and the panel shows them.
enum class FloppyShownState : exec::UBYTE {
    InsertDisk = 1,
    Writing = 2,
    ReplaceDisk = 3,
    Error = 4,
    Ready = 5,
};

struct ReceiverMedium2State {
    core::BigSize position;    // stream bytes handed to the medium
    core::BigSize freeBytes;   // free space on the medium
    core::BigSize totalBytes;  // its capacity
    exec::UBYTE status = 0;    // what the writer does now (rewinding, writing, ...)
    exec::ULONG blocks = 0;    // blocks written
    exec::ULONG number = 0;    // the tape or medium of the set, from 1
};
void put_receiver_medium2_state(core::TaskMessage& message, const ReceiverMedium2State& state);
ReceiverMedium2State get_receiver_medium2_state(const core::TaskMessage& message);

}  // namespace engine
