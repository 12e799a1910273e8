// NUKE chunk packer and unpacker. The packer gives each of the four bit
// readers a slot at the end of the forward stream at the moment the unpacker
// will refill that reader, and writes literals backward from the end of its
// room; closing the gap between the two at the end gives the chunk.
#include "platform/xpk/nuke.h"

#include "platform/xpk/lz_bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace xpk {
namespace {

using namespace lz;

constexpr std::size_t kWindow = 27295;  // the farthest distance of class 15
constexpr std::size_t kMaxShortDistance = 847;  // the farthest 2-byte match

// The sixteen distance classes: bits read from RX, and the base added.
constexpr std::uint8_t kClassBits[16] = {4, 6, 8, 9, 4, 7, 9, 11, 13, 14, 5, 7, 9, 11, 13, 14};
constexpr std::uint16_t kClassBase[16] = {0, 16, 80, 336, 0, 16, 144, 656, 2704, 10896, 0, 32, 160, 672, 2720, 10912};

// The class that codes a match, or -1 when its distance is too far for its
// length.
int distance_class(std::size_t length, std::size_t distance)
{
    if (length == 2) {
        return distance <= 15 ? 0 : distance <= 79 ? 1 : distance <= 335 ? 2 : distance <= 847 ? 3 : -1;
    }
    if (length == 3) {
        return distance <= 15     ? 4
               : distance <= 143  ? 5
               : distance <= 655  ? 6
               : distance <= 2703 ? 7
               : distance <= 10895 ? 8
               : distance <= 27279 ? 9
                                   : -1;
    }
    return distance <= 31     ? 10
           : distance <= 159  ? 11
           : distance <= 671  ? 12
           : distance <= 2719 ? 13
           : distance <= 10911 ? 14
           : distance <= 27295 ? 15
                               : -1;
}

// Costs in thirds of a bit: a literal is 8 bits plus, on average, 2/3 of a
// bit of run-length code. A match amid literals also makes the literals after
// it a new run, about 3 bits more.
constexpr int kLiteralCost = 26;
constexpr int kRunBreakCost = 9;

int match_cost(std::size_t length, int cls)
{
    int bits = 1 + 4 + kClassBits[cls];  // R1 flag (or the run's), index, distance
    if (cls >= 10) {
        bits += 2;
        if (length >= 7)
            bits += 4 * static_cast<int>((length - 7) / 15 + 1);
    }
    return 3 * bits;
}

// Builds one chunk inside [begin, end): the forward stream grows up from
// begin, literals down from end.
struct NukeWriter {
    std::uint8_t* begin;
    std::uint8_t* end;
    std::uint8_t* fwd;  // next free byte of the forward stream
    std::uint8_t* lit;  // the last literal written; the next goes below
    // Per reader: the slot its current unit fills, its bits so far, and how
    // many of its bits are still free (0 = it needs a new unit).
    std::uint8_t* slot1 = nullptr;
    std::uint32_t bits1 = 0;
    unsigned free1 = 0;
    std::uint8_t* slot2 = nullptr;
    std::uint32_t bits2 = 0;
    unsigned free2 = 0;
    std::uint8_t* slot4 = nullptr;
    std::uint32_t bits4 = 0;
    unsigned free4 = 0;
    std::uint8_t* slotx = nullptr;
    std::uint32_t bitsx = 0;
    unsigned freex = 0;

    // Set once the two streams would meet; the chunk is then given up.
    bool overflow = false;
    std::uint8_t spare[4] = {};  // where units go once there is no room

    NukeWriter(std::uint8_t* b, std::uint8_t* e) : begin(b), end(e), fwd(b), lit(e) {}

    std::uint8_t* reserve(std::size_t size)
    {
        if (static_cast<std::size_t>(lit - fwd) < size) {
            overflow = true;
            return spare;
        }
        std::uint8_t* at = fwd;
        fwd += size;
        return at;
    }

    void put1(std::uint32_t bit)
    {
        if (free1 == 0) {
            if (slot1)
                store_be16(slot1, bits1);
            slot1 = reserve(2);
            bits1 = 0;
            free1 = 16;
        }
        --free1;
        bits1 |= bit << free1;
    }

    void put2(std::uint32_t code)
    {
        if (free2 == 0) {
            if (slot2)
                store_be16(slot2, bits2);
            slot2 = reserve(2);
            bits2 = 0;
            free2 = 16;
        }
        free2 -= 2;
        bits2 |= code << free2;
    }

