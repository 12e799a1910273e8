// Windows: each has its own backing bitmap, so moving, raising or scrolling
// never damages another. Also the IDCMP messages and the blocking requester.
#include <algorithm>
#include <cstring>

#include "platform/devices/timer.h"
#include "platform/display/display.h"
#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Keeps the open windows in one front-to-back list shared by all screens, which owns them, and
// carries out opening, closing, moving, sizing, ordering and activation on it. After a change of
// the list, link_windows must rebuild the chains that the screens expose. Changes of geometry pass
// through resize_window, which redraws and reports them. Messages go from post_message to the
// window's port and come back through the shared reply port, where free_replied_messages deletes
// them. Several functions take the display lock and call others that take it too, so the mutex
// must allow nested locking by one thread.
const char* kUnchanged = reinterpret_cast<const char*>(-1);

// Moves the window out of the list and hands its ownership to the caller, who must insert it again
// or let it be destroyed. Only addresses are compared; an unknown window gives null. The screen's
// chain still names the window until link_windows runs.
std::unique_ptr<Window> take_window(Window* window)
{
    auto& windows = state().windows;
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == window; });
    if (it == windows.end())
        return nullptr;
    std::unique_ptr<Window> owned = std::move(*it);
    windows.erase(it);
    return owned;
}

// Compares addresses without reading through the pointer, so it can be asked about a window that
// has already been closed.
bool is_open(const Window* window)
{
    for (const auto& w : state().windows)
        if (w.get() == window)
            return true;
    return false;
}

// Backdrop windows stay behind the others of their screen.
void insert_in_depth_order(std::unique_ptr<Window> window, bool front)
{
    auto& windows = state().windows;
    const bool backdrop = (window->Flags & WFLG_BACKDROP) != 0;
    if (backdrop) {
        // The end of the list is the very back, and a backdrop window goes there whatever front
        // says.
        windows.push_back(std::move(window));
    } else if (front) {
        windows.insert(windows.begin(), std::move(window));
    } else {
        // The place just before the first backdrop window, or the end of the list when there is
        // none.
        auto it = std::find_if(windows.begin(), windows.end(),
                               [](const auto& w) { return (w->Flags & WFLG_BACKDROP) != 0; });
        windows.insert(it, std::move(window));
    }
}

// Rebuilds each screen's FirstWindow and NextWindow chain from the list, in the same depth order.
// With A and C on one screen and B, between them, on another, the first chain is A, C and the
// second is B alone.
void link_windows()
{
    for (const auto& screen : state().screens) {
        Window* previous = nullptr;
        screen->FirstWindow = nullptr;
        for (const auto& w : state().windows) {
            if (w->WScreen != screen.get())
                continue;
            if (previous)
                previous->NextWindow = w.get();
            else
                screen->FirstWindow = w.get();
            // Ends the chain here for now; the next window of the same screen, if there is one,
            // overwrites it. This also clears links left from an earlier order.
            w->NextWindow = nullptr;
            previous = w.get();
        }
    }
}

// Gives the window a bitmap of its present Width and Height, so these must be set first. When the
// allocation fails, the old bitmap and all pointers to it stay as they were.
bool make_bitmap(Window* window)
{
    Screen* screen = window->WScreen;
    std::unique_ptr<graphics::BitMap> bitmap(graphics::AllocBitMap(
        static_cast<ULONG>(std::max<WORD>(window->Width, 1)), static_cast<ULONG>(std::max<WORD>(window->Height, 1)),
        screen->bitmap->Depth, 0, screen->bitmap.get()));
    if (!bitmap)
        return false;
    bitmap->shown = true;
    if (window->bitmap) {
        // Keep what can be kept; the rest is the backfill's.
        const LONG w = std::min(window->bitmap->width, bitmap->width);
        const LONG h = std::min(window->bitmap->height, bitmap->height);
        // Copied row by row because the two bitmaps may differ in width. Going from 100 x 50 to 80
        // x 60 keeps 80 pixels in each of 50 rows.
        for (LONG y = 0; y < h; ++y)
            std::copy_n(&window->bitmap->pixels[static_cast<std::size_t>(y) * window->bitmap->width], w,
                        &bitmap->pixels[static_cast<std::size_t>(y) * bitmap->width]);
    }
    // This destroys the old bitmap, so the RastPort must be pointed at the new one straight away.
    // The layer's bounds are inclusive: a width of 80 gives 0 to 79.
    window->bitmap = std::move(bitmap);
    window->rastport.BitMap = window->bitmap.get();
    window->layer.bounds = {0, 0, static_cast<WORD>(window->Width - 1), static_cast<WORD>(window->Height - 1)};
    return true;
}

