// Menus: the strip of a window, shown in the screen's bar while the right
// button is held; picks (several with the left button) come back as one
// MENUPICK whose items are chained through NextSelect.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/display/display.h"
#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Runs a menu session from button press to release: menu_begin opens it, menu_track follows the
// pointer, menu_select_click collects picks and menu_end sends the result. The session lives in
// state().menu, where menu and item are positions in linked lists and -1 means none. Titles are
// painted into the screen's bar bitmap, the open menu into a bitmap of its own that
// draw_menu_overlay copies over the frame. The menu_ functions take no lock themselves, so their
// callers must hold the display lock.
constexpr UWORD kMenuGhost[2] = {0x2222, 0x8888};

// An index of -1 only counts further down and matches nothing, so callers can pass the "none"
// state without a check. An index past the end gives null as well.
Menu* menu_at(Menu* strip, int index)
{
    for (Menu* m = strip; m; m = m->NextMenu, --index)
        if (index == 0)
            return m;
    return nullptr;
}

MenuItem* item_at(Menu* menu, int index)
{
    for (MenuItem* i = menu ? menu->FirstItem : nullptr; i; i = i->NextItem, --index)
        if (index == 0)
            return i;
    return nullptr;
}

// Drawing, picking and command keys all ask here, so a ghosted item can't be chosen either. A menu
// that is off disables all its items, whatever their own flags say.
bool item_enabled(const Menu* menu, const MenuItem* item)
{
    return menu && item && (menu->Flags & MENUENABLED) && (item->Flags & ITEMENABLED) && !item->bar;
}

void draw_bar(Screen* screen, Menu* strip, int current)
{
    graphics::RastPort rp;
    rp.BitMap = screen->bar.get();
    const UWORD* pens = screen->draw_info.pens;
    graphics::SetRast(&rp, pens[BARBLOCKPEN]);
    graphics::SetAPen(&rp, pens[BARTRIMPEN]);
    graphics::Move(&rp, 0, screen->BarHeight);
    graphics::Draw(&rp, screen->Width - 1, screen->BarHeight);
    if (!screen->font)
        return;
    graphics::SetFont(&rp, screen->font);
    int index = 0;
    for (Menu* m = strip; m; m = m->NextMenu, ++index) {
        const bool on = index == current;
        graphics::SetDrMd(&rp, graphics::JAM1);
        if (on) {
            graphics::SetAPen(&rp, pens[BARDETAILPEN]);
            graphics::RectFill(&rp, m->LeftEdge, 0, m->LeftEdge + m->Width - 1, screen->BarHeight - 1);
        }
        graphics::SetAPen(&rp, on ? pens[BARBLOCKPEN] : pens[BARDETAILPEN]);
        graphics::Move(&rp, m->LeftEdge + 4, 1 + screen->font->tf_Baseline);
        if (m->MenuName)
            graphics::Text(&rp, m->MenuName, static_cast<ULONG>(std::strlen(m->MenuName)));
        if (!(m->Flags & MENUENABLED)) {
            graphics::SetAPen(&rp, pens[BARBLOCKPEN]);
            // The title is drawn first, then dotted over with the background pen on one pixel in
            // four. The size 1 is a power of two: the pattern repeats every two rows. It is
            // cleared afterwards so that later fills come out solid.
            graphics::SetAfPt(&rp, kMenuGhost, 1);
            graphics::RectFill(&rp, m->LeftEdge, 0, m->LeftEdge + m->Width - 1, screen->BarHeight - 1);
            graphics::SetAfPt(&rp, nullptr, 0);
        }
    }
}

