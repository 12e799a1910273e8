// The Sender over real ports, the server and a ring, on real trees, with the
// run control as main process and the test consumer as the next stage.
#include "engine/sender.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/run_state.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/exec/ports.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tests/support/fake_main.h"
#include "tests/support/fake_receiver.h"
#include "tests/support/stream_bytes.h"
#include "tests/support/tree_fixture.h"

namespace engine {
namespace {

using namespace selection;
using Bytes = std::vector<std::uint8_t>;
using test_support::TheFakeReceiver;

// --- a hand encoder for the expected stream ---------------------------------------------

void u16(Bytes& b, std::uint16_t v)
{
    // Big-endian, high byte first: 5555 goes out as 0x15 0xB3, the two bytes check_layout looks
    // for in front of a volume entry.
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Two u16 calls, high half first, so the whole value stays big-endian whatever the host's own byte
// order is.
void u32(Bytes& b, std::uint32_t v)
{
    u16(b, static_cast<std::uint16_t>(v >> 16));
    u16(b, static_cast<std::uint16_t>(v));
}
// A BigSize of a byte count: kilobytes, then the remainder.
void big(Bytes& b, std::uint64_t n)
{
    // 2905 becomes kilobytes 2 and remainder 857 (2 x 1024 + 857). The remainder stays below 1024,
    // so a count has a single encoding and the streams can be compared byte by byte.
    u32(b, static_cast<std::uint32_t>(n >> 10));
    u32(b, static_cast<std::uint32_t>(n & 1023));
}
// Puts s into a field of exactly width bytes: shorter text is padded with NULs, longer text is
// cut. The width has to count the closing NUL where the stream has one, so "hi" is written with
// width 3 and "Work:docs" with width 10.
void text(Bytes& b, std::string_view s, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
}
// Encodes a node into a buffer of its fixed record size and appends that. Names, comments and data
// are not part of it; the callers add them behind the record with text().
template <typename Record, typename Encode>
void record(Bytes& b, const Record& node, std::size_t size, Encode encode)
{
    Bytes bytes(size);
    exec::BeWriter out(bytes);
    encode(out, node);
    b.insert(b.end(), bytes.begin(), bytes.end());
}
BigSize position(std::uint64_t n) { return big_of(n); }
// Stands for an output position not settled yet. It differs from position(0), which the root
// directory has in the leading listing.
BigSize unknown()
{
    BigSize value;
    value.kilobytes = core::kBigSizeUnknownKilobytes;
    return value;
}

using test_support::be32;
using test_support::be_big;

// --- fixture -----------------------------------------------------------------------------

struct SenderTest : ::testing::Test {
    // Owns the host directory behind the "Work:" volume; host() gives the real path, so a test can
    // change a file after the scan has listed it.
    test_support::TreeFixture fixture;
    core::IndexedList* list = nullptr;
    BackupJob job;
    std::vector<std::string> opened;  // every path the Sender opened

    // The fake receiver, the file calls and the settings are globals shared by all tests of the
    // process, so they are put back before a test as well as after it.
    void SetUp() override
    {
        TheFakeReceiver = test_support::FakeReceiver{};
        set_sender_file_calls({});
        core::Settings.fileSystemLevel = 2;
    }
    void TearDown() override
    {
        set_sender_file_calls({});
        FreeVolumeListIfAny(list);
        TheFakeReceiver = test_support::FakeReceiver{};
        // run() lowers the buffer level for its small rings; the default is restored here so that
        // tests in other suites don't inherit it.
        core::Settings.bufferLevel = core::SettingsValues{}.bufferLevel;
    }

    // Makes the tree on disk, then scans the path into the list. Sizes and comments in the nodes
    // date from this moment; what a test does to the files afterwards is a change the Sender has
    // to discover during the run.
    void build(const char* tree, const char* path)
    {
        ASSERT_EQ(fixture.build(tree), "");
        list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        ASSERT_EQ(operation::add_selected_path(list, path), "");
    }

    // Index 0 is enough, because build() adds a single path to the list.
    VolumeEntry* entry() { return volume_entry_of(core::GetIndexedNode(list, 0)); }
    DirNode* root() { return entry()->root; }
    // Looks through the files directly in one directory, the root if none is given, and compares
    // names with case. It doesn't descend: a file in "sub" is found only if that directory is
    // passed in. Gives null if there is no such file.
    FileNode* file(const char* name, DirNode* dir = nullptr)
    {
        for (FileNode* f = (dir ? dir : root())->firstFile; f; f = f->next)
            if (std::strcmp(f->name, name) == 0)
                return f;
        return nullptr;
    }

    // Runs a whole backup of the list with the fake receiver as the next stage. The nodes are not
    // reset between runs, so a second run starts with the positions and sizes the first one left
    // in them; only the job is new.
    operation::BackupReport run(operation::RunScript script = {}, std::function<void(const core::TaskMessage&)> seen = {})
    {
        job = BackupJob{};  // a new backup each time
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        test_support::use_fake_receiver(options);
        core::Settings.bufferLevel = 1;  // rings of 4 buffers
        options.script = std::move(script);
        options.onNotification = std::move(seen);
        operation::BackupReport report = test_support::run_backup(options);
        // The streamed text is evaluated only when the check fails, so front() is not reached on
        // an empty list. Tests that expect a failure can't use run() and set up their own options.
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        return report;
    }

    // Replaces the open call with one that notes the path and then opens as usual. The names pile
    // up over several runs, so a test that looks at a single run clears the vector first.
    void count_opens()
    {
        SenderFileCalls calls;
        calls.open = [this](const char* path, LONG mode) {
            opened.emplace_back(path);
            return dos::Open(path, mode);
        };
        set_sender_file_calls(calls);
    }
};

// Walks the trailing listing and checks that every record it names stands
// at its input position in the data part, back to back, the lengths by the
// record rules, up to the section break; and that the JobHeader's sizes
// describe the stream. Returns the failure, or "".
std::string check_layout(const Bytes& stream, bool storedSizes = true)
{
    // Smaller than one JobHeader: the fixed offsets read below would lie outside the stream.
    if (stream.size() < kJobHeaderSize)
        return "short stream";
    const std::uint32_t info = be32(stream, 100);
    // The trailing header part is as long as the leading one and ends the stream, so its start is
    // found by counting back from the end: 2905 - 879 = 2026 for the small tree.
    const std::size_t trailing = stream.size() - info;
    if (be32(stream, trailing + 100) != info)
        return "the header parts differ in length";
    const std::uint64_t length = be_big(stream, trailing + 84);
    if (length != stream.size())
        return "+84 is " + std::to_string(length) + ", the stream " + std::to_string(stream.size());
    // Both break fields, +126 and +134, must name the place where the trailing part starts. The
    // leading part may still hold zeros there, so it isn't asked.
    const std::uint64_t breakAt = be_big(stream, trailing + 134);
    if (breakAt != trailing || be_big(stream, trailing + 126) != breakAt)
        return "the break is at " + std::to_string(breakAt) + ", not " + std::to_string(trailing);
    // expect is where the next record of the data part is due. It starts right behind the leading
    // header part and moves on by each record's full length, so a gap or an overlap shows up at
    // the first record behind it.
    std::uint64_t expect = info;
    std::size_t at = trailing + kJobHeaderSize;
    std::uint64_t dataBytes = 0;
    while (at < stream.size()) {
        std::uint64_t pos = 0, len = 0;
        std::size_t name = 0, nameLength = 0, recordSize = 0;
        // Tested before the type, because 5555 read as a node type is positive and would be taken
        // for a directory.
        if (stream[at] == 0x15 && stream[at + 1] == 0xB3) {  // 5555
            // The stored name length leaves out the NUL, which is why nameLength adds one. For
            // "Work:docs" the entry is 2 + 122 + 10 = 134 bytes, and a volume adds nothing to the
            // data bytes.
            const std::uint32_t n = be32(stream, at + 2 + 14);
            pos = be_big(stream, at + 2 + 106);
            recordSize = 2 + kVolumeEntrySize;
            name = at + recordSize;
            nameLength = n + 1;
            len = recordSize + nameLength;
        } else {
            // Read as a signed 16-bit value: positive types are directories, the others files. The
            // cast matters, since as a plain int the value could not be negative.
            const auto type = static_cast<std::int16_t>(stream[at] << 8 | stream[at + 1]);
            if (type > 0) {
                // The two node kinds store their lengths differently: a directory has a 16-bit
                // name size at +22 and an 8-bit comment length at +46, a file an 8-bit name size
                // at +14 and a 16-bit comment length at +46.
                const std::size_t nameSize = static_cast<std::size_t>(stream[at + 22] << 8 | stream[at + 23]);
                const std::size_t comment = stream[at + 46];
                pos = be_big(stream, at + 116);
                recordSize = kDirNodeSize;
                name = at + recordSize;
                nameLength = nameSize;
                const std::uint64_t link = is_link(type) ? kLinkFieldSize : 0;
                len = recordSize + nameSize + comment + link;
                dataBytes += comment + link;
            } else {
                const std::size_t nameSize = stream[at + 14];
                const std::size_t comment = static_cast<std::size_t>(stream[at + 46] << 8 | stream[at + 47]);
                pos = be_big(stream, at + 52);
                // A link carries a link field of fixed length instead of file data, so its size
                // field is not used. "ln" in the small tree comes to 76 + 3 + 400 = 479.
                const std::uint64_t data = is_link(type) ? kLinkFieldSize : be_big(stream, at + 16);
                recordSize = kFileNodeSize;
                name = at + recordSize;
                nameLength = nameSize;
                len = recordSize + nameSize + comment + data;
                dataBytes += comment + data;
                // The stored size covers the whole record, not just the data: 76 + 6 + 3 + 5 = 90
                // for a.txt. A packer changes these values, so tests with one pass storedSizes as
                // false.
                if (storedSizes && be_big(stream, at + 68) != len)
                    return "stored size of a file is " + std::to_string(be_big(stream, at + 68));
            }
        }
        if (pos != expect)
            return "a record at " + std::to_string(pos) + " where " + std::to_string(expect) + " was due";
        // The same type bytes and the same name must stand in the data part. The rest of the
        // record is not compared, because the stored size may differ between the two places.
        if (std::memcmp(&stream[pos], &stream[at], 2) != 0 ||
            std::memcmp(&stream[pos + recordSize], &stream[name], nameLength) != 0)
            return "the data part at " + std::to_string(pos) + " holds another record";
        expect = pos + len;
        // In the listing only the name follows a record, whereas the data part adds comment, link
        // field and data. So at moves by less than expect does.
        at = name + nameLength;
    }
    // Catches data behind the last listed record, which the check inside the loop can't see
    // because no further record follows.
    if (expect != trailing)
        return "the data part ends at " + std::to_string(expect) + ", the break is at " + std::to_string(trailing);
    if (dataBytes != be_big(stream, trailing + 92))
        return "+92 is " + std::to_string(be_big(stream, trailing + 92)) + ", the records hold " + std::to_string(dataBytes);
    return {};
}

using test_support::difference;

// Two directories, three files (one empty), a soft link and comments.
constexpr const char* kSmallTree = R"(
volume Work
file Work:docs/a.txt size=5 comment="hi" date=17000/600/0
file Work:docs/empty date=17000/601/0
softlink Work:docs/ln target=a.txt
file Work:docs/sub/b size=3 date=17000/602/0
dir Work:docs/sub comment="sc" date=17000/603/0
dir Work:docs date=17000/604/0
)";

// Builds the whole expected stream by hand and compares every byte. The same listing appears at
// three stages: before anything is placed, spread over the data part with the contents, and
// complete at the end.
TEST_F(SenderTest, GoldenStreamOfASmallTree)
{
    build(kSmallTree, "Work:docs");
    DirNode* docs = root();
    DirNode* sub = docs->firstChild;
    ASSERT_NE(sub, nullptr);
    FileNode* a = file("a.txt");
    FileNode* empty = file("empty");
    FileNode* ln = file("ln");
    FileNode* b = file("b", sub);
    ASSERT_TRUE(a && empty && ln && b);
    ASSERT_EQ(ln->nodeType, kNodeSoftLinkFile);
    // Comment lengths include the NUL: "hi" is 3 bytes, and so is "sc". The sums below rest on
    // that.
    ASSERT_EQ(a->commentLength, 3);
    ASSERT_EQ(sub->commentLength, 3);

    const operation::BackupReport report = run();
    ASSERT_TRUE(report.finished);
    const Bytes& stream = TheFakeReceiver.stream;

    // Worked out from the record rules:
    //   listing 134 (volume "Work:docs") + 142 (docs) + 82 (a.txt) + 82 (empty)
    //   + 79 (ln) + 136 (sub) + 78 (b) = 733; header part 146 + 733 = 879.
    //   data bytes: comment 3 + 5, 0, link 400, comment 3, 3 = 414.
    //   stream: 414 + 3 x 879 - 146 = 2905.
    //   data part: volume at 879, docs 1013, a.txt 1155 (90 bytes), empty 1245
    //   (82), ln 1327 (479), sub 1806 (139), b 1945 (81); the break at 2026.
    constexpr std::uint64_t kInfo = 879, kData = 414, kStream = 2905, kBreak = 2026;
    const std::uint64_t kVolume = 879, kDocs = 1013, kA = 1155, kEmpty = 1245, kLn = 1327, kSub = 1806, kB = 1945;

    // Both JobHeaders come from here. The totals are right in the leading one already, since
    // nothing changed after the scan; the medium count and the break position are filled in only
    // in the trailing one. Date and random number are taken from the job, as they are new in each
    // run.
    auto job_header = [&](Bytes& out, std::uint32_t media, std::uint64_t breakAt, bool breakKnown) {
        u32(out, 51000);
        u32(out, 146);
        text(out, "", 60);
        u32(out, static_cast<std::uint32_t>(job.header.date.ds_Days));
        u32(out, static_cast<std::uint32_t>(job.header.date.ds_Minute));
        u32(out, static_cast<std::uint32_t>(job.header.date.ds_Tick));
        u32(out, job.header.random);
        big(out, kStream);
        big(out, kData);
        u32(out, kInfo);
        u32(out, 4);  // files: the link counts as one
        u32(out, 1);  // directories below the root
        u32(out, 1);  // volumes
        u32(out, media);
        u32(out, 0);  // medium size unknown
        u16(out, 0);  // nothing packed
        if (breakKnown) {
            big(out, breakAt);
            big(out, breakAt);
        } else {
            big(out, 0);
            big(out, 0);
        }
        u32(out, 0);  // the volume list means nothing outside this process
    };
    // The records with the positions and sizes that stand in them at each point.
    auto volume = [&](Bytes& out, bool placed) {
        // Works on a copy: the run has left final positions in the real node, and the leading
        // listing has to show the values from before.
        VolumeEntry copy = *entry();
        copy.inputPosition = position(placed ? kVolume : 0);
        copy.outputPosition = placed ? position(kVolume) : unknown();
        u16(out, 5555);
        record(out, copy, kVolumeEntrySize, EncodeVolumeEntry);
        text(out, "Work:docs", 10);
    };
    auto dir = [&](Bytes& out, DirNode* node, std::uint64_t at, bool placed, bool isRoot) {
        DirNode copy = *node;
        copy.inputPosition = position(placed ? at : 0);
        // Before the data part is written, the root directory's output position is 0, while that
        // of "sub" is still unknown.
        copy.outputPosition = placed ? position(at) : (isRoot ? position(0) : unknown());
        record(out, copy, kDirNodeSize, EncodeDirNode);
        text(out, node->name, node->nameSize);
    };
    // Writes a file's record and name. The stored size is known only when the data have been
    // handed on, and by then the head is already out; so states 0 and 1 hold 0 and the final value
    // appears in the trailing listing.
    auto head = [&](Bytes& out, FileNode* node, std::uint64_t at, std::uint64_t stored, int state) {
        FileNode copy = *node;  // state 0: before the data walk, 1: in it, 2: after it
        copy.inputPosition = position(state ? at : 0);
        copy.outputPosition = state ? position(at) : unknown();
        copy.storedSize = position(state == 2 ? stored : 0);
        record(out, copy, kFileNodeSize, EncodeFileNode);
        text(out, node->name, node->nameSize);
    };
    // A directory's own files come before its subdirectories, so a.txt, empty and ln precede sub,
    // and b follows sub. The data part below keeps the same order.
    auto listing = [&](Bytes& out, bool placed) {
        volume(out, placed);
        dir(out, docs, kDocs, placed, true);
        head(out, a, kA, 90, placed ? 2 : 0);
        head(out, empty, kEmpty, 82, placed ? 2 : 0);
        head(out, ln, kLn, 479, placed ? 2 : 0);
        dir(out, sub, kSub, placed, false);
        head(out, b, kB, 81, placed ? 2 : 0);
    };

    Bytes expected;
    job_header(expected, 0, 0, false);
    listing(expected, false);
    // The size checks at the seams test the hand-made stream against the sums above, so a slip in
    // the encoder is not mistaken for a fault of the Sender.
    ASSERT_EQ(expected.size(), kInfo);
    volume(expected, true);
    dir(expected, docs, kDocs, true, true);
    head(expected, a, kA, 0, 1);
    text(expected, "hi", 3);
    text(expected, "xxxxx", 5);
    head(expected, empty, kEmpty, 0, 1);
    head(expected, ln, kLn, 0, 1);
    // The link field is 400 bytes: this one NUL, then the target padded to the remaining 399.
    text(expected, "", 1);  // a soft link's own host text stands behind a NUL
    text(expected, "a.txt", kLinkFieldSize - 1);
    dir(expected, sub, kSub, true, false);
    text(expected, "sc", 3);
    head(expected, b, kB, 0, 1);
    text(expected, "xxx", 3);
    ASSERT_EQ(expected.size(), kBreak);
    job_header(expected, 1, kBreak, true);
    listing(expected, true);
    ASSERT_EQ(expected.size(), kStream);

    ASSERT_EQ(stream.size(), kStream);
    // Stops at the first wrong byte, whose index can be looked up in the sums above; EXPECT would
    // report every byte behind an inserted or missing one.
    for (std::size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(stream[i], expected[i]) << "first difference at byte " << i;

    // A few fields read straight off the bytes.
    EXPECT_EQ(be_big(stream, kB + file_offset::kStoredSize), 0u) << "the data part's head has no stored size yet";
    // b is the last record of the trailing listing, with 76 bytes of head and 2 of name. It
    // therefore starts 78 bytes before the end, at 2827.
    const std::size_t trailingB = kStream - (76 + 2);
    EXPECT_EQ(be_big(stream, trailingB + file_offset::kInputPosition), kB);
    EXPECT_EQ(be_big(stream, trailingB + file_offset::kOutputPosition), kB);
    EXPECT_EQ(be_big(stream, trailingB + file_offset::kStoredSize), 81u);
    // The number behind the @ is the stream position at which the event came: one at the break,
    // one at the very end.
    EXPECT_EQ(TheFakeReceiver.events, (std::vector<std::string>{"24@2026", "7@2905"}));
    EXPECT_EQ(check_layout(stream), "");
    // The soft link is among the four files. The root is not counted as a directory, which leaves
    // sub.
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.directories, 1u);
}

// The last extension decides: a.gz.txt may be packed, a.tar.gz may not. No extension or an empty
// one ("README", "x.") rules packing out, while ".profile" counts as having one. 500 bytes is too
// small and 501 enough, and both kinds of link are refused whatever their name and size.
TEST(SenderPackMark, ExtensionsAndSizes)
{
    struct Case {
        const char* name;
        exec::WORD type;
        std::uint64_t size;
        bool packed;
    } const cases[] = {
        {"archive.LHA", kNodeFile, 5000, false}, {"README", kNodeFile, 5000, false},
        {"notes.txt", kNodeFile, 501, true},     {"notes.txt", kNodeFile, 500, false},
        {"x.", kNodeFile, 5000, false},          {"photo.JpG", kNodeFile, 5000, false},
        {"a.tar.gz", kNodeFile, 5000, false},    {"a.gz.txt", kNodeFile, 5000, true},
        {"link.txt", kNodeSoftLinkFile, 5000, false}, {"hard.txt", kNodeHardLinkedFile, 5000, false},
        {".profile", kNodeFile, 5000, true},     {"z.Z", kNodeFile, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_may_be_packed(c.name, c.type, big_of(c.size)), c.packed);
    }
}

TEST(SenderStream, SubstituteCommentIsCutAndAlwaysEnded)
{
    std::array<UBYTE, 10> small{};
    // Filled with 0xAA first, so a byte the function leaves alone can't pass for a NUL.
    small.fill(0xAA);
    fill_text_field(small, kSubstituteComment);
    // Ten bytes hold nine characters and the closing NUL, so the text is cut behind the "h".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data())), "Brisolk h");
    std::array<UBYTE, 90> large{};
    large.fill(0xAA);
    fill_text_field(large, kSubstituteComment);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(large.data())), kSubstituteComment);
    EXPECT_EQ(large[81], 0);
    EXPECT_EQ(large[89], 0) << "zero-filled behind the text";
}