// Fills with the backfill the strip from x0 to the inner right edge and the strip from y0 to the
// inner bottom edge. Passing 0, 0 covers the whole inside, since both starts are raised to the
// borders. A strip that would be empty is skipped.
void erase_inner(Window* window, LONG x0, LONG y0)
{
    const LONG x1 = window->Width - 1 - window->BorderRight;
    const LONG y1 = window->Height - 1 - window->BorderBottom;
    const LONG left = std::max<LONG>(x0, window->BorderLeft);
    const LONG top = std::max<LONG>(y0, window->BorderTop);
    if (left <= x1)
        graphics::EraseRect(window->RPort, left, window->BorderTop, x1, y1);
    if (top <= y1)
        graphics::EraseRect(window->RPort, window->BorderLeft, top, x1, y1);
}

}  // namespace

// --- messages ---

void free_replied_messages()
{
    IntuitionState& st = state();
    while (exec::Message* m = exec::GetMsg(&st.reply_port)) {
        // The cast back works because ExecMessage is the part post_message hands to the port. The
        // unique_ptr then frees the message at the end of each turn.
        std::unique_ptr<IntuiMessage> message(reinterpret_cast<IntuiMessage*>(m));
        // A replied tick allows the next one. The window may have closed while the message was
        // out, hence the check before it is touched.
        if (message->Class == IDCMP_INTUITICKS && is_open(message->IDCMPWindow))
            message->IDCMPWindow->ticks_pending = false;
    }
}

// Deletes messages the program has not fetched yet. Those it has already taken are not in this
// port and are freed once they are replied to.
void drop_queued_messages(Window* window)
{
    if (!window->UserPort)
        return;
    while (exec::Message* m = exec::GetMsg(window->UserPort))
        delete reinterpret_cast<IntuiMessage*>(m);
}

void post_message(Window* window, ULONG cls, UWORD code, UWORD qualifier, APTR address)
{
    IntuitionState& st = state();
    // Runs before the filters, so replied messages are collected even when this one is not sent,
    // and a tick that has just been answered no longer blocks the next.
    free_replied_messages();
    if (!window || !(window->IDCMPFlags & cls) || !window->UserPort)
        return;
    if (cls == IDCMP_INTUITICKS) {
        // At most one tick is under way per window; a slow program does not find a pile of them in
        // its port.
        if (window->ticks_pending)
            return;
        window->ticks_pending = true;
    }
    auto message = std::make_unique<IntuiMessage>();
    message->ExecMessage.mn_ReplyPort = &st.reply_port;
    message->ExecMessage.mn_Length = sizeof(IntuiMessage);
    message->Class = cls;
    message->Code = code;
    const bool mouse = cls == IDCMP_MOUSEBUTTONS || cls == IDCMP_MOUSEMOVE;
    // The held mouse buttons are added to every message, mouseKeys only to button and move
    // messages.
    message->Qualifier = static_cast<UWORD>(qualifier | st.buttons | (mouse ? st.mouseKeys : 0));
    message->IAddress = address;
    // Relative to the window's corner: the mouse at 150 with LeftEdge 100 gives 50. It is negative
    // when the mouse is left of the window.
    message->MouseX = static_cast<WORD>(st.mouse_x - window->LeftEdge);
    message->MouseY = static_cast<WORD>(st.mouse_y - window->TopEdge);
    CurrentTime(&message->Seconds, &message->Micros);
    message->IDCMPWindow = window;
    // Ownership leaves the unique_ptr here. The message lives on in the port, then with the
    // program, until its reply brings it to reply_port.
    exec::PutMsg(window->UserPort, &message.release()->ExecMessage);
}

