// Window frames: borders, the title bar and the system gadgets, in the
// classic bevelled look and the screen's pens.
#include <algorithm>

#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Works out a window's border sizes, places the system gadgets inside them and paints both.
// compute_borders has to run first, since the gadget boxes and the frame are measured from the
// stored borders. sys_gadget_box is the single source of gadget positions: the hit test, the
// drawing and the room left for the title all ask it, so a change there moves all three together.
constexpr WORD kSizeGadgetWidth = 18;
constexpr WORD kSizeGadgetHeight = 10;

// A size gadget alone does not call for a title bar, as it sits in the right or bottom border.
bool has_title_bar(const Window* w)
{
    return w->has_title ||
           (w->Flags & (WFLG_DRAGBAR | WFLG_CLOSEGADGET | WFLG_DEPTHGADGET | WFLG_HASZOOM)) != 0 ||
           w->snapshot_gadget;
}

WORD sys_width(const Window* w) { return static_cast<WORD>(w->BorderTop + 7); }

void line(RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1)
{
    graphics::Move(rp, x0, y0);
    graphics::Draw(rp, x1, y1);
}

// One-pixel bevel: lit top and left, dark bottom and right.
void bevel(RastPort* rp, LONG x, LONG y, LONG w, LONG h, UWORD lit, UWORD dark)
{
    if (w <= 0 || h <= 0)
        return;
    graphics::SetAPen(rp, lit);
    // The lit lines own the top right and bottom left corners; the dark ones start one pixel
    // further in so as not to overwrite them.
    line(rp, x, y + h - 1, x, y);
    line(rp, x, y, x + w - 1, y);
    graphics::SetAPen(rp, dark);
    line(rp, x + w - 1, y + 1, x + w - 1, y + h - 1);
    line(rp, x + 1, y + h - 1, x + w - 1, y + h - 1);
}

void draw_symbol(Window* w, SysGadget which, const graphics::Rectangle& b, bool pressed)
{
    RastPort* rp = w->RPort;
    const UWORD* pens = w->WScreen->draw_info.pens;
    const bool active = (w->Flags & WFLG_WINDOWACTIVE) != 0;
    const LONG x = b.MinX;
    const LONG y = b.MinY;
    const LONG bw = b.MaxX - b.MinX + 1;
    const LONG bh = b.MaxY - b.MinY + 1;
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAfPt(rp, nullptr, 0);
    // A pressed gadget takes the fill pen even in an inactive window, and its bevel below swaps
    // the two edge pens so that it looks pushed in.
    graphics::SetAPen(rp, pressed ? pens[FILLPEN] : (active ? pens[FILLPEN] : pens[BACKGROUNDPEN]));
    graphics::RectFill(rp, x, y, x + bw - 1, y + bh - 1);
    bevel(rp, x, y, bw, bh, pressed ? pens[SHADOWPEN] : pens[SHINEPEN], pressed ? pens[SHINEPEN] : pens[SHADOWPEN]);
    const LONG cx = x + bw / 2;
    const LONG cy = y + bh / 2;
    switch (which) {
    case SysGadget::Close:
        graphics::SetAPen(rp, pens[SHADOWPEN]);
        graphics::RectFill(rp, cx - 2, cy - 2, cx + 1, cy + 1);
        graphics::SetAPen(rp, pens[SHINEPEN]);
        graphics::RectFill(rp, cx - 1, cy - 1, cx, cy);
        break;
    case SysGadget::Depth:
        graphics::SetAPen(rp, pens[SHADOWPEN]);
        // Two overlapping 6 by 4 rectangles; the lit one is drawn second and so appears in front.
        graphics::RectFill(rp, cx - 5, cy - 3, cx, cy);
        graphics::SetAPen(rp, pens[SHINEPEN]);
        graphics::RectFill(rp, cx - 1, cy - 1, cx + 4, cy + 2);
        break;
    case SysGadget::Zoom:
        graphics::SetAPen(rp, pens[SHADOWPEN]);
        graphics::RectFill(rp, cx - 4, cy - 3, cx + 3, cy + 2);
        graphics::SetAPen(rp, pens[SHINEPEN]);
        graphics::RectFill(rp, cx - 3, cy - 2, cx - 1, cy);
        break;
    case SysGadget::Snapshot:
        graphics::SetAPen(rp, pens[SHADOWPEN]);
        graphics::RectFill(rp, cx - 1, cy - 3, cx, cy + 1);
        graphics::RectFill(rp, cx - 3, cy - 3, cx + 2, cy - 3);
        graphics::WritePixel(rp, cx, cy + 2);
        break;
    case SysGadget::Size:
        graphics::SetAPen(rp, pens[SHADOWPEN]);
        // The five lines start further right on the bottom row and end lower on the right side as
        // i grows, from a long diagonal at 0 to a flat line at 4, filling a lower right triangle.
        for (LONG i = 0; i < 5; ++i)
            line(rp, cx - 4 + i, cy + 2, cx + 3, cy - 2 + i);
        break;
    default:
        break;
    }
}

}  // namespace

