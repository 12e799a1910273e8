/*
 * Scans directories built on the host and checks the node tree that ScanDirectory links, its
 * counters, the order of names and the problems it reports. A test describes its volume in text,
 * adjusts core::Settings or a failure hook, then calls the fixture's scan, which locks the path,
 * starts a new node pool and returns the root. The scanner works through globals such as Scanner,
 * ScanPoolCursor and ScanCancelFlag, so they are reset before and after each test. Many tests run
 * twice, with reading method 3 (ExAll) and 2 (ExNext), and expect the same tree from both.
 */
#include "selection/scanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/settings_values.h"
#include "platform/dos/locks.h"
#include "platform/exec/memory.h"
#include "selection/node_pool.h"
#include "selection/selection_ui.h"
#include "tests/support/tree_fixture.h"

namespace selection {
namespace {

using test_support::TreeFixture;

struct Shown {
    ULONG kind;
    std::string text;
};

struct ScannerTest : ::testing::Test {
    TreeFixture tree;
    std::vector<Shown> shown;
    int dispatches = 0;
    int cancelAt = 0;  // the dispatch pass that sets the cancel flag; 0 never
    // The block the pool starts with. It is kept apart from ScanPoolCursor, which the allocator
    // may change, so that the pool can be freed from its beginning.
    NodePoolBlock* pool = nullptr;

    void SetUp() override
    {
        SelectionUi ui;
        ui.ShowRequester = [this](ULONG kind, APTR, const char*, const char* text, const char*) {
            shown.push_back({kind, text});
            return 0;
        };
        // Counts a pass before comparing, so cancelAt = 15 sets the flag during the 15th pass, and
        // 0 matches no pass because the count is at least 1 by then.
        ui.DispatchAllMessages = [this](ULONG*) {
            if (++dispatches == cancelAt)
                ScanCancelFlag = 1;
            return BOOL{1};
        };
        set_selection_ui(ui);
        ScanCancelFlag = 0;
        core::Settings = core::SettingsValues{};
        core::SettingsChanged = false;
        Scanner = ScannerState{};
    }

    void TearDown() override
    {
        FreeNodePool(pool);
        // The pool has just been freed, so the cursor must not keep pointing into it.
        ScanPoolCursor = nullptr;
        set_selection_ui({});
        // Both failure switches are cleared here as well, because a failed ASSERT can leave a test
        // before it does so itself.
        dos::set_exall_failure(0);
        dos::set_read_failure(nullptr, 0);
        ScanCancelFlag = 0;
        core::Settings = core::SettingsValues{};
        core::SettingsChanged = false;
        Scanner = ScannerState{};
    }

    // build answers with an error text, empty on success. It returns void because ASSERT can only
    // be used in a void function.
    void build(std::string_view description) { ASSERT_EQ(tree.build(description), ""); }

