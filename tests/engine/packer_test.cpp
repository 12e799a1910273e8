// The Packer between the real Sender and the test consumer, over real ports,
// the server and two rings, on real trees. Most cases pack with a method the
// test can read back; the last ones go through the XPK layer itself.
#include "engine/packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/chunk_pool.h"
#include "engine/receiver.h"
#include "engine/sender.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tests/support/fake_main.h"
#include "tests/support/fake_receiver.h"
#include "tests/support/stream_bytes.h"
#include "tests/support/tree_fixture.h"

namespace engine {
namespace {

using namespace selection;
using namespace test_support;
using test_support::TheFakeReceiver;

// The tests' chunk method, keyed ('K') with a password.
LONG store_pack(std::span<const UBYTE> in, std::span<UBYTE> out, const char*, const char* password, ULONG* outLen,
                std::span<char>)
{
    return store_chunk(in, out, password != nullptr, outLen);
}

// A file's data record as the stream holds it, unpacked, and the input
// lengths of its chunks (none when stored plain).
struct DataRecord {
    Bytes bytes;
    std::vector<std::size_t> chunks;
};

// Walks the trailing listing of a PackedStream whose header parts are plain
// (compression alone): every record must stand at its output position, back
// to back, a file's stored size must cover its two records, and a marked
// file's data record must be chunks that unpack to exactly its bytes. The
// trailing JobHeader carries the break's positions. "" or the fault.
std::string check_packed_layout(const Bytes& stream, std::map<std::string, DataRecord>* files = nullptr)
{
    if (stream.size() < kJobHeaderSize)
        return "short stream";
    const std::uint32_t info = be32(stream, 100);
    if (stream.size() < 2 * info)
        return "shorter than its header parts";
    const std::size_t trailing = stream.size() - info;
    if (be32(stream, trailing + 100) != info)
        return "the header parts differ in length";
    if (be_big(stream, trailing + 126) != trailing)
        return "+126 is " + std::to_string(be_big(stream, trailing + 126)) + ", the break is at " +
               std::to_string(trailing);
    const std::uint64_t input = be_big(stream, trailing + 84);
    if (be_big(stream, trailing + 134) != input - info)
        return "+134 is " + std::to_string(be_big(stream, trailing + 134)) + ", not " + std::to_string(input - info);
    std::uint64_t expect = info;
    std::size_t at = trailing + kJobHeaderSize;
    while (at < stream.size()) {
        std::uint64_t out = 0, length = 0;
        std::size_t name = 0, nameLength = 0;
        std::string fileName;
        bool isFile = false;
        if (stream[at] == 0x15 && stream[at + 1] == 0xB3) {  // 5555
            out = be_big(stream, at + 2 + 114);
            name = at + 2 + kVolumeEntrySize;
            nameLength = be32(stream, at + 2 + 14) + 1;
            length = 2 + kVolumeEntrySize + nameLength;
        } else if (const auto type = static_cast<std::int16_t>(be16(stream, at)); type > 0) {
            out = be_big(stream, at + 124);
            name = at + kDirNodeSize;
            nameLength = be16(stream, at + 22);
            length = kDirNodeSize + nameLength + stream[at + 46] + (is_link(type) ? kLinkFieldSize : 0);
        } else {
            isFile = true;
            out = be_big(stream, at + 60);
            name = at + kFileNodeSize;
            nameLength = stream[at + 14];
            fileName.assign(reinterpret_cast<const char*>(&stream[name]), nameLength - 1);
            const std::uint64_t head = kFileNodeSize + nameLength;
            const std::uint64_t data =
                be16(stream, at + 46) + (is_link(type) ? kLinkFieldSize : be_big(stream, at + 16));
            const std::uint64_t stored = be_big(stream, at + 68);
            const bool packed = (be16(stream, at + 44) & kFileStoredPacked) != 0;
            if (out + stored > trailing)
                return fileName + " runs into the trailing header part";
            DataRecord record;
            std::size_t p = static_cast<std::size_t>(out + head);
            const std::size_t end = static_cast<std::size_t>(out + stored);
            if (packed) {
                while (p < end) {
                    const std::size_t n = be16(stream, p);
                    if (p + 2 + n > end || std::memcmp(&stream[p + 2], "XPKF", 4) != 0)
                        return fileName + ": no chunk at " + std::to_string(p);
                    const std::size_t in =
                        std::size_t{stream[p + 7]} << 16 | std::size_t{stream[p + 8]} << 8 | stream[p + 9];
                    record.chunks.push_back(in);
                    record.bytes.insert(record.bytes.end(), stream.begin() + static_cast<long>(p + 10),
                                        stream.begin() + static_cast<long>(p + 10 + in));
                    p += 2 + n;
                }
            } else {
                record.bytes.assign(stream.begin() + static_cast<long>(p), stream.begin() + static_cast<long>(end));
            }
            if (record.bytes.size() != data)
                return fileName + ": its data record holds " + std::to_string(record.bytes.size()) + " bytes, not " +
                       std::to_string(data);
            length = stored;
            if (files)
                (*files)[fileName] = record;
        }
        if (out != expect)
            return "a record at " + std::to_string(out) + " where " + std::to_string(expect) + " was due";
        if (std::memcmp(&stream[out], &stream[at], 2) != 0 ||
            std::memcmp(&stream[out + (name - at)], &stream[name], nameLength) != 0)
            return "the data part at " + std::to_string(out) + " holds another record";
        expect = out + length;
        at = name + nameLength;
        (void)isFile;
    }
    if (expect != trailing)
        return "the data part ends at " + std::to_string(expect) + ", the break is at " + std::to_string(trailing);
    return {};
}

Bytes host_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PackerTest : ::testing::Test {
    test_support::TreeFixture fixture;
    core::IndexedList* list = nullptr;
    BackupJob job;

    void SetUp() override
    {
        TheFakeReceiver = test_support::FakeReceiver{};
        set_sender_file_calls({});
        set_packer_pack_call(store_pack);
        core::Settings.fileSystemLevel = 2;
        xpk::use_cheap_cipher_kdf_for_tests(true);
    }
    void TearDown() override
    {
        set_sender_file_calls({});
        set_packer_pack_call(nullptr);
        core::Settings = core::SettingsValues{};
        FreeVolumeListIfAny(list);
        TheFakeReceiver = test_support::FakeReceiver{};
        xpk::use_cheap_cipher_kdf_for_tests(false);
    }

    void build(const char* tree, const char* path)
    {
        ASSERT_EQ(fixture.build(tree), "");
        list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        ASSERT_EQ(operation::add_selected_path(list, path), "");
    }

    FileNode* file(const char* name, DirNode* dir = nullptr)
    {
        DirNode* in = dir ? dir : volume_entry_of(core::GetIndexedNode(list, 0))->root;
        for (FileNode* f = in->firstFile; f; f = f->next)
            if (std::strcmp(f->name, name) == 0)
                return f;
        return nullptr;
    }

    operation::BackupReport run(operation::RunScript script = {}, core::CompressionMode mode = core::CompressionMode::Fast,
                         std::string password = {}, bool encrypt = false)
    {
        job = BackupJob{};
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        test_support::use_fake_receiver(options);
        core::Settings.bufferLevel = 2;  // two rings of 4 buffers
        options.compression = mode;
        options.password = std::move(password);
        options.encrypt = encrypt;
        options.script = std::move(script);
        operation::BackupReport report = test_support::run_backup(options);
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        return report;
    }
};

constexpr const char* kTree = R"(
volume Work
file Work:p/big.txt size=25000 seed=3
file Work:p/c.txt size=600 comment="note" seed=4
file Work:p/d.zip size=3000 seed=5
file Work:p/small.txt size=40
softlink Work:p/ln target=big.txt
file Work:p/sub/e.txt size=12000 seed=6
dir Work:p/sub comment="sc"
)";

TEST_F(PackerTest, PackedStreamStandsWhereTheTrailingListingSays)
{
    build(kTree, "Work:p");
    const operation::BackupReport report = run();
    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.packed);
    const Bytes& stream = TheFakeReceiver.stream;
    std::map<std::string, DataRecord> files;
    ASSERT_EQ(check_packed_layout(stream, &files), "");

