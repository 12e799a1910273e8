// The backup title and password window headless: the password edit hook by
// table, typing into the window (the fields show dots only), the Ok rules
// by table, floppy forcing, no XPK, Cancel, the decryption form, the wiped
// buffers, and a PNG picture of it.
#include "settings/title_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/settings_values.h"
#include "engine/run_state.h"
#include "gui/startup.h"
#include "selection/selection_totals.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/run_control.h"

namespace {

namespace fs = std::filesystem;
using device_selection_fixture::DeviceSelectionTest;
using exec::UWORD;
using settings::kPasswordDot;

// One row of the hook test: the kept password and the work buffer go in as the system would hand
// them over, and the row says what both hold afterwards. For "one more at the end", "ab" is kept
// and the work buffer is "..c" with the cursor at 3; the hook must leave "abc" kept, "..." shown
// and the cursor at 3.
struct HookCase {
    const char* what;
    exec::ULONG command;
    UWORD op;
    const char* keptBefore;
    const char* work;      // the work buffer as the system left it ('.' for a dot)
    exec::WORD position;   // the cursor after the edit
    const char* keptAfter;
    const char* shown;     // the work buffer afterwards ('.' for a dot)
    bool refused;
    exec::WORD positionAfter;
};

// Turns the real dot character into '.', so that a buffer can be compared with the readable text
// of the table. The two look alike afterwards, so no row uses a typed '.'.
std::string dots(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == kPasswordDot)
            c = '.';
    return out;
}

// The inverse, for filling the work buffer: "..c" becomes two real dots and the letter just typed,
// which is still readable when the hook is called.
std::string undots(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '.')
            c = kPasswordDot;
    return out;
}

// Replaces the run control with callbacks that count their calls and copy the globals at the
// moment of the call, so a test can check what the backup would have started with even if they are
// cleared later.
class TitleWindow : public DeviceSelectionTest {
public:
    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        // Without this the use password box is disabled and none of the password fields can be
        // reached; the test without XPK sets it back before opening.
        gui::XpkAvailable = true;
        // Any medium but 0 will do here: 0 stands for floppy disks, where encryption is forced.
        core::Settings.medium = 1;
        windows::RunControl control;
        control.StartBackupTasks = [this] {
            ++tasks;
            password = engine::BackupPassword;
            encrypt = engine::EncryptBackup;
            // Sampled inside the callback, because after Ok the window is gone in either order and
            // the test could no longer tell which came first.
            stillOpen = settings::title_window() != nullptr;
            return exec::LONG{1};
        };
        control.CancelBackup = [this] { ++cancels; };
        control.SendPasswordToReader = [this] {
            ++sent;
            password = engine::BackupPassword;
        };
        control.CloseScannerWindowDefault = [this] { ++scannerClosed; };
        windows::set_run_control(control);
    }
    void TearDown() override
    {
        // These are globals that outlive the fixture, so they are put back before the next test
        // sees them.
        gui::XpkAvailable = false;
        selection::BackupTitle.clear();
        std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
        DeviceSelectionTest::TearDown();
    }

    // Opens the backup form and leaves its title field active, so a test can type at once. Letters
    // go into the title until Return ends it; only then do they act as shortcuts.
    void open()
    {
        ASSERT_TRUE(settings::OpenBackupTitleWindow());
        tw = settings::title_window();
        ASSERT_NE(tw, nullptr);
        pass();  // the window becomes active: its title field too
    }
    intuition::Gadget* field(UWORD id) { return shell_fixture::gadget(tw, id); }
    // Asks the gadget for its string, so for a password field this gives the dots and not the
    // password. A null string pointer counts as empty.
    std::string shown(UWORD id)
    {
        exec::IPTR t = 0;
        gadtools::GT_GetGadgetAttrs(field(id), tw, nullptr,
                                    exec::TagItem{gadtools::GTST_String, reinterpret_cast<exec::IPTR>(&t)});
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    bool off(UWORD id) { return field(id)->Flags & intuition::GFLG_DISABLED; }
    bool ticked(UWORD id)
    {
        exec::IPTR on = 0;
        gadtools::GT_GetGadgetAttrs(field(id), tw, nullptr,
                                    exec::TagItem{gadtools::GTCB_Checked, reinterpret_cast<exec::IPTR>(&on)});
        return on != 0;
    }
    // The typed events are only queued by the first call; pass() lets the window handle them
    // before the test looks at the result.
    void type(const std::string& text)
    {
        headless::type_text(text);
        pass();
    }

    // Valid only while the window is open. Each open() fetches it anew, since Ok, Cancel and
    // CloseTitleWindow all end the window it points to.
    intuition::Window* tw = nullptr;
    int tasks = 0;
    int cancels = 0;
    int sent = 0;
    int scannerClosed = 0;
    std::string password;
    bool encrypt = false;
    bool stillOpen = false;
};

}  // namespace

