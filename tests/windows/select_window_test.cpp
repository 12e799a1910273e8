// The select window headless: its geometry, opening and closing with the
// scan lock, the tree pane's rows, images and scrolling, the file pane's
// columns, one table of clicks and keys against the marks and the totals
// recomputed from them, the statistics box, the scan box with each way of
// cancelling and a resize, and the commands refused while a scan runs.
#include "windows/select_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/settings_values.h"
#include "gui/menus.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/dos/locks.h"
#include "platform/intuition/intuition.h"
#include "selection/scanner.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"
#include "tests/support/selection_tree.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"
#include "windows/select_window_state.h"

namespace {

namespace fs = std::filesystem;
using device_selection_fixture::DeviceSelectionTest;
using exec::LONG;
using exec::UWORD;
using selection::DirNode;
using selection::FileNode;
using windows::select_window_view;

// Both are bits of one qualifier word: click() tests them with & and holds down the matching key
// for the length of the click.
constexpr UWORD kShift = keymap::IEQUALIFIER_LSHIFT;
constexpr UWORD kCtrl = keymap::IEQUALIFIER_CONTROL;
// The headless clock counts microseconds, so a tick is a tenth of a second, and the six ticks of
// settle() add up to 600 ms.
constexpr std::uint64_t kTick = 100000;

// The link /proc/self/exe is resolved so that pictures land beside the test binary whatever the
// working directory is. It needs a mounted /proc, because read_symlink throws when the link cannot
// be read.
fs::path picture_path(const std::string& name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// A restore tree: every file is stored (position 1), so each can be marked.
constexpr const char* kTree = R"(Archive:/
  a/
    a1 size=10 pos=1
    a2 size=20 pos=1
    b/
      b1 size=5 pos=1
  c/
    c1 size=7 pos=1
  r1 size=1 pos=1
  r2 size=2 pos=1
  r3 size=3 pos=1
)";

// The fixture owns the tree while the restore list's entry only borrows its root. Teardown
// therefore has to close the window, unhook the root and let the tree go, in that order.
class SelectWindow : public DeviceSelectionTest {
public:
    void TearDown() override
    {
        // The window shows nodes of the fixture's tree, so it goes before the entry's root is
        // cleared. Tests that already closed it with 'r' come through here as well.
        windows::CloseSelectWindow();
        if (entry)
            entry->root = nullptr;  // the tree is the fixture's
        // Runs after the root is unhooked, so nothing in the base teardown can reach nodes that
        // the unique_ptr still owns and will delete itself.
        DeviceSelectionTest::TearDown();
    }

    // Opens a tree from a description as a restore entry, in the restore
    // device selection, by Return on the entry.
    void open_tree(const char* text = kTree)
    {
        // Assigning here drops an earlier tree. A test that opens several in turn must first close
        // the window and unhook the old root, as the table of events does.
        tree = std::make_unique<test_support::SelectionTree>();
        test_support::build_selection_tree(*tree, text);
        entry = add_restore_entry("Archive", "Data:");
        entry->root = tree->root;
        // No scan ran, so the depth is given by hand. It is fixed at 2, which fits kTree (a, then
        // b below the root), whatever text the caller passes.
        entry->maxDepth = 2;
        // The argument picks the device selection: 2 is the restore one, which lists the entry
        // just added; the scan fixture passes 1 for the backup one.
        enter(2);
        raw(keymap::RAWKEY_RETURN);
        sw = select_window_view().window;
        // A fatal assertion returns from this helper only, not from the test that called it. The
        // caller then goes on with a null sw, so the first failure reported is the one to read.
        ASSERT_NE(sw, nullptr);
    }

    // The summary lists marked paths in tree order, a directory's own files before its
    // subdirectories and directories with a trailing slash: "/ a/ a/a1" is the root, a and a1.
    // With nothing marked it is empty.
    std::string marks() { return test_support::selection_summary(tree->root); }

    // Screen coordinates of a row's text in a pane.
    LONG tree_x(LONG dx = 100) { return sw->LeftEdge + select_window_view().treeInnerLeft + dx; }
    // Gives the middle of a row, counted from the top of the tree and corrected for scrolling.
    // With treeTop 3 and a row height of 10, row 5 lies 2 * 10 + 5 = 25 pixels below the pane's
    // inner top. Nothing is clamped, so a row scrolled out of view yields a point outside the
    // pane.
    LONG tree_y(LONG row)
    {
        const windows::SelectWindowView v = select_window_view();
        return sw->TopEdge + v.treeInnerTop + (row - v.treeTop) * v.treeRowHeight + v.treeRowHeight / 2;
    }
    LONG file_x() { return sw->LeftEdge + select_window_view().fileInnerLeft + 10; }
    // Works like tree_y and takes rows past the last file too: with three files, row 9 gives a
    // point in the empty part below them.
    LONG file_y(LONG row)
    {
        const windows::SelectWindowView v = select_window_view();
        return sw->TopEdge + v.fileInnerTop + (row - v.fileTop) * v.fileRowHeight + v.fileRowHeight / 2;
    }

    // The qualifier keys are really pressed around the click and let go in reverse order, so the
    // window sees them as it would from a keyboard. The gap between two clicks is the caller's
    // business, set with advance_time.
    void click(LONG x, LONG y, UWORD qualifier = 0)
    {
        if (qualifier & kShift)
            headless::key_down(keymap::RAWKEY_LSHIFT);
        if (qualifier & kCtrl)
            headless::key_down(keymap::RAWKEY_CONTROL);
        // Press and release come together here. A drag cannot use this helper and has to call
        // press_left, move_mouse and release_left itself.
        headless::click(x, y);
        if (qualifier & kCtrl)
            headless::key_up(keymap::RAWKEY_CONTROL);
        if (qualifier & kShift)
            headless::key_up(keymap::RAWKEY_LSHIFT);
        pass();
    }

    // Ticks enough for every countdown.
    void settle()
    {
        // A tick waits until the last one was replied: one pass per tick.
        for (int i = 0; i < 6; ++i) {
            // Time moves in single ticks instead of one jump of 600 ms, since each tick needs its
            // own pass to be answered before the next can count.
            headless::advance_time(kTick);
            pass();
        }
    }

    // Owns the nodes that entry->root points to, and must outlive the open window.
    std::unique_ptr<test_support::SelectionTree> tree;
    // Borrowed from the restore volume list. It stays null in tests that don't call open_tree, and
    // TearDown then leaves the roots alone.
    selection::VolumeEntry* entry = nullptr;
    // Goes stale once the window closes, so tests check for a closed window through
    // select_window_view().window and not through this pointer.
    intuition::Window* sw = nullptr;
};

// The selected files and bytes the marks say, walked here.
struct Counted {
    exec::ULONG files = 0;
    std::uint64_t bytes = 0;
};
// Goes by the file status bits alone, not by the counters kept in the directories, which makes it
// an independent check on the totals. It follows firstChild and nextSibling, so files in collapsed
// directories count too. It adds to c without clearing it: pass a fresh Counted.
void count_marks(const DirNode* dir, Counted& c)
{
    for (const FileNode* f = dir->firstFile; f; f = f->next)
        if (f->status & selection::kFileSelected) {
            ++c.files;
            std::uint64_t n = 0;
            core::BigSizeToUInt64(&f->size, &n);
            c.bytes += n;
        }
    for (const DirNode* d = dir->firstChild; d; d = d->nextSibling)
        count_marks(d, c);
}

}  // namespace

