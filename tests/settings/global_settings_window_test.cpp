// The global settings window headless: every gadget changed and Ok, then
// the packed settings record against golden offsets; the maximum buffer
// level, the priority parsing and the reopen predicate by table; a level
// of -1 and a level above today's maximum; the public screen's gadgets;
// a settings load while it is open; and a picture.
#include "settings/global_settings_window.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/bigsize.h"
#include "tests/settings/settings_window_fixture.h"

namespace {

using settings_window_fixture::changed_bytes;
using settings_window_fixture::SettingsWindowTest;

// A largest free block that gives maximum level 30.
constexpr exec::ULONG kLargest = settings::kBufferBaseBytes + 28 * settings::kBufferLevelBytes;

// Fixes the size of the largest free block, so the maximum buffer level is 30 on each machine that
// runs the tests.
class GlobalSettings : public SettingsWindowTest {
public:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        settings::set_largest_free_block(kLargest);
    }
    void open()
    {
        menu_key('m');
        use(settings::global_settings_window());
    }
    // Activates the field by its key, removes one character and types the text. This suits a field
    // that holds a single digit; longer contents would be left in part before the new text. Return
    // finishes the input.
    void type_into(char fieldKey, const std::string& text)
    {
        key(fieldKey);
        raw(keymap::RAWKEY_BACKSPACE);  // the field's "0"
        headless::type_text(text);
        raw(keymap::RAWKEY_RETURN);
    }
    exec::LONG level() { return static_cast<exec::LONG>(value(settings::kGadgetBufferSize, gadtools::GTSL_Level)); }
};

}  // namespace

// Up to the base of 307200 bytes the level is 2, and each full 40960 bytes above it adds one. A
// remainder does not count: 40959 bytes more still give 2, 40960 give 3, and 28 steps give 30. The
// largest value would reach 104852 by this sum and is capped.
TEST(GlobalSettingsArithmetic, TheMaximumBufferLevel)
{
    struct Case {
        exec::ULONG largest;
        exec::LONG level;
    };
    const Case cases[] = {
        {0, 2},
        {307200, 2},
        {307201, 2},
        {307200 + 40959, 2},
        {307200 + 40960, 3},
        {kLargest, 30},
        {0xFFFFFFFFu, core::kBufferLevelMax},  // what the settings can hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.largest);
        EXPECT_EQ(settings::max_buffer_level(c.largest), c.level);
    }
}

