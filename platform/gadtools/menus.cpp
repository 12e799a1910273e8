// Menus from NewMenu tables: the records intuition shows, laid out in the
// screen's font. One strip can be shared by every window.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "platform/diskfont/diskfont.h"
#include "platform/gadtools/gadtools.h"

namespace gadtools {

namespace {

using namespace intuition;

// Builds linked menus from a flat NewMenu table, places them for a screen and font, and frees them
// as one unit. CreateMenusA fills a Strip whose deques keep the addresses of earlier records valid
// as more are added, which the NextMenu, NextItem and ItemFill pointers depend on. The strip is
// then filed under its first Menu, the pointer the caller holds. LayoutMenusA comes next, since
// positions and sizes are not set before it, and FreeMenus ends the life of all the records
// together.
struct Strip {
    std::deque<Menu> menus;
    std::deque<MenuItem> items;
    std::deque<IntuiText> texts;
};

// The map owns the strips. A function static is built on first use, so it does not depend on the
// order in which files are initialised.
std::map<Menu*, std::unique_ptr<Strip>>& strips()  // guarded by the display lock
{
    static std::map<Menu*, std::unique_ptr<Strip>> all;
    return all;
}

constexpr WORD kTitleGap = 8;
constexpr WORD kBarItemHeight = 6;

}  // namespace

// The table must end with an NM_END entry. Label pointers are stored as they are, so the strings
// have to outlive the menus. On a null return the half-built strip is released by its unique_ptr.
Menu* CreateMenusA(const NewMenu* newMenu, const TagItem* /*tags*/)
{
    if (!newMenu)
        return nullptr;
    auto strip = std::make_unique<Strip>();
    Menu* menu = nullptr;
    MenuItem* last_item = nullptr;
    for (const NewMenu* nm = newMenu; nm->nm_Type != NM_END; ++nm) {
        if (nm->nm_Type == NM_TITLE) {
            Menu& m = strip->menus.emplace_back();
            m.MenuName = nm->nm_Label;
            m.Flags = (nm->nm_Flags & NM_MENUDISABLED) ? 0 : MENUENABLED;
            m.UserData = nm->nm_UserData;
            if (menu)
                menu->NextMenu = &m;
            menu = &m;
            // Makes the next item start this menu's own list instead of being chained to the
            // previous menu's last item.
            last_item = nullptr;
        } else if (nm->nm_Type == NM_ITEM) {
            if (!menu)
                return nullptr;  // an item before any title
            MenuItem& item = strip->items.emplace_back();
            item.UserData = nm->nm_UserData;
            item.MutualExclude = nm->nm_MutualExclude;
            // Compares the pointer, not the text: NM_BARLABEL is a marker value. A bar gets no
            // IntuiText and no enabled flag, and LayoutMenusA must not measure its text.
            if (nm->nm_Label == NM_BARLABEL) {
                item.bar = true;
            } else {
                IntuiText& text = strip->texts.emplace_back();
                text.IText = nm->nm_Label;
                item.ItemFill = &text;
                item.Flags = static_cast<UWORD>(ITEMTEXT | HIGHCOMP | ((nm->nm_Flags & NM_ITEMDISABLED) ? 0 : ITEMENABLED));
                // Just the first character of the string becomes the command key; an empty string
                // counts as none.
                if (nm->nm_CommKey && nm->nm_CommKey[0]) {
                    item.Flags |= COMMSEQ;
                    item.Command = static_cast<exec::BYTE>(nm->nm_CommKey[0]);
                }
            }
            if (last_item)
                last_item->NextItem = &item;
            else
                menu->FirstItem = &item;
            last_item = &item;
        }
        // Sub-items are not used by the program.
    }
    if (strip->menus.empty())
        return nullptr;
    // Taken before the move. Moving the unique_ptr leaves the Strip where it is, so the address
    // stays valid as key and result.
    Menu* first = &strip->menus.front();
    display::DisplayLock lock(display::display_mutex());
    strips()[first] = std::move(strip);
    return first;
}

BOOL LayoutMenusA(Menu* menu, APTR visualInfo, const TagItem* tags)
{
    auto* vi = static_cast<VisualInfo*>(visualInfo);
    if (!menu || !vi || !vi->screen)
        return exec::FALSE;
    display::DisplayLock lock(display::display_mutex());
    graphics::TextFont* font = vi->font;
    // A font asked for by tag replaces the one from the visual info; if it cannot be opened, the
    // latter stays in use.
    if (const auto* attr = reinterpret_cast<const graphics::TextAttr*>(exec::GetTagData(GTMN_TextAttr, 0, tags)))
        if (graphics::TextFont* f = diskfont::OpenDiskFont(attr))
            font = f;
    if (!font)
        return exec::FALSE;
    // This RastPort has no bitmap set here and serves to measure text.
    graphics::RastPort rp;
    graphics::SetFont(&rp, font);
    const UWORD* pens = vi->draw_info->dri_Pens;
    const WORD item_height = static_cast<WORD>(font->tf_YSize + 2);
    // Titles run from left to right: with texts of 40 and 32 pixels the first menu is at 4 with
    // width 48, and the second at 4 + 48 + 8 = 60.
    WORD x = 4;
    for (Menu* m = menu; m; m = m->NextMenu) {
        const WORD title = static_cast<WORD>(
            m->MenuName ? graphics::TextLength(&rp, m->MenuName, static_cast<ULONG>(std::strlen(m->MenuName))) : 0);
        m->LeftEdge = x;
        m->TopEdge = 0;
        m->Width = static_cast<WORD>(title + 8);
        m->Height = static_cast<WORD>(vi->screen->BarHeight);
        x = static_cast<WORD>(x + m->Width + kTitleGap);
        // Starting from the title's width keeps the item box at least as wide as its title.
        WORD width = m->Width;
        for (MenuItem* item = m->FirstItem; item; item = item->NextItem) {
            if (item->bar)
                continue;
            const auto* text = static_cast<const IntuiText*>(item->ItemFill);
            WORD w = static_cast<WORD>(
                graphics::TextLength(&rp, text->IText, static_cast<ULONG>(std::strlen(text->IText))) + 8);
            // Leaves space at the right for the command key: 32 more pixels with a font 8 wide.
            if (item->Flags & COMMSEQ)
                w = static_cast<WORD>(w + 3 * font->tf_XSize + 8);
            width = std::max(width, w);
        }
        // With a font 8 high, an item, a bar and an item get the tops 2, 12 and 18. y ends at 28,
        // which makes the box 30 high.
        WORD y = 2;
        for (MenuItem* item = m->FirstItem; item; item = item->NextItem) {
            item->LeftEdge = 2;
            item->TopEdge = y;
            item->Width = width;
            item->Height = item->bar ? kBarItemHeight : item_height;
            if (auto* text = static_cast<IntuiText*>(item->ItemFill)) {
                text->LeftEdge = 2;
                text->TopEdge = 1;
                text->FrontPen = static_cast<UBYTE>(pens[BARDETAILPEN]);
                text->BackPen = static_cast<UBYTE>(pens[BARBLOCKPEN]);
                text->DrawMode = graphics::JAM1;
            }
            y = static_cast<WORD>(y + item->Height);
        }
        m->item_width = static_cast<WORD>(width + 4);
        m->item_height = static_cast<WORD>(y + 2);
        // A title without items gets an empty box, which also exempts it from the shift below.
        if (!m->FirstItem)
            m->item_width = m->item_height = 0;
        // Keep the box on the screen.
        if (m->LeftEdge + m->item_width > vi->screen->Width && m->item_width > 0)
            m->LeftEdge = static_cast<WORD>(std::max(0, vi->screen->Width - m->item_width));
    }
    return exec::TRUE;
}

void FreeMenus(Menu* menu)
{
    if (!menu)
        return;
    display::DisplayLock lock(display::display_mutex());
    // The key is the first menu, as returned by CreateMenusA; another pointer erases nothing. The
    // strip's menus, items and texts go with it, so no window may still use them.
    strips().erase(menu);
}

}  // namespace gadtools
