// The program's shell on the headless display for the GUI tests: the
// default screen, the gadget images and the MainWindow as start panel, and
// requesters answered by a key as they open, with what each one saw.
#pragma once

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
#include "gui/start_panel.h"
#include "gui/startup.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/intuition/intuition.h"
#include "platform/keymap/keymap.h"

namespace shell_fixture {

struct Seen {
    std::string text;
    std::string buttons;
    exec::ULONG kind;
    intuition::Window* startWindow;  // the start panel's pointer while the requester is up
    exec::MsgPort* slot;             // and its slot
    bool buttonsAttached;            // the start panel's buttons are on the MainWindow
};
inline std::vector<Seen> seen;
inline exec::UWORD answerKey = keymap::RAWKEY_RETURN;

inline bool has_gadget(intuition::Window* w, exec::UWORD id)
{
    for (intuition::Gadget* g = w ? w->FirstGadget : nullptr; g; g = g->NextGadget)
        if (g->GadgetID == id)
            return true;
    return false;
}

inline intuition::Gadget* gadget(intuition::Window* w, exec::UWORD id)
{
    for (intuition::Gadget* g = w->FirstGadget; g; g = g->NextGadget)
        if (g->GadgetID == id)
            return g;
    return nullptr;
}

inline void observe(gui::RequesterState* state)
{
    seen.push_back({state->text ? state->text : "", state->buttons ? state->buttons : "", 0,
                    gui::start_panel_window(), gui::WindowPortSlot(gui::Slot::StartPanel),
                    has_gadget(gui::MainWindow, gui::kGadgetBackup)});
    headless::press_key(answerKey);
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::use_headless_display(640, 512);
        core::Settings = core::SettingsValues{};
        core::SettingsChanged = false;
        std::memcpy(gui::EditionLabel, gui::kEditionLabel, sizeof gui::EditionLabel);
        seen.clear();
        answerKey = keymap::RAWKEY_RETURN;
        gui::set_requester_observer(observe);
        engine::NotificationPort = exec::CreateMsgPort();
        gui::install_start_panel();
        ASSERT_TRUE(gui::OpenDisplay()) << "the display needs topaz.font 8 (console-setup-linux)";
        window = gui::MainWindow;
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        gui::CloseDisplay();
        gui::FreeGadgetImages();
        gui::free_menu_strip();
        gui::set_requester_observer(nullptr);
        gui::reset_display();
        gui::reset_start_panel();
        gui::reset_main_loop();
        intuition::reset_intuition();
        exec::DeleteMsgPort(engine::NotificationPort);
        engine::NotificationPort = nullptr;
    }
    // Full passes of the main loop until one finds nothing (at most 50).
    void pass()
    {
        for (int i = 0; i < 50; ++i) {
            exec::ULONG mask = 0;
            if (gui::DispatchAllMessages(&mask))
                return;
        }
        ADD_FAILURE() << "the passes did not settle";
    }
    intuition::Window* window = nullptr;
};

}  // namespace shell_fixture