void CurrentTime(ULONG* seconds, ULONG* micros)
{
    devices::TimeVal now;
    devices::GetSysTime(&now);
    *seconds = now.tv_secs;
    *micros = now.tv_micro;
}

BOOL DoubleClick(ULONG startSecs, ULONG startMicros, ULONG currentSecs, ULONG currentMicros)
{
    // Computed in 64 bits, because seconds times a million does not fit in a ULONG of 32 bits.
    // From 10 s 900000 to 11 s 100000 makes 200000 microseconds.
    const std::int64_t start = std::int64_t{startSecs} * 1000000 + startMicros;
    const std::int64_t now = std::int64_t{currentSecs} * 1000000 + currentMicros;
    // The limit itself still counts as a double click; a second click stamped earlier than the
    // first does not.
    return (now >= start && now - start <= kDoubleClickMicros) ? exec::TRUE : exec::FALSE;
}

// --- opening and closing ---

Window* OpenWindowTagList(const void* /*newWindow*/, const TagItem* tags)
{
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    auto window = std::make_unique<Window>();
    // Stays valid after the unique_ptr has been moved into the list, since the window itself does
    // not move.
    Window* w = window.get();

    // The screen is looked for in order: a custom screen, a public screen by pointer, a public
    // screen by name and, if WA_PubScreenFallBack is set, the one LockPubScreen gives for no name.
    Screen* screen = reinterpret_cast<Screen*>(exec::GetTagData(WA_CustomScreen, 0, tags));
    if (!screen)
        screen = reinterpret_cast<Screen*>(exec::GetTagData(WA_PubScreen, 0, tags));
    // Holds a screen only if it was locked here; every later way out passes it to UnlockPubScreen.
    Screen* locked = nullptr;
    if (!screen) {
        const char* name = reinterpret_cast<const char*>(exec::GetTagData(WA_PubScreenName, 0, tags));
        locked = LockPubScreen(name);
        if (!locked && exec::GetTagData(WA_PubScreenFallBack, 0, tags))
            locked = LockPubScreen(nullptr);
        screen = locked;
    }
    if (!screen)
        return nullptr;
    w->WScreen = screen;

    ULONG flags = static_cast<ULONG>(exec::GetTagData(WA_Flags, 0, tags));
    // A tag that is present sets or clears its bit on top of WA_Flags; one that is absent leaves
    // the bit as WA_Flags had it.
    auto flag = [&](Tag tag, ULONG bit) {
        if (const TagItem* item = exec::FindTagItem(tag, tags))
            flags = item->ti_Data ? (flags | bit) : (flags & ~bit);
    };
    flag(WA_SizeGadget, WFLG_SIZEGADGET);
    flag(WA_DragBar, WFLG_DRAGBAR);
    flag(WA_DepthGadget, WFLG_DEPTHGADGET);
    flag(WA_CloseGadget, WFLG_CLOSEGADGET);
    flag(WA_SizeBRight, WFLG_SIZEBRIGHT);
    flag(WA_SizeBBottom, WFLG_SIZEBBOTTOM);
    flag(WA_Backdrop, WFLG_BACKDROP);
    flag(WA_ReportMouse, WFLG_REPORTMOUSE);
    flag(WA_Borderless, WFLG_BORDERLESS);
    flag(WA_Activate, WFLG_ACTIVATE);
    flag(WA_RMBTrap, WFLG_RMBTRAP);
    flag(WA_NoCareRefresh, WFLG_NOCAREREFRESH);
    flag(WA_SimpleRefresh, WFLG_SIMPLE_REFRESH);
    flag(WA_NewLookMenus, WFLG_NEWLOOKMENUS);
    flag(WA_GimmeZeroZero, WFLG_GIMMEZEROZERO);
    if (exec::GetTagData(WA_SmartRefresh, 0, tags))
        flags &= ~WFLG_SIMPLE_REFRESH;
    // The active bit belongs to set_active and is not accepted from the caller, as it would
    // disagree with st.active.
    w->Flags = flags & ~WFLG_WINDOWACTIVE;
    if (const auto* zoom = reinterpret_cast<const WORD*>(exec::GetTagData(WA_Zoom, 0, tags))) {
        std::copy_n(zoom, 4, w->zoom);
        w->has_zoom = true;
        w->Flags |= WFLG_HASZOOM;
    }
    w->snapshot_gadget = (exec::GetTagData(WA_ExtraTitlebarGadgets, 0, tags) & ETG_SNAPSHOT) != 0;
    // The text is copied and Title points at the copy, so the caller's string need not outlive
    // this call.
    if (const char* title = reinterpret_cast<const char*>(exec::GetTagData(WA_Title, 0, tags))) {
        w->title = title;
        w->has_title = true;
        w->Title = w->title.c_str();
    }
    if (const char* title = reinterpret_cast<const char*>(exec::GetTagData(WA_ScreenTitle, 0, tags))) {
        w->screen_title = title;
        w->has_screen_title = true;
        w->ScreenTitle = w->screen_title.c_str();
    }
    // Must come before the size is worked out, because the inner width and height below are
    // converted with these borders.
    compute_borders(w);

    LONG left = static_cast<LONG>(exec::GetTagData(WA_Left, 0, tags));
    LONG top = static_cast<LONG>(exec::GetTagData(WA_Top, 0, tags));
    // Without a width the window reaches from its left edge to the right edge of the screen; the
    // height works the same way.
    LONG width = static_cast<LONG>(exec::GetTagData(WA_Width, static_cast<IPTR>(screen->Width - left), tags));
    LONG height = static_cast<LONG>(exec::GetTagData(WA_Height, static_cast<IPTR>(screen->Height - top), tags));
    if (const TagItem* inner = exec::FindTagItem(WA_InnerWidth, tags))
        width = static_cast<LONG>(inner->ti_Data) + w->BorderLeft + w->BorderRight;
    if (const TagItem* inner = exec::FindTagItem(WA_InnerHeight, tags))
        height = static_cast<LONG>(inner->ti_Data) + w->BorderTop + w->BorderBottom;
    // The size is limited first, so that the upper limits for left and top cannot fall below 0. On
    // a screen 640 wide, left 600 with width 200 becomes left 440.
    width = std::clamp<LONG>(width, 1, screen->Width);
    height = std::clamp<LONG>(height, 1, screen->Height);
    left = std::clamp<LONG>(left, 0, screen->Width - width);
    top = std::clamp<LONG>(top, 0, screen->Height - height);
    w->LeftEdge = static_cast<WORD>(left);
    w->TopEdge = static_cast<WORD>(top);
    w->Width = static_cast<WORD>(width);
    w->Height = static_cast<WORD>(height);
    w->MinWidth = static_cast<WORD>(exec::GetTagData(WA_MinWidth, static_cast<IPTR>(width), tags));
    w->MinHeight = static_cast<WORD>(exec::GetTagData(WA_MinHeight, static_cast<IPTR>(height), tags));
    w->MaxWidth = static_cast<UWORD>(exec::GetTagData(WA_MaxWidth, static_cast<IPTR>(width), tags));
    w->MaxHeight = static_cast<UWORD>(exec::GetTagData(WA_MaxHeight, static_cast<IPTR>(height), tags));

    // The layer, the RastPort and the window point at each other inside one object, so a Window
    // must keep its address for life; the list therefore holds pointers.
    w->layer.rp = &w->rastport;
    w->layer.Window = w;
    w->layer.BackFill = reinterpret_cast<graphics::Hook*>(exec::GetTagData(WA_BackFill, 0, tags));
    w->rastport.Layer = &w->layer;
    w->RPort = &w->rastport;
    w->WLayer = &w->layer;
    // Up to here the window is in no list, so returning destroys it and leaves nothing to undo but
    // the screen lock.
    if (!make_bitmap(w)) {
        UnlockPubScreen(nullptr, locked);
        return nullptr;
    }
    graphics::SetFont(w->RPort, screen->font);
    w->IFont = screen->font;

    const ULONG idcmp = static_cast<ULONG>(exec::GetTagData(WA_IDCMP, 0, tags));
    // This call's own update_ticks cannot see the window yet, as it is not in the list; that is
    // why update_ticks runs again at the end.
    if (idcmp && !ModifyIDCMP(w, idcmp)) {
        UnlockPubScreen(nullptr, locked);
        return nullptr;
    }
    w->WindowPort = &st.reply_port;

    erase_inner(w, 0, 0);
    insert_in_depth_order(std::move(window), true);
    link_windows();
    draw_window_frame(w);
    // Added after the frame has been drawn, so that the gadgets are painted over it and not under
    // it.
    if (auto* gadgets = reinterpret_cast<Gadget*>(exec::GetTagData(WA_Gadgets, 0, tags))) {
        AddGList(w, gadgets, 0xFFFF, -1, nullptr);
        RefreshGList(gadgets, w, nullptr, -1);
    }
    if (w->Flags & WFLG_ACTIVATE)
        set_active(w);
    UnlockPubScreen(nullptr, locked);
    update_ticks();
    display::display_changed();
    return w;
}

