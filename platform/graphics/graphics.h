// graphics.library on Linux: bitmaps of 8-bit pens over a palette (with
// direct 24-bit pixels beside them), RastPorts, the drawing calls, rectangle
// regions and blits. Every window and the screen draw through these.
//   Drawing calls never fail and never allocate; they clip to the bitmap and to
//   the layer's clip region. All of them take the display lock, so a back end
//   can compose the screen from another thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/display/display.h"
#include "platform/exec/types.h"

namespace graphics {

using exec::APTR;
using exec::BOOL;
using exec::BYTE;
using exec::CONST_STRPTR;
using exec::IPTR;
using exec::LONG;
using exec::STRPTR;
using exec::TagItem;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

struct TextFont;
struct Layer;

// A pixel is a pen (0-255), or a direct colour when kDirectPixel is set.
using Pixel = std::uint32_t;
constexpr Pixel kDirectPixel = 0x01000000u;
constexpr Pixel direct_pixel(ULONG rgb) { return kDirectPixel | (rgb & 0xFFFFFFu); }
constexpr bool is_direct(Pixel p) { return (p & kDirectPixel) != 0; }

// The colours of a screen's pens, 0xRRGGBB each.
struct ColorPalette {
    ULONG rgb[256] = {};
    UWORD count = 8;
};
ULONG pixel_rgb(Pixel p, const ColorPalette* palette);

struct Rectangle {
    WORD MinX = 0;
    WORD MinY = 0;
    WORD MaxX = -1;  // inclusive
    WORD MaxY = -1;
};

struct BitMap {
    UWORD BytesPerRow = 0;
    UWORD Rows = 0;
    UBYTE Flags = 0;
    UBYTE Depth = 8;

    LONG width = 0;
    LONG height = 0;
    std::vector<Pixel> pixels;                // row-major, width * height
    const ColorPalette* palette = nullptr;    // for direct colours and alpha blits
    bool shown = false;                       // part of the displayed screen: draws damage it
};

// AllocBitMap flags.
constexpr ULONG BMF_CLEAR = 1;
constexpr ULONG BMF_DISPLAYABLE = 2;
constexpr ULONG BMF_INTERLEAVED = 4;
constexpr ULONG BMF_STANDARD = 8;
constexpr ULONG BMF_MINPLANES = 16;

// Null when the size is 0 or too large (each side at most 16384).
BitMap* AllocBitMap(ULONG width, ULONG height, ULONG depth, ULONG flags, const BitMap* friendBitmap);
void FreeBitMap(BitMap* bitmap);  // null is allowed

constexpr ULONG BMA_HEIGHT = 0;
constexpr ULONG BMA_DEPTH = 4;
constexpr ULONG BMA_WIDTH = 8;
constexpr ULONG BMA_FLAGS = 12;
ULONG GetBitMapAttr(const BitMap* bitmap, ULONG attribute);

// Drawing modes.
constexpr UBYTE JAM1 = 0;
constexpr UBYTE JAM2 = 1;
constexpr UBYTE COMPLEMENT = 2;
constexpr UBYTE INVERSVID = 4;

// Soft styles.
constexpr UBYTE FS_NORMAL = 0;
constexpr UBYTE FSF_UNDERLINED = 1;
constexpr UBYTE FSF_BOLD = 2;
constexpr UBYTE FSF_ITALIC = 4;
constexpr UBYTE FSF_EXTENDED = 8;

struct RastPort {
    graphics::Layer* Layer = nullptr;
    graphics::BitMap* BitMap = nullptr;
    const UWORD* AreaPtrn = nullptr;  // 16-bit rows, MSB leftmost
    BYTE AreaPtSz = 0;                // the pattern has 2^AreaPtSz rows
    UBYTE FgPen = 1;
    UBYTE BgPen = 0;
    UBYTE DrawMode = JAM2;
    UBYTE AlgoStyle = FS_NORMAL;
    UWORD LinePtrn = 0xFFFF;
    WORD cp_x = 0;
    WORD cp_y = 0;
    TextFont* Font = nullptr;
    UWORD TxHeight = 0;
    UWORD TxWidth = 0;
    UWORD TxBaseline = 0;
    WORD TxSpacing = 0;

