/*
 * Builds a small mounted system for each test and checks the volume list made from it: which
 * entries a build gives, what a rebuild takes over from the old list, and how a name or path is
 * found or added. Entries are addressed by their index, which the find functions return, so the
 * order of entries is part of what is checked. A rebuild consumes the list it is given, and a test
 * that rebuilds must store the new list in the fixture. Some tests open entries with a scan lock,
 * because that decides whether an entry outlives its volume.
 */
#include "selection/volume_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/locks.h"
#include "selection/tree_building.h"
#include "tests/support/tree_fixture.h"

namespace selection {
namespace {

// Two volumes (one behind device DH1), a floppy device without a disk and
// an assign of three directories.
constexpr const char* kMounts = R"(
volume Work
file Work:a/one size=1
file Work:b/two size=2
file Work:c/three size=3
dir Work:Case
dir Work:case
hostdir dh1
mount device DH1 root={top}/dh1 volume=Data
mount device DF0 exec=trackdisk.device unit=0
assign THREE: Work:a Work:b Work:c
)";

// Holds the list under test and frees it at the end. A test that rebuilds assigns the result to
// list, since TearDown would otherwise free a list that is already gone.
struct VolumeListTest : ::testing::Test {
    test_support::TreeFixture fixture;
    core::IndexedList* list = nullptr;

    void SetUp() override
    {
        // build returns an empty text on success, so a failed mount shows its message here. A
        // failed ASSERT in SetUp also keeps the test body from running with a null list.
        ASSERT_EQ(fixture.build(kMounts), "");
        ASSERT_EQ(BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), nullptr, &list), 1);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // Cleared before the free, because a test may have pointed this global at the very list
        // that goes away.
        CurrentVolumeList = nullptr;
        FreeVolumeListIfAny(list);
    }

    // Rewrites the mount list without the lines that hold text.
    void unmount(std::string_view text)
    {
        std::ifstream in(fixture.top + "/mountlist");
        std::ostringstream kept;
        // Matches by plain, case-sensitive substring, so the text must be chosen to hit just the
        // intended lines: "DH1" does not match a path ending in "dh1".
        for (std::string line; std::getline(in, line);)
            if (line.find(text) == std::string::npos)
                kept << line << "\n";
        in.close();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the reload below.
        std::ofstream(fixture.top + "/mountlist") << kept.str();
        dos::reload_dos_list();
    }
};

// Gives null when the list has no node at that index. Most callers dereference the result
// directly, so they must pass an index they know to exist.
VolumeEntry* entry_at(core::IndexedList* list, LONG index)
{
    core::NamedNode* node = core::GetIndexedNode(list, static_cast<ULONG>(index));
    return node ? volume_entry_of(node) : nullptr;
}

std::vector<std::string> names_of(core::IndexedList* list)
{
    std::vector<std::string> names;
    for (LONG i = 0; i < core::CountIndexedList(list); ++i)
        names.emplace_back(volume_entry_name(*entry_at(list, i)));
    return names;
}

// Building with LDF_VOLUMES leaves out the device DF0 and the assign THREE. Device DH1 appears as
// the companion name of its volume Data, not as an entry of its own.
TEST_F(VolumeListTest, BuildsOneEntryPerMountedVolumeWithItsInfo)
{
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"Work", "Data"}));
    const VolumeEntry* data = entry_at(list, 1);
    EXPECT_EQ(data->type, kVolumeVolume);
    EXPECT_EQ(data->origin, kOriginLive);
    EXPECT_EQ(data->recordLength, kVolumeEntrySize);
    EXPECT_EQ(data->head.nameLength, 4);
    ASSERT_NE(data->companionName, nullptr);
    EXPECT_STREQ(data->companionName, "DH1");
    EXPECT_EQ(data->infoValid, 1);
    EXPECT_GT(data->bytesPerBlock, 0u);
    std::uint64_t capacity = 0;
    ASSERT_TRUE(core::BigSizeToUInt64(&data->capacity, &capacity));
    // The KiB-and-bytes pair must give back the exact product. One factor is widened first so that
    // the multiplication is done in 64 bits.
    EXPECT_EQ(capacity, std::uint64_t{data->numBlocks} * data->bytesPerBlock);
    EXPECT_NE(data->id, 0u);
    EXPECT_EQ(entry_at(list, 0)->companionName, nullptr);  // a volume without a device
}