    // Marked: the .txt files above 500 bytes; never the archive or the small one.
    EXPECT_EQ(files["big.txt"].chunks, (std::vector<std::size_t>{10240, 10240, 4520}));
    EXPECT_EQ(files["e.txt"].chunks, (std::vector<std::size_t>{10240, 1760}));
    EXPECT_EQ(files["c.txt"].chunks, (std::vector<std::size_t>{5 + 600}));
    EXPECT_TRUE(files["d.zip"].chunks.empty());
    EXPECT_TRUE(files["small.txt"].chunks.empty());
    EXPECT_EQ(files["big.txt"].bytes, host_bytes(fixture.host("Work:p/big.txt")));
    Bytes c = {'n', 'o', 't', 'e', 0};
    const Bytes cData = host_bytes(fixture.host("Work:p/c.txt"));
    c.insert(c.end(), cData.begin(), cData.end());
    EXPECT_EQ(files["c.txt"].bytes, c);

    // The header parts are plain and equally long; the Packer told where the
    // leading one ends, and its counters the whole of both streams.
    EXPECT_TRUE(PackedHeaderLength.known);
    EXPECT_EQ(count_of(PackedHeaderLength.length), job.header.infoSize);
    EXPECT_EQ(count_of(report.packerOutput), stream.size());
    EXPECT_EQ(count_of(report.packerInput), count_of(job.header.streamLength));
    EXPECT_EQ(job.header.packed, 1);
    EXPECT_EQ(count_of(job.header.breakOutput), stream.size() - job.header.infoSize);
    EXPECT_EQ(count_of(job.header.breakInput), count_of(job.header.streamLength) - job.header.infoSize);
    // The trailing JobHeader is the record as it ended, break positions and all.
    Bytes header(kJobHeaderSize);
    exec::BeWriter out(header);
    EncodeJobHeader(out, job.header);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), stream.end() - job.header.infoSize));
    EXPECT_EQ(TheFakeReceiver.events.size(), 2u);
}

