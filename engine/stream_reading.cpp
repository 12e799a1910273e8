#include "engine/stream_reading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/xpk.h"

namespace engine {

using core::PumpResult;
using core::code_of;
using exec::UBYTE;
using exec::UWORD;
using selection::DirNode;
using selection::FileNode;

namespace {

constexpr LONG kOutOfMemory = code_of(PumpResult::OutOfMemory);
constexpr std::size_t kChunkHeadSize = 6;  // the length word and "XPKF"
constexpr UBYTE kXpkMark[4] = {'X', 'P', 'K', 'F'};
// Region reads of the scans go in blocks of this size.
constexpr ULONG kScanBlock = 1024;

// The decrypted-chunk cache. Positions: the cache position is the stream
// position that the next unread decrypted byte stands for; the chunk position
// is the medium position of the next chunk.
struct ChunkCache {
    std::array<UBYTE, kChunkBufferSize> raw{};
    std::array<UBYTE, kChunkBufferSize> plain{};
    bool known = false;
    std::uint64_t cachePosition = 0;
    std::uint64_t chunkPosition = 0;
    ULONG offset = 0;
    ULONG fill = 0;
    bool chunkRead = false;        // a chunk has been read since the cache was set
    std::uint64_t lastChunk = 0;   // where that chunk began
};

struct StreamReadingState {
    ChunkCache cache;
    char password[core::kPasswordSize]{};  // the password the heads are decrypted with
    bool passwordVerified = false;         // it has decrypted a chunk of this backup
    LONG shift = 0;
    DirNode* currentDir = nullptr;
    FileNode* currentFile = nullptr;
    selection::NodePoolBlock** pool = nullptr;
    std::vector<std::unique_ptr<char[]>> ownStore;  // buffers made without a pool
    StreamReadingCounters counters;
    char xpkError[xpk::XPKERRMSGSIZE]{};
};
StreamReadingState S;

// Link targets by directory; the Writer reads them while the Reader adds.
std::mutex LinkTargetsLock;
std::unordered_map<const DirNode*, const char*> LinkTargets;

void wipe(char* bytes, std::size_t size)
{
    volatile char* p = bytes;
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void set_password(char* to, const char* from)
{
    wipe(to, core::kPasswordSize);
    if (from)
        std::memcpy(to, from, strnlen(from, core::kPasswordSize - 1));
}

// --- Positions ----------------------------------------------------------------------

bool count_of(const BigSize& value, std::uint64_t* out)
{
    if (core::BigSizeIsUnknown(&value))
        return false;
    return core::BigSizeToUInt64(&value, out);
}

BigSize big_of(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// A recorded position: 0 and the unknown mark stand for "not written".
bool recorded_position(const BigSize& value, std::uint64_t* out)
{
    return count_of(value, out) && *out != 0;
}

// The medium position of a recorded one under the shift; false below 0.
bool shifted(std::uint64_t recorded, LONG shift, std::uint64_t* out)
{
    const std::int64_t at = static_cast<std::int64_t>(recorded) + shift;
    if (at < 0)
        return false;
    *out = static_cast<std::uint64_t>(at);
    return true;
}

LONG clamp_shift(std::int64_t shift)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(shift, INT32_MIN, INT32_MAX));
}

LONG medium_read(void* buffer, ULONG length, std::uint64_t at)
{
    if (length == 0)
        return 0;
    BigSize position = big_of(at);
    return ReadMediumStream(buffer, length, &position);
}

// As many bytes of [at, at + length) as the medium has, from the start: stops
// at the first byte it cannot deliver. 0 (out holds what was there) or negative.
LONG read_available(std::uint64_t at, ULONG length, std::vector<UBYTE>& out)
{
    out.clear();
    UBYTE block[kScanBlock];
    while (out.size() < length) {
        const ULONG want = std::min<ULONG>(kScanBlock, length - static_cast<ULONG>(out.size()));
        const std::uint64_t from = at + out.size();
        LONG result = medium_read(block, want, from);
        if (result < 0)
            return result;
        if (result == 0) {
            out.insert(out.end(), block, block + want);
            continue;
        }
        // The end of what is there lies in this block: take it byte by byte.
        for (ULONG i = 0; i < want; ++i) {
            result = medium_read(block, 1, from + i);
            if (result < 0)
                return result;
            if (result != 0)
                return 0;
            out.push_back(block[0]);
        }
    }
    return 0;
}

bool has_xpk_mark(const UBYTE* chunkHead) { return std::memcmp(chunkHead + 2, kXpkMark, 4) == 0; }

ULONG length_word(const UBYTE* chunkHead) { return ULONG{chunkHead[0]} << 8 | chunkHead[1]; }

bool chunk_length_sound(ULONG n) { return n >= kMinChunkLength && n <= kMaxChunkLength; }

// --- Texts and error records --------------------------------------------------------

std::string name_of(const DirNode* dir)
{
    return dir && dir->name ? std::string(dir->name, strnlen(dir->name, dir->nameSize)) : std::string();
}

std::string name_of(const FileNode* file)
{
    return file && file->name ? std::string(file->name, strnlen(file->name, file->nameSize)) : std::string();
}

LONG append_sync_record(const std::string& text, bool found, LONG shift, std::uint64_t position)
{
    core::ErrorRecordPtr record = core::alloc_error_record(core::ErrorKind::Synchronisation, text.c_str(), nullptr);
    if (!record)
        return kOutOfMemory;
    record->number = found ? 1 : 0;
    record->secondNumber = shift;
    record->position = big_of(position);
    core::AppendErrorRecord(std::move(record));
    return 0;
}

LONG append_xpk_record(LONG code, const char* text, std::uint64_t position)
{
    const std::string file = S.currentFile ? name_of(S.currentFile) : name_of(S.currentDir);
    core::ErrorRecordPtr record = core::alloc_error_record(core::ErrorKind::Xpk, text, file.c_str());
    if (!record)
        return kOutOfMemory;
    record->number = code;
    record->position = big_of(position);
    core::AppendErrorRecord(std::move(record));
    return 0;
}

// --- Requests -----------------------------------------------------------------------

LONG ask(core::TaskRequest code, core::TaskArg a, core::TaskArg b, const BigSize* position)
{
    core::PumpState& pump = reader_pump();
    BigSize pumpPosition = position ? *position : BigSize{};
    return code_of(core::SendTaskRequest(pump, code, a, b, 0, false, &pumpPosition, position, nullptr));
}

// The cancel answer always brings the cancel question; only its negative
// result ends the call.
LONG after_cancel(LONG answer, const BigSize* position)
{
    if (answer != code_of(PumpResult::Cancel))
        return 0;
    const LONG result = ask(core::TaskRequest::CancelQuestion, 0, 0, position);
    return result < 0 ? result : 0;
}

// Makes the password ready: one this run has already verified, the backup's
// own in a compare right after it, else the user's answer to PasswordNeeded.
LONG ready_password(std::uint64_t at)
{
    if (S.password[0] != 0)
        return 0;
    S.passwordVerified = false;
    if (VerifiedPassword[0] != 0) {
        set_password(S.password, VerifiedPassword);
        S.passwordVerified = true;
        return 0;
    }
    if (ReaderState.compareAfterBackup && engine::BackupPassword[0] != 0) {
        set_password(S.password, engine::BackupPassword);
        return 0;
    }
    const BigSize position = big_of(at);
    core::PumpState& pump = reader_pump();
    while (S.password[0] == 0) {
        const LONG answer = ask(core::TaskRequest::PasswordNeeded, 0, 0, &position);
        if (answer < 0)
            return answer;
        if (answer == code_of(PumpResult::First)) {
            set_password(S.password, pump.password);
            wipe(pump.password, sizeof pump.password);
            continue;
        }
        if (const LONG result = after_cancel(answer, &position); result < 0)
            return result;
    }
    return 0;
}

// --- Head decryption ----------------------------------------------------------------

HeadChunkUnpacker HeadUnpacker;

LONG unpack_chunk(const UBYTE* in, ULONG inLength, ULONG* outLength)
{
    *outLength = 0;
    S.xpkError[0] = 0;
    if (HeadUnpacker) {
        const LONG result = HeadUnpacker({in, inLength}, S.cache.plain, S.password, outLength, S.xpkError);
        S.xpkError[sizeof S.xpkError - 1] = 0;
        return result == 0 && *outLength > kChunkBufferSize ? xpk::XPKERR_CORRUPTPKD : result;
    }
    const exec::TagItem tags[] = {
        {xpk::XPK_InBuf, reinterpret_cast<exec::IPTR>(in)},
        {xpk::XPK_InLen, inLength},
        {xpk::XPK_OutBuf, reinterpret_cast<exec::IPTR>(S.cache.plain.data())},
        {xpk::XPK_OutBufLen, kChunkBufferSize},
        {xpk::XPK_GetOutLen, reinterpret_cast<exec::IPTR>(outLength)},
        {xpk::XPK_Password, reinterpret_cast<exec::IPTR>(S.password)},
        {xpk::XPK_GetError, reinterpret_cast<exec::IPTR>(S.xpkError)},
        {exec::TAG_DONE, 0},
    };
    const LONG result = xpk::XpkUnpack(tags);
    S.xpkError[sizeof S.xpkError - 1] = 0;
    if (result != 0 && S.xpkError[0] == 0) {
        const std::string_view text = xpk::xpk_error_text(result);
        std::memcpy(S.xpkError, text.data(), std::min(text.size(), sizeof S.xpkError - 1));
        S.xpkError[std::min(text.size(), sizeof S.xpkError - 1)] = 0;
    }
    if (result == 0 && *outLength > kChunkBufferSize)
        return xpk::XPKERR_CORRUPTPKD;
    return result;
}

// Decrypts the chunk of n bytes in the raw buffer (behind its length word)
// into the decrypted buffer, asking for the password as long as it is wrong.
// 0 and *outLength, 17 (damaged: an ErrorRecord was made) or negative.
LONG decrypt_chunk(ULONG n, std::uint64_t at, ULONG* outLength)
{
    const BigSize position = big_of(at);
    bool drivesReleased = false;
    for (;;) {
        LONG result = unpack_chunk(S.cache.raw.data() + 2, n, outLength);
        core::PumpState& pump = reader_pump();
        if (result == xpk::XPKERR_MISSINGLIB && pump.medium == core::PumpMedium::Floppy && !drivesReleased &&
            pump.hooks.release_drives) {
            // The library may have to come from a disk: let the system read the drives once.
            drivesReleased = true;
            auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
            const exec::APTR window = self->pr_WindowPtr;
            self->pr_WindowPtr = nullptr;  // the system may ask for the disk
            pump.hooks.release_drives(pump);
            result = unpack_chunk(S.cache.raw.data() + 2, n, outLength);
            if (pump.hooks.retake_drives)
                pump.hooks.retake_drives(pump);
            self->pr_WindowPtr = window;
        }
        if (result == 0) {
            S.passwordVerified = true;
            // The Unpacker reads it under Forbid when its pass begins; it is
            // written only when it changes, and then under Forbid too.
            if (std::strncmp(VerifiedPassword, S.password, sizeof VerifiedPassword) != 0) {
                exec::Forbid();
                set_password(VerifiedPassword, S.password);
                exec::Permit();
            }
            ++S.counters.chunksDecrypted;
            return 0;
        }
        const bool passwordFault = result == xpk::XPKERR_WRONGPW || result == xpk::XPKERR_NEEDPASSWD;
        if (!passwordFault || S.passwordVerified) {
            // A password that has opened this backup's heads cannot be wrong for another
            // of them: the chunk itself is damaged.
            if (const LONG made = append_xpk_record(result, S.xpkError, at); made < 0)
                return made;
            return kEntryGivenUp;
        }
        wipe(S.password, sizeof S.password);
        exec::Forbid();
        wipe(VerifiedPassword, sizeof VerifiedPassword);
        exec::Permit();
        const LONG answer = ask(core::TaskRequest::WrongPassword, result, reinterpret_cast<core::TaskArg>(S.xpkError),
                                &position);
        if (answer < 0)
            return answer;
        if (const LONG cancelled = after_cancel(answer, &position); cancelled < 0)
            return cancelled;
        if (const LONG ready = ready_password(at); ready < 0)
            return ready;
    }
}

// The chunk expected at the chunk position does not start with its mark:
// looks for "XPKF" from 20 bytes before it up to 5,000 bytes behind it.
// Found: the shift, the cache position and *position move with it, and the
// found chunk's first 6 bytes stand in the raw buffer. 0, 17 or negative.
LONG resync_chunk(std::uint64_t* position)
{
    ++S.counters.chunkScans;
    ChunkCache& c = S.cache;
    const std::uint64_t expected = c.chunkPosition;
    std::uint64_t start = expected >= kScanLead ? expected - kScanLead : 0;
    // Never back to the chunk just read: a short chunk that gives no bytes
    // would be found again and again, for ever.
    if (c.chunkRead && start <= c.lastChunk)
        start = c.lastChunk + 1;
    const std::uint64_t end = expected + kScanReach;
    std::vector<UBYTE> region;
    LONG result = read_available(start, static_cast<ULONG>(end - start), region);
    if (result < 0)
        return result;
    if (region.empty()) {
        start = expected;
        result = read_available(start, static_cast<ULONG>(end - start), region);
        if (result < 0)
            return result;
        if (region.empty())
            return kEntryGivenUp;
    }
    const std::string text = S.currentDir ? name_of(S.currentDir) : name_of(S.currentFile);
    for (std::size_t i = 0; i + kChunkHeadSize <= region.size(); ++i) {
        if (!has_xpk_mark(&region[i]))
            continue;
        const std::uint64_t found = start + i;
        const std::int64_t delta = static_cast<std::int64_t>(found) - static_cast<std::int64_t>(expected);
        S.shift = clamp_shift(S.shift + delta);
        c.cachePosition = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.cachePosition) + delta);
        *position = static_cast<std::uint64_t>(static_cast<std::int64_t>(*position) + delta);
        c.chunkPosition = found;
        std::memcpy(c.raw.data(), &region[i], kChunkHeadSize);
        return append_sync_record(text, true, S.shift, found + kChunkHeadSize);
    }
    if (const LONG made = append_sync_record(text, false, S.shift, start + region.size()); made < 0)
        return made;
    return kEntryGivenUp;
}

