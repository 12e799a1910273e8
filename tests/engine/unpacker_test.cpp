// The Unpacker between a stand-in Reader, which hands on a scripted stream in
// buffers cut where a table says, and a stand-in Writer that keeps what it
// gets, over real ports, the server and two rings. The chunks are made by
// PackChunk with a method the test can read back; the last case goes
// through the XPK layer itself.
#include "engine/unpacker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/chunk_pool.h"
#include "engine/packed_stream.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "engine/worker_support.h"
#include "operation/run_messages.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"
#include "tests/support/fake_main.h"
#include "tests/support/stream_bytes.h"

namespace engine {
namespace {

using namespace selection;
using Bytes = std::vector<std::uint8_t>;
using core::TaskMessage;
using core::code_of;

constexpr const char* kPassword = "secret";

// --- The test's method: "XPKF", 'S' or 'K' (needs kPassword), a 24-bit length, the bytes.

int missingLibraryCalls = 0;  // the next calls answer XPKERR_MISSINGLIB

LONG store_pack(std::span<const UBYTE> in, std::span<UBYTE> out, const char*, const char* password, ULONG* outLen,
                std::span<char>)
{
    return test_support::store_chunk(in, out, password != nullptr, outLen);
}

LONG store_unpack(std::span<const UBYTE> in, std::span<UBYTE> out, const char* password, ULONG* outLen,
                  std::span<char> error)
{
    *outLen = 0;
    if (missingLibraryCalls > 0) {
        --missingLibraryCalls;
        return xpk::XPKERR_MISSINGLIB;
    }
    if (in.size() < 8 || std::memcmp(in.data(), "XPKF", 4) != 0)
        return xpk::XPKERR_CORRUPTPKD;
    const std::size_t n = std::size_t{in[5]} << 16 | std::size_t{in[6]} << 8 | in[7];
    if (n + 8 != in.size() || (in[4] != 'S' && in[4] != 'K')) {
        std::strcpy(error.data(), "test chunk damaged");
        return xpk::XPKERR_CORRUPTPKD;
    }
    if (in[4] == 'K' && (!password || !*password))
        return xpk::XPKERR_NEEDPASSWD;
    if (in[4] == 'K' && std::strcmp(password, kPassword) != 0)
        return xpk::XPKERR_WRONGPW;
    if (n > out.size())
        return xpk::XPKERR_SMALLBUF;
    std::memcpy(out.data(), in.data() + 8, n);
    *outLen = static_cast<ULONG>(n);
    return 0;
}

Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return b;
}

// A record's bytes as the Packer gives them out.
Bytes pack_record(const Bytes& plain, bool compress, bool encrypt, ChunkPackCall call = store_pack)
{
    PackedStream stream;
    stream.pack = call;
    stream.packingOn = compress;
    stream.encryptAll = encrypt;
    std::strcpy(stream.compressionMethod, "FAST.50");
    std::strcpy(stream.cipherMethod, "BRSK.100");
    std::strcpy(stream.password, kPassword);
    Bytes out;
    stream.output.write = [&](const UBYTE* data, ULONG length) {
        out.insert(out.end(), data, data + length);
        return LONG{0};
    };
    EXPECT_TRUE(AllocPackedStreamBuffers(stream));
    ULONG fill = 0;
    BigSize in, at, skip;
    EXPECT_EQ(PackChunk(stream, &fill, plain.data(), static_cast<ULONG>(plain.size()), &in, &at, compress ? 1 : 0, 1, 0,
                        1, &skip),
              0);
    return out;
}

Bytes record_header(WORD type, ULONG id, std::uint64_t length)
{
    Bytes b(kStreamRecordHeaderSize);
    encode_stream_record_header(std::span<UBYTE, kStreamRecordHeaderSize>(b.data(), kStreamRecordHeaderSize),
                                StreamRecordHeader{type, id, big_of(length)});
    return b;
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// --- The stand-in Reader and Writer ---------------------------------------------------------

struct ReaderScript {
    std::vector<Bytes> pieces;    // each handed over as buffers of its own
    std::size_t skipAfter = ~std::size_t{0};  // after this piece: StreamBreak for skipId, then wait for EntryDone
    ULONG skipId = 0;
    std::vector<std::string> events;  // "100" (ReleaseDrives), "102" (RetakeDrives), "65" (EntryDone) as they came
};
ReaderScript TheReader;

struct WriterLog {
    Bytes bytes;
    std::vector<std::string> events;  // "32:<id>@<bytes so far>"
};
WriterLog TheWriter;

// What both stand-ins share: a port, a signal for the ring, own messages.
struct StandIn {
    exec::MsgPort* port = nullptr;
    exec::BYTE signal = -1;
    ULONG mask = 0;
    ULONG outstanding = 0;
    TaskMessage* quit = nullptr;

    // The port and the signal; `ring` is entered as producer or consumer
    // before the start is reported.
    bool start(core::Worker worker, core::BufferRing* ring, RingSide side)
    {
        port = core::OwnTaskPort();
        signal = exec::AllocSignal(-1);
        if (signal < 0)
            return false;
        mask = exec::port_signal(port) | (1u << signal);
        enter_ring(ring, side, exec::FindTask(nullptr), static_cast<exec::UBYTE>(signal));
        WorkerCommandPort[code_of(worker)] = port;
        core::ReportWorkerStarted(code_of(worker));
        return true;
    }
    // The next message for the stand-in, its own replies freed; null when none waits.
    TaskMessage* next()
    {
        while (exec::Message* raw = exec::GetMsg(port)) {
            if (raw->mn_Node.ln_Type != exec::NT_REPLYMSG)
                return core::as_task_message(raw);
            core::FreeTaskMessage(core::as_task_message(raw));
            --outstanding;
        }
        return nullptr;
    }
    void send(exec::MsgPort* to, LONG command, core::TaskArg argument = 0)
    {
        TaskMessage* message = core::AllocTaskMessage(port);
        message->command = command;
        message->argument1 = argument;
        ++outstanding;
        exec::PutMsg(to, &message->tm_Message);
    }
    void end(core::Worker worker)
    {
        while (outstanding > 0) {
            exec::WaitPort(port);
            while (exec::Message* raw = exec::GetMsg(port)) {
                if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                    core::FreeTaskMessage(core::as_task_message(raw));
                    --outstanding;
                } else {
                    exec::ReplyMsg(raw);
                }
            }
        }
        WorkerCommandPort[code_of(worker)] = nullptr;
        exec::FreeSignal(signal);
        if (quit)
            exec::ReplyMsg(&quit->tm_Message);
    }
};

exec::MsgPort* unpacker_port() { return WorkerCommandPort[code_of(core::Worker::Unpacker)]; }

void fake_reader_task()
{
    StandIn me;
    core::BufferRing* ring = ReaderRing;
    if (!me.start(core::Worker::Reader, ring, RingSide::Producer))
        return;
    bool entryDone = false;
    bool started = false;
    // 0 goes on, -1 quit.
    const auto pump = [&]() -> int {
        while (TaskMessage* message = me.next()) {
            exec::Message* raw = &message->tm_Message;
            const LONG command = message->command;
            if (command == code_of(core::TaskCommand::Quit)) {
                me.quit = message;
                return -1;
            }
            exec::MsgPort* from = raw->mn_ReplyPort;
            exec::ReplyMsg(raw);
            if (command == code_of(core::TaskCommand::Start))
                started = true;
            if (command == code_of(core::TaskCommand::ReleaseDrives)) {
                TheReader.events.push_back("100");
                me.send(from, code_of(core::TaskCommand::DrivesReleased));
            }
            if (command == code_of(core::TaskCommand::RetakeDrives))
                TheReader.events.push_back("102");
            if (command == code_of(core::TaskCommand::EntryDone)) {
                TheReader.events.push_back("65");
                entryDone = true;
            }
        }
        return 0;
    };
    bool quit = false;
    while (!quit && !started) {
        if (pump() < 0)
            quit = true;
        else if (!started)
            exec::Wait(me.mask);
    }
    for (std::size_t i = 0; !quit && i < TheReader.pieces.size(); ++i) {
        const Bytes& piece = TheReader.pieces[i];
        ULONG written = 0;
        while (!quit) {
            written = core::BufferRingWrite(piece.data(), static_cast<ULONG>(piece.size()), written, ring);
            if (written == piece.size())
                break;
            quit = pump() < 0;
            exec::Wait(me.mask);
        }
        core::BufferRingFinishWrite(ring);
        if (i == TheReader.skipAfter) {
            entryDone = false;
            me.send(unpacker_port(), code_of(core::TaskCommand::StreamBreak), TheReader.skipId);
            while (!quit && !entryDone) {
                quit = pump() < 0;
                if (!quit && !entryDone)
                    exec::Wait(me.mask);
            }
        }
    }
    if (!quit)
        me.send(unpacker_port(), code_of(core::TaskCommand::EndOfData));
    while (!quit) {
        quit = pump() < 0;
        if (!quit)
            exec::Wait(me.mask);
    }
    leave_ring(ring, RingSide::Producer);
    me.end(core::Worker::Reader);
}

void fake_writer_task()
{
    StandIn me;
    core::BufferRing* ring = WriterRing;
    if (!me.start(core::Worker::Writer, ring, RingSide::Consumer))
        return;
    bool started = false, endOfData = false, reported = false, skipAsked = false;
    ULONG skipId = 0;
    exec::MsgPort* skipFrom = nullptr;
    for (;;) {
        bool took = false;
        bool quit = false;
        while (TaskMessage* message = me.next()) {
            took = true;  // a reply alone asks for nothing: the next message or buffer signals again
            exec::Message* raw = &message->tm_Message;
            const LONG command = message->command;
            if (command == code_of(core::TaskCommand::Quit)) {
                me.quit = message;
                quit = true;
                break;
            }
            if (command == code_of(core::TaskCommand::StreamBreak)) {
                skipAsked = true;
                skipId = static_cast<ULONG>(message->argument1);
                skipFrom = raw->mn_ReplyPort;
            }
            if (command == code_of(core::TaskCommand::EndOfData))
                endOfData = true;
            if (command == code_of(core::TaskCommand::Start))
                started = true;
            exec::ReplyMsg(raw);
        }
        if (quit)
            break;
        if (!started) {
            if (!took)
                exec::Wait(me.mask);
            continue;
        }
        const LONG index = core::BufferRingNextFull(ring);
        if (index >= 0) {
            const UBYTE* data = ring->buffers[index];
            TheWriter.bytes.insert(TheWriter.bytes.end(), data, data + ring->readLength);
            continue;
        }
        // Everything handed over before a command has been taken now.
        if (skipAsked) {
            skipAsked = false;
            TheWriter.events.push_back("32:" + std::to_string(skipId) + "@" + std::to_string(TheWriter.bytes.size()));
            me.send(skipFrom, code_of(core::TaskCommand::EntryDone));
            continue;
        }
        if (endOfData && !reported) {
            reported = true;
            me.send(engine::NotificationPort, code_of(core::TaskNotification::JobFinished));
        }
        if (!took)
            exec::Wait(me.mask);
    }
    leave_ring(ring, RingSide::Consumer);
    me.end(core::Worker::Writer);
}

// --- Fixture ---------------------------------------------------------------------------

struct Entry {
    WORD type;
    ULONG id;
    Bytes data;                 // what the Writer must get
    std::size_t announced = 0;  // the length its header gives
};

constexpr std::size_t kBigChunks = 20;  // more than a group of the pool; with the rest fewer pieces than it queues

struct UnpackerTest : ::testing::Test {
    DirNode dir;
    FileNode a, b, link, c, big;
    char dirName[8] = "docs", aName[8] = "a.txt", bName[8] = "b.zip", linkName[8] = "ln", cName[8] = "c.txt";
    char bigName[8] = "big.txt";
    Bytes aData, bData, linkData, cData, bigData;
    std::vector<Entry> expected;
    std::vector<std::size_t> headerAt;  // where each entry's header begins in the stream
    std::vector<std::size_t> dataAt;    // where its packed bytes begin

