// GadTools on the headless display: the bevel box and the ghosted button
// against fixtures worked out by hand, and the events of the kinds and menus.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/gadtools/gadtools.h"
#include "tests/support/gfx_fixtures.h"
#include "tests/support/window_fixtures.h"

using namespace gadtools;
using namespace intuition;
using gfx_fixtures::pens;
using window_fixtures::classes;
using window_fixtures::drain;
using Art = std::vector<std::string>;
using Classes = std::vector<ULONG>;

namespace {

// Builds gadgets and menus on a headless screen, feeds them mouse and key input and checks the
// window messages, attributes or pixels that result. A test fills a NewGadget with at(), chains
// the gadgets behind glist with CreateGadget, then calls open(), which attaches the whole list,
// draws it and throws away the messages so far. Gadgets must therefore be created before open().
// Input then goes through click_at() or the headless calls, and drain() collects what the window
// received. TearDown undoes this in reverse: window, gadgets, visual info, screen.
class GadTools : public window_fixtures::HeadlessTest {
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        // Needs the screen that the base SetUp prepares. A failed assertion here makes gtest skip
        // the test body.
        vi = GetVisualInfo(screen);
        ASSERT_NE(vi, nullptr);
        // Puts the context gadget in glist. It is the head of the list, and a test passes it as
        // the previous gadget to its first CreateGadget.
        ASSERT_NE(CreateContext(&glist), nullptr);
    }
    void TearDown() override
    {
        // A test that never calls open() has no window. One that is open must close before its
        // gadgets are freed, as it still refers to them.
        if (window)
            CloseWindow(window);
        FreeGadgets(glist);
        FreeVisualInfo(vi);
        HeadlessTest::TearDown();
    }
    // A borderless window at the screen's origin, so window and screen
    // coordinates are the same.
    void open(ULONG idcmp, LONG width = 300, LONG height = 180)
    {
        // The window starts 12 rows down the screen, so window row 25 is screen row 37. Calls that
        // take screen coordinates need the 12 added.
        window = OpenWindowTags(nullptr, TagItem{WA_Left, 0}, TagItem{WA_Top, 12},
                                TagItem{WA_Width, static_cast<IPTR>(width)}, TagItem{WA_Height, static_cast<IPTR>(height)},
                                TagItem{WA_Borderless, 1}, TagItem{WA_Activate, 1}, TagItem{WA_IDCMP, idcmp},
                                TagItem{WA_PubScreen, reinterpret_cast<IPTR>(screen)});
        // A failure here leaves open() but not the test that called it.
        ASSERT_NE(window, nullptr);
        // 0xFFFF appends at the end of the window's gadgets, and -1 takes the whole list instead
        // of a given number of gadgets.
        AddGList(window, glist, 0xFFFF, -1, nullptr);
        RefreshGList(glist, window, nullptr, -1);
        // GadTools wants this call once after its gadgets have been added to a window and
        // refreshed.
        GT_RefreshWindow(window, nullptr);
        drain(window);
    }
    NewGadget at(WORD x, WORD y, WORD w, WORD h, const char* label, UWORD id, ULONG flags = 0)
    {
        NewGadget ng;
        ng.ng_LeftEdge = x;
        ng.ng_TopEdge = y;
        ng.ng_Width = w;
        ng.ng_Height = h;
        ng.ng_GadgetText = label;
        ng.ng_GadgetID = id;
        ng.ng_Flags = flags;
        ng.ng_VisualInfo = vi;
        return ng;
    }
    // Takes window coordinates; the 12 is the window's top edge from open().
    void click_at(LONG x, LONG y) { headless::click(x, y + 12); }

    APTR vi = nullptr;
    Gadget* glist = nullptr;
    Window* window = nullptr;
};

}  // namespace

