// What each GadTools kind does with the pointer: the state machines of
// buttons, check boxes, cycles, radio buttons, scrollers, sliders and list
// views. Drawing is in kind_render.cpp; here a change only asks for it.
#include <algorithm>

#include "platform/gadtools/gadtools_internal.h"
#include "platform/keymap/keymap.h"

namespace gadtools {

namespace {

using intuition::GadgetInputResult;

// Turns presses, moves and releases of the pointer into state changes of a kind gadget and into
// the messages to post. kKindHooks gives go_active the press and handle_input the events that
// follow while the gadget stays active. Scrollers, sliders and the list view's scroller share
// scroller_down and scroller_input, which work on a Track measured afresh for each event and on
// the dragging mark kept in KindGadget. clamp_state restores the ranges this arithmetic relies on,
// so it has to run after labels, list, totals or limits change and before a track is measured.
constexpr WORD kListScrollerWidth = 16;
constexpr WORD kListArrowSize = 8;

bool inside(const Gadget* g, WORD x, WORD y) { return x >= 0 && y >= 0 && x < g->Width && y < g->Height; }

void redraw(KindGadget* k, Window* window) { RefreshGList(&k->gadget, window, nullptr, 1); }

bool is_up(const keymap::InputEvent& e) { return e.ie_Code == (keymap::IECODE_LBUTTON | keymap::IECODE_UP_PREFIX); }

// A total of 10 with 4 visible gives 6. When everything fits the result is 0, so a clamp from 0 to
// this bound stays valid.
LONG max_top(LONG total, LONG visible) { return std::max<LONG>(0, total - visible); }

// The list view's scroller box, relative to the list view.
void list_scroller_box(const KindGadget* k, LONG& x, LONG& width)
{
    width = kListScrollerWidth;
    x = k->gadget.Width - width;
}

// A list view's scroller is measured with the scroller's rules for the
// time one of these lives.
struct ListScroller {
    // The initialiser list saves the three fields before the body overwrites them. top and total
    // are left alone, so scrolling writes straight to the list view's own position.
    ListScroller(KindGadget* kind, LONG rows)
        : k(kind), horizontal(kind->horizontal), arrows(kind->arrows), visible(kind->visible)
    {
        k->horizontal = false;
        k->arrows = kListArrowSize;
        k->visible = rows;
    }
    // Runs on any way out of the enclosing block, so the list view has its own values back once
    // the event is handled.
    ~ListScroller()
    {
        k->horizontal = horizontal;
        k->arrows = arrows;
        k->visible = visible;
    }
    KindGadget* k;
    bool horizontal;
    WORD arrows;
    LONG visible;
};

// Four pixels of the height are not rows: a height of 84 with rows of 8 gives 80 / 8 = 10. The
// result is at least 1, even for a tiny gadget or a row height of 0.
LONG list_rows(const KindGadget* k) { return std::max<LONG>(1, (k->gadget.Height - 4) / std::max<WORD>(k->row_height, 1)); }

// Which part of a track the point falls on; arrows come after the container.
Part track_part(const Track& t, bool horizontal, WORD arrows, LONG width, LONG height, WORD x, WORD y)
{
    const LONG along = horizontal ? x : y;
    const LONG length = horizontal ? width : height;
    // Both arrows sit at the far end: with a length of 100 and arrows of 8, 84 to 91 is back and
    // 92 to 99 is forward. They are tested first because the point would otherwise count as After.
    if (arrows > 0 && along >= length - 2 * arrows)
        return along >= length - arrows ? Part::ArrowForward : Part::ArrowBack;
    const LONG start = (horizontal ? t.x0 : t.y0) + t.knob_start;
    if (along < start)
        return Part::Before;
    if (along >= start + t.knob_size)
        return Part::After;
    return Part::Knob;
}

// top is a reference to the field being scrolled, k->top or a slider's k->level, so the change is
// made in the gadget itself. step is used by the arrows and page by the track on either side of
// the knob.
GadgetInputResult scroller_down(KindGadget* k, Window* window, WORD x, WORD y, LONG& top, LONG total, LONG visible,
                                LONG step, LONG page, const Track& t, LONG width, LONG height)
{
    GadgetInputResult r;
    r.stay_active = true;
    const Part part = track_part(t, k->horizontal, k->arrows, width, height, x, y);
    const LONG before = top;
    switch (part) {
    case Part::Knob:
        k->dragging = Part::Knob;
        // Remembers how far into the knob the pointer took hold; without it the knob's start would
        // jump to the pointer on the first move.
        k->drag_offset = (k->horizontal ? x - t.x0 : y - t.y0) - t.knob_start;
        break;
    case Part::Before: top -= page; break;
    case Part::After: top += page; break;
    case Part::ArrowBack: top -= step; break;
    case Part::ArrowForward: top += step; break;
    default: break;
    }
    // A slider is bounded by min and max, and total and visible play no part. std::clamp needs max
    // not below min, which clamp_state sees to.
    top = std::clamp<LONG>(top, k->kind == SLIDER_KIND ? k->min : 0,
                           k->kind == SLIDER_KIND ? k->max : max_top(total, visible));
    if (top != before)
        redraw(k, window);
    if (k->gadget.Activation & intuition::GACT_IMMEDIATE) {
        r.post_down = true;
        r.code = static_cast<UWORD>(top);
    }
    return r;
}

GadgetInputResult scroller_input(KindGadget* k, Window* window, const keymap::InputEvent& e, WORD x, WORD y,
                                 LONG& top, LONG range_min, LONG range_max, const Track& t, bool report)
{
    GadgetInputResult r;
    if (is_up(e)) {
        k->dragging = Part::None;
        r.post_up = report;
        r.code = static_cast<UWORD>(top);
        return r;
    }
    r.stay_active = true;
    // After a press on an arrow or beside the knob, moves change nothing and the gadget just stays
    // active until the release.
    if (k->dragging != Part::Knob)
        return r;
    const LONG length = (k->horizontal ? t.x1 - t.x0 : t.y1 - t.y0) + 1;
    const LONG room = length - t.knob_size;
    const LONG start = (k->horizontal ? x - t.x0 : y - t.y0) - k->drag_offset;
    const LONG span = range_max - range_min;
    LONG value = range_min;
    // Maps the knob's start to the nearest value; room / 2 does the rounding. With room 80 and
    // values 0 to 8, a start of 45 gives (360 + 40) / 80 = 5 and 44 gives 392 / 80 = 4. A knob
    // that fills its track has no room, so the test also prevents a division by zero.
    if (room > 0 && span > 0)
        value = range_min + (std::clamp<LONG>(start, 0, room) * span + room / 2) / room;
    value = std::clamp(value, range_min, range_max);
    // Moves within the same step neither redraw nor post.
    if (value != top) {
        top = value;
        redraw(k, window);
        r.post_move = report;
        r.code = static_cast<UWORD>(top);
    }
    return r;
}

// x and y are relative to the gadget. A result without stay_active ends the interaction at the
// press, as it does for radio buttons and list rows.
GadgetInputResult go_active(Gadget* g, Window* window, WORD x, WORD y)
{
    KindGadget* k = kind_of(g);
    GadgetInputResult r;
    if (!k)
        return r;
    switch (k->kind) {
    case BUTTON_KIND:
    case CHECKBOX_KIND:
    case CYCLE_KIND:
        k->pressed = true;
        redraw(k, window);
        r.stay_active = true;
        if (g->Activation & intuition::GACT_IMMEDIATE) {
            r.post_down = true;
            r.code = static_cast<UWORD>(k->kind == CYCLE_KIND ? k->active : 0);
        }
        return r;
    case MX_KIND: {
        // Rows repeat at row height plus spacing: with 9 and 1, y 25 is row 2. A press below the
        // last label keeps the old choice, and the active row is posted all the same.
        const LONG row = y / std::max<LONG>(1, k->row_height + k->spacing);
        if (row >= 0 && row < static_cast<LONG>(k->labels.size()) && row != k->active) {
            k->active = row;
            redraw(k, window);
        }
        r.post_down = true;
        r.code = static_cast<UWORD>(k->active);
        return r;
    }
    case SCROLLER_KIND: {
        const Track t = scroller_track(k, g->Width, g->Height);
        // A page is one less than the visible amount, so one line of the old view stays in sight.
        return scroller_down(k, window, x, y, k->top, k->total, k->visible, 1, std::max<LONG>(1, k->visible - 1), t,
                             g->Width, g->Height);
    }
    case SLIDER_KIND: {
        const Track t = slider_track(k, g->Width, g->Height);
        return scroller_down(k, window, x, y, k->level, 0, 0, 1, 1, t, g->Width, g->Height);
    }
    case LISTVIEW_KIND: {
        LONG sx, sw;
        list_scroller_box(k, sx, sw);
        if (x >= sx) {
            const LONG rows = list_rows(k);
            // Must exist before the track is measured: scroller_track and scroller_down read
            // horizontal and arrows from k, and the track also needs visible.
            ListScroller as_scroller(k, rows);
            const Track track = scroller_track(k, sw, g->Height);
            GadgetInputResult s = scroller_down(k, window, static_cast<WORD>(x - sx), y, k->top, k->total, rows, 1,
                                                std::max<LONG>(1, rows - 1), track, sw, g->Height);
            // Between events a held knob of the list view is marked Rows instead of Knob;
            // handle_input swaps it back for the length of its call to scroller_input.
            k->dragging = k->dragging == Part::Knob ? Part::Rows : Part::None;
            // Scrolling the list is not reported, so the message that GACT_IMMEDIATE asks for is
            // withdrawn.
            s.post_down = false;
            return s;
        }
        if (k->read_only || !k->list)
            return r;
        const LONG row = (y - 2) / std::max<WORD>(k->row_height, 1);
        // With top 5 and rows of 8, y 21 is row (21 - 2) / 8 = 2 and so index 7. Blank rows after
        // the last node fail the test below and select nothing. A hit is posted as a release
        // although the button is still down.
        const LONG index = k->top + row;
        if (row >= 0 && row < list_rows(k) && index < k->total) {
            k->selected = index;
            redraw(k, window);
            r.post_up = true;
            r.code = static_cast<UWORD>(index);
        }
        return r;
    }
    default:
        return r;
    }
}

GadgetInputResult handle_input(Gadget* g, Window* window, const keymap::InputEvent& e, WORD x, WORD y)
{
    KindGadget* k = kind_of(g);
    GadgetInputResult r;
    if (!k)
        return r;
    switch (k->kind) {
    case BUTTON_KIND:
    case CHECKBOX_KIND:
    case CYCLE_KIND: {
        const bool in = inside(g, x, y);
        if (is_up(e)) {
            k->pressed = false;
            // The action happens when the button is let go inside the gadget; a release outside
            // just restores the look.
            if (in) {
                r.post_up = true;
                if (k->kind == CHECKBOX_KIND) {
                    k->checked = !k->checked;
                    r.code = k->checked ? 1 : 0;
                } else if (k->kind == CYCLE_KIND && !k->labels.empty()) {
                    const LONG n = static_cast<LONG>(k->labels.size());
                    const bool back = (e.ie_Qualifier & keymap::kShiftQualifiers) != 0;
                    // Going back adds n - 1 instead of subtracting 1, which keeps the remainder
                    // from turning negative: with 3 labels, active 0 becomes 2.
                    k->active = (k->active + (back ? n - 1 : 1)) % n;
                    r.code = static_cast<UWORD>(k->active);
                }
            }
            redraw(k, window);
            return r;
        }
        r.stay_active = true;
        // The pressed look follows the pointer out of the box and back in, with a redraw at each
        // crossing.
        if (in != k->pressed) {
            k->pressed = in;
            redraw(k, window);
        }
        return r;
    }
    case SCROLLER_KIND: {
        const Track t = scroller_track(k, g->Width, g->Height);
        return scroller_input(k, window, e, x, y, k->top, 0, max_top(k->total, k->visible), t, true);
    }
    case SLIDER_KIND: {
        const Track t = slider_track(k, g->Width, g->Height);
        return scroller_input(k, window, e, x, y, k->level, k->min, k->max, t, true);
    }
    case LISTVIEW_KIND: {
        LONG sx, sw;
        list_scroller_box(k, sx, sw);
        const LONG rows = list_rows(k);
        ListScroller as_scroller(k, rows);
        const Track t = scroller_track(k, sw, g->Height);
        if (k->dragging == Part::Rows)
            k->dragging = Part::Knob;
        GadgetInputResult s = scroller_input(k, window, e, static_cast<WORD>(x - sx), y, k->top, 0,
                                             max_top(k->total, rows), t, false);
        // A release has already set dragging to None, so the mark returns only while the drag goes
        // on.
        if (k->dragging == Part::Knob)
            k->dragging = Part::Rows;
        return s;
    }
    default:
        return r;
    }
}

void render(Gadget* g, Window* window, RastPort* rp) { render_kind(g, window, rp); }

}  // namespace

const intuition::GadgetHooks kKindHooks = {go_active, handle_input, render};

LONG node_count(const exec::List* list)
{
    LONG n = 0;
    // An exec list ends in a tail node whose ln_Succ is null; the loop stops there without
    // counting it. A null list counts as 0.
    if (list)
        for (const exec::Node* node = list->lh_Head; node && node->ln_Succ; node = node->ln_Succ)
            ++n;
    return n;
}

void clamp_state(KindGadget* k)
{
    const LONG n = static_cast<LONG>(k->labels.size());
    k->active = n > 0 ? std::clamp<LONG>(k->active, 0, n - 1) : 0;
    switch (k->kind) {
    case SCROLLER_KIND:
        k->total = std::max<LONG>(k->total, 0);
        // total and visible are put right before top, whose upper bound is worked out from them.
        k->visible = std::max<LONG>(k->visible, 1);
        k->top = std::clamp<LONG>(k->top, 0, max_top(k->total, k->visible));
        break;
    case SLIDER_KIND:
        if (k->max < k->min)
            k->max = k->min;
        k->level = std::clamp(k->level, k->min, k->max);
        break;
    case LISTVIEW_KIND: {
        k->total = node_count(k->list);
        const LONG rows = list_rows(k);
        k->top = std::clamp<LONG>(k->top, 0, max_top(k->total, rows));
        // A selection beyond the end of a shortened list is dropped, not moved to another row.
        if (k->selected >= k->total)
            k->selected = -1;
        break;
    }
    default:
        break;
    }
}

Track scroller_track(const KindGadget* k, LONG width, LONG height)
{
    Track t{};
    const LONG arrows = 2 * k->arrows;
    if (k->horizontal) {
        t = {2, 1, width - 3 - arrows, height - 2, 0, 0};
    } else {
        t = {2, 1, width - 3, height - 2 - arrows, 0, 0};
    }
    const LONG length = std::max<LONG>(1, (k->horizontal ? t.x1 - t.x0 : t.y1 - t.y0) + 1);
    const LONG total = std::max(k->total, k->visible);
    // When everything fits, the knob fills the track. Returning here also keeps the difference
    // that divides below above zero.
    if (total <= k->visible) {
        t.knob_size = length;
        return t;
    }
    // Vertical, height 100, arrows 8: the track has 82 pixels. With 10 of 40 visible the knob gets
    // 82 * 10 / 40 = 20 and leaves room 62, so top 15 starts it at 31 and top 30 at 62, flush with
    // the end. The lower limit of 4 keeps it large enough to grab, and shrinks with a shorter
    // track so the clamp stays valid.
    t.knob_size = std::clamp<LONG>(length * k->visible / total, std::min<LONG>(4, length), length);
    const LONG room = length - t.knob_size;
    t.knob_start = room * k->top / (total - k->visible);
    return t;
}

Track slider_track(const KindGadget* k, LONG width, LONG height)
{
    Track t = k->horizontal ? Track{2, 1, width - 3, height - 2, 0, 0} : Track{2, 1, width - 3, height - 2, 0, 0};
    const LONG length = std::max<LONG>(1, (k->horizontal ? t.x1 - t.x0 : t.y1 - t.y0) + 1);
    const LONG steps = k->max - k->min + 1;
    // One step's share of the track, but at least 6 pixels where the track allows. A length of 101
    // with levels 0 to 9 gives a knob of 10 and room 91; level 5 then starts it at 91 * 5 / 9 =
    // 50.
    t.knob_size = std::clamp<LONG>(length / std::max<LONG>(steps, 1), std::min<LONG>(6, length), length);
    const LONG room = length - t.knob_size;
    t.knob_start = k->max > k->min ? room * (k->level - k->min) / (k->max - k->min) : 0;
    return t;
}

}  // namespace gadtools
