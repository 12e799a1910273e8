// layers.library: here a layer is the drawing area of one window (or of an
// off-screen RastPort) with its clip region and backfill hook. Every window
// has its own backing bitmap, so a layer never has hidden parts to repair.
#pragma once

#include "platform/graphics/graphics.h"
#include "platform/graphics/hook.h"

namespace layers {

using graphics::Rectangle;
using graphics::Region;

struct Layer {
    Rectangle bounds;                   // in the bitmap the layer draws into
    graphics::RastPort* rp = nullptr;
    Region* ClipRegion = nullptr;       // layer coordinates; null: no clipping
    graphics::Hook* BackFill = nullptr;  // null: EraseRect clears to pen 0
    exec::APTR Window = nullptr;
};

// The message a backfill hook receives; the object is the RastPort.
struct BackFillMessage {
    Layer* layer = nullptr;
    Rectangle bounds;  // inclusive, in layer coordinates
    exec::LONG offsetx = 0;
    exec::LONG offsety = 0;
};

struct Layer_Info {
    int layers = 0;
};

// Returns the region that was installed before; null installs none.
Region* InstallClipRegion(Layer* layer, Region* region);

Layer_Info* NewLayerInfo();
void DisposeLayerInfo(Layer_Info* info);
// An upfront layer from (x0, y0) to (x1, y1) on the bitmap, with its own
// RastPort; null on failure.
Layer* CreateUpfrontLayer(Layer_Info* info, graphics::BitMap* bitmap, exec::LONG x0, exec::LONG y0,
                          exec::LONG x1, exec::LONG y1, exec::ULONG flags, graphics::BitMap* superBitmap);
exec::LONG DeleteLayer(exec::LONG dummy, Layer* layer);  // TRUE when deleted

constexpr exec::ULONG LAYERSIMPLE = 1;
constexpr exec::ULONG LAYERSMART = 2;

}  // namespace layers