TEST_F(GadTools, BevelBoxOfFourByThree)
{
    graphics::BitMap* bm = graphics::AllocBitMap(4, 3, 8, 0, nullptr);
    graphics::RastPort rp;
    rp.BitMap = bm;
    DrawBevelBox(&rp, 0, 0, 4, 3, TagItem{GT_VisualInfo, reinterpret_cast<IPTR>(vi)});
    // Lit (shine, pen 2): (0..2, 0), (0, 0..2), (1, 0..1); dark (shadow, pen 1): (1..3, 2), (3, 0..2), (2, 1..2).
    EXPECT_EQ(pens(bm, 0, 0, 4, 3), (Art{"2221", "2211", "2111"}));
    // Drawn over the first box without clearing. The bevel covers all twelve pixels, so nothing of
    // the first remains, and the two pens change places: 2221 becomes 1112.
    DrawBevelBox(&rp, 0, 0, 4, 3, TagItem{GT_VisualInfo, reinterpret_cast<IPTR>(vi)}, TagItem{GTBB_Recessed, 1});
    EXPECT_EQ(pens(bm, 0, 0, 4, 3), (Art{"1112", "1122", "1222"}));
    graphics::FreeBitMap(bm);
}

TEST_F(GadTools, GhostedButton)
{
    // Eight by four at (1, 1) in a window of ten by six leaves a rim of one pixel, which shows
    // that nothing is drawn outside the gadget.
    NewGadget ng = at(1, 1, 8, 4, nullptr, 1);
    Gadget* button = CreateGadget(BUTTON_KIND, glist, &ng, TagItem{GA_Disabled, 1});
    ASSERT_NE(button, nullptr);
    open(IDCMP_GADGETUP, 10, 6);
    // The raised bevel, then the ghosting pattern 0x2222/0x8888 in the text
    // pen, aligned to the window's RastPort (rows 1 and 3 use 0x8888).
    EXPECT_EQ(pens(window->RPort->BitMap, 0, 0, 10, 6),
              (Art{"..........", ".22212221.", ".21...111.", ".22.1..11.", ".21111111.", ".........."}));
    // Window pixel (4, 1) is on screen row 13. The set bits of 0x8888 fall on x = 0, 4 and 8, so
    // the pattern has put pen 1 over the shine pen 2 of the bevel's top edge.
    EXPECT_EQ(headless::pixel(4, 12 + 1), 1u);
    click_at(4, 2);
    EXPECT_TRUE(drain(window).empty());  // a disabled gadget does nothing
}

TEST_F(GadTools, ButtonClickGivesItsGadgetId)
{
    NewGadget ng = at(20, 20, 80, 14, "_Start", 17);
    // GA_Immediate makes the button report the press as well as the release. The window must also
    // ask for IDCMP_GADGETDOWN to get that message.
    Gadget* button = CreateGadget(BUTTON_KIND, glist, &ng, TagItem{GT_Underscore, '_'}, TagItem{GA_Immediate, 1});
    ASSERT_NE(button, nullptr);
    open(IDCMP_GADGETUP | IDCMP_GADGETDOWN);
    click_at(50, 25);
    auto messages = drain(window);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].cls, IDCMP_GADGETDOWN);
    EXPECT_EQ(messages[0].gadget_id, 17);
    EXPECT_EQ(messages[1].cls, IDCMP_GADGETUP);
    EXPECT_EQ(messages[1].gadget_id, 17);
}

