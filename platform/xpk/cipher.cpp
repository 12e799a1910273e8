// The BRSK cipher: key derivation and its cache, the synthetic nonce, and the
// stream encoder and strict decoder. Every byte of a stream is checked by the
// container checksums or the tag, so damage never decrypts to garbage.
#include "platform/xpk/cipher.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/exec/big_endian.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"

namespace xpk {
namespace {

// Seals a plain buffer into an XPKF stream with one encrypted chunk, and opens such a stream again
// under strict checks. Packing takes the run's salt, finds or derives a key pair, makes the nonce
// from the plain bytes, encrypts, and fills in the chunk header last. Unpacking settles lengths,
// checksums and fields before it spends time on Argon2id, and then lets the tag decide. Both
// directions share the key cache under cipher_lock; the cheap-cost switch and the derivation
// counter are atomics outside it.
static_assert(kCipherSaltSize == crypto_pwhash_SALTBYTES);
static_assert(kCipherNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kCipherTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(kCipherDataOffset == kStreamHeaderSize + kShortChunkHeaderSize);

constexpr std::size_t kKeySize = 32;
static_assert(kKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES && kKeySize == crypto_kdf_KEYBYTES);
// The context and the subkey numbers go into every derived key, so changing one makes existing
// streams unreadable. The array is exactly the context size and has no terminator.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'B', 'R', 'S', 'K', 'x', 'p', 'k', '1'};
constexpr std::uint64_t kSubkeyCipher = 1;  // XChaCha20-Poly1305 key
constexpr std::uint64_t kSubkeyNonce = 2;   // key of the BLAKE2b that makes the nonce
constexpr std::size_t kPasswordDigestSize = 32;
// Associated data: the stream header and the chunk data before the salt's end.
constexpr std::size_t kAdSize = kStreamHeaderSize + (kCipherNonceOffset - kCipherDataOffset);  // 56
// Salts of a run and of the backups being read, times the passwords tried.
constexpr std::size_t kKeyCacheEntries = 8;

struct KdfCost {
    // This byte is stored in the stream, which lets the reader derive with the cost the writer
    // used.
    std::uint8_t id;
    unsigned long long ops;
    std::size_t mem;  // bytes
};
// Interactive cost: the key is derived once per run and salt, so 0.1 s and
// 64 MiB are spent once, not per chunk.
constexpr KdfCost kKdfInteractive{kCipherKdfInteractive, crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
constexpr KdfCost kKdfTestsOnly{kCipherKdfTestsOnly, crypto_pwhash_argon2id_OPSLIMIT_MIN,
                                crypto_pwhash_argon2id_MEMLIMIT_MIN};

// One derived key pair, in guarded, locked memory; sodium_free wipes it.
struct CipherKeys {
    std::array<std::uint8_t, kCipherSaltSize> salt;
    // Part of the cache identity, because the same salt and password give other keys at another
    // cost.
    std::uint8_t kdf;
    std::array<std::uint8_t, kPasswordDigestSize> password_digest;  // keyed by the salt, never the password
    std::array<std::uint8_t, kKeySize> cipher_key;
    std::array<std::uint8_t, kKeySize> nonce_key;
};
using KeysHandle = std::shared_ptr<const CipherKeys>;

struct KeyCacheEntry {
    // Shared, so that evicting or wiping an entry does not take the keys from a call that is still
    // using them.
    KeysHandle keys;
    std::uint64_t last_use = 0;
};

// Module state, under cipher_lock.
std::mutex cipher_lock;
std::vector<KeyCacheEntry> key_cache;
std::uint64_t use_clock = 0;
// Holds a usable salt only while run_salt_drawn is true.
std::array<std::uint8_t, kCipherSaltSize> run_salt{};
bool run_salt_drawn = false;

std::atomic<bool> cheap_kdf{false};
std::atomic<std::uint64_t> kdf_runs{0};

// Clears a stack temporary however the function leaves.
struct WipeOnExit {
    // Refers to the temporary without owning it. Declare the wiper after the buffer: destruction
    // runs in reverse order, so the buffer is still alive when it is cleared.
    std::span<std::uint8_t> bytes;
    ~WipeOnExit() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodium_ready()
{
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    static const bool ready = sodium_init() >= 0;  // thread-safe once
    return ready;
}

const KdfCost* kdf_cost(std::uint8_t id)
{
    if (id == kKdfInteractive.id)
        return &kKdfInteractive;
    // The cheap cost is known only while the test switch is on; at other times a stream that names
    // it is refused as corrupt.
    if (id == kKdfTestsOnly.id && cheap_kdf.load())
        return &kKdfTestsOnly;
    return nullptr;
}

std::shared_ptr<CipherKeys> new_keys()
{
    // sodium_malloc may return an unaligned address, since it places the block's end against a
    // guard page. CipherKeys consists of bytes and accepts that; a wider member would need the
    // size rounded up to its alignment.
    void* memory = sodium_malloc(sizeof(CipherKeys));
    if (!memory)
        return nullptr;
    CipherKeys* keys = std::construct_at(static_cast<CipherKeys*>(memory));
    // The memory did not come from new, so the handle carries sodium_free as its deleter. No
    // destructor is run, which is fine while the members are plain byte arrays.
    return std::shared_ptr<CipherKeys>(keys, [](CipherKeys* p) { sodium_free(p); });
}

void digest_password(std::string_view password, std::span<const std::uint8_t, kCipherSaltSize> salt,
                     std::span<std::uint8_t, kPasswordDigestSize> digest)
{
    // The salt keys the hash, so one password gives a different digest under each salt, and the
    // cache can recognise a password without holding it.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(password.data()),
                       password.size(), salt.data(), salt.size());
}

// The keys of (salt, cost, password) from the cache, or derived once and
// cached. Derivation holds the lock, so two threads that need the same key at
// once run Argon2id once. Null when memory runs out.
KeysHandle find_keys(std::span<const std::uint8_t, kCipherSaltSize> salt, const KdfCost& cost,
                     std::string_view password)
{
    // Computed before the lock is taken, since it needs only the arguments.
    std::array<std::uint8_t, kPasswordDigestSize> digest;
    WipeOnExit wipe_digest{digest};
    digest_password(password, salt, digest);

    const std::lock_guard guard(cipher_lock);
    for (KeyCacheEntry& entry : key_cache) {
        const CipherKeys& k = *entry.keys;
        // The salt and cost are readable in the stream and compared plainly; the digest depends on
        // the password and is compared in constant time.
        if (k.kdf == cost.id && std::equal(k.salt.begin(), k.salt.end(), salt.begin()) &&
            sodium_memcmp(k.password_digest.data(), digest.data(), digest.size()) == 0) {
            entry.last_use = ++use_clock;
            return entry.keys;
        }
    }

    // From here to the insertion a failure returns with the cache untouched, and the half-filled
    // keys are freed with their handle.
    std::shared_ptr<CipherKeys> keys = new_keys();
    if (!keys)
        return nullptr;
    std::array<std::uint8_t, kKeySize> master;
    WipeOnExit wipe_master{master};
    // Counted before the attempt, so a derivation that fails for want of memory counts too.
    kdf_runs.fetch_add(1);
    if (crypto_pwhash(master.data(), master.size(), password.data(), password.size(), salt.data(), cost.ops,
                      cost.mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return nullptr;  // Argon2id could not get its memory
    // Two subkey numbers split one Argon2id result into separate cipher and nonce keys, so the
    // slow step runs once for both. The master is wiped on return.
    crypto_kdf_derive_from_key(keys->cipher_key.data(), keys->cipher_key.size(), kSubkeyCipher, kKdfContext,
                               master.data());
    crypto_kdf_derive_from_key(keys->nonce_key.data(), keys->nonce_key.size(), kSubkeyNonce, kKdfContext,
                               master.data());
    std::copy(salt.begin(), salt.end(), keys->salt.begin());
    keys->kdf = cost.id;
    keys->password_digest = digest;

    KeyCacheEntry fresh{keys, ++use_clock};
    if (key_cache.size() < kKeyCacheEntries) {
        key_cache.push_back(std::move(fresh));
    } else {
        // With eight entries held, the one with the smallest last_use makes room. Hits renew that
        // stamp, so keys in steady use stay.
        auto oldest = std::min_element(key_cache.begin(), key_cache.end(),
                                       [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
        *oldest = std::move(fresh);
    }
    return keys;
}

std::array<std::uint8_t, kCipherSaltSize> current_run_salt()
{
    const std::lock_guard guard(cipher_lock);
    // Drawn on first need and then kept, so that later packs with the same password find their
    // keys in the cache. libsodium must be ready by now, which CipherPackStream sees to.
    if (!run_salt_drawn) {
        randombytes_buf(run_salt.data(), run_salt.size());
        run_salt_drawn = true;
    }
    return run_salt;
}

// The outer % 4 turns a full step into none: a length of 5 gives 3 bytes of padding, and 8 gives
// 0, not 4.
std::size_t padding_of(std::size_t chunk_length) { return (4 - chunk_length % 4) % 4; }
std::size_t stream_size_of(std::size_t n) { return n + kCipherFixedSize + padding_of(n + kCipherChunkExtra); }

// nonce = BLAKE2b-192 keyed with the nonce key over BE32 n and the plain bytes.
void synthetic_nonce(const CipherKeys& keys, std::span<const std::uint8_t> plain,
                     std::span<std::uint8_t, kCipherNonceSize> nonce)
{
    // Keys repeat within a run because the salt does, so the nonce has to vary with the content.
    // Equal plain bytes under the same keys give the same nonce, and therefore the same stream.
    std::array<std::uint8_t, 4> length;
    exec::BeWriter(length).put_u32(static_cast<std::uint32_t>(plain.size()));
    crypto_generichash_state state;
    crypto_generichash_init(&state, keys.nonce_key.data(), keys.nonce_key.size(), nonce.size());
    crypto_generichash_update(&state, length.data(), length.size());
    crypto_generichash_update(&state, plain.data(), plain.size());
    crypto_generichash_final(&state, nonce.data(), nonce.size());
    // The hash state was built from the nonce key and would otherwise leave traces of it on the
    // stack.
    sodium_memzero(&state, sizeof state);
}

std::array<std::uint8_t, kAdSize> associated_data(std::span<const std::uint8_t> stream)
{
    std::array<std::uint8_t, kAdSize> ad;
    // copy_n returns the position after the header, where the second part continues: 36 header
    // bytes, then 4 bytes of format fields and 16 of salt make the 56.
    const auto tail = std::copy_n(stream.begin(), kStreamHeaderSize, ad.begin());
    std::copy(stream.begin() + kCipherDataOffset, stream.begin() + kCipherNonceOffset, tail);
    return ad;
}

void set_out_len(std::size_t* out_len, std::size_t value)
{
    if (out_len)
        *out_len = value;
}

}  // namespace

exec::LONG CipherPackStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string_view password,
                            std::size_t* out_len)
{
    // Set first, so that every failure below leaves the length at 0.
    set_out_len(out_len, 0);
    if (password.empty())
        return XPKERR_NEEDPASSWD;
    // The lengths n and chunk_length go into 16-bit fields further down, so this bound has to keep
    // both below 65536.
    if (in.size() > kCipherMaxInput)
        return XPKERR_LARGEBUF;
    const std::size_t n = in.size();
    const std::size_t chunk_length = n + kCipherChunkExtra;
    const std::size_t total = stream_size_of(n);
    // Tested before any key is looked up, so a buffer that is too small costs no derivation.
    if (out.size() < total)
        return XPKERR_SMALLBUF;
    if (!sodium_ready())
        return XPKERR_NOMEM;

    // The switch is read once, and the id written to the stream comes from the same object as the
    // cost used, even if another thread flips it meanwhile.
    const KdfCost& cost = cheap_kdf.load() ? kKdfTestsOnly : kKdfInteractive;
    const std::array<std::uint8_t, kCipherSaltSize> salt = current_run_salt();
    const KeysHandle keys = find_keys(salt, cost, password);
    if (!keys)
        return XPKERR_NOMEM;

    const std::span<std::uint8_t> stream = out.first(total);
    // The headers are written before the plain bytes are read, so in must not overlap the start of
    // out.
    exec::BeWriter w(stream);
    w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>("XPKF"), 4));
    // The stored length leaves out the first 8 bytes, the magic and the length field itself; the
    // decoder adds them back.
    w.put_u32(static_cast<std::uint32_t>(total - 8));
    w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(kCipherFourCC), 4));
    w.put_u32(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < kInitialSize; ++i)
        w.put_u8(0xFF);  // no plain byte shows
    w.put_u8(kFlagPassword);
    w.put_u8(0);  // HChk, set below
    w.put_u8(0);  // SubVrs
    w.put_u8(0);  // MasVrs
    // Taken while HChk is still 0, so storing the result makes the whole header XOR to 0, which is
    // what the decoder tests.
    stream[kOffHChk] = header_xor(stream.first(kStreamHeaderSize));

    w.seek(kCipherDataOffset);
    w.put_u8(kCipherFormat);
    w.put_u8(cost.id);
    w.put_u16(0);
    w.put_bytes(salt);
    // A view into the stream, so the nonce is written straight to its final place.
    const auto nonce = stream.subspan(kCipherNonceOffset).first<kCipherNonceSize>();
    synthetic_nonce(*keys, in, nonce);
    // The stream header, its checksum included, must be final by now because the tag covers it.
    // The chunk header is not covered and can still be filled in afterwards.
    const std::array<std::uint8_t, kAdSize> ad = associated_data(stream);
    unsigned long long tag_length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        stream.data() + kCipherTextOffset, stream.data() + kCipherTextOffset + n, &tag_length, in.data(), n,
        ad.data(), ad.size(), nullptr, nonce.data(), keys->cipher_key.data());