LONG read_plain(void* buffer, ULONG length, BigSize* position, ULONG* consumed)
{
    *consumed = length;
    if (length == 0)
        return 0;
    const LONG result = ReadMediumStream(buffer, length, position);
    if (result == 0)
        core::BigSizeAddInt(position, position, static_cast<LONG>(length));
    return result;
}

// --- Entry resynchronisation --------------------------------------------------------

// The record the node stands for, zero where the node knows nothing (a
// wildcard); its size and the node's recorded output position.
struct ExpectedRecord {
    std::vector<UBYTE> pattern;
    BigSize outputPosition;
    std::string name;
};

ExpectedRecord expected_record(const DirNode* dir, const FileNode* file)
{
    ExpectedRecord expected;
    if (dir) {
        const std::size_t nameSize = dir->nameSize;
        expected.pattern.assign(selection::kDirNodeSize + nameSize, 0);
        exec::BeWriter out(expected.pattern);
        out.put_i16(dir->nodeType);
        out.seek(selection::dir_offset::kNameSize);
        out.put_u16(dir->nameSize);
        out.seek(selection::dir_offset::kProtection);
        out.put_u32(dir->protection);
        out.put_i32(dir->date.ds_Days);
        out.put_i32(dir->date.ds_Minute);
        out.put_i32(dir->date.ds_Tick);
        out.put_u16(dir->ownerUid);
        out.put_u16(dir->ownerGid);
        if (dir->name)
            std::memcpy(expected.pattern.data() + selection::kDirNodeSize, dir->name,
                        strnlen(dir->name, nameSize));
        expected.outputPosition = dir->outputPosition;
        expected.name = name_of(dir);
    } else {
        const std::size_t nameSize = file->nameSize;
        expected.pattern.assign(selection::kFileNodeSize + nameSize, 0);
        exec::BeWriter out(expected.pattern);
        out.put_i16(file->nodeType);
        out.seek(selection::file_offset::kNameSize);
        out.put_u8(file->nameSize);
        out.seek(selection::file_offset::kSize);
        core::EncodeBigSize(out, file->size);
        out.put_u32(file->protection);
        out.put_i32(file->date.ds_Days);
        out.put_i32(file->date.ds_Minute);
        out.put_i32(file->date.ds_Tick);
        out.put_u16(file->ownerUid);
        out.put_u16(file->ownerGid);
        if (file->name)
            std::memcpy(expected.pattern.data() + selection::kFileNodeSize, file->name,
                        strnlen(file->name, nameSize));
        expected.outputPosition = file->outputPosition;
        expected.name = name_of(file);
    }
    return expected;
}

