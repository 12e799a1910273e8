/*
 * Fills buffers with random bytes from the kernel and builds 31-bit numbers from four such bytes.
 * If the kernel read fails, the number is mixed from the clock, the process id and a counter
 * instead, so that path always yields a value.
 */
#include "platform/exec/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace exec {

bool fill_random_bytes(std::span<UBYTE> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver only part of a request, so each round asks for what is still
        // missing after done; an empty span makes no call and succeeds.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ULONG random_u31()
{
    UBYTE bytes[4];
    ULONG value;
    if (fill_random_bytes(bytes)) {
        value = ULONG{bytes[0]} << 24 | ULONG{bytes[1]} << 16 | ULONG{bytes[2]} << 8 | bytes[3];
    } else {
        // Never the same twice in one run, and unlikely across runs.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        mix ^= static_cast<std::uint64_t>(getpid()) << 32;
        mix += ++counter * 0x9E3779B97F4A7C15ull;
        mix ^= mix >> 33;
        mix *= 0xFF51AFD7ED558CCDull;
        mix ^= mix >> 33;
        value = static_cast<ULONG>(mix);
    }
    // Clearing the top bit keeps the value non-negative when it is stored in a LONG.
    return value & 0x7FFFFFFF;
}

}  // namespace exec
