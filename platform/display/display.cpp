// The display lock, the chosen back end and the three things the window
// system tells it.
#include "platform/display/display.h"

namespace display {

namespace {

const DisplayBackend* chosen = nullptr;  // guarded by the display lock

}  // namespace

std::recursive_mutex& display_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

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

}  // namespace display
