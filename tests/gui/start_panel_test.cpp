// The start panel headless: its window and gadgets, the hand-over to the
// next panel and the way back, its keys, the quit, its snapshot, and a PNG
// of what it looks like, checked at a few pixels.
#include "gui/start_panel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/images.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/startup.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/intuition/intuition.h"
#include "platform/keymap/keymap.h"
#include "tests/gui/shell_fixture.h"

namespace {

using intuition::Window;
using shell_fixture::gadget;
using shell_fixture::has_gadget;
using shell_fixture::seen;

class StartPanel : public shell_fixture::ShellTest {
protected:
    void click_button(exec::UWORD id)
    {
        intuition::Gadget* g = gadget(window, id);
        ASSERT_NE(g, nullptr);
        headless::click(window->LeftEdge + g->LeftEdge + 30, window->TopEdge + g->TopEdge + 20);
    }
};

}  // namespace

TEST_F(StartPanel, OpensWithItsInnerSizeButtonsTitleAndSlot)
{
    EXPECT_EQ(window->Width - window->BorderLeft - window->BorderRight, gui::kStartInnerWidth);
    EXPECT_EQ(window->Height - window->BorderTop - window->BorderBottom, gui::kStartInnerHeight);
    EXPECT_STREQ(window->Title, "Brisolk Backup for MorphOS");
    EXPECT_EQ(window->IDCMPFlags, gui::kStartPanelIdcmp);
    EXPECT_EQ(window->MinWidth, window->Width);
    EXPECT_EQ(window->MaxHeight, static_cast<exec::UWORD>(window->Height));
    EXPECT_EQ(gui::start_panel_window(), window);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::StartPanel), window->UserPort);
    EXPECT_EQ(window->MenuStrip, gui::MenuStrip);
    struct Button {
        exec::UWORD id;
        exec::WORD left;
    };
    for (Button b : {Button{22, 18}, Button{21, 104}, Button{23, 190}}) {
        SCOPED_TRACE(b.id);
        intuition::Gadget* g = gadget(window, b.id);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->LeftEdge, window->BorderLeft + b.left);
        EXPECT_EQ(g->TopEdge, window->BorderTop + 107);
        EXPECT_EQ(g->Width, 74);
        EXPECT_EQ(g->Height, 54);
        EXPECT_EQ(g->Flags & intuition::GFLG_GADGHIGHBITS, intuition::GFLG_GADGHIMAGE);
    }
    // On the screen named "Workbench" the window takes drops.
    EXPECT_NE(gui::AppWindowHandle, nullptr);
}

TEST_F(StartPanel, HandsTheWindowOverAndGetsItBack)
{
    click_button(gui::kGadgetBackup);
    pass();
    // While the next panel (here the stand-in of the device selection) had
    // the window, the start panel held neither it nor its slot, and its
    // buttons were gone; the requesters' parent stayed the MainWindow.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("device selection"), std::string::npos);
    EXPECT_EQ(seen[0].startWindow, nullptr);
    EXPECT_EQ(seen[0].slot, nullptr);
    EXPECT_FALSE(seen[0].buttonsAttached);
    EXPECT_EQ(gui::MainWindow, window);
    // Back: the same window, its slot, its buttons, its title.
    EXPECT_EQ(gui::start_panel_window(), window);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::StartPanel), window->UserPort);
    EXPECT_TRUE(has_gadget(window, gui::kGadgetBackup));
    EXPECT_TRUE(has_gadget(window, gui::kGadgetRestore));
    EXPECT_EQ(gui::QuitFlag, 0);
}

TEST_F(StartPanel, ResetCentresOverTheLastBoxAndKeepsAZippedWindowZipped)
{
    const exec::WORD width = window->Width;
    const exec::WORD height = window->Height;
    // The next panel takes the window and makes it larger.
    gui::LeaveStartPanel(1);  // the stand-in gives it back at once; take it again as a panel would
    ASSERT_EQ(gui::start_panel_window(), window);
    intuition::RemoveGList(window, window->FirstGadget, -1);
    Window* taken = gui::take_start_window();
    ASSERT_EQ(taken, window);
    intuition::ChangeWindowBox(window, 10, 20, 600, 400);
    gui::WaitChangeWindow(window);
    gui::give_start_window(window);
    ASSERT_TRUE(gui::ResetToStartPanel());
    EXPECT_EQ(window->Width, width);
    EXPECT_EQ(window->Height, height);
    EXPECT_EQ(window->LeftEdge, 10 + (600 - width) / 2);
    EXPECT_EQ(window->TopEdge, 20 + (400 - height) / 2);

    // Zipped to its title bar when given back: unzipped for the rebuild,
    // zipped again afterwards.
    intuition::RemoveGList(window, window->FirstGadget, -1);
    gui::take_start_window();
    intuition::ZipWindow(window);
    gui::WaitChangeWindow(window);
    ASSERT_LT(window->Height, window->BorderTop + 5);
    gui::give_start_window(window);
    ASSERT_TRUE(gui::ResetToStartPanel());
    EXPECT_LT(window->Height, window->BorderTop + 5);
    EXPECT_TRUE(has_gadget(window, gui::kGadgetCompare));
}

