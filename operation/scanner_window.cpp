/*
 * Shows the one window that reports on a directory scan: title and date lines, a status line and a
 * button. All window state sits in S, while the values shown come from RestoreProgress.scanner.
 * OpenScannerWindow picks font and scale, CreateScannerGadgets then adds the abort button and
 * draws the labels, and DrawScannerLabels works out the box positions that DrawScannerInfo relies
 * on. Later updates set change flags, and DrawScannerInfo(false) repaints just the flagged lines.
 * close_scanner_window releases the resources and resets S, so a null S.window means closed.
 */
#include "operation/scanner_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "gui/drawing.h"
#include "gui/screen.h"
#include "operation/backup_progress_window.h"
#include "operation/restore_display.h"
#include "operation/restore_texts.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"

namespace operation {

namespace {

constexpr LONG kMsgUntitled = 478;
constexpr LONG kMsgTitle = 484, kMsgCreated = 485, kMsgAbort = 486, kMsgOk = 487, kMsgWindowTitle = 488;

// Intuition keeps the pointer to the title text rather than a copy, so title must stay unchanged
// here while the window is open.
struct Scanner {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    graphics::TextFont* font = nullptr;
    graphics::TextAttr textAttr{};
    exec::APTR visualInfo = nullptr;
    intuition::Gadget* gadgets = nullptr;
    UBYTE key = 0;
    ProgressScale scale;
    std::array<exec::WORD, 4> zoom{};
    std::string title;
    // Window pixels, zero until DrawScannerLabels fills them in; DrawScannerInfo must not run
    // before that.
    LONG boxX = 0, boxW = 0, titleBoxY = 0, statusBoxY = 0, valueColumn = 0;
};

Scanner S;

// Scales are in thousandths of the Topaz 8 layout: 1000 keeps the design size, and a font 10
// pixels wide against 8 gives 1250.
LONG sx(ULONG v) { return scale_units(v, S.scale.x); }
LONG sy(ULONG v) { return scale_units(v, S.scale.y); }

LONG text_width(const std::string& text)
{
    return graphics::TextLength(S.rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// The text cut from its start to what fits into `width` pixels.
std::string fitted(const std::string& text, LONG width)
{
    // A negative width cast to ULONG would become huge and let the whole text through.
    if (width <= 0)
        return {};
    struct graphics::TextExtent extent {};
    // The height allowed is one pixel more than the font's, so the width alone decides how many
    // characters fit.
    const ULONG n = graphics::TextFit(S.rp, text.c_str(), static_cast<ULONG>(text.size()), &extent, nullptr, 1,
                                      static_cast<ULONG>(width), static_cast<ULONG>(S.font->tf_YSize + 1));
    return text.substr(0, n);
}

// One line of values in JAM2 at (x, text top), the rest of the line up to
// `end` erased.
void value_line(LONG x, LONG top, LONG end, const std::string& text)
{
    graphics::RastPort* rp = S.rp;
    const LONG w = text_width(text);
    graphics::SetAPen(rp, gui::GuiPens.background);
    // x + w is the first pixel after the text; a text reaching past `end` leaves nothing to erase,
    // and RectFill must not get a left edge beyond its right one.
    if (x + w <= end)
        graphics::RectFill(rp, x + w, top, end, top + S.font->tf_YSize - 1);
    // JAM2 paints the character cells' background too, so the old text beneath is replaced without
    // clearing it first, which would flicker.
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.text);
    graphics::SetBPen(rp, gui::GuiPens.background);
    graphics::Move(rp, x, top + S.font->tf_Baseline);
    graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

// Builds a one-button gadget list in S.gadgets, centred at design height 50; with 300 pixels
// inside the borders and a 90 pixel button, it starts 105 in. S.textAttr and S.visualInfo must be
// set before. After a failure S.gadgets may still hold the context, which close_scanner_window
// frees.
BOOL create_button(LONG label, bool resetDisplay)
{
    intuition::Window* w = S.window;
    intuition::Gadget* previous = gadtools::CreateContext(&S.gadgets);
    if (!previous)
        return exec::FALSE;
    gadtools::NewGadget ng;
    const LONG bw = sx(90);
    ng.ng_LeftEdge = static_cast<exec::WORD>(w->BorderLeft + (w->Width - w->BorderLeft - w->BorderRight - bw) / 2);
    ng.ng_TopEdge = static_cast<exec::WORD>(w->BorderTop + sy(50));
    ng.ng_Width = static_cast<exec::WORD>(bw);
    ng.ng_Height = static_cast<exec::WORD>(sy(12));
    ng.ng_GadgetText = core::GetString(label);
    ng.ng_TextAttr = &S.textAttr;
    ng.ng_GadgetID = kGadgetScannerButton;
    ng.ng_Flags = gadtools::PLACETEXT_IN;
    ng.ng_VisualInfo = S.visualInfo;
    const exec::TagItem tags[] = {{gadtools::GT_Underscore, '_'}, {exec::TAG_DONE, 0}};
    if (!gadtools::CreateGadgetA(gadtools::BUTTON_KIND, previous, &ng, tags))
        return exec::FALSE;
    // Taken from the same label that GadTools underlines, so the key handled and the key shown
    // agree.
    S.key = gui::GetShortcutKey(core::GetString(label));
    // The abort button starts a new scan display with fresh values; the OK button passes false so
    // that the scan's results stay on show.
    if (resetDisplay) {
        ScannerValues& v = RestoreProgress.scanner;
        v = ScannerValues{};
        v.tapeStatus = core::Settings.medium == 2 ? 5 : 1;
    }
    return exec::TRUE;
}

// The list must be in the window before it is refreshed, and GadTools needs its own
// GT_RefreshWindow once its gadgets have been added.
void add_gadgets()
{
    intuition::AddGList(S.window, S.gadgets, static_cast<exec::UWORD>(-1), -1, nullptr);
    intuition::RefreshGList(S.gadgets, S.window, nullptr, -1);
    gadtools::GT_RefreshWindow(S.window, nullptr);
}

}  // namespace

// A second call while the window is open returns TRUE and leaves the handlers already registered
// in place.
BOOL OpenScannerWindow(gui::WindowHandler handler, gui::WindowHandler refresh)
{
    if (S.window)
        return exec::TRUE;
    // The screen is locked just when no main window is there to keep it open.
    intuition::Screen* locked = gui::MainWindow ? nullptr : gui::lock_program_screen();
    intuition::Screen* screen = gui::MainWindow ? gui::MainWindow->WScreen : locked;
    if (!screen) {
        gui::unlock_program_screen(locked);
        return exec::FALSE;
    }
    S = Scanner{};
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    const LONG fontHeight = screen->font ? screen->font->tf_YSize : 8;
    const LONG borderX = screen->WBorLeft + screen->WBorRight;
    const LONG borderY = screen->WBorTop + fontHeight + 1 + screen->WBorBottom;
    S.scale = progress_scale(font, gui::Topaz8Font, borderX, borderY, screen->Width, screen->Height);
    // The scanner's own size decides whether the font fits; the panel's rule with its numbers.
    if (scale_units(kScannerDesignWidth, S.scale.x) + borderX > screen->Width ||
        scale_units(kScannerDesignHeight, S.scale.y) + borderY > screen->Height) {
        // Too large for the screen: back to the unscaled layout and the Topaz font.
        S.scale.x = S.scale.y = 1000;
        S.scale.topaz = true;
    } else {
        S.scale.topaz = false;
        if (font) {
            const ULONG topazX = gui::Topaz8Font && gui::Topaz8Font->tf_XSize ? gui::Topaz8Font->tf_XSize : 8;
            const ULONG topazY = gui::Topaz8Font && gui::Topaz8Font->tf_YSize ? gui::Topaz8Font->tf_YSize : 8;
            // Taken afresh from the character cell, with a floor of 800: a 6 pixel wide font
            // against 8 gives 750 and is raised to 800.
            S.scale.x = std::max<ULONG>(font->tf_XSize * 1000u / topazX, 800);
            S.scale.y = std::max<ULONG>(font->tf_YSize * 1000u / topazY, 800);
        }
    }
    // May still be null when Topaz is missing, which is why the drawing functions test S.font.
    S.font = S.scale.topaz || !font ? gui::Topaz8Font : font;
    const LONG width = sx(kScannerDesignWidth) + borderX;
    const LONG height = sy(kScannerDesignHeight) + borderY;
    LONG left = 0, top = 0;
    gui::place_window(screen, gui::window_box(core::WindowBoxIndex::DirectoryScanner), width, height, &left, &top);
    S.title = core::GetString(kMsgWindowTitle);
    // No window exists yet to measure with, so a scratch RastPort carries the screen's font, the
    // one used for title bars.
    graphics::RastPort measure;
    graphics::InitRastPort(&measure);
    graphics::SetFont(&measure, screen->font);
    const LONG titleWidth = screen->font ? graphics::TextLength(&measure, S.title.c_str(), static_cast<ULONG>(S.title.size()))
                                         : static_cast<LONG>(8 * S.title.size());
    // Zoomed, the window shrinks to its title bar just below the screen's bar, with 100 pixels
    // beside the title for the bar's gadgets.
    S.zoom = {0, static_cast<exec::WORD>(screen->BarHeight + 1), static_cast<exec::WORD>(titleWidth + 100),
              static_cast<exec::WORD>(screen->WBorTop + fontHeight + 1)};
    using exec::IPTR;
    using exec::TagItem;
    const auto titleTag = reinterpret_cast<IPTR>(S.title.c_str());
    // Minimum and maximum equal the opening size, so the layout never has to follow a resize. With
    // simple refresh, uncovered parts are not restored by the system and must be redrawn.
    S.window = intuition::OpenWindowTags(
        nullptr, TagItem{intuition::WA_Left, static_cast<IPTR>(left)}, TagItem{intuition::WA_Top, static_cast<IPTR>(top)},
        TagItem{intuition::WA_Width, static_cast<IPTR>(width)}, TagItem{intuition::WA_Height, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MinWidth, static_cast<IPTR>(width)}, TagItem{intuition::WA_MinHeight, static_cast<IPTR>(height)},
        TagItem{intuition::WA_MaxWidth, static_cast<IPTR>(width)}, TagItem{intuition::WA_MaxHeight, static_cast<IPTR>(height)},
        TagItem{intuition::WA_IDCMP, kScannerIdcmp}, TagItem{intuition::WA_Title, titleTag},
        TagItem{intuition::WA_ScreenTitle, titleTag}, TagItem{intuition::WA_DragBar, 1},
        TagItem{intuition::WA_DepthGadget, 1}, TagItem{intuition::WA_CloseGadget, 1}, TagItem{intuition::WA_Activate, 1},
        TagItem{intuition::WA_SimpleRefresh, 1}, TagItem{intuition::WA_Zoom, reinterpret_cast<IPTR>(S.zoom.data())},
        TagItem{intuition::WA_NewLookMenus, 1}, TagItem{intuition::WA_ExtraTitlebarGadgets, intuition::ETG_SNAPSHOT},
        TagItem{intuition::WA_PubScreen, reinterpret_cast<IPTR>(screen)});
    // Released whether or not the opening worked; an open window keeps its screen from closing by
    // itself.
    gui::unlock_program_screen(locked);
    if (!S.window) {
        S = Scanner{};
        return exec::FALSE;
    }
    S.rp = S.window->RPort;
    S.visualInfo = gadtools::GetVisualInfo(S.window->WScreen);
    if (gui::MenuStrip)
        intuition::SetMenuStrip(S.window, gui::MenuStrip);
    gui::SetWindowPortSlot(gui::Slot::ScannerWindow, S.window->UserPort, handler, refresh);
    if (S.font)
        graphics::SetFont(S.rp, S.font);
    return exec::TRUE;
}

// Needs an open window. AskFont describes the font just set on the RastPort, so the button's label
// matches the rest of the text.
BOOL CreateScannerGadgets()
{
    if (!S.window || !S.font)
        return exec::FALSE;
    graphics::SetFont(S.rp, S.font);
    graphics::AskFont(S.rp, &S.textAttr);
    if (!create_button(kMsgAbort, true))
        return exec::FALSE;
    add_gadgets();
    DrawScannerLabels();
    return exec::TRUE;
}

// Swaps the abort button for OK at the same place. On failure after the removal the window stays
// open without a button.
BOOL ReplaceScannerButtonWithOk()
{
    if (!S.window)
        return exec::FALSE;
    // Taken out of the window before being freed, or Intuition would go on using freed gadgets.
    if (S.gadgets)
        intuition::RemoveGList(S.window, S.gadgets, -1);
    gadtools::FreeGadgets(S.gadgets);
    S.gadgets = nullptr;
    // The old button's place, cleared before the new one is drawn.
    graphics::SetAPen(S.rp, gui::GuiPens.background);
    // Must follow the same position and size formula as create_button, or remains of the old
    // button stay visible.
    const LONG bw = sx(90);
    const LONG bx = S.window->BorderLeft + (S.window->Width - S.window->BorderLeft - S.window->BorderRight - bw) / 2;
    graphics::RectFill(S.rp, bx, S.window->BorderTop + sy(50), bx + bw - 1, S.window->BorderTop + sy(50) + sy(12) - 1);
    if (!create_button(kMsgOk, false))
        return exec::FALSE;
    add_gadgets();
    return exec::TRUE;
}

// Redraws the fixed parts and all values, and refreshes the stored geometry. Unscaled, the title
// box covers rows 4 to 26, the status box 30 to 42, and the button begins at 50.
void DrawScannerLabels()
{
    intuition::Window* w = S.window;
    if (!w || !S.font)
        return;
    graphics::RastPort* rp = S.rp;
    graphics::SetFont(rp, S.font);
    S.boxX = w->BorderLeft + sx(10);
    S.boxW = w->Width - w->BorderLeft - w->BorderRight - sx(20);
    S.titleBoxY = w->BorderTop + sy(4);
    S.statusBoxY = w->BorderTop + sy(30);
    gui::DrawBevelBox(rp, S.boxX, S.titleBoxY, S.boxW, sy(23), exec::FALSE);
    gui::DrawBevelBox(rp, S.boxX, S.statusBoxY, S.boxW, sy(13), exec::FALSE);
    const LONG labelX = w->BorderLeft + sx(16);
    const char* title = core::GetString(kMsgTitle);
    const char* created = core::GetString(kMsgCreated);
    gui::DrawShadowString(rp, labelX, w->BorderTop + sy(6) + S.font->tf_Baseline, title, -1);
    gui::DrawShadowString(rp, labelX, w->BorderTop + sy(16) + S.font->tf_Baseline, created, -1);
    // Both values start in one column, 8 units after the wider of the two labels.
    S.valueColumn = labelX + std::max(text_width(title), text_width(created)) + sx(8);
    DrawScannerInfo(true);
}

// With `all` set, each line is drawn and the change flags are left alone. Otherwise `changed` must
// be set as well as a line's own flag, or that line is not repainted.
void DrawScannerInfo(bool all)
{
    ScannerValues& v = RestoreProgress.scanner;
    if (!S.window || !S.font)
        return;
    if (!all) {
        if (!v.changed)
            return;
        v.changed = false;
    }
    intuition::Window* w = S.window;
    const LONG boxRight = S.boxX + S.boxW - 1;
    const LONG valueEnd = boxRight - 4;
    const LONG fieldWidth = S.boxX + S.boxW - S.valueColumn - 2;
    if (all || v.titleChanged) {
        // An unknown title and an empty one both show the untitled text.
        const std::string title = v.titleKnown && v.title[0] ? std::string(v.title) : core::GetString(kMsgUntitled);
        value_line(S.valueColumn, w->BorderTop + sy(6), valueEnd, fitted(title, fieldWidth));
    }
    if (all || v.dateChanged)
        value_line(S.valueColumn, w->BorderTop + sy(16), valueEnd, fitted(scanner_date_text(v.date), fieldWidth));
    if (all || v.statusChanged) {
        ScannerStatusInput in;
        in.directoryComplete = v.complete;
        in.medium = RestoreProgress.medium;
        in.tapeStatus = v.tapeStatus;
        in.drive = v.drive;
        in.disk = v.disk;
        in.track = v.track;
        // Four pixels less than the box keeps the text clear of the frame, two on each side.
        const std::string text = fitted(scanner_status_text(in), S.boxW - 4);
        const LONG top = w->BorderTop + sy(32);
        // With the box at 14, 300 wide, and a text of 100, x is 114; pixels 16 to 113 are cleared
        // here and value_line clears the right side.
        const LONG x = S.boxX + S.boxW / 2 - text_width(text) / 2;
        // The parts left and right of the centred line are erased.
        graphics::SetAPen(S.rp, gui::GuiPens.background);
        if (x > S.boxX + 2)
            graphics::RectFill(S.rp, S.boxX + 2, top, x - 1, top + S.font->tf_YSize - 1);
        value_line(x, top, boxRight - 2, text);
    }
    if (!all)
        v.titleChanged = v.dateChanged = v.statusChanged = false;
}

void close_scanner_window()
{
    if (!S.window)
        return;
    // The slot is cleared only while it still holds this window's port, and before CloseWindow
    // takes that port away.
    if (gui::WindowPortSlot(gui::Slot::ScannerWindow) == S.window->UserPort)
        gui::ClearWindowPortSlot(gui::Slot::ScannerWindow);
    intuition::ClearMenuStrip(S.window);
    intuition::CloseWindow(S.window);
    // The gadgets are freed after the window that lists them has closed, and the visual info after
    // the gadgets made with it.
    gadtools::FreeGadgets(S.gadgets);
    gadtools::FreeVisualInfo(S.visualInfo);
    S = Scanner{};
}

intuition::Window* scanner_window() { return S.window; }
// Zero until a button has been made, and again after closing.
UBYTE scanner_button_key() { return S.key; }

void RememberScannerWindowPos(BOOL on)
{
    if (!S.window)
        return;
    // Stores into the same box that OpenScannerWindow places the window from.
    gui::snapshot_window_box(S.window, gui::window_box(core::WindowBoxIndex::DirectoryScanner), on, false);
}

}  // namespace operation
