// The selection engine on small trees: scripted steps against the expected
// marks and bytes, a long random sequence under the invariant checker, the
// limit, the date test, and the recorded filter lines with their replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/date_stamp.h"
#include "platform/dos/read_args.h"
#include "selection/filter_recording.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/selection_tree.h"

using namespace selection;
using test_support::counters_match_marks;
using test_support::find_dir;
using test_support::find_file;
using test_support::selection_summary;
using test_support::SelectionTree;

namespace {

// The numbers are chosen so that expected sums tell apart what was counted. src/main.c gives 7 + 3
// for its comment = 10, the link gives 400 + 2 and nothing of its 10000000, D/ with F gives 4 +
// 100, and empty/ gives only the 6 of e2's comment. Changing a size or a c= here shifts the byte
// totals in the scripted cases.
constexpr const char* kTree = R"(Work:/
  top.txt size=10
  D/ c=4
    F size=100
  src/
    main.c size=7 c=3
    link t=-4 size=10000000 c=2
    old/
      main.c size=5
  empty/
    e1/
    e2/ c=6
  arch/
    on p=16 size=1
    off size=2
)";

// Folds the kilobytes and bytes pair into one number so that totals compare as plain integers. A
// value that does not convert fails the test and shows both parts.
std::uint64_t bytes_of(const BigSize& value)
{
    std::uint64_t n = 0;
    EXPECT_TRUE(core::BigSizeToUInt64(&value, &n)) << value.kilobytes << "K " << value.bytes;
    return n;
}

// A step: a path ending in '/' (or "" for the root) is the directory form.
struct Step {
    // The trailing slash alone picks the form: "D/" is the directory D, while "D" would be looked
    // up as a file.
    const char* target;
    SelectionFlags flags;
    // Null means no pattern text is handed on, even when the flags contain kSelectPattern; one
    // scripted case relies on that combination.
    const char* pattern = nullptr;
    const char* since = nullptr;
};

// Resolves the target by its spelling and passes exactly one of directory and file to
// ApplySelection, with null for the other. The engine's result is returned unchanged, so callers
// can check whether a change was reported.
BOOL apply(SelectionTree& tree, const Step& step)
{
    std::string path = step.target;
    if (path.empty() || path.back() == '/') {
        // The root's empty path has no slash to remove, and pop_back on an empty string is
        // undefined.
        if (!path.empty())
            path.pop_back();
        DirNode* dir = find_dir(tree.root, path);
        // EXPECT and not ASSERT, because the fatal form returns without a value and so does not
        // compile in a function returning BOOL.
        EXPECT_NE(dir, nullptr) << step.target;
        return ApplySelection(dir, nullptr, step.flags, step.pattern, step.since);
    }
    FileNode* file = find_file(tree.root, path);
    EXPECT_NE(file, nullptr) << step.target;
    return ApplySelection(nullptr, file, step.flags, step.pattern, step.since);
}

// Catches the engine's requesters for the lifetime of the object. The installed callback holds
// this, so the object must stay where it was constructed until its destructor has replaced the
// callback.
struct Requesters {
    std::vector<ULONG> kinds;
    std::vector<std::string> texts;
    Requesters()
    {
        SelectionUi ui;
        ui.ShowRequester = [this](ULONG kind, APTR, const char*, const char* text, const char*) {
            kinds.push_back(kind);
            // A null text is stored as an empty string, since a std::string cannot be built from
            // null; kinds and texts thus keep equal lengths and matching indexes.
            texts.emplace_back(text ? text : "");
            // Each requester is answered at once with 1, so no step waits for a user.
            return LONG{1};
        };
        set_selection_ui(std::move(ui));
    }
    // Installs an empty SelectionUi and does not bring back an earlier one, so two of these
    // objects must not overlap.
    ~Requesters() { set_selection_ui({}); }
};

// Writes a day number as day.month.year without leading zeros, the order also used by the literal
// "1.2.2020" below. Going through the day number lets the date test step over neighbouring days
// without calendar arithmetic of its own.
std::string day_text(LONG days)
{
    const dos::CivilDate civil = dos::civil_from_dos_days(days);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%ld", civil.day, civil.month, civil.year);
    return text;
}

}  // namespace

