// The display seam: the back end that shows the screens (SDL) or keeps them
// in memory (headless). main() chooses one; the layer above never asks which.
//   All procedures are called with the display lock held and must not block.
#pragma once

namespace graphics {

struct DisplayBackend {
    const char* name = "";
    void (*damage)() = nullptr;            // pixels changed: compose and present when convenient
    void (*beep)() = nullptr;              // DisplayBeep
    void (*ticks)(bool wanted) = nullptr;  // timer events (10 a second) wanted or not
};

void set_display_backend(const DisplayBackend* backend);  // null: none (headless behaviour)
const DisplayBackend* display_backend();

void display_changed();
void display_beep();
void display_ticks(bool wanted);

}  // namespace graphics
