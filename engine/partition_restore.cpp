// The partition restore and compare: the set-up at the image's root header,
// the block records of the data item, the window cache and the end of the
// partition.
#include "engine/partition_restore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_list.h"
#include "core/partition_device.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "platform/dos/errors.h"
#include "selection/partition_analysis.h"

namespace engine {

namespace {

using core::PumpResult;
using core::TaskRequest;
using core::code_of;
using namespace writer;

constexpr LONG kFirst = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kIgnore = code_of(PumpResult::Ignore);
// Cannot clash with a real block: numbers must stay below a 32-bit block count, so the highest
// accepted one is 0xFFFFFFFE. FlushPartitionCache tests for this value before its range check.
constexpr ULONG kFlush = 0xFFFFFFFFu;
constexpr std::size_t kMaxDeviceName = 30;

// The state that the set-up, the item calls and the two cache functions share.
// partition_restore_begin fills it for one image, partition_item_begin resets the per-item part,
// and partition_restore_end puts it all back to defaults. One cache serves both directions, so at
// most one of compareWindow and restoreWindow is in use during an item.
struct PartitionRestore {
    selection::VolumeEntry* volume = nullptr;  // the image whose items arrive now, or null
    bool open = false;                  // the destination is open and its file system off
    bool compare = false;
    std::string device;                 // the destination's DOS device
    core::PartitionDevice record;
    selection::PartitionAnalysis analysis;
    ULONG window = 1;                   // blocks in the cache, at most the partition's
    std::vector<UBYTE> cache;
    std::vector<bool> touched;          // restore: the blocks of the window the backup gave
    std::int64_t compareWindow = -1;    // first block cached for a compare; -1 none
    std::int64_t restoreWindow = -1;    // first block cached for a restore; -1 none
    bool compareWindowLost = false;     // its read was given up: its blocks cannot be called equal
    bool restoreWindowUnread = false;   // the last window could not be read: only the given blocks are written
    bool windowWriteLost = false;       // a window's write was given up
    // The data item being taken.
    std::vector<UBYTE> blockRecord;     // u32 number + one block
    // Bytes of the current record gathered so far. Anything but 0 at the item's end means that the
    // data stopped in the middle of a record.
    ULONG fill = 0;
    std::int64_t lastBlock = -1;        // the number of the record before
    bool rejected = false;              // a record was refused
    // All ones matches no window, so the first window of an item is always reported.
    std::uint64_t windowShown = ~std::uint64_t{0};
};

PartitionRestore P;

// The backup stores numbers with the high byte first, whatever the host's order: bytes 00 00 01 02
// give 258.
ULONG be32(const UBYTE* at) { return ULONG{at[0]} << 24 | ULONG{at[1]} << 16 | ULONG{at[2]} << 8 | at[3]; }

// Byte offset on the device, not within the partition. The block number is 64 bits wide, so the
// product does not wrap at 4 GB. With a start of 11264 and blocks of 512 bytes, block 3 lies at
// 12800.
core::BigSize byte_position(std::uint64_t block)
{
    core::BigSize at;
    core::BigSizeSetUInt64(&at, P.analysis.start + block * P.analysis.blockSize);
    return at;
}

TaskArg device_text() { return reinterpret_cast<TaskArg>(P.device.c_str()); }

// Reads `blocks` blocks from `first` into the cache, with request 116
// (DeviceReadError) on failure. 1 read, 0 given up (Ignore), or negative.
LONG read_window(std::uint64_t first, ULONG blocks)
{
    for (;;) {
        const core::BigSize at = byte_position(first);
        LONG error = 0;
        if (core::ReadPartition64(&P.record, &at, P.cache.data(), blocks * P.analysis.blockSize, &error) != 0)
            return 1;
        // A negative answer ends the job and Ignore gives the window up. Other answers read again,
        // as does Cancel when cancel_question lets the job go on.
        const LONG answer = ask(TaskRequest::DeviceReadError, device_text(), static_cast<TaskArg>(first), error);
        if (answer < 0)
            return answer;
        if (answer == kIgnore)
            return 0;
        if (answer == kCancel)
            if (const LONG ended = cancel_question(); ended < 0)
                return ended;
    }
}

bool write_range(std::uint64_t first, const UBYTE* bytes, ULONG blocks, LONG* error)
{
    const core::BigSize at = byte_position(first);
    return core::WritePartition64(&P.record, &at, bytes, blocks * P.analysis.blockSize, error) != 0;
}

// The restore window onto the partition, with request 119 (DeviceWriteError)
// on failure. After an unread last window only the blocks the backup gave
// are written, so that nothing the partition held there is overwritten.
LONG write_window()
{
    const std::uint64_t first = static_cast<std::uint64_t>(P.restoreWindow);
    const ULONG bs = P.analysis.blockSize;
    for (;;) {
        LONG error = 0;
        bool written = true;
        if (!P.restoreWindowUnread) {
            written = write_range(first, P.cache.data(), P.window, &error);
        } else {
            // Blocks go out one at a time because the given ones need not be neighbours: with
            // touched = yes, no, yes, no, blocks first and first + 2 are written. The first
            // failure stops the loop, and a retry starts again from the window's first block.
            for (ULONG i = 0; i < P.window && written; ++i)
                if (P.touched[i])
                    written = write_range(first + i, P.cache.data() + std::uint64_t{i} * bs, 1, &error);
        }
        if (written)
            return 0;
        const LONG answer = ask(TaskRequest::DeviceWriteError, device_text(), static_cast<TaskArg>(first), error);
        if (answer < 0)
            return answer;
        if (answer == kIgnore) {
            // Giving up a window does not stop the restore. Later windows are still written, and
            // partition_item_finish reads this flag to mark the item as not written.
            P.windowWriteLost = true;
            return 0;
        }
        if (answer == kCancel)
            if (const LONG ended = cancel_question(); ended < 0)
                return ended;
    }
}

void note_window(selection::FileNode* item, std::uint64_t first)
{
    // Called for each accepted record, but a message goes out only when the window has moved.
    if (first == P.windowShown)
        return;
    P.windowShown = first;
    char text[300];
    std::snprintf(text, sizeof text, "%s [%llu]", item && item->name ? item->name : "",
                  static_cast<unsigned long long>(first));
    WriterSendProgress(nullptr, text);
}

// Marks the item at each refused record. The error list gets the first one only, with its block
// number and the partition's block count. If the error record cannot be allocated, the item's mark
// still stands.
void reject_record(selection::FileNode* item, ULONG number)
{
    item->status |= selection::kFileUnreadable;
    if (P.rejected)
        return;  // one record per item on the list: the rest are the same fault
    P.rejected = true;
    core::ErrorRecordPtr record = core::alloc_error_record(core::ErrorKind::PartitionBlock, P.device.c_str(), nullptr);
    if (!record)
        return;
    record->number = static_cast<LONG>(number);
    record->secondNumber = static_cast<LONG>(P.analysis.blockCount);
    core::AppendErrorRecord(std::move(record));
}

LONG take_record(selection::FileNode* item)
{
    const ULONG number = be32(P.blockRecord.data());
    const UBYTE* block = P.blockRecord.data() + 4;
    // lastBlock starts at -1, so block 0 is accepted first. After block 7, records for 7 or 5 are
    // refused and 8 is taken. A refused record leaves lastBlock as it was and returns 0, so the
    // rest of the item is still processed. The rising order also lets a restore window be written
    // out as soon as a block falls outside it.
    if (number >= P.analysis.blockCount || static_cast<std::int64_t>(number) <= P.lastBlock) {
        reject_record(item, number);
        return 0;
    }
    P.lastBlock = number;
    if (P.compare) {
        APTR cached = nullptr;
        if (const LONG result = LoadPartitionCacheBlock(&cached, number); result < 0)
            return result;
        note_window(item, static_cast<std::uint64_t>(P.compareWindow));
        // A block from a window that could not be read counts as different, since nothing shows
        // that it is equal. The flag is tested first, so the cache's leftover bytes are not
        // compared.
        if (P.compareWindowLost || !cached || std::memcmp(cached, block, P.analysis.blockSize) != 0) {
            item->status |= selection::kFileContentsDiffer;
            ++P.volume->numSoftErrors;
        }
        return 0;
    }
    // The cast is needed because const APTR makes the pointer constant, not the bytes behind it.
    // FlushPartitionCache only copies from the block.
    const LONG result = FlushPartitionCache(const_cast<UBYTE*>(block), number);
    note_window(item, static_cast<std::uint64_t>(std::max<std::int64_t>(P.restoreWindow, 0)));
    return result;
}

// Step 2 and on of the set-up; 1 open, 0 given up, negative ends the job.
LONG open_destination()
{
    // The geometry must match the saved one exactly, because the records name blocks by number:
    // another block size or count would put them in other places.
    const ULONG savedSize = P.volume->bytesPerBlock;
    const ULONG savedCount = P.volume->numBlocks;
    for (;;) {
        const bool usable = selection::ReadPartitionInfo(P.device.c_str(), &P.record, &P.analysis) != 0 &&
                            P.analysis.blockSize == savedSize && P.analysis.blockCount == savedCount &&
                            core::OpenPartitionDevice(&P.record) != 0;
        // A mounted block device or a read-only file is never written raw.
        const bool writable = usable && (P.compare || core::DiskProtectState(&P.record) == 0);
        if (usable && writable) {
            const ULONG bs = P.analysis.blockSize;
            const ULONG spb = std::max<ULONG>(P.record.sectorsPerBlock, 1);
            // One cylinder in blocks, rounded up, then held to 64 KB and to the partition's size.
            // With 1008 sectors per cylinder, 2 sectors per block and 1024-byte blocks, this gives
            // 504 blocks, or 516096 bytes, so the window becomes 64. Blocks larger than 64 KB
            // would give 0, which the clamp raises to 1.
            ULONG window = (P.record.sectorsPerCylinder + spb - 1) / spb;
            if (std::uint64_t{window} * bs > 65536)
                window = 65536 / bs;
            P.window = std::clamp<ULONG>(window, 1, P.analysis.blockCount);
            P.cache.assign(std::uint64_t{P.window} * bs + 10, 0);
            P.touched.assign(P.window, false);
            // Shows that the partition can be read before anything is written. In a restore, the
            // first four bytes of this block also go with the overwrite question, so the read must
            // come before it.
            const LONG read = read_window(0, 1);
            if (read < 0)
                return read;
            if (read == 0)
                return 0;
            if (!P.compare) {
                const LONG answer =
                    ask(TaskRequest::OverwritePartition, device_text(), static_cast<TaskArg>(be32(P.cache.data())));
                if (answer < 0)
                    return answer;
                if (answer != kFirst)
                    return 0;
            }
            return 1;
        }
        // Closed before the question, so that a retry looks the device up and opens it again from
        // the start.
        core::ClosePartitionDevice(&P.record);
        const LONG answer = ask(TaskRequest::PartitionNotFound, device_text());
        if (answer < 0)
            return answer;
        if (answer != kFirst)
            return 0;
    }
}

}  // namespace

LONG partition_restore_begin(selection::VolumeEntry* volume, bool compare)
{
    // Closes an image that is still open and clears its state, so nothing from it reaches the new
    // one.
    partition_restore_end();
    P.volume = volume;
    P.compare = compare;
    volume->numSoftErrors = 0;
    // Only a volume that comes from a catalog can name another destination. With none, or an empty
    // one, the image goes to the device that volume_entry_name gives.
    const char* destination = volume->origin == selection::kOriginCatalog ? volume->destinationPath : nullptr;
    const char* name = destination && *destination ? destination : selection::volume_entry_name(*volume);
    P.device = std::string(name ? name : "").substr(0, kMaxDeviceName);
    const LONG opened = open_destination();
    // The device can still be open here, when the first read was given up or the overwrite
    // refused. P.open stays false, so partition_item_data skips the image's data and
    // partition_item_finish counts its items as unreadable.
    if (opened <= 0) {
        core::ClosePartitionDevice(&P.record);
        P.cache.clear();
        return opened < 0 ? opened : 0;
    }
    // Done after the checks and the confirmation, so a refused destination keeps its file system
    // running.
    core::InhibitDosDevice(P.device.c_str(), dos::DOSTRUE);
    P.open = true;
    WriterSendProgress(nullptr, P.device.c_str());
    return 0;
}

void partition_restore_end()
{
    if (P.open) {
        // The device is closed before its file system comes back. The reset follows both calls,
        // because it clears the device name and the record that they use.
        core::ClosePartitionDevice(&P.record);
        core::InhibitDosDevice(P.device.c_str(), dos::DOSFALSE);
    }
    P = PartitionRestore{};
}

void partition_item_begin(selection::FileNode* item)
{
    // Forgets the cached windows without writing them. A window left by an item that was cut short
    // is dropped here and does not mix with the new item's blocks.
    P.compareWindow = -1;
    P.restoreWindow = -1;
    P.fill = 0;
    P.lastBlock = -1;
    P.rejected = false;
    P.windowWriteLost = false;
    P.windowShown = ~std::uint64_t{0};
    if (item->nodeType == selection::kNodeImageData && P.open)
        P.blockRecord.assign(std::uint64_t{P.analysis.blockSize} + 14, 0);
    item->status &= static_cast<UWORD>(~(selection::kFileContentsDiffer | selection::kFileUnreadable));
}

LONG partition_item_data(selection::FileNode* item, const UBYTE* data, ULONG length)
{
    if (!P.open || item->nodeType != selection::kNodeImageData)
        return 0;  // the bitmap, or a partition given up: only consumed
    const ULONG recordSize = P.analysis.blockSize + 4;
    while (length > 0) {
        // Records may be split anywhere between calls. With 512-byte blocks a record is 516 bytes:
        // a call with 1000 bytes completes one and keeps 484, and the next call's first 32 bytes
        // complete the second.
        const ULONG n = std::min(length, recordSize - P.fill);
        std::memcpy(P.blockRecord.data() + P.fill, data, n);
        P.fill += n;
        data += n;
        length -= n;
        if (P.fill == recordSize) {
            P.fill = 0;
            if (const LONG result = take_record(item); result < 0)
                return result;
        }
    }
    return 0;
}

LONG partition_item_finish(selection::FileNode* item, bool cutShort)
{
    const bool incomplete = count_of(item->size) == 0 && (item->status & selection::kFileBackupError);
    // These items are counted as unreadable without a flush, so blocks still in the cache do not
    // reach the partition.
    if (!P.open || cutShort || incomplete) {
        item->status |= selection::kFileUnreadable;
        ++W.counters.unreadable;
        return 0;
    }
    if (!P.compare) {
        // Writes the window still in the cache. It must come before the test below, since this
        // last write can itself set windowWriteLost. For an item that opened no window, such as
        // the bitmap, nothing is written.
        if (const LONG result = FlushPartitionCache(nullptr, kFlush); result < 0)
            return result;
        if (P.rejected || P.windowWriteLost || P.fill != 0) {
            // A lost write takes precedence over refused or incomplete records when both happened.
            item->status |= P.windowWriteLost ? selection::kFileNotWritten : selection::kFileUnreadable;
            ++W.counters.unreadable;
        } else {
            item->status |= selection::kFileRestored;
            ++W.counters.equal;
        }
        return 0;
    }
    item->status |= selection::kFileCompared;
    // Refused or incomplete records come before differences, so an item with both counts as
    // unreadable and not as different.
    if (P.rejected || P.fill != 0) {
        ++W.counters.unreadable;
    } else if (item->nodeType == selection::kNodeImageData && (item->status & selection::kFileContentsDiffer)) {
        ++W.counters.different;
    } else {
        ++W.counters.equal;
    }
    return 0;
}

LONG StartPartitionRestore(selection::VolumeEntry* volume) { return partition_restore_begin(volume, W.compareMode); }

// Gives a pointer into the cache, valid until the next window is read. A window that was given up
// also returns 0 and a pointer, so the caller must look at compareWindowLost. The window stays
// current, so its other blocks do not bring the question up again.
LONG LoadPartitionCacheBlock(APTR* block, ULONG number)
{
    *block = nullptr;
    if (!P.open || number >= P.analysis.blockCount)
        return kItemRefused;
    const ULONG count = P.analysis.blockCount;
    if (P.compareWindow < 0 || number < P.compareWindow || number >= P.compareWindow + P.window) {
        // The last window ends at the partition's last block.
        P.compareWindow = number + P.window >= count ? count - P.window : number;
        P.compareWindowLost = false;
        const LONG read = read_window(static_cast<std::uint64_t>(P.compareWindow), P.window);
        if (read < 0)
            return read;
        P.compareWindowLost = read == 0;
    }
    *block = P.cache.data() + std::uint64_t{number - static_cast<ULONG>(P.compareWindow)} * P.analysis.blockSize;
    return 0;
}

// Puts one block into the restore window, first writing out the old window if the block lies
// outside it; kFlush writes without adding a block. With a window of 22 on 1760 blocks, block 40
// opens 40 to 61, block 45 goes to index 5, and block 70 writes that window and opens 70 to 91.
// Blocks 62 to 69 are not touched on the partition.
LONG FlushPartitionCache(const APTR data, ULONG number)
{
    if (!P.open)
        return number == kFlush ? 0 : kItemRefused;
    const ULONG bs = P.analysis.blockSize;
    const ULONG count = P.analysis.blockCount;
    if (number != kFlush && number >= count)
        return kItemRefused;
    const bool inside = P.restoreWindow >= 0 && number != kFlush && number >= P.restoreWindow &&
                        number < P.restoreWindow + P.window;
    if (!inside) {
        if (P.restoreWindow >= 0)
            if (const LONG result = write_window(); result < 0)
                return result;
        // Must follow the write, which takes its bytes from here. Blocks of a window that the
        // backup does not give are written as zeros, except in the last window, which is first
        // read from the partition.
        std::fill(P.cache.begin(), P.cache.end(), UBYTE{0});
        std::fill(P.touched.begin(), P.touched.end(), false);
        P.restoreWindowUnread = false;
        if (number == kFlush) {
            // With no window current, a second flush writes nothing.
            P.restoreWindow = -1;
            return 0;
        }
        P.restoreWindow = number;
        if (number + P.window >= count) {
            // The last window overlaps blocks written before: what the partition holds there stays.
            P.restoreWindow = count - P.window;
            const LONG read = read_window(static_cast<std::uint64_t>(P.restoreWindow), P.window);
            if (read < 0)
                return read;
            // The block is still taken when this read is given up. write_window then writes the
            // touched blocks alone, because the rest of the cache does not hold what the partition
            // has.
            P.restoreWindowUnread = read == 0;
        }
    }
    const ULONG index = number - static_cast<ULONG>(P.restoreWindow);
    std::memcpy(P.cache.data() + std::uint64_t{index} * bs, data, bs);
    P.touched[index] = true;
    return 0;
}

}  // namespace engine
