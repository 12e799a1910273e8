// The input handler: every host input event comes here, and here it becomes
// window activation, gadget and menu work, and IntuiMessages.
#include <algorithm>

#include "platform/devices/timer.h"
#include "platform/display/display.h"
#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

using keymap::InputEvent;

// Either command key counts. key() tests these bits to look for a menu shortcut and strips them
// before mapping the key to a character.
constexpr UWORD kCommandQualifiers = keymap::IEQUALIFIER_LCOMMAND | keymap::IEQUALIFIER_RCOMMAND;

// Turns a hook's answer into at most three messages, in the order down, move, up, all with the
// same code. It ignores stay_active, so each caller must keep or drop the captured gadget itself.
void post_result(Window* window, Gadget* g, const GadgetInputResult& r)
{
    if (r.post_down)
        post_message(window, IDCMP_GADGETDOWN, r.code, 0, g);
    if (r.post_move)
        post_message(window, IDCMP_MOUSEMOVE, r.code, 0, g);
    if (r.post_up)
        post_message(window, IDCMP_GADGETUP, r.code, 0, g);
}

// Negative when the pointer is left of the window: a pointer at 30 with LeftEdge 50 gives -20.
// Callers must not take the result to be inside the window.
WORD rel_x(const Window* w) { return static_cast<WORD>(state().mouse_x - w->LeftEdge); }
WORD rel_y(const Window* w) { return static_cast<WORD>(state().mouse_y - w->TopEdge); }

// Refreshes every screen and window, not just the active ones. feed_input runs it before the
// button and move handlers.
void update_mouse_fields()
{
    IntuitionState& st = state();
    for (const auto& s : st.screens) {
        s->MouseX = st.mouse_x;
        s->MouseY = st.mouse_y;
    }
    for (const auto& w : st.windows) {
        w->MouseX = rel_x(w.get());
        w->MouseY = rel_y(w.get());
    }
}

// The snapshot gadget has no Gadget of the window's own; its messages carry this one.
Gadget& snapshot_gadget()
{
    // Built on first use and kept for the life of the program, because a posted message holds its
    // address after left_up has returned. All windows share this one object.
    static Gadget g = [] {
        Gadget s;
        s.GadgetID = ETI_SNAPSHOT;
        s.GadgetType = GTYP_SYSGADGET | GTYP_BOOLGADGET;
        return s;
    }();
    return g;
}