bool matches(const UBYTE* bytes, const std::vector<UBYTE>& pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != 0 && bytes[i] != pattern[i])
            return false;
    return true;
}

// Whether the chunk at region[i] (medium position at) decrypts to the
// expected record. On success the cache holds it, read up to the record's end.
bool chunk_holds_record(const std::vector<UBYTE>& region, std::size_t i, std::uint64_t at,
                        const std::vector<UBYTE>& pattern, ULONG* chunkSize)
{
    const ULONG n = length_word(&region[i]);
    if (!chunk_length_sound(n) || S.password[0] == 0)
        return false;
    if (medium_read(S.cache.raw.data() + 2, n, at + 2) != 0)
        return false;
    ULONG outLength = 0;
    if (unpack_chunk(S.cache.raw.data() + 2, n, &outLength) != 0 || outLength < pattern.size())
        return false;
    if (!matches(S.cache.plain.data(), pattern))
        return false;
    *chunkSize = n + 2;
    S.cache.fill = outLength;
    S.cache.offset = static_cast<ULONG>(pattern.size());
    S.cache.known = true;
    S.cache.cachePosition = at + pattern.size();
    S.cache.chunkPosition = at + n + 2;
    ++S.counters.chunksDecrypted;
    return true;
}

// ResyncStreamEntry with the medium bytes that the found record takes:
// the plain record size, or the size of its chunk in an encrypted stream.
LONG resync_entry(DirNode* dir, FileNode* file, BigSize* position, ULONG* consumed)
{
    *consumed = 0;
    if (!dir && !file)
        return kEntryGivenUp;
    ++S.counters.entryScans;
    const ExpectedRecord expected = expected_record(dir, file);
    std::uint64_t recorded = 0, reached = 0, at = 0;
    if (!recorded_position(expected.outputPosition, &recorded) || !count_of(*position, &reached))
        return kEntryGivenUp;
    if (!shifted(recorded, S.shift, &at))
        at = 0;
    const bool encrypted = ReaderState.encryption == StreamEncryption::Encrypted;
    const std::size_t size = expected.pattern.size();
    // Candidate starts run up to 5,000 bytes beyond the caller's position; the
    // bytes behind the last one are read with it (a chunk's head only).
    // A caller's position far beyond the record is not believed.
    const std::uint64_t base = std::min(std::max(reached, at), at + size + kChunkBufferSize);
    const std::uint64_t lastStart = base + kScanReach;
    const std::size_t tail = encrypted ? kChunkHeadSize : size;

    // Every byte of the region is a candidate start, so a record that begins
    // inside bytes an earlier attempt passed over is still found.
    std::uint64_t tries[3] = {at >= kScanLead ? at - kScanLead : 0, at, reached};
    std::vector<UBYTE> region;
    std::uint64_t start = 0;
    for (const std::uint64_t from : tries) {
        if (from > lastStart)
            continue;
        start = from;
        const LONG result = read_available(start, static_cast<ULONG>(lastStart - start + tail), region);
        if (result < 0)
            return result;
        if (!region.empty())
            break;
    }
    if (region.empty())
        return kEntryGivenUp;

    for (std::size_t i = 0; i + tail <= region.size() && start + i <= lastStart; ++i) {
        const std::uint64_t candidate = start + i;
        ULONG taken = 0;
        if (encrypted) {
            if (!has_xpk_mark(&region[i]) || !chunk_holds_record(region, i, candidate, expected.pattern, &taken))
                continue;
        } else {
            if (!matches(&region[i], expected.pattern))
                continue;
            taken = static_cast<ULONG>(size);
        }
        S.shift = clamp_shift(static_cast<std::int64_t>(candidate) - static_cast<std::int64_t>(recorded));
        *position = big_of(candidate + size);
        *consumed = taken;
        return append_sync_record(expected.name, true, S.shift, candidate + size);
    }
    if (encrypted)
        S.cache.known = false;  // candidates went through the cache's buffers
    if (const LONG made = append_sync_record(expected.name, false, S.shift, start + region.size()); made < 0)
        return made;
    return kEntryGivenUp;
}

