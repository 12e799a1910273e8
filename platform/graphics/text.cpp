// Text in bitmap fonts: glyph rows are bit masks, drawn by the clipped walk of
// the drawing calls; the soft styles are made from the plain glyph.
#include "platform/graphics/text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <strings.h>

#include "platform/graphics/drawing_internal.h"

namespace graphics {

namespace {

// Keeps the registered fonts, and draws and measures strings with them. A font enters through
// add_font, is found by OpenFont and is attached to a RastPort by SetFont; Text and the measuring
// calls then read it from there. Drawing and measuring share effective_style and char_advance, so
// the pen moves by the same width that the measurements add up. The font list and the accessor
// counts are touched under the display lock, while the measuring calls take no lock.
std::vector<std::unique_ptr<TextFont>>& font_list()  // guarded by the display lock
{
    static std::vector<std::unique_ptr<TextFont>> fonts;
    return fonts;
}

// Drops the styles the font already has built in, so that a bold font is not smeared a second
// time.
UBYTE effective_style(const RastPort* rp)
{
    const UBYTE intrinsic = rp->Font ? rp->Font->tf_Style : 0;
    return static_cast<UBYTE>(rp->AlgoStyle & ~intrinsic);
}

LONG char_advance(const RastPort* rp, UBYTE c, UBYTE style)
{
    const TextFont* font = rp->Font;
    // Spacing is added to every character, the last one included, so it also counts in the total
    // width.
    LONG advance = font->advance[c] + rp->TxSpacing;
    if (style & FSF_BOLD)
        advance += font->tf_BoldSmear;
    return advance;
}

// Sums the advances only; pixels that a glyph draws outside its own cell do not count. Without a
// font or string the width is 0.
LONG text_width(const RastPort* rp, CONST_STRPTR string, ULONG count)
{
    if (!rp->Font || !string)
        return 0;
    const UBYTE style = effective_style(rp);
    LONG width = 0;
    for (ULONG i = 0; i < count; ++i)
        width += char_advance(rp, static_cast<UBYTE>(string[i]), style);
    return width;
}

// The glyph row after the soft styles, and the columns it is shifted by.
std::uint64_t styled_row(const TextFont* font, UBYTE c, LONG row, UBYTE style, LONG& shift)
{
    // Rows of all characters lie in one array, tf_YSize per character: with 8 rows, row 2 of
    // character 65 is entry 65 * 8 + 2 = 522.
    std::uint64_t bits = font->rows[static_cast<std::size_t>(c) * font->tf_YSize + row];
    // Bit 0 is the leftmost column, so shifting left thickens the glyph to the right. With a smear
    // of 1, binary 0101 becomes 1111.
    if (style & FSF_BOLD)
        for (UWORD smear = 1; smear <= font->tf_BoldSmear; ++smear)
            bits |= bits << smear;
    // Rows above the baseline lean right, one column for every two rows. With a baseline of 6, row
    // 0 shifts by 3, row 6 by 0 and row 8 by -1.
    shift = (style & FSF_ITALIC) ? (static_cast<LONG>(font->tf_Baseline) - row) / 2 : 0;
    return bits;
}

}  // namespace

TextFont* add_font(std::unique_ptr<TextFont> font)
{
    display::DisplayLock lock(display::display_mutex());
    // The node borrows the characters of the font's own name, so the name must not be changed
    // after this. Moving the unique_ptr leaves the font, and with it this pointer, in place.
    font->tf_Message.mn_Node.ln_Name = font->name.data();
    font_list().push_back(std::move(font));
    return font_list().back().get();
}

// Matches the name without regard to case and then takes the nearest height, so a known name
// yields a font even when no size matches exactly. Style and flags play no part in the choice.
TextFont* OpenFont(const TextAttr* textAttr)
{
    if (!textAttr || !textAttr->ta_Name)
        return nullptr;
    display::DisplayLock lock(display::display_mutex());
    TextFont* best = nullptr;
    for (const auto& font : font_list()) {
        if (strcasecmp(font->name.c_str(), textAttr->ta_Name) != 0)
            continue;
        const int distance = std::abs(int{font->tf_YSize} - int{textAttr->ta_YSize});
        // The strict comparison keeps the earlier font on a tie: for a request of 10 with sizes 8
        // and 12 registered, the one added first wins.
        if (!best || distance < std::abs(int{best->tf_YSize} - int{textAttr->ta_YSize}))
            best = font.get();
    }
    if (best)
        ++best->tf_Accessors;
    return best;
}

// Only lowers the count, never below zero. The font stays in the list and can be opened again.
void CloseFont(TextFont* font)
{
    if (!font)
        return;
    display::DisplayLock lock(display::display_mutex());
    if (font->tf_Accessors > 0)
        --font->tf_Accessors;
}

// Copies the font's metrics into the RastPort; a null font leaves the previous font and metrics as
// they were. TxSpacing is kept across font changes.
void SetFont(RastPort* rp, TextFont* font)
{
    if (!font)
        return;
    rp->Font = font;
    rp->TxHeight = font->tf_YSize;
    rp->TxWidth = font->tf_XSize;
    rp->TxBaseline = font->tf_Baseline;
}

void AskFont(RastPort* rp, TextAttr* textAttr)
{
    *textAttr = TextAttr{};
    if (!rp->Font)
        return;
    // The name is borrowed from the font, not copied for the caller.
    textAttr->ta_Name = rp->Font->name.c_str();
    textAttr->ta_YSize = rp->Font->tf_YSize;
    textAttr->ta_Style = rp->Font->tf_Style;
    textAttr->ta_Flags = rp->Font->tf_Flags;
}

ULONG AskSoftStyle(RastPort* rp)
{
    const UBYTE intrinsic = rp->Font ? rp->Font->tf_Style : 0;
    return static_cast<ULONG>((FSF_BOLD | FSF_ITALIC | FSF_UNDERLINED) & ~intrinsic);
}

// Changes only the styles that are both enabled and not built into the font. With a plain font,
// style 6 (bold and italic) and enable 2 (bold), only bold is set. The result also includes the
// font's built-in styles.
ULONG SetSoftStyle(RastPort* rp, ULONG style, ULONG enable)
{
    const ULONG allowed = enable & AskSoftStyle(rp);
    rp->AlgoStyle = static_cast<UBYTE>((rp->AlgoStyle & ~allowed) | (style & allowed));
    return rp->AlgoStyle | (rp->Font ? rp->Font->tf_Style : 0);
}

void Text(RastPort* rp, CONST_STRPTR string, ULONG count)
{
    display::DisplayLock lock(display::display_mutex());
    TextFont* font = rp->Font;
    if (!font || !string || count == 0 || !rp->BitMap)
        return;
    BitMap* bm = rp->BitMap;
    const UBYTE style = effective_style(rp);
    const LONG width = text_width(rp, string, count);
    const LONG left = rp->cp_x;
    // The pen position is on the baseline, so the glyph's top row lies tf_Baseline rows above it.
    const LONG top = rp->cp_y - font->tf_Baseline;
    const LONG bottom = top + font->tf_YSize - 1;
    const bool complement = (rp->DrawMode & COMPLEMENT) != 0;
    const bool inverse = (rp->DrawMode & INVERSVID) != 0;
    const bool jam2 = (rp->DrawMode & JAM2) != 0 && !complement;
    const Pixel fg = inverse ? background(rp) : foreground(rp);
    const Pixel bg = inverse ? foreground(rp) : background(rp);
    // Complementing flips only the pen bits that the depth has: at depth 3 the mask is 7, and pen
    // 1 becomes 6.
    const Pixel mask = bm->Depth >= 8 ? 0xFFu : ((1u << bm->Depth) - 1u);
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    const LONG slant = (style & FSF_ITALIC) ? font->tf_YSize / 2 + 1 : 0;
    const LONG underline_y = rp->cp_y + 1;

    // The box is wider than the text because slanted rows lean out on both sides and the last
    // glyph may pass its advance. The box is in RastPort coordinates, while each clip c is in
    // bitmap coordinates, hence ox and oy below. The whole string is walked again for each clip.
    for_each_clip(rp, {left - slant, top, left + width + kMaxGlyphWidth + slant, bottom}, [&](const Box& c) {
        // The background is filled for the whole string before any glyph; filling cell by cell
        // would erase the parts of a glyph that reach into the next cell.
        if (jam2) {
            const LONG x0 = std::max(c.x0, left + ox);
            const LONG x1 = std::min(c.x1, left + width - 1 + ox);
            // Checking x0 <= x1 keeps std::fill from getting a reversed range when the clip misses
            // the text cells.
            for (LONG y = c.y0; y <= c.y1 && x0 <= x1; ++y) {
                Pixel* row = &bm->pixels[static_cast<std::size_t>(y) * bm->width];
                std::fill(row + x0, row + x1 + 1, bg);
            }
        }
        LONG pen = left;
        for (ULONG i = 0; i < count; ++i) {
            const UBYTE ch = static_cast<UBYTE>(string[i]);
            const LONG gx = pen + font->kern[ch] + ox;
            for (LONG r = 0; r < font->tf_YSize; ++r) {
                const LONG y = top + r + oy;
                if (y < c.y0 || y > c.y1)
                    continue;
                LONG shift = 0;
                std::uint64_t bits = styled_row(font, ch, r, style, shift);
                Pixel* row = &bm->pixels[static_cast<std::size_t>(y) * bm->width];
                while (bits) {
                    const LONG x = gx + shift + std::countr_zero(bits);
                    // Clears the lowest set bit, so the loop runs once per set pixel rather than
                    // once per column.
                    bits &= bits - 1;
                    if (x < c.x0 || x > c.x1)
                        continue;
                    // A direct pixel flips its 24 colour bits and keeps the kDirectPixel flag:
                    // 0x01FF0000 becomes 0x0100FFFF.
                    if (complement)
                        row[x] = is_direct(row[x]) ? (row[x] ^ 0xFFFFFFu) : (row[x] ^ mask);
                    else
                        row[x] = fg;
                }
            }
            pen += char_advance(rp, ch, style);
        }
        if (style & FSF_UNDERLINED) {
            const LONG y = underline_y + oy;
            if (y >= c.y0 && y <= c.y1) {
                Pixel* row = &bm->pixels[static_cast<std::size_t>(y) * bm->width];
                for (LONG x = std::max(c.x0, left + ox); x <= std::min(c.x1, left + width - 1 + ox); ++x)
                    row[x] = complement ? (row[x] ^ mask) : fg;
            }
        }
    });
    // The pen moves on by the full width even when everything was clipped, so a following Text
    // call continues the line.
    rp->cp_x = static_cast<WORD>(left + width);
}

WORD TextLength(RastPort* rp, CONST_STRPTR string, ULONG count)
{
    return static_cast<WORD>(text_width(rp, string, count));
}

// The extent is relative to the pen position: with a baseline of 6 and 8 rows, y runs from -6 to
// 1. A count of 0 gives an empty box, with MaxX at -1.
void TextExtent(RastPort* rp, CONST_STRPTR string, LONG count, struct TextExtent* textExtent)
{
    *textExtent = {};
    if (!rp->Font)
        return;
    const TextFont* font = rp->Font;
    const LONG width = count > 0 ? text_width(rp, string, static_cast<ULONG>(count)) : 0;
    textExtent->te_Width = static_cast<UWORD>(width);
    textExtent->te_Height = font->tf_YSize;
    LONG minx = 0;
    LONG maxx = width - 1;
    LONG pen = 0;
    const UBYTE style = effective_style(rp);
    for (LONG i = 0; i < count; ++i) {
        const UBYTE ch = static_cast<UBYTE>(string[i]);
        // A negative kern can put pixels left of the pen and a wide glyph can pass its advance, so
        // the box may be larger than te_Width.
        minx = std::min<LONG>(minx, pen + font->kern[ch]);
        maxx = std::max<LONG>(maxx, pen + font->kern[ch] + font->width[ch] - 1 + ((style & FSF_BOLD) ? 1 : 0));
        pen += char_advance(rp, ch, style);
    }
    textExtent->te_Extent = {static_cast<WORD>(minx), static_cast<WORD>(-font->tf_Baseline),
                             static_cast<WORD>(maxx),
                             static_cast<WORD>(font->tf_YSize - font->tf_Baseline - 1)};
}

// Counts how many characters fit, stopping at the first that would pass the width. With advances
// of 8 and a limit of 20, two fit (16), as a third would need 24. A font that is too tall returns
// 0 and leaves textExtent unwritten.
ULONG TextFit(RastPort* rp, CONST_STRPTR string, ULONG strLen, struct TextExtent* textExtent,
              const struct TextExtent* constrainingExtent, LONG strDirection, ULONG constrainingBitWidth,
              ULONG constrainingBitHeight)
{
    if (!rp->Font || !string)
        return 0;
    ULONG maxWidth = constrainingBitWidth;
    ULONG maxHeight = constrainingBitHeight;
    if (constrainingExtent) {
        maxWidth = std::min<ULONG>(maxWidth, constrainingExtent->te_Width);
        maxHeight = std::min<ULONG>(maxHeight, constrainingExtent->te_Height);
    }
    if (rp->Font->tf_YSize > maxHeight)
        return 0;
    const UBYTE style = effective_style(rp);
    ULONG fitted = 0;
    ULONG width = 0;
    for (; fitted < strLen; ++fitted) {
        // With a negative direction, string points at the last character and the scan reads
        // indexes 0, -1, -2 and so on.
        const LONG index = strDirection < 0 ? -static_cast<LONG>(fitted) : static_cast<LONG>(fitted);
        const ULONG advance = static_cast<ULONG>(char_advance(rp, static_cast<UBYTE>(string[index]), style));
        if (width + advance > maxWidth)
            break;
        width += advance;
    }
    if (textExtent) {
        // TextExtent reads forwards, so a backward fit is measured from its lowest address: with 3
        // characters fitted, that is string - 2.
        CONST_STRPTR start = strDirection < 0 ? string - (fitted ? fitted - 1 : 0) : string;
        TextExtent(rp, start, static_cast<LONG>(fitted), textExtent);
    }
    return fitted;
}

}  // namespace graphics
