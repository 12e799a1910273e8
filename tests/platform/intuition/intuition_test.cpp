// Screens, windows and IDCMP on the headless display: public screens, pens,
// the display clip, window boxes and the messages the Parts wait for, system
// gadgets, keys, ticks, double clicks and the blocking requester.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/intuition/intuition.h"
#include "tests/support/gfx_fixtures.h"
#include "tests/support/window_fixtures.h"

using namespace intuition;
using window_fixtures::classes;
using window_fixtures::drain;
using Classes = std::vector<ULONG>;
using exec::FALSE;
using exec::TRUE;

namespace {

// Adds a ready-made window to the headless fixture, which supplies the screen that the tests open
// on.
class Intuition : public window_fixtures::HeadlessTest {
protected:
    // The default box spans 20,20 to 139,99 on the screen, so the point 60,60 that several tests
    // click is inside it, below the title bar. The title bar carries the close, extra and depth
    // gadgets that SystemGadgets aims at.
    Window* open(ULONG idcmp, LONG left = 20, LONG top = 20, LONG width = 120, LONG height = 80)
    {
        Window* w = OpenWindowTags(nullptr, TagItem{WA_Left, static_cast<IPTR>(left)},
                                   TagItem{WA_Top, static_cast<IPTR>(top)}, TagItem{WA_Width, static_cast<IPTR>(width)},
                                   TagItem{WA_Height, static_cast<IPTR>(height)}, TagItem{WA_IDCMP, idcmp},
                                   TagItem{WA_Title, reinterpret_cast<IPTR>("Test")}, TagItem{WA_DragBar, 1},
                                   TagItem{WA_DepthGadget, 1}, TagItem{WA_CloseGadget, 1}, TagItem{WA_Activate, 1},
                                   TagItem{WA_ExtraTitlebarGadgets, ETG_SNAPSHOT},
                                   TagItem{WA_PubScreen, reinterpret_cast<IPTR>(screen)});
        EXPECT_NE(w, nullptr);
        // Opening and activating can post messages of their own. They are taken off here so that a
        // test counts only what its own actions cause.
        drain(w);
        return w;
    }
};

}  // namespace

TEST_F(Intuition, WorkbenchIsTheDefaultPublicScreen)
{
    EXPECT_EQ(screen->Width, 320);
    EXPECT_EQ(screen->Height, 200);
    EXPECT_EQ(LockPubScreen(nullptr), screen);
    // A lock can be given back by name or by screen; with a null name the screen pointer decides.
    UnlockPubScreen(nullptr, screen);
    DrawInfo* dri = GetScreenDrawInfo(screen);
    ASSERT_NE(dri, nullptr);
    EXPECT_EQ(dri->dri_Pens[SHINEPEN], 2);
    EXPECT_EQ(dri->dri_Pens[SHADOWPEN], 1);
    EXPECT_EQ(dri->dri_Pens[BACKGROUNDPEN], 0);
    EXPECT_EQ(screen->font->tf_YSize, 8);
    EXPECT_EQ(screen->font->tf_Baseline, 6);
    FreeScreenDrawInfo(screen, dri);
}

TEST_F(Intuition, OwnScreenIsPublicOnlyOnceMadeSoAndCannotCloseWithWindows)
{
    // The first long packs the number of colours in its high word and the first pen in its low
    // word, so this loads one colour at pen 3. Each component fills its 32 bits from the top:
    // 0x3B, 0x67 and 0xA2 become 0x3B67A2. The final zero ends the list.
    const ULONG colors[] = {(1u << 16) | 3, 0x3B000000, 0x67000000, 0xA2000000, 0};
    Screen* own = OpenScreenTags(nullptr, TagItem{SA_Width, 200}, TagItem{SA_Height, 100}, TagItem{SA_Depth, 32},
                                 TagItem{SA_PubName, reinterpret_cast<IPTR>("Brisolk")},
                                 TagItem{SA_Title, reinterpret_cast<IPTR>("Brisolk Backup")},
                                 TagItem{SA_Colors32, reinterpret_cast<IPTR>(colors)});
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->palette.rgb[3], 0x3B67A2u);
    // A name alone does not make the screen public. It can be locked only after PubScreenStatus
    // has been called with flags of 0.
    EXPECT_EQ(LockPubScreen("Brisolk"), nullptr);
    PubScreenStatus(own, 0);
    EXPECT_EQ(LockPubScreen("Brisolk"), own);
    // The lock goes back before the close checks, so the refusal below can come only from the open
    // window.
    UnlockPubScreen(nullptr, own);
    EXPECT_EQ(front_screen(), own);

    Window* w = OpenWindowTags(nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(own)}, TagItem{WA_Width, 50},
                               TagItem{WA_Height, 30});
    ASSERT_NE(w, nullptr);
    // A refused close leaves the screen usable: the same pointer closes it once the window is
    // gone.
    EXPECT_EQ(CloseScreen(own), FALSE);
    CloseWindow(w);
    EXPECT_EQ(CloseScreen(own), TRUE);
}

