// The device selection headless: its three faces, the font scaling with the
// topaz fallback, one table of (mode, ghosted, key or event) -> what acts,
// the zipped window, the way back from a run, the position memory, and
// PNG pictures of the three modes.
#include "windows/device_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/menus.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/graphics/text.h"
#include "selection/selection_ui.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/image_window.h"
#include "windows/medium_choice.h"
#include "windows/run_control.h"
#include "windows/volume_list_view.h"

namespace {

namespace fs = std::filesystem;
using device_selection_fixture::DeviceSelectionTest;
using exec::LONG;
using exec::UWORD;

// Resolves the running test binary, so the pictures land beside it whatever the working directory
// is.
fs::path picture_path(const std::string& name)
{
    return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// Adds nothing; it gives the suite its name and is the type the table's lambdas take.
class DeviceSelection : public DeviceSelectionTest {};

}  // namespace

TEST_F(DeviceSelection, EachModeHasItsTitleGadgetsMenusAndSlot)
{
    struct Case {
        exec::WORD mode;
        const char* title;
        bool backupButtons;
    };
    // Each round ends with Cancel, which brings the start panel back; the next enter() depends on
    // that.
    for (const Case c : {Case{1, "BACKUP: device selection", true}, Case{2, "RESTORE: device selection", false},
                         Case{3, "COMPARE: device selection", false}}) {
        SCOPED_TRACE(c.title);
        enter(c.mode);
        EXPECT_STREQ(dsw->Title, c.title);
        EXPECT_EQ(dsw->IDCMPFlags, windows::kDeviceSelectionIdcmp);
        EXPECT_EQ(dsw, window) << "the MainWindow itself";
        // The same window moves from one slot to the other, so its messages reach the device
        // selection and no longer the start panel.
        EXPECT_EQ(gui::WindowPortSlot(gui::Slot::DeviceSelection), dsw->UserPort);
        EXPECT_EQ(gui::WindowPortSlot(gui::Slot::StartPanel), nullptr);
        // Topaz 8: the inner box is the design box.
        EXPECT_EQ(dsw->Width - dsw->BorderLeft - dsw->BorderRight, windows::kDesignWidth);
        EXPECT_EQ(dsw->Height - dsw->BorderTop - dsw->BorderBottom, windows::kDesignHeight);
        for (UWORD id : {14, 15, 16, 17, 18, 25, 26, 27, 28, 29, 30, 31, 32, 33})
            EXPECT_NE(gadget(id), nullptr) << id;
        // Three gadgets exist only for a backup, and 56 only for restore and compare.
        for (UWORD id : {88, 103, 104})
            EXPECT_EQ(gadget(id) != nullptr, c.backupButtons) << id;
        EXPECT_EQ(gadget(56) != nullptr, !c.backupButtons);
        // Nothing selected: Start is off.
        EXPECT_TRUE(disabled(17));
        using gui::MenuCommand;
        // Of the three operations only the current one stays enabled in the menu; the record
        // filter goes with backup alone.
        EXPECT_EQ(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::Backup), c.mode == 1);
        EXPECT_EQ(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::Restore), c.mode == 2);
        EXPECT_EQ(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::Compare), c.mode == 3);
        EXPECT_EQ(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::RecordFilter), c.mode == 1);
        EXPECT_EQ(gui::reportMode, c.mode);
        // Restore and compare work on the same list; only backup has its own.
        EXPECT_EQ(selection::CurrentVolumeList,
                  c.mode == 1 ? selection::BackupVolumeList : selection::RestoreVolumeList);

        // Cancel hands the window back to the start panel, which rebuilds itself.
        click_gadget(18);
        EXPECT_EQ(windows::device_selection_window(), nullptr);
        EXPECT_EQ(gui::start_panel_window(), window);
        EXPECT_TRUE(shell_fixture::has_gadget(window, gui::kGadgetBackup));
        EXPECT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::Restore));
    }
}

