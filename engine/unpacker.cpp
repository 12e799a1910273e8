// The Unpacker's process, its pump, its job and the chunk unpacking.
#include "engine/unpacker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/chunk_pool.h"
#include "engine/packed_stream.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "engine/worker_support.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"

namespace engine {

namespace {

using core::TaskArg;
using core::TaskMessage;
using core::code_of;
using selection::DirNode;
using selection::FileNode;

constexpr LONG kFirst = code_of(core::PumpResult::First);
constexpr LONG kCancel = code_of(core::PumpResult::Cancel);
constexpr LONG kSkipEntry = code_of(core::PumpResult::StreamBreak);
constexpr LONG kIgnore = code_of(core::PumpResult::Ignore);

constexpr core::PumpAnswer kUnpackerAnswers[] = {
    {core::TaskAnswer::First, kFirst},
    {core::TaskAnswer::Password, kFirst},  // the password window's answer
    {core::TaskAnswer::Cancel, kCancel},
    {core::TaskAnswer::NoUsableChoice, kCancel},  // no requester: nobody can answer it
    {core::TaskAnswer::Ignore, kIgnore},
};
constexpr ULONG kBufferSlack = 100;
constexpr UBYTE kFloppyMedium = 0;

constexpr const char* kUnknownEntryText = "An entry of the stream is not in the backup's directory";

struct UnpackerState {
    WorkerLink link;

    // Set by the pump.
    bool endOfData = false;       // EndOfData from the Reader
    bool entryDone = false;       // EntryDone from the Writer
    bool drivesReleased = false;  // 101 from the Reader
    bool skipAsked = false;       // StreamBreak from the Reader
    ULONG skipNode = 0;           // its entry's id

    bool decryption = false;
    bool encryptionKnown = false;  // the Reader's finding has been read
    char password[core::kPasswordSize] = {};

    // The job. The reading side: what is taken from the Reader's ring.
    core::BufferRing* in = nullptr;
    core::BufferRing* out = nullptr;
    exec::MsgPort* readerPort = nullptr;
    exec::MsgPort* writerPort = nullptr;
    BigSize inPos;                     // bytes taken from the Reader's ring, headers included
    std::uint64_t remaining = 0;       // PackedStream bytes of the current entry still to come
    std::uint64_t drop = 0;            // bytes of a skipped entry still to drop
    StreamRecordHeaderCollector header;
    WORD compressed = 0;
    ULONG fill = 0;                    // bytes in the input buffer
    std::uint64_t readEntry = 0;       // counts the entries begun on the reading side
    // The giving side: what has gone to the Writer's ring. With chunks on the
    // pool it lags behind the reading side; without, the two are one.
    BigSize outPos;                    // bytes given to the Writer's ring, headers included
    bool limitSet = false;
    std::uint64_t limit = 0;           // output position at which the current entry is complete
    FileNode* file = nullptr;          // the current entry, for names in error reports
    DirNode* dir = nullptr;
    ULONG entryId = 0;
    bool entrySkipped = false;         // the current entry is dropped at the Writer already
    std::uint64_t lostEntry = 0;       // an entry lost while its chunks were queued: the rest are dropped
    // A chunk of the entry being read failed when it was given out: the
    // reading side drops the entry's further bytes as soon as it can.
    bool abandoned = false;
    bool givingOut = false;            // a queued piece is being given out
    bool releasedInCall = false;       // the drives went to DOS in this UnpackChunks call
    char errorText[xpk::XPKERRMSGSIZE] = {};

