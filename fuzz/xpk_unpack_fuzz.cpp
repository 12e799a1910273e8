// xpk_unpack_buffer on any bytes: a packed chunk read from a damaged or hostile
// medium. It must answer with a code and never read or write out of bounds;
// a success must fill exactly the stream's length, and give the same bytes
// again on a second call. Each input is also tried with its checksums made
// right, so that the method decoders behind them see damaged data too.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"

namespace {

// Sets the header and chunk checksums wherever the stream's layout can be followed.
void repair_checksums(std::vector<std::uint8_t>& s)
{
    if (s.size() < xpk::kStreamHeaderSize)
        return;
    s[xpk::kOffHChk] = 0;
    s[xpk::kOffHChk] = xpk::header_xor(std::span(s).first(xpk::kStreamHeaderSize));
    const bool long_headers = s[xpk::kOffFlags] & xpk::kFlagLongHeaders;
    const std::size_t header = long_headers ? xpk::kLongChunkHeaderSize : xpk::kShortChunkHeaderSize;
    std::size_t pos = xpk::kStreamHeaderSize;
    if (s[xpk::kOffFlags] & xpk::kFlagExtHeader) {
        if (s.size() - pos < 2)
            return;
        pos += 2 + (std::size_t{s[pos]} << 8 | s[pos + 1]);
    }
    while (pos <= s.size() && s.size() - pos >= header) {
        const std::uint8_t* h = s.data() + pos;
        const std::size_t clen = long_headers ? std::size_t{h[4]} << 24 | std::size_t{h[5]} << 16 | std::size_t{h[6]} << 8 | h[7]
                                              : std::size_t{h[4]} << 8 | h[5];
        if (h[0] == xpk::kChunkEnd || clen > s.size() - pos - header)
            break;
        const std::uint16_t cchk = xpk::chunk_data_checksum(std::span(s).subspan(pos + header, clen));
        s[pos + 2] = static_cast<std::uint8_t>(cchk >> 8);
        s[pos + 3] = static_cast<std::uint8_t>(cchk);
        s[pos + 1] = 0;
        s[pos + 1] = xpk::header_xor(std::span(s).subspan(pos, header));
        pos += header + ((clen + 3) & ~std::size_t{3});
    }
}

void unpack_checked(const std::vector<std::uint8_t>& in)
{
    const std::size_t size = in.size();
    // The Unpacker's output buffer size, and a smaller one.
    for (const std::size_t room : {std::size_t{21992}, std::size_t{100}}) {
        std::vector<std::uint8_t> out(room, 0xEE);
        std::size_t n = 0;
        const exec::LONG code = xpk::xpk_unpack_buffer(in, out, nullptr, &n);
        if (code > 0 || (code != xpk::XPKERR_OK && n != 0))
            std::abort();
        // Success gives exactly the header's length, inside the buffer.
        if (code == xpk::XPKERR_OK &&
            (size < 16 || n > room ||
             n != (std::size_t{in[12]} << 24 | std::size_t{in[13]} << 16 | std::size_t{in[14]} << 8 | in[15])))
            std::abort();
        if (code == xpk::XPKERR_OK) {
            std::vector<std::uint8_t> again(room, 0x11);
            std::size_t m = 0;
            if (xpk::xpk_unpack_buffer(in, again, nullptr, &m) != xpk::XPKERR_OK || m != n ||
                !std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), again.begin()))
                std::abort();
            if (xpk::CheckXpkStream(in) != xpk::XPKERR_OK)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> in(data, data + size);  // exact size: over-reads are caught
    unpack_checked(in);
    repair_checksums(in);
    unpack_checked(in);
    return 0;
}
