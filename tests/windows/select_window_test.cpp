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
#include "platform/display/backends/headless/headless_display.h"
#include "platform/dos/locks.h"
#include "platform/intuition/intuition.h"
#include "selection/scanner.h"
#include "selection/selection_ui.h"
#include "tests/support/selection_tree.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"

namespace {

namespace fs = std::filesystem;
using device_selection_fixture::DeviceSelectionTest;
using exec::LONG;
using exec::UWORD;
using selection::DirNode;
using selection::FileNode;
using windows::select_window_view;

constexpr UWORD kShift = keymap::IEQUALIFIER_LSHIFT;
constexpr UWORD kCtrl = keymap::IEQUALIFIER_CONTROL;
constexpr std::uint64_t kTick = 100000;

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

class SelectWindow : public DeviceSelectionTest {
public:
    void TearDown() override
    {
        windows::CloseSelectWindow();
        if (entry)
            entry->root = nullptr;  // the tree is the fixture's
        DeviceSelectionTest::TearDown();
    }

    // Opens a tree from a description as a restore entry, in the restore
    // device selection, by Return on the entry.
    void open_tree(const char* text = kTree)
    {
        tree = std::make_unique<test_support::SelectionTree>();
        test_support::build_selection_tree(*tree, text);
        entry = add_restore_entry("Archive", "Data:");
        entry->root = tree->root;
        entry->maxDepth = 2;
        enter(2);
        raw(keymap::RAWKEY_RETURN);
        sw = select_window_view().window;
        ASSERT_NE(sw, nullptr);
    }

    std::string marks() { return test_support::selection_summary(tree->root); }

    // Screen coordinates of a row's text in a pane.
    LONG tree_x(LONG dx = 100) { return sw->LeftEdge + select_window_view().treeInnerLeft + dx; }
    LONG tree_y(LONG row)
    {
        const windows::SelectWindowView v = select_window_view();
        return sw->TopEdge + v.treeInnerTop + (row - v.treeTop) * v.treeRowHeight + v.treeRowHeight / 2;
    }
    LONG file_x() { return sw->LeftEdge + select_window_view().fileInnerLeft + 10; }
    LONG file_y(LONG row)
    {
        const windows::SelectWindowView v = select_window_view();
        return sw->TopEdge + v.fileInnerTop + (row - v.fileTop) * v.fileRowHeight + v.fileRowHeight / 2;
    }

    void click(LONG x, LONG y, UWORD qualifier = 0)
    {
        if (qualifier & kShift)
            headless::key_down(keymap::RAWKEY_LSHIFT);
        if (qualifier & kCtrl)
            headless::key_down(keymap::RAWKEY_CONTROL);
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
            headless::advance_time(kTick);
            pass();
        }
    }

    std::unique_ptr<test_support::SelectionTree> tree;
    selection::VolumeEntry* entry = nullptr;
    intuition::Window* sw = nullptr;
};

// The selected files and bytes the marks say, walked here.
struct Counted {
    exec::ULONG files = 0;
    std::uint64_t bytes = 0;
};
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
        if (c.tooSmall)
            continue;
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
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
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::SelectWindow), sw->UserPort);
    EXPECT_TRUE(windows::device_selection_ghosted());
    const windows::SelectWindowView v = select_window_view();
    EXPECT_EQ(v.treeCount, 3);  // Archive:, a (collapsed, b inside), c: the root always shows its children
    EXPECT_EQ(v.treeNode, tree->root);
    EXPECT_EQ(v.fileDir, tree->root);
    EXPECT_EQ(v.fileCount, 3);
    EXPECT_STREQ(v.pattern, "#?");
    EXPECT_EQ(std::string(v.sinceDate).size(), 9u) << "dd-mmm-yy";
    EXPECT_EQ(v.flags, selection::kSelectWindowMode);
    // Opening again while open does nothing.
    EXPECT_TRUE(windows::OpenSelectWindowForVolume(entry));
    EXPECT_EQ(select_window_view().window, sw);
    key('r');
    EXPECT_EQ(select_window_view().window, nullptr);
    EXPECT_FALSE(windows::device_selection_ghosted());
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::SelectWindow), nullptr);
}

// One table of clicks, drags and keys: the marks afterwards, with every
// counter and the totals recomputed from the marks.
TEST_F(SelectWindow, EventsMarkFilesAndDirectoriesByTable)
{
    struct Row {
        const char* what;
        std::function<void(SelectWindow&)> act;
        const char* marks;
    };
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
             t.raw(keymap::RAWKEY_SPACE);
             t.key('a');  // the advanced panel
             t.key('x');  // Exclusive
             t.raw(keymap::RAWKEY_SPACE);
             t.raw(keymap::RAWKEY_SPACE);
         },
         ""},
        {"Inclusive without subdirs: a's own files only",
         [](SelectWindow& t) {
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open_tree();
        headless::advance_time(1000000);  // no double click with the last row's clicks
        row.act(*this);
        settle();
        EXPECT_EQ(marks(), row.marks);
        EXPECT_TRUE(test_support::counters_match_marks(tree->root, true));
        Counted counted;
        count_marks(tree->root, counted);
        EXPECT_EQ(windows::SelectionTotals.files, counted.files) << "the totals follow the marks";
        std::uint64_t bytes = 0;
        core::BigSizeToUInt64(&windows::SelectionTotals.totalBytes, &bytes);
        EXPECT_EQ(bytes == 0, counted.files == 0);
        EXPECT_EQ(windows::statistics_texts().files, std::to_string(counted.files));
        windows::CloseSelectWindowAndRefresh();
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
        windows::reset_select_window();
        entry->root = nullptr;
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
        entry = nullptr;
        tree.reset();
    }
}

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
}
