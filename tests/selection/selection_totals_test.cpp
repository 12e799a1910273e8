// Sizing a selection for the JobHeader, the header itself over a volume
// list, and the recount of trees read back from a backup.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/volume_list.h"
#include "tests/support/selection_tree.h"

using namespace selection;
using test_support::counters_match_marks;
using test_support::find_dir;
using test_support::find_file;
using test_support::selection_summary;
using test_support::SelectionTree;

namespace {

// The conversion check is an EXPECT because ASSERT needs a function returning void. A size that
// does not convert fails the test but lets the remaining comparisons run.
std::uint64_t bytes_of(const BigSize& value)
{
    std::uint64_t n = 0;
    EXPECT_TRUE(core::BigSizeToUInt64(&value, &n));
    return n;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// A list of entries that borrow the trees of the test (their pools stay the trees').
struct TestList {
    // The list is declared before entries, so it is destroyed after them. By then the destructor
    // body has unlinked every node that add() put in.
    core::IndexedListPtr list{core::CreateIndexedList(nullptr, 20, 5)};
    std::vector<VolumeEntry*> entries;

    // Tree, type and name are in place before the entry joins the list. The caller still sets
    // scanLock or origin on the returned entry, and must do so before the header or recount code
    // walks the list.
    VolumeEntry* add(const char* name, DirNode* root, LONG type = kVolumeVolume)
    {
        VolumeEntry* entry = alloc_volume_entry(name);
        entry->root = root;
        entry->type = type;
        core::AddIndexedNode(list.get(), &entry->head);
        entries.push_back(entry);
        return entry;
    }
    // Root and lock are cleared before the entry is freed, because the tree belongs to the test's
    // SelectionTree and a scanLock of 1 is a made-up value, not a real lock. The node is unlinked
    // before its entry is freed, since head lies inside the entry and the list would otherwise
    // keep a pointer into freed memory.
    ~TestList()
    {
        for (VolumeEntry* entry : entries) {
            entry->root = nullptr;
            entry->scanLock = 0;
            core::UnlinkIndexedNode(list.get(), &entry->head);
            free_volume_entry(entry);
        }
    }
};

// The tree holds one of each kind that is sized differently: plain files, two linked files, a
// directory with a comment, a linked directory and one without a comment. The size of hard is
// large on purpose, so that counting a link's size instead of the flat 400 would show at once.
constexpr const char* kTree = R"(Work:/
  a size=100 c=5
  hard t=-4 size=10485760 c=3
  soft t=-5556 size=0
  sub/ c=7
    b size=1000
  link/ t=5556 c=2
  none/
    c size=9
)";

}  // namespace

// Each selected plain file adds its size and comment to the data, each linked one 400 and its
// comment. The info size grows by 132 for a directory and 76 for a file, plus the name with its
// terminator. The root's record is present even with nothing selected, which gives 138 for
// "Work:".
TEST(SelectionTotals, SizeOfMarkedTrees)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, SelectionFlags>> steps;  // directory paths
        std::uint64_t data;
        LONG info;
        LONG files;
    };
    // Name length fields: root "Work:" 6, a 2, hard 5, soft 5, sub 4, b 2, link 5.
    const std::vector<Case> cases = {
        {"nothing selected: only the root", {}, 0, 132 + 6, 0},
        {"one file with its comment", {{"", kSelectInclude}}, 105 + 403 + 400, 132 + 6 + 76 * 3 + 2 + 5 + 5, 3},
        {"a subdirectory's comment counts with it", {{"sub", kSelectIconDrop}}, 1000 + 7, 132 + 6 + 132 + 4 + 76 + 2, 1},
        {"a linked empty directory counts 400 and its comment", {{"link", kSelectIconDrop}}, 402, 132 + 6 + 132 + 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTree tree;
        test_support::build_selection_tree(tree, kTree);
        // An empty path means the root itself. With kSelectInclude that takes only the files
        // directly in it, as the second case expects three files and no subdirectory.
        for (const auto& [path, flags] : c.steps)
            ApplySelection(find_dir(tree.root, path), nullptr, flags, nullptr, nullptr);
        BigSize data;
        LONG info = 0, files = 0;
        ComputeSelectionSize(tree.root, &data, &info, 0, &files);
        EXPECT_EQ(bytes_of(data), c.data);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(files, c.files);
        // The tree's own counter holds the same bytes, but for the root's own.
        EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), c.data - tree.root->commentLength);
    }
}