void CloseWindow(Window* window)
{
    if (!window)
        return;
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    // The menu is ended while its window still exists and is still in the list.
    if (st.menu.open && st.menu.window == window)
        menu_end();
    const bool was_active = st.active == window;
    // Cleared now so that the set_active further down has no old window to redraw or notify: this
    // one is gone by then.
    if (was_active)
        st.active = nullptr;
    std::erase(st.activated, window);
    if (st.gadget_window == window) {
        st.gadget = nullptr;
        st.gadget_window = nullptr;
    }
    if (st.string_window == window) {
        // The editing is dropped without drawing or GADGETUP; the typed text is already in the
        // gadget's buffer.
        st.string_gadget = nullptr;
        st.string_window = nullptr;
    }
    if (st.sys_window == window) {
        st.sys_window = nullptr;
        st.sys = SysGadget::None;
    }
    // From here the window is out of the list but lives until owned goes at the end of the
    // function, so its port can still be used.
    std::unique_ptr<Window> owned = take_window(window);
    if (!owned)
        return;
    // The window has already left the list, so a tick replied for it is freed without touching its
    // ticks_pending.
    free_replied_messages();
    drop_queued_messages(window);
    // Only a port made by ModifyIDCMP is deleted. Its queue has to be emptied first, or the
    // messages in it would be lost.
    if (window->own_port)
        exec::DeleteMsgPort(window->UserPort);
    link_windows();
    // The activation goes back to the window that had it before, as it does
    // when a requester closes over its parent: keys typed next reach it.
    if (was_active && !st.activated.empty())
        set_active(st.activated.back());
    update_ticks();
    display::display_changed();
}

