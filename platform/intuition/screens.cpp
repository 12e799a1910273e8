// Screens: the pen framebuffer, its colour map and pens, public names, the
// title bar, and our default screen that stands for "Workbench".
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/diskfont/diskfont.h"
#include "platform/display/display.h"
#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Keeps the screens in state().screens, which owns them, and hands out raw pointers.
// OpenScreenTagList sets up palette, pens, font and bitmaps in that order and adds the screen
// last; CloseScreen removes it once no window or public lock holds it. Whatever changes the order
// of the list must relink NextScreen. The pen calls near the end share a colour map's palette and
// use counts. draw_screen_bar takes the display lock while OpenScreenTagList already holds it, so
// the lock must admit the same thread again.
constexpr ULONG kDefaultColors[8] = {0x959595, 0x000000, 0xFFFFFF, 0x3B67A2,
                                     0x7B7B7B, 0xAFAFAF, 0xAA907C, 0xFFA997};
// Indexed by the DrawInfo pen numbers. The values stay within 0 to 3, so they also fit a screen
// with only four colours.
constexpr UWORD kDefaultPens[NUMDRIPENS] = {0, 1, 1, 2, 1, 3, 1, 0, 2, 1, 2, 1};
constexpr char kWorkbenchName[] = "Workbench";
constexpr char kTopaz[] = "topaz.font";

Screen* find_public(CONST_STRPTR name)
{
    for (const auto& s : state().screens)
        if (s->is_public && strcasecmp(s->name.c_str(), name) == 0)
            return s.get();
    return nullptr;
}

// Opened on demand by LockPubScreen. SA_Behind puts it last in the list, so it doesn't cover the
// screen in front. OpenScreenTagList doesn't set is_public, so the name and the public state are
// filled in here.
Screen* open_default_screen()
{
    IntuitionState& st = state();
    const TextAttr topaz{kTopaz, 8, 0, 0};
    Screen* screen = OpenScreenTags(nullptr, TagItem{SA_Width, static_cast<IPTR>(st.default_width)},
                                    TagItem{SA_Height, static_cast<IPTR>(st.default_height)},
                                    TagItem{SA_Depth, 8}, TagItem{SA_Title, reinterpret_cast<IPTR>("Workbench Screen")},
                                    TagItem{SA_Font, reinterpret_cast<IPTR>(&topaz)}, TagItem{SA_Behind, 1});
    if (!screen)
        return nullptr;
    screen->name = kWorkbenchName;
    screen->is_public = true;
    screen->is_default = true;
    screen->Flags = WBENCHSCREEN;
    return screen;
}

ULONG component(ULONG left_justified) { return left_justified >> 24; }

}  // namespace

IntuitionState::IntuitionState()
{
    reply_port.mp_Flags = exec::PA_IGNORE;
}

// The static is built on the first call, so it is ready for whichever code asks first, independent
// of the order in which files are initialised.
IntuitionState& state()
{
    static IntuitionState s;
    return s;
}

