// The PackedStream: what the Packer makes of the BackupStream when compression
// or a password is in force, and what the Receiver writes to the medium. The
// BackupStream's order and record boundaries stay; the bytes of each stretch
// become PackedChunks of at most 10,240 input bytes each:
//
//   plain       the input bytes, no length word
//   compressed  u16 n, n bytes of XPK output ("XPKF" ...)
//   encrypted   u16 n, n bytes of XPK cipher output of the compressed form
//               (its u16 included) or of the plain bytes
//
// Every section (header part, data part, trailing header part) and every
// record of the data part starts a new chunk, so that the restore side can
// seek to any record's output position. PackChunk cuts and packs;
// NextStreamEntry says where the data part's records begin and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "core/task_message.h"
#include "engine/chunk_pool.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::WORD;

struct HeaderLength;

constexpr ULONG kChunkInputSize = 10240;       // input bytes of one chunk at most
constexpr ULONG kStagingBufferSize = 10340;    // 10,240 used
// Length words of valid chunks: compressed output of 10,240 bytes, and cipher
// output of a compressed chunk. A word above them is a damaged chunk.
constexpr ULONG kMaxCompressedChunkLength = 21248;
constexpr ULONG kMaxEncryptedChunkLength = 43264;
constexpr ULONG kCompressionBufferSize = kMaxCompressedChunkLength + 100;
constexpr ULONG kEncryptionBufferSize = kMaxEncryptedChunkLength + 100;
constexpr std::size_t kChunkLengthWordSize = 2;
constexpr std::size_t kMethodNameSize = 16;    // "NAME.eff", at most 15 characters and a NUL

// One XPK packing call: `in` as one XPK stream into `out`, its length in
// *outLen. password null for compression. 0, or an XPK error code with its
// text (at most 79 characters and a NUL) in `error`.
using ChunkPackCall = LONG (*)(std::span<const UBYTE> in, std::span<UBYTE> out, const char* method,
                               const char* password, ULONG* outLen, std::span<char> error);
// The XPK layer's call for one chunk, the Packer's and the Unpacker's: `in`
// packed with `method` (a ChunkPackCall), or unpacked when `method` is null.
// *outLen is the length made, 0 when the call failed.
LONG call_xpk_chunk(std::span<const UBYTE> in, std::span<UBYTE> out, const char* method, const char* password,
                    ULONG* outLen, std::span<char> error);

// Memory from the calling task's pool, given back with the record.
struct TaskPooledBuffer {
    UBYTE* data = nullptr;
    ULONG size = 0;
    TaskPooledBuffer() = default;
    TaskPooledBuffer(const TaskPooledBuffer&) = delete;
    TaskPooledBuffer& operator=(const TaskPooledBuffer&) = delete;
    ~TaskPooledBuffer() { release(); }
    bool allocate(ULONG bytes);  // false when out of memory
    void release();
};

// What PackChunk asks of the process it runs in.
struct PackedStreamOutput {
    // Gives chunk bytes to the next stage, blocking (with the pump) while it
    // is full. 0, or a negative result that ends the job; 0 at once when a
    // reposition has become pending.
    std::function<LONG(const UBYTE* data, ULONG length)> write;
    // An XPK call failed: request PackerError with the code and the text, and the
    // answer (a cancel asks the cancel question). 0 tries again; negative ends.
    std::function<LONG(LONG code, const char* text)> packFailed;
    // PackerCounters after each chunk.
    std::function<void(const BigSize& input, const BigSize& output)> counters;
    std::function<bool()> repositionPending;
};

struct PackGroup;

// A chunk on its way through the chunk pool, or a place in the stream that
// waits for the chunks before it to be given out.
struct PendingChunk {
    std::vector<UBYTE> input;        // the staged bytes, kChunkInputSize (staged here, not copied, with a pool)
    std::vector<UBYTE> output;       // a length word's room and the XPK output, kCompressionBufferSize
    ULONG fill = 0;                  // bytes of input
    bool compress = false;           // packed on the pool; else given out as staged
    bool encrypt = false;
    BigSize inPos;                   // the input position after the chunk
    LONG result = 0;                 // the XPK call's, on the pool
    ULONG packed = 0;                // its output length
    char errorText[80] = {};
    PackGroup* group = nullptr;      // the group that packs it, while compress
    std::function<void(const BigSize& outPos)> placed;  // set: a place in the stream, not a chunk
};

// Consecutive compressed chunks packed one after the other by one pool job:
// a hand-over per chunk would cost as much as packing a chunk of a fast method.
struct PackGroup {
    ChunkJob job;                        // packs every chunk of the group, in order
    std::vector<PendingChunk*> chunks;   // in stream order
    std::size_t left = 0;                // chunks not yet given out
    bool running = false;                // handed to the pool (else still being filled)
    bool packed = false;                 // the job is known to have run (the Packer's own note)
    ChunkPackCall pack = nullptr;
    const char* method = nullptr;
};

