// Bitmap fonts and text: the TextFont record, the system's list of loaded
// fonts, and Text with its measuring calls. Fonts are loaded from files by
// diskfont; graphics only knows the fonts in its list.
//   Text draws at the pen position, the pen's y being the baseline; it moves
//   the pen past the text. OpenFont returns null when no font of that name is
//   in the list; it never reads a file.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/exec/ports.h"
#include "platform/graphics/graphics.h"

namespace graphics {

// tf_Flags.
constexpr UBYTE FPF_ROMFONT = 0x01;
constexpr UBYTE FPF_DISKFONT = 0x02;
constexpr UBYTE FPF_PROPORTIONAL = 0x20;
constexpr UBYTE FPF_DESIGNED = 0x40;

constexpr int kMaxGlyphWidth = 32;

struct TextFont {
    exec::Message tf_Message;  // ln_Name is the font's name, such as "topaz.font"
    UWORD tf_YSize = 0;
    UBYTE tf_Style = FS_NORMAL;
    UBYTE tf_Flags = 0;
    UWORD tf_XSize = 0;
    UWORD tf_Baseline = 0;  // rows above the baseline row, counted from 0
    UWORD tf_BoldSmear = 1;
    UWORD tf_Accessors = 0;
    UBYTE tf_LoChar = 0;
    UBYTE tf_HiChar = 255;

    std::string name;
    std::vector<std::uint32_t> rows;     // 256 glyphs of tf_YSize rows; bit 0 is the leftmost column
    std::array<UBYTE, 256> width{};      // pixels of the glyph's image, at most kMaxGlyphWidth
    std::array<WORD, 256> kern{};        // offset of the image from the pen position
    std::array<UWORD, 256> advance{};    // the pen moves this far
};

struct TextAttr {
    CONST_STRPTR ta_Name = nullptr;
    UWORD ta_YSize = 0;
    UBYTE ta_Style = FS_NORMAL;
    UBYTE ta_Flags = 0;
};

struct TextExtent {
    UWORD te_Width = 0;
    UWORD te_Height = 0;
    Rectangle te_Extent;  // relative to the pen position on the baseline
};

// The font list. add_font takes ownership and returns the font.
TextFont* add_font(std::unique_ptr<TextFont> font);
TextFont* OpenFont(const TextAttr* textAttr);  // the nearest size of that name, or null
void CloseFont(TextFont* font);                 // null is allowed

void SetFont(RastPort* rp, TextFont* font);
void AskFont(RastPort* rp, TextAttr* textAttr);
ULONG SetSoftStyle(RastPort* rp, ULONG style, ULONG enable);  // returns the style now in effect
ULONG AskSoftStyle(RastPort* rp);

void Text(RastPort* rp, CONST_STRPTR string, ULONG count);
WORD TextLength(RastPort* rp, CONST_STRPTR string, ULONG count);
void TextExtent(RastPort* rp, CONST_STRPTR string, LONG count, struct TextExtent* textExtent);
// How many characters from string (or, with strDirection -1, back from it)
// fit into the given width and height.
ULONG TextFit(RastPort* rp, CONST_STRPTR string, ULONG strLen, struct TextExtent* textExtent,
              const struct TextExtent* constrainingExtent, LONG strDirection, ULONG constrainingBitWidth,
              ULONG constrainingBitHeight);

}  // namespace graphics