// The bytes handed on after a reposition are the PackedStream from the target on.
TEST_F(PackerTest, RepositionReplaysToIdenticalBytes)
{
    build(kTree, "Work:p");
    // The first backup leaves its positions in the nodes, which the next
    // one's leading listing carries: the second run is the reference.
    run();
    run();
    const Bytes reference = TheFakeReceiver.stream;
    ASSERT_EQ(check_packed_layout(reference), "");
    const std::uint64_t info = job.header.infoSize;
    const auto same_identity = [&](Bytes stream) {
        for (const std::size_t header : {std::size_t{0}, stream.size() - info})
            std::copy(reference.begin() + static_cast<long>(header + 68),
                      reference.begin() + static_cast<long>(header + 84), stream.begin() + static_cast<long>(header + 68));
        return stream;
    };
    FileNode* big = file("big.txt");
    FileNode* c = file("c.txt");
    const std::uint64_t bigData = count_of(big->outputPosition) + file_head_bytes(*big);
    const std::uint64_t end = reference.size();
    struct Case {
        const char* name;
        std::uint64_t at, to;
        bool fromDataPart;  // only the bytes from the data part on are the same
    } const cases[] = {
        {"inside the leading header part", end, 100, true},
        {"at the data part's start", end, info, false},
        {"inside a file's data record, mid-chunk", end, bigData + 15000, false},
        {"inside the file's head record", end, count_of(big->outputPosition) + 3, false},
        {"exactly at a record start", end, count_of(c->outputPosition), false},
        {"inside the trailing header part", end, end - 10, false},
        {"while the stream still flows", bigData + 8000, bigData + 100, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TheFakeReceiver.repositions = {{k.at, k.to}};
        const operation::BackupReport report = run();
        ASSERT_TRUE(report.finished);
        const std::vector<std::string>& events = TheFakeReceiver.events;
        const auto reposition = [](const std::string& e) { return e.rfind("29", 0) == 0; };
        EXPECT_EQ(std::count_if(events.begin(), events.end(), reposition), 1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().substr(0, 2), "7@");
        const Bytes stream = same_identity(TheFakeReceiver.stream);
        if (k.fromDataPart) {
            EXPECT_EQ(difference(Bytes(stream.begin() + static_cast<long>(info), stream.end()),
                                 Bytes(reference.begin() + static_cast<long>(info), reference.end())),
                      "");
        } else {
            EXPECT_EQ(difference(stream, reference), "");
        }
        EXPECT_EQ(check_packed_layout(TheFakeReceiver.stream), "");
    }
}

// Files that change size while they are read: the record in progress follows
// the correction, and its chunks are cut as for its final size.
TEST_F(PackerTest, SizeCorrectionsMidRecord)
{
    build(R"(
volume Work
file Work:f/grows.txt size=30000
file Work:f/shrinks.txt size=30000
file Work:f/zlast.txt size=800
)", "Work:f");
    std::map<BPTR, std::string> names;
    std::map<BPTR, std::uint64_t> readSoFar;
    SenderFileCalls calls;
    calls.open = [&](const char* path, LONG mode) {
        const BPTR handle = dos::Open(path, mode);
        names[handle] = path;
        readSoFar[handle] = 0;
        return handle;
    };
    calls.read = [&](BPTR handle, void* buffer, LONG length) {
        const LONG n = dos::Read(handle, buffer, length);
        if (n > 0)
            readSoFar[handle] += static_cast<std::uint64_t>(n);
        if (n > 0 && readSoFar[handle] == 20480) {
            if (names[handle] == "Work:f/shrinks.txt")
                std::filesystem::resize_file(fixture.host("Work:f/shrinks.txt"), 25000);
            if (names[handle] == "Work:f/grows.txt") {
                std::ofstream more(fixture.host("Work:f/grows.txt"), std::ios::app | std::ios::binary);
                more << std::string(10000, 'y');
            }
        }
        return n;
    };
    set_sender_file_calls(calls);
    operation::RunScript script;
    script.answers[35] = core::code_of(core::TaskAnswer::Ignore);
    const operation::BackupReport report = run(script);
    ASSERT_TRUE(report.finished);
    std::map<std::string, DataRecord> files;
    ASSERT_EQ(check_packed_layout(TheFakeReceiver.stream, &files), "");
    EXPECT_EQ(files["grows.txt"].chunks, (std::vector<std::size_t>{10240, 10240, 10240, 9280}));
    EXPECT_EQ(files["shrinks.txt"].chunks, (std::vector<std::size_t>{10240, 10240, 4520}));
    EXPECT_EQ(files["grows.txt"].bytes, host_bytes(fixture.host("Work:f/grows.txt")));
    EXPECT_EQ(files["zlast.txt"].chunks, (std::vector<std::size_t>{800})) << "the next record starts a fresh chunk";
    EXPECT_EQ(count_of(file("shrinks.txt")->size), 25000u);
}

// The XPK layer itself: compression and the cipher, the header parts encrypted.
TEST_F(PackerTest, ThroughTheXpkLayerWithAPassword)
{
    build(kTree, "Work:p");
    set_packer_pack_call(nullptr);
    for (const bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        const operation::BackupReport report = run({}, core::CompressionMode::Fast, "pass", encrypt);
        ASSERT_TRUE(report.finished);
        const Bytes& stream = TheFakeReceiver.stream;
        // The leading header part: encrypted chunks, together the header part's bytes.
        Bytes plain;
        std::size_t at = 0;
        while (plain.size() < job.header.infoSize) {
            const std::size_t n = be16(stream, at);
            ASSERT_EQ(std::memcmp(&stream[at + 2], "XPKF", 4), 0);
            Bytes out(11000);
            std::size_t got = 0;
            ASSERT_EQ(xpk::xpk_unpack_buffer({&stream[at + 2], n}, out, "pass", &got), 0);
            Bytes wrong(11000);
            std::size_t none = 0;
            EXPECT_EQ(xpk::xpk_unpack_buffer({&stream[at + 2], n}, wrong, "wrong", &none), xpk::XPKERR_WRONGPW);
            plain.insert(plain.end(), out.begin(), out.begin() + static_cast<long>(got));
            at += 2 + n;
        }
        EXPECT_EQ(plain.size(), job.header.infoSize);
        EXPECT_EQ(be32(plain, 0), kJobHeaderVersion);
        EXPECT_EQ(count_of(PackedHeaderLength.length), at);
        // The data part begins with the volume record: encrypted only with EncryptBackup.
        EXPECT_EQ(std::memcmp(&stream[at + 2], "XPKF", 4) == 0, encrypt);
        if (!encrypt) {
            EXPECT_EQ(be16(stream, at), 5555u);
        }
        // The trailing header part is as long as the leading one.
        EXPECT_EQ(count_of(job.header.breakOutput) + at, stream.size());
        EXPECT_EQ(job.header.packed, 1);
    }
}

// The XPK layer with the run's salt fixed, so that two runs encrypt alike.
// The chunk equal to failingInput fails while failingCalls lasts, whichever
// thread packs it (set while no run is going).
Bytes failingInput;
std::atomic<int> failingCalls{0};

LONG fixed_salt_pack(std::span<const UBYTE> in, std::span<UBYTE> out, const char* method, const char* password,
                     ULONG* outLen, std::span<char> error)
{
    if (!failingInput.empty() && in.size() == failingInput.size() &&
        std::equal(in.begin(), in.end(), failingInput.begin())) {
        int left = failingCalls.load();
        while (left > 0 && !failingCalls.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            *outLen = 0;
            return xpk::XPKERR_SMALLBUF;
        }
    }
    std::array<std::uint8_t, xpk::kCipherSaltSize> salt{};
    salt.fill(0x5A);
    xpk::set_cipher_run_salt_for_tests(salt);
    return call_xpk_chunk(in, out, method, password, outLen, error);
}

// The chunk pool changes no byte: the data part packed on one thread and on
// four is the same in every treatment, and so are the positions and stored
// sizes the records get. (The header parts differ by the run's date and its
// random number.) The pool packs groups of eight chunks, cut anywhere: by
// the records between them, by the section break, by a reposition while
// groups are packing, and by a chunk in the middle of one whose packing
// fails and is retried; the same failure cancelled ends the job with
// nothing given out from that chunk on.
TEST_F(PackerTest, TheChunkPoolChangesNoByte)
{
    build(R"(
volume Work
file Work:p/big.txt size=250000 seed=3
file Work:p/a.txt size=10240 seed=4
file Work:p/b.txt size=1 seed=5
file Work:p/c.zip size=30000 seed=6
file Work:p/sub/e.txt size=61000 seed=7
file Work:p/sub/f.txt size=0
)",
          "Work:p");
    set_packer_pack_call(fixed_salt_pack);
    failingInput.clear();
    // The 14th chunk of big.txt: the middle of its second group.
    const Bytes big = host_bytes(fixture.host("Work:p/big.txt"));
    ASSERT_EQ(big.size(), 250000u);
    const Bytes fourteenth(big.begin() + 13 * 10240, big.begin() + 14 * 10240);
    enum class Event { None, Reposition, FailureRetried, FailureCancelled };
    struct Case {
        const char* name;
        core::CompressionMode mode;
        const char* password;
        bool encrypt;
        Event event;
    } const cases[] = {
        {"FAST", core::CompressionMode::Fast, "", false, Event::None},
        {"medium", core::CompressionMode::Medium, "", false, Event::None},
        {"FAST, header encrypted", core::CompressionMode::Fast, "pass", false, Event::None},
        {"FAST, all encrypted", core::CompressionMode::Fast, "pass", true, Event::None},
        {"FAST, a reposition while groups pack", core::CompressionMode::Fast, "", false, Event::Reposition},
        {"FAST, a failure mid-group retried", core::CompressionMode::Fast, "", false, Event::FailureRetried},
        {"FAST, a failure mid-group cancelled", core::CompressionMode::Fast, "", false, Event::FailureCancelled},
    };
    struct Made {
        Bytes dataPart;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> files;  // output position, stored size
        int packerErrors = 0;
        std::uint64_t from = 0;  // the data part's output position
    };
    std::uint64_t bigAt = 0;  // big.txt's output position, from the first run
    const auto make = [&](const Case& c, unsigned threads) {
        set_chunk_threads(threads);
        TheFakeReceiver = test_support::FakeReceiver{};
        if (c.event == Event::Reposition)
            TheFakeReceiver.repositions = {{bigAt + 150000, bigAt + 60000}};
        failingInput = c.event == Event::FailureRetried || c.event == Event::FailureCancelled ? fourteenth : Bytes{};
        failingCalls = c.event == Event::FailureRetried ? 2 : 1;
        Made made;
        operation::RunScript script;
        script.answer = [&](const operation::SeenRequest& request) -> std::optional<LONG> {
            if (request.code == core::code_of(core::TaskRequest::PackerError)) {
                ++made.packerErrors;
                return core::code_of(c.event == Event::FailureCancelled ? core::TaskAnswer::Cancel
                                                                         : core::TaskAnswer::First);
            }
            if (request.code == core::code_of(core::TaskRequest::CancelQuestion))
                return core::code_of(core::TaskAnswer::Quit);
            return std::nullopt;
        };
        const operation::BackupReport report = run(script, c.mode, c.password, c.encrypt);
        EXPECT_EQ(report.finished, c.event != Event::FailureCancelled);
        const auto reposition = [](const std::string& e) { return e.rfind("29", 0) == 0; };
        EXPECT_EQ(std::count_if(TheFakeReceiver.events.begin(), TheFakeReceiver.events.end(), reposition),
                  c.event == Event::Reposition ? 1 : 0);
        const Bytes& stream = TheFakeReceiver.stream;
        const std::size_t from = static_cast<std::size_t>(count_of(PackedHeaderLength.length));
        made.from = from;
        const std::size_t to = c.event == Event::FailureCancelled
                                   ? stream.size()
                                   : static_cast<std::size_t>(count_of(job.header.breakOutput));
        EXPECT_LE(to, stream.size());
        if (from < to && to <= stream.size())
            made.dataPart.assign(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
        if (c.event != Event::FailureCancelled)
            for (const char* name : {"big.txt", "a.txt", "b.txt", "c.zip"})
                made.files.emplace_back(count_of(file(name)->outputPosition), count_of(file(name)->storedSize));
        failingInput.clear();
        return made;
    };
    Made reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made alone = make(c, 1);
        const Made pooled = make(c, 4);
        if (c.event == Event::None && c.mode == core::CompressionMode::Fast && c.password[0] == '\0') {
            reference = alone;
            bigAt = count_of(file("big.txt")->outputPosition);
            ASSERT_GT(bigAt, 0u);
        }
        EXPECT_EQ(pooled.packerErrors, alone.packerErrors);
        EXPECT_EQ(alone.packerErrors, c.event == Event::FailureRetried ? 2 : c.event == Event::FailureCancelled);
        if (c.event == Event::FailureCancelled) {
            // What reached the Receiver depends on when the job ended; it is
            // the stream's beginning, and ends before big.txt's 14th chunk.
            std::size_t fourteenthAt = static_cast<std::size_t>(bigAt + file_head_bytes(*file("big.txt")) - reference.from);
            for (int chunk = 0; chunk < 13 && fourteenthAt + 2 <= reference.dataPart.size(); ++chunk)
                fourteenthAt += 2 + be16(reference.dataPart, fourteenthAt);
            EXPECT_LT(fourteenthAt, reference.dataPart.size());
            for (const Made* made : {&alone, &pooled}) {
                EXPECT_LE(made->dataPart.size(), fourteenthAt);
                EXPECT_TRUE(std::equal(made->dataPart.begin(), made->dataPart.end(), reference.dataPart.begin()));
            }
            continue;
        }
        EXPECT_FALSE(alone.dataPart.empty());
        EXPECT_EQ(pooled.dataPart, alone.dataPart);
        EXPECT_EQ(pooled.files, alone.files);
        if (c.event != Event::None) {
            EXPECT_EQ(alone.dataPart, reference.dataPart);
            EXPECT_EQ(alone.files, reference.files);
        }
    }
    set_chunk_threads(0);
}

