// Start-up and shutdown, headless: injected failures end the program with
// the exit codes and texts of the start-up table; a good start creates the
// ports and the control port; tool types; and the quit question with
// changed settings through the program's requester.
#include "gui/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/requester.h"
#include "gui/screen.h"
#include "gui/start_panel.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/tasks.h"
#include "platform/intuition/intuition.h"

namespace {

namespace fs = std::filesystem;

// One requester as the observer saw it. The observer stores 0 as its kind, so the tests tell
// requesters apart by text and by order.
struct Seen {
    exec::ULONG kind;
    std::string text;
};
std::vector<Seen> seen;
// Consumed from the front, one action per requester, so a test queues its answers in the order the
// requesters will appear.
std::deque<std::function<void(gui::RequesterState*)>> answers;

// Records every requester; answers with the next scripted action, else Esc.
void observe(gui::RequesterState* state)
{
    // A requester without text is recorded as an empty string, since a std::string must not be
    // built from a null pointer.
    seen.push_back({0, state->text ? state->text : ""});
    if (answers.empty()) {
        headless::press_key(keymap::RAWKEY_ESC);
        return;
    }
    // Copied before the pop, which destroys the queued element. Popping before the call means a
    // requester opened while the action runs would take the next answer, not this one again.
    auto act = answers.front();
    answers.pop_front();
    act(state);
}

// Clicks the middle of the first gadget with that id that has a width. Gadget positions are
// relative to the window, so the window's own position is added. A missing button fails the test
// but does not stop it.
void click_button(gui::RequesterState* state, exec::UWORD id)
{
    for (intuition::Gadget* g = state->gadgets; g; g = g->NextGadget)
        if (g->GadgetID == id && g->Width > 0) {
            headless::click(state->window->LeftEdge + g->LeftEdge + g->Width / 2,
                            state->window->TopEdge + g->TopEdge + g->Height / 2);
            return;
        }
    ADD_FAILURE() << "no button " << id;
}

// Gives each test its own program directory and an empty requester log, and puts the program's
// global state back afterwards, because the display, settings and injected fault outlive a single
// test.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In this style a death test runs the test binary anew for its child instead of continuing
        // in a forked copy, so the child goes through SetUp itself.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/brisolk_startup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        dos::set_program_directory(dir.string());
        headless::use_headless_display(640, 480);
        seen.clear();
        answers.clear();
        gui::set_requester_observer(observe);
    }
    void TearDown() override
    {
        // Runs after every test, including those that never started the program or have already
        // shut it down; it comes before the resets of the display and main loop that the program
        // uses.
        gui::ShutdownProgram();
        gui::inject_startup_fault(gui::StartupFault::None);
        gui::set_requester_observer(nullptr);
        gui::reset_start_panel();
        gui::reset_display();
        gui::reset_main_loop();
        intuition::reset_intuition();
        core::Settings = core::SettingsValues{};
        core::SettingsChanged = false;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void start()
    {
        char name[] = "brisolk";
        char* argv[] = {name, nullptr};
        gui::start_program(1, argv);
    }
    fs::path dir;
};

// One row of the failure table; library is null where the fault is not about a library.
struct Failure {
    gui::StartupFault fault;
    const char* library;
    int code;
    const char* text;  // regular expression on stderr
};

TEST_F(StartupTest, InjectedFailuresEndWithTheirExitCodesAndTexts)
{
    // Only the missing display ends with 20; the other rows end with 40. The locale and server
    // rows expect the title followed directly by a line end, with no message between.
    const Failure cases[] = {
        {gui::StartupFault::Library, "gadtools.library", 40, "Can't open gadtools library!"},
        {gui::StartupFault::Library, "graphics.library", 40, "Can't open graphics library!"},
        {gui::StartupFault::Library, "icon.library", 40, "Can't open icon library!"},
        {gui::StartupFault::Library, "layers.library", 40, "Can't open layers library!"},
        {gui::StartupFault::Library, "utility.library", 40, "Can't open utility library!"},
        {gui::StartupFault::Library, "locale.library", 40, "Brisolk Backup: \n"},
        {gui::StartupFault::Server, nullptr, 40, "Brisolk Backup: \n"},
        {gui::StartupFault::Timer, nullptr, 40, "Can't open timer device!"},
        {gui::StartupFault::SystemFont, nullptr, 40, "Can't open fonts!"},
        {gui::StartupFault::Ports, nullptr, 40, "OUT OF MEMORY!!!!"},
        {gui::StartupFault::BackupJob, nullptr, 40, "OUT OF MEMORY!!!!"},
        {gui::StartupFault::Display, nullptr, 20, "No Screen!"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.library ? c.library : c.text);
        // The statement runs in a child process, so neither the injected fault nor the exit
        // reaches this one and the loop needs no reset between rows. The text need only occur
        // somewhere in stderr.
        EXPECT_EXIT(
            {
                gui::inject_startup_fault(c.fault, c.library);
                start();
            },
            ::testing::ExitedWithCode(c.code), c.text);
    }
}

