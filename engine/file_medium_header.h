// FileMediumHeader: the 170 bytes that open every file of a backup-file set.
// The data follow at file offset 170; stream position p lies at file offset
// p - firstPosition + 170. Big-endian, every field written on its own.
#pragma once

#include <cstddef>
#include <span>

#include "core/bigsize.h"
#include "platform/exec/big_endian.h"
#include "selection/job_header.h"

namespace engine {

constexpr std::size_t kFileMediumHeaderSize = 170;
constexpr exec::ULONG kFileMediumMagic = 0x42524953;  // "BRIS"
constexpr exec::ULONG kFileMediumVersion = 51000;
constexpr exec::ULONG kFileMediumOldVersion = 50000;  // an earlier format this program cannot read
constexpr exec::ULONG kFileMediumFixedWord = 176;     // a fixed value, not the header's size; never tested

namespace file_header_offset {
constexpr std::size_t kMagic = 0, kVersion = 4, kFixedWord = 8, kFirstPosition = 12, kJobHeader = 20,
                      kFileNumber = 166;
// The set's identity inside the JobHeader copy.
constexpr std::size_t kDate = kJobHeader + selection::job_offset::kDate;      // 88
constexpr std::size_t kRandom = kJobHeader + selection::job_offset::kRandom;  // 100
}  // namespace file_header_offset

struct FileMediumHeader {
    exec::ULONG version = kFileMediumVersion;
    core::BigSize firstPosition;  // stream position of the file's first data byte
    selection::JobHeader job;     // the backup's JobHeader when the file was made
    exec::ULONG fileNumber = 0;   // 1 for the first file of the set
};

void EncodeFileMediumHeader(exec::BeWriter& out, const FileMediumHeader& header);

enum class FileMediumHeaderError {
    None,
    Truncated,       // fewer than 170 bytes
    MagicWrong,      // not "BRIS"
    VersionOld,      // 50000
    VersionWrong,    // neither 51000 nor 50000
    JobHeaderWrong,  // the embedded JobHeader does not decode
    BigSizeInvalid,  // the first data position
};

// True when the bytes start with the magic; nothing else is checked.
bool SniffFileMediumHeader(std::span<const std::uint8_t> bytes);

// Checks length, magic, version, then the fields. *header is written only on success.
FileMediumHeaderError DecodeFileMediumHeader(exec::BeReader& in, FileMediumHeader* header);

// Whether a header belongs to the backup set of `job`: same creation date and identifier.
bool same_backup_set(const FileMediumHeader& header, const selection::JobHeader& job);

}  // namespace engine
