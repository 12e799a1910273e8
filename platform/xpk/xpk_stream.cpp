// Writing and reading the XPKF container. All lengths read from a stream are
// checked against the input before use, and every write stays inside `out`.
#include "platform/xpk/xpk_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/exec/big_endian.h"

namespace xpk {

namespace {

// Four bytes without a NUL; compare and copy them by length.
constexpr std::uint8_t kMagic[4] = {'X', 'P', 'K', 'F'};

// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8.
std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A chunk header in memory. In the stream it is the type, a check byte, the data checksum and two
// lengths, big-endian: 8 bytes with 16-bit lengths, 12 with 32-bit ones.
struct ChunkHeader {
    std::uint8_t type = 0;
    std::uint16_t cchk = 0;
    // Bytes of data as stored, without the padding that follows them.
    std::uint32_t clen = 0;
    // Bytes the chunk yields once unpacked; equal to clen for a raw chunk.
    std::uint32_t ulen = 0;
};

void write_chunk_header(std::span<std::uint8_t> at, bool long_headers, const ChunkHeader& h)
{
    exec::BeWriter w(at);
    w.put_u8(h.type);
    // Holds the place of the check byte. It must be zero while the XOR is taken.
    w.put_u8(0);
    w.put_u16(h.cchk);
    if (long_headers) {
        w.put_u32(h.clen);
        w.put_u32(h.ulen);
    } else {
        // Nothing is checked here: the caller must choose long headers whenever a length could
        // exceed 16 bits.
        w.put_u16(static_cast<std::uint16_t>(h.clen));
        w.put_u16(static_cast<std::uint16_t>(h.ulen));
    }
    // With this byte in place the XOR over the whole header becomes 0, which is what walk_chunks
    // tests.
    at[1] = header_xor(at.first(w.pos));
}

// The chunk walk shared by decoding and checking: every header and data span is
// inside the stream before `visit` sees it.
template <typename Visit>
exec::LONG walk_chunks(std::span<const std::uint8_t> in, XpkStreamInfo& info, Visit&& visit)
{
    // Fills info even when a later chunk turns out to be bad.
    const exec::LONG parsed = ParseXpkStreamHeader(in, &info);
    if (parsed != XPKERR_OK)
        return parsed;
    // Bytes after the declared end of the stream are ignored.
    const std::span<const std::uint8_t> stream = in.first(info.stream_size);
    const bool long_headers = (info.flags & kFlagLongHeaders) != 0;
    const std::size_t header_size = long_headers ? kLongChunkHeaderSize : kShortChunkHeaderSize;
    // The header parser guarantees that this is not past the end of the stream, so the subtraction
    // below cannot wrap. Every later step keeps pos within the stream as well.
    std::size_t pos = info.first_chunk;
    std::uint64_t produced = 0;
    for (;;) {
        if (stream.size() - pos < header_size)
            return XPKERR_TRUNCATED;  // no END chunk inside the stream
        const std::span<const std::uint8_t> raw_header = stream.subspan(pos, header_size);
        // Checked before any field is used, so a damaged length is normally reported as a checksum
        // error.
        if (header_xor(raw_header) != 0)
            return XPKERR_CHECKSUM;
        exec::BeReader r(raw_header);
        ChunkHeader h;
        h.type = r.get_u8();
        r.skip(1);
        h.cchk = r.get_u16();
        h.clen = long_headers ? r.get_u32() : r.get_u16();
        h.ulen = long_headers ? r.get_u32() : r.get_u16();
        pos += header_size;
        // The lengths and the checksum of an END chunk are not looked at.
        if (h.type == kChunkEnd)
            break;
        if (h.type != kChunkRaw && h.type != kChunkPacked)
            return XPKERR_CORRUPTPKD;
        // Compared with what is left instead of adding clen to pos, which needs no thought about
        // overflow.
        if (h.clen > stream.size() - pos)
            return XPKERR_TRUNCATED;
        const std::span<const std::uint8_t> data = stream.subspan(pos, h.clen);
        // Covers the data as stored, without padding, and is tested before an unpacker sees the
        // data.
        if (chunk_data_checksum(data) != h.cchk)
            return XPKERR_CHECKSUM;
        if (h.type == kChunkRaw && h.clen != h.ulen)
            return XPKERR_CORRUPTPKD;
        // produced never exceeds info.ulen, so this cannot wrap. With 100 bytes declared and 60
        // produced, a chunk of 50 is refused because only 40 are left. The decoder relies on this
        // to stay inside its output.
        if (h.ulen > info.ulen - produced)
            return XPKERR_CORRUPTPKD;  // the chunks say more than the header
        // A chunk of no bytes is legal but is not shown to visit.
        if (h.ulen != 0) {
            const exec::LONG visited = visit(h.type, data, static_cast<std::size_t>(produced), std::size_t{h.ulen});
            if (visited != XPKERR_OK)
                return visited;
        }
        produced += h.ulen;
        pos += h.clen;
        // The padding may be cut off only where the END chunk could not follow anyway.
        pos += std::min(pad4(h.clen) - h.clen, stream.size() - pos);
    }
    // The test in the loop catches too many bytes; this one catches too few.
    if (produced != info.ulen)
        return XPKERR_CORRUPTPKD;
    return XPKERR_OK;
}

}  // namespace

// XORs the data as big-endian 16-bit words; an odd last byte counts as a high byte. The bytes 12
// 34 56 (hex) give 12 ^ 56 = 44 and 34, so 0x4434.
std::uint16_t chunk_data_checksum(std::span<const std::uint8_t> data)
{
    // Eight bytes at a time: in the folded word, the bytes at even offsets
    // (in memory order) belong to the high byte, the odd ones to the low.
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t word;
        // memcpy allows any alignment. As the bytes are copied back out the same way below, the
        // result does not depend on the machine's byte order.
        std::memcpy(&word, data.data() + i, 8);
        wide ^= word;
    }
    std::uint8_t bytes[8];
    std::memcpy(bytes, &wide, 8);
    std::uint8_t hi = bytes[0] ^ bytes[2] ^ bytes[4] ^ bytes[6];
    std::uint8_t lo = bytes[1] ^ bytes[3] ^ bytes[5] ^ bytes[7];
    // At most seven bytes remain. i is a multiple of 8 here, so even offsets still belong to the
    // high byte.
    for (; i + 1 < data.size(); i += 2) {
        hi ^= data[i];
        lo ^= data[i + 1];
    }
    if (i < data.size())
        hi ^= data[i];
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

// Serves both directions: over a header whose check byte is zero it gives the value to store, over
// a finished header it gives 0.
std::uint8_t header_xor(std::span<const std::uint8_t> bytes)
{
    std::uint8_t x = 0;
    for (const std::uint8_t b : bytes)
        x ^= b;
    return x;
}

std::size_t EncodeXpkStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char fourcc[4],
                            ChunkPacker packer, int efficiency, std::size_t chunk_size)
{
    // Left empty for a null packer, which makes every chunk a stored one.
    ChunkPackFn fn;
    if (packer)
        fn = packer;
    StreamLayout layout;
    layout.chunk_size = chunk_size;
    return EncodeXpkStreamWith(in, out, fourcc, fn, efficiency, layout);
}

