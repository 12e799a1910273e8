// PCF and BDF bitmap fonts through FreeType: its first bitmap strike, each
// Latin-1 glyph rendered in one bit per pixel, with proportional widths
// where the font has them.
#include <algorithm>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/diskfont/diskfont.h"

namespace diskfont {

namespace {

// The result of the init call is not kept: on failure the handle stays null, which
// read_freetype_font answers with no font.
struct Library {
    FT_Library handle = nullptr;
    Library() { FT_Init_FreeType(&handle); }
    ~Library() { FT_Done_FreeType(handle); }
};

FT_Library library()  // used under the display lock only
{
    static Library lib;
    return lib.handle;
}

// Closes the face on every way out of read_freetype_font. FreeType reads from the caller's bytes
// without copying them, so the face must be gone before they are.
struct Face {
    FT_Face handle = nullptr;
    ~Face()
    {
        if (handle)
            FT_Done_Face(handle);
    }
};

constexpr long kMaxHeight = 64;

}  // namespace

// Takes the metrics of the first strike, then renders the 256 codes one by one into a shared array
// of rows, `height` rows per code. The caller holds the display lock.
std::unique_ptr<graphics::TextFont> read_freetype_font(std::span<const exec::UBYTE> bytes)
{
    if (!library() || bytes.empty())
        return nullptr;
    Face face;
    if (FT_New_Memory_Face(library(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face.handle) != 0)
        return nullptr;
    // Only bitmap fonts: outline fonts would need hinting rules of their own.
    if (!(face.handle->face_flags & FT_FACE_FLAG_FIXED_SIZES) || face.handle->num_fixed_sizes < 1)
        return nullptr;
    // Must come before the metrics are read, as they describe the selected strike.
    if (FT_Select_Size(face.handle, 0) != 0)
        return nullptr;
    // Latin-1 codes equal the first 256 Unicode code points, so the loop can pass `code` on
    // unchanged.
    FT_Select_Charmap(face.handle, FT_ENCODING_UNICODE);
    // Metrics are in 1/64 pixel, and the descender is negative below the baseline. An ascender of
    // 704 and a descender of -192 give ascent 11, descent 3 and height 14.
    const long ascent = face.handle->size->metrics.ascender >> 6;
    const long descent = -(face.handle->size->metrics.descender >> 6);
    const long height = ascent + descent;
    if (ascent <= 0 || height <= 0 || height > kMaxHeight)
        return nullptr;
    auto font = std::make_unique<graphics::TextFont>();
    font->tf_YSize = static_cast<exec::UWORD>(height);
    // Counted from row 0 at the top, the last row above the baseline: ascent 11 gives 10.
    font->tf_Baseline = static_cast<exec::UWORD>(ascent - 1);
    font->tf_Flags = graphics::FPF_DISKFONT | graphics::FPF_DESIGNED;
    font->rows.assign(256 * static_cast<std::size_t>(height), 0);
    const FT_UInt fallback = FT_Get_Char_Index(face.handle, '?');
    exec::UWORD widest = 0;
    bool proportional = false;
    long first_advance = -1;
    for (int code = 0; code < 256; ++code) {
        // FreeType's index 0 means no glyph. Control codes are given it on purpose and so stay
        // blank; other codes missing from the font show the question mark, or nothing if that is
        // missing too.
        FT_UInt index = code < 32 ? 0 : FT_Get_Char_Index(face.handle, static_cast<FT_ULong>(code));
        if (!index && code >= 32)
            index = fallback;
        if (!index || FT_Load_Glyph(face.handle, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            font->advance[code] = 0;
            continue;
        }
        const FT_GlyphSlot slot = face.handle->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const long advance = slot->advance.x >> 6;
        font->advance[code] = static_cast<exec::UWORD>(std::clamp<long>(advance, 0, 255));
        font->kern[code] = static_cast<exec::WORD>(std::clamp<long>(slot->bitmap_left, -16, 16));
        font->width[code] = static_cast<exec::UBYTE>(std::min<unsigned>(bitmap.width, graphics::kMaxGlyphWidth));
        if (code >= 32) {
            // The first glyph loaded, normally the space, sets the advance that the others are
            // compared with; one that differs makes the font proportional.
            if (first_advance < 0)
                first_advance = advance;
            proportional = proportional || advance != first_advance;
            widest = std::max<exec::UWORD>(widest, font->advance[code]);
        }
        // The glyph keeps its advance but its rows stay blank.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
            continue;
        // bitmap_top counts upward from the baseline, rows count downward from the top of the
        // cell: with ascent 11, a glyph with bitmap_top 8 begins in row 3. Rows that fall outside
        // the cell are cut off below.
        const long top = ascent - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const long y = top + static_cast<long>(row);
            if (y < 0 || y >= height)
                continue;
            // The pitch is signed and can be negative in FreeType, so the product is formed in a
            // signed type.
            const unsigned char* src = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            std::uint32_t bits = 0;
            // FreeType keeps the leftmost pixel in the top bit of a byte, the rows keep it in bit
            // 0: a byte 0xC0 becomes 0x03.
            for (unsigned x = 0; x < font->width[code]; ++x)
                if (src[x / 8] & (0x80 >> (x % 8)))
                    bits |= 1u << x;
            font->rows[static_cast<std::size_t>(code) * height + static_cast<std::size_t>(y)] = bits;
        }
    }
    // Blank control codes take the width of a space, as in the console fonts.
    for (int code = 0; code < 32; ++code)
        if (!font->advance[code])
            font->advance[code] = font->advance[' '];
    // For a proportional font this is a nominal width, the first glyph's; the widest advance
    // stands in when that one is 0 or no glyph was loaded.
    font->tf_XSize = first_advance > 0 ? static_cast<exec::UWORD>(first_advance) : widest;
    if (proportional)
        font->tf_Flags |= graphics::FPF_PROPORTIONAL;
    return font;
}

}  // namespace diskfont
