// Images, borders and IntuiTexts: the rendering records of gadgets and menus.
#include <algorithm>
#include <cstring>

#include "platform/diskfont/diskfont.h"
#include "platform/intuition/intuition_internal.h"

namespace intuition {

// Draws the linked image, border and text records and measures a text. Each drawing call follows
// its chain to the null end, adds the caller's offset to the record's own, and works on copies of
// the RastPort so the caller's pens, mode and position stay as they were. A null chain draws
// nothing. IntuiTextLength measures just the first record, and without a font of its own it
// assumes topaz 8, while PrintIText keeps the RastPort's font.
void DrawImage(RastPort* rp, const Image* image, LONG left, LONG top)
{
    display::DisplayLock lock(display::display_mutex());
    for (; image; image = image->NextImage) {
        // Each row starts on a fresh word, so a width of 17 takes two words a row.
        const LONG words = (image->Width + 15) / 16;
        const LONG plane_size = words * image->Height;
        for (LONG y = 0; y < image->Height; ++y) {
            for (LONG x = 0; x < image->Width; ++x) {
                // Picked planes take the data's planes in turn; the others
                // take their bit of PlaneOnOff.
                ULONG pen = 0;
                LONG plane = 0;
                // With a PlanePick of 0x05, data plane 0 feeds bit 0 of the pen and plane 1 feeds
                // bit 2. A picked bit whose plane is beyond Depth stays 0 and does not fall back
                // to PlaneOnOff.
                for (int bit = 0; bit < 8; ++bit) {
                    if (image->PlanePick & (1u << bit)) {
                        if (plane < image->Depth && image->ImageData) {
                            // Planes follow one another whole. For a 17 by 3 image plane_size is
                            // 6, so x 17, y 1 in plane 1 is word 6 + 2 + 1 = 9, and its bit is
                            // 0x4000, since the leftmost pixel is the top bit.
                            const UWORD word = image->ImageData[plane * plane_size + y * words + x / 16];
                            if (word & (0x8000u >> (x % 16)))
                                pen |= 1u << bit;
                        }
                        ++plane;
                    } else if (image->PlaneOnOff & (1u << bit)) {
                        pen |= 1u << bit;
                    }
                }
                RastPort copy = *rp;
                copy.AreaPtrn = nullptr;
                copy.DrawMode = graphics::JAM2;
                graphics::SetAPen(&copy, pen);
                graphics::WritePixel(&copy, left + image->LeftEdge + x, top + image->TopEdge + y);
            }
        }
    }
}

void DrawBorder(RastPort* rp, const Border* border, LONG left, LONG top)
{
    display::DisplayLock lock(display::display_mutex());
    for (; border; border = border->NextBorder) {
        // An empty border is passed over, but the ones linked after it are still drawn.
        if (border->Count <= 0 || !border->XY)
            continue;
        RastPort copy = *rp;
        graphics::SetAPen(&copy, border->FrontPen);
        graphics::SetDrMd(&copy, border->DrawMode);
        const LONG x0 = left + border->LeftEdge;
        const LONG y0 = top + border->TopEdge;
        graphics::Move(&copy, x0 + border->XY[0], y0 + border->XY[1]);
        // A single point gives the loop below nothing to draw, so it is set here.
        if (border->Count == 1)
            graphics::WritePixel(&copy, x0 + border->XY[0], y0 + border->XY[1]);
        for (int i = 1; i < border->Count; ++i)
            graphics::Draw(&copy, x0 + border->XY[2 * i], y0 + border->XY[2 * i + 1]);
    }
}

void PrintIText(RastPort* rp, const IntuiText* text, LONG left, LONG top)
{
    display::DisplayLock lock(display::display_mutex());
    for (; text; text = text->NextText) {
        if (!text->IText)
            continue;
        RastPort copy = *rp;
        if (text->ITextFont)
            if (TextFont* font = diskfont::OpenDiskFont(text->ITextFont)) {
                graphics::SetFont(&copy, font);
                graphics::CloseFont(font);
            }
        if (!copy.Font)
            continue;
        graphics::SetAPen(&copy, text->FrontPen);
        graphics::SetBPen(&copy, text->BackPen);
        graphics::SetDrMd(&copy, text->DrawMode);
        // The given top is that of the letters, while Text wants the baseline: a top of 10 and a
        // tf_Baseline of 6 put the pen at 16.
        graphics::Move(&copy, left + text->LeftEdge, top + text->TopEdge + copy.Font->tf_Baseline);
        graphics::Text(&copy, text->IText, static_cast<ULONG>(std::strlen(text->IText)));
    }
}

LONG IntuiTextLength(const IntuiText* text)
{
    if (!text || !text->IText)
        return 0;
    graphics::RastPort rp;
    const TextAttr topaz{"topaz.font", 8, 0, 0};
    TextFont* font = diskfont::OpenDiskFont(text->ITextFont ? text->ITextFont : &topaz);
    // A length of 0 can therefore mean a font that did not open as well as an empty text.
    if (!font)
        return 0;
    graphics::SetFont(&rp, font);
    const LONG length = graphics::TextLength(&rp, text->IText, static_cast<ULONG>(std::strlen(text->IText)));
    graphics::CloseFont(font);
    return length;
}

}  // namespace intuition