    // Returns the root of a new scan, or null when the scan was cancelled. The nodes live in the
    // pool, so a root from an earlier scan is dead as soon as this is called again. An unusable
    // path is reported with EXPECT, since ASSERT cannot return from a function with a result.
    DirNode* scan(const char* path)
    {
        const BPTR lock = dos::Lock(path, dos::ACCESS_READ);
        EXPECT_NE(lock, BPTR{0}) << path;
        FreeNodePool(pool);
        ScanPoolCursor = nullptr;
        // Asks for no bytes; the call is made for its effect on the cursor, which then holds the
        // first block for pool to remember.
        NodePoolAlloc(&ScanPoolCursor, 0);
        pool = ScanPoolCursor;
        reset_scan_counters();
        DirNode* root = ScanDirectory(nullptr, lock, 0, 1);
        // The lock belongs to the caller, not to ScanDirectory, and is needed until the scan has
        // returned.
        dos::UnLock(lock);
        return root;
    }
};

std::vector<std::string> file_names(const DirNode* dir)
{
    std::vector<std::string> names;
    for (const FileNode* file = dir->firstFile; file; file = file->next)
        names.emplace_back(file->name);
    return names;
}

std::vector<std::string> dir_names(const DirNode* dir)
{
    std::vector<std::string> names;
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        names.emplace_back(child->name);
    return names;
}

const FileNode* file_named(const DirNode* dir, std::string_view name)
{
    for (const FileNode* file = dir->firstFile; file; file = file->next)
        if (name == file->name)
            return file;
    return nullptr;
}

const DirNode* dir_named(const DirNode* dir, std::string_view name)
{
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        if (name == child->name)
            return child;
    return nullptr;
}

std::uint64_t bytes_of(const BigSize& size)
{
    std::uint64_t value = 0;
    // A size that cannot be converted fails the test here, and the value is then not to be relied
    // on.
    EXPECT_TRUE(core::BigSizeToUInt64(&size, &value));
    return value;
}

// Recomputes every directory's counters from what is linked below it.
void expect_counts_from_tree(const DirNode* dir)
{
    SCOPED_TRACE(dir->name ? dir->name : "(root)");
    ULONG files = 0, dirs = 0, treeFiles = 0, treeDirs = 0;
    std::uint64_t fileBytes = 0, treeBytes = 0;
    for (const FileNode* file = dir->firstFile; file; file = file->next) {
        EXPECT_EQ(file->parent, dir);
        ++files;
        // A file's comment counts towards the bytes along with its data: Main.c with 100 bytes and
        // a 12-byte comment adds 112. Comments of directories are not added.
        fileBytes += bytes_of(file->size) + file->commentLength;
    }
    treeFiles = files;
    treeBytes = fileBytes;
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        EXPECT_EQ(child->parent, dir);
        EXPECT_EQ(child->depth, dir->depth + 1);
        // The child is checked first, so that its tree counters can be used in the sums below
        // without walking its subtree again.
        expect_counts_from_tree(child);
        ++dirs;
        // One for the child itself plus those under it. In kSmallTree the root has four children
        // and src holds one more, which makes 5.
        treeDirs += 1 + child->treeDirCount;
        treeFiles += child->treeFileCount;
        treeBytes += bytes_of(child->treeBytes);
    }
    EXPECT_EQ(dir->fileCount, files);
    EXPECT_EQ(dir->dirCount, dirs);
    EXPECT_EQ(dir->treeFileCount, treeFiles);
    EXPECT_EQ(dir->treeDirCount, treeDirs);
    EXPECT_EQ(bytes_of(dir->fileBytes), fileBytes);
    EXPECT_EQ(bytes_of(dir->treeBytes), treeBytes);
}

constexpr const char* kSmallTree = R"(
volume Work
file Work:src/Main.c size=100 comment="entry point" date=15000/600/50
file Work:src/alpha.txt size=10 prot=0x60
file Work:src/beta
dir Work:src/empty
dir Work:docs comment="manuals" prot=0x10
file Work:docs/readme size=7
softlink Work:todocs target=docs
softlink Work:tofile target=src/beta
softlink Work:dangling target=nowhere
hardlink Work:zlink/alias target=Work:src/alpha.txt
)";

