/*
 * Computes record lengths in the stream and converts link fields, text fields, volume heads and
 * byte counts between memory and stream form. The length functions build on one another, so
 * changing a fixed size or a link rule in one shifts what the others report. Nothing here keeps
 * state between calls: results go back by value or into storage the caller owns.
 */
#include "engine/backup_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/names.h"
#include "platform/exec/big_endian.h"

namespace engine {

using namespace selection;

bool is_link(WORD nodeType)
{
    return nodeType == kNodeHardLinkedDirectory || nodeType == kNodeSoftLinkDirectory ||
           nodeType == kNodeHardLinkedFile || nodeType == kNodeSoftLinkFile;
}

bool encode_host_link_field(std::span<UBYTE, kLinkFieldSize> field, std::string_view hostText)
{
    // Every check precedes the fill, so a refusal changes nothing. A NUL inside the text would
    // make decoding stop early. At the limit of 398 bytes the text fills bytes 1 to 398 and byte
    // 399 stays its NUL.
    if (hostText.empty() || hostText.size() > kMaxHostLinkText || hostText.find('\0') != std::string_view::npos)
        return false;
    std::fill(field.begin(), field.end(), UBYTE{0});
    std::memcpy(field.data() + 1, hostText.data(), hostText.size());
    return true;
}

LinkField decode_link_field(std::span<const UBYTE> field)
{
    field = field.first(std::min<std::size_t>(field.size(), kLinkFieldSize));
    const auto text_at = [&](std::size_t at, bool* terminated) {
        const auto* begin = reinterpret_cast<const char*>(field.data()) + at;
        const std::size_t room = field.size() - at;
        const std::size_t length = strnlen(begin, room);
        *terminated = length < room;
        return std::string(begin, length);
    };
    LinkField out;
    bool terminated = false;
    // The second byte decides: NUL then text is the host form, while two NULs fall through to an
    // empty text and so to Failed.
    if (field.size() >= 2 && field[0] == 0 && field[1] != 0) {
        out.text = text_at(1, &terminated);
        out.kind = terminated ? LinkField::Kind::Host : LinkField::Kind::Failed;
        return out;
    }
    if (field.empty())
        return out;
    out.text = text_at(0, &terminated);  // the field's last byte ends an AmigaDOS text in any case
    const bool failed = out.text.empty() || out.text == kSoftLinkFailed || out.text == kHardLinkFailed;
    out.kind = failed ? LinkField::Kind::Failed : LinkField::Kind::Amiga;
    return out;
}

ULONG volume_record_bytes(const VolumeEntry& entry)
{
    // A negative length counts as 0, as the cast would otherwise turn it into a huge one: -1 gives
    // 125, 10 gives 135.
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
    // A link's own size is ignored: with a comment field of 20 it gives 420.
    return file.commentLength + (is_link(file.nodeType) ? std::uint64_t{kLinkFieldSize} : count_of(file.size));
}

BigSize expected_stream_length(const JobHeader& header)
{
    // Widened before multiplying, so that three times a large infoSize does not wrap at 32 bits.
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
    // An 8-byte field keeps at most 7 bytes of text.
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

const char* join_path(const char* path, const char* name, std::string& buffer)
{
    if (!path || !name)
        return nullptr;
    const std::size_t length = std::strlen(path);
    // The two extra bytes are for a separator and the NUL: "a/b" and "c" need 6.
    std::vector<char> joined(length + std::strlen(name) + 2);
    std::memcpy(joined.data(), path, length + 1);
    if (!dos::AddPart(joined.data(), name, static_cast<ULONG>(joined.size())))
        return nullptr;
    // Assigned only after the join, so path may point into buffer itself. The returned pointer
    // lasts until buffer next changes.
    buffer = joined.data();
    return buffer.c_str();
}

}  // namespace engine
