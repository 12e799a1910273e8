// The drawing calls against small fixtures worked out by hand: text in JAM1
// and JAM2, the area pattern, ScrollRaster on both axes and a clip region.
#include <gtest/gtest.h>

#include <memory>

#include "platform/graphics/graphics.h"
#include "platform/graphics/text.h"
#include "platform/layers/layers.h"
#include "tests/support/gfx_fixtures.h"

using namespace graphics;
using gfx_fixtures::pens;
using Art = std::vector<std::string>;

namespace {

// Draws into small off-screen bitmaps through a RastPort and reads the pens back as rows of text,
// in which a dot stands for pen 0. A Surface owns the bitmap and the RastPort that points to it.
// It starts filled with one pen, by default 2, so pixels that a call left alone differ from both
// pen 0 and pen 1. Pens, drawing mode and position stay in the RastPort from call to call, so they
// must be set before the call that uses them.
struct Surface {
    explicit Surface(ULONG width, ULONG height, ULONG depth = 8, ULONG pen = 2)
        : bitmap(AllocBitMap(width, height, depth, 0, nullptr))
    {
        rp.BitMap = bitmap.get();
        SetRast(&rp, pen);
        SetFont(&rp, gfx_fixtures::tiny_font());
    }
    struct Free {
        void operator()(BitMap* b) const { FreeBitMap(b); }
    };
    std::unique_ptr<BitMap, Free> bitmap;
    RastPort rp;
};

}  // namespace

TEST(Text, Jam1DrawsOnlyTheGlyphBitsAtTheBaseline)
{
    Surface s(10, 4);
    SetAPen(&s.rp, 1);
    SetDrMd(&s.rp, JAM1);
    // The y is the baseline, not the top. The font has two rows above it, so the glyph covers rows
    // 0 to 3.
    Move(&s.rp, 1, 2);
    Text(&s.rp, "A", 1);
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 10, 4), (Art{"2211222222", "2122122222", "2111122222", "2122122222"}));
    // The glyph advances the position by 8, from 1 to 9, though its bits are only four columns
    // wide.
    EXPECT_EQ(s.rp.cp_x, 9);
}

TEST(Text, Jam2FillsTheCellWithTheBackgroundPen)
{
    Surface s(10, 4);
    SetAPen(&s.rp, 1);
    SetBPen(&s.rp, 3);
    SetDrMd(&s.rp, JAM2);
    Move(&s.rp, 1, 2);
    Text(&s.rp, "A", 1);
    // The cell is as wide as the advance: x = 1 to 8 is filled with pen 3, and columns 0 and 9
    // keep pen 2.
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 10, 4), (Art{"2311333332", "2133133332", "2111133332", "2133133332"}));
}

TEST(Text, UnderlineRunsOneRowBelowTheBaseline)
{
    Surface s(10, 4);
    SetAPen(&s.rp, 1);
    SetDrMd(&s.rp, JAM1);
    EXPECT_EQ(SetSoftStyle(&s.rp, FSF_UNDERLINED, FSF_UNDERLINED) & FSF_UNDERLINED, FSF_UNDERLINED);
    Move(&s.rp, 1, 2);
    Text(&s.rp, "A", 1);
    // The line runs under the full advance, x = 1 to 8, and closes the gap in the glyph's bottom
    // row.
    EXPECT_EQ(pens(s.bitmap.get(), 0, 3, 10, 1), (Art{"2111111112"}));
}

TEST(Text, BoldSmearsAndItalicSlantsAboveTheBaseline)
{
    struct Case {
        const char* name;
        ULONG style;
        Art expected;
    };
    // Bold adds a copy of the glyph one pixel to the right. Italic moves the top row, two above
    // the baseline, one pixel right; the row just above the baseline stays.
    const Case cases[] = {
        {"plain", FS_NORMAL, {".1..", ".1..", ".1..", ".1.."}},
        {"bold", FSF_BOLD, {".11.", ".11.", ".11.", ".11."}},
        {"italic", FSF_ITALIC, {"..1.", ".1..", ".1..", ".1.."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(4, 4, 8, 0);
        SetAPen(&s.rp, 1);
        SetDrMd(&s.rp, JAM1);
        // The mask names both style bits, so the plain case clears them and bold does not also set
        // italic.
        SetSoftStyle(&s.rp, c.style, FSF_BOLD | FSF_ITALIC);
        Move(&s.rp, 0, 2);
        Text(&s.rp, "I", 1);
        EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 4, 4), c.expected);
    }
}