    void SetUp() override
    {
        set_unpacker_unpack_call(store_unpack);
        missingLibraryCalls = 0;
        TheReader = ReaderScript{};
        TheWriter = WriterLog{};
        core::FreeErrorRecords();
        reset_restore_state();
        clear_restore_nodes();
        core::Settings.medium = 1;
        xpk::use_cheap_cipher_kdf_for_tests(true);

        const auto name = [](auto& node, char* text) {
            node.name = text;
            node.nameSize = static_cast<decltype(node.nameSize)>(std::strlen(text) + 1);
        };
        dir.id = 11;
        name(dir, dirName);
        a.id = 12, b.id = 13, link.id = 14, c.id = 15;
        name(a, aName);
        name(b, bName);
        name(link, linkName);
        name(c, cName);
        a.commentLength = 3;  // "hi" and its NUL
        a.size = big_of(12000);
        a.status = kFileSelected | kFileStoredPacked;
        b.size = big_of(300);
        b.status = kFileSelected;
        link.nodeType = kNodeSoftLinkFile;
        link.status = kFileSelected;
        c.size = big_of(500);
        c.status = kFileSelected | kFileStoredPacked;
        big.id = 16;
        name(big, bigName);
        big.size = big_of(kBigChunks * kChunkInputSize);
        big.status = kFileSelected | kFileStoredPacked;
        register_restore_node(&dir);
        for (FileNode* f : {&a, &b, &link, &c, &big})
            register_restore_node(f);

        aData = {'h', 'i', 0};
        append(aData, pattern(12000, 1));
        bData = pattern(300, 2);
        linkData = Bytes(400, 0);
        std::memcpy(linkData.data(), "target", 6);
        cData = pattern(500, 3);
        bigData = pattern(kBigChunks * kChunkInputSize, 4);
    }
    void TearDown() override
    {
        set_chunk_threads(0);
        set_unpacker_unpack_call(nullptr);
        core::FreeErrorRecords();
        reset_restore_state();
        clear_restore_nodes();
        std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
        core::Settings = core::SettingsValues{};
        xpk::use_cheap_cipher_kdf_for_tests(false);
    }

