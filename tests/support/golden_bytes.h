// Writing hand-computed golden records: bytes and texts at a record's offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>

namespace golden {

// A golden value that lies past its record is a mistake in the test itself.
inline void check_room(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t size)
{
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("golden value past the end of its record");
}

inline void put(std::span<std::uint8_t> bytes, std::size_t offset, std::initializer_list<std::uint8_t> values)
{
    check_room(bytes, offset, values.size());
    for (std::uint8_t v : values)
        bytes[offset++] = v;
}

inline void put_text(std::span<std::uint8_t> bytes, std::size_t offset, std::string_view text)
{
    check_room(bytes, offset, text.size());
    for (char c : text)
        bytes[offset++] = static_cast<std::uint8_t>(c);
}

}  // namespace golden
