// The exec layer's basic types: the fixed-width names the system's records are
// written in, and the tag lists that many calls take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace exec {

using BYTE = std::int8_t;
using UBYTE = std::uint8_t;
using WORD = std::int16_t;
using UWORD = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int16_t;
using APTR = void*;
using CONST_STRPTR = const char*;
using STRPTR = char*;
using IPTR = std::uintptr_t;  // a tag's data: a number or a pointer

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

using Tag = ULONG;
struct TagItem {
    Tag ti_Tag;
    IPTR ti_Data;
};

constexpr Tag TAG_DONE = 0;    // ends the list
constexpr Tag TAG_END = 0;
constexpr Tag TAG_IGNORE = 1;  // this item is skipped
constexpr Tag TAG_MORE = 2;    // ti_Data points to the rest of the list
constexpr Tag TAG_SKIP = 3;    // skips this item and ti_Data more
constexpr Tag TAG_USER = 0x80000000u;

// Walks a tag list the way every tag-taking call does: TAG_IGNORE, TAG_MORE
// and TAG_SKIP are followed, and the next real item is returned, or null.
const TagItem* NextTagItem(const TagItem** cursor);
const TagItem* FindTagItem(Tag tag, const TagItem* list);
IPTR GetTagData(Tag tag, IPTR fallback, const TagItem* list);

}  // namespace exec