    // The four entries and a directory, as the Reader hands them on.
    Bytes stream(bool encrypt, ChunkPackCall call = store_pack)
    {
        Bytes s;
        expected.clear();
        headerAt.clear();
        dataAt.clear();
        const auto add = [&](WORD type, ULONG id, const Bytes& packed, const Bytes& plain) {
            headerAt.push_back(s.size());
            append(s, record_header(type, id, packed.size()));
            dataAt.push_back(s.size());
            append(s, packed);
            expected.push_back({type, id, plain, plain.size()});
        };
        add(kNodeDirectory, dir.id, {}, {});
        add(kNodeFile, a.id, pack_record(aData, true, encrypt, call), aData);
        add(kNodeFile, b.id, pack_record(bData, false, encrypt, call), bData);
        add(kNodeSoftLinkFile, link.id, pack_record(linkData, false, encrypt, call), linkData);
        add(kNodeFile, c.id, pack_record(cData, true, encrypt, call), cData);
        return s;
    }

    static std::vector<Bytes> cut(const Bytes& s, std::vector<std::size_t> at)
    {
        std::vector<Bytes> pieces;
        std::size_t from = 0;
        at.push_back(s.size());
        for (const std::size_t to : at) {
            if (to > from)
                pieces.emplace_back(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
            from = std::max(from, to);
        }
        return pieces;
    }

    // Runs the three workers to the Writer's end. The requests it saw.
    std::vector<operation::SeenRequest> run(const std::vector<Bytes>& pieces, operation::RunScript script = {})
    {
        TheReader.pieces = pieces;
        TheWriter = WriterLog{};
        test_support::FakeMain ports(script);
        core::BufferRing* readerRing = nullptr;
        core::BufferRing* writerRing = nullptr;
        if (!ports.open() || !(readerRing = core::BufferRingCreate(10240, 4)) ||
            !(writerRing = core::BufferRingCreate(10240, 4))) {
            ADD_FAILURE() << "no ports or rings";
            core::BufferRingDelete(readerRing);
            return {};
        }
        ReaderRing = readerRing;
        WriterRing = writerRing;
        NoUnpackerStage = false;
        core::WorkerEntries[code_of(core::Worker::Reader)] = fake_reader_task;
        core::WorkerEntries[code_of(core::Worker::Writer)] = fake_writer_task;
        core::WorkerEntries[code_of(core::Worker::Unpacker)] = UnpackerTask;
        const bool started = core::StartWorkerTask(code_of(core::Worker::Writer)) &&
                             core::StartWorkerTask(code_of(core::Worker::Unpacker)) &&
                             core::StartWorkerTask(code_of(core::Worker::Reader));
        EXPECT_TRUE(started);
        if (started) {
            for (const core::Worker w : {core::Worker::Writer, core::Worker::Unpacker, core::Worker::Reader})
                ports.send_and_wait(w, code_of(core::TaskCommand::Start));
            ports.serve_until([] { return false; });
        }
        ports.stop_workers({core::Worker::Reader, core::Worker::Unpacker, core::Worker::Writer});
        ReaderRing = WriterRing = nullptr;
        core::BufferRingDelete(readerRing);
        core::BufferRingDelete(writerRing);
        EXPECT_TRUE(ports.failures.empty()) << ports.failures.front();
        EXPECT_TRUE(ports.finished) << "the Writer got the end of data";
        return ports.requests;
    }

    // The Writer's bytes as headers and data: "" when they are exactly `want`.
    static std::string writer_got(const std::vector<Entry>& want)
    {
        const Bytes& got = TheWriter.bytes;
        std::size_t at = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (at + kStreamRecordHeaderSize > got.size())
                return "entry " + std::to_string(i) + " is missing";
            const StreamRecordHeader h = decode_stream_record_header(
                std::span<const UBYTE, kStreamRecordHeaderSize>(got.data() + at, kStreamRecordHeaderSize));
            at += kStreamRecordHeaderSize;
            if (h.nodeType != want[i].type || h.node != want[i].id)
                return "entry " + std::to_string(i) + " has the header of " + std::to_string(h.node);
            if (count_of(h.length) != want[i].announced)
                return "entry " + std::to_string(i) + " announces " + std::to_string(count_of(h.length));
            const std::size_t n = std::min(want[i].data.size(), got.size() - at);
            const auto from = got.begin() + static_cast<long>(at);
            if (!std::equal(want[i].data.begin(), want[i].data.begin() + static_cast<long>(n), from))
                return "entry " + std::to_string(i) + " has other bytes";
            at += n;
        }
        return at == got.size() ? "" : std::to_string(got.size() - at) + " bytes too many";
    }