TEST(Text, MeasuresByAdvance)
{
    Surface s(4, 4);
    EXPECT_EQ(TextLength(&s.rp, "AIA", 3), 24);
    // The word struct is needed, because a function of the same name hides the type.
    struct TextExtent extent;
    TextExtent(&s.rp, "AI", 2, &extent);
    EXPECT_EQ(extent.te_Width, 16);
    EXPECT_EQ(extent.te_Height, 4);
    // Rows count from the baseline: -2 to 1 makes the four rows of the font.
    EXPECT_EQ(extent.te_Extent.MinY, -2);
    EXPECT_EQ(extent.te_Extent.MaxY, 1);
    // Three glyphs would need 24 pixels. With 23 allowed, two fit.
    EXPECT_EQ(TextFit(&s.rp, "AIAI", 4, &extent, nullptr, 1, 23, 4), 2u);
    EXPECT_EQ(TextFit(&s.rp, "AIAI", 4, &extent, nullptr, 1, 24, 3), 0u);  // too low for the font
    SetSoftStyle(&s.rp, FSF_BOLD, FSF_BOLD);
    EXPECT_EQ(TextLength(&s.rp, "AI", 2), 18);  // bold smears each glyph one pixel wider
}

TEST(AreaPattern, IsAlignedToTheRastPortAndJam1LeavesZeroBits)
{
    // Row 0 has bits at x = 0 and 1, row 1 at x = 2 and 3. The box starts at x = 1, so row 0 shows
    // one pixel; a pattern aligned to the box would show two.
    static const UWORD pattern[2] = {0xC000, 0x3000};
    Surface s(6, 4);
    SetAPen(&s.rp, 1);
    SetDrMd(&s.rp, JAM1);
    // The size is given as a power of two: 1 means two rows.
    SetAfPt(&s.rp, pattern, 1);
    RectFill(&s.rp, 1, 0, 4, 3);
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 6, 4), (Art{"212222", "221122", "212222", "221122"}));

    SetBPen(&s.rp, 0);
    SetDrMd(&s.rp, JAM2);
    RectFill(&s.rp, 1, 0, 4, 1);
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 6, 2), (Art{"21...2", "2.11.2"}));
}

TEST(ScrollRaster, BothAxesFillTheVacatedBandWithTheBackgroundPen)
{
    struct Case {
        const char* name;
        LONG dx, dy;
        Art expected;
    };
    const Case cases[] = {
        {"left by one", 1, 0, {"2347", "2347", "2347", "2347"}},
        {"right by two", -2, 0, {"7712", "7712", "7712", "7712"}},
        {"up by one", 0, 1, {"1234", "1234", "1234", "7777"}},
        {"down and left", 1, -1, {"7777", "2347", "2347", "2347"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(4, 4);
        // Column x gets pen x + 1, so a row reads 1234 and shows by how far and which way it
        // moved. A positive dx moves the picture left, a positive dy moves it up.
        for (LONG x = 0; x < 4; ++x) {
            SetAPen(&s.rp, static_cast<ULONG>(x + 1));
            RectFill(&s.rp, x, 0, x, 3);
        }
        SetBPen(&s.rp, 7);
        ScrollRaster(&s.rp, c.dx, c.dy, 0, 0, 3, 3);
        EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 4, 4), c.expected);
    }
}

TEST(ScrollRaster, TouchesOnlyItsBox)
{
    Surface s(4, 3);
    for (LONG y = 0; y < 3; ++y) {
        SetAPen(&s.rp, static_cast<ULONG>(y + 1));
        RectFill(&s.rp, 0, y, 3, y);
    }
    SetBPen(&s.rp, 0);
    ScrollRaster(&s.rp, 0, 1, 1, 0, 2, 2);
    // Inside columns 1 and 2 the rows move up by one and the last is filled with pen 0. Columns 0
    // and 3 keep 1, 2, 3.
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 4, 3), (Art{"1221", "2332", "3..3"}));
}