// --- The ring -----------------------------------------------------------------------

// The Reader's port and the producer signal it entered into its ring.
void wait_for_signals()
{
    const core::PumpState& pump = reader_pump();
    ULONG mask = pump.port ? exec::port_signal(pump.port) : 0;
    if (ReaderRing) {
        exec::ObtainSemaphore(&ReaderRing->lock);
        if (ReaderRing->producerTask)
            mask |= ULONG{1} << ReaderRing->producerSignal;
        exec::ReleaseSemaphore(&ReaderRing->lock);
    }
    if (mask != 0)
        exec::Wait(mask);
}

LONG pump(const BigSize* position)
{
    BigSize at = position ? *position : BigSize{};
    return code_of(core::PumpTaskPort(reader_pump(), &at));
}

LONG write_ring(const UBYTE* bytes, ULONG length, BigSize* handedOn, const BigSize* position)
{
    if (!ReaderRing)
        return kOutOfMemory;
    ULONG written = 0;
    for (;;) {
        written = core::BufferRingWrite(bytes, length, written, ReaderRing);
        const LONG result = pump(position);
        if (result < 0)
            return result;
        if (written >= length)
            break;
        if (result == 0)
            wait_for_signals();
    }
    core::BigSizeAddInt(handedOn, handedOn, static_cast<LONG>(length));
    return 0;
}