TEST(SelectWindowGeometry, DefaultSizesMinimumAndTooSmallScreens)
{
    const core::WindowBox fresh;
    struct Case {
        LONG clipRight, clipBottom, screenW, screenH;
        core::WindowBox box;
        LONG width, height;
        bool tooSmall;
    };
    // The default sizes fit two thirds of clipRight and clipBottom with a floor of 640 by 200:
    // 1279 * 2 / 3 is 852 and 1023 * 2 / 3 is 682, while 799 * 2 / 3 is only 532 and becomes 640.
    // The two refused rows miss the 624 by 174 minimum on one side each: 170 lines are fewer than
    // 174, 600 columns fewer than 624.
    const Case cases[] = {
        {799, 599, 800, 600, fresh, 640, 399, false},
        {1279, 1023, 1280, 1024, fresh, 852, 682, false},
        {639, 255, 640, 256, fresh, 640, 200, false},
        // A stored size below the minimum (616 + 8, 153 + 8 + 13) is raised to it ...
        {799, 599, 800, 600, {10, 20, 100, 100}, 624, 174, false},
        // ... unless the screen cannot hold it.
        {639, 169, 640, 170, {10, 20, 100, 100}, 0, 0, true},
        {599, 479, 600, 480, {10, 20, 100, 100}, 0, 0, true},
        {799, 599, 800, 600, {10, 20, 700, 300}, 700, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clipRight) + "x" + std::to_string(c.clipBottom));
        const windows::SelectWindowGeometry g =
            windows::select_window_geometry(c.clipRight, c.clipBottom, 0, 0, c.screenW, c.screenH, 8, 13, 8, c.box);
        EXPECT_EQ(g.tooSmall, c.tooSmall);
        // No size or position is checked for a refused screen, so the zeros in those rows are
        // fillers.
        if (c.tooSmall)
            continue;
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        // A left of -1 stands for a box without a stored position, which gets centred. For the
        // 1280 by 1024 row, left is 639 - 426 = 213 and top is 511 - 341 = 170. Both halves are
        // rounded down before subtracting, so the order of the divisions matters.
        if (c.box.left == -1) {
            EXPECT_EQ(g.left, c.clipRight / 2 - g.width / 2) << "centred";
            EXPECT_EQ(g.top, c.clipBottom / 2 - g.height / 2);
        } else {
            EXPECT_EQ(g.left, c.box.left);
            EXPECT_EQ(g.top, c.box.top);
        }
    }
}

TEST_F(SelectWindow, OpensOverTheGhostedDeviceSelectionAndClosesBack)
{
    open_tree();
    EXPECT_STREQ(sw->Title, "Brisolk Select Window");
    EXPECT_EQ(sw->IDCMPFlags, windows::kSelectWindowIdcmp);
    // The slot holds the window's port while it is open. It must be empty again after closing, or
    // it would keep a port whose window is gone.
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::SelectWindow), sw->UserPort);
    EXPECT_TRUE(windows::device_selection_ghosted());
    const windows::SelectWindowView v = select_window_view();
    EXPECT_EQ(v.treeCount, 3);  // Archive:, a (collapsed, b inside), c: the root always shows its children
    EXPECT_EQ(v.treeNode, tree->root);
    EXPECT_EQ(v.fileDir, tree->root);
    EXPECT_EQ(v.fileCount, 3);
    // In AmigaDOS patterns "#?" matches any name, so a new window starts out filtering nothing.
    EXPECT_STREQ(v.pattern, "#?");
    EXPECT_EQ(std::string(v.sinceDate).size(), 9u) << "dd-mmm-yy";
    EXPECT_EQ(v.flags, selection::kSelectWindowMode);
    // Opening again while open does nothing.
    EXPECT_TRUE(windows::OpenSelectWindowForVolume(entry));
    // The same window pointer shows that the second call neither opened another window nor
    // replaced the first.
    EXPECT_EQ(select_window_view().window, sw);
    // The 'r' key leaves the select window for the device selection; from here on sw must not be
    // used.
    key('r');
    EXPECT_EQ(select_window_view().window, nullptr);
    EXPECT_FALSE(windows::device_selection_ghosted());
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::SelectWindow), nullptr);
}