TEST_F(GadTools, TypingIntoAStringGadgetAndReturn)
{
    NewGadget ng = at(60, 20, 120, 14, "Pa_th", 31);
    Gadget* path = CreateGadget(STRING_KIND, glist, &ng, TagItem{GTST_String, reinterpret_cast<IPTR>("ab")},
                                TagItem{GTST_MaxChars, 8}, TagItem{GT_Underscore, '_'});
    ASSERT_NE(path, nullptr);
    // The window asks for plain keys too, so the single message expected below shows that the
    // active gadget kept the typed characters to itself.
    open(IDCMP_GADGETUP | IDCMP_VANILLAKEY);
    click_at(150, 25);  // past the text: the cursor goes to its end
    headless::type_text("c/D");
    headless::press_key(keymap::RAWKEY_BACKSPACE);
    // The text is "abc/" at this point: "ab" and "c/D" less the D. Four more characters, "e123",
    // bring it to the eight that GTST_MaxChars allows, and "4567" is dropped.
    headless::type_text("e1234567");  // beyond MaxChars - 1 characters the rest is refused
    headless::press_key(keymap::RAWKEY_RETURN);
    auto messages = drain(window);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].cls, IDCMP_GADGETUP);
    EXPECT_EQ(messages[0].gadget_id, 31);
    // The attribute is written through the address in the tag, so the variable must be an IPTR,
    // wide enough for a pointer. The call returns the number of attributes it could read.
    IPTR text = 0;
    EXPECT_EQ(GT_GetGadgetAttrs(path, window, nullptr, TagItem{GTST_String, reinterpret_cast<IPTR>(&text)}), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "abc/e123");
    headless::type_text("x");  // no longer active: the key goes to the window
    EXPECT_EQ(classes(drain(window)), (Classes{IDCMP_VANILLAKEY}));
}

TEST_F(GadTools, EditHookCanHideAPassword)
{
    struct Secret {
        std::string text;
    } secret;
    graphics::Hook hook;
    hook.h_Data = &secret;
    // A lambda without captures, as h_Entry holds a plain function pointer; the state comes in
    // through h_Data.
    hook.h_Entry = [](graphics::Hook* h, APTR object, APTR message) -> ULONG {
        auto* sgw = static_cast<SGWork*>(object);
        // The message starts with the command. For anything but a key the hook returns 0, which
        // says that it did not handle the command.
        if (*static_cast<ULONG*>(message) != SGH_KEY)
            return 0;
        auto* s = static_cast<Secret*>(h->h_Data);
        if (sgw->EditOp == EO_INSERTCHAR) {
            // Appending here and removing the last character below match the field only while the
            // cursor is at the end of the text, as it is in this test.
            s->text += static_cast<char>(sgw->Code);
            // BufferPos already stands after the new character, so the star goes one place before
            // it. The first key gives position 1 and changes WorkBuffer[0].
            sgw->WorkBuffer[sgw->BufferPos - 1] = '*';
        } else if (sgw->EditOp == EO_DELBACKWARD && !s->text.empty()) {
            s->text.pop_back();
        }
        return 1;
    };
    NewGadget ng = at(60, 20, 120, 14, "Password", 5);
    Gadget* field = CreateGadget(STRING_KIND, glist, &ng, TagItem{GTST_EditHook, reinterpret_cast<IPTR>(&hook)});
    ASSERT_NE(field, nullptr);
    open(IDCMP_GADGETUP);
    // Makes the field active without a click, so the keys that follow go to it.
    ActivateGadget(field, window, nullptr);
    headless::type_text("hush");
    headless::press_key(keymap::RAWKEY_BACKSPACE);
    headless::press_key(keymap::RAWKEY_RETURN);
    EXPECT_EQ(classes(drain(window)), (Classes{IDCMP_GADGETUP}));
    // Four keys less one backspace leave three stars in the gadget and "hus" in the hook's own
    // copy.
    EXPECT_STREQ(static_cast<StringInfo*>(field->SpecialInfo)->Buffer, "***");
    EXPECT_EQ(secret.text, "hus");
}

