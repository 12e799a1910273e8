// Gadget lists of a window and the drawing of gadgets: boolean gadgets with
// their Border or Image renders, string gadgets, and the ghosting of
// disabled ones. What a gadget does with input is in input.cpp and
// string_gadget.cpp; custom gadgets draw themselves.
#include <algorithm>

#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// The ghosting pattern: every fourth pixel, alternating rows.
constexpr UWORD kGhostPattern[2] = {0x2222, 0x8888};

// Returns the end of a run of count gadgets. A negative count runs to the end of the chain, a
// count of 0 or 1 gives the gadget itself, and a count beyond the chain stops at its last gadget.
// The gadget must not be null.
Gadget* last_of(Gadget* gadget, WORD count)
{
    Gadget* last = gadget;
    for (WORD n = 1; last->NextGadget && (count < 0 || n < count); ++n)
        last = last->NextGadget;
    return last;
}

void complement_box(RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1, bool outline)
{
    // The copy keeps the complement mode and the cleared pattern out of the caller's RastPort.
    RastPort copy = *rp;
    copy.AreaPtrn = nullptr;
    graphics::SetDrMd(&copy, graphics::COMPLEMENT);
    if (!outline) {
        graphics::RectFill(&copy, x0, y0, x1, y1);
        return;
    }
    // The outline lies one pixel outside the box. The side strips leave out the corner rows,
    // because a pixel complemented twice would return to its old colour.
    graphics::RectFill(&copy, x0 - 1, y0 - 1, x1 + 1, y0 - 1);
    graphics::RectFill(&copy, x0 - 1, y1 + 1, x1 + 1, y1 + 1);
    graphics::RectFill(&copy, x0 - 1, y0, x0 - 1, y1);
    graphics::RectFill(&copy, x1 + 1, y0, x1 + 1, y1);
}

}  // namespace

void gadget_box(Window* window, const Gadget* g, LONG& left, LONG& top, LONG& width, LONG& height)
{
    // Relative edges count from the window's last column or row, and relative sizes are added to
    // the window's size. In a window 100 wide, a LeftEdge of -10 gives 89 and a Width of -20 gives
    // 80.
    left = (g->Flags & GFLG_RELRIGHT) ? window->Width - 1 + g->LeftEdge : g->LeftEdge;
    top = (g->Flags & GFLG_RELBOTTOM) ? window->Height - 1 + g->TopEdge : g->TopEdge;
    width = (g->Flags & GFLG_RELWIDTH) ? window->Width + g->Width : g->Width;
    height = (g->Flags & GFLG_RELHEIGHT) ? window->Height + g->Height : g->Height;
}

bool gadget_contains(Window* window, Gadget* g, WORD x, WORD y)
{
    LONG left, top, width, height;
    gadget_box(window, g, left, top, width, height);
    // The far edges are exclusive: a left of 10 and a width of 20 cover columns 10 to 29.
    return x >= left && x < left + width && y >= top && y < top + height;
}

void ghost_box(RastPort* rp, Screen* screen, LONG x0, LONG y0, LONG x1, LONG y1)
{
    RastPort copy = *rp;
    graphics::SetAPen(&copy, screen->draw_info.pens[TEXTPEN]);
    // JAM1 paints only the set bits of the pattern, so the gadget stays visible between the dots.
    graphics::SetDrMd(&copy, graphics::JAM1);
    graphics::SetAfPt(&copy, kGhostPattern, 1);
    graphics::RectFill(&copy, x0, y0, x1, y1);
}

void render_gadget(Window* window, Gadget* g)
{
    display::DisplayLock lock(display::display_mutex());
    RastPort* rp = window->RPort;
    LONG left, top, width, height;
    gadget_box(window, g, left, top, width, height);
    // A render hook replaces all the standard drawing, including the ghosting at the end, so it
    // has to show the disabled state itself.
    if (g->hooks && g->hooks->render) {
        g->hooks->render(g, window, rp);
    } else if ((g->GadgetType & GTYP_GTYPEMASK) == GTYP_STRGADGET) {
        if (g->GadgetRender)
            DrawBorder(rp, static_cast<const Border*>(g->GadgetRender), left, top);
        render_string(window, g, state().string_gadget == g);
    } else {
        const bool selected = (g->Flags & GFLG_SELECTED) != 0;
        const UWORD highlight = g->Flags & GFLG_GADGHIGHBITS;
        // A selected gadget with image highlighting but no SelectRender falls back to its normal
        // render.
        const APTR render = (selected && highlight == GFLG_GADGHIMAGE && g->SelectRender) ? g->SelectRender
                                                                                         : g->GadgetRender;
        if (render) {
            // The render pointer is untyped, and this flag alone decides how it is read. It covers
            // SelectRender as well, so both must be of the same kind.
            if (g->Flags & GFLG_GADGIMAGE)
                DrawImage(rp, static_cast<const Image*>(render), left, top);
            else
                DrawBorder(rp, static_cast<const Border*>(render), left, top);
        }
        if (g->GadgetText)
            PrintIText(rp, g->GadgetText, left, top);
        // Complementing comes after the render and the text, so a filled highlight inverts the
        // label too.
        if (selected && highlight == GFLG_GADGHCOMP)
            complement_box(rp, left, top, left + width - 1, top + height - 1, false);
        else if (selected && highlight == GFLG_GADGHBOX)
            complement_box(rp, left, top, left + width - 1, top + height - 1, true);
    }
    if ((g->Flags & GFLG_DISABLED) && !(g->hooks && g->hooks->render))
        ghost_box(rp, window->WScreen, left, top, left + width - 1, top + height - 1);
}