    static std::vector<std::string> error_records()
    {
        std::vector<std::string> records;
        core::for_each_error_record([&](const core::ErrorRecord& r) {
            records.push_back(std::string(r.secondText) + " " + std::to_string(r.number));
        });
        return records;
    }
};

// The Writer gets every header with its unpacked length and exactly that
// many bytes, wherever the Reader's buffers end.
TEST_F(UnpackerTest, BufferBoundariesAnywhere)
{
    const Bytes s = stream(false);
    const std::size_t aChunk = dataAt[1];
    const std::size_t aSecond = aChunk + 2 + (std::size_t{s[aChunk]} << 8 | s[aChunk + 1]);
    struct Case {
        const char* name;
        std::vector<std::size_t> at;
    } cases[] = {
        {"one buffer", {}},
        {"inside the length word", {aChunk + 1}},
        {"inside a chunk", {aChunk + 100}},
        {"inside the next chunk's length word", {aSecond + 1}},
        {"at a header", {headerAt[2]}},
        {"inside a header", {headerAt[4] + 5}},
        {"at every byte of a header and a length word",
         {headerAt[1] + 1, headerAt[1] + 2, headerAt[1] + 13, aChunk, aChunk + 1, aChunk + 2}},
    };
    std::vector<std::size_t> every;
    for (std::size_t i = 997; i < s.size(); i += 997)
        every.push_back(i);
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(cut(s, k.at));
        EXPECT_EQ(writer_got(expected), "");
        EXPECT_TRUE(TheWriter.events.empty());
        EXPECT_TRUE(error_records().empty());
    }
    SCOPED_TRACE("every 997 bytes");
    run(cut(s, every));
    EXPECT_EQ(writer_got(expected), "");
}