    // The chunk pool: used once chunks prove slow enough to pay for the hand-over.
    bool poolAllowed = false;
    bool poolInUse = false;
    ULONG probedChunks = 0;
    std::chrono::nanoseconds probeTime{};
};

UnpackerState S;
TaskPooledBuffer InputBuffer;
TaskPooledBuffer DecryptedBuffer;
TaskPooledBuffer DecompressedBuffer;
ChunkUnpackCall UnpackCall = nullptr;
void (*PoolWaitCall)() = nullptr;

// What is to go to the Writer's ring, in stream order, while chunks before
// it are unpacked on the pool: a chunk, plain bytes, or a step of the giving
// side (an entry's header, its end).
struct ChunkGroup;
struct PendingPiece {
    enum class Kind : UBYTE { Chunk, Bytes, Step };
    Kind kind = Kind::Chunk;
    ChunkGroup* group = nullptr;      // a chunk: the hand-over it is unpacked in
    std::uint64_t entry = 0;          // the entry it belongs to (readEntry)
    std::vector<UBYTE> input;         // a chunk's XPK stream, or the plain bytes
    std::vector<UBYTE> output;        // a chunk's room, kUnpackerOutputSize
    LONG result = 0;                  // the XPK call's, on the pool
    ULONG length = 0;                 // its output length
    char errorText[xpk::XPKERRMSGSIZE] = {};
    BigSize inPos;                    // the reading position at which the chunk was complete
    std::function<LONG()> step;
};

// Consecutive chunks handed to a pool thread at once: a chunk unpacks in
// about the time a thread takes to wake, so one hand-over each would cost
// more than it gains.
constexpr std::size_t kGroupChunks = 8;

struct ChunkGroup {
    ChunkJob job;                          // unpacks the members in turn on a pool thread
    std::vector<PendingPiece*> members;    // not changed once running
    std::size_t left = 0;                  // members not yet given out or dropped
    bool running = false;                  // handed to the pool
    std::atomic<bool> unpacked{false};     // set on the pool thread once every member has run
};

// With nothing to read the Unpacker waits for its port, its rings and for
// the head group at once: a group that finishes while it waits signals it.
std::atomic<bool> PoolSignalWanted{false};
exec::Task* UnpackerSelf = nullptr;
exec::BYTE PoolSignal = -1;

std::unique_ptr<ChunkPool> Pool;  // made when a job first uses it, kept while the process runs
std::deque<std::unique_ptr<PendingPiece>> Pending;
std::vector<std::unique_ptr<PendingPiece>> SparePieces;
std::deque<std::unique_ptr<ChunkGroup>> Groups;  // in stream order; the last may still be filling
std::vector<std::unique_ptr<ChunkGroup>> SpareGroups;

// Chunks timed before the pool is chosen or not, and what a chunk must take
// on average for the pool to pay. Unpacking is cheap (FAST and medium take
// 15-18 us a chunk of text here), and chunks go to the pool in groups, so
// the bar is far lower than the Packer's; chunks stored as they were (a few
// us) stay here.
constexpr ULONG kProbeChunks = 16;
constexpr std::chrono::microseconds kPoolChunkCost{8};

void wipe(char* buffer, std::size_t size)
{
    volatile char* p = buffer;
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

void take_password(const char* source)
{
    wipe(S.password, sizeof S.password);
    if (source)
        std::memcpy(S.password, source, strnlen(source, core::kPasswordSize - 1));
}

void set_window_pointer(exec::APTR value)
{
    if (auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr)))
        self->pr_WindowPtr = value;
}

exec::APTR no_requesters() { return reinterpret_cast<exec::APTR>(static_cast<std::intptr_t>(-1)); }

// A missing or wrong password: the user is asked until one is given (or the
// job is quit); the same chunk is then tried again.
LONG ask_password(LONG code)
{
    char text[xpk::XPKERRMSGSIZE];
    std::memcpy(text, S.errorText, sizeof text);
    text[sizeof text - 1] = '\0';
    wipe(S.password, sizeof S.password);
    if (code == xpk::XPKERR_WRONGPW) {
        const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::WrongPassword, code,
                                                     reinterpret_cast<TaskArg>(text), 0);
        if (answer < 0)
            return answer;
    }
    while (S.password[0] == '\0') {
        const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::PasswordNeeded, 0, 0, 0);
        if (answer < 0)
            return answer;
    }
    return 0;
}

// The Reader finds out whether the record heads are encrypted before it hands
// on the first entry of a pass, and keeps it for the pass: it is read until
// it is known. Encrypted: the password the Reader has checked is taken
// (else the run's own).
void start_decryption_if_found()
{
    if (S.encryptionKnown)
        return;
    exec::Forbid();
    const StreamEncryption state = ReaderState.encryption;
    if (state == StreamEncryption::Encrypted)
        take_password(VerifiedPassword[0] ? VerifiedPassword : engine::BackupPassword);
    exec::Permit();
    S.encryptionKnown = state != StreamEncryption::Unknown;
    S.decryption = state == StreamEncryption::Encrypted;
}

// The XPK layer's text for `code` in S.errorText.
void take_error_text(LONG code)
{
    const std::string_view text = xpk::xpk_error_text(code);
    const std::size_t n = std::min(text.size(), sizeof S.errorText - 1);
    std::memcpy(S.errorText, text.data(), n);
    S.errorText[n] = '\0';
}

LONG skip_entry_id(ULONG id);
LONG give_out_ready(std::size_t limit);
LONG give_out_all() { return give_out_ready(0); }

// Before the reading side lists a fault or asks the user, what is queued
// goes out: the Writer, the error list and the requests then see everything
// in stream order, as without the pool. 0, negative, or 9 when a queued chunk
// of the entry being read failed meanwhile (listed already; the entry is lost).
LONG settle_queue()
{
    if (S.givingOut || Pending.empty())
        return 0;
    char text[sizeof S.errorText];
    std::memcpy(text, S.errorText, sizeof text);
    if (const LONG r = give_out_all(); r < 0)
        return r;
    std::memcpy(S.errorText, text, sizeof text);
    return S.abandoned ? kSkipEntry : 0;
}

LONG report_code(LONG code, const BigSize* position)
{
    if (const LONG r = settle_queue(); r != 0)
        return r;
    take_error_text(code);
    return UnpackerReportError(S.errorText, code, position);
}

// The outcome of a first XPK call made on the pool, taken in place of a call here.
struct UnpackAttempt {
    LONG result = 0;
    ULONG length = 0;
    const char* errorText = "";
};