// Writes the chunks first and the stream header last, because the header needs the total length. A
// return of 0 can leave part of a stream in `out`.
std::size_t EncodeXpkStreamWith(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const char fourcc[4],
                                const ChunkPackFn& packer, int efficiency, const StreamLayout& layout)
{
    // A chunk size of 0 would never advance through the input. The other two limits are the widths
    // of the length fields: 16 bits for the extension, 32 for the input.
    if (layout.chunk_size == 0 || layout.ext_header.size() > 0xFFFF || in.size() > 0xFFFFFFFFu)
        return 0;
    // Decided once from the chunk size, since one flag in the stream header holds for all chunks.
    // Even a short last chunk keeps the long form.
    const bool long_headers = layout.chunk_size > kShortHeaderChunkLimit;
    const std::size_t header_size = long_headers ? kLongChunkHeaderSize : kShortChunkHeaderSize;
    const bool ext = !layout.ext_header.empty();

    // Leaves room for the stream header, filled in at the end.
    std::size_t pos = kStreamHeaderSize;
    if (ext) {
        const std::size_t need = 2 + layout.ext_header.size();
        if (out.size() < pos + need)
            return 0;
        out[pos] = static_cast<std::uint8_t>(layout.ext_header.size() >> 8);
        out[pos + 1] = static_cast<std::uint8_t>(layout.ext_header.size());
        std::memcpy(out.data() + pos + 2, layout.ext_header.data(), layout.ext_header.size());
        pos += need;
    }
    // Must hold before the loop, where out.size() - pos would otherwise wrap.
    if (out.size() < pos)
        return 0;

    // Not entered for empty input, which becomes a header and an END chunk.
    for (std::size_t done = 0; done < in.size();) {
        const std::span<const std::uint8_t> piece = in.subspan(done, std::min(layout.chunk_size, in.size() - done));
        if (out.size() - pos < header_size)
            return 0;
        const std::size_t data_at = pos + header_size;
        // The packer gets room for less than the input only: packed must be smaller.
        const std::size_t room = std::min(out.size() - data_at, piece.size() - 1);
        std::size_t packed = 0;
        // A piece of one byte leaves no room for anything smaller, so the packer is not called and
        // the byte is stored.
        if (packer && room > 0)
            packed = packer(piece, out.subspan(data_at, room), efficiency);
        ChunkHeader h;
        h.ulen = static_cast<std::uint32_t>(piece.size());
        // A packer signals failure with 0. A length above the room it was given is treated the
        // same way, and the piece is stored over whatever the packer left behind.
        if (packed > 0 && packed <= room) {
            h.type = kChunkPacked;
            h.clen = static_cast<std::uint32_t>(packed);
        } else {
            // A stream marked as encrypted never carries a chunk in the clear.
            if (layout.password || out.size() - data_at < piece.size())
                return 0;
            std::memcpy(out.data() + data_at, piece.data(), piece.size());
            h.type = kChunkRaw;
            h.clen = h.ulen;
        }
        const std::size_t padded = pad4(h.clen);
        if (out.size() - data_at < padded)
            return 0;
        // Zeroed so that old contents of the buffer do not end up in the stream.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(data_at + h.clen),
                  out.begin() + static_cast<std::ptrdiff_t>(data_at + padded), std::uint8_t{0});
        // Taken without the padding, as the reader does. The chunk header is written after it
        // because it carries this value.
        h.cchk = chunk_data_checksum(out.subspan(data_at, h.clen));
        write_chunk_header(out.subspan(pos, header_size), long_headers, h);
        pos = data_at + padded;
        done += piece.size();
    }

    if (out.size() - pos < header_size)
        return 0;
    write_chunk_header(out.subspan(pos, header_size), long_headers, ChunkHeader{kChunkEnd, 0, 0, 0});
    pos += header_size;
    if (pos - 8 > 0xFFFFFFFFu)
        return 0;

    exec::BeWriter w(out.first(kStreamHeaderSize));
    w.put_bytes(kMagic);
    // The length counts from after this field: a stream of 100 bytes records 92, and the parser
    // adds the 8 back.
    w.put_u32(static_cast<std::uint32_t>(pos - 8));
    w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(fourcc), 4));
    w.put_u32(static_cast<std::uint32_t>(in.size()));
    std::uint8_t initial[kInitialSize];
    // An input shorter than this field leaves the rest at 0xFF, and a password stream leaves all
    // of it so, which keeps its first plain bytes out of the header.
    std::fill(std::begin(initial), std::end(initial), std::uint8_t{0xFF});
    if (!layout.password)
        std::copy_n(in.begin(), std::min(in.size(), kInitialSize), initial);
    w.put_bytes(initial);
    w.put_u8(static_cast<std::uint8_t>((long_headers ? kFlagLongHeaders : 0) | (layout.password ? kFlagPassword : 0) |
                                       (ext ? kFlagExtHeader : 0)));
    w.put_u8(0);  // HChk, set below
    w.put_u8(0);  // SubVrs
    w.put_u8(0);  // MasVrs
    // The byte was written as zero above, so storing the XOR brings the whole header to 0.
    out[kOffHChk] = header_xor(out.first(kStreamHeaderSize));
    return pos;
}