// Offers the press to one taker at a time: open menu, system gadget, the window's own gadgets,
// then the window itself. Ending a string edit and activating the window happen on the way and do
// not use up the click.
void left_down()
{
    IntuitionState& st = state();
    if (st.menu.open) {
        menu_select_click();
        return;
    }
    Screen* screen = front_screen();
    Window* window = screen ? window_at(screen, st.mouse_x, st.mouse_y) : nullptr;
    const WORD x = window ? rel_x(window) : 0;
    const WORD y = window ? rel_y(window) : 0;
    // A click anywhere but in the edited field ends the edit before the click is acted on. The
    // window comparison comes first, so gadget_contains is not reached with a null window.
    if (st.string_gadget && !(window == st.string_window && gadget_contains(window, st.string_gadget, x, y)))
        end_string_editing(true, 0);
    if (!window)
        return;
    if (st.active != window)
        set_active(window);
    // Tested before window_blocked, so a blocked window can still be dragged or depth-arranged
    // from here.
    const SysGadget sys = sys_gadget_at(window, x, y);
    if (sys != SysGadget::None) {
        st.sys_window = window;
        st.sys = sys;
        st.sys_inside = true;
        // The press position is the anchor: mouse_moved measures a drag from it, and left_up
        // measures a resize from it.
        st.drag_x = st.mouse_x;
        st.drag_y = st.mouse_y;
        draw_sys_gadget_state(window, sys, true);
        return;
    }
    if (window_blocked(window))
        return;
    // The first enabled gadget in list order that contains the point wins. Disabled ones are
    // passed over, so the click can reach a later gadget or end as a plain button message.
    for (Gadget* g = window->FirstGadget; g; g = g->NextGadget) {
        if ((g->Flags & GFLG_DISABLED) || !gadget_contains(window, g, x, y))
            continue;
        LONG left, top, width, height;
        gadget_box(window, g, left, top, width, height);
        const bool string_gadget = (g->GadgetType & GTYP_GTYPEMASK) == GTYP_STRGADGET;
        if (!string_gadget && g->hooks && g->hooks->go_active) {
            const GadgetInputResult r =
                g->hooks->go_active(g, window, static_cast<WORD>(x - left), static_cast<WORD>(y - top));
            post_result(window, g, r);
            // Only a gadget that asks to stay active is captured; mouse_moved and left_up then
            // send it the following moves and the release.
            if (r.stay_active) {
                st.gadget = g;
                st.gadget_window = window;
                st.gadget_inside = true;
            }
            return;
        }
        if (string_gadget) {
            // A click in the field already being edited does not activate it again, though
            // GADGETDOWN is still posted for GACT_IMMEDIATE.
            if (st.string_gadget != g)
                string_activate(window, g, x);
            if (g->Activation & GACT_IMMEDIATE)
                post_message(window, IDCMP_GADGETDOWN, 0, 0, g);
            return;
        }
        // Boolean gadgets.
        if (g->Activation & GACT_TOGGLESELECT)
            g->Flags ^= GFLG_SELECTED;
        else
            g->Flags |= GFLG_SELECTED;
        // A toggle has now changed for good and the release leaves it alone. An ordinary gadget is
        // selected only while held, and left_up clears it.
        show_selection(window, g);
        st.gadget = g;
        st.gadget_window = window;
        st.gadget_inside = true;
        if (g->Activation & GACT_IMMEDIATE)
            post_message(window, IDCMP_GADGETDOWN, 0, 0, g);
        return;
    }
    post_message(window, IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, nullptr);
}

