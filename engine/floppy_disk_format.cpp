// Encoders and decoders of the FloppyDiskHeader and the FloppyDiskIndex.
#include "engine/floppy_disk_format.h"

namespace engine {

// Converts the header and the index of a floppy disk to bytes and back. The header encoder starts
// with the four-character number text, which puts the magic at offset 4, where the sniffer and the
// decoder skip to. The index carries its size in its last word, so it is found from its end:
// checked_floppy_index_size bounds that word, and DecodeFloppyDiskIndex then expects exactly that
// many bytes. Both decoders fill a local value and assign the caller's only on success.
void disk_number_text(exec::ULONG number, char out[4])
{
    number %= 10000;
    // Digits come off the low end, so the text fills from the right: 305 gives 5, a blank for 0, 3
    // and a leading blank, " 3 5".
    for (int i = 3; i >= 0; --i) {
        const exec::ULONG digit = number % 10;
        out[i] = digit == 0 ? ' ' : static_cast<char>('0' + digit);
        number /= 10;
    }
}

void EncodeFloppyDiskHeader(exec::BeWriter& out, const FloppyDiskHeader& header)
{
    char text[4];
    disk_number_text(header.diskNumber, text);
    for (char c : text)
        out.put_u8(static_cast<exec::UBYTE>(c));
    out.put_u32(kFloppyDiskMagic);
    out.put_u32(kFloppyDiskVersion);
    out.put_u32(kFloppyDiskHeaderSize);
    out.put_u32(header.firstPosition);
    out.put_u32(header.dataBytes);
    out.put_u16(header.flags);
    selection::EncodeJobHeader(out, header.job);
    out.put_u32(header.diskNumber);
}

bool SniffFloppyDiskHeader(std::span<const std::uint8_t> bytes)
{
    exec::BeReader in(bytes);
    in.skip(floppy_offset::kMagic);
    return in.get_u32() == kFloppyDiskMagic && in.ok();
}

FloppyDiskHeaderError DecodeFloppyDiskHeader(std::span<const std::uint8_t> bytes, FloppyDiskHeader* header)
{
    if (bytes.size() < kFloppyDiskHeaderSize)
        return FloppyDiskHeaderError::Truncated;
    // The reader is limited to the header, so callers may pass a whole cylinder.
    exec::BeReader in(bytes.first(kFloppyDiskHeaderSize));
    in.skip(floppy_offset::kMagic);
    if (in.get_u32() != kFloppyDiskMagic)
        return FloppyDiskHeaderError::MagicWrong;
    if (in.get_u32() != kFloppyDiskVersion)
        return FloppyDiskHeaderError::VersionWrong;
    if (in.get_u32() != kFloppyDiskHeaderSize)
        return FloppyDiskHeaderError::LengthWrong;
    FloppyDiskHeader decoded;
    decoded.firstPosition = in.get_u32();
    decoded.dataBytes = in.get_u32();
    decoded.flags = in.get_u16();
    if (selection::DecodeJobHeader(in, &decoded.job) != selection::JobHeaderError::None)
        return FloppyDiskHeaderError::JobHeaderWrong;
    decoded.diskNumber = in.get_u32();
    if (!in.ok())
        return FloppyDiskHeaderError::Truncated;
    *header = decoded;
    return FloppyDiskHeaderError::None;
}

bool same_floppy_set(const FloppyDiskHeader& header, const selection::JobHeader& job)
{
    // Identity 0 is refused first; otherwise two unfinished headers of one date would match.
    return header.job.random != 0 && header.job.random == job.random &&
           header.job.date.ds_Days == job.date.ds_Days && header.job.date.ds_Minute == job.date.ds_Minute &&
           header.job.date.ds_Tick == job.date.ds_Tick;
}

std::size_t floppy_index_size(std::size_t entries) { return 4 * entries + 4; }

void EncodeFloppyDiskIndex(std::span<std::uint8_t> out, std::span<const exec::ULONG> entries)
{
    exec::BeWriter w(out);
    for (exec::ULONG entry : entries)
        w.put_u32(entry);
    w.put_u32(static_cast<exec::ULONG>(floppy_index_size(entries.size())));
}

exec::ULONG checked_floppy_index_size(exec::ULONG size, exec::ULONG diskBytes, exec::ULONG cylinders)
{
    // Comparing before subtracting keeps the unsigned result from wrapping. A disk of 901120 bytes
    // with 80 cylinders has room for 901120 - 176 - 80 = 900864 bytes.
    const std::uint64_t room = diskBytes > kFloppyDiskHeaderSize + cylinders
                                   ? std::uint64_t{diskBytes} - kFloppyDiskHeaderSize - cylinders
                                   : 0;
    if (size < 4 || size % 4 != 0 || size > room)
        return 0;
    return size;
}

FloppyDiskIndexError DecodeFloppyDiskIndex(std::span<const std::uint8_t> bytes, std::vector<exec::ULONG>* entries)
{
    // An index without entries still has 4 bytes, and this test must come before the last word is
    // cut off.
    if (bytes.size() < 4 || bytes.size() % 4 != 0)
        return FloppyDiskIndexError::SizeWrong;
    exec::BeReader size(bytes.subspan(bytes.size() - 4));
    if (size.get_u32() != bytes.size())
        return FloppyDiskIndexError::SizeWrong;
    std::vector<exec::ULONG> decoded;
    decoded.reserve(bytes.size() / 4 - 1);
    exec::BeReader in(bytes.first(bytes.size() - 4));
    while (in.remaining() >= 4) {
        const exec::ULONG entry = in.get_u32();
        // Equal neighbours are refused as well; the first entry has nothing to be compared with.
        if (!decoded.empty() && entry <= decoded.back())
            return FloppyDiskIndexError::NotAscending;
        decoded.push_back(entry);
    }
    *entries = std::move(decoded);
    return FloppyDiskIndexError::None;
}

}  // namespace engine