// A selection change of a boolean gadget: complemented highlights flip, the
// others are drawn again.
void show_selection(Window* window, Gadget* g)
{
    // For image highlighting the selected flag must be changed before this call, since the redraw
    // reads it. A complemented highlight just flips what is on screen, so it needs exactly one
    // call per change; a second would undo the first.
    const UWORD highlight = g->Flags & GFLG_GADGHIGHBITS;
    if (g->hooks || highlight == GFLG_GADGHNONE)
        return;
    if (highlight == GFLG_GADGHIMAGE) {
        render_gadget(window, g);
        return;
    }
    LONG left, top, width, height;
    gadget_box(window, g, left, top, width, height);
    complement_box(window->RPort, left, top, left + width - 1, top + height - 1, highlight == GFLG_GADGHBOX);
}

void render_gadget_list(Window* window, Gadget* first, int count)
{
    // A negative count never reaches 0 on the way down, so the whole rest of the list is drawn.
    for (Gadget* g = first; g && count != 0; g = g->NextGadget, --count)
        render_gadget(window, g);
}

void render_string_gadget(Window* window, Gadget* gadget)
{
    display::DisplayLock lock(display::display_mutex());
    render_string(window, gadget, state().string_gadget == gadget);
}

UWORD AddGList(Window* window, Gadget* gadget, UWORD position, WORD numGad, Requester* /*requester*/)
{
    if (!window || !gadget)
        return 0xFFFF;
    display::DisplayLock lock(display::display_mutex());
    // The end of the run is looked up while the chain is still the caller's own. Any gadgets after
    // it are cut off from it when its NextGadget is set below.
    Gadget* last = last_of(gadget, numGad);
    Gadget** link = &window->FirstGadget;
    UWORD index = 0;
    // A position past the end appends: 5 in a list of two gadgets inserts at index 2, and 2 is
    // returned.
    while (*link && index < position) {
        link = &(*link)->NextGadget;
        ++index;
    }
    // The run must take over the rest of the list before *link is overwritten, or those gadgets
    // would be lost.
    last->NextGadget = *link;
    *link = gadget;
    return index;
}

UWORD RemoveGList(Window* window, Gadget* gadget, WORD numGad)
{
    if (!window || !gadget)
        return 0xFFFF;
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    Gadget** link = &window->FirstGadget;
    UWORD index = 0;
    while (*link && *link != gadget) {
        link = &(*link)->NextGadget;
        ++index;
    }
    // A gadget that is not in this window's list leaves the list and the shared state untouched.
    if (!*link)
        return 0xFFFF;
    Gadget* last = last_of(gadget, numGad);
    // Input state that names a removed gadget is cleared, so that nothing keeps using it after the
    // caller takes it back.
    for (Gadget* g = gadget;; g = g->NextGadget) {
        if (st.gadget == g)
            st.gadget = nullptr;
        if (st.string_gadget == g) {
            st.string_gadget = nullptr;
            st.string_window = nullptr;
        }
        if (g == last)
            break;
    }
    *link = last->NextGadget;
    // The removed run becomes a null-terminated chain of its own, no longer leading into the
    // window's list.
    last->NextGadget = nullptr;
    return index;
}

void RefreshGList(Gadget* gadgets, Window* window, Requester* /*requester*/, WORD numGad)
{
    if (!window)
        return;
    display::DisplayLock lock(display::display_mutex());
    render_gadget_list(window, gadgets, numGad);
}

UWORD AddGadget(Window* window, Gadget* gadget, UWORD position) { return AddGList(window, gadget, position, 1, nullptr); }

UWORD RemoveGadget(Window* window, Gadget* gadget) { return RemoveGList(window, gadget, 1); }

void OnGadget(Gadget* gadget, Window* window, Requester* /*requester*/)
{
    display::DisplayLock lock(display::display_mutex());
    // The flag changes even without a window; only the redraw needs one.
    gadget->Flags &= ~GFLG_DISABLED;
    if (window)
        render_gadget(window, gadget);
}

void OffGadget(Gadget* gadget, Window* window, Requester* /*requester*/)
{
    display::DisplayLock lock(display::display_mutex());
    gadget->Flags |= GFLG_DISABLED;
    if (window)
        render_gadget(window, gadget);
}

BOOL ActivateGadget(Gadget* gadget, Window* window, Requester* /*requester*/)
{
    display::DisplayLock lock(display::display_mutex());
    if (!gadget || !window || (gadget->Flags & GFLG_DISABLED) || window_blocked(window))
        return exec::FALSE;
    // Only string gadgets can be activated; the others give FALSE before the active window is
    // changed.
    if ((gadget->GadgetType & GTYP_GTYPEMASK) != GTYP_STRGADGET)
        return exec::FALSE;
    if (state().active != window)
        set_active(window);
    string_activate(window, gadget, -1);
    return exec::TRUE;
}

}  // namespace intuition