void compute_borders(Window* w)
{
    if (w->Flags & WFLG_BORDERLESS) {
        w->BorderLeft = w->BorderTop = w->BorderRight = w->BorderBottom = 0;
        return;
    }
    const Screen* s = w->WScreen;
    w->BorderLeft = s->WBorLeft;
    w->BorderRight = s->WBorRight;
    w->BorderBottom = s->WBorBottom;
    w->BorderTop = has_title_bar(w) ? static_cast<BYTE>(s->BarHeight + 1) : s->WBorTop;
    if (w->Flags & WFLG_SIZEGADGET) {
        if (w->Flags & WFLG_SIZEBBOTTOM)
            w->BorderBottom = kSizeGadgetHeight;
        // With neither side flag set the size gadget goes into the right border. With both set,
        // both borders are widened.
        if ((w->Flags & WFLG_SIZEBRIGHT) || !(w->Flags & WFLG_SIZEBBOTTOM))
            w->BorderRight = kSizeGadgetWidth;
    }
}

graphics::Rectangle sys_gadget_box(Window* w, SysGadget which)
{
    const WORD gw = sys_width(w);
    const WORD th = w->BorderTop;
    const bool titled = has_title_bar(w) && !(w->Flags & WFLG_BORDERLESS);
    WORD right = static_cast<WORD>(w->Width);
    // Hands out slots from the right edge inwards, moving right only for gadgets that are present.
    // With a width of 200 and gw of 18, depth gets columns 182 to 199 and zoom 164 to 181; without
    // depth, zoom would get 182 to 199. The order of the three calls is therefore the order on
    // screen.
    auto take = [&](bool present) -> graphics::Rectangle {
        // The empty box has its maximum below its minimum, so no point lies in it and callers can
        // test MinX <= MaxX for presence.
        if (!present)
            return {0, 0, -1, -1};
        right = static_cast<WORD>(right - gw);
        return {right, 0, static_cast<WORD>(right + gw - 1), static_cast<WORD>(th - 1)};
    };
    const graphics::Rectangle depth = take(titled && (w->Flags & WFLG_DEPTHGADGET));
    const graphics::Rectangle zoom = take(titled && (w->Flags & WFLG_HASZOOM));
    const graphics::Rectangle snapshot = take(titled && w->snapshot_gadget);
    const bool close = titled && (w->Flags & WFLG_CLOSEGADGET);
    switch (which) {
    case SysGadget::Close:
        return close ? graphics::Rectangle{0, 0, static_cast<WORD>(gw - 1), static_cast<WORD>(th - 1)}
                     : graphics::Rectangle{0, 0, -1, -1};
    case SysGadget::Depth: return depth;
    case SysGadget::Zoom: return zoom;
    case SysGadget::Snapshot: return snapshot;
    case SysGadget::Drag:
        if (!titled || !(w->Flags & WFLG_DRAGBAR))
            return {0, 0, -1, -1};
        // The drag area is what the others leave over, so right must already have been lowered by
        // all three take calls.
        return {static_cast<WORD>(close ? gw : 0), 0, static_cast<WORD>(right - 1), static_cast<WORD>(th - 1)};
    case SysGadget::Size: {
        if (!(w->Flags & WFLG_SIZEGADGET) || (w->Flags & WFLG_BORDERLESS))
            return {0, 0, -1, -1};
        // In a bottom border alone the right border stays thin, so the gadget takes its fixed
        // width and reaches left along the bottom. Otherwise it fills the width of the right
        // border.
        const WORD sw = (w->Flags & WFLG_SIZEBBOTTOM) && !(w->Flags & WFLG_SIZEBRIGHT) ? kSizeGadgetWidth
                                                                                       : w->BorderRight;
        const WORD sh = (w->Flags & WFLG_SIZEBBOTTOM) ? w->BorderBottom : kSizeGadgetHeight;
        return {static_cast<WORD>(w->Width - sw), static_cast<WORD>(w->Height - sh), static_cast<WORD>(w->Width - 1),
                static_cast<WORD>(w->Height - 1)};
    }
    default: return {0, 0, -1, -1};
    }
}

SysGadget sys_gadget_at(Window* w, WORD x, WORD y)
{
    // The first box holding the point wins, so Size and Drag come after the title bar gadgets.
    for (SysGadget g : {SysGadget::Close, SysGadget::Depth, SysGadget::Zoom, SysGadget::Snapshot, SysGadget::Size,
                        SysGadget::Drag}) {
        const graphics::Rectangle b = sys_gadget_box(w, g);
        if (x >= b.MinX && x <= b.MaxX && y >= b.MinY && y <= b.MaxY)
            return g;
    }
    return SysGadget::None;
}

