/*
 * Converts a JobHeader to and from its big-endian record and keeps its title field terminated.
 * Encoder and decoder walk the fields in the same order without using offsets, so a field that is
 * added, moved or resized must change in both. The decoder fills a local header and copies it out
 * at the end, which leaves the caller's header untouched on every error.
 */
#include "selection/job_header.h"

#include <algorithm>
#include <cstring>

namespace selection {

void set_job_title(JobHeader* header, std::string_view title)
{
    // Clearing the whole field first removes the tail of a longer earlier title.
    header->title.fill('\0');
    // One byte stays for the NUL: a title of 70 characters is cut to 59.
    const std::size_t n = std::min(title.size(), kJobTitleSize - 1);
    std::memcpy(header->title.data(), title.data(), n);
}

std::string job_title(const JobHeader& header)
{
    // Without a NUL the search stops at the field's end, so at most 60 characters are taken.
    const auto end = std::find(header.title.begin(), header.title.end(), '\0');
    return std::string(header.title.begin(), end);
}

void EncodeJobHeader(exec::BeWriter& out, const JobHeader& header)
{
    out.put_u32(header.version);
    out.put_u32(header.length);
    // Going through job_title drops whatever stands behind the first NUL.
    out.put_terminated(job_title(header), kJobTitleSize);
    out.put_i32(header.date.ds_Days);
    out.put_i32(header.date.ds_Minute);
    out.put_i32(header.date.ds_Tick);
    out.put_u32(header.random);
    core::EncodeBigSize(out, header.streamLength);
    core::EncodeBigSize(out, header.dataBytes);
    out.put_u32(header.infoSize);
    out.put_u32(header.files);
    out.put_u32(header.directories);
    out.put_u32(header.volumes);
    out.put_u32(header.mediaUsed);
    out.put_u32(header.mediumSize);
    out.put_u16(header.packed);
    core::EncodeBigSize(out, header.breakOutput);
    core::EncodeBigSize(out, header.breakInput);
    out.put_u32(0);
}

JobHeaderError DecodeJobHeader(exec::BeReader& in, JobHeader* header)
{
    if (in.remaining() < kJobHeaderSize)
        return JobHeaderError::Truncated;
    JobHeader decoded;
    decoded.version = in.get_u32();
    if (decoded.version != kJobHeaderVersion)
        return JobHeaderError::VersionWrong;
    decoded.length = in.get_u32();
    if (decoded.length != kJobHeaderSize)
        return JobHeaderError::LengthWrong;
    std::array<UBYTE, kJobTitleSize> title{};
    in.get_bytes(title);
    if (std::find(title.begin(), title.end(), UBYTE{0}) == title.end())
        return JobHeaderError::TitleUnterminated;
    std::memcpy(decoded.title.data(), title.data(), kJobTitleSize);
    decoded.date.ds_Days = in.get_i32();
    decoded.date.ds_Minute = in.get_i32();
    decoded.date.ds_Tick = in.get_i32();
    decoded.random = in.get_u32();
    // A bad BigSize is only noted here: the later fields are still read, and a failed reader is
    // reported ahead of it.
    bool sizes_ok = core::DecodeBigSize(in, &decoded.streamLength);
    sizes_ok &= core::DecodeBigSize(in, &decoded.dataBytes);
    decoded.infoSize = in.get_u32();
    decoded.files = in.get_u32();
    decoded.directories = in.get_u32();
    decoded.volumes = in.get_u32();
    decoded.mediaUsed = in.get_u32();
    decoded.mediumSize = in.get_u32();
    decoded.packed = in.get_u16();
    sizes_ok &= core::DecodeBigSize(in, &decoded.breakOutput);
    sizes_ok &= core::DecodeBigSize(in, &decoded.breakInput);
    in.skip(4);  // the writer's volume list: meaningless here
    if (!in.ok())
        return JobHeaderError::Truncated;
    if (!sizes_ok)
        return JobHeaderError::BigSizeInvalid;
    *header = decoded;
    return JobHeaderError::None;
}

}  // namespace selection
