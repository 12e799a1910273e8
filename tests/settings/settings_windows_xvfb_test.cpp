// The settings windows under a real X server, as a user goes: the backup
// settings from the device selection's menu, the compression switched, a
// packer picked in the list with the mouse and an efficiency by its key,
// Ok, the settings saved; the saved file holds the choice; the program
// started again shows it in the window. Then the global and the restore
// settings from the menu. The program runs on the SDL display in Xvfb and
// is driven by xdotool; after every step its own framebuffer dump must show,
// pixel for pixel, what the same steps draw here on the headless display,
// and each window's X picture is kept.
//   The program runs from a folder of its own, so that its settings file
//   (in the program's folder) is the test's. Every wait is bounded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gui/requester.h"
#include "platform/intuition/intuition.h"
#include "tests/settings/settings_window_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reader.h"
#include "tests/support/xvfb_session.h"

namespace {

namespace fs = std::filesystem;
using child_process::Clock;
using xvfb_session::Picture;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStepTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(40);

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

Picture composed()
{
    Picture picture;
    std::vector<exec::ULONG> rgb;
    exec::LONG width = 0;
    exec::LONG height = 0;
    if (intuition::compose_front_screen(rgb, width, height)) {
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.rgb.assign(rgb.begin(), rgb.end());
    }
    return picture;
}

class SettingsWindowsUnderX : public settings_window_fixture::SettingsWindowTest {
public:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        const fs::path built = build_dir() / "brisolk";
        ASSERT_TRUE(fs::exists(built)) << built << " is built with the tests";
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(child_process::on_path(tool)) << tool << " is missing: scripts/setup installs it";
        fs::create_directories(top / "program");
        program = top / "program" / "brisolk";
        fs::copy_file(built, program);
        fs::permissions(program, fs::perms::owner_all);
        if (!session.start(top / "home", kStartTimeout))
            GTEST_SKIP() << "Xvfb could not start";
    }
    void TearDown() override
    {
        brisolk.stop();
        SettingsWindowTest::TearDown();
    }

    std::vector<std::string> program_environment() const
    {
        std::vector<std::string> env = session.environment();
        env.push_back("BRISOLK_DISPLAY=sdl");
        env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_RENDER_DRIVER=software");
        env.push_back("BRISOLK_MOUNTLIST=" + (top / "mountlist").string());
        env.push_back("BRISOLK_FRAMEBUFFER=" + frame().string());
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        return env;
    }

    fs::path frame() const { return top / "frame.png"; }
    fs::path saved() const { return top / "program" / "BrisolkStandard.prefs"; }

    void keep(const Picture& picture, const std::string& name)
    {
        const fs::path path = build_dir() / "tests" / name;
        if (xvfb_session::save_png(picture, path))
            std::printf("picture: %s\n", path.c_str());
    }

    void start_program()
    {
        fs::remove(frame());
        ASSERT_TRUE(brisolk.start({program.string()}, program_environment()));
        ASSERT_TRUE(session.find_window("Brisolk Backup", brisolk, kStartTimeout)) << "no window on " << session.display;
    }

    void expect_frame(const Picture& expected, const std::string& step)
    {
        SCOPED_TRACE(step);
        Picture last;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (Clock::now() < deadline && brisolk.running()) {
            if (png_reader::read_png(frame(), last) && xvfb_session::same(last, expected))
                return;
            std::this_thread::sleep_for(kPollInterval);
        }
        std::string name = step;
        for (char& c : name)
            if (c == ' ' || c == '/')
                c = '_';
        keep(last, "settings_windows_xvfb_got_" + name + ".png");
        keep(expected, "settings_windows_xvfb_wanted_" + name + ".png");
        std::printf("step: %s\n", step.c_str());
        FAIL() << xvfb_session::differing_pixels(last, expected) << " pixels differ from the headless picture";
    }

