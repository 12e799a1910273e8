// FAST chunk packer and unpacker. The packer writes literals forward from the
// start of its room and words backward from the end, then closes the gap, so
// it needs no copy of the chunk and stops as soon as the two would meet.
#include "platform/xpk/fast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace xpk {
namespace {

constexpr std::size_t kWindow = 4095;  // the 12-bit distance field
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;  // 18 - the 4-bit length field
constexpr unsigned kLiteralBits = 9, kMatchBits = 17;

std::uint32_t load_u32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t load_u64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint32_t load_be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

void store_be16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The first three bytes of a native 4-byte load, as one number.
std::uint32_t first3(std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return v & 0x00FFFFFFu;
    else
        return v >> 8;
}

template <unsigned Bits>
std::uint32_t hash3(std::uint32_t v)
{
    return (first3(v) * 2654435761u) >> (32 - Bits);
}

// How many bytes a and b agree in from their start, at most `limit`.
[[gnu::always_inline]] inline std::size_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit)
{
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t x = load_u64(a + n) ^ load_u64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<std::size_t>(std::countr_zero(x) >> 3);
            else
                return n + static_cast<std::size_t>(std::countl_zero(x) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// The length of a match whose first three bytes agree, at most `limit` (3..18);
// p + 24 bytes must be readable.
[[gnu::always_inline]] inline std::size_t match_length_wide(const std::uint8_t* p, const std::uint8_t* c, std::size_t limit)
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    const auto agree = [](std::uint64_t x) -> std::size_t {
        if constexpr (std::endian::native == std::endian::little)
            return static_cast<std::size_t>(std::countr_zero(x) >> 3);
        else
            return static_cast<std::size_t>(std::countl_zero(x) >> 3);
    };
    // All three words are compared and the answer chosen without branches:
    // where a match ends is what the branch predictor cannot know.
    const std::size_t l0 = agree(load_u64(p) ^ load_u64(c));
    const std::size_t l1 = agree(load_u64(p + 8) ^ load_u64(c + 8));
    const std::size_t l2 = agree(load_u64(p + 16) ^ load_u64(c + 16));
    const std::size_t tail = l1 < 8 ? 8 + l1 : 16 + l2;
    const std::size_t len = l0 < 8 ? l0 : tail;
    return std::min(len, limit);
}

// The items of the chunk being packed, per thread so that no chunk allocates.
struct FastScratch {
    std::vector<std::uint64_t> flags;  // one bit per item, the first in the top bit; 1 = match
    std::vector<std::uint16_t> words;  // the match words, in order
};

// Collects one chunk's items: literals go straight to the room, the control
// bits and match words aside, and the word stream is laid out once at the end.
// That keeps the per-item work free of the branches that placing control
// words as they fill would cost.
struct FastWriter {
    std::uint8_t* begin;  // the room
    std::uint8_t* end;
    std::uint8_t* lit;    // next literal byte
    std::uint64_t* flags;
    std::uint16_t* words;
    std::size_t items = 0;
    std::size_t matches = 0;

    FastWriter(std::span<std::uint8_t> room, std::size_t input_size)
        : begin(room.data()), end(room.data() + room.size()), lit(room.data())
    {
        thread_local FastScratch scratch;
        scratch.flags.assign(input_size / 64 + 2, 0);
        scratch.words.resize(input_size / kMinMatch + 2);
        flags = scratch.flags.data();
        words = scratch.words.data();
    }

    // n literals from src (src_room bytes readable there); false when they do
    // not fit. The words are counted only at the end.
    bool literals(const std::uint8_t* src, std::size_t n, std::size_t src_room)
    {
        // Short runs go 16 bytes at a time where both sides have the slack.
        if (n <= 32 && src_room >= 32 && end - lit >= 32) {
            std::memcpy(lit, src, 16);
            std::memcpy(lit + 16, src + 16, 16);
        } else {
            if (static_cast<std::size_t>(end - lit) < n)
                return false;
            std::memcpy(lit, src, n);
        }
        lit += n;
        items += n;
        return true;
    }

    void match(std::size_t distance, std::size_t length)
    {
        flags[items >> 6] |= (std::uint64_t{1} << 63) >> (items & 63);
        ++items;
        words[matches++] = static_cast<std::uint16_t>(distance << 4 | (kMaxMatch - length));
    }

    // Writes the word stream behind the literals: each control word followed
    // by its matches' words, all read from the end. The packed length, or 0
    // when it does not fit.
    std::size_t finish()
    {
        const auto lits = static_cast<std::size_t>(lit - begin);
        const std::size_t groups = (items + 15) / 16;
        const std::size_t total = lits + 2 * (matches + groups);
        if (total > static_cast<std::size_t>(end - begin))
            return 0;
        std::uint8_t* q = begin + total;
        const std::uint16_t* w = words;
        for (std::size_t g = 0; g < groups; ++g) {
            const auto control = static_cast<std::uint32_t>(flags[g >> 2] >> (48 - 16 * (g & 3))) & 0xFFFFu;
            q -= 2;
            store_be16(q, control);
            for (std::uint32_t rest = control; rest != 0; rest &= rest - 1) {
                q -= 2;
                store_be16(q, *w++);
            }
        }
        return total;
    }
};

// One hash probe per position tried, the first match taken (with Lazy, unless
// the next byte starts a longer one). Each miss in a row moves the next try
// further on, so data that does not compress costs little more than a copy.
constexpr unsigned kGreedyHashBits = 14;

template <typename Pos, bool Lazy, unsigned SkipShift>
std::size_t pack_greedy(std::span<const std::uint8_t> in, std::span<std::uint8_t> room)
{
    FastWriter w(room, in.size());
    const std::uint8_t* const base = in.data();
    const std::size_t n = in.size();
    std::array<Pos, 1u << kGreedyHashBits> table{};  // every slot starts at position 0
    const std::size_t last = n - 4;                  // the last position with four readable bytes
    const auto length_at = [&](std::size_t p, std::size_t c) {
        return p + 24 <= n ? match_length_wide(base + p, base + c, kMaxMatch)
                           : kMinMatch + common_prefix(base + p + kMinMatch, base + c + kMinMatch,
                                                       std::min(kMaxMatch, n - p) - kMinMatch);
    };
    std::size_t anchor = 0;
    std::size_t ip = 1;
    while (ip <= last) {
        std::size_t candidate;
        std::uint32_t v = load_u32(base + ip);
        for (std::size_t tries = 0;;) {
            const std::uint32_t h = hash3<kGreedyHashBits>(v);
            candidate = table[h];
            table[h] = static_cast<Pos>(ip);
            // The distance is tested only once three bytes agree: most tries
            // fail on the bytes, and one branch is cheaper to get wrong than two.
            if (first3(load_u32(base + candidate) ^ v) == 0 && ip - candidate <= kWindow)
                break;
            ip += 1 + (tries++ >> SkipShift);
            if (ip > last)
                goto tail;
            v = load_u32(base + ip);
        }
        {
            std::size_t distance = ip - candidate;
            std::size_t length = length_at(ip, candidate);
            if constexpr (Lazy) {
                // A longer match one byte on is worth a literal.
                while (length < kMaxMatch && ip + 1 <= last) {
                    const std::uint32_t v1 = load_u32(base + ip + 1);
                    const std::uint32_t h1 = hash3<kGreedyHashBits>(v1);
                    const std::size_t c1 = table[h1];
                    table[h1] = static_cast<Pos>(ip + 1);
                    if (first3(load_u32(base + c1) ^ v1) != 0 || ip + 1 - c1 > kWindow)
                        break;
                    const std::size_t len1 = length_at(ip + 1, c1);
                    if (len1 <= length)
                        break;
                    ++ip;
                    distance = ip - c1;
                    length = len1;
                }
            }
            if (!w.literals(base + anchor, ip - anchor, n - anchor))
                return 0;
            w.match(distance, length);
            ip += length;
            // A run or a long repeat goes on at the same distance: follow it
            // without hashing.
            while (length == kMaxMatch && ip + kMinMatch <= n) {
                length = ip + 24 <= n ? match_length_wide(base + ip, base + ip - distance, kMaxMatch)
                                      : common_prefix(base + ip, base + ip - distance, std::min(kMaxMatch, n - ip));
                if (length < kMinMatch)
                    break;
                w.match(distance, length);
                ip += length;
            }
            anchor = ip;
            if (ip <= last)
                table[hash3<kGreedyHashBits>(load_u32(base + ip - 2))] = static_cast<Pos>(ip - 2);
        }
    }
tail:
    if (!w.literals(base + anchor, n - anchor, n - anchor))
        return 0;
    return w.finish();
}

// Scratch of the chain search and the parse, kept per thread between chunks.
struct ParseScratch {
    std::vector<std::uint8_t> length;     // per position: longest match, then the chosen item
    std::vector<std::uint16_t> distance;  // per position: that match's distance
    std::vector<std::uint32_t> cost;      // per position: bits from here to the end
};

constexpr unsigned kChainHashBits = 13;

// Finds the longest match at every position through hash chains of at most
// `depth` links, then picks the parse of fewest bits from the end backward. A
// match costs the same at every distance and length, and every shorter length
// of a match is also a match, so the longest match per position is all the
// parse needs.
std::size_t pack_optimal(std::span<const std::uint8_t> in, std::span<std::uint8_t> room, unsigned depth)
{
    FastWriter w(room, in.size());
    const std::uint8_t* const base = in.data();
    const std::size_t n = in.size();
    thread_local ParseScratch scratch;
    scratch.length.resize(n + 1);
    scratch.distance.resize(n + 1);
    scratch.cost.resize(n + 1);
    std::uint8_t* const length = scratch.length.data();
    std::uint16_t* const distance = scratch.distance.data();
    std::uint32_t* const cost = scratch.cost.data();

    std::vector<std::uint32_t> head(1u << kChainHashBits, 0);  // position + 1; 0 is none
    std::array<std::uint32_t, kWindow + 1> prev;  // read only for positions already linked
    for (std::size_t p = 0; p < n; ++p) {
        length[p] = 0;
        if (p + 4 > n) {
            // The last three bytes: compare without a hash against the nearest
            // earlier copy the chains can still give.
            continue;
        }
        const std::uint32_t v = load_u32(base + p);
        const std::uint32_t h = hash3<kChainHashBits>(v);
        std::uint32_t link = head[h];
        const std::size_t limit = std::min(kMaxMatch, n - p);
        std::size_t best = kMinMatch - 1;
        for (unsigned tries = depth; link != 0 && tries != 0; --tries) {
            const std::size_t c = link - 1;
            if (p - c > kWindow)
                break;
            if (base[c + best] == base[p + best] && first3(load_u32(base + c) ^ v) == 0) {
                const std::size_t len = kMinMatch + common_prefix(base + p + kMinMatch, base + c + kMinMatch,
                                                                  limit - kMinMatch);
                if (len > best) {
                    best = len;
                    distance[p] = static_cast<std::uint16_t>(p - c);
                    if (len == limit)
                        break;
                }
            }
            link = prev[c & kWindow];
        }
        if (best >= kMinMatch)
            length[p] = static_cast<std::uint8_t>(best);
        prev[p & kWindow] = head[h];
        head[h] = static_cast<std::uint32_t>(p + 1);
    }

    cost[n] = 0;
    for (std::size_t p = n; p-- > 0;) {
        std::uint32_t c = cost[p + 1] + kLiteralBits;
        std::uint8_t choice = 0;
        for (std::size_t len = kMinMatch; len <= length[p]; ++len) {
            const std::uint32_t t = cost[p + len] + kMatchBits;
            if (t <= c) {
                c = t;
                choice = static_cast<std::uint8_t>(len);
            }
        }
        cost[p] = c;
        length[p] = choice;
    }

    std::size_t anchor = 0;
    for (std::size_t p = 0; p < n;) {
        if (length[p] == 0) {
            ++p;
            continue;
        }
        if (!w.literals(base + anchor, p - anchor, n - anchor))
            return 0;
        w.match(distance[p], length[p]);
        p += length[p];
        anchor = p;
    }
    if (!w.literals(base + anchor, n - anchor, n - anchor))
        return 0;
    return w.finish();
}

// A match copy of up to 18 bytes that may write 24; the caller leaves that room.
void copy_match_wide(std::uint8_t* op, std::size_t distance)
{
    const std::uint8_t* from = op - distance;
    if (distance >= 8) {
        std::memcpy(op, from, 8);
        std::memcpy(op + 8, from + 8, 8);
        std::memcpy(op + 16, from + 16, 8);
        return;
    }
    // A short period: runs of one byte and of 16- or 32-bit values are built
    // in a register (bytes just written read back piecemeal would stall);
    // other periods go byte by byte.
    std::uint64_t pattern;
    if (distance == 1) {
        pattern = from[0] * 0x0101010101010101ull;
    } else if (distance == 2) {
        std::uint16_t unit;
        std::memcpy(&unit, from, 2);
        pattern = unit * 0x0001000100010001ull;
    } else if (distance == 4) {
        std::uint32_t unit;
        std::memcpy(&unit, from, 4);
        pattern = unit * 0x0000000100000001ull;
    } else {
        for (std::size_t i = 0; i < kMaxMatch; ++i)
            op[i] = from[i];
        return;
    }
    std::memcpy(op, &pattern, 8);
    std::memcpy(op + 8, &pattern, 8);
    std::memcpy(op + 16, &pattern, 8);
}

}  // namespace

