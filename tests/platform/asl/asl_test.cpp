// The ASL requesters run in a task of their own, as the file requester
// process does, while the test drives them with injected input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "platform/asl/asl.h"
#include "platform/gadtools/gadtools.h"
#include "tests/support/window_fixtures.h"

using namespace asl;
using namespace intuition;
using gadtools::GT_GetGadgetAttrs;
using gadtools::GTLV_Labels;
using gadtools::GTSC_Total;

namespace {

// Upper limit, ten seconds, for both the requester's window to open and a list to fill; a wait
// ends as soon as its condition holds.
constexpr int kWaitMs = 10000;
constexpr UWORD kList = 1;
constexpr UWORD kOk = 5;
// Height of one list row in pixels. click_gadget adds 4, so row 0 is hit at 4, row 1 at 13 and row
// 3 at 31 pixels below the list's top edge.
constexpr LONG kRow = 9;

// Gives each test a small directory tree and the means to run a requester in one thread while the
// test thread clicks in it.
class Asl : public window_fixtures::HeadlessTest {
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's tree.
        dir = std::filesystem::temp_directory_path() / ("asl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "sub");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before a requester reads the directory.
        for (const char* name : {"a.prefs", "b.txt", "sub/c.prefs"})
            std::ofstream(dir / name) << "x";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        HeadlessTest::TearDown();
    }

    // Runs the request in a task of its own and hands its window to drive.
    BOOL request(APTR requester, std::vector<TagItem> tags, const std::function<void(Window*)>& drive)
    {
        // Callers leave out the terminator, so an empty list is valid. It must be added before the
        // thread takes tags.data(), since growing the vector may move its storage.
        tags.push_back({exec::TAG_DONE, 0});
        BOOL result = exec::FALSE;
        // AslRequest blocks until the requester ends, hence the second thread. The captured locals
        // stay alive because this function joins the thread before it returns.
        std::thread task([&] { result = AslRequest(requester, tags.data()); });
        Window* window = wait_for_requester(kWaitMs);
        // The failure is not fatal, because the thread still has to be joined: destroying a
        // joinable std::thread ends the program.
        EXPECT_NE(window, nullptr);
        if (window)
            drive(window);
        // drive must finish with something that ends the requester, such as OK or Esc, or this
        // waits forever. The join also makes the thread's write to result visible here.
        task.join();
        return result;
    }

    // The centre of a gadget of the requester, in screen coordinates.
    static void click_gadget(Window* window, UWORD id, LONG dy = 0)
    {
        for (Gadget* g = window->FirstGadget; g; g = g->NextGadget)
            if (g->GadgetID == id) {
                // Gadget positions are relative to the window, so the window's own position is
                // added. The click lands 10 pixels right of and 4 below the gadget's top left
                // corner, plus dy.
                headless::click(window->LeftEdge + g->LeftEdge + 10, window->TopEdge + g->TopEdge + 4 + dy);
                return;
            }
        ADD_FAILURE() << "no gadget " << id;
    }

