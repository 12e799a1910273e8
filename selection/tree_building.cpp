/*
 * Takes the locks a volume-list entry is read through and builds its directory tree in a node pool
 * that the entry keeps. LockVolumeForScan has to come first, because BuildSelectionTree passes the
 * entry's scanLock on to the scanner. A plain entry becomes one scanned tree; an assign with
 * further directories becomes a synthetic root over several. The steps share ScanPoolCursor,
 * CurrentRoot, Scanner and ScanningFlag, so only one tree can be under construction at a time, and
 * the results are copied from there into the entry.
 */
#include "selection/tree_building.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "selection/filter_quoting.h"
#include "selection/filter_recording.h"
#include "selection/node_pool.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"

namespace selection {

namespace {

constexpr LONG kMsgOk = 0;
constexpr LONG kMsgCannotScan = 83;
constexpr std::size_t kDeviceNameLimit = 399;  // characters of the entry's name used for its device name
constexpr LONG kMultiTitleLength = 35;
constexpr LONG kTitleLength = 40;

// Nodes and names live in the pool, so freeing it ends the whole tree at once. The null root makes
// a later BuildSelectionTree scan afresh.
void drop_tree(VolumeEntry* entry)
{
    FreeNodePool(entry->poolFirst);
    entry->poolFirst = nullptr;
    entry->poolCurrent = nullptr;
    entry->root = nullptr;
}

// Clearing scanLock matters as much as the unlock: LockVolumeForScan takes a non-zero one as a
// sign that the entry is already locked.
void unlock_scan_locks(VolumeEntry* entry)
{
    for (MultiAssignDir* record = entry->multiAssign; record; record = record->next) {
        dos::UnLock(record->scanLock);
        record->scanLock = 0;
    }
    dos::UnLock(entry->scanLock);
    entry->scanLock = 0;
}

// The copy comes from the tree's own pool and so lives as long as the tree; null means memory ran
// out.
char* pool_text(const std::string& text)
{
    auto* copy = static_cast<char*>(NodePoolAlloc(&ScanPoolCursor, static_cast<ULONG>(text.size() + 1)));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool name_node(DirNode* node, const std::string& name)
{
    // nameSize has 16 bits and counts the NUL: 65534 characters give 65535 and pass, one more is
    // refused instead of wrapping to 0.
    if (name.size() + 1 > 0xFFFF)
        return false;
    node->name = pool_text(name);
    node->nameSize = static_cast<UWORD>(name.size() + 1);
    return node->name != nullptr;
}

// A directory the scan starts at is in no listing of its parent: its own
// protection, date and owner come from the lock, so that a restore can give
// them back to the directory it makes for it.
void take_own_metadata(DirNode* dir, BPTR lock)
{
    dos::FileInfoBlock fib;
    if (!lock || !dos::Examine(lock, &fib))
        return;
    dir->protection = static_cast<ULONG>(fib.fib_Protection);
    dir->date = fib.fib_Date;
    dir->ownerUid = fib.fib_OwnerUID;
    dir->ownerGid = fib.fib_OwnerGID;
}

void add_to_root(DirNode* root, const DirNode* dir)
{
    // The directory counts itself as well as those below it: one with 3 directories under it adds
    // 4 here but only 1 to dirCount. The root's fileCount stays 0, as it holds no files itself.
    root->treeDirCount += 1 + dir->treeDirCount;
    root->dirCount += 1;
    root->treeFileCount += dir->treeFileCount;
    core::BigSizeAdd(&root->treeBytes, &root->treeBytes, &dir->treeBytes);
}

// A multi-directory assign: a synthetic root with one child per directory,
// named by its full path and kept in the assign's order.
LONG scan_multi_assign(VolumeEntry* entry, exec::APTR window)
{
    DirNode* root = node_pool_new<DirNode>(&ScanPoolCursor);
    if (!root)
        return 0;
    // A node starts with id 0, which in a record stands for no node, so the synthetic root needs
    // one of its own.
    root->id = next_node_id();
    CurrentRoot = root;
    root->rootKind = kRootMultiAssign;
    root->nodeType = kNodeRoot;
    root->flags = kDirCollapsed;
    reset_scan_counters();
    Scanner.maxDepth = 1;
    ScanningFlag = 1;

    // The entry's own lock is the first directory and the records follow in list order; with two
    // records the titles below run from [0] to [2].
    std::vector<BPTR> locks{entry->scanLock};
    for (const MultiAssignDir* record = entry->multiAssign; record; record = record->next)
        locks.push_back(record->scanLock);
    const std::string shortName = core::AbbreviatePath(volume_entry_name(*entry), kMultiTitleLength);
    // tail points at the link to fill next, so a directory is appended without walking the list.
    DirNode** tail = &root->firstChild;
    for (std::size_t number = 0; number < locks.size(); ++number) {
        char title[64];
        std::snprintf(title, sizeof title, "%s [%d]", shortName.c_str(), static_cast<int>(number));
        Scanner.title = title;
        if (!OpenScanProgress(window))
            return 0;
        DirNode* dir = ScanDirectory(window, locks[number], 1, 1);
        RemoveScanProgressGadget(window);
        if (!dir)
            return 0;
        dir->rootKind = kRootAssignOrPath;
        take_own_metadata(dir, locks[number]);
        dir->parent = root;
        dir->nodeType = kNodeRoot;
        add_to_root(root, dir);
        ++Scanner.scannedDirectories;
        char path[kAssignDirNameSize];
        // A child is linked only once it has its name. A path that does not fit the buffer ends
        // the whole scan, and the nodes made so far stay in the pool for the caller to free.
        if (!dos::NameFromLock(locks[number], path, static_cast<LONG>(sizeof path)) || !name_node(dir, path))
            return 0;
        *tail = dir;
        tail = &dir->nextSibling;
        EraseScanProgress(window);
    }
    return 1;
}

LONG scan_single(VolumeEntry* entry, exec::APTR window)
{
    reset_scan_counters();
    Scanner.title = core::AbbreviatePath(volume_entry_name(*entry), kTitleLength);
    ScanningFlag = 1;
    if (!OpenScanProgress(window))
        return 0;
    DirNode* root = ScanDirectory(window, entry->scanLock, 0, 1);
    CurrentRoot = root;
    if (!root) {
        RemoveScanProgressGadget(window);
        return 0;
    }
    root->nodeType = kNodeRoot;
    // Or-ed in, so that flags the scan has set on the root survive.
    root->flags |= kDirCollapsed;
    take_own_metadata(root, entry->scanLock);
    RemoveScanProgressGadget(window);
    root->rootKind = entry->type == kVolumeAssign || entry->type == kVolumePath ? kRootAssignOrPath : kRootVolume;
    EraseScanProgress(window);
    return 1;
}

void record_scan_line(const DirNode* root)
{
    const std::string line = "\n\nSCAN " + quote_filter_value(root->name ? root->name : "") + "\n";
    WriteFilterRecordLine(line.c_str());
}

}  // namespace

// All or nothing: if one lock fails, those already taken are released, so a non-zero scanLock on
// entry means there is nothing left to do.
LONG LockVolumeForScan(VolumeEntry* entry)
{
    if (entry->scanLock)
        return 1;
    const std::string name(volume_entry_name(*entry) ? volume_entry_name(*entry) : "");
    // A name of "Work" gives "Work:". The string is what gets locked for a volume, and what the
    // message shows for every type.
    const std::string device = name.substr(0, kDeviceNameLimit) + ":";
    if (entry->type == kVolumeAssign || entry->type == kVolumePath) {
        // Set beforehand, so that the message below has a reason to show when there is no lock to
        // duplicate.
        if (!entry->ownLock)
            dos::SetIoErr(dos::ERROR_OBJECT_NOT_FOUND);
        entry->scanLock = dos::DupLock(entry->ownLock);
    } else {
        entry->scanLock = dos::Lock(device.c_str(), dos::ACCESS_READ);
    }
    bool locked = entry->scanLock != 0;
    if (locked && entry->type == kVolumeAssign) {
        for (MultiAssignDir* record = entry->multiAssign; record && locked; record = record->next) {
            // A directory without its lock would be scanned as lock 0, the
            // first volume's root: the whole entry fails instead.
            if (!record->lock)
                dos::SetIoErr(dos::ERROR_OBJECT_NOT_FOUND);
            record->scanLock = dos::DupLock(record->lock);
            locked = record->scanLock != 0;
        }
    }
    if (locked)
        return 1;
    // Read before the unlocking, since further DOS calls may replace the error code.
    const LONG error = dos::IoErr();
    unlock_scan_locks(entry);
    char fault[120];
    dos::Fault(error, "", fault, sizeof fault);
    const exec::IPTR args[] = {reinterpret_cast<exec::IPTR>(device.c_str()), reinterpret_cast<exec::IPTR>(fault)};
    const std::string text = core::FormatCatalogString(kMsgCannotScan, args);
    ShowRequester(kKindCannotScan, DeviceSelection.selectWindow, kRequesterTitle, text.c_str(),
                  core::GetString(kMsgOk));
    drop_tree(entry);
    return 0;
}

LONG BuildSelectionTree(VolumeEntry* entry, exec::APTR window)
{
    // The kept tree needs no scan, but the shared maximum depth and CurrentRoot may still belong
    // to another entry and are set as a scan would leave them.
    if (entry->root) {
        Scanner.maxDepth = static_cast<UWORD>(entry->maxDepth);
        CurrentRoot = entry->root;
        record_scan_line(entry->root);
        return 1;
    }
    ScanPoolCursor = nullptr;
    // The request for 0 bytes is made for its effect on the cursor: it sets up the first pool
    // block, whose address the entry must keep to free the chain.
    NodePoolAlloc(&ScanPoolCursor, 0);
    if (!ScanPoolCursor)
        return 0;
    // Stored before the scan, so that after a failure the caller finds the pool in the entry and
    // can free it.
    entry->poolFirst = ScanPoolCursor;
    entry->poolCurrent = ScanPoolCursor;

    // An assign with a single directory has no records and is scanned like a volume.
    const bool multiAssign = entry->type == kVolumeAssign && entry->multiAssign;
    const LONG scanned = multiAssign ? scan_multi_assign(entry, window) : scan_single(entry, window);
    entry->poolCurrent = ScanPoolCursor;
    if (!scanned) {
        CurrentRoot = nullptr;  // it would point into the pool the caller frees
        return 0;
    }
    entry->maxDepth = Scanner.maxDepth;
    entry->root = CurrentRoot;

    std::string rootName(volume_entry_name(*entry) ? volume_entry_name(*entry) : "");
    if (entry->type != kVolumePath)
        rootName += ':';
    // Replaces whatever name the root had, for both kinds of scan. On failure only the root is
    // cleared; the pool stays with the entry for the caller to free.
    if (!name_node(entry->root, rootName)) {
        entry->root = nullptr;
        CurrentRoot = nullptr;
        return 0;
    }
    // Stored again because the name came from the pool too and may have moved the cursor.
    entry->poolCurrent = ScanPoolCursor;
    record_scan_line(entry->root);
    return 1;
}

}  // namespace selection