// Undoes the capture left_down set up, in the same order: menu, system gadget, gadget, window.
// While a menu is open the release is swallowed, since the right button closes the menu.
void left_up(const InputEvent& event)
{
    IntuitionState& st = state();
    if (st.menu.open)
        return;
    // The state is copied and cleared before the action runs, so the calls below find no system
    // gadget held.
    if (Window* window = st.sys_window) {
        const SysGadget sys = st.sys;
        const bool inside = st.sys_inside;
        st.sys_window = nullptr;
        st.sys = SysGadget::None;
        draw_sys_gadget_state(window, sys, false);
        switch (sys) {
        case SysGadget::Close:
            if (inside)
                post_message(window, IDCMP_CLOSEWINDOW, 0, 0, nullptr);
            break;
        case SysGadget::Depth:
            if (inside) {
                // Finds the first non-backdrop window on the same screen, which is the front one
                // as st.windows runs front to back. If that is this window it goes to the back,
                // otherwise it comes to the front.
                Window* front = nullptr;
                for (const auto& w : st.windows)
                    if (w->WScreen == window->WScreen && !(w->Flags & WFLG_BACKDROP)) {
                        front = w.get();
                        break;
                    }
                if (front == window)
                    WindowToBack(window);
                else
                    WindowToFront(window);
                post_message(window, IDCMP_CHANGEWINDOW, 0, 0, nullptr);
            }
            break;
        case SysGadget::Zoom:
            // ZipWindow posts CHANGEWINDOW itself, so none is posted here, unlike the Depth case.
            if (inside)
                ZipWindow(window);
            break;
        case SysGadget::Snapshot:
            if (inside)
                post_message(window, IDCMP_GADGETUP, 0, 0, &snapshot_gadget());
            break;
        case SysGadget::Drag:
            // mouse_moved has already moved the window, so only the report is left. It is sent
            // wherever the pointer is.
            post_message(window, IDCMP_CHANGEWINDOW, 0, 0, nullptr);
            break;
        case SysGadget::Size: {
            // The size changes only on release, from the total distance since the press. With
            // Width 200, a press at 198 and a release at 248 the result is 250, or 220 if MaxWidth
            // is 220. A maximum of 0 means no limit but the WORD range. The minimum must not
            // exceed the maximum, as std::clamp requires.
            const LONG width = std::clamp<LONG>(window->Width + st.mouse_x - st.drag_x, window->MinWidth,
                                                window->MaxWidth ? window->MaxWidth : 0x7FFF);
            const LONG height = std::clamp<LONG>(window->Height + st.mouse_y - st.drag_y, window->MinHeight,
                                                 window->MaxHeight ? window->MaxHeight : 0x7FFF);
            resize_window(window, window->LeftEdge, window->TopEdge, width, height, true);
            break;
        }
        default:
            break;
        }
        return;
    }
    if (Gadget* g = st.gadget) {
        Window* window = st.gadget_window;
        st.gadget = nullptr;
        st.gadget_window = nullptr;
        // The capture is already cleared, so the release ends it whatever stay_active the hook
        // returns.
        if (g->hooks && g->hooks->handle_input) {
            LONG left, top, width, height;
            gadget_box(window, g, left, top, width, height);
            GadgetInputResult r = g->hooks->handle_input(g, window, event, static_cast<WORD>(rel_x(window) - left),
                                                         static_cast<WORD>(rel_y(window) - top));
            post_result(window, g, r);
            return;
        }
        // Measured afresh, because the pointer may have moved since the last move event.
        const bool inside = gadget_contains(window, g, rel_x(window), rel_y(window));
        // If the pointer was dragged off, mouse_moved has already cleared the flag and no redraw
        // is needed.
        if (!(g->Activation & GACT_TOGGLESELECT) && (g->Flags & GFLG_SELECTED)) {
            g->Flags &= ~GFLG_SELECTED;
            show_selection(window, g);
        }
        // Letting go outside the gadget cancels the click: no GADGETUP is sent.
        if (inside && (g->Activation & GACT_RELVERIFY))
            post_message(window, IDCMP_GADGETUP, 0, 0, g);
        return;
    }
    // The release goes to the active window even if the pointer has left it, so a drag begun
    // inside still gets its end. The window must be on the front screen.
    Screen* screen = front_screen();
    Window* window = st.active;
    if (window && window->WScreen == screen && !window_blocked(window))
        post_message(window, IDCMP_MOUSEBUTTONS, SELECTUP, 0, nullptr);
}

