// The layer record that a RastPort draws through: its bounds in the bitmap,
// its clip region and its backfill hook. graphics clips every drawing call
// to it; layers.library makes and ends layers.
#pragma once

#include "platform/graphics/graphics.h"
#include "platform/graphics/hook.h"

namespace graphics {

struct Layer {
    Rectangle bounds;             // in the bitmap the layer draws into
    RastPort* rp = nullptr;
    Region* ClipRegion = nullptr;  // layer coordinates; null: no clipping
    Hook* BackFill = nullptr;      // null: EraseRect clears to pen 0
    exec::APTR Window = nullptr;
};

// The message a backfill hook receives; the object is the RastPort.
struct BackFillMessage {
    Layer* layer = nullptr;
    Rectangle bounds;  // inclusive, in layer coordinates
    exec::LONG offsetx = 0;
    exec::LONG offsety = 0;
};

}  // namespace graphics
