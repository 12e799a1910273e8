// The XPKF container: one stream header, chunks of packed or stored bytes, an
// END chunk. Every method's stream is written and read through these helpers,
// which own all framing, checksums and bounds; a method only packs or unpacks
// the data of one chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/exec/types.h"
#include "platform/xpk/xpk.h"

namespace xpk {

constexpr std::size_t kStreamHeaderSize = 36;     // xsh_Pack .. xsh_MasVrs
constexpr std::size_t kShortChunkHeaderSize = 8;  // 16-bit lengths
constexpr std::size_t kLongChunkHeaderSize = 12;  // 32-bit lengths
constexpr std::uint8_t kFlagLongHeaders = 0x01, kFlagPassword = 0x02, kFlagExtHeader = 0x04;
constexpr std::uint8_t kChunkRaw = 0, kChunkPacked = 1, kChunkEnd = 15;

// Offsets in the stream header.
constexpr std::size_t kOffMagic = 0, kOffCLen = 4, kOffType = 8, kOffULen = 12, kOffInitial = 16,
                      kOffFlags = 32, kOffHChk = 33, kOffSubVrs = 34, kOffMasVrs = 35;
constexpr std::size_t kInitialSize = 16;
// Chunks above this size need long headers; 16-bit lengths stop at 65,535.
constexpr std::size_t kShortHeaderChunkLimit = 65000;
constexpr std::size_t kDefaultChunkSize = 32768;

// One sub-packer packs one chunk (type-1 data). Returns the packed length, or 0
// when it would not fit in `out` or would not be smaller than the input (the
// container then stores the chunk raw).
using ChunkPacker = std::size_t (*)(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);
// Unpacks one type-1 chunk into exactly out.size() bytes; false on damaged data
// (never over-reads or over-writes).
using ChunkUnpacker = bool (*)(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// The same with state of the caller's (a key, say).
using ChunkPackFn = std::function<std::size_t(std::span<const std::uint8_t>, std::span<std::uint8_t>, int)>;
using ChunkUnpackFn = std::function<bool(std::span<const std::uint8_t>, std::span<std::uint8_t>)>;

// XOR of the chunk data's big-endian 16-bit words (odd length: zero-padded).
std::uint16_t chunk_data_checksum(std::span<const std::uint8_t> data);
// XOR of the given bytes; a valid stream header or chunk header XORs to 0.
std::uint8_t header_xor(std::span<const std::uint8_t> bytes);

// Writes a whole stream: header (checksummed), chunks of at most chunk_size
// input bytes (packed or raw), END chunk, short headers up to 65,000-byte
// chunks and long ones above. Returns the stream length, or 0 when `out` is too
// small (or chunk_size is 0).
std::size_t EncodeXpkStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char fourcc[4],
                            ChunkPacker packer, int efficiency, std::size_t chunk_size = kDefaultChunkSize);

// What a stream writer may set beyond the method: the password flag (the
// first-16 copy is then all 0xFF, so nothing of the plain data shows) and an
// extended header of opaque bytes (at most 65,535).
struct StreamLayout {
    std::size_t chunk_size = kDefaultChunkSize;
    bool password = false;
    std::span<const std::uint8_t> ext_header;
};
// EncodeXpkStream with a stateful packer (null: every chunk stored) and the
// extras above. Returns the stream length, or 0 when `out` is too small.
std::size_t EncodeXpkStreamWith(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char fourcc[4],
                                const ChunkPackFn& packer, int efficiency, const StreamLayout& layout);

// The stream header, as read by ParseXpkStreamHeader.
struct XpkStreamInfo {
    std::array<char, 4> fourcc{};
    std::uint32_t clen = 0;        // stream length - 8
    std::uint32_t ulen = 0;        // unpacked length
    std::uint8_t flags = 0;
    std::array<std::uint8_t, kInitialSize> initial{};
    std::span<const std::uint8_t> ext_header;  // empty without flag 0x04
    std::size_t stream_size = 0;   // clen + 8, within the input
    std::size_t first_chunk = 0;   // offset of the first chunk header
};
// Checks the magic, the header XOR, the stream length against the input and the
// extended header's bounds. XPKERR_OK, or XPKERR_CORRUPTPKD (not XPKF, bad
// fields), XPKERR_CHECKSUM (header XOR), XPKERR_TRUNCATED (input shorter than
// the stream says).
exec::LONG ParseXpkStreamHeader(std::span<const std::uint8_t> in, XpkStreamInfo* info);

// Parses and checks a stream (header XOR, chunk XORs, CChk, ULen sum, bounds)
// and unpacks it with `unpacker` (raw chunks copied). Returns XPKERR_OK or a
// negative code; *out_len gets ULen. Bytes after the END chunk are ignored.
exec::LONG DecodeXpkStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, ChunkUnpacker unpacker,
                           std::size_t* out_len);
// The same with a stateful unpacker; null unpacker: packed chunks are refused.
// With `info`, it receives the parsed header (also on failure after the parse).
// A null `out_len` is allowed.
exec::LONG DecodeXpkStreamWith(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const ChunkUnpackFn& unpacker, std::size_t* out_len, XpkStreamInfo* info = nullptr);
// Walks every chunk of a stream and checks all the container can check, without
// unpacking anything. Returns XPKERR_OK or the code DecodeXpkStream would give.
exec::LONG CheckXpkStream(std::span<const std::uint8_t> in, XpkStreamInfo* info = nullptr);

}  // namespace xpk