    // R4 takes its nibbles from the low end of a longword.
    void put4(std::uint32_t nibble)
    {
        if (free4 == 0) {
            if (slot4)
                store_be32(slot4, bits4);
            slot4 = reserve(4);
            bits4 = 0;
            free4 = 32;
        }
        bits4 |= nibble << (32 - free4);
        free4 -= 4;
    }

    // RX: a value's high bits finish the current word, the rest start the next.
    void putx(std::uint32_t value, unsigned count)
    {
        if (freex >= count) {
            freex -= count;
            bitsx |= value << freex;
            return;
        }
        const unsigned rest = count - freex;
        bitsx |= value >> rest;
        if (slotx)
            store_be16(slotx, bitsx);
        slotx = reserve(2);
        freex = 16 - rest;
        bitsx = (value << freex) & 0xFFFFu;
    }

    void literal_run(const std::uint8_t* src, std::size_t n)
    {
        put1(0);
        if (n == 1) {
            put1(1);
        } else {
            put1(0);
            // n = 3k + r, r in 2..4: k codes of 0 (3 each), then 5 - r.
            const std::size_t k = (n - 2) / 3;
            for (std::size_t i = 0; i < k; ++i)
                put2(0);
            put2(static_cast<std::uint32_t>(5 - (n - 3 * k)));
        }
        if (static_cast<std::size_t>(lit - fwd) < n) {
            overflow = true;
            return;
        }
        // The unpacker takes literals from the end down: store them reversed.
        lit -= n;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = __builtin_bswap64(load_u64(src + n - 8 - i));
            std::memcpy(lit + i, &v, 8);
        }
        for (; i < n; ++i)
            lit[i] = src[n - 1 - i];
    }

    // after_run: the run's first R1 bit stands for this match's flag.
    void match(std::size_t length, std::size_t distance, int cls, bool after_run)
    {
        if (!after_run)
            put1(1);
        put4(static_cast<std::uint32_t>(cls));
        putx(static_cast<std::uint32_t>(distance - kClassBase[cls]), kClassBits[cls]);
        if (cls < 10)
            return;
        if (length <= 6) {
            put2(static_cast<std::uint32_t>(7 - length));  // 4, 5, 6 as 3, 2, 1
            return;
        }
        put2(0);
        // length - 6 = 15k + r, r in 1..15: k nibbles of 0, then 16 - r.
        const std::size_t k = (length - 7) / 15;
        for (std::size_t i = 0; i < k; ++i)
            put4(0);
        put4(static_cast<std::uint32_t>(16 - (length - 6 - 15 * k)));
    }

    // The packed length, or 0 when the end mark does not fit.
    std::size_t finish(bool ended_on_match)
    {
        // After a last match the unpacker reads one more flag, which must say
        // "no literals".
        if (ended_on_match)
            put1(1);
        if (overflow)
            return 0;
        if (slot1)
            store_be16(slot1, bits1);
        if (slot2)
            store_be16(slot2, bits2);
        if (slot4)
            store_be32(slot4, bits4);
        if (slotx)
            store_be16(slotx, bitsx);
        const auto literal_bytes = static_cast<std::size_t>(end - lit);
        std::memmove(fwd, lit, literal_bytes);
        return static_cast<std::size_t>(fwd - begin) + literal_bytes;
    }
};

struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
    int cls = -1;
    int gain = 0;  // thirds of a bit saved against literals
};

// Effort per efficiency.
struct Effort {
    unsigned depth;       // chain links searched per position
    std::size_t nice;     // a match this long ends the search
    bool lazy;            // whether a better match one byte on is waited for
};

Effort effort_for(int eff)
{
    if (eff < 25)
        return {2, 16, false};
    if (eff < 50)
        return {6, 32, true};
    if (eff < 75)
        return {16, 64, true};
    if (eff < 90)
        return {32, 128, true};
    return {64, 258, true};
}

constexpr unsigned kHashBits = 15;
constexpr unsigned kHash2Bits = 12;
constexpr std::size_t kChainSize = 32768;  // more than the window, a power of 2

// The hash chains of the chunk being packed, per thread so that no chunk
// allocates.
struct NukeScratch {
    std::vector<std::uint32_t> head;   // per hash: position + 1 of the latest, 0 none
    std::vector<std::uint32_t> chain;  // per position (mod kChainSize): the one before
    std::vector<std::uint32_t> head2;  // per 2-byte hash: position + 1 of the latest
};

