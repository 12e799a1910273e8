// Frames, labels and text of the program's windows, drawn with Move/Draw in
// the shared pens so every window looks the same pixel for pixel.
#include "gui/drawing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/exec/memory.h"
#include "platform/graphics/text.h"

namespace gui {

// Renders window decoration and text into a caller's RastPort, taking colours from GuiPens, which
// copy_gui_pens has to fill before the first drawing. The frame and text functions set their own
// pen and leave it set on return; DrawUnderscoreLabel instead uses whatever pen, mode and position
// the caller has prepared. MaxTextWidth and GetShortcutKey only compute values and draw nothing.
// CreateOffscreenRastPort and FreeOffscreenRastPort are a pair: what the first hands out goes back
// to the second.
PenSet GuiPens;

namespace {

// Caps one run of text, not a whole label: a label with a mark can draw 255 + 1 + 255 characters.
constexpr ULONG kMaxLabelRun = 255;

// Both ends are inclusive, and the position stays at (x1, y1), so a following Draw continues the
// stroke from there.
void line(graphics::RastPort* rp, LONG x0, LONG y0, LONG x1, LONG y1)
{
    graphics::Move(rp, x0, y0);
    graphics::Draw(rp, x1, y1);
}

// A negative length means "up to the terminator". Zero or more is taken as given, so the caller
// must own that many bytes. Null text counts as 0 whatever the length.
ULONG bounded_length(const char* text, LONG length)
{
    if (!text)
        return 0;
    return length < 0 ? static_cast<ULONG>(std::strlen(text)) : static_cast<ULONG>(length);
}

}  // namespace

void copy_gui_pens(const intuition::DrawInfo* drawInfo)
{
    // Without a DrawInfo the pens set earlier stay in force.
    if (!drawInfo)
        return;
    // The DrawInfo's own array stands in when it carries no separate pen table.
    const UWORD* pens = drawInfo->dri_Pens ? drawInfo->dri_Pens : drawInfo->pens;
    auto pen = [&](UWORD index) { return static_cast<UBYTE>(pens[index]); };
    GuiPens.text = pen(intuition::TEXTPEN);
    GuiPens.shine = pen(intuition::SHINEPEN);
    GuiPens.shadow = pen(intuition::SHADOWPEN);
    GuiPens.fill = pen(intuition::FILLPEN);
    GuiPens.fillText = pen(intuition::FILLTEXTPEN);
    GuiPens.background = pen(intuition::BACKGROUNDPEN);
    GuiPens.highlightText = pen(intuition::HIGHLIGHTTEXTPEN);
}

void DrawBevelBox(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL raised)
{
    DrawBevelSides(rp, x, y, w, h, raised, exec::TRUE, exec::TRUE, exec::TRUE, exec::TRUE);
}

void DrawBevelSides(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL raised, BOOL top, BOOL bottom,
                    BOOL left, BOOL right)
{
    // A recessed box is the raised one with its two pens swapped; the geometry is the same.
    const UBYTE lit = raised ? GuiPens.shine : GuiPens.shadow;
    const UBYTE dark = raised ? GuiPens.shadow : GuiPens.shine;
    graphics::SetAPen(rp, lit);
    // The top stops one pixel short so that the corner belongs to the dark right side. For a 10 by
    // 5 box at 0,0 the lit row covers columns 0 to 8, and column 9 is dark from row 0 to 4.
    if (top)
        line(rp, x + w - 2, y, x, y);
    if (left) {
        line(rp, x, y, x, y + h - 1);
        // The vertical sides are two pixels thick, the horizontal ones one. This second column
        // ends a row early, leaving the bottom row from x + 1 onwards to the dark pen.
        line(rp, x + 1, y, x + 1, y + h - 2);
    }
    graphics::SetAPen(rp, dark);
    if (bottom)
        line(rp, x + 1, y + h - 1, x + w - 1, y + h - 1);
    if (right) {
        line(rp, x + w - 1, y + h - 1, x + w - 1, y);
        line(rp, x + w - 2, y + h - 1, x + w - 2, y + 1);
    }
}

void DrawDoubleBevelBox(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL recessedOuter)
{
    // The outer ring takes these pens as named; the inner ring, two columns and one row further
    // in, uses them the other way round, which makes a ridge or a groove.
    const UBYTE outerLit = recessedOuter ? GuiPens.shadow : GuiPens.shine;
    const UBYTE outerDark = recessedOuter ? GuiPens.shine : GuiPens.shadow;

    graphics::SetAPen(rp, outerLit);
    line(rp, x + w - 2, y, x, y);
    graphics::Draw(rp, x, y + h - 1);
    line(rp, x + 1, y, x + 1, y + h - 2);
    // Bottom and right of the inner ring, in the pen of the outer top and left.
    line(rp, x + 3, y + h - 2, x + w - 3, y + h - 2);
    graphics::Draw(rp, x + w - 3, y + 1);
    line(rp, x + w - 4, y + 2, x + w - 4, y + h - 3);

    graphics::SetAPen(rp, outerDark);
    line(rp, x + 1, y + h - 1, x + w - 1, y + h - 1);
    graphics::Draw(rp, x + w - 1, y);
    line(rp, x + w - 2, y + h - 1, x + w - 2, y + 1);
    // Top and left of the inner ring complete it in the opposite pen.
    line(rp, x + w - 4, y + 1, x + 2, y + 1);
    graphics::Draw(rp, x + 2, y + h - 2);
    line(rp, x + 3, y + h - 3, x + 3, y + 2);
}

void DrawHighlightFrame(graphics::RastPort* rp, LONG x, LONG y, LONG w, LONG h, BOOL active)
{
    graphics::SetAPen(rp, GuiPens.shine);
    line(rp, x, y + h - 1, x, y);
    graphics::Draw(rp, x + w - 1, y);
    line(rp, x + 3, y + h - 3, x + w - 4, y + h - 3);
    graphics::Draw(rp, x + w - 4, y + 2);

    graphics::SetAPen(rp, GuiPens.shadow);
    line(rp, x + w - 1, y + 1, x + w - 1, y + h - 1);
    graphics::Draw(rp, x + 1, y + h - 1);
    // Drawn after the shine lines, so the two corners the inner strokes share, bottom left and top
    // right, end up in shadow.
    line(rp, x + 3, y + h - 3, x + 3, y + 2);
    graphics::Draw(rp, x + w - 4, y + 2);

    // Only this band between the two outlines depends on the state. Every call paints the same
    // pixels, so calling again with the other state switches the frame in place.
    graphics::SetAPen(rp, active ? GuiPens.fill : GuiPens.background);
    line(rp, x + 1, y + 1, x + 1, y + h - 2);
    graphics::Draw(rp, x + w - 2, y + h - 2);
    graphics::Draw(rp, x + w - 2, y + 1);
    graphics::Draw(rp, x + 1, y + 1);
    // Extra columns make the band two pixels wide at the sides, while it stays one pixel high at
    // top and bottom.
    line(rp, x + 2, y + 1, x + 2, y + h - 2);
    line(rp, x + w - 3, y + 1, x + w - 3, y + h - 2);
}

void DrawCenteredPanel(intuition::Window* window, LONG w, LONG h, WORD* x, WORD* y)
{
    const LONG innerWidth = window->Width - window->BorderLeft - window->BorderRight;
    const LONG innerHeight = window->Height - window->BorderTop - window->BorderBottom;
    // A panel larger than the inner area is held at the border and runs over on the right. With a
    // border of 4 and an inner width of 300, w = 101 gives 4 + 150 - 50 = 104; with w = 400 the
    // sum is -46, so 4 is used.
    const LONG left = std::max<LONG>(window->BorderLeft, window->BorderLeft + innerWidth / 2 - w / 2);
    const LONG top = std::max<LONG>(window->BorderTop, window->BorderTop + innerHeight / 2 - h / 2);
    graphics::RastPort* rp = window->RPort;
    graphics::SetAPen(rp, GuiPens.background);
    graphics::RectFill(rp, left, top, left + w - 1, top + h - 1);
    DrawBevelBox(rp, left, top, w, h, exec::TRUE);
    // The position reported is the bevel's outer corner in window coordinates; either pointer may
    // be null.
    if (x)
        *x = static_cast<WORD>(left);
    if (y)
        *y = static_cast<WORD>(top);
}

void DrawUnderscoreLabel(graphics::RastPort* rp, const char* label)
{
    if (!label || !*label)
        return;
    // Only the first '_' is a mark; later ones are drawn as ordinary characters. "Save _As"
    // becomes "Save ", an underlined "A", then "s", joined because Text advances the position.
    const char* mark = std::strchr(label, '_');
    if (!mark) {
        graphics::Text(rp, label, std::min<ULONG>(kMaxLabelRun, std::strlen(label)));
        return;
    }
    const ULONG before = std::min<ULONG>(kMaxLabelRun, static_cast<ULONG>(mark - label));
    if (before > 0)
        graphics::Text(rp, label, before);
    const char* key = mark + 1;
    if (*key == '\0')
        return;  // a trailing '_' marks nothing
    graphics::SetSoftStyle(rp, graphics::FSF_UNDERLINED, graphics::FSF_UNDERLINED);
    graphics::Text(rp, key, 1);
    // The mask confines the change to the underline bit, so other styles survive; underlining is
    // off afterwards even if the caller had it on.
    graphics::SetSoftStyle(rp, graphics::FS_NORMAL, graphics::FSF_UNDERLINED);
    const char* rest = key + 1;
    const ULONG after = std::min<ULONG>(kMaxLabelRun, static_cast<ULONG>(std::strlen(rest)));
    if (after > 0)
        graphics::Text(rp, rest, after);
}

void DrawShadowText(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length)
{
    const ULONG count = bounded_length(text, length);
    // JAM1 leaves the pixels between glyph strokes alone; otherwise the second pass would wipe out
    // parts of the shadow.
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::SetAPen(rp, GuiPens.text);
    graphics::Move(rp, x + 1, y + 1);
    graphics::Text(rp, text, count);
    // The highlight goes last so that it covers the shadow where they overlap.
    graphics::SetAPen(rp, GuiPens.highlightText);
    graphics::Move(rp, x, y);
    graphics::Text(rp, text, count);
}

void DrawShadowString(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length)
{
    DrawShadowText(rp, x, y, text, static_cast<LONG>(bounded_length(text, length)));
}

void DrawTextAt(graphics::RastPort* rp, LONG x, LONG y, const char* text, LONG length)
{
    graphics::SetAPen(rp, GuiPens.text);
    graphics::SetDrMd(rp, graphics::JAM1);
    graphics::Move(rp, x, y);
    graphics::Text(rp, text, bounded_length(text, length));
}

// Takes a null-terminated array and measures in the RastPort's current font, so set the font
// first. A '_' mark is counted as a character. A null or empty array gives 0.
UWORD MaxTextWidth(graphics::RastPort* rp, const char* const* strings)
{
    UWORD widest = 0;
    for (; strings && *strings; ++strings) {
        const WORD width = graphics::TextLength(rp, *strings, static_cast<ULONG>(std::strlen(*strings)));
        widest = std::max(widest, static_cast<UWORD>(width));
    }
    return widest;
}

UBYTE GetShortcutKey(const char* label)
{
    if (!label)
        return 0;
    const char* mark = std::strchr(label, '_');
    if (!mark)
        return 0;
    // A trailing '_' yields the terminator, hence 0, the same as no shortcut. "Save _as" gives
    // 'A'; only a to z are folded.
    const UBYTE key = static_cast<UBYTE>(mark[1]);
    return (key >= 'a' && key <= 'z') ? static_cast<UBYTE>(key - 'a' + 'A') : key;
}

// A non-null layerInfo asks for a layered RastPort, a null one for a plain RastPort on the bitmap.
// The other three output pointers must be valid; they are cleared first, so a failure leaves them
// null.
BOOL CreateOffscreenRastPort(ULONG depth, ULONG width, ULONG height, graphics::RastPort** rp,
                             graphics::BitMap** bitmap, layers::Layer_Info** layerInfo, layers::Layer** layer,
                             ULONG flags, const graphics::BitMap* friendBitmap)
{
    *rp = nullptr;
    *bitmap = nullptr;
    *layer = nullptr;
    if (layerInfo)
        *layerInfo = nullptr;

    // The bitmap has 10 spare pixels each way: 320 by 200 allocates 330 by 210. The layer's bounds
    // are inclusive, so it already needs 321 by 201.
    graphics::BitMap* bm = graphics::AllocBitMap(width + 10, height + 10, depth, flags, friendBitmap);
    if (!bm)
        return exec::FALSE;
    if (layerInfo) {
        layers::Layer_Info* info = layers::NewLayerInfo();
        layers::Layer* created =
            info ? layers::CreateUpfrontLayer(info, bm, 0, 0, width, height, layers::LAYERSIMPLE, nullptr) : nullptr;
        if (!created) {
            layers::DisposeLayerInfo(info);
            graphics::FreeBitMap(bm);
            return exec::FALSE;
        }
        *layerInfo = info;
        *layer = created;
        *rp = created->rp;
    } else {
        // This RastPort is separately allocated, whereas a layer brings its own; the free routine
        // tells the two apart by the layer pointer.
        void* memory = exec::AllocTaskPooled(sizeof(graphics::RastPort));
        if (!memory) {
            graphics::FreeBitMap(bm);
            return exec::FALSE;
        }
        graphics::RastPort* own = std::construct_at(static_cast<graphics::RastPort*>(memory));
        graphics::InitRastPort(own);
        own->BitMap = bm;
        *rp = own;
    }
    *bitmap = bm;
    return exec::TRUE;
}

void FreeOffscreenRastPort(graphics::RastPort* rp, graphics::BitMap* bitmap, layers::Layer_Info* layerInfo,
                           layers::Layer* layer)
{
    if (layer) {
        // The layer goes before its Layer_Info and bitmap, because it refers to both. If it can't
        // be deleted, they are kept for the same reason.
        if (!layers::DeleteLayer(0, layer)) {
            intuition::DisplayBeep(nullptr);
            return;
        }
    } else if (rp) {
        // Reached only without a layer, since a layer's RastPort isn't ours to destroy.
        std::destroy_at(rp);
        exec::FreeTaskPooled(rp, sizeof(graphics::RastPort));
    }
    if (layerInfo)
        layers::DisposeLayerInfo(layerInfo);
    graphics::FreeBitMap(bitmap);
}

}  // namespace gui
