// keymap.library and the input events it reads: raw key codes of the Amiga
// keyboard (0x4C up, 0x4D down, 0x7A/0x7B the wheel), qualifiers, and the
// default keymap (US layout, Latin-1, Shift and Caps Lock).
//   MapRawKey: the number of characters written (0 for a key without one, such
//   as a key release or a cursor key); -1 when the buffer is too small.
#pragma once

#include <optional>

#include "platform/exec/types.h"

namespace keymap {

using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// Event classes.
constexpr UBYTE IECLASS_NULL = 0x00;
constexpr UBYTE IECLASS_RAWKEY = 0x01;
constexpr UBYTE IECLASS_RAWMOUSE = 0x02;
constexpr UBYTE IECLASS_TIMER = 0x06;
constexpr UBYTE IECLASS_DISKREMOVED = 0x0F;
constexpr UBYTE IECLASS_DISKINSERTED = 0x10;

// Codes.
constexpr UWORD IECODE_UP_PREFIX = 0x80;
constexpr UWORD IECODE_LBUTTON = 0x68;
constexpr UWORD IECODE_RBUTTON = 0x69;
constexpr UWORD IECODE_MBUTTON = 0x6A;
constexpr UWORD IECODE_NOBUTTON = 0xFF;

// Raw key codes used by name.
constexpr UWORD RAWKEY_SPACE = 0x40;
constexpr UWORD RAWKEY_BACKSPACE = 0x41;
constexpr UWORD RAWKEY_TAB = 0x42;
constexpr UWORD RAWKEY_ENTER = 0x43;  // the keypad's
constexpr UWORD RAWKEY_RETURN = 0x44;
constexpr UWORD RAWKEY_ESC = 0x45;
constexpr UWORD RAWKEY_DELETE = 0x46;
constexpr UWORD RAWKEY_UP = 0x4C;
constexpr UWORD RAWKEY_DOWN = 0x4D;
constexpr UWORD RAWKEY_RIGHT = 0x4E;
constexpr UWORD RAWKEY_LEFT = 0x4F;
constexpr UWORD RAWKEY_F1 = 0x50;
constexpr UWORD RAWKEY_HELP = 0x5F;
constexpr UWORD RAWKEY_LSHIFT = 0x60;
constexpr UWORD RAWKEY_RSHIFT = 0x61;
constexpr UWORD RAWKEY_CAPSLOCK = 0x62;
constexpr UWORD RAWKEY_CONTROL = 0x63;
constexpr UWORD RAWKEY_LALT = 0x64;
constexpr UWORD RAWKEY_RALT = 0x65;
constexpr UWORD RAWKEY_LAMIGA = 0x66;
constexpr UWORD RAWKEY_RAMIGA = 0x67;
constexpr UWORD RAWKEY_HOME = 0x70;
constexpr UWORD RAWKEY_END = 0x71;
constexpr UWORD RAWKEY_PAGEUP = 0x48;
constexpr UWORD RAWKEY_PAGEDOWN = 0x49;
constexpr UWORD RAWKEY_NM_WHEEL_UP = 0x7A;
constexpr UWORD RAWKEY_NM_WHEEL_DOWN = 0x7B;

// Qualifiers.
constexpr UWORD IEQUALIFIER_LSHIFT = 0x0001;
constexpr UWORD IEQUALIFIER_RSHIFT = 0x0002;
constexpr UWORD IEQUALIFIER_CAPSLOCK = 0x0004;
constexpr UWORD IEQUALIFIER_CONTROL = 0x0008;
constexpr UWORD IEQUALIFIER_LALT = 0x0010;
constexpr UWORD IEQUALIFIER_RALT = 0x0020;
constexpr UWORD IEQUALIFIER_LCOMMAND = 0x0040;
constexpr UWORD IEQUALIFIER_RCOMMAND = 0x0080;
constexpr UWORD IEQUALIFIER_NUMERICPAD = 0x0100;
constexpr UWORD IEQUALIFIER_REPEAT = 0x0200;
constexpr UWORD IEQUALIFIER_MIDBUTTON = 0x1000;
constexpr UWORD IEQUALIFIER_RBUTTON = 0x2000;
constexpr UWORD IEQUALIFIER_LEFTBUTTON = 0x4000;
constexpr UWORD IEQUALIFIER_RELATIVEMOUSE = 0x8000;
constexpr UWORD kShiftQualifiers = IEQUALIFIER_LSHIFT | IEQUALIFIER_RSHIFT;

struct InputEvent {
    InputEvent* ie_NextEvent = nullptr;
    UBYTE ie_Class = IECLASS_NULL;
    UBYTE ie_SubClass = 0;
    UWORD ie_Code = 0;
    UWORD ie_Qualifier = 0;
    WORD ie_X = 0;  // the pointer's position on the screen
    WORD ie_Y = 0;
    exec::APTR ie_EventAddress = nullptr;
    ULONG ie_Secs = 0;
    ULONG ie_Micros = 0;
};

struct KeyMap;  // only the default keymap exists; null means it

LONG MapRawKey(const InputEvent* event, exec::STRPTR buffer, LONG length, const KeyMap* keyMap);

// Our own: the raw code and qualifier that type a Latin-1 character on the
// default keymap, for injected text. nullopt when no key gives it.
struct KeyStroke {
    UWORD code;
    UWORD qualifier;
};
std::optional<KeyStroke> key_for_char(UBYTE character);

}  // namespace keymap
