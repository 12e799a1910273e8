// The Writer's half of a partition image: when the image's root header
// arrives the destination partition is checked (block size and count as
// saved), opened, confirmed and its file system switched off; the data
// item's records (u32 block number + one block) are written or compared
// through a window cache of one cylinder; the partition is closed at the
// next directory header or the job's end. Runs in the Writer's process.
//
// Block numbers come from the backup: a record naming a block outside the
// partition, or not above the one before it, is never written; it marks the
// item (kFileUnreadable) and goes on the error list. No transfer leaves the
// destination partition.
#pragma once

#include <cstdint>

#include "platform/exec/types.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace engine {

using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

// At an image's root header: the set-up. 0 (open, or given up: its items are
// then only consumed), or negative to end the job.
LONG partition_restore_begin(selection::VolumeEntry* volume, bool compare);
// Closes the partition that is open: device closed, file system on, cache freed.
void partition_restore_end();
// An image item's header (-501 or -502).
void partition_item_begin(selection::FileNode* item);
// Bytes of the current image item. 0 or negative.
LONG partition_item_data(selection::FileNode* item, const UBYTE* data, ULONG length);
// The item's end: the last window written, status bits and the counter it
// counts in (the Writer's equal, different or unreadable). 0 or negative.
LONG partition_item_finish(selection::FileNode* item, bool cutShort);

}  // namespace engine