TEST(PasswordEditHook, KeepsTheTypedTextAndShowsDots)
{
    using namespace intuition;
    // Accepted edits are those at the end of the text, up to ten characters, and those that change
    // nothing. Everything that could make the dots and the kept text disagree is refused: the hook
    // sees only dots for the old characters, so it could not tell which one was removed or
    // replaced in the middle.
    const HookCase cases[] = {
        {"the first character", SGH_KEY, EO_INSERTCHAR, "", "a", 1, "a", ".", false, 1},
        {"one more at the end", SGH_KEY, EO_INSERTCHAR, "ab", "..c", 3, "abc", "...", false, 3},
        {"the tenth", SGH_KEY, EO_INSERTCHAR, "abcdefghi", ".........j", 10, "abcdefghij", "..........", false, 10},
        {"an eleventh", SGH_KEY, EO_INSERTCHAR, "abcdefghij", "..........k", 11, "abcdefghij", "..........k", true,
         11},
        {"in the middle", SGH_KEY, EO_INSERTCHAR, "abc", ".x..", 2, "abc", ".x..", true, 2},
        {"delete backwards", SGH_KEY, EO_DELBACKWARD, "abc", "..", 2, "ab", "..", false, 2},
        {"delete to the start", SGH_KEY, EO_DELBACKWARD, "abc", "", 0, "", "", false, 0},
        {"clear", SGH_KEY, EO_CLEAR, "abc", "", 0, "", "", false, 0},
        {"Return", SGH_KEY, EO_ENTER, "abc", "...", 3, "abc", "...", false, 3},
        {"a character not taken", SGH_KEY, EO_BADFORMAT, "abc", "...", 3, "abc", "...", false, 3},
        {"nothing", SGH_KEY, EO_NOOP, "abc", "...", 3, "abc", "...", false, 3},
        {"delete forwards", SGH_KEY, EO_DELFORWARD, "abc", "..", 1, "abc", "..", true, 1},
        {"a cursor move", SGH_KEY, EO_MOVECURSOR, "abc", "...", 1, "abc", "...", true, 1},
        {"reset", SGH_KEY, EO_RESET, "abc", "", 0, "abc", "", true, 0},
        {"replace", SGH_KEY, EO_REPLACECHAR, "abc", ".x.", 2, "abc", ".x.", true, 2},
        {"a big change", SGH_KEY, EO_BIGCHANGE, "abc", "zz", 2, "abc", "zz", true, 2},
        {"undo", SGH_KEY, EO_UNDO, "abc", "..", 2, "abc", "..", true, 2},
        {"a click puts the cursor at the end", SGH_CLICK, EO_MOVECURSOR, "abc", "...", 1, "abc", "...", false, 3},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed over its full size, so any byte found behind the terminator later was left there
        // by the edit.
        char kept[settings::kKeptPasswordSize] = {};
        std::strcpy(kept, c.keptBefore);
        char work[settings::kPasswordEditSize] = {};
        std::strcpy(work, undots(c.work).c_str());
        // The kept text is the hook's data pointer, which is how the hook finds the password that
        // belongs to its field.
        graphics::Hook hook{settings::PasswordEditHook, kept};
        SGWork sgw;
        sgw.WorkBuffer = work;
        sgw.BufferPos = c.position;
        sgw.EditOp = c.op;
        // The system offers each edit as one to be used; a refusal has to take this flag away
        // again.
        sgw.Actions = SGA_USE;
        exec::ULONG command = c.command;
        graphics::CallHookPkt(&hook, &sgw, &command);
        // For a refused edit the kept text must be unchanged, while the work buffer may stay as it
        // was: without SGA_USE the system drops it and the field keeps its old contents.
        EXPECT_STREQ(kept, c.keptAfter);
        EXPECT_EQ(dots(work), c.shown);
        EXPECT_EQ((sgw.Actions & SGA_BEEP) != 0, c.refused);
        // Beep and use must be opposites: a beep with the edit still used would show text that
        // differs from the kept password.
        EXPECT_EQ((sgw.Actions & SGA_USE) == 0, c.refused);
        EXPECT_EQ(sgw.BufferPos, c.positionAfter);
        // What was deleted is not left behind the terminator.
        for (std::size_t i = std::strlen(kept); i < sizeof kept; ++i)
            EXPECT_EQ(kept[i], 0) << i;
    }
}

