// Encoders and decoders of the TapeHeader and the TapeSetHeader, and the
// block arithmetic of the tape layout.
#include "tape/tape_format.h"

namespace tape {

namespace {

// The 12 bytes go out as day, minute, tick; decode_date must read them in the same order, and
// tapeId at offset 12 + 12 = 24 counts on this size.
void encode_date(exec::BeWriter& out, const struct dos::DateStamp& date)
{
    out.put_i32(date.ds_Days);
    out.put_i32(date.ds_Minute);
    out.put_i32(date.ds_Tick);
}

void decode_date(exec::BeReader& in, struct dos::DateStamp* date)
{
    date->ds_Days = in.get_i32();
    date->ds_Minute = in.get_i32();
    date->ds_Tick = in.get_i32();
}

// `size` has to be the number of bytes `encode` writes; the rest of the last block keeps the zeros
// the buffer was filled with. A 582-byte record in 512-byte blocks gets 2 blocks, 1024 bytes, the
// last 442 of them padding.
std::vector<UBYTE> padded(std::size_t size, ULONG blockSize, const auto& encode)
{
    std::vector<UBYTE> bytes(std::size_t{padded_blocks(size, blockSize)} * blockSize, 0);
    exec::BeWriter out(bytes);
    encode(out);
    return bytes;
}

}  // namespace

// Version and length go out as the struct holds them, not as constants, so a header that still
// carries an in-memory marker as its version would be refused by DecodeTapeHeader.
void EncodeTapeHeader(exec::BeWriter& out, const TapeHeader& header)
{
    out.put_u32(kTapeMagic);
    out.put_u32(header.version);
    out.put_u32(header.length);
    encode_date(out, header.date);
    out.put_u32(header.tapeId);
    core::EncodeStreamerSettings(out, header.settings);
}

TapeKind SniffTapeHeader(std::span<const UBYTE> bytes)
{
    exec::BeReader in(bytes);
    const ULONG magic = in.get_u32();
    const ULONG version = in.get_u32();
    if (!in.ok())
        return TapeKind::Unrecognized;
    // The two markers are tested before the magic, so they count whatever the first four bytes
    // hold.
    if (version == kTapeVersionAlien)
        return TapeKind::Alien;
    if (version == kTapeVersionEmpty)
        return TapeKind::Empty;
    if (magic != kTapeMagic)
        return TapeKind::Unrecognized;
    if (version == kTapeHeaderVersion)
        return TapeKind::Current;
    if (version == kTapeHeaderOldVersion || version == kTapeHeaderOldVersion2)
        return TapeKind::Old;
    return TapeKind::Unrecognized;
}

TapeHeaderError DecodeTapeHeader(exec::BeReader& in, TapeHeader* header)
{
    if (in.remaining() < kTapeHeaderSize)
        return TapeHeaderError::Truncated;
    if (in.get_u32() != kTapeMagic)
        return TapeHeaderError::MagicWrong;
    TapeHeader decoded;
    decoded.version = in.get_u32();
    // Tested before the general version check and before the length, so an older record is
    // reported as old and not as damaged.
    if (decoded.version == kTapeHeaderOldVersion || decoded.version == kTapeHeaderOldVersion2)
        return TapeHeaderError::VersionOld;
    if (decoded.version != kTapeHeaderVersion)
        return TapeHeaderError::VersionWrong;
    decoded.length = in.get_u32();
    if (decoded.length != kTapeHeaderSize)
        return TapeHeaderError::LengthWrong;
    decode_date(in, &decoded.date);
    decoded.tapeId = in.get_u32();
    core::DecodeStreamerSettings(in, decoded.settings);
    if (!in.ok())
        return TapeHeaderError::Truncated;
    *header = decoded;
    return TapeHeaderError::None;
}

void EncodeTapeSetHeader(exec::BeWriter& out, const TapeSetHeader& header)
{
    out.put_u32(kTapeMagic);
    out.put_u32(header.kind);
    out.put_u32(kTapeSetHeaderSize);
    out.put_u32(header.setNumber);
    selection::EncodeJobHeader(out, header.job);  // its memory-only list pointer goes as 0
    out.put_u32(header.blockPosition);
    out.put_u32(header.tapeNumber);
}

// Looks at 8 bytes only, so true does not promise that DecodeTapeSetHeader accepts the record: its
// length and JobHeader are still unchecked.
bool SniffTapeSetHeader(std::span<const UBYTE> bytes)
{
    exec::BeReader in(bytes);
    const ULONG magic = in.get_u32();
    const ULONG kind = in.get_u32();
    return in.ok() && magic == kTapeMagic && (kind == kTapeSetKind || kind == kTapeInfoKind);
}

TapeSetHeaderError DecodeTapeSetHeader(exec::BeReader& in, TapeSetHeader* header)
{
    if (in.remaining() < kTapeSetHeaderSize)
        return TapeSetHeaderError::Truncated;
    if (in.get_u32() != kTapeMagic)
        return TapeSetHeaderError::MagicWrong;
    TapeSetHeader decoded;
    decoded.kind = in.get_u32();
    // Both kinds pass, since the info part opens with a copy of the set's header; a caller tells
    // them apart by `kind`.
    if (decoded.kind != kTapeSetKind && decoded.kind != kTapeInfoKind)
        return TapeSetHeaderError::KindWrong;
    if (in.get_u32() != kTapeSetHeaderSize)
        return TapeSetHeaderError::LengthWrong;
    decoded.setNumber = in.get_u32();
    if (selection::DecodeJobHeader(in, &decoded.job) != selection::JobHeaderError::None)
        return TapeSetHeaderError::JobHeaderWrong;
    decoded.blockPosition = in.get_u32();
    decoded.tapeNumber = in.get_u32();
    if (!in.ok())
        return TapeSetHeaderError::Truncated;
    *header = decoded;
    return TapeSetHeaderError::None;
}

// setNumber, tapeNumber and kind stay out of the comparison, as they can differ between the
// headers of one backup on several tapes and between a set and its info part.
bool same_set(const TapeSetHeader& a, const TapeSetHeader& b)
{
    return a.job.date.ds_Days == b.job.date.ds_Days && a.job.date.ds_Minute == b.job.date.ds_Minute &&
           a.job.date.ds_Tick == b.job.date.ds_Tick && a.job.random == b.job.random;
}

ULONG padded_blocks(std::size_t size, ULONG blockSize)
{
    if (blockSize == 0 || size == 0)
        return 0;
    // Dividing size - 1 rounds up without a sum that could overflow: 512 bytes in 512-byte blocks
    // give 511 / 512 + 1 = 1, and 513 give 2. A size of 0 would wrap here, so it is turned away
    // above.
    return static_cast<ULONG>((size - 1) / blockSize + 1);
}

ULONG tape_header_blocks(ULONG blockSize) { return padded_blocks(kTapeHeaderSize, blockSize); }
ULONG set_header_blocks(ULONG blockSize) { return padded_blocks(kTapeSetHeaderSize, blockSize); }
ULONG tape_header_capacity_blocks(ULONG blockSize) { return tape_header_blocks(blockSize) + 2; }

std::vector<UBYTE> padded_tape_header(const TapeHeader& header, ULONG blockSize)
{
    return padded(kTapeHeaderSize, blockSize, [&](exec::BeWriter& out) { EncodeTapeHeader(out, header); });
}

std::vector<UBYTE> padded_set_header(const TapeSetHeader& header, ULONG blockSize)
{
    return padded(kTapeSetHeaderSize, blockSize, [&](exec::BeWriter& out) { EncodeTapeSetHeader(out, header); });
}

bool stream_position_of(const core::BigSize& dataStart, const core::BigSize& position, ULONG blockSize,
                        bool sequenceNumbers, core::BigSize* stream)
{
    std::uint64_t start = 0;
    std::uint64_t p = 0;
    if (blockSize == 0 || !core::BigSizeToUInt64(&dataStart, &start) || !core::BigSizeToUInt64(&position, &p))
        return false;
    // The division drops the block that p stands in. With 512-byte blocks, p = 1024 has passed 2
    // numbers and 8 bytes come off; at p = 1023 one block has ended and 4 come off.
    const std::uint64_t numbers = sequenceNumbers ? 4 * (p / blockSize) : 0;
    return core::BigSizeSetUInt64(stream, start + p - numbers);
}

}  // namespace tape