// The new screen belongs to the local unique_ptr until it is moved into the list at the end. A
// taken public name or a failed bitmap therefore returns null with the list unchanged.
Screen* OpenScreenTagList(const void* /*newScreen*/, const TagItem* tags)
{
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    auto screen = std::make_unique<Screen>();
    Screen* s = screen.get();
    // A missing tag reads as -1, and any size of zero or less falls back to the default.
    const LONG width = static_cast<LONG>(exec::GetTagData(SA_Width, static_cast<IPTR>(-1), tags));
    const LONG height = static_cast<LONG>(exec::GetTagData(SA_Height, static_cast<IPTR>(-1), tags));
    s->Width = static_cast<WORD>(width > 0 ? width : st.default_width);
    s->Height = static_cast<WORD>(height > 0 ? height : st.default_height);
    s->LeftEdge = static_cast<WORD>(exec::GetTagData(SA_Left, 0, tags));
    s->TopEdge = static_cast<WORD>(exec::GetTagData(SA_Top, 0, tags));
    if (const char* title = reinterpret_cast<const char*>(exec::GetTagData(SA_Title, 0, tags)))
        s->default_title = title;
    s->title = s->default_title;
    // Title and DefaultTitle point into the screen's own strings. Code that changes a string must
    // set its pointer again, because the text may move.
    s->DefaultTitle = s->default_title.c_str();
    s->Title = s->title.c_str();
    s->show_title = exec::GetTagData(SA_ShowTitle, 1, tags) != 0;
    s->Flags = static_cast<UWORD>(exec::GetTagData(SA_Type, CUSTOMSCREEN, tags));
    if (const char* name = reinterpret_cast<const char*>(exec::GetTagData(SA_PubName, 0, tags))) {
        if (find_public(name))
            return nullptr;  // a public name is unique
        s->name = name;
    }
    const ULONG depth = static_cast<ULONG>(exec::GetTagData(SA_Depth, 8, tags));

    // Colours: the eight of the program's screen, then whatever the tags say.
    for (int i = 0; i < 8; ++i)
        s->palette.rgb[i] = kDefaultColors[i];
    for (int i = 8; i < 256; ++i)
        s->palette.rgb[i] = 0;
    s->palette.count = 256;
    if (const auto* colors = reinterpret_cast<const ULONG*>(exec::GetTagData(SA_Colors32, 0, tags))) {
        // A run is a header with the count in the high half and the first pen in the low half,
        // then three values per colour; a zero header ends the list. 0x00020004 sets pens 4 and 5
        // from the six values after it.
        for (const ULONG* run = colors; *run; ) {
            const ULONG count = *run >> 16;
            const ULONG first = *run & 0xFFFF;
            const ULONG* c = run + 1;
            for (ULONG i = 0; i < count && first + i < 256; ++i, c += 3)
                s->palette.rgb[first + i] = (component(c[0]) << 16) | (component(c[1]) << 8) | component(c[2]);
            // Steps by the count in the header and not by c, because the loop stops early at pen
            // 256 and c would then be left inside the run.
            run = run + 1 + 3 * count;
        }
    }
    s->color_map.palette = &s->palette;
    // Pens below fixed count as in use even with no users, so ObtainBestPenA won't recolour them.
    // Depth 2 gives 4, depth 3 and up give 8. Testing for 8 first also keeps the shift below the
    // width of its type.
    s->color_map.fixed = static_cast<UWORD>(depth >= 8 ? 8 : std::min<ULONG>(8, 1u << depth));
    s->ViewPort.ColorMap = &s->color_map;
    s->ViewPort.DWidth = s->Width;
    s->ViewPort.DHeight = s->Height;

    std::copy(std::begin(kDefaultPens), std::end(kDefaultPens), s->draw_info.pens);
    // The caller's list may be short: 0xFFFF ends it, and the pens after that keep their defaults.
    if (const auto* pens = reinterpret_cast<const UWORD*>(exec::GetTagData(SA_Pens, 0, tags)))
        for (int i = 0; i < NUMDRIPENS && pens[i] != 0xFFFF; ++i)
            s->draw_info.pens[i] = pens[i];
    s->draw_info.dri_Pens = s->draw_info.pens;
    s->draw_info.dri_Depth = static_cast<UWORD>(std::min<ULONG>(depth, 32));

    // Font: the one asked for, else topaz 8.
    const auto* attr = reinterpret_cast<const TextAttr*>(exec::GetTagData(SA_Font, 0, tags));
    if (attr && attr->ta_Name)
        s->font = diskfont::OpenDiskFont(attr);
    if (!s->font) {
        const TextAttr topaz{kTopaz, 8, 0, 0};
        s->font = diskfont::OpenDiskFont(&topaz);
    }
    if (s->font) {
        // font_attr points at this copy of the name, which lives as long as the screen does.
        s->font_name = s->font->name;
        s->font_attr = {s->font_name.c_str(), s->font->tf_YSize, s->font->tf_Style, s->font->tf_Flags};
        s->Font = &s->font_attr;
        s->draw_info.dri_Font = s->font;
    }
    const WORD font_height = static_cast<WORD>(s->font ? s->font->tf_YSize : 8);
    // One row above and one below the letters: a font 8 high gives 10. The bar bitmap is one row
    // taller still, since the trim line is drawn at y = BarHeight.
    s->BarHeight = static_cast<BYTE>(font_height + 2);

    s->bitmap.reset(graphics::AllocBitMap(static_cast<ULONG>(s->Width), static_cast<ULONG>(s->Height), depth, 0,
                                          nullptr));
    if (!s->bitmap)
        return nullptr;
    s->bitmap->palette = &s->palette;
    s->bitmap->Depth = static_cast<UBYTE>(depth >= 8 ? 8 : depth);
    s->bitmap->shown = true;
    s->BitMap = s->bitmap.get();
    s->layer.bounds = {0, 0, static_cast<WORD>(s->Width - 1), static_cast<WORD>(s->Height - 1)};
    s->RastPort.BitMap = s->bitmap.get();
    s->RastPort.Layer = &s->layer;
    s->layer.rp = &s->RastPort;
    graphics::SetFont(&s->RastPort, s->font);
    graphics::SetRast(&s->RastPort, s->draw_info.pens[BACKGROUNDPEN]);
    s->bar.reset(graphics::AllocBitMap(static_cast<ULONG>(s->Width), static_cast<ULONG>(s->BarHeight) + 1, 8, 0,
                                       nullptr));
    if (!s->bar)
        return nullptr;
    s->bar->palette = &s->palette;
    draw_screen_bar(s);

    const bool behind = exec::GetTagData(SA_Behind, 0, tags) != 0;
    if (behind)
        st.screens.push_back(std::move(screen));
    else
        st.screens.insert(st.screens.begin(), std::move(screen));
    // NextScreen mirrors the vector for code that walks the screens as a linked list. Rebuilding
    // all links covers both ways of inserting, and the last screen gets null.
    for (std::size_t i = 0; i < st.screens.size(); ++i)
        st.screens[i]->NextScreen = i + 1 < st.screens.size() ? st.screens[i + 1].get() : nullptr;
    display::display_changed();
    return s;
}