    // libsodium wrote the text and tag past the writer's back, so the writer has to be moved
    // behind them.
    w.seek(kCipherTextOffset + n + kCipherTagSize);
    w.put_zeros(padding_of(chunk_length));
    w.put_u8(kChunkEnd);
    w.put_u8(kChunkEnd);  // END header XORs to 0
    w.put_zeros(kCipherEndChunkSize - 2);

    // Comes last because the checksum runs over the finished chunk data: format fields, salt,
    // nonce, encrypted text and tag.
    w.seek(kCipherChunkHeaderOffset);
    w.put_u8(kChunkPacked);
    w.put_u8(0);  // HChk, set below
    w.put_u16(chunk_data_checksum(stream.subspan(kCipherDataOffset, chunk_length)));
    w.put_u16(static_cast<std::uint16_t>(chunk_length));
    w.put_u16(static_cast<std::uint16_t>(n));
    stream[kCipherChunkHeaderOffset + 1] = header_xor(stream.subspan(kCipherChunkHeaderOffset, kShortChunkHeaderSize));
    if (!w.ok())
        return XPKERR_SMALLBUF;  // cannot happen: total was checked
    set_out_len(out_len, total);
    return XPKERR_OK;
}

exec::LONG CipherUnpackStream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              std::string_view password, std::size_t* out_len)
{
    set_out_len(out_len, 0);
    // Magic, then lengths, then checksums, then fields; nothing is trusted
    // before it is checked.
    if (in.size() >= 4 && !std::equal(in.begin(), in.begin() + 4, "XPKF"))
        return XPKERR_CORRUPTPKD;
    // An input under 4 bytes ends here as truncated too, since its magic cannot be judged.
    if (in.size() < kStreamHeaderSize)
        return XPKERR_TRUNCATED;
    exec::BeReader r(in);
    r.seek(kOffCLen);
    const std::uint32_t clen = r.get_u32();
    std::array<std::uint8_t, 4> fourcc;
    r.get_bytes(fourcc);
    const std::uint32_t n = r.get_u32();
    // The magic was right, so this is a stream of another method and not a damaged one.
    if (!std::equal(fourcc.begin(), fourcc.end(), kCipherFourCC))
        return XPKERR_WRONGFORM;
    // The bound on n comes first, so the size is only computed for small values. With a 64-bit
    // size_t the widened clen cannot wrap when 8 is added.
    if (n > kCipherMaxInput || std::size_t{clen} + 8 != stream_size_of(n))
        return XPKERR_CORRUPTPKD;
    const std::size_t total = stream_size_of(n);
    // A longer input is accepted; everything after this works on the first total bytes and ignores
    // the rest.
    if (in.size() < total)
        return XPKERR_TRUNCATED;
    const std::span<const std::uint8_t> stream = in.first(total);
    if (header_xor(stream.first(kStreamHeaderSize)) != 0)
        return XPKERR_CHECKSUM;
    const std::size_t chunk_length = n + kCipherChunkExtra;
    const auto chunk_header = stream.subspan(kCipherChunkHeaderOffset, kShortChunkHeaderSize);
    if (header_xor(chunk_header) != 0)
        return XPKERR_CHECKSUM;
    const auto chunk = stream.subspan(kCipherDataOffset, chunk_length);
    // Skips the type and HChk bytes to reach the stored data checksum.
    r.seek(kCipherChunkHeaderOffset + 2);
    if (r.get_u16() != chunk_data_checksum(chunk))
        return XPKERR_CHECKSUM;

    const bool initial_blank =
        std::all_of(stream.begin() + kOffInitial, stream.begin() + kOffInitial + kInitialSize,
                    [](std::uint8_t b) { return b == 0xFF; });
    if (!initial_blank || stream[kOffFlags] != kFlagPassword || stream[kOffSubVrs] != 0 || stream[kOffMasVrs] != 0)
        return XPKERR_CORRUPTPKD;
    r.seek(kCipherChunkHeaderOffset);
    const std::uint8_t type = r.get_u8();
    // Jumps over HChk and the two checksum bytes, both tested above. The reads then run on from
    // the chunk header into the chunk data.
    r.skip(3);
    const std::uint16_t chunk_clen = r.get_u16();
    const std::uint16_t chunk_ulen = r.get_u16();
    const std::uint8_t format = r.get_u8();
    const std::uint8_t kdf = r.get_u8();
    const std::uint16_t reserved = r.get_u16();
    if (type != kChunkPacked || chunk_clen != chunk_length || chunk_ulen != n || format != kCipherFormat ||
        reserved != 0)
        return XPKERR_CORRUPTPKD;
    const KdfCost* cost = kdf_cost(kdf);
    if (!cost)
        return XPKERR_CORRUPTPKD;
    // Holds 0 to 3 padding bytes and then the end chunk. The total was computed from n, so both
    // cuts below stay in range.
    const auto after_tag = stream.subspan(kCipherDataOffset + chunk_length);
    const auto end_chunk = after_tag.last(kCipherEndChunkSize);
    const auto padding = after_tag.first(after_tag.size() - kCipherEndChunkSize);
    static constexpr std::uint8_t kEndChunk[kCipherEndChunkSize] = {kChunkEnd, kChunkEnd, 0, 0, 0, 0, 0, 0};
    if (!std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; }) ||
        !std::equal(end_chunk.begin(), end_chunk.end(), kEndChunk))
        return XPKERR_CORRUPTPKD;
    if (!r.ok())
        return XPKERR_CORRUPTPKD;  // cannot happen: every offset lies inside total

    // Asked only after the whole structure has passed, so a damaged stream is reported as damaged
    // even to a caller with a small buffer or no password.
    if (out.size() < n)
        return XPKERR_SMALLBUF;
    if (password.empty())
        return XPKERR_NEEDPASSWD;
    if (!sodium_ready())
        return XPKERR_NOMEM;
    // The salt comes from the stream, not from this run, which is why streams of earlier runs
    // open. Each new salt costs one derivation.
    const auto salt = stream.subspan(kCipherSaltOffset).first<kCipherSaltSize>();
    const KeysHandle keys = find_keys(salt, *cost, password);
    if (!keys)
        return XPKERR_NOMEM;
    const std::array<std::uint8_t, kAdSize> ad = associated_data(stream);
    // The tag is checked before anything is decrypted; on a mismatch the
    // output is cleared, so no guess at the plain text is ever left there.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            out.data(), nullptr, stream.data() + kCipherTextOffset, n, stream.data() + kCipherTextOffset + n,
            ad.data(), ad.size(), stream.data() + kCipherNonceOffset, keys->cipher_key.data()) != 0) {
        sodium_memzero(out.data(), n);
        // The checksums have matched by now, so a failing tag is reported as a wrong password;
        // altered data with matching checksums would give the same result.
        return XPKERR_WRONGPW;
    }
    set_out_len(out_len, n);
    return XPKERR_OK;
}

