// The SDL2 display: the front screen in a real window, scaled 1x or 2x. A
// thread of its own owns the window; it turns SDL events into input events
// for intuition and presents the screen when told of damage. It waits on
// events, so an idle screen costs nothing.
//   choose_display: BRISOLK_DISPLAY=headless|sdl picks; without the variable
//   SDL is tried. There is no display when neither DISPLAY nor WAYLAND_DISPLAY
//   is set (and no SDL_VIDEODRIVER names one), when SDL cannot start, or when
//   it has only a driver that shows nothing (offscreen, dummy); then it says
//   so on stderr and runs headless. Returns true when SDL is in use.
//   BRISOLK_FRAMEBUFFER=out.png: every frame presented is also written there
//   as PNG (the program's own picture of what the window shows, for tests
//   that drive it from outside).
#pragma once

#include "platform/exec/types.h"

namespace sdl {

bool use_sdl_display(exec::LONG width, exec::LONG height, int scale);
void stop_sdl_display();  // closes the window and ends the thread
bool choose_display(exec::LONG width, exec::LONG height);

}  // namespace sdl
