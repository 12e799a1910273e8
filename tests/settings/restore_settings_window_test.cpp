// The restore settings window headless: the gadgets and Ok against the
// record's offsets; Ok and Cancel for the waiting Writer answer it once and
// leave the settings unchanged-flag alone; after the run has ended they
// answer nothing; the rebuild box during a run; a settings load.
#include "settings/restore_settings_window.h"

#include <gtest/gtest.h>

#include "selection/selection_ui.h"
#include "tests/settings/settings_window_fixture.h"

namespace {

using settings_window_fixture::changed_bytes;
using settings_window_fixture::SettingsWindowTest;

// Counts the answers sent to the Writer. The callback holds a pointer to this fixture, and the
// base TearDown takes it out before the fixture is destroyed.
class RestoreSettings : public SettingsWindowTest {
public:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        settings::set_send_continue_to_writer([this] { ++answers; });
    }
    void TearDown() override
    {
        // The flag is global and one test turns it on, so it is cleared here even when that test
        // stops early.
        selection::DeviceSelection.operationWindowOpen = false;
        SettingsWindowTest::TearDown();
    }
    // Opens the window as the menu does and makes it the one that the fixture's clicks and gadget
    // queries work on.
    void open()
    {
        menu_key('e');
        use(settings::restore_settings_window());
    }
    void open_for_writer()
    {
        settings::ShowRestoreSettingsForWriter();
        // No key is pressed here, so the pass that menu_key makes by itself has to be made before
        // the window is fetched.
        pass();
        use(settings::restore_settings_window());
    }
    int answers = 0;
};

}  // namespace

TEST_F(RestoreSettings, GadgetsThenOkPackAtTheRecordsOffsets)
{
    open();
    EXPECT_STREQ(w->Title, "Brisolk restore settings");
    EXPECT_EQ(w->Width - w->BorderLeft - w->BorderRight, 400);
    EXPECT_EQ(w->Height - w->BorderTop - w->BorderBottom, 155);
    choose(settings::kGadgetRestorePolicy, 4, 6);
    // The click shows in the working value at once, while the setting itself waits for Ok.
    EXPECT_EQ(settings::restore_working_policy(), 4);
    click_on(settings::kGadgetRebuild);
    click_on(settings::kFamilyOk);
    EXPECT_EQ(settings::restore_settings_window(), nullptr);
    EXPECT_TRUE(core::SettingsChanged);
    EXPECT_EQ(answers, 0);
    // The map must match completely: policy 4 at offset 546, and the rebuild box, ticked by
    // default, now 0 at 551. Any other byte that changed would fail the test.
    const std::map<std::size_t, std::uint8_t> expected = {{546, 4}, {551, 0}};
    EXPECT_EQ(changed_bytes(), expected);
}

TEST_F(RestoreSettings, EveryPolicyByItsKey)
{
    // The keys stand in the order of the policy values, so the index is also the expected value:
    // 'e' at index 3 must select 3. Ok closes the window, so each round opens it again.
    const char keys[] = {'a', 'k', 'r', 'e', 'm', 's'};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i]);
        open();
        key(keys[i]);
        EXPECT_EQ(value(settings::kGadgetRestorePolicy, gadtools::GTMX_Active), i);
        key('o');
        EXPECT_EQ(core::Settings.restorePolicy, i);
    }
}

