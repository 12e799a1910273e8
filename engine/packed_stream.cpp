// Chunk packing and the record iterator of the data part.
#include "engine/packed_stream.h"

#include <algorithm>
#include <cstring>

#include "core/shared_words.h"
#include "engine/backup_stream.h"
#include "engine/receiver.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/xpk.h"
#include "selection/selection_totals.h"

namespace engine {

using namespace selection;

namespace {

void put_length_word(UBYTE* at, ULONG n)
{
    at[0] = static_cast<UBYTE>(n >> 8);
    at[1] = static_cast<UBYTE>(n);
}

// One XPK call, repeated while the user answers the error with retry; 0 and
// the output length, or the negative answer. first: the outcome of a first
// call already made (on the chunk pool), in place of making it here.
struct PackAttempt {
    LONG result = 0;
    ULONG length = 0;
    const char* errorText = "";
};

LONG pack_with_retry(PackedStream& stream, std::span<const UBYTE> in, std::span<UBYTE> out, const char* method,
                     const char* password, ULONG* outLen, const PackAttempt* first = nullptr)
{
    for (;;) {
        stream.errorText[0] = '\0';
        LONG result = 0;
        if (first) {
            result = first->result;
            *outLen = first->length;
            const std::size_t n = strnlen(first->errorText, sizeof stream.errorText - 1);
            std::memcpy(stream.errorText, first->errorText, n);
            stream.errorText[n] = '\0';
            first = nullptr;
        } else {
            result = stream.pack(in, out, method, password, outLen, std::span<char>(stream.errorText));
        }
        if (result == 0 && *outLen > 0 && *outLen <= out.size())
            return 0;
        const LONG code = result != 0 ? result : xpk::XPKERR_SMALLBUF;
        if (result == 0 || stream.errorText[0] == '\0') {
            const std::string_view text = xpk::xpk_error_text(code);
            const std::size_t n = std::min(text.size(), sizeof stream.errorText - 1);
            std::memcpy(stream.errorText, text.data(), n);
            stream.errorText[n] = '\0';
        }
        const LONG answer = stream.output.packFailed ? stream.output.packFailed(code, stream.errorText)
                                                     : core::code_of(core::PumpResult::Stop);
        if (answer < 0)
            return answer;
    }
}

bool reposition_pending(const PackedStream& stream)
{
    return stream.output.repositionPending && stream.output.repositionPending();
}

// A chunk in its final form up to the cipher (compressed with its length
// word, or plain): encrypted when asked, and given out past the skip.
LONG give_out(PackedStream& stream, const UBYTE* chunk, ULONG length, const BigSize* inPos, BigSize* outPos,
              bool encrypt, BigSize* skip)
{
    if (encrypt) {
        ULONG sealed = 0;
        const std::span<UBYTE> room(stream.encryption.data + kChunkLengthWordSize, kMaxEncryptedChunkLength);
        const LONG r = pack_with_retry(stream, {chunk, length}, room, stream.cipherMethod, stream.password, &sealed);
        if (r < 0)
            return r;
        put_length_word(stream.encryption.data, sealed);
        chunk = stream.encryption.data;
        length = sealed + kChunkLengthWordSize;
    }

    if (stream.headerEnd && !stream.headerEnd->known && count_of(*inPos) >= stream.headerPartLength) {
        core::BigSizeAddInt(&stream.headerEnd->length, outPos, static_cast<LONG>(length));
        stream.headerEnd->known = true;
    }

    const std::uint64_t skipped = count_of(*skip);
    LONG result = 0;
    if (skipped >= length) {
        *skip = big_of(skipped - length);
    } else {
        if (stream.output.write)
            result = stream.output.write(chunk + skipped, length - static_cast<ULONG>(skipped));
        *skip = BigSize{};
    }
    core::BigSizeAddInt(outPos, outPos, static_cast<LONG>(length));
    if (result < 0)
        return result;
    if (stream.output.counters)
        stream.output.counters(*inPos, *outPos);
    return 0;
}

// Compressed chunks one pool job packs: enough that the hand-over and its
// wake-ups are a small part of the job even for the fastest method.
constexpr std::size_t kGroupChunks = 8;

// Where the next chunk's bytes are staged: in the pending record it will
// become, once the pool is in use, so that queueing it copies nothing.
UBYTE* staging_area(PackedStream& stream) { return stream.staged ? stream.staged->input.data() : stream.staging.data; }

// The staged bytes as one chunk, treated and given out past the skip.
LONG emit_chunk(PackedStream& stream, ULONG fill, const BigSize* inPos, BigSize* outPos, bool compress,
                bool encrypt, BigSize* skip)
{
    const UBYTE* chunk = staging_area(stream);
    ULONG length = fill;
    if (compress) {
        ULONG packed = 0;
        const std::span<UBYTE> room(stream.compression.data + kChunkLengthWordSize, kMaxCompressedChunkLength);
        if (const LONG r = pack_with_retry(stream, {chunk, length}, room, stream.compressionMethod, nullptr, &packed);
            r < 0)
            return r;
        put_length_word(stream.compression.data, packed);
        chunk = stream.compression.data;
        length = packed + kChunkLengthWordSize;
    }
    return give_out(stream, chunk, length, inPos, outPos, encrypt, skip);
}

// Compressed chunks handed to the pool and not yet given out, at most: two
// groups for every thread, one packing and one waiting, keep them all busy
// while the head is written. Pending records of any kind (places, plain
// chunks between compressed ones), at most: a long run of plain chunks
// behind a group still being filled must not pile up in memory.
std::size_t pending_limit(const PackedStream& stream) { return std::size_t{stream.pool->threads()} * kGroupChunks * 2; }
constexpr std::size_t kRecordsPerCompressed = 3;

std::unique_ptr<PendingChunk> take_pending_record(PackedStream& stream)
{
    if (stream.spare.empty())
        return std::make_unique<PendingChunk>();
    std::unique_ptr<PendingChunk> record = std::move(stream.spare.back());
    stream.spare.pop_back();
    return record;
}

void put_back(PackedStream& stream, std::unique_ptr<PendingChunk> record)
{
    record->placed = nullptr;
    record->group = nullptr;
    stream.spare.push_back(std::move(record));
}

// On a pool thread: the group's chunks, one after the other.
void pack_group(PackGroup& group)
{
    for (PendingChunk* chunk : group.chunks) {
        const std::span<UBYTE> room(chunk->output.data() + kChunkLengthWordSize, kMaxCompressedChunkLength);
        chunk->packed = 0;
        chunk->result = group.pack({chunk->input.data(), chunk->fill}, room, group.method, nullptr, &chunk->packed,
                                   std::span<char>(chunk->errorText));
    }
}

// The group the next compressed chunk joins: the last one while it is still
// being filled, else a new one.
PackGroup& open_group(PackedStream& stream)
{
    if (!stream.groups.empty() && !stream.groups.back()->running)
        return *stream.groups.back();
    std::unique_ptr<PackGroup> group;
    if (stream.spareGroups.empty()) {
        group = std::make_unique<PackGroup>();
        group->chunks.reserve(kGroupChunks);
        group->job.work = [at = group.get()] { pack_group(*at); };
    } else {
        group = std::move(stream.spareGroups.back());
        stream.spareGroups.pop_back();
    }
    group->chunks.clear();
    group->left = 0;
    group->running = group->packed = false;
    group->pack = stream.pack;
    group->method = stream.compressionMethod;
    stream.groups.push_back(std::move(group));
    return *stream.groups.back();
}

void start_group(PackedStream& stream, PackGroup& group)
{
    group.running = true;
    stream.pool->run(group.job);
}

// The group still being filled goes to the pool as it is.
void start_open_group(PackedStream& stream)
{
    if (!stream.groups.empty() && !stream.groups.back()->running)
        start_group(stream, *stream.groups.back());
}

// Whether the chunk's group has run; does not block.
bool group_packed(PackedStream& stream, PackGroup& group)
{
    if (!group.packed && group.running)
        group.packed = stream.pool->finished(group.job);
    return group.packed;
}

// A compressed chunk has been given out: its group goes back once all of it is.
void chunk_given_out(PackedStream& stream, PackGroup& group)
{
    --stream.compressing;
    if (--group.left > 0)
        return;
    // Chunks go out in stream order and groups are made in it: this is the first.
    std::unique_ptr<PackGroup> done = std::move(stream.groups.front());
    stream.groups.pop_front();
    stream.spareGroups.push_back(std::move(done));
}

// The head of the queue, once its compression has run: a failed one is
// asked about and tried again here, as a chunk packed here would be.
LONG give_out_head(PackedStream& stream, BigSize* outPos, BigSize* skip)
{
    PendingChunk& head = *stream.pending.front();
    if (head.placed) {
        head.placed(*outPos);
    } else if (head.compress) {
        PackGroup& group = *head.group;
        if (!group.packed) {
            if (!group.running)
                start_group(stream, group);
            stream.pool->wait(group.job);
            group.packed = true;
        }
        const std::span<UBYTE> room(head.output.data() + kChunkLengthWordSize, kMaxCompressedChunkLength);
        const PackAttempt first{head.result, head.packed, head.errorText};
        ULONG packed = 0;
        if (const LONG r = pack_with_retry(stream, {head.input.data(), head.fill}, room, stream.compressionMethod,
                                           nullptr, &packed, &first);
            r < 0)
            return r;
        put_length_word(head.output.data(), packed);
        if (const LONG r = give_out(stream, head.output.data(), packed + kChunkLengthWordSize, &head.inPos, outPos,
                                    head.encrypt, skip);
            r < 0)
            return r;
        chunk_given_out(stream, group);
    } else if (const LONG r = give_out(stream, head.input.data(), head.fill, &head.inPos, outPos, head.encrypt, skip);
               r < 0) {
        return r;
    }
    std::unique_ptr<PendingChunk> done = std::move(stream.pending.front());
    stream.pending.pop_front();
    put_back(stream, std::move(done));
    return 0;
}

bool head_ready(PackedStream& stream)
{
    const PendingChunk& head = *stream.pending.front();
    return !head.compress || head.placed || group_packed(stream, *head.group);
}

// Gives out the head of the queue while it is ready, and waits for it while
// more than the limit of compressed chunks (or of records) are pending. 0 or
// a negative result.
LONG give_out_ready(PackedStream& stream, BigSize* outPos, BigSize* skip, std::size_t limit)
{
    while (!stream.pending.empty() && !reposition_pending(stream)) {
        if (stream.compressing <= limit && stream.pending.size() <= limit * kRecordsPerCompressed &&
            !head_ready(stream))
            return 0;
        if (const LONG r = give_out_head(stream, outPos, skip); r < 0)
            return r;
    }
    return 0;
}

// The staged bytes go into the queue: to a pool group when they are to be
// compressed, else to wait for the chunks before them.
LONG queue_chunk(PackedStream& stream, ULONG fill, const BigSize* inPos, BigSize* outPos, bool compress, bool encrypt,
                 BigSize* skip)
{
    std::unique_ptr<PendingChunk> record;
    if (stream.staged) {
        record = std::move(stream.staged);
    } else {
        record = take_pending_record(stream);
        record->input.resize(kChunkInputSize);
        std::memcpy(record->input.data(), stream.staging.data, fill);
    }
    PendingChunk& chunk = *record;
    chunk.fill = fill;
    chunk.compress = compress;
    chunk.encrypt = encrypt;
    chunk.inPos = *inPos;
    chunk.group = nullptr;
    stream.pending.push_back(std::move(record));
    if (compress) {
        chunk.output.resize(kCompressionBufferSize);
        chunk.errorText[0] = '\0';
        PackGroup& group = open_group(stream);
        group.chunks.push_back(&chunk);
        ++group.left;
        ++stream.compressing;
        chunk.group = &group;
        if (group.chunks.size() == kGroupChunks)
            start_group(stream, group);
    }
    return give_out_ready(stream, outPos, skip, pending_limit(stream));
}

bool is_selected(const FileNode* file) { return (file->status & kFileSelected) != 0; }
bool is_marked(const DirNode* dir) { return (dir->flags & kDirMarked) != 0; }

FileNode* first_selected_file(FileNode* file)
{
    while (file && !is_selected(file))
        file = file->next;
    return file;
}

DirNode* first_marked_dir(DirNode* dir)
{
    while (dir && !is_marked(dir))
        dir = dir->nextSibling;
    return dir;
}

// Depth first below root: the first marked subdirectory, else the next
// marked sibling of dir or of its nearest ancestor that has one.
DirNode* next_directory(DirNode* dir, const DirNode* root)
{
    if (DirNode* child = first_marked_dir(dir->firstChild))
        return child;
    for (DirNode* at = dir; at && at != root; at = at->parent)
        if (DirNode* sibling = first_marked_dir(at->nextSibling))
            return sibling;
    return nullptr;
}

VolumeEntry* next_volume_taken(core::IndexedList* volumes, VolumeEntry* after)
{
    if (!volumes)
        return nullptr;
    exec::Node* node = after ? after->head.node.ln_Succ : volumes->list.lh_Head;
    for (; node && node->ln_Succ; node = node->ln_Succ) {
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        if (entry_is_selected(*entry))
            return entry;
    }
    return nullptr;
}

void place(BigSize* nodeIn, BigSize* nodeOut, BigSize* inPos, BigSize* outPos, WORD load)
{
    if (load) {
        *inPos = *nodeIn;
        *outPos = *nodeOut;
    } else {
        *nodeIn = *inPos;
        core::store_shared_position(nodeOut, *outPos);  // the Receiver's floppy index reads it as we go
    }
}

void give_volume(StreamEntryState* s, VolumeEntry* entry, BigSize* length, WORD* compress, BigSize* inPos,
                 BigSize* outPos, WORD load)
{
    s->volume = entry;
    s->dir = nullptr;
    s->file = nullptr;
    s->record = StreamRecordKind::Volume;
    s->step = 1;
    *length = big_of(volume_record_bytes(*entry));
    *compress = 0;
    place(&entry->inputPosition, &entry->outputPosition, inPos, outPos, load);
}

void give_directory(StreamEntryState* s, DirNode* dir, BigSize* length, WORD* compress, BigSize* inPos,
                    BigSize* outPos, WORD load)
{
    s->dir = dir;
    s->file = nullptr;
    s->record = StreamRecordKind::Directory;
    s->step = 2;
    *length = big_of(directory_record_bytes(*dir));
    *compress = 0;
    place(&dir->inputPosition, &dir->outputPosition, inPos, outPos, load);
}

void give_file_head(StreamEntryState* s, FileNode* file, BigSize* length, WORD* compress, BigSize* inPos,
                    BigSize* outPos, WORD load)
{
    s->file = file;
    s->record = StreamRecordKind::FileHead;
    s->step = 3;
    *length = big_of(file_head_bytes(*file));
    *compress = 0;
    place(&file->inputPosition, &file->outputPosition, inPos, outPos, load);
}

void close_file(FileNode* file, const BigSize* outPos, WORD load)
{
    if (!file || load)
        return;
    core::BigSizeSub(&file->storedSize, outPos, &file->outputPosition);
}

}  // namespace

LONG call_xpk_chunk(std::span<const UBYTE> in, std::span<UBYTE> out, const char* method, const char* password,
                    ULONG* outLen, std::span<char> error)
{
    std::size_t made = 0;
    const LONG result = method ? xpk::xpk_pack_buffer(in, out, method, password, &made, error)
                               : xpk::xpk_unpack_buffer(in, out, password, &made, error);
    *outLen = result == 0 ? static_cast<ULONG>(made) : 0;
    return result;
}

bool TaskPooledBuffer::allocate(ULONG bytes)
{
    release();
    data = static_cast<UBYTE*>(exec::AllocTaskPooled(bytes));
    size = data ? bytes : 0;
    return data != nullptr;
}

void TaskPooledBuffer::release()
{
    if (data)
        exec::FreeTaskPooled(data, size);
    data = nullptr;
    size = 0;
}

bool AllocPackedStreamBuffers(PackedStream& stream)
{
    if (!stream.staging.allocate(kStagingBufferSize) || !stream.compression.allocate(kCompressionBufferSize))
        return false;
    if (stream.encryptAll || stream.encryptHeaderOnly)
        return stream.encryption.allocate(kEncryptionBufferSize);
    stream.encryption.release();
    return true;
}

void wipe_packed_stream_password(PackedStream& stream)
{
    volatile char* p = stream.password;
    for (std::size_t i = 0; i < sizeof stream.password; ++i)
        p[i] = 0;
}

LONG PackChunk(PackedStream& stream, ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos,
               WORD compress, WORD encryptWithData, WORD encryptHeader, WORD flush, BigSize* skip)
{
    if (reposition_pending(stream))
        return 0;
    if (length == 0 && !(flush && *fill > 0))
        return 0;
    const bool packed = compress && stream.packingOn;
    const bool encrypted = (encryptWithData && stream.encryptAll) || (encryptHeader && stream.encryptHeaderOnly);
    ULONG taken = 0;
    do {
        if (*fill == 0 && !stream.staged && stream.pool) {
            stream.staged = take_pending_record(stream);
            stream.staged->input.resize(kChunkInputSize);
        }
        const ULONG n = std::min(length - taken, kChunkInputSize - *fill);
        if (n > 0) {
            std::memcpy(staging_area(stream) + *fill, data + taken, n);
            *fill += n;
            taken += n;
            core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(n));
        }
        if (*fill == kChunkInputSize || (flush && taken == length && *fill > 0)) {
            const bool queued = stream.pool && (packed || !stream.pending.empty());
            if (const LONG r = queued ? queue_chunk(stream, *fill, inPos, outPos, packed, encrypted, skip)
                                      : emit_chunk(stream, *fill, inPos, outPos, packed, encrypted, skip);
                r < 0)
                return r;
            *fill = 0;
        }
    } while (taken < length && !reposition_pending(stream));
    return 0;
}

