// NUKE, the XPK system's stronger LZ77 method: a window of about 27 KB,
// matches from 2 bytes up with no upper bound, and distances in sixteen
// classes. One packed chunk holds a forward stream that four bit readers
// (1, 2 and 4 bits at a time, and any number) take their words from, and the
// literal bytes read backward from its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace xpk {

// Packs one chunk. Efficiency 0-100 (clamped) sets how far the hash chains are
// searched and how much the parse looks ahead. Returns the packed length, or 0
// when the result would not fit `out` or would not be smaller than `in`;
// nothing is written past `out`. Deterministic.
std::size_t NukePackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);

// Unpacks one chunk into exactly out.size() bytes. False on damaged data (a
// distance of 0 or before the chunk's start, a run or match past the end, the
// two streams running into each other, a missing end mark); it never reads
// outside `in` or writes outside `out`.
bool NukeUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace xpk
