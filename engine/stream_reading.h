// The Reader's medium-independent reading of a backup stream:
//
//   ReadBackupStream   bytes at a stream position, whatever the medium; the
//                      record heads of an encrypted backup are decrypted one
//                      chunk at a time (a chunk is found again when it is not
//                      where it is expected);
//   ResyncStreamEntry  finds an entry's record again when the record at its
//                      recorded position does not match the node;
//   ReadRestoreTree    walks the marked part of a restore tree and hands each
//                      entry on through the Reader's ring as a 14-byte
//                      StreamRecordHeader and its data, as stored.
//
// All of it runs in the Reader process (and in the catalog reading, which
// runs there too); the state is module-level, one Reader at a time.
#pragma once

#include <functional>
#include <span>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/exec/types.h"
#include "selection/node_pool.h"
#include "selection/tree_nodes.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// Requests, the pump and the waits go through the Reader's pump state
// (engine/reader.h: reader_pump); while the ring is full the Reader waits on
// its port and on the producer signal it entered into ReaderRing.

// Size of the two chunk buffers (raw and decrypted).
constexpr ULONG kChunkBufferSize = 11930;
// The longest chunk a length word may announce (the buffer less its word).
constexpr ULONG kMaxChunkLength = kChunkBufferSize - 2;
// Below this a chunk cannot hold its own "XPKF" mark and the stream header.
constexpr ULONG kMinChunkLength = 6;
// Pieces in which file data go from the medium into the ring: large, since
// every piece costs a read, a pump and a hand-over whatever its size.
constexpr ULONG kTransferPieceSize = 65536;
// How far the scans go beyond the place they expect, and begin before it.
constexpr ULONG kScanReach = 5000;
constexpr ULONG kScanLead = 20;

// Reads length bytes at *position into buffer and advances *position by
// length. raw: as stored, without the head decryption. *consumed gets the
// medium bytes taken: length on the plain path, a chunk's length word + 2
// when a chunk was read, else 0. Result 0, a medium reader's result (16 ...),
// 17 (the data cannot be had) or a negative code that ends the job.
LONG ReadBackupStream(void* buffer, ULONG length, BigSize* position, bool raw, ULONG* consumed);

// Finds the record of dir or of file (one of them, the other null) again
// near its recorded position and records a synchronisation error. 0 found:
// the shift is updated and *position is the first byte behind the record;
// 17 not found (also at once when both are null); negative ends the job.
LONG ResyncStreamEntry(selection::DirNode* dir, selection::FileNode* file, BigSize* position);

// Reads the marked tree below dir (dir included) into the Reader's ring.
// *handedOn grows by every byte written into the ring. 0, or a negative
// code that ends the read pass.
LONG ReadRestoreTree(selection::DirNode* dir, BigSize* handedOn);

// Start of a read pass or of a directory reading: encryption state unknown,
// shift 0, chunk cache empty, no current entry, the password of this module
// wiped (VerifiedPassword stays), no pool. Forgets the link targets of the
// previous pass and frees the buffers it made without a pool.
void reset_stream_reading();

// The pool that the comment copies and link-target buffers of the next
// ReadRestoreTree come from: the cursor of the volume whose tree is read
// (&VolumeEntry::poolCurrent); nobody else may allocate from that pool during
// the pass. Null: the Reader's own store, freed by reset_stream_reading.
void set_restore_pool(selection::NodePoolBlock** cursor);

// The link target the Reader hung on a link directory (NodeType 4 or 5556)
// in this pass: a 400-byte buffer, always NUL-terminated, empty when the
// record could not be read; null for a directory it did not read. The Writer
// reads it only after the directory's header has come through the ring.
const char* restore_link_target(const selection::DirNode& dir);

// A stand-in for XpkUnpack on the record heads (fuzzing: no key derivation
// per input). It unpacks `in` (the chunk behind its length word) into `out`
// with the password and returns 0 or an XPK code, with a text in `error` on
// failure. Null restores XpkUnpack.
using HeadChunkUnpacker = std::function<LONG(std::span<const exec::UBYTE> in, std::span<exec::UBYTE> out,
                                             const char* password, ULONG* outLength, std::span<char> error)>;
void set_head_chunk_unpacker(HeadChunkUnpacker unpacker);

// What the scans found so far in this pass (tests, statistics).
struct StreamReadingCounters {
    LONG shift = 0;             // bytes the stream is displaced by
    ULONG entryScans = 0;       // ResyncStreamEntry runs
    ULONG chunkScans = 0;       // chunk resynchronisations
    ULONG chunksDecrypted = 0;  // successful XpkUnpack calls
};
StreamReadingCounters stream_reading_counters();

}  // namespace engine