// A table of file faults: what is asked, what the node says afterwards, and
// that the stream still describes itself exactly.
TEST_F(SenderTest, FileFaults)
{
    build(R"(
volume Work
file Work:f/gone size=100
file Work:f/inuse size=100
file Work:f/locked size=100 comment="not this one"
file Work:f/readfail size=30000
file Work:f/readretry size=30000
file Work:f/shrinks size=30000
file Work:f/grows size=30000
file Work:f/shorter size=30000
file Work:f/zlast size=10
)", "Work:f");
    // Done after the scan, so the list still has 100 bytes for gone and 30000 for shorter. Both
    // changes are there when the Sender first opens the files; shrinks and grows change while they
    // are being read.
    std::filesystem::remove(fixture.host("Work:f/gone"));
    std::filesystem::resize_file(fixture.host("Work:f/shorter"), 20000);
    TheFakeReceiver.actAsPacker = true;

    // How many reads are still to fail for each file. Both files fail once; what sets them apart
    // is the answer, since readretry is read again and readfail is given up.
    std::map<std::string, int> readFailures = {{"Work:f/readfail", 1}, {"Work:f/readretry", 1}};
    SenderFileCalls calls;
    calls.open = [&](const char* path, LONG mode) -> BPTR {
        const std::string name = path;
        if (name == "Work:f/inuse") {
            dos::SetIoErr(dos::ERROR_OBJECT_IN_USE);
            return 0;
        }
        if (name == "Work:f/locked") {
            dos::SetIoErr(dos::ERROR_READ_PROTECTED);
            return 0;
        }
        const BPTR handle = dos::Open(path, mode);
        // The read call gets a handle and no path, so the pair is kept as "path#handle" for it to
        // find the file's name.
        opened.push_back(name + "#" + std::to_string(handle));
        return handle;
    };
    std::map<BPTR, std::string> names;
    std::map<BPTR, std::uint64_t> readSoFar;
    calls.read = [&](BPTR handle, void* buffer, LONG length) -> LONG {
        std::string name;
        // Goes on after a match, so if a handle value was given out twice, the latest opening
        // counts.
        for (const std::string& o : opened)
            if (o.substr(o.find('#') + 1) == std::to_string(handle))
                name = o.substr(0, o.find('#'));
        // Lets 20480 bytes through first, so that the failure strikes in the middle of the file.
        // Counting down makes the next attempt succeed, which the retry needs.
        if (auto at = readFailures.find(name); at != readFailures.end() && readSoFar[handle] >= 20480 && at->second > 0) {
            --at->second;
            dos::SetIoErr(dos::ERROR_SEEK_ERROR);
            return -1;
        }
        const LONG n = dos::Read(handle, buffer, length);
        if (n > 0)
            readSoFar[handle] += static_cast<std::uint64_t>(n);
        // An exact match makes the change happen once, at the read that reaches 20480. It relies
        // on the Sender's reads ending at that position; with other read sizes the files would
        // stay as they are.
        if (n > 0 && readSoFar[handle] == 20480) {
            if (name == "Work:f/shrinks")
                std::filesystem::resize_file(fixture.host("Work:f/shrinks"), 25000);
            if (name == "Work:f/grows") {
                std::ofstream more(fixture.host("Work:f/grows"), std::ios::app | std::ios::binary);
                more << std::string(10000, 'y');
            }
        }
        return n;
    };
    set_sender_file_calls(calls);

    operation::RunScript script;
    // A read error on readretry is answered with a retry, and everything else is ignored, so that
    // the run gets through all the faults.
    script.answer = [](const operation::SeenRequest& request) -> std::optional<LONG> {
        if (request.code == 34 && request.text == "Work:f/readretry")
            return core::code_of(core::TaskAnswer::First);  // retry
        return core::code_of(core::TaskAnswer::Ignore);
    };
    // Summed up before the run, because the Sender writes the sizes it really found into these
    // nodes. The sum is 150310: three files of 100, five of 30000 and one of 10.
    const BigSize before = [&] {
        // PrepareJobHeader runs inside the run control; the scan's sum is the same.
        BigSize sum;
        for (FileNode* f = root()->firstFile; f; f = f->next)
            core::BigSizeAdd(&sum, &sum, &f->size);
        return sum;
    }();
    const operation::BackupReport report = run(script);
    ASSERT_TRUE(report.finished);

    std::vector<std::string> asked;
    for (const operation::SeenRequest& r : report.requests) {
        std::string line = std::to_string(r.code) + " " + r.text;
        if (r.code == 35)
            line += " " + std::to_string(r.argument2) + ">" + std::to_string(r.argument3);
        else
            line += " " + std::to_string(r.argument2);
        asked.push_back(line);
    }
    // Requests come in the order of the names, not of the tree's text, so grows is ahead of
    // locked. Files that are gone or in use raise no question, nor does shorter, which had changed
    // before it was opened. The ignored error on readfail is followed by a second request that
    // reports the loss, 30000 to 20480.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "35 Work:f/grows 30000>40000",
                         "33 Work:f/locked 224",
                         "34 Work:f/readfail 219",
                         "35 Work:f/readfail 30000>20480",
                         "34 Work:f/readretry 219",
                         "35 Work:f/shrinks 30000>25000",
                     }));

    struct Expect {
        const char* name;
        std::uint64_t size;
        bool error;
    } const expects[] = {
        {"gone", 0, true},        {"inuse", 0, true},       {"locked", 0, true},
        {"readfail", 20480, true}, {"readretry", 30000, false}, {"shrinks", 25000, true},
        {"grows", 40000, true},   {"shorter", 20000, false}, {"zlast", 10, false},
    };
    std::uint64_t total = 0;
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        FileNode* f = file(e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(count_of(f->size), e.size);
        EXPECT_EQ((f->status & kFileBackupError) != 0, e.error);
        total += e.size;
    }
    // The comment field of locked still counts, even with no data behind it: the listing has
    // announced its length, so the bytes must be sent. That gives 135490 of data and 13 of
    // comment.
    EXPECT_EQ(count_of(job.header.dataBytes), total + file("locked")->commentLength);
    // A file that was not examined has no comment of its own to hand on.
    const FileNode* locked = file("locked");
    // The comment stands right behind the record and the name.
    const std::uint64_t field = count_of(locked->inputPosition) + file_head_bytes(*locked);
    EXPECT_TRUE(std::all_of(TheFakeReceiver.stream.begin() + static_cast<long>(field),
                            TheFakeReceiver.stream.begin() + static_cast<long>(field + locked->commentLength),
                            [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_LT(count_of(job.header.dataBytes), count_of(before));
    EXPECT_EQ(check_layout(TheFakeReceiver.stream, false), "") << "the stored sizes are the packer's";

    // The growth was announced before any byte past the old size was handed on.
    const std::uint64_t growsData = count_of(file("grows")->inputPosition) + file_head_bytes(*file("grows"));
    bool announced = false;
    for (const std::string& event : TheFakeReceiver.events) {
        // rfind with position 0 tests for a prefix. The number after the @ must not lie beyond the
        // 30000 bytes first listed; otherwise the next stage would get data it had not been told
        // about.
        if (event.rfind("91+10000-0@", 0) == 0) {
            announced = true;
            EXPECT_LE(std::stoull(event.substr(event.find('@') + 1)), growsData + 30000) << event;
        }
    }
    EXPECT_TRUE(announced);
    // shrinks lost 30000 - 25000 = 5000 bytes, and shorter 30000 - 20000 = 10000.
    EXPECT_TRUE(std::any_of(TheFakeReceiver.events.begin(), TheFakeReceiver.events.end(),
                            [](const std::string& event) { return event.rfind("91+0-5000@", 0) == 0; }))
        << "the decrease reaches the packer";
    EXPECT_TRUE(std::any_of(TheFakeReceiver.events.begin(), TheFakeReceiver.events.end(),
                            [](const std::string& event) { return event.rfind("91+0-10000@", 0) == 0; }))
        << "so does the file that was shorter when opened";
}

// Files that were empty when listed, taken as they are when their turn
// comes: still empty, grown, gone, or no longer readable. Each gets the
// answer opening it would give; an empty file that cannot be opened is
// still reported.
TEST_F(SenderTest, FilesListedEmptyAreTakenAsTheyAreNow)
{
    build(R"(
volume Work
file Work:e/a size=5
file Work:e/empty
file Work:e/gone
file Work:e/grew
file Work:e/locked
file Work:e/zempty
)", "Work:e");
    std::filesystem::remove(fixture.host("Work:e/gone"));
    // Seven bytes go into a file listed with none. An empty entry in the list is therefore no
    // reason to skip the open, or these bytes would be lost.
    std::ofstream(fixture.host("Work:e/grew"), std::ios::app | std::ios::binary) << "seven b";
    std::filesystem::permissions(fixture.host("Work:e/locked"), std::filesystem::perms::owner_write);
    operation::RunScript script;
    script.answers[33] = 87;
    const operation::BackupReport report = run(script);
    ASSERT_TRUE(report.finished);
    // Only locked is asked about. The missing file is marked as an error without a question, as in
    // FileFaults.
    ASSERT_EQ(report.requests.size(), 1u);
    EXPECT_EQ(report.requests[0].code, 33);
    EXPECT_EQ(report.requests[0].text, "Work:e/locked");
    EXPECT_EQ(report.requests[0].argument2, dos::ERROR_READ_PROTECTED);
    struct Expect {
        const char* name;
        std::uint64_t size;
        bool error;
    } const expects[] = {
        {"a", 5, false},     {"empty", 0, false}, {"gone", 0, true},
        {"grew", 7, false},  {"locked", 0, true}, {"zempty", 0, false},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        FileNode* f = file(e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(count_of(f->size), e.size);
        EXPECT_EQ((f->status & kFileBackupError) != 0, e.error);
    }
    // 5 bytes from a and 7 from grew; the other files add nothing.
    EXPECT_EQ(count_of(job.header.dataBytes), 12u);
    EXPECT_EQ(check_layout(TheFakeReceiver.stream), "");
}

// A file the Sender cannot read keeps its protection: nothing is widened.
TEST_F(SenderTest, ReadProtectionIsNeverChanged)
{
    build("volume Work\nfile Work:p/secret size=10 prot=8\n", "Work:p");
    // Taken from the host directly, so a change of mode by the Sender would show even if its own
    // file calls hid it.
    struct stat before{};
    ASSERT_EQ(::stat(fixture.host("Work:p/secret").c_str(), &before), 0);
    SenderFileCalls calls;
    calls.open = [](const char* path, LONG mode) -> BPTR {
        // Where the process may not read, the open says so; here run as
        // whoever, the refusal is forced.
        (void)path;
        (void)mode;
        dos::SetIoErr(dos::ERROR_READ_PROTECTED);
        return 0;
    };
    set_sender_file_calls(calls);
    operation::RunScript script;
    script.answers[35] = 87;
    script.answers[33] = 87;
    const operation::BackupReport report = run(script);
    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.requests.size(), 1u);
    EXPECT_EQ(report.requests[0].code, 33);
    struct stat after{};
    ASSERT_EQ(::stat(fixture.host("Work:p/secret").c_str(), &after), 0);
    // The mode must be the same after the refusal: the Sender asks and marks the file, and doesn't
    // make it readable to get at the data.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_NE(file("secret")->status & kFileBackupError, 0);
}

// Names resolve against the volume's lock: a path past the 400 bytes of a
// path buffer is opened and read like any other.
TEST_F(SenderTest, APathPastFourHundredBytesIsReadWhole)
{
    std::string path = "Work:l";
    // Five levels of 90 characters and a slash each, behind "Work:l", make 6 + 5 x 91 = 461
    // characters even before "/deep".
    for (char c = 'a'; c < 'f'; ++c)
        path += "/" + std::string(90, c);
    build(("volume Work\nfile " + path + "/deep size=7\nfile Work:l/top size=3\n").c_str(), "Work:l");
    count_opens();
    const operation::BackupReport report = run();
    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.requests.empty());
    // The full path must reach the open call; a cut one would not be equal to it.
    EXPECT_NE(std::find(opened.begin(), opened.end(), path + "/deep"), opened.end());
    EXPECT_EQ(job.header.files, 2u);
    std::uint64_t data = 0;
    ASSERT_TRUE(core::BigSizeToUInt64(&job.header.dataBytes, &data));
    EXPECT_EQ(data, 10u);
    EXPECT_EQ(check_layout(TheFakeReceiver.stream), "");
}

// A reposition to any position gives the same bytes as a run without one,
// and the files that lie wholly before it are not opened again.
TEST_F(SenderTest, RepositionHandsOnTheFullStreamsSuffix)
{
    build(R"(
volume Work
file Work:r/a size=3000
file Work:r/big size=50000
file Work:r/c size=7
file Work:r/d/e size=12000
)", "Work:r");
    // The first backup leaves its positions in the nodes, and every later one
    // starts from those: the second run is the reference for the others.
    run();
    run();
    const Bytes reference = TheFakeReceiver.stream;
    // Each run is a new backup with its own date and identity (JobHeader
    // +68..+83); the rest must be the same.
    const auto same_identity = [&](Bytes stream) {
        // The identity stands in both JobHeaders, at the start of the stream and at the start of
        // the trailing part, so it is copied into both.
        for (const std::size_t header : {std::size_t{0}, stream.size() - job.header.infoSize})
            std::copy(reference.begin() + static_cast<long>(header + 68), reference.begin() + static_cast<long>(header + 84),
                      stream.begin() + static_cast<long>(header + 68));
        return stream;
    };
    ASSERT_EQ(check_layout(reference), "");
    const std::uint64_t bigData = count_of(file("big")->inputPosition) + file_head_bytes(*file("big"));
    const std::uint64_t end = reference.size();
    const std::uint64_t info = job.header.infoSize;
    // A reposition into the leading header part makes it again with the
    // values known by then; the trailing part supersedes it. From the data
    // part on, every byte is the same.
    for (const std::uint64_t to : {std::uint64_t{146}, info}) {
        // 146 is the first byte of the listing behind the leading JobHeader, and info the first
        // byte of the data part.
        SCOPED_TRACE(to);
        // When the stream has reached end, the receiver asks for it again from position to.
        // Everything has been sent once by then, so the second pass works with nodes that are
        // already filled in.
        TheFakeReceiver.repositions = {{end, to}};
        run();
        EXPECT_EQ(check_layout(TheFakeReceiver.stream), "");
        const Bytes stream = same_identity(TheFakeReceiver.stream);
        EXPECT_EQ(difference(Bytes(stream.begin() + static_cast<long>(info), stream.end()),
                             Bytes(reference.begin() + static_cast<long>(info), reference.end())),
                  "");
    }
    // Positions at the edges and inside of records: the volume entry's first byte, its second and
    // one in its name; the third byte past the start of big's 80-byte head, and the head's last
    // byte; the first, a middle and the last byte of big's data; then the first and the last byte
    // of the trailing part.
    for (const std::uint64_t to : {info, info + 1, info + 125, bigData - 77, bigData - 1, bigData, bigData + 20000,
                                   bigData + 49999, end - info, end - 1}) {
        SCOPED_TRACE(to);
        opened.clear();
        count_opens();
        TheFakeReceiver.repositions = {{end, to}};
        run();
        EXPECT_EQ(difference(same_identity(TheFakeReceiver.stream), reference), "");
        // Opens after the first pass: each name once per pass.
        std::vector<std::string> second(opened.begin() + std::min<std::size_t>(opened.size(), 4), opened.end());
        if (to > bigData && to < bigData + 50000) {
            ASSERT_FALSE(second.empty());
            EXPECT_EQ(second.front(), "Work:r/big") << "files before it are passed over";
        }
        if (to == end - 1) {
            EXPECT_TRUE(second.empty()) << "in the trailing part nothing is read again";
        }
    }
}

// The file around the restart position has shrunk since the first pass:
// the bytes already handed on keep their place, the rest is filled, and the
// file is marked as a backup error.
TEST_F(SenderTest, AFileThatShrankBeforeItsReplayIsFilledUpToTheRestart)
{
    build("volume Work\nfile Work:s/a size=100\nfile Work:s/big size=50000\nfile Work:s/c size=10\n", "Work:s");
    const std::string host = fixture.host("Work:s/big");
    int opens = 0;
    SenderFileCalls calls;
    calls.open = [&](const char* path, LONG mode) {
        // The second opening of big is the one for the replay. The file is cut just before it, so
        // the first pass has read all 50000 bytes and the replay finds 1000.
        if (std::string(path) == "Work:s/big" && ++opens == 2)
            std::filesystem::resize_file(host, 1000);
        return dos::Open(path, mode);
    };
    set_sender_file_calls(calls);
    // Find where big's data start, from a first run.
    run();
    const std::uint64_t bigData = count_of(file("big")->inputPosition) + file_head_bytes(*file("big"));
    const Bytes reference = TheFakeReceiver.stream;
    // The first run has opened big once already. Without the reset, the file would be cut at the
    // first pass of the next run instead of at the replay.
    opens = 0;
    // Restarts in the middle of big: 30000 of its bytes are already with the receiver and can't be
    // taken back, while the file now has 1000.
    TheFakeReceiver.repositions = {{reference.size(), bigData + 30000}};
    operation::RunScript script;
    script.answers[35] = 87;
    const operation::BackupReport report = run(script);
    ASSERT_TRUE(report.finished);
    const Bytes& stream = TheFakeReceiver.stream;
    EXPECT_EQ(check_layout(stream), "");
    EXPECT_EQ(count_of(file("big")->size), 30000u) << "up to the bytes already handed on";
    EXPECT_NE(file("big")->status & kFileBackupError, 0);
    // The size is corrected twice: down to the 1000 bytes the file has, then up to the 30000 the
    // stream must hold, 29000 of them filling.
    ASSERT_EQ(report.requests.size(), 2u);
    EXPECT_EQ(report.requests[0].argument3, 1000) << "found on the re-open";
    EXPECT_EQ(report.requests[1].argument3, 30000) << "what the stream holds of it";
    // Starts behind the leading header part, whose date and identity differ between the runs, and
    // ends after the 1000 bytes that could really be read again.
    EXPECT_TRUE(std::equal(stream.begin() + static_cast<long>(job.header.infoSize),
                           stream.begin() + static_cast<long>(bigData + 1000),
                           reference.begin() + static_cast<long>(job.header.infoSize)));
}

// ExamineFH unknown to the file system: the Sender examines through a lock
// for the rest of the job, and the saved setting stays as it was.
TEST_F(SenderTest, ExamineByLockIsKeptForTheJobOnly)
{
    build("volume Work\nfile Work:e/a size=10 comment=\"note\"\nfile Work:e/b size=20\n", "Work:e");
    int handleExamines = 0;
    SenderFileCalls calls;
    // Stands for a file system that doesn't know the call. The count shows whether the Sender
    // remembers the answer or asks again for the second file.
    calls.examine = [&](BPTR, dos::FileInfoBlock*) {
        ++handleExamines;
        dos::SetIoErr(dos::ERROR_ACTION_NOT_KNOWN);
        return dos::DOSFALSE;
    };
    set_sender_file_calls(calls);
    const operation::BackupReport report = run();
    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.requests.empty());
    EXPECT_EQ(handleExamines, 1) << "asked once, then by lock";
    // Switching to locks must not be written back to the settings, or one such volume would change
    // later backups too.
    EXPECT_EQ(core::Settings.fileSystemLevel, 2);
    EXPECT_EQ(count_of(file("b")->size), 20u);
    EXPECT_EQ(check_layout(TheFakeReceiver.stream), "");
    const std::uint64_t comment = count_of(file("a")->inputPosition) + file_head_bytes(*file("a"));
    // Built from a pointer, the string ends at the comment's NUL. The text arriving here shows
    // that the examine by lock delivered it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&TheFakeReceiver.stream[comment])), "note");
}