TEST_F(GadTools, TheUnderscoredKeyOfALabelActs)
{
    NewGadget ng = at(100, 20, 26, 11, "_Verify", 30);
    Gadget* verify = CreateGadget(CHECKBOX_KIND, glist, &ng, TagItem{GT_Underscore, '_'});
    ASSERT_NE(verify, nullptr);
    // GadTools underlines the letter but does not act on the key. The window asks for raw keys and
    // the loop below does the matching.
    open(IDCMP_RAWKEY);
    headless::press_key(0x22);  // the d key: not a shortcut here
    headless::press_key(0x34);  // the v key
    int acted = 0;
    for (const auto& m : drain(window)) {
        // As a window handler does it: MapRawKey, upper case, compare with the label's key.
        keymap::InputEvent event;
        event.ie_Class = keymap::IECLASS_RAWKEY;
        event.ie_Code = m.code;
        event.ie_Qualifier = m.qualifier;
        char c = 0;
        // Keys that do not map to exactly one character are passed over.
        if (keymap::MapRawKey(&event, &c, 1, nullptr) != 1)
            continue;
        const char* label = "_Verify";
        // The character after the underscore, here V. The casts to unsigned char are needed
        // because toupper is undefined for negative values other than EOF.
        const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(std::strchr(label, '_')[1])));
        if (std::toupper(static_cast<unsigned char>(c)) != key)
            continue;
        IPTR checked = 0;
        GT_GetGadgetAttrs(verify, window, nullptr, TagItem{GTCB_Checked, reinterpret_cast<IPTR>(&checked)});
        // Flips the box, so a second match would clear it again. This is why the number of matches
        // is checked as well as the final state.
        GT_SetGadgetAttrs(verify, window, nullptr, TagItem{GTCB_Checked, checked ? 0u : 1u});
        ++acted;
    }
    EXPECT_EQ(acted, 1);
    IPTR checked = 0;
    GT_GetGadgetAttrs(verify, window, nullptr, TagItem{GTCB_Checked, reinterpret_cast<IPTR>(&checked)});
    EXPECT_EQ(checked, 1u);
}

TEST_F(GadTools, CheckboxCycleAndRadioButtons)
{
    // Ends with a null pointer, which marks the end of the labels. Being static, the array is
    // still there when TearDown frees the gadgets, after the test body has ended.
    static const CONST_STRPTR kMedia[] = {"Disks", "File", "Device", nullptr};
    NewGadget ng = at(100, 10, 26, 11, "Verify", 30);
    Gadget* check = CreateGadget(CHECKBOX_KIND, glist, &ng, TagItem{GTCB_Checked, 1});
    ng = at(100, 30, 100, 14, "Mode", 40);
    Gadget* cycle = CreateGadget(CYCLE_KIND, check, &ng, TagItem{GTCY_Labels, reinterpret_cast<IPTR>(kMedia)});
    ng = at(100, 60, 17, 9, nullptr, 25);
    Gadget* mx = CreateGadget(MX_KIND, cycle, &ng, TagItem{GTMX_Labels, reinterpret_cast<IPTR>(kMedia)},
                              TagItem{GTMX_Spacing, 2});
    // Checking the last gadget is enough: CreateGadget gives null when the previous gadget is
    // null, so an earlier failure carries through to mx.
    ASSERT_NE(mx, nullptr);
    open(IDCMP_GADGETUP | IDCMP_GADGETDOWN);
    click_at(110, 15);
    // The cycle gadget starts at label 0, "Disks". Two clicks step it to 1 and then 2, and each
    // message carries the new index.
    click_at(150, 35);
    click_at(150, 35);
    // A radio button is 9 high with a spacing of 2, so the second one starts 11 rows below the
    // first, at y = 71, and the click lands at 74.
    click_at(108, 60 + 11 + 3);  // the second radio button
    auto messages = drain(window);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].gadget_id, 30);
    EXPECT_EQ(messages[0].code, 0);  // unchecked
    EXPECT_EQ(messages[1].code, 1);  // "File"
    EXPECT_EQ(messages[2].code, 2);  // "Device"
    // Radio buttons report when they are pressed, not when they are released, so the window asked
    // for both classes.
    EXPECT_EQ(messages[3].cls, IDCMP_GADGETDOWN);
    EXPECT_EQ(messages[3].gadget_id, 25);
    EXPECT_EQ(messages[3].code, 1);
}

// The parameter says whether PGA_Freedom is passed. Each value runs with a fixture of its own.
class GadToolsSlider : public GadTools, public testing::WithParamInterface<bool> {};