// Needs no shell or window: the box is worked out from the font sizes, the borders and the screen
// size alone.
TEST(DeviceSelectionBox, FontSizesGiveScalesAndTheTopazFallback)
{
    graphics::TextFont topaz;
    topaz.tf_XSize = 8;
    topaz.tf_YSize = 8;
    struct Case {
        UWORD x, y;  // 0: no font
        LONG scaleX, scaleY;
        bool topaz;
        LONG width, height;
    };
    // Borders 8 and 14 on a 640 x 512 screen.
    const Case cases[] = {
        {8, 8, 1000, 1000, false, 518, 199},
        {6, 7, 800, 875, false, 416, 176},      // raised to 800 where below
        {9, 11, 1125, 1375, false, 582, 268},
        {10, 16, 1000, 1000, true, 518, 199},   // 638 + 8 is wider than the screen
        {8, 24, 1000, 1000, true, 518, 199},    // 555 + 14 is higher
        {12, 8, 1000, 1000, true, 518, 199},    // 765 wide
        {0, 0, 1000, 1000, false, 518, 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y));
        graphics::TextFont font;
        font.tf_XSize = c.x;
        font.tf_YSize = c.y;
        // A zero size stands for a null font. That case gets the scale 1000 too, but without
        // reporting the topaz fallback, which is kept for a font that is too large.
        const windows::DeviceSelectionBox box = windows::device_selection_box(c.x ? &font : nullptr, &topaz, 8, 14, 640, 512);
        EXPECT_EQ(box.scaleX, c.scaleX);
        EXPECT_EQ(box.scaleY, c.scaleY);
        EXPECT_EQ(box.topaz, c.topaz);
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
    }
}