// The port follows the flags: the first non-zero flags create one if the window has none, and zero
// flags delete it, with its queued messages, if it was created here. When no port can be made the
// old flags stay and FALSE is returned.
BOOL ModifyIDCMP(Window* window, ULONG flags)
{
    display::DisplayLock lock(display::display_mutex());
    if (flags && !window->UserPort) {
        window->UserPort = exec::CreateMsgPort();
        if (!window->UserPort)
            return exec::FALSE;
        window->own_port = true;
    } else if (!flags && window->UserPort && window->own_port) {
        drop_queued_messages(window);
        exec::DeleteMsgPort(window->UserPort);
        window->UserPort = nullptr;
        window->own_port = false;
    }
    window->IDCMPFlags = flags;
    update_ticks();
    return exec::TRUE;
}

// Ticks run while at least one window in the list asks for them, so it must be called after a
// window comes, goes or changes its flags.
void update_ticks()
{
    bool wanted = false;
    for (const auto& w : state().windows)
        wanted = wanted || (w->IDCMPFlags & IDCMP_INTUITICKS) != 0;
    display::display_ticks(wanted);
}

// --- geometry ---

void resize_window(Window* window, LONG left, LONG top, LONG width, LONG height, bool always_changewindow)
{
    Screen* screen = window->WScreen;
    // The size is limited before the position, so that the range for left and top is never
    // reversed.
    width = std::clamp<LONG>(width, 1, screen->Width);
    height = std::clamp<LONG>(height, 1, screen->Height);
    left = std::clamp<LONG>(left, 0, screen->Width - width);
    top = std::clamp<LONG>(top, 0, screen->Height - height);
    // Compared after the limiting, so a request that the screen edge swallows counts as no change.
    // Moving by -10 from left 0 ends at 0 and sends nothing unless always_changewindow is set.
    const bool resized = width != window->Width || height != window->Height;
    const bool moved = left != window->LeftEdge || top != window->TopEdge;
    // Kept because the new size overwrites them, while erase_inner needs to know where the old
    // borders were.
    const WORD old_width = window->Width;
    const WORD old_height = window->Height;
    window->LeftEdge = static_cast<WORD>(left);
    window->TopEdge = static_cast<WORD>(top);
    if (resized) {
        // make_bitmap and erase_inner both read the size from the window, so it is stored before
        // they run.
        window->Width = static_cast<WORD>(width);
        window->Height = static_cast<WORD>(height);
        make_bitmap(window);
        // The old right and bottom borders now lie inside: they are the backfill's too.
        erase_inner(window, old_width - window->BorderRight - 0, old_height - window->BorderBottom - 0);
        draw_window_frame(window);
        render_gadget_list(window, window->FirstGadget, -1);
        post_message(window, IDCMP_NEWSIZE, 0, 0, nullptr);
        if (!(window->Flags & WFLG_NOCAREREFRESH))
            post_message(window, IDCMP_REFRESHWINDOW, 0, 0, nullptr);
    }
    if (resized || moved || always_changewindow)
        post_message(window, IDCMP_CHANGEWINDOW, 0, 0, nullptr);
    display::display_changed();
}