// Opens Work with a tree and Data with a scan lock alone, then unmounts Data and rebuilds.
// Pointers and figures are saved beforehand, because the old entries must not be read once the
// list is rebuilt.
TEST_F(VolumeListTest, RebuildCarriesOverTreesAndKeepsOpenedEntries)
{
    CurrentVolumeList = list;
    VolumeEntry* work = entry_at(list, 0);
    ASSERT_EQ(LockVolumeForScan(work), 1);
    ASSERT_EQ(BuildSelectionTree(work, nullptr), 1);
    // The mark is the user state a fresh scan would lose; finding it again shows that the tree
    // itself moved over.
    work->root->flags |= kDirMarked;
    DirNode* root = work->root;
    const BPTR workLock = work->scanLock;
    VolumeEntry* data = entry_at(list, 1);
    ASSERT_EQ(LockVolumeForScan(data), 1);
    const ULONG dataBlocks = data->numBlocks;
    char path[] = "Work:a";
    ASSERT_EQ(FindOrAddPath(path, list), 2);

    unmount("DH1");
    core::IndexedList* rebuilt = nullptr;
    ASSERT_EQ(BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), list, &rebuilt), 1);
    list = rebuilt;
    EXPECT_EQ(CurrentVolumeList, rebuilt);  // the old list is gone; its holders follow
    // The volumes found mounted come first, followed by the entries kept from the old list: the
    // opened Data and the added path.
    EXPECT_EQ(names_of(rebuilt), (std::vector<std::string>{"Work", "Data", "Work:a"}));
    const VolumeEntry* again = entry_at(rebuilt, 0);
    EXPECT_EQ(again->root, root);
    EXPECT_EQ(again->scanLock, workLock);
    EXPECT_EQ(again->root->flags & kDirMarked, kDirMarked);
    // Data is no longer mounted but was opened: it stays with its old figures.
    EXPECT_EQ(entry_at(rebuilt, 1)->numBlocks, dataBlocks);
    EXPECT_NE(entry_at(rebuilt, 1)->scanLock, BPTR{0});
}

// The name alone must not be enough to hand over a tree. The new Work starts without one, while
// the opened old Work is kept as a second entry of the same name.
TEST_F(VolumeListTest, AnotherDiskOfTheSameNameDoesNotInheritTheTree)
{
    VolumeEntry* work = entry_at(list, 0);
    ASSERT_EQ(LockVolumeForScan(work), 1);
    ASSERT_EQ(BuildSelectionTree(work, nullptr), 1);
    DirNode* root = work->root;

    // Work: is now another directory.
    std::filesystem::create_directories(fixture.top + "/other");
    unmount("volume Work");
    // Appending puts Work behind Data in the mount list, which is why the rebuilt order starts
    // with Data.
    std::ofstream(fixture.top + "/mountlist", std::ios::app) << "volume Work root=" << fixture.top << "/other\n";
    dos::reload_dos_list();
    core::IndexedList* rebuilt = nullptr;
    ASSERT_EQ(BuildVolumeList(static_cast<LONG>(dos::LDF_VOLUMES), list, &rebuilt), 1);
    list = rebuilt;
    EXPECT_EQ(names_of(rebuilt), (std::vector<std::string>{"Data", "Work", "Work"}));
    EXPECT_EQ(entry_at(rebuilt, 1)->root, nullptr);
    EXPECT_EQ(entry_at(rebuilt, 1)->scanLock, BPTR{0});
    EXPECT_EQ(entry_at(rebuilt, 2)->root, root);  // the opened old disk stays as it was
}