// One table of clicks, drags and keys: the marks afterwards, with every
// counter and the totals recomputed from the marks.
TEST_F(SelectWindow, EventsMarkFilesAndDirectoriesByTable)
{
    // The action takes the fixture as a parameter because these lambdas capture nothing; that is
    // also why the fixture's helpers are public.
    struct Row {
        const char* what;
        std::function<void(SelectWindow&)> act;
        const char* marks;
    };
    // A row starts with a newly opened kTree: nothing marked, the cursor on the root, the keyboard
    // in the tree pane and the standard panel showing. Tab moves the keyboard to the file pane.
    const Row rows[] = {
        {"Space on the root selects everything",
         [](SelectWindow& t) { t.raw(keymap::RAWKEY_SPACE); },
         "/ r1 r2 r3 a/ a/a1 a/a2 a/b/ a/b/b1 c/ c/c1"},
        {"Space twice deselects it again",
         [](SelectWindow& t) {
             t.raw(keymap::RAWKEY_SPACE);
             t.raw(keymap::RAWKEY_SPACE);
         },
         ""},
        {"Shift-click on a directory row applies to it",
         [](SelectWindow& t) { t.click(t.tree_x(), t.tree_y(1), kShift); }, "/ a/ a/a1 a/a2 a/b/ a/b/b1"},
        {"a double click on a directory applies; a third click does not undo it",
         [](SelectWindow& t) {
             // The clicks are 100 ms apart, so the third is as close to the second as the second
             // to the first. If it paired with the second, c would be toggled back and the marks
             // would end up empty.
             t.click(t.tree_x(), t.tree_y(2));
             headless::advance_time(100000);
             t.click(t.tree_x(), t.tree_y(2));
             headless::advance_time(100000);
             t.click(t.tree_x(), t.tree_y(2));
         },
         "/ c/ c/c1"},
        {"a slow second click is no double click",
         [](SelectWindow& t) {
             t.click(t.tree_x(), t.tree_y(2));
             // 700 ms is more than the double-click time, so the two clicks only choose the row
             // and mark nothing.
             headless::advance_time(700000);
             t.click(t.tree_x(), t.tree_y(2));
         },
         ""},
        {"Tab, then Space on the file cursor selects it and moves on",
         [](SelectWindow& t) {
             t.raw(keymap::RAWKEY_TAB);
             t.raw(keymap::RAWKEY_SPACE);
             t.raw(keymap::RAWKEY_SPACE);
         },
         "/ r1 r2"},
        {"Space on the last file applies and stays there",
         [](SelectWindow& t) {
             t.raw(keymap::RAWKEY_TAB);
             t.raw(keymap::RAWKEY_END);
             t.raw(keymap::RAWKEY_SPACE);
             EXPECT_EQ(select_window_view().fileCursor, 2);
         },
         "/ r3"},
        {"Shift-press on a file, then a drag down over the others",
         [](SelectWindow& t) {
             // Shift matters only at the moment of the press: it is let go before the first move,
             // and the drag still marks the rows it crosses. A pass follows each move so that row
             // 1 is seen before the mouse is on row 2.
             headless::key_down(keymap::RAWKEY_LSHIFT);
             headless::press_left(t.file_x(), t.file_y(0));
             headless::key_up(keymap::RAWKEY_LSHIFT);
             t.pass();
             headless::move_mouse(t.file_x(), t.file_y(1));
             t.pass();
             headless::move_mouse(t.file_x(), t.file_y(2));
             t.pass();
             headless::release_left(t.file_x(), t.file_y(2));
             t.pass();
         },
         "/ r1 r2 r3"},
        {"a double click on a file selects it",
         [](SelectWindow& t) {
             t.click(t.file_x(), t.file_y(1));
             headless::advance_time(100000);
             t.click(t.file_x(), t.file_y(1));
         },
         "/ r2"},
        {"a click below the last file does nothing, even quickly after one on it",
         [](SelectWindow& t) {
             // The second click comes within the double-click time but hits no row. Were it paired
             // with the first by time alone, r3 would end up marked.
             t.click(t.file_x(), t.file_y(2));
             headless::advance_time(100000);
             t.click(t.file_x(), t.file_y(9));
         },
         ""},
        {"Down to a, Space: a and its subtree",
         [](SelectWindow& t) {
             t.raw(keymap::RAWKEY_DOWN);
             t.raw(keymap::RAWKEY_SPACE);
         },
         "/ a/ a/a1 a/a2 a/b/ a/b/b1"},
        {"Exclusive in the advanced panel: Space on a selected root clears, on a clear one stays clear",
         [](SelectWindow& t) {
             // The first Space marks the whole tree in the standard mode, which toggles. With
             // Exclusive on, the next one clears it and the last finds nothing to clear; a toggle
             // would have marked everything again.
             t.raw(keymap::RAWKEY_SPACE);
             t.key('a');  // the advanced panel
             t.key('x');  // Exclusive
             t.raw(keymap::RAWKEY_SPACE);
             t.raw(keymap::RAWKEY_SPACE);
         },
         ""},
        {"Inclusive without subdirs: a's own files only",
         [](SelectWindow& t) {
             // The 's' key turns off the subdirectories, so b and b1 stay unmarked. The second
             // Space proves that Inclusive only adds: in the toggling mode it would have cleared
             // a1 and a2.
             t.key('a');
             t.key('i');
             t.key('s');
             t.raw(keymap::RAWKEY_DOWN);
             t.raw(keymap::RAWKEY_SPACE);
             t.raw(keymap::RAWKEY_SPACE);
         },
         "/ a/ a/a1 a/a2"},
        {"an Inclusive drag includes only files not yet selected",
         [](SelectWindow& t) {
             // r2 is marked while the toggling mode is still on, before 'a' and 'i' switch to
             // Inclusive. The drag from r1 to r3 then crosses it and must leave it marked, where a
             // toggle would give "/ r1 r3".
             t.raw(keymap::RAWKEY_TAB);
             t.raw(keymap::RAWKEY_DOWN);
             t.raw(keymap::RAWKEY_SPACE);  // r2
             t.key('a');
             t.key('i');
             headless::key_down(keymap::RAWKEY_LSHIFT);
             headless::press_left(t.file_x(), t.file_y(0));
             headless::key_up(keymap::RAWKEY_LSHIFT);
             t.pass();
             for (LONG row : {1, 2}) {
                 headless::move_mouse(t.file_x(), t.file_y(row));
                 t.pass();
             }
             headless::release_left(t.file_x(), t.file_y(2));
             t.pass();
         },
         "/ r1 r2 r3"},
    };
    // gtest builds the fixture once for the whole test, so every row has to open its own window
    // and take everything down again at the end of the loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open_tree();
        headless::advance_time(1000000);  // no double click with the last row's clicks
        row.act(*this);
        // The statistics are updated by a countdown, not at the key press, so the totals may be
        // compared only after the ticks have run.
        settle();
        EXPECT_EQ(marks(), row.marks);
        EXPECT_TRUE(test_support::counters_match_marks(tree->root, true));
        Counted counted;
        count_marks(tree->root, counted);
        EXPECT_EQ(windows::SelectionTotals.files, counted.files) << "the totals follow the marks";
        std::uint64_t bytes = 0;
        core::BigSizeToUInt64(&windows::SelectionTotals.totalBytes, &bytes);
        // Every file of kTree has a size above zero, so the byte total is zero exactly when no
        // file is selected.
        EXPECT_EQ(bytes == 0, counted.files == 0);
        EXPECT_EQ(windows::statistics_texts().files, std::to_string(counted.files));
        // The windows close from the top down, while the tree they show still exists.
        windows::CloseSelectWindowAndRefresh();
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
        // Puts the select window's kept state back, so that a mode such as Exclusive set by one
        // row does not carry over into the next.
        windows::reset_select_window();
        // The root is unhooked before the list is freed because the nodes belong to the
        // unique_ptr; they go with tree.reset() at the end.
        entry->root = nullptr;
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
        // The entry went with its list. TearDown tests this pointer and would otherwise write
        // through it after the last row.
        entry = nullptr;
        tree.reset();
    }
}

// Nothing compares these pictures: the test fails only if one cannot be written. The paths are
// printed so that a person can look at them.
TEST_F(SelectWindow, PictureOfAMarkedTree)
{
    open_tree();
    raw(keymap::RAWKEY_DOWN);
    raw(keymap::RAWKEY_SPACE);
    raw(keymap::RAWKEY_TAB);
    raw(keymap::RAWKEY_SPACE);
    settle();
    const fs::path path = picture_path("select_window_marked.png");
    EXPECT_TRUE(headless::dump_png(path.string()));
    std::printf("picture: %s\n", path.c_str());
    key('a');
    const fs::path advanced = picture_path("select_window_advanced.png");
    EXPECT_TRUE(headless::dump_png(advanced.string()));
    std::printf("picture: %s\n", advanced.c_str());
}

TEST(FileRowTexts, ColumnsOfATableOfNodes)
{
    struct Case {
        exec::WORD type;
        std::uint64_t size;
        exec::ULONG protection;
        exec::LONG days;
        exec::LONG minute;
        const char* name, *sizeText, *protectionText, *date, *time;
    };
    // Protection reads s, p, a, r, w, e, d from bit 6 to bit 0. The upper three show their letter
    // when set, the lower four when clear. 0x45 sets bits 6, 2 and 0, so s appears while w and d
    // vanish: "s--r-e-". The two big sizes lie beyond the signed and the unsigned 32-bit range,
    // and the last two rows show that a bad day or a bad minute spoils both the date and the time.
    const Case cases[] = {
        {selection::kNodeFile, 0, 0x00, 0, 0, "plain", "0", "---rwed", "01-Jan-78", "00:00:00"},
        {selection::kNodeFile, 12, 0x7F, 17000, 61, "plain", "12", "spa----", "18-Jul-24", "01:01:00"},
        {selection::kNodeFile, 3000000000ull, 0x45, 17000, 0, "plain", "3000000000", "s--r-e-", "18-Jul-24", "00:00:00"},
        {selection::kNodeFile, 5368709120ull, 0x0F, 17000, 0, "plain", "5368709120", "-------", "18-Jul-24", "00:00:00"},
        {selection::kNodeHardLinkedFile, 9, 0x10, 1, 0, "plain <HL>", "9", "--arwed", "02-Jan-78", "00:00:00"},
        {selection::kNodeSoftLinkFile, 0, 0x01, 0, 0, "plain <SL>", "0", "---rwe-", "01-Jan-78", "00:00:00"},
        {selection::kNodeFile, 1, 0x00, -1, 0, "plain", "1", "---rwed", "invalid", "invalid"},
        {selection::kNodeFile, 1, 0x00, 0, 1440, "plain", "1", "---rwed", "invalid", "invalid"},
    };
    // A writable array, because the node's name is no pointer to const. The rows share it, so the
    // <HL> and <SL> endings can only come from the node type.
    char name[] = "plain";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeText);
        FileNode file;
        file.nodeType = c.type;
        file.name = name;
        core::BigSizeSetUInt64(&file.size, c.size);
        file.protection = c.protection;
        // Days count from 1 January 1978: 17000 days are 46 years (16801 days) and 199 more, which
        // is 18 July 2024. Minutes count from midnight, so 61 is 01:01 and 1440 is the first value
        // past the end of the day.
        file.date.ds_Days = c.days;
        file.date.ds_Minute = c.minute;
        const windows::FileRowTexts t = windows::file_row_texts(file);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.size, c.sizeText) << "the full 64-bit count, never negative";
        EXPECT_EQ(t.protection, c.protectionText);
        EXPECT_EQ(t.date, c.date);
        EXPECT_EQ(t.time, c.time);
    }
}

