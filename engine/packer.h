// The Packer, worker 2 ("Brisolk Packer"): takes the BackupStream from the
// Sender's ring, turns it into the PackedStream in the Receiver's ring, fills
// in the output positions and stored sizes of the selection records, and
// stands between Sender and Receiver in the section break, the end of data,
// the size correction and the reposition.
//
//   Sender --SenderRing--> Packer --ReceiverRing--> Receiver
//     ^ Continue, Reposition,   | SectionBreak, EndOfData,   SectionBreak, |  ^ Continue,
//       SizeCorrectionDone      | RepositionDone,            EndOfData,    |    Reposition
//                               | SizeCorrection             RepositionDone |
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

// PackerCounters: positionA the input position (BackupStream
// bytes taken), positionB the output position (PackedStream bytes made).
void PackerTask();
// One pass over the own port: 0, 2 (answer First), 3 (Cancel or NoUsableChoice),
// 9 (command StreamBreak), 15 (Ignore), -1 quit, -2 abort. EndOfData, Pause,
// Resume, SectionBreak, Continue, Reposition, RepositionDone and
// SizeCorrection set their flags.
LONG PackerCheckMessages();
// One job; runs until quit or abort: -1, -2, -3, or kPackerNoPipeline.
LONG PackerDoWork();

// Test seam: the XPK packing call the Packer's chunks use (null: call_xpk_chunk).
void set_packer_pack_call(ChunkPackCall call);

}  // namespace engine
