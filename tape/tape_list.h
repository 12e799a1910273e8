// The TapeList: which stretch of a backup's data part each of its tapes
// holds. It ends every backup set on tape and is kept as the file
// "%03d.Tapes" beside the tape's catalog. Big-endian, a 20-byte head and one
// 20-byte entry per tape (entry k at offset 20 x k, k = 1 .. n).
//
//   +0 "BRIS"  +4 version 52000  +8 the value 40  +12 n  +16 tape of the info part
//   entry: +0 tape number  +4 BigSize first data-part byte  +12 BigSize last
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bigsize.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace tape {

using core::BigSize;
using exec::UBYTE;
using exec::ULONG;

constexpr ULONG kTapeListMagic = 0x42524953;  // "BRIS"
constexpr ULONG kTapeListVersion = 52000;
constexpr ULONG kTapeListHeadValue = 40;
constexpr std::size_t kTapeListHeadSize = 20;
constexpr std::size_t kTapeListEntrySize = 20;
// What a reader takes first: the head and the first entry.
constexpr std::size_t kTapeListFirstRead = kTapeListHeadSize + kTapeListEntrySize;  // 40
// More tapes than this in one backup is a damaged count, never a real list.
constexpr ULONG kMaxTapeListTapes = 65535;

namespace tape_list_offset {
constexpr std::size_t kMagic = 0, kVersion = 4, kHeadValue = 8, kTapeCount = 12, kInfoTape = 16;
constexpr std::size_t kEntryTape = 0, kEntryFirst = 4, kEntryLast = 12;
}  // namespace tape_list_offset

struct TapeListEntry {
    ULONG tape = 0;   // 1 .. n
    BigSize first;    // data-part position of the first byte on this tape
    BigSize last;     // data-part position of the last byte on this tape
};

struct TapeList {
    ULONG tapeCount = 0;   // n, as recorded
    ULONG infoTape = 0;    // tape on which the set's info part begins; 0 until it is written
    std::vector<TapeListEntry> tapes;  // min(n, entries present) entries, in order
};

enum class TapeListError {
    None,
    Truncated,      // fewer than the 40 bytes of the first read
    MagicWrong,
    VersionWrong,
    CountInsane,    // more than kMaxTapeListTapes
    EntriesMissing, // the bytes end before entry n
    BigSizeInvalid,
};

// The bytes a list of n tapes takes: 20 + 20 x n; n = 0 still takes the first read.
std::uint64_t tape_list_bytes(ULONG tapeCount);

// Writes the head and one entry per element of list.tapes (n is their number).
void EncodeTapeList(exec::BeWriter& out, const TapeList& list);

// Checks magic, version, the count against kMaxTapeListTapes and against the
// bytes there are, then decodes. A count below 2 decodes from the first 40
// bytes alone (entry 1, when n is 1). *list is written only on success.
TapeListError DecodeTapeList(std::span<const UBYTE> bytes, TapeList* list);

}  // namespace tape