// Returns FALSE and changes nothing while a window is open on the screen or a public lock is held.
// Otherwise the erase below destroys the screen, so the font is closed first and the pointer is
// dead afterwards.
BOOL CloseScreen(Screen* screen)
{
    if (!screen)
        return exec::TRUE;
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    for (const auto& w : st.windows)
        if (w->WScreen == screen)
            return exec::FALSE;
    if (screen->pub_locks > 0)
        return exec::FALSE;
    if (screen->font)
        graphics::CloseFont(screen->font);
    std::erase_if(st.screens, [&](const auto& s) { return s.get() == screen; });
    for (std::size_t i = 0; i < st.screens.size(); ++i)
        st.screens[i]->NextScreen = i + 1 < st.screens.size() ? st.screens[i + 1].get() : nullptr;
    display::display_changed();
    return exec::TRUE;
}

// A null name means the default screen, which is opened if it isn't there yet; other names are
// only looked up. Each screen returned has one more lock, which keeps CloseScreen from closing it
// until UnlockPubScreen gives it back.
Screen* LockPubScreen(CONST_STRPTR name)
{
    display::DisplayLock lock(display::display_mutex());
    Screen* screen = nullptr;
    if (!name || strcasecmp(name, kWorkbenchName) == 0) {
        screen = find_public(kWorkbenchName);
        if (!screen)
            screen = open_default_screen();
    } else {
        screen = find_public(name);
    }
    if (screen)
        ++screen->pub_locks;
    return screen;
}

void UnlockPubScreen(CONST_STRPTR name, Screen* screen)
{
    display::DisplayLock lock(display::display_mutex());
    // The name is used only when no screen is passed.
    if (!screen && name)
        screen = find_public(name);
    if (screen && screen->pub_locks > 0)
        --screen->pub_locks;
}

// Returns the status from before the call, not whether the change took place. A screen without a
// name stays private, since find_public could not find it, and a locked screen stays public.
UWORD PubScreenStatus(Screen* screen, UWORD statusFlags)
{
    display::DisplayLock lock(display::display_mutex());
    const UWORD old = screen->is_public ? 0 : PSNF_PRIVATE;
    if (!(statusFlags & PSNF_PRIVATE)) {
        if (!screen->name.empty())
            screen->is_public = true;
    } else if (screen->pub_locks == 0) {
        screen->is_public = false;
    }
    return old;
}

// The result points into the screen itself, so it lasts as long as the screen does and
// FreeScreenDrawInfo has nothing to free.
DrawInfo* GetScreenDrawInfo(Screen* screen) { return screen ? &screen->draw_info : nullptr; }