class Finder {
public:
    Finder(std::span<const std::uint8_t> in, const Effort& effort) : base_(in.data()), n_(in.size()), effort_(effort)
    {
        thread_local NukeScratch scratch;
        scratch.head.assign(std::size_t{1} << kHashBits, 0);
        scratch.head2.assign(std::size_t{1} << kHash2Bits, 0);
        scratch.chain.resize(kChainSize);
        head_ = scratch.head.data();
        head2_ = scratch.head2.data();
        chain_ = scratch.chain.data();
    }

    // The best match at p; every position before p must be found already
    // (find is called with rising p), and p is linked afterwards.
    Match find(std::size_t p)
    {
        while (linked_ < p)
            link(linked_++);
        Match best;
        if (p + 3 <= n_)
            search3(p, best);
        if (best.length < 3 && p + 2 <= n_)
            search2(p, best);
        link(p);
        linked_ = p + 1;
        return best;
    }

private:
    std::uint32_t key3(std::size_t p) const
    {
        if (p + 4 <= n_) {
            const std::uint32_t v = load_u32(base_ + p);
            if constexpr (std::endian::native == std::endian::little)
                return v & 0x00FFFFFFu;
            else
                return v >> 8;
        }
        return base_[p] | static_cast<std::uint32_t>(base_[p + 1]) << 8 | static_cast<std::uint32_t>(base_[p + 2]) << 16;
    }
    static std::uint32_t hash3(std::uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }
    std::uint32_t hash2(std::size_t p) const
    {
        const std::uint32_t key = base_[p] | static_cast<std::uint32_t>(base_[p + 1]) << 8;
        return (key * 2654435761u) >> (32 - kHash2Bits);
    }

    void link(std::size_t p)
    {
        if (p + 3 <= n_) {
            const std::uint32_t h = hash3(key3(p));
            chain_[p & (kChainSize - 1)] = head_[h];
            head_[h] = static_cast<std::uint32_t>(p + 1);
        }
        if (p + 2 <= n_)
            head2_[hash2(p)] = static_cast<std::uint32_t>(p + 1);
    }

    void consider(std::size_t p, std::size_t c, std::size_t length, Match& best) const
    {
        const std::size_t distance = p - c;
        const int cls = distance_class(length, distance);
        if (cls < 0)
            return;
        const int gain = kLiteralCost * static_cast<int>(length) - match_cost(length, cls) - kRunBreakCost;
        if (gain > best.gain) {
            best.length = length;
            best.distance = distance;
            best.cls = cls;
            best.gain = gain;
        }
    }

    void search3(std::size_t p, Match& best) const
    {
        const std::uint32_t key = key3(p);
        std::uint32_t link = head_[hash3(key)];
        const std::size_t limit = n_ - p;
        for (unsigned tries = effort_.depth; link != 0 && tries != 0; --tries) {
            const std::size_t c = link - 1;
            if (p - c > kWindow)
                break;
            // A candidate must beat the best length to be worth the compare,
            // or tie it nearer (which a chain, newest first, cannot give).
            if (best.length < limit && base_[c + best.length] == base_[p + best.length]) {
                const std::size_t length = common_prefix(base_ + p, base_ + c, limit);
                if (length >= 3) {
                    consider(p, c, length, best);
                    if (length >= effort_.nice)
                        break;
                }
            }
            link = chain_[c & (kChainSize - 1)];
        }
    }

    void search2(std::size_t p, Match& best) const
    {
        const std::uint32_t link = head2_[hash2(p)];
        if (link == 0)
            return;
        const std::size_t c = link - 1;
        if (p - c > kMaxShortDistance || base_[c] != base_[p] || base_[c + 1] != base_[p + 1])
            return;
        consider(p, c, 2, best);
    }

    const std::uint8_t* base_;
    std::size_t n_;
    Effort effort_;
    std::uint32_t* head_ = nullptr;
    std::uint32_t* head2_ = nullptr;
    std::uint32_t* chain_ = nullptr;
    std::size_t linked_ = 0;
};