// A slider lies flat whether PGA_Freedom says so or is left out.
TEST_P(GadToolsSlider, DragReportsLevels)
{
    NewGadget ng = at(60, 20, 110, 12, "Level", 9);
    // TAG_IGNORE makes the call skip the tag with its value, so one tag list serves both cases.
    const exec::Tag freedomTag = GetParam() ? PGA_Freedom : exec::TAG_IGNORE;
    Gadget* slider = CreateGadget(SLIDER_KIND, glist, &ng, TagItem{GTSL_Min, 0}, TagItem{GTSL_Max, 10},
                                  TagItem{GTSL_Level, 0}, TagItem{GTSL_LevelFormat, reinterpret_cast<IPTR>("%2ld")},
                                  TagItem{freedomTag, LORIENT_HORIZ});
    ASSERT_NE(slider, nullptr);
    open(IDCMP_GADGETUP | IDCMP_MOUSEMOVE);
    headless::press_left(64, 26 + 12);  // on the knob at the left end
    headless::move_mouse(64 + 50, 26 + 12);
    headless::release_left(64 + 50, 26 + 12);
    auto messages = drain(window);
    // The number of move messages is left open. What counts is that a move comes first and the
    // release last, with the final level in its code.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front().cls, IDCMP_MOUSEMOVE);
    EXPECT_EQ(messages.back().cls, IDCMP_GADGETUP);
    IPTR level = 0;
    GT_GetGadgetAttrs(slider, window, nullptr, TagItem{GTSL_Level, reinterpret_cast<IPTR>(&level)});
    EXPECT_EQ(messages.back().code, level);
    // The knob starts at level 0, and a drag of 50 pixels is expected to bring it to the middle of
    // the range 0 to 10.
    EXPECT_EQ(level, 5u);
}

// The lambda replaces the default suffixes 0 and 1 of the test names by Given and Default.
INSTANTIATE_TEST_SUITE_P(Freedom, GadToolsSlider, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Given" : "Default"; });

TEST_F(GadTools, ListViewSelectsTheClickedRow)
{
    exec::List list;
    // The list links the nodes by address. Held by unique_ptr, they stay where they are when the
    // vector grows.
    std::vector<std::unique_ptr<exec::Node>> nodes;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("Row " + std::to_string(i));
    // Runs after the names are complete. A string added later could make the vector move its
    // strings, and the pointers taken from data() would dangle.
    for (auto& name : names) {
        nodes.push_back(std::make_unique<exec::Node>());
        nodes.back()->ln_Name = name.data();
        exec::AddTail(&list, nodes.back().get());
    }
    // Five rows of 9 pixels, plus 4 for a border of 2 above and below. The first row therefore
    // starts at y = 22.
    NewGadget ng = at(20, 20, 150, 4 + 9 * 5, "Volumes", 14);
    Gadget* lv = CreateGadget(LISTVIEW_KIND, glist, &ng, TagItem{GTLV_Labels, reinterpret_cast<IPTR>(&list)},
                              TagItem{GTLV_ShowSelected, 0}, TagItem{GTLV_Top, 3});
    ASSERT_NE(lv, nullptr);
    open(IDCMP_GADGETUP);
    // y = 44 lies in the third visible row, index 2. With GTLV_Top at 3 that is entry 5.
    click_at(60, 22 + 9 * 2 + 4);
    auto messages = drain(window);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 5);
    GT_SetGadgetAttrs(lv, window, nullptr, TagItem{GTLV_MakeVisible, 15});
    IPTR top = 0;
    GT_GetGadgetAttrs(lv, window, nullptr, TagItem{GTLV_Top, reinterpret_cast<IPTR>(&top)});
    // Five rows are visible and entry 15 lies below them. The smallest scroll puts it in the last
    // row: 15 - 5 + 1 = 11.
    EXPECT_EQ(top, 11u);
}