// Progress goes out at most once per interval, not once per file, and the
// last message still has every file.
TEST_F(SenderTest, ProgressIsPacedAndTheLastIsComplete)
{
    std::string tree = "volume Work\n";
    for (int i = 0; i < 400; ++i)
        tree += "file Work:m/f" + std::to_string(i) + " size=10\n";
    build(tree.c_str(), "Work:m");
    std::vector<ULONG> files;
    const operation::BackupReport report = run({}, [&](const core::TaskMessage& message) {
        if (message.command == core::code_of(core::TaskNotification::SenderProgress))
            files.push_back(sender_progress_of(message).files);
    });
    ASSERT_TRUE(report.finished);
    ASSERT_FALSE(files.empty());
    // 400 small files with fewer than 100 messages. The bound is loose, because how many intervals
    // pass depends on the speed of the machine.
    EXPECT_LT(files.size(), 100u) << "one message per file or so";
    EXPECT_GE(files.back(), 400u);
    // The last message also has the highest count, so no older state is sent after the final one.
    EXPECT_EQ(files.back(), *std::max_element(files.begin(), files.end()));
}

// A command the Sender does not know still comes back; a kept one would be
// a leak that the sanitizer reports.
TEST_F(SenderTest, UnknownCommandsAreReplied)
{
    build("volume Work\nfile Work:k/x size=100000\n", "Work:k");
    int sent = 0;
    // The other notifications are turned away before sent is counted, so the command goes out
    // once, at the first progress message.
    const operation::BackupReport report = run({}, [&](const core::TaskMessage& message) {
        if (message.command != core::code_of(core::TaskNotification::SenderProgress) || sent++ > 0)
            return;
        core::TaskMessage* odd = core::AllocTaskMessage(engine::NotificationPort);
        odd->command = 999;
        // From here on the message belongs to the Sender until it is replied, so it is not touched
        // or freed here.
        exec::PutMsg(WorkerCommandPort[core::code_of(core::Worker::Sender)], &odd->tm_Message);
    });
    EXPECT_TRUE(report.finished);
    // Makes sure that a progress message came and the command was really sent; without one the
    // test would pass having tried nothing.
    EXPECT_EQ(sent > 0, true);
}

