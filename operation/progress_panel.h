// What the backup and the restore progress panels share: the window they take
// over from the device selection, its scale and font, and the drawing steps
// that depend on nothing else. Each panel's own record starts with this one.
#pragma once

#include <initializer_list>
#include <string>

#include "core/settings_values.h"
#include "operation/backup_progress_window.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition.h"

namespace operation {

// A framed section: the frame and the inner area.
struct Box {
    LONG x = 0, y = 0, w = 0, h = 0;
    LONG ix = 0, iy = 0, iw = 0, ih = 0;
    LONG right() const { return ix + iw - 1; }
};

struct ProgressPanel {
    intuition::Window* window = nullptr;
    graphics::RastPort* rp = nullptr;
    graphics::TextFont* font = nullptr;
    graphics::TextAttr textAttr{};
    exec::APTR visualInfo = nullptr;
    ProgressScale scale;
    intuition::Gadget* gadgets = nullptr;
    intuition::Gadget* previous = nullptr;
    std::string title;
};

// Fills the window inside its borders with the background (not when zipped).
void fill_panel_inner(intuition::Window* w);
// Takes window w over: its title, its IDCMP, the scale and font for it, and
// its box resized to the panel, centred on the present box or, with
// useSaved, at the saved box's corner. A zipped window is unzipped for it
// and zipped again.
void take_progress_window(ProgressPanel& panel, intuition::Window* w, std::string title, const core::WindowBox& saved,
                          bool useSaved);

UWORD panel_sx(const ProgressPanel& panel, ULONG v);
UWORD panel_sy(const ProgressPanel& panel, ULONG v);
LONG panel_text_width(const ProgressPanel& panel, const char* text);
// The widest of the catalog texts.
LONG panel_widest(const ProgressPanel& panel, std::initializer_list<LONG> messages);
// A section across the window from design row top, height high, lessWidth
// narrower on the right, with its margins (scaled or in pixels).
Box panel_section(const ProgressPanel& panel, LONG top, LONG height, LONG lessWidth, LONG marginX, LONG marginY,
                  bool scaledMargins);
// A pile's count, centred on the first line of its area.
void panel_pile_text(const ProgressPanel& panel, const Box& area, const std::string& text);
// A line of a floppy drive's text, centred in the drive's box; clearing lines.
void panel_drive_line(const ProgressPanel& panel, const Box& drive, LONG line, const std::string& text, UBYTE pen);
void panel_clear_drive_lines(const ProgressPanel& panel, const Box& drive, LONG first, LONG count);

}  // namespace operation
