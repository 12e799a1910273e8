// The Unpacker's process, its pump, its job and the chunk unpacking.
#include "engine/unpacker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/error_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "engine/backup_stream.h"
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

    // The job.
    core::BufferRing* in = nullptr;
    core::BufferRing* out = nullptr;
    exec::MsgPort* readerPort = nullptr;
    exec::MsgPort* writerPort = nullptr;
    BigSize inPos;                     // bytes taken from the Reader's ring, headers included
    BigSize outPos;                    // bytes given to the Writer's ring, headers included
    std::uint64_t remaining = 0;       // PackedStream bytes of the current entry still to come
    std::uint64_t drop = 0;            // bytes of a skipped entry still to drop
    bool limitSet = false;
    std::uint64_t limit = 0;           // output position at which the current entry is complete
    StreamRecordHeaderCollector header;
    FileNode* file = nullptr;          // the current entry, for names in error reports
    DirNode* dir = nullptr;
    ULONG entryId = 0;
    bool entrySkipped = false;         // the current entry is dropped at the Writer already
    WORD compressed = 0;
    ULONG fill = 0;                    // bytes in the input buffer
    bool releasedInCall = false;       // the drives went to DOS in this UnpackChunks call
    char errorText[xpk::XPKERRMSGSIZE] = {};
};

UnpackerState S;
TaskPooledBuffer InputBuffer;
TaskPooledBuffer DecryptedBuffer;
TaskPooledBuffer DecompressedBuffer;
ChunkUnpackCall UnpackCall = nullptr;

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

LONG report_code(LONG code, const BigSize* position)
{
    take_error_text(code);
    return UnpackerReportError(S.errorText, code, position);
}