TEST_F(StartPanel, KeysChooseTheOperationInEitherCase)
{
    struct Case {
        char key;
        bool shifted;
        const char* text;
    };
    for (Case c : {Case{'b', false, "device selection"}, Case{'R', true, "device selection"},
                   Case{'c', false, "device selection"}}) {
        SCOPED_TRACE(c.key);
        seen.clear();
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c.key));
        ASSERT_TRUE(stroke);
        // No click between: Return closed the last note, and the panel is
        // active again.
        headless::press_key(stroke->code, stroke->qualifier);
        pass();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find(c.text), std::string::npos);
        EXPECT_EQ(gui::start_panel_window(), window);
        EXPECT_EQ(intuition::active_window(), window);
    }
}

TEST_F(StartPanel, QuitKeyAsksOnlyAboutChangedSettings)
{
    // Changed settings and no answer but Esc: the program stays.
    core::SettingsChanged = true;
    core::set_settings_ui({});
    const auto q = keymap::key_for_char('q');
    headless::press_key(q->code, q->qualifier);
    pass();
    EXPECT_EQ(gui::QuitFlag, 0);
    EXPECT_EQ(gui::MainWindow, window);

    core::SettingsChanged = false;
    headless::press_key(q->code, q->qualifier);
    pass();
    EXPECT_EQ(gui::QuitFlag, 1);
    EXPECT_EQ(gui::MainWindow, nullptr);
    EXPECT_EQ(gui::WindowPortSlot(gui::Slot::StartPanel), nullptr);
}

TEST_F(StartPanel, SnapshotOnlyWhileTheStartPanelOwnsTheWindow)
{
    core::WindowBox& box = gui::window_box(core::WindowBoxIndex::Main);
    gui::SnapshotStartWindow(exec::TRUE);
    EXPECT_EQ(box.left, window->LeftEdge);
    EXPECT_EQ(box.top, window->TopEdge);
    EXPECT_TRUE(core::SettingsChanged);
    gui::SnapshotStartWindow(exec::FALSE);
    EXPECT_EQ(box.left, -1);

    intuition::RemoveGList(window, window->FirstGadget, -1);
    gui::take_start_window();
    gui::SnapshotStartWindow(exec::TRUE);
    EXPECT_EQ(box.left, -1);
    gui::give_start_window(window);
}

TEST(StartPanelScale, TooLargeFontsGiveTopaz)
{
    graphics::TextFont topaz;
    topaz.tf_XSize = 8;
    topaz.tf_YSize = 8;
    struct Case {
        exec::UWORD x, y;
        bool topaz;
        exec::LONG fx, fy;
    };
    const Case cases[] = {
        {16, 16, true, 1000, 1000},  // (2000 x 90 + 500) / 1000 = 180 > 160
        {7, 11, false, 875, 1375},
        {14, 8, false, 1750, 1000},  // 158: still fits
        {8, 19, true, 1000, 1000},   // (2375 x 80 + 500) / 1000 = 190 > 180
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y));
        graphics::TextFont font;
        font.tf_XSize = c.x;
        font.tf_YSize = c.y;
        const gui::StartPanelScale s = gui::start_panel_scale(&font, &topaz);
        EXPECT_EQ(s.topaz, c.topaz);
        EXPECT_EQ(s.x, c.fx);
        EXPECT_EQ(s.y, c.fy);
    }
}

TEST_F(StartPanel, SnapshotPngShowsPicturesLabelsAndFrames)
{
    ASSERT_TRUE(headless::dump_png("start_panel.png"));
    const exec::LONG bl = window->LeftEdge + window->BorderLeft;
    const exec::LONG bt = window->TopEdge + window->BorderTop;
    // The default screen's pens hold the picture palette in its own order,
    // so a picture's colour is its pen: 1 black, 2 white, 3 blue.
    auto pen = [](exec::LONG x, exec::LONG y) { return headless::pixel(x, y); };
    EXPECT_EQ(pen(bl + 34, bt + 10), 1u);              // the header's outline
    EXPECT_EQ(pen(bl + 34 + 220, bt + 10 + 4), 3u);    // its blue ground
    EXPECT_EQ(pen(bl + 34 + 12, bt + 10 + 10), 2u);    // the B of the lettering
    // The Backup button's raised frame: highlight-text left, text at the right.
    EXPECT_EQ(pen(bl + 18 + 1, bt + 107 + 20), gui::GuiPens.highlightText);
    EXPECT_EQ(pen(bl + 18 + 73, bt + 107 + 20), gui::GuiPens.text);
    // Its picture: the blue disk right of the arrow.
    EXPECT_EQ(pen(bl + 18 + 46, bt + 107 + 20), 3u);
    // Something of the label is drawn in highlight-text under the button.
    bool labelled = false;
    for (exec::LONG y = bt + 162; y < bt + 185 && !labelled; ++y)
        for (exec::LONG x = bl + 18; x < bl + 92; ++x)
            labelled = labelled || pen(x, y) == gui::GuiPens.highlightText;
    EXPECT_TRUE(labelled);
}
