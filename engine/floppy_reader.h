// The floppy reader, inside the Reader: bytes of the stream at a stream
// position, across the disks of a set. It finds the disk that holds the
// position (the next one for a run that goes on, else an estimate between
// the disks it knows), asks for it, tells it by its FloppyDiskHeader, passes
// over skipped cylinders, and turns cylinders and disks that cannot be read
// into stretches of the stream it reports as lost.
//
//   ReadMediumStream -> ReadFloppyStream -> disk search (requests 10, 52)
//                                        -> cylinders (DoFloppyReadIO: retry, skip track, skip disk, rebuild)
#pragma once

#include <vector>

#include "core/bigsize.h"
#include "engine/floppy_drives.h"

namespace engine {

constexpr LONG kFloppyStretchLost = 11;  // the bytes lie in a stretch that cannot be read
constexpr LONG kFloppyRebuild = 12;      // the user chose to rebuild the set's directory

// Fills `buffer` with `length` bytes from stream position *position (left as
// it was). raw: locate anew and jump over lost stretches; with length 0 it
// loads the next disk with its index (the rebuild). 0, 11, 12, -1, -2, -3.
LONG ReadFloppyStream(UBYTE* buffer, ULONG length, const BigSize* position, bool raw);
// Ends the reading of the current disk. 0 or negative.
LONG EndFloppyDiskRead(const BigSize* position);

// A stretch of the stream that cannot be read (disk 0), or a disk skipped.
struct FloppyLoss {
    exec::UWORD disk = 0;
    ULONG first = 0, last = 0;  // stream positions, inclusive
};

// --- Driven by the Reader --------------------------------------------------------
void floppy_reader_start();            // a job: nothing loaded, no anchor, no losses
void floppy_reader_reset_anchor();     // the catalog reading starts afresh
void floppy_reader_cleanup();
const std::vector<FloppyLoss>& floppy_reader_losses();
ULONG floppy_reader_disks_read();      // the number of the disk read last

// The rebuild: the disk loaded is ended and the walk starts before disk 1;
// each ReadFloppyStream(nullptr, 0, position, true) then loads the next disk
// of the set with its FloppyDiskIndex. 0 or negative.
LONG floppy_reader_start_rebuild(const BigSize* position);
// The next entry of the index loaded last; false when it has none left.
bool next_floppy_index_entry(ULONG* position);
// The header of the disk loaded (or read) last.
const FloppyDiskHeader& floppy_reader_header();

}  // namespace engine