// With EncryptBackup every section is cipher chunks. A chunk given out
// partly, then made again after a reposition, must be the same bytes, or the
// spliced chunk never decrypts.
TEST_F(PackerTest, AnEncryptedStreamMadeAgainAfterARepositionStillDecrypts)
{
    build(kTree, "Work:p");
    set_packer_pack_call(nullptr);
    run({}, core::CompressionMode::Fast, "pass", true);
    const std::size_t length = TheFakeReceiver.stream.size();
    const std::uint64_t big = count_of(file("big.txt")->outputPosition);
    for (const std::uint64_t to : {big + 2000, big + 7, std::uint64_t{length - 30}}) {
        SCOPED_TRACE(to);
        TheFakeReceiver.repositions = {{length, to}};
        ASSERT_TRUE(run({}, core::CompressionMode::Fast, "pass", true).finished);
        const Bytes& stream = TheFakeReceiver.stream;
        ASSERT_EQ(stream.size(), length) << "the same layout in every run";
        std::size_t at = 0, chunks = 0;
        while (at < stream.size()) {
            const std::size_t n = be16(stream, at);
            ASSERT_LE(at + 2 + n, stream.size());
            Bytes out(22000);
            std::size_t got = 0;
            ASSERT_EQ(xpk::xpk_unpack_buffer({&stream[at + 2], n}, out, "pass", &got), 0) << "the chunk at " << at;
            at += 2 + n;
            ++chunks;
        }
        EXPECT_GT(chunks, 8u);
    }
}