// One XPK call of a chunk, with the password and the drive questions it may
// need. 0, 9 (listed: the entry is lost) or negative.
LONG unpack_call(std::span<const UBYTE> in, std::span<UBYTE> out, bool withPassword, ULONG* length,
                 const BigSize* position, const UnpackAttempt* first = nullptr)
{
    for (;;) {
        S.errorText[0] = '\0';
        *length = 0;
        LONG result = 0;
        if (first) {
            result = first->result;
            *length = first->length;
            const std::size_t n = strnlen(first->errorText, sizeof S.errorText - 1);
            std::memcpy(S.errorText, first->errorText, n);
            S.errorText[n] = '\0';
            first = nullptr;
        } else {
            const char* password = withPassword ? S.password : nullptr;
            const std::span<char> error(S.errorText);
            result = UnpackCall ? UnpackCall(in, out, password, length, error)
                                : call_xpk_chunk(in, out, nullptr, password, length, error);
        }
        if (result == 0) {
            if (*length > out.size()) {
                const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
                return r < 0 ? r : kSkipEntry;
            }
            return 0;
        }
        if (const LONG r = settle_queue(); r != 0)
            return r;
        if (S.errorText[0] == '\0')
            take_error_text(result);
        if (withPassword && (result == xpk::XPKERR_NEEDPASSWD || result == xpk::XPKERR_WRONGPW)) {
            if (const LONG r = ask_password(result); r < 0)
                return r;
            continue;
        }
        if (result == xpk::XPKERR_MISSINGLIB && core::Settings.medium == kFloppyMedium && !S.releasedInCall) {
            // The method may lie on a disk in a drive the Reader holds.
            set_window_pointer(nullptr);
            S.releasedInCall = true;
            if (const LONG r = UnpackerAllowRequesters(); r < 0)
                return r;
            continue;
        }
        const LONG r = UnpackerReportError(S.errorText, result, position);
        return r < 0 ? r : kSkipEntry;
    }
}

ULONG length_word(const UBYTE* at) { return ULONG{at[0]} << 8 | at[1]; }

// A cipher chunk to its plain bytes, or when compressed to the compressed
// chunk inside them.
LONG decrypt_chunk(std::span<const UBYTE> chunk, bool compressed, std::span<const UBYTE>* result,
                   const BigSize* position)
{
    ULONG length = 0;
    const std::span<UBYTE> room(DecryptedBuffer.data, kUnpackerOutputSize);
    if (const LONG r = unpack_call(chunk, room, true, &length, position); r != 0)
        return r;
    *result = room.first(length);
    if (compressed) {
        // The decrypted bytes are a compressed chunk with its own length
        // word, which must lie inside them.
        const ULONG inner = length >= kChunkLengthWordSize ? length_word(DecryptedBuffer.data) : 0;
        if (length < kChunkLengthWordSize || inner < kMinChunkLength || inner > kMaxCompressedChunkLength ||
            inner + kChunkLengthWordSize > length) {
            const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
            return r < 0 ? r : kSkipEntry;
        }
        *result = std::span<const UBYTE>(DecryptedBuffer.data + kChunkLengthWordSize, inner);
    }
    return 0;
}

// No chunk stands for more input bytes than the Packer stages.
LONG check_plain_length(std::size_t length, const BigSize* position)
{
    if (length <= kChunkInputSize)
        return 0;
    const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
    return r < 0 ? r : kSkipEntry;
}

void start_pool()
{
    if (!Pool || Pool->threads() != chunk_threads()) {
        Pool = std::make_unique<ChunkPool>(chunk_threads());
        // What waits in the Writer's ring goes out, and the Reader hears of
        // the buffers freed, while the Unpacker waits for a chunk.
        Pool->set_before_wait([] {
            if (S.out)
                wake_ring_partners(S.link);
            if (PoolWaitCall)
                PoolWaitCall();
        });
    }
    S.poolInUse = true;
}

// A compressed chunk unpacked here; the first whole ones are timed for the
// choice of the pool.
LONG decompress_here(std::span<const UBYTE> packed, std::span<const UBYTE>* plain, const BigSize* position)
{
    const bool probing = S.poolAllowed && !S.poolInUse && S.probedChunks < kProbeChunks;
    const auto started = probing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    ULONG length = 0;
    const std::span<UBYTE> room(DecompressedBuffer.data, kUnpackerOutputSize);
    if (const LONG r = unpack_call(packed, room, false, &length, position); r != 0)
        return r;
    *plain = room.first(length);
    if (probing && length == kChunkInputSize) {
        S.probeTime += std::chrono::steady_clock::now() - started;
        if (++S.probedChunks == kProbeChunks && S.probeTime > kPoolChunkCost * kProbeChunks)
            start_pool();
    }
    return 0;
}

// One complete chunk to its plain bytes in *plain, here.
LONG unpack_chunk(std::span<const UBYTE> chunk, bool compressed, bool decrypt, std::span<const UBYTE>* plain,
                  const BigSize* position)
{
    std::span<const UBYTE> packed = chunk;
    if (decrypt) {
        if (const LONG r = decrypt_chunk(chunk, compressed, &packed, position); r != 0)
            return r;
        *plain = packed;
    }
    if (compressed)
        if (const LONG r = decompress_here(packed, plain, position); r != 0)
            return r;
    return check_plain_length(plain->size(), position);
}

