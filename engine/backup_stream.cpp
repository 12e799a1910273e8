#include "engine/backup_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/exec/big_endian.h"

namespace engine {

using namespace selection;

bool is_link(WORD nodeType)
{
    return nodeType == kNodeHardLinkedDirectory || nodeType == kNodeSoftLinkDirectory ||
           nodeType == kNodeHardLinkedFile || nodeType == kNodeSoftLinkFile;
}

ULONG volume_record_bytes(const VolumeEntry& entry)
{
    return kVolumeRecordFixedBytes + static_cast<ULONG>(std::max<LONG>(entry.head.nameLength, 0));
}

ULONG directory_listing_bytes(const DirNode& dir) { return kDirNodeSize + dir.nameSize; }

ULONG directory_record_bytes(const DirNode& dir)
{
    return directory_listing_bytes(dir) + dir.commentLength + (is_link(dir.nodeType) ? kLinkFieldSize : 0);
}

ULONG file_head_bytes(const FileNode& file) { return kFileNodeSize + file.nameSize; }

std::uint64_t file_data_bytes(const FileNode& file)
{
    return file.commentLength + (is_link(file.nodeType) ? std::uint64_t{kLinkFieldSize} : count_of(file.size));
}

BigSize expected_stream_length(const JobHeader& header)
{
    BigSize parts = big_of(3 * std::uint64_t{header.infoSize} - kJobHeaderSize);
    BigSize total;
    core::BigSizeAdd(&total, &header.dataBytes, &parts);
    return total;
}

void fill_text_field(std::span<UBYTE> field, std::string_view text)
{
    if (field.empty())
        return;
    std::fill(field.begin(), field.end(), UBYTE{0});
    const std::size_t n = std::min(text.size(), field.size() - 1);
    if (n > 0)
        std::memcpy(field.data(), text.data(), n);
}

void encode_volume_head(std::span<UBYTE, kVolumeHeadSize> out, const VolumeEntry& entry)
{
    exec::BeWriter writer(out);
    writer.put_u16(kVolumeMarker);
    EncodeVolumeEntry(writer, entry);
}

BigSize big_of(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

std::uint64_t count_of(const BigSize& value)
{
    std::uint64_t n = 0;
    return core::BigSizeToUInt64(&value, &n) ? n : 0;
}

}  // namespace engine
