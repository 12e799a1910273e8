// One entry of a volume list: a mounted volume, device or assign, a path the
// user named, a partition image or a video project. The entry is also a
// stored record (122 bytes, big-endian, 2-byte packed) that every backup
// carries behind the u16 VolumeMarker and the catalog reader rebuilds.
// Memory-only fields go out as the entry's (or record's) stable non-zero id
// when they are set and as 0 when not, never as addresses.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"
#include "selection/node_pool.h"
#include "selection/tree_nodes.h"

namespace selection {

using exec::BPTR;
using exec::LONG;

constexpr std::size_t kVolumeEntrySize = 122;
constexpr std::size_t kMultiAssignDirSize = 12;

// Opens every volume's record in the BackupStream.
constexpr UWORD kVolumeMarker = 5555;

// Origin, offset 22.
constexpr UWORD kOriginLive = 32000;     // built by this program run
constexpr UWORD kOriginCatalog = 32001;  // read from a backup's catalog

// VolumeEntryType, offset 34. 0-4 are the DOS list's entry types.
constexpr LONG kVolumeDevice = 0;
constexpr LONG kVolumeAssign = 1;
constexpr LONG kVolumeVolume = 2;
constexpr LONG kVolumeLateAssign = 3;
constexpr LONG kVolumeNonBindingAssign = 4;
constexpr LONG kVolumePath = 100;
constexpr LONG kVolumeImage = 101;
constexpr LONG kVolumeVideoProject = 102;

// One further directory of a multi-directory assign (the first is the
// entry's ownLock and has no record). Both locks are the record's own: the
// first is duplicated while the DOS list is still locked, so a changed or
// removed assign cannot leave it dangling.
struct MultiAssignDir {
    MultiAssignDir* next = nullptr;
    BPTR lock = 0;      // the directory, duplicated from the assign list
    BPTR scanLock = 0;  // duplicated again when the entry is locked for scanning; 0 until then
    ULONG id = 0;       // stable non-zero id standing for the record
};

struct VolumeEntry {
    core::NamedNode head;               // ln_Name is the entry's name (owned); size is the native allocation
    UWORD origin = kOriginLive;         // kOrigin...
    UWORD recordLength = static_cast<UWORD>(kVolumeEntrySize);
    NodePoolBlock* poolFirst = nullptr;    // the tree's pool; null without a tree
    NodePoolBlock* poolCurrent = nullptr;  // its current block
    LONG type = kVolumeDevice;          // VolumeEntryType
    ULONG diskType = 0;                 // dol_DiskType; 0 for paths and projects
    char* companionName = nullptr;      // own memory (AllocVec): a volume's device, a device's volume
    ULONG diskState = 0;                // id_DiskState ...
    ULONG numBlocks = 0;                // image entries: number of blocks
    ULONG numBlocksUsed = 0;            // image entries: used blocks
    ULONG numSoftErrors = 0;
    ULONG bytesPerBlock = 0;            // image entries: block size
    BigSize capacity;                   // blocks x bytes per block
    BigSize used;                       // used blocks x bytes per block
    UWORD inUse = 0;                    // low 16 bits of id_InUse
    UWORD infoValid = 0;                // 1 when diskState..inUse hold Info data
    BPTR scanLock = 0;                  // owned: scan lock (backup list) or destination lock (restore list)
    DirNode* root = nullptr;            // root of the selection tree
    BPTR ownLock = 0;                   // origin 32000, owned: a duplicate of dol_Lock, or a path entry's lock
    char* destinationPath = nullptr;    // origin 32001, own memory (AllocVec): the destination text
    MultiAssignDir* multiAssign = nullptr;  // further directories of an assign, in the assign's order
    ULONG maxDepth = 0;                 // of the tree
    BigSize inputPosition;              // of the volume's record in the BackupStream
    BigSize outputPosition;
    ULONG id = 0;                       // stable non-zero id standing for the entry in records
    struct dos::DateStamp volumeDate;   // memory only: a volume's creation date, tells two disks of one name apart
    bool destinationMade = false;       // memory only: the run control made the destination for this restore
};

static_assert(std::is_standard_layout_v<VolumeEntry>, "a VolumeEntry is reached through its NamedNode head");

inline VolumeEntry* volume_entry_of(core::NamedNode* node) { return reinterpret_cast<VolumeEntry*>(node); }
inline const char* volume_entry_name(const VolumeEntry& entry) { return entry.head.node.ln_Name; }

// Offsets of the record's fields.
namespace volume_offset {
constexpr std::size_t kNameLength = 14, kNodeSize = 18, kOrigin = 22, kRecordLength = 24, kPoolFirst = 26,
                      kPoolCurrent = 30, kType = 34, kDiskType = 38, kCompanionName = 42, kDiskState = 46,
                      kNumBlocks = 50, kNumBlocksUsed = 54, kNumSoftErrors = 58, kBytesPerBlock = 62,
                      kCapacity = 66, kUsed = 74, kInUse = 82, kInfoValid = 84, kScanLock = 86, kRoot = 90,
                      kOwnLockOrDestination = 94, kMultiAssign = 98, kMaxDepth = 102, kInputPosition = 106,
                      kOutputPosition = 114;
}  // namespace volume_offset

// The 122-byte record. The list links and the name slot carry the entry's
// id; offset 18 is always 122, whatever the native allocation was.
void EncodeVolumeEntry(exec::BeWriter& out, const VolumeEntry& entry);

// The raw memory-only slots of a decoded record, for readers that test them.
struct VolumeSlots {
    ULONG succ = 0, pred = 0, name = 0, poolFirst = 0, poolCurrent = 0, companionName = 0, scanLock = 0, root = 0,
          ownLockOrDestination = 0, multiAssign = 0;
};

// The record's fields into *entry; every pointer and lock stays null, the
// name length goes to head.nameLength. False on overrun or when offset 18 or
// 24 is not 122; *entry may then be partly written.
bool DecodeVolumeEntry(exec::BeReader& in, VolumeEntry* entry, VolumeSlots* slots);

// The 12-byte form: next, lock and scan lock, each as the record's id when set.
void EncodeMultiAssignDir(exec::BeWriter& out, const MultiAssignDir& record);
struct MultiAssignSlots {
    ULONG next = 0, lock = 0, scanLock = 0;
};
bool DecodeMultiAssignDir(exec::BeReader& in, MultiAssignSlots* slots);

}  // namespace selection