TEST(SelectionEngine, ScriptedSequencesKeepCountersExact)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* marks;          // selection_summary afterwards
        std::uint64_t rootBytes;    // the root's selected bytes of the subtree
    };
    const std::vector<Case> cases = {
        {"alternate on a file selects it", {{"src/main.c", kSelectWindowMode}}, "/ src/ src/main.c", 10},
        {"alternate twice deselects it", {{"src/main.c", kSelectWindowMode}, {"src/main.c", kSelectWindowMode}}, "", 0},
        {"a link counts its comment and 400", {{"src/link", kSelectWindowMode}}, "/ src/ src/link", 402},
        {"file click then alternate on its directory: no bytes left behind",
         {{"D/F", kSelectWindowMode}, {"D/", kSelectWindowMode}}, "", 0},
        {"directory include then file click off: no bytes left behind",
         {{"D/", kSelectWindowMode}, {"D/F", kSelectWindowMode}}, "", 0},
        {"directory include counts the directory's comment", {{"D/", kSelectIconDrop}}, "/ D/ D/F", 104},
        {"include of an empty subtree marks every empty directory",
         {{"empty/", kSelectIconDrop}}, "/ empty/ empty/e1/ empty/e2/", 6},
        {"with NOEMPTYDIRS nothing is marked", {{"empty/", kSelectIconDrop | kSelectNoEmptyDirs}}, "", 0},
        {"exclude of the last selected file unmarks its ancestors",
         {{"src/old/main.c", kSelectWindowMode}, {"src/old/main.c", kSelectExclude}}, "", 0},
        {"include without subdirectories stays in the directory",
         {{"src/", kSelectInclude}}, "/ src/ src/main.c src/link", 412},
        {"alternate on a marked directory excludes its subtree",
         {{"src/", kSelectIconDrop}, {"src/", kSelectWindowMode}}, "", 0},
        {"pattern over the whole tree", {{"", kSelectIconDrop | kSelectPattern, "#?.c"}},
         "/ src/ src/main.c src/old/ src/old/main.c empty/ empty/e1/ empty/e2/", 21},
        {"pattern flag without a text matches every name", {{"src/old/", kSelectIconDrop | kSelectPattern}},
         "/ src/ src/old/ src/old/main.c", 5},
        {"archive bit set", {{"arch/", kSelectIconDrop | kSelectArchiveSet}}, "/ arch/ arch/on", 1},
        {"archive bit clear", {{"arch/", kSelectIconDrop | kSelectArchiveClear}}, "/ arch/ arch/off", 2},
        {"deselect all from the root", {{"", kSelectIconDrop}, {"", kSelectDeselectAll}}, "", 0},
        {"a pattern that does not parse changes nothing", {{"", kSelectIconDrop | kSelectPattern, "(a"}}, "", 0},
        {"with NOEMPTYDIRS an exclude leaves an emptied directory marked",
         {{"D/", kSelectIconDrop}, {"D/", kSelectExclude | kSelectSubdirs | kSelectNoEmptyDirs}}, "/ D/", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so marks cannot carry over and a case can be added or moved
        // freely.
        SelectionTree tree;
        test_support::build_selection_tree(tree, kTree);
        for (const Step& step : c.steps) {
            apply(tree, step);
            // Checked after each step and not just at the end, because a later step could cancel
            // an earlier error in the counters and hide it.
            ASSERT_TRUE(counters_match_marks(tree.root)) << "after " << step.target;
        }
        EXPECT_EQ(selection_summary(tree.root), c.marks);
        EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), c.rootBytes);
    }
}

TEST(SelectionEngine, FileFormReportsOnlyMarkChanges)
{
    // The three calls share one tree and their order matters: the first marks src/, which is why
    // the second, on another file in the same directory, reports 0.
    SelectionTree tree;
    test_support::build_selection_tree(tree, kTree);
    EXPECT_EQ(apply(tree, {"src/main.c", kSelectWindowMode}), 1) << "src/ became marked";
    EXPECT_EQ(apply(tree, {"src/link", kSelectWindowMode}), 0) << "src/ was marked already";
    EXPECT_EQ(apply(tree, {"src/", kSelectInclude}), 1) << "the directory form always reports a change";
}