// Sends a move to whatever holds the mouse; only when nothing does can the active window get it as
// a plain MOUSEMOVE.
void mouse_moved(const InputEvent& event)
{
    IntuitionState& st = state();
    if (st.menu.open) {
        menu_track(st.mouse_x, st.mouse_y);
        return;
    }
    if (Window* window = st.sys_window) {
        if (st.sys == SysGadget::Drag) {
            // The distance is taken from the anchor, and the clamps below keep the window wholly
            // on its screen: 640 wide with a 200 wide window allows LeftEdge 0 to 440. The window
            // must not be larger than its screen.
            const LONG dx = st.mouse_x - st.drag_x;
            const LONG dy = st.mouse_y - st.drag_y;
            const WORD before_x = window->LeftEdge;
            const WORD before_y = window->TopEdge;
            // The move is reported once, when the button is released.
            window->LeftEdge = static_cast<WORD>(
                std::clamp<LONG>(window->LeftEdge + dx, 0, window->WScreen->Width - window->Width));
            window->TopEdge = static_cast<WORD>(
                std::clamp<LONG>(window->TopEdge + dy, 0, window->WScreen->Height - window->Height));
            display::display_changed();
            // The anchor advances by how far the window really moved, not the pointer. With
            // LeftEdge 10, anchor 100 and pointer 70, the window stops at 0 and the anchor becomes
            // 90. The window then stays put until the pointer passes 90 again, which keeps the
            // grabbed spot under it.
            st.drag_x = static_cast<WORD>(st.drag_x + window->LeftEdge - before_x);
            st.drag_y = static_cast<WORD>(st.drag_y + window->TopEdge - before_y);
        } else if (st.sys != SysGadget::Size) {
            // The pressed look follows the pointer on and off the gadget, redrawn only on a
            // change. left_up reads sys_inside to decide whether to act. Size is left out because
            // it waits for the release.
            const bool inside = sys_gadget_at(window, rel_x(window), rel_y(window)) == st.sys;
            if (inside != st.sys_inside) {
                st.sys_inside = inside;
                draw_sys_gadget_state(window, st.sys, inside);
            }
        }
        return;
    }
    if (Gadget* g = st.gadget) {
        Window* window = st.gadget_window;
        if (g->hooks && g->hooks->handle_input) {
            LONG left, top, width, height;
            gadget_box(window, g, left, top, width, height);
            const GadgetInputResult r = g->hooks->handle_input(
                g, window, event, static_cast<WORD>(rel_x(window) - left), static_cast<WORD>(rel_y(window) - top));
            post_result(window, g, r);
            // A hook can give up the mouse in mid-drag; later events are then handled as if no
            // gadget were held.
            if (!r.stay_active) {
                st.gadget = nullptr;
                st.gadget_window = nullptr;
            }
            return;
        }
        const bool inside = gadget_contains(window, g, rel_x(window), rel_y(window));
        // Toggles are left out because their flag already holds the new state, which leaving the
        // gadget must not undo.
        if (inside != st.gadget_inside && !(g->Activation & GACT_TOGGLESELECT)) {
            st.gadget_inside = inside;
            if (inside)
                g->Flags |= GFLG_SELECTED;
            else
                g->Flags &= ~GFLG_SELECTED;
            show_selection(window, g);
        }
        // Sent for each move while the gadget is held, inside its box or not.
        if (g->Activation & GACT_FOLLOWMOUSE)
            post_message(window, IDCMP_MOUSEMOVE, 0, 0, g);
        return;
    }
    Window* window = st.active;
    if (window && (window->Flags & WFLG_REPORTMOUSE) && !window_blocked(window))
        post_message(window, IDCMP_MOUSEMOVE, 0, 0, nullptr);
}

void right_button(bool down)
{
    IntuitionState& st = state();
    Window* window = st.active;
    if (down) {
        // No menu opens while the left button holds a gadget. Otherwise left_up would return early
        // for the open menu and the gadget would stay captured. A press that opens no menu becomes
        // MENUDOWN if the window is not blocked.
        if (window && window->MenuStrip && !(window->Flags & WFLG_RMBTRAP) && !window_blocked(window) &&
            !st.gadget && !st.sys_window) {
            menu_begin(window);
            return;
        }
        if (window && !window_blocked(window))
            post_message(window, IDCMP_MOUSEBUTTONS, MENUDOWN, 0, nullptr);
        return;
    }
    // Checked before the window, so an open menu closes whatever the active window's state is.
    if (st.menu.open) {
        menu_end();
        return;
    }
    if (window && !window_blocked(window))
        post_message(window, IDCMP_MOUSEBUTTONS, MENUUP, 0, nullptr);
}

// Offers a key to the string gadget being edited, then to the menu shortcuts, then to the active
// window as VANILLAKEY or RAWKEY. While a menu is open keys are dropped.
void key(const InputEvent& event)
{
    IntuitionState& st = state();
    if (st.menu.open)
        return;
    if (Gadget* g = st.string_gadget) {
        UWORD code = 0;
        // True means the key finished the edit, and code is what string_key wants reported.
        // Otherwise editing goes on and the window sees nothing.
        if (string_key(st.string_window, g, event, code)) {
            // The key's qualifiers go with the GADGETUP: a field ended with
            // Shift held means something else to its window.
            end_string_editing(true, code, event.ie_Qualifier);
            return;
        }
        return;  // an active string gadget takes all keys
    }
    Window* window = st.active;
    if (!window || window_blocked(window))
        return;
    char c = 0;
    // Mapped from a copy without the command keys, so the shortcut is compared by its plain
    // character. The original event keeps its qualifiers for the messages below. A shortcut that
    // no menu item accepts carries on as an ordinary key.
    keymap::InputEvent plain = event;
    plain.ie_Qualifier &= static_cast<UWORD>(~kCommandQualifiers);
    const bool maps = keymap::MapRawKey(&plain, &c, 1, nullptr) == 1;
    if ((event.ie_Qualifier & kCommandQualifiers) && maps && menu_command_key(window, static_cast<UBYTE>(c)))
        return;
    // Only a key that maps to exactly one character can be a VANILLAKEY; others fall through to
    // RAWKEY even when the window asked for VANILLAKEY.
    if ((window->IDCMPFlags & IDCMP_VANILLAKEY) && keymap::MapRawKey(&event, &c, 1, nullptr) == 1) {
        post_message(window, IDCMP_VANILLAKEY, static_cast<UBYTE>(c), event.ie_Qualifier, nullptr);
        return;
    }
    post_message(window, IDCMP_RAWKEY, event.ie_Code, event.ie_Qualifier, nullptr);
}

}  // namespace

