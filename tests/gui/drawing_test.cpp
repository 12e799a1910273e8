// The drawing primitives against small bitmaps worked out by hand, one pen
// per role so every pixel says who drew it.
#include "gui/drawing.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/graphics/text.h"
#include "tests/support/gfx_fixtures.h"

using gfx_fixtures::pens;
using Art = std::vector<std::string>;

namespace {

// A zeroed 8-bit bitmap with a rast port on it. GuiPens is global, so each Surface sets it again
// and no test depends on the pens another left. As the pens are 1 to 7 and the ground is 0, a '.'
// in the art means that nothing drew there.
struct Surface {
    Surface(exec::ULONG width, exec::ULONG height) : bitmap(graphics::AllocBitMap(width, height, 8, 0, nullptr))
    {
        rp.BitMap = bitmap.get();
        graphics::SetRast(&rp, 0);
        graphics::SetFont(&rp, gfx_fixtures::tiny_font());
        gui::GuiPens = gui::PenSet{1, 2, 3, 4, 5, 6, 7};
    }
    Art art() const { return pens(bitmap.get(), 0, 0, bitmap->width, bitmap->height); }
    struct Free {
        void operator()(graphics::BitMap* b) const { graphics::FreeBitMap(b); }
    };
    // Owns the bitmap, while rp only points at it. Declared before rp, it is destroyed after it.
    std::unique_ptr<graphics::BitMap, Free> bitmap;
    graphics::RastPort rp;
};

}  // namespace