namespace {

// A few thousand random steps over every node and many flag words; the
// counters must match the marks after each one.
void run_random_sequence(bool restore)
{
    // Builds four directories d0 to d3, each with files f0 to f3 and subdirectories s0 to s2
    // holding 0, 1 and 2 files. That is 17 directories with the root and 28 files. Empty
    // directories, comments, links, archive bits and unstored files (f2 and g1, with pos=0) all
    // occur, so the flag words meet nodes of different kinds.
    std::string text = "Work:/\n";
    for (int a = 0; a < 4; ++a) {
        text += "  d" + std::to_string(a) + "/ c=" + std::to_string(a * 3) + "\n";
        for (int f = 0; f < 4; ++f)
            text += "    f" + std::to_string(f) + " size=" + std::to_string(f * 1000 + a) + " c=" + std::to_string(f) +
                    (f == 3 ? " t=-5556" : "") + (f % 2 ? " p=16" : "") + (f == 2 ? " pos=0" : " pos=4096") + "\n";
        for (int b = 0; b < 3; ++b) {
            text += "    s" + std::to_string(b) + "/" + (b == 2 ? " t=4 c=1" : "") + "\n";
            for (int f = 0; f < b; ++f)
                text += "      g" + std::to_string(f) + " size=" + std::to_string(77 * f + 1) +
                        (f == 1 ? " pos=0" : " pos=8") + "\n";
        }
    }
    SelectionTree tree;
    test_support::build_selection_tree(tree, text);
    core::IndexedListPtr list(core::CreateIndexedList(nullptr, 4, 4));
    VolumeEntry* entry = alloc_volume_entry("Work");
    // The entry only borrows the root; the SelectionTree goes on owning it, which is why the
    // pointer is cleared before the entry is freed below.
    entry->root = tree.root;
    // The same tree and steps serve both modes. The catalog origin is what makes pos=0 count as
    // never stored.
    entry->origin = restore ? kOriginCatalog : kOriginLive;
    core::AddIndexedNode(list.get(), &entry->head);
    core::IndexedList* saved = CurrentVolumeList;
    CurrentVolumeList = list.get();
    // A restore tree gets its counters from a recount before the first step. Checking here
    // separates a wrong recount from a wrong step later.
    if (restore) {
        BackupJob job;
        job.header.volumeList = list.get();
        RecountRestoreTree(&job);
        ASSERT_TRUE(counters_match_marks(tree.root)) << "after the recount";
    }

    std::vector<DirNode*> dirs;
    std::vector<FileNode*> files;
    // A lambda cannot name itself, so it receives itself as the argument self in order to recurse.
    // Directories are gathered parent first, and the nodes can be kept as plain pointers because
    // the tree is not rebuilt during the run.
    const auto collect = [&](auto&& self, DirNode* dir) -> void {
        dirs.push_back(dir);
        for (FileNode* file = dir->firstFile; file; file = file->next)
            files.push_back(file);
        for (DirNode* child = dir->firstChild; child; child = child->nextSibling)
            self(self, child);
    };
    collect(collect, tree.root);

    // Plain flag words stand beside combinations with the archive bit, the pattern and
    // NOEMPTYDIRS, so that includes, excludes and alternates follow each other in mixed order on
    // the same nodes.
    const SelectionFlags choices[] = {
        kSelectWindowMode, kSelectIconDrop, kSelectDeselectAll, kSelectInclude, kSelectExclude, kSelectAlternate,
        kSelectIconDrop | kSelectNoEmptyDirs, kSelectExclude | kSelectSubdirs | kSelectNoEmptyDirs,
        kSelectIconDrop | kSelectArchiveSet, kSelectDeselectAll | kSelectArchiveClear,
        kSelectIconDrop | kSelectPattern, kSelectWindowMode | kSelectPattern,
    };
    // Fixed seeds, and a generator whose output the C++ standard fixes, make the step number in a
    // failure message repeatable. Adding or reordering a draw in the loop changes the whole
    // sequence after it.
    std::mt19937 random(restore ? 4124 : 20261221);
    for (int i = 0; i < 4000; ++i) {
        const SelectionFlags flags = choices[random() % std::size(choices)];
        // "f#?" takes f0 to f3 and "#?1" takes f1 and g1, so the two overlap only in part. The
        // text is passed with each flag word, also with those that lack kSelectPattern.
        const char* pattern = (random() % 2) ? "f#?" : "#?1";
        // About one step in three uses the file form; the others go through the directory form.
        if (random() % 3 == 0)
            ApplySelection(nullptr, files[random() % files.size()], flags, pattern, nullptr);
        else
            ApplySelection(dirs[random() % dirs.size()], nullptr, flags, pattern, nullptr);
        ASSERT_TRUE(counters_match_marks(tree.root)) << "after step " << i;
    }
    if (restore) {
        for (const FileNode* file : files) {
            // Both parts must be zero for a file to count as never stored; a position below one
            // kilobyte has zero kilobytes but some bytes.
            if (file->outputPosition.kilobytes == 0 && file->outputPosition.bytes == 0) {
                EXPECT_EQ(file->status & kFileSelected, 0) << file->name << " was never stored";
            }
        }
    }
    // And everything excluded leaves exactly nothing.
    ApplySelection(tree.root, nullptr, kSelectDeselectAll, nullptr, nullptr);
    EXPECT_TRUE(counters_match_marks(tree.root));
    EXPECT_EQ(selection_summary(tree.root), "");
    // With no marks left the total must be exactly 0. A leftover here would mean that some step
    // added an amount that its opposite did not take away.
    EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), 0u);

    // The global must stop pointing at the list before the list goes away, and the entry is
    // unlinked before it is freed so that the list holds no dangling node.
    CurrentVolumeList = saved;
    entry->root = nullptr;
    core::UnlinkIndexedNode(list.get(), &entry->head);
    free_volume_entry(entry);
}

}  // namespace