TEST_F(TitleWindow, TypedPasswordsAreShownAsDotsAndTakenOnOk)
{
    open();
    EXPECT_EQ(tw->Width - tw->BorderLeft - tw->BorderRight, 400);
    EXPECT_STREQ(tw->Title, "Backup title and encryption");
    EXPECT_TRUE(off(settings::kGadgetPassword));
    EXPECT_TRUE(off(settings::kGadgetRepeat));
    EXPECT_TRUE(off(settings::kGadgetEncrypt));
    type("Nightly set ");
    raw(keymap::RAWKEY_RETURN);  // the title ends; no password field to go to
    // The title field must have ended first, or this letter would be typed into the title instead
    // of ticking the box.
    key('u');
    EXPECT_TRUE(ticked(settings::kGadgetUsePassword));
    EXPECT_FALSE(off(settings::kGadgetPassword));
    EXPECT_FALSE(off(settings::kGadgetEncrypt));
    // Ticking the box only enables the fields; this shortcut makes the password field the active
    // one.
    key('p');
    type("s3cret");
    EXPECT_EQ(shown(settings::kGadgetPassword), std::string(6, kPasswordDot));
    raw(keymap::RAWKEY_RETURN);  // on to the repeat field
    type("s3cret");
    EXPECT_EQ(shown(settings::kGadgetRepeat), std::string(6, kPasswordDot));
    // A cursor move is refused with a beep; the text stays as it was.
    const exec::ULONG beeps = intuition::beep_count();
    raw(keymap::RAWKEY_LEFT);
    // With the cursor still at the end the "!" is appended, giving "s3cret!", and Backspace takes
    // it off again. Had the cursor moved, Backspace would have hit another character and the two
    // passwords would differ.
    type("!");
    EXPECT_GT(intuition::beep_count(), beeps);
    raw(keymap::RAWKEY_BACKSPACE);
    raw(keymap::RAWKEY_RETURN);  // Ok
    EXPECT_EQ(tasks, 1);
    EXPECT_FALSE(stillOpen) << "the window closes before the run goes on";
    // This is the copy taken in the callback, not the global as it is now.
    EXPECT_EQ(password, "s3cret");
    EXPECT_FALSE(encrypt);
    EXPECT_EQ(selection::BackupTitle, "Nightly set ") << "the title keeps its blanks";
    EXPECT_EQ(settings::title_window(), nullptr);
}