// One table: in a mode, ghosted or not, one key or event, and what acted.
TEST_F(DeviceSelection, KeysAndEventsByModeAndGhosting)
{
    using Act = std::function<void(DeviceSelection&)>;
    using Check = std::function<void(DeviceSelection&)>;
    // The character is captured by value because the returned function is called later, from the
    // table loop.
    const auto press = [](char c) { return Act([c](DeviceSelection& t) { t.key(c); }); };
    // Each feature that ghosting blocks has a ghosted row next to its plain one; the medium's keys
    // are expected to work in both states.
    struct Row {
        const char* what;
        exec::WORD mode;
        bool ghosted;
        exec::UBYTE startMedium;
        Act act;
        LONG medium;       // the medium afterwards; -1 unchanged
        const char* note;  // part of the one requester shown; null: none
        bool open;         // the device selection still holds the window
        Check check;
    };
    // An empty function, which tests false in the loop, so these rows check only the medium, the
    // requester and the open state.
    const Check none;
    const Row rows[] = {
        {"Disks key", 1, false, 1, press('k'), 0, nullptr, true, none},
        {"File key", 1, false, 2, press('f'), 1, nullptr, true, none},
        {"Device key", 1, false, 1, press('d'), 2, nullptr, true, none},
        {"Filter key", 1, false, 1, press('l'), -1, "Selection filters", true,
         [](DeviceSelection&) { EXPECT_FALSE(windows::device_selection_ghosted()); }},
        {"Filter key, ghosted", 1, true, 1, press('l'), -1, nullptr, true, none},
        {"Image key", 1, false, 1, press('i'), -1, nullptr, true,
         [](DeviceSelection&) {
             // The image window opens over the device selection, which ghosts itself meanwhile;
             // the loop's cleanup then closes the selection.
             EXPECT_NE(windows::image_window(), nullptr);
             EXPECT_TRUE(windows::device_selection_ghosted());
         }},
        {"Image key, ghosted", 1, true, 1, press('i'), -1, nullptr, true, none},
        {"Quenvidor key", 1, false, 1, press('q'), -1, "quenvidor.library", true, none},
        {"Quenvidor key, ghosted", 1, true, 1, press('q'), -1, nullptr, true, none},
        {"Cancel key", 1, false, 1, press('c'), -1, nullptr, false, none},
        {"Cancel key, ghosted", 1, true, 1, press('c'), -1, nullptr, true, none},
        {"close gadget", 1, false, 1, [](DeviceSelection& t) { intuition::post_close_request(); t.pass(); }, -1,
         nullptr, false, none},
        {"close gadget, ghosted", 1, true, 1,
         [](DeviceSelection& t) { intuition::post_close_request(); t.pass(); }, -1, nullptr, true, none},
        {"Start key, nothing selected", 1, false, 1, press('a'), -1, nullptr, true, none},
        {"Start button, nothing selected", 1, false, 1, [](DeviceSelection& t) { t.click_gadget(17); }, -1, nullptr,
         true, none},
        {"drive key of an absent drive", 1, false, 1, press('2'), 0, nullptr, true,
         [](DeviceSelection& t) {
             // The key still switches the medium from 1 to 0, but the stored value is 1 while the
             // gadget is unchecked and disabled: the setting and what is shown differ for an
             // absent drive.
             EXPECT_EQ(core::Settings.floppyDrives[2], 1);
             EXPECT_FALSE(t.checked(28));
             EXPECT_TRUE(t.disabled(28));
         }},
        {"drive key of DF0", 1, false, 1, press('0'), 0, nullptr, true,
         [](DeviceSelection& t) {
             // DF0 is present, so here the setting and the check mark agree.
             EXPECT_EQ(core::Settings.floppyDrives[0], 0);
             EXPECT_FALSE(t.checked(26));
         }},
        {"drive key, ghosted", 1, true, 1, press('0'), 0, nullptr, true,
         [](DeviceSelection&) { EXPECT_EQ(core::Settings.floppyDrives[0], 0); }},
        {"Verify key", 1, false, 1, press('v'), 0, nullptr, true,
         [](DeviceSelection& t) {
             EXPECT_EQ(core::Settings.verifyFloppies, 0);
             EXPECT_FALSE(t.checked(30));
         }},
        {"Verify key, ghosted", 1, true, 1, press('v'), 0, nullptr, true,
         [](DeviceSelection&) { EXPECT_EQ(core::Settings.verifyFloppies, 0); }},
        {"Path key, then typing", 1, false, 0,
         [](DeviceSelection& t) {
             // The key both switches the medium from 0 to 1 and puts the cursor into the path
             // field; the typed letters show that the field really is active.
             t.key('t');
             headless::type_text("ab");
             t.pass();
         },
         1, nullptr, true, [](DeviceSelection& t) { EXPECT_EQ(t.text(31), "ab"); }},
        {"Settings key", 1, false, 0, press('e'), 2, "streamer settings", true, none},
        {"Directory key", 1, false, 1, press('r'), -1, nullptr, true,
         [](DeviceSelection& t) {
             // The ASSERT leaves only this lambda. No choice is scripted, so the requester answers
             // with a cancel.
             ASSERT_EQ(t.asked.size(), 1u);
             EXPECT_TRUE(t.asked[0].drawersOnly);
             // Cancelled: the window takes input again.
             EXPECT_FALSE(windows::device_selection_ghosted());
         }},
        {"Directory key, ghosted", 1, true, 1, press('r'), -1, nullptr, true,
         [](DeviceSelection& t) { EXPECT_TRUE(t.asked.empty()); }},
        {"Assign key, then typing", 1, false, 1,
         [](DeviceSelection& t) {
             t.key('g');
             headless::type_text("xy");
             t.pass();
         },
         -1, nullptr, true, [](DeviceSelection& t) { EXPECT_EQ(t.text(16), "xy"); }},
        {"Assign key, ghosted", 1, true, 1,
         [](DeviceSelection& t) {
             // The letters are typed as in the row above, but the field was not activated and must
             // stay empty.
             t.key('g');
             headless::type_text("xy");
             t.pass();
         },
         -1, nullptr, true, [](DeviceSelection& t) { EXPECT_EQ(t.text(16), ""); }},
        {"Return opens the entry", 1, false, 1, [](DeviceSelection& t) { t.raw(keymap::RAWKEY_RETURN); }, -1,
         "select window", true, none},
        {"Return, ghosted", 1, true, 1, [](DeviceSelection& t) { t.raw(keymap::RAWKEY_RETURN); }, -1, nullptr, true,
         none},
        {"Read backup directory key without a file name", 2, false, 1, press('r'), -1, "enter a filename", true,
         none},
        {"Read backup directory key, ghosted", 2, true, 1, press('r'), -1, nullptr, true, none},
        {"Destination key on an empty list", 2, false, 1,
         [](DeviceSelection& t) {
             // Without an entry there is nothing to give a destination to, so the key must not
             // activate the string.
             t.key('n');
             headless::type_text("xy");
             t.pass();
         },
         -1, nullptr, true, [](DeviceSelection& t) { EXPECT_EQ(t.text(16), ""); }},
        {"Select key without an entry", 3, false, 1, press('l'), -1, nullptr, true,
         [](DeviceSelection& t) { EXPECT_TRUE(t.asked.empty()); }},
        {"Disks key in compare mode", 3, true, 1, press('k'), 0, nullptr, true, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh settings for each row keep one row's medium or drive change out of the next. They
        // are set before enter(), so that the window opens with them.
        core::Settings = core::SettingsValues{};
        core::Settings.medium = row.startMedium;
        asked.clear();
        enter(row.mode);
        if (row.ghosted)
            windows::DisableDeviceSelection();
        // Drops requesters shown while entering, so that notes holds only what the row's action
        // caused.
        said();
        row.act(*this);
        const std::vector<std::string> notes = said();
        if (row.note) {
            // One expected note means exactly one requester. A different count ends the whole test
            // here, because notes[0] might not exist.
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(row.note), std::string::npos) << notes[0];
        } else {
            // The message is built only when the check fails, so front() is not called on an empty
            // vector.
            EXPECT_TRUE(notes.empty()) << notes.front();
        }
        EXPECT_EQ(core::Settings.medium, row.medium < 0 ? row.startMedium : row.medium);
        EXPECT_EQ(windows::device_selection_open(), row.open);
        if (row.check)
            row.check(*this);
        // A row that leaves the selection open is brought back to the start panel by hand; Cancel
        // and the close gadget have done that already.
        if (windows::device_selection_open()) {
            windows::CloseDeviceSelectionWindow();
            gui::ResetToStartPanel();
        }
    }
}

