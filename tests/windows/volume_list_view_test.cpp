// The device selection's volume list headless: the row texts, the key table,
// the first row's clamping, scrolling by a few rows against a full redraw
// (pixel for pixel), clicks and double clicks, the drag's auto-scroll on
// the virtual clock, the selected marks, and the entries that the Directory
// button and the assign string add.
#include "windows/volume_list_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "gui/drawing.h"
#include "platform/exec/memory.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/device_selection.h"
#include "windows/medium_choice.h"

namespace {

using device_selection_fixture::DeviceSelectionTest;
using exec::LONG;
using exec::UWORD;
using selection::VolumeEntry;

struct EntryDeleter {
    void operator()(VolumeEntry* entry) const { selection::free_volume_entry(entry); }
};
using EntryPtr = std::unique_ptr<VolumeEntry, EntryDeleter>;

char* copy_text(const char* text)
{
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<exec::ULONG>(std::strlen(text) + 1), exec::MEMF_CLEAR));
    std::strcpy(copy, text);
    return copy;
}

// A list of volumes named A, B, C ... of one small file each.
std::vector<std::pair<std::string, std::vector<std::size_t>>> lettered(int count)
{
    std::vector<std::pair<std::string, std::vector<std::size_t>>> list;
    for (int i = 0; i < count; ++i)
        list.push_back({std::string(1, static_cast<char>('A' + i)), {static_cast<std::size_t>(i + 1)}});
    return list;
}

class VolumeList : public DeviceSelectionTest {
public:
    void enter_with(int volumesCount)
    {
        volumes = lettered(volumesCount);
        write_mount_list(volumes);
        enter(1);
    }

    // The list box from the scroller beside it (the box's top is the
    // scroller's, its rows begin three pixels lower).
    LONG rows_top() { return dsw->TopEdge + gadget(14)->TopEdge + 3; }
    LONG rows_left() { return dsw->LeftEdge + dsw->BorderLeft + 8 + 4; }
    LONG rows_right() { return dsw->LeftEdge + gadget(14)->LeftEdge - 6; }
    LONG row_height() { return 10; }  // topaz 8 + 2
    LONG row_y(LONG visibleRow) { return rows_top() + visibleRow * row_height() + 4; }

    // The composed screen, and the window's inner area of it.
    std::vector<graphics::Pixel> screen_pixels()
    {
        std::vector<graphics::Pixel> all;
        intuition::compose_screen(dsw->WScreen, all);
        return all;
    }
    std::vector<graphics::Pixel> inner()
    {
        const std::vector<graphics::Pixel> all = screen_pixels();
        const LONG width = dsw->WScreen->Width;
        std::vector<graphics::Pixel> pixels;
        for (LONG y = dsw->TopEdge + dsw->BorderTop; y < dsw->TopEdge + dsw->Height - dsw->BorderBottom; ++y)
            for (LONG x = dsw->LeftEdge + dsw->BorderLeft; x < dsw->LeftEdge + dsw->Width - dsw->BorderRight; ++x)
                pixels.push_back(all[static_cast<std::size_t>(y * width + x)]);
        return pixels;
    }

    // A message as the window would get it, handed to its handler.
    void scroller_down(UWORD top)
    {
        exec::MsgPortPtr replies(exec::CreateMsgPort());
        auto* message = new intuition::IntuiMessage;
        message->ExecMessage.mn_ReplyPort = replies.get();
        message->Class = intuition::IDCMP_GADGETDOWN;
        message->Code = top;
        message->IAddress = gadget(14);
        message->IDCMPWindow = dsw;
        windows::HandleDeviceSelectionMessage(message);
        delete reinterpret_cast<intuition::IntuiMessage*>(exec::GetMsg(replies.get()));
    }

    LONG pens_in_row(LONG visibleRow, UWORD pen)
    {
        const std::vector<graphics::Pixel> all = screen_pixels();
        const LONG width = dsw->WScreen->Width;
        LONG n = 0;
        for (LONG y = rows_top() + visibleRow * row_height(); y < rows_top() + (visibleRow + 1) * row_height(); ++y)
            for (LONG x = rows_left(); x <= rows_right(); ++x)
                n += all[static_cast<std::size_t>(y * width + x)] == pen;
        return n;
    }
};

}  // namespace

