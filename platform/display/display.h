// The display seam: the one lock of the display, and the back end that shows
// the screens (SDL) or keeps them in memory (headless). main() chooses one;
// the window system above never asks which.
//   graphics and intuition call down into it: they tell the back end of
//   damage, a beep and whether ticks are wanted, through the record below. The
//   back ends (backends/) sit above intuition: they feed it their input and
//   compose its screens, and register themselves here.
#pragma once

#include <mutex>

namespace display {

// The one lock of the display: held by every drawing call, by the window
// system and by the compositor of a back end's thread. Recursive, so a call
// may use others.
std::recursive_mutex& display_mutex();
using DisplayLock = std::lock_guard<std::recursive_mutex>;

// What the window system tells its back end. Every procedure is called with
// the display lock held and must not block.
struct DisplayBackend {
    const char* name = "";
    void (*damage)() = nullptr;            // pixels changed: compose and present when convenient
    void (*beep)() = nullptr;              // DisplayBeep
    void (*ticks)(bool wanted) = nullptr;  // timer events (10 a second) wanted or not
    bool seen = false;                     // a person sees the screens and gives the input
};

// Takes the display lock, so no call to the old back end is still running
// when it returns. Null: none (headless behaviour).
void set_display_backend(const DisplayBackend* backend);
const DisplayBackend* display_backend();  // null: none chosen

// Called with the display lock held; nothing happens without a back end.
void display_changed();
void display_beep();
void display_ticks(bool wanted);

}  // namespace display
