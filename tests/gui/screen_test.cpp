// The display and the window conventions, headless: which screen is used,
// our own screen's name, depth and gradient, design units, centring,
// snapshots, and the wait for a window's change.
#include "gui/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings_file.h"
#include "gui/requester.h"
#include "platform/diskfont/diskfont.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/gadtools/gadtools.h"

namespace {

using exec::LONG;
using intuition::Screen;
using intuition::Window;

// Texts of the requesters that opened during the running test, in order. SetUp empties it, so a
// test can check both how many came up and what each said.
std::vector<std::string> shown;
// Runs as the requester observer installed by SetUp. It records the text first, then presses
// Return, so a requester that opens in the middle of a call such as OpenDisplay is answered
// without anyone at the keyboard. A null text is stored as an empty string, because a std::string
// must not be built from a null pointer.
void answer(gui::RequesterState* state)
{
    shown.push_back(state->text ? state->text : "");
    headless::press_key(keymap::RAWKEY_RETURN);
}

class ScreenTest : public ::testing::Test {
protected:
    // Display, settings and fonts are globals shared by all tests of the process, so each test
    // starts from default settings with topaz 8 as the user font. Topaz8Font is opened here by
    // hand because several tests never call OpenDisplay but still need it, such as the fallback in
    // window_scale.
    void SetUp() override
    {
        headless::use_headless_display(640, 480);
        core::Settings = core::SettingsValues{};
        std::snprintf(core::Settings.fontName.data(), core::Settings.fontName.size(), "topaz.font");
        core::Settings.fontSize = 8;
        const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
        gui::Topaz8Font = diskfont::OpenDiskFont(&topaz);
        ASSERT_NE(gui::Topaz8Font, nullptr);
        shown.clear();
        gui::set_requester_observer(answer);
    }
    // CloseDisplay comes first, while the screens and windows it has to close still exist;
    // reset_intuition follows only after the gui state has been reset. It also runs after tests
    // that never opened the display or have already closed it.
    void TearDown() override
    {
        gui::CloseDisplay();
        gui::set_requester_observer(nullptr);
        gui::reset_display();
        gui::reset_main_loop();
        intuition::reset_intuition();
        core::Settings = core::SettingsValues{};
        core::SettingsChanged = false;
    }
};

TEST_F(ScreenTest, APublicScreenThatDoesNotExistFallsBackToTheWorkbench)
{
    // usePublicScreen keeps its default here; the tests that want a screen of our own set it to 0.
    std::snprintf(core::Settings.publicScreen.data(), core::Settings.publicScreen.size(), "NoSuchScreen");
    ASSERT_EQ(gui::OpenDisplay(), 1);
    EXPECT_STREQ(gui::ScreenName, "Workbench");
    EXPECT_EQ(gui::OwnScreen, nullptr);
    EXPECT_EQ(gui::BackdropWindow, nullptr);
}

TEST_F(ScreenTest, OurOwnScreenTakesTheFirstFreeNameAndCarriesTheGradientBackdrop)
{
    // Another program already has a screen called "Brisolk".
    Screen* other = intuition::OpenScreenTags(nullptr, exec::TagItem{intuition::SA_PubName,
                                                                     reinterpret_cast<exec::IPTR>("Brisolk")});
    ASSERT_NE(other, nullptr);
    // A newly opened public screen starts out private; status 0 makes it available to others.
    intuition::PubScreenStatus(other, 0);
    core::Settings.usePublicScreen = 0;
    ASSERT_EQ(gui::OpenDisplay(), 1);
    EXPECT_STREQ(gui::ScreenName, "Brisolk.1");
    ASSERT_NE(gui::OwnScreen, nullptr);
    ASSERT_NE(gui::BackdropWindow, nullptr);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::Backdrop), gui::BackdropWindow->UserPort);
    // headless::pixel takes coordinates but no screen, so our screen has to be in front for the
    // samples below to come from it.
    intuition::ScreenToFront(gui::OwnScreen);
    const graphics::ColorPalette& palette = gui::OwnScreen->palette;
    // Both samples are taken from one row near the bottom edge: the left end must be pure white,
    // the right end nearly pure blue. The right end is checked with bounds, red and green at most
    // 3 and blue at least 0xA8, not with one exact colour.
    const LONG y = gui::OwnScreen->Height - 5;
    EXPECT_EQ(graphics::pixel_rgb(headless::pixel(0, y), &palette), 0xFFFFFFu);
    const exec::ULONG right = graphics::pixel_rgb(headless::pixel(gui::OwnScreen->Width - 1, y), &palette);
    EXPECT_LE(right >> 16, 0x03u);
    EXPECT_LE((right >> 8) & 0xFF, 0x03u);
    EXPECT_GE(right & 0xFF, 0xA8u);
    // Its colour table is ours.
    EXPECT_EQ(palette.rgb[3], 0x3B67A2u);
    EXPECT_EQ(palette.rgb[7], 0xFFA997u);
    // Our screen goes before the other one. TearDown calls CloseDisplay a second time, so it has
    // to cope with nothing being open.
    gui::CloseDisplay();
    intuition::CloseScreen(other);
}

