// The StreamerSettings record: its encoder, decoder and gate.
#include "core/streamer_settings.h"

#include <algorithm>

namespace core {

// All three copies start from the member defaults, and those already pass
// ValidateStreamerSettings: identifier and length are right, BlockSize, BlockLength and
// MaxBlockLength are 512, and MaxTransfer is 32768.
StreamerSettings StoredStreamerSettings;
StreamerSettings LiveStreamerSettings;
StreamerSettings EditStreamerSettings;
// The text takes 13 of the 400 bytes and the language zeroes the other 387, so the path is
// terminated from the start. It begins with the same text as the CatalogPath default.
std::array<char, kCatalogPathSize> TapeCatalogPath{"Tape Catalogs"};

namespace {

// Writes the whole array with no length in front, bytes after the terminator included. The width
// comes from the type alone: Vendor always fills offsets 14 to 22, however short its text is, so
// Product starts at 23.
template <std::size_t N>
void put_chars(exec::BeWriter& out, const std::array<char, N>& text)
{
    out.put_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), N));
}

template <std::size_t N>
void get_chars(exec::BeReader& in, std::array<char, N>& text)
{
    // Zeroed first, so that no indeterminate byte can reach the text. A missing terminator is
    // accepted here and dealt with in ValidateStreamerSettings.
    std::array<std::uint8_t, N> bytes{};
    in.get_bytes(bytes);
    std::copy(bytes.begin(), bytes.end(), text.begin());
}

// Cuts a text field that has no terminator at its last byte, so that every
// reader finds one; the bytes after a terminator stay as they were.
template <std::size_t N>
void terminate(std::array<char, N>& text)
{
    // A five-byte Revision holding "1.234" and no zero becomes "1.23".
    if (std::find(text.begin(), text.end(), '\0') == text.end())
        text.back() = '\0';
}

}  // namespace

// The order and width of these calls are the format, since nothing in the stream names a field. A
// change here needs the same change in DecodeStreamerSettings and in the offset table.
void EncodeStreamerSettings(exec::BeWriter& out, const StreamerSettings& r)
{
    out.put_u32(r.Identifier);
    out.put_u32(r.RecordLength);
    out.put_u16(r.DriveIdentified);
    out.put_u8(r.DeviceType);
    out.put_u8(r.AnsiVersion);
    out.put_u16(r.Removable);
    put_chars(out, r.Vendor);
    put_chars(out, r.Product);
    put_chars(out, r.Revision);
    // The three texts end at 14 + 9 + 17 + 5 = 45; this one byte brings WriteProtected to offset
    // 46.
    out.put_u8(r.reserved45);
    out.put_u16(r.WriteProtected);
    out.put_u32(r.MinBlockLength);
    out.put_u32(r.MaxBlockLength);
    out.put_u32(r.MaxTransfer);
    out.put_u16(r.BufferMemType);
    out.put_u32(r.BlockSize);
    out.put_u32(r.BlockLength);
    out.put_u16(r.DeviceBufferSupported);
    out.put_u16(r.DeviceBufferActive);
    out.put_u16(r.BlockModeSelectable);
    out.put_u16(r.FixedBlockLength);
    out.put_u16(r.PartitionsSupported);
    out.put_u16(r.PartitionMode);
    out.put_u16(r.reserved82);
    out.put_u16(r.reserved84);
    put_chars(out, r.CatalogPath);
    out.put_u16(r.reserved486);
    out.put_u16(r.SetmarksSupported);
    out.put_u16(r.UseSetmarks);
    out.put_u16(r.SpaceLocateSupported);
    out.put_u16(r.UseSpaceLocate);
    out.put_u16(r.DirectLocateSupported);
    out.put_u16(r.UseDirectLocate);
    out.put_u16(r.UpdateInPlaceSupported);
    out.put_u16(r.OverwriteEnabled);
    out.put_u16(r.CompressionSupported);
    out.put_u16(r.CompressionEnabled);
    out.put_u16(r.Options);
    out.put_u16(r.reserved510);
    out.put_u32(r.TapeCapacityMB);
    out.put_u16(r.AdditionalPartitions);
    out.put_u16(r.TapeType);
    // These 34 bytes start at offset 520 and complete the 554.
    out.put_bytes(r.reserved520);
}