// Sizing the tree also resets per-file state. Without keep, the error and scrambled bits go and
// output positions become unknown. With keep they stay. The restored bit and kDirLinkFailed are
// cleared either way, while the packed bit and the low status bits survive both.
TEST(SelectionTotals, KeepDecidesAboutPositionsAndStatusBits)
{
    for (const BOOL keep : {BOOL{0}, BOOL{1}}) {
        SCOPED_TRACE(keep);
        SelectionTree tree;
        test_support::build_selection_tree(tree, kTree);
        ApplySelection(tree.root, nullptr, kSelectIconDrop, nullptr, nullptr);
        FileNode* a = find_file(tree.root, "a");
        DirNode* sub = find_dir(tree.root, "sub");
        // Bits are added with OR so that kFileSelected, set by the selection above, stays in the
        // status and can be checked afterwards.
        a->status |= kFileBackupError | kFileScrambled | kFileRestored | kFileStoredPacked | 0x0003;
        a->outputPosition = big(4096);
        sub->flags |= kDirLinkFailed;
        BigSize data;
        LONG info = 0, files = 0;
        ComputeSelectionSize(tree.root, &data, &info, keep, &files);
        if (keep) {
            EXPECT_EQ(a->status, kFileSelected | kFileStoredPacked | kFileBackupError | kFileScrambled | 0x0003);
            EXPECT_EQ(bytes_of(a->outputPosition), 4096u);
        } else {
            EXPECT_EQ(a->status, kFileSelected | kFileStoredPacked | 0x0003);
            EXPECT_TRUE(core::BigSizeIsUnknown(&a->outputPosition));
            EXPECT_TRUE(core::BigSizeIsUnknown(&sub->outputPosition));
        }
        EXPECT_EQ(sub->flags & kDirLinkFailed, 0);
    }
}

// A marked root is enough to make an entry count as a volume, although it has no file and the root
// itself is not counted among the directories.
TEST(SelectionTotals, JobHeaderOfAnEntryWhoseRootAloneIsMarked)
{
    SelectionTree tree;
    test_support::build_selection_tree(tree, "Work:/\n");
    ApplySelection(tree.root, nullptr, kSelectIconDrop, nullptr, nullptr);  // an empty tree, included
    ASSERT_EQ(selection_summary(tree.root), "/");
    TestList list;
    // Any nonzero lock makes a volume entry take part; the value is only compared here, and
    // TestList clears it before freeing the entry.
    list.add("Work", tree.root)->scanLock = 1;
    BackupJob job;
    BackupTitle = "Nightly";
    PrepareJobHeader(&job, list.list.get());
    // The title is a global, so it is emptied once the header has its copy, and later tests start
    // without one.
    BackupTitle.clear();
    const JobHeader& h = job.header;
    EXPECT_EQ(h.version, 51000u);
    EXPECT_EQ(h.length, 146u);
    EXPECT_EQ(job_title(h), "Nightly");
    EXPECT_EQ(h.files, 0u);
    EXPECT_EQ(h.directories, 0u);
    EXPECT_EQ(h.volumes, 1u);
    // Header 146, volume record 125 with the name "Work" without terminator, then the root record
    // 132 with "Work:" and its terminator: 413 in all.
    EXPECT_EQ(h.infoSize, 146u + 125 + 4 + 132 + 6);
    EXPECT_EQ(bytes_of(h.dataBytes), 0u);
    // The info counts three times and one header of 146 is taken off: 3 * 413 - 146 = 1093. With
    // no data bytes this is the whole stream.
    EXPECT_EQ(bytes_of(h.streamLength), 3u * h.infoSize - 146);
    EXPECT_EQ(h.volumeList, list.list.get());
    EXPECT_TRUE(core::BigSizeIsUnknown(&list.entries[0]->outputPosition));
}