TEST_F(StartupTest, WithoutIntuitionTheProgramEndsWithFortyAndNoRequester)
{
    // The pattern matches only an entirely empty stderr, so any message at all would fail the
    // test.
    EXPECT_EXIT(
        {
            gui::inject_startup_fault(gui::StartupFault::Library, "intuition.library");
            start();
        },
        ::testing::ExitedWithCode(40), "^$");
}

TEST_F(StartupTest, AGoodStartOpensTheDisplayAndThePortsAndShutdownUndoesThem)
{
    start();
    EXPECT_NE(engine::NotificationPort, nullptr);
    EXPECT_NE(engine::RequestPort, nullptr);
    ASSERT_NE(gui::ControlPort, nullptr);
    EXPECT_STREQ(gui::ControlPort->mp_Node.ln_Name, "Brisolk.1");
    EXPECT_EQ(exec::FindPort("Brisolk.1"), gui::ControlPort);
    EXPECT_NE(gui::MainWindow, nullptr);
    EXPECT_NE(gui::BackupJob, nullptr);
    EXPECT_STREQ(gui::EditionLabel, "2007 QV");
    EXPECT_EQ(gui::REFRESHDELAY, 5);
    // The XPK layer is linked in: no requester at all (a missing prefs file is silent).
    EXPECT_TRUE(seen.empty()) << seen.front().text;
    EXPECT_TRUE(gui::XpkAvailable);
    EXPECT_FALSE(core::SettingsChanged);

    gui::ShutdownProgram();
    EXPECT_EQ(engine::NotificationPort, nullptr);
    EXPECT_EQ(engine::RequestPort, nullptr);
    EXPECT_EQ(gui::ControlPort, nullptr);
    EXPECT_EQ(exec::FindPort("Brisolk.1"), nullptr);
    EXPECT_EQ(gui::MainWindow, nullptr);
    EXPECT_EQ(gui::BackupJob, nullptr);
    // TearDown relies on this too, as it calls the shutdown once more.
    gui::ShutdownProgram();  // a second run does nothing
}

TEST_F(StartupTest, WithoutTheXpkLayerAStartSaysPackingIsOff)
{
    // The only start-up requester that is a note, not a fatal error.
    gui::inject_startup_fault(gui::StartupFault::Library, "xpkmaster.library");
    // No answer is queued, so the observer closes the note with Esc and the start goes on to open
    // the window.
    start();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("Can't open xpkmaster.library"), std::string::npos);
    EXPECT_NE(seen[0].text.find("All (un)packing features are disabled"), std::string::npos);
    EXPECT_FALSE(gui::XpkAvailable);
    EXPECT_NE(gui::MainWindow, nullptr);
}

TEST_F(StartupTest, WithAllFiftyNamesTakenTheProgramRunsWithoutAControlPort)
{
    // Ports of other instances; they need no signal of ours.
    std::array<exec::MsgPort, 50> others;
    std::vector<std::string> names;
    // The ports keep pointers into these strings. Without the reservation a growing vector would
    // move them, and short strings hold their characters inside the object, so earlier names would
    // dangle.
    names.reserve(50);
    for (int n = 1; n <= 50; ++n) {
        names.push_back("Brisolk." + std::to_string(n));
        others[n - 1].mp_Flags = exec::PA_IGNORE;
        others[n - 1].mp_Node.ln_Name = names.back().data();
        exec::AddPort(&others[n - 1]);
    }
    start();
    EXPECT_EQ(gui::ControlPort, nullptr);
    EXPECT_NE(gui::MainWindow, nullptr);
    gui::ShutdownProgram();
    // The ports live on this function's stack and must leave the public list before the array is
    // destroyed.
    for (exec::MsgPort& port : others)
        exec::RemPort(&port);
}