void AtPackedOutputPosition(PackedStream& stream, const BigSize* outPos,
                            std::function<void(const BigSize& outPos)> placed)
{
    if (stream.pending.empty()) {
        placed(*outPos);
        return;
    }
    std::unique_ptr<PendingChunk> record = take_pending_record(stream);
    record->compress = false;
    record->placed = std::move(placed);
    stream.pending.push_back(std::move(record));
}

bool PackedChunksPending(const PackedStream& stream) { return !stream.pending.empty(); }

LONG DrainPackedChunks(PackedStream& stream, BigSize* outPos, BigSize* skip)
{
    start_open_group(stream);
    return give_out_ready(stream, outPos, skip, 0);
}

void DropPackedChunks(PackedStream& stream)
{
    for (std::unique_ptr<PackGroup>& group : stream.groups) {
        if (group->running && !group->packed)
            stream.pool->wait(group->job);
        stream.spareGroups.push_back(std::move(group));
    }
    stream.groups.clear();
    stream.compressing = 0;
    while (!stream.pending.empty()) {
        std::unique_ptr<PendingChunk> record = std::move(stream.pending.front());
        stream.pending.pop_front();
        put_back(stream, std::move(record));
    }
}

namespace {

// After a directory's last record: the next marked directory of the volume,
// else the next volume taken.
LONG give_next_directory(StreamEntryState* s, BigSize* recordLength, WORD* compress, BigSize* inPos, BigSize* outPos,
                         WORD load)
{
    s->file = nullptr;
    if (s->dir && s->volume) {
        if (DirNode* next = next_directory(s->dir, s->volume->root)) {
            give_directory(s, next, recordLength, compress, inPos, outPos, load);
            return 0;
        }
    }
    if (VolumeEntry* entry = s->volume ? next_volume_taken(s->volumes, s->volume) : nullptr) {
        give_volume(s, entry, recordLength, compress, inPos, outPos, load);
        return 0;
    }
    s->record = StreamRecordKind::None;
    s->dir = nullptr;
    return kNoRecordLeft;
}

// Whether a selected file follows is found out when the next record is
// asked for, not when the record before is given: by then the Sender has set
// that file's status bits and handed on its head (the ring orders the two),
// while it may still be changing them when the record before passes.
LONG next_stream_entry(StreamEntryState* s, BigSize* recordLength, WORD* compress, BigSize* inPos, BigSize* outPos,
                       WORD load)
{
    switch (s->step) {
    case 0:
        if (VolumeEntry* entry = next_volume_taken(s->volumes, nullptr)) {
            give_volume(s, entry, recordLength, compress, inPos, outPos, load);
            return 0;
        }
        s->record = StreamRecordKind::None;
        return kNoRecordLeft;
    case 1:
        give_directory(s, s->volume->root, recordLength, compress, inPos, outPos, load);
        return 0;
    case 2:
        if (FileNode* first = first_selected_file(s->dir->firstFile)) {
            give_file_head(s, first, recordLength, compress, inPos, outPos, load);
            return 0;
        }
        return give_next_directory(s, recordLength, compress, inPos, outPos, load);
    case 3: {
        FileNode* file = s->file;
        *recordLength = big_of(file_data_bytes(*file));
        *compress = (file->status & kFileStoredPacked) ? 1 : 0;
        if (load) {
            *inPos = file->inputPosition;
            *outPos = file->outputPosition;
        }
        s->record = StreamRecordKind::FileData;
        s->step = 4;
        return 0;
    }
    case 4:
        close_file(s->file, outPos, load);
        if (FileNode* next = first_selected_file(s->file->next)) {
            give_file_head(s, next, recordLength, compress, inPos, outPos, load);
            return 0;
        }
        return give_next_directory(s, recordLength, compress, inPos, outPos, load);
    default:
        if (s->record == StreamRecordKind::FileData)
            close_file(s->file, outPos, load);
        return give_next_directory(s, recordLength, compress, inPos, outPos, load);
    }
}

}  // namespace

// The Sender corrects sizes and marks files with a backup error while the
// Packer passes their records: both sides touch those fields under Forbid.
LONG NextStreamEntry(StreamEntryState* s, BigSize* recordLength, WORD* compress, BigSize* inPos, BigSize* outPos,
                     WORD load)
{
    exec::Forbid();
    const LONG result = next_stream_entry(s, recordLength, compress, inPos, outPos, load);
    exec::Permit();
    return result;
}

}  // namespace engine