// An entry is counted if it holds a lock or is an image. Gone has everything selected but neither,
// so its 70 bytes must appear in no total.
TEST(SelectionTotals, JobHeaderCountsOnlySelectedEntries)
{
    SelectionTree work, data, unlocked;
    test_support::build_selection_tree(work, kTree);
    test_support::build_selection_tree(data, "Data:/\n  x size=50\n");
    test_support::build_selection_tree(unlocked, "Gone:/\n  y size=70\n");
    ApplySelection(find_dir(work.root, "sub"), nullptr, kSelectIconDrop, nullptr, nullptr);
    ApplySelection(data.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    ApplySelection(unlocked.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    TestList list;
    list.add("Work", work.root)->scanLock = 1;
    list.add("Data", data.root, kVolumeImage);  // images take part without a lock
    list.add("Gone", unlocked.root);             // no lock: not part of the backup
    BackupJob job;
    PrepareJobHeader(&job, list.list.get());
    const JobHeader& h = job.header;
    EXPECT_EQ(h.volumes, 2u);
    EXPECT_EQ(h.files, 2u);
    // Only sub counts: the marked roots of Work and Data are left out of the directory number,
    // though their records are part of the info size.
    EXPECT_EQ(h.directories, 1u);
    EXPECT_EQ(bytes_of(h.dataBytes), 1007u + 50);
    // Work takes 481 bytes for its volume record, root, sub and b; Data takes 345 for its volume
    // record, root and x. With the header that makes 972.
    EXPECT_EQ(h.infoSize, 146u + (125 + 4 + 132 + 6 + 132 + 4 + 76 + 2) + (125 + 4 + 132 + 6 + 76 + 2));
    EXPECT_EQ(bytes_of(h.streamLength), 1057u + 3 * h.infoSize - 146);
    // The identity keeps its top bit clear, so it also fits a signed 32-bit value.
    EXPECT_LE(h.random, 0x7FFFFFFFu);

    // The separate sum over the list must leave out the same entry and reach the same numbers as
    // the header.
    const SelectionTotals totals = sum_selection_totals(list.list.get());
    EXPECT_EQ(totals.volumes, 2u);
    EXPECT_EQ(totals.files, 2u);
    EXPECT_EQ(bytes_of(totals.bytes), 1057u);
}

// A null list is accepted and gives a header with no volumes, whose info size is just the header's
// own 146 bytes.
TEST(SelectionTotals, EveryBackupDrawsANewIdentity)
{
    BackupJob first, second;
    PrepareJobHeader(&first, nullptr);
    PrepareJobHeader(&second, nullptr);
    EXPECT_NE(first.header.random, second.header.random);
    EXPECT_EQ(first.header.infoSize, 146u);
}

// The recount rebuilds marks and counters from what the backup holds. A file at position 0 was not
// stored: it counts in the tree but is left unselected, even if its status says selected
// beforehand, as with lost.
TEST(SelectionTotals, RecountOfARestoreTree)
{
    constexpr const char* kRestore = R"(Work:/
  kept size=10 c=2 pos=500
  lost size=20 pos=0
  d/ c=3
    deep/
      x size=5 pos=900
      y size=6 pos=0
  l/ t=5556 c=1
)";
    for (const bool no_unpack : {false, true}) {
        SCOPED_TRACE(no_unpack ? "NOUNPACK" : "unpack");
        SelectionTree tree;
        test_support::build_selection_tree(tree, kRestore);
        // These bits show three outcomes: restored is cleared, the backup error stays, and the
        // packed bit depends on NoUnpack.
        find_file(tree.root, "kept")->status = kFileStoredPacked | kFileRestored | kFileBackupError;
        find_file(tree.root, "lost")->status = kFileSelected;
        TestList list;
        VolumeEntry* entry = list.add("Work", tree.root);
        entry->origin = kOriginCatalog;
        NoUnpack = no_unpack;
        BackupJob job;
        job.header.volumeList = list.list.get();
        RecountRestoreTree(&job);
        // NoUnpack is a global and is put back at once, so that a failing check below cannot carry
        // it into other tests.
        NoUnpack = false;

        EXPECT_EQ(selection_summary(tree.root), "/ kept d/ d/deep/ d/deep/x l/");
        EXPECT_EQ(find_file(tree.root, "kept")->status,
                  no_unpack ? (kFileSelected | kFileBackupError) : (kFileSelected | kFileStoredPacked | kFileBackupError));
        EXPECT_EQ(tree.root->treeFileCount, 4u) << "every file is counted";
        EXPECT_EQ(tree.root->selectedTreeFiles, 2u) << "only stored files are selected";
        EXPECT_EQ(bytes_of(tree.root->treeBytes), 12u + 20 + 5 + 6);
        // Selected bytes are kept 12, x 5, the comment of d 3, nothing for deep, and 401 for the
        // linked directory l: 421. The directories' own bytes are absent from treeBytes, which
        // sums files only.
        EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), 12u + 5 + 3 + 0 + 401);
        EXPECT_EQ(tree.root->markedDirs, 3u);
        EXPECT_EQ(tree.root->treeDirCount, 3u);
        EXPECT_EQ(entry->maxDepth, 2u);
        EXPECT_EQ(find_dir(tree.root, "d/deep")->depth, 2);
        EXPECT_TRUE(counters_match_marks(tree.root));

        // Deselect all brings a recounted tree to nothing.
        core::IndexedList* saved = CurrentVolumeList;
        // The global points at the test's list only during the call, since that list is gone at
        // the end of this pass.
        CurrentVolumeList = list.list.get();
        ApplySelection(tree.root, nullptr, kSelectDeselectAll, nullptr, nullptr);
        CurrentVolumeList = saved;
        EXPECT_EQ(selection_summary(tree.root), "");
        EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), 0u);
        EXPECT_TRUE(counters_match_marks(tree.root));
    }
}

