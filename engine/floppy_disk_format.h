// The records of a floppy disk set's disk: the FloppyDiskHeader that opens
// cylinder 0, the cylinder map behind it and the FloppyDiskIndex that ends
// the disk. With N cylinders of B bytes:
//
//   cylinder 0: header (176) | map (N bytes, 0 used, 0xFF skipped) | data ...
//   cylinders 1..: data, passing over the skipped ones ... | index (ends at N x B - 1)
//
// Big-endian; the layout is docs/formats/floppy_disk.md. A disk is outside
// input: the decoders check every length before anything is taken from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/exec/big_endian.h"
#include "selection/job_header.h"

namespace engine {

constexpr std::size_t kFloppyDiskHeaderSize = 176;
constexpr exec::ULONG kFloppyDiskMagic = 0x42524953;  // "BRIS"
constexpr exec::ULONG kFloppyDiskVersion = 51000;
constexpr exec::UWORD kFloppyLastDisk = 0x8000;       // this disk holds the end of the data part
constexpr exec::UBYTE kCylinderSkipped = 0xFF;        // map byte of a defective cylinder

namespace floppy_offset {
constexpr std::size_t kNumberText = 0, kMagic = 4, kVersion = 8, kHeaderLength = 12, kFirstPosition = 16,
                      kDataBytes = 20, kFlags = 24, kJobHeader = 26, kDiskNumber = 172;
constexpr std::size_t kDate = kJobHeader + selection::job_offset::kDate;      // 94
constexpr std::size_t kRandom = kJobHeader + selection::job_offset::kRandom;  // 106
}  // namespace floppy_offset

struct FloppyDiskHeader {
    exec::ULONG firstPosition = 0;  // stream position of the disk's first data byte
    exec::ULONG dataBytes = 0;      // stream bytes on the disk
    exec::UWORD flags = 0;          // kFloppyLastDisk
    selection::JobHeader job;       // identity (random) 0 until the disk is finished
    exec::ULONG diskNumber = 0;     // from 1
};

// The four characters of the disk number mod 10000: each digit 1-9 as its
// ASCII digit, each 0 as a blank ("   1", "  1 " for 10).
void disk_number_text(exec::ULONG number, char out[4]);

void EncodeFloppyDiskHeader(exec::BeWriter& out, const FloppyDiskHeader& header);

enum class FloppyDiskHeaderError {
    None,
    Truncated,       // fewer than 176 bytes
    MagicWrong,      // not "BRIS" at 4: no disk of any set
    VersionWrong,
    LengthWrong,     // the header length is not 176
    JobHeaderWrong,  // the embedded JobHeader does not decode
};

// True when "BRIS" stands at offset 4; nothing else is checked.
bool SniffFloppyDiskHeader(std::span<const std::uint8_t> bytes);
FloppyDiskHeaderError DecodeFloppyDiskHeader(std::span<const std::uint8_t> bytes, FloppyDiskHeader* header);

// Same creation date and set identity as `job`; identity 0 is no set's.
bool same_floppy_set(const FloppyDiskHeader& header, const selection::JobHeader& job);

// --- The FloppyDiskIndex ---------------------------------------------------------
// Ascending u32 stream positions of the records that begin on the disk, and a
// u32 of the index's size in bytes (4 x entries + 4).
std::size_t floppy_index_size(std::size_t entries);
void EncodeFloppyDiskIndex(std::span<std::uint8_t> out, std::span<const exec::ULONG> entries);

// The index size a disk's last four bytes give, checked against the room a
// disk of `diskBytes` with `cylinders` cylinders has behind its header and
// map: at least 4, a multiple of 4, not above diskBytes - (176 + cylinders).
// 0 when the size cannot be an index's.
exec::ULONG checked_floppy_index_size(exec::ULONG size, exec::ULONG diskBytes, exec::ULONG cylinders);

enum class FloppyDiskIndexError {
    None,
    SizeWrong,        // the size word does not match the bytes given
    NotAscending,     // entries out of order: the index is damaged
};
// `bytes` is the whole index, its size word last.
FloppyDiskIndexError DecodeFloppyDiskIndex(std::span<const std::uint8_t> bytes, std::vector<exec::ULONG>* entries);

}  // namespace engine