    // Waits until the list shows `rows` entries. A drawer that opens is read
    // in the requester's own task, and a click that comes while the list is
    // replaced finds no list, as a user's would.
    static bool wait_for_list(Window* window, IPTR rows)
    {
        Gadget* list = window->FirstGadget;
        while (list && list->GadgetID != kList)
            list = list->NextGadget;
        if (!list)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // Both values are reset on each pass, so a query that fills in nothing counts as not
            // ready.
            IPTR labels = 0;
            IPTR total = 0;
            GT_GetGadgetAttrs(list, window, nullptr, TagItem{GTLV_Labels, reinterpret_cast<IPTR>(&labels)},
                              TagItem{GTSC_Total, reinterpret_cast<IPTR>(&total)});
            // GadTools uses ~0 for a list that is detached while it is being changed, so both that
            // and null mean there are no rows to click yet.
            if (labels != 0 && labels != ~IPTR{0} && total == rows)
                return true;
            // Gives the requester's task time to read the drawer instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::filesystem::path dir;
};

}  // namespace

TEST_F(Asl, FileRequesterChoosesAFileThroughItsPatternAndRemembersTheDrawer)
{
    APTR req = AllocAslRequest(ASL_FileRequest, nullptr);
    ASSERT_NE(req, nullptr);
    auto* fr = static_cast<FileRequester*>(req);
    // The tag holds only the address of these characters, so the string has to outlive the
    // request.
    const std::string drawer = dir.string();
    const BOOL chosen = request(req,
                                {{ASLFR_InitialDrawer, reinterpret_cast<IPTR>(drawer.c_str())},
                                 {ASLFR_InitialPattern, reinterpret_cast<IPTR>("#?.prefs")},
                                 {ASLFR_DoPatterns, 1},
                                 {ASLFR_TitleText, reinterpret_cast<IPTR>("Load settings")}},
                                [&](Window* w) {
                                    EXPECT_STREQ(w->Title, "Load settings");
                                    // Rows: "sub (dir)", "a.prefs"; b.txt does not match.
                                    click_gadget(w, kList, kRow);
                                    click_gadget(w, kOk);
                                });
    EXPECT_EQ(chosen, exec::TRUE);
    // The requester keeps the file name and its drawer apart, so neither field holds the full
    // path.
    EXPECT_STREQ(fr->fr_File, "a.prefs");
    EXPECT_EQ(std::string(fr->fr_Drawer), drawer);

    // A second call starts where the first ended; a double click opens a drawer.
    const BOOL again = request(req, {}, [&](Window* w) {
        // Both clicks hit row 0, "sub (dir)", with nothing between them, so that they count as one
        // double click.
        click_gadget(w, kList);
        click_gadget(w, kList);
        // sub holds a single file, while the list above it has at least "sub (dir)" and "a.prefs",
        // so a total of 1 cannot come from the old list.
        EXPECT_TRUE(wait_for_list(w, 1)) << "the drawer sub did not open";
        click_gadget(w, kList);  // the first row of "sub": c.prefs
        click_gadget(w, kOk);
    });
    EXPECT_EQ(again, exec::TRUE);
    EXPECT_STREQ(fr->fr_File, "c.prefs");
    // The drawer opened by the double click is now the stored one, though no tag named it.
    EXPECT_EQ(std::string(fr->fr_Drawer), (dir / "sub").string());
    FreeAslRequest(req);
}

TEST_F(Asl, PatternFieldTakesEveryAmigaDosWildcard)
{
    // Alternatives in capitals: only b.txt of the files matches, under "sub (dir)".
    APTR req = AllocAslRequest(ASL_FileRequest, nullptr);
    const std::string drawer = dir.string();
    const BOOL chosen = request(req,
                                {{ASLFR_InitialDrawer, reinterpret_cast<IPTR>(drawer.c_str())},
                                 {ASLFR_InitialPattern, reinterpret_cast<IPTR>("(B|X)#?")},
                                 {ASLFR_DoPatterns, 1}},
                                [&](Window* w) {
                                    // Row 1 is the only file: "b" matches B whatever its case and
                                    // #? takes the remaining ".txt", while "a.prefs" begins with
                                    // neither letter. The drawer stays in row 0 although the
                                    // pattern does not fit it.
                                    click_gadget(w, kList, kRow);
                                    click_gadget(w, kOk);
                                });
    EXPECT_EQ(chosen, exec::TRUE);
    EXPECT_STREQ(static_cast<FileRequester*>(req)->fr_File, "b.txt");
    FreeAslRequest(req);
}

TEST_F(Asl, EscapeCancelsAndLeavesTheLastChoice)
{
    APTR req = AllocAslRequest(ASL_FileRequest, nullptr);
    // The window is not needed, as the key is injected as input and not aimed at a gadget. Esc
    // ends the requester, which lets the join in request return.
    const BOOL chosen = request(req, {{ASLFR_DrawersOnly, 1}}, [&](Window*) { headless::press_key(keymap::RAWKEY_ESC); });
    EXPECT_EQ(chosen, exec::FALSE);
    // Nothing was chosen with this new request before, so the file name is still empty.
    EXPECT_STREQ(static_cast<FileRequester*>(req)->fr_File, "");
    FreeAslRequest(req);
}

TEST_F(Asl, ScreenModeAndFontRequesters)
{
    APTR modes = AllocAslRequest(ASL_ScreenModeRequest, nullptr);
    const BOOL chosen = request(modes,
                                {{ASLSM_InitialDisplayWidth, 800}, {ASLSM_InitialDisplayHeight, 600},
                                 {ASLSM_DoWidth, 1}, {ASLSM_DoHeight, 1}, {ASLSM_MinWidth, 640}},
                                [&](Window* w) {
                                    // The fourth row is picked, so this depends on which modes are
                                    // listed and in what order. The initial size is 800 x 600, so
                                    // the result checked below shows that the click took effect.
                                    click_gadget(w, kList, 3 * kRow);  // 1024 x 768
                                    click_gadget(w, kOk);
                                });
    EXPECT_EQ(chosen, exec::TRUE);
    auto* sm = static_cast<ScreenModeRequester*>(modes);
    EXPECT_EQ(sm->sm_DisplayWidth, 1024u);
    EXPECT_EQ(sm->sm_DisplayHeight, 768u);
    FreeAslRequest(modes);

    APTR fonts = AllocAslRequest(ASL_FontRequest, nullptr);
    // Only OK is clicked, so the name and size that come back must be those given in the initial
    // tags.
    const BOOL font_chosen =
        request(fonts, {{ASLFO_InitialName, reinterpret_cast<IPTR>("terminus.font")}, {ASLFO_InitialSize, 16}},
                [&](Window* w) { click_gadget(w, kOk); });
    EXPECT_EQ(font_chosen, exec::TRUE);
    auto* fo = static_cast<FontRequester*>(fonts);
    EXPECT_STREQ(fo->fo_Attr.ta_Name, "terminus.font");
    EXPECT_EQ(fo->fo_Attr.ta_YSize, 16);
    // The checks above read through a pointer into the request, so it is freed last.
    FreeAslRequest(fonts);
}
