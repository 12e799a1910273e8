// Layers of our own windowing system: bounds, a clip region and a backfill.
#include "platform/layers/layers.h"

#include <memory>
#include <new>

namespace layers {

// Creates layers, swaps their clip regions and deletes them. A layer and its RastPort are made as
// a pair that point at each other, and DeleteLayer frees both, while the bitmap and clip region
// are only referenced. Swapping and deleting hold the display mutex.
Region* InstallClipRegion(Layer* layer, Region* region)
{
    display::DisplayLock lock(display::display_mutex());
    Region* old = layer->ClipRegion;
    layer->ClipRegion = region;
    return old;
}

Layer_Info* NewLayerInfo() { return new (std::nothrow) Layer_Info(); }

void DisposeLayerInfo(Layer_Info* info) { delete info; }

Layer* CreateUpfrontLayer(Layer_Info* info, graphics::BitMap* bitmap, exec::LONG x0, exec::LONG y0,
                          exec::LONG x1, exec::LONG y1, exec::ULONG /*flags*/, graphics::BitMap* /*superBitmap*/)
{
    if (!info || !bitmap || x1 < x0 || y1 < y0)
        return nullptr;
    // Both objects stay in smart pointers until they are linked, so a failed second allocation
    // frees the first.
    auto layer = std::make_unique<Layer>();
    auto rp = std::make_unique<graphics::RastPort>();
    rp->BitMap = bitmap;
    rp->Layer = layer.get();
    layer->bounds = {static_cast<exec::WORD>(x0), static_cast<exec::WORD>(y0), static_cast<exec::WORD>(x1),
                     static_cast<exec::WORD>(y1)};
    layer->rp = rp.release();
    ++info->layers;
    return layer.release();
}

exec::LONG DeleteLayer(exec::LONG /*dummy*/, Layer* layer)
{
    if (!layer)
        return exec::FALSE;
    display::DisplayLock lock(display::display_mutex());
    // The RastPort goes first because it is reached through the layer.
    delete layer->rp;
    delete layer;
    return exec::TRUE;
}

}  // namespace layers
