// The SDL2 back end. One thread owns the SDL window:
//   SDL events --translate_event--> intuition::feed_input
//   damage (any thread) --SDL user event--> compose, upload, present
// The thread sleeps in SDL_WaitEvent; only while a window wants ticks does it
// wake ten times a second.
#include "platform/display/backends/sdl/sdl_display.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/backends/headless/headless_display.h"
#include "platform/display/backends/sdl/sdl_keys.h"
#include "platform/display/display.h"
#include "platform/graphics/png_file.h"
#include "platform/intuition/intuition.h"
#include "platform/keymap/keymap.h"
#include "platform/workbench/workbench.h"

namespace sdl {

namespace {

using exec::LONG;
using exec::UWORD;

constexpr Uint32 kTickMs = 100;

// State shared by the SDL thread and its callers. use_sdl_display fills in size, scale and
// framebuffer path before the thread starts; ready, ok and error come back under the lock; the
// atomics may be touched by any thread.
struct Host {
    std::thread thread;
    std::mutex lock;
    std::condition_variable started;
    bool ready = false;
    bool ok = false;
    LONG width = 0;
    LONG height = 0;
    int scale = 1;
    // Registered by run() before it reports ready. user.code 0 asks for a present, 1 only wakes
    // the thread.
    Uint32 damage_event = 0;
    // True from the first damage until present() starts, so a burst of draws queues one event.
    std::atomic<bool> damage_pending{false};
    std::atomic<bool> ticks{false};
    std::atomic<bool> running{false};
    // Paths gathered between SDL_DROPBEGIN and SDL_DROPCOMPLETE, on the SDL thread only.
    std::vector<std::string> drops;
    std::string error;  // why SDL could not start
    std::string framebuffer_path;  // BRISOLK_FRAMEBUFFER: every presented frame goes there as PNG
};

Host& host()
{
    static Host h;
    return h;
}

void on_damage()
{
    Host& h = host();
    // exchange returns the old value, so only the caller that turns the flag from false to true
    // pushes an event: ten draws before the next present queue one. While the thread is not
    // running the flag is left untouched.
    if (h.running && !h.damage_pending.exchange(true)) {
        SDL_Event event{};
        event.type = h.damage_event;
        SDL_PushEvent(&event);
    }
}

void on_ticks(bool wanted)
{
    Host& h = host();
    // The flag is stored even when nothing runs, but only a change wakes the thread. Without that
    // wake, a thread asleep in SDL_WaitEvent would not notice that ticks are wanted until some
    // other event came.
    if (h.ticks.exchange(wanted) != wanted && h.running) {
        SDL_Event event{};
        event.type = h.damage_event;
        event.user.code = 1;  // just wake up and look at the tick flag
        SDL_PushEvent(&event);
    }
}

const display::DisplayBackend kBackend = {"sdl", on_damage, nullptr, on_ticks, true};

// The qualifiers of a modifier state. A key event carries its own: by the
// time it is handled, a fast typist's (or xdotool's) Shift may be up again.
UWORD qualifiers(SDL_Keymod mod)
{
    UWORD q = 0;
    if (mod & KMOD_LSHIFT)
        q |= keymap::IEQUALIFIER_LSHIFT;
    if (mod & KMOD_RSHIFT)
        q |= keymap::IEQUALIFIER_RSHIFT;
    if (mod & KMOD_CAPS)
        q |= keymap::IEQUALIFIER_CAPSLOCK;
    // KMOD_CTRL covers both Ctrl keys, just as the scancode table gives both the same raw key.
    if (mod & KMOD_CTRL)
        q |= keymap::IEQUALIFIER_CONTROL;
    if (mod & KMOD_LALT)
        q |= keymap::IEQUALIFIER_LALT;
    if (mod & KMOD_RALT)
        q |= keymap::IEQUALIFIER_RALT;
    if (mod & KMOD_LGUI)
        q |= keymap::IEQUALIFIER_LCOMMAND;
    if (mod & KMOD_RGUI)
        q |= keymap::IEQUALIFIER_RCOMMAND;
    return q;
}

// In screen pixels, already divided by the scale. Key, wheel and drop handling use the last
// position seen.
LONG mouse_x = 0;  // owned by the SDL thread
LONG mouse_y = 0;

// Every SDL event becomes input for intuition here, and only here.
void translate_event(const SDL_Event& e)
{
    Host& h = host();
    keymap::InputEvent event;
    event.ie_Qualifier = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP
                             ? qualifiers(static_cast<SDL_Keymod>(e.key.keysym.mod))
                             : qualifiers(SDL_GetModState());
    switch (e.type) {
    case SDL_MOUSEMOTION:
        // Window to screen pixels: at scale 2, window x 301 becomes 150.
        mouse_x = e.motion.x / h.scale;
        mouse_y = e.motion.y / h.scale;
        event.ie_Class = keymap::IECLASS_RAWMOUSE;
        event.ie_Code = keymap::IECODE_NOBUTTON;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        mouse_x = e.button.x / h.scale;
        mouse_y = e.button.y / h.scale;
        UWORD code = 0;
        // Other buttons feed no input, though the position above has been updated.
        if (e.button.button == SDL_BUTTON_LEFT)
            code = keymap::IECODE_LBUTTON;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            code = keymap::IECODE_RBUTTON;
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            code = keymap::IECODE_MBUTTON;
        else
            return;
        event.ie_Class = keymap::IECLASS_RAWMOUSE;
        event.ie_Code = static_cast<UWORD>(code | (e.type == SDL_MOUSEBUTTONUP ? keymap::IECODE_UP_PREFIX : 0));
        break;
    }
    case SDL_MOUSEWHEEL: {
        // SDL counts up as positive, the opposite of headless::wheel: y = -2 feeds two
        // RAWKEY_NM_WHEEL_DOWN presses. A purely horizontal scroll has y = 0 and feeds none.
        const int steps = e.wheel.y;
        event.ie_Class = keymap::IECLASS_RAWKEY;
        event.ie_Code = steps > 0 ? keymap::RAWKEY_NM_WHEEL_UP : keymap::RAWKEY_NM_WHEEL_DOWN;
        // Set here because this case returns before the shared end of the function.
        event.ie_X = static_cast<exec::WORD>(mouse_x);
        event.ie_Y = static_cast<exec::WORD>(mouse_y);
        for (int i = 0; i < (steps > 0 ? steps : -steps); ++i)
            intuition::feed_input(event);
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Scancodes name key positions, so the host's keyboard layout plays no part here.
        const UWORD code = raw_key_of(e.key.keysym.scancode);
        if (code == kNoRawKey)
            return;
        event.ie_Class = keymap::IECLASS_RAWKEY;
        event.ie_Code = static_cast<UWORD>(code | (e.type == SDL_KEYUP ? keymap::IECODE_UP_PREFIX : 0));
        if (e.key.repeat)
            event.ie_Qualifier |= keymap::IEQUALIFIER_REPEAT;
        break;
    }
    case SDL_DROPBEGIN:
        h.drops.clear();
        return;
    case SDL_DROPFILE:
        if (e.drop.file) {
            // SDL2 gives the string to the receiver, which copies it and then must free it with
            // SDL_free.
            h.drops.emplace_back(e.drop.file);
            SDL_free(e.drop.file);
        }
        return;
    case SDL_DROPCOMPLETE:
        // The SDL2 drop event has no coordinates, so the last known mouse position stands in for
        // them.
        workbench::deliver_drop(mouse_x, mouse_y, h.drops);
        h.drops.clear();
        return;
    case SDL_WINDOWEVENT:
        // The clip is in screen pixels: a 1280x1024 window at scale 2 shows 640x512.
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            intuition::set_display_clip(e.window.data1 / h.scale, e.window.data2 / h.scale);
        // The window's contents may be lost; this queues a redraw by the same path as damage.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
            on_damage();
        return;
    default:
        return;
    }
    event.ie_X = static_cast<exec::WORD>(mouse_x);
    event.ie_Y = static_cast<exec::WORD>(mouse_y);
    intuition::feed_input(event);
}

// The frame just presented, as PNG, for a test that drives the program from
// outside: written beside the path and renamed over it, so a reader never
// sees half a file.
void dump_frame(const std::string& path, const std::vector<exec::ULONG>& rgb, LONG width, LONG height)
{
    const std::string part = path + ".part";
    // When writing fails there is no rename, and the previous frame stays at the path.
    if (graphics::write_png(part, rgb, width, height))
        std::rename(part.c_str(), path.c_str());
}

void present(SDL_Renderer* renderer, SDL_Texture*& texture, LONG& tw, LONG& th)
{
    Host& h = host();
    // Cleared before composing: a draw that comes in during the compose then queues another
    // present. Cleared afterwards, that draw could stay unseen until the next damage.
    h.damage_pending = false;
    std::vector<exec::ULONG> rgb;
    LONG width = 0;
    LONG height = 0;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    // Leaves black wherever the screen does not reach, and the whole window black when there is no
    // screen to compose.
    SDL_RenderClear(renderer);
    if (intuition::compose_front_screen(rgb, width, height)) {
        // The texture is kept from frame to frame through the reference parameters and remade only
        // when the screen's size changes.
        if (!texture || tw != width || th != height) {
            if (texture)
                SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
            tw = width;
            th = height;
        }
        if (texture) {
            // The last argument is the length of a row in bytes, four per pixel: 2560 for a screen
            // 640 wide.
            SDL_UpdateTexture(texture, nullptr, rgb.data(), static_cast<int>(width * 4));
            // Scaled by the fixed factor, not fitted to the window; resizing the window shows more
            // or less of the screen.
            SDL_Rect target{0, 0, static_cast<int>(width) * h.scale, static_cast<int>(height) * h.scale};
            SDL_RenderCopy(renderer, texture, nullptr, &target);
        }
        if (!h.framebuffer_path.empty())
            dump_frame(h.framebuffer_path, rgb, width, height);
    }
    SDL_RenderPresent(renderer);
}

// SDL falls back to drivers that draw into memory when no display answers;
// for the program that is no display at all.
bool shows_a_screen(const char* driver)
{
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool set(const char* variable)
{
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as not set.
    return value && *value;
}

// Why there is surely no display, before SDL is asked; empty when there may
// be one. A video driver chosen by name is SDL's to try.
std::string no_display_reason()
{
    if (!set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return "";
}

void run()
{
    // The thread's whole life: start SDL, report the result to use_sdl_display, loop until running
    // is false, then tear down. Window, renderer and texture are made, used and destroyed on this
    // one thread.
    Host& h = host();
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // SIGINT and SIGTERM are the program's own: they quit it, SDL must not
    // turn them into a close of the window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    bool ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    std::string why = ok ? "" : SDL_GetError();
    const char* driver = ok ? SDL_GetCurrentVideoDriver() : nullptr;
    if (ok && !shows_a_screen(driver)) {
        why = driver ? std::string("SDL's video driver is \"") + driver + "\", which shows nothing"
                     : std::string("SDL has no video driver");
        ok = false;
    }
    if (ok) {
        window = SDL_CreateWindow("Brisolk Backup", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  static_cast<int>(h.width) * h.scale, static_cast<int>(h.height) * h.scale,
                                  SDL_WINDOW_RESIZABLE);
        renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
        ok = renderer != nullptr;
        if (ok) {
            h.damage_event = SDL_RegisterEvents(1);
            // SDL_RegisterEvents returns (Uint32)-1 when no event numbers are left.
            ok = h.damage_event != static_cast<Uint32>(-1);
        }
        if (!ok)
            why = SDL_GetError();
    }
    {
        // Published only once the window exists and damage_event is valid, so the caller can
        // install the back end as soon as it wakes. The waiter tests ready under this same lock.
        std::lock_guard guard(h.lock);
        h.ok = ok;
        h.error = ok ? "" : why;
        h.ready = true;
    }
    h.started.notify_all();
    if (!ok) {
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        return;
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_Texture* texture = nullptr;
    LONG tw = 0;
    LONG th = 0;
    Uint32 last_tick = SDL_GetTicks();
    // The first frame is drawn without waiting for damage.
    present(renderer, texture, tw, th);
    while (h.running) {
        SDL_Event e;
        int got = 0;
        if (h.ticks) {
            const Uint32 now = SDL_GetTicks();
            const Uint32 due = last_tick + kTickMs;
            // Sleeps only for the rest of the period: with last_tick 5000 and now 5030, at most 70
            // ms. When the tick is already due it polls with 0.
            got = SDL_WaitEventTimeout(&e, due > now ? static_cast<int>(due - now) : 0);
            // Tested whether or not an event came, so a stream of mouse motion cannot hold ticks
            // back. Missed ticks are not made up: waking after 250 ms feeds one tick, and the next
            // period starts from now.
            if (SDL_GetTicks() - last_tick >= kTickMs) {
                last_tick = SDL_GetTicks();
                keymap::InputEvent tick;
                tick.ie_Class = keymap::IECLASS_TIMER;
                intuition::feed_input(tick);
            }
        } else {
            got = SDL_WaitEvent(&e);
            // Keeps the period fresh while ticks are off, so the first tick after they are turned
            // on comes a full 100 ms later instead of at once.
            last_tick = SDL_GetTicks();
        }
        // On a timeout e holds no event.
        if (!got)
            continue;
        if (e.type == h.damage_event) {
            // Any other code has done its work by waking the loop, which now looks at running and
            // ticks again.
            if (e.user.code == 0)
                present(renderer, texture, tw, th);
            continue;
        }
        if (e.type == SDL_QUIT) {
            intuition::post_close_request();  // the host's close box closes the active window
            continue;
        }
        translate_event(e);
    }
    if (texture)
        SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace

bool use_sdl_display(LONG width, LONG height, int scale)
{
    Host& h = host();
    // A second call while running keeps the existing window and ignores the new size and scale.
    if (h.running)
        return true;
    h.width = width;
    h.height = height;
    h.scale = scale == 2 ? 2 : 1;
    const char* dump = std::getenv("BRISOLK_FRAMEBUFFER");
    h.framebuffer_path = dump ? dump : "";
    // Reset before the thread starts, or a restart would take the previous run's result for its
    // own.
    h.ready = false;
    h.running = true;
    h.thread = std::thread(run);
    std::unique_lock guard(h.lock);
    // The predicate also covers a thread that reported before this wait began.
    h.started.wait(guard, [&] { return h.ready; });
    if (!h.ok) {
        h.running = false;
        guard.unlock();
        // run() has already cleaned up SDL. The join lets a later call assign h.thread again,
        // since assigning to a joinable std::thread terminates the program.
        h.thread.join();
        return false;
    }
    intuition::set_default_screen_size(width, height);
    intuition::set_display_clip(width, height);
    display::set_display_backend(&kBackend);
    // Replays what this back end was not told before it was installed: whether ticks are wanted,
    // and that the screen needs drawing.
    on_ticks(intuition::ticks_wanted());
    on_damage();
    return true;
}

void stop_sdl_display()
{
    Host& h = host();
    if (!h.running)
        return;
    // Detached first, so display.cpp sends no new damage to a thread that is ending. The pushed
    // event then wakes the loop to see running false. Not to be called on the SDL thread, which
    // cannot join itself.
    display::set_display_backend(nullptr);
    h.running = false;
    SDL_Event event{};
    event.type = h.damage_event;
    event.user.code = 1;
    SDL_PushEvent(&event);
    h.thread.join();
}

bool choose_display(LONG width, LONG height)
{
    const char* choice = std::getenv("BRISOLK_DISPLAY");
    const std::string wanted = choice ? choice : "sdl";
    // Any value but "headless" tries SDL, not just "sdl".
    if (wanted != "headless") {
        std::string why = no_display_reason();
        if (why.empty()) {
            const char* scale = std::getenv("BRISOLK_SCALE");
            if (use_sdl_display(width, height, scale && std::strcmp(scale, "2") == 0 ? 2 : 1))
                return true;
            // The failed start has joined the thread, so error can be read without the lock.
            why = host().error;
        }
        std::fprintf(stderr, "brisolk: no display available%s%s; running headless\n", why.empty() ? "" : ": ",
                     why.c_str());
    }
    headless::use_headless_display(width, height, false);
    return false;
}

}  // namespace sdl