// Replaces every field without judging any, so a record from outside has to go through
// ValidateStreamerSettings before its sizes are used.
void DecodeStreamerSettings(exec::BeReader& in, StreamerSettings& r)
{
    r.Identifier = in.get_u32();
    r.RecordLength = in.get_u32();
    r.DriveIdentified = in.get_u16();
    r.DeviceType = in.get_u8();
    r.AnsiVersion = in.get_u8();
    r.Removable = in.get_u16();
    get_chars(in, r.Vendor);
    get_chars(in, r.Product);
    get_chars(in, r.Revision);
    r.reserved45 = in.get_u8();
    r.WriteProtected = in.get_u16();
    r.MinBlockLength = in.get_u32();
    r.MaxBlockLength = in.get_u32();
    r.MaxTransfer = in.get_u32();
    r.BufferMemType = in.get_u16();
    r.BlockSize = in.get_u32();
    r.BlockLength = in.get_u32();
    r.DeviceBufferSupported = in.get_u16();
    r.DeviceBufferActive = in.get_u16();
    r.BlockModeSelectable = in.get_u16();
    r.FixedBlockLength = in.get_u16();
    r.PartitionsSupported = in.get_u16();
    r.PartitionMode = in.get_u16();
    r.reserved82 = in.get_u16();
    r.reserved84 = in.get_u16();
    get_chars(in, r.CatalogPath);
    r.reserved486 = in.get_u16();
    r.SetmarksSupported = in.get_u16();
    r.UseSetmarks = in.get_u16();
    r.SpaceLocateSupported = in.get_u16();
    r.UseSpaceLocate = in.get_u16();
    r.DirectLocateSupported = in.get_u16();
    r.UseDirectLocate = in.get_u16();
    r.UpdateInPlaceSupported = in.get_u16();
    r.OverwriteEnabled = in.get_u16();
    r.CompressionSupported = in.get_u16();
    r.CompressionEnabled = in.get_u16();
    r.Options = in.get_u16();
    r.reserved510 = in.get_u16();
    r.TapeCapacityMB = in.get_u32();
    r.AdditionalPartitions = in.get_u16();
    r.TapeType = in.get_u16();
    in.get_bytes(r.reserved520);
}

bool ValidateStreamerSettings(StreamerSettings* record)
{
    // The record is dereferenced at once and so must not be null. Every check reads through this
    // const view and comes before the first write, which is how a refused record stays unchanged.
    const StreamerSettings& r = *record;
    if (r.Identifier != kStreamerSettingsIdentifier || r.RecordLength != kStreamerSettingsSize)
        return false;
    // The tape code divides by BlockSize, sizes its buffer as whole blocks of
    // MaxTransfer and reads whole records of BlockLength into it.
    if (r.BlockSize < kMinBlockSize || r.BlockSize > kMaxTransferLimit)
        return false;
    if (r.BlockLength < kMinBlockSize || r.BlockLength > r.MaxBlockLength)
        return false;
    // BlockLength needs no upper limit of its own: it may not exceed MaxTransfer, which may not
    // exceed the limit. Equal values pass; a BlockLength of 65536 with a MaxTransfer of 32768 is
    // refused.
    if (r.MaxTransfer < r.BlockLength || r.MaxTransfer < r.BlockSize || r.MaxTransfer > kMaxTransferLimit)
        return false;
    terminate(record->Vendor);
    terminate(record->Product);
    terminate(record->Revision);
    terminate(record->CatalogPath);
    return true;
}

}  // namespace core