std::size_t FastPackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency)
{
    // Less than four bytes never packs smaller: one literal costs 9 bits and the
    // first item needs a whole control word.
    if (in.size() < 8)
        return 0;
    const auto room = out.first(std::min(out.size(), in.size() - 1));  // the result must be smaller
    const int eff = std::clamp(efficiency, 0, 100);
    const bool small = in.size() <= 0x10000;
    if (eff < 35)
        return small ? pack_greedy<std::uint16_t, false, 4>(in, room) : pack_greedy<std::uint32_t, false, 4>(in, room);
    if (eff < 70)
        return small ? pack_greedy<std::uint16_t, true, 6>(in, room) : pack_greedy<std::uint32_t, true, 6>(in, room);
    return pack_optimal(in, room, eff < 90 ? 4 : static_cast<unsigned>(eff - 80) * 8);
}

bool FastUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    const std::uint8_t* lit = in.data();
    const std::uint8_t* words = in.data() + in.size();
    std::uint8_t* const begin = out.data();
    std::uint8_t* const end = begin + out.size();
    std::uint8_t* op = begin;
    // A control word's 16 items take at most 32 input bytes and give at most
    // 16 x 18 output bytes; with that much room on both sides they run without
    // bounds checks, and the last match may overshoot by 6.
    constexpr std::size_t kInRoom = 32, kOutRoom = 16 * kMaxMatch + 8;
    while (op < end) {
        if (words - lit < 2)
            return false;
        words -= 2;
        std::uint32_t control = load_be16(words);
        if (static_cast<std::size_t>(words - lit) >= kInRoom && static_cast<std::size_t>(end - op) >= kOutRoom) {
            for (int i = 0; i < 16; ++i, control <<= 1) {
                if ((control & 0x8000u) == 0) {
                    *op++ = *lit++;
                    continue;
                }
                words -= 2;
                const std::uint32_t word = load_be16(words);
                const std::size_t distance = word >> 4;
                const std::size_t length = kMaxMatch - (word & 15u);
                if (distance - 1 >= static_cast<std::size_t>(op - begin))  // 0 wraps round
                    return false;
                copy_match_wide(op, distance);
                op += length;
            }
            continue;
        }
        for (int i = 0; i < 16 && op < end; ++i, control <<= 1) {
            if ((control & 0x8000u) == 0) {
                if (lit >= words)
                    return false;
                *op++ = *lit++;
                continue;
            }
            if (words - lit < 2)
                return false;
            words -= 2;
            const std::uint32_t word = load_be16(words);
            const std::size_t distance = word >> 4;
            if (distance - 1 >= static_cast<std::size_t>(op - begin))
                return false;
            const std::size_t length = std::min<std::size_t>(kMaxMatch - (word & 15u), end - op);
            const std::uint8_t* from = op - distance;
            for (std::size_t k = 0; k < length; ++k)
                op[k] = from[k];
            op += length;
        }
    }
    return true;
}

}  // namespace xpk