TEST_F(DeviceSelection, GhostingDisablesTheListActionsAndNotTheMedium)
{
    enter(1);
    windows::DisableDeviceSelection();
    // Cancel (18) is ghosted with the list actions, so the window cannot be left while something
    // else holds it.
    for (UWORD id : {15, 16, 17, 18, 88, 103, 104})
        EXPECT_TRUE(disabled(id)) << id;
    // The medium's gadgets and the list's scroller (14) stay usable.
    for (UWORD id : {14, 25, 26, 30, 31, 32, 33})
        EXPECT_FALSE(disabled(id)) << id;
    EXPECT_FALSE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::RecordFilter));
    windows::EnableDeviceSelection();
    // Start (17) is left out: enabling goes by the current state and does not simply switch
    // everything on.
    for (UWORD id : {15, 16, 18, 88, 103, 104})
        EXPECT_FALSE(disabled(id)) << id;
    EXPECT_TRUE(disabled(17)) << "still nothing selected";
    EXPECT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::RecordFilter));

    // Restore with no entry: enabling keeps the destination string and Select off.
    windows::CloseDeviceSelectionWindow();
    gui::ResetToStartPanel();
    enter(2);
    windows::DisableDeviceSelection();
    windows::EnableDeviceSelection();
    // The same rule in restore mode: the destination string and Select need an entry, while 15
    // does not.
    EXPECT_TRUE(disabled(16));
    EXPECT_TRUE(disabled(56));
    EXPECT_FALSE(disabled(15));
}

TEST_F(DeviceSelection, EnteringAgainOnlyBringsItToTheFront)
{
    enter(1);
    // Called directly, because the menu entry for Restore is disabled during a backup. The open
    // selection must keep its mode and its title.
    gui::run_menu_command(gui::MenuCommand::Restore);
    pass();
    EXPECT_EQ(windows::device_selection_mode(), 1);
    EXPECT_STREQ(dsw->Title, "BACKUP: device selection");
}

