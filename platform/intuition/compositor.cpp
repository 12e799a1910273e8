// Composition of a screen: its own bitmap, the backdrop windows, the title
// bar, the other windows back to front, and an open menu on top.
#include <algorithm>
#include <cstring>

#include "platform/intuition/intuition_internal.h"

namespace intuition {

namespace {

// Builds a screen's picture in a plain pixel vector by copying bitmaps over one another, later
// copies hiding earlier ones. compose_screen does the layering; composed_pixel and
// compose_front_screen call it to read one pixel or to turn the whole frame into RGB. Both already
// hold the display mutex when compose_screen takes it again, so the same thread must be able to
// lock it twice.
void blit(std::vector<graphics::Pixel>& out, LONG out_width, LONG out_height, const graphics::BitMap* src, LONG x0,
          LONG y0)
{
    const LONG left = std::max<LONG>(0, x0);
    const LONG right = std::min<LONG>(out_width, x0 + src->width);
    if (left >= right)
        return;
    for (LONG y = std::max<LONG>(0, y0); y < std::min<LONG>(out_height, y0 + src->height); ++y)
        std::memcpy(&out[static_cast<std::size_t>(y) * out_width + left],
                    &src->pixels[static_cast<std::size_t>(y - y0) * src->width + (left - x0)],
                    sizeof(graphics::Pixel) * static_cast<std::size_t>(right - left));
}

}  // namespace

void compose_screen(Screen* screen, std::vector<graphics::Pixel>& out)
{
    display::DisplayLock lock(display::display_mutex());
    const LONG w = screen->Width;
    const LONG h = screen->Height;
    // This also sets the size of out, and the copies below index it by Width and Height, so the
    // screen's bitmap must have exactly those dimensions.
    out.assign(screen->bitmap->pixels.begin(), screen->bitmap->pixels.end());
    auto& windows = state().windows;
    bool bar_drawn = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        Window* win = it->get();
        if (win->WScreen != screen)
            continue;
        // The list is walked from its end, so its first window lands on top. The bar goes in just
        // before the first window that is not a backdrop, which puts it above the backdrops met so
        // far.
        if (!(win->Flags & WFLG_BACKDROP) && !bar_drawn) {
            if (screen->show_title)
                blit(out, w, h, screen->bar.get(), 0, 0);
            bar_drawn = true;
        }
        blit(out, w, h, win->bitmap.get(), win->LeftEdge, win->TopEdge);
    }
    // Reached with the bar still undrawn when the screen has no windows or only backdrops.
    if (!bar_drawn && screen->show_title)
        blit(out, w, h, screen->bar.get(), 0, 0);
    draw_menu_overlay(out, screen);
}

graphics::Pixel composed_pixel(Screen* screen, LONG x, LONG y)
{
    display::DisplayLock lock(display::display_mutex());
    if (!screen || x < 0 || y < 0 || x >= screen->Width || y >= screen->Height)
        return 0;
    std::vector<graphics::Pixel> frame;
    compose_screen(screen, frame);
    return frame[static_cast<std::size_t>(y) * screen->Width + x];
}

bool compose_front_screen(std::vector<ULONG>& rgb, LONG& width, LONG& height)
{
    display::DisplayLock lock(display::display_mutex());
    Screen* screen = front_screen();
    if (!screen)
        return false;
    std::vector<graphics::Pixel> frame;
    compose_screen(screen, frame);
    width = screen->Width;
    height = screen->Height;
    rgb.resize(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        rgb[i] = graphics::pixel_rgb(frame[i], &screen->palette);
    return true;
}

}  // namespace intuition
