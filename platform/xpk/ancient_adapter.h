// Unpacking XPKF streams of the methods we have no decoder of our own for,
// through libancient. Each call has its own decompressor, so calls may run on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/exec/types.h"

namespace xpk {

// Unpacks one whole XPKF stream (no password flag) into `out`. XPKERR_OK and
// *out_len = ULen, or XPKERR_SMALLBUF, XPKERR_LARGEBUF (beyond libancient's
// limits), XPKERR_MISSINGLIB (a method libancient does not know),
// XPKERR_CHECKSUM, XPKERR_CORRUPTPKD, XPKERR_NOMEM.
exec::LONG ancient_unpack_stream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t* out_len);

}  // namespace xpk
