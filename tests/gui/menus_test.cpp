// The menu strip: its table, the enabling of each entry by the program's
// state, the refusal of the list commands while a run or a scan is active,
// multi-select picks, and the quit command.
#include "gui/menus.h"

#include <gtest/gtest.h>

#include <string>

#include "core/indexed_list.h"
#include "gui/later_windows.h"
#include "selection/scanner.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/gui/shell_fixture.h"

namespace {

using gui::MenuCommand;
using shell_fixture::seen;

// The strip's number of an item: menu m, item i.
exec::UWORD item_number(const intuition::Menu* strip, MenuCommand command)
{
    // Returns the packed number that a menu event would carry for the command, found by walking
    // the strip and counting positions.
    exec::UWORD m = 0;
    for (const intuition::Menu* menu = strip; menu; menu = menu->NextMenu, ++m) {
        exec::UWORD i = 0;
        // Bars are skipped as matches but still counted, because a menu number holds the position
        // in the linked list. In a menu of item, bar, item the last one is number 2, not 1.
        for (const intuition::MenuItem* item = menu->FirstItem; item; item = item->NextItem, ++i)
            if (!item->bar && item->UserData == reinterpret_cast<exec::APTR>(static_cast<std::uintptr_t>(command)))
                return intuition::FULLMENUNUM(m, i, intuition::NOSUB);
    }
    // MENUNULL stands for no item, and it is also the value that ends a chain of picks.
    return intuition::MENUNULL;
}

class Menus : public shell_fixture::ShellTest {
protected:
    // The volume lists point at locals of the test body, which are gone by now, so the pointers
    // are cleared before the base class takes the shell down. The other globals go back to the
    // idle state the next test expects.
    void TearDown() override
    {
        selection::ScanningFlag = 0;
        selection::DeviceSelection = selection::DeviceSelectionState{};
        selection::BackupVolumeList = nullptr;
        selection::RestoreVolumeList = nullptr;
        gui::reportMode = 1;
        ShellTest::TearDown();
    }
};

}  // namespace

TEST(MenuTable, LocalizedLabelsKeysAndBars)
{
    // The localized table is filled by this call, so it has to run before the table is read.
    gui::LocalizeNewMenu();
    const auto menu = gui::localized_new_menu();
    // The extra entry is the NM_END terminator, checked at the end of this test.
    EXPECT_EQ(menu.size(), gui::menu_table().size() + 1);
    EXPECT_STREQ(menu[0].nm_Label, "Project");
    EXPECT_STREQ(menu[1].nm_Label, "Backup...");
    EXPECT_STREQ(menu[1].nm_CommKey, "B");
    // NM_BARLABEL is a special pointer value and not a string. It is compared as a pointer, since
    // a string comparison would read through it.
    EXPECT_EQ(menu[4].nm_Label, gadtools::NM_BARLABEL);
    EXPECT_STREQ(menu[18].nm_Label, "Streamer tape / Removable medium...");
    EXPECT_EQ(menu.back().nm_Type, gadtools::NM_END);
}