TEST_F(SenderTest, UnexpectedRequestFailsTheRunAndEndsIt)
{
    build("volume Work\nfile Work:u/x size=10\n", "Work:u");
    std::filesystem::remove(fixture.host("Work:u/x"));
    SenderFileCalls calls;
    // This error is not among those passed over without a question, so the Sender sends request
    // 33, and with no script there is no answer for it.
    calls.open = [](const char*, LONG) -> BPTR {
        dos::SetIoErr(dos::ERROR_DISK_NOT_VALIDATED);
        return 0;
    };
    set_sender_file_calls(calls);
    operation::BackupRunOptions options;
    options.volumes = list;
    options.job = &job;
    test_support::use_fake_receiver(options);
    // Called directly, because run() counts a failure in the report as a failed test. The run
    // still has to end by itself, with the Sender stopped, although the request got no scripted
    // answer.
    const operation::BackupReport report = test_support::run_backup(options);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "unexpected request 33 (Work:u/x)");
    EXPECT_TRUE(report.unfinished);
    EXPECT_FALSE(report.finished);
}

// The run control with the real Receiver: a backup file that holds the stream.
TEST_F(SenderTest, BackupToAFileThroughTheReceiver)
{
    build(kSmallTree, "Work:docs");
    core::Settings.medium = 1;
    core::Settings.backupPath.fill('\0');
    // The backup file lies on the same volume but outside docs, and the list was made before it
    // exists, so the backup doesn't contain itself.
    std::strcpy(core::Settings.backupPath.data(), "Work:set.bak");
    operation::BackupRunOptions options;
    options.volumes = list;
    options.job = &job;
    const operation::BackupReport report = test_support::run_backup(options);
    ASSERT_TRUE(report.failures.empty()) << report.failures.front();
    ASSERT_TRUE(report.finished);
    const std::uintmax_t size = std::filesystem::file_size(fixture.host("Work:set.bak"));
    // 170 + 2905 - 879 = 2196. The trailing header part takes the place of the leading one, which
    // has the same length, so the file holds the 879 bytes once, next to 1147 bytes of data part.
    EXPECT_EQ(size, 170u + 2905u - 879u) << "the header, the stream, the leading header part overwritten";
}

}  // namespace
}  // namespace engine
