// The drawing calls over pen bitmaps. Every call clips to the bitmap, to the
// layer's bounds and to its clip region, then works row by row.
#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/display/display.h"
#include "platform/graphics/clip.h"
#include "platform/graphics/drawing_internal.h"

namespace graphics {

namespace {

// Draws into bitmaps that hold one Pixel per dot, either a pen number or a direct 24-bit colour. A
// RastPort call typically takes the display lock and hands its box to for_each_clip, which adds
// the layer's origin, cuts the box to what is visible and passes on pieces in bitmap coordinates.
// The caller's lambda writes those pixels, and note_damage then tells the display if the bitmap is
// shown. Regions are lists of rectangles kept free of overlap, so that one call touches a pixel
// once. BltBitMap and fill_pixels work on bare bitmaps, without layer or region.
constexpr LONG kMaxSide = 16384;

// Boxes that do not meet give x0 > x1 or y0 > y1, which callers must test for before they use the
// result.
Box intersect(const Box& a, const Box& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

Pixel complement_mask(const BitMap* bm)
{
    // A depth of 2 gives 3, so pen 1 becomes 2 under complement. Pens have 8 bits, so deeper
    // bitmaps use 0xFF, which also avoids a shift by 32.
    return bm->Depth >= 8 ? 0xFFu : ((1u << bm->Depth) - 1u);
}

inline void apply(Pixel& d, Pixel value, bool complement, Pixel mask)
{
    if (complement)
        d = is_direct(d) ? (d ^ 0xFFFFFFu) : (d ^ mask);
    else
        d = value;
}

// Fills one clipped box without a pattern, in the rp's mode (JAM1 and JAM2 alike).
void fill_solid_clipped(RastPort* rp, const Box& box, bool complement)
{
    BitMap* bm = rp->BitMap;
    const Pixel value = foreground(rp);
    const Pixel mask = complement_mask(bm);
    for_each_clip(rp, box, [&](const Box& c) {
        for (LONG y = c.y0; y <= c.y1; ++y) {
            Pixel* row = &bm->pixels[static_cast<std::size_t>(y) * bm->width];
            if (!complement) {
                std::fill(row + c.x0, row + c.x1 + 1, value);
            } else {
                for (LONG x = c.x0; x <= c.x1; ++x)
                    apply(row[x], value, true, mask);
            }
        }
    });
}

void plot(RastPort* rp, LONG x, LONG y)
{
    fill_solid_clipped(rp, {x, y, x, y}, (rp->DrawMode & COMPLEMENT) != 0);
}

// Appends the parts of piece that lie outside cut, at most four and without overlap. A piece of 0
// to 9 both ways with a cut of 3 to 5 both ways leaves rows 0 to 2 and 6 to 9 at full width, then
// columns 0 to 2 and 6 to 9 of rows 3 to 5. A piece wholly inside cut leaves nothing.
void subtract_box(const Rectangle& piece, const Rectangle& cut, std::vector<Rectangle>& out)
{
    if (cut.MinX > piece.MaxX || cut.MaxX < piece.MinX || cut.MinY > piece.MaxY || cut.MaxY < piece.MinY) {
        out.push_back(piece);
        return;
    }
    // rest shrinks to the rows shared with cut, so the left and right parts do not repeat the
    // corners already sent out above and below.
    Rectangle rest = piece;
    if (cut.MinY > rest.MinY) {
        out.push_back({rest.MinX, rest.MinY, rest.MaxX, static_cast<WORD>(cut.MinY - 1)});
        rest.MinY = cut.MinY;
    }
    if (cut.MaxY < rest.MaxY) {
        out.push_back({rest.MinX, static_cast<WORD>(cut.MaxY + 1), rest.MaxX, rest.MaxY});
        rest.MaxY = cut.MaxY;
    }
    if (cut.MinX > rest.MinX)
        out.push_back({rest.MinX, rest.MinY, static_cast<WORD>(cut.MinX - 1), rest.MaxY});
    if (cut.MaxX < rest.MaxX)
        out.push_back({static_cast<WORD>(cut.MaxX + 1), rest.MinY, rest.MaxX, rest.MaxY});
}

void update_bounds(Region* region)
{
    if (region->rects.empty()) {
        region->bounds = Rectangle{};
        return;
    }
    Rectangle b = region->rects.front();
    for (const Rectangle& r : region->rects) {
        b.MinX = std::min(b.MinX, r.MinX);
        b.MinY = std::min(b.MinY, r.MinY);
        b.MaxX = std::max(b.MaxX, r.MaxX);
        b.MaxY = std::max(b.MaxY, r.MaxY);
    }
    region->bounds = b;
}

ULONG blend(ULONG src, ULONG dst, ULONG alpha)
{
    ULONG out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const ULONG s = (src >> shift) & 0xFF;
        const ULONG d = (dst >> shift) & 0xFF;
        // Adding 127 rounds the division. For s 100, d 200 and alpha 64 the sum is 6400 + 38200 +
        // 127 = 44727, which gives 175. Alpha 255 yields exactly s and 0 exactly d; larger values
        // would make 255 - alpha wrap.
        out |= (((s * alpha + d * (255 - alpha)) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

// --- internal helpers shared with text and intuition ---

Box clip_bounds(const RastPort* rp)
{
    const BitMap* bm = rp->BitMap;
    Box box{0, 0, bm->width - 1, bm->height - 1};
    if (rp->Layer) {
        const Rectangle& b = rp->Layer->bounds;
        box = intersect(box, {b.MinX, b.MinY, b.MaxX, b.MaxY});
    }
    return box;
}

LONG origin_x(const RastPort* rp) { return rp->Layer ? rp->Layer->bounds.MinX : 0; }
LONG origin_y(const RastPort* rp) { return rp->Layer ? rp->Layer->bounds.MinY : 0; }

void for_each_clip_impl(RastPort* rp, const Box& box, void (*fn)(void*, const Box&), void* context)
{
    // Covers a missing RastPort or bitmap and a bitmap without pixels, so fn can index the pixels
    // unchecked.
    if (!rp || !rp->BitMap || rp->BitMap->pixels.empty())
        return;
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    const Box target = intersect(clip_bounds(rp), {box.x0 + ox, box.y0 + oy, box.x1 + ox, box.y1 + oy});
    if (target.x0 > target.x1 || target.y0 > target.y1)
        return;
    const Region* region = rp->Layer ? rp->Layer->ClipRegion : nullptr;
    // A null region means no clipping, whereas a region without rectangles lets nothing through.
    if (!region) {
        fn(context, target);
    } else {
        // The rectangles must not overlap: a complement would undo itself in the shared part and a
        // blend would be applied twice. OrRectRegion and AndRectRegion keep this rule.
        for (const Rectangle& r : region->rects) {
            const Box c = intersect(target, {r.MinX + ox, r.MinY + oy, r.MaxX + ox, r.MaxY + oy});
            if (c.x0 <= c.x1 && c.y0 <= c.y1)
                fn(context, c);
        }
    }
    // Reported once after all the pieces, not per piece.
    note_damage(rp->BitMap);
}

// A direct colour other than zero wins over the pen; zero means that none is set.
Pixel foreground(const RastPort* rp) { return rp->fg_direct ? rp->fg_direct : rp->FgPen; }
Pixel background(const RastPort* rp) { return rp->bg_direct ? rp->bg_direct : rp->BgPen; }

// --- palette and bitmaps ---

ULONG pixel_rgb(Pixel p, const ColorPalette* palette)
{
    if (is_direct(p))
        return p & 0xFFFFFFu;
    const ULONG pen = p & 0xFF;
    // Without a palette the pen number serves as a grey level: 0x80 becomes 0x808080.
    return palette ? palette->rgb[pen] : pen * 0x010101u;
}

// The caller owns the result and gives it back with FreeBitMap. A side of 0 or above kMaxSide
// returns null, which also keeps the sizes within the narrower fields below.
BitMap* AllocBitMap(ULONG width, ULONG height, ULONG depth, ULONG flags, const BitMap* friendBitmap)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto bm = std::make_unique<BitMap>();
    bm->width = static_cast<LONG>(width);
    bm->height = static_cast<LONG>(height);
    bm->Rows = static_cast<UWORD>(height);
    // Rounded up to whole 16-bit words: a width of 17 gives 4 bytes. The drawing code does not
    // step by this value; its rows are width pixels apart.
    bm->BytesPerRow = static_cast<UWORD>(((width + 15) / 16) * 2);
    bm->Depth = static_cast<UBYTE>(std::clamp<ULONG>(depth, 1, 32));
    bm->Flags = static_cast<UBYTE>(flags);
    // The palette pointer is shared with the friend bitmap, not copied, so the palette must
    // outlive both.
    bm->palette = friendBitmap ? friendBitmap->palette : nullptr;
    bm->pixels.assign(static_cast<std::size_t>(width) * height, 0);
    return bm.release();
}

void FreeBitMap(BitMap* bitmap)
{
    // Under the lock, so the pixels do not vanish while another thread that holds it is drawing or
    // reading.
    display::DisplayLock lock(display::display_mutex());
    delete bitmap;
}

ULONG GetBitMapAttr(const BitMap* bitmap, ULONG attribute)
{
    switch (attribute) {
    case BMA_HEIGHT: return static_cast<ULONG>(bitmap->height);
    case BMA_WIDTH: return static_cast<ULONG>(bitmap->width);
    case BMA_DEPTH: return bitmap->Depth;
    case BMA_FLAGS: return bitmap->Flags;
    default: return 0;
    }
}

// Takes bitmap coordinates and clips to the bitmap alone. It neither locks nor notes damage, so
// both are up to the caller.
void fill_pixels(BitMap* bitmap, LONG xMin, LONG yMin, LONG xMax, LONG yMax, Pixel value)
{
    xMin = std::max<LONG>(xMin, 0);
    yMin = std::max<LONG>(yMin, 0);
    xMax = std::min<LONG>(xMax, bitmap->width - 1);
    yMax = std::min<LONG>(yMax, bitmap->height - 1);
    for (LONG y = yMin; y <= yMax; ++y) {
        Pixel* row = &bitmap->pixels[static_cast<std::size_t>(y) * bitmap->width];
        if (xMin <= xMax)
            std::fill(row + xMin, row + xMax + 1, value);
    }
}

Pixel read_raw_pixel(const BitMap* bitmap, LONG x, LONG y)
{
    // Points outside read as 0, the same as pen 0, so callers that must tell them apart check the
    // bounds themselves, as the blits do.
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return 0;
    return bitmap->pixels[static_cast<std::size_t>(y) * bitmap->width + x];
}

// --- RastPort state ---

void InitRastPort(RastPort* rp) { *rp = RastPort{}; }

void SetAPen(RastPort* rp, ULONG pen)
{
    rp->FgPen = static_cast<UBYTE>(pen);
    // Without this an earlier direct colour would go on hiding the new pen.
    rp->fg_direct = 0;
}

void SetBPen(RastPort* rp, ULONG pen)
{
    rp->BgPen = static_cast<UBYTE>(pen);
    rp->bg_direct = 0;
}

void SetDrMd(RastPort* rp, ULONG mode) { rp->DrawMode = static_cast<UBYTE>(mode); }

void SetAfPt(RastPort* rp, const UWORD* pattern, BYTE power)
{
    // power is the base-2 logarithm of the pattern's row count, as RectFill uses it. The pattern
    // is not copied and must stay valid while it is set.
    rp->AreaPtrn = pattern;
    rp->AreaPtSz = pattern ? power : 0;
}

void Move(RastPort* rp, LONG x, LONG y)
{
    rp->cp_x = static_cast<WORD>(x);
    rp->cp_y = static_cast<WORD>(y);
}

void SetRPAttrsA(RastPort* rp, const TagItem* tags)
{
    const TagItem* cursor = tags;
    // Tags take effect in order: RPTAG_APen after RPTAG_APenColor drops the colour, while the
    // reverse order keeps it.
    while (const TagItem* tag = exec::NextTagItem(&cursor)) {
        switch (tag->ti_Tag) {
        case RPTAG_APen: SetAPen(rp, static_cast<ULONG>(tag->ti_Data)); break;
        case RPTAG_BPen: SetBPen(rp, static_cast<ULONG>(tag->ti_Data)); break;
        case RPTAG_DrMd: SetDrMd(rp, static_cast<ULONG>(tag->ti_Data)); break;
        case RPTAG_Font: rp->Font = reinterpret_cast<TextFont*>(tag->ti_Data); break;
        case RPTAG_APenColor: rp->fg_direct = direct_pixel(static_cast<ULONG>(tag->ti_Data)); break;
        case RPTAG_BPenColor: rp->bg_direct = direct_pixel(static_cast<ULONG>(tag->ti_Data)); break;
        default: break;
        }
    }
}

// --- drawing ---

void Draw(RastPort* rp, LONG x, LONG y)
{
    display::DisplayLock lock(display::display_mutex());
    const LONG x0 = rp->cp_x;
    const LONG y0 = rp->cp_y;
    const bool complement = (rp->DrawMode & COMPLEMENT) != 0;
    // Horizontal and vertical lines, single points included, are one fill. The min and max put the
    // ends in order, since the line may run either way.
    if (y0 == y || x0 == x) {
        fill_solid_clipped(rp, {std::min(x0, x), std::min(y0, y), std::max(x0, x), std::max(y0, y)}, complement);
    } else {
        LONG cx = x0;
        LONG cy = y0;
        const LONG dx = std::abs(x - x0);
        const LONG dy = -std::abs(y - y0);
        const LONG sx = x0 < x ? 1 : -1;
        const LONG sy = y0 < y ? 1 : -1;
        // Bresenham's method: err weighs the steps in x against those in y. From (0,0) to (4,2) it
        // starts at 4 - 2 = 2 and plots (0,0), (1,1), (2,1), (3,2) and (4,2). Both ends are drawn
        // and no point comes twice, which matters in complement mode.
        LONG err = dx + dy;
        for (;;) {
            plot(rp, cx, cy);
            if (cx == x && cy == y)
                break;
            // Taken before either test, so that the x step does not influence the decision about
            // y.
            const LONG e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                cx += sx;
            }
            if (e2 <= dx) {
                err += dx;
                cy += sy;
            }
        }
    }
    // The position moves to the end of the line even if the line was clipped, so a run of Draw
    // calls stays connected.
    Move(rp, x, y);
}

void RectFill(RastPort* rp, LONG xMin, LONG yMin, LONG xMax, LONG yMax)
{
    display::DisplayLock lock(display::display_mutex());
    if (xMin > xMax || yMin > yMax || !rp->BitMap)
        return;
    const bool complement = (rp->DrawMode & COMPLEMENT) != 0;
    if (!rp->AreaPtrn) {
        fill_solid_clipped(rp, {xMin, yMin, xMax, yMax}, complement);
        return;
    }
    BitMap* bm = rp->BitMap;
    const Pixel fg = foreground(rp);
    const Pixel bg = background(rp);
    // Clear pattern bits are painted with the background in JAM2 and left alone in JAM1.
    // Complement overrides JAM2, so clear bits stay untouched there too.
    const bool jam2 = (rp->DrawMode & JAM2) != 0 && !complement;
    const bool inverse = (rp->DrawMode & INVERSVID) != 0;
    const Pixel mask = complement_mask(bm);
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    // A power of 2 gives 4 rows, and a y of 6 uses row 6 & 3 = 2. As rows is a power of two, the
    // mask also works for negative coordinates.
    const LONG rows = 1L << std::clamp<LONG>(rp->AreaPtSz, 0, 8);
    for_each_clip(rp, {xMin, yMin, xMax, yMax}, [&](const Box& c) {
        for (LONG y = c.y0; y <= c.y1; ++y) {
            // The pattern is aligned to the RastPort's own coordinates.
            UWORD pattern = rp->AreaPtrn[(y - oy) & (rows - 1)];
            if (inverse)
                pattern = static_cast<UWORD>(~pattern);
            Pixel* row = &bm->pixels[static_cast<std::size_t>(y) * bm->width];
            for (LONG x = c.x0; x <= c.x1; ++x) {
                // Bit 15 is the leftmost dot and the row repeats every 16: x 17 gives 17 & 15 = 1
                // and so bit 14.
                const bool set = (pattern >> (15 - ((x - ox) & 15))) & 1;
                if (set)
                    apply(row[x], fg, complement, mask);
                else if (jam2)
                    row[x] = bg;
            }
        }
    });
}

LONG WritePixel(RastPort* rp, LONG x, LONG y)
{
    display::DisplayLock lock(display::display_mutex());
    if (!rp->BitMap)
        return -1;
    const Box bounds = clip_bounds(rp);
    const LONG bx = x + origin_x(rp);
    const LONG by = y + origin_y(rp);
    // Returns -1 outside the bitmap or the layer. The clip region is applied later in plot, so a
    // point it hides still returns 0.
    if (bx < bounds.x0 || bx > bounds.x1 || by < bounds.y0 || by > bounds.y1)
        return -1;
    plot(rp, x, y);
    return 0;
}

LONG ReadPixel(RastPort* rp, LONG x, LONG y)
{
    display::DisplayLock lock(display::display_mutex());
    if (!rp->BitMap)
        return -1;
    const Box bounds = clip_bounds(rp);
    const LONG bx = x + origin_x(rp);
    const LONG by = y + origin_y(rp);
    if (bx < bounds.x0 || bx > bounds.x1 || by < bounds.y0 || by > bounds.y1)
        return -1;
    const Pixel p = read_raw_pixel(rp->BitMap, bx, by);
    // A direct colour has no pen number, so it reads as 0.
    return is_direct(p) ? 0 : static_cast<LONG>(p & 0xFF);
}

void EraseRect(RastPort* rp, LONG xMin, LONG yMin, LONG xMax, LONG yMax)
{
    display::DisplayLock lock(display::display_mutex());
    if (xMin > xMax || yMin > yMax || !rp->BitMap)
        return;
    if (rp->Layer && rp->Layer->BackFill) {
        BackFillMessage message;
        message.layer = rp->Layer;
        message.bounds = {static_cast<WORD>(xMin), static_cast<WORD>(yMin), static_cast<WORD>(xMax),
                          static_cast<WORD>(yMax)};
        message.offsetx = xMin;
        message.offsety = yMin;
        // The hook does the whole erasing. It gets the box as asked for, in layer coordinates and
        // not yet clipped.
        CallHookPkt(rp->Layer->BackFill, rp, &message);
        note_damage(rp->BitMap);
        return;
    }
    // Working on a copy leaves the caller's pens, mode and pattern untouched. The copy has the
    // same layer, so clipping is unchanged.
    RastPort copy = *rp;
    copy.AreaPtrn = nullptr;
    copy.DrawMode = JAM2;
    SetAPen(&copy, 0);
    fill_solid_clipped(&copy, {xMin, yMin, xMax, yMax}, false);
}

void SetRast(RastPort* rp, ULONG pen)
{
    display::DisplayLock lock(display::display_mutex());
    if (!rp->BitMap)
        return;
    RastPort copy = *rp;
    copy.AreaPtrn = nullptr;
    SetAPen(&copy, pen);
    // The box spans the full WORD range and relies on clipping to cut it to the layer or bitmap.
    fill_solid_clipped(&copy, {-0x8000, -0x8000, 0x7FFF, 0x7FFF}, false);
}

void ScrollRaster(RastPort* rp, LONG dx, LONG dy, LONG xMin, LONG yMin, LONG xMax, LONG yMax)
{
    display::DisplayLock lock(display::display_mutex());
    BitMap* bm = rp->BitMap;
    if (!bm || xMin > xMax || yMin > yMax)
        return;
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    const Box box = intersect(clip_bounds(rp), {xMin + ox, yMin + oy, xMax + ox, yMax + oy});
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return;
    const LONG w = box.x1 - box.x0 + 1;
    const LONG h = box.y1 - box.y0 + 1;
    const Pixel bg = background(rp);
    // The old pixels are copied out first, because source and target overlap and writing in place
    // would read pixels already replaced.
    std::vector<Pixel> old(static_cast<std::size_t>(w) * h);
    for (LONG y = 0; y < h; ++y)
        std::memcpy(&old[static_cast<std::size_t>(y) * w],
                    &bm->pixels[static_cast<std::size_t>(box.y0 + y) * bm->width + box.x0], sizeof(Pixel) * w);
    for (LONG y = 0; y < h; ++y) {
        Pixel* row = &bm->pixels[static_cast<std::size_t>(box.y0 + y) * bm->width + box.x0];
        const LONG sy = y + dy;
        for (LONG x = 0; x < w; ++x) {
            const LONG sx = x + dx;
            // Each pixel takes the one dx to the right and dy below, so positive values move the
            // picture left and up. With dy 8, row 0 gets old row 8 and the last 8 rows become
            // background. Pixels from outside the box are not drawn in.
            row[x] = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? old[static_cast<std::size_t>(sy) * w + sx] : bg;
        }
    }
    // Needed here because this path does not go through for_each_clip.
    note_damage(bm);
}

// --- regions ---

Region* NewRegion() { return new (std::nothrow) Region(); }

void DisposeRegion(Region* region) { delete region; }

void ClearRegion(Region* region)
{
    region->rects.clear();
    update_bounds(region);
}

// Adds just the parts not yet covered: a region of columns 0 to 9 joined with 5 to 14 on the same
// rows gains 10 to 14. An inverted rectangle counts as empty and succeeds without a change.
BOOL OrRectRegion(Region* region, const Rectangle* rectangle)
{
    if (rectangle->MinX > rectangle->MaxX || rectangle->MinY > rectangle->MaxY)
        return exec::TRUE;
    std::vector<Rectangle> pieces{*rectangle};
    for (const Rectangle& existing : region->rects) {
        std::vector<Rectangle> next;
        for (const Rectangle& piece : pieces)
            subtract_box(piece, existing, next);
        // What is left after one existing rectangle is cut by the next. If nothing remains, the
        // insert below adds nothing.
        pieces.swap(next);
    }
    region->rects.insert(region->rects.end(), pieces.begin(), pieces.end());
    update_bounds(region);
    return exec::TRUE;
}

void AndRectRegion(Region* region, const Rectangle* rectangle)
{
    std::vector<Rectangle> kept;
    for (const Rectangle& r : region->rects) {
        const Rectangle c{std::max(r.MinX, rectangle->MinX), std::max(r.MinY, rectangle->MinY),
                          std::min(r.MaxX, rectangle->MaxX), std::min(r.MaxY, rectangle->MaxY)};
        // Rectangles that miss the new one are dropped. Parts of rectangles that did not overlap
        // cannot overlap either, so the region's rule holds.
        if (c.MinX <= c.MaxX && c.MinY <= c.MaxY)
            kept.push_back(c);
    }
    region->rects.swap(kept);
    update_bounds(region);
}

// --- blits ---

LONG BltBitMap(const BitMap* src, LONG xSrc, LONG ySrc, BitMap* dst, LONG xDst, LONG yDst, LONG width,
               LONG height, ULONG minterm, ULONG /*mask*/, APTR /*tempA*/)
{
    display::DisplayLock lock(display::display_mutex());
    if (!src || !dst || width <= 0 || height <= 0)
        return 0;
    // The whole source is read before the first write, so src and dst may be the same bitmap with
    // overlapping areas.
    std::vector<Pixel> copy(static_cast<std::size_t>(width) * height);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            copy[static_cast<std::size_t>(y) * width + x] = read_raw_pixel(src, xSrc + x, ySrc + y);
    const Pixel mask = complement_mask(dst);
    for (LONG y = 0; y < height; ++y) {
        const LONG dy = yDst + y;
        // Points outside either bitmap are skipped, so the target keeps its pixels there instead
        // of receiving the 0 that read_raw_pixel returned.
        if (dy < 0 || dy >= dst->height || ySrc + y < 0 || ySrc + y >= src->height)
            continue;
        for (LONG x = 0; x < width; ++x) {
            const LONG dx = xDst + x;
            if (dx < 0 || dx >= dst->width || xSrc + x < 0 || xSrc + x >= src->width)
                continue;
            Pixel p = copy[static_cast<std::size_t>(y) * width + x];
            // This pattern in the upper four bits asks for an inverted copy; other values give a
            // plain one.
            if ((minterm & 0xF0) == 0x30)
                p = is_direct(p) ? (p ^ 0xFFFFFFu) : (p ^ mask);
            dst->pixels[static_cast<std::size_t>(dy) * dst->width + dx] = p;
        }
    }
    note_damage(dst);
    // The size asked for, not the number of pixels written after clipping.
    return width * height;
}

void BltBitMapRastPort(const BitMap* src, LONG xSrc, LONG ySrc, RastPort* dst, LONG xDst, LONG yDst,
                       LONG width, LONG height, ULONG minterm)
{
    display::DisplayLock lock(display::display_mutex());
    if (!src || !dst->BitMap || width <= 0 || height <= 0)
        return;
    BitMap* bm = dst->BitMap;
    const LONG ox = origin_x(dst);
    const LONG oy = origin_y(dst);
    const Pixel mask = complement_mask(bm);
    std::vector<Pixel> copy(static_cast<std::size_t>(width) * height);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            copy[static_cast<std::size_t>(y) * width + x] = read_raw_pixel(src, xSrc + x, ySrc + y);
    for_each_clip(dst, {xDst, yDst, xDst + width - 1, yDst + height - 1}, [&](const Box& c) {
        for (LONG y = c.y0; y <= c.y1; ++y) {
            const LONG sy = y - oy - yDst;
            if (ySrc + sy < 0 || ySrc + sy >= src->height)
                continue;
            for (LONG x = c.x0; x <= c.x1; ++x) {
                // Turns a bitmap column back into a column of the copy: with a layer at 100 and
                // xDst 10, x 115 is column 5.
                const LONG sx = x - ox - xDst;
                if (xSrc + sx < 0 || xSrc + sx >= src->width)
                    continue;
                Pixel p = copy[static_cast<std::size_t>(sy) * width + sx];
                if ((minterm & 0xF0) == 0x30)
                    p = is_direct(p) ? (p ^ 0xFFFFFFu) : (p ^ mask);
                bm->pixels[static_cast<std::size_t>(y) * bm->width + x] = p;
            }
        }
    });
}

ULONG WritePixelArrayAlpha(const void* src, UWORD srcX, UWORD srcY, UWORD srcMod, RastPort* rp, UWORD destX,
                           UWORD destY, UWORD width, UWORD height, ULONG globalAlpha)
{
    display::DisplayLock lock(display::display_mutex());
    if (!src || !rp->BitMap)
        return 0;
    BitMap* bm = rp->BitMap;
    const auto* bytes = static_cast<const UBYTE*>(src);
    // Only the top byte counts: 0x80000000 is 128, about half, and it scales the alpha of each
    // source pixel.
    const ULONG global = globalAlpha >> 24;
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    ULONG written = 0;
    for_each_clip(rp, {destX, destY, destX + width - 1, destY + height - 1}, [&](const Box& c) {
        for (LONG y = c.y0; y <= c.y1; ++y) {
            const LONG row = y - oy - destY;
            for (LONG x = c.x0; x <= c.x1; ++x) {
                const LONG col = x - ox - destX;
                // A source pixel is four bytes in the order alpha, red, green, blue. srcMod is the
                // length of a source row in bytes, while srcX and srcY count pixels.
                const UBYTE* s = bytes + static_cast<std::size_t>(srcY + row) * srcMod +
                                 static_cast<std::size_t>(srcX + col) * 4;
                const ULONG alpha = (s[0] * global + 127) / 255;
                const ULONG rgb = (ULONG{s[1]} << 16) | (ULONG{s[2]} << 8) | s[3];
                Pixel& d = bm->pixels[static_cast<std::size_t>(y) * bm->width + x];
                // The result is stored as a direct colour even where a pen was before, since a
                // mixture need not exist in the palette.
                d = direct_pixel(blend(rgb, pixel_rgb(d, bm->palette), alpha));
                ++written;
            }
        }
    });
    // Counts the pixels that passed clipping, unlike the blits.
    return written;
}

ULONG ProcessPixelArray(RastPort* rp, ULONG destX, ULONG destY, ULONG width, ULONG height, ULONG operation,
                        LONG /*value*/, const TagItem* tags)
{
    display::DisplayLock lock(display::display_mutex());
    if (operation != POP_GRADIENT || !rp->BitMap || width == 0 || height == 0)
        return 0;
    const LONG scale = static_cast<LONG>(exec::GetTagData(PPAOPTAG_FADEFULLSCALE, width, tags));
    const LONG offset = static_cast<LONG>(exec::GetTagData(PPAOPTAG_FADEOFFSET, 0, tags));
    const ULONG type = static_cast<ULONG>(exec::GetTagData(PPAOPTAG_GRADIENTTYPE, GRADTYPE_HORIZONTAL, tags));
    const ULONG c1 = static_cast<ULONG>(exec::GetTagData(PPAOPTAG_GRADCOLOR1, 0xFFFFFF, tags));
    const ULONG c2 = static_cast<ULONG>(exec::GetTagData(PPAOPTAG_GRADCOLOR2, 0x000000, tags));
    BitMap* bm = rp->BitMap;
    const LONG ox = origin_x(rp);
    const LONG oy = origin_y(rp);
    // The last step is scale - 1, and at least 1 because pos is divided by it.
    const LONG span = std::max<LONG>(scale - 1, 1);
    const LONG x0 = static_cast<LONG>(destX);
    const LONG y0 = static_cast<LONG>(destY);
    for_each_clip(rp, {x0, y0, x0 + static_cast<LONG>(width) - 1, y0 + static_cast<LONG>(height) - 1},
                  [&](const Box& c) {
                      for (LONG y = c.y0; y <= c.y1; ++y) {
                          for (LONG x = c.x0; x <= c.x1; ++x) {
                              // Measured from the box's own corner, not from the clipped piece, so
                              // a partly hidden gradient has the same colours as a whole one.
                              const LONG along =
                                  type == GRADTYPE_VERTICAL ? (y - oy - y0) : (x - ox - x0);
                              // The offset lets an area start part way into a longer gradient.
                              // With scale 101 and offset 0, 50 pixels in gives 50 * 255 / 100 =
                              // 127, about the middle. t weighs the second colour, so the first
                              // one is at the start.
                              const LONG pos = std::clamp<LONG>(offset + along, 0, span);
                              const ULONG t = static_cast<ULONG>(pos * 255 / span);
                              bm->pixels[static_cast<std::size_t>(y) * bm->width + x] =
                                  direct_pixel(blend(c2, c1, t));
                          }
                      }
                  });
    return width * height;
}

// --- damage ---

void note_damage(const BitMap* bitmap)
{
    // Drawing into a bitmap that is not shown wakes nobody. display_changed expects the display
    // lock, so callers must hold it.
    if (bitmap && bitmap->shown)
        display::display_changed();
}

}  // namespace graphics
