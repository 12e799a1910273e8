// Shared by the drawing files of graphics: clipped boxes in bitmap
// coordinates and the walk over a RastPort's clip rectangles.
#pragma once

#include <type_traits>

#include "platform/graphics/graphics.h"

namespace graphics {

struct Box {
    LONG x0, y0, x1, y1;  // inclusive
};

Box clip_bounds(const RastPort* rp);  // bitmap coordinates
LONG origin_x(const RastPort* rp);    // the layer's offset in its bitmap
LONG origin_y(const RastPort* rp);
Pixel foreground(const RastPort* rp);
Pixel background(const RastPort* rp);

// Calls fn for each piece of box (RastPort coordinates) that is visible, in
// bitmap coordinates, then notes the damage.
void for_each_clip_impl(RastPort* rp, const Box& box, void (*fn)(void*, const Box&), void* context);

template <typename F>
void for_each_clip(RastPort* rp, const Box& box, F&& fn)
{
    for_each_clip_impl(
        rp, box, [](void* context, const Box& piece) { (*static_cast<std::remove_reference_t<F>*>(context))(piece); }, &fn);
}

}  // namespace graphics