std::size_t pack(std::span<const std::uint8_t> in, std::span<std::uint8_t> room, const Effort& effort)
{
    NukeWriter w(room.data(), room.data() + room.size());
    Finder finder(in, effort);
    const std::uint8_t* const base = in.data();
    const std::size_t n = in.size();
    // The match found by looking ahead, kept so that no position is searched
    // twice.
    Match ahead;
    std::size_t ahead_at = 0;  // 0: none (position 0 is never looked ahead at)
    const auto match_at = [&](std::size_t q) { return q == ahead_at ? ahead : finder.find(q); };
    const auto remember = [&](std::size_t q, const Match& m) {
        ahead = m;
        ahead_at = q;
    };
    std::size_t anchor = 0;
    std::size_t p = 0;
    bool ended_on_match = false;
    Match current = finder.find(0);
    while (p < n) {
        if (current.gain <= 0) {
            if (++p < n)
                current = match_at(p);
            continue;
        }
        // A better match a byte on is worth the literal before it.
        if (effort.lazy && current.length < effort.nice && p + 1 < n) {
            const Match next = match_at(p + 1);
            remember(p + 1, next);
            if (next.gain > current.gain) {
                ++p;
                current = next;
                continue;
            }
        }
        const std::size_t run = p - anchor;
        if (w.overflow)
            return 0;
        if (run > 0)
            w.literal_run(base + anchor, run);
        w.match(current.length, current.distance, current.cls, run > 0);
        p += current.length;
        anchor = p;
        ended_on_match = true;
        if (p < n)
            current = match_at(p);
    }
    if (anchor < n) {
        w.literal_run(base + anchor, n - anchor);
        ended_on_match = false;
    }
    return w.finish(ended_on_match);
}

// Bit readers over the forward stream; a refill that would run into the
// literals is a damaged chunk.
struct NukeReader {
    const std::uint8_t* fwd;   // next unread byte of the forward stream
    const std::uint8_t* back;  // one past the next literal (they are read downward)
    std::uint32_t bits1 = 0;
    unsigned count1 = 0;
    std::uint32_t bits2 = 0;
    unsigned count2 = 0;
    std::uint32_t bits4 = 0;
    unsigned count4 = 0;
    std::uint32_t bitsx = 0;
    unsigned countx = 0;
    bool ok = true;

    bool refill16(std::uint32_t& into)
    {
        if (back - fwd < 2) {
            ok = false;
            return false;
        }
        into = load_be16(fwd);
        fwd += 2;
        return true;
    }

    std::uint32_t get1()
    {
        if (count1 == 0) {
            if (!refill16(bits1))
                return 0;
            count1 = 16;
        }
        --count1;
        return (bits1 >> count1) & 1u;
    }

    std::uint32_t get2()
    {
        if (count2 == 0) {
            if (!refill16(bits2))
                return 0;
            count2 = 16;
        }
        count2 -= 2;
        return (bits2 >> count2) & 3u;
    }

    std::uint32_t get4()
    {
        if (count4 == 0) {
            if (back - fwd < 4) {
                ok = false;
                return 0;
            }
            bits4 = load_be32(fwd);
            fwd += 4;
            count4 = 32;
        }
        const std::uint32_t nibble = bits4 & 15u;
        bits4 >>= 4;
        count4 -= 4;
        return nibble;
    }

    std::uint32_t getx(unsigned count)
    {
        if (countx < count) {
            std::uint32_t word;
            if (!refill16(word))
                return 0;
            bitsx = (bitsx << 16) | word;
            countx += 16;
        }
        countx -= count;
        return (bitsx >> countx) & ((1u << count) - 1);
    }
};

// n literals into op, taken downward from just below back; room and
// readable: the bytes writable from op and readable below back. Short runs go
// 16 at a time where both sides have the slack.
void copy_literals(std::uint8_t* op, const std::uint8_t* back, std::size_t n, std::size_t room, std::size_t readable)
{
    if (n <= 16 && room >= 16 && readable >= 16) {
        const std::uint64_t a = __builtin_bswap64(load_u64(back - 8));
        const std::uint64_t b = __builtin_bswap64(load_u64(back - 16));
        std::memcpy(op, &a, 8);
        std::memcpy(op + 8, &b, 8);
        return;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = __builtin_bswap64(load_u64(back - 8 - i));
        std::memcpy(op + i, &v, 8);
    }
    for (; i < n; ++i)
        op[i] = back[-1 - static_cast<std::ptrdiff_t>(i)];
}