TEST_F(DeviceSelection, AZippedWindowIsZippedAgainAfterTheResize)
{
    intuition::ZipWindow(window);
    // Zipping takes effect later, so the test waits for the new size before it measures. A zipped
    // window is little more than its title bar, hence the limit of the top border plus 5.
    gui::WaitChangeWindow(window);
    ASSERT_LT(window->Height, window->BorderTop + 5);
    enter(1);
    // The zipped state has to survive the switch to another box, and the new box has to be the one
    // that unzipping returns to.
    EXPECT_LT(dsw->Height, dsw->BorderTop + 5) << "zipped again";
    // Unzipped, it has the device selection's box.
    intuition::ZipWindow(dsw);
    gui::WaitChangeWindow(dsw);
    EXPECT_EQ(dsw->Width - dsw->BorderLeft - dsw->BorderRight, windows::kDesignWidth);
    EXPECT_EQ(dsw->Height - dsw->BorderTop - dsw->BorderBottom, windows::kDesignHeight);
}

TEST_F(DeviceSelection, TheStoredPositionPlacesItAndTheSnapshotStoresIt)
{
    // A reference to the stored box, so the checks below see what the snapshot writes into it.
    core::WindowBox& box = gui::window_box(core::WindowBoxIndex::DeviceSelection);
    box.left = 30;
    box.top = 40;
    enter(1);
    EXPECT_EQ(dsw->LeftEdge, 30);
    EXPECT_EQ(dsw->TopEdge, 40);
    // The move is relative: 30 + 5 gives 35 and 40 + 6 gives 46.
    intuition::MoveWindow(dsw, 5, 6);
    pass();
    // Cleared first, so that a true value below can only come from the snapshot.
    core::SettingsChanged = false;
    gui::SnapshotWindows(exec::TRUE);
    EXPECT_EQ(box.left, 35);
    EXPECT_EQ(box.top, 46);
    EXPECT_TRUE(core::SettingsChanged);
    // With FALSE the stored position is forgotten, which is written as -1 in both fields.
    windows::SnapshotDeviceSelectionWindow(exec::FALSE);
    EXPECT_EQ(box.left, -1);
    EXPECT_EQ(box.top, -1);
}

TEST_F(DeviceSelection, AStartThatDidNotRunGivesTheWindowBackWithItsPosition)
{
    // Six volumes are more than the list shows at once, so the list has a scroll position that can
    // be lost.
    volumes = {{"A", {1}}, {"B", {1}}, {"C", {1}}, {"D", {1}}, {"E", {1}}, {"F", {1}}};
    write_mount_list(volumes);
    int started = 0;
    windows::RunControl control;
    // The lambda refers to the local counter; TearDown replaces the control, and nothing starts a
    // run in between.
    control.StartBackup = [&started] {
        ++started;
        // The window is the run's now: no gadgets, no device selection input.
        EXPECT_EQ(shell_fixture::gadget(windows::device_selection_window(), 17), nullptr);
        // Returns from inside the start call itself, so the gadgets must be rebuilt before
        // key('a') comes back.
        windows::ReturnToDeviceSelection();
        return exec::LONG{0};
    };
    windows::set_run_control(control);
    enter(1);
    // Moves the cursor to the last entry, F, with index 5.
    raw(keymap::RAWKEY_END);
    // Select the last entry's volume whole (the select window's stand-in) and start.
    raw(keymap::RAWKEY_RETURN);
    // Start stays disabled without a selection, and the key below would then do nothing.
    ASSERT_GT(windows::SelectionTotals.files, 0u);
    core::Settings.medium = 1;
    fs::create_directories(top / "A" / "out");
    std::snprintf(core::Settings.backupPath.data(), core::Settings.backupPath.size(), "A:out/set");
    // The settings were written directly, past the gadgets, so the window has to be told to show
    // them.
    windows::RefreshMediumGadgets();
    // Return brought up a requester of its own; it is dropped so that the later check covers only
    // the start.
    said();
    key('a');
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(said().empty());
    const windows::VolumeListPosition position = windows::volume_list_position();
    // Index 5 at the bottom with index 2 at the top means four visible rows, 2 to 5, as before the
    // start.
    EXPECT_EQ(position.cursor, 5);
    EXPECT_EQ(position.top, 2);
    EXPECT_NE(gadget(17), nullptr);
    EXPECT_FALSE(disabled(17));
    // The true path went into the setting.
    EXPECT_STREQ(core::Settings.backupPath.data(), "A:out/set");
}

