// The settings windows' shared shape.
#include "settings/window_family.h"

#include <algorithm>
#include <cstring>

#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "platform/gadtools/gadtools.h"
#include "platform/keymap/keymap.h"

namespace settings {

namespace {

// Opens, fills, redraws and closes the fixed-size settings windows from a spec in design units,
// which are scaled by the interface font. State passes through the caller's FamilyWindow: opening
// fills it, begin_gadgets starts a list, make_gadget chains onto it and attach_gadgets puts it in
// the window. Opening therefore comes before any gadget call, and detach_gadgets has to run before
// a second list is begun. The geometry, button row, caption and shortcut rules need no window.
// Closing resets the whole state, so the same FamilyWindow can be opened again.
constexpr LONG kTopazSize = 8;
constexpr LONG kMinScale = 800;

// The added 500 rounds to the nearest pixel for sizes of zero or more: 155 units at 1375 give
// 213625 / 1000 = 213.
LONG scaled(LONG units, LONG factor) { return (units * factor + 500) / 1000; }

FamilyScreen family_screen_of(intuition::Screen* screen)
{
    FamilyScreen s;
    s.width = screen->Width;
    s.height = screen->Height;
    s.leftEdge = screen->LeftEdge;
    s.topEdge = screen->TopEdge;
    s.borderLeft = screen->WBorLeft;
    s.borderRight = screen->WBorRight;
    s.borderTop = screen->WBorTop;
    s.borderBottom = screen->WBorBottom;
    // The screen's font attribute takes precedence over its opened font, and with neither the
    // title bar is reckoned at 8 pixels.
    s.fontHeight = screen->Font ? screen->Font->ta_YSize : (screen->font ? screen->font->tf_YSize : kTopazSize);
    s.clip = gui::display_clip(screen);
    return s;
}

}  // namespace

// With the default FamilyScreen and a 10 x 16 font, a 560 x 185 design scales to 1250 and 2000.
// Its width of 700 + 8 exceeds 640, so it falls back to 1000 and becomes 568 x 198. Centred, it
// lands at 319 - 284 = 35 and 255 - 99 = 156.
FamilyGeometry family_geometry(const FamilyScreen& screen, LONG fontWidth, LONG fontHeight, LONG designWidth,
                               LONG designHeight, const core::WindowBox& box)
{
    FamilyGeometry g;
    // A 6-pixel font would give 750 and is raised to 800, so a small font shrinks the layout by a
    // fifth at most.
    g.scaleX = std::max(fontWidth * 1000 / kTopazSize, kMinScale);
    g.scaleY = std::max(fontHeight * 1000 / kTopazSize, kMinScale);
    const LONG borderX = screen.borderLeft + screen.borderRight;
    // The title bar takes the top border, the screen font's height and one more pixel, whatever
    // font the gadgets use.
    const LONG borderY = screen.borderTop + screen.borderBottom + screen.fontHeight + 1;
    // One axis that does not fit resets both, because the unscaled layout goes with topaz 8 and
    // not with the larger font.
    if (scaled(designWidth, g.scaleX) + borderX > screen.width ||
        scaled(designHeight, g.scaleY) + borderY > screen.height) {
        g.scaleX = g.scaleY = 1000;
        g.defaultFont = true;
    }
    g.width = scaled(designWidth, g.scaleX) + borderX;
    g.height = scaled(designHeight, g.scaleY) + borderY;
    // Only left marks an unset position; top is then ignored, whatever it holds.
    if (box.left != -1) {
        g.left = box.left;
        g.top = box.top;
    } else {
        g.left = screen.clip.MaxX / 2 - screen.leftEdge - g.width / 2;
        g.top = screen.clip.MaxY / 2 - screen.topEdge - g.height / 2;
    }
    return g;
}

// The free width is split into a quarter, a half and a quarter. For 400 units g is 240, so Ok
// starts at 60 and Cancel at 260, leaving 60 on the right.
ButtonRow ok_cancel_row(LONG innerWidth)
{
    const LONG g = innerWidth - 2 * kRowButtonWidth;
    return {g / 4, g / 4 + kRowButtonWidth + g / 2};
}

// Keeps two pixel rows between the text cell and the frame. With the frame at 50, height 8 and
// baseline 6 the result is 46, so the cell covers rows 40 to 47.
LONG caption_baseline(LONG frameTop, LONG fontHeight, LONG fontBaseline)
{
    return frameTop - fontHeight + fontBaseline - 2;
}

UBYTE shortcut_of(UWORD code, UWORD qualifier)
{
    if (code & keymap::IECODE_UP_PREFIX)
        return 0;
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = code;
    event.ie_Qualifier = qualifier;
    char buffer[2] = {};
    // A dead key yields no character and an overlong mapping a negative count; both end as 0, as a
    // key without a shortcut does.
    if (keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr) < 1)
        return 0;
    UBYTE key = static_cast<UBYTE>(buffer[0]);
    // Only the plain letters are folded, so shifted and unshifted keys match the same shortcut;
    // accented letters and digits stay as mapped.
    if (key >= 'a' && key <= 'z')
        key = static_cast<UBYTE>(key - 'a' + 'A');
    return key;
}