// Checks the header and the optional extension, but no chunk. info may be null and is written only
// on success.
exec::LONG ParseXpkStreamHeader(std::span<const std::uint8_t> in, XpkStreamInfo* info)
{
    XpkStreamInfo parsed;
    // The order gives the code: other data is called corrupt whatever its length, while a stream
    // that begins rightly but stops inside the header is truncated.
    if (in.size() < 4 || std::memcmp(in.data(), kMagic, 4) != 0)
        return XPKERR_CORRUPTPKD;
    if (in.size() < kStreamHeaderSize)
        return XPKERR_TRUNCATED;
    exec::BeReader r(in.first(kStreamHeaderSize));
    r.skip(4);
    parsed.clen = r.get_u32();
    std::memcpy(parsed.fourcc.data(), r.take(4), 4);
    parsed.ulen = r.get_u32();
    r.get_bytes(parsed.initial);
    parsed.flags = r.get_u8();
    // The length must at least cover the rest of the header; otherwise the subtractions of
    // kStreamHeaderSize below would wrap.
    if (parsed.clen < kStreamHeaderSize - 8)
        return XPKERR_CORRUPTPKD;
    if (header_xor(in.first(kStreamHeaderSize)) != 0)
        return XPKERR_CHECKSUM;
    // The CLen check must come before anything else is read past the header.
    if (std::uint64_t{parsed.clen} + 8 > in.size())
        return XPKERR_TRUNCATED;
    // May be less than in.size(); what follows the stream is left alone.
    parsed.stream_size = std::size_t{parsed.clen} + 8;
    parsed.first_chunk = kStreamHeaderSize;
    if (parsed.flags & kFlagExtHeader) {
        if (parsed.stream_size - kStreamHeaderSize < 2)
            return XPKERR_TRUNCATED;
        // Two bytes, big-endian: 01 10 (hex) means 272 bytes of extension.
        const std::size_t ext_len = std::size_t{in[kStreamHeaderSize]} << 8 | in[kStreamHeaderSize + 1];
        // Keeps first_chunk within the stream, which walk_chunks depends on.
        if (ext_len > parsed.stream_size - kStreamHeaderSize - 2)
            return XPKERR_TRUNCATED;
        parsed.ext_header = in.subspan(kStreamHeaderSize + 2, ext_len);
        parsed.first_chunk = kStreamHeaderSize + 2 + ext_len;
    }
    if (info)
        *info = parsed;
    return XPKERR_OK;
}

