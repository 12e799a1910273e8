// FAST, the XPK system's fast LZ77 method: a 4,095-byte window and matches of
// 3 to 18 bytes. One packed chunk holds a forward stream of literal bytes and,
// read backward from its end, 16-bit control words (one bit per item, MSB
// first) interleaved with the match words they announce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace xpk {

// Packs one chunk. Efficiency 0-100 (clamped) trades speed for size: low values
// take the first match a hash finds and skip ahead in data that does not
// compress; higher ones wait a byte for a longer match, and 90 and up choose
// the parse of fewest bits.
// Returns the packed length, or 0 when the result would not fit `out` or would
// not be smaller than `in`; nothing is written past `out`. Deterministic.
std::size_t FastPackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);

// Unpacks one chunk into exactly out.size() bytes. False on damaged data (a
// distance of 0 or before the chunk's start, the literal and word streams
// running into each other, too little data); it never reads outside `in` or
// writes outside `out`. A match running past the end is cut off there.
bool FastUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace xpk