TEST_F(Intuition, VideoControlGivesTheVisibleClip)
{
    // The clip is set smaller than the 320 by 200 screen, so the answer can't be mistaken for the
    // screen's own size.
    set_display_clip(300, 180);
    ViewPortExtra* extra = nullptr;
    // The result comes back through the tag's data, which holds the address of the pointer to
    // fill; the return value is only an error code, 0 for success.
    TagItem tags[] = {{VTAG_VIEWPORTEXTRA_GET, reinterpret_cast<IPTR>(&extra)}, {exec::TAG_DONE, 0}};
    EXPECT_EQ(VideoControl(screen->ViewPort.ColorMap, tags), 0u);
    ASSERT_NE(extra, nullptr);
    // The corners of the clip are inclusive, so a width of 300 ends at 299.
    EXPECT_EQ(extra->DisplayClip.MaxX, 299);
    EXPECT_EQ(extra->DisplayClip.MaxY, 179);
}

TEST_F(Intuition, ObtainBestPenSharesExactColoursAndAllocatesFreePens)
{
    ColorMap* cm = screen->ViewPort.ColorMap;
    EXPECT_EQ(ObtainBestPen(cm, 0xFF000000, 0xFF000000, 0xFF000000), 2);  // white is pen 2
    const LONG pen = ObtainBestPen(cm, 0x12000000, 0x34000000, 0x56000000);
    // A colour that no pen has yet must get a fresh pen above the first eight, not the nearest
    // existing one.
    EXPECT_GE(pen, 8);
    EXPECT_EQ(screen->palette.rgb[pen], 0x123456u);
    // Asking again for the same colour shares the pen and adds a second user to it.
    EXPECT_EQ(ObtainBestPen(cm, 0x12000000, 0x34000000, 0x56000000), pen);
    // Two requests need two releases. After one the pen would still be in use, and the request for
    // another colour below could not have it.
    ReleasePen(cm, static_cast<ULONG>(pen));
    ReleasePen(cm, static_cast<ULONG>(pen));
    // The value -1 is what a failed request returns, so releasing it must be harmless.
    ReleasePen(cm, static_cast<ULONG>(-1));
    EXPECT_EQ(ObtainBestPen(cm, 0xAB000000, 0xCD000000, 0xEF000000), pen);  // free again
}

TEST_F(Intuition, WindowFieldsAndBorders)
{
    Window* w = open(IDCMP_CLOSEWINDOW);
    EXPECT_EQ(w->WScreen, screen);
    EXPECT_EQ(w->BorderTop, 11);  // the title bar of topaz 8
    EXPECT_EQ(w->BorderLeft, 4);
    EXPECT_EQ(w->BorderRight, 4);
    EXPECT_EQ(w->BorderBottom, 2);
    EXPECT_NE(w->UserPort, nullptr);
    // The window draws into a bitmap as wide as the whole window, borders included, which is why
    // drawing coordinates start at the window's corner.
    EXPECT_EQ(w->RPort->BitMap->width, 120);
    EXPECT_EQ(active_window(), w);
    // No screen is named here, so the window goes to the default public screen.
    Window* sized = OpenWindowTags(nullptr, TagItem{WA_InnerWidth, 100}, TagItem{WA_InnerHeight, 50},
                                   TagItem{WA_SizeGadget, 1}, TagItem{WA_SizeBBottom, 1}, TagItem{WA_DragBar, 1});
    ASSERT_NE(sized, nullptr);
    // WA_SizeBBottom puts the size gadget into the bottom border, which grows from 2 to 10 while
    // the right border stays at 4. The outer size is the inner size plus borders: 100 + 4 + 4 =
    // 108 wide and 50 + 11 + 10 = 71 high.
    EXPECT_EQ(sized->BorderBottom, 10);
    EXPECT_EQ(sized->Width, 100 + 4 + 4);
    EXPECT_EQ(sized->Height, 50 + 11 + 10);
    CloseWindow(sized);
    CloseWindow(w);
}