// Damaged chunks: the entry is listed and dropped at the Writer, its other
// bytes never reach it, and the next header is found at its place.
TEST_F(UnpackerTest, ADamagedChunkDropsOnlyItsEntry)
{
    struct Case {
        const char* name;
        std::size_t chunkOffset;   // into a's packed bytes
        std::uint8_t value;
        LONG code;
        std::size_t aBytesFirst;   // of a's data the Writer gets before the skip
    } const cases[] = {
        {"method damaged in the second chunk", 0, 0, xpk::XPKERR_CORRUPTPKD, 10240},
        {"length word above any chunk", 1, 0xFF, xpk::XPKERR_CORRUPTPKD, 0},
        {"length word below any chunk", 2, 0x03, xpk::XPKERR_CORRUPTPKD, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        core::FreeErrorRecords();
        Bytes s = stream(false);
        const std::size_t first = dataAt[1];
        const std::size_t second = first + 2 + (std::size_t{s[first]} << 8 | s[first + 1]);
        switch (k.chunkOffset) {
        case 0: s[second + 2 + 4] = 'Z'; break;    // the method letter of the second chunk
        case 1: s[first] = 0xFF, s[first + 1] = 0xFF; break;
        case 2: s[first] = 0x00, s[first + 1] = 0x03; break;
        }
        run(cut(s, {first + 1, second + 40}));
        std::vector<Entry> want = expected;
        want[1].data.resize(k.aBytesFirst);
        EXPECT_EQ(writer_got(want), "");
        const std::size_t skipAt = kStreamRecordHeaderSize * 2 + k.aBytesFirst;
        EXPECT_EQ(TheWriter.events, (std::vector<std::string>{"32:12@" + std::to_string(skipAt)}));
        EXPECT_EQ(error_records(), (std::vector<std::string>{"a.txt " + std::to_string(k.code)}));
    }
}

// Bytes of a chunk that never completed stand before the next header: an
// error of the entry they belong to, which is dropped; the next is whole.
TEST_F(UnpackerTest, AnEntryCutInsideAChunkIsDroppedAndTheNextAligned)
{
    Bytes s = stream(false);
    // a's header announces 5 bytes fewer than its chunks take.
    const std::size_t packed = dataAt[2] - kStreamRecordHeaderSize - dataAt[1];
    const Bytes shorter = record_header(kNodeFile, a.id, packed - 5);
    std::copy(shorter.begin(), shorter.end(), s.begin() + static_cast<long>(headerAt[1]));
    s.erase(s.begin() + static_cast<long>(dataAt[1] + packed - 5), s.begin() + static_cast<long>(dataAt[1] + packed));
    run(cut(s, {dataAt[1] + 3000}));
    std::vector<Entry> want = expected;
    want[1].data.resize(10240);  // the first chunk; the second never completed
    EXPECT_EQ(writer_got(want), "");
    EXPECT_EQ(TheWriter.events,
              (std::vector<std::string>{"32:12@" + std::to_string(2 * kStreamRecordHeaderSize + 10240)}));
    EXPECT_EQ(error_records(), (std::vector<std::string>{"a.txt " + std::to_string(xpk::XPKERR_TRUNCATED)}));
}

// The Reader gives an entry up halfway: the Writer drops it, the Reader hears 65.
TEST_F(UnpackerTest, TheReadersSkipReachesTheWriter)
{
    const Bytes s = stream(false);
    const std::size_t half = dataAt[1] + 5000;
    Bytes rest(s.begin() + static_cast<long>(headerAt[2]), s.end());
    TheReader.skipAfter = 0;
    TheReader.skipId = a.id;
    run({Bytes(s.begin(), s.begin() + static_cast<long>(half)), rest});
    std::vector<Entry> want = expected;
    want[1].data.resize(0);  // its first chunk never completed
    EXPECT_EQ(writer_got(want), "");
    EXPECT_EQ(TheWriter.events, (std::vector<std::string>{"32:12@" + std::to_string(2 * kStreamRecordHeaderSize)}));
    EXPECT_EQ(TheReader.events, (std::vector<std::string>{"65"}));
    EXPECT_TRUE(error_records().empty());
}

// Encrypted data with the wrong password from the Reader: the user is asked
// (WrongPassword, then PasswordNeeded) and the same chunk decrypts with the new one; every entry whole.
TEST_F(UnpackerTest, AWrongPasswordIsAskedFor)
{
    const Bytes s = stream(true);
    ReaderState.encryption = StreamEncryption::Encrypted;
    std::strcpy(VerifiedPassword, "wrong");
    std::strcpy(engine::BackupPassword, kPassword);  // what the password window gives
    operation::RunScript script;
    script.answers[code_of(core::TaskRequest::WrongPassword)] = code_of(core::TaskAnswer::First);
    script.answers[code_of(core::TaskRequest::PasswordNeeded)] = code_of(core::TaskAnswer::Password);
    const std::vector<operation::SeenRequest> requests = run(cut(s, {dataAt[1] + 7}), script);
    EXPECT_EQ(writer_got(expected), "");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, 70);
    EXPECT_EQ(requests[0].argument1, xpk::XPKERR_WRONGPW);
    EXPECT_EQ(requests[1].code, 66);
    EXPECT_TRUE(error_records().empty()) << "nothing skipped in silence";
}

TEST_F(UnpackerTest, NoPasswordAsksForOne)
{
    const Bytes s = stream(true);
    ReaderState.encryption = StreamEncryption::Encrypted;
    operation::RunScript script;
    int asked = 0;
    script.answer = [&](const operation::SeenRequest& request) -> std::optional<LONG> {
        if (request.code != code_of(core::TaskRequest::PasswordNeeded))
            return std::nullopt;
        // The first answer gives none: asked again.
        if (++asked == 2)
            std::strcpy(engine::BackupPassword, kPassword);
        return code_of(core::TaskAnswer::Password);
    };
    const std::vector<operation::SeenRequest> requests = run({s}, script);
    EXPECT_EQ(writer_got(expected), "");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(requests.size(), 2u) << "no request 70 when there was no password";
}

