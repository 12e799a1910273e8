// The Packer's process, its pump, its job and the reposition.
#include "engine/packer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/server.h"
#include "core/settings_values.h"
#include "core/shared_words.h"
#include "engine/backup_stream.h"
#include "engine/progress_pace.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/sender.h"
#include "engine/worker_support.h"
#include "platform/dos/files.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"
#include "selection/job_header.h"

namespace engine {

PackerModeFlagsRecord PackerModeFlags;

namespace {

using core::TaskArg;
using core::TaskMessage;
using core::code_of;
using selection::FileNode;

// Pump results, by the numbers its callers test.
constexpr LONG kCancel = code_of(core::PumpResult::Cancel);
constexpr LONG kSkipEntry = code_of(core::PumpResult::StreamBreak);

constexpr const char* kNoDataLeftLine = "PackerDoWork: No Data left (Mode 4)!\n";

enum class Mode { HeaderPart = 1, DataPart = 2, TrailingPart = 3, Finished = 4 };

struct PackerState {
    WorkerLink link;                     // its held slot: the PackerCounters the user interface still holds

    // Set by the pump.
    bool endOfData = false;              // EndOfData from the Sender
    bool sectionBreak = false;           // SectionBreak from the Sender
    bool continued = false;              // Continue from the Receiver
    bool reposition = false;             // Reposition from the Receiver
    std::uint64_t target = 0;            // its output position
    bool repositionDone = false;         // RepositionDone from the Sender
    bool correction = false;             // SizeCorrection from the Sender
    FileNode* corrected = nullptr;

