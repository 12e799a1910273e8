// What the program puts on a tape: the TapeHeader at the start of every tape,
// the TapeSetHeader that opens each backup set (kind 51500) and, as a copy,
// its info part (kind 51800), and the block arithmetic of the layout:
//
//   TapeHeader FM | M SetHeader FM [header part FM] data part FM [info part FM TapeList FM] | M ...
//
// (M: a setmark with UseSetmarks, else a filemark.) Big-endian, "BRIS" first.
// The records are tape contents, so decoding checks everything; the
// TapeList is tape_list.h. Pages: docs/formats/tape_header.md, tape_set_header.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bigsize.h"
#include "core/streamer_settings.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/big_endian.h"
#include "selection/job_header.h"

namespace tape {

using exec::UBYTE;
using exec::ULONG;

constexpr ULONG kTapeMagic = 0x42524953;  // "BRIS"

// --- TapeHeader -----------------------------------------------------------------

constexpr std::size_t kTapeHeaderSize = 582;
constexpr ULONG kTapeHeaderVersion = 51000;
constexpr ULONG kTapeHeaderOldVersion = 50000;
constexpr ULONG kTapeHeaderOldVersion2 = 50001;
// In memory only, in place of the version of a first read that failed.
constexpr ULONG kTapeVersionAlien = 0x414C494E;  // 'ALIN': something that is not a TapeHeader
constexpr ULONG kTapeVersionEmpty = 0x454D5054;  // 'EMPT': a blank tape
// The bytes that name a tape: magic, version, length, creation date, tape id.
constexpr std::size_t kTapeIdentitySize = 28;

namespace tape_header_offset {
constexpr std::size_t kMagic = 0, kVersion = 4, kLength = 8, kDate = 12, kTapeId = 24, kSettings = 28;
}  // namespace tape_header_offset

struct TapeHeader {
    ULONG version = kTapeHeaderVersion;
    ULONG length = kTapeHeaderSize;
    struct dos::DateStamp date;      // when the tape was first written
    ULONG tapeId = 0;                // drawn when the tape is first written
    core::StreamerSettings settings;  // as the tape was first written; carried as it stands
};

void EncodeTapeHeader(exec::BeWriter& out, const TapeHeader& header);

enum class TapeHeaderError {
    None,
    Truncated,     // fewer than 582 bytes
    MagicWrong,
    VersionOld,    // 50000 or 50001: an older format, only to be overwritten
    VersionWrong,  // anything else (the in-memory markers too)
    LengthWrong,   // offset 8 is not 582
};

// What the first read of a tape found, by magic and version alone.
enum class TapeKind { Current, Old, Alien, Empty, Unrecognized };
TapeKind SniffTapeHeader(std::span<const UBYTE> bytes);

// Checks length, magic, version and record length, then reads the fields.
// *header is written only on success.
TapeHeaderError DecodeTapeHeader(exec::BeReader& in, TapeHeader* header);

// --- TapeSetHeader ----------------------------------------------------------------

constexpr std::size_t kTapeSetHeaderSize = 170;
constexpr ULONG kTapeSetKind = 51500;   // opens a set on a tape
constexpr ULONG kTapeInfoKind = 51800;  // opens the set's info part
constexpr ULONG kBlockPositionUnknown = 0xFFFFFFFF;

namespace set_header_offset {
constexpr std::size_t kMagic = 0, kKind = 4, kLength = 8, kSetNumber = 12, kJobHeader = 16, kBlockPosition = 162,
                      kTapeNumber = 166;
// Inside the JobHeader copy: the set's identity, and two words the catalog reuses.
constexpr std::size_t kDate = kJobHeader + selection::job_offset::kDate;              // 84
constexpr std::size_t kRandom = kJobHeader + selection::job_offset::kRandom;          // 96
constexpr std::size_t kLastTape = kJobHeader + selection::job_offset::kMediaUsed;     // 132
constexpr std::size_t kBlocksUsed = kJobHeader + selection::job_offset::kMediumSize;  // 136
}  // namespace set_header_offset

struct TapeSetHeader {
    ULONG kind = kTapeSetKind;
    ULONG setNumber = 0;       // the set's number on this tape, from 0
    selection::JobHeader job;  // its mediaUsed and mediumSize are the catalog's last tape and blocks used
    ULONG blockPosition = kBlockPositionUnknown;  // READ POSITION just before the header was written
    ULONG tapeNumber = 1;      // the tape of the backup this header is on, from 1
};

void EncodeTapeSetHeader(exec::BeWriter& out, const TapeSetHeader& header);

enum class TapeSetHeaderError {
    None,
    Truncated,       // fewer than 170 bytes
    MagicWrong,
    KindWrong,       // neither 51500 nor 51800
    LengthWrong,     // offset 8 is not 170
    JobHeaderWrong,  // the embedded JobHeader does not decode
};

bool SniffTapeSetHeader(std::span<const UBYTE> bytes);
TapeSetHeaderError DecodeTapeSetHeader(exec::BeReader& in, TapeSetHeader* header);

// Two set headers of one backup: the same creation date and random id.
bool same_set(const TapeSetHeader& a, const TapeSetHeader& b);

// --- Blocks -----------------------------------------------------------------------

// Blocks a record of `size` bytes takes, padded: (size - 1) / blockSize + 1.
ULONG padded_blocks(std::size_t size, ULONG blockSize);
ULONG tape_header_blocks(ULONG blockSize);      // 581 / blockSize + 1
ULONG set_header_blocks(ULONG blockSize);       // 169 / blockSize + 1
ULONG tape_header_capacity_blocks(ULONG blockSize);  // with its filemark and the set's mark: 581 / blockSize + 3

// The record encoded and padded with zeros to whole blocks.
std::vector<UBYTE> padded_tape_header(const TapeHeader& header, ULONG blockSize);
std::vector<UBYTE> padded_set_header(const TapeSetHeader& header, ULONG blockSize);

// A data-part position (bytes on tape from the data part's first byte) as a
// stream position: start + p, less the 4-byte sequence number of every
// block passed when the numbers are on. False when it does not fit.
bool stream_position_of(const core::BigSize& dataStart, const core::BigSize& position, ULONG blockSize,
                        bool sequenceNumbers, core::BigSize* stream);

}  // namespace tape
