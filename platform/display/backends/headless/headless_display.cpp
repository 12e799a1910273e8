// The headless back end: a DisplayBackend that only counts, and the input
// injection that tests drive the windowing layer with.
#include "platform/display/backends/headless/headless_display.h"

#include "platform/devices/timer.h"
#include "platform/display/display.h"
#include "platform/graphics/png_file.h"
#include "platform/intuition/intuition.h"
#include "platform/keymap/keymap.h"
#include "platform/workbench/workbench.h"

namespace headless {

namespace {

using keymap::InputEvent;

// One timer tick is 100 ms, the same period as kTickMs in the SDL back end.
constexpr std::uint64_t kTickMicros = 100000;
constexpr std::uint64_t kClockStartMicros = 1000ull * 1000000ull;  // 1000 s after the epoch

// Counts on from program start, since use_headless_display does not reset it. A test compares
// damage_count() before and after the step it checks.
exec::ULONG damages = 0;      // guarded by the display lock
// Microseconds advanced since the last whole tick, always below kTickMicros between calls.
std::uint64_t tick_phase = 0;  // guarded by the display lock
// The last injected mouse position; raw_key stamps it on key events.
LONG mouse_x = 0;
LONG mouse_y = 0;

void on_damage() { ++damages; }

// There is no ticks hook because advance_time makes the ticks itself. display.cpp tests each hook
// for null before it calls it.
const display::DisplayBackend kBackend = {"headless", on_damage, nullptr, nullptr};

// The qualifier keys held down, which mouse events carry as the host's do.
UWORD held_keys = 0;

// The up prefix is masked off, so press and release of a key give the same bit. 0 means no
// modifier, and raw_key then leaves held_keys alone.
UWORD qualifier_of_key(UWORD code)
{
    switch (code & static_cast<UWORD>(~keymap::IECODE_UP_PREFIX)) {
    case keymap::RAWKEY_LSHIFT: return keymap::IEQUALIFIER_LSHIFT;
    case keymap::RAWKEY_RSHIFT: return keymap::IEQUALIFIER_RSHIFT;
    case keymap::RAWKEY_CONTROL: return keymap::IEQUALIFIER_CONTROL;
    case keymap::RAWKEY_LALT: return keymap::IEQUALIFIER_LALT;
    case keymap::RAWKEY_RALT: return keymap::IEQUALIFIER_RALT;
    default: return 0;
    }
}

void mouse(LONG x, LONG y, UWORD code)
{
    mouse_x = x;
    mouse_y = y;
    InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWMOUSE;
    event.ie_Code = code;
    event.ie_Qualifier = held_keys;
    event.ie_X = static_cast<exec::WORD>(x);
    event.ie_Y = static_cast<exec::WORD>(y);
    intuition::feed_input(event);
}

void raw_key(UWORD code, UWORD qualifier)
{
    // Left and right keys have bits of their own: with both Shifts down, releasing the left one
    // clears only IEQUALIFIER_LSHIFT.
    if (const UWORD bit = qualifier_of_key(code))
        held_keys = static_cast<UWORD>(code & keymap::IECODE_UP_PREFIX ? held_keys & ~bit : held_keys | bit);
    InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = code;
    // The key event carries just the caller's qualifier; held_keys reaches mouse events only.
    event.ie_Qualifier = qualifier;
    event.ie_X = static_cast<exec::WORD>(mouse_x);
    event.ie_Y = static_cast<exec::WORD>(mouse_y);
    intuition::feed_input(event);
}

void simple_event(exec::UBYTE cls)
{
    InputEvent event;
    event.ie_Class = cls;
    intuition::feed_input(event);
}

}  // namespace

void use_headless_display(LONG width, LONG height, bool virtual_clock)
{
    display::set_display_backend(&kBackend);
    intuition::set_default_screen_size(width, height);
    intuition::set_display_clip(width, height);
    if (virtual_clock)
        devices::use_virtual_clock(kClockStartMicros);
    // Leftovers of an earlier test would make the first tick come early or turn a plain click into
    // a shifted one.
    display::DisplayLock lock(display::display_mutex());
    tick_phase = 0;
    held_keys = 0;
}

void move_mouse(LONG x, LONG y) { mouse(x, y, keymap::IECODE_NOBUTTON); }
void press_left(LONG x, LONG y) { mouse(x, y, keymap::IECODE_LBUTTON); }
void release_left(LONG x, LONG y) { mouse(x, y, keymap::IECODE_LBUTTON | keymap::IECODE_UP_PREFIX); }
void press_right(LONG x, LONG y) { mouse(x, y, keymap::IECODE_RBUTTON); }
void release_right(LONG x, LONG y) { mouse(x, y, keymap::IECODE_RBUTTON | keymap::IECODE_UP_PREFIX); }

void click(LONG x, LONG y)
{
    press_left(x, y);
    release_left(x, y);
}

void wheel(int steps)
{
    // Each step is a key press without a release: wheel(-3) feeds three RAWKEY_NM_WHEEL_UP events.
    // For 0 the loop does not run.
    const UWORD code = steps > 0 ? keymap::RAWKEY_NM_WHEEL_DOWN : keymap::RAWKEY_NM_WHEEL_UP;
    for (int i = 0; i < (steps > 0 ? steps : -steps); ++i)
        raw_key(code, 0);
}

void key_down(UWORD code, UWORD qualifier) { raw_key(code, qualifier); }
void key_up(UWORD code, UWORD qualifier) { raw_key(code | keymap::IECODE_UP_PREFIX, qualifier); }

void press_key(UWORD code, UWORD qualifier)
{
    key_down(code, qualifier);
    key_up(code, qualifier);
}

void type_text(std::string_view text)
{
    // A character without a stroke is skipped. Shift travels as the stroke's qualifier, not as a
    // key event of its own, so held_keys stays as it was.
    for (char c : text)
        if (auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c)))
            press_key(stroke->code, stroke->qualifier);
}

void drop_files(LONG x, LONG y, const std::vector<std::string>& paths) { workbench::deliver_drop(x, y, paths); }

void insert_disk() { simple_event(keymap::IECLASS_DISKINSERTED); }
void remove_disk() { simple_event(keymap::IECLASS_DISKREMOVED); }

void advance_time(std::uint64_t micros)
{
    std::uint64_t ticks = 0;
    {
        display::DisplayLock lock(display::display_mutex());
        // The remainder carries over to the next call: with 30000 left, advancing 250000 gives
        // 280000, so two ticks now and 80000 kept.
        tick_phase += micros;
        ticks = tick_phase / kTickMicros;
        tick_phase %= kTickMicros;
    }
    // The clock moves the whole way before the first tick is fed, so handlers of all these ticks
    // run after the full advance. The lock taken above is already released by then.
    devices::advance_virtual_clock(micros);
    for (std::uint64_t i = 0; i < ticks; ++i)
        simple_event(keymap::IECLASS_TIMER);
}

graphics::Pixel pixel(LONG x, LONG y) { return intuition::composed_pixel(intuition::front_screen(), x, y); }

bool dump_png(const std::string& path)
{
    std::vector<exec::ULONG> rgb;
    LONG width = 0;
    LONG height = 0;
    // False means either that no front screen could be composed, and then no file is written, or
    // that writing the PNG failed.
    if (!intuition::compose_front_screen(rgb, width, height))
        return false;
    return graphics::write_png(path, rgb, width, height);
}

exec::ULONG damage_count()
{
    display::DisplayLock lock(display::display_mutex());
    return damages;
}

}  // namespace headless