TEST_F(TitleWindow, OkByTable)
{
    // One attempt to press Ok. A row with a note expects a refusal that leaves the window open; a
    // row without one expects the run to start with the given password and encryption flag.
    struct Case {
        const char* what;
        exec::UBYTE medium;
        bool use;
        const char* password;
        const char* repeat;
        bool encryptKey;     // press the Encrypt key before Ok
        const char* note;    // the refusal shown; null: accepted
        const char* result;  // BackupPassword when accepted
        bool encrypted;
    };
    // Blanks around a password are dropped before it is judged: "  ab " is taken as "ab", and
    // three blanks become empty and are refused like no entry at all. An empty password is fine
    // only while the use password box is not ticked.
    const Case cases[] = {
        {"two different passwords", 1, true, "abc", "abd", false, "two different passwords", nullptr, false},
        {"use password with nothing typed", 1, true, "", "", false, "Please enter a password", nullptr, false},
        {"blanks only", 1, true, "   ", "   ", false, "Please enter a password", nullptr, false},
        {"blanks around it", 1, true, "  ab ", "  ab ", false, nullptr, "ab", false},
        {"encrypted too", 1, true, "pw", "pw", true, nullptr, "pw", true},
        {"floppy disks are always encrypted", 0, true, "pw", "pw", false, nullptr, "pw", true},
        {"no password", 1, false, "", "", false, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the window opens, so that the form is built for this row's medium.
        core::Settings.medium = c.medium;
        tasks = 0;
        open();
        raw(keymap::RAWKEY_RETURN);
        if (c.use)
            key('u');
        // For floppy disks the box is ticked and locked: the user sees that the backup will be
        // encrypted but cannot change it.
        if (c.medium == 0) {
            EXPECT_TRUE(ticked(settings::kGadgetEncrypt));
            EXPECT_TRUE(off(settings::kGadgetEncrypt));
        }
        if (c.encryptKey)
            key('e');  // also makes the password field active
        else if (c.use)
            key('p');
        if (c.use) {
            type(c.password);
            raw(keymap::RAWKEY_RETURN);
            type(c.repeat);
        }
        // Throws away messages from the steps before, so that the next call returns only what Ok
        // caused.
        said();
        // Ok from the repeat field, or the Ok button.
        if (c.use)
            raw(keymap::RAWKEY_RETURN);
        else
            key('o');
        const std::vector<std::string> notes = said();
        // A refusal keeps the window open for another try, but with both fields empty, so the user
        // must type the password and its repeat again.
        if (c.note) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
            EXPECT_EQ(tasks, 0);
            ASSERT_NE(settings::title_window(), nullptr);
            EXPECT_EQ(shown(settings::kGadgetPassword), "") << "both fields are emptied";
            EXPECT_EQ(shown(settings::kGadgetRepeat), "");
            // Ok at once again: an empty password is still refused.
            said();
            // Types nothing and only lets the window catch up. The password field is active again
            // after the refusal, hence two Returns to reach Ok.
            type("");
            raw(keymap::RAWKEY_RETURN);  // from the password field: on to the repeat field
            raw(keymap::RAWKEY_RETURN);  // Ok
            EXPECT_EQ(tasks, 0);
            EXPECT_EQ(said().size(), 1u);
            // A refused row leaves its window open, so it is closed here for the next row to start
            // with a new one; an accepted row has closed its own.
            settings::CloseTitleWindow();
        } else {
            EXPECT_TRUE(notes.empty());
            EXPECT_EQ(tasks, 1);
            EXPECT_EQ(password, c.result);
            EXPECT_EQ(encrypt, c.encrypted);
        }
    }
}

TEST_F(TitleWindow, WithoutXpkUsePasswordCannotBeSwitchedOn)
{
    gui::XpkAvailable = false;
    open();
    raw(keymap::RAWKEY_RETURN);
    EXPECT_TRUE(off(settings::kGadgetUsePassword));
    // The shortcut does not pass through the disabled gadget by itself, so the window has to check
    // for that before it ticks the box.
    key('u');
    EXPECT_FALSE(ticked(settings::kGadgetUsePassword));
    EXPECT_TRUE(off(settings::kGadgetPassword));
}