TEST(VolumeRowTexts, EachKindOfEntryByMode)
{
    struct Case {
        const char* what;
        LONG type;
        const char* device;       // the companion name, or null
        exec::ULONG diskType;
        exec::ULONG diskState;
        bool multiAssign;
        const char* destination;  // restore mode's middle column
        LONG mode;
        const char* name;
        const char* middle;
    };
    const Case cases[] = {
        {"mounted volume", selection::kVolumeVolume, "DH0", 0x444F5303, 82, false, nullptr, 1, "Work   (DH0)",
         "10.0 MB"},
        {"volume without a disk", selection::kVolumeVolume, nullptr, 0xFFFFFFFF, 82, false, nullptr, 1, "Work",
         "<not mounted>"},
        {"volume without Info data", selection::kVolumeVolume, nullptr, 0x444F5303, 0, false, nullptr, 1, "Work",
         "<not mounted>"},
        {"volume being validated", selection::kVolumeVolume, nullptr, 0x444F5303, 81, false, nullptr, 1, "Work",
         "<not validated>"},
        {"assign", selection::kVolumeAssign, nullptr, 0, 0, false, nullptr, 1, "Work", "<assign>"},
        {"multi-assign", selection::kVolumeAssign, nullptr, 0, 0, true, nullptr, 1, "Work", "<multi-assign>"},
        {"path", selection::kVolumePath, nullptr, 0, 0, false, nullptr, 1, "Work", "<path>"},
        {"image", selection::kVolumeImage, nullptr, 0, 0, false, nullptr, 1, "Work", "<image>"},
        {"project", selection::kVolumeVideoProject, nullptr, 0, 0, false, nullptr, 1, "Work", "<Quenvidor>"},
        {"restore entry with a destination", selection::kVolumeVolume, "DH0", 0, 0, false, "Data:restored", 2,
         "Work", "Data:restored"},
        {"restore entry without one", selection::kVolumeVolume, nullptr, 0, 0, false, nullptr, 3, "Work",
         "<destination not available>"},
    };
    selection::MultiAssignDir further;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryPtr entry(selection::alloc_volume_entry("Work"));
        entry->type = c.type;
        entry->companionName = c.device ? copy_text(c.device) : nullptr;
        entry->diskType = c.diskType;
        entry->diskState = c.diskState;
        core::BigSizeSetUInt(&entry->capacity, 10 * 1024 * 1024);
        entry->multiAssign = c.multiAssign ? &further : nullptr;
        entry->destinationPath = c.destination ? copy_text(c.destination) : nullptr;
        const windows::VolumeRowTexts texts = windows::volume_row_texts(*entry, c.mode);
        entry->multiAssign = nullptr;  // not the entry's to free
        EXPECT_EQ(texts.name, c.name);
        EXPECT_EQ(texts.middle, c.middle);
        EXPECT_EQ(texts.selected, "0") << "no tree";
    }
    // A long name with its device is cut to 99 characters.
    EntryPtr entry(selection::alloc_volume_entry(std::string(98, 'n')));
    entry->companionName = copy_text("DH0");
    EXPECT_EQ(windows::volume_row_texts(*entry, 1).name.size(), 99u);
}

TEST(VolumeListKeys, TheTableWithShiftBeforeCtrl)
{
    constexpr UWORD kShift = keymap::IEQUALIFIER_LSHIFT;
    constexpr UWORD kRightShift = keymap::IEQUALIFIER_RSHIFT;
    constexpr UWORD kCtrl = keymap::IEQUALIFIER_CONTROL;
    struct Case {
        UWORD code, qualifier;
        LONG target;  // from cursor 5 of 20
    };
    const Case cases[] = {
        {0x4C, 0, 4},          {0x3E, 0, 4},           {0x7A, 0, 4},           {0x4C, kShift, 2},
        {0x4C, kRightShift, 2}, {0x4C, kCtrl, 0},      {0x4C, kShift | kCtrl, 2}, {0x4D, 0, 6},
        {0x1E, 0, 6},          {0x7B, 0, 6},           {0x4D, kShift, 8},      {0x4D, kCtrl, 19},
        {0x48, 0, 2},          {0x3F, kCtrl, 2},       {0x49, 0, 8},           {0x1F, kShift, 8},
        {0x70, 0, 0},          {0x3D, kShift, 0},      {0x71, 0, 19},          {0x1D, kCtrl, 19},
        {0x40, 0, windows::kListKeyOpens}, {0x43, 0, windows::kListKeyOpens}, {0x44, kShift, windows::kListKeyOpens},
        {0x20, 0, -1},         {0x45, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.qualifier));
        EXPECT_EQ(windows::list_key_target(c.code, c.qualifier, 5, 20), c.target);
    }
}

