// The default keymap: raw codes of the Amiga keyboard with Shift, Caps Lock
// and Control, and the reverse lookup that injected text uses.
#include <gtest/gtest.h>

#include "platform/keymap/keymap.h"

using namespace keymap;

// The expected count is MapRawKey's return value, the number of characters written. Keys without a
// character give 0, which is not an error.
TEST(MapRawKey, DefaultKeymap)
{
    struct Case {
        UWORD code;
        UWORD qualifier;
        LONG count;
        char expected;
    };
    // Shift and Caps Lock cancel each other on a letter, so both together give 'a' again. Control
    // keeps the low five bits of the letter: 'c' is 0x63, which leaves 3.
    const Case cases[] = {
        {0x20, 0, 1, 'a'},
        {0x20, IEQUALIFIER_LSHIFT, 1, 'A'},
        {0x20, IEQUALIFIER_RSHIFT, 1, 'A'},
        {0x20, IEQUALIFIER_CAPSLOCK, 1, 'A'},
        {0x20, IEQUALIFIER_CAPSLOCK | IEQUALIFIER_LSHIFT, 1, 'a'},
        {0x01, IEQUALIFIER_CAPSLOCK, 1, '1'},  // Caps Lock is for letters only
        {0x01, IEQUALIFIER_LSHIFT, 1, '!'},
        {0x3A, IEQUALIFIER_LSHIFT, 1, '?'},
        {0x33, IEQUALIFIER_CONTROL, 1, 3},
        {RAWKEY_RETURN, 0, 1, 13},
        {RAWKEY_ENTER, 0, 1, 13},
        {RAWKEY_ESC, 0, 1, 27},
        {RAWKEY_BACKSPACE, 0, 1, 8},
        {RAWKEY_SPACE, 0, 1, ' '},
        {0x0F, IEQUALIFIER_NUMERICPAD, 1, '0'},
        {RAWKEY_UP, 0, 0, 0},
        {RAWKEY_NM_WHEEL_DOWN, 0, 0, 0},
        {0x20 | IECODE_UP_PREFIX, 0, 0, 0},  // a release types nothing
        {RAWKEY_LSHIFT, IEQUALIFIER_LSHIFT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code << " qualifier 0x" << c.qualifier);
        InputEvent event;
        event.ie_Class = IECLASS_RAWKEY;
        event.ie_Code = c.code;
        event.ie_Qualifier = c.qualifier;
        char buffer[2] = {0, 0};
        EXPECT_EQ(MapRawKey(&event, buffer, 2, nullptr), c.count);
        // When nothing is typed, the buffer's contents are not part of the contract.
        if (c.count == 1) {
            EXPECT_EQ(buffer[0], c.expected);
        }
    }
}

TEST(MapRawKey, TooSmallABufferAndOtherEvents)
{
    InputEvent event;
    event.ie_Class = IECLASS_RAWKEY;
    event.ie_Code = 0x20;
    char c = 0;
    // A character that does not fit gives -1, which sets it apart from a key that types nothing.
    EXPECT_EQ(MapRawKey(&event, &c, 0, nullptr), -1);
    event.ie_Class = IECLASS_RAWMOUSE;
    // The code is still 0x20, but only raw key events are translated; other classes, like a null
    // event, give 0.
    EXPECT_EQ(MapRawKey(&event, &c, 1, nullptr), 0);
    EXPECT_EQ(MapRawKey(nullptr, &c, 1, nullptr), 0);
}

TEST(KeyForChar, GivesTheKeyThatTypesIt)
{
    // The result is optional, so it is asserted before it is dereferenced.
    ASSERT_TRUE(key_for_char('A'));
    EXPECT_EQ(key_for_char('A')->code, 0x20);
    EXPECT_EQ(key_for_char('A')->qualifier, IEQUALIFIER_LSHIFT);
    EXPECT_EQ(key_for_char('1')->code, 0x01);  // the main keyboard's, not the keypad's
    EXPECT_EQ(key_for_char('\r')->code, RAWKEY_RETURN);
    // Characters outside the keymap give no stroke.
    EXPECT_FALSE(key_for_char(0xE9));
    // A round trip over printable ASCII, 32 to 126: the stroke found for a character, fed back
    // through MapRawKey, must type that character. A change to one direction alone fails here.
    for (int c = 32; c < 127; ++c) {
        SCOPED_TRACE(c);
        const auto stroke = key_for_char(static_cast<UBYTE>(c));
        ASSERT_TRUE(stroke);
        InputEvent event;
        event.ie_Class = IECLASS_RAWKEY;
        event.ie_Code = stroke->code;
        event.ie_Qualifier = stroke->qualifier;
        char typed = 0;
        ASSERT_EQ(MapRawKey(&event, &typed, 1, nullptr), 1);
        EXPECT_EQ(typed, static_cast<char>(c));
    }
}
