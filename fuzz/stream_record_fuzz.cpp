// The Reader's record checks and resynchronisation on any medium bytes. A
// fixed restore tree is read from the input as if it were the medium; the
// record heads go through the real checks, the entry and chunk scans and the
// head cache, with a cheap stand-in for the cipher. A stand-in Writer drains
// the ring and answers every 32 with 65. Whatever the bytes, the walk ends,
// touches nothing outside its buffers, and hands on well-formed entries: a
// 14-byte header of a node of the tree, then exactly its length in data, or
// less and a 32 for it.
//
// Input: byte 0 the mode (bit 0 heads "encrypted", bit 1 the state left to
// the first record to decide), byte 1 damage to the catalog, bytes 2-5 a
// position and a length for extra direct reads, then the medium from 0.
// With BRISOLK_WRITE_SEEDS=DIR the target writes its seeds (a sound medium
// per mode) into DIR and exits.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "core/task_message.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/stream_reading.h"
#include "engine/stream_record.h"
#include "fuzz/helper_thread.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/xpk.h"
#include "selection/tree_nodes.h"

namespace {

using namespace engine;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using selection::DirNode;
using selection::FileNode;

constexpr std::size_t kPrefix = 6;
// The layout fills the bytes before this position with zeros, so a node sent to position 0 finds
// no record there.
constexpr std::uint64_t kDataStart = 16;
constexpr UBYTE kFakeKey = 0x5A;

// --- The fake cipher: "XPKF", a verdict byte, 3 bytes, then the bytes XOR a key ----

LONG fake_unpack(std::span<const UBYTE> in, std::span<UBYTE> out, const char* password, ULONG* outLength,
                 std::span<char> error)
{
    *outLength = 0;
    // The output length is already zero at this point, so every refusal reports no output along
    // with its code.
    auto fail = [&](LONG code) {
        std::strncpy(error.data(), "fake unpack failed", error.size() - 1);
        return code;
    };
    if (in.size() < 8 || std::memcmp(in.data(), "XPKF", 4) != 0)
        return fail(xpk::XPKERR_CORRUPTPKD);
    if (!password || !*password)
        return fail(xpk::XPKERR_NEEDPASSWD);
    // The verdict byte lets the input choose the outcome: 0 decodes, 1 and 2 give their own errors
    // and any other value is a checksum error.
    switch (in[4]) {
    case 0:
        break;
    case 1:
        return fail(xpk::XPKERR_WRONGPW);
    case 2:
        return fail(xpk::XPKERR_MISSINGLIB);
    default:
        return fail(xpk::XPKERR_CHECKSUM);
    }
    // Cannot wrap, since anything shorter than 8 bytes was refused above.
    const std::size_t n = in.size() - 8;
    if (n > out.size())
        return fail(xpk::XPKERR_SMALLBUF);
    for (std::size_t i = 0; i < n; ++i) out[i] = in[8 + i] ^ kFakeKey;
    *outLength = static_cast<ULONG>(n);
    return 0;
}

// Builds what fake_unpack accepts, with a big-endian length in front that leaves out its own two
// bytes. A plain record of 40 bytes becomes a chunk of 50 whose length reads 48. The plain bytes
// must not exceed 65527, or the length no longer fits 16 bits.
std::vector<UBYTE> fake_chunk(std::span<const UBYTE> plain)
{
    std::vector<UBYTE> chunk{0, 0, 'X', 'P', 'K', 'F', 0, 0, 0, 0};
    for (UBYTE b : plain) chunk.push_back(b ^ kFakeKey);
    const std::size_t n = chunk.size() - 2;
    chunk[0] = static_cast<UBYTE>(n >> 8);
    chunk[1] = static_cast<UBYTE>(n);
    return chunk;
}

// --- The tree and its sound layout -----------------------------------------------------

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// Nodes link to each other by raw pointer and the maps use their addresses as keys. The deques
// keep existing elements in place when more are added, which a vector would not.
struct Tree {
    std::deque<DirNode> dirs;
    std::deque<FileNode> files;
    std::deque<std::string> texts;
    std::map<const void*, std::string> comments;
    std::map<const void*, std::vector<UBYTE>> contents;
    std::map<const void*, BigSize> outputs, stored;  // the sound values, per mode at layout time

