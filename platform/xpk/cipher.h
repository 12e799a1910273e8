// The cipher sub-library "BRSK": XChaCha20-Poly1305 under an Argon2id key, in
// one XPKF stream with the password flag. The nonce is a keyed hash of the
// plain bytes and the salt is drawn once per run, so the same input packs to
// the same bytes (a regenerated chunk splices exactly after a reposition), and
// every stream carries its salt and decodes alone. Layout: docs/formats/xpk_cipher.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/exec/types.h"

namespace xpk {

constexpr char kCipherFourCC[4] = {'B', 'R', 'S', 'K'};

// Stream layout (offsets from the stream start; one short-header chunk).
constexpr std::size_t kCipherChunkHeaderOffset = 36;  // type, HChk, CChk, CLen, ULen
constexpr std::size_t kCipherDataOffset = 44;         // chunk data
constexpr std::size_t kCipherFormatOffset = 44;       // u8, kCipherFormat
constexpr std::size_t kCipherKdfOffset = 45;          // u8, a kCipherKdf* id
constexpr std::size_t kCipherReservedOffset = 46;     // u16, 0
constexpr std::size_t kCipherSaltOffset = 48;         // 16 bytes
constexpr std::size_t kCipherNonceOffset = 64;        // 24 bytes
constexpr std::size_t kCipherTextOffset = 88;         // n bytes, then the 16-byte tag
constexpr std::size_t kCipherSaltSize = 16;
constexpr std::size_t kCipherNonceSize = 24;
constexpr std::size_t kCipherTagSize = 16;
// Chunk data bytes besides the n cipher-text bytes: prefix (44) and tag (16).
constexpr std::size_t kCipherChunkExtra = kCipherTextOffset - kCipherDataOffset + kCipherTagSize;  // 60
constexpr std::size_t kCipherEndChunkSize = 8;
// Stream length = n + kCipherFixedSize + (0..3 padding to 4).
constexpr std::size_t kCipherFixedSize = kCipherDataOffset + kCipherChunkExtra + kCipherEndChunkSize;  // 112
// One chunk with 16-bit lengths: CLen = n + 60 <= 65,535.
constexpr std::size_t kCipherMaxInput = 65535 - kCipherChunkExtra;  // 65,475

constexpr std::uint8_t kCipherFormat = 1;
constexpr std::uint8_t kCipherKdfInteractive = 1;      // Argon2id, 2 passes, 64 MiB
constexpr std::uint8_t kCipherKdfTestsOnly = 0xFE;     // Argon2id, 1 pass, 8 KiB: tests only

// Encrypts `in` (at most kCipherMaxInput bytes) into one XPKF stream with flag
// 0x02, FourCC BRSK. Deterministic for the same input, password and run salt.
// Does not block beyond one Argon2id run per new (salt, password). Returns
// XPKERR_OK (*out_len = stream length), XPKERR_NEEDPASSWD (empty password),
// XPKERR_LARGEBUF, XPKERR_SMALLBUF (out too small, nothing written past it) or
// XPKERR_NOMEM. out_len may be null; it is 0 on failure.
exec::LONG CipherPackStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view password,
                            std::size_t* out_len);
// Checks and decrypts one BRSK stream (bytes after its END chunk are ignored).
// Returns XPKERR_OK (*out_len = plain length), XPKERR_TRUNCATED, XPKERR_CORRUPTPKD
// or XPKERR_CHECKSUM (damaged framing), XPKERR_NEEDPASSWD (empty password),
// XPKERR_WRONGPW (the tag does not match: wrong password or forged data; the
// first n bytes of out are then zero), XPKERR_SMALLBUF or XPKERR_NOMEM. On any
// other failure out is untouched.
exec::LONG CipherUnpackStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              std::string_view password, std::size_t* out_len);
// The most bytes CipherPackStream adds to any input (fixed part and padding);
// 10,240 plain bytes give at most 10,355 bytes.
std::size_t cipher_overhead();
// Draws a new run salt at the next pack (a new job); the old salt's keys stay
// cached until wipe_cipher_key_cache.
void reset_cipher_run_salt();
// Wipes every cached key (job end). Keys that a call in progress holds are
// wiped when it lets go of them.
void wipe_cipher_key_cache();

// Test hooks. These make streams that the program itself never writes.
// The run salt is set to `salt` (until reset_cipher_run_salt).
void set_cipher_run_salt_for_tests(std::span<const std::uint8_t, kCipherSaltSize> salt);
// While on, packing uses the cheap kCipherKdfTestsOnly cost and unpacking
// accepts it; while off, a stream that names it is refused as corrupt.
void use_cheap_cipher_kdf_for_tests(bool on);
// Argon2id runs since the program started.
std::uint64_t cipher_kdf_runs_for_tests();

}  // namespace xpk
