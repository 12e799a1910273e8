// The backup settings window and its packer choice panel headless: every
// gadget changed and Ok, then the packed settings record against golden
// offsets; the inverted hard-link flags by table; the window without the
// XPK layer; a settings load while the panel is up; the panel's list and
// efficiency keys at their ends, a missing packer, an XPK failure, the one
// cipher; and pictures of both faces.
#include "settings/backup_settings_window.h"

#include <gtest/gtest.h>

#include <cstring>

#include "settings/packer_choice.h"
#include "tests/settings/settings_window_fixture.h"

namespace {

using settings_window_fixture::changed_bytes;
using settings_window_fixture::SettingsWindowTest;

// Opens the window by its menu key and makes it the one that the inherited helpers act on. The
// texts in core::Settings are what Ok has stored; backup_method_shown gives the window's working
// text, which can differ until then.
class BackupSettings : public SettingsWindowTest {
public:
    void open()
    {
        menu_key('k');
        use(settings::backup_settings_window());
    }
    void set_entry(std::size_t i, const char* text)
    {
        // Clears the whole field first, so that no tail of a longer earlier text remains behind
        // the new one. The copy is not bounded, so the text must fit the field with its
        // terminator.
        core::Settings.xpkMethods[i].fill('\0');
        std::strcpy(core::Settings.xpkMethods[i].data(), text);
    }
    std::string entry(std::size_t i) { return core::Settings.xpkMethods[i].data(); }
};

// A stand-in for the XPK layer's query that fails the packers query.
exec::LONG failing_query(const exec::TagItem* tags)
{
    // Fails just the query for the list of packers and passes other queries on, so the window can
    // still open normally.
    if (exec::FindTagItem(xpk::XPK_PackersQuery, tags))
        return xpk::XPKERR_NOMEM;
    return xpk::XpkQuery(tags);
}

}  // namespace

// Drives mouse and keys through the window and the panel, then compares the bytes of the packed
// record that differ from the starting one. A gadget that writes to a wrong place shows up as an
// extra byte.
TEST_F(BackupSettings, EveryGadgetChangedThenOkPacksAtTheRecordsOffsets)
{
    open();
    EXPECT_STREQ(w->Title, "Brisolk backup settings");
    EXPECT_EQ(w->Width - w->BorderLeft - w->BorderRight, 632);
    EXPECT_EQ(w->Height - w->BorderTop - w->BorderBottom, 185);
    choose(settings::kGadgetCompression, 3, 4);
    for (exec::UWORD id : {settings::kGadgetAskName, settings::kGadgetDosDiskCheck, settings::kGadgetBackupDiskCheck,
                           settings::kGadgetArchiveFlags, settings::kGadgetSaveLinkedDirs,
                           settings::kGadgetSaveLinkedFiles})
        click_on(id);
    // Entry 1: GZIP from the list, ten steps of efficiency by its key.
    click_on(settings::kGadgetChangeFirst);
    ASSERT_TRUE(settings::packer_panel_shown());
    EXPECT_EQ(settings::packer_panel_packer(), "FAST");
    EXPECT_EQ(settings::packer_panel_efficiency(), 50);
    intuition::Gadget* list = at(settings::kGadgetPackerList);
    ASSERT_NE(list, nullptr);
    // The y position is a 2-pixel inset, three rows of 9 pixels and 4 pixels into the next row: 2
    // + 27 + 4 = 33, which falls in the row with index 3.
    click_on(settings::kGadgetPackerList, 10, 2 + 3 * 9 + 4);  // the fourth row
    EXPECT_EQ(settings::packer_panel_packer(), "GZIP");
    // Each key press is one step, so ten of them take the efficiency from 50 to 60.
    for (int i = 0; i < 10; ++i)
        key('e');
    // The panel is up, so this Ok closes the panel and puts its choice into the window's working
    // entry. The same gadget id clicked further down closes the window and stores the settings.
    click_on(settings::kFamilyOk);
    EXPECT_FALSE(settings::packer_panel_shown());
    EXPECT_EQ(settings::backup_method_shown(1), "GZIP.60");
    // Entry 2 by its key: the next packer, one efficiency less.
    key('a');
    ASSERT_TRUE(settings::packer_panel_shown());
    key('v');
    shift_key('e');
    key('o');
    // The entry started at efficiency 100, and one step down gives 99.
    EXPECT_EQ(settings::backup_method_shown(2), "NUKE.99");
    // Entry 3: moved, then cancelled.
    key('n');
    key('v');
    key('e');
    key('c');
    // Cancel in the panel drops the moves made there and leaves the window open with the entry as
    // it was, so entry 3 adds nothing to the expected bytes.
    EXPECT_EQ(settings::backup_method_shown(3), "NUKE.100");
    click_on(settings::kFamilyOk);
    EXPECT_EQ(settings::backup_settings_window(), nullptr);
    EXPECT_TRUE(core::SettingsChanged);

    // Bytes that happen to keep their value are absent: "FAST.50" and "GZIP.60" share the dot at
    // 483 and the 0 at 485. Entry 2 starts 15 bytes after entry 1, and its byte 501 becomes zero
    // because "99" is one digit shorter than "100".
    const std::map<std::size_t, std::uint8_t> expected = {
        {463, 3},                                                  // CompressionMode
        {479, 'G'}, {480, 'Z'}, {481, 'I'}, {482, 'P'}, {484, '6'},  // entry 1 "GZIP.60"
        {494, 'N'}, {495, 'U'}, {496, 'K'}, {497, 'E'}, {499, '9'}, {500, '9'}, {501, 0},  // entry 2 "NUKE.99"
        {541, 0}, {543, 0}, {545, 0}, {549, 0},                    // the four options off
        {1109, 1}, {1111, 1},                                      // hard links followed: stored inverted
    };
    EXPECT_EQ(changed_bytes(), expected);
}