// One XPK call of a chunk, with the password and the drive questions it may
// need. 0, 9 (listed: the entry is lost) or negative.
LONG unpack_call(std::span<const UBYTE> in, std::span<UBYTE> out, bool withPassword, ULONG* length,
                 const BigSize* position)
{
    for (;;) {
        S.errorText[0] = '\0';
        *length = 0;
        const char* password = withPassword ? S.password : nullptr;
        const std::span<char> error(S.errorText);
        const LONG result = UnpackCall ? UnpackCall(in, out, password, length, error)
                                       : call_xpk_chunk(in, out, nullptr, password, length, error);
        if (result == 0) {
            if (*length > out.size()) {
                const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
                return r < 0 ? r : kSkipEntry;
            }
            return 0;
        }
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

// One complete chunk to its plain bytes in *plain.
LONG unpack_chunk(std::span<const UBYTE> chunk, bool compressed, bool decrypt, std::span<const UBYTE>* plain,
                  const BigSize* position)
{
    std::span<const UBYTE> packed = chunk;
    ULONG length = 0;
    if (decrypt) {
        const std::span<UBYTE> room(DecryptedBuffer.data, kUnpackerOutputSize);
        if (const LONG r = unpack_call(chunk, room, true, &length, position); r != 0)
            return r;
        *plain = room.first(length);
        if (compressed) {
            // The decrypted bytes are a compressed chunk with its own length
            // word, which must lie inside them.
            const ULONG inner = length >= kChunkLengthWordSize ? length_word(DecryptedBuffer.data) : 0;
            if (length < kChunkLengthWordSize || inner < kMinChunkLength || inner > kMaxCompressedChunkLength ||
                inner + kChunkLengthWordSize > length) {
                const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
                return r < 0 ? r : kSkipEntry;
            }
            packed = std::span<const UBYTE>(DecryptedBuffer.data + kChunkLengthWordSize, inner);
        }
    }
    if (compressed) {
        const std::span<UBYTE> room(DecompressedBuffer.data, kUnpackerOutputSize);
        if (const LONG r = unpack_call(packed, room, false, &length, position); r != 0)
            return r;
        *plain = room.first(length);
    }
    if (plain->size() > kChunkInputSize) {
        // No chunk stands for more input bytes than this.
        const LONG r = report_code(xpk::XPKERR_CORRUPTPKD, position);
        return r < 0 ? r : kSkipEntry;
    }
    return 0;
}

LONG unpack_chunks(ULONG* fill, const UBYTE* data, ULONG length, BigSize* inPos, BigSize* outPos, bool compressed,
                   bool decrypt)
{
    UBYTE* input = InputBuffer.data;
    while (length > 0) {
        if (!compressed && !decrypt && *fill == 0) {
            // Plain bytes need no staging.
            core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(length));
            return UnpackerPutOutput(data, length, outPos);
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
            if (const LONG r = UnpackerPutOutput(input, n, outPos); r < 0)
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
            std::span<const UBYTE> plain;
            if (const LONG r = unpack_chunk({input + at + kChunkLengthWordSize, n}, compressed, decrypt, &plain, inPos);
                r != 0) {
                *fill = 0;
                core::BigSizeAddInt(inPos, inPos, static_cast<LONG>(length));
                return r;
            }
            if (const LONG r = UnpackerPutOutput(plain.data(), static_cast<ULONG>(plain.size()), outPos); r < 0)
                return r;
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
// the Writer drops what it has of it.
LONG abandon_entry()
{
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
        // Bytes of a chunk that never completed: the entry's data are damaged.
        S.fill = 0;
        if (const LONG r = report_code(xpk::XPKERR_TRUNCATED, &S.inPos); r < 0)
            return r;
    }
    if (S.limitSet && count_of(S.outPos) != S.limit && !S.entrySkipped) {
        // It gave less than its header announced.
        S.entrySkipped = true;
        if (const LONG r = skip_entry_id(S.entryId); r < 0)
            return r;
    }
    S.limitSet = false;
    return 0;
}

// A complete header: the entry's node, its unpacked length, the header on to
// the Writer.
LONG begin_entry()
{
    StreamRecordHeader head = S.header.header();
    S.header.reset();
    S.remaining = count_of(head.length);  // 0 for a negative or unknown length
    S.entryId = head.node;
    S.entrySkipped = false;
    S.fill = 0;
    std::uint64_t length = 0;
    if (head.nodeType < 0) {
        S.dir = nullptr;
        S.file = find_restore_file(head.node);
        if (!S.file) {
            S.drop += S.remaining;
            S.remaining = 0;
            S.compressed = 0;
            const LONG answer = ask_once(S.link, core::TaskRequest::UnpackerInternalError,
                                         reinterpret_cast<TaskArg>(kUnknownEntryText), 0, 0);
            return answer < 0 ? answer : 0;
        }
        S.compressed = (S.file->status & selection::kFileStoredPacked) ? 1 : 0;
        length = file_data_bytes(*S.file);
    } else {
        S.file = nullptr;
        S.dir = find_restore_dir(head.node);
        S.compressed = 0;
    }
    head.length = big_of(length);
    UBYTE bytes[kStreamRecordHeaderSize];
    encode_stream_record_header(bytes, head);
    S.limitSet = false;
    if (const LONG r = UnpackerPutOutput(bytes, sizeof bytes, &S.outPos); r < 0)
        return r;
    S.limit = count_of(S.outPos) + length;
    S.limitSet = true;
    return 0;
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
            if (r == kSkipEntry)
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
// Reader hears EntryDone.
LONG skip_for_reader()
{
    S.skipAsked = false;
    const ULONG id = S.skipNode;
    S.skipNode = 0;
    if (!(S.entrySkipped && id == S.entryId))
        if (const LONG r = skip_entry_id(id); r < 0)
            return r;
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
    S.skipAsked = false;
    S.skipNode = 0;
    S.decryption = false;
    S.encryptionKnown = false;
    wipe(S.password, sizeof S.password);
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
    wipe(S.password, sizeof S.password);
    xpk::wipe_cipher_key_cache();
    return settle_job(S.link, result, core::TaskRequest::UnpackerGaveUp);
}

void release_process()
{
    release_buffers();
    wipe(S.password, sizeof S.password);
}

}  // namespace

void set_unpacker_unpack_call(ChunkUnpackCall call) { UnpackCall = call; }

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
