// FAST chunk packer and unpacker. The packer finds its matches by a hash of
// the next 3 or 4 bytes (greedy, lazy, or a parse of fewest bits, by
// efficiency), writes literals straight to the output and lays out the word
// stream behind them at the end.
#include "platform/xpk/fast.h"

#include "platform/xpk/lz_bytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace xpk {
namespace {

using namespace lz;

constexpr std::size_t kWindow = 4095;  // the 12-bit distance field
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;  // 18 - the 4-bit length field
constexpr unsigned kLiteralBits = 9, kMatchBits = 17;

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

// The key of a position for a search of matches from Min (3 or 4) bytes.
template <std::size_t Min>
std::uint32_t key_of(std::uint32_t v)
{
    if constexpr (Min == 3)
        return first3(v);
    else
        return v;
}

template <std::size_t Min>
std::uint32_t hash_of(std::uint32_t v, unsigned bits)
{
    return (key_of<Min>(v) * 2654435761u) >> (32 - bits);
}

// The length of a match whose first three bytes agree, at most `limit` (3..18);
// p + 24 bytes must be readable.
[[gnu::always_inline]] inline std::size_t match_length_wide(const std::uint8_t* p, const std::uint8_t* c, std::size_t limit)
{
    const auto agree = bytes_agreeing;
    // All three words are compared and the answer chosen without branches:
    // where a match ends is what the branch predictor cannot know.
    const std::size_t l0 = agree(load_u64(p) ^ load_u64(c));
    const std::size_t l1 = agree(load_u64(p + 8) ^ load_u64(c + 8));
    const std::size_t l2 = agree(load_u64(p + 16) ^ load_u64(c + 16));
    const std::size_t tail = l1 < 8 ? 8 + l1 : 16 + l2;
    const std::size_t len = l0 < 8 ? l0 : tail;
    return std::min(len, limit);
}

// The length of the match at p from c < p whose first three bytes agree, in
// an input of n bytes: 3..18.
[[gnu::always_inline]] inline std::size_t match_length(const std::uint8_t* base, std::size_t n, std::size_t p,
                                                       std::size_t c)
{
    if (p + 24 <= n) [[likely]]
        return match_length_wide(base + p, base + c, kMaxMatch);
    return kMinMatch + common_prefix(base + p + kMinMatch, base + c + kMinMatch, std::min(kMaxMatch, n - p) - kMinMatch);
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
constexpr unsigned kGreedyHashBits = 14;  // the most; small chunks clear and use fewer

template <typename Pos, std::size_t Min, bool Lazy, unsigned SkipShift>
std::size_t pack_greedy(std::span<const std::uint8_t> in, std::span<std::uint8_t> room)
{
    FastWriter w(room, in.size());
    const std::uint8_t* const base = in.data();
    const std::size_t n = in.size();
    const unsigned bits = n > 8192 ? kGreedyHashBits : n > 2048 ? 12 : 10;
    std::array<Pos, 1u << kGreedyHashBits> table;  // every slot in use starts at position 0
    std::fill_n(table.begin(), std::size_t{1} << bits, Pos{0});
    const std::size_t last = n - 4;  // the last position with four readable bytes
    std::size_t anchor = 0;
    std::size_t ip = 1;
    while (ip <= last) {
        std::size_t candidate;
        std::uint32_t v = load_u32(base + ip);
        for (std::size_t tries = 0;;) {
            const std::uint32_t h = hash_of<Min>(v, bits);
            candidate = table[h];
            table[h] = static_cast<Pos>(ip);
            // The distance is tested only once three bytes agree: most tries
            // fail on the bytes, and one branch is cheaper to get wrong than two.
            if (key_of<Min>(load_u32(base + candidate) ^ v) == 0 && ip - candidate <= kWindow)
                break;
            ip += 1 + (tries++ >> SkipShift);
            if (ip > last)
                goto tail;
            v = load_u32(base + ip);
        }
        {
            std::size_t distance = ip - candidate;
            std::size_t length = match_length(base, n, ip, candidate);
            if constexpr (Min > kMinMatch) {
                // The bytes before may agree too: a skip can land inside a
                // match, and a 4-byte search misses its first byte.
                while (ip > anchor && candidate > 0 && length < kMaxMatch && base[ip - 1] == base[candidate - 1]) {
                    --ip;
                    --candidate;
                    ++length;
                }
            }
            if constexpr (Lazy) {
                // A longer match one byte on is worth a literal. Its length
                // is measured whether or not its first bytes agree, and then
                // masked: the one branch left, "longer?", is mostly no.
                while (length < kMaxMatch && ip + 25 <= n) {
                    const std::uint32_t v1 = load_u32(base + ip + 1);
                    const std::uint32_t h1 = hash_of<Min>(v1, bits);
                    const std::size_t c1 = table[h1];
                    table[h1] = static_cast<Pos>(ip + 1);
                    // After the step back, c1 may lie at or past ip + 1 (a
                    // distance of 0 or below wraps round and is refused).
                    const bool ok = (key_of<Min>(load_u32(base + c1) ^ v1) == 0) & (ip - c1 < kWindow);
                    const std::size_t before = c1 <= ip ? c1 : ip;  // what may be read 24 bytes on
                    const std::size_t len1 = match_length_wide(base + ip + 1, base + before, kMaxMatch) &
                                             (0 - static_cast<std::size_t>(ok));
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
            // The last bytes of the match become candidates too: what
            // follows often repeats what came just before.
            if (ip <= last) {
                for (std::size_t q = ip - 4; q < ip; ++q)
                    table[hash_of<Min>(load_u32(base + q), bits)] = static_cast<Pos>(q);
            }
        }
    }
tail:
    if (!w.literals(base + anchor, n - anchor, n - anchor))
        return 0;
    return w.finish();
}

// Scratch of the search and the parse, kept per thread between chunks.
struct ParseScratch {
    std::vector<std::uint8_t> length;     // per position: the longest match
    std::vector<std::uint16_t> distance;  // per position: its distance
    // Per position q, level k: the fewest bits from any of q .. q + 2^k - 1 to
    // the end (level 0: from q itself).
    std::vector<std::uint32_t> cost[5];
};

// The longest match at every position among the last Ways positions with the
// same hash, found without a branch on the data: every position is tried,
// and what decides is where a branch predictor would fail half the time.
template <typename Pos, unsigned Ways>
void find_by_table(const std::uint8_t* base, std::size_t n, ParseScratch& scratch)
{
    constexpr unsigned kBits = 13;
    std::uint8_t* const length = scratch.length.data();
    std::uint16_t* const distance = scratch.distance.data();
    std::array<Pos, Ways << kBits> table{};  // slot h: [Ways h] the newest; 0 is position 0
    const std::size_t wide_end = n >= 24 ? n - 24 : 0;  // from here on, the bounded compare
    length[0] = 0;
    std::size_t p = 1;
    for (; p <= wide_end; ++p) {
        const std::uint32_t v = load_u32(base + p);
        Pos* const slot = table.data() + Ways * hash3<kBits>(v);
        std::size_t best = 0, best_distance = 0;
        for (unsigned w = 0; w < Ways; ++w) {
            const std::size_t c = slot[w];
            const bool ok = (first3(load_u32(base + c) ^ v) == 0) & (p - c <= kWindow);
            // Measured always, then masked: a branch here would be a coin toss.
            const std::size_t len = match_length_wide(base + p, base + c, kMaxMatch) & (0 - static_cast<std::size_t>(ok));
            best_distance = len > best ? p - c : best_distance;
            best = len > best ? len : best;
        }
        for (unsigned w = Ways - 1; w > 0; --w)
            slot[w] = slot[w - 1];
        slot[0] = static_cast<Pos>(p);
        length[p] = static_cast<std::uint8_t>(best);
        distance[p] = static_cast<std::uint16_t>(best_distance);
    }
    for (; p < n; ++p) {
        length[p] = 0;
        if (p + 4 > n)
            continue;
        const std::uint32_t v = load_u32(base + p);
        Pos* const slot = table.data() + Ways * hash3<kBits>(v);
        for (unsigned w = 0; w < Ways; ++w) {
            const std::size_t c = slot[w];
            if (first3(load_u32(base + c) ^ v) != 0 || p - c > kWindow)
                continue;
            const std::size_t len = match_length(base, n, p, c);
            if (len > length[p]) {
                length[p] = static_cast<std::uint8_t>(len);
                distance[p] = static_cast<std::uint16_t>(p - c);
            }
        }
        for (unsigned w = Ways - 1; w > 0; --w)
            slot[w] = slot[w - 1];
        slot[0] = static_cast<Pos>(p);
    }
}

// Finds the longest match at every position (among the last Ways with the
// same hash), then the parse of fewest bits, from the end backward. A match
// costs the same at every distance and length, and every shorter length of a
// match is a match too, so the longest match per position is all the parse
// needs; the cheapest of lengths 3..L is a range minimum, read from the
// levels in two looks.
template <unsigned Ways>
std::size_t pack_optimal(std::span<const std::uint8_t> in, std::span<std::uint8_t> room)
{
    FastWriter w(room, in.size());
    const std::uint8_t* const base = in.data();
    const std::size_t n = in.size();
    thread_local ParseScratch scratch;
    constexpr std::size_t kSlack = 17;  // levels read up to 16 past a position
    scratch.length.resize(n);
    scratch.distance.resize(n);
    for (auto& level : scratch.cost)
        level.resize(n + kSlack);
    if (n <= 0x10000)
        find_by_table<std::uint16_t, Ways>(base, n, scratch);
    else
        find_by_table<std::uint32_t, Ways>(base, n, scratch);
    const std::uint8_t* const length = scratch.length.data();
    const std::uint16_t* const distance = scratch.distance.data();

    std::uint32_t* __restrict const c0 = scratch.cost[0].data();
    std::uint32_t* __restrict const c1 = scratch.cost[1].data();
    std::uint32_t* __restrict const c2 = scratch.cost[2].data();
    std::uint32_t* __restrict const c3 = scratch.cost[3].data();
    std::uint32_t* __restrict const c4 = scratch.cost[4].data();
    constexpr std::uint32_t kNever = 0x3FFFFFFF;
    for (std::size_t q = n; q < n + kSlack; ++q)
        c0[q] = c1[q] = c2[q] = c3[q] = c4[q] = kNever;
    c0[n] = c1[n] = c2[n] = c3[n] = c4[n] = 0;
    // The level whose span fits a range of 1..16 positions.
    static constexpr std::uint8_t kLevel[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};
    const std::uint32_t* const levels[5] = {c0, c1, c2, c3, c4};
    std::uint32_t after = 0;  // c0[p + 1], kept from the step before
    for (std::size_t p = n; p-- > 0;) {
        // Lengths 3..longest reach p + 3 .. p + longest. Without a match the
        // same looks are made and their answer dropped: no branch to miss.
        const std::size_t longest = length[p];
        const bool has_match = longest >= kMinMatch;
        const std::size_t span = has_match ? longest - kMinMatch + 1 : 1;
        const unsigned k = kLevel[span];
        const std::uint32_t* level = levels[k];
        const std::uint32_t reach = std::min(level[p + kMinMatch], level[p + kMinMatch + span - (std::size_t{1} << k)]);
        const std::uint32_t c = std::min(after + kLiteralBits, has_match ? reach + kMatchBits : kNever);
        const std::uint32_t m1 = std::min(c, after);
        const std::uint32_t m2 = std::min(m1, c1[p + 2]);
        const std::uint32_t m3 = std::min(m2, c2[p + 4]);
        c0[p] = c;
        c1[p] = m1;
        c2[p] = m2;
        c3[p] = m3;
        c4[p] = std::min(m3, c3[p + 8]);
        after = c;
    }

    // Forward along the cheapest path, the longest match first where lengths tie.
    std::size_t anchor = 0;
    for (std::size_t p = 0; p < n;) {
        std::size_t take = 0;
        for (std::size_t len = length[p]; len >= kMinMatch; --len) {
            if (c0[p + len] + kMatchBits == c0[p]) {
                take = len;
                break;
            }
        }
        if (take == 0) {
            ++p;
            continue;
        }
        if (!w.literals(base + anchor, p - anchor, n - anchor))
            return 0;
        w.match(distance[p], take);
        p += take;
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
    // Below 8 bytes a chunk is stored: packed, it would save two bytes at best
    // (a literal, a control word and one match word are 5).
    if (in.size() < 8)
        return 0;
    const auto room = out.first(std::min(out.size(), in.size() - 1));  // the result must be smaller
    const int eff = std::clamp(efficiency, 0, 100);
    // The ladder: the first match from a 4-byte hash, skipping ahead fast in
    // data that does not pack, then less fast; waiting a byte for a longer
    // match; from a 3-byte hash; and the parse of fewest bits.
    const bool small = in.size() <= 0x10000;  // positions fit 16 bits
    if (eff < 25)
        return small ? pack_greedy<std::uint16_t, 4, false, 4>(in, room) : pack_greedy<std::uint32_t, 4, false, 4>(in, room);
    if (eff < 60)
        return small ? pack_greedy<std::uint16_t, 4, false, 6>(in, room) : pack_greedy<std::uint32_t, 4, false, 6>(in, room);
    if (eff < 75)
        return small ? pack_greedy<std::uint16_t, 4, true, 6>(in, room) : pack_greedy<std::uint32_t, 4, true, 6>(in, room);
    if (eff < 90)
        return small ? pack_greedy<std::uint16_t, 3, true, 6>(in, room) : pack_greedy<std::uint32_t, 3, true, 6>(in, room);
    return pack_optimal<1>(in, room);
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