    // The pointer stays good because the deque never moves the string, even a short one stored
    // inside the string object.
    char* keep(const std::string& text)
    {
        texts.push_back(text);
        return texts.back().data();
    }
    DirNode* dir(DirNode* parent, const std::string& name, const std::string& comment, exec::WORD type)
    {
        DirNode& d = dirs.emplace_back();
        d.nodeType = type;
        d.name = keep(name);
        d.nameSize = static_cast<exec::UWORD>(name.size() + 1);
        d.commentLength = comment.empty() ? 0 : static_cast<UBYTE>(comment.size() + 1);
        d.flags = selection::kDirMarked;
        d.id = selection::next_node_id();
        comments[&d] = comment;
        // New nodes go to the end of the sibling list, so the order of creation is the order on
        // the medium. The root has no parent and is linked nowhere.
        if (parent) {
            DirNode** link = &parent->firstChild;
            while (*link) link = &(*link)->nextSibling;
            *link = &d;
        }
        return &d;
    }
    FileNode* file(DirNode* parent, const std::string& name, const std::string& comment, std::size_t size)
    {
        FileNode& f = files.emplace_back();
        f.nodeType = selection::kNodeFile;
        f.name = keep(name);
        f.nameSize = static_cast<UBYTE>(name.size() + 1);
        f.size = big(size);
        f.status = selection::kFileSelected;
        // Zero means no comment; otherwise the closing NUL is counted, so x has length 2.
        f.commentLength = comment.empty() ? 0 : static_cast<exec::UWORD>(comment.size() + 1);
        f.id = selection::next_node_id();
        comments[&f] = comment;
        std::vector<UBYTE> data(size);
        // The bytes depend on the size as well as the index, so files differ from each other: the
        // 40-byte file begins 40, 47, 54.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<UBYTE>(i * 7 + size);
        contents[&f] = data;
        FileNode** link = &parent->firstFile;
        while (*link) link = &(*link)->next;
        *link = &f;
        return &f;
    }
};

Tree TheTree;
DirNode* Root = nullptr;

// The order matters, because the fuzz target picks nodes by index: dirs 0 to 2 are Fz, ln and s,
// and files 0 to 3 are a, bb, c and dd.
void make_tree()
{
    Root = TheTree.dir(nullptr, "Fz", "cm", selection::kNodeDirectory);
    TheTree.file(Root, "a", "", 40);
    TheTree.file(Root, "bb", "x", 300);
    TheTree.dir(Root, "ln", "", selection::kNodeSoftLinkDirectory);
    DirNode* sub = TheTree.dir(Root, "s", "sc", selection::kNodeDirectory);
    TheTree.file(sub, "c", "", 20);
    TheTree.file(sub, "dd", "", 0);
}

// Lays the tree out as a data part, plain or with fake-encrypted records, and
// sets the positions and stored sizes into the nodes.
struct Layout {
    bool encrypted = false;
    std::vector<UBYTE> medium = std::vector<UBYTE>(kDataStart, 0);
    // Counts plain bytes, while the size of medium counts stored ones. The two stay equal in a
    // plain layout; in an encrypted one each chunk puts medium 10 bytes further ahead.
    std::uint64_t input = kDataStart;