bool shift_held(UWORD qualifier) { return (qualifier & keymap::kShiftQualifiers) != 0; }

BOOL open_family_window(FamilyWindow& w, const FamilySpec& spec, gui::WindowHandler handle,
                        gui::WindowHandler refresh)
{
    // The screen is locked only when no main window is holding it open. The lock has to last until
    // the new window is open, since that window then keeps the screen from closing.
    intuition::Screen* locked = gui::MainWindow ? nullptr : gui::lock_program_screen();
    intuition::Screen* screen = gui::MainWindow ? gui::MainWindow->WScreen : locked;
    if (!screen)
        return exec::FALSE;
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    const FamilyScreen s = family_screen_of(screen);
    const FamilyGeometry g = family_geometry(s, font ? font->tf_XSize : kTopazSize, font ? font->tf_YSize : kTopazSize,
                                             spec.width, spec.height, gui::window_box(spec.box));
    w.scale.x = g.scaleX;
    w.scale.y = g.scaleY;
    // Must follow the choice made in the geometry: a layout at 1000 per mille is drawn with topaz
    // 8, otherwise its labels would outgrow their gadgets.
    w.scale.font = g.defaultFont || !font ? gui::Topaz8Font : font;

    // The title is stored in w because Intuition keeps the pointer; the string must stay unchanged
    // while the window is open.
    w.title = core::GetString(spec.title);
    // A temporary RastPort measures the title in the screen's font before the window exists, as
    // the zoomed width depends on it. A text 160 pixels wide gives a zoomed width of 260.
    graphics::RastPort measure;
    graphics::InitRastPort(&measure);
    graphics::SetFont(&measure, screen->font);
    const LONG titleWidth = screen->font ? graphics::TextLength(&measure, w.title.c_str(),
                                                                static_cast<ULONG>(w.title.size()))
                                         : static_cast<LONG>(kTopazSize * w.title.size());
    w.zoom[0] = 0;
    w.zoom[1] = static_cast<WORD>(screen->BarHeight + 1);
    w.zoom[2] = static_cast<WORD>(titleWidth + 100);
    // The zoomed height is the title bar alone, so zooming leaves just the bar, placed below the
    // screen's own bar.
    w.zoom[3] = static_cast<WORD>(s.borderTop + s.fontHeight + 1);

    using exec::IPTR;
    using exec::TagItem;
    const auto title = reinterpret_cast<IPTR>(w.title.c_str());
    const auto width = static_cast<IPTR>(g.width);
    const auto height = static_cast<IPTR>(g.height);
    // Minimum and maximum equal the opening size, which keeps the design layout fixed; the zoom
    // box is the one other size.
    w.window = intuition::OpenWindowTags(
        nullptr, TagItem{intuition::WA_Left, static_cast<IPTR>(g.left)},
        TagItem{intuition::WA_Top, static_cast<IPTR>(g.top)}, TagItem{intuition::WA_Width, width},
        TagItem{intuition::WA_Height, height}, TagItem{intuition::WA_MinWidth, width},
        TagItem{intuition::WA_MinHeight, height}, TagItem{intuition::WA_MaxWidth, width},
        TagItem{intuition::WA_MaxHeight, height}, TagItem{intuition::WA_IDCMP, spec.idcmp},
        TagItem{intuition::WA_Title, title}, TagItem{intuition::WA_ScreenTitle, title},
        TagItem{intuition::WA_DragBar, 1}, TagItem{intuition::WA_DepthGadget, 1}, TagItem{intuition::WA_CloseGadget, 1},
        TagItem{intuition::WA_Activate, 1}, TagItem{intuition::WA_SmartRefresh, 1},
        TagItem{intuition::WA_Zoom, reinterpret_cast<IPTR>(w.zoom)}, TagItem{intuition::WA_NewLookMenus, 1},
        TagItem{intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT},
        TagItem{intuition::WA_PubScreen, reinterpret_cast<IPTR>(screen)});
    gui::unlock_program_screen(locked);
    if (!w.window)
        return exec::FALSE;
    w.rp = w.window->RPort;
    w.visualInfo = gadtools::GetVisualInfo(w.window->WScreen);
    if (gui::MenuStrip)
        intuition::SetMenuStrip(w.window, gui::MenuStrip);
    // The slot ties the window's port to its two handlers, so the same slot has to be passed to
    // close_family_window.
    gui::SetWindowPortSlot(spec.slot, w.window->UserPort, handle, refresh);
    graphics::SetFont(w.rp, w.scale.font);
    return w.visualInfo ? exec::TRUE : exec::FALSE;
}

