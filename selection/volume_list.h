// The volume lists: the backup list built from the DOS list (volumes, plus
// the devices, assigns and paths the user names, images and projects), the
// restore list built from a backup's catalog, and the current list that the
// device selection shows. Main process only; the DOS list is locked only
// while it is walked.
#pragma once

#include <string>

#include "core/indexed_list.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/ports.h"
#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace selection {

constexpr LONG kVolumeListCapacity = 20;
constexpr LONG kVolumeListGrowStep = 5;
constexpr std::size_t kMaxDeviceNameLength = 30;  // with its ':'

// Results of FindOrAddDevice and FindOrAddPath below 0.
constexpr LONG kFindBadName = -1;        // no list, or not a name ending in ':' of at most 30 characters
constexpr LONG kFindNoDosList = -2;
constexpr LONG kFindNotFound = -3;       // no DOS entry of that name
constexpr LONG kFindNotFileSystem = -4;
constexpr LONG kFindPathNotFound = -5;   // the path cannot be locked
constexpr LONG kFindNoMemory = -1000;

extern core::IndexedList* BackupVolumeList;
extern core::IndexedList* RestoreVolumeList;
extern core::IndexedList* CurrentVolumeList;  // one of the two

// Builds a new list from the DOS entries of dosListFlags (callers pass
// LDF_VOLUMES), carrying over the scan lock and tree of an old entry of the
// same name, type and volume date, and the old entries that were opened and
// the path, image and project entries. The old list is freed and deleted in
// every case, and the module's list pointers that held it are moved to the
// new one. 1 when built; 0 out of memory, with *newList holding what was
// built so far (or null).
LONG BuildVolumeList(LONG dosListFlags, core::IndexedList* oldList, core::IndexedList** newList);

// The index of the entry of a device, volume or assign "name:", added from
// the DOS list when it is not listed; or kFind... The ':' is removed from
// the caller's string.
LONG FindOrAddDevice(char* name, core::IndexedList* list);
// The index of the entry of path (a name ending in ':' goes to
// FindOrAddDevice), a new path entry holding a lock on it when none is
// listed; or kFind...
LONG FindOrAddPath(char* path, core::IndexedList* list);

// The first DOS entry of dosListFlags whose handler port is handler: copies
// it and its name. 1 when found; 0 for a null handler or no match.
LONG GetDeviceOfVolume(exec::MsgPort* handler, ULONG dosListFlags, dos::DosList* entryCopy, std::string* nameOut);

// Frees every entry with all it owns; the list and its array stay, empty.
void FreeVolumeList(core::IndexedList* list);
// FreeVolumeList and DeleteIndexedList; null does nothing.
void FreeVolumeListIfAny(core::IndexedList* list);

// A cleared live entry (origin 32000, record length 122, a fresh id) owning
// a copy of name; null when out of memory.
VolumeEntry* alloc_volume_entry(std::string_view name);
// Frees what the entry owns (FreeVolumeList's rule), then the entry. The
// entry must not be in a list.
void free_volume_entry(VolumeEntry* entry);
// Releases what the entry owns and clears those fields; the entry stays.
void release_volume_entry(VolumeEntry* entry);

}  // namespace selection