// Builds the open menu afresh for each change of highlight, so there is no old highlight to undo.
// A null menu, an empty size or a failed allocation leaves ms.box null, and then there is nothing
// to hit or show.
void draw_box(Screen* screen, Menu* menu, int current)
{
    MenuState& ms = state().menu;
    ms.box.reset();
    if (!menu || menu->item_width <= 0 || menu->item_height <= 0)
        return;
    ms.box.reset(graphics::AllocBitMap(static_cast<ULONG>(menu->item_width), static_cast<ULONG>(menu->item_height), 8,
                                       0, screen->bitmap.get()));
    if (!ms.box)
        return;
    ms.box_x = menu->LeftEdge;
    // The bar takes rows 0 to BarHeight, trim line included, so the box starts one row lower: at
    // row 11 for a BarHeight of 10.
    ms.box_y = static_cast<WORD>(screen->BarHeight + 1);
    graphics::RastPort rp;
    rp.BitMap = ms.box.get();
    graphics::SetFont(&rp, screen->font);
    const UWORD* pens = screen->draw_info.pens;
    graphics::SetRast(&rp, pens[BARBLOCKPEN]);
    graphics::SetAPen(&rp, pens[BARDETAILPEN]);
    graphics::Move(&rp, 0, 0);
    graphics::Draw(&rp, menu->item_width - 1, 0);
    graphics::Draw(&rp, menu->item_width - 1, menu->item_height - 1);
    graphics::Draw(&rp, 0, menu->item_height - 1);
    graphics::Draw(&rp, 0, 0);
    int index = 0;
    for (MenuItem* item = menu->FirstItem; item; item = item->NextItem, ++index) {
        const LONG x0 = item->LeftEdge;
        const LONG y0 = item->TopEdge;
        const LONG x1 = x0 + item->Width - 1;
        const LONG y1 = y0 + item->Height - 1;
        if (item->bar) {
            const LONG y = (y0 + y1) / 2;
            graphics::SetAPen(&rp, pens[SHADOWPEN]);
            graphics::Move(&rp, x0 + 2, y);
            graphics::Draw(&rp, x1 - 2, y);
            graphics::SetAPen(&rp, pens[SHINEPEN]);
            graphics::Move(&rp, x0 + 2, y + 1);
            graphics::Draw(&rp, x1 - 2, y + 1);
            continue;
        }
        if ((item->Flags & ITEMTEXT) && item->ItemFill)
            PrintIText(&rp, static_cast<const IntuiText*>(item->ItemFill), x0, y0);
        else if (item->ItemFill)
            DrawImage(&rp, static_cast<const Image*>(item->ItemFill), x0, y0);
        if ((item->Flags & COMMSEQ) && item->Command && rp.Font) {
            const char key[2] = {static_cast<char>(item->Command), 0};
            // Both marks are placed from the right edge. With x1 at 99 and a font 8 wide, the
            // letter starts at 89 and the box before it covers 79 to 86.
            const LONG kx = x1 - rp.Font->tf_XSize - 2;
            graphics::SetAPen(&rp, pens[BARDETAILPEN]);
            graphics::SetDrMd(&rp, graphics::JAM1);
            graphics::Move(&rp, kx, y0 + 1 + rp.Font->tf_Baseline);
            graphics::Text(&rp, key, 1);
            // The Amiga key: a small box before the letter.
            const LONG ax = kx - rp.Font->tf_XSize - 2;
            graphics::Move(&rp, ax, y0 + 1);
            graphics::Draw(&rp, ax + rp.Font->tf_XSize - 1, y0 + 1);
            graphics::Draw(&rp, ax + rp.Font->tf_XSize - 1, y0 + rp.Font->tf_YSize);
            graphics::Draw(&rp, ax, y0 + rp.Font->tf_YSize);
            graphics::Draw(&rp, ax, y0 + 1);
        }
        if (!item_enabled(menu, item)) {
            graphics::SetAPen(&rp, pens[BARBLOCKPEN]);
            graphics::SetDrMd(&rp, graphics::JAM1);
            graphics::SetAfPt(&rp, kMenuGhost, 1);
            graphics::RectFill(&rp, x0, y0, x1, y1);
            graphics::SetAfPt(&rp, nullptr, 0);
        } else if (index == current && (item->Flags & HIGHNONE) != HIGHNONE) {
            // HIGHNONE consists of both highlight bits, so the test compares the whole value.
            // COMPLEMENT inverts what is already there, so this has to follow the text and the key
            // marks.
            graphics::SetDrMd(&rp, graphics::COMPLEMENT);
            graphics::RectFill(&rp, x0, y0, x1, y1);
            graphics::SetDrMd(&rp, graphics::JAM1);
        }
    }
}

// An item has a single NextSelect, so its code may be stored once only. With A, B, A, menu_end
// would link A to B, B to A and then end A, and a reader would miss B.
void add_pick(UWORD code)
{
    auto& picks = state().menu.picks;
    if (std::find(picks.begin(), picks.end(), code) == picks.end())
        picks.push_back(code);
}

}  // namespace

