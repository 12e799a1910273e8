// The SDL display's table of raw keys, without a display: each key of the
// main block gives the raw key that types the same character through the
// keymap, the keypad and the function keys give theirs, and no scancode or
// raw key is taken twice.
#include "platform/display/backends/sdl/sdl_keys.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using exec::LONG;
using exec::UWORD;

// The US layout's scancodes of the characters the main block types.
struct Typed {
    char character;
    SDL_Scancode scancode;
};

std::vector<Typed> main_block()
{
    std::vector<Typed> keys;
    for (int i = 0; i < 26; ++i)
        keys.push_back({static_cast<char>('a' + i), static_cast<SDL_Scancode>(SDL_SCANCODE_A + i)});
    for (int i = 0; i < 9; ++i)
        keys.push_back({static_cast<char>('1' + i), static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i)});
    const Typed others[] = {{'0', SDL_SCANCODE_0},         {'`', SDL_SCANCODE_GRAVE},        {'-', SDL_SCANCODE_MINUS},
                            {'=', SDL_SCANCODE_EQUALS},    {'\\', SDL_SCANCODE_BACKSLASH},   {'[', SDL_SCANCODE_LEFTBRACKET},
                            {']', SDL_SCANCODE_RIGHTBRACKET}, {';', SDL_SCANCODE_SEMICOLON}, {'\'', SDL_SCANCODE_APOSTROPHE},
                            {',', SDL_SCANCODE_COMMA},     {'.', SDL_SCANCODE_PERIOD},       {'/', SDL_SCANCODE_SLASH},
                            {' ', SDL_SCANCODE_SPACE}};
    keys.insert(keys.end(), std::begin(others), std::end(others));
    return keys;
}

std::string typed_by(UWORD raw)
{
    keymap::InputEvent event;
    event.ie_Class = keymap::IECLASS_RAWKEY;
    event.ie_Code = raw;
    char buffer[4] = {};
    const LONG n = keymap::MapRawKey(&event, buffer, sizeof buffer, nullptr);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TEST(SdlKeys, EveryKeyOfTheMainBlockTypesItsCharacterThroughTheKeymap)
{
    for (const Typed& key : main_block()) {
        SCOPED_TRACE(std::string(1, key.character));
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(key.character));
        ASSERT_TRUE(stroke);
        EXPECT_EQ(sdl::raw_key_of(key.scancode), stroke->code);
        EXPECT_EQ(stroke->qualifier, 0);
    }
}

TEST(SdlKeys, TheKeypadTypesItsDigitsAndTheFunctionKeysFollowF1)
{
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto keypad = i == 0 ? SDL_SCANCODE_KP_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i - 1);
        EXPECT_EQ(typed_by(sdl::raw_key_of(keypad)), std::string(1, static_cast<char>('0' + i)));
        EXPECT_EQ(sdl::raw_key_of(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i)), keymap::RAWKEY_F1 + i);
    }
    EXPECT_EQ(typed_by(sdl::raw_key_of(SDL_SCANCODE_KP_PERIOD)), ".");
    EXPECT_EQ(typed_by(sdl::raw_key_of(SDL_SCANCODE_KP_MINUS)), "-");
    // Return and the keypad's Enter stay two keys, as the program tells them apart.
    EXPECT_EQ(sdl::raw_key_of(SDL_SCANCODE_RETURN), keymap::RAWKEY_RETURN);
    EXPECT_EQ(sdl::raw_key_of(SDL_SCANCODE_KP_ENTER), keymap::RAWKEY_ENTER);
}

TEST(SdlKeys, NoScancodeOrRawKeyIsTakenTwiceAndUnknownKeysAreDropped)
{
    std::set<int> scancodes;
    std::set<UWORD> raws;
    for (const sdl::ScancodeKey& key : sdl::kScancodeKeys) {
        SCOPED_TRACE(static_cast<int>(key.scancode));
        EXPECT_TRUE(scancodes.insert(key.scancode).second);
        EXPECT_LT(key.raw, 0x80);  // a raw key code, never one with the release bit
        // Both Ctrl keys are the one Ctrl of the system's keyboard.
        if (key.scancode != SDL_SCANCODE_RCTRL) {
            EXPECT_TRUE(raws.insert(key.raw).second);
        }
    }
    EXPECT_EQ(sdl::raw_key_of(SDL_SCANCODE_RCTRL), keymap::RAWKEY_CONTROL);
    EXPECT_EQ(sdl::raw_key_of(SDL_SCANCODE_F12), sdl::kNoRawKey);
    EXPECT_EQ(sdl::raw_key_of(SDL_SCANCODE_UNKNOWN), sdl::kNoRawKey);
    EXPECT_EQ(sdl::raw_key_of(static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)), sdl::kNoRawKey);
}