TEST(DirectoryTreeRows, VisibleRowsAndImagesByTable)
{
    struct Case {
        const char* text;
        std::vector<const char*> expanded;  // directories whose collapsed flag is cleared
        std::vector<std::string> rows;
    };
    // The built directories start collapsed, so an empty list shows the root and its direct
    // children only. With just a opened, b appears but d stays hidden, because b is still closed.
    const Case cases[] = {
        {"R:/\n  a/\n    b/\n  c/\n", {}, {"R:", "a", "c"}},
        {"R:/\n  a/\n    b/\n  c/\n", {"a"}, {"R:", "a", "b", "c"}},
        {"R:/\n  a/\n    b/\n      d/\n  c/\n", {"a"}, {"R:", "a", "b", "c"}},
        {"R:/\n  a/\n    b/\n      d/\n  c/\n", {"a", "a/b"}, {"R:", "a", "b", "d", "c"}},
        // The root's own flag changes nothing: it always shows its children.
        {"R:/\n  a/\n", {}, {"R:", "a"}},
        {"R:/\n", {}, {"R:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::SelectionTree tree;
        test_support::build_selection_tree(tree, c.text);
        // The paths are relative to the root, as in "a/b". A path that isn't in the text would
        // fail here, as the result is used unchecked.
        for (const char* path : c.expanded)
            test_support::find_dir(tree.root, path)->flags &= static_cast<UWORD>(~selection::kDirCollapsed);
        std::vector<std::string> rows;
        // The walk starts at the root and ends on null. It must visit a directory's visible
        // children before its next sibling, which is the order the rows of the pane have.
        for (DirNode* n = tree.root; n; n = windows::NextVisibleDirNode(n))
            rows.emplace_back(n->name);
        EXPECT_EQ(rows, c.rows);
        // The count is a function of its own and has to agree with the walk, because the pane's
        // scrolling range rests on the number of rows.
        EXPECT_EQ(windows::CountVisibleDirNodes(tree.root), static_cast<LONG>(c.rows.size()));
    }

    // Image choice: kind x marked x collapsed x set.
    test_support::SelectionTree tree;
    test_support::build_selection_tree(tree, "R:/\n  a/\n    b/\n  c/\n");
    DirNode* a = test_support::find_dir(tree.root, "a");
    DirNode* c = test_support::find_dir(tree.root, "c");
    struct Image {
        DirNode* node;
        exec::UWORD flags;
        exec::ULONG markedDirs;
        exec::UBYTE kind;
        int large, small;
    };
    // The large and the small set agree up to index 5 and part ways after that. Only the large one
    // has an image for open, marked and with marked subdirectories (6); the small one falls back
    // to 5. Kinds of root are numbered differently in each: a volume is 7 in the large set and 8
    // in the small one. A root without a kind gets 0 in both, even when collapsed with children
    // below.
    const Image images[] = {
        {c, 0, 0, 0, 0, 0},                                        // leaf
        {c, selection::kDirMarked, 0, 0, 1, 1},                    // leaf, marked
        {a, selection::kDirCollapsed, 0, 0, 2, 2},                 // closed
        {a, selection::kDirCollapsed | selection::kDirMarked, 0, 0, 3, 3},
        {a, 0, 0, 0, 4, 4},                                        // open
        {a, selection::kDirMarked, 0, 0, 5, 5},
        {a, selection::kDirMarked, 1, 0, 6, 5},                    // open with marked subdirectories
        {c, 0, 0, selection::kRootAssignOrPath, 0, 10},            // a multi-assign's directory: other kind
        {tree.root, 0, 0, selection::kRootVolume, 7, 8},
        {tree.root, selection::kDirMarked, 0, selection::kRootVolume, 8, 9},
        {tree.root, 0, 0, selection::kRootMultiAssign, 9, 6},
        {tree.root, selection::kDirMarked, 0, selection::kRootAssignOrPath, 10, 11},
        {tree.root, selection::kDirCollapsed, 0, selection::kRootNone, 0, 0},
    };
    for (const Image& i : images) {
        SCOPED_TRACE(std::string(i.node->name) + " " + std::to_string(i.flags) + " " + std::to_string(i.kind));
        // The fields are written straight into the nodes, and a row sets all three, so nothing is
        // left over from the row before.
        i.node->flags = i.flags;
        i.node->markedDirs = i.markedDirs;
        i.node->rootKind = i.kind;
        // The second argument asks for the small set.
        EXPECT_EQ(windows::tree_image_index(i.node, false), i.large);
        EXPECT_EQ(windows::tree_image_index(i.node, true), i.small);
    }
}

TEST(DirectoryTreeRows, LongNamesAreCutAndLinksMarked)
{
    std::string sixty(60, 'n');
    DirNode node;
    // The node only borrows the string's buffer, so the string has to stay alive and unchanged
    // while the node is in use.
    node.name = sixty.data();
    node.nodeType = selection::kNodeHardLinkedDirectory;
    // Of sixty letters 45 remain, followed by three dots. The link mark comes after the cut and so
    // survives it. The fifty letters further down pass whole.
    EXPECT_EQ(windows::tree_row_name(&node), std::string(45, 'n') + "...  <HL>");
    std::string fifty(50, 'm');
    node.name = fifty.data();
    node.nodeType = selection::kNodeSoftLinkDirectory;
    EXPECT_EQ(windows::tree_row_name(&node), fifty + "  <SL>");
    node.nodeType = selection::kNodeDirectory;
    EXPECT_EQ(windows::tree_row_name(&node), fifty);
}

TEST_F(SelectWindow, TheStatisticsBoxShowsTheTotalsAndClearsOldDigits)
{
    open_tree();
    struct Case {
        exec::ULONG media;
        const char* required;
    };
    for (const Case c : {Case{0, "0 disks"}, Case{1, "one disk"}, Case{2, "2 disks"}}) {
        // The texts are made from the totals at the moment of the call, so setting the global is
        // enough here and nothing has to be drawn.
        windows::SelectionTotals.media = c.media;
        EXPECT_EQ(windows::statistics_texts().required, c.required);
    }
    // A long value, then a short one: the box looks as if the short one had
    // been drawn first.
    windows::SelectionTotals = {};
    windows::DrawSelectionStatistics();
    std::vector<exec::ULONG> clean;
    exec::LONG w = 0, h = 0;
    // The whole front screen is taken as pixels, so a leftover digit would show up wherever it
    // stood.
    ASSERT_TRUE(intuition::compose_front_screen(clean, w, h));
    // These numbers have many more digits than the zeros before and after them, so the last
    // drawing has old digits to wipe out.
    windows::SelectionTotals.directories = 123456789;
    windows::SelectionTotals.files = 987654321;
    core::BigSizeSetUInt64(&windows::SelectionTotals.totalBytes, 987654321987ull);
    windows::SelectionTotals.media = 77777;
    windows::DrawSelectionStatistics();
    std::vector<exec::ULONG> busy;
    ASSERT_TRUE(intuition::compose_front_screen(busy, w, h));
    // Guards the comparison at the end: if drawing did nothing at all, the first and the last
    // picture would be equal as well.
    EXPECT_NE(busy, clean);
    windows::SelectionTotals = {};
    windows::DrawSelectionStatistics();
    std::vector<exec::ULONG> again;
    ASSERT_TRUE(intuition::compose_front_screen(again, w, h));
    EXPECT_EQ(again, clean);
}

TEST_F(SelectWindow, AnEmptyDirectoryHasNoRowsNoBarAndIgnoresKeys)
{
    open_tree("E:/\n  a/\n    x size=1 pos=1\n");
    const windows::SelectWindowView v = select_window_view();
    // The root holds only a directory; x belongs to a, so the pane for the root has no files.
    EXPECT_EQ(v.fileCount, 0);
    // With no texts to measure, the columns still start ten pixels apart and do not collapse onto
    // each other.
    EXPECT_EQ(v.fileColumns[0], 10);
    EXPECT_EQ(v.fileColumns[1], 20);
    EXPECT_EQ(v.fileColumns[2], 30);
    EXPECT_EQ(v.fileColumns[3], 40);
    EXPECT_EQ(v.rowWidth, 50);
    raw(keymap::RAWKEY_TAB);
    for (UWORD code : {keymap::RAWKEY_SPACE, keymap::RAWKEY_DOWN, keymap::RAWKEY_END, keymap::RAWKEY_RETURN})
        raw(code);
    settle();
    EXPECT_EQ(marks(), "");
    // The cursor stays at 0, though there is no row 0 to stand on. End must not turn it into -1,
    // the count less one.
    EXPECT_EQ(select_window_view().fileCursor, 0);
}

// Scrolling by any distance shows what a full redraw at the new top shows.
TEST_F(SelectWindow, ScrollingEqualsAFullRedraw)
{
    // The root and sixty directories make 61 rows in the tree, and the root's own ninety files
    // fill the file pane. Numbers start at 100 and 1000 to keep the names equally long.
    std::string text = "Big:/\n";
    for (int i = 0; i < 60; ++i)
        text += "  d" + std::to_string(100 + i) + "/\n    f size=" + std::to_string(i) + " pos=1\n";
    for (int i = 0; i < 90; ++i)
        text += "  file" + std::to_string(1000 + i) + " size=" + std::to_string(i * 37) + " pos=1\n";
    open_tree(text.c_str());
    auto picture = [] {
        std::vector<exec::ULONG> rgb;
        exec::LONG w = 0, h = 0;
        intuition::compose_front_screen(rgb, w, h);
        return rgb;
    };
    struct Step {
        bool tree;
        LONG top;
        LONG offset;
    };
    // A step starts from where the one before left the pane, so the distances go both ways: 3 to
    // 10 is seven rows down, 10 to 9 one up, 9 to 2 seven up, 2 to 30 a long jump. The steps that
    // repeat a top, such as 0 with offset 17 and then 5, move the pane sideways only.
    const Step steps[] = {{true, 3, 0}, {true, 10, 0}, {true, 9, 0}, {true, 2, 0}, {true, 30, 0}, {true, 0, 17},
                          {true, 0, 5},  {false, 4, 0}, {false, 1, 0}, {false, 50, 0}, {false, 49, 9}, {false, 49, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.tree) + " " + std::to_string(s.top) + " " + std::to_string(s.offset));
        if (s.tree) {
            windows::ScrollTreeTo(s.top);
            windows::ScrollTreeHorizontal(s.offset);
        } else {
            windows::ScrollFilesTo(s.top);
            windows::ScrollFilesHorizontal(s.offset);
        }
        // The picture must be taken before the redraw below, which would paint over whatever the
        // scrolling got wrong.
        const std::vector<exec::ULONG> scrolled = picture();
        const windows::SelectWindowView v = select_window_view();
        EXPECT_EQ(s.tree ? v.treeTop : v.fileTop, s.top);
        if (s.tree)
            windows::RedrawTreePane(v.treeTop);
        else
            windows::RedrawFilePane(v.fileTop);
        // Comparing inside EXPECT_TRUE keeps the pixel values out of a failure message; the trace
        // above names the step.
        EXPECT_TRUE(picture() == scrolled) << "the scrolled pane differs from its full redraw";
    }
    // Both ends: nothing beyond the last page or before the first row.
    windows::ScrollTreeTo(-1);
    // The last tree step left the top at 0, and it stays there: a top out of range is refused, not
    // moved to the nearest valid one.
    windows::ScrollTreeTo(select_window_view().treeCount);
    EXPECT_EQ(select_window_view().treeTop, 0);
    // If twenty rows fitted, the last valid top would be 61 - 20 = 41, and this asks for 42.
    // Clamping would give 41, so a top still at 0 proves the refusal.
    windows::ScrollTreeTo(61 - select_window_view().treeVisible + 1);
    EXPECT_EQ(select_window_view().treeTop, 0) << "one row beyond the last page";
    raw(keymap::RAWKEY_END);
    EXPECT_EQ(select_window_view().treeCursor, 60);
    EXPECT_EQ(select_window_view().treeTop, 61 - select_window_view().treeVisible);
    raw(keymap::RAWKEY_HOME);
    EXPECT_EQ(select_window_view().treeTop, 0);
    // Page Up on row 3 goes to row 0; Down on the last row stays there.
    for (int i = 0; i < 3; ++i)
        raw(keymap::RAWKEY_DOWN);
    raw(keymap::RAWKEY_PAGEUP);
    EXPECT_EQ(select_window_view().treeCursor, 0);
    raw(keymap::RAWKEY_END);
    raw(keymap::RAWKEY_DOWN);
    EXPECT_EQ(select_window_view().treeCursor, 60);
}

TEST_F(SelectWindow, CtrlClickCollapsesAndExpandsEverythingBelow)
{
    open_tree("R:/\n  a/\n    b/\n      d/\n  c/\n");
    EXPECT_EQ(select_window_view().treeCount, 3);
    // Ctrl-click anywhere on a's row: a and everything below it expand.
    click(tree_x(200), tree_y(1), kCtrl);
    // The five rows are R:, a, b, d and c. Had only a been opened, d would be missing and the
    // count would be 4.
    EXPECT_EQ(select_window_view().treeCount, 5);
    EXPECT_FALSE(test_support::find_dir(tree->root, "a/b")->flags & selection::kDirCollapsed);
    // A plain click on a's image collapses a alone.
    const windows::SelectWindowView v = select_window_view();
    // A second passes so that the next click cannot pair with the Ctrl-click into a double click,
    // which would mark a.
    headless::advance_time(1000000);
    // This x falls on a's image, left of the point on the name that tree_x() gives by default.
    click(sw->LeftEdge + v.treeInnerLeft + 39 + 10, tree_y(1));
    EXPECT_EQ(select_window_view().treeCount, 3);
    // Collapsing a hides b but leaves b's own flag open. That is why reopening a brings back five
    // rows at once and not four.
    EXPECT_FALSE(test_support::find_dir(tree->root, "a/b")->flags & selection::kDirCollapsed);
    // Keypad + opens the cursor's directory again; Ctrl keypad - closes all below.
    raw(0x5E);
    EXPECT_EQ(select_window_view().treeCount, 5);
    // With Ctrl the whole subtree is closed, so b's flag is set too, unlike after the plain click
    // above.
    raw(0x4A, kCtrl);
    EXPECT_EQ(select_window_view().treeCount, 3);
    EXPECT_TRUE(test_support::find_dir(tree->root, "a/b")->flags & selection::kDirCollapsed);
}

TEST_F(SelectWindow, PanelsSwitchTheirFlagsAndShortcuts)
{
    open_tree();
    EXPECT_EQ(select_window_view().flags, selection::kSelectWindowMode);
    key('a');  // the advanced panel: 0x8009 the first time
    EXPECT_EQ(select_window_view().panelMode, 1);
    EXPECT_EQ(select_window_view().flags, selection::kSelectWindowMode);
    key('i');
    key('v');
    key('d');
    EXPECT_EQ(select_window_view().flags, 0x8000 | selection::kSelectInclude | selection::kSelectSubdirs |
                                              selection::kSelectArchiveSet | selection::kSelectSince);
    // Turning on the date limit also enables its text field, which the standard mode has no use
    // for.
    EXPECT_FALSE(shell_fixture::gadget(sw, windows::kGadgetDateField)->Flags & intuition::GFLG_DISABLED);
    // The date field has the keyboard: Return ends it (today's date is valid).
    raw(keymap::RAWKEY_RETURN);
    EXPECT_TRUE(said().empty());
    key('t');  // back to the standard panel
    EXPECT_EQ(select_window_view().panelMode, 0);
    // The two panels keep separate flags: going back shows the standard ones unchanged, and what
    // was set in the advanced panel waits for the next 'a'.
    EXPECT_EQ(select_window_view().flags, selection::kSelectWindowMode);
    key('a');  // and the advanced flags come back
    EXPECT_EQ(select_window_view().flags, 0x8000 | selection::kSelectInclude | selection::kSelectSubdirs |
                                              selection::kSelectArchiveSet | selection::kSelectSince);
    // A resize keeps the panel; an invalid date typed is not taken.
    intuition::ChangeWindowBox(sw, sw->LeftEdge, sw->TopEdge, sw->Width + 40, sw->Height + 30);
    pass();
    EXPECT_EQ(select_window_view().panelMode, 1);
    // The gadget is looked up by its ID in the resized window; a pointer from before the resize
    // should not be relied on.
    EXPECT_NE(shell_fixture::gadget(sw, windows::kGadgetMode), nullptr);
}

namespace {

// A backup volume of many files, scanned when the select window opens; the
// scan's message passes can act at a chosen pass.
class SelectWindowScan : public SelectWindow {
public:
    // Set in the constructor because gtest runs that before SetUp, so the volume is known before
    // the display is set up. 120 entries are enough for the counters to pass fifty twice.
    SelectWindowScan() { volumes = {{"Work", std::vector<std::size_t>(120, 3)}}; }

    // The scan runs to its end inside the Return key's handling, so a test cannot act during it
    // from outside. The scan's own message hook is wrapped instead, and the action runs on pass
    // number actAt, counted from 1. If the scan makes fewer passes, the action does not run at
    // all.
    void open_work(int actAt, std::function<void()> action)
    {
        passes = 0;
        // The hook stays installed after this function returns, hence the copy of the action. The
        // copy may still refer to locals of the test, but the count equals actAt only once.
        selection::selection_ui().DispatchAllMessages = [this, actAt, action](exec::ULONG* mask) -> exec::BOOL {
            // The action comes before the dispatch, so a click or key it posts can be handled in
            // the same pass.
            if (++passes == actAt && action)
                action();
            // A caller may pass no mask; the dispatcher is then given a throwaway one and not a
            // null pointer.
            exec::ULONG unused = 0;
            return gui::DispatchAllMessages(mask ? mask : &unused);
        };
        counterDraws = 0;
        selection::selection_ui().DrawScanCounters = [this](exec::APTR window) {
            // Calls are counted whatever window they name, but drawing happens only for the select
            // window.
            ++counterDraws;
            if (window == windows::SW.window)
                windows::DrawScanCounters(windows::SW.window);
        };
        enter(1);
        // Moves the cursor down until Work is selected. The loop ends on that name or on no
        // selection, so Work has to be in the list.
        while (windows::volume_list_position().selected &&
               std::string(selection::volume_entry_name(*windows::volume_list_position().selected)) != "Work")
            raw(keymap::RAWKEY_DOWN);
        work = windows::volume_list_position().selected;
        ASSERT_NE(work, nullptr);
        raw(keymap::RAWKEY_RETURN);
    }

    int passes = 0;
    int counterDraws = 0;
    // Points into the backup volume list and is not owned. It stays valid after the select window
    // closes, which lets tests look at the entry's lock and root afterwards.
    const selection::VolumeEntry* work = nullptr;
};

}  // namespace

TEST_F(SelectWindowScan, TheScanShowsItsBoxAndCountsEveryFiftyEntries)
{
    std::vector<exec::ULONG> during;
    bool scanning = false;
    open_work(60, [&] {
        // The flag is only noted here and checked after the scan, since it is false again by then.
        scanning = select_window_view().scanning;
        exec::LONG w = 0, h = 0;
        intuition::compose_front_screen(during, w, h);
        EXPECT_NE(windows::SW.scan.button, nullptr) << "the Cancel button";
        // Both commands would free or change the lists the scan is filling, so their menu entries
        // are off until it ends.
        EXPECT_FALSE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::ClearFileLists));
        EXPECT_FALSE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::DeselectAllFiles));
    });
    // Also proves that the action ran: with fewer than sixty passes the checks inside it would be
    // skipped without a word.
    EXPECT_TRUE(scanning);
    // 120 / 50 is 2 in whole numbers. It is a lower bound, as extra redraws do no harm.
    EXPECT_GE(counterDraws, 120 / 50) << "the counters are redrawn every 50 entries";
    const windows::SelectWindowView v = select_window_view();
    ASSERT_NE(v.window, nullptr);
    EXPECT_FALSE(v.scanning);
    EXPECT_EQ(v.treeCount, 2);  // Work: and dir
    EXPECT_EQ(windows::SW.scan.gadgets, nullptr) << "the scan box's button is gone";
    EXPECT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::ClearFileLists));
    // The lock taken for the scan is held as long as the window is open, not just until the tree
    // is complete.
    EXPECT_NE(work->scanLock, 0);
    // Closed with nothing selected, the live entry's scan lock is released.
    key('r');
    EXPECT_EQ(work->scanLock, 0);
    EXPECT_NE(work->root, nullptr) << "the tree stays with the entry";
}

