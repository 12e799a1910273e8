// The floppy form of ReceiverMediumState, the payload of the Receiver's
// ReceiverState notification, and the one reading of the tape's and the
// removable medium's forms (engine/tape_medium.h and the block-device
// writer fill those, at the same offsets; each leaves out what it does not
// know), beside the backup-file form of engine/file_medium.h. The progress
// panel reads them. In memory only, at the TaskMessage offsets less the
// payload's +52:
//
//   floppy:   +52 position, +60 drive states [4], +64 tracks [4], +68 bytes on
//             each disk [4], +84 disks done, +86 disk being written
//   medium 2: +52 position, +60 free space, +68 capacity (removable), +82
//             status (a TapeActivity; tape), +84 blocks written (tape), +88
//             tape or medium number
#pragma once

#include <array>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/exec/types.h"

namespace engine {

// The floppy drive states.
enum class FloppyDriveState : exec::UBYTE {
    InsertDisk = 1,
    Writing = 2,
    ReplaceDisk = 3,
    Error = 4,
    Ready = 5,
};

struct ReceiverFloppyState {
    core::BigSize position;                   // stream bytes handed to the medium
    std::array<exec::UBYTE, 4> states{};      // per drive DF0..DF3, a FloppyDriveState (0: none)
    std::array<exec::UBYTE, 4> tracks{};      // the track each drive writes
    std::array<exec::ULONG, 4> bytes{};       // the bytes on the disk in each drive
    exec::UWORD disksDone = 0;
    exec::UWORD currentDisk = 0;              // the number of the disk being written
};
void put_receiver_floppy_state(core::TaskMessage& message, const ReceiverFloppyState& state);
ReceiverFloppyState get_receiver_floppy_state(const core::TaskMessage& message);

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
