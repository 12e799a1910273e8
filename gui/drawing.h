// The drawing primitives every window of the program uses around its gadgets:
// bevels, double frames, the focus frame, labels with an underlined shortcut,
// shadowed text, text measuring, and an off-screen RastPort. They draw with
// the RastPort's current font and the shared pen set GuiPens.
//   Nothing here allocates except CreateOffscreenRastPort. A box (x, y, w, h)
//   covers columns x..x+w-1 and rows y..y+h-1.
#pragma once

#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition.h"
#include "platform/layers/layers.h"

namespace gui {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// The seven pens of the screen the windows open on, copied from its DrawInfo.
struct PenSet {
    UBYTE text = 1;            // normal text, the shadow of shadowed text
    UBYTE shine = 2;           // lit edges of bevels
    UBYTE shadow = 1;          // dark edges of bevels
    UBYTE fill = 3;            // the ring of an active highlight frame
    UBYTE fillText = 1;        // text on the fill colour
    UBYTE background = 0;      // panel backgrounds, the ring of an inactive frame
    UBYTE highlightText = 2;   // the face of shadowed text, active string pens, the dither
};

// One global set: every window that opens refreshes it from its screen.
extern PenSet GuiPens;

// Copies TEXTPEN .. HIGHLIGHTTEXTPEN of the DrawInfo into GuiPens; null leaves them.
void copy_gui_pens(const intuition::DrawInfo* drawInfo);

// The standard bevel: top row and two left columns lit, bottom row and two
// right columns dark; the top-right pixel is dark, the bottom-left lit.
void DrawBevelBox(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL raised);
// The same lines, only the groups whose flags are nonzero.
void DrawBevelSides(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL raised, BOOL top, BOOL bottom,
                    BOOL left, BOOL right);
// An outer bevel and, two pixels in horizontally and one vertically, an inner
// one of the opposite sense.
void DrawDoubleBevelBox(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL recessedOuter);
// Raised outer line, recessed inner line, and between them a ring in the fill
// pen (active) or the background pen: one row at top and bottom, two columns
// at the sides.
void DrawHighlightFrame(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL active);
// Centres a w x h box in the window's inner area (never left of or above the
// borders), fills it with the background pen and frames it raised.
void DrawCenteredPanel(intuition::Window* window, LONG w, LONG h, WORD* x, WORD* y);

// Draws label at the pen position, the character after the first '_'
// underlined and the '_' itself left out; at most 255 characters before and after it.
// A trailing '_' draws nothing after it.
void DrawUnderscoreLabel(graphics::RastPort* rp, const char* label);
// JAM1: text pen at (x + 1, y + 1), then highlight-text pen at (x, y).
void DrawShadowText(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length);
void DrawShadowString(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length);  // -1: all
// Plain text in the text pen, JAM1; length -1: all.
void DrawTextAt(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length);

// The largest TextLength among the strings of a null-terminated array.
UWORD MaxTextWidth(graphics::RastPort* rp, const char* const* strings);
// The character after the first '_', a lower-case ASCII letter raised to
// upper case; 0 without '_' (or with nothing after it).
UBYTE GetShortcutKey(const char* label);

// An off-screen surface: a bitmap of (width + 10) x (height + 10), and either
// a simple-refresh upfront layer (0,0)-(width,height) with a Layer_Info (when
// layerInfo is not null) or a plain RastPort from the task's pool. 1 on
// success; 0 with every output null on failure.
BOOL CreateOffscreenRastPort(ULONG depth, ULONG width, ULONG height, graphics::RastPort** rp,
                             graphics::BitMap** bitmap, layers::Layer_Info** layerInfo, layers::Layer** layer,
                             ULONG flags, const graphics::BitMap* friendBitmap);
// Releases what CreateOffscreenRastPort made. A layer that cannot be deleted
// only beeps: nothing else is freed then.
void FreeOffscreenRastPort(graphics::RastPort* rp, graphics::BitMap* bitmap, layers::Layer_Info* layerInfo,
                           layers::Layer* layer);

}  // namespace gui
