/*
 * Opens volumes, paths and multi-directory assigns from a small mounted test tree and checks the
 * selection tree each one gets. An entry is first put in the volume list, then locked, then
 * scanned, and the scan reports through user interface hooks that the fixture replaces with
 * recorders. Those recorders collect progress titles, requesters and filter lines, and can raise
 * the cancel flag at a chosen message dispatch. The flags, current root and hooks are globals, so
 * they are set before and reset after each test.
 */
#include "selection/tree_building.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/locks.h"
#include "selection/filter_recording.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/tree_fixture.h"

namespace selection {
namespace {

// The file sizes add up differently for each combination, so a wrong sum points to the file that
// was missed or counted twice. The file top lies outside the three assigned directories and must
// not show up under THREE:.
constexpr const char* kTree = R"(
volume Work
file Work:a/one size=1
file Work:a/sub/deep size=10
file Work:b/two size=2
file Work:b/twins size=20
file Work:c/three size=3
file Work:top size=100
assign THREE: Work:a Work:b Work:c
)";

struct TreeBuildingTest : ::testing::Test {
    test_support::TreeFixture fixture;
    core::IndexedList* list = nullptr;
    std::vector<std::string> recorded;
    std::vector<std::string> titles;
    std::vector<std::string> shown;
    int removals = 0;
    int erasures = 0;
    int dispatches = 0;
    // Number of the dispatch that cancels the scan, counted from 1. Zero never cancels, because
    // the counter is raised before it is compared.
    int cancelAt = 0;

    void SetUp() override
    {
        ASSERT_EQ(fixture.build(kTree), "");
        list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        SelectionUi ui;
        // Requesters are stored as the kind number, a space and the text, so one string comparison
        // covers both.
        ui.ShowRequester = [this](ULONG kind, APTR, const char*, const char* text, const char*) {
            shown.push_back(std::to_string(kind) + " " + text);
            return 0;
        };
        ui.OpenScanProgress = [this](APTR) {
            // Each progress window starts with the cancel flag cleared, so a cancel only counts if
            // it is raised after the window of the current directory was opened.
            ScanCancelFlag = 0;
            titles.push_back(Scanner.title);
            return BOOL{1};
        };
        ui.RemoveScanProgressGadget = [this](APTR) { ++removals; };
        ui.EraseScanProgress = [this](APTR) { ++erasures; };
        ui.DispatchAllMessages = [this](ULONG*) {
            if (++dispatches == cancelAt)
                ScanCancelFlag = 1;
            return BOOL{1};
        };
        set_selection_ui(ui);
        set_filter_record_sink([this](std::string_view line) { recorded.emplace_back(line); });
        ScanCancelFlag = 0;
        Scanner = ScannerState{};
    }
    // The hooks capture the fixture and are taken out first, so nothing can call into it later.
    // CurrentRoot may point into a tree of the list and is cleared before the list is freed.
    void TearDown() override
    {
        set_filter_record_sink({});
        set_selection_ui({});
        CurrentRoot = nullptr;
        ScanningFlag = 0;
        ScanCancelFlag = 0;
        FreeVolumeListIfAny(list);
    }

    // A trailing colon selects the device lookup, anything else the path lookup. The name must not
    // be empty, and it is copied because both lookups take a writable string.
    VolumeEntry* add(const char* name)
    {
        std::string text = name;
        const LONG index = text.back() == ':' ? FindOrAddDevice(text.data(), list) : FindOrAddPath(text.data(), list);
        EXPECT_GE(index, 0) << name;
        return index >= 0 ? volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(index))) : nullptr;
    }

    // What the select window does when it opens an entry.
    LONG open(VolumeEntry* entry)
    {
        // The lock has to come first, since a failed lock already shows its message and there is
        // nothing to scan.
        if (!LockVolumeForScan(entry))
            return 0;
        const LONG built = BuildSelectionTree(entry, nullptr);
        if (!built) {
            // A failed build can leave a partial tree in the pool. The pool is freed as a whole,
            // and the root is cleared with it so that the entry keeps no pointer into freed nodes.
            FreeNodePool(entry->poolFirst);
            entry->poolFirst = entry->poolCurrent = nullptr;
            entry->root = nullptr;
        }
        return built;
    }
};

