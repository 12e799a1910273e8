/*
 * Turns a TapeList into its big-endian record and back, working on memory alone. The encoder takes
 * the count from the entries it is given, not from tapeCount; the decoder takes it from the bytes
 * and bounds it before anything is sized by it. Both follow the same field order, and
 * tape_list_bytes is the measure the decoder holds its input against.
 */
#include "tape/tape_list.h"

#include <algorithm>

#include "platform/exec/big_endian.h"

namespace tape {

std::uint64_t tape_list_bytes(ULONG tapeCount)
{
    // Counted in 64 bits so that no tape count can wrap the product. 3 tapes take 20 + 60 = 80
    // bytes.
    return std::max<std::uint64_t>(kTapeListFirstRead,
                                   kTapeListHeadSize + std::uint64_t{kTapeListEntrySize} * tapeCount);
}

void EncodeTapeList(exec::BeWriter& out, const TapeList& list)
{
    out.put_u32(kTapeListMagic);
    out.put_u32(kTapeListVersion);
    out.put_u32(kTapeListHeadValue);
    out.put_u32(static_cast<ULONG>(list.tapes.size()));
    out.put_u32(list.infoTape);
    for (const TapeListEntry& entry : list.tapes) {
        out.put_u32(entry.tape);
        core::EncodeBigSize(out, entry.first);
        core::EncodeBigSize(out, entry.last);
    }
}

TapeListError DecodeTapeList(std::span<const UBYTE> bytes, TapeList* list)
{
    if (bytes.size() < kTapeListFirstRead)
        return TapeListError::Truncated;
    exec::BeReader in(bytes);
    if (in.get_u32() != kTapeListMagic)
        return TapeListError::MagicWrong;
    if (in.get_u32() != kTapeListVersion)
        return TapeListError::VersionWrong;
    in.skip(4);  // the head value 40: written, never relied on
    TapeList decoded;
    decoded.tapeCount = in.get_u32();
    decoded.infoTape = in.get_u32();
    // Must come before the reserve below, or a damaged count could ask for gigabytes of entries.
    if (decoded.tapeCount > kMaxTapeListTapes)
        return TapeListError::CountInsane;
    if (bytes.size() < tape_list_bytes(decoded.tapeCount))
        return TapeListError::EntriesMissing;
    decoded.tapes.reserve(decoded.tapeCount);
    for (ULONG k = 1; k <= decoded.tapeCount; ++k) {
        TapeListEntry entry;
        entry.tape = in.get_u32();
        if (!core::DecodeBigSize(in, &entry.first) || !core::DecodeBigSize(in, &entry.last))
            return TapeListError::BigSizeInvalid;
        decoded.tapes.push_back(entry);
    }
    if (!in.ok())
        return TapeListError::EntriesMissing;
    *list = std::move(decoded);
    return TapeListError::None;
}

}  // namespace tape