// The real Receiver behind the Packer: a backup file holding the PackedStream
// with the leading header part overwritten by the trailing one.
TEST_F(PackerTest, BackupToAFileThroughTheReceiver)
{
    build(kTree, "Work:p");
    set_packer_pack_call(nullptr);
    core::Settings.medium = 1;
    core::Settings.backupPath.fill('\0');
    std::strcpy(core::Settings.backupPath.data(), "Work:set.bak");
    operation::BackupRunOptions options;
    options.volumes = list;
    options.job = &job;
    options.compression = core::CompressionMode::Strong;
    options.password = "pass";
    options.encrypt = true;
    const operation::BackupReport report = test_support::run_backup(options);
    ASSERT_TRUE(report.failures.empty()) << report.failures.front();
    ASSERT_TRUE(report.finished);
    ASSERT_TRUE(PackedHeaderLength.known);
    const std::uintmax_t size = std::filesystem::file_size(fixture.host("Work:set.bak"));
    EXPECT_EQ(size, 170u + count_of(report.packerOutput) - count_of(PackedHeaderLength.length));
}

// A method the XPK layer does not have is told at the start, with its text.
TEST_F(PackerTest, AnUnusableMethodIsReportedAtTheStart)
{
    build(kTree, "Work:p");
    set_packer_pack_call(nullptr);
    struct Case {
        const char* name;
        std::size_t entry;
        const char* method;
        const char* password;
        const char* text;
    } const cases[] = {
        {"unknown compression method", 1, "ZZZZ.5", "", "\"ZZZZ\" is not available"},
        {"FEAL as the cipher", 4, "FEAL.8", "pass", "FEAL is no longer supported"},
        {"a compressor as the cipher", 4, "FAST.50", "pass", "cannot encrypt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        core::Settings = core::SettingsValues{};
        std::strcpy(core::Settings.xpkMethods[k.entry].data(), k.method);
        std::vector<std::string> texts;
        operation::RunScript script;
        script.answer = [&](const operation::SeenRequest& request) -> std::optional<LONG> {
            if (request.code == core::code_of(core::TaskRequest::PackerError)) {
                texts.push_back(std::to_string(request.argument1) + " " +
                                reinterpret_cast<const char*>(request.argument2));
                return core::code_of(core::TaskAnswer::Quit);
            }
            return std::nullopt;
        };
        const operation::BackupReport report = run(script, core::CompressionMode::Fast, k.password);
        EXPECT_TRUE(report.unfinished);
        EXPECT_FALSE(report.finished);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(k.text), std::string::npos) << texts[0];
        EXPECT_TRUE(TheFakeReceiver.stream.empty()) << "nothing was packed";
    }
}

}  // namespace
}  // namespace engine
