// brisolk-gfxdemo: a screen with a gradient backdrop, one window with every
// GadTools kind, bevel boxes and text, and a menu. `--png OUT.png` renders it
// headless into a file and exits; otherwise it shows in an SDL window until
// closed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display/backends/headless/headless_display.h"
#include "platform/display/backends/sdl/sdl_display.h"
#include "platform/exec/tasks.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"
#include "platform/intuition/intuition.h"

using namespace intuition;
using namespace gadtools;

namespace {

// Builds a GadTools showcase on its own screen and either saves it as a picture or runs it until
// the user quits. main() chooses the display first, build() then opens a backdrop window and a
// gadget window that share one menu strip, and handle() empties their message ports. teardown()
// releases the resources on both paths, also after a build() that stopped halfway. The state
// travels in one Demo, which has to outlive the windows because they are given addresses inside
// it.
constexpr LONG kScreenWidth = 640;
constexpr LONG kScreenHeight = 512;

// Fill hook of the backdrop window, painting one rectangle of a white to blue gradient that spans
// the whole screen. Each call paints just its slice, so separately repaired patches join without a
// seam.
ULONG backdrop_fill(graphics::Hook* /*hook*/, APTR object, APTR message)
{
    auto* rp = static_cast<graphics::RastPort*>(object);
    auto* fill = static_cast<layers::BackFillMessage*>(message);
    graphics::RastPort copy = *rp;
    // Without a layer the drawing goes straight to the bitmap, in the coordinates `bounds` already
    // uses. Drawing through the layer from inside its own fill hook would apply the layer's offset
    // and clipping a second time.
    copy.Layer = nullptr;
    const auto& b = fill->bounds;
    // The offset is where this slice starts within the full 640 pixel fade. A rectangle from x 320
    // starts halfway between the two colours, whatever its own width.
    const TagItem tags[] = {{graphics::PPAOPTAG_FADEOFFSET, static_cast<IPTR>(b.MinX)},
                            {graphics::PPAOPTAG_FADEFULLSCALE, static_cast<IPTR>(kScreenWidth)},
                            {graphics::PPAOPTAG_GRADIENTTYPE, graphics::GRADTYPE_HORIZONTAL},
                            {graphics::PPAOPTAG_GRADCOLOR1, 0xFFFFFF},
                            {graphics::PPAOPTAG_GRADCOLOR2, 0x0000AA},
                            {exec::TAG_DONE, 0}};
    // The bounds are inclusive, hence the + 1: MinX 320 and MaxX 479 make 160 pixels.
    graphics::ProcessPixelArray(&copy, static_cast<ULONG>(b.MinX), static_cast<ULONG>(b.MinY),
                                static_cast<ULONG>(b.MaxX - b.MinX + 1), static_cast<ULONG>(b.MaxY - b.MinY + 1),
                                graphics::POP_GRADIENT, 0, tags);
    return 0;
}

// Owns what build() creates. The list view is given the address of `list` and the backdrop that of
// `backfill`, and the nodes point into `names`, so a Demo must not be copied or moved once built,
// nor its vectors resized.
struct Demo {
    Screen* screen = nullptr;
    Window* backdrop = nullptr;
    Window* window = nullptr;
    APTR vi = nullptr;
    Gadget* glist = nullptr;
    Menu* menu = nullptr;
    exec::List list;
    std::vector<exec::Node> nodes;
    std::vector<std::string> names;
    graphics::Hook backfill;
};

// The null entry ends each label array. In kMedia the underscore marks the shortcut letter, so
// "Dis_ks" answers to k.
const CONST_STRPTR kCycle[] = {"Fast", "Medium", "Slow", nullptr};
const CONST_STRPTR kMedia[] = {"Dis_ks", "_File", "_Device", nullptr};

// handle() recognises Quit by position, and the separator bar counts as an item: About is 0, the
// bar 1, Quit 2. Adding or removing an entry above Quit means changing the number tested there.
const NewMenu kMenus[] = {
    {NM_TITLE, "Project", nullptr, 0, 0, nullptr},
    {NM_ITEM, "About...", "?", 0, 0, nullptr},
    {NM_ITEM, NM_BARLABEL, nullptr, 0, 0, nullptr},
    {NM_ITEM, "Quit", "Q", 0, 0, nullptr},
    {NM_TITLE, "Settings", nullptr, 0, 0, nullptr},
    {NM_ITEM, "Global...", nullptr, 0, 0, nullptr},
    {NM_ITEM, "Streamer...", nullptr, NM_ITEMDISABLED, 0, nullptr},
    {NM_END, nullptr, nullptr, 0, 0, nullptr},
};

// Returns false at the first step that fails and leaves what was already made in `d`, for the
// caller to hand to teardown().
bool build(Demo& d)
{
    const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
    d.screen = OpenScreenTags(nullptr, TagItem{SA_Width, kScreenWidth}, TagItem{SA_Height, kScreenHeight},
                              TagItem{SA_Depth, 8}, TagItem{SA_Title, reinterpret_cast<IPTR>("Brisolk Backup")},
                              TagItem{SA_PubName, reinterpret_cast<IPTR>("Brisolk")},
                              TagItem{SA_Font, reinterpret_cast<IPTR>(&topaz)});
    if (!d.screen || !d.screen->font) {
        std::fprintf(stderr, "brisolk-gfxdemo: cannot open the screen (is topaz.font 8 there?)\n");
        return false;
    }
    // A public screen opens in private state; clearing the status lets other programs open windows
    // on it.
    PubScreenStatus(d.screen, 0);
    // Has to be set before the window opens, since opening it already calls the hook.
    d.backfill.h_Entry = backdrop_fill;
    // The hook alone can repaint this window, so it asks for no refresh messages. It still listens
    // for menu picks, which arrive here while the backdrop is the active window.
    d.backdrop = OpenWindowTags(nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(d.screen)},
                                TagItem{WA_Left, 0}, TagItem{WA_Top, 0}, TagItem{WA_Width, kScreenWidth},
                                TagItem{WA_Height, kScreenHeight}, TagItem{WA_Borderless, 1}, TagItem{WA_Backdrop, 1},
                                TagItem{WA_SimpleRefresh, 1}, TagItem{WA_NoCareRefresh, 1},
                                TagItem{WA_NewLookMenus, 1}, TagItem{WA_IDCMP, IDCMP_MENUPICK},
                                TagItem{WA_BackFill, reinterpret_cast<IPTR>(&d.backfill)});
    d.vi = GetVisualInfo(d.screen);
    d.menu = CreateMenus(kMenus);
    // The tests run left to right, so LayoutMenus gets a menu and visual info that exist. The
    // layout must be done before SetMenuStrip attaches the menu.
    if (!d.backdrop || !d.vi || !d.menu || !LayoutMenus(d.menu, d.vi, TagItem{GTMN_NewLookMenus, 1}))
        return false;

