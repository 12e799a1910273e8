// The program's requester, headless: button numbering and shortcuts, Return
// and Esc, splitting, the topaz fallback, -1 and -2, the busy pass while it is
// up, the parent's block, and a few pixels of its drawing.
#include "gui/requester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "gui/main_loop.h"
#include "gui/drawing.h"
#include "gui/screen.h"
#include "platform/diskfont/diskfont.h"
#include "platform/display/backends/headless/headless_display.h"
#include "platform/gadtools/gadtools.h"
#include "tests/support/gfx_fixtures.h"

namespace {

using exec::LONG;
using intuition::Window;

// Each test puts here what the user does once the requester is up. A std::function can capture the
// test's locals, while the observer handed to the requester is the plain function below.
std::function<void(gui::RequesterState*)> on_open;
void observe(gui::RequesterState* state)
{
    if (on_open)
        on_open(state);
}

// The button whose GadgetID is id, clicked in screen coordinates.
void click_button(gui::RequesterState* state, exec::UWORD id)
{
    // The rightmost button has the number 0, which system gadgets and gadgets without a size can
    // carry too. The type and width checks keep the click from landing on one of those.
    for (intuition::Gadget* g = state->window->FirstGadget; g; g = g->NextGadget)
        if (g->GadgetID == id && (g->GadgetType & intuition::GTYP_SYSGADGET) == 0 && g->Width > 0) {
            // Gadget positions are relative to the window and clicks are in screen coordinates, so
            // the window's corner is added. Half the width and height give the middle of the
            // button.
            headless::click(state->window->LeftEdge + g->LeftEdge + g->Width / 2,
                            state->window->TopEdge + g->TopEdge + g->Height / 2);
            return;
        }
    ADD_FAILURE() << "no button " << id;
}

void type_key(char c) { headless::type_text(std::string(1, c)); }

class RequesterTest : public ::testing::Test {
protected:
    // The display has to exist before a requester can open on it, and Topaz8Font must be loaded
    // because the layout falls back to it. The observer also counts as somebody at the display;
    // without one the requester answers itself.
    void SetUp() override
    {
        headless::use_headless_display(640, 480);
        std::snprintf(gui::ScreenName, sizeof gui::ScreenName, "Workbench");
        const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
        gui::Topaz8Font = diskfont::OpenDiskFont(&topaz);
        ASSERT_NE(gui::Topaz8Font, nullptr);
        gui::set_requester_observer(observe);
    }
    void TearDown() override
    {
        // The action goes first, since it may refer to locals of the test body that no longer
        // exist.
        on_open = nullptr;
        gui::set_requester_observer(nullptr);
        gui::reset_main_loop();
        gui::reset_display();
        intuition::reset_intuition();
    }
};

// One row of the table: the button string, what the user does, the expected result and the name
// shown on failure.
struct Answer {
    const char* buttons;
    std::function<void(gui::RequesterState*)> act;
    exec::LONG result;
    const char* what;
};

// Buttons count 1, 2 and so on from the left, and the last one is 0. Three labels give 1, 2, 0,
// and a single label gives just 0. Return answers 1 and Esc 0 whatever the labels are, so with a
// lone Ok a click gives 0 but Return gives 1.
TEST_F(RequesterTest, ButtonsCountFromOneAtTheLeftToZeroAtTheRightAndKeysAnswerAlike)
{
    const char* three = "_Save & quit|_Quit without save|_Cancel";
    const std::vector<Answer> cases = {
        {"_Ok", [](gui::RequesterState* s) { click_button(s, 0); }, 0, "click Ok"},
        {"_Ok", [](gui::RequesterState*) { type_key('o'); }, 0, "key o"},
        {"_Ok", [](gui::RequesterState*) { headless::press_key(keymap::RAWKEY_RETURN); }, 1, "Return"},
        {"_Ok", [](gui::RequesterState*) { headless::press_key(keymap::RAWKEY_ESC); }, 0, "Esc"},
        {three, [](gui::RequesterState* s) { click_button(s, 1); }, 1, "click Save & quit"},
        {three, [](gui::RequesterState* s) { click_button(s, 2); }, 2, "click Quit without save"},
        {three, [](gui::RequesterState* s) { click_button(s, 0); }, 0, "click Cancel"},
        {three, [](gui::RequesterState*) { type_key('s'); }, 1, "key s"},
        {three, [](gui::RequesterState*) { type_key('Q'); }, 2, "key Q"},
        {three, [](gui::RequesterState*) { type_key('c'); }, 0, "key c"},
        {three, [](gui::RequesterState*) { type_key('x'); headless::press_key(keymap::RAWKEY_RETURN); }, 1,
         "an unknown key does nothing, then Return"},
        {nullptr, [](gui::RequesterState*) { headless::press_key(keymap::RAWKEY_RETURN); }, 1, "no buttons, Return"},
        {"", [](gui::RequesterState*) { headless::press_key(keymap::RAWKEY_ESC); }, 0, "no buttons, Esc"},
    };
    for (const Answer& c : cases) {
        SCOPED_TRACE(c.what);
        // The action runs when the requester has opened, so its input is there for the requester
        // to read. Without it ShowRequester would wait for an answer that does not come.
        on_open = c.act;
        EXPECT_EQ(gui::ShowRequester(0x200001, nullptr, "Brisolk Backup", "Save the settings?", c.buttons), c.result);
    }
}

TEST_F(RequesterTest, TheButtonsOfThreeLabelsCarryTheirShortcutsAndNumbers)
{
    std::vector<exec::UWORD> ids;
    std::vector<exec::UBYTE> keys;
    // The state belongs to the requester, so the numbers and keys are copied out while it is up.
    // Esc then ends it.
    on_open = [&](gui::RequesterState* s) {
        // The width check leaves out gadgets without a size, which are not buttons. The rest come
        // in list order, which runs from left to right: 1, 2, 0.
        for (intuition::Gadget* g = s->gadgets; g; g = g->NextGadget)
            if (g->Width > 0)
                ids.push_back(g->GadgetID);
        // The shortcuts are stored as capitals, though a typed small letter finds them as well.
        // Only the first buttonCount entries of the array are in use.
        keys.assign(s->keys.begin(), s->keys.begin() + s->buttonCount);
        headless::press_key(keymap::RAWKEY_ESC);
    };
    gui::ShowRequester(0x200001, nullptr, "Brisolk Backup", "Quit?", "_Save & quit|_Quit without save|_Cancel");
    EXPECT_EQ(ids, (std::vector<exec::UWORD>{1, 2, 0}));
    EXPECT_EQ(keys, (std::vector<exec::UBYTE>{'S', 'Q', 'C'}));
}

TEST_F(RequesterTest, TextIsSplitAtLineFeedsOrAfterSeventyCharactersUpToFortyLines)
{
    std::array<std::string, gui::kRequesterMaxLines> lines;
    // Without a line feed the text is cut after 70 characters: 150 gives 70, 70 and 10.
    const std::string long_line(150, 'x');
    ASSERT_EQ(gui::split_requester_text(long_line.c_str(), lines), 3u);
    EXPECT_EQ(lines[0].size(), 70u);
    EXPECT_EQ(lines[1].size(), 70u);
    EXPECT_EQ(lines[2].size(), 10u);

    std::string many;
    for (int i = 0; i < 45; ++i)
        many += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(gui::split_requester_text(many.c_str(), lines), 40u);
    EXPECT_EQ(lines[39], "line 39");

    // Two line feeds in a row keep the empty line between them, and a null text gives no lines at
    // all.
    ASSERT_EQ(gui::split_requester_text("a\n\nb", lines), 3u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(gui::split_requester_text(nullptr, lines), 0u);

    std::array<std::string, gui::kRequesterMaxButtons> labels;
    // The underscore stays in the label at this stage; the split only looks for the bars.
    EXPECT_EQ(gui::split_requester_buttons("_Retry|_Ignore|_Cancel", labels), 3u);
    EXPECT_EQ(labels[1], "_Ignore");
    std::string buttons;
    // Labels have a limit as well: 25 are given and 20 are kept.
    for (int i = 0; i < 25; ++i)
        buttons += "b|";
    EXPECT_EQ(gui::split_requester_buttons(buttons.c_str(), labels), 20u);
}

TEST_F(RequesterTest, ARequesterTooLargeForTheScreenIsLaidOutInTopaz)
{
    // A font of our own, 40 pixels high and 20 wide per character.
    auto big = std::make_unique<graphics::TextFont>();
    big->name = "big.font";
    // The node's name points into the buffer of big->name, so that string must not change from
    // here on. Handing over the unique_ptr later does not move the font itself, and the pointer
    // stays good.
    big->tf_Message.mn_Node.ln_Name = big->name.data();
    big->tf_YSize = 40;
    big->tf_XSize = 20;
    big->tf_Baseline = 30;
    // Only the measures count in this test, so the glyph rows are left blank: 256 characters, 40
    // rows high.
    big->rows.assign(256 * 40, 0);
    big->advance.fill(20);
    // The font list owns the font from here; big is empty afterwards, and the font is reached
    // again by name and size.
    graphics::add_font(std::move(big));
    const graphics::TextAttr attr{"big.font", 40, 0, 0};
    gui::UiFont = graphics::OpenFont(&attr);
    ASSERT_NE(gui::UiFont, nullptr);

    graphics::TextFont* used = nullptr;
    on_open = [&](gui::RequesterState* s) {
        used = s->font;
        headless::press_key(keymap::RAWKEY_ESC);
    };
    // Ten lines of 40 pixels take 400 of the screen's 480 rows before the title, the borders and
    // the button row are added. In this font the requester cannot fit.
    gui::ShowRequester(0x800000, nullptr, "Brisolk Backup", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten",
                       "_Ok");
    EXPECT_EQ(used, gui::Topaz8Font);
    // The fallback holds for one requester only. A short text fits, so the next one is laid out in
    // UiFont again.
    gui::ShowRequester(0x800000, nullptr, "Brisolk Backup", "short", "_Ok");
    EXPECT_EQ(used, gui::UiFont);
    graphics::CloseFont(gui::UiFont);
}

TEST_F(RequesterTest, HeadlessTheSystemRequesterTellsStderr)
{
    ::testing::internal::CaptureStderr();
    // The message goes to stderr as one line and the answer taken as a second. The call then
    // returns 0 without waiting.
    EXPECT_EQ(gui::SystemRequestTimeout(nullptr, "Brisolk Backup", "Can't open timer device!", "Ok", nullptr, 0, nullptr),
              0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Brisolk Backup: Can't open timer device!\nBrisolk Backup: nobody can answer; answered \"Ok\"\n");
}

// Nobody at the headless display, or a break: the requester is told on
// stderr and takes its Cancel answer, the rightmost button, after saying so.
struct Unasked {
    // The reason is checked as well as the result, because the answer 0 would look the same as a
    // click on Cancel.
    const char* what;
    bool observed;        // a test stands at the display
    bool break_before;    // the break came before the requester
    bool break_while_up;  // the break comes while it waits
    const char* said;
};

TEST_F(RequesterTest, NobodyToAnswerOrABreakTakesTheRightmostButtonAfterSayingSo)
{
    const Unasked cases[] = {
        {"nobody at the display", false, false, false, "nobody can answer"},
        {"a break before it", true, true, false, "the program quits"},
        {"a break while it waits", true, false, true, "the program quits"},
    };
    const char* text = "Delete the file?";
    // The harmless choice stands on the right, and that is the button taken when nobody answers.
    // The message names it without its underscore.
    const char* buttons = "_Delete|_Keep|_Cancel";
    for (const Unasked& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the break of the case before. The third case must get as far as opening, which a
        // BreakFlag still set would prevent.
        gui::reset_main_loop();
        bool opened = false;
        on_open = [&](gui::RequesterState*) {
            opened = true;
            // The signal is sent with the window already up, so it has to end the requester's own
            // wait. A break sent before the call is noticed before a window opens.
            if (c.break_while_up)
                exec::Signal(exec::FindTask(nullptr), gui::kBreakSignal);
            else
                headless::press_key(keymap::RAWKEY_RETURN);  // an answer, if it were asked
        };
        // A null observer is how the headless display says that nobody is there to answer.
        gui::set_requester_observer(c.observed ? observe : nullptr);
        if (c.break_before)
            exec::Signal(exec::FindTask(nullptr), gui::kBreakSignal);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(gui::ShowRequester(0x200001, nullptr, "Brisolk Backup", text, buttons), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("Brisolk Backup: ") + text + "\nBrisolk Backup: " + c.said + "; answered \"Cancel\"\n");
        EXPECT_EQ(opened, c.break_while_up) << "shown only when someone can answer and no break came first";
        EXPECT_EQ(gui::BreakFlag, c.break_before || c.break_while_up ? 1 : 0);
        // In the cases that open nothing there may be no screen at all, hence the test for null.
        if (intuition::Screen* screen = intuition::front_screen()) {
            EXPECT_EQ(screen->FirstWindow, nullptr) << "no requester window is left";
        }
    }
}

TEST_F(RequesterTest, AModelessNoteNobodyCanAnswerComesBackAnsweredWithoutAWindow)
{
    gui::set_requester_observer(nullptr);
    ::testing::internal::CaptureStderr();
    gui::RequesterState* note = gui::OpenRequester(nullptr, "Brisolk Backup", "Waiting", "_Stop");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Brisolk Backup: Waiting\nBrisolk Backup: nobody can answer; answered \"Stop\"\n");
    // An unanswerable note is still a valid state, just without a window. Null is kept for the
    // failure to find a screen, so a caller can tell the two apart.
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->window, nullptr);
    // The flags start at the opposite of a finished poll where it matters: done is 0, so the 1
    // below must come from PollRequester.
    exec::WORD idle = 1, done = 0;
    exec::ULONG mask = 0;
    EXPECT_EQ(gui::PollRequester(note, 1, &idle, &mask, &done), 0);
    EXPECT_EQ(done, 1);
    // Closing has to work without a window too, because the caller still holds the state.
    gui::CloseRequester(note);
}

TEST_F(RequesterTest, NoScreenToOpenOnGivesMinusOne)
{
    std::snprintf(gui::ScreenName, sizeof gui::ScreenName, "No such screen");
    // The two ways to open report the failure differently: a negative number, which no button can
    // have, and a null pointer.
    EXPECT_EQ(gui::ShowRequester(0x800000, nullptr, "Brisolk Backup", "text", "_Ok"), gui::kRequesterNotShown);
    EXPECT_EQ(gui::OpenRequester(nullptr, "Brisolk Backup", "text", ""), nullptr);
}

// While the requester is up only busy passes run: a window's click reaches its
// busy handler, a worker's request stays queued, and the end of the job
// withdraws the requester with -2.
int busy_calls = 0;
// The counters are at namespace level because the slot handlers are lambdas without captures.
int full_calls = 0;
class BusyPassTest : public RequesterTest {
protected:
    void SetUp() override
    {
        // The base class comes first. It sets up the display, and this class then adds the ports,
        // the slot and the claimer that a busy pass needs.
        RequesterTest::SetUp();
        busy_calls = full_calls = 0;
        engine::NotificationPort = exec::CreateMsgPort();
        engine::RequestPort = exec::CreateMsgPort();
        other = exec::CreateMsgPort();
        gui::SetWindowPortSlot(
            gui::Slot::SelectWindow, other,
            [](intuition::IntuiMessage* m) {
                gadtools::GT_ReplyIMsg(m);
                ++full_calls;
            },
            [](intuition::IntuiMessage* m) {
                gadtools::GT_ReplyIMsg(m);
                ++busy_calls;
            });
        // Whatever arrives at the notification port counts as the end of the job here: the message
        // is replied and *abort is set, which the waiting requester takes as its withdrawal.
        gui::set_backup_progress_claimer([](exec::Message* m, exec::WORD* abort) -> exec::BOOL {
            exec::ReplyMsg(m);
            *abort = 1;
            return exec::TRUE;
        });
    }
    void TearDown() override
    {
        // A busy pass leaves requests queued, so one may still be here. It is taken off before its
        // port is deleted.
        while (exec::GetMsg(engine::RequestPort)) {
        }
        exec::DeleteMsgPort(engine::NotificationPort);
        exec::DeleteMsgPort(engine::RequestPort);
        exec::DeleteMsgPort(other);
        engine::NotificationPort = engine::RequestPort = nullptr;
        RequesterTest::TearDown();
    }
    exec::MsgPort* other = nullptr;
    // The messages are members, so they outlive the requester and the queues they are linked into.
    // They have no reply port, and replying them sends them nowhere.
    intuition::IntuiMessage click{};
    exec::Message request{};
    exec::Message ended{};
};

TEST_F(BusyPassTest, TheEndOfTheJobWithdrawsTheRequesterWhileOnlyBusyHandlersRun)
{
    // No key or button is used. The three messages are queued as the requester opens, so the
    // result must come from the busy passes it runs while waiting.
    on_open = [&](gui::RequesterState*) {
        click.Class = intuition::IDCMP_GADGETUP;
        exec::PutMsg(other, &click.ExecMessage);
        exec::PutMsg(engine::RequestPort, &request);
        exec::PutMsg(engine::NotificationPort, &ended);
    };
    EXPECT_EQ(gui::ShowRequester(0x300101, nullptr, "Brisolk Backup", "Insert disk 2", "_Retry|_Cancel"),
              gui::kRequesterWithdrawn);
    EXPECT_EQ(busy_calls, 1);
    EXPECT_EQ(full_calls, 0);
    // The request was neither handled nor lost; it waits for the first full pass after the
    // requester.
    EXPECT_FALSE(exec::port_is_empty(engine::RequestPort));
}

TEST_F(BusyPassTest, ModelessRequesterPollsUntilEndedAndKeepsTheOtherWindowsServed)
{
    // OpenRequester returns at once, and the caller must poll it and close it later. The empty
    // button string gives a note without buttons, which Esc can still end.
    gui::RequesterState* note = gui::OpenRequester(nullptr, "Brisolk Backup", "Waiting for all subprocesses", "");
    ASSERT_NE(note, nullptr);
    click.Class = intuition::IDCMP_REFRESHWINDOW;
    exec::PutMsg(other, &click.ExecMessage);
    exec::WORD idle = 0, done = 0;
    exec::ULONG mask = 0;
    gui::PollRequester(note, 1, &idle, &mask, &done);
    EXPECT_EQ(done, 0);
    // The poll reports idle although the busy handler ran during it, so idle does not mean that
    // nothing at all was served.
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(busy_calls, 1);
    // The mask includes the other window's port, so a caller that waits on it between polls also
    // wakes for that window.
    EXPECT_NE(mask & exec::port_signal(other), 0u);
    headless::press_key(keymap::RAWKEY_ESC);
    EXPECT_EQ(gui::PollRequester(note, 1, &idle, &mask, &done), 0);
    EXPECT_EQ(done, 1);
    gui::CloseRequester(note);
}

TEST_F(RequesterTest, TheParentIsBlockedWhileUpAndAClosedParentIsNotTouchedAfterwards)
{
    Window* parent = intuition::OpenWindowTags(nullptr, exec::TagItem{intuition::WA_Left, 20},
                                               exec::TagItem{intuition::WA_Top, 20},
                                               exec::TagItem{intuition::WA_Width, 400},
                                               exec::TagItem{intuition::WA_Height, 300});
    ASSERT_NE(parent, nullptr);
    bool blocked = false;
    on_open = [&](gui::RequesterState*) {
        // Read while the requester is up, because the block is lifted before ShowRequester
        // returns. The count goes from 0 to 1 and back to 0.
        blocked = parent->ReqCount == 1;
        headless::press_key(keymap::RAWKEY_RETURN);
    };
    EXPECT_EQ(gui::ShowRequester(0x800000, parent, "Brisolk Backup", "text", "_Ok|_Cancel"), 1);
    EXPECT_TRUE(blocked);
    EXPECT_EQ(parent->ReqCount, 0);

    // A handler of a nested busy pass closes the parent (as notification
    // handlers may): the requester must not end a block on a freed window.
    gui::RequesterState* note = gui::OpenRequester(parent, "Brisolk Backup", "note", "_Ok");
    ASSERT_NE(note, nullptr);
    // The order is the point of this part: the parent goes first, and the note still remembers it
    // when it is closed.
    intuition::CloseWindow(parent);
    gui::CloseRequester(note);  // ASan reports a use of the freed window
}

TEST_F(RequesterTest, ItDrawsADitheredBackgroundARecessedPanelAndARaisedFirstButton)
{
    graphics::Rectangle panel{};
    Window* window = nullptr;
    on_open = [&](gui::RequesterState* s) {
        // The panel is copied out for use in the checks below. The drawing has to be examined
        // inside this callback, while the window is still on the screen.
        panel = s->panel;
        window = s->window;
        EXPECT_TRUE(headless::dump_png(::testing::TempDir() + "requester.png"));
        // The dither starts inside the window borders, so the samples are taken from the inner
        // corner.
        const LONG x0 = window->LeftEdge + window->BorderLeft;
        const LONG y0 = window->TopEdge + window->BorderTop;
        // The dither: a checkerboard of highlight-text over background.
        const graphics::Pixel a = headless::pixel(x0 + 2, y0 + 2);
        const graphics::Pixel b = headless::pixel(x0 + 3, y0 + 2);
        EXPECT_NE(a, b);
        // Four neighbours make one cell of the pattern: equal along the diagonals, different along
        // rows and columns. A plain fill or stripes would fail one of these checks.
        EXPECT_EQ(headless::pixel(x0 + 2, y0 + 3), b);
        EXPECT_EQ(headless::pixel(x0 + 3, y0 + 3), a);
        // Either pen may come first, so the check does not depend on where the pattern starts.
        EXPECT_TRUE((a == gui::GuiPens.highlightText && b == gui::GuiPens.background) ||
                    (b == gui::GuiPens.highlightText && a == gui::GuiPens.background));
        // The panel is recessed: dark top row, lit bottom row, background inside.
        const LONG px = window->LeftEdge + panel.MinX;
        const LONG py = window->TopEdge + panel.MinY;
        const LONG pb = window->TopEdge + panel.MaxY;
        // Ten pixels in from the left edge the sample is clear of the corner, where the light and
        // dark sides of the frame meet.
        EXPECT_EQ(headless::pixel(px + 10, py), gui::GuiPens.shadow);
        EXPECT_EQ(headless::pixel(px + 10, pb), gui::GuiPens.shine);
        EXPECT_EQ(headless::pixel(px + 5, py + 3), gui::GuiPens.background);
        // The first button's frame is raised: its top row is lit.
        for (intuition::Gadget* g = s->gadgets; g; g = g->NextGadget)
            if (g->GadgetID == 1 && g->Width > 0) {
                // The frame is drawn around the gadget and not inside it, so its top row lies
                // three pixels above the gadget's own top edge.
                EXPECT_EQ(headless::pixel(window->LeftEdge + g->LeftEdge + 10, window->TopEdge + g->TopEdge - 3),
                          gui::GuiPens.shine);
            }
        headless::press_key(keymap::RAWKEY_ESC);
    };
    gui::ShowRequester(0x200001, nullptr, "Brisolk Backup",
                       "The settings have been changed.\nSave them before quitting?",
                       "_Save & quit|_Quit without save|_Cancel");
    // The window is closed by now and must not be followed. The pointer only shows that the
    // callback ran and its checks were made.
    ASSERT_NE(window, nullptr);
}

}  // namespace