// Adds the largest possible padding, so a buffer of n plus this value fits any permitted n.
std::size_t cipher_overhead() { return kCipherFixedSize + 3; }

void reset_cipher_run_salt()
{
    const std::lock_guard guard(cipher_lock);
    // Only the mark is cleared; the next pack draws the new salt. Keys cached under the old one
    // stay usable for reading.
    run_salt_drawn = false;
}

void wipe_cipher_key_cache()
{
    std::vector<KeyCacheEntry> dropped;
    {
        const std::lock_guard guard(cipher_lock);
        // Only the swap happens under the lock. The entries are destroyed after it is released, so
        // freeing them holds up no other thread.
        dropped.swap(key_cache);
    }
    // The last holder of each key frees it, and sodium_free wipes it.
}

void set_cipher_run_salt_for_tests(std::span<const std::uint8_t, kCipherSaltSize> salt)
{
    const std::lock_guard guard(cipher_lock);
    std::copy(salt.begin(), salt.end(), run_salt.begin());
    // Marks the given salt as drawn, so that the next pack does not replace it with a random one.
    run_salt_drawn = true;
}

void use_cheap_cipher_kdf_for_tests(bool on) { cheap_kdf.store(on); }

std::uint64_t cipher_kdf_runs_for_tests() { return kdf_runs.load(); }

}  // namespace xpk