// --- The queue behind the pool ------------------------------------------------------------

// Pieces queued at most: a group for every thread and one more filling
// while the head one is given out.
std::size_t pending_limit() { return (std::size_t{Pool->threads()} + 1) * kGroupChunks; }

void run_group(ChunkGroup& group)
{
    group.running = true;
    group.unpacked = false;
    group.job.work = [&group, call = UnpackCall, self = UnpackerSelf, signal = ULONG{1} << PoolSignal] {
        for (PendingPiece* piece : group.members) {
            const std::span<UBYTE> room(piece->output.data(), kUnpackerOutputSize);
            const std::span<char> error(piece->errorText);
            piece->length = 0;
            piece->result = call ? call(piece->input, room, nullptr, &piece->length, error)
                                 : call_xpk_chunk(piece->input, room, nullptr, nullptr, &piece->length, error);
        }
        group.unpacked = true;
        if (PoolSignalWanted)
            exec::Signal(self, signal);
    };
    Pool->run(group.job);
}

// The group still filling, or a new one.
ChunkGroup& open_group()
{
    if (!Groups.empty() && !Groups.back()->running)
        return *Groups.back();
    std::unique_ptr<ChunkGroup> group;
    if (SpareGroups.empty()) {
        group = std::make_unique<ChunkGroup>();
    } else {
        group = std::move(SpareGroups.back());
        SpareGroups.pop_back();
    }
    Groups.push_back(std::move(group));
    return *Groups.back();
}

// Once the pool has run the head chunk's group.
void wait_for_group(ChunkGroup& group)
{
    if (!group.running)
        run_group(group);
    if (!group.unpacked)
        Pool->wait(group.job);
}

PendingPiece& queue_piece(PendingPiece::Kind kind)
{
    std::unique_ptr<PendingPiece> piece;
    if (SparePieces.empty()) {
        piece = std::make_unique<PendingPiece>();
    } else {
        piece = std::move(SparePieces.back());
        SparePieces.pop_back();
    }
    piece->kind = kind;
    piece->entry = S.readEntry;
    Pending.push_back(std::move(piece));
    return *Pending.back();
}

// The head piece is done with; its group too when it was the group's last.
void recycle_head()
{
    std::unique_ptr<PendingPiece> piece = std::move(Pending.front());
    Pending.pop_front();
    if (ChunkGroup* group = piece->group; group && --group->left == 0) {
        std::unique_ptr<ChunkGroup> done = std::move(Groups.front());  // groups go out in order
        Groups.pop_front();
        if (done->running)
            Pool->wait(done->job);  // the pool thread may still be leaving it
        done->members.clear();
        done->running = false;
        SpareGroups.push_back(std::move(done));
    }
    piece->group = nullptr;
    piece->step = nullptr;
    SparePieces.push_back(std::move(piece));
}

bool lost(std::uint64_t entry) { return S.lostEntry != 0 && entry == S.lostEntry; }

// A queued chunk of `entry` failed: the Writer drops the entry, the rest of
// its queued pieces are dropped, and the reading side drops its further
// bytes if it is still in it.
LONG lose_entry(std::uint64_t entry)
{
    S.lostEntry = entry;
    S.limitSet = false;
    if (entry == S.readEntry)
        S.abandoned = true;
    if (S.entrySkipped)
        return 0;
    S.entrySkipped = true;
    return skip_entry_id(S.entryId);
}

// The head piece, once its chunk has run: a failed chunk is listed here, as
// a chunk unpacked here would be.
LONG give_out_head()
{
    PendingPiece& head = *Pending.front();
    S.givingOut = true;
    LONG r = 0;
    switch (head.kind) {
    case PendingPiece::Kind::Step:
        r = head.step();
        break;
    case PendingPiece::Kind::Bytes:
        if (!lost(head.entry))
            r = UnpackerPutOutput(head.input.data(), static_cast<ULONG>(head.input.size()), &S.outPos);
        break;
    case PendingPiece::Kind::Chunk: {
        wait_for_group(*head.group);  // also for a dropped chunk: its record is used again
        if (lost(head.entry))
            break;
        const UnpackAttempt first{head.result, head.length, head.errorText};
        const std::span<UBYTE> room(head.output.data(), kUnpackerOutputSize);
        ULONG length = 0;
        r = unpack_call(head.input, room, false, &length, &head.inPos, &first);
        if (r == 0)
            r = check_plain_length(length, &head.inPos);
        if (r == 0)
            r = UnpackerPutOutput(head.output.data(), length, &S.outPos);
        else if (r == kSkipEntry)
            r = lose_entry(head.entry);
        break;
    }
    }
    S.givingOut = false;
    recycle_head();
    return r;
}

bool head_ready()
{
    const PendingPiece& head = *Pending.front();
    return head.kind != PendingPiece::Kind::Chunk || (head.group->running && head.group->unpacked);
}