TEST_F(ScannerTest, SmallTreeTotalsOrderAndLinksWithEitherReadingMethod)
{
    build(kSmallTree);
    // The setting picks the reading method, 3 for ExAll and 2 for ExNext. Both have to lead to the
    // same nodes and totals.
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        SCOPED_TRACE(method == 3 ? "ExAll" : "ExNext");
        core::Settings.fileSystemLevel = method;
        DirNode* root = scan("Work:");
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(shown.empty());
        expect_counts_from_tree(root);

        EXPECT_EQ(file_names(root), (std::vector<std::string>{"dangling", "tofile"}));
        EXPECT_EQ(dir_names(root), (std::vector<std::string>{"docs", "src", "todocs", "zlink"}));
        EXPECT_EQ(file_named(root, "dangling")->nodeType, kNodeSoftLinkFile);
        EXPECT_EQ(file_named(root, "tofile")->nodeType, kNodeSoftLinkFile);
        EXPECT_EQ(bytes_of(file_named(root, "tofile")->size), 0u);
        const DirNode* todocs = dir_named(root, "todocs");
        EXPECT_EQ(todocs->nodeType, kNodeSoftLinkDirectory);
        EXPECT_EQ(todocs->firstFile, nullptr);  // not read

        const DirNode* src = dir_named(root, "src");
        EXPECT_EQ(src->nodeType, kNodeDirectory);
        EXPECT_EQ(src->flags & kDirCollapsed, kDirCollapsed);
        EXPECT_EQ(file_names(src), (std::vector<std::string>{"alpha.txt", "beta", "Main.c"}));
        const FileNode* main = file_named(src, "Main.c");
        EXPECT_EQ(main->nodeType, kNodeFile);
        EXPECT_EQ(bytes_of(main->size), 100u);
        EXPECT_EQ(main->commentLength, 12);  // "entry point" and its NUL
        // The NUL is counted here too: six characters and one.
        EXPECT_EQ(main->nameSize, 7);
        EXPECT_EQ(main->date.ds_Days, 15000);
        EXPECT_EQ(main->date.ds_Minute, 600);
        EXPECT_EQ(main->date.ds_Tick, 50);
        EXPECT_NE(main->id, 0u);
        EXPECT_EQ(file_named(src, "alpha.txt")->protection & 0xFF, 0x60u);  // script and pure, RWED allowed

        const DirNode* docs = dir_named(root, "docs");
        EXPECT_EQ(docs->commentLength, 8);
        // The expected protection is asked of Examine rather than written as 0x10, so the node is
        // compared with what the file system itself reports.
        dos::FileInfoBlock fib;
        const BPTR docsLock = dos::Lock("Work:docs", dos::ACCESS_READ);
        ASSERT_TRUE(dos::Examine(docsLock, &fib));
        dos::UnLock(docsLock);
        EXPECT_EQ(docs->protection, static_cast<ULONG>(fib.fib_Protection));

        // The second name of a file is a link, counted without the size.
        const FileNode* alias = file_named(dir_named(root, "zlink"), "alias");
        // zlink is read after src, so alpha.txt is met first and keeps its 10 bytes; alias, met
        // second, becomes the link.
        EXPECT_EQ(alias->nodeType, kNodeHardLinkedFile);
        EXPECT_EQ(bytes_of(alias->size), 0u);

        EXPECT_EQ(root->treeFileCount, 7u);
        EXPECT_EQ(root->treeDirCount, 5u);
        // Main.c gives 100 and its comment 12, alpha.txt 10 and readme 7, together 129. beta is
        // empty and the links add nothing.
        EXPECT_EQ(bytes_of(root->treeBytes), 100u + 12 + 10 + 7);
        EXPECT_EQ(Scanner.scannedFiles, 7u);
        EXPECT_EQ(Scanner.scannedDirectories, 5u);
        EXPECT_EQ(bytes_of(Scanner.scannedBytes), 129u);
        // The root has depth 0, src 1 and src/empty 2.
        EXPECT_EQ(Scanner.maxDepth, 2);
        EXPECT_EQ(root->depth, 0);
        // The path is extended on the way down and cut back on the way up, so it must end empty.
        EXPECT_EQ(Scanner.path, "");
    }
}

TEST_F(ScannerTest, HardLinksSavedAsFilesCarryTheTargetsSize)
{
    build(kSmallTree);
    core::Settings.saveLinkedFiles = 1;
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    const FileNode* alias = file_named(dir_named(root, "zlink"), "alias");
    EXPECT_EQ(alias->nodeType, kNodeFile);
    // With saveLinkedFiles set, alias is an ordinary file with its target's 10 bytes, which are
    // then counted a second time in the totals.
    EXPECT_EQ(bytes_of(alias->size), 10u);
    expect_counts_from_tree(root);
}

TEST_F(ScannerTest, OwnerDataRefusedReadsOnWithoutMessage)
{
    build(kSmallTree);
    core::Settings.fileSystemLevel = 3;
    // This error must not change the setting: the method stays 3, while ERROR_ACTION_NOT_KNOWN in
    // the next test lowers it to 2.
    dos::set_exall_failure(dos::ERROR_BAD_NUMBER);
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(root->treeFileCount, 7u);
    EXPECT_EQ(core::Settings.fileSystemLevel, 3);
}

TEST_F(ScannerTest, FileSystemWithoutExAllSwitchesToExNextOnce)
{
    build(kSmallTree);
    core::Settings.fileSystemLevel = 3;
    dos::set_exall_failure(dos::ERROR_ACTION_NOT_KNOWN);
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(shown.empty());
    // The lower level is stored in the settings, which are marked as changed, so later directories
    // are read with ExNext from the start.
    EXPECT_EQ(core::Settings.fileSystemLevel, 2);
    EXPECT_TRUE(core::SettingsChanged);
    EXPECT_EQ(root->treeFileCount, 7u);
    EXPECT_EQ(root->treeDirCount, 5u);
    EXPECT_EQ(Scanner.scannedFiles, 7u);  // the retried directory is not counted twice
    expect_counts_from_tree(root);
}