TEST_F(GadTools, MenuPicksComeAsACodeChain)
{
    static const NewMenu kMenus[] = {
        {NM_TITLE, "Project", nullptr, 0, 0, nullptr}, {NM_ITEM, "Open", "O", 0, 0, nullptr},
        {NM_ITEM, NM_BARLABEL, nullptr, 0, 0, nullptr}, {NM_ITEM, "Quit", "Q", 0, 0, nullptr},
        {NM_TITLE, "Edit", nullptr, 0, 0, nullptr},     {NM_ITEM, "Cut", nullptr, 0, 0, nullptr},
        {NM_ITEM, "Copy", nullptr, 0, 0, nullptr},      {NM_ITEM, "Paste", nullptr, NM_ITEMDISABLED, 0, nullptr},
        {NM_END, nullptr, nullptr, 0, 0, nullptr},
    };
    Menu* strip = CreateMenus(kMenus);
    ASSERT_NE(strip, nullptr);
    // Must come before the strip is used: it sets the positions of titles and items that the mouse
    // coordinates below are worked out from.
    ASSERT_TRUE(LayoutMenus(strip, vi, TagItem{GTMN_NewLookMenus, 1}));
    open(IDCMP_MENUPICK);
    SetMenuStrip(window, strip);
    const Menu* edit = strip->NextMenu;
    const LONG title_x = edit->LeftEdge + 4;
    // TopEdge counts from below the screen's title bar, so BarHeight + 1 is added; half the height
    // aims at the middle of the item.
    auto item_y = [&](const MenuItem* item) { return screen->BarHeight + 1 + item->TopEdge + item->Height / 2; };
    const MenuItem* cut = edit->FirstItem;
    const MenuItem* copy = cut->NextItem;
    const MenuItem* paste = copy->NextItem;

    // Holding the right button in the title bar opens the menu under the pointer, and it stays
    // open until that button is released.
    headless::press_right(title_x, 3);
    headless::move_mouse(title_x, item_y(cut));
    headless::press_left(title_x, item_y(cut));  // several picks in one go
    headless::release_left(title_x, item_y(cut));
    headless::move_mouse(title_x, item_y(copy));
    headless::release_right(title_x, item_y(copy));
    auto messages = drain(window);
    // Two items were picked, but the whole menu session gives one message. Its code names the
    // first item, and the others hang on that item's NextSelect.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, FULLMENUNUM(1, 0, NOSUB));
    MenuItem* first = ItemAddress(strip, messages[0].code);
    ASSERT_EQ(first, cut);
    EXPECT_EQ(first->NextSelect, FULLMENUNUM(1, 1, NOSUB));
    // The chain ends with MENUNULL. A handler follows NextSelect until it meets that value, or it
    // misses the later picks.
    EXPECT_EQ(ItemAddress(strip, first->NextSelect)->NextSelect, MENUNULL);

    // A disabled item and an empty release give MENUNULL.
    headless::press_right(title_x, 3);
    headless::move_mouse(title_x, item_y(paste));
    headless::release_right(title_x, item_y(paste));
    messages = drain(window);
    // A release that picks nothing still sends a message, so a handler has to expect MENUNULL as
    // its first code.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, MENUNULL);

    // The Amiga key with an item's command key picks it.
    headless::press_key(0x10, keymap::IEQUALIFIER_RCOMMAND);  // q
    messages = drain(window);
    ASSERT_EQ(messages.size(), 1u);
    // The separator bar counts as an item: Open is 0, the bar 1 and Quit 2.
    EXPECT_EQ(messages[0].code, FULLMENUNUM(0, 2, NOSUB));
    OffMenu(window, FULLMENUNUM(0, 2, NOSUB));
    headless::press_key(0x10, keymap::IEQUALIFIER_RCOMMAND);
    EXPECT_TRUE(drain(window).empty());
    // The window must let go of the strip before its memory is freed.
    ClearMenuStrip(window);
    FreeMenus(strip);
}