void draw_sys_gadget_state(Window* w, SysGadget which, bool pressed)
{
    if (which == SysGadget::Drag || which == SysGadget::None)
        return;
    const graphics::Rectangle b = sys_gadget_box(w, which);
    if (b.MinX <= b.MaxX)
        draw_symbol(w, which, b, pressed);
}

void draw_window_frame(Window* w)
{
    if (w->Flags & WFLG_BORDERLESS)
        return;
    display::DisplayLock lock(display::display_mutex());
    // Working on a copy keeps the window's own pens, draw mode and pen position as its program
    // left them.
    graphics::RastPort rp = *w->RPort;
    rp.Layer = nullptr;  // the frame is outside any clip region the window installed
    rp.AreaPtrn = nullptr;
    rp.AlgoStyle = 0;
    const UWORD* pens = w->WScreen->draw_info.pens;
    const bool active = (w->Flags & WFLG_WINDOWACTIVE) != 0;
    const LONG W = w->Width;
    const LONG H = w->Height;
    const LONG bl = w->BorderLeft;
    const LONG bt = w->BorderTop;
    const LONG br = w->BorderRight;
    const LONG bb = w->BorderBottom;
    graphics::SetDrMd(&rp, graphics::JAM1);
    graphics::SetAPen(&rp, active ? pens[FILLPEN] : pens[BACKGROUNDPEN]);
    // The top and bottom strips span the full width and the side strips fill only the rows between
    // them.
    graphics::RectFill(&rp, 0, 0, W - 1, bt - 1);
    graphics::RectFill(&rp, 0, H - bb, W - 1, H - 1);
    graphics::RectFill(&rp, 0, bt, bl - 1, H - bb - 1);
    graphics::RectFill(&rp, W - br, bt, W - 1, H - bb - 1);
    bevel(&rp, 0, 0, W, H, pens[SHINEPEN], pens[SHADOWPEN]);
    // The inner edge is recessed.
    bevel(&rp, bl - 1, bt - 1, W - bl - br + 2, H - bt - bb + 2, pens[SHADOWPEN], pens[SHINEPEN]);
    if (bt > w->WScreen->WBorTop) {
        graphics::SetAPen(&rp, pens[SHADOWPEN]);
        line(&rp, 1, bt - 1, W - 2, bt - 1);
    }
    RastPort* saved = w->RPort;
    // draw_symbol draws through w->RPort, so the window points at the copy while its gadgets are
    // painted. The pointer must be restored before leaving, as rp is a local variable.
    w->RPort = &rp;
    for (SysGadget g : {SysGadget::Close, SysGadget::Depth, SysGadget::Zoom, SysGadget::Snapshot, SysGadget::Size})
        draw_sys_gadget_state(w, g, false);
    w->RPort = saved;
    if (w->has_title && rp.Font) {
        // Without a close gadget the empty box gives -1 + 1 = 0 and the title starts at column 4.
        // With one 18 pixels wide it starts at 22.
        const LONG close_width = sys_gadget_box(w, SysGadget::Close).MaxX + 1;
        LONG right = W - 1;
        for (SysGadget g : {SysGadget::Depth, SysGadget::Zoom, SysGadget::Snapshot}) {
            const graphics::Rectangle b = sys_gadget_box(w, g);
            // Absent gadgets must be skipped: their MinX of 0 would pull right down to -1 and
            // leave no room for the title.
            if (b.MinX <= b.MaxX)
                right = std::min<LONG>(right, b.MinX - 1);
        }
        const LONG x = close_width + 4;
        const LONG room = right - x - 2;
        // A negative room would turn into a huge width when cast to ULONG for TextFit, which cuts
        // the title to the characters that fit.
        if (room > 0) {
            struct graphics::TextExtent extent;
            const ULONG fit = graphics::TextFit(&rp, w->title.c_str(), static_cast<ULONG>(w->title.size()), &extent,
                                                nullptr, 1, static_cast<ULONG>(room), static_cast<ULONG>(bt));
            graphics::SetAPen(&rp, active ? pens[FILLTEXTPEN] : pens[TEXTPEN]);
            // Text draws from the baseline, so adding tf_Baseline puts the top row of the letters
            // on row 1, just below the outer bevel.
            graphics::Move(&rp, x, 1 + rp.Font->tf_Baseline);
            graphics::Text(&rp, w->title.c_str(), fit);
        }
    }
    graphics::note_damage(w->bitmap.get());
}

}  // namespace intuition
