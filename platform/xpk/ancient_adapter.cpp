// libancient as the decoder of foreign XPK methods. It tells its failures only
// by exception type, and reports an unknown method like a damaged stream, so
// the container is checked here first, and a header-only look tells an
// unknown method from damaged data.
#include "platform/xpk/ancient_adapter.h"

#include <ancient/ancient.hpp>

#include <algorithm>
#include <new>

#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"

namespace xpk {

exec::LONG ancient_unpack_stream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t* out_len)
{
    if (out_len)
        *out_len = 0;
    XpkStreamInfo info;
    exec::LONG result = CheckXpkStream(in, &info);
    if (result != XPKERR_OK)
        return result;
    if (info.flags & kFlagPassword)
        return XPKERR_NEEDPASSWD;  // libancient cannot decrypt; the caller handles passwords
    if (info.ulen > out.size())
        return XPKERR_SMALLBUF;
    // libancient refuses an empty stream; the container says there is nothing to unpack.
    if (info.ulen == 0)
        return XPKERR_OK;
    if (info.ulen > ancient::Decompressor::getMaxRawSize() || info.clen > ancient::Decompressor::getMaxPackedSize())
        return XPKERR_LARGEBUF;
    // Without exactSizeKnown libancient only looks at the header and the method,
    // so a refusal there means the method is unknown to it.
    try {
        ancient::Decompressor probe(in.data(), info.stream_size, false, false);
    } catch (const ancient::InvalidFormatError&) {
        return XPKERR_MISSINGLIB;
    } catch (const std::bad_alloc&) {
        return XPKERR_NOMEM;
    } catch (...) {
        return XPKERR_CORRUPTPKD;
    }
    try {
        // exactSizeKnown makes libancient verify the container too; decompress(true)
        // verifies the method's own checksums and the first-16 copy.
        ancient::Decompressor decompressor(in.data(), info.stream_size, true, true);
        const std::vector<std::uint8_t> raw = decompressor.decompress(true);
        if (raw.size() != info.ulen)
            return XPKERR_CORRUPTPKD;
        std::copy(raw.begin(), raw.end(), out.begin());
    } catch (const ancient::VerificationError&) {
        return XPKERR_CHECKSUM;
    } catch (const ancient::DecompressionError&) {
        return XPKERR_CORRUPTPKD;
    } catch (const std::bad_alloc&) {
        return XPKERR_NOMEM;
    } catch (...) {
        return XPKERR_CORRUPTPKD;
    }
    if (out_len)
        *out_len = info.ulen;
    return XPKERR_OK;
}

}  // namespace xpk