// Covers each counter on each level for a tree with a root comment, an unstored file, a linked
// file and a linked directory holding a file.
TEST(SelectionTotals, RecountGivesHandComputedCounters)
{
    // Bytes of the files: a 103, gone 50, s 10, the soft link ln 2 + 400.
    // Own bytes of the directories: root 5, sub 7, deep 4, hl 1 + 400.
    constexpr const char* kRestore = R"(Work:/ c=5
  a size=100 c=3 pos=200
  gone size=50 pos=0
  sub/ c=7
    s size=10 pos=400
    ln t=-5556 c=2 pos=500
    deep/ c=4
  hl/ t=4 c=1
    inside size=1000 pos=600
)";
    SelectionTree tree;
    test_support::build_selection_tree(tree, kRestore);
    FileNode* inside = find_file(tree.root, "hl/inside");
    // The file starts out selected, so the check further down proves that the recount takes the
    // mark away and does not merely leave it unset.
    inside->status = kFileSelected | kFileStoredPacked;  // as the catalog holds it
    TestList list;
    VolumeEntry* entry = list.add("Work", tree.root);
    entry->origin = kOriginCatalog;
    BackupJob job;
    job.header.volumeList = list.list.get();
    RecountRestoreTree(&job);

    // The rows below fill these fields by position, so a new field has to be added in the same
    // place in each row.
    struct Expected {
        const char* dir;
        ULONG files, selectedFiles, treeFiles, selectedTreeFiles, dirs, treeDirs, markedDirs;
        std::uint64_t fileBytes, selectedFileBytes, treeBytes, selectedTreeBytes;
        UWORD depth;
    };
    const std::vector<Expected> expected = {
        // The unstored file counts among the files only; a marked
        // directory's own bytes count in its ancestors' selected bytes.
        {"", 2, 1, 4, 3, 2, 3, 3, 153, 103, 153 + 412, 103 + (412 + 4) + 7 + 401, 0},
        {"sub", 2, 2, 2, 2, 1, 1, 1, 412, 412, 412, 412 + 4, 1},
        {"sub/deep", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
        // A linked directory's files are not looked at.
        {"hl", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.dir);
        const DirNode* dir = find_dir(tree.root, e.dir);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->fileCount, e.files);
        EXPECT_EQ(dir->selectedFiles, e.selectedFiles);
        EXPECT_EQ(dir->treeFileCount, e.treeFiles);
        EXPECT_EQ(dir->selectedTreeFiles, e.selectedTreeFiles);
        EXPECT_EQ(dir->dirCount, e.dirs);
        EXPECT_EQ(dir->treeDirCount, e.treeDirs);
        EXPECT_EQ(dir->markedDirs, e.markedDirs);
        EXPECT_EQ(bytes_of(dir->fileBytes), e.fileBytes);
        EXPECT_EQ(bytes_of(dir->selectedFileBytes), e.selectedFileBytes);
        EXPECT_EQ(bytes_of(dir->treeBytes), e.treeBytes);
        // A directory's own bytes are missing from its own row: deep shows 0, while its 4 bytes
        // appear in sub as 412 + 4 and again in the root.
        EXPECT_EQ(bytes_of(dir->selectedTreeBytes), e.selectedTreeBytes);
        EXPECT_EQ(dir->depth, e.depth);
        EXPECT_NE(dir->flags & kDirMarked, 0);
    }
    EXPECT_EQ(entry->maxDepth, 2u);
    EXPECT_EQ(inside->status, kFileStoredPacked) << "the Reader never reads it back";
    EXPECT_EQ(selection_summary(tree.root), "/ a sub/ sub/s sub/ln sub/deep/ hl/");
    EXPECT_TRUE(counters_match_marks(tree.root));

    // The restore's totals agree: the root's selected bytes and its own.
    BigSize data;
    LONG info = 0, files = 0;
    // Keep is 1, so this sizing leaves the error bits and output positions of the recounted files
    // alone.
    ComputeSelectionSize(tree.root, &data, &info, 1, &files);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes_of(data), 927u + 5);

    // What cannot be restored stays out of the selection, and a directory
    // emptied by the engine keeps no bytes.
    core::IndexedList* saved = CurrentVolumeList;
    CurrentVolumeList = list.list.get();
    // Neither dropping the linked directory nor clicking its file directly may select inside.
    // Deselecting sub then takes its 416 bytes and its own 7 from the root: 927 - 423 = 504, which
    // is 103 + 401.
    ApplySelection(find_dir(tree.root, "hl"), nullptr, kSelectIconDrop, nullptr, nullptr);
    ApplySelection(nullptr, inside, kSelectWindowMode, nullptr, nullptr);
    ApplySelection(find_dir(tree.root, "sub"), nullptr, kSelectDeselectAll, nullptr, nullptr);
    CurrentVolumeList = saved;
    EXPECT_EQ(selection_summary(tree.root), "/ a hl/");
    EXPECT_EQ(bytes_of(find_dir(tree.root, "sub")->selectedTreeBytes), 0u);
    EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), 103u + 401);
    EXPECT_TRUE(counters_match_marks(tree.root));
}

// An entry with a null root is passed over, and the marks of the entry before it stand.
TEST(SelectionTotals, RecountSkipsAnEntryWithoutATree)
{
    SelectionTree tree;
    test_support::build_selection_tree(tree, "Work:/\n  a size=1 pos=10\n");
    TestList list;
    list.add("Work", tree.root)->origin = kOriginCatalog;
    list.add("Half", nullptr)->origin = kOriginCatalog;  // a floppy-set recovery that ended early
    BackupJob job;
    job.header.volumeList = list.list.get();
    RecountRestoreTree(&job);
    EXPECT_EQ(selection_summary(tree.root), "/ a");
    // A null job is accepted too; the call only has to return.
    RecountRestoreTree(nullptr);
}