TEST_F(ScannerTest, ReadErrorKeepsWhatWasReadOfThatDirectoryWithOneMessage)
{
    build(kSmallTree);
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        SCOPED_TRACE(method == 3 ? "ExAll" : "ExNext");
        core::Settings.fileSystemLevel = method;
        // shown belongs to the fixture and grows from scan to scan, so it is cleared by hand.
        // Scanner.reports starts afresh with each scan.
        shown.clear();
        // Work:src reads "Main.c" (names come in byte order), then fails.
        dos::set_read_failure("Work:src", dos::ERROR_SEEK_ERROR, 1);
        DirNode* root = scan("Work:");
        // Switched off before the assertions, so that an early exit cannot carry the failure into
        // other reads.
        dos::set_read_failure(nullptr, 0);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, kKindReadFailed);
        ASSERT_EQ(Scanner.reports.size(), 1u);
        EXPECT_EQ(Scanner.reports[0].problem, ScanProblem::ReadFailed);
        EXPECT_EQ(Scanner.reports[0].path, "Work:src");
        EXPECT_EQ(Scanner.reports[0].error, dos::ERROR_SEEK_ERROR);
        const DirNode* src = dir_named(root, "src");
        ASSERT_NE(src, nullptr);
        // Capital M comes before the small letters in byte order, so Main.c is the one entry read.
        // The rest of src is missing, but its siblings are complete.
        EXPECT_EQ(file_names(src), std::vector<std::string>{"Main.c"});
        EXPECT_EQ(src->firstChild, nullptr);
        EXPECT_EQ(dir_names(root), (std::vector<std::string>{"docs", "src", "todocs", "zlink"}));
        EXPECT_EQ(core::Settings.fileSystemLevel, method);
        expect_counts_from_tree(root);
    }
}

TEST_F(ScannerTest, SkipPatternLeavesOutSubdirectoriesOnly)
{
    build(kSmallTree);
    // src is left out as a directory. readme is in the pattern too, but names a file, and must
    // therefore still appear.
    ASSERT_TRUE(set_scan_skip_pattern("(src|readme|#?/empty)"));
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dir_names(root), (std::vector<std::string>{"docs", "todocs", "zlink"}));
    EXPECT_EQ(file_names(dir_named(root, "docs")), std::vector<std::string>{"readme"});  // a file never matches
    // Without src there remain dangling, tofile, docs/readme and zlink/alias.
    EXPECT_EQ(root->treeFileCount, 4u);
    EXPECT_EQ(root->treeDirCount, 3u);
    expect_counts_from_tree(root);

    // The pattern sees the path relative to the scan's start.
    ASSERT_TRUE(set_scan_skip_pattern("src/empty"));
    root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(dir_names(dir_named(root, "src")).empty());
    EXPECT_EQ(root->treeDirCount, 4u);
}

TEST_F(ScannerTest, NamesSortByTheirFirst31CharactersIgnoringCase)
{
    const std::string p(31, 'p');
    // p fills the 31 compared characters exactly, so p, p1, p2 and p3 are equal to the sort, as
    // are "A" and "a".
    const std::vector<std::string> names{"b", "A", "a", "Zeta", "alpha", "Beta", p, p + "1", p + "2", p + "3"};
    std::string description = "volume Work\n";
    for (const std::string& name : names)
        description += "file Work:files/" + name + "\ndir Work:dirs/" + name + "\n";
    build(description);
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        core::Settings.fileSystemLevel = method;
        DirNode* root = scan("Work:");
        ASSERT_NE(root, nullptr);
        // Read in byte order; equal prefixes end in the reverse of it.
        const std::vector<std::string> expected{"a",  "A",  "alpha",  "b",  "Beta", p + "3",
                                                p + "2", p + "1", p, "Zeta"};
        EXPECT_EQ(file_names(dir_named(root, "files")), expected);
        EXPECT_EQ(dir_names(dir_named(root, "dirs")), expected);
    }
}

// The order of inserting each name, in reading order, before the first name
// whose 31-character prefix does not sort below it.
std::vector<std::string> inserted_order(const std::vector<std::string>& readingOrder)
{
    std::vector<std::string> list;
    for (const std::string& name : readingOrder) {
        auto at = list.begin();
        // The test is strictly below, so the walk stops at the first equal name and a later one
        // lands in front of it. Reading "A" and then "a" gives "a", "A".
        while (at != list.end() && core::LocaleStrnCmp(at->c_str(), name.c_str(), kSortPrefixLength) < 0)
            ++at;
        list.insert(at, name);
    }
    return list;
}