// The treatment and the working buffers of one PackedStream.
struct PackedStream {
    bool packingOn = false;          // a compression mode is chosen
    bool encryptAll = false;         // a password and EncryptBackup: every chunk
    bool encryptHeaderOnly = false;  // a password without EncryptBackup: the header parts
    char compressionMethod[kMethodNameSize] = {};
    char cipherMethod[kMethodNameSize] = {};
    char password[core::kPasswordSize] = {};
    ULONG headerPartLength = 0;      // JobHeader +100
    HeaderLength* headerEnd = nullptr;  // PackedHeaderLength, set by the first chunk that reaches +100
    ChunkPackCall pack = call_xpk_chunk;
    PackedStreamOutput output;
    TaskPooledBuffer staging;        // kStagingBufferSize
    TaskPooledBuffer compression;    // kCompressionBufferSize
    TaskPooledBuffer encryption;     // kEncryptionBufferSize, only when encryption can occur
    char errorText[80] = {};         // the last XPK error text
    // Set: compressed chunks are packed on its threads, in groups, and given
    // out in order. Even a chunk of the fastest method takes several times
    // what its share of a group's hand-over costs, also on a loaded machine.
    ChunkPool* pool = nullptr;
    std::deque<std::unique_ptr<PendingChunk>> pending;  // in stream order, not yet given out
    std::vector<std::unique_ptr<PendingChunk>> spare;   // records to use again
    std::unique_ptr<PendingChunk> staged;               // with the pool in use: the bytes are staged in its input
    std::deque<std::unique_ptr<PackGroup>> groups;      // of the pending chunks, in stream order; the last may be open
    std::vector<std::unique_ptr<PackGroup>> spareGroups;
    std::size_t compressing = 0;                        // compressed chunks pending
};

// The buffers for the stream's treatment. False when out of memory.
bool AllocPackedStreamBuffers(PackedStream& stream);
// Zeroes the password copy (volatile stores: never optimised away).
void wipe_packed_stream_password(PackedStream& stream);

// Feeds `length` bytes into the staging buffer behind *fill and gives out a
// chunk whenever it holds 10,240 bytes, and when flush is set after the last
// byte; a length of 0 with flush gives out what is staged. compress asks for
// compression (done only when packing is on), encryptWithData for encryption
// under EncryptBackup, encryptHeader for encryption with a password but
// without EncryptBackup: the header parts pass 0, 1, 1, the data part the
// record's mark, 1, 0. *skip output bytes are computed but not given out
// (after a reposition). *inPos and *outPos advance by the bytes taken and
// made. 0, or a negative result of the output; nothing happens while a
// reposition is pending.
LONG PackChunk(PackedStream& stream, ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos,
               WORD compress, WORD encryptWithData, WORD encryptHeader, WORD flush, BigSize* skip);

// With a pool, a chunk is given out (and *outPos advanced) only once the
// chunks before it are: PackChunk returns before that. Whatever needs the
// output position of a point of the stream asks for it here: `placed` runs
// on the caller's thread with that position, at once when nothing is
// pending, else when the chunks before the point are out (in a later
// PackChunk, or in DrainPackedChunks).
void AtPackedOutputPosition(PackedStream& stream, const BigSize* outPos,
                            std::function<void(const BigSize& outPos)> placed);
bool PackedChunksPending(const PackedStream& stream);
// Gives out every pending chunk, in order, waiting for the pool. 0, or a
// negative result of the output or of a failed chunk's request; returns
// early (0) when a reposition becomes pending, the rest still pending.
LONG DrainPackedChunks(PackedStream& stream, BigSize* outPos, BigSize* skip);
// After a reposition: the pending chunks and places are forgotten (the pool
// is waited for, nothing is given out, no place runs).
void DropPackedChunks(PackedStream& stream);

// --- The data part's records ------------------------------------------------------------

enum class StreamRecordKind : UBYTE { None, Volume, Directory, FileHead, FileData };

// NextStreamEntry's iterator. step: 0 start, 1 volume record given, 2
// directory given (its selected files follow, if any), 3 file head given, 4
// file data given (the directory's next selected file follows, if any), 5
// last record of a directory given.
struct StreamEntryState {
    WORD step = 0;
    core::IndexedList* volumes = nullptr;  // the job's volume list
    selection::VolumeEntry* volume = nullptr;
    selection::DirNode* dir = nullptr;
    selection::FileNode* file = nullptr;
    StreamRecordKind record = StreamRecordKind::None;  // what the last call gave
};

constexpr LONG kNoRecordLeft = -4;

// Advances to the next record of the data part in the Sender's order and
// gives its length and compress mark (FileStatusBits 0x4000 of a file data
// record; sizes read under Forbid). load = 0 (store): the record's node
// receives *inPos and *outPos, and a file finished before gets its stored
// size (FileNode +68 = *outPos - FileNode +60). load = 1: no node changes;
// *inPos and *outPos are loaded from the record's node (for a file data
// record, those of its head). 0, or kNoRecordLeft.
LONG NextStreamEntry(StreamEntryState* state, BigSize* recordLength, WORD* compress, BigSize* inPos, BigSize* outPos,
                     WORD load);

}  // namespace engine