// Takes one event from a back end through to its messages. The display lock is held throughout,
// gadget hooks included, so a hook must not wait for another task that needs it.
void feed_input(InputEvent event)
{
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    free_replied_messages();
    devices::TimeVal now;
    devices::GetSysTime(&now);
    // Any time the back end supplied is overwritten; event is a private copy, so the caller's is
    // untouched.
    event.ie_Secs = now.tv_secs;
    event.ie_Micros = now.tv_micro;
    switch (event.ie_Class) {
    case keymap::IECLASS_RAWMOUSE: {
        // Stored before the dispatch because the handlers take the pointer from the shared state,
        // not from the event.
        st.mouse_x = event.ie_X;
        st.mouse_y = event.ie_Y;
        update_mouse_fields();
        const UWORD code = event.ie_Code;
        if (code == keymap::IECODE_LBUTTON) {
            st.buttons |= keymap::IEQUALIFIER_LEFTBUTTON;
            left_down();
        } else if (code == (keymap::IECODE_LBUTTON | keymap::IECODE_UP_PREFIX)) {
            st.buttons &= static_cast<UWORD>(~keymap::IEQUALIFIER_LEFTBUTTON);
            left_up(event);
        } else if (code == keymap::IECODE_RBUTTON) {
            st.buttons |= keymap::IEQUALIFIER_RBUTTON;
            right_button(true);
        } else if (code == (keymap::IECODE_RBUTTON | keymap::IECODE_UP_PREFIX)) {
            st.buttons &= static_cast<UWORD>(~keymap::IEQUALIFIER_RBUTTON);
            right_button(false);
        } else {
            // A mouse event with any code not matched above is treated as a move.
            mouse_moved(event);
        }
        break;
    }
    case keymap::IECLASS_RAWKEY:
        key(event);
        break;
    case keymap::IECLASS_TIMER:
        // Only the active window is sent ticks, though ticks_wanted looks at every window.
        if (st.active)
            post_message(st.active, IDCMP_INTUITICKS, 0, 0, nullptr);
        break;
    case keymap::IECLASS_DISKINSERTED:
    case keymap::IECLASS_DISKREMOVED: {
        const ULONG cls =
            event.ie_Class == keymap::IECLASS_DISKINSERTED ? IDCMP_DISKINSERTED : IDCMP_DISKREMOVED;
        for (const auto& w : st.windows)
            post_message(w.get(), cls, 0, 0, nullptr);
        break;
    }
    default:
        break;
    }
}

// Only asks: the window stays open until its owner reacts to the message. With no active window
// the request is dropped.
void post_close_request()
{
    display::DisplayLock lock(display::display_mutex());
    if (Window* window = state().active)
        post_message(window, IDCMP_CLOSEWINDOW, 0, 0, nullptr);
}

// One window with the flag is enough, active or not. The answer can change when windows open,
// close or alter their flags, so it should be asked again rather than stored.
bool ticks_wanted()
{
    display::DisplayLock lock(display::display_mutex());
    for (const auto& w : state().windows)
        if (w->IDCMPFlags & IDCMP_INTUITICKS)
            return true;
    return false;
}

}  // namespace intuition