TEST_F(TitleWindow, UntickingUsePasswordEmptiesBothFields)
{
    open();
    raw(keymap::RAWKEY_RETURN);
    key('u');
    key('p');
    type("abc");
    raw(keymap::RAWKEY_RETURN);
    type("abc");
    raw(keymap::RAWKEY_TAB);  // from the repeat field Tab goes to the title field
    intuition::Gadget* use = field(settings::kGadgetUsePassword);
    // The gadget's place is relative to the window and the click is in screen coordinates, so the
    // window's edges are added; 4 more pixels land inside the box.
    const exec::LONG x = tw->LeftEdge + use->LeftEdge + 4;
    const exec::LONG y = tw->TopEdge + use->TopEdge + 4;
    headless::click(x, y);  // the click also ends the title field's editing
    pass();
    EXPECT_FALSE(ticked(settings::kGadgetUsePassword));
    EXPECT_EQ(shown(settings::kGadgetPassword), "");
    EXPECT_EQ(shown(settings::kGadgetRepeat), "");
    EXPECT_TRUE(off(settings::kGadgetPassword));
    // Ticks the box again. If the first click had only disabled the fields, the matching "abc" in
    // both would now be accepted.
    headless::click(x, y);
    pass();
    said();
    key('o');
    // Ticked again, the fields started empty: refused as empty.
    EXPECT_EQ(tasks, 0);
    // The text of the message matters: with just one field emptied, the refusal would be about two
    // different passwords instead.
    const std::vector<std::string> notes = said();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Please enter a password"), std::string::npos);
}

TEST_F(TitleWindow, CancelForgetsTitleAndPasswordAndCancelsTheBackup)
{
    // Values from an earlier backup, so the first round shows that Cancel clears the globals and
    // does not merely leave the typed text out of them.
    selection::BackupTitle = "old";
    std::strcpy(engine::BackupPassword, "old");
    // Both ways out must do the same: cancel exactly once, start nothing and clear title and
    // password.
    for (const bool closeGadget : {false, true}) {
        SCOPED_TRACE(closeGadget ? "close gadget" : "Cancel key");
        cancels = 0;
        open();
        type("Title");
        raw(keymap::RAWKEY_RETURN);
        if (closeGadget) {
            intuition::post_close_request();
            pass();
        } else {
            key('c');
        }
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(tasks, 0);
        EXPECT_EQ(settings::title_window(), nullptr);
        EXPECT_EQ(selection::BackupTitle, "");
        EXPECT_STREQ(engine::BackupPassword, "");
    }
}

TEST_F(TitleWindow, ClosingWipesWhatWasTyped)
{
    open();
    raw(keymap::RAWKEY_RETURN);
    key('u');
    key('p');
    type("topsecret");
    // The field's own buffers, reached as the system reaches them.
    auto* info = static_cast<intuition::StringInfo*>(field(settings::kGadgetPassword)->SpecialInfo);
    // The readable password, held as the hook's data. Both pointers are used again after the
    // window has closed, so the test relies on these buffers outliving the window.
    const char* kept = static_cast<const char*>(info->Extension->EditHook->h_Data);
    // The system's work buffer is wiped too, because each typed character stands in it readable
    // until the hook replaces it with a dot.
    const char* edit = info->Extension->WorkBuffer;
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(kept, "topsecret");
    EXPECT_EQ(std::string(info->Buffer).find_first_not_of(kPasswordDot), std::string::npos) << "only dots shown";
    settings::CloseTitleWindow();
    // Checks the whole buffer and not just its first byte: a mere terminator at the start would
    // leave "opsecret" in memory.
    for (std::size_t i = 0; i < settings::kKeptPasswordSize; ++i)
        EXPECT_EQ(kept[i], 0) << i;
    for (std::size_t i = 0; i < settings::kPasswordEditSize; ++i)
        EXPECT_EQ(edit[i], 0) << i;
}