TEST_F(RestoreSettings, ForTheWriterOkAndCancelAnswerItOnce)
{
    struct Case {
        const char* what;
        char key;       // 0: the close gadget
        bool menuToo;   // the menu shows the window again while it serves the Writer
        // The key 'r' picks policy 2 in each row. Ok stores it, while Cancel and the close gadget
        // leave the 0 set before.
        int policy;     // the settings' afterwards
    };
    const Case cases[] = {
        {"Ok", 'o', false, 2},
        {"Cancel", 'c', false, 0},
        {"close gadget", 0, false, 0},
        {"Ok after a menu call", 'o', true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture and the global settings, so the count, the policy and the
        // changed flag start afresh for each.
        answers = 0;
        core::Settings.restorePolicy = 0;
        core::SettingsChanged = false;
        open_for_writer();
        EXPECT_TRUE(settings::restore_settings_for_writer());
        key('r');
        if (c.menuToo) {
            menu_key('e');
            // The menu must bring back the same window and must not take it from the Writer, or
            // the Ok that follows would send no answer.
            EXPECT_EQ(settings::restore_settings_window(), w);
            EXPECT_TRUE(settings::restore_settings_for_writer());
        }
        if (c.key)
            key(c.key);
        else
            close_gadget();
        EXPECT_EQ(settings::restore_settings_window(), nullptr);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(core::Settings.restorePolicy, c.policy);
        EXPECT_FALSE(core::SettingsChanged) << "a change for the Writer is not one to save";
        // The window is already closed here. Calling both handlers directly shows that the answer
        // was used up by the first close.
        settings::ApplyRestoreSettings();
        settings::CancelRestoreSettings();
        EXPECT_EQ(answers, 1) << "answered once";
    }
}

// The Writer's request takes over the open window and opens no second one, so the Ok that follows
// is an answer.
TEST_F(RestoreSettings, AWindowOpenFromTheMenuBecomesTheWritersWhenItAsks)
{
    open();
    EXPECT_FALSE(settings::restore_settings_for_writer());
    settings::ShowRestoreSettingsForWriter();
    pass();
    EXPECT_EQ(settings::restore_settings_window(), w);
    key('o');
    EXPECT_EQ(answers, 1);
    // The next menu call is the menu's own again.
    open();
    key('o');
    EXPECT_EQ(answers, 1);
    // No gadget is touched in the second round, yet Ok from the menu marks the settings as
    // changed, which Ok for the Writer does not.
    EXPECT_TRUE(core::SettingsChanged);
}

TEST_F(RestoreSettings, AfterTheRunHasEndedNothingIsAnswered)
{
    open_for_writer();
    // Policy 1 is picked but not confirmed, so the 0 checked below shows that the late Apply
    // stored nothing.
    key('k');
    settings::WithdrawRestoreSettingsForWriter();
    EXPECT_EQ(settings::restore_settings_window(), nullptr) << "the window goes with the run";
    settings::ApplyRestoreSettings();
    settings::CancelRestoreSettings();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(core::Settings.restorePolicy, 0);
    // A window of the menu is not the run's: it stays.
    open();
    settings::WithdrawRestoreSettingsForWriter();
    EXPECT_NE(settings::restore_settings_window(), nullptr);
}

TEST_F(RestoreSettings, TheRebuildBoxIsOffDuringARun)
{
    // Set before the window opens, and cleared again before the second opening, which then has the
    // box enabled.
    selection::DeviceSelection.operationWindowOpen = true;
    open_for_writer();
    EXPECT_TRUE(off(settings::kGadgetRebuild));
    // The key must be ignored like a click on the disabled box, so the working value stays true.
    // The policy can still be changed during the run: 'm' and Ok store 4.
    key('d');
    EXPECT_TRUE(settings::restore_working_rebuild());
    key('m');
    key('o');
    EXPECT_EQ(core::Settings.restorePolicy, 4);
    EXPECT_EQ(core::Settings.rebuildDirectories, 1);
    selection::DeviceSelection.operationWindowOpen = false;
    open();
    EXPECT_FALSE(off(settings::kGadgetRebuild));
    key('d');
    key('o');
    EXPECT_EQ(core::Settings.rebuildDirectories, 0);
}

TEST_F(RestoreSettings, ASettingsLoadSetsBothGadgets)
{
    open();
    // Leaves policy 5 unconfirmed in the window. The load must replace it with 3, and the Ok at
    // the end must store that 3 and not the earlier choice.
    key('s');
    core::SettingsValues loaded;
    loaded.restorePolicy = 3;
    loaded.rebuildDirectories = 0;
    core::SettingsRecord record;
    // The values are encoded into a record first, so the load is given the packed form and not the
    // plain structure.
    core::encode_settings_record(loaded, core::StreamerSettings{}, &record);
    ASSERT_TRUE(core::ApplySettings(&record));
    EXPECT_EQ(value(settings::kGadgetRestorePolicy, gadtools::GTMX_Active), 3u);
    EXPECT_FALSE(ticked(settings::kGadgetRebuild));
    dump("restore_settings.png");
    key('o');
    EXPECT_EQ(core::Settings.restorePolicy, 3);
}
