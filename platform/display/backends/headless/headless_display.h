// The headless display: the screens live only in memory. Every test and CI
// use it; input is injected, the clock is the timer device's virtual one,
// and the front screen can be read pixel by pixel or dumped as PNG.
//   Injected input is handled before the call returns, so its messages are
//   already queued at the windows' ports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/graphics.h"

namespace headless {

using exec::LONG;
using exec::UWORD;

// Chooses this back end, with a default screen of that size. Tests also
// switch the timer device to its virtual clock; a program that runs
// headless for want of a display keeps the real one.
void use_headless_display(LONG width = 640, LONG height = 512, bool virtual_clock = true);

void move_mouse(LONG x, LONG y);
void press_left(LONG x, LONG y);
void release_left(LONG x, LONG y);
void click(LONG x, LONG y);  // press and release at one point
void press_right(LONG x, LONG y);
void release_right(LONG x, LONG y);
void wheel(int steps);  // positive: down, as raw keys 0x7B; negative: up, 0x7A
void key_down(UWORD code, UWORD qualifier = 0);
void key_up(UWORD code, UWORD qualifier = 0);
void press_key(UWORD code, UWORD qualifier = 0);  // down and up
void type_text(std::string_view text);            // characters the default keymap can type
void drop_files(LONG x, LONG y, const std::vector<std::string>& paths);  // false: no AppWindow there
void insert_disk();
void remove_disk();
// Moves the virtual clock on; every 100 ms passed is one timer tick.
void advance_time(std::uint64_t micros);

graphics::Pixel pixel(LONG x, LONG y);  // of the composed front screen
bool dump_png(const std::string& path);
exec::ULONG damage_count();             // draws the back end was told of

}  // namespace headless