    for (int i = 0; i < 12; ++i)
        d.names.push_back("Volume " + std::to_string(i) + ":");
    // Both vectors reach their final size before an address is taken. Growing `names` later could
    // move the characters ln_Name points to, and growing `nodes` would break the links of the
    // list.
    d.nodes.resize(d.names.size());
    for (std::size_t i = 0; i < d.names.size(); ++i) {
        d.nodes[i].ln_Name = d.names[i].data();
        exec::AddTail(&d.list, &d.nodes[i]);
    }

    const WORD bl = 4;
    // Gadget positions count from the window's outer corner, so they are shifted past the left
    // border and title bar. With a BarHeight of 10, bt is 11 and a gadget placed at y 10 lands at
    // 21.
    const WORD bt = static_cast<WORD>(d.screen->BarHeight + 1);
    // Each CreateGadget links its gadget behind the previous one and returns null on failure.
    // Passing null on makes the following calls fail as well, so one test after the last gadget
    // covers the chain, while `glist` keeps its head for freeing.
    Gadget* g = CreateContext(&d.glist);
    NewGadget ng;
    ng.ng_VisualInfo = d.vi;
    // Refills the one shared NewGadget, so it has to run before each CreateGadget. The default of
    // 0 resets the flags, which keeps NG_HIGHLABEL on the first button from carrying over to the
    // next.
    auto place = [&](WORD x, WORD y, WORD w, WORD h, CONST_STRPTR label, UWORD id, ULONG flags = 0) {
        ng.ng_LeftEdge = static_cast<WORD>(bl + x);
        ng.ng_TopEdge = static_cast<WORD>(bt + y);
        ng.ng_Width = w;
        ng.ng_Height = h;
        ng.ng_GadgetText = label;
        ng.ng_GadgetID = id;
        ng.ng_Flags = flags;
    };
    place(90, 10, 120, 14, "St_art Backup", 1, NG_HIGHLABEL);
    g = CreateGadget(BUTTON_KIND, g, &ng, TagItem{GT_Underscore, '_'});
    place(230, 10, 120, 14, "_Cancel", 2);
    g = CreateGadget(BUTTON_KIND, g, &ng, TagItem{GT_Underscore, '_'}, TagItem{GA_Disabled, 1});
    place(90, 32, 26, 11, "_Verify", 3);
    g = CreateGadget(CHECKBOX_KIND, g, &ng, TagItem{GT_Underscore, '_'}, TagItem{GTCB_Checked, 1});
    place(90, 50, 120, 14, "Pac_ker", 4);
    g = CreateGadget(CYCLE_KIND, g, &ng, TagItem{GT_Underscore, '_'}, TagItem{GTCY_Labels, reinterpret_cast<IPTR>(kCycle)});
    place(90, 70, 120, 14, "Pa_th", 5);
    g = CreateGadget(STRING_KIND, g, &ng, TagItem{GT_Underscore, '_'},
                     TagItem{GTST_String, reinterpret_cast<IPTR>("Work:Backups/today")}, TagItem{GTST_MaxChars, 100});
    place(90, 90, 80, 14, "_Buffers", 6);
    g = CreateGadget(INTEGER_KIND, g, &ng, TagItem{GT_Underscore, '_'}, TagItem{GTIN_Number, 20});
    place(90, 112, 17, 9, "Medium", 7);
    g = CreateGadget(MX_KIND, g, &ng, TagItem{GT_Underscore, '_'}, TagItem{GTMX_Labels, reinterpret_cast<IPTR>(kMedia)},
                     TagItem{GTMX_Spacing, 2});
    place(90, 150, 120, 12, "Level", 8);
    // The format yields three characters for levels 0 to 100, matching the room that
    // GTSL_MaxLevelLen reserves beside the slider.
    g = CreateGadget(SLIDER_KIND, g, &ng, TagItem{GTSL_Min, 0}, TagItem{GTSL_Max, 100}, TagItem{GTSL_Level, 40},
                     TagItem{GTSL_LevelFormat, reinterpret_cast<IPTR>("%3ld")}, TagItem{GTSL_MaxLevelLen, 3},
                     TagItem{GTSL_LevelPlace, PLACETEXT_RIGHT}, TagItem{PGA_Freedom, LORIENT_HORIZ});
    place(90, 170, 120, 12, "Scroll", 9);
    // With 10 of 50 lines visible, the top can run from 0 to 40; it starts at 5.
    g = CreateGadget(SCROLLER_KIND, g, &ng, TagItem{GTSC_Total, 50}, TagItem{GTSC_Visible, 10}, TagItem{GTSC_Top, 5},
                     TagItem{GTSC_Arrows, 12}, TagItem{PGA_Freedom, LORIENT_HORIZ});
    place(90, 190, 120, 12, "Files", 10);
    g = CreateGadget(NUMBER_KIND, g, &ng, TagItem{GTNM_Number, 12345}, TagItem{GTNM_Border, 1});
    place(90, 208, 200, 12, "Status", 11);
    g = CreateGadget(TEXT_KIND, g, &ng, TagItem{GTTX_Text, reinterpret_cast<IPTR>("Ready.")}, TagItem{GTTX_Border, 1});
    place(380, 50, 180, 4 + 9 * 12, "Volumes", 12);
    // Selected counts from 0, so entry 2 is "Volume 2:".
    g = CreateGadget(LISTVIEW_KIND, g, &ng, TagItem{GTLV_Labels, reinterpret_cast<IPTR>(&d.list)},
                     TagItem{GTLV_ShowSelected, 0}, TagItem{GTLV_Selected, 2});
    if (!g)
        return false;