TEST(SelectionEngine, RandomSequenceNeverDrifts) { run_random_sequence(false); }

TEST(SelectionEngine, RandomSequenceOnARestoreTreeNeverDrifts) { run_random_sequence(true); }

TEST(SelectionEngine, SinceDateKeepsTheDayItselfAndDropsTheDayBefore)
{
    SelectionTree tree;
    // Three files on consecutive days with sizes 1, 2 and 4, so the boundary day has a neighbour
    // on either side.
    test_support::build_selection_tree(tree, "R:/\n  old day=16999 size=1\n  same day=17000 size=2\n  new day=17001 size=4\n");
    const std::string since = day_text(17000);
    ApplySelection(tree.root, nullptr, kSelectIconDrop | kSelectSince, nullptr, since.c_str());
    EXPECT_EQ(selection_summary(tree.root), "/ same new");
    const std::string next = day_text(17001);
    // The date limits an exclude in the same way: with day 17001 given, only "new" is on or after
    // it and loses its mark, while "same" at 17000 keeps its own.
    ApplySelection(tree.root, nullptr, kSelectDeselectAll | kSelectSince, nullptr, next.c_str());
    EXPECT_EQ(selection_summary(tree.root), "/ same");
    EXPECT_TRUE(counters_match_marks(tree.root));
}

TEST(SelectionEngine, LimitStopsTheCallAndShowsOneMessage)
{
    // Must exist before the step, since it is what receives the limit message.
    Requesters requesters;
    // The room is 1000 bytes. A link is charged its size against the room
    // but adds only its 400 to the selection: the first (600) fits and
    // leaves 600, the second (700) does not, although its 400 would.
    const std::uint64_t limit = std::uint64_t{kSelectionLimitKilobytes} << 10;
    SelectionTree tree;
    const std::string text = "R:/\n  big size=" + std::to_string(limit - 1000) +
                             "\n  first t=-4 size=600\n  second t=-4 size=700\n  small size=5\n";
    test_support::build_selection_tree(tree, text);
    ApplySelection(tree.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    // "small" would fit with its 5 bytes in the 600 left, but it comes after "second", which ended
    // the call. Marks made before that point stay.
    EXPECT_EQ(selection_summary(tree.root), "/ big first") << "nothing more after the limit was met";
    EXPECT_EQ(requesters.kinds, std::vector<ULONG>{kKindLimitReached});
    // "big" counts its full size and "first" only 400 of its 600, so the selection ends 600 bytes
    // below the limit.
    EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), limit - 1000 + 400);
    EXPECT_TRUE(counters_match_marks(tree.root));
    // A later call may still select what fits.
    ApplySelection(nullptr, find_file(tree.root, "small"), kSelectWindowMode, nullptr, nullptr);
    EXPECT_EQ(selection_summary(tree.root), "/ big first small");
}

