// The parts both progress panels share.
#include "operation/progress_panel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "gui/screen.h"
#include "platform/gadtools/gadtools.h"
#include "platform/graphics/text.h"

namespace operation {

void fill_panel_inner(intuition::Window* w)
{
    // At this height the bottom edge of the fill can lie above the top one, which RectFill does
    // not accept, so a zipped window is left alone.
    if (w->Height <= w->BorderTop + 5)
        return;
    graphics::SetAPen(w->RPort, gui::GuiPens.background);
    graphics::SetDrMd(w->RPort, graphics::JAM2);
    graphics::RectFill(w->RPort, w->BorderLeft, w->BorderTop, w->Width - w->BorderRight - 1,
                       w->Height - w->BorderBottom - 1);
}

// The order matters: the window is unzipped first so that its full box can be read, the scale is
// set before panel_sx and panel_sy turn the design size into pixels, and the window is zipped
// again last.
void take_progress_window(ProgressPanel& panel, intuition::Window* w, std::string title, const core::WindowBox& saved,
                          bool useSaved)
{
    panel.window = w;
    panel.rp = w->RPort;
    // Held by the panel; GadTools wants it given back with FreeVisualInfo before the screen
    // closes.
    panel.visualInfo = gadtools::GetVisualInfo(w->WScreen);
    graphics::TextFont* font = gui::UiFont ? gui::UiFont : gui::Topaz8Font;
    const bool zipped = w->Height < w->BorderTop + 5;
    if (zipped) {
        intuition::ZipWindow(w);
        // ZipWindow only asks for the change; without the wait the box read below could still be
        // the zipped one.
        gui::WaitChangeWindow(w);
    }
    fill_panel_inner(w);
    // Intuition keeps the pointer to a window title, not a copy, so the string must stay unchanged
    // in the panel while the window shows it.
    panel.title = std::move(title);
    intuition::SetWindowTitles(w, panel.title.c_str(), gui::kProgramTitle);
    intuition::ModifyIDCMP(w, kProgressIdcmp);
    panel.scale = progress_scale(font, gui::Topaz8Font, w->BorderLeft + w->BorderRight, w->BorderTop + w->BorderBottom,
                                 w->WScreen->Width, w->WScreen->Height);
    panel.font = panel.scale.topaz || !font ? gui::Topaz8Font : font;
    const LONG width = panel_sx(panel, kProgressDesignWidth) + w->BorderLeft + w->BorderRight;
    const LONG height = panel_sy(panel, kProgressDesignHeight) + w->BorderTop + w->BorderBottom;
    // Half the difference in size goes to each side: a window 400 wide at 100 becomes one 300 wide
    // at 150, and both have their middle at 300.
    LONG left = w->LeftEdge + (w->Width - width) / 2;
    LONG top = w->TopEdge + (w->Height - height) / 2;
    if (useSaved) {
        left = saved.left;
        top = saved.top;
    }
    intuition::ChangeWindowBox(w, left, top, width, height);
    gui::WaitChangeWindow(w);
    if (zipped) {
        intuition::ZipWindow(w);
        gui::WaitChangeWindow(w);
    }
}

UWORD panel_sx(const ProgressPanel& panel, ULONG v) { return scale_units(v, panel.scale.x); }
UWORD panel_sy(const ProgressPanel& panel, ULONG v) { return scale_units(v, panel.scale.y); }

LONG panel_text_width(const ProgressPanel& panel, const char* text)
{
    // Measured with the font set in the RastPort, not with panel.font; centring is right only
    // while the two are the same.
    return graphics::TextLength(panel.rp, text, static_cast<ULONG>(std::strlen(text)));
}

LONG panel_widest(const ProgressPanel& panel, std::initializer_list<LONG> messages)
{
    LONG w = 0;
    for (LONG m : messages)
        w = std::max(w, panel_text_width(panel, core::GetString(m)));
    return w;
}

// top, height and scaled margins are design units and must not be negative, as they are cast to
// ULONG; lessWidth is in pixels. With a window 400 wide, borders of 4 and a scaled side margin of
// 8, x is 12 and the width 400 - 12 - 4 - 8 = 376.
Box panel_section(const ProgressPanel& panel, LONG top, LONG height, LONG lessWidth, LONG marginX, LONG marginY,
                  bool scaledMargins)
{
    intuition::Window* w = panel.window;
    Box b;
    b.x = w->BorderLeft + panel_sx(panel, 8);
    b.y = w->BorderTop + panel_sy(panel, static_cast<ULONG>(top));
    b.w = w->Width - b.x - w->BorderRight - panel_sx(panel, 8) - lessWidth;
    b.h = panel_sy(panel, static_cast<ULONG>(height));
    const LONG mx = scaledMargins ? panel_sx(panel, static_cast<ULONG>(marginX)) : marginX;
    const LONG my = scaledMargins ? panel_sy(panel, static_cast<ULONG>(marginY)) : marginY;
    b.ix = b.x + mx;
    b.iy = b.y + my;
    b.iw = b.w - 2 * mx;
    b.ih = b.h - 2 * my;
    return b;
}

void panel_pile_text(const ProgressPanel& panel, const Box& area, const std::string& text)
{
    gui::DrawTextAt(panel.rp, area.x + area.w / 2 - panel_text_width(panel, text.c_str()) / 2,
                    area.y + panel.font->tf_Baseline, text.c_str(), -1);
}

// line counts from 0. JAM2 paints the background only behind the new letters, so a shorter text
// leaves the ends of a longer one unless panel_clear_drive_lines ran before; an empty text leaves
// the line as it was.
void panel_drive_line(const ProgressPanel& panel, const Box& drive, LONG line, const std::string& text, UBYTE pen)
{
    if (text.empty())
        return;
    graphics::RastPort* rp = panel.rp;
    const LONG top = drive.iy + line * panel.font->tf_YSize;
    graphics::SetDrMd(rp, graphics::JAM2);
    graphics::SetAPen(rp, pen);
    graphics::SetBPen(rp, gui::GuiPens.background);
    graphics::Move(rp, drive.ix + drive.iw / 2 - panel_text_width(panel, text.c_str()) / 2,
                   top + panel.font->tf_Baseline);
    graphics::Text(rp, text.c_str(), static_cast<ULONG>(text.size()));
}

void panel_clear_drive_lines(const ProgressPanel& panel, const Box& drive, LONG first, LONG count)
{
    graphics::SetAPen(panel.rp, gui::GuiPens.background);
    const LONG top = drive.iy + first * panel.font->tf_YSize;
    // RectFill includes both corners, hence the - 1, and count must be at least 1. The right edge
    // stays two pixels inside drive.right().
    graphics::RectFill(panel.rp, drive.ix, top, drive.ix + drive.iw - 3, top + count * panel.font->tf_YSize - 1);
}

}  // namespace operation