TEST_F(SelectWindowScan, EachCancelEndsTheScanAndReleasesTheLock)
{
    struct Case {
        const char* what;
        std::function<void(SelectWindowScan&)> cancel;
    };
    const Case cases[] = {
        {"the Cancel button",
         [](SelectWindowScan&) {
             // The button's position is relative to the window, so the window's edges are added to
             // get the screen point in its middle.
             intuition::Gadget* b = windows::SW.scan.button;
             intuition::Window* w = windows::SW.window;
             headless::click(w->LeftEdge + b->LeftEdge + b->Width / 2, w->TopEdge + b->TopEdge + b->Height / 2);
         }},
        {"its key", [](SelectWindowScan&) { headless::press_key(keymap::key_for_char('c')->code); }},
        {"the close gadget", [](SelectWindowScan&) { intuition::post_close_request(); }},
        {"Quit", [](SelectWindowScan&) { gui::QuitFlag = 1; }},
        {"a close asked for by a menu command", [](SelectWindowScan&) { windows::CloseSelectWindowAndRefresh(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reads off messages from the case before, so that the check below sees only those of this
        // one.
        said();
        open_work(30, [&] { c.cancel(*this); });
        // One of the cases leaves the flag set; it must be cleared before the next case opens its
        // windows.
        gui::QuitFlag = 0;
        EXPECT_EQ(select_window_view().window, nullptr);
        EXPECT_TRUE(said().empty()) << "a cancel is no error";
        // The part of the tree already read is dropped, so a later opening cannot take it for a
        // complete one.
        EXPECT_EQ(work->root, nullptr);
        EXPECT_EQ(work->scanLock, 0) << "a failed scan keeps no lock";
        EXPECT_FALSE(windows::device_selection_ghosted());
        EXPECT_EQ(selection::ScanningFlag, 0);
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
    }
}

TEST_F(SelectWindowScan, CommandsThatFreeTheListsAreRefusedDuringTheScan)
{
    // The count runs on from earlier beeps, so it is compared as a difference.
    const exec::ULONG beeps = intuition::beep_count();
    core::IndexedList* list = nullptr;
    open_work(40, [&] {
        list = selection::BackupVolumeList;
        // The command is run directly, past the disabled menu entry, so that its own refusal is
        // tested as well.
        gui::run_menu_command(gui::MenuCommand::ClearFileLists);
        gui::run_menu_command(gui::MenuCommand::DeselectAllFiles);
    });
    EXPECT_EQ(intuition::beep_count(), beeps + 2) << "both refused aloud";
    EXPECT_TRUE(said().empty()) << "no question was asked";
    // The same list pointer as during the scan shows that the list was neither freed nor replaced.
    EXPECT_EQ(selection::BackupVolumeList, list);
    ASSERT_NE(select_window_view().window, nullptr);
    EXPECT_EQ(select_window_view().treeCount, 2) << "the scan went on to its end";
}

TEST_F(SelectWindowScan, AResizeDuringTheScanCentresTheBoxAgain)
{
    LONG before = 0;
    open_work(30, [&] {
        before = windows::SW.scan.x;
        intuition::Window* w = windows::SW.window;
        // Two resizes arrive in one pass. The first keeps to at least 624 columns: a window 640
        // wide would shrink to 620, so it gets 640 instead. The second ends at 630, at least ten
        // columns less than the smallest default width, so the centre has to move.
        intuition::ChangeWindowBox(w, 0, w->TopEdge, w->Width - 20 < 624 ? 640 : w->Width - 20, w->Height);
        intuition::ChangeWindowBox(w, 0, w->TopEdge, 630, w->Height);
    });
    // The scan must survive the resize: a window still open and a complete tree show that it was
    // not taken for a cancel.
    ASSERT_NE(select_window_view().window, nullptr);
    EXPECT_EQ(select_window_view().treeCount, 2);
    EXPECT_NE(windows::SW.scan.x, before) << "the box was centred in the new size";
}

TEST_F(SelectWindow, TicksMergeTheFileRefillsAndCloseFlushesTheTotals)
{
    open_tree("R:/\n  a/\n    x size=1 pos=1\n  b/\n    y size=2 pos=1\n  c/\n    z size=3 pos=1\n");
    // Only the difference is compared, because opening the window has already filled the pane.
    const exec::ULONG fills = select_window_view().fileFills;
    for (int i = 0; i < 3; ++i)
        raw(keymap::RAWKEY_DOWN);
    // The cursor moves at once but the file pane waits for its countdown, so running through many
    // directories costs a single refill for the last one, c.
    EXPECT_EQ(select_window_view().fileFills, fills) << "no refill before the ticks";
    settle();
    EXPECT_EQ(select_window_view().fileFills, fills + 1) << "one refill after three moves";
    EXPECT_EQ(select_window_view().fileDir, test_support::find_dir(tree->root, "c"));
    // A file applied and the window closed before the statistics countdown
    // ran out: the device selection still gets the new totals.
    raw(keymap::RAWKEY_TAB);
    raw(keymap::RAWKEY_SPACE);
    // Shows that the statistics countdown is still running. Without this the totals below might
    // have been updated by a tick and not by the close.
    EXPECT_NE(select_window_view().countdowns[1], 0);
    key('r');
    EXPECT_EQ(windows::SelectionTotals.files, 1u);
}

TEST_F(SelectWindow, ADragBelowThePaneScrollsEveryFiftyMillisecondsAndStopsAtTheEnd)
{
    std::string text = "R:/\n";
    for (int i = 0; i < 40; ++i)
        text += "  f" + std::to_string(100 + i) + " size=1 pos=1\n";
    open_tree(text.c_str());
    const windows::SelectWindowView v = select_window_view();
    // The pane must be shorter than the list, or there would be nothing to scroll.
    ASSERT_LT(v.fileVisible, 40);
    headless::key_down(keymap::RAWKEY_LSHIFT);
    headless::press_left(file_x(), file_y(0));
    headless::key_up(keymap::RAWKEY_LSHIFT);
    pass();
    // The point is 30 pixels below the last visible row, outside the pane. From here on the timer
    // moves the cursor and the mouse stays still.
    headless::move_mouse(file_x(), sw->TopEdge + v.fileInnerTop + v.fileVisible * v.fileRowHeight + 30);
    pass();
    EXPECT_TRUE(select_window_view().fileTimer);
    const LONG first = select_window_view().fileCursor;
    headless::advance_time(50000);
    pass();
    EXPECT_EQ(select_window_view().fileCursor, first + 1) << "one row per 50 ms";
    // Sixty steps are more than the forty files, so the drag runs against the end and keeps being
    // ticked there.
    for (int i = 0; i < 60; ++i) {
        headless::advance_time(50000);
        pass();
    }
    EXPECT_EQ(select_window_view().fileCursor, 39) << "stopped at the last file";
    EXPECT_EQ(select_window_view().fileTop, 40 - v.fileVisible);
    // The pane has scrolled, so row 0 now lies above it. A release outside the pane must end the
    // drag and its timer too.
    headless::release_left(file_x(), file_y(0));
    pass();
    EXPECT_FALSE(select_window_view().fileTimer);
    settle();
    EXPECT_EQ(tree->root->selectedFiles, 40u) << "every file passed was included";
    EXPECT_TRUE(test_support::counters_match_marks(tree->root, true));
}

TEST_F(SelectWindow, AResizeTakesAValidDateFromTheFieldAndKeepsTheLastForAnInvalidOne)
{
    open_tree();
    key('a');
    key('d');  // Dated after, the field active
    // Copied into a string, since the text is compared after the window has been resized.
    const std::string today = select_window_view().sinceDate;
    // Twelve are more than the nine characters of dd-mmm-yy, so the field is empty before the
    // typing.
    for (int i = 0; i < 12; ++i)
        raw(keymap::RAWKEY_BACKSPACE);
    headless::type_text("nonsense");
    pass();
    // The resize is what makes the window read the field here; Return is not pressed.
    intuition::ChangeWindowBox(sw, sw->LeftEdge, sw->TopEdge, sw->Width, sw->Height - 8);
    pass();
    EXPECT_EQ(select_window_view().sinceDate, today) << "an invalid date is not taken";
    intuition::Gadget* field = shell_fixture::gadget(sw, windows::kGadgetDateField);
    ASSERT_NE(field, nullptr);
    // The text is put into the field without typing, so only the resize can carry it over into the
    // kept date.
    gadtools::GT_SetGadgetAttrs(field, sw, nullptr,
                                exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>("1.2.2020")});
    intuition::ChangeWindowBox(sw, sw->LeftEdge, sw->TopEdge, sw->Width, sw->Height + 8);
    pass();
    // The day comes first: 1.2.2020 is the first of February, and it is written back in the
    // dd-mmm-yy form.
    EXPECT_STREQ(select_window_view().sinceDate, "01-Feb-20");
}

TEST_F(SelectWindow, ScrollersOfMoreThanSixteenBitsOfRowsAreScaled)
{
    std::string text = "R:/\n";
    // Six-digit names keep the files in counting order under a sort by name as well.
    for (int i = 0; i < 40000; ++i)
        text += "  f" + std::to_string(100000 + i) + " size=" + std::to_string(i) + " pos=1\n";
    open_tree(text.c_str());
    EXPECT_EQ(select_window_view().fileCount, 40000);
    raw(keymap::RAWKEY_TAB);
    raw(keymap::RAWKEY_END);
    const windows::SelectWindowView v = select_window_view();
    EXPECT_EQ(v.fileCursor, 39999);
    EXPECT_EQ(v.fileTop, 40000 - v.fileVisible);
    // GT_GetGadgetAttrs writes through the addresses in the tags, so both variables have the full
    // width of a tag value.
    exec::IPTR top = 0, total = 0;
    gadtools::GT_GetGadgetAttrs(shell_fixture::gadget(sw, windows::kGadgetFileVertical), sw, nullptr,
                                exec::TagItem{gadtools::GTSC_Top, reinterpret_cast<exec::IPTR>(&top)},
                                exec::TagItem{gadtools::GTSC_Total, reinterpret_cast<exec::IPTR>(&total)});
    // 40000 is above 0x7FFF, so the scroller counts in steps of two rows: 40000 / 2 = 20000.
    EXPECT_EQ(total, 20000u) << "two rows a step";
    EXPECT_EQ(top, static_cast<exec::IPTR>(v.fileTop / 2));
    // Halving loses an odd row: a top of 39981 becomes 19990 and comes back as 39980. The pane
    // itself still stands on the exact row.
    EXPECT_EQ(windows::scroller_position(static_cast<UWORD>(top), 40000), v.fileTop - v.fileTop % 2);
    EXPECT_EQ(windows::scroller_step(0x7FFF), 1);
    // The boundary is the signed 16-bit range: 32767 rows still get one step each, 32768 already
    // two rows a step.
    EXPECT_EQ(windows::scroller_step(0x8000), 2);
}

// A restore tree as a backup's catalog gives it: Work backed up into a file
// on Data, restored from it (which reads the catalog into the restore list),
// then the entry opened in the restore device selection's select window.
TEST_F(SelectWindow, ARestoreTreeReadFromABackupFileOpensAndMarks)
{
    // A list of the test's own, used for the backup run only. It is freed right after the run and
    // before the check on the result, so a failed check does not leak it.
    core::IndexedList* list =
        core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(operation::add_selected_path(list, "Work:"), "");
    core::Settings.medium = 1;
    // string::copy writes no terminator. The zero fill and the limit of one less than the size
    // guarantee one.
    core::Settings.backupPath.fill(0);
    std::string("Data:set.bak").copy(core::Settings.backupPath.data(), core::Settings.backupPath.size() - 1);
    selection::BackupJob job;
    operation::BackupRunOptions backup;
    backup.volumes = list;
    backup.job = &job;
    const operation::BackupReport written = test_support::run_backup(backup);
    selection::FreeVolumeListIfAny(list);
    ASSERT_TRUE(written.finished) << (written.failures.empty() ? "" : written.failures.front());

    operation::RestoreRunOptions restore;
    restore.backupFile = "Data:set.bak";
    restore.destination = "Data:";
    restore.script.answers[core::code_of(core::TaskRequest::CancelQuestion)] = core::code_of(core::TaskAnswer::First);
    const operation::RestoreReport read = test_support::run_restore(restore);
    // Only the reading of the catalog matters here; whether the restore itself finished is not
    // checked.
    ASSERT_TRUE(read.catalogRead);
    ASSERT_NE(selection::RestoreVolumeList, nullptr);
    core::NamedNode* node = core::GetIndexedNode(selection::RestoreVolumeList, 0);
    ASSERT_NE(node, nullptr);
    // Kept in a local and not in the fixture's entry, because this tree belongs to the restore
    // list and TearDown must not unhook it.
    selection::VolumeEntry* read_entry = selection::volume_entry_of(node);
    ASSERT_NE(read_entry->root, nullptr);
    EXPECT_EQ(read_entry->origin, selection::kOriginCatalog);

    enter(2);
    raw(keymap::RAWKEY_RETURN);
    sw = select_window_view().window;
    ASSERT_NE(sw, nullptr);
    const windows::SelectWindowView v = select_window_view();
    EXPECT_EQ(v.treeNode, read_entry->root);
    EXPECT_EQ(v.treeCount, 2) << "the root and dir";
    DirNode* dir = read_entry->root->firstChild;
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir->name, "dir");
    // The restore run selected everything: Space on the root clears it,
    // Down and Space select dir again.
    const exec::ULONG stored = read_entry->root->selectedTreeFiles;
    EXPECT_EQ(stored, 2u);
    raw(keymap::RAWKEY_SPACE);
    // The counters in the nodes change with the key itself, so they can be checked without waiting
    // for the ticks that the totals need.
    EXPECT_EQ(read_entry->root->selectedTreeFiles, 0u);
    raw(keymap::RAWKEY_DOWN);
    raw(keymap::RAWKEY_SPACE);
    EXPECT_EQ(read_entry->root->selectedTreeFiles, 2u);
    EXPECT_TRUE(test_support::counters_match_marks(read_entry->root, true));
    settle();
    key('r');
    EXPECT_EQ(windows::SelectionTotals.files, 2u);
    // Unlike a backup entry, whose scan lock is released when its window closes with nothing
    // selected.
    EXPECT_NE(read_entry->scanLock, 0) << "a restore entry keeps its destination lock";
}
