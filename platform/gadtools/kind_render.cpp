// How each GadTools kind looks: the classic bevels in the screen's pens,
// labels with their underlined shortcut, and the ghosting of disabled ones.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/gadtools/gadtools_internal.h"

namespace gadtools {

namespace {

using namespace intuition;

// Two rows of 16 pixels. Each row sets one pixel in four, the second shifted by two against the
// first, so a quarter of the area is covered and the picture stays readable.
constexpr UWORD kGhostPattern[2] = {0x2222, 0x8888};

void line(RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1)
{
    graphics::Move(rp, x0, y0);
    graphics::Draw(rp, x1, y1);
}

// Both corners are included. The pen stays at p afterwards, so callers set their own pen again
// before drawing lines or text.
void fill(RastPort* rp, UWORD p, LONG x0, LONG y0, LONG x1, LONG y1)
{
    graphics::SetAPen(rp, p);
    graphics::RectFill(rp, x0, y0, x1, y1);
}

// Measures the text without its first marker, since the marker is not shown: "_Save" with '_'
// counts as the four letters of "Save". Centring on the raw text would shift the label.
LONG text_width(RastPort* rp, const std::string& text, char underscore)
{
    std::string shown = text;
    if (underscore)
        if (auto at = shown.find(underscore); at != std::string::npos)
            shown.erase(at, 1);
    return graphics::TextLength(rp, shown.c_str(), static_cast<ULONG>(shown.size()));
}

// Draws a label at the pen position, the character after the underscore underlined.
void draw_underscored(RastPort* rp, const std::string& text, char underscore)
{
    const auto at = underscore ? text.find(underscore) : std::string::npos;
    // With no marker, or with a marker that has no character after it, there is nothing to
    // underline and the text is drawn as it stands.
    if (at == std::string::npos || at + 1 >= text.size()) {
        graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
        return;
    }
    // Text moves the pen position along, so the three pieces join up. "Sa_ve" has its marker at 2:
    // "Sa" is drawn plain, "v" underlined, then "e". When the marked character is the last, the
    // final piece has length 0.
    graphics::Text(rp, text.c_str(), static_cast<ULONG>(at));
    // SetSoftStyle answers the style now in effect, so the one before is
    // taken from the RastPort itself.
    const ULONG before = rp->AlgoStyle;
    graphics::SetSoftStyle(rp, graphics::FSF_UNDERLINED, graphics::FSF_UNDERLINED);
    graphics::Text(rp, text.c_str() + at + 1, 1);
    // The mask limits the change to the underline bit, which returns to its earlier state.
    graphics::SetSoftStyle(rp, before, graphics::FSF_UNDERLINED);
    graphics::Text(rp, text.c_str() + at + 2, static_cast<ULONG>(text.size() - at - 2));
}

LONG centred_baseline(RastPort* rp, LONG top, LONG height)
{
    // Adding 1 before halving puts the spare pixel of an odd gap above the text. Height 12 with a
    // font 8 high and baseline 6 gives (12 - 8 + 1) / 2 = 2, so the baseline is at top + 8. The
    // RastPort must have a font; callers test that first.
    return top + (height - rp->Font->tf_YSize + 1) / 2 + rp->Font->tf_Baseline;
}

// Draws in the pen already set, so the caller chooses the colour beforehand.
void draw_text_in(RastPort* rp, const std::string& text, char underscore, LONG x, LONG y, LONG w, LONG h)
{
    if (!rp->Font || text.empty())
        return;
    const LONG width = text_width(rp, text, underscore);
    graphics::Move(rp, x + (w - width) / 2, centred_baseline(rp, y, h));
    draw_underscored(rp, text, underscore);
}

void ghost(RastPort* rp, const KindGadget* k, LONG x0, LONG y0, LONG x1, LONG y1)
{
    // Works on a copy, so the pattern and pen do not leak into later drawing. JAM1 leaves the
    // pixels between the dots as they were, and the 1 given to SetAfPt is the power of two for the
    // pattern's two rows.
    RastPort copy = *rp;
    graphics::SetAPen(&copy, pen(k, TEXTPEN));
    graphics::SetDrMd(&copy, graphics::JAM1);
    graphics::SetAfPt(&copy, kGhostPattern, 1);
    graphics::RectFill(&copy, x0, y0, x1, y1);
}

void draw_arrow(RastPort* rp, const KindGadget* k, LONG x, LONG y, LONG w, LONG h, bool horizontal, bool forward)
{
    fill(rp, pen(k, BACKGROUNDPEN), x + 1, y + 1, x + w - 2, y + h - 2);
    draw_bevel(rp, k->vi->draw_info->dri_Pens, x, y, w, h, false);
    // Set after the bevel, which leaves its own dark pen behind.
    graphics::SetAPen(rp, pen(k, TEXTPEN));
    const LONG cx = x + w / 2;
    const LONG cy = y + h / 2;
    // Three lines shrink to a point in the arrow's direction. A horizontal forward arrow has 5
    // pixels at cx - 1, 3 at cx and 1 at cx + 1; a vertical one has lines of 9, 5 and 1 pixels.
    for (LONG i = 0; i < 3; ++i) {
        if (horizontal) {
            const LONG px = forward ? cx - 1 + i : cx + 1 - i;
            line(rp, px, cy - (2 - i), px, cy + (2 - i));
        } else {
            const LONG py = forward ? cy - 1 + i : cy + 1 - i;
            line(rp, cx - (2 - i) * 2, py, cx + (2 - i) * 2, py);
        }
    }
}

// The track's numbers are relative to the gadget, so x and y are added here. They must have been
// worked out with the same arrows and horizontal values that the record holds now, or knob and
// container would disagree.
void draw_track(RastPort* rp, KindGadget* k, LONG x, LONG y, LONG w, LONG h, const Track& t)
{
    const UWORD* pens = k->vi->draw_info->dri_Pens;
    fill(rp, pen(k, BACKGROUNDPEN), x + 2, y + 1, x + w - 3 - (k->horizontal ? 2 * k->arrows : 0),
         y + h - 2 - (k->horizontal ? 0 : 2 * k->arrows));
    // Both arrows sit together at the far end, so the container gives up twice their size. With w
    // = 100 and arrows of 8 it is 84 wide, and the arrows start at 84 and 92.
    const LONG cw = k->horizontal ? w - 2 * k->arrows : w;
    const LONG ch = k->horizontal ? h : h - 2 * k->arrows;
    draw_bevel(rp, pens, x, y, cw, ch, false);
    LONG kx = x + t.x0;
    LONG ky = y + t.y0;
    LONG kw = t.x1 - t.x0 + 1;
    LONG kh = t.y1 - t.y0 + 1;
    // Along the direction of travel the knob takes its own start and size; across it, it fills the
    // container. With x = 10, x0 = 2, knob_start = 5 and knob_size = 20 a horizontal knob covers
    // 17 to 36.
    if (k->horizontal) {
        kx += t.knob_start;
        kw = t.knob_size;
    } else {
        ky += t.knob_start;
        kh = t.knob_size;
    }
    fill(rp, pen(k, FILLPEN), kx + 2, ky + 1, kx + kw - 3, ky + kh - 2);
    draw_bevel(rp, pens, kx, ky, kw, kh, false);
    if (k->arrows > 0) {
        if (k->horizontal) {
            draw_arrow(rp, k, x + w - 2 * k->arrows, y, k->arrows, h, true, false);
            draw_arrow(rp, k, x + w - k->arrows, y, k->arrows, h, true, true);
        } else {
            draw_arrow(rp, k, x, y + h - 2 * k->arrows, w, k->arrows, false, false);
            draw_arrow(rp, k, x, y + h - k->arrows, w, k->arrows, false, true);
        }
    }
}

void draw_check(RastPort* rp, const KindGadget* k, LONG x, LONG y, LONG w, LONG h)
{
    graphics::SetAPen(rp, pen(k, TEXTPEN));
    const LONG x0 = x + w / 4;
    const LONG y0 = y + h / 2;
    const LONG xm = x + w / 2 - 1;
    const LONG ym = y + h - 3;
    const LONG x1 = x + w - w / 4;
    const LONG y1 = y + 2;
    // The second pass is one pixel to the right, which makes the strokes two pixels wide. In a 26
    // by 11 box at the origin the mark runs from (6, 5) down to (12, 8) and up to (20, 2).
    for (LONG d = 0; d < 2; ++d) {
        line(rp, x0 + d, y0, xm + d, ym);
        line(rp, xm + d, ym, x1 + d, y1);
    }
}

// The gadget's box in the window.
struct Box {
    LONG x;
    LONG y;
    LONG w;
    LONG h;
};

// Needs a record with both vi and draw_info; render_kind turns away any other before a draw
// routine runs.
const UWORD* pens_of(const KindGadget* k) { return k->vi->draw_info->dri_Pens; }

void draw_button(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    // The inset is 2 at the sides and 1 at top and bottom because a bevel's upright edges are two
    // pixels wide and its level ones a single pixel.
    fill(rp, k->pressed ? pens[FILLPEN] : pens[BACKGROUNDPEN], b.x + 2, b.y + 1, b.x + b.w - 3, b.y + b.h - 2);
    draw_bevel(rp, pens, b.x, b.y, b.w, b.h, k->pressed);
    // The pressed state goes before highlabel, so the text keeps the pen that belongs with FILLPEN
    // while the button is down.
    graphics::SetAPen(rp, k->pressed ? pens[FILLTEXTPEN] : (k->highlabel ? pens[HIGHLIGHTTEXTPEN] : pens[TEXTPEN]));
    if (k->place == PLACETEXT_IN)
        draw_text_in(rp, k->label, k->underscore, b.x, b.y, b.w, b.h);
}

void draw_checkbox(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    fill(rp, pens[BACKGROUNDPEN], b.x + 2, b.y + 1, b.x + b.w - 3, b.y + b.h - 2);
    // The bevel follows the press and the mark follows checked, so holding the button down does
    // not yet change the mark.
    draw_bevel(rp, pens, b.x, b.y, b.w, b.h, k->pressed);
    if (k->checked)
        draw_check(rp, k, b.x, b.y, b.w, b.h);
}

// The cycle glyph, then a groove, then the active label.
void draw_cycle(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    fill(rp, pens[BACKGROUNDPEN], b.x + 2, b.y + 1, b.x + b.w - 3, b.y + b.h - 2);
    draw_bevel(rp, pens, b.x, b.y, b.w, b.h, k->pressed);
    // The width kept for the glyph. The groove takes this column and the next, and the label is
    // centred in the rest: a gadget 100 wide leaves 78 pixels, starting 20 from the left.
    const LONG gw = 18;
    graphics::SetAPen(rp, pens[TEXTPEN]);
    const LONG cx = b.x + 8;
    const LONG cy = b.y + b.h / 2;
    line(rp, cx - 3, cy - 2, cx - 3, cy + 2);
    line(rp, cx - 3, cy + 2, cx + 3, cy + 2);
    line(rp, cx + 3, cy + 2, cx + 3, cy - 2);
    line(rp, cx + 1, cy - 2, cx + 5, cy - 2);
    line(rp, cx + 2, cy - 3, cx + 4, cy - 3);
    graphics::SetAPen(rp, pens[SHADOWPEN]);
    line(rp, b.x + gw, b.y + 2, b.x + gw, b.y + b.h - 3);
    graphics::SetAPen(rp, pens[SHINEPEN]);
    line(rp, b.x + gw + 1, b.y + 2, b.x + gw + 1, b.y + b.h - 3);
    graphics::SetAPen(rp, pens[TEXTPEN]);
    // The marker is passed as 0, so an underscore inside a choice is shown as an ordinary
    // character.
    if (!k->labels.empty())
        draw_text_in(rp, k->labels[static_cast<std::size_t>(k->active)], 0, b.x + gw + 2, b.y, b.w - gw - 4, b.h);
}

void draw_mx(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    // With a row height of 9 and spacing of 1 the buttons start at 0, 10 and 20 below the box's
    // top. The box gives their width and first position; the height comes from row_height.
    const LONG step = k->row_height + k->spacing;
    for (std::size_t i = 0; i < k->labels.size(); ++i) {
        const LONG iy = b.y + static_cast<LONG>(i) * step;
        const bool on = static_cast<LONG>(i) == k->active;
        fill(rp, on ? pens[FILLPEN] : pens[BACKGROUNDPEN], b.x + 2, iy + 1, b.x + b.w - 3, iy + k->row_height - 2);
        draw_bevel(rp, pens, b.x, iy, b.w, k->row_height, on);
        if (!rp->Font)
            continue;
        graphics::SetAPen(rp, pens[TEXTPEN]);
        const LONG tw = text_width(rp, k->labels[i], k->underscore);
        // Labels on the left end 8 pixels before the button, so their start depends on their
        // width; every other placement goes to the right. draw_label leaves this kind out because
        // its labels are drawn here.
        const LONG tx = k->place == PLACETEXT_LEFT ? b.x - tw - 8 : b.x + b.w + 8;
        graphics::Move(rp, tx, centred_baseline(rp, iy, k->row_height));
        draw_underscored(rp, k->labels[i], k->underscore);
    }
}

void draw_scroller(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    draw_track(rp, k, b.x, b.y, b.w, b.h, scroller_track(k, b.w, b.h));
}

// The track without arrows, then the level in its room beside it.
void draw_slider(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    const WORD arrows = k->arrows;
    // draw_track keeps room for arrows whenever this field is above 0, and a slider shows none.
    // The record's value is put back straight after, since it outlives the drawing.
    k->arrows = 0;
    draw_track(rp, k, b.x, b.y, b.w, b.h, slider_track(k, b.w, b.h));
    k->arrows = arrows;
    const std::string level = level_text(k);
    if (level.empty() || !rp->Font)
        return;
    // The room has a fixed width and is cleared whole, so a shorter level leaves nothing of a
    // longer one. With 3 characters of 8 pixels and the box at 100 it spans 68 to 91; a text 16
    // wide starts at 76, against the right edge.
    const LONG room = static_cast<LONG>(k->max_level_len) * rp->Font->tf_XSize;
    const LONG lx = k->level_place == PLACETEXT_RIGHT ? b.x + b.w + 8 : b.x - room - 8;
    const LONG width = graphics::TextLength(rp, level.c_str(), static_cast<ULONG>(level.size()));
    fill(rp, pens[BACKGROUNDPEN], lx, b.y, lx + room - 1, b.y + b.h - 1);
    graphics::SetAPen(rp, pens[TEXTPEN]);
    graphics::Move(rp, lx + room - width, centred_baseline(rp, b.y, b.h));
    graphics::Text(rp, level.c_str(), static_cast<ULONG>(level.size()));
}

// The visible rows, the selected one filled, then a vertical scroller with
// arrows at the right.
void draw_listview(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    const LONG sw = 16;
    const LONG rows_w = b.w - sw;
    fill(rp, pens[BACKGROUNDPEN], b.x + 2, b.y + 1, b.x + rows_w - 3, b.y + b.h - 2);
    draw_bevel(rp, pens, b.x, b.y, rows_w, b.h, false);
    // The 4 pixels are the margin of 2 above and below. Height 60 with rows of 8 gives 7 rows; at
    // least one is always counted, and a row height below 1 is taken as 1 to avoid dividing by
    // zero.
    const LONG rows = std::max<LONG>(1, (b.h - 4) / std::max<WORD>(k->row_height, 1));
    if (k->list && rp->Font) {
        LONG index = 0;
        // An exec list ends in a tail node that carries no entry and has no successor, so the loop
        // tests ln_Succ and an empty list draws no rows.
        for (exec::Node* node = k->list->lh_Head; node && node->ln_Succ; node = node->ln_Succ, ++index) {
            if (index < k->top || index >= k->top + rows)
                continue;
            // With top at 5 and rows of 8, entry 7 lies 2 + 2 * 8 = 18 pixels below the box's top.
            const LONG ry = b.y + 2 + (index - k->top) * k->row_height;
            const bool selected = k->show_selected && index == k->selected;
            if (selected)
                fill(rp, pens[FILLPEN], b.x + 2, ry, b.x + rows_w - 3, ry + k->row_height - 1);
            graphics::SetAPen(rp, selected ? pens[FILLTEXTPEN] : pens[TEXTPEN]);
            struct graphics::TextExtent extent;
            const char* name = node->ln_Name ? node->ln_Name : "";
            // TextFit answers how many characters fit in the width left after 4 pixels on each
            // side, so long names are cut and do not run into the scroller.
            const ULONG fit = graphics::TextFit(rp, name, static_cast<ULONG>(std::strlen(name)), &extent, nullptr, 1,
                                                static_cast<ULONG>(std::max<LONG>(rows_w - 8, 0)), 0xFFFF);
            graphics::Move(rp, b.x + 4, ry + rp->Font->tf_Baseline);
            graphics::Text(rp, name, fit);
        }
    }
    const WORD arrows = k->arrows;
    const bool horizontal = k->horizontal;
    const LONG visible = k->visible;
    // scroller_track and draw_track read these from the record, so the list view's upright
    // scroller borrows the fields for one call. All three must be set before the track is worked
    // out and put back afterwards, as they are the gadget's own state.
    k->arrows = 8;
    k->horizontal = false;
    k->visible = rows;
    draw_track(rp, k, b.x + rows_w, b.y, sw, b.h, scroller_track(k, sw, b.h));
    k->arrows = arrows;
    k->horizontal = horizontal;
    k->visible = visible;
}

// TEXT_KIND and NUMBER_KIND: the text (or the number in its format) as far
// as it fits, in an optional recessed frame.
void draw_text_kind(RastPort* rp, KindGadget* k, Window*, const Box& b)
{
    const UWORD* pens = pens_of(k);
    fill(rp, pens[BACKGROUNDPEN], b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
    if (k->border)
        draw_bevel(rp, pens, b.x, b.y, b.w, b.h, true);
    std::string text = k->text;
    if (k->kind == NUMBER_KIND) {
        char number[32];
        // The value is passed as long to suit the default "%ld"; a custom format must take a long
        // too. Output beyond 31 characters is cut.
        std::snprintf(number, sizeof number, k->number_format.c_str(), static_cast<long>(k->number));
        text = number;
    }
    if (!rp->Font || text.empty())
        return;
    graphics::SetAPen(rp, pens[TEXTPEN]);
    struct graphics::TextExtent extent;
    const ULONG fit = graphics::TextFit(rp, text.c_str(), static_cast<ULONG>(text.size()), &extent, nullptr, 1,
                                        static_cast<ULONG>(std::max<LONG>(b.w - 8, 0)), 0xFFFF);
    graphics::Move(rp, b.x + 4, centred_baseline(rp, b.y, b.h));
    graphics::Text(rp, text.c_str(), fit);
}

// STRING_KIND and INTEGER_KIND: the frame around the box, then intuition's
// string gadget inside it.
void draw_string_kind(RastPort* rp, KindGadget* k, Window* window, const Box& b)
{
    Gadget* g = &k->gadget;
    // The frame's lines leave gaps between them and the text box: cleared,
    // so that the ghosting of a field that was disabled goes with it.
    RastPort plain = *rp;
    plain.AreaPtrn = nullptr;
    graphics::SetDrMd(&plain, graphics::JAM2);
    // The frame reaches 4 pixels out at the sides and 2 above and below. The same distances stand
    // in kKindLooks for the ghosting and in draw_label for the label, so a change to one needs the
    // others.
    fill(&plain, pen(k, BACKGROUNDPEN), b.x - 4, b.y - 2, b.x + b.w + 3, b.y + b.h + 1);
    if (g->GadgetRender)
        DrawBorder(rp, static_cast<const Border*>(g->GadgetRender), b.x, b.y);
    render_string_gadget(window, g);
}

// How each kind is drawn, and how far its ghosting reaches beyond its box
// (the string kinds' frame lies outside it).
struct KindLook {
    ULONG kind;
    void (*draw)(RastPort* rp, KindGadget* k, Window* window, const Box& box);
    LONG ghost_outset_x;
    LONG ghost_outset_y;
};

// A kind without a row here gets no picture of its own, so a new kind needs its entry as well as
// its draw routine.
constexpr KindLook kKindLooks[] = {
    {BUTTON_KIND, draw_button, 0, 0},     {CHECKBOX_KIND, draw_checkbox, 0, 0}, {CYCLE_KIND, draw_cycle, 0, 0},
    {MX_KIND, draw_mx, 0, 0},             {SCROLLER_KIND, draw_scroller, 0, 0}, {SLIDER_KIND, draw_slider, 0, 0},
    {LISTVIEW_KIND, draw_listview, 0, 0}, {NUMBER_KIND, draw_text_kind, 0, 0},  {TEXT_KIND, draw_text_kind, 0, 0},
    {STRING_KIND, draw_string_kind, 4, 2}, {INTEGER_KIND, draw_string_kind, 4, 2},
};

// Returns a pointer into the static table, or null for a kind that is not listed, such as
// GENERIC_KIND; render_kind handles both.
const KindLook* look_of(ULONG kind)
{
    for (const KindLook& look : kKindLooks)
        if (look.kind == kind)
            return &look;
    return nullptr;
}

}  // namespace

void draw_bevel(RastPort* rp, const UWORD* pens, LONG x, LONG y, LONG w, LONG h, bool recessed)
{
    // An empty box would give end points before the start points and stray lines, so it draws
    // nothing.
    if (w <= 0 || h <= 0)
        return;
    // The light comes from the top left; swapping the two pens is all that makes a box look
    // sunken.
    const UWORD lit = recessed ? pens[SHADOWPEN] : pens[SHINEPEN];
    const UWORD dark = recessed ? pens[SHINEPEN] : pens[SHADOWPEN];
    const UBYTE mode = rp->DrawMode;
    const UWORD* pattern = rp->AreaPtrn;
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAfPt(rp, nullptr, 0);
    graphics::SetAPen(rp, lit);
    // The light line stops one pixel short of the top right corner, which belongs to the dark
    // side, while the bottom left corner stays light. Inner columns at x + 1 and x + w - 2 double
    // the upright edges.
    graphics::Move(rp, x + w - 2, y);
    graphics::Draw(rp, x, y);
    graphics::Draw(rp, x, y + h - 1);
    line(rp, x + 1, y, x + 1, y + h - 2);
    graphics::SetAPen(rp, dark);
    graphics::Move(rp, x + 1, y + h - 1);
    graphics::Draw(rp, x + w - 1, y + h - 1);
    graphics::Draw(rp, x + w - 1, y);
    line(rp, x + w - 2, y + h - 1, x + w - 2, y + 1);
    graphics::SetDrMd(rp, mode);
    rp->AreaPtrn = pattern;
}

void DrawBevelBoxA(graphics::RastPort* rp, LONG left, LONG top, LONG width, LONG height, const TagItem* tags)
{
    // render_kind takes this lock as well, and the kinds it draws call draw_bevel directly,
    // without coming back through here.
    display::DisplayLock lock(display::display_mutex());
    const auto* vi = reinterpret_cast<const VisualInfo*>(exec::GetTagData(GT_VisualInfo, 0, tags));
    static const UWORD kFallbackPens[NUMDRIPENS] = {0, 1, 1, 2, 1, 3, 1, 0, 2, 1, 2, 1};
    // Without a VisualInfo tag, or with one that has no DrawInfo, the box is still drawn, in fixed
    // pens.
    const UWORD* pens = vi && vi->draw_info ? vi->draw_info->dri_Pens : kFallbackPens;
    // The caller's own RastPort is used here, not a copy, and draw_bevel leaves its last pen set,
    // so the pen is saved and put back.
    const ULONG saved_pen = rp->FgPen;
    draw_bevel(rp, pens, left, top, width, height, exec::GetTagData(GTBB_Recessed, 0, tags) != 0);
    graphics::SetAPen(rp, saved_pen);
}

std::string level_text(KindGadget* k)
{
    // Going through intptr_t keeps the sign: a level of -5 comes out as -5 again when it is cast
    // back for printing.
    IPTR value = static_cast<IPTR>(static_cast<std::intptr_t>(k->level));
    if (k->disp_func)
        value = k->disp_func(&k->gadget, static_cast<WORD>(k->level));
    // Without a format there is no text, and draw_slider then leaves the space beside the track
    // alone. A display function has already been called by this point.
    if (k->level_format.empty())
        return {};
    char text[64];
    // A display function may give a text in place of the number; the
    // format's one conversion says which.
    const std::string& format = k->level_format;
    // The search begins at the percent sign and passes over widths and the l: in "%2ld dB" it
    // stops at the d, so the value is printed as a number. Without a percent sign nothing is found
    // and the number branch is taken.
    const std::size_t conversion = format.find_first_of("sdiux", format.find('%'));
    if (conversion != std::string::npos && format[conversion] == 's') {
        const char* shown = reinterpret_cast<const char*>(value);
        // A display function that answers 0 for a text gives an empty string here, not a null for
        // "%s".
        std::snprintf(text, sizeof text, format.c_str(), shown ? shown : "");
    } else {
        std::snprintf(text, sizeof text, format.c_str(), static_cast<long>(static_cast<std::intptr_t>(value)));
    }
    return text;
}

void draw_label(KindGadget* k, Window* window, RastPort* rp)
{
    (void)window;
    // Labels placed inside are the button's own work and mx labels belong to draw_mx; drawing them
    // here would show them twice or in the wrong place.
    if (k->label.empty() || !rp->Font || k->place == PLACETEXT_IN || k->kind == MX_KIND)
        return;
    const Gadget& g = k->gadget;
    LONG x = g.LeftEdge;
    LONG y = g.TopEdge;
    LONG w = g.Width;
    LONG h = g.Height;
    // The frame of these kinds lies outside the gadget's box, so the label is placed against the
    // box grown by the frame.
    if (k->kind == STRING_KIND || k->kind == INTEGER_KIND) {
        x -= 4;
        y -= 2;
        w += 8;
        h += 4;
    }
    graphics::SetAPen(rp, pen(k, k->highlabel ? HIGHLIGHTTEXTPEN : TEXTPEN));
    graphics::SetDrMd(rp, graphics::JAM1);
    const LONG width = text_width(rp, k->label, k->underscore);
    // Labels keep 8 pixels of distance at the sides and 2 above or below. Above a box at y = 20, a
    // font 8 high with baseline 6 gets its baseline at 16 and fills rows 10 to 17. Anything not
    // listed goes to the left.
    switch (k->place) {
    case PLACETEXT_RIGHT: graphics::Move(rp, x + w + 8, centred_baseline(rp, y, h)); break;
    case PLACETEXT_ABOVE: graphics::Move(rp, x + (w - width) / 2, y - rp->Font->tf_YSize - 2 + rp->Font->tf_Baseline); break;
    case PLACETEXT_BELOW: graphics::Move(rp, x + (w - width) / 2, y + h + 2 + rp->Font->tf_Baseline); break;
    default: graphics::Move(rp, x - width - 8, centred_baseline(rp, y, h)); break;
    }
    draw_underscored(rp, k->label, k->underscore);
}

// Looks up the record and its drawing routine, draws the kind, then its label, and lays the
// ghosting over both. Gadgets that were not made here, or that have no pens to draw with, are left
// untouched.
void render_kind(Gadget* g, Window* window, RastPort* window_rp)
{
    KindGadget* k = kind_of(g);
    if (!k || !k->vi || !k->vi->draw_info)
        return;
    display::DisplayLock lock(display::display_mutex());
    // Everything below changes this copy, so the window's own pen, font and modes stay as its
    // owner set them.
    RastPort copy = *window_rp;
    RastPort* rp = &copy;
    // The copy brings along whatever the window had in use; without these resets a leftover
    // pattern would show in the fills and a leftover style in the labels.
    rp->AreaPtrn = nullptr;
    rp->AlgoStyle = 0;
    graphics::SetDrMd(rp, graphics::JAM1);
    if (k->font)
        graphics::SetFont(rp, k->font);
    const Box box{g->LeftEdge, g->TopEdge, g->Width, g->Height};
    const KindLook* look = look_of(k->kind);
    if (look)
        look->draw(rp, k, window, box);
    draw_label(k, window, rp);
    // Comes last so that the dots lie over the finished picture. For a string gadget at 50 with
    // width 100 the outset of 4 makes them run from 46 to 153, which takes in the frame; a label
    // beyond that area stays clear.
    if (g->Flags & GFLG_DISABLED) {
        const LONG dx = look ? look->ghost_outset_x : 0;
        const LONG dy = look ? look->ghost_outset_y : 0;
        ghost(rp, k, box.x - dx, box.y - dy, box.x + box.w - 1 + dx, box.y + box.h - 1 + dy);
    }
}

}  // namespace gadtools