    // What the X server shows is the framebuffer, once the server has drawn
    // the frame that was dumped; kept for the record.
    void shot(const Picture& expected, const std::string& name)
    {
        Picture shown;
        const Clock::time_point deadline = Clock::now() + kStepTimeout;
        while (session.shot(top / "shot.xwd", shown) && !xvfb_session::same(shown, expected) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(kPollInterval);
        EXPECT_TRUE(xvfb_session::same(shown, expected)) << xvfb_session::differing_pixels(shown, expected)
                                                         << " pixels differ between the X window and the framebuffer";
        keep(shown, name);
    }

    // The same click on both sides: the headless one here, xdotool's there.
    void click_both(exec::UWORD id, exec::LONG dx, exec::LONG dy)
    {
        intuition::Gadget* g = at(id);
        ASSERT_NE(g, nullptr) << id;
        const exec::LONG x = w->LeftEdge + g->LeftEdge + dx;
        const exec::LONG y = w->TopEdge + g->TopEdge + dy;
        headless::click(x, y);
        pass();
        ASSERT_TRUE(session.tool({"xdotool", "mousemove", "--window", session.window, std::to_string(x),
                                  std::to_string(y), "click", "1"}));
    }

    bool quit_program()
    {
        if (!session.key("q"))
            return false;
        const std::optional<int> status = brisolk.wait_until(Clock::now() + kStepTimeout);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    fs::path program;
    xvfb_session::Session session;
    child_process::Child brisolk;
};

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(SettingsWindowsUnderX, ThePackerChoiceIsSavedAndShownAfterARestart)
{
    start_program();
    expect_frame(composed(), "the start panel");
    key('b');
    ASSERT_TRUE(session.key("b"));
    expect_frame(composed(), "the device selection");

    // The menu's Backup settings... by its Amiga-key shortcut.
    menu_key('k');
    use(settings::backup_settings_window());
    ASSERT_TRUE(session.key("super+k"));
    expect_frame(composed(), "the backup settings");

    key('s');
    ASSERT_TRUE(session.key("s"));
    expect_frame(composed(), "slow compression");

    key('n');
    ASSERT_TRUE(settings::packer_panel_shown());
    ASSERT_TRUE(session.key("n"));
    expect_frame(composed(), "the packer panel for entry 3");
    click_both(settings::kGadgetPackerList, 10, 2 + 4 * 9 + 4);  // the fifth packer
    ASSERT_EQ(settings::packer_panel_packer(), "BZP2");
    expect_frame(composed(), "BZP2 picked");
    for (int i = 0; i < 3; ++i) {
        shift_key('e');
        ASSERT_TRUE(session.key("shift+e"));
    }
    const Picture panel = composed();
    expect_frame(panel, "efficiency 97");
    shot(panel, "settings_windows_xvfb_packer.png");

    key('o');
    ASSERT_TRUE(session.key("o"));
    const Picture chosen = composed();
    expect_frame(chosen, "the backup settings with the choice");
    shot(chosen, "settings_windows_xvfb_backup.png");
    key('o');
    ASSERT_TRUE(session.key("o"));
    expect_frame(composed(), "the device selection again");
    EXPECT_EQ(core::Settings.compressionMode, 3);
    EXPECT_STREQ(core::Settings.xpkMethods[3].data(), "BZP2.97");

    // Save settings (Amiga-W): the file holds the choice.
    ASSERT_TRUE(session.key("super+w"));
    const Clock::time_point deadline = Clock::now() + kStepTimeout;
    std::vector<std::uint8_t> bytes;
    while (Clock::now() < deadline && bytes.size() < core::kSettingsRecordSize) {
        bytes = read_bytes(saved());
        std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_EQ(bytes.size(), core::kSettingsRecordSize);
    EXPECT_EQ(bytes[core::kCompressionModeOffset], 3);
    const std::size_t entry3 = core::kXpkMethodsOffset + 3 * core::kXpkMethodSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[entry3])), "BZP2.97");

    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the start panel again");
    ASSERT_TRUE(quit_program()) << "Q did not end the program with 0";

    // Started again, the program loads the file; its window shows the choice.
    start_program();
    expect_frame(composed(), "the start panel after the restart");
    key('b');
    ASSERT_TRUE(session.key("b"));
    expect_frame(composed(), "the device selection after the restart");
    menu_key('k');
    use(settings::backup_settings_window());
    ASSERT_TRUE(session.key("super+k"));
    EXPECT_EQ(settings::backup_method_shown(3), "BZP2.97");
    expect_frame(chosen, "the backup settings after the restart");
    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the device selection after the backup settings");

    // The other two windows from the same menu.
    menu_key('m');
    use(settings::global_settings_window());
    ASSERT_TRUE(session.key("super+m"));
    const Picture global = composed();
    expect_frame(global, "the global settings");
    shot(global, "settings_windows_xvfb_global.png");
    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the device selection after the global settings");
    menu_key('e');
    use(settings::restore_settings_window());
    ASSERT_TRUE(session.key("super+e"));
    const Picture restore = composed();
    expect_frame(restore, "the restore settings");
    shot(restore, "settings_windows_xvfb_restore.png");
    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the device selection at the end");
    // Each key waits for the picture of the one before: a key that comes
    // while the panels change hands goes to whichever holds the window then.
    key('c');
    ASSERT_TRUE(session.key("c"));
    expect_frame(composed(), "the panel after the last C");
    ASSERT_TRUE(quit_program());
}
