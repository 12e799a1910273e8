// CipherUnpackStream on any bytes. A stream it accepts must be exactly what
// CipherPackStream makes of the plain bytes under the stream's own salt (the
// nonce is synthetic, so there is one valid stream per input), and a room one
// byte short must be refused. The seeds use the tests' cheap key cost and the
// password "fuzz".
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/xpk/cipher.h"
#include "platform/xpk/xpk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool cheap = [] {
        xpk::use_cheap_cipher_kdf_for_tests(true);
        return true;
    }();
    (void)cheap;
    const std::span<const std::uint8_t> in(data, size);

    std::vector<std::uint8_t> plain(xpk::kCipherMaxInput + 16);
    std::size_t plain_len = 0;
    const exec::LONG code = xpk::CipherUnpackStream(in, plain, "fuzz", &plain_len);
    if (code != xpk::XPKERR_OK) {
        if (code >= 0 || plain_len != 0)
            std::abort();
        return 0;
    }
    if (plain_len > xpk::kCipherMaxInput || size < plain_len + xpk::kCipherFixedSize)
        std::abort();

    std::vector<std::uint8_t> room(plain_len == 0 ? 0 : plain_len - 1);
    std::size_t len = 0;
    if (plain_len > 0 && xpk::CipherUnpackStream(in, room, "fuzz", &len) != xpk::XPKERR_SMALLBUF)
        std::abort();

    if (data[xpk::kCipherKdfOffset] == xpk::kCipherKdfTestsOnly) {
        std::array<std::uint8_t, xpk::kCipherSaltSize> salt;
        std::copy_n(data + xpk::kCipherSaltOffset, salt.size(), salt.begin());
        xpk::set_cipher_run_salt_for_tests(salt);
        std::vector<std::uint8_t> again(plain_len + xpk::cipher_overhead());
        if (xpk::CipherPackStream(std::span(plain).first(plain_len), again, "fuzz", &len) != xpk::XPKERR_OK ||
            len > size || !std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(len), data))
            std::abort();
    }
    return 0;
}