TEST_F(ScannerTest, SortedOrderEqualsInsertionOrderOnManyNames)
{
    // The seed is fixed, so the same names are made on each run and a failure can be repeated.
    std::mt19937 random(4711);
    // The lengths lie on both sides of the limit. 29 characters and a digit make 30, so the digit
    // takes part in the sort; after 31 characters it no longer does, and such names are equal
    // whatever their case.
    const std::string stems[] = {"readme", std::string(29, 'q'), std::string(31, 'Q'), "Data", "data"};
    std::vector<std::string> names;
    for (int i = 0; names.size() < 80; ++i) {
        std::string name = stems[random() % std::size(stems)];
        for (char& c : name)
            if (random() % 3 == 0)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        name += std::to_string(random() % 5);
        // A directory cannot hold one name twice, so repeats are dropped and the loop goes on
        // until there are 80 different names.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string description = "volume Work\n";
    for (const std::string& name : names)
        description += "file Work:" + name + "\n";
    build(description);
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    std::vector<std::string> reading = names;
    std::sort(reading.begin(), reading.end());  // the order the directory is read in
    EXPECT_EQ(file_names(root), inserted_order(reading));
}

TEST_F(ScannerTest, DirectoryLargerThanOneExAllBufferIsReadWhole)
{
    // About 150 bytes per entry: several 32 KB batches.
    std::string description = "volume Work\n";
    const std::string stem(60, 'e');
    // Counting from 1000 keeps the numbers at four digits, so byte order is also number order and
    // 1699 is read last.
    for (int f = 0; f < 700; ++f)
        description += "file Work:" + stem + std::to_string(1000 + f) + " size=1\n";
    build(description);
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->fileCount, 700u);
    EXPECT_EQ(bytes_of(root->fileBytes), 700u);
    // All share their first 31 characters: the reverse of the reading order.
    EXPECT_STREQ(root->firstFile->name, (stem + "1699").c_str());
}

