// The Writer's work on one file: its data written or compared, its end, free
// names, and the links at the end of a job. With packet I/O the data go
// through two buffers of kPacketBufferSize bytes and DOS packets, one out at
// a time, so that the file system writes one buffer (or, in a compare, reads
// the next one ahead) while the Writer fills or compares the other; without
// it, through one buffer of kTransferSize bytes with plain Reads and Writes.
#include "engine/restore_files.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/partition_restore.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "platform/dos/attributes.h"
#include "platform/dos/confined.h"
#include "platform/dos/dos_object.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/dos/packets.h"
#include "platform/exec/ports.h"

namespace engine {

using namespace writer;
using selection::FileNode;

namespace writer {

void Descrambler::seed(const struct dos::DateStamp& date)
{
    state = static_cast<std::uint32_t>(date.ds_Days) * 1440u * 3000u + static_cast<std::uint32_t>(date.ds_Minute) * 3000u +
            static_cast<std::uint32_t>(date.ds_Tick);
}

UBYTE Descrambler::next()
{
    state = state * 1103515245u + 12345u;
    return static_cast<UBYTE>(state >> 16);
}

bool start_transfers()
{
    Transfers& t = W.transfers;
    t = Transfers{};
    t.packets = core::Settings.packetIo != 0;
    t.size = t.packets ? kPacketBufferSize : kTransferSize;
    try {
        t.area.assign(t.packets ? kPacketAreaSize : kTransferSize + 32, 0);
    } catch (const std::bad_alloc&) {
        t = Transfers{};
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(t.area.data());
    t.buffers[0] = t.area.data() + (32 - address % 32) % 32;
    t.buffers[1] = t.packets ? t.buffers[0] + kPacketBufferSize : nullptr;
    if (t.packets) {
        t.packetPort = exec::CreateMsgPort();
        t.packet = static_cast<dos::StandardPacket*>(dos::AllocDosObject(dos::DOS_STDPKT, nullptr));
        if (!t.packetPort || !t.packet) {
            end_transfers();
            return false;
        }
    }
    return true;
}

void end_transfers()
{
    Transfers& t = W.transfers;
    drain_packet();
    dos::FreeDosObject(dos::DOS_STDPKT, t.packet);
    exec::DeleteMsgPort(t.packetPort);
    t = Transfers{};
}

void drain_packet()
{
    Transfers& t = W.transfers;
    while (t.inFlight) {
        if (exec::GetMsg(t.packetPort)) {
            t.inFlight = false;
            break;
        }
        engine::wake_ring_partners(W.link);
        exec::Wait(exec::port_signal(t.packetPort));
    }
    t.out = -1;
}

}  // namespace writer

namespace {

using core::TaskRequest;
using core::code_of;
using namespace selection;

constexpr LONG kCancel = code_of(core::PumpResult::Cancel);
constexpr LONG kSkipFile = code_of(core::PumpResult::SkipFile);
constexpr LONG kGaveUp = 1;  // write_buffer: the user gave the file up
constexpr std::size_t kUniqueNameLength = 30;
constexpr int kUniqueTrials = 99;

std::string_view text_of(const char* text, std::size_t size) { return {text, strnlen(text, size)}; }

std::string_view comment_of(const EntryState& entry)
{
    return entry.comment.empty() ? std::string_view{} : text_of(entry.comment.data(), entry.comment.size());
}

bool single_name(std::string_view name)
{
    return !name.empty() && name.size() < dos::kFibNameSize && name != "." && name != ".." &&
           name.find_first_of(std::string_view(":/\0", 3)) == std::string_view::npos;
}

// The part of target below the backed-up root, when target lies under it.
std::optional<std::string_view> below_root(std::string_view target, std::string_view rootName)
{
    while (rootName.size() > 1 && rootName.back() == '/')
        rootName.remove_suffix(1);
    if (rootName.empty() || target.size() < rootName.size() ||
        !dos::names_equal_nocase(target.substr(0, rootName.size()), rootName))
        return std::nullopt;
    std::string_view rest = target.substr(rootName.size());
    if (rootName.back() != ':') {
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;  // "Work:dir" does not hold "Work:dirt"
        if (!rest.empty())
            rest.remove_prefix(1);
    }
    return rest;
}

// rest as '/'-joined single names (a trailing '/' dropped), or nothing.
std::optional<std::string> checked_relative(std::string_view rest, bool flattened)
{
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.empty())
        return std::string{};
    std::string_view last;
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t slash = std::min(rest.find('/', at), rest.size());
        last = rest.substr(at, slash - at);
        if (!single_name(last))
            return std::nullopt;
        at = slash + 1;
    }
    // Flattened, every file of the volume went into the destination itself.
    return flattened ? std::string(last) : std::string(rest);
}

LinkField link_field_of(const EntryState& entry)
{
    return decode_link_field(std::span(reinterpret_cast<const UBYTE*>(entry.linkTarget), kLinkFieldSize));
}

LinkField link_field_of(const std::string& field)
{
    return decode_link_field(std::span(reinterpret_cast<const UBYTE*>(field.data()), field.size()));
}

// --- Requests -----------------------------------------------------------------------------

// The calls that set recorded metadata, by name (directories) or on the
// open file (files: no name is looked up again).
LONG set_comment(const char* path, const char* text) { return dos::SetComment(path, text); }
LONG set_comment(BPTR file, const char* text) { return dos::set_open_file_comment(file, text); }
LONG set_date(const char* path, const struct dos::DateStamp& date) { return dos::SetFileDate(path, &date); }
LONG set_date(BPTR file, const struct dos::DateStamp& date) { return dos::set_open_file_date(file, &date); }
LONG set_owner(const char* path, ULONG owner) { return dos::SetOwner(path, owner); }
LONG set_owner(BPTR file, ULONG owner) { return dos::set_open_file_owner(file, owner); }
LONG set_protection(const char* path, ULONG protection) { return dos::SetProtection(path, protection); }
LONG set_protection(BPTR file, ULONG protection) { return dos::set_open_file_protection(file, protection); }

// Sets the recorded metadata; the IoErr of the first call that failed, or 0.
template <typename Object>
LONG set_metadata(Object object, ULONG protection, const struct dos::DateStamp& date, std::string_view comment,
                  bool withComment, UWORD uid, UWORD gid)
{
    LONG error = 0;
    const auto note = [&error](LONG result) {
        if (!result && error == 0)
            error = dos::IoErr();
    };
    // In this order, because a recorded write protection would keep the
    // comment (an extended attribute) from being set after it.
    if (withComment) {
        const std::string text(comment);
        note(set_comment(object, text.c_str()));
    }
    note(set_date(object, date));
    if (uid != 0 || gid != 0) {
        // Only root may give a file away; a user's restore keeps the files its own.
        if (!set_owner(object, ULONG{uid} << 16 | gid) && dos::IoErr() != dos::ERROR_WRITE_PROTECTED)
            note(dos::DOSFALSE);
    }
    if (core::Settings.setArchiveFlags)
        protection |= dos::FIBF_ARCHIVE;
    note(set_protection(object, protection));
    return error;
}

// The first failure of the calls that set recorded metadata goes out as
// request RestoreProtectionError; the file still counts as restored.
LONG report_metadata_error(const char* shownPath, LONG error)
{
    if (error == 0)
        return 0;
    return report(TaskRequest::RestoreProtectionError, reinterpret_cast<TaskArg>(shownPath), error);
}

// --- Transfers ----------------------------------------------------------------------------

// The open file's handler and its argument, asked once per file. False with
// IoErr when the file is not open.
bool handler_of_file()
{
    Transfers& t = W.transfers;
    if (t.handlerFile != W.entry.file) {
        if (!dos::file_handler(W.entry.file, &t.handler, &t.handlerArgument))
            return false;
        t.handlerFile = W.entry.file;
    }
    return true;
}

// Sends the packet for buffer `index` of the open file.
void send_packet(LONG type, int index, ULONG length)
{
    Transfers& t = W.transfers;
    dos::DosPacket& dp = t.packet->sp_Pkt;
    t.out = index;
    t.outLength = length;
    if (!handler_of_file()) {
        dp.dp_Res1 = -1;  // as if the handler had refused it
        dp.dp_Res2 = dos::IoErr();
        return;
    }
    dp.dp_Type = type;
    dp.dp_Arg1 = t.handlerArgument;
    dp.dp_Arg2 = reinterpret_cast<exec::IPTR>(t.buffers[index]);
    dp.dp_Arg3 = length;
    dp.dp_Res1 = dp.dp_Res2 = 0;
    t.inFlight = true;
    dos::SendPkt(&dp, t.handler, t.packetPort);
}

// A packet of the file system's, waited for at once (DoPkt). Its result.
LONG transfer_at_once(LONG type, const UBYTE* data, ULONG length)
{
    if (!handler_of_file())
        return -1;
    const Transfers& t = W.transfers;
    return dos::DoPkt(t.handler, type, t.handlerArgument, reinterpret_cast<exec::IPTR>(data), length);
}

LONG write_at_once(const UBYTE* data, ULONG length) { return transfer_at_once(dos::ACTION_WRITE, data, length); }

// Sends the buffer's bytes to the file, at the offset they belong at. No
// hole is held back: the packet writes where the file stands.
void send_write(int index, ULONG length)
{
    EntryState& entry = W.entry;
    W.transfers.outAt = entry.written;
    entry.written += length;
    send_packet(dos::ACTION_WRITE, index, length);
}

// Waits until the packet is back, taking the task port before and after
// each wait: pause, abort and quit work meanwhile. 0, or negative to end
// the job (the packet may still be out: drain_packet).
LONG collect_packet()
{
    Transfers& t = W.transfers;
    const ULONG mask = W.link.waitMask | exec::port_signal(t.packetPort);
    while (t.inFlight) {
        if (const LONG result = WriterCheckMessages(); result < 0)
            return result;
        if (exec::GetMsg(t.packetPort)) {
            t.inFlight = false;
            break;
        }
        if (dos::run_packet_now(&t.packet->sp_Pkt))
            continue;  // no thread had begun it: done here, and back on the port
        engine::wake_ring_partners(W.link);
        exec::Wait(mask);
    }
    return 0;
}

// A failed write or hole asks RestoreWriteError; the same is tried again
// from where the file stood. 0 try again, kGaveUp, or negative.
LONG ask_write_error(LONG error)
{
    EntryState& entry = W.entry;
    const LONG answer = ask(TaskRequest::RestoreWriteError, reinterpret_cast<TaskArg>(entry.path.c_str()), error);
    if (answer < 0)
        return answer;
    if (answer == kSkipFile)
        return kGaveUp;
    if (answer == kCancel)
        if (const LONG ended = cancel_question(); ended < 0)
            return ended;
    return 0;
}

// The zeros held back become a hole: the file is made longer by them
// without writing them, and goes on behind them. No packet may be out.
// 0, kGaveUp, or negative.
LONG make_hole()
{
    EntryState& entry = W.entry;
    while (entry.hole > 0) {
        const auto end = static_cast<std::int64_t>(entry.written + entry.hole);
        if (dos::SetFileSize64(entry.file, end, dos::OFFSET_BEGINNING) == end &&
            dos::Seek64(entry.file, end, dos::OFFSET_BEGINNING) >= 0) {
            entry.written += entry.hole;
            entry.hole = 0;
            return 0;
        }
        if (const LONG result = ask_write_error(dos::IoErr()); result != 0)
            return result;
        dos::Seek64(entry.file, static_cast<std::int64_t>(entry.written), dos::OFFSET_BEGINNING);
    }
    return 0;
}

// Writes length bytes at data behind a hole held back, and waits for them:
// with packets as a packet done at once (nothing is left to overlap it
// with), else with Write. A write that fails part-way is written again from
// its start, after going back there. 0, kGaveUp, or negative.
LONG write_run(const UBYTE* data, ULONG length)
{
    EntryState& entry = W.entry;
    if (const LONG result = make_hole(); result != 0)
        return result;
    for (;;) {
        const LONG put = W.transfers.packets ? write_at_once(data, length)
                                             : dos::Write(entry.file, data, static_cast<LONG>(length));
        if (put == static_cast<LONG>(length)) {
            entry.written += length;
            return 0;
        }
        if (const LONG result = ask_write_error(put < 0 ? dos::IoErr() : dos::ERROR_DISK_FULL); result != 0)
            return result;
        if (dos::Seek64(entry.file, static_cast<std::int64_t>(entry.written), dos::OFFSET_BEGINNING) < 0) {
            // Where the file stands is not known: asked again rather than written twice.
            continue;
        }
    }
}

bool all_zero(const UBYTE* data, ULONG length)
{
    return length == 0 || (data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0);
}

// Whether a block of the file, whole and at its place, lies in the fill
// bytes at data that belong at `start`: the bytes that may become a hole.
bool holds_zero_block(const UBYTE* data, ULONG fill, std::uint64_t start)
{
    ULONG at = static_cast<ULONG>((kSparseBlockSize - start % kSparseBlockSize) % kSparseBlockSize);
    for (; at + kSparseBlockSize <= fill; at += kSparseBlockSize)
        if (all_zero(data + at, kSparseBlockSize))
            return true;
    return false;
}

// Writes what the current buffer holds, now. Whole blocks of zeros at their
// place in the file are held back as a hole, as cp --sparse=auto leaves
// them: a file of mostly zeros takes the room of its data only. 0, kGaveUp,
// or negative.
LONG write_buffer()
{
    Transfers& t = W.transfers;
    EntryState& entry = W.entry;
    const UBYTE* data = t.buffers[t.packets ? t.current : 0];
    const std::uint64_t start = entry.written + entry.hole;  // where the buffer's first byte belongs
    ULONG at = 0;
    ULONG runStart = 0;  // the data run not yet written: runStart .. at
    while (at < entry.fill) {
        const ULONG intoBlock = static_cast<ULONG>((start + at) % kSparseBlockSize);
        const ULONG n = std::min(entry.fill - at, kSparseBlockSize - intoBlock);
        if (intoBlock == 0 && n == kSparseBlockSize && all_zero(data + at, n)) {
            if (at > runStart)
                if (const LONG result = write_run(data + runStart, at - runStart); result != 0)
                    return result;
            entry.hole += n;
            runStart = at + n;
        }
        at += n;
    }
    if (at > runStart)
        if (const LONG result = write_run(data + runStart, at - runStart); result != 0)
            return result;
    entry.fill = 0;
    return 0;
}

// The file given up: nothing of it stays, an old file it was to replace does.
void give_up_file()
{
    EntryState& entry = W.entry;
    drain_packet();
    if (entry.file) {
        dos::Close(entry.file);
        entry.file = 0;
        if (!entry.writePath.empty())
            dos::DeleteFile(entry.writePath.c_str());
    }
    entry.gaveUp = true;
}

LONG restore_bytes(FileNode* node, const UBYTE* data, ULONG length)
{
    EntryState& entry = W.entry;
    Transfers& t = W.transfers;
    while (length > 0 && entry.file) {
        const ULONG n = std::min(length, t.size - entry.fill);
        std::memcpy(t.buffers[t.current] + entry.fill, data, n);
        entry.fill += n;
        data += n;
        length -= n;
        if (entry.fill < t.size)
            continue;
        if (t.packets) {
            // The other buffer's packet must be done before this one goes.
            if (const LONG result = WriterWaitPacket(node); result < 0)
                return result;
            if (!entry.file)
                break;  // given up
            // A packet is out while the other buffer fills. When the file
            // ends with this buffer nothing would fill the other first: it
            // would be waited for at once, and is written in place. So is a
            // buffer that holds a block of zeros, which may become a hole.
            const std::uint64_t size = count_of(node->size);
            const std::uint64_t start = entry.written + entry.hole;
            if (size > start + entry.fill && !holds_zero_block(t.buffers[t.current], entry.fill, start)) {
                if (const LONG result = make_hole(); result != 0) {
                    if (result < 0)
                        return result;
                    give_up_file();
                    break;
                }
                send_write(t.current, entry.fill);
                t.current ^= 1;
                entry.fill = 0;
                continue;
            }
        }
        const LONG result = write_buffer();
        if (result < 0)
            return result;
        if (result == kGaveUp)
            give_up_file();
    }
    return 0;
}

// The next bytes of the file on the volume into the current buffer (fill
// and offset set; none when it has delivered all). With packets the read
// asked for before is taken, and when it came back full the next one is
// sent at once. 0, or negative to end the job.
LONG next_volume_bytes()
{
    EntryState& entry = W.entry;
    Transfers& t = W.transfers;
    entry.offset = 0;
    entry.fill = 0;
    if (!t.packets) {
        const LONG got = dos::Read(entry.file, t.buffers[0], static_cast<LONG>(t.size));
        entry.fill = got > 0 ? static_cast<ULONG>(got) : 0;
        entry.volumeEnded = got < static_cast<LONG>(t.size);
        return 0;
    }
    if (t.out < 0) {
        entry.volumeEnded = true;  // the last read came back short: nothing was asked since
        return 0;
    }
    if (const LONG result = collect_packet(); result < 0)
        return result;
    const LONG got = t.packet->sp_Pkt.dp_Res1;
    t.current = t.out;
    t.out = -1;
    entry.fill = got > 0 ? static_cast<ULONG>(got) : 0;
    if (got == static_cast<LONG>(t.size))
        send_packet(dos::ACTION_READ, t.current ^ 1, t.size);
    else
        entry.volumeEnded = true;
    return 0;
}

// Compares with the file on the volume, buffer by buffer; never beyond what
// the volume delivered. The first difference ends the reading. 0, or
// negative to end the job.
LONG compare_bytes(FileNode* node, const UBYTE* data, ULONG length)
{
    EntryState& entry = W.entry;
    while (length > 0 && !(node->status & kFileContentsDiffer)) {
        if (entry.offset == entry.fill) {
            if (entry.volumeEnded || !entry.file) {
                node->status |= kFileContentsDiffer;  // the volume's copy is shorter
                return 0;
            }
            if (const LONG result = next_volume_bytes(); result < 0)
                return result;
            continue;
        }
        const ULONG n = std::min(length, entry.fill - entry.offset);
        if (std::memcmp(W.transfers.buffers[W.transfers.current] + entry.offset, data, n) != 0)
            node->status |= kFileContentsDiffer;
        entry.offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

LONG take_file_data(FileNode* node, const UBYTE* data, ULONG length)
{
    if (W.entry.gaveUp)
        return 0;
    if (!(node->status & kFileScrambled))
        return W.compareMode ? compare_bytes(node, data, length) : restore_bytes(node, data, length);
    UBYTE plain[4096];
    while (length > 0) {
        const ULONG n = std::min<ULONG>(length, sizeof plain);
        for (ULONG i = 0; i < n; ++i)
            plain[i] = static_cast<UBYTE>(data[i] - W.entry.descrambler.next());
        const LONG result = W.compareMode ? compare_bytes(node, plain, n) : restore_bytes(node, plain, n);
        if (result < 0)
            return result;
        data += n;
        length -= n;
    }
    return 0;
}

// --- Finishing ----------------------------------------------------------------------------

// An open file is closed once any packet still out on it is back.
void close_file()
{
    drain_packet();
    if (W.entry.file) {
        dos::Close(W.entry.file);
        W.entry.file = 0;
    }
}

LONG finish_restored_file(FileNode* node)
{
    EntryState& entry = W.entry;
    if (const LONG result = WriterWaitPacket(node); result < 0)
        return result;
    if (entry.file && entry.fill > 0) {
        // The last piece is waited for at once: a packet done in place.
        const LONG result = write_buffer();
        if (result < 0)
            return result;
        if (result == kGaveUp)
            give_up_file();
    }
    if (entry.file) {
        // Zeros at the end: the file is cut to its size, no longer written.
        const LONG result = make_hole();
        if (result < 0)
            return result;
        if (result == kGaveUp)
            give_up_file();
    }
    if (!entry.file) {
        node->status |= kFileNotWritten;
        ++W.counters.notWritten;
        return 0;
    }
    const BPTR file = entry.file;
    entry.file = 0;
    // The metadata go on the open file, the date after its last byte.
    const LONG metadataError = set_metadata(file, node->protection, node->date, comment_of(entry),
                                            node->commentLength != 0, node->ownerUid, node->ownerGid);
    if (!dos::Close(file)) {
        const LONG error = dos::IoErr();
        dos::DeleteFile(entry.writePath.c_str());
        node->status |= kFileNotWritten;
        ++W.counters.notWritten;
        return report(TaskRequest::RestoreWriteError, reinterpret_cast<TaskArg>(entry.path.c_str()), error);
    }
    const LONG reported = report_metadata_error(entry.path.c_str(), metadataError);
    if (reported < 0)
        return reported;
    if (entry.replacing && !dos::replace_object(entry.writePath.c_str(), entry.callPath.c_str())) {
        const LONG error = dos::IoErr();
        dos::DeleteFile(entry.writePath.c_str());
        node->status |= kFileNotWritten;
        ++W.counters.notWritten;
        return report(TaskRequest::RestoreCreateFileError, reinterpret_cast<TaskArg>(entry.path.c_str()), error);
    }
    node->status |= kFileRestored;
    ++W.counters.equal;
    return 0;
}

void count_compared(FileNode* node)
{
    node->status |= kFileCompared;
    if (node->status & kFileContentsDiffer)
        ++W.counters.different;
    else
        ++W.counters.equal;
}

void finish_compared_file(FileNode* node)
{
    EntryState& entry = W.entry;
    if (count_of(node->size) == 0 && (node->status & kFileBackupError)) {
        ++W.counters.unreadable;
        return;
    }
    const std::uint64_t data = entry.taken > node->commentLength ? entry.taken - node->commentLength : 0;
    if (entry.file) {
        // Longer on the volume, whether or not its extra bytes stand in the buffer.
        if (entry.offset < entry.fill || static_cast<std::uint64_t>(std::max<std::int64_t>(entry.fib.fib_Size64, 0)) != data)
            node->status |= kFileContentsDiffer;
    }
    count_compared(node);
    if (!entry.haveFib)
        return;
    const ULONG recorded = node->protection & ~dos::FIBF_ARCHIVE;
    const ULONG found = static_cast<ULONG>(entry.fib.fib_Protection) & ~dos::FIBF_ARCHIVE;
    const std::string_view comment = node->commentLength != 0 ? comment_of(entry) : std::string_view{};
    const std::string_view volumeComment = text_of(entry.fib.fib_Comment, sizeof entry.fib.fib_Comment);
    if (recorded != found || comment != volumeComment) {
        node->status |= kFileHeaderDiffers;
        ++W.counters.headerDiffers;
    }
    if (dos::CompareDates(&entry.fib.fib_Date, &node->date) < 0) {
        node->status |= kFileOlderInBackup;
        ++W.counters.newer;
    }
}

bool same_object(const char* a, const char* b)
{
    const BPTR first = dos::Lock(a, dos::SHARED_LOCK);
    const BPTR second = first ? dos::Lock(b, dos::SHARED_LOCK) : 0;
    dos::LockIdentity one, two;
    const bool same = second && dos::lock_identity(first, &one) && dos::lock_identity(second, &two) && one == two;
    dos::UnLock(second);
    dos::UnLock(first);
    return same;
}

// A link in a compare: there, a link of the same kind, to the same place.
void finish_compared_link(FileNode* node)
{
    EntryState& entry = W.entry;
    const LinkField field = link_field_of(entry);
    if (field.kind == LinkField::Kind::Failed) {
        ++W.counters.linksFailed;  // the backup could not read it: nothing to compare
        return;
    }
    dos::FileInfoBlock fib;
    if (!dos::examine_object(entry.path.c_str(), &fib)) {
        node->status |= kFileNotFound;
        ++W.counters.notWritten;
        return;
    }
    bool same = false;
    if (node->nodeType == kNodeSoftLinkFile) {
        same = fib.fib_DirEntryType == dos::ST_SOFTLINK && soft_link_matches(entry.path, field, W.rootName, W.destination);
    } else {
        const std::optional<std::string_view> rest = below_root(field.text, W.rootName);
        const std::optional<std::string> relative = rest ? checked_relative(*rest, false) : std::nullopt;
        const std::string target = relative ? joined(W.destination, *relative) : field.text;
        same = field.kind == LinkField::Kind::Amiga &&
               (fib.fib_DirEntryType == dos::ST_FILE || fib.fib_DirEntryType == dos::ST_LINKFILE) &&
               same_object(entry.path.c_str(), target.c_str());
    }
    if (!same)
        node->status |= kFileContentsDiffer;
    count_compared(node);
}

void queue_file_link(FileNode* node)
{
    EntryState& entry = W.entry;
    PendingLink link;
    link.file = node;
    link.path = entry.path;
    link.base = W.destination;
    link.relative = entry.relative;
    link.rootName = W.rootName;
    link.flattened = !W.rebuild;
    link.target = std::string(entry.linkTarget, kLinkFieldSize);
    W.links.push_back(std::move(link));
}

// --- Links --------------------------------------------------------------------------------

bool make_link(const PendingLink& link)
{
    const WORD type = link.file ? link.file->nodeType : link.directory->nodeType;
    const LinkField field = link_field_of(link.target);
    if (field.kind == LinkField::Kind::Failed)
        return false;
    // The link's own name: below plain directories only, and free. Nothing
    // is ever written through what the link leads to, so its text is data.
    dos::FileInfoBlock fib;
    if (dos::examine_below(link.base.c_str(), link.relative.c_str(), &fib) ||
        dos::IoErr() != dos::ERROR_OBJECT_NOT_FOUND)
        return false;
    if (type == kNodeSoftLinkFile || type == kNodeSoftLinkDirectory) {
        bool made = false;
        if (field.kind == LinkField::Kind::Host) {
            made = dos::make_host_link(link.path.c_str(), field.text.c_str());
        } else {
            const std::string text = soft_link_text(field.text, link.rootName, link.base, link.flattened);
            made = dos::MakeLink(link.path.c_str(), reinterpret_cast<exec::IPTR>(text.c_str()), dos::LINK_SOFT);
        }
        if (made) {
            // The link's own date; what it leads to is not touched.
            const struct dos::DateStamp& date = link.file ? link.file->date : link.directory->date;
            dos::set_object_date(link.path.c_str(), &date);
        }
        return made;
    }
    if (field.kind != LinkField::Kind::Amiga)
        return false;
    const std::optional<std::string> relative = hard_link_relative(field.text, link.rootName, link.flattened);
    if (!relative || !dos::examine_below(link.base.c_str(), relative->c_str(), &fib) ||
        (fib.fib_DirEntryType != dos::ST_FILE && fib.fib_DirEntryType != dos::ST_LINKFILE))
        return false;
    const std::string target = joined(link.base, *relative);
    const BPTR lock = dos::Lock(target.c_str(), dos::SHARED_LOCK);
    if (!lock)
        return false;
    const bool made = dos::MakeLink(link.path.c_str(), static_cast<exec::IPTR>(lock), dos::LINK_HARD);
    dos::UnLock(lock);
    return made;
}

// The directories this job made get their recorded metadata once all they
// hold is written: the deepest first, so that a parent's date stays.
// reported: the first failure of each goes out as RestoreProtectionError.
LONG apply_directory_metadata(bool reported)
{
    for (auto it = W.createdDirectories.rbegin(); it != W.createdDirectories.rend(); ++it) {
        const LONG error = set_metadata(it->path.c_str(), it->protection, it->date, it->comment, !it->comment.empty(),
                                        it->ownerUid, it->ownerGid);
        if (!reported)
            continue;
        if (const LONG result = report_metadata_error(it->path.c_str(), error); result < 0) {
            W.createdDirectories.clear();
            return result;
        }
    }
    W.createdDirectories.clear();
    return 0;
}

// Whether a data entry brought as many bytes as its recorded size (and its
// comment) say. Links and the items of images and projects carry other data.
bool length_matches(const FileNode& node, std::uint64_t taken)
{
    switch (node.nodeType) {
    case kNodeImageBitmap:
    case kNodeImageData:
    case kNodeVideoPartition:
    case kNodeAudioPartition:
    case kNodeProjectFile:
        return true;
    default:
        break;
    }
    return is_link(node.nodeType) || taken == node.commentLength + count_of(node.size);
}

}  // namespace

namespace writer {

void settle_created_directories() { apply_directory_metadata(false); }

}  // namespace writer

LONG WriterPutEntryData(std::uint64_t* taken, FileNode* node, const UBYTE* data, ULONG length,
                        std::uint64_t* consumed)
{
    *consumed += length;
    if (!node) {
        *taken += length;
        return 0;
    }
    if (node->nodeType == kNodeImageBitmap || node->nodeType == kNodeImageData) {
        *taken += length;
        return partition_item_data(node, data, length);
    }
    EntryState& entry = W.entry;
    const std::uint64_t commentLength = node->commentLength;
    ULONG at = 0;
    while (at < length) {
        ULONG n = length - at;
        if (*taken < commentLength) {
            n = static_cast<ULONG>(std::min<std::uint64_t>(commentLength - *taken, n));
            std::memcpy(entry.comment.data() + *taken, data + at, n);
        } else if (is_link(node->nodeType)) {
            const std::uint64_t offset = *taken - commentLength;
            if (offset < kLinkFieldSize) {
                n = static_cast<ULONG>(std::min<std::uint64_t>(kLinkFieldSize - offset, n));
                std::memcpy(entry.linkTarget + offset, data + at, n);
            }  // bytes behind the target field have no meaning
        } else if (const LONG result = take_file_data(node, data + at, n); result < 0) {
            return result;
        }
        *taken += n;
        at += n;
    }
    WriterSendProgress(nullptr, nullptr);
    return 0;
}

namespace writer {

void start_compare_read()
{
    Transfers& t = W.transfers;
    if (!t.packets)
        return;
    // Its bytes are wanted with the entry's first data, at once: a packet
    // done in place, which stands as if it had come back.
    dos::DosPacket& dp = t.packet->sp_Pkt;
    t.out = 0;
    t.outLength = t.size;
    dp.dp_Res1 = transfer_at_once(dos::ACTION_READ, t.buffers[0], t.size);
    dp.dp_Res2 = dp.dp_Res1 < 0 ? dos::IoErr() : 0;
}

}  // namespace writer

LONG WriterWaitPacket(FileNode*)
{
    Transfers& t = W.transfers;
    EntryState& entry = W.entry;
    if (!t.packets)
        return 0;
    while (t.out >= 0) {
        if (const LONG result = collect_packet(); result < 0)
            return result;
        const dos::DosPacket& dp = t.packet->sp_Pkt;
        if (dp.dp_Res1 == static_cast<LONG>(t.outLength)) {
            t.out = -1;
            break;
        }
        // A short write: asked, then the same buffer goes again from where
        // its bytes belong, so that none is written twice.
        const LONG error = dp.dp_Res2 != 0 ? dp.dp_Res2 : dos::ERROR_DISK_FULL;
        const LONG answer = ask(TaskRequest::RestoreWriteError, reinterpret_cast<TaskArg>(entry.path.c_str()), error);
        if (answer < 0)
            return answer;
        if (answer == kSkipFile) {
            give_up_file();
            break;
        }
        if (answer == kCancel)
            if (const LONG ended = cancel_question(); ended < 0)
                return ended;
        if (dos::Seek64(entry.file, static_cast<std::int64_t>(t.outAt), dos::OFFSET_BEGINNING) < 0)
            continue;  // where the file stands is not known: asked again rather than written twice
        entry.written = t.outAt;
        send_write(t.out, t.outLength);
    }
    return 0;
}

LONG WriterFinishEntry(bool cutShort, FileNode* node, const char* path)
{
    if (!node)
        return 0;
    ++W.counters.entries;
    EntryState& entry = W.entry;
    LONG result = 0;
    if (node->nodeType == kNodeImageBitmap || node->nodeType == kNodeImageData) {
        result = partition_item_finish(node, cutShort);
        WriterSendProgress(nullptr, node->name);
        return result;
    }
    if (!cutShort && !length_matches(*node, entry.taken)) {
        // More or fewer bytes than the file's recorded size: its record in the
        // listing or the stream is damaged, and which is not known. Nothing
        // of it is taken for the file.
        cutShort = true;
    }
    if (cutShort) {
        node->status |= kFileUnreadable;
        ++W.counters.unreadable;
        if (!W.compareMode)
            give_up_file();  // no partial file stays; an old one it was to replace does
    } else if (is_link(node->nodeType)) {
        if (W.compareMode) {
            finish_compared_link(node);
        } else {
            --W.counters.entries;  // counted when it is made
            queue_file_link(node);
        }
    } else if (W.compareMode) {
        finish_compared_file(node);
    } else {
        result = finish_restored_file(node);
    }
    close_file();
    entry.comment.clear();
    WriterSendProgress(nullptr, path ? dos::FilePart(path) : nullptr);
    return result;
}

std::string unique_trial_name(std::string_view name, std::string_view suffix, int trial)
{
    std::string base(name.substr(0, kUniqueNameLength));
    base += suffix;
    base.resize(std::min(base.size(), kUniqueNameLength));
    if (trial < 2)
        return base;
    const std::string number = std::to_string(trial);
    if (base.size() + number.size() > kUniqueNameLength)
        base.resize(kUniqueNameLength - number.size());
    return base + number;
}

BOOL MakeUniqueName(std::string& out, const char* directory, const char* name, const char* suffix)
{
    for (int trial = 1; trial <= kUniqueTrials; ++trial) {
        const std::string candidate = unique_trial_name(name ? name : "", suffix ? suffix : "", trial);
        if (!single_name(candidate))
            return 0;
        out = joined(directory ? directory : "", candidate);
        dos::FileInfoBlock fib;
        if (!dos::examine_object(out.c_str(), &fib) && dos::IoErr() == dos::ERROR_OBJECT_NOT_FOUND)
            return 1;
    }
    return 0;
}

std::optional<std::string> hard_link_relative(std::string_view target, std::string_view rootName, bool flattened)
{
    const std::optional<std::string_view> rest = below_root(target, rootName);
    if (!rest)
        return std::nullopt;
    std::optional<std::string> relative = checked_relative(*rest, flattened);
    if (relative && relative->empty())
        return std::nullopt;  // the root itself is a directory
    return relative;
}

std::string soft_link_text(std::string_view target, std::string_view rootName, std::string_view base, bool flattened)
{
    if (target.find(':') != std::string_view::npos) {
        // The backed-up root has another name where it is restored.
        if (const std::optional<std::string_view> rest = below_root(target, rootName))
            if (const std::optional<std::string> relative = checked_relative(*rest, flattened))
                return joined(base, *relative);
    }
    return std::string(target);
}

bool soft_link_matches(const std::string& path, const LinkField& stored, std::string_view rootName,
                       std::string_view base)
{
    char found[dos::kMaxLinkText + 1] = {};
    if (stored.kind == LinkField::Kind::Host)
        return dos::read_host_link(path.c_str(), found, sizeof found) && stored.text == found;
    if (stored.kind != LinkField::Kind::Amiga || !dos::ReadLink(nullptr, 0, path.c_str(), found, sizeof found))
        return false;
    const std::string expected = soft_link_text(stored.text, rootName, base, false);
    const bool absolute = expected.find(':') != std::string::npos;
    return absolute ? dos::names_equal_nocase(found, expected) : expected == found;
}

LONG CreatePendingLinks()
{
    for (auto it = W.links.rbegin(); it != W.links.rend(); ++it) {
        const PendingLink& link = *it;
        const bool made = make_link(link);
        if (link.file) {
            ++W.counters.entries;
            link.file->status |= made ? kFileRestored : kFileNotWritten;
            ++(made ? W.counters.equal : W.counters.linksFailed);
            const std::string directory(link.path.substr(0, link.path.size() - std::strlen(dos::FilePart(link.path.c_str()))));
            WriterSendProgress(directory.c_str(), dos::FilePart(link.path.c_str()));
        } else if (link.directory) {
            // Counted with the other directories when its header came.
            if (made) {
                ++W.counters.equal;
            } else {
                link.directory->flags |= kDirLinkFailed;
                ++W.counters.linksFailed;
            }
            WriterSendProgress(dos::FilePart(link.path.c_str()), "");
        }
    }
    W.links.clear();
    return apply_directory_metadata(true);
}

}  // namespace engine