    // Left, top, width and height for the zoomed state. The height leaves little more than the
    // title bar.
    const WORD zoom[4] = {40, 40, 200, static_cast<WORD>(bt + 2)};
    d.window = OpenWindowTags(nullptr, TagItem{WA_CustomScreen, reinterpret_cast<IPTR>(d.screen)}, TagItem{WA_Left, 30},
                              TagItem{WA_Top, 30}, TagItem{WA_Width, 580}, TagItem{WA_Height, 260},
                              TagItem{WA_Title, reinterpret_cast<IPTR>("Brisolk Backup: device selection")},
                              TagItem{WA_DragBar, 1}, TagItem{WA_DepthGadget, 1}, TagItem{WA_CloseGadget, 1},
                              TagItem{WA_Activate, 1}, TagItem{WA_NewLookMenus, 1},
                              TagItem{WA_Zoom, reinterpret_cast<IPTR>(zoom)},
                              TagItem{WA_ExtraTitlebarGadgets, ETG_SNAPSHOT},
                              TagItem{WA_IDCMP, IDCMP_CLOSEWINDOW | IDCMP_GADGETUP | IDCMP_GADGETDOWN |
                                                    IDCMP_MENUPICK | IDCMP_REFRESHWINDOW | IDCMP_MOUSEMOVE},
                              TagItem{WA_Gadgets, reinterpret_cast<IPTR>(d.glist)});
    if (!d.window)
        return false;
    SetMenuStrip(d.window, d.menu);
    SetMenuStrip(d.backdrop, d.menu);
    // GadTools gadgets need this call once after their window opens to finish drawing.
    GT_RefreshWindow(d.window, nullptr);