TEST_F(Intuition, ChangeWindowBoxAlwaysPostsChangeWindow)
{
    Window* w = open(IDCMP_CHANGEWINDOW | IDCMP_NEWSIZE | IDCMP_REFRESHWINDOW);
    // The box is the one the window already has. The message must come even so, or a caller that
    // waits for it after each call would wait forever; the two size messages stay away because no
    // size changed.
    ChangeWindowBox(w, w->LeftEdge, w->TopEdge, w->Width, w->Height);
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_CHANGEWINDOW}));
    ChangeWindowBox(w, 10, 10, 150, 90);
    // The order matters: the size and refresh messages come first, and CHANGEWINDOW closes the
    // sequence.
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_NEWSIZE, IDCMP_REFRESHWINDOW, IDCMP_CHANGEWINDOW}));
    EXPECT_EQ(w->Width, 150);
    EXPECT_EQ(w->RPort->BitMap->width, 150);
    // The size is cut first, to the screen's width of 320, and then only a left edge of 0 keeps
    // the window on the screen.
    ChangeWindowBox(w, 400, 400, 1000, 1000);  // held to the screen
    EXPECT_EQ(w->Width, 320);
    EXPECT_EQ(w->LeftEdge, 0);
    drain(w);
    // Only the presence of the two messages is checked here, not their order or what else comes
    // with them.
    ZipWindow(w);
    Classes zipped = classes(drain(w));
    EXPECT_NE(std::find(zipped.begin(), zipped.end(), IDCMP_CHANGEWINDOW), zipped.end());
    EXPECT_NE(std::find(zipped.begin(), zipped.end(), IDCMP_REFRESHWINDOW), zipped.end());
    CloseWindow(w);
}

TEST_F(Intuition, DoubleClickTime)
{
    struct Case {
        ULONG s1, m1, s2, m2;
        BOOL expected;
    };
    // The limit is half a second and belongs to the double click: 500000 microseconds pass, 500001
    // don't. From 10.900000 to 11.300000 is 400000, so the seconds must be carried into the
    // difference. A second click that lies before the first never counts.
    const Case cases[] = {
        {10, 0, 10, 500000, TRUE}, {10, 0, 10, 500001, FALSE}, {10, 900000, 11, 300000, TRUE},
        {11, 0, 10, 0, FALSE},     {10, 5, 10, 5, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << "." << c.m1 << " -> " << c.s2 << "." << c.m2);
        EXPECT_EQ(DoubleClick(c.s1, c.m1, c.s2, c.m2), c.expected);
    }
}

TEST_F(Intuition, ClicksCarryTheVirtualClockSoDoubleClicksAreSeen)
{
    Window* w = open(IDCMP_MOUSEBUTTONS);
    // Events are stamped from the virtual clock, so the gaps are exactly those set by
    // advance_time, however slowly the test runs.
    headless::click(60, 60);
    headless::advance_time(300000);
    headless::click(60, 60);
    headless::advance_time(600000);
    headless::click(60, 60);
    auto messages = drain(w);
    // Three clicks give a down and an up each, so the presses are at 0, 2 and 4. Their gaps are
    // 300000 and 600000 microseconds, one on each side of the limit of 500000.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].code, SELECTDOWN);
    EXPECT_EQ(messages[1].code, SELECTUP);
    EXPECT_TRUE(DoubleClick(messages[0].seconds, messages[0].micros, messages[2].seconds, messages[2].micros));
    EXPECT_FALSE(DoubleClick(messages[2].seconds, messages[2].micros, messages[4].seconds, messages[4].micros));
    CloseWindow(w);
}