TEST(ClipRegion, DrawsOnlyInsideItsRectanglesAndOnceWhereTheyOverlap)
{
    Surface s(8, 4, 3, 0);
    layers::Layer layer;
    layer.bounds = {0, 0, 7, 3};
    layer.rp = &s.rp;
    s.rp.Layer = &layer;
    Region* region = NewRegion();
    // The first and third rectangles share the pixel (2, 2). Complementing it twice would bring
    // back 0, so the 7 there proves that it was drawn once. With three planes, the complement of 0
    // is 7.
    const Rectangle rects[] = {{1, 1, 2, 2}, {5, 0, 5, 3}, {2, 2, 3, 2}};
    for (const Rectangle& r : rects)
        OrRectRegion(region, &r);
    EXPECT_EQ(layers::InstallClipRegion(&layer, region), nullptr);
    SetDrMd(&s.rp, COMPLEMENT);
    RectFill(&s.rp, 0, 0, 7, 3);
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 8, 4), (Art{".....7..", ".77..7..", ".777.7..", ".....7.."}));
    // The call returns the region installed before, which still belongs to the caller and is freed
    // only after it has been taken out of the layer.
    EXPECT_EQ(layers::InstallClipRegion(&layer, nullptr), region);
    DisposeRegion(region);
}

TEST(Drawing, LinesPixelsAndTheEdges)
{
    Surface s(5, 3, 8, 0);
    SetAPen(&s.rp, 4);
    Move(&s.rp, 0, 0);
    Draw(&s.rp, 4, 2);
    EXPECT_EQ(pens(s.bitmap.get(), 0, 0, 5, 3), (Art{"4....", ".44..", "...44"}));
    // The surface is five wide, so x = 5 is the first column outside. Writing and reading there
    // give -1.
    EXPECT_EQ(WritePixel(&s.rp, 5, 0), -1);
    EXPECT_EQ(ReadPixel(&s.rp, -1, 0), -1);
    EXPECT_EQ(ReadPixel(&s.rp, 2, 1), 4);
    RectFill(&s.rp, 3, 0, -10, 2);  // an empty box draws nothing
    EXPECT_EQ(ReadPixel(&s.rp, 3, 0), 0);
}

TEST(Drawing, DirectColoursAndTheGradient)
{
    Surface s(3, 1, 8, 0);
    SetRPAttrs(&s.rp, TagItem{RPTAG_APenColor, 0x123456});
    WritePixel(&s.rp, 0, 0);
    EXPECT_EQ(read_raw_pixel(s.bitmap.get(), 0, 0), direct_pixel(0x123456));
    const TagItem tags[] = {{PPAOPTAG_FADEFULLSCALE, 3}, {PPAOPTAG_FADEOFFSET, 0}, {PPAOPTAG_GRADIENTTYPE, GRADTYPE_HORIZONTAL},
                            {PPAOPTAG_GRADCOLOR1, 0xFFFFFF}, {PPAOPTAG_GRADCOLOR2, 0x0000AA}, {exec::TAG_DONE, 0}};
    ProcessPixelArray(&s.rp, 0, 0, 3, 1, POP_GRADIENT, 0, tags);
    EXPECT_EQ(read_raw_pixel(s.bitmap.get(), 0, 0), direct_pixel(0xFFFFFF));
    // Halfway between the two colours, rounded up: FF and 00 give 80, FF and AA give D5.
    EXPECT_EQ(read_raw_pixel(s.bitmap.get(), 1, 0), direct_pixel(0x8080D5));
    EXPECT_EQ(read_raw_pixel(s.bitmap.get(), 2, 0), direct_pixel(0x0000AA));

    // Half-transparent white over black gives mid grey.
    const UBYTE argb[4] = {0x80, 0xFF, 0xFF, 0xFF};
    SetAPen(&s.rp, 1);
    // Puts a pen number back where the gradient left a direct colour. The blend then has to look
    // up pen 1 in the palette, where it is black.
    WritePixel(&s.rp, 0, 0);
    ColorPalette palette;
    palette.rgb[1] = 0x000000;
    s.bitmap->palette = &palette;
    // The bytes are alpha, red, green, blue. Alpha 0x80 is 128 of 255, so white over black gives
    // 128, or 0x80, in each channel. The full global alpha leaves that weight unchanged, and the
    // result counts the pixels written.
    EXPECT_EQ(WritePixelArrayAlpha(argb, 0, 0, 4, &s.rp, 0, 0, 1, 1, 0xFFFFFFFF), 1u);
    EXPECT_EQ(read_raw_pixel(s.bitmap.get(), 0, 0), direct_pixel(0x808080));
}