// A stored 0 shows as a ticked box and a stored 1 as an empty one. Opening and pressing Ok without
// a click must leave the stored value alone, so the inversion has to be applied both on reading
// and on writing.
TEST_F(BackupSettings, TheHardLinkFlagsAreStoredInverted)
{
    struct Case {
        exec::UWORD stored;  // at 1108 / 1110
        bool ticked;         // as the box shows it
        bool click;
        exec::UWORD after;
    };
    const Case cases[] = {{0, true, false, 0}, {0, true, true, 1}, {1, false, false, 1}, {1, false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << (c.click ? " clicked" : ""));
        // Both flags get the same value, so one row covers both boxes: the directories box is
        // clicked with the mouse, the files box by its key.
        core::Settings.saveLinkedDirectories = c.stored;
        core::Settings.saveLinkedFiles = c.stored;
        open();
        EXPECT_EQ(ticked(settings::kGadgetSaveLinkedDirs), c.ticked);
        EXPECT_EQ(ticked(settings::kGadgetSaveLinkedFiles), c.ticked);
        if (c.click) {
            click_on(settings::kGadgetSaveLinkedDirs);
            key('l');  // Save H_L'ed files
        }
        key('o');
        EXPECT_EQ(core::Settings.saveLinkedDirectories, c.after);
        EXPECT_EQ(core::Settings.saveLinkedFiles, c.after);
    }
}

// The mode shown and the mode stored differ here: the gadget shows 0 while the setting is 2, and
// Ok must not write the shown value back.
TEST_F(BackupSettings, WithoutXpkCompressionIsShownOffAndStoredUnchanged)
{
    gui::XpkAvailable = false;
    core::Settings.compressionMode = 2;
    open();
    EXPECT_EQ(value(settings::kGadgetCompression, gadtools::GTMX_Active), 0u);
    EXPECT_TRUE(off(settings::kGadgetCompression));
    for (exec::UWORD i = 0; i < 4; ++i)
        EXPECT_TRUE(off(static_cast<exec::UWORD>(settings::kGadgetChangeFirst + i)));
    // Tries the disabled gadgets by mouse and by key, since a key press could otherwise reach the
    // action without passing the gadget's disabled state.
    choose(settings::kGadgetCompression, 1, 4);
    key('f');  // the Fast choice's key
    key('h');  // Change 1's key
    click_on(settings::kGadgetChangeFirst);
    EXPECT_FALSE(settings::packer_panel_shown());
    key('e');  // DOS-disk check: the options stay usable
    EXPECT_FALSE(ticked(settings::kGadgetDosDiskCheck));
    key('o');
    EXPECT_EQ(core::Settings.compressionMode, 2);
    EXPECT_EQ(core::Settings.dosDiskCheck, 0);
}