TEST_F(DeviceSelection, ClosingStopsTheListsDragTimer)
{
    volumes = {{"A", {1}}, {"B", {1}}, {"C", {1}}, {"D", {1}}, {"E", {1}}, {"F", {1}}};
    write_mount_list(volumes);
    enter(1);
    intuition::Gadget* scroller = gadget(14);
    // The point 40 to the left of the scroller lies on the list's rows. Both coordinates are taken
    // now, since the gadgets are gone once the window closes.
    const LONG x = dsw->LeftEdge + scroller->LeftEdge - 40;
    const LONG y = dsw->TopEdge + scroller->TopEdge + 5;
    headless::press_left(x, y);
    pass();
    headless::move_mouse(x, y + 200);  // below the rows, button held
    pass();
    // Without a running scroll the checks after the close would prove nothing.
    ASSERT_TRUE(windows::volume_list_position().scrolling);
    windows::CloseDeviceSelectionWindow();
    gui::ResetToStartPanel();
    EXPECT_FALSE(windows::volume_list_position().scrolling);
    // Time moves on after the close: a timer request left running would come back now and act on a
    // window that belongs to the start panel.
    headless::advance_time(200000);
    pass();
    headless::release_left(x, y + 200);
    pass();
    EXPECT_TRUE(shell_fixture::has_gadget(window, gui::kGadgetBackup)) << "the start panel was left alone";
}

// Pictures of the three faces, for a person to look at.
TEST_F(DeviceSelection, PicturesOfTheThreeModes)
{
    // The restore side as after a backup's directory was read: one volume
    // with a destination and something selected, one without.
    selection::BackupJob job;
    job.header.mediaUsed = 2;
    // The global points at a local object, so it is set back to null at the end, before job goes
    // out of scope.
    engine::CurrentBackupJob = &job;
    // "Data:" is one of the fixture's volumes, so the destination can be locked.
    add_restore_entry("Work", "Data:", 12345678);
    add_restore_entry("Archive");
    for (const auto& [mode, name] : {std::pair<exec::WORD, const char*>{1, "device_selection_backup.png"},
                                     {2, "device_selection_restore.png"},
                                     {3, "device_selection_compare.png"}}) {
        // Set again in each round, so that all three pictures show the same medium and path.
        core::Settings.medium = 1;
        std::snprintf(core::Settings.backupPath.data(), core::Settings.backupPath.size(), "Work:Backups/set1");
        enter(mode);
        if (mode == 1)
            raw(keymap::RAWKEY_RETURN);  // Work taken whole
        said();
        EXPECT_TRUE(headless::dump_png(picture_path(name).string()));
        std::printf("picture: %s\n", picture_path(name).c_str());
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
    }
    engine::CurrentBackupJob = nullptr;
}

TEST_F(DeviceSelection, GhostingAndEnablingAgainLeavesTheWindowAsItWas)
{
    // Backup starts with entries in its list and restore with none, so both ways of enabling are
    // compared.
    for (exec::WORD mode : {1, 2}) {
        SCOPED_TRACE(mode);
        enter(mode);
        std::vector<graphics::Pixel> before;
        // The whole screen is compared, not only the window, so anything drawn outside it shows up
        // too.
        intuition::compose_screen(dsw->WScreen, before);
        windows::DisableDeviceSelection();
        windows::EnableDeviceSelection();
        std::vector<graphics::Pixel> after;
        intuition::compose_screen(dsw->WScreen, after);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i]) {
                // Only the first five differences are reported one by one, while all are counted.
                // The index runs row by row: on a screen 640 wide, 1285 is pixel 5,2.
                if (differing < 5)
                    ADD_FAILURE() << "pixel " << i % dsw->WScreen->Width << "," << i / dsw->WScreen->Width;
                ++differing;
            }
        EXPECT_EQ(differing, 0u);
        windows::CloseDeviceSelectionWindow();
        gui::ResetToStartPanel();
    }
}