void ChangeWindowBox(Window* window, LONG left, LONG top, LONG width, LONG height)
{
    display::DisplayLock lock(display::display_mutex());
    resize_window(window, left, top, width, height, true);
}

void ZipWindow(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    // The present box, which becomes the zoom box, so the next call brings the window back.
    WORD other[4] = {window->LeftEdge, window->TopEdge, window->Width, window->Height};
    if (!window->has_zoom) {
        // Without a zoom box the other size is the smallest one.
        window->zoom[0] = window->LeftEdge;
        window->zoom[1] = window->TopEdge;
        window->zoom[2] = window->MinWidth;
        window->zoom[3] = window->MinHeight;
    }
    const WORD* box = window->zoom;
    // A negative left or top means "stay where you are"; the size is always taken from the box.
    const WORD left = box[0] < 0 ? window->LeftEdge : box[0];
    const WORD top = box[1] < 0 ? window->TopEdge : box[1];
    // A copy, because box points into window->zoom, which the next step overwrites. From 10, 20,
    // 300, 200 with the zoom box -1, -1, 100, 50 the window goes to 10, 20, 100, 50 and the zoom
    // box keeps the first four.
    const WORD saved[4] = {left, top, box[2], box[3]};
    std::copy_n(other, 4, window->zoom);
    window->has_zoom = true;
    window->Flags ^= WFLG_ZOOMED;
    resize_window(window, saved[0], saved[1], saved[2], saved[3], true);
    // resize_window asks for a refresh only when the size changes, so it is sent here when both
    // boxes have the same size.
    if (!(window->Flags & WFLG_NOCAREREFRESH) && saved[2] == other[2] && saved[3] == other[3])
        post_message(window, IDCMP_REFRESHWINDOW, 0, 0, nullptr);
}