// Makes `levels` nested directories of one name below host directory `top`,
// each made relative to the one above, so that the host path may pass what
// Linux takes in one call; returns their names in order.
std::vector<std::string> make_deep_directories(const std::string& top, char letter, std::size_t length, int levels)
{
    std::vector<std::string> names;
    int at = ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
    // The loop ends early if a directory could not be opened, and what was made so far is still
    // returned for removal.
    for (int i = 0; i < levels && at >= 0; ++i) {
        names.emplace_back(length, letter);
        EXPECT_EQ(::mkdirat(at, names.back().c_str(), 0755), 0);
        // The next level is opened relative to the current one, so the current descriptor has to
        // stay open until this call is done.
        const int next = ::openat(at, names.back().c_str(), O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    if (at >= 0)
        ::close(at);
    return names;
}

// Removes what make_deep_directories made (the fixture's own clean-up
// takes whole paths, which Linux refuses past its limit).
void remove_deep_directories(const std::string& top, const std::vector<std::string>& names)
{
    // fds[0] is the top and fds[i + 1] the directory names[i], so fds[i] is the parent from which
    // names[i] is removed.
    std::vector<int> fds{::open(top.c_str(), O_DIRECTORY | O_CLOEXEC)};
    for (const std::string& name : names)
        fds.push_back(::openat(fds.back(), name.c_str(), O_DIRECTORY | O_CLOEXEC));
    // Goes from the deepest level upwards, since a directory must be empty before it can be
    // removed. The index is unsigned, so it is compared before it is lowered and the loop ends
    // after 0.
    for (std::size_t i = names.size(); i-- > 0;) {
        ::close(fds[i + 1]);
        ::unlinkat(fds[i], names[i].c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST_F(ScannerTest, LongPathsAreReadWholeUpToTheHostsLimit)
{
    // Five levels of 90 characters: far past the 400 characters of a path
    // buffer, and read to the last level.
    std::string path = "Work:";
    std::vector<std::string> levels;
    for (char c = 'a'; c < 'f'; ++c) {
        levels.emplace_back(90, c);
        path += (c == 'a' ? "" : "/") + levels.back();
    }
    // kept lies at the bottom of the five long levels, a path of 459 characters without the file
    // name. zz_after sorts behind the long branches and is there for the pattern.
    build("volume Work\nfile " + path + "/kept size=5\nfile Work:zz_after/skipped size=3\n"
          "file Work:ok.txt size=1\ndir Work:deep\n");
    // And one branch that passes the host's limit on a path: it ends with
    // the first directory whose path Linux refuses.
    const std::string deepTop = tree.host("Work:deep");
    // 17 levels of 250 characters with their slashes are 4267 characters, more than the limit even
    // without the path in front.
    const std::vector<std::string> deep = make_deep_directories(deepTop, 'q', 250, 17);
    // Runs when the test body is left, by a failed ASSERT too, and so before the fixture tries to
    // clean up the same directories.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] { remove_deep_directories(deepTop, deep); }};
    ASSERT_TRUE(set_scan_skip_pattern("zz_after"));
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);

    const DirNode* deepest = root;
    for (const std::string& level : levels)
        deepest = deepest ? dir_named(deepest, level) : nullptr;
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(file_names(deepest), std::vector<std::string>{"kept"});

    std::size_t kept = 0;  // the deep levels whose host path Linux takes
    // A level adds its 250 characters and a slash. 4095 is Linux's path limit of 4096 less the
    // NUL. With a top of 60 characters, 16 levels make 4076 and fit, while 17 would make 4327.
    while (kept < deep.size() && deepTop.size() + (kept + 1) * 251 <= 4095)
        ++kept;
    // Makes sure that the limit was really passed and that deep[kept], the first refused level,
    // exists.
    ASSERT_LT(kept, deep.size());
    const DirNode* last = dir_named(root, "deep");
    for (std::size_t i = 0; i < kept; ++i)
        last = last ? dir_named(last, deep[i]) : nullptr;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->firstChild, nullptr);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, kKindLockFailed);
    // The requester names just the refused directory; the whole path is in the report.
    EXPECT_EQ(shown[0].text, "Could not lock on directory '" + deep[kept] + "'!");
    ASSERT_EQ(Scanner.reports.size(), 1u);
    const ScanReport& report = Scanner.reports[0];
    EXPECT_EQ(report.problem, ScanProblem::CannotLock);
    EXPECT_EQ(report.message, 14);
    EXPECT_EQ(report.error, dos::ERROR_INVALID_COMPONENT_NAME);
    std::string expected = "Work:deep";
    // Runs up to and including kept, because the reported path ends with the directory that could
    // not be locked.
    for (std::size_t i = 0; i <= kept; ++i)
        expected += "/" + deep[i];
    EXPECT_EQ(report.path, expected);
    // The path was cut back: the SKIP pattern still matches the sibling at the top.
    EXPECT_EQ(dir_names(root), (std::vector<std::string>{levels[0], "deep"}));
    EXPECT_EQ(root->treeFileCount, 2u);
    // The five long levels, deep itself and the levels below it that could be locked. The refused
    // one has no node and is not counted.
    EXPECT_EQ(root->treeDirCount, levels.size() + 1 + kept);
    EXPECT_EQ(Scanner.path, "");
    expect_counts_from_tree(root);
}

TEST_F(ScannerTest, NameTooLongForItsLengthByteIsSkippedWithAMessage)
{
    // The length byte includes the NUL: 254 characters give 255, the most it can hold, while 255
    // characters would need 256.
    const std::string fits(254, 'n');
    const std::string tooLong(255, 'm');
    build("volume Work\nfile Work:" + fits + " size=2\nfile Work:" + tooLong + " size=9\n");
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(file_names(root), std::vector<std::string>{fits});
    EXPECT_EQ(root->firstFile->nameSize, 255);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, kKindReadFailed);
    EXPECT_EQ(bytes_of(root->treeBytes), 2u);
    ASSERT_EQ(Scanner.reports.size(), 1u);
    EXPECT_EQ(Scanner.reports[0].problem, ScanProblem::NameTooLong);
    EXPECT_EQ(Scanner.reports[0].path, "Work:" + tooLong);
    EXPECT_EQ(Scanner.reports[0].error, dos::ERROR_INVALID_COMPONENT_NAME);
}

// FIFOs and sockets are nothing to read (opening a FIFO waits for a writer)
// and nothing a restore could make again: they stay out of the tree, and so
// out of the backup's catalog, each reported once and without a requester.
TEST_F(ScannerTest, FifosAndSocketsStayOutOfTheTreeAndAreReported)
{
    build("volume Work\nfile Work:plain size=3\ndir Work:sub\n");
    ASSERT_EQ(::mkfifo(tree.host("Work:fifo").c_str(), 0644), 0);
    const std::string socketPath = tree.host("Work:sub/sock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for a NUL, which is already there because address was zeroed.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind creates the socket in the file system, and it remains there after the descriptor is
    // closed.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        SCOPED_TRACE(method == 3 ? "ExAll" : "ExNext");
        core::Settings.fileSystemLevel = method;
        shown.clear();
        DirNode* root = scan("Work:");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(file_names(root), std::vector<std::string>{"plain"});
        EXPECT_EQ(dir_named(root, "sub")->firstFile, nullptr);
        EXPECT_EQ(Scanner.scannedFiles, 1u);
        EXPECT_TRUE(shown.empty());
        ASSERT_EQ(Scanner.reports.size(), 2u);
        std::vector<std::string> paths;
        for (const ScanReport& report : Scanner.reports) {
            EXPECT_EQ(report.problem, ScanProblem::NotAFile);
            EXPECT_EQ(report.error, dos::ERROR_OBJECT_WRONG_TYPE);
            paths.push_back(report.path);
        }
        // In byte order fifo comes before sub, so the entry at the top is reported before the one
        // inside the subdirectory.
        EXPECT_EQ(paths, (std::vector<std::string>{"Work:fifo", "Work:sub/sock"}));
        expect_counts_from_tree(root);
    }
}

// A soft link's host text is what the backup keeps: one whose target lies on
// no volume or dangles is no problem of the scan's; one whose text is too
// long for the backup's link field (398 bytes) is kept without it, and
// reported.
TEST_F(ScannerTest, SoftLinkWhoseTextCannotBeKeptIsKeptAndReported)
{
    const std::string fits(398, 'f'), tooLong(399, 'l');
    build("volume Work\nsoftlink Work:away target=/no/volume/holds/this\nsoftlink Work:dangling target=nowhere\n"
          "softlink Work:fits target=" + fits + "\nsoftlink Work:long target=" + tooLong + "\n");
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(file_names(root), (std::vector<std::string>{"away", "dangling", "fits", "long"}));
    EXPECT_EQ(file_named(root, "away")->nodeType, kNodeSoftLinkFile);
    EXPECT_EQ(file_named(root, "long")->nodeType, kNodeSoftLinkFile);
    EXPECT_TRUE(shown.empty());
    // Four links and one report: the link to no volume, the dangling one and the one with exactly
    // 398 bytes pass without a word.
    ASSERT_EQ(Scanner.reports.size(), 1u);
    EXPECT_EQ(Scanner.reports[0].problem, ScanProblem::LinkUnreadable);
    EXPECT_EQ(Scanner.reports[0].error, dos::ERROR_LINE_TOO_LONG);
    EXPECT_EQ(Scanner.reports[0].path, "Work:long");
}

TEST_F(ScannerTest, FilesOf2And4GiBKeepTheirExactSize)
{
    // Just past 2^31, where a signed 32-bit size would turn negative: 2097152 kilobytes and 5
    // bytes. The files are sparse, so they take up hardly any disk space.
    constexpr std::uint64_t k2GiB = (std::uint64_t{1} << 31) + 5;
    // Past 2^32, where 32 bits would leave 1029. 2^32 is 4194304 kilobytes, and 1029 adds one more
    // and 5 bytes.
    constexpr std::uint64_t k4GiB = (std::uint64_t{1} << 32) + 1029;
    build("volume Work\nsparse Work:big size=" + std::to_string(k2GiB) + "\nsparse Work:huge size=" +
          std::to_string(k4GiB) + "\n");
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        core::Settings.fileSystemLevel = method;
        DirNode* root = scan("Work:");
        ASSERT_NE(root, nullptr);
        const FileNode* big = file_named(root, "big");
        EXPECT_EQ(big->size.kilobytes, 2097152u);
        EXPECT_EQ(big->size.bytes, 5);
        const FileNode* huge = file_named(root, "huge");
        EXPECT_EQ(huge->size.kilobytes, 4194305u);
        EXPECT_EQ(huge->size.bytes, 5);
        EXPECT_EQ(bytes_of(root->treeBytes), k2GiB + k4GiB);
        EXPECT_EQ(bytes_of(Scanner.scannedBytes), k2GiB + k4GiB);
    }
}