TEST_F(VolumeList, SelectionPutsTheFirstRowWhereTheEntryShows)
{
    struct Case {
        int count;
        LONG index;
        LONG top;  // afterwards
        LONG cursor;
    };
    const Case cases[] = {
        {10, 7, 6, 7},   // near the end: the last four rows
        {10, 2, 0, 2},   // already in view: the list stays
        {10, 5, 5, 5},   // out of view: it comes to the top
        {10, -1, 0, 0},  // none: the first entry
        {3, 2, 0, 2},    // a short list never moves
        {5, 4, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + ":" + std::to_string(c.index));
        enter_with(c.count);
        selection::SetVolumeListSelection(c.index);
        const windows::VolumeListPosition p = windows::volume_list_position();
        EXPECT_EQ(p.top, c.top);
        EXPECT_EQ(p.cursor, c.cursor);
        EXPECT_EQ(p.count, c.count);
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
    }
}

TEST_F(VolumeList, KeysMoveTheCursorAndKeepItInView)
{
    enter_with(9);
    raw(keymap::RAWKEY_END);
    EXPECT_EQ(windows::volume_list_position().cursor, 8);
    EXPECT_EQ(windows::volume_list_position().top, 5);
    raw(0x4C, keymap::IEQUALIFIER_LSHIFT);  // a page up
    EXPECT_EQ(windows::volume_list_position().cursor, 5);
    EXPECT_EQ(windows::volume_list_position().top, 5);
    raw(0x4C);
    EXPECT_EQ(windows::volume_list_position().cursor, 4);
    EXPECT_EQ(windows::volume_list_position().top, 4);
    raw(keymap::RAWKEY_HOME);
    EXPECT_EQ(windows::volume_list_position().cursor, 0);
    EXPECT_EQ(windows::volume_list_position().top, 0);
    raw(0x4C);  // above the first: stays
    EXPECT_EQ(windows::volume_list_position().cursor, 0);
    // The scroller follows the first row.
    raw(0x4D, keymap::IEQUALIFIER_CONTROL);
    exec::IPTR top = 0;
    gadtools::GT_GetGadgetAttrs(gadget(14), dsw, nullptr,
                                exec::TagItem{gadtools::GTSC_Top, reinterpret_cast<exec::IPTR>(&top)});
    EXPECT_EQ(top, 5u);
}

TEST_F(VolumeList, EndOnAnEmptyListChangesNothing)
{
    enter(2);
    raw(keymap::RAWKEY_END);
    raw(keymap::RAWKEY_RETURN);
    EXPECT_EQ(windows::volume_list_position().cursor, 0);
    EXPECT_EQ(windows::volume_list_position().selected, nullptr);
    EXPECT_TRUE(said().empty());
}

// Moving the first row by fewer than four rows scrolls the pixels and draws
// the rows it uncovers: the window must then look exactly as a full redraw
// of the same position draws it.
TEST_F(VolumeList, ScrollingByAFewRowsDrawsWhatAFullRedrawDraws)
{
    for (int count : {5, 7, 12}) {
        enter_with(count);
        for (LONG from = 0; from + 4 <= count; ++from) {
            for (LONG delta = -3; delta <= 3; ++delta) {
                const LONG to = from + delta;
                if (to < 0 || to + 4 > count)
                    continue;
                SCOPED_TRACE(std::to_string(count) + " entries, " + std::to_string(from) + " -> " +
                             std::to_string(to));
                scroller_down(static_cast<UWORD>(from));
                // The cursor on a row that stays, one that goes, or one that comes.
                selection::SetVolumeListSelection((from + to) / 2 + (delta & 1));
                scroller_down(static_cast<UWORD>(from));
                selection::DrawVolumeList();
                scroller_down(static_cast<UWORD>(to));
                const std::vector<graphics::Pixel> scrolled = inner();
                ASSERT_EQ(windows::volume_list_position().top, to);
                selection::DrawVolumeList();
                EXPECT_TRUE(inner() == scrolled);
            }
        }
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
    }
}

TEST_F(VolumeList, ClicksChooseAndOnlyASecondClickOnTheSameEntryOpensIt)
{
    enter_with(2);
    const LONG x = rows_left() + 20;
    headless::click(x, row_y(1));
    pass();
    EXPECT_EQ(windows::volume_list_position().cursor, 1);
    // Below the last entry: nothing is chosen, nothing opens.
    headless::advance_time(1000000);
    headless::click(x, row_y(3));
    pass();
    EXPECT_EQ(windows::volume_list_position().cursor, 1);
    EXPECT_TRUE(said().empty());

    // A click on the entry and a quick second one below the list: no open.
    headless::advance_time(1000000);
    headless::click(x, row_y(0));
    pass();
    headless::advance_time(100000);
    headless::click(x, row_y(2));
    pass();
    EXPECT_TRUE(said().empty());
    // Two quick clicks on one entry open it; a slow second one does not.
    headless::advance_time(1000000);
    headless::click(x, row_y(0));
    pass();
    headless::advance_time(600000);
    headless::click(x, row_y(0));
    pass();
    EXPECT_TRUE(said().empty());
    headless::advance_time(100000);
    headless::click(x, row_y(0));
    pass();
    const std::vector<std::string> notes = said();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("The whole of A:"), std::string::npos);
    // Ghosted, the double click only moves the cursor.
    windows::DisableDeviceSelection();
    headless::advance_time(1000000);
    headless::click(x, row_y(1));
    pass();
    headless::click(x, row_y(1));
    pass();
    EXPECT_EQ(windows::volume_list_position().cursor, 1);
    EXPECT_TRUE(said().empty());
}