// Gives out the head of the queue while it is ready, and waits for it while
// more than `limit` pieces are queued. 0 or negative.
LONG give_out_ready(std::size_t limit)
{
    while (!Pending.empty()) {
        if (Pending.size() <= limit && !head_ready())
            return 0;
        if (const LONG r = give_out_head(); r < 0)
            return r;
    }
    return 0;
}

// After a job: what is still queued is forgotten, once the pool is done with it.
void drop_pending()
{
    while (!Pending.empty()) {
        if (ChunkGroup* group = Pending.front()->group; group && group->running && !group->unpacked)
            Pool->wait(group->job);
        recycle_head();
    }
}

// A compressed chunk (decrypted here first) to the pool.
LONG queue_chunk(std::span<const UBYTE> chunk, bool decrypt, const BigSize* inPos)
{
    std::span<const UBYTE> packed = chunk;
    if (decrypt)
        if (const LONG r = decrypt_chunk(chunk, true, &packed, inPos); r != 0)
            return r;
    PendingPiece& piece = queue_piece(PendingPiece::Kind::Chunk);
    piece.input.assign(packed.begin(), packed.end());
    piece.output.resize(kUnpackerOutputSize);
    piece.inPos = *inPos;
    piece.errorText[0] = '\0';
    ChunkGroup& group = open_group();
    piece.group = &group;
    group.members.push_back(&piece);
    ++group.left;
    if (group.members.size() == kGroupChunks)
        run_group(group);
    return give_out_ready(pending_limit());
}

// Plain bytes to the Writer's ring, or behind what is queued.
LONG put_plain(const UBYTE* data, ULONG length, BigSize* outPos)
{
    if (Pending.empty())
        return UnpackerPutOutput(data, length, outPos);
    PendingPiece& piece = queue_piece(PendingPiece::Kind::Bytes);
    piece.input.assign(data, data + length);
    return give_out_ready(pending_limit());
}

// A step of the giving side: now, or after what is queued.
LONG give_step(std::function<LONG()> step)
{
    if (Pending.empty())
        return step();
    queue_piece(PendingPiece::Kind::Step).step = std::move(step);
    return give_out_ready(pending_limit());
}

// --- Chunks ------------------------------------------------------------------------------

LONG unpack_chunks(ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos, bool compressed,
                   bool decrypt)
{
    UBYTE* input = InputBuffer.data;
    while (length > 0) {
        if (!compressed && !decrypt && *fill == 0) {
            // Plain bytes need no staging.
            core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(length));
            return put_plain(data, length, outPos);
        }
        const ULONG k = std::min(length, kUnpackerInputSize - *fill);
        std::memcpy(input + *fill, data, k);
        *fill += k;
        core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(k));
        data += k;
        length -= k;
        if (!compressed && !decrypt) {
            const ULONG n = *fill;
            *fill = 0;
            if (const LONG r = put_plain(input, n, outPos); r < 0)
                return r;
            continue;
        }
        ULONG at = 0;
        const ULONG longest = decrypt ? kMaxEncryptedChunkLength : kMaxCompressedChunkLength;
        while (*fill - at >= kChunkLengthWordSize) {
            const ULONG n = length_word(input + at);
            if (n < kMinChunkLength || n > longest) {
                // A length word no chunk can have: waiting for its bytes would never end.
                *fill = 0;
                const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, inPos);
                core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(length));  // the rest is dropped unread
                return r < 0 ? r : kSkipEntry;
            }
            if (*fill - at - kChunkLengthWordSize < n)
                break;  // the rest of the chunk is still to come
            const std::span<const UBYTE> chunk(input + at + kChunkLengthWordSize, n);
            const bool pooled = compressed && S.poolInUse;
            std::span<const UBYTE> plain;
            LONG r = pooled ? queue_chunk(chunk, decrypt, inPos) : unpack_chunk(chunk, compressed, decrypt, &plain, inPos);
            if (r == 0 && S.abandoned)
                r = kSkipEntry;  // a queued chunk of this entry failed: listed already
            if (r != 0) {
                *fill = 0;
                core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(length));
                return r;
            }
            if (!pooled)
                if (const LONG p = put_plain(plain.data(), static_cast<ULONG>(plain.size()), outPos); p < 0)
                    return p;
            at += n + kChunkLengthWordSize;
        }
        if (at > 0) {
            std::memmove(input, input + at, *fill - at);
            *fill -= at;
        }
    }
    return 0;
}

LONG skip_entry_id(ULONG id)
{
    core::BufferRingFinishWrite(S.out);
    if (!send_code(S.link, S.writerPort, code_of(core::TaskCommand::StreamBreak), static_cast<TaskArg>(id)))
        return code_of(core::PumpResult::OutOfMemory);
    S.entryDone = false;
    for (;;) {
        const LONG result = UnpackerCheckMessages();
        if (result < 0)
            return result;
        if (S.entryDone)
            return 0;
        if (result == 0)
            wait_for_work(S.link);
    }
}