// Two sources compete for entry 1: the loaded BZP2.20 and the choice open in the panel. The load
// replaces the working values at once, and the panel's later Ok writes its own NUKE and 50 over
// entry 1 only.
TEST_F(BackupSettings, ASettingsLoadWhileThePanelIsUpUpdatesTheWorkingEntries)
{
    open();
    click_on(settings::kGadgetChangeFirst);
    ASSERT_TRUE(settings::packer_panel_shown());
    key('v');  // FAST -> NUKE
    core::SettingsValues loaded;
    std::strcpy(loaded.xpkMethods[1].data(), "BZP2.20");
    std::strcpy(loaded.xpkMethods[2].data(), "GZIP.10");
    loaded.dosDiskCheck = 0;
    core::SettingsRecord record;
    // The values travel through the packed record, so the load takes the route of ApplySettings
    // instead of a direct assignment.
    core::encode_settings_record(loaded, core::StreamerSettings{}, &record);
    ASSERT_TRUE(core::ApplySettings(&record));
    EXPECT_TRUE(settings::packer_panel_shown());
    EXPECT_EQ(settings::backup_working_values().methods[2], "GZIP.10");
    EXPECT_EQ(settings::packer_panel_packer(), "NUKE") << "the panel keeps its choice";
    key('o');  // the panel's Ok writes over the entry it edits
    EXPECT_EQ(settings::backup_method_shown(1), "NUKE.50");
    EXPECT_EQ(settings::backup_method_shown(2), "GZIP.10");
    EXPECT_FALSE(ticked(settings::kGadgetDosDiskCheck));
    // With the panel closed, this second Ok belongs to the window and moves the working values
    // into core::Settings.
    key('o');
    EXPECT_EQ(entry(1), "NUKE.50");
    EXPECT_EQ(entry(2), "GZIP.10");
}

// The panel's Ok changes working values alone, so leaving the window by Cancel or by its close
// gadget must undo that too. The second pass relies on the first having left the settings
// untouched.
TEST_F(BackupSettings, CancelAfterThePanelDropsEverything)
{
    for (const bool closeGadget : {false, true}) {
        SCOPED_TRACE(closeGadget ? "close gadget" : "Cancel");
        open();
        key('h');
        key('v');
        key('o');
        EXPECT_EQ(settings::backup_method_shown(1), "NUKE.50");
        key('w');
        if (closeGadget)
            close_gadget();
        else
            key('c');
        EXPECT_EQ(settings::backup_settings_window(), nullptr);
        EXPECT_EQ(entry(1), "FAST.50");
        EXPECT_EQ(core::Settings.askNameAndPassword, 1);
        EXPECT_FALSE(core::SettingsChanged);
    }
}

// Starts close to the upper end to reach it quickly: 98 plus five steps must stop at 100. The 105
// steps down are more than the whole range, so a missing lower limit would show as a negative
// efficiency.
TEST_F(BackupSettings, ThePanelsKeysStopAtTheEnds)
{
    set_entry(1, "BZP2.98");
    open();
    key('h');
    EXPECT_EQ(settings::packer_panel_packer(), "BZP2");
    for (int i = 0; i < 5; ++i)
        key('e');
    EXPECT_EQ(settings::packer_panel_efficiency(), 100);
    key('v');
    EXPECT_EQ(settings::packer_panel_packer(), "BZP2") << "the last packer";
    for (int i = 0; i < 105; ++i)
        shift_key('e');
    EXPECT_EQ(settings::packer_panel_efficiency(), 0);
    for (int i = 0; i < 6; ++i)
        shift_key('v');
    EXPECT_EQ(settings::packer_panel_selected(), 0);
    EXPECT_EQ(settings::packer_panel_packer(), "NONE");
    key('o');
    // The efficiency is written for NONE as well, so the entry keeps its name-dot-number form.
    EXPECT_EQ(settings::backup_method_shown(1), "NONE.0");
}

// Taking an entry apart for the panel and joining it again must give the same text.
TEST_F(BackupSettings, OkWithoutTouchingWritesTheEntryAgain)
{
    open();
    key('h');
    key('o');
    EXPECT_EQ(settings::backup_method_shown(1), "FAST.50");
    key('o');
    EXPECT_EQ(entry(1), "FAST.50");
}

// An unknown packer with a readable number keeps that number, so XXXX.70 starts at 70. A malformed
// entry, or an efficiency above 100, falls back to 50. A bare name such as FAST is accepted
// without a note and gets 50.
TEST_F(BackupSettings, AnEntryThatIsNoPackerOfTheLayerStartsAtTheFirstAndSaysSo)
{
    struct Case {
        const char* entry;
        const char* said;
        exec::LONG efficiency;
    };
    const Case cases[] = {
        {"XXXX.70", "is not installed", 70},
        {"FAST.", "is not valid", 50},
        {"FA", "is not valid", 50},
        {"", "is not valid", 50},
        {"FAST.200", "is not valid", 50},
        {"FAST", nullptr, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        set_entry(3, c.entry);
        open();
        // Throws away what was said so far, so that the notes read below come from opening the
        // panel.
        said();
        key('n');  // Cha_nge: entry 3
        ASSERT_TRUE(settings::packer_panel_shown());
        const std::vector<std::string> notes = said();
        if (c.said) {
            // Must be an ASSERT, because the next line reads the first note.
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(c.said), std::string::npos) << notes[0];
            EXPECT_EQ(settings::packer_panel_selected(), 0);
        } else {
            EXPECT_TRUE(notes.empty());
            EXPECT_EQ(settings::packer_panel_packer(), "FAST");
        }
        EXPECT_EQ(settings::packer_panel_efficiency(), c.efficiency);
        key('c');
        // Closes the window so that the next row opens a new one, which reads the entry set for
        // that row.
        settings::CloseBackupSettingsWindow();
    }
}