// Stops at the screen's edges through resize_window, and sends IDCMP_CHANGEWINDOW only if the
// window really ended up elsewhere.
void MoveWindow(Window* window, LONG dx, LONG dy)
{
    display::DisplayLock lock(display::display_mutex());
    resize_window(window, window->LeftEdge + dx, window->TopEdge + dy, window->Width, window->Height, false);
}

// The left and top edges stay put unless the larger window would no longer fit, in which case
// resize_window shifts it back onto the screen.
void SizeWindow(Window* window, LONG dx, LONG dy)
{
    display::DisplayLock lock(display::display_mutex());
    resize_window(window, window->LeftEdge, window->TopEdge, window->Width + dx, window->Height + dy, false);
}

// Changes the depth only: activation is left alone and no message is sent. A window that is not in
// the list is ignored.
void WindowToFront(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    std::unique_ptr<Window> owned = take_window(window);
    if (!owned)
        return;
    insert_in_depth_order(std::move(owned), true);
    link_windows();
    display::display_changed();
}

void WindowToBack(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    std::unique_ptr<Window> owned = take_window(window);
    if (!owned)
        return;
    insert_in_depth_order(std::move(owned), false);
    // Behind the other front windows, but still before the backdrop ones.
    auto& windows = state().windows;
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == window; });
    auto backdrop = std::find_if(windows.begin(), windows.end(),
                                 [](const auto& w) { return (w->Flags & WFLG_BACKDROP) != 0; });
    if (!(window->Flags & WFLG_BACKDROP) && it != windows.end()) {
        std::unique_ptr<Window> moved = std::move(*it);
        windows.erase(it);
        // Looked up again because erase invalidates the iterators at and behind the removed place.
        backdrop = std::find_if(windows.begin(), windows.end(),
                                [](const auto& w) { return (w->Flags & WFLG_BACKDROP) != 0; });
        windows.insert(backdrop, std::move(moved));
    }
    link_windows();
    display::display_changed();
}

// Passing null leaves no window active. The order matters: the editing ends first, then the state
// changes, then the old window is drawn and told, then the new one.
void set_active(Window* window)
{
    IntuitionState& st = state();
    if (st.active == window)
        return;
    Window* old = st.active;
    // The string gadget of the window losing the activation stops editing without a GADGETUP, so
    // keys no longer reach it.
    if (st.string_gadget && st.string_window == old)
        end_string_editing(false, 0);
    st.active = window;
    if (window) {
        // Removed before it is appended, so each window is in the history once and the latest is
        // last: activating A, B, A gives B, A. CloseWindow picks its successor from the end.
        std::erase(st.activated, window);
        st.activated.push_back(window);
    }
    if (old) {
        old->Flags &= ~WFLG_WINDOWACTIVE;
        draw_window_frame(old);
        post_message(old, IDCMP_INACTIVEWINDOW, 0, 0, nullptr);
    }
    if (window) {
        window->Flags |= WFLG_WINDOWACTIVE;
        draw_window_frame(window);
        post_message(window, IDCMP_ACTIVEWINDOW, 0, 0, nullptr);
        Screen* screen = window->WScreen;
        screen->title = window->has_screen_title ? window->screen_title : screen->default_title;
        // Assigning the string may move its characters, so the public pointer is taken again each
        // time.
        screen->Title = screen->title.c_str();
        draw_screen_bar(screen);
    }
}

void ActivateWindow(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    // The caller may hold a window that has since been closed; such a pointer is ignored.
    if (is_open(window))
        set_active(window);
}

void SetWindowTitles(Window* window, CONST_STRPTR windowTitle, CONST_STRPTR screenTitle)
{
    display::DisplayLock lock(display::display_mutex());
    // Three cases for each title: kUnchanged leaves it, null removes it, and other text is copied
    // into the window.
    if (windowTitle != kUnchanged) {
        window->has_title = windowTitle != nullptr;
        window->title = windowTitle ? windowTitle : "";
        window->Title = windowTitle ? window->title.c_str() : nullptr;
        draw_window_frame(window);
    }
    if (screenTitle != kUnchanged) {
        window->has_screen_title = screenTitle != nullptr;
        window->screen_title = screenTitle ? screenTitle : "";
        window->ScreenTitle = screenTitle ? window->screen_title.c_str() : nullptr;
        // The screen bar shows the active window's text; for another window the new text is kept
        // until set_active shows it.
        if (state().active == window) {
            Screen* screen = window->WScreen;
            screen->title = window->has_screen_title ? window->screen_title : screen->default_title;
            screen->Title = screen->title.c_str();
            draw_screen_bar(screen);
        }
    }
}