TEST_F(Intuition, BooleanGadgetReportsDownAndUpOnlyWhenReleasedInside)
{
    Window* w = open(IDCMP_GADGETUP | IDCMP_GADGETDOWN | IDCMP_MOUSEBUTTONS);
    // Five points, the last equal to the first, close the outline of the 20 by 10 box.
    static const WORD xy[] = {0, 0, 19, 0, 19, 9, 0, 9, 0, 0};
    Border border;
    border.Count = 5;
    border.XY = xy;
    Gadget g;
    g.LeftEdge = 10;
    g.TopEdge = 20;
    g.Width = 20;
    g.Height = 10;
    g.GadgetType = GTYP_BOOLGADGET;
    g.Flags = GFLG_GADGHCOMP;
    // GACT_IMMEDIATE asks for the message on the press, GACT_RELVERIFY for the one on a release
    // over the gadget.
    g.Activation = GACT_RELVERIFY | GACT_IMMEDIATE;
    g.GadgetRender = &border;
    g.GadgetID = 42;
    // The window links the gadget itself into its list. Gadget and border are locals, so they must
    // be taken out again before this test returns. Position 0xFFFF appends at the end.
    AddGList(w, &g, 0xFFFF, 1, nullptr);
    RefreshGList(&g, w, nullptr, 1);
    // The mouse works in screen coordinates and ReadPixel in window ones. The point 15,25 of the
    // window lies in the box, which runs from 10,20 to 29,29.
    const LONG x = w->LeftEdge + 15;
    const LONG y = w->TopEdge + 25;
    headless::press_left(x, y);
    EXPECT_TRUE(g.Flags & GFLG_SELECTED);
    EXPECT_EQ(ReadPixel(w->RPort, 15, 25), 0 ^ 0xFF);  // the highlight complements the box
    headless::release_left(x, y);
    EXPECT_FALSE(g.Flags & GFLG_SELECTED);
    auto messages = drain(w);
    // The window also asks for IDCMP_MOUSEBUTTONS, yet only two messages come: a click on a gadget
    // is not reported as a plain button as well.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].cls, IDCMP_GADGETDOWN);
    EXPECT_EQ(messages[1].cls, IDCMP_GADGETUP);
    EXPECT_EQ(messages[1].gadget_id, 42);

    headless::press_left(x, y);
    // The pointer leaves the box before the release, to x 65 in the window, so GADGETDOWN stays
    // without a GADGETUP.
    headless::move_mouse(x + 50, y);
    headless::release_left(x + 50, y);
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_GADGETDOWN}));
    // The return value is the gadget's place in the list. It is 0 although the window has system
    // gadgets, so those take no place in it.
    EXPECT_EQ(RemoveGList(w, &g, 1), 0);
    CloseWindow(w);
}

TEST_F(Intuition, SystemGadgets)
{
    Window* w = open(IDCMP_CLOSEWINDOW | IDCMP_GADGETUP | IDCMP_CHANGEWINDOW);
    headless::click(w->LeftEdge + 3, w->TopEdge + 3);  // close, at the left of the title bar
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_CLOSEWINDOW}));
    // The extra gadget sits left of the depth gadget.
    const LONG gw = w->BorderTop + 7;
    // With a top border of 11 a title bar gadget is 18 wide. The click is at 20 + 120 - 18 - 9 =
    // 113, the middle of the second one from the right.
    headless::click(w->LeftEdge + w->Width - gw - gw / 2, w->TopEdge + 3);
    auto messages = drain(w);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].cls, IDCMP_GADGETUP);
    // The extra gadget is asked for with the flag ETG_SNAPSHOT but reports itself with the id
    // ETI_SNAPSHOT.
    EXPECT_EQ(messages[0].gadget_id, ETI_SNAPSHOT);
    // Dragging by the title bar moves the window and reports CHANGEWINDOW.
    headless::press_left(w->LeftEdge + 40, w->TopEdge + 3);
    // The press was at 60,23 and this goes to 70,28, so the window moves by 10 and 5, from 20,20
    // to 30,25.
    headless::move_mouse(w->LeftEdge + 50, w->TopEdge + 8);
    // The edges are read afresh: from 30,25 the offsets give 70,28 again, the point where the
    // pointer already is. The release therefore adds no movement, and the whole drag reports one
    // change.
    headless::release_left(w->LeftEdge + 40, w->TopEdge + 3);
    EXPECT_EQ(w->LeftEdge, 30);
    EXPECT_EQ(w->TopEdge, 25);
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_CHANGEWINDOW}));
    CloseWindow(w);
}