TEST_F(Menus, StartPanelEnablingFollowsTheLists)
{
    // Both lists stay empty. The entries depend on whether a list exists, not on whether it holds
    // files.
    core::IndexedList backup;
    core::IndexedList restore;
    // The fields reports and lists are the expected states. The report entries need the list that
    // belongs to the mode, while clearing and deselecting need just one of the two lists. A backup
    // list in restore mode (2) therefore gives reports off and lists on.
    struct Case {
        const char* name;
        core::IndexedList* backupList;
        core::IndexedList* restoreList;
        exec::LONG mode;
        bool reports;
        bool lists;
    };
    const Case cases[] = {
        {"no lists", nullptr, nullptr, 1, false, false},
        {"backup list, backup mode", &backup, nullptr, 1, true, true},
        {"backup list, restore mode", &backup, nullptr, 2, false, true},
        {"restore list, compare mode", nullptr, &restore, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selection::BackupVolumeList = c.backupList;
        selection::RestoreVolumeList = c.restoreList;
        gui::reportMode = c.mode;
        // Start from everything off, as the device selection may leave it.
        for (const gui::MenuTableEntry& e : gui::menu_table())
            gui::SetMenuEntryEnabled(gui::MenuStrip, e.command, exec::FALSE);
        gui::SetMenuEntryEnabled(gui::MenuStrip, MenuCommand::None, exec::TRUE);
        // Since the entries were switched off before, those found on below were enabled by this
        // call and not left over from the previous case.
        gui::set_start_panel_menu_state(gui::MenuStrip);
        const intuition::Menu* strip = gui::MenuStrip;
        EXPECT_EQ(gui::menu_entry_enabled(strip, MenuCommand::ReportFileList), c.reports);
        EXPECT_EQ(gui::menu_entry_enabled(strip, MenuCommand::ReportErrorList), c.reports);
        EXPECT_EQ(gui::menu_entry_enabled(strip, MenuCommand::ClearFileLists), c.lists);
        EXPECT_EQ(gui::menu_entry_enabled(strip, MenuCommand::DeselectAllFiles), c.lists);
        // The record filter stays off in all four cases, whichever list exists. The three
        // operations in the loop below come back on even with no list at all.
        EXPECT_FALSE(gui::menu_entry_enabled(strip, MenuCommand::RecordFilter));
        for (MenuCommand op : {MenuCommand::Backup, MenuCommand::Restore, MenuCommand::Compare})
            EXPECT_TRUE(gui::menu_entry_enabled(strip, op));
    }
}

TEST_F(Menus, AMenuNumberGreysTheWholeMenuAndAnUnknownOneNothing)
{
    // Writes the flags of the whole strip into one string: a menu's flags and a colon, then its
    // items' flags with commas. Comparing two such strings shows a change in any entry, not just
    // in the one addressed.
    auto flags = [] {
        std::string all;
        for (const intuition::Menu* m = gui::MenuStrip; m; m = m->NextMenu) {
            all += std::to_string(m->Flags) + ":";
            for (const intuition::MenuItem* i = m->FirstItem; i; i = i->NextItem)
                all += std::to_string(i->Flags) + ",";
        }
        return all;
    };
    const std::string before = flags();
    gui::SetMenuEntryEnabled(gui::MenuStrip, 12, exec::FALSE);  // no entry carries 12
    EXPECT_EQ(flags(), before);

    gui::SetMenuEntryEnabled(gui::MenuStrip, MenuCommand::TapeMenu, exec::FALSE);
    // TapeMenu is the number of a menu title, not of an item. The same call therefore greys a
    // whole menu by the flag of the menu itself.
    EXPECT_FALSE(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::TapeMenu));
    // Its items keep their own flags; the menu as a whole is off.
    EXPECT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::RewindTape));
    gui::SetMenuEntryEnabled(gui::MenuStrip, MenuCommand::TapeMenu, exec::TRUE);
    // The full comparison proves that switching the menu off and on again left no trace in its
    // items or in the other menus.
    EXPECT_EQ(flags(), before);
}

TEST_F(Menus, ListCommandsAreRefusedWhileARunOrAScanIsActive)
{
    core::IndexedList backup;
    selection::BackupVolumeList = &backup;
    gui::set_start_panel_menu_state(gui::MenuStrip);
    // The entry must be enabled at the start, or the refusals below would prove nothing about the
    // check inside the command.
    ASSERT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, MenuCommand::ClearFileLists));
    // One field is set per case, so each of the three conditions has to refuse by itself. A
    // running restore is expressed through operationWindowOpen.
    struct Case {
        const char* name;
        bool scanning;
        bool backupRunning;
        bool restoreRunning;
    };
    const Case cases[] = {
        {"scan", true, false, false},
        {"backup", false, true, false},
        {"restore", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selection::ScanningFlag = c.scanning ? 1 : 0;
        selection::DeviceSelection.backupRunning = c.backupRunning;
        selection::DeviceSelection.operationWindowOpen = c.restoreRunning;
        for (MenuCommand command : {MenuCommand::ClearFileLists, MenuCommand::DeselectAllFiles}) {
            seen.clear();
            // The beep counter runs on through the test, so the value before the command is kept
            // and a higher one is expected. A refusal beeps and opens no requester.
            const exec::ULONG beeps = intuition::beep_count();
            gui::run_menu_command(command);  // the entry shows enabled, the command still refuses
            EXPECT_TRUE(seen.empty());
            EXPECT_GT(intuition::beep_count(), beeps);
            EXPECT_EQ(selection::BackupVolumeList, &backup);
        }
    }
    // Idle again: the question comes, and Cancel leaves the lists alone.
    selection::ScanningFlag = 0;
    selection::DeviceSelection = selection::DeviceSelectionState{};
    seen.clear();
    // The shell fixture presses this key when a requester opens. Esc picks the rightmost button,
    // here Cancel.
    shell_fixture::answerKey = keymap::RAWKEY_ESC;
    gui::run_menu_command(MenuCommand::ClearFileLists);
    ASSERT_EQ(seen.size(), 1u);
    // The shortcut of Clear is its second letter, because C already belongs to Cancel.
    EXPECT_EQ(seen[0].buttons, "C_lear|_Cancel");
    EXPECT_EQ(selection::BackupVolumeList, &backup);
}