TEST_F(ScreenTest, AStoredOwnScreenThatCannotOpenFallsBackToTheWorkbenchWithAMessage)
{
    core::Settings.usePublicScreen = 0;
    // A width that cannot be opened. OpenDisplay must still succeed, on the Workbench, after
    // exactly one requester.
    core::Settings.screenWidth = 100000;
    ASSERT_EQ(gui::OpenDisplay(), 1);
    EXPECT_STREQ(gui::ScreenName, "Workbench");
    EXPECT_EQ(gui::OwnScreen, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Workbench screen is used instead"), std::string::npos);
}

TEST_F(ScreenTest, WithoutAnyScreenOpenDisplayFails)
{
    // With the fault set not even the Workbench is available, so there is nothing left to fall
    // back to and no user font may be left set.
    gui::set_screen_fault(true);
    EXPECT_EQ(gui::OpenDisplay(), 0);
    EXPECT_EQ(gui::UiFont, nullptr);
}

TEST_F(ScreenTest, StoredDepthsOfEightOrLessMeanThirtyTwo)
{
    // 8 is the highest value tested that is raised to 32; 16 and 24 pass through unchanged.
    EXPECT_EQ(gui::own_screen_depth(3), 32u);
    EXPECT_EQ(gui::own_screen_depth(8), 32u);
    EXPECT_EQ(gui::own_screen_depth(16), 16u);
    EXPECT_EQ(gui::own_screen_depth(24), 24u);
}

// Registers a font that has only a name and a cell size, enough for the scale calculations. The
// font list takes ownership, so callers must not delete the returned pointer.
graphics::TextFont* font_of(exec::UWORD width, exec::UWORD height)
{
    auto font = std::make_unique<graphics::TextFont>();
    font->name = "scale" + std::to_string(width) + "x" + std::to_string(height) + ".font";
    font->tf_XSize = width;
    font->tf_YSize = height;
    return graphics::add_font(std::move(font));
}

TEST_F(ScreenTest, DesignUnitsScaleByTheFontWithAFloorOfEightHundred)
{
    // Factors are thousandths of an 8 by 8 cell. For 7x11, x is 7 * 1000 / 8 = 875 and y is 1375,
    // and 185 design units become 185 * 1375 / 1000 = 254, rounded down. For 6x6 the factor 750 is
    // raised to 800, which gives 148.
    struct Case {
        exec::UWORD w, h;
        LONG fx, fy;
        LONG design, pixels;  // a vertical design length and its pixels
    };
    const Case cases[] = {
        {8, 8, 1000, 1000, 185, 185}, {16, 16, 2000, 2000, 185, 370}, {6, 6, 800, 800, 185, 148},
        {7, 11, 875, 1375, 185, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const gui::DesignScale scale = gui::design_scale(font_of(c.w, c.h));
        EXPECT_EQ(scale.x, c.fx);
        EXPECT_EQ(scale.y, c.fy);
        EXPECT_EQ(gui::scale_y(scale, c.design), c.pixels);
    }
    // Passing false turns the floor off, so 6 * 1000 / 8 stays 750.
    EXPECT_EQ(gui::design_scale(font_of(6, 6), false).y, 750);
}

TEST_F(ScreenTest, AWindowTooLargeInTheUserFontFallsBackToTopaz)
{
    Screen* screen = intuition::LockPubScreen("Workbench");
    gui::UiFont = font_of(16, 24);
    gui::DesignScale scale = gui::window_scale(screen, 490, 185);  // 555 pixels high: too tall
    EXPECT_EQ(scale.font, gui::Topaz8Font);
    EXPECT_EQ(scale.y, 1000);
    // At factors 2000 and 3000 this window takes 400 by 300 pixels, which fits on 640 by 480, so
    // the user font is kept.
    scale = gui::window_scale(screen, 200, 100);
    EXPECT_EQ(scale.font, gui::UiFont);
    EXPECT_EQ(scale.y, 3000);
    // UiFont was set by hand, not by OpenDisplay, so it is cleared before TearDown closes the
    // display.
    gui::UiFont = nullptr;
    intuition::UnlockPubScreen(nullptr, screen);
}

TEST_F(ScreenTest, AnUnsetBoxCentresTheWindowOnTheVisiblePartOfALargerScreen)
{
    Screen* screen = intuition::LockPubScreen("Workbench");
    intuition::set_display_clip(320, 200);
    LONG left = 0, top = 0;
    gui::place_window(screen, core::WindowBox{}, 100, 50, &left, &top);
    // Centring uses the 320 by 200 clip, not the 640 by 480 screen: 159 - 50 = 109 across and 99 -
    // 25 = 74 down, with each division rounded down.
    EXPECT_EQ(left, 319 / 2 - 50);
    EXPECT_EQ(top, 199 / 2 - 25);
    // The stored position is used even though the sizes are -1.
    gui::place_window(screen, core::WindowBox{10, 20, -1, -1}, 100, 50, &left, &top);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(top, 20);
    intuition::UnlockPubScreen(nullptr, screen);
}

// The snapshot callback receives nothing but the on flag, so the window reaches it through this
// global.
Window* snapshot_window = nullptr;
void snapshot_select(exec::BOOL on)
{
    gui::snapshot_window_box(snapshot_window, gui::window_box(core::WindowBoxIndex::Select), on, true);
}

TEST_F(ScreenTest, SnapshotStoresAndForgetsTheBoxesOfOpenWindowsAndMarksTheSettingsChanged)
{
    snapshot_window = intuition::OpenWindowTags(nullptr, exec::TagItem{intuition::WA_Left, 30},
                                                exec::TagItem{intuition::WA_Top, 40},
                                                exec::TagItem{intuition::WA_Width, 200},
                                                exec::TagItem{intuition::WA_Height, 100});
    ASSERT_NE(snapshot_window, nullptr);
    gui::set_display_window(gui::DisplayWindow::Select, nullptr, snapshot_select);
    gui::SnapshotWindows(1);
    EXPECT_EQ(gui::window_box(core::WindowBoxIndex::Select), (core::WindowBox{30, 40, 200, 100}));
    EXPECT_TRUE(core::SettingsChanged);
    // Cleared so that the last check proves that forgetting a box marks the settings as changed by
    // itself.
    core::SettingsChanged = false;
    gui::SnapshotWindows(0);
    EXPECT_EQ(gui::window_box(core::WindowBoxIndex::Select), core::WindowBox{});
    EXPECT_TRUE(core::SettingsChanged);
    intuition::CloseWindow(snapshot_window);
}

TEST_F(ScreenTest, WaitChangeWindowDropsOtherMessagesUntilTheChangeArrives)
{
    Window* window = intuition::OpenWindowTags(
        nullptr, exec::TagItem{intuition::WA_Width, 200}, exec::TagItem{intuition::WA_Height, 100},
        exec::TagItem{intuition::WA_IDCMP, intuition::IDCMP_CHANGEWINDOW | intuition::IDCMP_VANILLAKEY |
                                               intuition::IDCMP_REFRESHWINDOW},
        exec::TagItem{intuition::WA_Activate, 1});
    ASSERT_NE(window, nullptr);
    // One key goes in before the change and one after it: the wait must drop 'a', stop at the
    // change and leave 'b' in the port.
    headless::type_text("a");
    intuition::ChangeWindowBox(window, 10, 10, 300, 150);
    headless::type_text("b");
    EXPECT_EQ(gui::WaitChangeWindow(window), 1);
    EXPECT_EQ(window->Width, 300);
    // What came after the change stays for the window's handler.
    intuition::IntuiMessage* rest = gadtools::GT_GetIMsg(window->UserPort);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->Class, intuition::IDCMP_VANILLAKEY);
    EXPECT_EQ(rest->Code, 'b');
    // With 'b' taken out and replied to, the port holds nothing for the next wait to find.
    gadtools::GT_ReplyIMsg(rest);
    // Without a change and without a clock to bound the wait, it does not wait.
    EXPECT_EQ(gui::WaitChangeWindow(window), 0);
    intuition::CloseWindow(window);
}

TEST_F(ScreenTest, ReopenDisplayOnlyActsWhileTheStartPanelIsUp)
{
    ASSERT_EQ(gui::OpenDisplay(), 1);
    graphics::TextFont* font = gui::UiFont;
    // A reopen would have to deal with the new size, so an unchanged UiFont shows that the call
    // did nothing.
    core::Settings.fontSize = 11;
    gui::ReopenDisplay();  // no start panel: nothing happens
    EXPECT_EQ(gui::UiFont, font);
    exec::MsgPort* port = exec::CreateMsgPort();
    // A port in the StartPanel slot is enough for the panel to count as up; no real window is
    // needed.
    gui::SetWindowPortSlot(gui::Slot::StartPanel, port, nullptr, nullptr);
    int closes = 0;
    // The close callback is a lambda without captures, so it reaches the local count through a
    // static pointer.
    static int* counter = nullptr;
    counter = &closes;
    gui::set_display_window(gui::DisplayWindow::StartPanel, [] { ++*counter; }, nullptr);
    gui::ReopenDisplay();
    EXPECT_EQ(closes, 1);
    // The slot is emptied before its port is deleted, so it never points to freed memory.
    gui::ClearWindowPortSlot(gui::Slot::StartPanel);
    exec::DeleteMsgPort(port);
}

}  // namespace