    // The job.
    core::BufferRing* in = nullptr;
    core::BufferRing* out = nullptr;
    selection::BackupJob* job = nullptr;
    exec::MsgPort* senderPort = nullptr;
    exec::MsgPort* receiverPort = nullptr;
    Mode mode = Mode::HeaderPart;
    BigSize inPos;
    BigSize outPos;
    BigSize skip;
    ULONG fill = 0;
    StreamEntryState entries;
    bool haveRecord = false;             // a data-part record is in progress
    std::uint64_t remaining = 0;         // its bytes still to come
    std::uint64_t consumed = 0;          // its bytes taken
    WORD compress = 0;
    ULONG recordCount = 0;               // records given since the data part began, this pass
    ULONG recordsStored = 0;             // the most records any pass of this job has given
    ULONG trailing = 0;                  // trailing header bytes taken
    bool headerEndSet = false;
    std::uint64_t headerEnd = 0;         // output position where the leading header part ends
    bool breakHandled = false;
    ProgressPace pace;                   // of the counters that need not arrive
    bool countersPending = false;        // newer counters than the ones sent wait in pendingIn, pendingOut
    BigSize pendingIn;
    BigSize pendingOut;
};

PackerState P;
PackedStream Stream;
ChunkPackCall PackCall = nullptr;
std::unique_ptr<ChunkPool> Pool;  // the chunk pool while the process runs, when packing is on

// A command to a neighbour; false when out of memory or nobody is there.
bool send_command(exec::MsgPort* to, core::TaskCommand command, const BigSize* position = nullptr)
{
    if (!to)
        return false;
    TaskMessage* message = core::AllocTaskMessage(P.link.port);
    if (!message)
        return false;
    message->command = code_of(command);
    if (position)
        message->positionA = *position;
    put_own(P.link, to, message);
    return true;
}

// Notification 5; only one is out at a time, and one per progress interval:
// the newest values wait for the next, or for a request. A final report
// always goes.
void send_counters(const BigSize& input, const BigSize& output, bool forced)
{
    if (!forced && (P.link.held || !progress_due(P.pace))) {
        P.countersPending = true;
        P.pendingIn = input;
        P.pendingOut = output;
        return;
    }
    TaskMessage* message = core::AllocTaskMessage(P.link.port);
    if (!message)
        return;
    P.countersPending = false;
    progress_sent(P.pace);
    message->command = code_of(core::TaskNotification::PackerCounters);
    message->positionA = input;
    message->positionB = output;
    P.link.held = message;
    put_own(P.link, engine::NotificationPort, message);
}

// Before a request: the user sees the figures where the job stands.
LONG flush_counters()
{
    if (P.countersPending)
        send_counters(P.pendingIn, P.pendingOut, true);
    return 0;
}

// A size correction is acknowledged whatever the Packer is doing: the Sender
// waits for SizeCorrectionDone before it takes any other command.
LONG acknowledge_correction()
{
    if (!P.correction)
        return 0;
    P.correction = false;
    if (P.haveRecord && P.entries.record == StreamRecordKind::FileData && P.entries.file == P.corrected) {
        // The node holds the corrected size already; reading it again keeps
        // the record right even when its old size was never seen.
        exec::Forbid();
        const std::uint64_t total = file_data_bytes(*P.corrected);
        exec::Permit();
        P.remaining = total > P.consumed ? total - P.consumed : 0;
    }
    P.corrected = nullptr;
    return send_command(P.senderPort, core::TaskCommand::SizeCorrectionDone) ? 0
                                                                           : code_of(core::PumpResult::OutOfMemory);
}

// Runs the pump, waiting, until `done` holds; corrections are answered meanwhile.
template <typename Done>
LONG pump_until(Done done)
{
    for (;;) {
        const LONG result = PackerCheckMessages();
        if (result < 0)
            return result;
        if (const LONG r = acknowledge_correction(); r < 0)
            return r;
        if (done())
            return 0;
        if (result == 0)
            wait_for_work(P.link);
    }
}

LONG write_out(const UBYTE* data, ULONG length)
{
    ULONG written = 0;
    for (;;) {
        written = core::BufferRingWrite(data, length, written, P.out);
        if (written == length)
            return 0;
        const LONG result = PackerCheckMessages();
        if (result < 0)
            return result;
        if (P.reposition)
            return 0;
        if (result == 0)
            wait_for_work(P.link);
    }
}

void copy_error_text(std::string_view text)
{
    const std::size_t n = std::min(text.size(), sizeof Stream.errorText - 1);
    std::memcpy(Stream.errorText, text.data(), n);
    Stream.errorText[n] = '\0';
}

void setup_stream_output()
{
    Stream.output.write = write_out;
    Stream.output.packFailed = [](LONG code, const char* text) -> LONG {
        const LONG answer =
            ask_with_cancel_question(P.link, core::TaskRequest::PackerError, code, reinterpret_cast<TaskArg>(text), 0);
        return answer < 0 ? answer : 0;
    };
    Stream.output.counters = [](const BigSize& input, const BigSize& output) { send_counters(input, output, false); };
    Stream.output.repositionPending = [] { return P.reposition; };
    Stream.pack = PackCall ? PackCall : call_xpk_chunk;
    Stream.headerEnd = &PackedHeaderLength;
}

LONG header_bytes(const UBYTE* data, ULONG length, bool flush)
{
    return PackChunk(Stream, &P.fill, data, length, &P.inPos, &P.outPos, 0, 1, 1, flush ? 1 : 0, &P.skip);
}

// The record in progress ends: its last staged bytes go out as a chunk.
LONG end_record()
{
    if (!P.haveRecord || P.fill == 0)
        return 0;
    return PackChunk(Stream, &P.fill, nullptr, 0, &P.inPos, &P.outPos, P.compress, 1, 0, 1, &P.skip);
}

// More data-part bytes than the records account for: the job cannot go on.
LONG report_overflow()
{
    for (;;) {
        if (const LONG r = ask_once(P.link, core::TaskRequest::PackerControlOverflow, 0, 0, 0); r < 0)
            return r;
        const LONG answer = ask_once(P.link, core::TaskRequest::CancelQuestion, 0, 0, 0);
        if (answer < 0)
            return answer;
        if (answer == kCancel)
            return code_of(core::PumpResult::Stop);
    }
}

// The next record while chunks before it are still on the chunk pool: its
// output position, and the stored size of the file that ended, go into the
// nodes once those chunks are out. Until then they read unknown, so that a
// reposition meanwhile restarts from a record before them.
LONG next_record_behind_pending(BigSize* length, WORD* compress)
{
    const StreamEntryState before = P.entries;
    BigSize unknown;
    core::BigSizeSetUnknown(&unknown);
    if (NextStreamEntry(&P.entries, length, compress, &P.inPos, &unknown, 0) == kNoRecordLeft) {
        P.haveRecord = false;
        return report_overflow();
    }
    FileNode* ended = before.record == StreamRecordKind::FileData ? before.file : nullptr;
    BigSize* started = nullptr;
    switch (P.entries.record) {
    case StreamRecordKind::Volume:
        started = &P.entries.volume->outputPosition;
        break;
    case StreamRecordKind::Directory:
        started = &P.entries.dir->outputPosition;
        break;
    case StreamRecordKind::FileHead:
        started = &P.entries.file->outputPosition;
        break;
    default:
        break;
    }
    AtPackedOutputPosition(Stream, &P.outPos, [ended, started](const BigSize& at) {
        exec::Forbid();
        if (ended)
            core::BigSizeSub(&ended->storedSize, &at, &ended->outputPosition);
        if (started)
            core::store_shared_position(started, at);  // the Receiver's floppy index reads it as we go
        exec::Permit();
    });
    return 0;
}

LONG next_record()
{
    if (const LONG r = end_record(); r < 0)
        return r;
    if (P.reposition)
        return 0;  // nothing more is stored into the nodes: the positions are made again
    BigSize length;
    WORD compress = 0;
    if (!PackedChunksPending(Stream)) {
        if (NextStreamEntry(&P.entries, &length, &compress, &P.inPos, &P.outPos, 0) == kNoRecordLeft) {
            P.haveRecord = false;
            return report_overflow();
        }
    } else if (const LONG r = next_record_behind_pending(&length, &compress); r != 0) {
        return r;
    }
    P.haveRecord = true;
    P.remaining = count_of(length);
    P.consumed = 0;
    P.compress = compress;
    ++P.recordCount;
    P.recordsStored = std::max(P.recordsStored, P.recordCount);
    return 0;
}

LONG data_bytes(const UBYTE* data, ULONG n)
{
    while (n > 0 && !P.reposition) {
        if (P.haveRecord && P.remaining > 0) {
            const auto k = static_cast<ULONG>(std::min<std::uint64_t>(P.remaining, n));
            if (const LONG r = PackChunk(Stream, &P.fill, data, k, &P.inPos, &P.outPos, P.compress, 1, 0, 0, &P.skip);
                r < 0)
                return r;
            P.remaining -= k;
            P.consumed += k;
            data += k;
            n -= k;
            continue;
        }
        if (const LONG r = next_record(); r < 0)
            return r;
    }
    return 0;
}

void start_data_part()
{
    P.mode = Mode::DataPart;
    P.headerEnd = count_of(P.outPos);
    P.headerEndSet = true;
    P.entries = StreamEntryState{};
    P.entries.volumes = P.job->header.volumeList;
    P.haveRecord = false;
    P.recordCount = 0;
}

void debug_line(const char* text)
{
    auto* self = static_cast<exec::Process*>(exec::FindTask(nullptr));
    if (self && self->pr_COS)
        dos::FPuts(self->pr_COS, text);
}

LONG take_buffer(const UBYTE* data, ULONG n)
{
    const ULONG info = Stream.headerPartLength;
    switch (P.mode) {
    case Mode::Finished:
        debug_line(kNoDataLeftLine);
        return 0;
    case Mode::HeaderPart: {
        const std::uint64_t at = count_of(P.inPos);
        if (at + n < info)
            return header_bytes(data, n, false);
        const auto k = static_cast<ULONG>(info - at);
        if (const LONG r = header_bytes(data, k, true); r < 0 || P.reposition)
            return r;
        start_data_part();
        return data_bytes(data + k, n - k);
    }
    case Mode::TrailingPart: {
        if (P.trailing + n < info) {
            P.trailing += n;
            return header_bytes(data, n, false);
        }
        const ULONG k = info - P.trailing;
        P.trailing = info;
        P.mode = Mode::Finished;  // anything behind the trailing header part is dropped
        return header_bytes(data, k, true);
    }
    case Mode::DataPart:
        return data_bytes(data, n);
    }
    return 0;
}

// The end of the data part: the last record ends, the last file gets its
// stored size, and the break's positions go into the JobHeader that the
// Sender writes next.
LONG carry_out_section_break()
{
    if (P.mode == Mode::DataPart) {
        if (const LONG r = end_record(); r < 0)
            return r;
        if (const LONG r = DrainPackedChunks(Stream, &P.outPos, &P.skip); r < 0)
            return r;
        if (P.reposition)
            return 0;
        if (P.haveRecord && P.remaining == 0) {
            BigSize length;
            WORD compress = 0;
            NextStreamEntry(&P.entries, &length, &compress, &P.inPos, &P.outPos, 0);
            P.haveRecord = false;
        }
    }
    exec::Forbid();
    P.job->header.breakOutput = P.outPos;
    P.job->header.breakInput = P.inPos;
    exec::Permit();
    send_counters(P.inPos, P.outPos, true);
    core::BufferRingFinishWrite(P.out);
    if (!send_command(P.receiverPort, core::TaskCommand::SectionBreak))
        return code_of(core::PumpResult::OutOfMemory);
    P.continued = false;
    if (const LONG r = pump_until([] { return P.continued || P.reposition; }); r < 0)
        return r;
    if (P.reposition) {
        P.sectionBreak = false;
        return 0;
    }
    P.breakHandled = true;
    P.trailing = 0;
    if (!send_command(P.senderPort, core::TaskCommand::Continue))
        return code_of(core::PumpResult::OutOfMemory);
    P.mode = Mode::TrailingPart;
    return 0;
}

// Where the stream is made again from: the last head record whose output
// position lies before the target, among the records this job has passed.
void find_restart_record(std::uint64_t target, std::uint64_t* restart)
{
    StreamEntryState at{};
    at.volumes = P.job->header.volumeList;
    BigSize length, in, out;
    WORD compress = 0;
    if (NextStreamEntry(&at, &length, &compress, &in, &out, 1) == kNoRecordLeft) {
        *restart = 0;
        P.skip = big_of(target);
        return;
    }
    struct Remembered {
        StreamEntryState state;
        BigSize length, in, out;
        WORD compress = 0;
        ULONG index = 0;
    } kept{at, length, in, out, compress, 0};
    ULONG index = 0;
    while (index + 1 < P.recordsStored) {
        StreamEntryState next = at;
        if (NextStreamEntry(&next, &length, &compress, &in, &out, 1) == kNoRecordLeft)
            break;
        if (core::BigSizeIsUnknown(&out) || count_of(out) == 0 || count_of(out) >= target)
            break;
        at = next;
        ++index;
        if (at.record != StreamRecordKind::FileData)
            kept = Remembered{at, length, in, out, compress, index};
    }
    *restart = count_of(kept.in);
    P.skip = big_of(target - count_of(kept.out));
    P.mode = Mode::DataPart;
    P.entries = kept.state;
    P.haveRecord = true;
    P.remaining = count_of(kept.length);
    P.consumed = 0;
    P.compress = kept.compress;
    P.inPos = kept.in;
    P.outPos = kept.out;
    P.recordCount = kept.index + 1;
}

// The Receiver asks for the PackedStream again from P.target.
LONG reposition()
{
    DropPackedChunks(Stream);
    P.endOfData = P.sectionBreak = P.reposition = false;
    P.breakHandled = false;
    P.mode = Mode::HeaderPart;
    P.inPos = P.outPos = P.skip = BigSize{};
    P.fill = 0;
    P.haveRecord = false;
    P.trailing = 0;
    core::BufferRingReset(P.out);
    std::uint64_t restart = 0;
    if (!P.headerEndSet || P.target < P.headerEnd)
        P.skip = big_of(P.target);
    else
        find_restart_record(P.target, &restart);
    P.repositionDone = false;
    const BigSize from = big_of(restart);
    if (!send_command(P.senderPort, core::TaskCommand::Reposition, &from))
        return code_of(core::PumpResult::OutOfMemory);
    if (const LONG r = pump_until([] { return P.repositionDone; }); r < 0)
        return r;
    if (!send_command(P.receiverPort, core::TaskCommand::RepositionDone))
        return code_of(core::PumpResult::OutOfMemory);
    return 0;
}

// One XPK call on a byte with the job's method, repeated while the user
// answers its error with retry: a method that cannot be used at all
// (unknown, FEAL, a cipher that is none, a cipher as compressor) is told at
// the start of the job with the XPK layer's text, not at the first chunk.
LONG probe_method(const char* method, const char* password)
{
    const UBYTE probe = 0;
    UBYTE output[512];
    for (;;) {
        ULONG length = 0;
        Stream.errorText[0] = '\0';
        const LONG result = Stream.pack({&probe, 1}, std::span<UBYTE>(output), method, password, &length,
                                        std::span<char>(Stream.errorText));
        if (result == 0)
            return 0;
        if (Stream.errorText[0] == '\0')
            copy_error_text(xpk::xpk_error_text(result));
        if (const LONG answer = Stream.output.packFailed(result, Stream.errorText); answer < 0)
            return answer;
    }
}

LONG check_methods()
{
    if (Stream.packingOn)
        if (const LONG r = probe_method(Stream.compressionMethod, nullptr); r < 0)
            return r;
    if (Stream.encryptAll || Stream.encryptHeaderOnly)
        if (const LONG r = probe_method(Stream.cipherMethod, Stream.password); r < 0)
            return r;
    return 0;
}

void copy_method(char (&to)[kMethodNameSize], const std::array<char, core::kXpkMethodSize>& from)
{
    const std::size_t n = strnlen(from.data(), std::min(from.size(), kMethodNameSize - 1));
    std::memcpy(to, from.data(), n);
    std::fill(to + n, to + kMethodNameSize, '\0');
}

void release_stream_buffers()
{
    Stream.staging.release();
    Stream.compression.release();
    Stream.encryption.release();
}

// The job's end: nothing of the password stays behind.
void forget_password()
{
    wipe_packed_stream_password(Stream);
    xpk::wipe_cipher_key_cache();
}

void reset_job_state()
{
    P.endOfData = P.sectionBreak = P.continued = P.reposition = P.repositionDone = false;
    P.correction = false;
    P.corrected = nullptr;
    P.mode = Mode::HeaderPart;
    P.inPos = P.outPos = P.skip = BigSize{};
    P.fill = 0;
    P.entries = StreamEntryState{};
    P.haveRecord = false;
    P.remaining = P.consumed = 0;
    P.compress = 0;
    P.recordCount = P.recordsStored = 0;
    P.trailing = 0;
    P.headerEndSet = false;
    P.headerEnd = 0;
    P.breakHandled = false;
}

bool run_job()
{
    P.endOfData = false;
    const LONG result = PackerDoWork();
    DropPackedChunks(Stream);
    forget_password();
    return settle_job(P.link, result, core::TaskRequest::PackerGaveUp);
}

void release_process()
{
    DropPackedChunks(Stream);
    Stream.pool = nullptr;
    Pool.reset();
    Stream.spare.clear();
    Stream.staged.reset();
    Stream.spareGroups.clear();
    release_stream_buffers();
    forget_password();
}

}  // namespace

void set_packer_pack_call(ChunkPackCall call) { PackCall = call; }

LONG PackerCheckMessages()
{
    for (;;) {
        TaskMessage* message = next_message(P.link, P.link.paused);
        if (!message)
            return 0;
        switch (message->command) {
        case code_of(core::TaskCommand::EndOfData):
            P.endOfData = true;
            break;
        case code_of(core::TaskCommand::SectionBreak):
            P.sectionBreak = true;
            break;
        case code_of(core::TaskCommand::Continue):
            P.continued = true;
            break;
        case code_of(core::TaskCommand::Reposition):
            P.target = count_of(message->positionA);
            P.reposition = true;
            break;
        case code_of(core::TaskCommand::RepositionDone):
            // What the Sender sent before it restarted belongs to the old pass.
            P.repositionDone = true;
            P.sectionBreak = P.endOfData = false;
            break;
        case code_of(core::TaskCommand::SizeCorrection):
            P.correction = true;
            P.corrected = reinterpret_cast<FileNode*>(message->argument1);
            break;
        default:
            break;
        }
        if (const LONG result = take_common_message(P.link, message); result != 0)
            return result;
    }
}

LONG PackerDoWork()
{
    P.in = SenderRing;
    P.out = ReceiverRing;
    P.job = CurrentBackupJob;
    P.senderPort = WorkerCommandPort[code_of(core::Worker::Sender)];
    P.receiverPort = WorkerCommandPort[code_of(core::Worker::Receiver)];
    if (!P.in || !P.out || !P.job || !P.senderPort || !P.receiverPort)
        return kPackerNoPipeline;
    reset_job_state();
    exec::Forbid();
    Stream.headerPartLength = P.job->header.infoSize;
    exec::Permit();
    PackedHeaderLength = HeaderLength{};
    std::memset(Stream.password, 0, sizeof Stream.password);
    if (Stream.encryptAll || Stream.encryptHeaderOnly) {
        std::memcpy(Stream.password, engine::BackupPassword,
                    strnlen(engine::BackupPassword, core::kPasswordSize - 1));
        xpk::reset_cipher_run_salt();  // one salt per job: a chunk made again is the same bytes
    }
    if (const LONG r = check_methods(); r < 0)
        return r;

    for (;;) {
        const LONG index = core::BufferRingNextFull(P.in);
        if (index >= 0) {
            const LONG r = PackerCheckMessages();
            if (r < 0)
                return r;
            if (!P.reposition) {
                if (const LONG taken = take_buffer(P.in->buffers[index], static_cast<ULONG>(P.in->readLength));
                    taken < 0)
                    return taken;
            }
        } else if (P.endOfData) {
            if (const LONG r = DrainPackedChunks(Stream, &P.outPos, &P.skip); r < 0)
                return r;
            if (P.reposition)
                continue;
            core::BufferRingFinishWrite(P.out);
            send_counters(P.inPos, P.outPos, true);
            if (!send_command(P.receiverPort, core::TaskCommand::EndOfData))
                return code_of(core::PumpResult::OutOfMemory);
            if (const LONG r = pump_until([] { return P.reposition; }); r < 0)
                return r;
            P.endOfData = P.sectionBreak = false;
        } else if (P.sectionBreak && !P.breakHandled) {
            if (const LONG r = carry_out_section_break(); r < 0)
                return r;
        } else {
            const LONG r = PackerCheckMessages();
            if (r < 0)
                return r;
            if (r == 0 && !P.reposition && !P.correction && !P.endOfData && !(P.sectionBreak && !P.breakHandled))
                wait_for_work(P.link);
        }
        if (const LONG r = acknowledge_correction(); r < 0)
            return r;
        if (P.reposition) {
            if (const LONG r = reposition(); r < 0)
                return r;
        }
    }
}

void PackerTask()
{
    P = PackerState{};
    PackedHeaderLength = HeaderLength{};
    P.link.pump = PackerCheckMessages;
    P.link.flush = flush_counters;
    P.link.answers = kRetryIgnoreCancelAnswers;
    P.link.streamBreak = kSkipEntry;
    P.link.streamBreakAnswers = true;

    const core::SettingsValues& settings = core::Settings;
    const UBYTE mode = settings.compressionMode;
    Stream.packingOn = mode >= static_cast<UBYTE>(core::CompressionMode::Fast) && mode < core::kCompressionModeCount;
    if (Stream.packingOn)
        copy_method(Stream.compressionMethod, settings.xpkMethods[mode]);
    const bool password = engine::BackupPassword[0] != '\0';
    Stream.encryptAll = password && engine::EncryptBackup;
    Stream.encryptHeaderOnly = password && !engine::EncryptBackup;
    if (password)
        copy_method(Stream.cipherMethod, settings.xpkMethods[core::kEncryptionMethodIndex]);
    PackerModeFlags.dataEncryption = Stream.encryptAll ? 1 : 0;
    PackerModeFlags.headerEncryptionOnly = Stream.encryptHeaderOnly ? 1 : 0;
    PackingOn = Stream.packingOn;
    setup_stream_output();
    Stream.pool = nullptr;
    if (Stream.packingOn && chunk_threads() > 1) {
        Pool = std::make_unique<ChunkPool>(chunk_threads());
        // What waits in the Receiver's ring goes out while the Packer waits for a chunk.
        Pool->set_before_wait([] {
            if (P.out)
                core::BufferRingWakeConsumer(P.out);
        });
        Stream.pool = Pool.get();
    }

    if (!open_worker_link(P.link)) {
        release_process();
        return;
    }
    join_ring(P.link, SenderRing, RingSide::Consumer);
    join_ring(P.link, ReceiverRing, RingSide::Producer);
    if (!AllocPackedStreamBuffers(Stream)) {
        release_process();
        close_worker_link(P.link);
        return;  // without a start report: the server sees the start fail
    }
    report_worker_started(P.link, core::Worker::Packer);

    serve_commands(P.link, run_job);
    end_worker(P.link, core::Worker::Packer, release_process);
}

}  // namespace engine
