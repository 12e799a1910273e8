// The one case folding of the dos layer: names and patterns compare
// case-insensitively under it. Latin-1 upper case, byte by byte, so that a
// name's bytes are never rewritten, only compared.
#pragma once

namespace dos {

// a-z and the Latin-1 letters U+00E0..U+00FE (but the division sign) fold to
// their capitals; every other byte, ß and ÿ included, stays as it is.
constexpr unsigned char fold_case(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

constexpr char fold_case(char c)
{
    return static_cast<char>(fold_case(static_cast<unsigned char>(c)));
}

}  // namespace dos