void menu_begin(Window* window)
{
    IntuitionState& st = state();
    MenuState& ms = st.menu;
    ms.open = true;
    ms.window = window;
    ms.menu = -1;
    ms.item = -1;
    ms.picks.clear();
    window->Flags |= WFLG_MENUSTATE;
    draw_bar(window->WScreen, window->MenuStrip, -1);
    // open and window must be set by now, or menu_track returns at once. This call opens the menu
    // already under the pointer, before the mouse moves.
    menu_track(st.mouse_x, st.mouse_y);
    display::display_changed();
}

void menu_track(WORD x, WORD y)
{
    MenuState& ms = state().menu;
    if (!ms.open || !ms.window)
        return;
    Screen* screen = ms.window->WScreen;
    Menu* strip = ms.window->MenuStrip;
    if (y <= screen->BarHeight) {
        int index = 0;
        // Between two titles nothing matches, so the last menu stays open. The title already open
        // is skipped, which saves redrawing it for each small movement.
        for (Menu* m = strip; m; m = m->NextMenu, ++index)
            if (x >= m->LeftEdge && x < m->LeftEdge + m->Width && index != ms.menu) {
                ms.menu = index;
                ms.item = -1;
                draw_bar(screen, strip, index);
                draw_box(screen, m, -1);
                break;
            }
        if (ms.item != -1) {
            ms.item = -1;
            draw_box(screen, menu_at(strip, ms.menu), -1);
        }
        display::display_changed();
        return;
    }
    Menu* menu = menu_at(strip, ms.menu);
    int found = -1;
    if (menu && ms.box) {
        // Item positions are relative to the box. With the box at 40, 11, a pointer at 50, 25
        // becomes 10, 14, inside a wide item with TopEdge 10 and Height 10.
        const WORD bx = static_cast<WORD>(x - ms.box_x);
        const WORD by = static_cast<WORD>(y - ms.box_y);
        int index = 0;
        for (MenuItem* item = menu->FirstItem; item; item = item->NextItem, ++index)
            if (bx >= item->LeftEdge && bx < item->LeftEdge + item->Width && by >= item->TopEdge &&
                by < item->TopEdge + item->Height) {
                found = item->bar ? -1 : index;
                break;
            }
    }
    if (found != ms.item) {
        ms.item = found;
        draw_box(screen, menu, found);
        display::display_changed();
    }
}

void menu_select_click()
{
    MenuState& ms = state().menu;
    if (!ms.open)
        return;
    Menu* menu = menu_at(ms.window->MenuStrip, ms.menu);
    MenuItem* item = item_at(menu, ms.item);
    if (item_enabled(menu, item))
        add_pick(FULLMENUNUM(static_cast<UWORD>(ms.menu), static_cast<UWORD>(ms.item), NOSUB));
}

void menu_end()
{
    IntuitionState& st = state();
    MenuState& ms = st.menu;
    if (!ms.open)
        return;
    Window* window = ms.window;
    // Releasing the button over an item picks it. This must happen while the session is still
    // open, since menu_select_click returns otherwise.
    menu_select_click();
    std::vector<UWORD> picks = ms.picks;
    ms.open = false;
    ms.window = nullptr;
    ms.box.reset();
    ms.menu = ms.item = -1;
    window->Flags &= ~WFLG_MENUSTATE;
    // Picks A, B, C are linked A to B to C to MENUNULL. The links are written before the message
    // is posted, so its reader finds the chain complete.
    for (std::size_t i = 0; i < picks.size(); ++i)
        if (MenuItem* item = ItemAddress(window->MenuStrip, picks[i]))
            item->NextSelect = i + 1 < picks.size() ? picks[i + 1] : MENUNULL;
    draw_screen_bar(window->WScreen);
    post_message(window, IDCMP_MENUPICK, picks.empty() ? MENUNULL : picks.front(), 0, nullptr);
    display::display_changed();
}

