// The raw key of the system's keyboard for each SDL scancode the display
// knows (keys SDL knows and the table does not are dropped). One constexpr
// table, so that a test can check it against the keymap without a display.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <array>

#include "platform/exec/types.h"
#include "platform/keymap/keymap.h"

namespace sdl {

struct ScancodeKey {
    SDL_Scancode scancode;
    exec::UWORD raw;  // the system's raw key code, 0x00-0x7F
};

// By the position of the key, as the system's keyboard has it: the main
// block row by row, then the keys around it and the keypad.
inline constexpr ScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_GRAVE, 0x00},
    {SDL_SCANCODE_1, 0x01},
    {SDL_SCANCODE_2, 0x02},
    {SDL_SCANCODE_3, 0x03},
    {SDL_SCANCODE_4, 0x04},
    {SDL_SCANCODE_5, 0x05},
    {SDL_SCANCODE_6, 0x06},
    {SDL_SCANCODE_7, 0x07},
    {SDL_SCANCODE_8, 0x08},
    {SDL_SCANCODE_9, 0x09},
    {SDL_SCANCODE_0, 0x0A},
    {SDL_SCANCODE_MINUS, 0x0B},
    {SDL_SCANCODE_EQUALS, 0x0C},
    {SDL_SCANCODE_BACKSLASH, 0x0D},
    {SDL_SCANCODE_KP_0, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_KP_1, 0x1D},
    {SDL_SCANCODE_KP_2, 0x1E},
    {SDL_SCANCODE_KP_3, 0x1F},
    {SDL_SCANCODE_A, 0x20},
    {SDL_SCANCODE_S, 0x21},
    {SDL_SCANCODE_D, 0x22},
    {SDL_SCANCODE_F, 0x23},
    {SDL_SCANCODE_G, 0x24},
    {SDL_SCANCODE_H, 0x25},
    {SDL_SCANCODE_J, 0x26},
    {SDL_SCANCODE_K, 0x27},
    {SDL_SCANCODE_L, 0x28},
    {SDL_SCANCODE_SEMICOLON, 0x29},
    {SDL_SCANCODE_APOSTROPHE, 0x2A},
    {SDL_SCANCODE_KP_4, 0x2D},
    {SDL_SCANCODE_KP_5, 0x2E},
    {SDL_SCANCODE_KP_6, 0x2F},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x30},
    {SDL_SCANCODE_Z, 0x31},
    {SDL_SCANCODE_X, 0x32},
    {SDL_SCANCODE_C, 0x33},
    {SDL_SCANCODE_V, 0x34},
    {SDL_SCANCODE_B, 0x35},
    {SDL_SCANCODE_N, 0x36},
    {SDL_SCANCODE_M, 0x37},
    {SDL_SCANCODE_COMMA, 0x38},
    {SDL_SCANCODE_PERIOD, 0x39},
    {SDL_SCANCODE_SLASH, 0x3A},
    {SDL_SCANCODE_KP_PERIOD, 0x3C},
    {SDL_SCANCODE_KP_7, 0x3D},
    {SDL_SCANCODE_KP_8, 0x3E},
    {SDL_SCANCODE_KP_9, 0x3F},
    {SDL_SCANCODE_SPACE, keymap::RAWKEY_SPACE},
    {SDL_SCANCODE_BACKSPACE, keymap::RAWKEY_BACKSPACE},
    {SDL_SCANCODE_TAB, keymap::RAWKEY_TAB},
    {SDL_SCANCODE_KP_ENTER, keymap::RAWKEY_ENTER},
    {SDL_SCANCODE_RETURN, keymap::RAWKEY_RETURN},
    {SDL_SCANCODE_ESCAPE, keymap::RAWKEY_ESC},
    {SDL_SCANCODE_DELETE, keymap::RAWKEY_DELETE},
    {SDL_SCANCODE_PAGEUP, keymap::RAWKEY_PAGEUP},
    {SDL_SCANCODE_PAGEDOWN, keymap::RAWKEY_PAGEDOWN},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_UP, keymap::RAWKEY_UP},
    {SDL_SCANCODE_DOWN, keymap::RAWKEY_DOWN},
    {SDL_SCANCODE_RIGHT, keymap::RAWKEY_RIGHT},
    {SDL_SCANCODE_LEFT, keymap::RAWKEY_LEFT},
    {SDL_SCANCODE_F1, keymap::RAWKEY_F1},
    {SDL_SCANCODE_F2, keymap::RAWKEY_F1 + 1},
    {SDL_SCANCODE_F3, keymap::RAWKEY_F1 + 2},
    {SDL_SCANCODE_F4, keymap::RAWKEY_F1 + 3},
    {SDL_SCANCODE_F5, keymap::RAWKEY_F1 + 4},
    {SDL_SCANCODE_F6, keymap::RAWKEY_F1 + 5},
    {SDL_SCANCODE_F7, keymap::RAWKEY_F1 + 6},
    {SDL_SCANCODE_F8, keymap::RAWKEY_F1 + 7},
    {SDL_SCANCODE_F9, keymap::RAWKEY_F1 + 8},
    {SDL_SCANCODE_F10, keymap::RAWKEY_F1 + 9},
    {SDL_SCANCODE_F11, keymap::RAWKEY_HELP},  // the PC keyboard has no Help key
    {SDL_SCANCODE_LSHIFT, keymap::RAWKEY_LSHIFT},
    {SDL_SCANCODE_RSHIFT, keymap::RAWKEY_RSHIFT},
    {SDL_SCANCODE_CAPSLOCK, keymap::RAWKEY_CAPSLOCK},
    {SDL_SCANCODE_LCTRL, keymap::RAWKEY_CONTROL},
    {SDL_SCANCODE_RCTRL, keymap::RAWKEY_CONTROL},  // the system's keyboard has one Ctrl
    {SDL_SCANCODE_LALT, keymap::RAWKEY_LALT},
    {SDL_SCANCODE_RALT, keymap::RAWKEY_RALT},
    {SDL_SCANCODE_LGUI, keymap::RAWKEY_LAMIGA},
    {SDL_SCANCODE_RGUI, keymap::RAWKEY_RAMIGA},
    {SDL_SCANCODE_HOME, keymap::RAWKEY_HOME},
    {SDL_SCANCODE_END, keymap::RAWKEY_END},
};

inline constexpr exec::UWORD kNoRawKey = 0xFFFF;

// The table by scancode, made at compile time.
inline constexpr std::array<exec::UWORD, SDL_NUM_SCANCODES> kRawKeyByScancode = [] {
    std::array<exec::UWORD, SDL_NUM_SCANCODES> table{};
    table.fill(kNoRawKey);
    for (const ScancodeKey& key : kScancodeKeys)
        table[key.scancode] = key.raw;
    return table;
}();

// kNoRawKey for a scancode outside the table.
constexpr exec::UWORD raw_key_of(SDL_Scancode scancode)
{
    return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? kRawKeyByScancode[scancode] : kNoRawKey;
}

}  // namespace sdl