TEST_F(Intuition, KeysArriveAsVanillaOrRawKeys)
{
    Window* w = open(IDCMP_VANILLAKEY | IDCMP_RAWKEY);
    headless::press_key(0x20);                               // a
    headless::press_key(0x20, keymap::IEQUALIFIER_LSHIFT);  // A
    headless::press_key(keymap::RAWKEY_UP);
    auto messages = drain(w);
    // Three keys give a press and a release each. With both classes asked for, a press that makes
    // a character comes as VANILLAKEY and everything else as RAWKEY.
    ASSERT_EQ(messages.size(), 6u);  // releases have no character: they come as raw keys
    EXPECT_EQ(messages[0].cls, IDCMP_VANILLAKEY);
    EXPECT_EQ(messages[0].code, 'a');
    EXPECT_EQ(messages[1].cls, IDCMP_RAWKEY);
    // A release is the key's raw code with bit 0x80 set, here 0xA0.
    EXPECT_EQ(messages[1].code, 0x20 | 0x80);
    EXPECT_EQ(messages[2].code, 'A');
    // The cursor key has no character, so even its press arrives raw.
    EXPECT_EQ(messages[4].cls, IDCMP_RAWKEY);
    EXPECT_EQ(messages[4].code, 0x4C);
    EXPECT_EQ(messages[5].code, 0x4C | 0x80);
    CloseWindow(w);
}

TEST_F(Intuition, TicksComeTenASecondAndOneAtATime)
{
    Window* w = open(IDCMP_INTUITICKS);
    EXPECT_TRUE(ticks_wanted());
    // At one tick each 100000 microseconds, this spans two ticks.
    headless::advance_time(250000);
    // The message is fetched by hand and kept without a reply, since the reply is what allows the
    // next tick.
    auto first = GetMsg(w->UserPort);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetMsg(w->UserPort), nullptr);  // no second tick while the first is out
    ReplyMsg(first);
    headless::advance_time(100000);
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_INTUITICKS}));
    // Without this window's request nobody wants ticks any more, and ticks_wanted must follow the
    // change at once.
    ModifyIDCMP(w, 0);
    EXPECT_FALSE(ticks_wanted());
    CloseWindow(w);
}

TEST_F(Intuition, ARequesterBlocksTheWindowsInput)
{
    Window* w = open(IDCMP_MOUSEBUTTONS | IDCMP_VANILLAKEY);
    Requester req;
    InitRequester(&req);
    // The requester has no gadgets or imagery; being up is enough to block the window.
    EXPECT_EQ(Request(&req, w), TRUE);
    headless::click(60, 60);
    headless::press_key(0x20);
    EXPECT_TRUE(drain(w).empty());
    EndRequest(&req, w);
    // Input during the requester is dropped, not kept for later: after EndRequest only this
    // click's press and release arrive.
    headless::click(60, 60);
    EXPECT_EQ(drain(w).size(), 2u);
    CloseWindow(w);
}