// The first volume takes the limit less 100 bytes. On the second, g with 50 still fits and f with
// 200 does not, though the second tree alone is far below the limit. The room must therefore be
// worked out over the volumes in CurrentVolumeList.
TEST(SelectionEngine, LimitCountsTheSelectionOfTheWholeList)
{
    Requesters requesters;
    const std::uint64_t limit = std::uint64_t{kSelectionLimitKilobytes} << 10;
    SelectionTree first, second;
    test_support::build_selection_tree(first, "A:/\n  big size=" + std::to_string(limit - 100) + "\n");
    test_support::build_selection_tree(second, "B:/\n  g size=50\n  f size=200\n");
    core::IndexedListPtr list(core::CreateIndexedList(nullptr, 4, 4));
    VolumeEntry* a = alloc_volume_entry("A");
    VolumeEntry* b = alloc_volume_entry("B");
    a->root = first.root;
    b->root = second.root;
    a->scanLock = b->scanLock = 1;  // only tested for presence here
    core::AddIndexedNode(list.get(), &a->head);
    core::AddIndexedNode(list.get(), &b->head);
    core::IndexedList* saved = CurrentVolumeList;
    CurrentVolumeList = list.get();
    // The order is part of the test: the large volume has to be selected first to use up the room.
    ApplySelection(first.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    ApplySelection(second.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    EXPECT_EQ(selection_summary(second.root), "/ g");
    CurrentVolumeList = saved;
    for (VolumeEntry* entry : {a, b}) {
        // The roots belong to the two SelectionTree objects and the lock value is made up, so both
        // are cleared before the entries are freed.
        entry->root = nullptr;
        entry->scanLock = 0;
        core::UnlinkIndexedNode(list.get(), &entry->head);
        free_volume_entry(entry);
    }
}

TEST(SelectionEngine, RestoreTreeFilesThatWereNotStoredCannotBeSelected)
{
    SelectionTree tree;
    // "lost" and "lost2" have position 0. The directory d/ holds only the latter, so it must stay
    // unmarked as well.
    test_support::build_selection_tree(tree, "R:/\n  stored size=5 pos=1000\n  lost size=7 pos=0\n  d/\n    lost2 pos=0\n");
    core::IndexedListPtr list(core::CreateIndexedList(nullptr, 4, 4));
    VolumeEntry* entry = alloc_volume_entry("R");
    entry->origin = kOriginCatalog;
    entry->root = tree.root;
    core::AddIndexedNode(list.get(), &entry->head);
    core::IndexedList* saved = CurrentVolumeList;
    CurrentVolumeList = list.get();
    ApplySelection(tree.root, nullptr, kSelectIconDrop, nullptr, nullptr);
    EXPECT_EQ(selection_summary(tree.root), "/ stored");
    EXPECT_EQ(bytes_of(tree.root->selectedTreeBytes), 5u);
    // A direct click on the file is refused in the same way as the walk over the tree.
    ApplySelection(nullptr, find_file(tree.root, "lost"), kSelectWindowMode, nullptr, nullptr);
    EXPECT_EQ(selection_summary(tree.root), "/ stored");
    ApplySelection(tree.root, nullptr, kSelectDeselectAll, nullptr, nullptr);
    EXPECT_EQ(selection_summary(tree.root), "") << "deselect all brings the tree to nothing";
    EXPECT_TRUE(counters_match_marks(tree.root));
    CurrentVolumeList = saved;
    entry->root = nullptr;
    core::UnlinkIndexedNode(list.get(), &entry->head);
    free_volume_entry(entry);
}

// ---- Recording ------------------------------------------------------------------

namespace {

// Collects the recorded filter lines while it lives. The sink holds this, so the object must not
// move, and the destructor detaches it; steps taken afterwards leave the string alone.
struct Recorder {
    std::string lines;
    Recorder() { set_filter_record_sink([this](std::string_view line) { lines += line; }); }
    ~Recorder() { set_filter_record_sink({}); }
};

// The order of the 13 entries fixes the array indexes used in replay: 0 SCAN, 1 INCLUDE, 5 PATH, 6
// ARCHSET, 7 ARCHUNSET, 8 NOSUBDIRS, 9 NOEMPTYDIRS, 11 SINCE. An entry inserted in the middle
// moves the later ones, and replay has to follow.
constexpr const char* kFilterTemplate =
    "SCAN=S/S,INCLUDE=+/S,EXCLUDE=-/S,IMAGE/S,MOVIE/S,PATH/A,ARCHSET/S,ARCHUNSET/S,NOSUBDIRS/S,NOEMPTYDIRS/S,"
    "USEDBLOCKSONLY/S,SINCE=DATE,SKIP";

// The replay of INCLUDE and EXCLUDE lines as filter files do it: the parts
// before the last '/' name subdirectories, the last part is a pattern.
void replay(const std::string& lines, DirNode* root)
{
    // ReadArgs takes its input from this string source and not from the command line. CS_CurChr
    // keeps the place between calls, so each pass of the loop goes on where the last one stopped.
    dos::RDArgs args;
    args.RDA_Source.CS_Buffer = lines.c_str();
    args.RDA_Source.CS_Length = static_cast<LONG>(lines.size());
    while (args.RDA_Source.CS_CurChr < args.RDA_Source.CS_Length) {
        const char* at = lines.c_str() + args.RDA_Source.CS_CurChr;
        // Skips the blank lines that frame SCAN lines; parsed as a line, one would lack the
        // required PATH.
        if (*at == '\n') {
            ++args.RDA_Source.CS_CurChr;
            continue;
        }
        // Cleared anew for each line, because ReadArgs leaves the slot of an absent option as it
        // was. Otherwise a switch from one line would seem to be set on the next.
        exec::IPTR array[13] = {};
        ASSERT_NE(dos::ReadArgs(kFilterTemplate, array, &args), nullptr) << at;
        if (array[0])
            continue;  // SCAN: one tree here
        std::string path = reinterpret_cast<const char*>(array[5]);
        DirNode* dir = root;
        std::size_t slash;
        bool found = true;
        // Takes one directory name off the front per round. "src/old/#?.c" goes to src, then to
        // old, and leaves "#?.c" as the pattern.
        while ((slash = path.find('/')) != std::string::npos) {
            const std::string part = path.substr(0, slash);
            path.erase(0, slash + 1);
            DirNode* child = dir->firstChild;
            // Directory names are compared without regard to case and as plain text; only the last
            // part is treated as a pattern.
            while (child && strcasecmp(child->name, part.c_str()) != 0)
                child = child->nextSibling;
            if (!child) {
                found = false;
                break;
            }
            dir = child;
        }
        // A line whose directory is absent from this tree is skipped whole. Applying it to the
        // last directory found would change too much.
        if (!found)
            continue;
        SelectionFlags flags = array[1] ? kSelectInclude : kSelectExclude;
        if (array[6])
            flags |= kSelectArchiveSet;
        else if (array[7])
            flags |= kSelectArchiveClear;
        if (array[11])
            flags |= kSelectSince;
        // The switch is negative: a line without NOSUBDIRS reaches into subdirectories.
        if (!array[8])
            flags |= kSelectSubdirs;
        if (array[9])
            flags |= kSelectNoEmptyDirs;
        // Set for each line, since even a single file is recorded by its name as a pattern. A path
        // that ends in '/' leaves nothing after it and gets "#?", which matches any name.
        flags |= kSelectPattern;
        ApplySelection(dir, nullptr, flags, path.empty() ? "#?" : path.c_str(),
                       reinterpret_cast<const char*>(array[11]));
    }
    // Releases what ReadArgs allocated. The option strings, such as the SINCE text passed on
    // above, are used only before this call.
    dos::FreeArgs(&args);
}

// main.c exists in src/ and again in src/old/, so a file line that reached into subdirectories
// would show. The two names with quote, star and parentheses differ in one character, to catch a
// badly escaped pattern that takes the wrong one.
constexpr const char* kNamesTree = R"(Work:/
  src/
    main.c size=1
    a"b*(x) size=2
    a"b*yx) size=3
    old/
      main.c size=4
  D/ c=4
    F size=5
)";

}  // namespace

TEST(SelectionEngine, RecordedLines)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* lines;
    };
    // A click on a file is written as a directory line with the file's name as pattern, and
    // NOSUBDIRS keeps it off src/old/main.c. Its include carries NOEMPTYDIRS but its exclude does
    // not, so that replaying the exclude also unmarks src/ once nothing is left in it. In the last
    // case *" and ** are escapes for ReadArgs, while '( and ') are escapes for the pattern.
    const std::vector<Case> cases = {
        {"exclude on the root without subdirectories", {{"", kSelectExclude}}, "EXCLUDE \"#?\" NOSUBDIRS\n"},
        {"a single file never widens to same-named files below",
         {{"src/main.c", kSelectWindowMode}}, "INCLUDE \"src/main.c\" NOEMPTYDIRS NOSUBDIRS\n"},
        {"a file's exclude unmarks what it empties, on replay too",
         {{"src/main.c", kSelectWindowMode}, {"src/main.c", kSelectWindowMode}},
         "INCLUDE \"src/main.c\" NOEMPTYDIRS NOSUBDIRS\nEXCLUDE \"src/main.c\" NOSUBDIRS\n"},
        {"a file step that changes nothing is not recorded",
         {{"src/main.c", kSelectExclude}}, ""},
        {"a pattern in the directory form", {{"src/", kSelectIconDrop | kSelectPattern, "#?.c"}},
         "INCLUDE \"src/#?.c\"\n"},
        {"NOEMPTYDIRS is recorded when it was applied", {{"D/", kSelectDeselectAll | kSelectNoEmptyDirs}},
         "EXCLUDE \"D/#?\" NOEMPTYDIRS\n"},
        {"options in order", {{"src/", kSelectIconDrop | kSelectArchiveSet | kSelectSince, nullptr, "1.2.2020"}},
         "INCLUDE \"src/#?\" ARCHSET SINCE 1.2.2020\n"},
        {"names are escaped for ReadArgs and the pattern", {{"src/a\"b*(x)", kSelectWindowMode}},
         "INCLUDE \"src/a*\"b**'(x')\" NOEMPTYDIRS NOSUBDIRS\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTree tree;
        test_support::build_selection_tree(tree, kNamesTree);
        // The step's tree must be the current one here; otherwise SCAN lines would be written
        // around each step.
        CurrentRoot = tree.root;
        Recorder recorder;
        for (const Step& step : c.steps)
            apply(tree, step);
        EXPECT_EQ(recorder.lines, c.lines);
        CurrentRoot = nullptr;
    }
}

