// The tape catalogs on disk: one directory per tape below the catalog path,
// named after the tape's creation date and id, holding the tape's catalog
// "Index", each set's info part "%03d.Filelist" and, for a backup on several
// tapes, its TapeList "%03d.Tapes". Layouts: docs/formats/tape_catalog.md.
//
//   A relative catalog path lies in the program's data folder (PROGDATA:).
//   "Index" and "%03d.Tapes" are written to a new file that then takes the
//   old one's place, so a failed write leaves the old catalog as it was.
//   Failures return 0 or null with the DOS error in *ioErr (0 on success);
//   no requester is shown. The files are outside input when read.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/exec/tasks.h"
#include "platform/exec/types.h"
#include "tape/tape_format.h"
#include "tape/tape_list.h"

namespace tape {

using exec::BOOL;
using exec::BPTR;
using exec::LONG;

constexpr std::size_t kTapeIndexPathSize = 400;
constexpr std::size_t kCatalogCountOffset = kTapeHeaderSize;       // 582
constexpr std::size_t kCatalogEntriesOffset = kTapeHeaderSize + 4;  // 586
constexpr std::size_t kIndexFileMinSize = kCatalogEntriesOffset + kTapeSetHeaderSize;  // 756
// More sets than this on one tape is a damaged count.
constexpr ULONG kMaxCatalogSets = 10000;

// The catalog of one tape: its TapeHeader and one entry per backup set on
// it (the set's header: kind 51500, or 51800 once its info part was seen;
// job.mediaUsed the tape on which the set ends, 0 while incomplete;
// job.mediumSize the blocks the set uses on this tape).
struct TapeCatalog {
    TapeHeader header;
    std::vector<TapeSetHeader> entries;
};

// The bytes of "Index": 756 + 170 x (n - 1) for n of at least 1, 756 for
// none (entry 0 then zero).
std::vector<UBYTE> EncodeTapeIndex(const TapeCatalog& catalog);

enum class TapeIndexError {
    None,
    Truncated,       // fewer than 756 bytes, or fewer than the count needs
    HeaderWrong,     // the TapeHeader does not decode
    CountInsane,     // more than kMaxCatalogSets
    EntryWrong,      // an entry that does not decode
};

// Decodes the bytes of an "Index", header and entries, after checking the
// count against kMaxCatalogSets and the bytes there are. *catalog is written
// only on success.
TapeIndexError DecodeTapeIndex(std::span<const UBYTE> bytes, TapeCatalog* catalog);

// The full path of the tape's directory: the first of the names made from
// its date in the formats USA, DOS, INT, USA, CDN, DEF, USA that exists, else
// the last. Makes the catalog path when it is missing, not the tape's own
// directory. 0 with IoErr when the path cannot be made or does not fit.
BOOL GetTapeIndexDir(std::array<char, kTapeIndexPathSize>& path, const TapeHeader& header);

BOOL WriteTapeIndexFile(const TapeCatalog& catalog, LONG* ioErr);
BOOL WriteTapeListFile(const TapeHeader& firstTape, const TapeList& list, LONG setNumber, LONG* ioErr);

// Reads the "Index" of the tape whose header was read from the tape. Null
// with the DOS error when it cannot be opened or read, or is damaged (a
// count its size cannot hold, an entry that does not decode:
// ERROR_OBJECT_WRONG_TYPE); null with 0 when it belongs to another tape (its
// first 28 bytes differ). The catalog carries the tape's own header.
std::unique_ptr<TapeCatalog> ReadTapeIndexFile(const TapeHeader& header, LONG* ioErr);

// Opens "%03d.Filelist" of a set in the directory of its first tape: as a new
// file (the directory made when missing) for the writer, or an existing one
// for reading. 0 with *ioErr.
BPTR OpenTapeFilelistFile(const TapeHeader& firstTape, LONG setNumber, LONG mode, LONG* ioErr);

}  // namespace tape