    Pixel fg_direct = 0;  // SetRPAttrs colours; 0 means the pen is used
    Pixel bg_direct = 0;
};

void InitRastPort(RastPort* rp);

void SetAPen(RastPort* rp, ULONG pen);
void SetBPen(RastPort* rp, ULONG pen);
void SetDrMd(RastPort* rp, ULONG mode);
void SetAfPt(RastPort* rp, const UWORD* pattern, BYTE power);  // pattern null: solid
void Move(RastPort* rp, LONG x, LONG y);
void Draw(RastPort* rp, LONG x, LONG y);  // from the pen position; moves it
void RectFill(RastPort* rp, LONG xMin, LONG yMin, LONG xMax, LONG yMax);
LONG WritePixel(RastPort* rp, LONG x, LONG y);  // 0, or -1 when clipped away
LONG ReadPixel(RastPort* rp, LONG x, LONG y);   // the pen, or -1 outside (direct pixels read 0)
// Fills with the layer's backfill (pen 0 without one).
void EraseRect(RastPort* rp, LONG xMin, LONG yMin, LONG xMax, LONG yMax);
// Moves the contents of the box by (-dx, -dy); the vacated band takes the
// background pen.
void ScrollRaster(RastPort* rp, LONG dx, LONG dy, LONG xMin, LONG yMin, LONG xMax, LONG yMax);
void SetRast(RastPort* rp, ULONG pen);

// SetRPAttrs / GetRPAttrs tags.
constexpr exec::Tag RPTAG_Font = exec::TAG_USER + 0x2000;
constexpr exec::Tag RPTAG_APen = exec::TAG_USER + 0x2002;
constexpr exec::Tag RPTAG_BPen = exec::TAG_USER + 0x2003;
constexpr exec::Tag RPTAG_DrMd = exec::TAG_USER + 0x2004;
constexpr exec::Tag RPTAG_APenColor = exec::TAG_USER + 0x2010;  // 0xRRGGBB
constexpr exec::Tag RPTAG_BPenColor = exec::TAG_USER + 0x2011;
void SetRPAttrsA(RastPort* rp, const TagItem* tags);
template <typename... Items>
void SetRPAttrs(RastPort* rp, Items... items)
{
    const TagItem list[] = {items..., {exec::TAG_DONE, 0}};
    SetRPAttrsA(rp, list);
}

// Regions: a set of disjoint rectangles.
struct Region {
    Rectangle bounds;
    std::vector<Rectangle> rects;  // disjoint, in layer coordinates
};
Region* NewRegion();  // null when memory is short
void DisposeRegion(Region* region);
void ClearRegion(Region* region);
BOOL OrRectRegion(Region* region, const Rectangle* rectangle);
void AndRectRegion(Region* region, const Rectangle* rectangle);

// Blits. Minterm 0xC0 copies; 0x30 copies the complement.
LONG BltBitMap(const BitMap* src, LONG xSrc, LONG ySrc, BitMap* dst, LONG xDst, LONG yDst, LONG width,
               LONG height, ULONG minterm, ULONG mask, APTR tempA);
void BltBitMapRastPort(const BitMap* src, LONG xSrc, LONG ySrc, RastPort* dst, LONG xDst, LONG yDst,
                       LONG width, LONG height, ULONG minterm);

// cybergraphics: pixel arrays and the gradient.
constexpr UBYTE RECTFMT_ARGB = 3;
// src holds ARGB words, srcMod bytes per row; the alpha channel blends over
// what is there, scaled by globalAlpha (0..0xFFFFFFFF as 0..1).
ULONG WritePixelArrayAlpha(const void* src, UWORD srcX, UWORD srcY, UWORD srcMod, RastPort* rp, UWORD destX,
                           UWORD destY, UWORD width, UWORD height, ULONG globalAlpha);
constexpr ULONG POP_GRADIENT = 9;
constexpr exec::Tag PPAOPTAG_FADEFULLSCALE = exec::TAG_USER + 0x3001;
constexpr exec::Tag PPAOPTAG_FADEOFFSET = exec::TAG_USER + 0x3002;
constexpr exec::Tag PPAOPTAG_GRADIENTTYPE = exec::TAG_USER + 0x3003;
constexpr exec::Tag PPAOPTAG_GRADCOLOR1 = exec::TAG_USER + 0x3004;
constexpr exec::Tag PPAOPTAG_GRADCOLOR2 = exec::TAG_USER + 0x3005;
constexpr ULONG GRADTYPE_HORIZONTAL = 0;
constexpr ULONG GRADTYPE_VERTICAL = 1;
// Only the gradient operation is known; others return 0 and draw nothing.
ULONG ProcessPixelArray(RastPort* rp, ULONG destX, ULONG destY, ULONG width, ULONG height, ULONG operation,
                        LONG value, const TagItem* tags);

// Tells the display back end after a draw into a shown bitmap.
void note_damage(const BitMap* bitmap);

// Our own helpers for the layer above.
void fill_pixels(BitMap* bitmap, LONG xMin, LONG yMin, LONG xMax, LONG yMax, Pixel value);  // unclipped by layer
Pixel read_raw_pixel(const BitMap* bitmap, LONG x, LONG y);  // 0 outside

}  // namespace graphics