exec::LONG DecodeXpkStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, ChunkUnpacker unpacker,
                           std::size_t* out_len)
{
    // Stays empty for a null unpacker. Such a stream can still be read as long as all its chunks
    // are raw.
    ChunkUnpackFn fn;
    if (unpacker)
        fn = unpacker;
    return DecodeXpkStreamWith(in, out, fn, out_len);
}

// Sets the length only after the last check. A failure midway leaves `out` partly written, so
// callers must not use it then.
exec::LONG DecodeXpkStreamWith(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const ChunkUnpackFn& unpacker, std::size_t* out_len, XpkStreamInfo* info)
{
    XpkStreamInfo local;
    // The caller's structure doubles as working storage, so it may be filled although the call
    // fails.
    XpkStreamInfo& parsed = info ? *info : local;
    if (out_len)
        *out_len = 0;
    // The output size is known from the header: refuse before anything is written.
    exec::LONG result = ParseXpkStreamHeader(in, &parsed);
    if (result != XPKERR_OK)
        return result;
    if (parsed.ulen > out.size())
        return XPKERR_SMALLBUF;
    // Parses the same header again into the same structure, so the size tested above still holds
    // during the walk.
    result = walk_chunks(in, parsed,
                         [&](std::uint8_t type, std::span<const std::uint8_t> data, std::size_t at,
                             std::size_t ulen) -> exec::LONG {
                             // Exactly the bytes this chunk has to fill. It lies within `out`
                             // because walk_chunks keeps the total at or below parsed.ulen.
                             const std::span<std::uint8_t> target = out.subspan(at, ulen);
                             if (type == kChunkRaw) {
                                 // walk_chunks has checked that a raw chunk's two lengths agree,
                                 // so ulen bytes can be read.
                                 std::memcpy(target.data(), data.data(), ulen);
                                 return XPKERR_OK;
                             }
                             if (!unpacker || !unpacker(data, target))
                                 return XPKERR_CORRUPTPKD;
                             return XPKERR_OK;
                         });
    if (result != XPKERR_OK)
        return result;
    // The copy of the first bytes is a last check of the unpacked data; a
    // password stream hides them.
    if (!(parsed.flags & kFlagPassword)) {
        // A short output is compared only as far as it goes; the filler after it in the header is
        // not looked at.
        const std::size_t n = std::min<std::size_t>(parsed.ulen, kInitialSize);
        if (!std::equal(parsed.initial.begin(), parsed.initial.begin() + static_cast<std::ptrdiff_t>(n), out.begin()))
            return XPKERR_CORRUPTPKD;
    }
    if (out_len)
        *out_len = parsed.ulen;
    return XPKERR_OK;
}

// Verifies headers, checksums and the sum of the lengths with a visitor that does nothing. Packed
// data is not unpacked and the copy of the first bytes is not compared, so a stream that passes
// can still fail to decode.
exec::LONG CheckXpkStream(std::span<const std::uint8_t> in, XpkStreamInfo* info)
{
    XpkStreamInfo local;
    XpkStreamInfo& parsed = info ? *info : local;
    return walk_chunks(in, parsed, [](std::uint8_t, std::span<const std::uint8_t>, std::size_t, std::size_t) {
        return XPKERR_OK;
    });
}

}  // namespace xpk