TEST_F(ScannerTest, CancelMidScanReturnsNothingFromEveryLevelWithoutMessages)
{
    std::string description = "volume Work\n";
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 10; ++f)
            description += "file Work:d" + std::to_string(d) + "/deep/f" + std::to_string(f) + "\n";
    build(description);
    for (const UWORD method : {UWORD{3}, UWORD{2}}) {
        core::Settings.fileSystemLevel = method;
        dispatches = 0;
        // d0/deep takes 11 passes, ten files and its end; its entry and the end of d0 make 13, and
        // d0's own entry in the root 14. Pass 15 is then the first file of d1/deep. After it come
        // the end of that directory and two passes for each of the two levels above, 5 in all.
        cancelAt = 15;  // inside d1/deep
        // The flag is still set from the previous round and would stop this scan at once.
        ScanCancelFlag = 0;
        EXPECT_EQ(scan("Work:"), nullptr);
        EXPECT_TRUE(shown.empty());
        EXPECT_LT(Scanner.scannedFiles, 20u);
        // Once cancelled nothing more is read: the cancelled directory ends
        // with its pass, and each level above with the pass of its entry and its own.
        EXPECT_EQ(dispatches, cancelAt + 5);
        EXPECT_EQ(Scanner.path, "");
    }
}

TEST_F(ScannerTest, DirectoryCutShortByMemoryCarriesTheCountsOfWhatWasLinked)
{
    std::string description = "volume Work\n";
    for (int f = 0; f < 300; ++f)
        description += "file Work:big/file" + std::to_string(f) + " size=1\n";
    build(description);
    int blocks = 0;
    // Returning true makes the allocation fail. The first block is the one scan asks for and is
    // granted; the second is refused, so big runs out of space with part of its files linked.
    exec::set_allocation_failure_hook([&](ULONG size) { return size == sizeof(NodePoolBlock) && ++blocks > 1; });
    DirNode* root = scan("Work:");
    // Removed before the assertions, because the hook refers to a local variable that is gone once
    // the test is left.
    exec::set_allocation_failure_hook({});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, kKindOutOfMemory);
    const DirNode* big = dir_named(root, "big");
    ASSERT_NE(big, nullptr);
    EXPECT_GT(big->fileCount, 0u);
    EXPECT_LT(big->fileCount, 300u);
    // big holds the files of the whole volume, so the root's total and the scan's counter must
    // equal what was linked, not the 300 on disk.
    EXPECT_EQ(root->treeFileCount, big->fileCount);
    EXPECT_EQ(Scanner.scannedFiles, big->fileCount);
    expect_counts_from_tree(root);
}

