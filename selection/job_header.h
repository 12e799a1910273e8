// The JobHeader: the 146-byte head of the BackupJob that describes the
// current backup. It opens every BackupStream and its trailing header part,
// and a copy stands in every medium header. Big-endian, 2-byte packed; the
// BigSizes at 126 and 134 are only 2-byte aligned.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace selection {

using core::BigSize;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr std::size_t kJobHeaderSize = 146;
constexpr ULONG kJobHeaderVersion = 51000;
constexpr std::size_t kJobTitleSize = 60;  // 59 characters and the NUL

namespace job_offset {
constexpr std::size_t kVersion = 0, kLength = 4, kTitle = 8, kDate = 68, kRandom = 80, kStreamLength = 84,
                      kDataBytes = 92, kInfoSize = 100, kFiles = 104, kDirectories = 108, kVolumes = 112,
                      kMediaUsed = 116, kMediumSize = 120, kPacked = 124, kBreakOutput = 126, kBreakInput = 134,
                      kVolumeList = 142;
}  // namespace job_offset

struct JobHeader {
    ULONG version = kJobHeaderVersion;
    ULONG length = kJobHeaderSize;
    std::array<char, kJobTitleSize> title{};  // NUL-terminated, at most 59 characters
    struct dos::DateStamp date;                // creation date; with random, the backup's identity
    ULONG random = 0;                          // 31 bits
    BigSize streamLength;                      // data bytes + 3 x info size - 146
    BigSize dataBytes;
    ULONG infoSize = 0;                        // bytes of the stream's header part
    ULONG files = 0;
    ULONG directories = 0;                     // marked directories below the entries' roots
    ULONG volumes = 0;
    ULONG mediaUsed = 0;
    ULONG mediumSize = 0;                      // 0 when unknown
    UWORD packed = 0;                          // 1: entry data may be packed or encrypted
    BigSize breakOutput;                       // output position of the section break
    BigSize breakInput;                        // input position of the section break
    core::IndexedList* volumeList = nullptr;   // memory only; written as 0
};

// The record that describes the current backup; its head is the JobHeader.
struct BackupJob {
    JobHeader header;
};

// The title as the field holds it: cut to 59 characters, NUL-padded.
void set_job_title(JobHeader* header, std::string_view title);
std::string job_title(const JobHeader& header);

// Writes the 146 bytes. The volume-list slot is 0: it means nothing outside
// this process.
void EncodeJobHeader(exec::BeWriter& out, const JobHeader& header);

enum class JobHeaderError {
    None,
    Truncated,
    VersionWrong,   // not 51000
    LengthWrong,    // offset 4 is not 146
    TitleUnterminated,
    BigSizeInvalid,
};

// Reads and checks in this order: length of the input, version, record
// length, title, fields. volumeList stays null. *header is written only on
// success.
JobHeaderError DecodeJobHeader(exec::BeReader& in, JobHeader* header);

}  // namespace selection