// The list of packers is asked for when the panel is opened, so the failure appears at the Change
// key and not when the window opens.
TEST_F(BackupSettings, AnXpkFailureIsSaidAndTheWindowStaysAsItWas)
{
    settings::set_xpk_query(failing_query);
    open();
    said();
    key('h');
    // The normal query is put back before the first check, so that a failing ASSERT cannot leave
    // the replacement in place for later tests.
    settings::set_xpk_query(nullptr);
    EXPECT_FALSE(settings::packer_panel_shown());
    const std::vector<std::string> notes = said();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "XPK.library routine failed.\nError code: -7");
    EXPECT_NE(at(settings::kGadgetCompression), nullptr);
}

TEST_F(BackupSettings, TheEncryptionEntryOffersTheOneCipherTheLayerHas)
{
    set_entry(4, "FEAL.8");  // an old settings file's cipher, which the layer refuses
    open();
    // The replacement is already visible in the window before the panel has been opened; the
    // stored text changes with the window's Ok at the end.
    EXPECT_EQ(settings::backup_method_shown(4), "BRSK.100");
    key('g');  // Chan_ge: entry 4
    ASSERT_TRUE(settings::packer_panel_shown());
    EXPECT_EQ(settings::packer_panel_packer(), "BRSK");
    EXPECT_TRUE(off(settings::kGadgetEfficiency)) << "a cipher has no efficiency to choose";
    key('v');
    EXPECT_EQ(settings::packer_panel_packer(), "BRSK") << "the only one";
    dump("backup_settings_cipher.png");
    key('o');
    key('o');
    EXPECT_EQ(entry(4), "BRSK.100");
}

// Choosing the menu item again must return the same window without reading the settings anew, or
// the unsaved changes would be lost. The stored mode is still 1 while the working one is 0.
TEST_F(BackupSettings, ShowOnAnOpenWindowKeepsItsWorkingValues)
{
    open();
    key('w');
    choose(settings::kGadgetCompression, 0, 4);
    menu_key('k');
    EXPECT_EQ(settings::backup_settings_window(), w);
    EXPECT_FALSE(ticked(settings::kGadgetAskName));
    EXPECT_EQ(settings::backup_working_values().compressionMode, 0);
    EXPECT_EQ(core::Settings.compressionMode, 1);
}

TEST_F(BackupSettings, Pictures)
{
    open();
    // The frames: the compression frame's recessed outer bevel and its
    // caption above it, in the highlight-text pen.
    const exec::LONG x = w->LeftEdge + w->BorderLeft + 6;
    const exec::LONG y = w->TopEdge + w->BorderTop + 20;
    // Compares a point on the bevel with one 4 pixels below it, inside the frame. Without the line
    // both would be plain background of the same colour.
    EXPECT_NE(headless::pixel(x + 10, y), headless::pixel(x + 10, y + 4)) << "the frame's top line";
    dump("backup_settings.png");
    key('h');
    key('v');
    dump("backup_settings_packer.png");
}

TEST_F(BackupSettings, DraggingTheEfficiencySliderFollowsTheMouse)
{
    open();
    key('h');
    intuition::Gadget* slider = at(settings::kGadgetEfficiency);
    ASSERT_NE(slider, nullptr);
    // The knob of level 50 in its 2-pixel inset track, a 6-pixel knob.
    const exec::LONG room = slider->Width - 4 - 6;
    // Aims at the middle of the knob: the inset, half of the travel for level 50, and 3 pixels for
    // half the knob. Pressing beside the knob would not start a drag.
    const exec::LONG x = w->LeftEdge + slider->LeftEdge + 2 + room * 50 / 100 + 3;
    const exec::LONG y = w->TopEdge + slider->TopEdge + slider->Height / 2;
    headless::press_left(x, y);
    pass();
    // A quarter of the travel is 25 levels, so the level goes from 50 to 75.
    headless::move_mouse(x + room / 4, y);
    pass();
    EXPECT_EQ(settings::packer_panel_efficiency(), 75) << "taken while the mouse moves";
    headless::release_left(x + room / 4, y);
    pass();
    key('o');
    EXPECT_EQ(settings::backup_method_shown(1), "FAST.75");
}