TEST_F(ScannerTest, SubdirectoryOutOfMemoryShowsOneMessage)
{
    build("volume Work\nfile Work:sub/inner size=1\nfile Work:top size=2\n");
    int blocks = 0;
    exec::set_allocation_failure_hook(
        [&](ULONG size) { return size == sizeof(dos::FileInfoBlock) && ++blocks > 1; });
    DirNode* root = scan("Work:");
    exec::set_allocation_failure_hook({});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(shown.size(), 1u);  // not followed by "Error while reading directory"
    EXPECT_EQ(shown[0].kind, kKindOutOfMemory);
    // sub is not linked at all, but the root goes on reading and still finds top.
    EXPECT_EQ(root->firstChild, nullptr);
    EXPECT_EQ(file_names(root), std::vector<std::string>{"top"});
}

TEST_F(ScannerTest, DirectoryReachedAgainIsNotReadTwice)
{
    build("volume Work\nfile Work:top.txt size=4\ndir Work:inner/loop\n");
    const std::string loop = tree.host("Work:inner/loop");
    // Mounts the volume's root onto a directory inside it, so the scan meets a directory it is
    // already in. Mounting needs privileges, and without them the test is skipped.
    if (::mount(tree.host("Work:").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mounts here";
    // Undoes the mount however the test ends. It has to be gone before the fixture removes its
    // files, or that would lead back into the volume.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{loop};
    DirNode* root = scan("Work:");
    ASSERT_NE(root, nullptr);
    // The directory gets a node but no contents, so top.txt is counted once and the scan comes to
    // an end.
    const DirNode* again = dir_named(dir_named(root, "inner"), "loop");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->firstFile, nullptr);
    EXPECT_EQ(again->firstChild, nullptr);
    EXPECT_EQ(root->treeFileCount, 1u);
    expect_counts_from_tree(root);
}

TEST_F(ScannerTest, ProgressCountersAreDrawnEvery50Entries)
{
    std::string description = "volume Work\n";
    for (int f = 0; f < 120; ++f)
        description += "file Work:f" + std::to_string(f) + "\n";
    build(description);
    int draws = 0;
    // Added to the hooks that SetUp installed, so dispatches goes on counting. With 120 files the
    // draws fall at 50, 100 and the end.
    selection_ui().DrawScanCounters = [&](APTR) { ++draws; };
    ASSERT_NE(scan("Work:"), nullptr);
    EXPECT_EQ(draws, 2 + 1);      // after 50 and 100 entries, and at the end
    EXPECT_EQ(dispatches, 120 + 1);  // one pass per entry and one at the end
}

}  // namespace
}  // namespace selection