// The current entry cannot be unpacked: its further bytes are dropped and
// the Writer drops what it has of it (already, when a queued chunk failed).
LONG abandon_entry()
{
    S.abandoned = false;
    S.drop += S.remaining;
    S.remaining = 0;
    S.fill = 0;
    S.limitSet = false;
    S.compressed = 0;
    if (S.entrySkipped)
        return 0;
    S.entrySkipped = true;
    return skip_entry_id(S.entryId);
}

// Before the next header (or the end): what the entry before left behind.
LONG close_previous_entry()
{
    if (S.fill > 0) {
        // Bytes of a chunk that never completed: the entry's data are
        // damaged, unless a chunk before them lost it already.
        if (const LONG r = give_out_all(); r < 0)
            return r;
        if (S.abandoned)
            if (const LONG r = abandon_entry(); r < 0)
                return r;
    }
    if (S.fill > 0) {
        S.fill = 0;
        if (const LONG r = report_code(xpk::XPKERR_TRUNCATED, &S.inPos); r < 0)
            return r;
    }
    return give_step([] {
        if (S.limitSet && count_of(S.outPos) != S.limit && !S.entrySkipped) {
            // It gave less than its header announced.
            S.entrySkipped = true;
            if (const LONG r = skip_entry_id(S.entryId); r < 0)
                return r;
        }
        S.limitSet = false;
        return LONG{0};
    });
}

// A complete header: the entry's node, its unpacked length, the header on to
// the Writer.
LONG begin_entry()
{
    StreamRecordHeader head = S.header.header();
    S.header.reset();
    S.remaining = count_of(head.length);  // 0 for a negative or unknown length
    S.fill = 0;
    S.abandoned = false;  // a loss found late in the entry before: nothing of it is left to read
    ++S.readEntry;
    FileNode* file = nullptr;
    DirNode* dir = nullptr;
    std::uint64_t length = 0;
    if (head.nodeType < 0) {
        file = find_restore_file(head.node);
        if (!file) {
            S.drop += S.remaining;
            S.remaining = 0;
            S.compressed = 0;
            // Asked once everything before it has gone out, as without the pool.
            if (const LONG r = give_out_all(); r < 0)
                return r;
            S.entryId = head.node;
            S.entrySkipped = false;
            S.file = nullptr;
            S.dir = nullptr;
            const LONG answer = ask_once(S.link, core::TaskRequest::UnpackerInternalError,
                                         reinterpret_cast<TaskArg>(kUnknownEntryText), 0, 0);
            return answer < 0 ? answer : 0;
        }
        S.compressed = (file->status & selection::kFileStoredPacked) ? 1 : 0;
        length = file_data_bytes(*file);
    } else {
        dir = find_restore_dir(head.node);
        S.compressed = 0;
    }
    head.length = big_of(length);
    std::array<UBYTE, kStreamRecordHeaderSize> bytes{};
    encode_stream_record_header(bytes, head);
    return give_step([bytes, id = head.node, file, dir, length] {
        S.entryId = id;
        S.entrySkipped = false;
        S.file = file;
        S.dir = dir;
        S.limitSet = false;
        if (const LONG r = UnpackerPutOutput(bytes.data(), static_cast<ULONG>(bytes.size()), &S.outPos); r < 0)
            return r;
        S.limit = count_of(S.outPos) + length;
        S.limitSet = true;
        return LONG{0};
    });
}

LONG take_buffer(const UBYTE* data, ULONG n)
{
    while (n > 0) {
        if (S.remaining > 0) {
            const auto k = static_cast<ULONG>(std::min<std::uint64_t>(S.remaining, n));
            const LONG r = UnpackChunks(&S.fill, data, k, &S.inPos, &S.outPos, S.compressed, 1);
            S.remaining -= k;
            data += k;
            n -= k;
            if (r < 0)
                return r;
            if (r == kSkipEntry || S.abandoned)
                if (const LONG a = abandon_entry(); a < 0)
                    return a;
            continue;
        }
        if (S.drop > 0) {
            const auto k = static_cast<ULONG>(std::min<std::uint64_t>(S.drop, n));
            S.drop -= k;
            core::BigSizeAddInt(&S.inPos, &S.inPos, static_cast<LONG>(k));
            data += k;
            n -= k;
            continue;
        }
        if (S.header.fill == 0)
            if (const LONG r = close_previous_entry(); r < 0)
                return r;
        const std::size_t k = S.header.feed({data, n});
        core::BigSizeAddInt(&S.inPos, &S.inPos, static_cast<LONG>(k));
        data += k;
        n -= static_cast<ULONG>(k);
        if (!S.header.complete())
            break;
        if (const LONG r = begin_entry(); r < 0)
            return r;
    }
    return 0;
}

// The Reader gave the entry up (StreamBreak): the Writer drops it too, then the
// Reader hears EntryDone. What came before the skip goes out first, as
// without the pool.
LONG skip_for_reader()
{
    if (const LONG r = give_out_all(); r < 0)
        return r;
    S.skipAsked = false;
    const ULONG id = S.skipNode;
    S.skipNode = 0;
    if (!(S.entrySkipped && id == S.entryId))
        if (const LONG r = skip_entry_id(id); r < 0)
            return r;
    S.abandoned = false;
    S.fill = 0;
    S.remaining = 0;
    S.drop = 0;
    S.header.reset();
    S.limitSet = false;
    S.compressed = 0;
    S.entrySkipped = false;
    return send_code(S.link, S.readerPort, code_of(core::TaskCommand::EntryDone)) ? 0
                                                                            : code_of(core::PumpResult::OutOfMemory);
}