LONG write_header(exec::WORD nodeType, ULONG id, const BigSize& length, BigSize* handedOn, const BigSize* position)
{
    std::array<UBYTE, kStreamRecordHeaderSize> bytes{};
    encode_stream_record_header(bytes, StreamRecordHeader{nodeType, id, length});
    return write_ring(bytes.data(), static_cast<ULONG>(bytes.size()), handedOn, position);
}

// The file cannot be handed on (or not whole): the consumer drops it on 32
// and answers with 65.
LONG skip_entry(FileNode* file, const BigSize* position)
{
    core::PumpState& state = reader_pump();
    exec::MsgPort* consumer =
        WorkerCommandPort[code_of(NoUnpackerStage ? core::Worker::Writer : core::Worker::Unpacker)];
    if (!consumer || !ReaderRing || !state.port)
        return kOutOfMemory;  // nobody could answer: the pass cannot go on
    state.entryDone = false;
    core::BufferRingFinishWrite(ReaderRing);
    core::TaskMessage* message = core::AllocTaskMessage(state.port);
    if (!message)
        return kOutOfMemory;
    message->command = code_of(core::TaskCommand::StreamBreak);
    message->argument1 = static_cast<core::TaskArg>(file->id);
    ++state.outstanding;
    exec::PutMsg(consumer, &message->tm_Message);
    while (!state.entryDone) {
        const LONG result = pump(position);
        if (result < 0)
            return result;
        if (result == 0 && !state.entryDone)
            exec::Wait(exec::port_signal(state.port));
    }
    return 0;
}

