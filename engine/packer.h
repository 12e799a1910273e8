// The Packer, worker 2 ("Brisolk Packer"): takes the BackupStream from the
// Sender's ring, turns it into the PackedStream in the Receiver's ring, fills
// in the output positions and stored sizes of the selection records, and
// stands between Sender and Receiver in the section break, the end of data,
// the size correction and the reposition.
//
//   Sender --SenderRing--> Packer --ReceiverRing--> Receiver
//     ^  25, 29, 92 |  ^ 24, 7, 30, 91      24, 7, 30 |  ^ 25, 29
//
// The run control starts it only when a compression mode is chosen or a
// password is set (NoPackerStage off, two rings). Methods are XPK method
// names ("NAME.eff") resolved by the XPK layer's fixed registry.
#pragma once

#include "core/bigsize.h"
#include "core/task_message.h"
#include "engine/packed_stream.h"
#include "platform/exec/types.h"

namespace engine {

using exec::LONG;
using exec::UWORD;

// Job results beside -1 quit, -2 abort and -3 out of memory.
constexpr LONG kPackerNoPipeline = -4;  // started without rings, a job or its neighbours

// What the progress panel reads: set by the Packer at its start, before it
// reports it; the run control clears them when no Packer runs.
struct PackerModeFlagsRecord {
    UWORD dataEncryption = 0;        // a password, and the whole backup is encrypted
    UWORD headerEncryptionOnly = 0;  // a password, the data not encrypted
};
extern PackerModeFlagsRecord PackerModeFlags;

// PackerCounters, notification 5: positionA the input position (BackupStream
// bytes taken), positionB the output position (PackedStream bytes made).
void PackerTask();
// One pass over the own port: 0, 2 (answer 12), 3 (13 or 15), 9 (32), 15
// (87), -1 quit, -2 abort. Commands 7, 22-25, 29, 30 and 91 set their flags.
LONG PackerCheckMessages();
// One job; runs until quit or abort: -1, -2, -3, or kPackerNoPipeline.
LONG PackerDoWork();

// Test seam: the XPK packing call the Packer's chunks use (null: call_xpk_chunk).
void set_packer_pack_call(ChunkPackCall call);

}  // namespace engine