std::vector<std::string> child_names(const DirNode* dir)
{
    std::vector<std::string> names;
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        names.emplace_back(child->name);
    return names;
}

std::uint64_t bytes_of(const BigSize& size)
{
    std::uint64_t value = 0;
    EXPECT_TRUE(core::BigSizeToUInt64(&size, &value));
    return value;
}

// The second open must find the existing tree. A mark set by hand and the unchanged root pointer
// and lock show this, as does the title count staying at 1. The SCAN line is still recorded again
// for each open.
TEST_F(TreeBuildingTest, VolumeRootIsNamedWithItsColonAndReusedOnTheSecondOpen)
{
    VolumeEntry* work = add("Work:");
    ASSERT_EQ(open(work), 1);
    DirNode* root = work->root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CurrentRoot, root);
    EXPECT_STREQ(root->name, "Work:");
    EXPECT_EQ(root->nameSize, 6);
    EXPECT_EQ(root->nodeType, kNodeRoot);
    EXPECT_EQ(root->rootKind, kRootVolume);
    EXPECT_EQ(root->flags & kDirCollapsed, kDirCollapsed);
    EXPECT_EQ(root->treeFileCount, 6u);
    EXPECT_EQ(work->maxDepth, 2u);
    EXPECT_NE(work->poolFirst, nullptr);
    EXPECT_EQ(ScanningFlag, 1);
    EXPECT_EQ(titles, std::vector<std::string>{"Work"});
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(erasures, 1);
    EXPECT_EQ(recorded, std::vector<std::string>{"\n\nSCAN \"Work:\"\n"});

    root->flags |= kDirMarked;
    // Cleared so that the check after the second open shows it being set again, not left over from
    // the first.
    CurrentRoot = nullptr;
    const BPTR lock = work->scanLock;
    ASSERT_EQ(open(work), 1);
    EXPECT_EQ(work->root, root);  // not scanned again: the same tree and marks
    EXPECT_EQ(work->scanLock, lock);
    EXPECT_EQ(CurrentRoot, root);
    EXPECT_EQ(root->flags & kDirMarked, kDirMarked);
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded.back(), "\n\nSCAN \"Work:\"\n");
    EXPECT_TRUE(shown.empty());
}

TEST_F(TreeBuildingTest, PathRootIsNamedByThePath)
{
    VolumeEntry* path = add("Work:b");
    ASSERT_EQ(open(path), 1);
    EXPECT_STREQ(path->root->name, "Work:b");
    EXPECT_EQ(path->root->rootKind, kRootAssignOrPath);
    EXPECT_EQ(path->root->treeFileCount, 2u);
    EXPECT_EQ(recorded, std::vector<std::string>{"\n\nSCAN \"Work:b\"\n"});
}