TEST(BevelBox, FourByThreeRaisedAndRecessed)
{
    struct Case {
        bool raised;
        Art expected;
    };
    // Shine is 2, shadow 3: the lit side is the top row and two left
    // columns, the top-right pixel dark, the bottom-left lit.
    const Case cases[] = {
        {true, {"2223", "2233", "2333"}},
        {false, {"3332", "3322", "3222"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised ? "raised" : "recessed");
        Surface s(4, 3);
        gui::DrawBevelBox(&s.rp, 0, 0, 4, 3, c.raised);
        EXPECT_EQ(s.art(), c.expected);
    }
}

TEST(BevelBox, SidesDrawOnlyTheirGroups)
{
    Surface s(4, 3);
    // Top and right on, left and bottom off. The pixel at (1,2), which the full raised box paints
    // 3, stays 0, as it belongs to the bottom row.
    gui::DrawBevelSides(&s.rp, 0, 0, 4, 3, exec::TRUE, exec::TRUE, exec::FALSE, exec::FALSE, exec::TRUE);
    EXPECT_EQ(s.art(), (Art{"2223", "..33", "..33"}));
}

TEST(DoubleBevelBox, InnerBevelHasTheOppositeSense)
{
    Surface s(10, 8);
    // FALSE gives a raised outer box. The inner one is inset two columns and one row, so 10 by 8
    // leaves 6 by 6 at (2,1), and its rows follow the recessed pattern of the test above. The
    // middle, two columns by four rows, stays undrawn.
    gui::DrawDoubleBevelBox(&s.rp, 0, 0, 10, 8, exec::FALSE);
    EXPECT_EQ(s.art(), (Art{
                           "2222222223",
                           "2233333233",
                           "2233..2233",
                           "2233..2233",
                           "2233..2233",
                           "2233..2233",
                           "2232222233",
                           "2333333333",
                       }));
}

TEST(HighlightFrame, RingInFillPenWhenActiveElseBackground)
{
    // Both bevels here are one pixel wide, and their top-right and bottom-left corners take the
    // colour of the top and left sides. The ring between them is two columns wide but one row
    // high.
    const Art active = {
        "2222222222",
        "2444444443",
        "2443333443",
        "2443..2443",
        "2443..2443",
        "2443222443",
        "2444444443",
        "2333333333",
    };
    Surface on(10, 8);
    gui::DrawHighlightFrame(&on.rp, 0, 0, 10, 8, exec::TRUE);
    EXPECT_EQ(on.art(), active);

    // Derived from the active picture, so the two states may differ in the ring's pen and in
    // nothing else.
    Art inactive = active;
    for (std::string& row : inactive)
        for (char& c : row)
            if (c == '4')
                c = '6';
    Surface off(10, 8);
    gui::DrawHighlightFrame(&off.rp, 0, 0, 10, 8, exec::FALSE);
    EXPECT_EQ(off.art(), inactive);
}

TEST(ShortcutKey, TakesTheLetterAfterTheFirstUnderscore)
{
    struct Case {
        const char* label;
        exec::UBYTE key;
    };
    // The key comes back in upper case, a sign such as '<' unchanged, and 0 means no shortcut: no
    // underscore, or nothing after it.
    const Case cases[] = {{"C_lear", 'L'}, {"_Ok", 'O'}, {"Ok", 0}, {"", 0}, {"Trail_", 0}, {"_<", '<'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(gui::GetShortcutKey(c.label), c.key);
    }
}

TEST(UnderscoreLabel, UnderlinesOnlyTheMarkedCharacter)
{
    // The tiny font: 8-pixel cells, 'I' one column at x = 1, 'A' four
    // columns; the underline runs on the row below the baseline (row 3),
    // which is also A's last row.
    Surface s(24, 4);
    graphics::SetAPen(&s.rp, 1);
    graphics::SetDrMd(&s.rp, graphics::JAM1);
    graphics::Move(&s.rp, 0, 2);
    gui::DrawUnderscoreLabel(&s.rp, "I_AI");
    EXPECT_EQ(s.art()[3], ".1......11111111.1......");
    EXPECT_EQ(s.rp.cp_x, 24);  // the '_' takes no room
    // The underline style must be off again afterwards, or the caller's next text would be
    // underlined too.
    EXPECT_EQ(graphics::AskSoftStyle(&s.rp) & s.rp.AlgoStyle, 0u);
}

TEST(UnderscoreLabel, TrailingUnderscoreDrawsNothingAfterIt)
{
    Surface s(16, 4);
    graphics::SetAPen(&s.rp, 1);
    graphics::Move(&s.rp, 0, 2);
    gui::DrawUnderscoreLabel(&s.rp, "I_");
    EXPECT_EQ(s.rp.cp_x, 8);
    EXPECT_EQ(s.art()[3], ".1..............");
}

TEST(ShadowString, ShadowInTextPenThenFaceInHighlightText)
{
    // 'I' at (0,2): its column is x = 1, rows 0..3; the shadow one right and
    // down in pen 1, the face over it in pen 7.
    Surface s(4, 5);
    gui::DrawShadowString(&s.rp, 0, 2, "I", -1);
    // The glyph is four rows high; the fifth row of the bitmap is there for the shadow's lowest
    // pixel.
    EXPECT_EQ(s.art(), (Art{".7..", ".71.", ".71.", ".71.", "..1."}));
    EXPECT_EQ(s.rp.DrawMode, graphics::JAM1);
}

TEST(CenteredPanel, CentresInTheInnerAreaAndNeverLeftOfTheBorder)
{
    intuition::Window window;
    Surface s(40, 30);
    window.RPort = &s.rp;
    window.Width = 40;
    window.Height = 30;
    window.BorderLeft = 4;
    window.BorderRight = 4;
    window.BorderTop = 10;
    window.BorderBottom = 2;
    exec::WORD x = 0;
    exec::WORD y = 0;
    // The inner area is 40-4-4 = 32 by 30-10-2 = 18, which puts the panel at (15,16). The position
    // comes back through x and y.
    gui::DrawCenteredPanel(&window, 10, 6, &x, &y);
    EXPECT_EQ(x, 4 + 32 / 2 - 5);
    EXPECT_EQ(y, 10 + 18 / 2 - 3);
    EXPECT_EQ(graphics::ReadPixel(&s.rp, x + 4, y + 3), 6);  // background inside
    EXPECT_EQ(graphics::ReadPixel(&s.rp, x, y), 2);          // raised frame
    // Centring 60 by 40 would give x = 4+16-30 = -10 and y = 10+9-20 = -1, so both are held at the
    // border.
    gui::DrawCenteredPanel(&window, 60, 40, &x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 10);
}

TEST(OffscreenRastPort, WithAndWithoutALayer)
{
    for (bool withLayer : {false, true}) {
        SCOPED_TRACE(withLayer ? "layer" : "plain");
        graphics::RastPort* rp = nullptr;
        graphics::BitMap* bitmap = nullptr;
        layers::Layer_Info* info = nullptr;
        layers::Layer* layer = nullptr;
        // A null address for the info asks for no layer, and layer then stays null. The bitmap
        // comes out ten larger each way than the 20 by 10 asked for.
        ASSERT_TRUE(gui::CreateOffscreenRastPort(8, 20, 10, &rp, &bitmap, withLayer ? &info : nullptr, &layer, 0,
                                                 nullptr));
        EXPECT_EQ(bitmap->width, 30);
        EXPECT_EQ(bitmap->height, 20);
        EXPECT_EQ(rp->BitMap, bitmap);
        EXPECT_EQ(layer != nullptr, withLayer);
        gui::FreeOffscreenRastPort(rp, bitmap, info, layer);
    }
}

TEST(MaxTextWidth, WidestOfTheList)
{
    Surface s(1, 1);
    // The null pointer ends the list; the empty string before it is an ordinary entry. "AIA" is
    // three cells of 8, hence 24.
    const char* texts[] = {"A", "AIA", "", nullptr};
    EXPECT_EQ(gui::MaxTextWidth(&s.rp, texts), 24);
}