// Nothing to read for now: what is ready goes out; the rest once the head
// group has run, or the end of data or a skip is asked for (then all of it),
// or more comes to read.
LONG give_out_while_idle()
{
    const bool all = S.endOfData || S.skipAsked;
    if (const LONG r = give_out_ready(all ? 0 : pending_limit()); r < 0)
        return r;
    if (S.abandoned)
        if (const LONG r = abandon_entry(); r < 0)
            return r;
    if (Pending.empty())
        return 0;
    ChunkGroup& head = *Pending.front()->group;  // what is not ready is a chunk
    if (!head.running)
        run_group(head);
    PoolSignalWanted = true;
    LONG r = 0;
    if (!head.unpacked) {
        r = UnpackerCheckMessages();
        if (r == 0 && !S.endOfData && !S.skipAsked)
            wait_for_work(S.link);
    }
    PoolSignalWanted = false;
    return r < 0 ? r : 0;
}

void reset_job_state()
{
    S.inPos = S.outPos = BigSize{};
    S.remaining = S.drop = 0;
    S.limitSet = false;
    S.limit = 0;
    S.header.reset();
    S.file = nullptr;
    S.dir = nullptr;
    S.entryId = 0;
    S.entrySkipped = false;
    S.compressed = 0;
    S.fill = 0;
    S.readEntry = 0;
    S.lostEntry = 0;
    S.abandoned = false;
    S.givingOut = false;
    S.skipAsked = false;
    S.skipNode = 0;
    S.decryption = false;
    S.encryptionKnown = false;
    wipe(S.password, sizeof S.password);
    // A method read from floppies may need the Reader's drives in the middle
    // of a chunk: those chunks stay on this thread.
    S.poolAllowed = chunk_threads() > 1 && core::Settings.medium != kFloppyMedium && PoolSignal >= 0;
    S.poolInUse = false;
    S.probedChunks = 0;
    S.probeTime = {};
    if (S.poolAllowed && chunk_threads_set())
        start_pool();  // set for a test or a benchmark: used whatever the method
}

void release_buffers()
{
    InputBuffer.release();
    DecryptedBuffer.release();
    DecompressedBuffer.release();
}

bool run_job()
{
    S.endOfData = false;
    const LONG result = UnpackerDoWork();
    drop_pending();
    S.out = nullptr;
    wipe(S.password, sizeof S.password);
    xpk::wipe_cipher_key_cache();
    return settle_job(S.link, result, core::TaskRequest::UnpackerGaveUp);
}

void release_process()
{
    drop_pending();
    Pool.reset();
    if (PoolSignal >= 0)
        exec::FreeSignal(PoolSignal);
    PoolSignal = -1;
    SparePieces.clear();
    release_buffers();
    wipe(S.password, sizeof S.password);
}

}  // namespace

void set_unpacker_unpack_call(ChunkUnpackCall call) { UnpackCall = call; }

void set_unpacker_pool_wait_call(void (*call)()) { PoolWaitCall = call; }

LONG UnpackerCheckMessages()
{
    for (;;) {
        // Once the end of data is in, nothing is left to hold back: a pause
        // no longer waits.
        TaskMessage* message = next_message(S.link, S.link.paused && !S.endOfData);
        if (!message)
            return 0;
        switch (message->command) {
        case code_of(core::TaskAnswer::Password): {
            // The password window's answer: its buffer, or the run's own.
            const auto* source = reinterpret_cast<const char*>(message->argument1);
            take_password(source ? source : engine::BackupPassword);
            break;
        }
        case code_of(core::TaskCommand::StreamBreak):
            S.skipNode = static_cast<ULONG>(message->argument1);
            S.skipAsked = true;
            break;
        case code_of(core::TaskCommand::EndOfData):
            S.endOfData = true;
            break;
        case code_of(core::TaskCommand::EntryDone):
            S.entryDone = true;
            break;
        case code_of(core::TaskCommand::DrivesReleased):
            S.drivesReleased = true;
            break;
        default:
            break;
        }
        if (const LONG result = take_common_message(S.link, message); result != 0)
            return result;
    }
}

LONG UnpackChunks(ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos, WORD compressed,
                  WORD decryptAllowed)
{
    S.releasedInCall = false;
    const LONG result = unpack_chunks(fill, data, length, inPos, outPos, compressed != 0,
                                      decryptAllowed != 0 && S.decryption);
    if (S.releasedInCall) {
        set_window_pointer(no_requesters());
        S.releasedInCall = false;
        if (!send_code(S.link, S.readerPort, code_of(core::TaskCommand::RetakeDrives)) && result >= 0)
            return code_of(core::PumpResult::OutOfMemory);
    }
    return result;
}