    void put(const std::vector<UBYTE>& record)
    {
        input += record.size();
        if (!encrypted) {
            medium.insert(medium.end(), record.begin(), record.end());
            return;
        }
        // An empty record, such as the data of dd, gets no chunk at all.
        if (!record.empty()) {
            const std::vector<UBYTE> chunk = fake_chunk(record);
            medium.insert(medium.end(), chunk.begin(), chunk.end());
        }
    }
    // Writes the directory's own record, then each file's head and data, then the subdirectories
    // in the same way. The positions are set before the node is encoded.
    void directory(DirNode* d)
    {
        d->inputPosition = big(input);
        d->outputPosition = big(medium.size());
        std::vector<UBYTE> record(selection::kDirNodeSize);
        exec::BeWriter out(record);
        selection::EncodeDirNode(out, *d);
        record.insert(record.end(), d->name, d->name + d->nameSize);
        const std::string& comment = TheTree.comments[d];
        if (d->commentLength)
            record.insert(record.end(), comment.c_str(), comment.c_str() + d->commentLength);
        if (d->nodeType == selection::kNodeSoftLinkDirectory) {
            // The link target fills a fixed field, with zeros behind its text.
            std::vector<UBYTE> target(selection::kLinkTargetBytes, 0);
            std::memcpy(target.data(), "T:x", 3);
            record.insert(record.end(), target.begin(), target.end());
        }
        put(record);
        for (FileNode* f = d->firstFile; f; f = f->next) {
            f->inputPosition = big(input);
            f->outputPosition = big(medium.size());
            const std::uint64_t head = medium.size();
            std::vector<UBYTE> record(selection::kFileNodeSize);
            exec::BeWriter fout(record);
            selection::EncodeFileNode(fout, *f);
            record.insert(record.end(), f->name, f->name + f->nameSize);
            put(record);
            std::vector<UBYTE> data;
            const std::string& comment = TheTree.comments[f];
            // A file's comment leads its data rather than following the name as it does for a
            // directory. For bb that makes one data record of 2 + 300 bytes.
            if (f->commentLength)
                data.insert(data.end(), comment.c_str(), comment.c_str() + f->commentLength);
            const auto& content = TheTree.contents[f];
            data.insert(data.end(), content.begin(), content.end());
            put(data);
            // Covers the head and the data together. In a plain layout file a gets kFileNodeSize +
            // 2 for its name + 40.
            f->storedSize = big(medium.size() - head);
        }
        for (DirNode* c = d->firstChild; c; c = c->nextSibling)
            directory(c);
    }
};

struct Saved {
    // Input positions are left out because they count plain bytes and so are the same in both
    // modes.
    std::map<const void*, BigSize> output, stored;
    std::map<const void*, UBYTE> commentLength;
};
Saved Sound[2];  // per mode: the node values of the sound layout

void save(Saved& saved)
{
    for (DirNode& d : TheTree.dirs) {
        saved.output[&d] = d.outputPosition;
        saved.commentLength[&d] = d.commentLength;
    }
    for (FileNode& f : TheTree.files) {
        saved.output[&f] = f.outputPosition;
        saved.stored[&f] = f.storedSize;
    }
}

// Undoes the damage done for the previous input and drops the comment pointers that run may have
// left in the nodes.
void restore(const Saved& saved)
{
    for (DirNode& d : TheTree.dirs) {
        d.outputPosition = saved.output.at(&d);
        d.commentLength = saved.commentLength.at(&d);
        d.restoreComment = nullptr;
    }
    for (FileNode& f : TheTree.files) {
        f.outputPosition = saved.output.at(&f);
        f.storedSize = saved.stored.at(&f);
        f.restoreComment = nullptr;
    }
}

// --- The stand-in Writer ------------------------------------------------------------------

struct Consumer {
    exec::MsgPort* port = nullptr;
    exec::BYTE ringSignal = -1;
    // Raised by the helper thread and polled by the main thread, which waits on it until the whole
    // stream has been taken in.
    std::atomic<std::uint64_t> consumed{0};
    // Parsing state: collecting a header, or `remaining` data bytes of `id`.
    StreamRecordHeaderCollector collector;
    std::uint64_t remaining = 0;
    ULONG current = 0;
    std::atomic<bool> broken{false};
};
Consumer TheConsumer;
core::BufferRing* Ring = nullptr;
exec::MsgPort* ReaderPort = nullptr;
std::atomic<bool> ConsumerReady{false};
std::atomic<bool> ConsumerQuit{false};

std::uint64_t count_of(const BigSize& value)
{
    std::uint64_t n = 0;
    if (!core::BigSizeToUInt64(&value, &n))
        return UINT64_MAX;
    return n;
}

// Buffers cut the stream anywhere, so the state carries over between calls. Given 256 bytes that
// begin with a header for 300 bytes of data, it takes 14 for the header and 242 of the data, and
// leaves remaining at 58 for the next call.
void consume(const UBYTE* bytes, std::size_t n)
{
    Consumer& c = TheConsumer;
    std::size_t at = 0;
    while (at < n) {
        if (c.remaining > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(c.remaining, n - at));
            c.remaining -= step;
            at += step;
            continue;
        }
        at += c.collector.feed({bytes + at, n - at});
        if (!c.collector.complete())
            continue;
        const StreamRecordHeader header = c.collector.header();
        c.collector.reset();
        // The sign of the node type tells the two kinds apart: files are negative, directories
        // zero or above.
        const bool isDir = header.nodeType >= 0;
        if ((isDir && !find_restore_dir(header.node)) || (!isDir && !find_restore_file(header.node)))
            c.broken = true;
        const std::uint64_t length = count_of(header.length);
        if ((isDir && length != 0) || length > 1u << 20)
            c.broken = true;
        c.remaining = isDir ? 0 : length;
        c.current = header.node;
    }
    // Added only once the whole buffer is parsed, so when the main thread sees the count, the
    // parsing state already matches it.
    c.consumed += n;
}