// --- Restore-tree walk --------------------------------------------------------------

char* alloc_buffer(ULONG size)
{
    if (S.pool) {
        void* memory = selection::NodePoolAlloc(S.pool, size);
        return static_cast<char*>(memory);
    }
    S.ownStore.push_back(std::make_unique<char[]>(size));
    std::memset(S.ownStore.back().get(), 0, size);
    return S.ownStore.back().get();
}

bool is_link_dir(exec::WORD nodeType)
{
    return nodeType == selection::kNodeHardLinkedDirectory || nodeType == selection::kNodeSoftLinkDirectory;
}

bool name_matches(const std::vector<UBYTE>& read, const char* name, std::size_t nameSize)
{
    if (!name || read.size() != nameSize)
        return false;
    return std::memcmp(read.data(), name, nameSize) == 0;
}

// Reads the directory's record, comment and link target into the node. 0
// or negative; a record not found or not readable leaves no comment.
LONG read_directory(DirNode* dir, std::uint64_t at, char* linkTarget)
{
    BigSize position = big_of(at);
    std::array<UBYTE, selection::kDirNodeSize> record{};
    ULONG consumed = 0;
    LONG result = ReadBackupStream(record.data(), static_cast<ULONG>(record.size()), &position, false, &consumed);
    if (result < 0)
        return result;
    bool found = result == 0;
    if (found) {
        exec::BeReader in(record);
        const exec::WORD nodeType = in.get_i16();
        in.seek(selection::dir_offset::kNameSize);
        const UWORD nameSize = in.get_u16();
        in.seek(selection::dir_offset::kCommentLength);
        const UBYTE commentLength = in.get_u8();
        in.seek(selection::dir_offset::kInputPosition);
        BigSize input;
        const bool inputRead = core::DecodeBigSize(in, &input);
        bool same = in.ok() && inputRead && nodeType == dir->nodeType && nameSize == dir->nameSize &&
                    commentLength == dir->commentLength && core::BigSizeCompare(&input, &dir->inputPosition) == 0;
        if (same) {
            std::vector<UBYTE> name(dir->nameSize);
            result = ReadBackupStream(name.data(), dir->nameSize, &position, false, &consumed);
            if (result < 0)
                return result;
            found = result == 0;
            same = found && name_matches(name, dir->name, dir->nameSize);
        }
        if (found && !same) {
            result = resync_entry(dir, nullptr, &position, &consumed);
            if (result < 0)
                return result;
            found = result == 0;
        }
    }
    if (found && dir->commentLength != 0) {
        char* comment = alloc_buffer(dir->commentLength);
        if (!comment)
            return kOutOfMemory;
        result = ReadBackupStream(comment, dir->commentLength, &position, false, &consumed);
        if (result < 0)
            return result;
        found = result == 0;
        if (found) {
            comment[dir->commentLength - 1] = 0;  // the text ends inside its field, whatever the medium holds
            dir->restoreComment = comment;
        }
    }
    if (found && linkTarget) {
        result = ReadBackupStream(linkTarget, selection::kLinkTargetBytes, &position, false, &consumed);
        if (result < 0)
            return result;
        found = result == 0;
        if (!found)
            linkTarget[0] = 0;
        linkTarget[selection::kLinkTargetBytes - 1] = 0;
    }
    if (!found) {
        dir->restoreComment = nullptr;
        dir->commentLength = 0;
    }
    return 0;
}

LONG read_directory_entry(DirNode* dir, BigSize* handedOn)
{
    dir->restoreComment = nullptr;
    std::uint64_t recorded = 0, at = 0;
    const bool written = recorded_position(dir->outputPosition, &recorded) && shifted(recorded, S.shift, &at);
    const bool link = is_link_dir(dir->nodeType);
    if (written) {
        S.currentDir = dir;
        S.currentFile = nullptr;
        char* linkTarget = nullptr;
        if (link) {
            linkTarget = alloc_buffer(selection::kLinkTargetBytes);
            if (!linkTarget)
                return kOutOfMemory;
            linkTarget[0] = 0;
            const std::lock_guard guard(LinkTargetsLock);
            LinkTargets[dir] = linkTarget;
        }
        if (dir->commentLength != 0 || link) {
            if (const LONG result = read_directory(dir, at, linkTarget); result < 0)
                return result;
        }
    }
    register_restore_node(dir);
    const BigSize position = big_of(at);
    return write_header(dir->nodeType, dir->id, BigSize{}, handedOn, &position);
}