TEST(SelectionEngine, RecordingReplaysToTheSameMarks)
{
    // The third script depends on NOEMPTYDIRS surviving the recording: D/ keeps its mark although
    // its only file is excluded. The fourth excludes src/ without its subdirectories, so NOSUBDIRS
    // has to come through too.
    const std::vector<std::vector<Step>> scripts = {
        {{"src/main.c", kSelectWindowMode}},
        {{"src/a\"b*(x)", kSelectWindowMode}},
        {{"", kSelectIconDrop}, {"D/", kSelectDeselectAll | kSelectNoEmptyDirs}},
        {{"", kSelectIconDrop}, {"src/old/main.c", kSelectWindowMode}, {"src/", kSelectExclude}},
        {{"D/", kSelectWindowMode}, {"D/F", kSelectWindowMode}, {"src/", kSelectIconDrop | kSelectPattern, "#?.c"}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.front().target);
        SelectionTree live, again;
        test_support::build_selection_tree(live, kNamesTree);
        test_support::build_selection_tree(again, kNamesTree);
        CurrentRoot = live.root;
        std::string lines;
        {
            // Lives only for this block, so the replay below is not recorded in turn. The lines
            // are copied out before it is destroyed.
            Recorder recorder;
            for (const Step& step : script)
                apply(live, step);
            lines = recorder.lines;
        }
        // The replay works on the second tree, so that one becomes current before any line is
        // applied.
        CurrentRoot = again.root;
        replay(lines, again.root);
        EXPECT_EQ(selection_summary(again.root), selection_summary(live.root)) << lines;
        EXPECT_TRUE(counters_match_marks(again.root));
        CurrentRoot = nullptr;
    }
}