TEST_F(Intuition, ClosingTheActiveWindowGivesTheActivationBackToTheOneBeforeIt)
{
    // The three windows open in the order main, other, note, each taking the activation from the
    // one before. That order decides who gets it back.
    Window* main = open(IDCMP_ACTIVEWINDOW | IDCMP_INACTIVEWINDOW | IDCMP_VANILLAKEY);
    Window* other = open(IDCMP_ACTIVEWINDOW | IDCMP_INACTIVEWINDOW);
    Window* note = open(IDCMP_VANILLAKEY, 40, 40, 60, 40);  // a requester over them, active
    ASSERT_EQ(active_window(), note);
    // Opening the later windows told these two about their loss of activation. Those messages must
    // be gone before the checks below count.
    drain(main);
    drain(other);

    // An inactive window that closes takes nothing with it.
    CloseWindow(other);
    EXPECT_EQ(active_window(), note);
    EXPECT_TRUE(drain(main).empty());

    // The active one closes: the window active before it (and still open) is
    // active again, is told so, and gets the next key.
    CloseWindow(note);
    EXPECT_EQ(active_window(), main);
    EXPECT_TRUE(main->Flags & WFLG_WINDOWACTIVE);
    headless::press_key(0x20);  // a
    const auto messages = drain(main);
    ASSERT_EQ(messages.size(), 2u);  // the release has no character and no RAWKEY here
    EXPECT_EQ(messages[0].cls, IDCMP_ACTIVEWINDOW);
    EXPECT_EQ(messages[1].cls, IDCMP_VANILLAKEY);
    EXPECT_EQ(messages[1].code, 'a');

    // Nothing was active before it: nothing is.
    CloseWindow(main);
    EXPECT_EQ(active_window(), nullptr);
}

TEST_F(Intuition, WindowsAreCompositedInDepthOrder)
{
    // On the screen this window covers 10,10 to 69,49 and the next one 30,20 to 89,59. The point
    // 35,25 lies in both, 15,15 only in this one, so the two probes tell which window is on top.
    Window* back = open(0, 10, 10, 60, 40);
    Window* front = open(0, 30, 20, 60, 40);
    graphics::SetAPen(back->RPort, 5);
    graphics::RectFill(back->RPort, 0, 0, 59, 39);
    graphics::SetAPen(front->RPort, 6);
    graphics::RectFill(front->RPort, 0, 0, 59, 39);
    EXPECT_EQ(headless::pixel(35, 25), 6u);
    EXPECT_EQ(headless::pixel(15, 15), 5u);
    // Nothing is drawn again after this call, so the pixels that were covered must have been kept
    // in the window's own bitmap.
    WindowToFront(back);
    EXPECT_EQ(headless::pixel(35, 25), 5u);
    // Scrolling the back window's contents leaves the front one untouched.
    WindowToBack(back);
    graphics::ScrollRaster(back->RPort, 0, 5, 0, 0, 59, 39);
    EXPECT_EQ(headless::pixel(35, 25), 6u);
    CloseWindow(front);
    // The scroll by 5 rows cleared only the bottom strip, screen rows 45 to 49, so row 25 still
    // shows pen 5.
    EXPECT_EQ(headless::pixel(35, 25), 5u);
    CloseWindow(back);
}

TEST_F(Intuition, DrawImagePicksPlanesAndSetsTheOthers)
{
    // Plane data goes to planes 0 and 2; plane 1 is always on.
    static const UWORD data[2] = {0xC000, 0xA000};
    Image image;
    image.Width = 4;
    image.Height = 1;
    image.Depth = 2;
    image.ImageData = data;
    // The picked planes take the data in turn: plane 0 gets 1100 and plane 2 gets 1010. With plane
    // 1 set throughout, the four pixels are 1+2+4 = 7, 1+2 = 3, 2+4 = 6 and 2.
    image.PlanePick = 0x5;
    image.PlaneOnOff = 0x2;
    graphics::BitMap* bm = graphics::AllocBitMap(6, 1, 8, 0, nullptr);
    graphics::RastPort rp;
    rp.BitMap = bm;
    // Drawing at x 1 in a bitmap 6 wide leaves a free column on each side, which shows that the
    // image stays within its width.
    DrawImage(&rp, &image, 1, 0);
    EXPECT_EQ(gfx_fixtures::pens(bm, 0, 0, 6, 1), (std::vector<std::string>{".7362."}));

    // An off-screen bitmap blitted into a window, through the window's clip.
    Window* w = open(0, 0, 20, 40, 30);
    // The source starts at column 1 to skip the free one, and minterm 0xC0 is a plain copy.
    graphics::BltBitMapRastPort(bm, 1, 0, w->RPort, 10, 15, 4, 1, 0xC0);
    EXPECT_EQ(gfx_fixtures::pens(w->RPort->BitMap, 10, 15, 4, 1), (std::vector<std::string>{"7362"}));
    // The window's top edge is at 20, so its row 15 is row 35 of the screen.
    EXPECT_EQ(headless::pixel(10, 35), 7u);
    CloseWindow(w);
    graphics::FreeBitMap(bm);
}