    graphics::RastPort* rp = d.window->RPort;
    DrawBevelBox(rp, bl + 370, bt + 180, 200, 60, TagItem{GT_VisualInfo, reinterpret_cast<IPTR>(d.vi)},
                 TagItem{GTBB_Recessed, 1});
    // JAM1 draws just the letters' own pixels. The text is printed twice, first one pixel right
    // and down as a shadow, then on top; a mode that fills the background would erase the shadow
    // in the second pass.
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAPen(rp, d.screen->draw_info.pens[TEXTPEN]);
    graphics::Move(rp, bl + 381, bt + 201);
    graphics::Text(rp, "Selected: 3 volumes", 19);
    graphics::SetAPen(rp, d.screen->draw_info.pens[HIGHLIGHTTEXTPEN]);
    graphics::Move(rp, bl + 380, bt + 200);
    graphics::Text(rp, "Selected: 3 volumes", 19);
    return true;
}

// Goes from the users to what they use: the shared menu strip comes off both windows before
// FreeMenus, the gadgets are freed after their window is closed, and the screen closes last.
void teardown(Demo& d)
{
    if (d.window) {
        ClearMenuStrip(d.window);
        CloseWindow(d.window);
    }
    if (d.backdrop) {
        ClearMenuStrip(d.backdrop);
        CloseWindow(d.backdrop);
    }
    FreeGadgets(d.glist);
    FreeMenus(d.menu);
    FreeVisualInfo(d.vi);
    if (d.screen)
        CloseScreen(d.screen);
}

// Empties the port and returns false as soon as the user closes the window or picks Quit, true
// when no messages are left.
bool handle(Demo& d, exec::MsgPort* port)
{
    while (IntuiMessage* m = GT_GetIMsg(port)) {
        // The fields are copied first because the message may be reused once it is replied to.
        const ULONG cls = m->Class;
        const UWORD code = m->Code;
        GT_ReplyIMsg(m);
        if (cls == IDCMP_CLOSEWINDOW)
            return false;
        // One menu message can carry several picks, chained through NextSelect. Choosing About and
        // then Quit arrives as item 0 with item 2 behind it, so looking at the code alone would
        // miss Quit. A menu closed without a choice gives MENUNULL and skips the loop.
        if (cls == IDCMP_MENUPICK)
            for (UWORD pick = code; pick != MENUNULL;) {
                if (MENUNUM(pick) == 0 && ITEMNUM(pick) == 2)
                    return false;
                MenuItem* item = ItemAddress(d.menu, pick);
                pick = item ? item->NextSelect : MENUNULL;
            }
        if (cls == IDCMP_REFRESHWINDOW) {
            // The pair is needed even with no drawing in between: GadTools redraws its gadgets
            // inside it, and TRUE marks the damage as repaired.
            GT_BeginRefresh(d.window);
            GT_EndRefresh(d.window, exec::TRUE);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string png;
    for (int i = 1; i < argc; ++i) {
        // A trailing --png without a file name fails this test and ends in the usage text.
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else {
            std::fprintf(stderr, "usage: brisolk-gfxdemo [--png OUT.png]\n");
            return 2;
        }
    }
    // The display has to be chosen before build() opens the screen on it.
    const bool shown = png.empty() ? sdl::choose_display(kScreenWidth, kScreenHeight) : false;
    if (!png.empty())
        headless::use_headless_display(kScreenWidth, kScreenHeight, false);
    Demo demo;
    if (!build(demo)) {
        teardown(demo);
        return 1;
    }
    int result = 0;
    if (!png.empty()) {
        // build() has drawn the complete picture by now, so no message needs handling before the
        // dump.
        if (!headless::dump_png(png)) {
            std::fprintf(stderr, "brisolk-gfxdemo: cannot write %s\n", png.c_str());
            result = 1;
        }
    } else if (shown) {
        // The loop waits on the ports' signals: no polling.
        const exec::ULONG mask = exec::port_signal(demo.window->UserPort) | exec::port_signal(demo.backdrop->UserPort);
        for (;;) {
            exec::Wait(mask);
            // A signal doesn't tell how many messages wait, or on which of the two ports, so each
            // wake-up drains both.
            if (!handle(demo, demo.window->UserPort) || !handle(demo, demo.backdrop->UserPort))
                break;
        }
        sdl::stop_sdl_display();
    }
    teardown(demo);
    return result;
}