TEST_F(Menus, OneMenuEventRunsEveryPickedItemInOrder)
{
    intuition::Menu* strip = gui::MenuStrip;
    const exec::UWORD backup = item_number(strip, MenuCommand::Backup);
    const exec::UWORD global = item_number(strip, MenuCommand::GlobalSettings);
    const exec::UWORD erase = item_number(strip, MenuCommand::EraseTape);
    // A multi-select pick is a chain: the event carries the first number, and each item's
    // NextSelect holds the number of the next. Here it runs from backup over global settings to
    // erase.
    intuition::ItemAddress(strip, backup)->NextSelect = global;
    intuition::ItemAddress(strip, global)->NextSelect = erase;
    // MENUNULL ends the chain. Without it the handler would go on to whatever number the item held
    // before.
    intuition::ItemAddress(strip, erase)->NextSelect = intuition::MENUNULL;
    gui::HandleMenuPick(backup);
    // Each command puts up one requester, so the order of the texts is the order in which the
    // picks ran.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].text.find("device selection"), std::string::npos);
    EXPECT_NE(seen[1].text.find("global settings"), std::string::npos);
    // The erase tool itself: no streamer unit can be opened here.
    EXPECT_NE(seen[2].text.find("unit"), std::string::npos) << seen[2].text;
    // The device selection's stand-in gave the window back.
    EXPECT_EQ(gui::start_panel_window(), window);
}

TEST_F(Menus, EveryCommandOfALaterWindowAnswersWithANote)
{
    const MenuCommand commands[] = {
        MenuCommand::RecordFilter,   MenuCommand::ReportFileList,   MenuCommand::ReportErrorList,
        MenuCommand::GlobalSettings, MenuCommand::BackupSettings,   MenuCommand::RestoreSettings,
        MenuCommand::StreamerSettings,
    };
    for (MenuCommand command : commands) {
        SCOPED_TRACE(static_cast<int>(command));
        // The record is emptied for each command, so a count of 1 means exactly one note from this
        // command and no second requester behind it.
        seen.clear();
        gui::run_menu_command(command);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find("not available"), std::string::npos);
    }
}

TEST_F(Menus, EveryTapeToolAnswersWithItsOwnRequester)
{
    // No streamer unit can be opened here: each tool that opens it says so;
    // the rebuild, which starts the run control's scan, says that is not there yet.
    const MenuCommand tools[] = {MenuCommand::RewindTape, MenuCommand::RetensionTape, MenuCommand::EjectTape,
                                 MenuCommand::ShowTapeContents, MenuCommand::EraseTape};
    for (MenuCommand command : tools) {
        SCOPED_TRACE(static_cast<int>(command));
        seen.clear();
        gui::run_menu_command(command);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find("Error opening"), std::string::npos) << seen[0].text;
    }
    seen.clear();
    // The rebuild stands apart from the loop because its answer has a different text.
    gui::run_menu_command(MenuCommand::RebuildTapeIndex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("not available"), std::string::npos);
}

TEST_F(Menus, QuitAsksOnlyWhenSettingsChanged)
{
    // Each case gives the state of the settings, the answer the question would get, and the
    // QuitFlag expected afterwards. In the first case the answer is a filler: no question may
    // come, and the count of calls proves it.
    struct Case {
        bool changed;
        exec::LONG answer;  // of the settings question
        exec::UWORD quit;
    };
    const Case cases[] = {
        {false, -9, 1},  // no question
        {true, 2, 1},    // Quit without save
        {true, 0, 0},    // Cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        core::SettingsChanged = c.changed;
        int asked = 0;
        core::SettingsUi ui;
        // Stands in for the settings requester. It counts the calls, checks that the right
        // question is asked and returns the answer of the case. It holds references to locals of
        // this loop pass, so it must not be used after the pass ends.
        ui.show_requester = [&](exec::ULONG kind, exec::LONG, const char*, const char*, const char*) {
            ++asked;
            EXPECT_EQ(kind, core::kRequesterQuitQuestion);
            return c.answer;
        };
        core::set_settings_ui(ui);
        // An earlier case may have left the flag at 1, which would hide a Quit that does nothing.
        gui::QuitFlag = 0;
        gui::run_menu_command(MenuCommand::Quit);
        EXPECT_EQ(gui::QuitFlag, c.quit);
        EXPECT_EQ(asked, c.changed ? 1 : 0);
    }
    // Removes the callbacks, whose captured locals no longer exist, before another test can reach
    // them.
    core::set_settings_ui({});
    core::SettingsChanged = false;
}