// The rows share one list and depend on their order: DH1 is appended at index 2, "dh1:" finds it
// again there, and THREE follows at 3. The colon is cut from the caller's string even when nothing
// is found, but a refused name stays as it was.
TEST_F(VolumeListTest, FindOrAddDeviceResults)
{
    struct Case {
        const char* name;
        LONG result;
        const char* after;  // the caller's string afterwards
    };
    // The limit counts the colon: 29 letters and a colon make 30 characters and pass, one letter
    // more is a bad name.
    const std::string thirty = std::string(29, 'A') + ":";
    const std::string thirtyOne = std::string(30, 'A') + ":";
    const Case cases[] = {
        {"work:", 0, "work"},
        {"DATA:", 1, "DATA"},
        {"DH1:", 2, "DH1"},
        {"dh1:", 2, "dh1"},
        {"THREE:", 3, "THREE"},
        {"NOPE:", kFindNotFound, "NOPE"},
        {"Work", kFindBadName, "Work"},
        {"", kFindBadName, ""},
        {thirty.c_str(), kFindNotFound, nullptr},
        {thirtyOne.c_str(), kFindBadName, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy is needed because the call writes into its argument.
        std::string name = c.name;
        EXPECT_EQ(FindOrAddDevice(name.data(), list), c.result);
        if (c.after) {
            EXPECT_STREQ(name.c_str(), c.after);
        }
    }
    std::string name = "Work:";
    EXPECT_EQ(FindOrAddDevice(name.data(), nullptr), kFindBadName);

    const VolumeEntry* device = entry_at(list, 2);
    EXPECT_EQ(device->type, kVolumeDevice);
    ASSERT_NE(device->companionName, nullptr);
    // The companion works in both directions: a volume names its device, and a device names its
    // volume.
    EXPECT_STREQ(device->companionName, "Data");
    EXPECT_EQ(device->infoValid, 1);
    const VolumeEntry* assign = entry_at(list, 3);
    EXPECT_EQ(assign->type, kVolumeAssign);
    EXPECT_NE(assign->ownLock, BPTR{0});
    int further = 0;
    for (const MultiAssignDir* record = assign->multiAssign; record; record = record->next) {
        EXPECT_NE(record->lock, BPTR{0});
        EXPECT_EQ(record->scanLock, BPTR{0});
        ++further;
    }
    // Of the three assigned directories the first is held by the entry's own lock, so two records
    // remain.
    EXPECT_EQ(further, 2);
}

// The rows build on each other here too. A path is matched by the directory it leads to, so
// "work:A" finds the entry of "Work:a", while Case and case are two directories and get two
// entries.
TEST_F(VolumeListTest, FindOrAddPathResults)
{
    struct Case {
        const char* path;
        LONG result;
    };
    const Case cases[] = {
        {"Work:a", 2},
        {"Work:a", 2},        // the same text again
        {"work:A", 2},        // the same directory in another case
        {"Work:Case", 3},
        {"Work:case", 4},     // another directory that differs only in case
        {"Work:", 0},         // a device name goes to FindOrAddDevice
        {"data", 1},          // names a listed volume
        {"Work:missing", kFindPathNotFound},
        {"Nowhere:", kFindNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        EXPECT_EQ(FindOrAddPath(path.data(), list), c.result);
    }
    const VolumeEntry* entry = entry_at(list, 2);
    EXPECT_EQ(entry->type, kVolumePath);
    // The entry keeps the spelling it was first added with.
    EXPECT_STREQ(volume_entry_name(*entry), "Work:a");
    EXPECT_NE(entry->ownLock, BPTR{0});
    std::string path = "Work:a";
    EXPECT_EQ(FindOrAddPath(path.data(), nullptr), kFindBadName);
}

TEST_F(VolumeListTest, FreeingTheListReleasesItsLocks)
{
    char path[] = "Work:Case";
    const LONG index = FindOrAddPath(path, list);
    ASSERT_GE(index, 0);
    ASSERT_EQ(LockVolumeForScan(entry_at(list, index)), 1);
    // The entry's own locks on the directory make an exclusive lock fail, which proves that they
    // are really held.
    EXPECT_EQ(dos::Lock("Work:Case", dos::EXCLUSIVE_LOCK), BPTR{0});
    // Empties the list but leaves the list itself usable, so it can be counted here and freed in
    // TearDown.
    FreeVolumeList(list);
    EXPECT_EQ(core::CountIndexedList(list), 0);
    // An exclusive lock is granted once no other lock is left, so a single leaked one would fail
    // this.
    const BPTR exclusive = dos::Lock("Work:Case", dos::EXCLUSIVE_LOCK);
    EXPECT_NE(exclusive, BPTR{0});
    dos::UnLock(exclusive);
}

}  // namespace
}  // namespace selection
