// The Unpacker, worker 3 ("Brisolk Unpacker"): between the Reader and the
// Writer of a restore or compare whose JobHeader +124 is 1. The Reader hands
// it every entry as a 14-byte StreamRecordHeader and the entry's bytes as
// they stand in the PackedStream; it decrypts and decompresses them chunk by
// chunk, puts the entry's unpacked length into the header and passes header
// and plain data on to the Writer.
//
//   Reader --ReaderRing--> Unpacker --WriterRing--> Writer
//     ^ EntryDone, ReleaseDrives,  | EndOfData, StreamBreak,  EndOfData, |  ^ EntryDone
//       RetakeDrives               | DrivesReleased           StreamBreak |
//
// An entry whose chunks cannot be unpacked is listed as an ErrorRecord and
// dropped at the Writer (StreamBreak, EntryDone); a missing or wrong password
// is asked for (PasswordNeeded, WrongPassword), never taken as a damaged chunk.
//
// Once chunks prove slow enough, their XPK unpacking runs on the chunk pool,
// in groups of consecutive chunks; everything else (length words,
// decryption, headers, positions, listings, requests) stays on this thread,
// and what the Writer gets is given out strictly in stream order. Before any
// listing, request or skip the queue is given out, so they come exactly
// where they would without the pool.
#pragma once

#include <span>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::WORD;

constexpr ULONG kUnpackerInputSize = 44496;   // room for the longest encrypted chunk and its word
constexpr ULONG kUnpackerOutputSize = 21992;  // what XPK may write per chunk
constexpr ULONG kMinChunkLength = 8;          // below this no XPK stream fits: a damaged length word

// Job results beside 0, -1 quit, -2 abort and -3 out of memory.
constexpr LONG kUnpackerNoPipeline = -4;  // started without rings or neighbours

// One XPK unpacking call: the XPK stream `in` into `out`, the plain length in
// *outLen. password null when the data are not encrypted. 0, or an XPK code
// with its text (at most 79 characters and a NUL) in `error`.
using ChunkUnpackCall = LONG (*)(std::span<const UBYTE> in, std::span<UBYTE> out, const char* password,
                                 ULONG* outLen, std::span<char> error);
// Test seam: the call the Unpacker uses (null: call_xpk_chunk, packed_stream.h).
void set_unpacker_unpack_call(ChunkUnpackCall call);
// Test seam: called on the Unpacker's thread whenever it is about to wait
// for a chunk on the chunk pool (null: nothing).
void set_unpacker_pool_wait_call(void (*call)());

void UnpackerTask();
// One pass over the own port: 0, 2 (answer First, or a password given with
// command Password), 3 (Cancel or NoUsableChoice), 9 (command StreamBreak),
// 15 (Ignore), -1 quit, -2 abort. EndOfData, Pause, Resume, EntryDone and
// DrivesReleased set their flags; waits while paused until the end of data.
LONG UnpackerCheckMessages();
// One job: 0 when the end of data has been passed on, else negative.
LONG UnpackerDoWork();
// Feeds `length` PackedStream bytes of the current entry through the input
// buffer and gives out what they unpack to. 0, 9 (the entry cannot be
// unpacked: listed, to be skipped) or a negative result that ends the job.
LONG UnpackChunks(ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos, WORD compressed,
                  WORD decryptAllowed);
// Copies into the Writer's ring, cut at the entry's announced length. 0 or negative.
LONG UnpackerPutOutput(const UBYTE* data, ULONG length, BigSize* outPos);
// Asks the Reader to release the floppy drives (100) and waits for 101.
LONG UnpackerAllowRequesters();
// An ErrorRecord of kind 2 for the current entry. 0, or -3 when out of memory.
LONG UnpackerReportError(const char* xpkErrorText, LONG xpkError, const BigSize* position);
// Tells the Writer to drop the entry (StreamBreak with its id) and waits for EntryDone.
LONG UnpackerSkipEntry(const selection::FileNode* file);

}  // namespace engine