void RefreshWindowFrame(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    draw_window_frame(window);
}

void ReportMouse(BOOL flag, Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    if (flag)
        window->Flags |= WFLG_REPORTMOUSE;
    else
        window->Flags &= ~WFLG_REPORTMOUSE;
}

// Only marks the window as being refreshed; it sets up no clipping, so drawing until EndRefresh is
// not limited to any region.
void BeginRefresh(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    window->Flags |= WFLG_WINDOWREFRESH;
}

void EndRefresh(Window* window, BOOL /*complete*/)
{
    display::DisplayLock lock(display::display_mutex());
    window->Flags &= ~WFLG_WINDOWREFRESH;
}

// --- requesters ---

void InitRequester(Requester* requester) { *requester = Requester{}; }

// Puts the requester on top of the window's stack, linked through OlderRequest. It is not copied,
// so the caller's structure must live until EndRequest. While ReqCount is above 0, window_blocked
// reports the window as blocked.
BOOL Request(Requester* requester, Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    if (!requester || !window)
        return exec::FALSE;
    requester->OlderRequest = window->FirstRequest;
    requester->RWindow = window;
    window->FirstRequest = requester;
    ++window->ReqCount;
    window->Flags |= WFLG_INREQUEST;
    IntuitionState& st = state();
    // Typing into a gadget under the requester stops here, without a GADGETUP.
    if (st.string_window == window)
        end_string_editing(false, 0);
    post_message(window, IDCMP_REQSET, 0, 0, nullptr);
    return exec::TRUE;
}

void EndRequest(Requester* requester, Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    // Walks the links rather than the requesters, so the newest and one further down are taken out
    // in the same way. The count drops only when the requester is found.
    for (Requester** link = &window->FirstRequest; *link; link = &(*link)->OlderRequest) {
        if (*link != requester)
            continue;
        *link = requester->OlderRequest;
        --window->ReqCount;
        break;
    }
    // The window stays in the request state while older requesters remain.
    if (window->ReqCount <= 0) {
        window->ReqCount = 0;
        window->Flags &= ~WFLG_INREQUEST;
    }
    post_message(window, IDCMP_REQCLEAR, 0, 0, nullptr);
}

bool window_blocked(const Window* window) { return window->ReqCount > 0; }

Window* window_at(Screen* screen, WORD x, WORD y)
{
    // The list runs front to back, so the first hit is the window seen at that point. The right
    // and bottom limits are exclusive: left 100 with width 50 covers 100 to 149.
    for (const auto& w : state().windows)
        if (w->WScreen == screen && x >= w->LeftEdge && x < w->LeftEdge + w->Width && y >= w->TopEdge &&
            y < w->TopEdge + w->Height)
            return w.get();
    return nullptr;
}

Window* active_window()
{
    display::DisplayLock lock(display::display_mutex());
    return state().active;
}

void reset_intuition()
{
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    // Emptied first, or each CloseWindow would activate the next window just before it is closed
    // too.
    st.activated.clear();
    // CloseWindow takes the front window out of the list each time, so the loop ends.
    while (!st.windows.empty())
        CloseWindow(st.windows.front().get());
    free_replied_messages();
    // Only after the windows, which point at their screens, and after link_windows has run for the
    // last of them.
    st.screens.clear();
    st.active = nullptr;
    st.mouse_x = st.mouse_y = 0;
    st.buttons = 0;
    st.menu = MenuState{};
    st.clip_width = st.clip_height = 0;
    st.beeps = 0;
}

}  // namespace intuition