void FreeScreenDrawInfo(Screen* /*screen*/, DrawInfo* /*drawInfo*/) {}

void ScreenToFront(Screen* screen)
{
    display::DisplayLock lock(display::display_mutex());
    auto& screens = state().screens;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.get() == screen; });
    // Moves one screen and keeps the order of the rest: A, B, C with C chosen becomes C, A, B. A
    // screen not in the list leaves the order as it was.
    if (it != screens.end())
        std::rotate(screens.begin(), it, it + 1);
    for (std::size_t i = 0; i < screens.size(); ++i)
        screens[i]->NextScreen = i + 1 < screens.size() ? screens[i + 1].get() : nullptr;
    display::display_changed();
}

void ScreenToBack(Screen* screen)
{
    display::DisplayLock lock(display::display_mutex());
    auto& screens = state().screens;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.get() == screen; });
    if (it != screens.end())
        std::rotate(it, it + 1, screens.end());
    for (std::size_t i = 0; i < screens.size(); ++i)
        screens[i]->NextScreen = i + 1 < screens.size() ? screens[i + 1].get() : nullptr;
    display::display_changed();
}

void DisplayBeep(Screen* /*screen*/)
{
    display::DisplayLock lock(display::display_mutex());
    ++state().beeps;
    display::display_beep();
}

void ShowTitle(Screen* screen, BOOL showIt)
{
    display::DisplayLock lock(display::display_mutex());
    screen->show_title = showIt != 0;
    display::display_changed();
}

void draw_screen_bar(Screen* screen)
{
    display::DisplayLock lock(display::display_mutex());
    graphics::RastPort rp;
    rp.BitMap = screen->bar.get();
    const UWORD* pens = screen->draw_info.pens;
    graphics::SetRast(&rp, pens[BARBLOCKPEN]);
    graphics::SetAPen(&rp, pens[BARTRIMPEN]);
    graphics::Move(&rp, 0, screen->BarHeight);
    graphics::Draw(&rp, screen->Width - 1, screen->BarHeight);
    if (screen->font && !screen->title.empty()) {
        graphics::SetFont(&rp, screen->font);
        graphics::SetAPen(&rp, pens[BARDETAILPEN]);
        graphics::SetDrMd(&rp, graphics::JAM1);
        graphics::Move(&rp, 4, 1 + screen->font->tf_Baseline);
        graphics::Text(&rp, screen->title.c_str(), static_cast<ULONG>(screen->title.size()));
    }
    display::display_changed();
}

ULONG VideoControl(ColorMap* colorMap, TagItem* tags)
{
    display::DisplayLock lock(display::display_mutex());
    IntuitionState& st = state();
    Screen* screen = nullptr;
    // The colour map is part of its screen, so comparing addresses finds the owner. A map that
    // belongs to no open screen makes the call return 1.
    for (const auto& s : st.screens)
        if (&s->color_map == colorMap)
            screen = s.get();
    if (!screen)
        return 1;
    for (TagItem* tag = tags; tag && tag->ti_Tag != exec::TAG_DONE; ++tag) {
        if (tag->ti_Tag != VTAG_VIEWPORTEXTRA_GET)
            continue;
        static ViewPortExtra extra;  // read by the caller right away, as the system's own is
        // The clip can only narrow the screen. A clip width of 320 on a screen 640 wide gives
        // columns 0 to 319, while 0 or 800 gives 0 to 639.
        const LONG w = st.clip_width > 0 ? std::min<LONG>(st.clip_width, screen->Width) : screen->Width;
        const LONG h = st.clip_height > 0 ? std::min<LONG>(st.clip_height, screen->Height) : screen->Height;
        extra.DisplayClip = {0, 0, static_cast<WORD>(w - 1), static_cast<WORD>(h - 1)};
        *reinterpret_cast<ViewPortExtra**>(tag->ti_Data) = &extra;
    }
    return 0;
}