TEST_F(Intuition, ImageGadgetShowsItsSelectRenderWhileHeld)
{
    Window* w = open(IDCMP_GADGETUP);
    static const UWORD normal_data[2] = {0xF000, 0xF000};  // pen 1 in plane 0
    static const UWORD select_data[2] = {0x0000, 0x0000};
    Image normal;
    normal.Width = 4;
    normal.Height = 2;
    normal.Depth = 1;
    normal.ImageData = normal_data;
    normal.PlanePick = 0x1;
    // The copy keeps the size and depth, so both images cover the same pixels and the second fully
    // replaces the first.
    Image selected = normal;
    selected.ImageData = select_data;
    // No plane takes data here, so select_data has no influence and PlaneOnOff alone gives the
    // pen.
    selected.PlanePick = 0x0;
    selected.PlaneOnOff = 0x2;  // pen 2 everywhere
    Gadget g;
    g.LeftEdge = 10;
    g.TopEdge = 20;
    g.Width = 4;
    g.Height = 2;
    g.GadgetType = GTYP_BOOLGADGET;
    // GFLG_GADGIMAGE makes the render pointers count as images instead of borders, and
    // GFLG_GADGHIMAGE shows SelectRender while the gadget is held, in place of complementing the
    // box.
    g.Flags = GFLG_GADGIMAGE | GFLG_GADGHIMAGE;
    g.Activation = GACT_RELVERIFY;
    g.GadgetRender = &normal;
    g.SelectRender = &selected;
    g.GadgetID = 9;
    AddGadget(w, &g, 0xFFFF);
    RefreshGList(&g, w, nullptr, 1);
    EXPECT_EQ(ReadPixel(w->RPort, 11, 21), 1);
    headless::press_left(w->LeftEdge + 11, w->TopEdge + 21);
    EXPECT_EQ(ReadPixel(w->RPort, 11, 21), 2);
    headless::release_left(w->LeftEdge + 11, w->TopEdge + 21);
    // The normal image must come back on release without a refresh by the program.
    EXPECT_EQ(ReadPixel(w->RPort, 11, 21), 1);
    auto messages = drain(w);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].gadget_id, 9);
    // The gadget and its images are locals, so the window has to let go of them first.
    RemoveGadget(w, &g);
    CloseWindow(w);
}

TEST_F(Intuition, ZoomGadgetSwapsTheBoxes)
{
    // The four words are left, top, width and height of the alternate box.
    static const WORD zoom[4] = {5, 5, 200, 15};
    Window* w = OpenWindowTags(nullptr, TagItem{WA_Left, 20}, TagItem{WA_Top, 20}, TagItem{WA_Width, 120},
                               TagItem{WA_Height, 80}, TagItem{WA_DepthGadget, 1}, TagItem{WA_DragBar, 1},
                               TagItem{WA_Zoom, reinterpret_cast<IPTR>(zoom)}, TagItem{WA_Activate, 1},
                               TagItem{WA_IDCMP, IDCMP_CHANGEWINDOW | IDCMP_NEWSIZE});
    ASSERT_NE(w, nullptr);
    drain(w);
    // The zoom gadget takes the place that the extra gadget has in SystemGadgets, so the same sum
    // leads to its middle, x 113.
    const LONG gw = w->BorderTop + 7;
    headless::click(w->LeftEdge + w->Width - gw - gw / 2, w->TopEdge + 3);  // left of the depth gadget
    EXPECT_EQ(w->LeftEdge, 5);
    EXPECT_EQ(w->Width, 200);
    EXPECT_EQ(w->Height, 15);
    // The window did not ask for IDCMP_REFRESHWINDOW, so the new size brings only these two.
    EXPECT_EQ(classes(drain(w)), (Classes{IDCMP_NEWSIZE, IDCMP_CHANGEWINDOW}));
    // A second swap, now by call instead of by gadget, must restore the box the window was opened
    // with.
    ZipWindow(w);
    EXPECT_EQ(w->LeftEdge, 20);
    EXPECT_EQ(w->Width, 120);
    CloseWindow(w);
}