// Reads the file's head record at `at` and checks it. 0 with *found and the
// medium bytes the head took, or negative.
LONG read_file_head(FileNode* file, std::uint64_t at, bool* found, ULONG* consumed)
{
    BigSize position = big_of(at);
    std::array<UBYTE, selection::kFileNodeSize> record{};
    ULONG taken = 0;
    LONG result = ReadBackupStream(record.data(), static_cast<ULONG>(record.size()), &position, false, &taken);
    *found = false;
    if (result != 0)
        return result < 0 ? result : 0;
    *consumed = taken;
    exec::BeReader in(record);
    in.seek(selection::file_offset::kNameSize);
    const UBYTE nameSize = in.get_u8();
    in.seek(selection::file_offset::kCommentLength);
    const UWORD commentLength = in.get_u16();
    in.seek(selection::file_offset::kInputPosition);
    BigSize input;
    const bool inputRead = core::DecodeBigSize(in, &input);
    in.seek(selection::file_offset::kStatus);
    const UWORD status = in.get_u16();
    bool same = in.ok() && inputRead && nameSize == file->nameSize && commentLength == file->commentLength &&
                core::BigSizeCompare(&input, &file->inputPosition) == 0;
    if (same && ((status ^ file->status) & selection::kFileScrambled)) {
        // The listing and the file's own record disagree on how its data are
        // stored: one of them is damaged, and which is not known. Taken the
        // wrong way the data would come back wrong.
        return 0;
    }
    if (same) {
        std::vector<UBYTE> name(file->nameSize);
        result = ReadBackupStream(name.data(), file->nameSize, &position, false, &taken);
        if (result != 0)
            return result < 0 ? result : 0;
        *consumed += taken;
        same = name_matches(name, file->name, file->nameSize);
    }
    if (!same) {
        result = resync_entry(nullptr, file, &position, consumed);
        if (result < 0)
            return result;
        if (result != 0)
            return 0;
    }
    *found = true;
    return 0;
}

LONG read_file_entry(FileNode* file, BigSize* handedOn)
{
    std::uint64_t recorded = 0, at = 0;
    if (!recorded_position(file->outputPosition, &recorded))
        return 0;
    S.currentFile = file;
    bool handedOnWhole = false;
    BigSize where = file->outputPosition;
    if (shifted(recorded, S.shift, &at)) {
        where = big_of(at);
        bool found = false;
        ULONG consumed = 0;
        if (const LONG result = read_file_head(file, at, &found, &consumed); result < 0)
            return result;
        std::uint64_t stored = 0, dataAt = 0;
        // The data follow the head; a stored size below the head's own is a damaged
        // catalog, and the consumer must not take the next entries for this one's data.
        if (found && count_of(file->storedSize, &stored) && stored >= consumed &&
            shifted(recorded + consumed, S.shift, &dataAt)) {
            std::uint64_t length = stored - consumed;
            register_restore_node(file);
            if (const LONG result = write_header(file->nodeType, file->id, big_of(length), handedOn, &where);
                result < 0)
                return result;
            handedOnWhole = true;
            while (length > 0) {
                // The data go from the medium straight into the ring's free room.
                BigSize position = big_of(dataAt);
                UBYTE* room = nullptr;
                const ULONG space = core::BufferRingRoom(ReaderRing, &room);
                if (space == 0) {
                    const LONG pumped = pump(&position);
                    if (pumped < 0)
                        return pumped;
                    if (pumped == 0)
                        wait_for_signals();
                    continue;
                }
                const ULONG piece = static_cast<ULONG>(
                    std::min<std::uint64_t>({length, std::uint64_t{space}, std::uint64_t{kTransferPieceSize}}));
                const LONG result = ReadMediumStream(room, piece, &position);
                if (result < 0)
                    return result;
                if (result != 0) {
                    handedOnWhole = false;  // nothing of this piece is handed on
                    break;
                }
                core::BufferRingFilled(ReaderRing, piece);
                core::BigSizeAddInt(handedOn, handedOn, static_cast<LONG>(piece));
                if (const LONG pumped = pump(&position); pumped < 0)
                    return pumped;
                dataAt += piece;
                length -= piece;
            }
        }
    }
    if (!handedOnWhole)
        return skip_entry(file, &where);
    return 0;
}

LONG read_directory_files(DirNode* dir, BigSize* handedOn)
{
    for (FileNode* file = dir->firstFile; file; file = file->next) {
        const BigSize position = dir->outputPosition;
        if (const LONG result = pump(&position); result < 0)
            return result;
        file->restoreComment = nullptr;
        if ((file->status & selection::kFileSelected) == 0)
            continue;
        if (const LONG result = read_file_entry(file, handedOn); result < 0)
            return result;
    }
    S.currentFile = nullptr;
    return 0;
}

}  // namespace

