// The default keymap: the US layout of the Amiga keyboard, with the shifted
// characters and Caps Lock for letters.
#include "platform/keymap/keymap.h"

#include <cstring>

namespace keymap {

namespace {

// A fixed table indexed by raw key code serves both directions: MapRawKey turns a key-down event
// into one byte, and key_for_char searches the same table for the key that types a given byte. In
// both, a table entry of 0 means no character. The data is constant and neither function keeps
// state, so calls may come in any order.
struct KeyChars {
    UBYTE plain;
    UBYTE shifted;
};

// Raw codes 0x00-0x4F; 0 where a key gives no character.
constexpr KeyChars kKeys[0x50] = {
    {'`', '~'}, {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},   // 00
    {'8', '*'}, {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {'\\', '|'}, {0, 0}, {'0', '0'},      // 08
    {'q', 'Q'}, {'w', 'W'}, {'e', 'E'}, {'r', 'R'}, {'t', 'T'}, {'y', 'Y'}, {'u', 'U'}, {'i', 'I'},   // 10
    {'o', 'O'}, {'p', 'P'}, {'[', '{'}, {']', '}'}, {0, 0}, {'1', '1'}, {'2', '2'}, {'3', '3'},       // 18
    {'a', 'A'}, {'s', 'S'}, {'d', 'D'}, {'f', 'F'}, {'g', 'G'}, {'h', 'H'}, {'j', 'J'}, {'k', 'K'},   // 20
    {'l', 'L'}, {';', ':'}, {'\'', '"'}, {0, 0}, {0, 0}, {'4', '4'}, {'5', '5'}, {'6', '6'},          // 28
    {0, 0}, {'z', 'Z'}, {'x', 'X'}, {'c', 'C'}, {'v', 'V'}, {'b', 'B'}, {'n', 'N'}, {'m', 'M'},       // 30
    {',', '<'}, {'.', '>'}, {'/', '?'}, {0, 0}, {'.', '.'}, {'7', '7'}, {'8', '8'}, {'9', '9'},       // 38
    {' ', ' '}, {8, 8}, {9, 9}, {13, 13}, {13, 13}, {27, 27}, {127, 127}, {0, 0},                     // 40
    {0, 0}, {0, 0}, {'-', '-'}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},                               // 48
};

// Codes key_for_char passes over. For 13 this decides the answer: without it the search would stop
// at 0x43 before reaching 0x44.
constexpr UWORD kKeypadCodes[] = {0x0F, 0x1D, 0x1E, 0x1F, 0x2D, 0x2E, 0x2F, 0x3C, 0x3D, 0x3E, 0x3F, 0x43, 0x4A};

bool is_letter(UBYTE c) { return c >= 'a' && c <= 'z'; }

}  // namespace

LONG MapRawKey(const InputEvent* event, exec::STRPTR buffer, LONG length, const KeyMap* /*keyMap*/)
{
    // A release carries bit 0x80 on top of the key's code, so 0xC4 is the release of 0x44 and
    // gives nothing.
    if (!event || event->ie_Class != IECLASS_RAWKEY || (event->ie_Code & IECODE_UP_PREFIX))
        return 0;
    const UWORD code = event->ie_Code;
    if (code >= 0x50)
        return 0;
    const KeyChars keys = kKeys[code];
    if (keys.plain == 0)
        return 0;
    bool shift = (event->ie_Qualifier & kShiftQualifiers) != 0;
    // Caps Lock inverts Shift for letters only: with both held 'a' stays 'a', while '1' with Caps
    // Lock alone stays '1'.
    if ((event->ie_Qualifier & IEQUALIFIER_CAPSLOCK) && is_letter(keys.plain))
        shift = !shift;
    UBYTE c = shift ? keys.shifted : keys.plain;
    // Control starts from the plain letter, so Shift and Caps Lock make no difference: 'c' gives
    // 3.
    if ((event->ie_Qualifier & IEQUALIFIER_CONTROL) && is_letter(keys.plain))
        c = static_cast<UBYTE>(keys.plain - 'a' + 1);
    // Tested only once a character is known, so a key without one returns 0 even for a zero
    // length.
    if (length < 1)
        return -1;
    buffer[0] = static_cast<char>(c);
    return 1;
}

std::optional<KeyStroke> key_for_char(UBYTE character)
{
    for (UWORD code = 0; code < 0x50; ++code) {
        bool keypad = false;
        for (UWORD k : kKeypadCodes)
            keypad = keypad || k == code;
        if (keypad)
            continue;
        // The plain column is tried first, so a key with the same character in both columns needs
        // no qualifier.
        if (kKeys[code].plain == character && character != 0)
            return KeyStroke{code, 0};
        if (kKeys[code].shifted == character && character != 0)
            return KeyStroke{code, IEQUALIFIER_LSHIFT};
    }
    // The table holds 13 but not 10, so a line feed is mapped to Return here.
    if (character == '\n')
        return KeyStroke{RAWKEY_RETURN, 0};
    return std::nullopt;
}

}  // namespace keymap