void consumer_main()
{
    Consumer& c = TheConsumer;
    // The port and the signal are made on this thread because they belong to the task that waits
    // on them.
    c.port = exec::CreateMsgPort();
    c.ringSignal = exec::AllocSignal(-1);
    exec::ObtainSemaphore(&Ring->lock);
    Ring->consumerTask = exec::FindTask(nullptr);
    Ring->consumerSignal = static_cast<UBYTE>(c.ringSignal);
    exec::ReleaseSemaphore(&Ring->lock);
    WorkerCommandPort[core::code_of(core::Worker::Writer)] = c.port;
    // Set last: the main thread goes on as soon as it sees this, and by then the ring and the
    // command port must know the consumer.
    ConsumerReady = true;
    auto drain = [&] {
        for (LONG index; (index = core::BufferRingNextFull(Ring)) >= 0;)
            consume(Ring->buffers[index], static_cast<std::size_t>(Ring->readLength));
    };
    for (;;) {
        exec::Wait(exec::port_signal(c.port) | 1u << c.ringSignal);
        // Looked at right after waking, since the stop function raises the flag and then signals.
        if (ConsumerQuit)
            return;
        drain();
        while (exec::Message* raw = exec::GetMsg(c.port)) {
            // Replies coming back are freed, not answered; any other message is returned to its
            // sender below.
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                core::FreeTaskMessage(core::as_task_message(raw));
                continue;
            }
            core::TaskMessage* message = core::as_task_message(raw);
            // All that is needed is copied out before ReplyMsg, because after the reply the
            // message belongs to its sender again.
            const bool skip = message->command == core::code_of(core::TaskCommand::StreamBreak);
            const auto id = static_cast<ULONG>(message->argument1);
            exec::MsgPort* from = raw->mn_ReplyPort;
            exec::ReplyMsg(raw);
            if (!skip)
                continue;
            // Bytes of the entry may have entered the ring before the skip was sent. They are
            // taken first, or the check below would judge an outdated position.
            drain();
            // A skip cuts the entry in hand, or drops a file not yet begun.
            bool ours = false;
            for (const FileNode& f : TheTree.files) ours |= f.id == id;
            // A proper skip names a file of the tree, agrees with the entry whose data is still
            // open, and never arrives in the middle of a header.
            if (!ours || (c.remaining > 0 && c.current != id) || c.collector.fill != 0)
                c.broken = true;
            c.remaining = 0;
            core::TaskMessage* done = core::AllocTaskMessage(c.port);
            done->command = core::code_of(core::TaskCommand::EntryDone);
            exec::PutMsg(from, &done->tm_Message);
        }
    }
}

std::span<const UBYTE> medium_bytes;  // the stand-in medium: the input behind its prefix

LONG read_medium(void* buffer, ULONG length, BigSize* position)
{
    std::uint64_t at = 0;
    // The length is compared with what is left rather than added to the position, so the sum
    // cannot overflow. A read that does not fit entirely gives no bytes.
    if (!core::BigSizeToUInt64(position, &at) || at > medium_bytes.size() || length > medium_bytes.size() - at)
        return kMediumDataMissing;
    if (length > 0)
        std::memcpy(buffer, medium_bytes.data() + at, length);
    return 0;
}

