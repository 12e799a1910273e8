// Encoder and decoder of the FileMediumHeader.
#include "engine/file_medium_header.h"

namespace engine {

// Writes and reads the fixed-size record that opens a file of a backup-file set. The encoder puts
// the fields in exactly the order the decoder takes them, with no padding, so a change in one
// needs the same change in the other. The decoder fills a local copy and hands it over as its last
// act, while the sniffer builds its own reader and so moves no position of the caller's.
void EncodeFileMediumHeader(exec::BeWriter& out, const FileMediumHeader& header)
{
    out.put_u32(kFileMediumMagic);
    out.put_u32(header.version);
    out.put_u32(kFileMediumFixedWord);
    core::EncodeBigSize(out, header.firstPosition);
    selection::EncodeJobHeader(out, header.job);
    out.put_u32(header.fileNumber);
}

bool SniffFileMediumHeader(std::span<const std::uint8_t> bytes)
{
    exec::BeReader in(bytes);
    return in.get_u32() == kFileMediumMagic && in.ok();
}

FileMediumHeaderError DecodeFileMediumHeader(exec::BeReader& in, FileMediumHeader* header)
{
    if (in.remaining() < kFileMediumHeaderSize)
        return FileMediumHeaderError::Truncated;
    if (in.get_u32() != kFileMediumMagic)
        return FileMediumHeaderError::MagicWrong;
    FileMediumHeader decoded;
    decoded.version = in.get_u32();
    // The old version is tested first; the general test below would report 50000 as simply wrong.
    if (decoded.version == kFileMediumOldVersion)
        return FileMediumHeaderError::VersionOld;
    if (decoded.version != kFileMediumVersion)
        return FileMediumHeaderError::VersionWrong;
    in.skip(4);  // the fixed word
    // An unknown or negative size is refused too, since file offsets are reckoned from this
    // position.
    if (!core::DecodeBigSize(in, &decoded.firstPosition) || core::BigSizeIsUnknown(&decoded.firstPosition) ||
        core::BigSizeSign(&decoded.firstPosition) < 0)
        return FileMediumHeaderError::BigSizeInvalid;
    if (selection::DecodeJobHeader(in, &decoded.job) != selection::JobHeaderError::None)
        return FileMediumHeaderError::JobHeaderWrong;
    decoded.fileNumber = in.get_u32();
    if (!in.ok())
        return FileMediumHeaderError::Truncated;
    *header = decoded;
    return FileMediumHeaderError::None;
}

bool same_backup_set(const FileMediumHeader& header, const selection::JobHeader& job)
{
    return header.job.date.ds_Days == job.date.ds_Days && header.job.date.ds_Minute == job.date.ds_Minute &&
           header.job.date.ds_Tick == job.date.ds_Tick && header.job.random == job.random;
}

}  // namespace engine