LONG UnpackerPutOutput(const UBYTE* data, ULONG length, BigSize* outPos)
{
    if (S.limitSet) {
        const std::uint64_t at = count_of(*outPos);
        const std::uint64_t room = S.limit > at ? S.limit - at : 0;
        length = static_cast<ULONG>(std::min<std::uint64_t>(length, room));
    }
    if (length == 0)
        return 0;
    ULONG written = 0;
    for (;;) {
        written = core::BufferRingWrite(data, length, written, S.out);
        if (written == length)
            break;
        const LONG result = UnpackerCheckMessages();
        if (result < 0)
            return result;
        if (result == 0)
            wait_for_work(S.link);
    }
    core::BigSizeAddInt(outPos, outPos, static_cast<LONG>(length));
    return 0;
}

LONG UnpackerAllowRequesters()
{
    if (!send_code(S.link, S.readerPort, code_of(core::TaskCommand::ReleaseDrives), 0))
        return code_of(core::PumpResult::OutOfMemory);
    S.drivesReleased = false;
    for (;;) {
        const LONG result = UnpackerCheckMessages();
        if (result < 0)
            return result;
        if (S.drivesReleased)
            return 0;
        if (result == 0)
            wait_for_work(S.link);
    }
}

LONG UnpackerReportError(const char* xpkErrorText, LONG xpkError, const BigSize* position)
{
    const char* name = S.file && S.file->name ? S.file->name : S.dir && S.dir->name ? S.dir->name : "";
    core::ErrorRecordPtr record = core::alloc_error_record(core::ErrorKind::Xpk, xpkErrorText, name);
    if (!record)
        return code_of(core::PumpResult::OutOfMemory);
    record->number = xpkError;
    if (position)
        record->position = *position;
    core::AppendErrorRecord(std::move(record));
    return 0;
}

LONG UnpackerSkipEntry(const FileNode* file) { return skip_entry_id(file ? file->id : S.entryId); }

LONG UnpackerDoWork()
{
    S.in = ReaderRing;
    S.out = WriterRing;
    S.readerPort = WorkerCommandPort[code_of(core::Worker::Reader)];
    S.writerPort = WorkerCommandPort[code_of(core::Worker::Writer)];
    if (!S.in || !S.out || !S.readerPort || !S.writerPort)
        return kUnpackerNoPipeline;
    reset_job_state();
    for (;;) {
        const LONG index = core::BufferRingNextFull(S.in);
        if (index >= 0) {
            if (const LONG r = UnpackerCheckMessages(); r < 0)
                return r;
            start_decryption_if_found();
            if (const LONG r = take_buffer(S.in->buffers[index], static_cast<ULONG>(S.in->readLength)); r < 0)
                return r;
            continue;
        }
        if (!Pending.empty()) {
            if (const LONG r = give_out_while_idle(); r < 0)
                return r;
            continue;
        }
        if (S.endOfData) {
            if (S.header.fill == 0)
                if (const LONG r = close_previous_entry(); r < 0)
                    return r;
            core::BufferRingFinishWrite(S.out);
            if (!send_code(S.link, S.writerPort, code_of(core::TaskCommand::EndOfData)))
                return code_of(core::PumpResult::OutOfMemory);
            return 0;
        }
        if (S.skipAsked) {
            if (const LONG r = skip_for_reader(); r < 0)
                return r;
            continue;
        }
        const LONG r = UnpackerCheckMessages();
        if (r < 0)
            return r;
        if (r == 0 && !S.endOfData && !S.skipAsked)
            wait_for_work(S.link);
    }
}

void UnpackerTask()
{
    set_window_pointer(no_requesters());
    S = UnpackerState{};
    S.link.pump = UnpackerCheckMessages;
    S.link.answers = kUnpackerAnswers;
    S.link.requestPosition = &S.inPos;
    S.link.streamBreak = kSkipEntry;
    // A skip the Reader asks for while a request waits is kept for later, not an answer.
    S.link.streamBreakAnswers = false;
    if (!open_worker_link(S.link))
        return;
    UnpackerSelf = exec::FindTask(nullptr);
    PoolSignal = exec::AllocSignal(-1);
    if (PoolSignal >= 0)
        S.link.waitMask |= ULONG{1} << PoolSignal;
    join_ring(S.link, ReaderRing, RingSide::Consumer);
    if (ReaderRing)
        core::BufferRingWakeProducerEvery(ReaderRing, kRoomBuffers);
    join_ring(S.link, WriterRing, RingSide::Producer);
    if (!InputBuffer.allocate(kUnpackerInputSize + kBufferSlack) ||
        !DecryptedBuffer.allocate(kUnpackerOutputSize + kBufferSlack) ||
        !DecompressedBuffer.allocate(kUnpackerOutputSize + kBufferSlack)) {
        release_buffers();
        close_worker_link(S.link);
        return;  // without a start report: the server sees the start fail
    }
    report_worker_started(S.link, core::Worker::Unpacker);

    serve_commands(S.link, run_job);
    end_worker(S.link, core::Worker::Unpacker, release_process);
}

}  // namespace engine