// Quitting in the password question ends the job; no entry is taken as damaged.
TEST_F(UnpackerTest, QuitInThePasswordQuestion)
{
    const Bytes s = stream(true);
    ReaderState.encryption = StreamEncryption::Encrypted;
    std::strcpy(VerifiedPassword, "wrong");
    operation::RunScript script;
    script.answers[code_of(core::TaskRequest::WrongPassword)] = code_of(core::TaskAnswer::Cancel);
    script.answers[code_of(core::TaskRequest::CancelQuestion)] = code_of(core::TaskAnswer::Quit);
    TheReader.pieces = {s};
    test_support::FakeMain ports(script);
    ASSERT_TRUE(ports.open());
    core::BufferRingPtr readerRing(core::BufferRingCreate(10240, 4));
    core::BufferRingPtr writerRing(core::BufferRingCreate(10240, 4));
    ReaderRing = readerRing.get();
    WriterRing = writerRing.get();
    NoUnpackerStage = false;
    core::WorkerEntries[code_of(core::Worker::Reader)] = fake_reader_task;
    core::WorkerEntries[code_of(core::Worker::Writer)] = fake_writer_task;
    core::WorkerEntries[code_of(core::Worker::Unpacker)] = UnpackerTask;
    ASSERT_TRUE(core::StartWorkerTask(code_of(core::Worker::Writer)) &&
                core::StartWorkerTask(code_of(core::Worker::Unpacker)) &&
                core::StartWorkerTask(code_of(core::Worker::Reader)));
    for (const core::Worker w : {core::Worker::Writer, core::Worker::Unpacker, core::Worker::Reader})
        ports.send_and_wait(w, code_of(core::TaskCommand::Start));
    ports.serve_until([] { return false; });
    ports.stop_workers({core::Worker::Reader, core::Worker::Unpacker, core::Worker::Writer});
    ReaderRing = WriterRing = nullptr;
    EXPECT_TRUE(ports.unfinished) << "notification 21";
    EXPECT_TRUE(error_records().empty());
    EXPECT_LE(TheWriter.bytes.size(), 2 * kStreamRecordHeaderSize) << "nothing of the file went out";
}

// The decrypted inner chunk's length word must lie inside what was decrypted.
TEST_F(UnpackerTest, AnInnerLengthWordPastTheDecryptedBytesIsDamage)
{
    ReaderState.encryption = StreamEncryption::Encrypted;
    std::strcpy(VerifiedPassword, kPassword);
    // c's record: one cipher chunk around a compressed chunk whose word says 5000.
    Bytes inner = {0x13, 0x88};
    append(inner, Bytes{'X', 'P', 'K', 'F', 'S', 0, 0, 4, 1, 2, 3, 4});
    const Bytes bad = pack_record(inner, false, true);
    Bytes s = stream(true);
    s.resize(headerAt[4]);
    append(s, record_header(kNodeFile, c.id, bad.size()));
    append(s, bad);
    append(s, record_header(kNodeFile, b.id, 0));  // a last, empty entry: b announces 300, gets none
    run({s});
    std::vector<Entry> want(expected.begin(), expected.begin() + 4);
    want.push_back({kNodeFile, c.id, {}, 500});
    want.push_back({kNodeFile, b.id, {}, 300});
    EXPECT_EQ(writer_got(want), "") << "c's header, none of its bytes";
    EXPECT_EQ(error_records(), (std::vector<std::string>{"c.txt " + std::to_string(xpk::XPKERR_CORRUPTPKD)}));
    ASSERT_EQ(TheWriter.events.size(), 2u);
    EXPECT_EQ(TheWriter.events[0].substr(0, 5), "32:15");
    EXPECT_EQ(TheWriter.events[1].substr(0, 5), "32:13") << "an entry short at the end is dropped too";
}

// A method missing on a floppy restore: the Reader lends its drives once
// (100, 101), takes them back (102), and the chunk unpacks.
TEST_F(UnpackerTest, AMissingMethodOnFloppiesBorrowsTheDrives)
{
    core::Settings.medium = 0;
    const Bytes s = stream(false);
    missingLibraryCalls = 1;
    run({s});
    EXPECT_EQ(writer_got(expected), "");
    EXPECT_EQ(TheReader.events, (std::vector<std::string>{"100", "102"}));
    EXPECT_TRUE(error_records().empty());

    // Missing again after the drives came back: the entry is listed, once per call.
    core::FreeErrorRecords();
    TheReader.events.clear();
    missingLibraryCalls = 2;
    run({s});
    std::vector<Entry> want = expected;
    want[1].data.clear();
    EXPECT_EQ(writer_got(want), "");
    EXPECT_EQ(TheReader.events, (std::vector<std::string>{"100", "102"}));
    EXPECT_EQ(error_records(), (std::vector<std::string>{"a.txt " + std::to_string(xpk::XPKERR_MISSINGLIB)}));
}

// Through the XPK layer: FAST chunks inside BRSK chunks, unpacked by XpkUnpack.
TEST_F(UnpackerTest, ThroughTheXpkLayer)
{
    set_unpacker_unpack_call(nullptr);
    const Bytes s = stream(true, call_xpk_chunk);
    ReaderState.encryption = StreamEncryption::Encrypted;
    std::strcpy(VerifiedPassword, kPassword);
    run(cut(s, {dataAt[1] + 1, dataAt[1] + 600, headerAt[3] + 3}));
    EXPECT_EQ(writer_got(expected), "");
    EXPECT_TRUE(error_records().empty());
}

// --- The chunk pool: the same run with chunks unpacked on other threads -----------------

// Everything a run shows outside: what the Writer got and was told, what the
// Reader was told, the error list, and each request with its position and
// the errors listed when it came.
struct Outcome {
    Bytes writer;
    std::vector<std::string> writerEvents, readerEvents, errors, requests;
    bool operator==(const Outcome&) const = default;
};