TEST_F(TitleWindow, TheDecryptionFormHandsThePasswordToTheReader)
{
    ASSERT_TRUE(settings::OpenDecryptionPasswordWindow());
    tw = settings::title_window();
    pass();
    EXPECT_STREQ(tw->Title, "Backup decryption");
    EXPECT_EQ(tw->Height - tw->BorderTop - tw->BorderBottom, 80);
    EXPECT_FALSE(off(settings::kGadgetPassword));
    EXPECT_EQ(field(settings::kGadgetTitle), nullptr);
    // No shortcut is needed first, as the password field is active from the start. There is no
    // repeat either: one Return is Ok, and the blanks around the password are dropped as in the
    // backup form.
    type(" pw ");
    raw(keymap::RAWKEY_RETURN);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(settings::title_window(), nullptr);
    // Cancel closes the directory reading's window.
    ASSERT_TRUE(settings::OpenDecryptionPasswordWindow());
    pass();
    raw(keymap::RAWKEY_RETURN);  // the empty field ends: Ok with no password
    // Unlike the backup form, this one accepts an empty password and hands it on to the reader.
    EXPECT_EQ(sent, 2);
    ASSERT_TRUE(settings::OpenDecryptionPasswordWindow());
    pass();
    intuition::post_close_request();
    pass();
    EXPECT_EQ(scannerClosed, 1);
}

TEST_F(TitleWindow, PositionFromItsBoxAndPicture)
{
    // A reference into the live settings, so what is written to it below is what the next open()
    // reads.
    core::WindowBox& box = gui::window_box(core::WindowBoxIndex::TitleAndPassword);
    open();
    // Centred on the screen with no stored position.
    EXPECT_EQ(tw->LeftEdge, 319 - tw->Width / 2);
    type("Nightly set");
    raw(keymap::RAWKEY_RETURN);
    key('u');
    key('p');
    type("s3cret");
    // The picture goes next to the test program, wherever the test was started from.
    const fs::path picture = fs::read_symlink("/proc/self/exe").parent_path() / "title_window.png";
    EXPECT_TRUE(headless::dump_png(picture.string()));
    std::printf("picture: %s\n", picture.c_str());
    settings::RememberTitleWindowPos(exec::TRUE);
    EXPECT_EQ(box.left, tw->LeftEdge);
    settings::CloseTitleWindow();
    // Changed only after closing, so the new place can come from nothing but the next open().
    box.left = 10;
    box.top = 20;
    open();
    EXPECT_EQ(tw->LeftEdge, 10);
    EXPECT_EQ(tw->TopEdge, 20);
}

TEST_F(TitleWindow, AWindowThatCannotOpenCancelsTheBackupAfterSayingSo)
{
    // No MainWindow to serve and no screen of that name: the window cannot open.
    intuition::Window* main = gui::MainWindow;
    // The name is overwritten below, so a copy is kept to give the fixture its screen back.
    char screen[sizeof gui::ScreenName];
    std::memcpy(screen, gui::ScreenName, sizeof screen);
    gui::MainWindow = nullptr;
    std::snprintf(gui::ScreenName, sizeof gui::ScreenName, "NoSuchScreen");
    // Nor can the message: it is told on stderr.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(settings::OpenBackupTitleWindow());
    const std::string told = ::testing::internal::GetCapturedStderr();
    // Restored before the checks, so the globals are right again for them and for TearDown,
    // whatever the outcome.
    gui::MainWindow = main;
    std::memcpy(gui::ScreenName, screen, sizeof screen);
    EXPECT_NE(told.find("OUT OF MEMORY"), std::string::npos) << told;
    EXPECT_EQ(cancels, 1) << "the backup does not wait for a window that never came";
    EXPECT_EQ(settings::title_window(), nullptr);
}
