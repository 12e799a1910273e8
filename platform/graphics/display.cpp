// The chosen display back end and the three things the layer tells it.
#include "platform/graphics/display.h"

#include "platform/graphics/graphics.h"

namespace graphics {

namespace {

const DisplayBackend* chosen = nullptr;  // guarded by the display lock

}  // namespace

void set_display_backend(const DisplayBackend* backend)
{
    DisplayLock lock(display_mutex());
    chosen = backend;
}

const DisplayBackend* display_backend()
{
    DisplayLock lock(display_mutex());
    return chosen;
}

void display_changed()
{
    if (chosen && chosen->damage)
        chosen->damage();
}

void display_beep()
{
    if (chosen && chosen->beep)
        chosen->beep();
}

void display_ticks(bool wanted)
{
    if (chosen && chosen->ticks)
        chosen->ticks(wanted);
}

}  // namespace graphics
