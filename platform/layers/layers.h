// layers.library: here a layer is the drawing area of one window (or of an
// off-screen RastPort) with its clip region and backfill hook. Every window
// has its own backing bitmap, so a layer never has hidden parts to repair.
//   The layer record itself is graphics' (platform/graphics/clip.h), which
//   draws through it; this library makes, ends and clips layers.
#pragma once

#include "platform/graphics/clip.h"
#include "platform/graphics/graphics.h"

namespace layers {

using graphics::BackFillMessage;
using graphics::Layer;
using graphics::Rectangle;
using graphics::Region;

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