void write_seeds(const char* dir)
{
    // Modes 2 and 3 hold the same media as 0 and 1; only the mode byte differs, leaving the first
    // record to decide.
    for (int mode = 0; mode < 4; ++mode) {
        Layout layout;
        layout.encrypted = (mode & 1) != 0;
        layout.directory(Root);
        std::vector<UBYTE> seed{static_cast<UBYTE>(mode), 0, 0, 0, 0, 0};
        seed.insert(seed.end(), layout.medium.begin(), layout.medium.end());
        std::ofstream(std::string(dir) + "/sound_" + std::to_string(mode), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    make_tree();
    // Each layout overwrites the positions in the shared nodes, so its values are saved before the
    // next one runs.
    for (int mode = 0; mode < 2; ++mode) {
        Layout layout;
        layout.encrypted = mode == 1;
        layout.directory(Root);
        save(Sound[mode]);
    }
    if (const char* dir = std::getenv("BRISOLK_WRITE_SEEDS")) {
        write_seeds(dir);
        std::exit(0);
    }
    // The ring has to exist before the helper starts, because consumer_main locks it at once.
    Ring = core::BufferRingCreate(256, 3);
    ReaderRing = WriterRing = Ring;
    NoUnpackerStage = true;
    fuzz_support::start_helper_thread(consumer_main, [] {
        // The flag goes up before the signal; the other way round, the helper could wake, find
        // nothing to do and wait again.
        ConsumerQuit = true;
        exec::Signal(Ring->consumerTask, 1u << TheConsumer.ringSignal);
    });
    while (!ConsumerReady) std::this_thread::yield();
    ReaderPort = exec::CreateMsgPort();
    const exec::BYTE signal = exec::AllocSignal(-1);
    exec::ObtainSemaphore(&Ring->lock);
    Ring->producerTask = exec::FindTask(nullptr);
    Ring->producerSignal = static_cast<UBYTE>(signal);
    exec::ReleaseSemaphore(&Ring->lock);
    // No main process: nothing may be asked. The password is one already
    // verified, so the head decryption never asks for another.
    core::InitPumpState(reader_pump(), ReaderPort, nullptr, nullptr);
    set_head_chunk_unpacker(fake_unpack);
    set_medium_stream_reader(read_medium);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kPrefix)
        return 0;
    const UBYTE mode = data[0];
    const UBYTE damage = data[1];
    medium_bytes = std::span<const UBYTE>(data + kPrefix, size - kPrefix);

    // Comes before the damage, which would otherwise add up from one input to the next.
    restore(Sound[mode & 1]);
    FileNode& first = TheTree.files[0];
    FileNode& second = TheTree.files[1];
    if (damage & 0x01)
        second.storedSize = big(3);  // below its own head
    if (damage & 0x02)
        core::BigSizeSetUnknown(&first.outputPosition);
    if (damage & 0x04)
        TheTree.dirs[2].outputPosition = big(0);  // "s"
    if (damage & 0x08)
        TheTree.dirs[1].commentLength = 9;  // "ln": a comment that is not on the medium
    // Applied after bit 0x01, so with both bits set this size wins.
    if (damage & 0x10)
        second.storedSize = big(1u << 19);  // far beyond the medium
    // The top two bits give a shift of 0 to 3 bytes: damage 0xE0 moves the root from 16 to 19, and
    // 0x20 alone leaves it in place.
    if (damage & 0x20)
        TheTree.dirs[0].outputPosition = big(count_of(TheTree.dirs[0].outputPosition) + (damage >> 6));

    clear_restore_nodes();
    core::FreeErrorRecords();
    wipe_restore_password();
    // Has to follow the wipe above, which would clear it again.
    std::strcpy(VerifiedPassword, "fuzz");
    reset_stream_reading();
    // With bit 1 set the encryption state stays as the reset left it, and the first record
    // decides.
    if (!(mode & 2))
        ReaderState.encryption = (mode & 1) ? StreamEncryption::Encrypted : StreamEncryption::Plain;

    BigSize handedOn;
    const LONG result = ReadRestoreTree(Root, &handedOn);
    // Zero and negative results are both allowed for damaged input; a positive one must not get
    // out of the tree walk.
    if (result > 0)
        std::abort();
    // Must come before the wait below, which ends only when the consumer has counted every byte
    // handed on.
    core::BufferRingFinishWrite(Ring);
    const std::uint64_t handed = count_of(handedOn);
    while (TheConsumer.consumed.load() < handed) std::this_thread::yield();
    // The wait also ends when too much arrives, so the exact count is tested separately.
    if (TheConsumer.consumed.load() != handed)
        std::abort();
    // Every entry handed on is complete, or was cut by its 32.
    if (result == 0 && (TheConsumer.remaining != 0 || TheConsumer.collector.fill != 0))
        std::abort();
    if (TheConsumer.broken)
        std::abort();
    // The consumer's state outlives the input, so what a failed walk left unfinished is cleared
    // for the next one.
    TheConsumer.remaining = 0;
    TheConsumer.collector.reset();
    TheConsumer.consumed = 0;

    // Direct reads and a scan at a position the input chooses.
    const std::uint64_t at = std::uint64_t{data[2]} << 8 | data[3];
    // The remainder keeps the length between 0 and 11999: the bytes 0x30 and 0x00 make 12288 and
    // so ask for 288.
    const ULONG length = (ULONG{data[4]} << 8 | data[5]) % 12000;
    std::vector<UBYTE> buffer(length);
    BigSize position = big(at);
    ULONG consumed = 0;
    const LONG read = ReadBackupStream(buffer.data(), length, &position, (mode & 4) != 0, &consumed);
    // Here a negative result is a failure too, unlike in the tree walk above.
    if (read < 0 || read > kEntryGivenUp)
        std::abort();
    // Set afresh, because the read was given a pointer to the position and may have changed it.
    position = big(at + 76);
    const LONG found = ResyncStreamEntry(nullptr, &TheTree.files[2], &position);
    // The scan may return zero, a negative code or kEntryGivenUp; any other positive value is a
    // failure.
    if (found > 0 && found != kEntryGivenUp)
        std::abort();
    return 0;
}