bool menu_command_key(Window* window, UBYTE key)
{
    if (!window || !window->MenuStrip || !key)
        return false;
    UWORD menu_index = 0;
    for (Menu* menu = window->MenuStrip; menu; menu = menu->NextMenu, ++menu_index) {
        UWORD item_index = 0;
        for (MenuItem* item = menu->FirstItem; item; item = item->NextItem, ++item_index) {
            if (!(item->Flags & COMMSEQ) || !item->Command)
                continue;
            if (std::toupper(static_cast<UBYTE>(item->Command)) != std::toupper(key))
                continue;
            if (!item_enabled(menu, item))
                return true;  // the key belongs to the menu even while it is off
            // A link left from an earlier multiple pick would lead the reader on to items that
            // were not chosen now.
            item->NextSelect = MENUNULL;
            post_message(window, IDCMP_MENUPICK, FULLMENUNUM(menu_index, item_index, NOSUB), 0, nullptr);
            return true;
        }
    }
    return false;
}

// frame must hold Width times Height pixels, row by row. The box is clipped to the screen: at
// box_x 600 and a width of 640, only its first 40 columns are copied. The screen's own bitmap is
// not touched, so closing the menu has nothing to restore there.
void draw_menu_overlay(std::vector<graphics::Pixel>& frame, Screen* screen)
{
    MenuState& ms = state().menu;
    if (!ms.open || !ms.window || ms.window->WScreen != screen || !ms.box)
        return;
    const graphics::BitMap* box = ms.box.get();
    for (LONG y = 0; y < box->height; ++y) {
        const LONG sy = ms.box_y + y;
        if (sy < 0 || sy >= screen->Height)
            continue;
        for (LONG x = 0; x < box->width; ++x) {
            const LONG sx = ms.box_x + x;
            if (sx >= 0 && sx < screen->Width)
                frame[static_cast<std::size_t>(sy) * screen->Width + sx] =
                    box->pixels[static_cast<std::size_t>(y) * box->width + x];
        }
    }
}

BOOL SetMenuStrip(Window* window, Menu* menu)
{
    display::DisplayLock lock(display::display_mutex());
    window->MenuStrip = menu;
    return exec::TRUE;
}

void ClearMenuStrip(Window* window)
{
    display::DisplayLock lock(display::display_mutex());
    if (state().menu.open && state().menu.window == window) {
        // Ends the session as cancelled: with the picks and the item cleared, menu_end adds
        // nothing and posts MENUNULL. Otherwise the session would go on with a strip that is gone.
        state().menu.picks.clear();
        state().menu.item = -1;
        menu_end();
    }
    window->MenuStrip = nullptr;
}

BOOL ResetMenuStrip(Window* window, Menu* menu) { return SetMenuStrip(window, menu); }

MenuItem* ItemAddress(Menu* menuStrip, UWORD menuNumber)
{
    if (menuNumber == MENUNULL)
        return nullptr;
    Menu* menu = menu_at(menuStrip, MENUNUM(menuNumber));
    if (!menu || ITEMNUM(menuNumber) == NOITEM)
        return nullptr;
    MenuItem* item = item_at(menu, ITEMNUM(menuNumber));
    if (item && SUBNUM(menuNumber) != NOSUB) {
        // sub counts the steps left: 2 moves twice from the first subitem and stops on the third.
        // Running off the end leaves item null.
        int sub = SUBNUM(menuNumber);
        for (item = item->SubItem; item && sub > 0; item = item->NextItem)
            --sub;
    }
    return item;
}

void OnMenu(Window* window, UWORD menuNumber)
{
    display::DisplayLock lock(display::display_mutex());
    Menu* menu = menu_at(window->MenuStrip, MENUNUM(menuNumber));
    if (!menu)
        return;
    if (ITEMNUM(menuNumber) == NOITEM)
        menu->Flags |= MENUENABLED;
    else if (MenuItem* item = ItemAddress(window->MenuStrip, menuNumber))
        item->Flags |= ITEMENABLED;
}

void OffMenu(Window* window, UWORD menuNumber)
{
    display::DisplayLock lock(display::display_mutex());
    Menu* menu = menu_at(window->MenuStrip, MENUNUM(menuNumber));
    if (!menu)
        return;
    if (ITEMNUM(menuNumber) == NOITEM)
        menu->Flags &= ~MENUENABLED;
    else if (MenuItem* item = ItemAddress(window->MenuStrip, menuNumber))
        item->Flags &= ~ITEMENABLED;
}

}  // namespace intuition