LONG ReadBackupStream(void* buffer, ULONG length, BigSize* position, bool raw, ULONG* consumed)
{
    *consumed = 0;
    if (raw || ReaderState.encryption == StreamEncryption::Plain)
        return read_plain(buffer, length, position, consumed);

    std::uint64_t at = 0;
    if (!count_of(*position, &at))
        return kEntryGivenUp;
    ChunkCache& c = S.cache;
    if (at == 0)
        c.known = false;
    if (!c.known || at != c.cachePosition) {
        c.known = true;
        c.cachePosition = at;
        c.chunkPosition = at;
        c.offset = 0;
        c.fill = 0;
        c.chunkRead = false;
    }
    auto* to = static_cast<UBYTE*>(buffer);
    ULONG wanted = length;
    while (wanted > 0) {
        if (c.offset < c.fill) {
            const ULONG n = std::min(wanted, c.fill - c.offset);
            std::memcpy(to, c.plain.data() + c.offset, n);
            c.offset += n;
            c.cachePosition += n;
            at += n;
            to += n;
            wanted -= n;
            continue;
        }
        c.offset = 0;
        c.fill = 0;
        LONG result = medium_read(c.raw.data(), kChunkHeadSize, c.chunkPosition);
        if (result != 0) {
            c.known = false;
            return result;
        }
        if (ReaderState.encryption == StreamEncryption::Unknown) {
            if (!has_xpk_mark(c.raw.data())) {
                ReaderState.encryption = StreamEncryption::Plain;
                c.known = false;
                *position = big_of(at);
                ULONG taken = 0;
                result = read_plain(to, wanted, position, &taken);
                *consumed += taken;
                return result;
            }
            ReaderState.encryption = StreamEncryption::Encrypted;
        }
        if (result = ready_password(at); result < 0)
            return result;
        if (!has_xpk_mark(c.raw.data())) {
            result = resync_chunk(&at);
            if (result != 0) {
                c.known = false;
                return result;
            }
        }
        const ULONG n = length_word(c.raw.data());
        if (!chunk_length_sound(n)) {
            // Too short to hold its own stream header, or longer than any chunk written.
            c.known = false;
            const std::string_view text = xpk::xpk_error_text(xpk::XPKERR_CORRUPTPKD);
            const std::string message(text);
            if (const LONG made = append_xpk_record(xpk::XPKERR_CORRUPTPKD, message.c_str(), at); made < 0)
                return made;
            return kEntryGivenUp;
        }
        result = medium_read(c.raw.data() + kChunkHeadSize, n - 4, c.chunkPosition + kChunkHeadSize);
        if (result != 0) {
            c.known = false;
            return result;
        }
        ULONG outLength = 0;
        result = decrypt_chunk(n, at, &outLength);
        if (result != 0) {
            c.known = false;
            return result;
        }
        c.fill = outLength;
        c.chunkRead = true;
        c.lastChunk = c.chunkPosition;
        c.chunkPosition += n + 2;
        *consumed += n + 2;
    }
    *position = big_of(at);
    return 0;
}

LONG ResyncStreamEntry(DirNode* dir, FileNode* file, BigSize* position)
{
    ULONG consumed = 0;
    return resync_entry(dir, file, position, &consumed);
}

LONG ReadRestoreTree(DirNode* dir, BigSize* handedOn)
{
    // Depth first, a directory before its files and its files before its
    // subdirectories; kept on an explicit stack, as a tree may be deep.
    std::vector<DirNode*> pending{dir};
    while (!pending.empty()) {
        DirNode* current = pending.back();
        pending.pop_back();
        if (LONG result = read_directory_entry(current, handedOn); result < 0)
            return result;
        if (!is_link_dir(current->nodeType)) {
            if (LONG result = read_directory_files(current, handedOn); result < 0)
                return result;
        }
        S.currentDir = nullptr;
        const std::size_t firstChild = pending.size();
        for (DirNode* child = current->firstChild; child; child = child->nextSibling)
            if (child->flags & selection::kDirMarked)
                pending.push_back(child);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
    }
    return 0;
}

void reset_stream_reading()
{
    ReaderState.encryption = StreamEncryption::Unknown;
    S.cache.known = false;
    S.cache.offset = 0;
    S.cache.fill = 0;
    wipe(S.password, sizeof S.password);
    S.passwordVerified = false;
    S.shift = 0;
    S.currentDir = nullptr;
    S.currentFile = nullptr;
    S.pool = nullptr;
    S.counters = {};
    {
        const std::lock_guard guard(LinkTargetsLock);
        LinkTargets.clear();
    }
    S.ownStore.clear();
}

void set_restore_pool(selection::NodePoolBlock** cursor) { S.pool = cursor; }

void set_head_chunk_unpacker(HeadChunkUnpacker unpacker) { HeadUnpacker = std::move(unpacker); }

const char* restore_link_target(const DirNode& dir)
{
    const std::lock_guard guard(LinkTargetsLock);
    const auto found = LinkTargets.find(&dir);
    return found == LinkTargets.end() ? nullptr : found->second;
}

StreamReadingCounters stream_reading_counters()
{
    StreamReadingCounters counters = S.counters;
    counters.shift = S.shift;
    return counters;
}

}  // namespace engine
