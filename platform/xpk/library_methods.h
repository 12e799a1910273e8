// The chunk codecs that wrap general libraries: GZIP (a zlib stream per
// chunk), BZP2 (a bzip2 stream per chunk) and NONE (the bytes themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace xpk {

std::size_t GzipPackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);
bool GzipUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
std::size_t Bzp2PackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);
bool Bzp2UnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// NONE never packs (its chunks are stored); a type-1 NONE chunk is its bytes.
bool NoneUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace xpk
