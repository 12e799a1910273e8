// Partition analysis: which DOS devices can be imaged, one partition's
// geometry in file-system blocks, its DOS type and root block, the state of
// its block bitmap, the count of blocks in use, and the image entry (a
// VolumeEntry of type 101 with the items "Image Bitmap" and "Image Data")
// that puts a partition into the backup volume list.
//
// Everything read from a partition is outside input: every pointer of the
// root and the bitmap chain is range-checked, the walk is bounded, and a
// bitmap that is damaged in any way makes the whole partition count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/indexed_list.h"
#include "core/partition_device.h"
#include "platform/exec/types.h"
#include "selection/volume_entry.h"

namespace selection {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

// BitmapState.
constexpr LONG kBitmapValid = -1;
constexpr LONG kBitmapInvalid = 0;       // no valid root, or its bitmap flag is not set
constexpr LONG kBitmapNotSupported = 1;  // the first sector carries no DOS type
constexpr LONG kBitmapRootUnreadable = 2;

constexpr ULONG kUnknownDosType = 0x3F3F3F3F;  // "????"
constexpr ULONG kMaxPartitionBlockSize = 1u << 20;  // bytes; larger blocks are refused

// The AmigaDOS root block.
constexpr ULONG kRootTypeHeader = 2;  // T_HEADER, long 0
constexpr ULONG kRootSecondaryType = 1;  // ST_ROOT, the last long
constexpr ULONG kBitmapPages = 25;    // bm_pages pointers of the root

constexpr const char* kImageBitmapName = "Image Bitmap";
constexpr const char* kImageDataName = "Image Data";

// What one analysis found; a value per call, never shared between processes.
struct PartitionAnalysis {
    ULONG dosType = kUnknownDosType;  // first long of the first sector
    LONG bitmapState = kBitmapNotSupported;
    UWORD usedBlocksDefault = 0;      // 1 when a valid bitmap was found
    ULONG blockSize = 0;              // bytes per sector x sectors per block
    ULONG blockCount = 0;
    ULONG rootBlock = 0;              // (block count + reserved - 1) / 2
    ULONG bitmapBytes = 0;            // 0 unless valid: the bitmap blocks' bytes
    std::uint64_t start = 0;          // byte position of block 0 on the exec device
};

// An entry of the image window's list.
struct PartitionListEntry {
    std::string label;       // "%s (%s)": device and mounted volume, or the device alone
    std::string deviceName;  // without colon
};

// The DOS-list devices that can be imaged, in list order. A device passes
// when it has a start-up message with an exec device and an environment of
// 11 to 256 entries, a non-zero sector size, surfaces, sectors per track and
// sectors per block, a high cylinder not below the low one, and is not IXPIPE.
std::vector<PartitionListEntry> BuildPartitionList();

// Fills record and analysis for the DOS device. TRUE when the device opened
// and every read it tried succeeded, and also when the root block could not
// be read (state 2: the whole partition is saved). FALSE for an unknown
// device, a zero sector size or sectors per block, a geometry too large for
// 32-bit block numbers, a device that does not open or a failed first read.
// Leaves the device closed.
BOOL ReadPartitionInfo(const char* device, core::PartitionDevice* record, PartitionAnalysis* analysis);

// Reads the bitmap of an open partition. True with every bitmap block read,
// in the order found, in *bitmap and the blocks in use (reserved included)
// in *used; false for a failed read, a bad checksum, a pointer outside the
// partition, a chain that loops or runs longer than the partition needs, or
// a bitmap that ends before the partition does.
bool ReadUsedBlockBitmap(core::PartitionDevice* record, const PartitionAnalysis& analysis,
                         std::vector<UBYTE>* bitmap, ULONG* used);

// Whether the bitmap marks block n in use (bit clear). Reserved blocks are
// always in use; a block the bitmap does not reach counts as in use.
bool bitmap_block_used(const std::vector<UBYTE>& bitmap, const PartitionAnalysis& analysis, ULONG reserved,
                       ULONG block);

// The partition's bitmap bytes when its bitmap is valid: the bytes of every
// bitmap block it needs, each with its checksum long.
ULONG bitmap_byte_count(ULONG blockSize, ULONG blockCount, ULONG reserved);

// The file-system text of a DOS type, "unknown" for others.
const char* file_system_name(ULONG dosType);

// Builds the image entry (not put in any list). Null for a null name, a
// partition that cannot be analysed, out of memory, or when the entry would
// take the selection of `totalsOf` past the size limit (the limit's
// requester is shown); `replacing` is an entry of that list the new one
// will replace, left out of the sum. Records the IMAGE filter line.
VolumeEntry* AddImageEntry(const char* device, BOOL usedBlocksOnly, const core::IndexedList* totalsOf = nullptr,
                           const VolumeEntry* replacing = nullptr);

}  // namespace selection