TEST(SelectionEngine, StepOnAnotherTreeIsFramedByScanLines)
{
    SelectionTree current, other;
    test_support::build_selection_tree(current, "Work:/\n  a size=1\n");
    test_support::build_selection_tree(other, "Data:/\n  d/\n    b size=1\n");
    CurrentRoot = current.root;
    Recorder recorder;
    ApplySelection(find_dir(other.root, "d"), nullptr, kSelectDeselectAll, nullptr, nullptr);
    // The first SCAN switches to the tree of the step, the second back to the current one, so that
    // lines recorded later apply to Work: again. Nothing was marked in Data:, yet the directory
    // step is recorded, unlike a file step without effect.
    EXPECT_EQ(recorder.lines, "\n\nSCAN \"Data:\"\nEXCLUDE \"d/#?\"\n\n\nSCAN \"Work:\"\n");
    CurrentRoot = nullptr;
}

TEST(SelectionEngine, InvalidDateIsShownAndTheStepGoesOnWithoutIt)
{
    struct Case {
        const char* name;
        std::vector<Step> before;  // the selection the step starts from
        Step step;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"include", {}, {"src/", kSelectIconDrop | kSelectSince, nullptr, "32.13.x"}, "INCLUDE \"src/#?\"\n"},
        {"exclude", {{"", kSelectIconDrop}}, {"src/", kSelectDeselectAll | kSelectSince, nullptr, "32.13.x"},
         "EXCLUDE \"src/#?\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTree tree, plain;
        test_support::build_selection_tree(tree, kTree);
        test_support::build_selection_tree(plain, kTree);
        for (const Step& step : c.before) {
            apply(tree, step);
            apply(plain, step);
        }
        // The reference tree gets the same step with only the date flag removed, so the two
        // summaries agree only if the bad date was ignored and nothing else changed.
        Step without = c.step;
        // The complement is computed as an integer, hence the cast back to the flag type.
        without.flags &= static_cast<SelectionFlags>(~kSelectSince);
        apply(plain, without);

        // Created after the preparing steps, so that the message and the line counted below can
        // come only from the step with the bad date.
        Requesters requesters;
        CurrentRoot = tree.root;
        Recorder recorder;
        EXPECT_EQ(apply(tree, c.step), 1);
        CurrentRoot = nullptr;
        EXPECT_EQ(selection_summary(tree.root), selection_summary(plain.root)) << "as if no date was given";
        EXPECT_TRUE(counters_match_marks(tree.root));
        EXPECT_EQ(recorder.lines, c.line) << "no SINCE for a date that was not used";
        EXPECT_EQ(requesters.kinds, std::vector<ULONG>{kKindDateInvalid});
        ASSERT_EQ(requesters.texts.size(), 1u);
        EXPECT_NE(requesters.texts[0].find("without respecting it"), std::string::npos) << requesters.texts[0];
    }
}

TEST(SelectionEngine, LineTheReaderWouldSplitIsNotRecorded)
{
    // Five nested directories with names of 100 characters. The path takes 5 * 101 = 505
    // characters with its slashes, and the line INCLUDE "...#?" would come to 517.
    std::string text = "Work:/\n";
    std::string indent = "  ";
    for (int level = 0; level < 5; ++level) {
        text += indent + std::string(100, static_cast<char>('a' + level)) + "/\n";
        indent += "  ";
    }
    text += indent + "f size=1\n";
    SelectionTree tree;
    test_support::build_selection_tree(tree, text);
    CurrentRoot = tree.root;
    Recorder recorder;
    DirNode* deep = tree.root;
    // Each level has a single subdirectory, so following firstChild ends in the innermost one,
    // which holds the file.
    while (deep->firstChild)
        deep = deep->firstChild;
    ApplySelection(deep, nullptr, kSelectIconDrop, nullptr, nullptr);
    // The line is dropped whole, not cut short: a shortened path would name something else on
    // replay.
    EXPECT_EQ(recorder.lines, "");
    EXPECT_EQ(selection_summary(tree.root).empty(), false) << "the step itself is taken";
    CurrentRoot = nullptr;
}
