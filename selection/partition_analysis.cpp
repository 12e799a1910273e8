// The partition list, the analysis of one partition, its bitmap walk and
// the image entry.
#include "selection/partition_analysis.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/message_catalog.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "selection/filter_recording.h"
#include "selection/node_pool.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/tree_nodes.h"
#include "selection/volume_list.h"

namespace selection {

namespace {

constexpr LONG kMessageLimit = 848;
constexpr LONG kMessageOk = 0;
constexpr ULONG kMinTableSize = 11;
constexpr ULONG kMaxTableSize = 256;
constexpr ULONG kDosTypeBits = 0x444F5300;
constexpr ULONG kMinAnalysedBlockSize = 512;  // smaller blocks have no room for the root's bitmap fields

// Builds the value byte by byte, so neither the host's byte order nor the buffer's alignment
// matters.
ULONG be32(const UBYTE* at)
{
    return ULONG{at[0]} << 24 | ULONG{at[1]} << 16 | ULONG{at[2]} << 8 | at[3];
}

std::string device_name_of(const dos::DosList* entry) { return dos::dos_entry_name(entry); }

bool listable(const dos::DosList* entry)
{
    // Startup values this small are not followed as pointers to a startup message.
    if (reinterpret_cast<std::uintptr_t>(dos::BADDR(entry->dol_Startup)) <= 0x100)
        return false;
    const auto* startup = static_cast<const dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
    if (!startup->fssm_Device || !startup->fssm_Environ)
        return false;
    const auto* envec = static_cast<const dos::DosEnvec*>(dos::BADDR(startup->fssm_Environ));
    // The table size is checked before the other fields because it tells how many of them the
    // environment really holds.
    if (envec->de_TableSize < kMinTableSize || envec->de_TableSize > kMaxTableSize)
        return false;
    if (envec->de_SizeBlock == 0 || envec->de_Surfaces == 0 || envec->de_BlocksPerTrack == 0 ||
        envec->de_SectorPerBlock == 0 || envec->de_HighCyl < envec->de_LowCyl)
        return false;
    return device_name_of(entry) != "IXPIPE";
}

// Sum of all longs of a block; 0 for a good bitmap block.
ULONG block_sum(const UBYTE* block, ULONG size)
{
    // The sum is meant to wrap at 32 bits: the longs 0x00000005 and 0xFFFFFFFB add up to 0.
    ULONG sum = 0;
    for (ULONG i = 0; i + 4 <= size; i += 4)
        sum += be32(block + i);
    return sum;
}

bool read_block(core::PartitionDevice* record, const PartitionAnalysis& analysis, ULONG block, UBYTE* buffer)
{
    core::BigSize at;
    // Block numbers count from the start of the partition. The product is taken in 64 bits, since
    // block 5,000,000 of 1,024 bytes already lies 5,120,000,000 bytes in.
    core::BigSizeSetUInt64(&at, analysis.start + std::uint64_t{block} * analysis.blockSize);
    LONG error = 0;
    return core::ReadPartition64(record, &at, buffer, analysis.blockSize, &error) != dos::DOSFALSE;
}

// Frees a half-built entry's tree and the entry.
void discard(VolumeEntry* entry)
{
    if (entry)
        free_volume_entry(entry);
}

// The copy lives as long as the pool and is not freed by itself. Null means out of memory or a
// text too long for one pool block.
char* pool_copy(NodePoolBlock** pool, const std::string& text)
{
    auto* copy = static_cast<char*>(NodePoolAlloc(pool, static_cast<ULONG>(text.size() + 1)));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Takes a selected file node from the entry's pool, links it behind after, or as the root's first
// file when after is null, and adds it to the root's totals. On null the totals are unchanged, and
// what was already taken from the pool goes when the caller discards the entry.
FileNode* add_item(VolumeEntry* entry, DirNode* root, FileNode* after, WORD type, const char* name,
                   const BigSize& size)
{
    FileNode* file = node_pool_new<FileNode>(&entry->poolCurrent);
    if (!file)
        return nullptr;
    file->nodeType = type;
    file->parent = root;
    file->name = pool_copy(&entry->poolCurrent, name);
    if (!file->name)
        return nullptr;
    // The stored size includes the NUL.
    file->nameSize = static_cast<UBYTE>(std::strlen(name) + 1);
    file->size = size;
    file->status = kFileSelected;
    file->id = next_node_id();
    if (after)
        after->next = file;
    else
        root->firstFile = file;
    // The item lies directly in the root, so the root's own and whole-tree figures grow by the
    // same amount, both for all files and for the selected ones.
    root->fileCount += 1;
    root->treeFileCount += 1;
    root->selectedFiles += 1;
    root->selectedTreeFiles += 1;
    core::BigSizeAdd(&root->fileBytes, &root->fileBytes, &size);
    core::BigSizeAdd(&root->treeBytes, &root->treeBytes, &size);
    core::BigSizeAdd(&root->selectedFileBytes, &root->selectedFileBytes, &size);
    core::BigSizeAdd(&root->selectedTreeBytes, &root->selectedTreeBytes, &size);
    return file;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// Counts the bitmap with the file system switched off, the root read again
// after that; the state falls to invalid when any step fails.
void count_used_blocks(const char* device, PartitionAnalysis* analysis, ULONG* used)
{
    // Once this succeeds, every path must reach the matching call at the end, or the file system
    // would stay switched off. That is why the failures below set the state instead of returning.
    const bool inhibited = core::InhibitDosDevice(device, dos::DOSTRUE) != dos::DOSFALSE;
    if (!inhibited) {
        analysis->bitmapState = kBitmapInvalid;
        return;
    }
    core::PartitionDevice record;
    PartitionAnalysis again;
    // The file system may have written between the first analysis and the inhibit. If the block
    // count or size differs now, the bitmap size and block count already held by the caller no
    // longer fit, so the count is given up.
    if (ReadPartitionInfo(device, &record, &again) == dos::DOSFALSE || again.bitmapState != kBitmapValid ||
        again.blockCount != analysis->blockCount || again.blockSize != analysis->blockSize) {
        analysis->bitmapState = kBitmapInvalid;
    } else if (core::OpenPartitionDevice(&record) == dos::DOSFALSE) {
        analysis->bitmapState = kBitmapInvalid;
    } else {
        std::vector<UBYTE> bitmap;
        // A failed walk can leave 0 in used; AddImageEntry then puts the full block count back.
        if (!ReadUsedBlockBitmap(&record, again, &bitmap, used))
            analysis->bitmapState = kBitmapInvalid;
        core::ClosePartitionDevice(&record);
    }
    core::InhibitDosDevice(device, dos::DOSFALSE);
}

}  // namespace

std::vector<PartitionListEntry> BuildPartitionList()
{
    std::vector<PartitionListEntry> list;
    const ULONG flags = dos::LDF_DEVICES | dos::LDF_VOLUMES | dos::LDF_READ;
    // The list stays locked for the whole scan because the inner loop walks the volumes from the
    // same first entry; the names are copied into strings before the unlock.
    dos::DosList* first = dos::LockDosList(flags);
    for (dos::DosList* entry = dos::NextDosEntry(first, dos::LDF_DEVICES); entry;
         entry = dos::NextDosEntry(entry, dos::LDF_DEVICES)) {
        if (!listable(entry))
            continue;
        PartitionListEntry item;
        item.deviceName = device_name_of(entry);
        item.label = item.deviceName;
        // A device belongs to the volume with the same handler task. Devices without a task skip
        // the search, as a null task would match a volume that has none either. Without a match
        // the label stays the bare device name.
        for (dos::DosList* volume = dos::NextDosEntry(first, dos::LDF_VOLUMES); volume && entry->dol_Task;
             volume = dos::NextDosEntry(volume, dos::LDF_VOLUMES)) {
            if (volume->dol_Task == entry->dol_Task) {
                item.label = item.deviceName + " (" + dos::dos_entry_name(volume) + ")";
                break;
            }
        }
        list.push_back(std::move(item));
    }
    dos::UnLockDosList(flags);
    return list;
}

ULONG bitmap_byte_count(ULONG blockSize, ULONG blockCount, ULONG reserved)
{
    // Below 8 bytes a block has no long left for bits, and the divisor below would not be a usable
    // count.
    if (blockSize < 8 || blockCount <= reserved)
        return 0;
    // The first long of a bitmap block is its checksum and the others hold 32 bits each, so a
    // 512-byte block covers 127 x 32 = 4,064 blocks. With 10,000 blocks and 2 reserved, 9,998 bits
    // need 3 bitmap blocks, or 1,536 bytes.
    const std::uint64_t bitsPerBlock = (std::uint64_t{blockSize} / 4 - 1) * 32;
    const std::uint64_t blocks = (blockCount - reserved + bitsPerBlock - 1) / bitsPerBlock;
    return static_cast<ULONG>(std::min<std::uint64_t>(blocks * blockSize, 0xFFFFFFFFu));
}

// Fills record and analysis from the device's geometry, then opens the partition to read its first
// sector and, for a DOS type, its root block. True says only that the geometry was usable and the
// first sector readable; whether used blocks can be told from free ones is left to bitmapState.
// The device is closed again on return, so a caller that wants to read on must open it, as
// count_used_blocks does.
BOOL ReadPartitionInfo(const char* device, core::PartitionDevice* record, PartitionAnalysis* analysis)
{
    *analysis = PartitionAnalysis{};
    core::ClosePartitionDevice(record);
    if (core::GetDosDeviceGeometry(device, record) == dos::DOSFALSE || record->deviceName[0] == '\0' ||
        record->bytesPerSector == 0)
        return dos::DOSFALSE;
    // Sectors per block 0 has no block size; a block count past 32 bits has
    // no block numbers: neither partition can be imaged.
    const std::uint64_t blockSize = std::uint64_t{record->bytesPerSector} * record->sectorsPerBlock;
    // Both end cylinders count: 2 to 81 makes 80. The 64-bit type keeps a full 32-bit range from
    // wrapping to 0.
    const std::uint64_t cylinders =
        record->highCylinder >= record->lowCylinder ? std::uint64_t{record->highCylinder} - record->lowCylinder + 1 : 0;
    // This must come before the division by sectorsPerBlock below. Sizes that are no multiple of 4
    // are refused because blocks are read as longs.
    if (record->sectorsPerBlock == 0 || blockSize > kMaxPartitionBlockSize || blockSize % 4 != 0 || cylinders == 0)
        return dos::DOSFALSE;
    // With 22 sectors per cylinder, 80 cylinders and 1 sector per block this gives 1,760 blocks.
    const std::uint64_t blockCount =
        std::uint64_t{record->sectorsPerCylinder} * cylinders / record->sectorsPerBlock;
    if (blockCount == 0 || blockCount > 0xFFFFFFFFu)
        return dos::DOSFALSE;
    analysis->blockSize = static_cast<ULONG>(blockSize);
    analysis->blockCount = static_cast<ULONG>(blockCount);
    // The root lies in the middle of the partition: 1,760 blocks with 2 reserved give (1,760 + 2 -
    // 1) / 2 = 880.
    analysis->rootBlock = static_cast<ULONG>((blockCount + record->reserved - 1) / 2);
    analysis->start = core::partition_start(*record);
    if (core::OpenPartitionDevice(record) == dos::DOSFALSE)
        return dos::DOSFALSE;

    // The buffer takes first a sector and then a block, and either may be the larger one.
    std::vector<UBYTE> buffer(std::max<std::uint64_t>(blockSize, record->bytesPerSector) + 10);
    BOOL result = dos::DOSTRUE;
    core::BigSize at;
    core::BigSizeSetUInt64(&at, analysis->start);
    LONG error = 0;
    const bool typed = core::ReadPartition64(record, &at, buffer.data(), record->bytesPerSector, &error) != dos::DOSFALSE;
    if (!typed) {
        result = dos::DOSFALSE;
    } else {
        analysis->dosType = be32(buffer.data());
        // Tests that all these bits are set, whatever the last byte is: 0x444F5303 passes,
        // 0x50465300 does not. For other types the bitmap state keeps its initial value.
        if ((analysis->dosType & kDosTypeBits) == kDosTypeBits) {
            // A large reserved count can push the computed root past the end: 10 blocks with 20
            // reserved give block 14.
            const bool rootInside = analysis->rootBlock < analysis->blockCount;
            if (!rootInside || !read_block(record, *analysis, analysis->rootBlock, buffer.data())) {
                analysis->bitmapState = kBitmapRootUnreadable;
            } else {
                analysis->bitmapState = kBitmapInvalid;
                const ULONG bs = analysis->blockSize;
                // Besides the two type longs, the long 200 bytes before the block's end must be
                // all ones, the root's mark for a valid bitmap. In a 512-byte block that is long
                // 78, just before the bitmap pointers.
                if (bs >= kMinAnalysedBlockSize && be32(buffer.data()) == kRootTypeHeader &&
                    be32(buffer.data() + bs - 4) == kRootSecondaryType && be32(buffer.data() + bs - 200) == 0xFFFFFFFFu) {
                    analysis->bitmapState = kBitmapValid;
                    analysis->usedBlocksDefault = 1;
                    analysis->bitmapBytes = bitmap_byte_count(bs, analysis->blockCount, record->reserved);
                }
            }
        }
    }
    core::ClosePartitionDevice(record);
    return result;
}

// Collects the bitmap blocks in partition order and counts the used blocks, following the pointers
// in the root and then its chain of extension blocks. The record must be open and belong to the
// analysis. On false, used is 0 and bitmap may hold the pages read so far, so neither may be
// relied on.
bool ReadUsedBlockBitmap(core::PartitionDevice* record, const PartitionAnalysis& analysis, std::vector<UBYTE>* bitmap,
                         ULONG* used)
{
    bitmap->clear();
    *used = 0;
    const ULONG bs = analysis.blockSize;
    const ULONG count = analysis.blockCount;
    const ULONG reserved = record->reserved;
    if (bs < kMinAnalysedBlockSize || reserved > count || analysis.rootBlock >= count)
        return false;
    const ULONG longs = bs / 4;
    const ULONG slots = bitmap_byte_count(bs, count, reserved) / bs;  // the bitmap blocks the partition needs
    // Extension blocks: enough for the slots beyond the root's 25, no more.
    const ULONG extensionsNeeded = slots > kBitmapPages ? (slots - kBitmapPages + (longs - 2)) / (longs - 1) : 0;
    bitmap->reserve(std::uint64_t{slots} * bs);
    std::vector<UBYTE> block(bs);
    std::vector<UBYTE> page(bs);
    std::unordered_set<ULONG> visited;
    // The bitmap does not describe the reserved blocks, so they count as used from the start. From
    // here b is the block that the next bit stands for.
    ULONG counted = reserved;
    ULONG b = reserved;
    ULONG follow = analysis.rootBlock;
    bool isRoot = true;
    ULONG extensions = 0;
    const auto inside = [&](ULONG pointer) { return pointer >= reserved && pointer < count; };
    while (follow != 0 && b < count) {
        // A chain that leads back to a block already followed would otherwise go round in circles.
        if (!inside(follow) || !visited.insert(follow).second)
            return false;
        if (!isRoot && ++extensions > extensionsNeeded)
            return false;
        if (!read_block(record, analysis, follow, block.data()))
            return false;
        // With 512-byte blocks the root's pointers are longs 79 to 103 and its link is long 104;
        // an extension uses longs 0 to 126 and links through long 127.
        const ULONG first = isRoot ? longs - 49 : 0;
        const ULONG last = isRoot ? longs - 25 : longs - 2;  // inclusive
        for (ULONG i = first; i <= last && b < count; ++i) {
            const ULONG pointer = be32(block.data() + 4 * i);
            // A null pointer ends this block's list only; the chain may still go on.
            if (pointer == 0)
                break;
            // The slot limit keeps a damaged pointer list from growing the bitmap beyond what the
            // partition needs.
            if (!inside(pointer) || bitmap->size() / bs >= slots)
                return false;
            if (!read_block(record, analysis, pointer, page.data()) || block_sum(page.data(), bs) != 0)
                return false;
            bitmap->insert(bitmap->end(), page.begin(), page.end());
            // Long 0 is skipped as the checksum. A set bit means free, so clear bits are counted,
            // lowest bit first. The test on b ignores the spare bits behind the partition's last
            // block.
            for (ULONG l = 1; l < longs && b < count; ++l) {
                const ULONG bits = be32(page.data() + 4 * l);
                for (ULONG bit = 0; bit < 32 && b < count; ++bit, ++b)
                    if (!(bits & (1u << bit)))
                        ++counted;
            }
        }
        follow = be32(block.data() + 4 * (isRoot ? longs - 24 : longs - 1));
        isRoot = false;
    }
    if (b < count)
        return false;  // the bitmap ends before the partition: it cannot say which blocks are free
    *used = counted;
    return true;
}

// Looks up one block in the pages gathered by ReadUsedBlockBitmap. Whatever the bitmap does not
// cover, be it a reserved block or one behind its end, is reported as used, so it is not taken for
// free.
bool bitmap_block_used(const std::vector<UBYTE>& bitmap, const PartitionAnalysis& analysis, ULONG reserved, ULONG block)
{
    if (block < reserved)
        return true;
    const ULONG bs = analysis.blockSize;
    if (bs < 8)
        return true;
    const std::uint64_t index = block - reserved;
    const std::uint64_t bitsPerBlock = (std::uint64_t{bs} / 4 - 1) * 32;
    // With 512-byte blocks and 2 reserved, block 4,100 has index 4,098: page 1, bit 34 within it.
    // That is byte 512 + 4 x 2 = 520 and bit 2 of the long there.
    const std::uint64_t page = index / bitsPerBlock;
    const std::uint64_t within = index % bitsPerBlock;
    const std::uint64_t offset = page * bs + 4 * (1 + within / 32);
    if (offset + 4 > bitmap.size())
        return true;
    return !(be32(bitmap.data() + offset) & (1u << (within % 32)));
}

const char* file_system_name(ULONG dosType)
{
    switch (dosType) {
    case 0x444F5300: return "OFS";
    case 0x444F5301: return "FFS";
    case 0x444F5302: return "OFS intern.";
    case 0x444F5303: return "FFS intern.";
    case 0x444F5304: return "OFS Dircache";
    case 0x444F5305: return "FFS Dircache";
    case 0x50465300: return "PFS";
    case 0x53465300: return "SFS";
    case 0x6D754653: return "MultiuserFS";
    default: return core::GetString(897);
    }
}

// Builds a volume entry for a partition image: a root directory with one item for the data and, if
// only used blocks are taken, one for the bitmap before it. Null is returned when the partition
// cannot be analysed, memory runs out or the selection limit is passed, and a half-built entry is
// discarded first. The entry is not linked into any list here; that is left to the caller.
VolumeEntry* AddImageEntry(const char* device, BOOL usedBlocksOnly, const core::IndexedList* totalsOf,
                           const VolumeEntry* replacing)
{
    if (!device)
        return nullptr;
    core::PartitionDevice record;
    PartitionAnalysis analysis;
    if (ReadPartitionInfo(device, &record, &analysis) == dos::DOSFALSE || analysis.blockCount == 0 ||
        analysis.blockSize == 0)
        return nullptr;
    // The entry name carries no colon and the root's name gets one back: DH0: gives the entry DH0
    // and the root DH0:.
    std::string name(device);
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    VolumeEntry* entry = alloc_volume_entry(name);
    if (!entry)
        return nullptr;
    // Marking the bitmap invalid is how a full image is asked for: the count, the bitmap item and
    // the keyword in the filter line all depend on this state.
    if (!usedBlocksOnly)
        analysis.bitmapState = kBitmapInvalid;
    ULONG used = analysis.blockCount;
    if (analysis.bitmapState == kBitmapValid)
        count_used_blocks(device, &analysis, &used);
    // Tested again instead of using an else, because count_used_blocks may just have lowered the
    // state; the image then falls back to all blocks.
    if (analysis.bitmapState != kBitmapValid)
        used = analysis.blockCount;

    entry->type = kVolumeImage;
    entry->diskType = analysis.dosType;
    entry->diskState = static_cast<ULONG>(analysis.bitmapState);
    entry->numBlocks = analysis.blockCount;
    entry->numBlocksUsed = used;
    entry->numSoftErrors = 0;
    entry->bytesPerBlock = analysis.blockSize;
    entry->capacity = big(std::uint64_t{analysis.blockSize} * analysis.blockCount);
    entry->used = big(std::uint64_t{analysis.blockSize} * used);
    entry->inUse = analysis.bitmapState == kBitmapValid ? 1 : 0;

    // Asking for 0 bytes opens the first block, so that it can be remembered before later
    // allocations move the cursor on. The chain can be freed completely only from that block.
    NodePoolAlloc(&entry->poolCurrent, 0);
    entry->poolFirst = entry->poolCurrent;
    DirNode* root = entry->poolCurrent ? node_pool_new<DirNode>(&entry->poolCurrent) : nullptr;
    if (!root) {
        discard(entry);
        return nullptr;
    }
    root->nodeType = kNodeRoot;
    root->rootKind = kRootVolume;
    root->flags = kDirMarked;
    root->id = next_node_id();
    const std::string rootName = name + ":";
    root->name = pool_copy(&entry->poolCurrent, rootName);
    root->nameSize = static_cast<UWORD>(rootName.size() + 1);
    entry->root = root;
    FileNode* bitmapItem = nullptr;
    bool built = root->name != nullptr;
    if (built && analysis.bitmapState == kBitmapValid) {
        bitmapItem = add_item(entry, root, nullptr, kNodeImageBitmap, kImageBitmapName, big(analysis.bitmapBytes));
        built = bitmapItem != nullptr;
    }
    // Each block takes 4 bytes more than its size: 1,000 used blocks of 512 bytes make 516,000
    // bytes.
    if (built)
        built = add_item(entry, root, bitmapItem, kNodeImageData, kImageDataName,
                         big(std::uint64_t{analysis.blockSize + 4} * used)) != nullptr;
    if (!built) {
        discard(entry);
        return nullptr;
    }

    // The size limit of the selection engine, without the entry this one replaces.
    SelectionTotals totals = sum_selection_totals(totalsOf);
    // A selected entry that is about to be replaced is still part of the totals and would count
    // beside its successor.
    if (replacing && totalsOf && entry_is_selected(*replacing) && replacing->root)
        core::BigSizeSub(&totals.bytes, &totals.bytes, &replacing->root->selectedTreeBytes);
    // The new entry's share is known only now that its items have been added to the root.
    BigSize kilobytesBefore = totals.bytes, kilobytesHere = root->selectedTreeBytes;
    core::BigSizeDivInt(&kilobytesBefore, &kilobytesBefore, 1024);
    core::BigSizeDivInt(&kilobytesHere, &kilobytesHere, 1024);
    std::uint64_t before = 0, here = 0;
    core::BigSizeToUInt64(&kilobytesBefore, &before);
    core::BigSizeToUInt64(&kilobytesHere, &here);
    if (before + here > kSelectionLimitKilobytes) {
        ShowRequester(kKindLimitReached, nullptr, kRequesterTitle, core::GetString(kMessageLimit),
                      core::GetString(kMessageOk));
        discard(entry);
        return nullptr;
    }

    // Recorded after the last point of failure, so a refused image leaves no line. The keyword
    // follows the state reached, not the request: an image that fell back to all blocks is
    // recorded as a full one.
    std::string line = "\n\nIMAGE \"" + std::string(device) + "\"";
    if (analysis.bitmapState == kBitmapValid)
        line += " USEDBLOCKSONLY";
    line += "\n";
    WriteFilterRecordLine(line.c_str());
    return entry;
}

}  // namespace selection
