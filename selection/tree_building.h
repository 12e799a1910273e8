// Opening a volume-list entry for selection: the lock it is read through and
// its selection tree, scanned once and then kept with the entry, under a root
// DirNode of type 500. Main process only.
#pragma once

#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace selection {

constexpr ULONG kKindCannotScan = 0x600002;
constexpr std::size_t kAssignDirNameSize = 500;  // a multi-assign directory's full name with its terminator

// 1 when the entry holds a scan lock (at once when it already held one; for
// an assign every further directory also holds its duplicate). 0 when a lock
// could not be had: message 83 with the DOS error has been shown, the
// entry's tree freed and its pool and root cleared.
LONG LockVolumeForScan(VolumeEntry* entry);

// 1 with the entry's root, pool and maximum depth set and CurrentRoot the
// entry's root; an entry with a tree keeps it unscanned. 0 when a scan was
// cancelled or failed or memory ran out: the caller frees the entry's pool
// and clears its pool and root fields. Needs the scan lock. Sets
// ScanningFlag; the caller clears it. Records a SCAN line.
LONG BuildSelectionTree(VolumeEntry* entry, exec::APTR window);

}  // namespace selection