// The font is set first because AskFont describes whatever the RastPort holds, and make_gadget
// hands that description to each gadget. If the context fails, previous is null and every
// make_gadget that follows returns null.
void begin_gadgets(FamilyWindow& w)
{
    graphics::SetFont(w.rp, w.scale.font);
    graphics::AskFont(w.rp, &w.textAttr);
    w.previous = gadtools::CreateContext(&w.gadgets);
}

void attach_gadgets(FamilyWindow& w)
{
    // Position 0xFFFF appends after the window's own gadgets and -1 takes the whole list. GadTools
    // needs its own refresh after Intuition's to finish drawing its gadgets.
    intuition::AddGList(w.window, w.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(w.gadgets, w.window, nullptr, -1);
    gadtools::GT_RefreshWindow(w.window, nullptr);
}

void detach_gadgets(FamilyWindow& w)
{
    if (!w.window)
        return;
    graphics::RastPort* rp = w.rp;
    graphics::SetAPen(rp, gui::GuiPens.background);
    graphics::SetDrMd(rp, graphics::JAM2);
    // RectFill includes its end coordinates, hence the -1 that spares the right and bottom
    // borders.
    graphics::RectFill(rp, w.window->BorderLeft, w.window->BorderTop, w.window->Width - w.window->BorderRight - 1,
                       w.window->Height - w.window->BorderBottom - 1);
    if (w.gadgets) {
        // The list leaves the window before it is freed, or Intuition would still follow freed
        // gadgets. The pointers are then cleared so that closing does not free them again.
        intuition::RemoveGList(w.window, w.gadgets, -1);
        gadtools::FreeGadgets(w.gadgets);
    }
    w.gadgets = nullptr;
    w.previous = nullptr;
}

LONG inner_x(const FamilyWindow& w, LONG units) { return w.window->BorderLeft + gui::scale_x(w.scale, units); }
LONG inner_y(const FamilyWindow& w, LONG units) { return w.window->BorderTop + gui::scale_y(w.scale, units); }

// The caller's tags need no TAG_DONE, as it is added here after the underscore tag. Position and
// size are in design units, and begin_gadgets must have run.
intuition::Gadget* make_gadget(FamilyWindow& w, ULONG kind, LONG x, LONG y, LONG width, LONG height, UWORD id,
                               const char* label, ULONG flags, std::vector<exec::TagItem> tags)
{
    if (!w.previous)
        return nullptr;
    gadtools::NewGadget ng;
    ng.ng_LeftEdge = static_cast<WORD>(inner_x(w, x));
    ng.ng_TopEdge = static_cast<WORD>(inner_y(w, y));
    ng.ng_Width = static_cast<WORD>(gui::scale_x(w.scale, width));
    ng.ng_Height = static_cast<WORD>(gui::scale_y(w.scale, height));
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &w.textAttr;
    ng.ng_GadgetID = id;
    ng.ng_Flags = flags;
    ng.ng_VisualInfo = w.visualInfo;
    tags.push_back({gadtools::GT_Underscore, '_'});
    tags.push_back({exec::TAG_DONE, 0});
    intuition::Gadget* made = gadtools::CreateGadgetA(kind, w.previous, &ng, tags.data());
    // Stored even when null: one failed gadget makes the rest of the list fail, so checking the
    // last one made is enough.
    w.previous = made;
    return made;
}

bool make_ok_cancel(FamilyWindow& w, LONG innerWidth, LONG y, const char* ok, const char* cancel)
{
    const ButtonRow row = ok_cancel_row(innerWidth);
    const bool made = make_gadget(w, gadtools::BUTTON_KIND, row.ok, y, kRowButtonWidth, kRowButtonHeight, kFamilyOk,
                                  ok, gadtools::PLACETEXT_IN, {}) != nullptr;
    // Cancel is attempted whatever became of Ok, but a failed Ok has already broken the chain, so
    // both exist or the result is false.
    return make_gadget(w, gadtools::BUTTON_KIND, row.cancel, y, kRowButtonWidth, kRowButtonHeight, kFamilyCancel,
                       cancel, gadtools::PLACETEXT_IN, {}) != nullptr &&
           made;
}

void draw_group_frames(FamilyWindow& w, const GroupFrame* frames, std::size_t count, LONG innerWidth)
{
    if (!w.window)
        return;
    graphics::RastPort* rp = w.rp;
    graphics::TextFont* font = w.scale.font;
    for (std::size_t i = 0; i < count; ++i) {
        const GroupFrame& f = frames[i];
        const LONG x = inner_x(w, f.x);
        const LONG y = inner_y(w, f.y);
        // A width of -10 in an inner width of 400 gives 390 units. The position is already in
        // pixels here, while the size is scaled in the call below.
        const LONG width = f.w > 0 ? f.w : innerWidth + f.w;
        gui::DrawDoubleBevelBox(rp, x, y, gui::scale_x(w.scale, width), gui::scale_y(w.scale, f.h), exec::TRUE);
        graphics::SetAPen(rp, gui::GuiPens.highlightText);
        graphics::SetDrMd(rp, graphics::JAM1);
        // Text draws from the baseline, so the caption sits above the frame, and its offset comes
        // from the font chosen at opening.
        graphics::Move(rp, x, caption_baseline(y, font->tf_YSize, font->tf_Baseline));
        const char* caption = core::GetString(f.caption);
        graphics::Text(rp, caption, static_cast<ULONG>(std::strlen(caption)));
    }
}

// The menu strip and the port slot are released while the window and its port still exist. The
// gadgets are freed after the window has gone, and the visual information after the gadgets that
// use it. The reset comes last, since it also drops the title the window points to.
void close_family_window(FamilyWindow& w, gui::Slot slot)
{
    if (intuition::Window* window = w.window) {
        if (window->MenuStrip)
            intuition::ClearMenuStrip(window);
        gui::ClearWindowPortSlot(slot);
        intuition::CloseWindow(window);
    }
    gadtools::FreeGadgets(w.gadgets);
    gadtools::FreeVisualInfo(w.visualInfo);
    w = FamilyWindow{};
}

void bring_to_front(FamilyWindow& w)
{
    intuition::WindowToFront(w.window);
    intuition::ActivateWindow(w.window);
}

void set_gadget(FamilyWindow& w, intuition::Gadget* gadget, std::initializer_list<exec::TagItem> tags)
{
    if (!gadget || !w.window)
        return;
    // Copied to append the terminator, so callers pass their tags without TAG_DONE.
    std::vector<exec::TagItem> list(tags);
    list.push_back({exec::TAG_DONE, 0});
    gadtools::GT_SetGadgetAttrsA(gadget, w.window, nullptr, list.data());
}

exec::IPTR gadget_value(FamilyWindow& w, intuition::Gadget* gadget, exec::Tag tag)
{
    // Stays 0 for a null gadget or an attribute the gadget does not answer, so callers cannot tell
    // that from a real 0.
    exec::IPTR value = 0;
    if (gadget)
        gadtools::GT_GetGadgetAttrs(gadget, w.window, nullptr, exec::TagItem{tag, reinterpret_cast<exec::IPTR>(&value)});
    return value;
}

std::string gadget_text(FamilyWindow& w, intuition::Gadget* gadget)
{
    const exec::IPTR text = gadget_value(w, gadget, gadtools::GTST_String);
    // Copies the text out of the gadget's buffer, so the result outlives later edits and the
    // gadget itself.
    return text ? reinterpret_cast<const char*>(text) : "";
}

void activate_gadget(FamilyWindow& w, intuition::Gadget* gadget)
{
    if (gadget && w.window)
        intuition::ActivateGadget(gadget, w.window, nullptr);
}

// Meant for gadget events: other classes may carry something else in IAddress, which the cast
// would misread.
UWORD gadget_id(const intuition::IntuiMessage& m)
{
    return m.IAddress ? static_cast<const intuition::Gadget*>(m.IAddress)->GadgetID : 0;
}

void redraw_refresh(FamilyWindow& w, void (*draw)())
{
    // Drawing between begin and end is clipped to the damaged area. The pair runs even without a
    // draw function, because the end call with TRUE is what marks the damage as repaired.
    gadtools::GT_BeginRefresh(w.window);
    if (draw)
        draw();
    gadtools::GT_EndRefresh(w.window, exec::TRUE);
}

void refresh_only(intuition::IntuiMessage* message, FamilyWindow& w, void (*draw)())
{
    // The class is read before the reply, after which the message belongs to Intuition again.
    // Events other than a refresh are answered and dropped, so clicks and keys have no effect
    // here.
    const ULONG cls = message->Class;
    gadtools::GT_ReplyIMsg(message);
    if (cls == intuition::IDCMP_REFRESHWINDOW && w.window)
        redraw_refresh(w, draw);
}

}  // namespace settings
