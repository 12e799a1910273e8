// The floppy writer, inside the Receiver: a backup as a set of disks numbered
// from 1, written in the enabled drives in turn. It chooses and checks each
// disk, formats it cylinder by cylinder, carries a skipped cylinder's bytes
// to the next one, gives a disk up for another (the stream is then produced
// again from that disk's first data position), collects each disk's index
// of record positions and places it at the disk's end, and after the
// section break writes the info part over disk 1's data area and on.
//
//   ReceiverDoWork -> WriteFloppyData -> choose disk (requests 9, 10, 16, 17, 18, 26)
//                                     -> cylinders (DoFloppyWriteIO: retry, other disk, skip)
//                                     -> index at the end, header rewritten
#pragma once

#include "core/bigsize.h"
#include "engine/floppy_drives.h"

namespace engine {

// Writes `length` bytes whose first has stream position *position (the
// caller advances it). With sectionBreak and no data the current disk gets
// its index and is finished as the last disk of the data part. 0 done; 7
// (kFloppyOtherDisk) the current disk was given up: the stream must come
// again from *newPosition; -1, -2, -3.
LONG WriteFloppyData(const void* data, ULONG length, const BigSize* position, BigSize* newPosition, bool sectionBreak);
// Closes the current disk: the partial cylinder (read and patched in the
// info pass), the header, the drive's buffers flushed. 0, 7 or negative.
LONG FinishFloppyDiskWrite(LONG drive, bool writePartialCylinder, const BigSize* position, bool rewriteHeader);
// Header and map into cylinder 0 again when they changed. 0, 7 or negative.
LONG RewriteFloppyDiskHeader(const BigSize* position);
// Adds the index entries of the backup's records that begin below `limit`.
// 0 (out of memory ends the collection, not the disk).
LONG CollectDiskIndexEntries(ULONG limit);

// --- Driven by the Receiver ----------------------------------------------------
void floppy_writer_start();          // a new job: no disk, counter 0, data pass
// The section break is done: buffers freed, the info pass begins with disk 1.
// The result is the number of disks written.
ULONG floppy_writer_begin_info_pass();
// The end of the backup: the last cylinder of the info part patched in. 0 or negative.
LONG floppy_writer_finish(const BigSize* position);
void floppy_writer_cleanup();        // buffers freed
bool floppy_writer_has_disk();       // a disk is being written
ULONG floppy_writer_disk_counter();

}  // namespace engine