TEST_F(VolumeList, ADragBelowTheListScrollsOneRowEachFiftyMilliseconds)
{
    enter_with(8);
    const LONG x = rows_left() + 20;
    headless::press_left(x, row_y(0));
    pass();
    headless::move_mouse(x, row_y(6));  // below the rows
    pass();
    EXPECT_EQ(windows::volume_list_position().cursor, 1);
    EXPECT_EQ(windows::volume_list_position().top, 1);
    for (LONG step = 2; step <= 7; ++step) {
        headless::advance_time(50000);
        pass();
        EXPECT_EQ(windows::volume_list_position().cursor, step);
        EXPECT_EQ(windows::volume_list_position().top, std::min<LONG>(step, 4)) << "the list stops at its end";
    }
    headless::advance_time(50000);
    pass();
    EXPECT_EQ(windows::volume_list_position().cursor, 7) << "the cursor stops at the last entry";
    EXPECT_TRUE(windows::volume_list_position().scrolling);
    // Back over the rows the scrolling ends; the cursor follows the pointer.
    headless::move_mouse(x, row_y(1));
    pass();
    EXPECT_FALSE(windows::volume_list_position().scrolling);
    EXPECT_EQ(windows::volume_list_position().cursor, 5);
    // Out again, and the release ends it.
    headless::move_mouse(x, row_y(-2));
    pass();
    EXPECT_TRUE(windows::volume_list_position().scrolling);
    EXPECT_EQ(windows::volume_list_position().top, 3);
    headless::release_left(x, row_y(-2));
    pass();
    EXPECT_FALSE(windows::volume_list_position().scrolling);
    headless::advance_time(200000);
    pass();
    EXPECT_EQ(windows::volume_list_position().top, 3);
}

TEST_F(VolumeList, SelectedEntriesStandOutInTheHighlightPen)
{
    enter_with(3);
    const UWORD highlight = gui::GuiPens.highlightText;
    EXPECT_EQ(pens_in_row(1, highlight), 0);
    // B taken whole: its row is drawn in the highlight pen over a shadow.
    raw(0x4D);
    raw(keymap::RAWKEY_RETURN);
    raw(0x4D);
    EXPECT_EQ(windows::volume_list_position().cursor, 2);
    EXPECT_GT(pens_in_row(1, highlight), 0);
    EXPECT_GT(pens_in_row(1, gui::GuiPens.text), 0);
    EXPECT_EQ(pens_in_row(0, highlight), 0);
    // The summary counts it.
    EXPECT_EQ(windows::SelectionTotals.volumes, 1u);
    EXPECT_EQ(windows::SelectionTotals.files, 1u);
    EXPECT_FALSE(disabled(17));
}

TEST_F(VolumeList, TheDirectoryButtonAddsAPathEntry)
{
    enter_with(1);
    choices.push_back({"A:dir", "", 1});
    click_gadget(15);
    const windows::VolumeListPosition p = windows::volume_list_position();
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.cursor, 1);
    ASSERT_NE(p.selected, nullptr);
    EXPECT_EQ(p.selected->type, selection::kVolumePath);
    EXPECT_EQ(windows::volume_row_texts(*p.selected, 1).middle, "<path>");
    EXPECT_EQ(windows::volume_row_texts(*p.selected, 1).selected, "1");
    EXPECT_FALSE(windows::device_selection_ghosted());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_STREQ(asked[0].title, "Select path to backup from");
}

TEST_F(VolumeList, TheAssignStringOpensANamedVolumeAndNamesABadOne)
{
    enter_with(3);
    struct Case {
        const char* typed;
        const char* note;
        LONG cursor;
    };
    const Case cases[] = {
        {"C:", "The whole of C:", 2},
        {"Nope", "Invalid volumename: 'Nope'!", 2},
        {"Zz:", "Volume 'Zz:' not available.", 2},
        {"", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        key('g');
        headless::type_text(c.typed);
        raw(keymap::RAWKEY_RETURN);
        const std::vector<std::string> notes = said();
        if (c.note) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(text(16), "") << "the string is emptied";
        EXPECT_EQ(windows::volume_list_position().cursor, c.cursor);
    }
}