// The assign gets a root of its own above the scanned directories. These are root nodes too, yet
// they have a parent and depth 1, so a/sub lies at depth 2.
TEST_F(TreeBuildingTest, MultiDirectoryAssignHasOneChildPerDirectoryInItsOrder)
{
    VolumeEntry* three = add("THREE:");
    ASSERT_EQ(open(three), 1);
    const DirNode* root = three->root;
    EXPECT_STREQ(root->name, "THREE:");
    EXPECT_EQ(root->rootKind, kRootMultiAssign);
    EXPECT_EQ(root->nodeType, kNodeRoot);
    EXPECT_EQ(root->flags & kDirCollapsed, kDirCollapsed);
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"Work:a", "Work:b", "Work:c"}));
    for (const DirNode* dir = root->firstChild; dir; dir = dir->nextSibling) {
        EXPECT_EQ(dir->rootKind, kRootAssignOrPath);
        EXPECT_EQ(dir->nodeType, kNodeRoot);
        EXPECT_EQ(dir->parent, root);
        EXPECT_EQ(dir->depth, 1);
    }
    // The sums of the three.
    EXPECT_EQ(root->dirCount, 3u);
    EXPECT_EQ(root->treeDirCount, 4u);  // a, a/sub, b, c
    EXPECT_EQ(root->treeFileCount, 5u);
    EXPECT_EQ(bytes_of(root->treeBytes), 1u + 10 + 2 + 20 + 3);
    EXPECT_EQ(three->maxDepth, 2u);
    EXPECT_EQ(titles, (std::vector<std::string>{"THREE [0]", "THREE [1]", "THREE [2]"}));
    EXPECT_EQ(removals, 3);
    // Counts a, a/sub, b and c; the root made for the assign is not a scanned directory.
    EXPECT_EQ(Scanner.scannedDirectories, 4u);
    EXPECT_EQ(recorded, std::vector<std::string>{"\n\nSCAN \"THREE:\"\n"});
}

TEST_F(TreeBuildingTest, AssignLocksSurviveTheAssignBeingRemoved)
{
    // The temporary stream closes at the end of the statement that writes the mount list, so the
    // file is complete when the DOS list is reloaded.
    VolumeEntry* three = add("THREE:");
    // The user removes the assign before opening it: the entry holds its own locks.
    std::ofstream(fixture.top + "/mountlist") << "volume Work root=" << fixture.host("Work:") << "\n";
    dos::reload_dos_list();
    ASSERT_EQ(open(three), 1);
    EXPECT_EQ(child_names(three->root), (std::vector<std::string>{"Work:a", "Work:b", "Work:c"}));
    EXPECT_EQ(three->root->treeFileCount, 5u);
}

TEST_F(TreeBuildingTest, CancelInTheSecondAssignDirectoryFailsWithoutMessage)
{
    VolumeEntry* three = add("THREE:");
    // Five dispatches belong to a, so the sixth falls in b, after its window has cleared the flag.
    // The third directory is never started, which leaves two titles.
    cancelAt = 6;  // a: one, sub/deep, sub, its end, a's end; then b
    EXPECT_EQ(open(three), 0);
    EXPECT_EQ(ScanCancelFlag, 1);
    EXPECT_EQ(titles.size(), 2u);
    EXPECT_EQ(removals, 2);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(three->root, nullptr);
    EXPECT_EQ(CurrentRoot, nullptr);
    // The SCAN line is recorded only for a scan that succeeds.
    EXPECT_TRUE(recorded.empty());
}

// The entry is made by hand because no such volume is mounted. It is given a pool block so that
// the null pointer at the end shows the pool being dropped.
TEST_F(TreeBuildingTest, UnlockableEntryShowsTheDosErrorAndDropsItsTree)
{
    VolumeEntry* gone = alloc_volume_entry("Gone");
    ASSERT_NE(gone, nullptr);
    gone->type = kVolumeVolume;
    ASSERT_TRUE(core::AddIndexedNode(list, &gone->head));
    NodePoolBlock* pool = nullptr;
    NodePoolAlloc(&pool, 0);
    gone->poolFirst = gone->poolCurrent = pool;
    EXPECT_EQ(LockVolumeForScan(gone), 0);
    ASSERT_EQ(shown.size(), 1u);
    // Only the start is compared, as the DOS error text after it depends on the system.
    EXPECT_EQ(shown[0].rfind(std::to_string(kKindCannotScan) + " Cannot scan \n'Gone:'\n\nDOS Error message: ", 0),
              0u)
        << shown[0];
    EXPECT_EQ(gone->scanLock, BPTR{0});
    EXPECT_EQ(gone->poolFirst, nullptr);
    EXPECT_EQ(gone->root, nullptr);
}

}  // namespace
}  // namespace selection
