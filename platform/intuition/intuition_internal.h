// intuition's own state and the procedures its files share. Everything here
// is guarded by the display lock.
#pragma once

#include <memory>
#include <vector>

#include "platform/intuition/intuition.h"

namespace intuition {

enum class SysGadget { None, Close, Depth, Zoom, Snapshot, Drag, Size };

struct MenuState {
    bool open = false;
    Window* window = nullptr;
    int menu = -1;   // the title under the pointer
    int item = -1;   // the item under the pointer
    std::vector<UWORD> picks;
    std::unique_ptr<graphics::BitMap> box;  // the open menu's items
    WORD box_x = 0;
    WORD box_y = 0;
};

struct IntuitionState {
    std::vector<std::unique_ptr<Screen>> screens;  // front first
    std::vector<std::unique_ptr<Window>> windows;  // front first, all screens
    Window* active = nullptr;
    std::vector<Window*> activated;  // open windows in the order they were last active, the latest last
    exec::MsgPort reply_port;  // PA_IGNORE: replied messages wait here to be freed

    WORD mouse_x = 0;
    WORD mouse_y = 0;
    UWORD buttons = 0;  // IEQUALIFIER_LEFTBUTTON and friends

    Gadget* gadget = nullptr;  // the gadget under a held button
    Window* gadget_window = nullptr;
    bool gadget_inside = false;
    Gadget* string_gadget = nullptr;  // the string gadget being edited
    Window* string_window = nullptr;

    Window* sys_window = nullptr;  // a held system gadget
    SysGadget sys = SysGadget::None;
    bool sys_inside = false;
    WORD drag_x = 0;
    WORD drag_y = 0;

    MenuState menu;

    LONG clip_width = 0;  // 0: the screen's size
    LONG clip_height = 0;
    LONG default_width = 640;
    LONG default_height = 512;
    ULONG beeps = 0;

    IntuitionState();
};

IntuitionState& state();

// Messages.
void post_message(Window* window, ULONG cls, UWORD code, UWORD qualifier, APTR address);
void free_replied_messages();
void drop_queued_messages(Window* window);

// Frames and system gadgets.
void compute_borders(Window* window);
void draw_window_frame(Window* window);
SysGadget sys_gadget_at(Window* window, WORD x, WORD y);
void draw_sys_gadget_state(Window* window, SysGadget which, bool pressed);
void draw_screen_bar(Screen* screen);

// Gadgets.
void render_gadget(Window* window, Gadget* gadget);
void render_gadget_list(Window* window, Gadget* first, int count);
void show_selection(Window* window, Gadget* gadget);
bool gadget_contains(Window* window, Gadget* gadget, WORD x, WORD y);
void gadget_box(Window* window, const Gadget* gadget, LONG& left, LONG& top, LONG& width, LONG& height);
void ghost_box(RastPort* rp, Screen* screen, LONG x0, LONG y0, LONG x1, LONG y1);

// String gadgets (string_gadget.cpp).
void string_activate(Window* window, Gadget* gadget, WORD x);
// A key for the active string gadget; true when it ends the editing, with
// the GADGETUP code.
bool string_key(Window* window, Gadget* gadget, const keymap::InputEvent& event, UWORD& code);
void render_string(Window* window, Gadget* gadget, bool active);

// Menus (menus.cpp).
void menu_begin(Window* window);
void menu_track(WORD x, WORD y);
void menu_select_click();
void menu_end();
bool menu_command_key(Window* window, UBYTE key);
void draw_menu_overlay(std::vector<graphics::Pixel>& frame, Screen* screen);

// Windows.
void set_active(Window* window);
void resize_window(Window* window, LONG left, LONG top, LONG width, LONG height, bool always_changewindow);
bool window_blocked(const Window* window);
Window* window_at(Screen* screen, WORD x, WORD y);
void update_ticks();
void end_string_editing(bool post_up, UWORD code, UWORD qualifier = 0);
graphics::Rectangle sys_gadget_box(Window* window, SysGadget which);

}  // namespace intuition