// A match of `length` bytes from `distance` back (checked by the caller);
// room: the bytes writable from op. With 16 bytes of slack it goes 16 or 8
// bytes at a time (a match is mostly short, so the first copies are made
// without asking), and short periods are widened first.
void copy_match(std::uint8_t* op, std::size_t distance, std::size_t length, std::size_t room)
{
    const std::uint8_t* from = op - distance;
    if (room >= length + 16) {
        if (distance >= 16) {
            std::memcpy(op, from, 16);
            for (std::size_t i = 16; i < length; i += 16)
                std::memcpy(op + i, from + i, 16);
            return;
        }
        if (distance >= 8) {
            std::memcpy(op, from, 8);
            std::memcpy(op + 8, from + 8, 8);
            for (std::size_t i = 16; i < length; i += 8)
                std::memcpy(op + i, from + i, 8);
            return;
        }
        if (distance == 1 || distance == 2 || distance == 4) {
            // Whole periods in a register: bytes just written read back
            // piecemeal would stall.
            std::uint64_t pattern;
            if (distance == 1) {
                pattern = from[0] * 0x0101010101010101ull;
            } else if (distance == 2) {
                std::uint16_t unit;
                std::memcpy(&unit, from, 2);
                pattern = unit * 0x0001000100010001ull;
            } else {
                std::uint32_t unit;
                std::memcpy(&unit, from, 4);
                pattern = unit * 0x0000000100000001ull;
            }
            for (std::size_t i = 0; i < length; i += 8)
                std::memcpy(op + i, &pattern, 8);
            return;
        }
        // Periods of 3, 5, 6 and 7: the first 8 bytes one by one, then 8 at a
        // time from a whole number of periods back, at least 8.
        static constexpr std::uint8_t kPeriods[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        for (std::size_t i = 0; i < 8; ++i)
            op[i] = from[i];
        const std::size_t back = kPeriods[distance];
        for (std::size_t i = 8; i < length; i += 8)
            std::memcpy(op + i, op + i - back, 8);
        return;
    }
    for (std::size_t i = 0; i < length; ++i)
        op[i] = from[i];
}

}  // namespace

std::size_t NukePackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency)
{
    // Two bytes or fewer never pack smaller: the first unit alone is two.
    if (in.size() < 3)
        return 0;
    const auto room = out.first(std::min(out.size(), in.size() - 1));  // the result must be smaller
    return pack(in, room, effort_for(std::clamp(efficiency, 0, 100)));
}

bool NukeUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    NukeReader r{in.data(), in.data() + in.size()};
    std::uint8_t* const begin = out.data();
    std::uint8_t* const end = begin + out.size();
    std::uint8_t* op = begin;
    for (;;) {
        if (r.get1() == 0) {
            std::size_t n = 1;
            if (r.get1() == 0) {
                n = 0;
                for (;;) {
                    const std::uint32_t code = r.get2();
                    if (!r.ok)
                        return false;
                    if (code != 0) {
                        n += 5 - code;
                        break;
                    }
                    n += 3;
                    if (n > static_cast<std::size_t>(end - op))
                        return false;
                }
            }
            if (!r.ok || n > static_cast<std::size_t>(end - op) || n > static_cast<std::size_t>(r.back - r.fwd))
                return false;
            copy_literals(op, r.back, n, static_cast<std::size_t>(end - op), static_cast<std::size_t>(r.back - in.data()));
            r.back -= n;
            op += n;
        }
        if (!r.ok)
            return false;
        if (op == end)
            return true;
        const std::uint32_t cls = r.get4();
        const std::size_t distance = r.getx(kClassBits[cls]) + kClassBase[cls];
        std::size_t length = cls < 4 ? 2 : cls < 10 ? 3 : 0;
        if (length == 0) {
            const std::uint32_t code = r.get2();
            if (code != 0) {
                length = 7 - code;
            } else {
                length = 6;
                for (;;) {
                    const std::uint32_t nibble = r.get4();
                    if (!r.ok)
                        return false;
                    if (nibble != 0) {
                        length += 16 - nibble;
                        break;
                    }
                    length += 15;
                    if (length > static_cast<std::size_t>(end - op))
                        return false;
                }
            }
        }
        if (!r.ok || distance - 1 >= static_cast<std::size_t>(op - begin) ||
            length > static_cast<std::size_t>(end - op))
            return false;
        copy_match(op, distance, length, static_cast<std::size_t>(end - op));
        op += length;
    }
}

}  // namespace xpk