// The pool's threads wait at a gate before each chunk, so that chunks stay
// queued while the reading side goes on; it opens when the Unpacker is about
// to wait for one, or when a question comes (a fault: it came first). The
// wait is bounded: a gate left shut ends the test instead of hanging it.
std::mutex GateLock;
std::condition_variable GateOpened;
bool GateOpen = true;

void open_gate()
{
    {
        std::lock_guard guard(GateLock);
        GateOpen = true;
    }
    GateOpened.notify_all();
}

void shut_gate()
{
    std::lock_guard guard(GateLock);
    GateOpen = false;
}

LONG gated_unpack(std::span<const UBYTE> in, std::span<UBYTE> out, const char* password, ULONG* outLen,
                  std::span<char> error)
{
    if (!password) {  // a decompression, on the pool; decryption stays on the Unpacker's thread
        std::unique_lock guard(GateLock);
        if (!GateOpened.wait_for(guard, std::chrono::seconds(30), [] { return GateOpen; }))
            std::abort();  // the watchdog: nobody opened it
    }
    return store_unpack(in, out, password, outLen, error);
}

struct UnpackerPoolTest : UnpackerTest {
    Bytes bigStream;       // the whole stream: stream() with big and, when asked, an unknown entry after it
    std::size_t bigAt = 0;  // where big's packed bytes begin

    void make(bool encrypt, bool unknownAfterBig, ChunkPackCall call = store_pack)
    {
        bigStream = stream(encrypt, call);
        headerAt.push_back(bigStream.size());
        const Bytes packed = pack_record(bigData, true, encrypt, call);
        append(bigStream, record_header(kNodeFile, big.id, packed.size()));
        bigAt = bigStream.size();
        append(bigStream, packed);
        expected.push_back({kNodeFile, big.id, bigData, bigData.size()});
        if (unknownAfterBig) {
            append(bigStream, record_header(kNodeFile, 99, 300));
            append(bigStream, Bytes(300, 7));
        }
        // A last entry after it, to show the stream goes on whole.
        const Bytes last = pack_record(cData, true, encrypt, call);
        append(bigStream, record_header(kNodeFile, c.id, last.size()));
        append(bigStream, last);
        expected.push_back({kNodeFile, c.id, cData, cData.size()});
    }

    // Where big's chunk `k` begins (its length word).
    std::size_t big_chunk(std::size_t k) const
    {
        std::size_t at = bigAt;
        for (std::size_t i = 0; i < k; ++i)
            at += 2 + (std::size_t{bigStream[at]} << 8 | bigStream[at + 1]);
        return at;
    }

    void SetUp() override
    {
        UnpackerTest::SetUp();
        set_unpacker_unpack_call(gated_unpack);
        set_unpacker_pool_wait_call(open_gate);
    }
    void TearDown() override
    {
        set_unpacker_pool_wait_call(nullptr);
        open_gate();
        UnpackerTest::TearDown();
    }

    Outcome run_with(unsigned threads, const std::vector<Bytes>& pieces, operation::RunScript script = {})
    {
        set_chunk_threads(threads);
        core::FreeErrorRecords();
        TheReader.events.clear();
        std::vector<std::size_t> errorsAtRequest;
        script.answer = [&](const operation::SeenRequest&) -> std::optional<LONG> {
            errorsAtRequest.push_back(error_records().size());
            open_gate();
            return std::nullopt;
        };
        if (threads > 1)
            shut_gate();
        const std::vector<operation::SeenRequest> seen = run(pieces, script);
        open_gate();
        Outcome got{TheWriter.bytes, TheWriter.events, TheReader.events, error_records(), {}};
        for (std::size_t i = 0; i < seen.size(); ++i)
            got.requests.push_back(std::to_string(seen[i].code) + "@" + std::to_string(count_of(seen[i].positionA)) +
                                   " after " + std::to_string(i < errorsAtRequest.size() ? errorsAtRequest[i] : 0) +
                                   " errors");
        return got;
    }

    // The run with chunks on four pool threads equals the run without.
    Outcome same_with_and_without_pool(const std::vector<Bytes>& pieces, const operation::RunScript& script = {})
    {
        const Outcome alone = run_with(1, pieces, script);
        const Outcome pooled = run_with(4, pieces, script);
        EXPECT_EQ(pooled.writerEvents, alone.writerEvents);
        EXPECT_EQ(pooled.readerEvents, alone.readerEvents);
        EXPECT_EQ(pooled.errors, alone.errors);
        EXPECT_EQ(pooled.requests, alone.requests);
        EXPECT_TRUE(pooled.writer == alone.writer) << "the Writer got other bytes";
        return pooled;
    }
};