TEST_F(StartupTest, ToolTypeNumbersTakeTheirDefaultUnlessTheyBeginWithANumber)
{
    // Leading digits count and the rest is dropped: "9x" gives 9. Without a digit, as in "-" or
    // "abc", the default 5 is returned, and a number too large for the type stops at 0x7FFFFFFF.
    const struct {
        const char* value;
        exec::LONG expected;
    } cases[] = {{"abc", 5}, {"12", 12}, {"-3", -3}, {"+7", 7}, {"9x", 9}, {"", 5}, {nullptr, 5}, {"-", 5},
                 {"99999999999", 0x7FFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        EXPECT_EQ(gui::tool_type_number(c.value, 5), c.expected);
    }
    const char* argv[] = {"brisolk", "REFRESHDELAY=abc", "DEBUGLEVEL=2", "LANGUAGE_2.1=deutsch"};
    gui::ReadToolTypes(4, argv);
    EXPECT_EQ(gui::REFRESHDELAY, 5);
    EXPECT_EQ(gui::DEBUGLEVEL, 2);
    EXPECT_STREQ(gui::Language21, "deutsch");
}

// A PSF 1 font file of 256 empty glyphs of that height.
std::vector<char> psf_font(unsigned char height)
{
    // A four-byte header, then one byte per row for each glyph: height 12 gives 4 + 256 x 12 =
    // 3076 bytes.
    std::vector<char> bytes(4 + 256 * static_cast<std::size_t>(height), 0);
    bytes[0] = 0x36;
    bytes[1] = 0x04;
    bytes[3] = static_cast<char>(height);
    return bytes;
}

// The assertion leaves only this helper; the calling test carries on after a failed open.
void write_file(const fs::path& path, const std::vector<char>& bytes)
{
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST_F(StartupTest, FontsAreFirstTakenFromTheProgramsFontsDrawerAtTheirOwnHeight)
{
    // The path is the font's name without its ".font" ending, then the size as file name. The
    // second file is named 12 but holds glyphs 10 high, so it must be refused.
    write_file(dir / "Fonts" / "panel" / "12", psf_font(12));
    write_file(dir / "Fonts" / "wrong" / "12", psf_font(10));
    const graphics::TextAttr panel{"panel.font", 12, 0, 0};
    graphics::TextFont* font = gui::OpenFontProgdir(&panel);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->name, "panel.font");
    EXPECT_EQ(font->tf_YSize, 12);
    graphics::CloseFont(font);
    // A file of another height is no font of that size.
    const graphics::TextAttr wrong{"wrong.font", 12, 0, 0};
    EXPECT_EQ(gui::OpenFontProgdir(&wrong), nullptr);
}

TEST_F(StartupTest, TheWordNounpackSetsItsFlagInAnyCase)
{
    char name[] = "/usr/bin/brisolk";
    char word[] = "nounpack";
    char* argv[] = {name, word, nullptr};
    // Called directly because start() passes no arguments. The path in the first argument also
    // shows that ProgramName keeps only the last component.
    gui::start_program(2, argv);
    EXPECT_TRUE(gui::NOUNPACK);
    EXPECT_STREQ(gui::ProgramName, "brisolk");
}

TEST_F(StartupTest, QuittingWithChangedSettingsAsksAndAFailedSaveStays)
{
    start();
    seen.clear();
    const fs::path prefs = dir / core::kStandardSettingsName;

    core::SettingsChanged = true;
    answers.push_back([](gui::RequesterState* s) { click_button(s, 0); });  // Cancel
    EXPECT_FALSE(core::ConfirmQuitSettings());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("changed"), std::string::npos);

    // Cancel left the changed flag set, so the question comes again; leaving without saving keeps
    // it set for the third round as well.
    answers.push_back([](gui::RequesterState* s) { click_button(s, 2); });  // Quit without save
    EXPECT_TRUE(core::ConfirmQuitSettings());
    EXPECT_FALSE(fs::exists(prefs));

    answers.push_back([](gui::RequesterState* s) { click_button(s, 1); });  // Save & quit
    EXPECT_TRUE(core::ConfirmQuitSettings());
    EXPECT_TRUE(fs::exists(prefs));
    EXPECT_FALSE(core::SettingsChanged);

    // The save fails (the file it writes first cannot be made): its error
    // is shown and the program stays.
    core::SettingsChanged = true;
    // A directory occupies the temporary file's name, and the entry inside keeps it from being
    // removed as an empty one.
    fs::create_directories(dir / (std::string(core::kStandardSettingsName) + ".tmp") / "in the way");
    seen.clear();
    answers.push_back([](gui::RequesterState* s) { click_button(s, 1); });
    // The first answer chooses to save; this one closes the error requester that follows.
    answers.push_back([](gui::RequesterState*) { headless::press_key(keymap::RAWKEY_RETURN); });
    EXPECT_FALSE(core::ConfirmQuitSettings());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].text.find(core::kStandardSettingsName), std::string::npos);
    // The flag survives the failed save, so a later quit would ask again.
    EXPECT_TRUE(core::SettingsChanged);
}

}  // namespace
