// The settings windows on the headless display for their tests: the device
// selection's shell with the settings windows installed and reached from
// the menus, and a user's hand on a window: clicks on its gadgets, its
// keys, and what its gadgets show. Also the settings record's bytes that
// differ from the defaults, for the Apply tests' golden offsets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/settings_file.h"
#include "core/settings_record.h"
#include "gui/menus.h"
#include "gui/startup.h"
#include "settings/backup_settings_window.h"
#include "settings/global_settings_window.h"
#include "settings/restore_settings_window.h"
#include "settings/settings_windows.h"
#include "settings/window_family.h"
#include "tests/windows/device_selection_fixture.h"

namespace settings_window_fixture {

class SettingsWindowTest : public device_selection_fixture::DeviceSelectionTest {
public:
    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        settings::connect_settings_windows();
        gui::XpkAvailable = true;
    }
    void TearDown() override
    {
        settings::CloseBackupSettingsWindow();
        settings::CloseGlobalSettingsWindow();
        settings::CloseRestoreSettingsWindow();
        settings::set_send_continue_to_writer(nullptr);
        settings::set_largest_free_block(0);
        gui::set_settings_window_hooks({});
        core::settings_ui().refresh_windows = nullptr;
        gui::XpkAvailable = false;
        DeviceSelectionTest::TearDown();
    }

    // The window the user works in now.
    void use(intuition::Window* window)
    {
        ASSERT_NE(window, nullptr);
        w = window;
    }
    intuition::Gadget* at(exec::UWORD id) { return shell_fixture::gadget(w, id); }
    // A click dx, dy pixels into the gadget (its middle by default).
    void click_on(exec::UWORD id, exec::LONG dx = -1, exec::LONG dy = -1)
    {
        intuition::Gadget* g = at(id);
        ASSERT_NE(g, nullptr) << id;
        headless::click(w->LeftEdge + g->LeftEdge + (dx < 0 ? g->Width / 2 : dx),
                        w->TopEdge + g->TopEdge + (dy < 0 ? g->Height / 2 : dy));
        pass();
    }
    // The choice of a radio button gadget of 9-pixel buttons, one row per
    // choice, the gaps between them equal.
    void choose(exec::UWORD id, exec::LONG choice, exec::LONG rows)
    {
        intuition::Gadget* g = at(id);
        ASSERT_NE(g, nullptr) << id;
        const exec::LONG gap = (g->Height - 9 * rows) / (rows - 1);
        click_on(id, g->Width / 2, choice * (9 + gap) + 2);
    }
    void shift_key(char c)
    {
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c));
        ASSERT_TRUE(stroke) << c;
        headless::press_key(stroke->code, static_cast<exec::UWORD>(stroke->qualifier | keymap::IEQUALIFIER_LSHIFT));
        pass();
    }
    // A menu command by its Amiga-key shortcut, as a user types it.
    void menu_key(char c)
    {
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c));
        ASSERT_TRUE(stroke) << c;
        headless::press_key(stroke->code, keymap::IEQUALIFIER_RCOMMAND);
        pass();
    }
    bool ticked(exec::UWORD id)
    {
        exec::IPTR on = 0;
        gadtools::GT_GetGadgetAttrs(at(id), w, nullptr,
                                    exec::TagItem{gadtools::GTCB_Checked, reinterpret_cast<exec::IPTR>(&on)});
        return on != 0;
    }
    exec::IPTR value(exec::UWORD id, exec::Tag tag)
    {
        exec::IPTR v = 0;
        gadtools::GT_GetGadgetAttrs(at(id), w, nullptr, exec::TagItem{tag, reinterpret_cast<exec::IPTR>(&v)});
        return v;
    }
    bool off(exec::UWORD id) { return at(id) && (at(id)->Flags & intuition::GFLG_DISABLED); }
    void close_gadget()
    {
        intuition::post_close_request();
        pass();
    }
    void dump(const char* name)
    {
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        EXPECT_TRUE(headless::dump_png(path.string()));
        std::printf("picture: %s\n", path.c_str());
    }

    intuition::Window* w = nullptr;
};

// The settings record's bytes that differ from the defaults', by offset.
inline std::map<std::size_t, std::uint8_t> changed_bytes()
{
    core::SettingsRecord record;
    core::PackSettings(&record);
    const core::SettingsRecord& defaults = core::DefaultSettingsRecord();
    std::map<std::size_t, std::uint8_t> changed;
    for (std::size_t i = 0; i < core::kSettingsRecordSize; ++i)
        if (record.bytes[i] != defaults.bytes[i])
            changed[i] = record.bytes[i];
    return changed;
}

}  // namespace settings_window_fixture