// Whole streams, plain and encrypted, cut anywhere: every entry whole, on the
// pool as without it.
TEST_F(UnpackerPoolTest, EveryEntryComesWholeOnThePool)
{
    struct Case {
        const char* name;
        bool encrypt;
        bool realXpk;
    } const cases[] = {{"plain", false, false}, {"encrypted", true, false}, {"through the XPK layer", true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        set_unpacker_unpack_call(k.realXpk ? nullptr : gated_unpack);
        ReaderState.encryption = k.encrypt ? StreamEncryption::Encrypted : StreamEncryption::Plain;
        std::strcpy(VerifiedPassword, k.encrypt ? kPassword : "");
        make(k.encrypt, false, k.realXpk ? call_xpk_chunk : store_pack);
        std::vector<std::size_t> every;
        for (std::size_t i = 4093; i < bigStream.size(); i += 4093)
            every.push_back(i);
        for (const auto& pieces : {cut(bigStream, {}), cut(bigStream, every)}) {
            same_with_and_without_pool(pieces);
            EXPECT_EQ(writer_got(expected), "");
            EXPECT_TRUE(TheWriter.events.empty());
            EXPECT_TRUE(error_records().empty());
        }
    }
}

// A damaged chunk among queued ones: its entry is listed and dropped after
// the chunks before it, the chunks after it never reach the Writer, and a
// question that follows comes after the listing, at the same position, with
// the same outcome for each answer.
TEST_F(UnpackerPoolTest, ADamagedQueuedChunkGivesTheSameListingAndQuestions)
{
    struct Case {
        const char* name;
        std::size_t damaged;    // big's chunk whose method letter is spoilt; kBigChunks: none
        bool unknownAfterBig;   // an entry the directory does not know follows big: a question
        LONG answer;
        std::size_t badWord = 0;  // a later chunk of big whose length word no chunk can have; 0: none
    } const cases[] = {
        {"the first chunk", 0, false, 0},
        {"a middle chunk", 10, false, 0},
        {"the last chunk", kBigChunks - 1, false, 0},
        // Found while the damaged chunk waits on the pool: the entry is lost already, nothing more is listed.
        {"a middle chunk, then a length word no chunk has", 10, false, 0, 17},
        {"a middle chunk, then a question answered Ignore", 10, true, code_of(core::TaskAnswer::Ignore)},
        {"a middle chunk, then a question answered Cancel", 10, true, code_of(core::TaskAnswer::Cancel)},
        {"no damage, a question answered Ignore", kBigChunks, true, code_of(core::TaskAnswer::Ignore)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make(false, k.unknownAfterBig);
        if (k.damaged < kBigChunks)
            bigStream[big_chunk(k.damaged) + 2 + 4] = 'Z';
        if (k.badWord)
            bigStream[big_chunk(k.badWord)] = 0xFF, bigStream[big_chunk(k.badWord) + 1] = 0xFF;
        operation::RunScript script;
        script.answers[code_of(core::TaskRequest::UnpackerInternalError)] = k.answer;
        // The Reader's buffers end inside chunks, as a file medium's do.
        const Outcome got = same_with_and_without_pool(cut(bigStream, {big_chunk(3) + 5, big_chunk(15) + 9}), script);
        std::vector<Entry> want = expected;
        const bool damaged = k.damaged < kBigChunks;
        if (damaged)
            want[5].data.resize(k.damaged * kChunkInputSize);
        EXPECT_EQ(writer_got(want), "");
        if (damaged) {
            std::size_t before = 0;
            for (std::size_t i = 0; i < 5; ++i)
                before += kStreamRecordHeaderSize + expected[i].data.size();
            const std::size_t at = before + kStreamRecordHeaderSize + k.damaged * kChunkInputSize;
            EXPECT_EQ(got.writerEvents, (std::vector<std::string>{"32:16@" + std::to_string(at)}));
            EXPECT_EQ(got.errors, (std::vector<std::string>{"big.txt " + std::to_string(xpk::XPKERR_CORRUPTPKD)}));
        } else {
            EXPECT_TRUE(got.writerEvents.empty());
        }
        if (k.unknownAfterBig) {
            ASSERT_EQ(got.requests.size(), 1u);
            const std::size_t unknownAt = big_chunk(kBigChunks) + kStreamRecordHeaderSize;
            EXPECT_EQ(got.requests[0], std::to_string(code_of(core::TaskRequest::UnpackerInternalError)) + "@" +
                                           std::to_string(unknownAt) + " after " + (damaged ? "1" : "0") + " errors");
        } else {
            EXPECT_TRUE(got.requests.empty());
        }
    }
}

// The Reader gives big up while chunks of it are queued: what came before the
// skip reaches the Writer, then the skip; the Reader hears EntryDone, and the
// entries after it come whole.
TEST_F(UnpackerPoolTest, TheReadersSkipOfAnEntryWithQueuedChunks)
{
    make(false, false);
    const std::size_t cutAt = big_chunk(13) + 100;  // 13 chunks complete, one begun
    const std::size_t rest = big_chunk(kBigChunks);
    TheReader.skipAfter = 0;
    TheReader.skipId = big.id;
    const Outcome got = same_with_and_without_pool(
        {Bytes(bigStream.begin(), bigStream.begin() + static_cast<long>(cutAt)),
         Bytes(bigStream.begin() + static_cast<long>(rest), bigStream.end())});
    std::vector<Entry> want = expected;
    want[5].data.resize(13 * kChunkInputSize);
    EXPECT_EQ(writer_got(want), "");
    std::size_t before = 0;
    for (std::size_t i = 0; i < 5; ++i)
        before += kStreamRecordHeaderSize + expected[i].data.size();
    EXPECT_EQ(got.writerEvents, (std::vector<std::string>{"32:16@" + std::to_string(before + kStreamRecordHeaderSize +
                                                                                     13 * kChunkInputSize)}));
    EXPECT_EQ(got.readerEvents, (std::vector<std::string>{"65"}));
    EXPECT_TRUE(got.errors.empty());
}

}  // namespace
}  // namespace engine