// The accepted range is -128 to 0, so a positive number becomes 0 and -200 becomes -128. Cut down
// to 8 bits instead, 200 would turn into -56 and -200 into 56. Text without a number gives 0,
// leading blanks are skipped, and a number too long for an integer is clamped as well.
TEST(GlobalSettingsArithmetic, PrioritiesAreClampedNeverWrapped)
{
    struct Case {
        const char* text;
        int priority;
    };
    const Case cases[] = {
        {"0", 0},     {"-5", -5},     {"-128", -128}, {"-200", -128}, {"-999", -128},
        {"200", 0},   {"127", 0},     {"5", 0},       {"+3", 0},      {"", 0},
        {"x", 0},     {" -7", -7},    {"-", 0},       {"99999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings::parse_priority(c.text), c.priority);
    }
}

// Starts from working values equal to the settings, changes one field per row and asks whether the
// display has to be reopened. Screen size, depth and mode count even though the default settings
// use a public screen.
TEST(GlobalSettingsArithmetic, TheDisplayIsReopenedForScreenAndFontChangesOnly)
{
    const core::SettingsValues s;
    // Copies just the fields that matter for the display. The others keep their own defaults,
    // which the predicate must ignore.
    const auto working = [&s] {
        settings::GlobalWorkingValues w;
        w.usePublicScreen = s.usePublicScreen != 0;
        w.publicScreen = s.publicScreen;
        w.screenMode = s.screenMode;
        w.screenWidth = s.screenWidth;
        w.screenHeight = s.screenHeight;
        w.screenDepth = s.screenDepth;
        w.autoScroll = s.autoScroll;
        w.fontName = s.fontName;
        w.fontSize = s.fontSize;
        return w;
    };
    struct Case {
        const char* what;
        void (*change)(settings::GlobalWorkingValues&);
        bool reopen;
    };
    const Case cases[] = {
        {"nothing", [](settings::GlobalWorkingValues&) {}, false},
        {"public screen name", [](settings::GlobalWorkingValues& w) { std::strcpy(w.publicScreen.data(), "X"); }, true},
        {"screen width", [](settings::GlobalWorkingValues& w) { w.screenWidth = 800; }, true},
        {"screen height", [](settings::GlobalWorkingValues& w) { w.screenHeight = 600; }, true},
        {"screen depth", [](settings::GlobalWorkingValues& w) { w.screenDepth = 8; }, true},
        {"screen mode", [](settings::GlobalWorkingValues& w) { w.screenMode = 1; }, true},
        {"autoscroll", [](settings::GlobalWorkingValues& w) { w.autoScroll = 1; }, true},
        {"use public screen", [](settings::GlobalWorkingValues& w) { w.usePublicScreen = false; }, true},
        {"font name", [](settings::GlobalWorkingValues& w) { std::strcpy(w.fontName.data(), "topaz.font"); }, true},
        {"font size", [](settings::GlobalWorkingValues& w) { w.fontSize = 13; }, true},
        {"byte display", [](settings::GlobalWorkingValues& w) { w.sizeDisplay = 0; }, false},
        {"priorities", [](settings::GlobalWorkingValues& w) { w.priorities[1] = -3; }, false},
        {"buffer level", [](settings::GlobalWorkingValues& w) { w.bufferLevel = 7; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per row, so that a change from an earlier row cannot decide the result.
        settings::GlobalWorkingValues w = working();
        c.change(w);
        EXPECT_EQ(settings::display_must_reopen(w, s), c.reopen);
    }
}

// Changes the gadgets by mouse and keys and compares the bytes of the packed record that differ
// afterwards. Bytes that keep their value must be absent from the map.
TEST_F(GlobalSettings, EveryGadgetChangedThenOkPacksAtTheRecordsOffsets)
{
    // From the device selection: the display is not reopened there.
    enter(1);
    open();
    EXPECT_STREQ(w->Title, "Brisolk global settings");
    EXPECT_EQ(w->Width - w->BorderLeft - w->BorderRight, 560);
    // The public screen's name and the own screen's mode exclude each other: exactly one of the
    // two gadgets is usable, and the checkbox swaps them.
    EXPECT_FALSE(off(settings::kGadgetPublicScreen));
    EXPECT_TRUE(off(settings::kGadgetScreenMode));
    click_on(settings::kGadgetUsePublicScreen);
    EXPECT_TRUE(off(settings::kGadgetPublicScreen));
    EXPECT_FALSE(off(settings::kGadgetScreenMode));
    click_on(settings::kGadgetFlatTree);
    click_on(settings::kGadgetByteDisplay);
    click_on(settings::kGadgetFileSystem);
    click_on(settings::kGadgetPacketIo);
    click_on(settings::kGadgetAutoCompare);
    key('b');
    EXPECT_EQ(level(), 21);
    // Negative priorities are stored as signed bytes: -5 becomes 0xFB and -12 becomes 0xF4. The
    // clamped 200 equals the 0 already stored and so adds no byte to the map.
    type_into('h', "-5");
    type_into('a', "200");  // clamped to 0: unchanged
    type_into('d', "-12");
    click_on(settings::kFamilyOk);
    EXPECT_EQ(settings::global_settings_window(), nullptr);
    EXPECT_TRUE(core::SettingsChanged);
    const std::map<std::size_t, std::uint8_t> expected = {
        {457, 21},    // buffer level 21
        {459, 0},     // byte display: exact counts
        {460, 0xFB},  // disk priority -5
        {462, 0xF4},  // medium priority -12
        {1115, 1},    // auto compare
        {1271, 0},    // own screen
        {1429, 1},    // flat tree
        {1431, 3},    // "3.1 or better"
        {1433, 0},    // no packet I/O
    };
    EXPECT_EQ(changed_bytes(), expected);
    // Besides the stored byte, the size display in use must have switched to exact counts.
    EXPECT_FALSE(core::size_display_units());
}

// A stored -1 stands for whatever the maximum is at the moment. The slider shows it as 30, and Ok
// has to turn the top position back into -1, or the setting would be tied to the memory free
// today.
TEST_F(GlobalSettings, ALevelOfMinusOneIsTheMaximumAndStaysMinusOne)
{
    core::Settings.bufferLevel = -1;
    open();
    EXPECT_EQ(settings::global_max_buffer_level(), 30);
    EXPECT_EQ(level(), 30);
    EXPECT_STREQ(settings::FormatBufferSizeLevel(30), "Max available");
    // Below the maximum the text is the size itself: level 20 is 20 * 40960 = 819200 bytes.
    EXPECT_EQ(std::string(settings::FormatBufferSizeLevel(20)), core::FormatByteCount(20 * 40960, 0));
    // Moves off the maximum first, so that the load below has a visible change to make.
    shift_key('b');
    EXPECT_EQ(level(), 29);
    // A settings load while the window is open: -1 is the maximum again.
    core::SettingsValues loaded;
    loaded.bufferLevel = -1;
    core::SettingsRecord record;
    core::encode_settings_record(loaded, core::StreamerSettings{}, &record);
    ASSERT_TRUE(core::ApplySettings(&record));
    EXPECT_EQ(level(), 30);
    key('b');
    EXPECT_EQ(level(), 30) << "not above the maximum";
    key('o');
    EXPECT_EQ(core::Settings.bufferLevel, -1);
}

// The slider cannot show 400 and stands at 30. Ok without a move must keep 400, so the shown level
// may be written back only after the user has moved it; one step down then gives 29.
TEST_F(GlobalSettings, ALevelAboveTodaysMaximumIsKeptUnlessMoved)
{
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "untouched");
        // Set in each pass, because the Ok of the pass before has written the setting.
        core::Settings.bufferLevel = 400;
        open();
        EXPECT_EQ(level(), 30);
        if (move)
            shift_key('b');
        key('o');
        EXPECT_EQ(core::Settings.bufferLevel, move ? 29 : 400);
    }
}

// The first key press goes from 2 to 1, and the second must change nothing.
TEST_F(GlobalSettings, TheLevelKeyStopsAtOne)
{
    core::Settings.bufferLevel = 2;
    open();
    shift_key('b');
    shift_key('b');
    EXPECT_EQ(level(), 1);
}

// Remembers the main window's pointer: if the display had been reopened, the window would have
// been closed and opened again.
TEST_F(GlobalSettings, ChangingOnlyTheByteDisplayDoesNotReopenTheDisplay)
{
    intuition::Window* main = gui::MainWindow;
    open();
    key('y');
    key('o');
    EXPECT_EQ(core::Settings.sizeDisplay, 0);
    EXPECT_EQ(gui::MainWindow, main);
}

// Loads values while the window is open and reads each gadget back, including which ones are
// disabled: switching to the own screen must also swap the usable gadgets.
TEST_F(GlobalSettings, ASettingsLoadSetsEveryGadget)
{
    open();
    core::SettingsValues loaded;
    loaded.usePublicScreen = 0;
    std::strcpy(loaded.publicScreen.data(), "Other");
    loaded.flatTree = 1;
    loaded.sizeDisplay = 0;
    loaded.fileSystemLevel = 1;
    loaded.packetIo = 0;
    loaded.autoCompare = 1;
    loaded.bufferLevel = 5;
    loaded.diskPriority = -1;
    loaded.packingPriority = -2;
    loaded.mediumPriority = -3;
    core::SettingsRecord record;
    core::encode_settings_record(loaded, core::StreamerSettings{}, &record);
    ASSERT_TRUE(core::ApplySettings(&record));
    EXPECT_FALSE(ticked(settings::kGadgetUsePublicScreen));
    EXPECT_TRUE(off(settings::kGadgetPublicScreen));
    EXPECT_FALSE(off(settings::kGadgetScreenMode));
    // The gadget hands out its text as a pointer inside the integer tag value, hence the cast.
    EXPECT_STREQ(reinterpret_cast<const char*>(value(settings::kGadgetPublicScreen, gadtools::GTST_String)), "Other");
    EXPECT_TRUE(ticked(settings::kGadgetFlatTree));
    // The byte display counts the other way round from its setting: a stored 0 is the entry with
    // index 1. For the file system, level 1 is the entry with index 0.
    EXPECT_EQ(value(settings::kGadgetByteDisplay, gadtools::GTCY_Active), 1u);
    EXPECT_EQ(value(settings::kGadgetFileSystem, gadtools::GTCY_Active), 0u);
    EXPECT_FALSE(ticked(settings::kGadgetPacketIo));
    EXPECT_TRUE(ticked(settings::kGadgetAutoCompare));
    EXPECT_EQ(level(), 5);
    EXPECT_EQ(static_cast<exec::LONG>(value(settings::kGadgetMediumPriority, gadtools::GTIN_Number)), -3);
    key('c');
    EXPECT_EQ(core::Settings.mediumPriority, -3) << "the load stands; Cancel changes nothing";
}

// Draws the window with its starting settings for viewing and sets no expectation of its own.
TEST_F(GlobalSettings, Picture)
{
    open();
    dump("global_settings.png");
}
