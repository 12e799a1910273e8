// The select window's two boxes: the statistics box across the top, which
// shows the totals of the whole selection (computed by the device
// selection's summary, never here), and the scan box shown instead of the
// window's contents while the scanner reads the entry.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "gui/main_loop.h"
#include "gui/screen.h"
#include "platform/gadtools/gadtools.h"
#include "selection/scanner.h"
#include "windows/medium_choice.h"
#include "windows/select_window.h"
#include "windows/select_window_state.h"

namespace windows {

namespace {

constexpr LONG kMessageCancel = 1;
constexpr LONG kMessageScanning = 37;
constexpr LONG kMessageDirectories = 38;
constexpr LONG kMessageFiles = 39;
constexpr LONG kMessageSize = 40;
constexpr LONG kMessageRequired = 41;
constexpr LONG kMessageDisks = 42;
constexpr LONG kMessageOneDisk = 43;

void shadow_text(LONG x, LONG y, const std::string& text)
{
    gui::DrawShadowText(SW.rp, x, y, text.c_str(), static_cast<LONG>(text.size()));
}

LONG width(const std::string& text) { return text_width(text.c_str()); }

std::string scan_title()
{
    const std::string name = selection::Scanner.title;
    const std::array<exec::IPTR, 1> args{reinterpret_cast<exec::IPTR>(name.c_str())};
    return core::FormatCatalogString(kMessageScanning, args);
}

void inner_fill(intuition::Window* w)
{
    fill_rect(w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1, w->Height - w->BorderBottom - 1,
              gui::GuiPens.background);
}

// The box's size in a font for the window's inner area.
void size_box(graphics::TextFont* font)
{
    SW.scan.width = static_cast<LONG>(selection::Scanner.title.size() + 30) * font->tf_XSize;
    SW.scan.height = 9 * font->tf_YSize + 8;
}

}  // namespace

StatisticsTexts statistics_texts()
{
    StatisticsTexts t;
    t.directories = std::to_string(SelectionTotals.directories);
    t.files = std::to_string(SelectionTotals.files);
    t.size = core::FormatBigSize(&SelectionTotals.totalBytes, 3);
    if (SelectionTotals.media == 1) {
        t.required = core::GetString(kMessageOneDisk);
    } else {
        const std::array<exec::IPTR, 1> args{static_cast<exec::IPTR>(SelectionTotals.media)};
        t.required = core::FormatCatalogString(kMessageDisks, args);
    }
    return t;
}

BOOL LayoutStatisticsBox()
{
    intuition::Window* w = SW.window;
    StatisticsBox& s = SW.stats;
    const LONG innerWidth = w->Width - w->BorderLeft - w->BorderRight;
    s.lineHeight = SW.font->tf_YSize + 2;
    s.x = w->BorderLeft + 5;
    s.y = w->BorderTop + 5;
    s.width = innerWidth - 12;
    s.height = 2 * s.lineHeight + 10;
    s.textTop = w->BorderTop + 10;
    s.textBottom = s.textTop + 2 * s.lineHeight - 1;
    s.leftLabelX = w->BorderLeft + 10;
    s.halfWidth = (innerWidth - 22) / 2 - 10;
    s.rightLabelX = s.leftLabelX + s.halfWidth + 20;
    s.rightValueEdge = w->BorderLeft + innerWidth - 13;
    fill_rect(s.x, s.y, s.x + s.width - 1, s.y + s.height - 1, gui::GuiPens.background);
    gui::DrawBevelBox(SW.rp, s.x, s.y, s.width, s.height, exec::FALSE);
    DrawSelectionStatisticsLabels();
    DrawSelectionStatistics();
    return exec::TRUE;
}

void DrawSelectionStatisticsLabels()
{
    StatisticsBox& s = SW.stats;
    graphics::RastPort* rp = SW.rp;
    const LONG dx = s.leftLabelX + s.halfWidth + 10;
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAPen(rp, gui::GuiPens.shadow);
    graphics::Move(rp, dx - 1, s.textTop);
    graphics::Draw(rp, dx - 1, s.textBottom);
    graphics::SetAPen(rp, gui::GuiPens.shine);
    graphics::Move(rp, dx, s.textTop);
    graphics::Draw(rp, dx, s.textBottom);
    const std::string dirs = core::GetString(kMessageDirectories);
    const std::string files = core::GetString(kMessageFiles);
    const std::string size = core::GetString(kMessageSize);
    const std::string required = core::GetString(kMessageRequired);
    const LONG baseline = s.textTop + SW.font->tf_Baseline;
    shadow_text(s.leftLabelX, baseline, dirs);
    shadow_text(s.leftLabelX, baseline + s.lineHeight, files);
    shadow_text(s.rightLabelX, baseline, size);
    shadow_text(s.rightLabelX, baseline + s.lineHeight, required);
    s.leftLabelWidth = std::max(width(dirs), width(files));
    s.rightLabelWidth = std::max(width(size), width(required));
}

void DrawSelectionStatistics()
{
    if (!SW.window)
        return;
    const StatisticsBox& s = SW.stats;
    const StatisticsTexts t = statistics_texts();
    const LONG baseline = s.textTop + SW.font->tf_Baseline;
    const LONG leftEdge = s.leftLabelX + s.halfWidth;
    fill_rect(s.leftLabelX + s.leftLabelWidth + 1, s.textTop, leftEdge, s.textBottom, gui::GuiPens.background);
    shadow_text(leftEdge - width(t.directories), baseline, t.directories);
    shadow_text(leftEdge - width(t.files), baseline + s.lineHeight, t.files);
    fill_rect(s.rightLabelX + s.rightLabelWidth + 1, s.textTop, s.rightValueEdge, s.textBottom,
              gui::GuiPens.background);
    shadow_text(s.rightValueEdge - width(t.size), baseline, t.size);
    shadow_text(s.rightValueEdge - width(t.required), baseline + s.lineHeight, t.required);
}

BOOL OpenScanProgress(intuition::Window* w)
{
    ScanBox& b = SW.scan;
    selection::ScanCancelFlag = 0;
    inner_fill(w);
    b.font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    size_box(b.font);
    const LONG innerWidth = w->Width - w->BorderLeft - w->BorderRight;
    const LONG innerHeight = w->Height - w->BorderTop - w->BorderBottom;
    if ((b.height > innerHeight || b.width > innerWidth) && gui::Topaz8Font) {
        b.font = gui::Topaz8Font;
        size_box(b.font);
    }
    SW.font = b.font;
    graphics::SetFont(SW.rp, b.font);
    graphics::AskFont(SW.rp, &b.textAttr);
    WORD x = 0, y = 0;
    gui::DrawCenteredPanel(w, b.width, b.height, &x, &y);
    b.x = x;
    b.y = y;
    DrawScanProgress(w);

    intuition::Gadget* context = gadtools::CreateContext(&b.gadgets);
    const char* label = core::GetString(kMessageCancel);
    gadtools::NewGadget ng;
    ng.ng_Width = static_cast<WORD>(text_width(label) + 10);
    ng.ng_Height = static_cast<WORD>(b.font->tf_YSize + 4);
    ng.ng_LeftEdge = static_cast<WORD>(b.x + b.width / 2 - ng.ng_Width / 2);
    ng.ng_TopEdge = static_cast<WORD>(b.y + b.height - b.font->tf_YSize - 8);
    ng.ng_GadgetText = label;
    ng.ng_TextAttr = &b.textAttr;
    ng.ng_GadgetID = kGadgetScanCancel;
    ng.ng_Flags = gadtools::PLACETEXT_IN;
    ng.ng_VisualInfo = SW.visualInfo;
    const exec::TagItem tags[] = {{gadtools::GT_Underscore, '_'}, {exec::TAG_DONE, 0}};
    b.button = context ? gadtools::CreateGadgetA(gadtools::BUTTON_KIND, context, &ng, tags) : nullptr;
    if (!b.button) {
        gadtools::FreeGadgets(b.gadgets);
        b.gadgets = nullptr;
        return exec::FALSE;
    }
    b.cancelKey = gui::GetShortcutKey(label);
    intuition::AddGList(w, b.gadgets, 0xFFFF, -1, nullptr);
    intuition::RefreshGList(b.gadgets, w, nullptr, -1);
    gadtools::GT_RefreshWindow(w, nullptr);
    return exec::TRUE;
}

void DrawScanProgress(intuition::Window* w)
{
    (void)w;
    const ScanBox& b = SW.scan;
    const graphics::TextFont* f = b.font ? b.font : SW.font;
    const std::string title = scan_title();
    shadow_text(b.x + b.width / 2 - width(title) / 2, b.y + 2 * f->tf_YSize + f->tf_Baseline, title);
    const std::string dirs = core::GetString(kMessageDirectories);
    const std::string files = core::GetString(kMessageFiles);
    const LONG middle = b.x + b.width / 2;
    shadow_text(middle - width(dirs), b.y + 4 * f->tf_YSize + f->tf_Baseline, dirs);
    shadow_text(middle - width(files), b.y + 5 * f->tf_YSize + f->tf_Baseline + 2, files);
    DrawScanCounters(w);
}

void DrawScanCounters(intuition::Window* w)
{
    (void)w;
    // A Quit or a break from any window (not only this one's messages)
    // stops the scan within fifty entries, so the program can end.
    if (gui::QuitFlag || gui::check_break())
        selection::ScanCancelFlag = 1;
    const ScanBox& b = SW.scan;
    const graphics::TextFont* f = b.font ? b.font : SW.font;
    graphics::RastPort* rp = SW.rp;
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, gui::GuiPens.text);
    graphics::SetBPen(rp, gui::GuiPens.background);
    const LONG edge = b.x + b.width / 2 + 9 * f->tf_XSize;
    const std::string dirs = " " + std::to_string(selection::Scanner.scannedDirectories);
    const std::string files = " " + std::to_string(selection::Scanner.scannedFiles);
    graphics::Move(rp, edge - width(dirs), b.y + 4 * f->tf_YSize + f->tf_Baseline);
    graphics::Text(rp, dirs.c_str(), static_cast<ULONG>(dirs.size()));
    graphics::Move(rp, edge - width(files), b.y + 5 * f->tf_YSize + f->tf_Baseline + 2);
    graphics::Text(rp, files.c_str(), static_cast<ULONG>(files.size()));
}

void RedrawScanProgress(intuition::Window* w)
{
    const ScanBox& b = SW.scan;
    gui::DrawBevelBox(SW.rp, b.x, b.y, b.width, b.height, exec::TRUE);
    DrawScanProgress(w);
}

void RemoveScanProgressGadget(intuition::Window* w)
{
    ScanBox& b = SW.scan;
    if (!b.gadgets)
        return;
    if (w)
        intuition::RemoveGList(w, b.gadgets, -1);
    gadtools::FreeGadgets(b.gadgets);
    b.gadgets = nullptr;
    b.button = nullptr;
}

}  // namespace windows