LONG ObtainBestPenA(ColorMap* colorMap, ULONG r, ULONG g, ULONG b, const TagItem* tags)
{
    display::DisplayLock lock(display::display_mutex());
    if (!colorMap || !colorMap->palette)
        return -1;
    const LONG precision = static_cast<LONG>(exec::GetTagData(OBP_Precision, PRECISION_IMAGE, tags));
    const ULONG rgb = (component(r) << 16) | (component(g) << 8) | component(b);
    // Squared distance is enough for comparing and needs no root: differences of 3, 4 and 0 give
    // 25.
    auto distance = [&](ULONG other) {
        const LONG dr = static_cast<LONG>((other >> 16) & 0xFF) - static_cast<LONG>(component(r));
        const LONG dg = static_cast<LONG>((other >> 8) & 0xFF) - static_cast<LONG>(component(g));
        const LONG db = static_cast<LONG>(other & 0xFF) - static_cast<LONG>(component(b));
        return dr * dr + dg * dg + db * db;
    };
    // An exact colour is shared; else a free pen takes the colour; else the
    // nearest one within the precision asked for.
    for (int pen = 0; pen < 256; ++pen) {
        // The colour left in a free pen doesn't count as a match, because nobody holds that pen
        // and the next search may recolour it.
        const bool in_use = pen < colorMap->fixed || colorMap->pen_users[pen] > 0;
        if (in_use && colorMap->palette->rgb[pen] == rgb) {
            ++colorMap->pen_users[pen];
            return pen;
        }
    }
    for (int pen = colorMap->fixed; pen < 256; ++pen)
        if (colorMap->pen_users[pen] == 0) {
            colorMap->pen_users[pen] = 1;
            colorMap->palette->rgb[pen] = rgb;
            display::display_changed();
            return pen;
        }
    if (precision == PRECISION_EXACT)
        return -1;
    // By now every pen is fixed or has users, so the result is shared and its colour stays as it
    // is. The strict comparison keeps the lowest pen on a tie.
    int best = 0;
    for (int pen = 1; pen < 256; ++pen)
        if (distance(colorMap->palette->rgb[pen]) < distance(colorMap->palette->rgb[best]))
            best = pen;
    ++colorMap->pen_users[best];
    return best;
}

void ReleasePen(ColorMap* colorMap, ULONG pen)
{
    display::DisplayLock lock(display::display_mutex());
    // A failed ObtainBestPenA returns -1, which becomes a huge number as a ULONG and is ignored
    // here.
    if (!colorMap || pen >= 256)
        return;
    // At zero users a pen from fixed upwards is free again, but its colour stays until the pen is
    // handed out anew.
    if (colorMap->pen_users[pen] > 0)
        --colorMap->pen_users[pen];
}

void SetRGB32(ViewPort* viewPort, ULONG pen, ULONG r, ULONG g, ULONG b)
{
    display::DisplayLock lock(display::display_mutex());
    if (!viewPort || !viewPort->ColorMap || pen >= 256)
        return;
    viewPort->ColorMap->palette->rgb[pen] = (component(r) << 16) | (component(g) << 8) | component(b);
    display::display_changed();
}

void GetRGB32(ColorMap* colorMap, ULONG first, ULONG count, ULONG* table)
{
    display::DisplayLock lock(display::display_mutex());
    for (ULONG i = 0; i < count && first + i < 256; ++i) {
        const ULONG rgb = colorMap->palette->rgb[first + i];
        for (int c = 0; c < 3; ++c) {
            const ULONG v = (rgb >> (16 - 8 * c)) & 0xFF;
            // Repeats the byte in all four positions, so 0x95 becomes 0x95959595 and full
            // intensity becomes all ones. component gets the same byte back. table needs three
            // entries per pen asked for; those for pens past 255 are left unwritten.
            table[3 * i + c] = v * 0x01010101u;
        }
    }
}

void set_display_clip(LONG width, LONG height)
{
    display::DisplayLock lock(display::display_mutex());
    state().clip_width = width;
    state().clip_height = height;
}

void set_default_screen_size(LONG width, LONG height)
{
    display::DisplayLock lock(display::display_mutex());
    state().default_width = width;
    state().default_height = height;
}

ULONG beep_count()
{
    display::DisplayLock lock(display::display_mutex());
    return state().beeps;
}

// The lock covers the lookup only. The pointer is good until CloseScreen destroys that screen.
Screen* front_screen()
{
    display::DisplayLock lock(display::display_mutex());
    return state().screens.empty() ? nullptr : state().screens.front().get();
}

}  // namespace intuition
