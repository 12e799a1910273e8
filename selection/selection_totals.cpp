/*
 * Adds up what is selected in the trees of a volume list, sizes a backup from it and rebuilds the
 * counters of trees read back from one. PrepareJobHeader visits the selected entries and has
 * ComputeSelectionSize walk each tree, which resets node state while it adds bytes; the file and
 * directory counts come from the roots' counters. RecountRestoreTree builds those counters afresh
 * from the leaves up. BackupTitle and NoUnpack are read during these calls, so they must be set
 * beforehand.
 */
#include "selection/selection_totals.h"

#include <cstring>

#include "platform/exec/random.h"
#include "selection/selection_engine.h"

namespace selection {

std::string BackupTitle;
bool NoUnpack = false;

namespace {

// ANDed into a file's status, so a bit missing from a mask is cleared: 0xC01F keeps the bits 0x14,
// which 0xC00B drops.
constexpr UWORD kKeepForBackup = 0xC00B;   // selected, packed and the unused low bits
constexpr UWORD kKeepForRestore = 0xC01F;
constexpr UWORD kKeepNoUnpack = 0x801F;    // the packed bit goes too

void add_to(BigSize* dst, const BigSize& value) { core::BigSizeAdd(dst, dst, &value); }

// The header-part size is a u32 on the medium; it is summed without
// signed overflow.
void add_info(LONG* info, ULONG n) { *info = static_cast<LONG>(static_cast<ULONG>(*info) + n); }

bool position_is_zero(const BigSize& position) { return position.kilobytes == 0 && position.bytes == 0; }

}  // namespace

bool entry_is_selected(const VolumeEntry& entry)
{
    // An image or video project takes part without a scan lock. The root pointer is tested before
    // its flags because an entry can lack a tree.
    const bool takes_part = entry.scanLock != 0 || entry.type == kVolumeImage || entry.type == kVolumeVideoProject;
    return takes_part && entry.root && (entry.root->flags & kDirMarked);
}

SelectionTotals sum_selection_totals(const core::IndexedList* list)
{
    SelectionTotals totals;
    if (!list)
        return totals;
    // An Exec list ends in a node without a successor that is not an entry; on an empty list
    // lh_Head points at it, so the body does not run.
    for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
        const VolumeEntry& entry = *volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        if (!entry_is_selected(entry))
            continue;
        ++totals.volumes;
        // A directory's own mark and own bytes go to its ancestors' counters, so the root's are in
        // neither sum: a marked root with two marked subdirectories adds 2.
        totals.directories += entry.root->markedDirs;
        totals.files += entry.root->selectedTreeFiles;
        add_to(&totals.bytes, entry.root->selectedTreeBytes);
    }
    return totals;
}

VolumeEntry* entry_of_root(const core::IndexedList* list, const DirNode* root)
{
    if (!list || !root)
        return nullptr;
    for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        // Compares addresses with each entry's root, so a directory inside a tree finds nothing;
        // pass the top root.
        if (entry->root == root)
            return entry;
    }
    return nullptr;
}

// Adds to its outputs without clearing them, so one set of totals can run through a whole list;
// the caller zeroes them first and passes a marked directory. The output position of dir itself
// stays as it is, since the loops set those of its files and subdirectories.
void ComputeSelectionSize(DirNode* dir, BigSize* dataBytes, LONG* infoSize, BOOL keep, LONG* fileCount)
{
    // A directory with name size 4 that holds one selected file with name size 8 adds 136 + 84 =
    // 220 bytes in all.
    add_info(infoSize, kDirRecordBytes + dir->nameSize);
    // The root's own bytes are included here, unlike in its selectedTreeBytes.
    add_to(dataBytes, own_bytes_of_directory(*dir));
    for (FileNode* file = dir->firstFile; file; file = file->next) {
        if (!(file->status & kFileSelected))
            continue;
        ++*fileCount;
        // A restore keeps the position, in which zero marks a file that was not stored.
        if (!keep)
            core::BigSizeSetUnknown(&file->outputPosition);
        file->status &= keep ? kKeepForRestore : kKeepForBackup;
        add_to(dataBytes, selected_bytes_of_file(*file));
        add_info(infoSize, kFileRecordBytes + file->nameSize);
    }
    for (DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        // An unmarked directory ends the descent, which relies on the engine marking the
        // directories above a selected file.
        if (!(child->flags & kDirMarked))
            continue;
        if (!keep)
            core::BigSizeSetUnknown(&child->outputPosition);
        ComputeSelectionSize(child, dataBytes, infoSize, keep, fileCount);
        child->flags &= static_cast<UWORD>(~kDirLinkFailed);
    }
}

// With null volumes the header describes an empty backup: infoSize is kJobHeaderSize and
// streamLength twice that.
void PrepareJobHeader(BackupJob* job, core::IndexedList* volumes)
{
    if (!job)
        return;
    JobHeader& header = job->header;
    header.version = kJobHeaderVersion;
    header.length = kJobHeaderSize;
    header.dataBytes = BigSize{};
    header.infoSize = kJobHeaderSize;
    header.files = 0;
    header.directories = 0;
    header.volumes = 0;
    header.mediumSize = 0;
    set_job_title(&header, BackupTitle);
    dos::DateStamp(&header.date);
    // Seeded by the kernel, so that two backups made at the same clock time
    // (a machine whose clock restarts) still differ. Never 0: a floppy disk
    // with identity 0 belongs to no set.
    do
        header.random = exec::random_u31();
    while (header.random == 0);
    header.volumeList = volumes;

    LONG info = static_cast<LONG>(kJobHeaderSize);
    BigSize data;
    if (volumes) {
        for (exec::Node* node = volumes->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
            VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
            if (!entry_is_selected(*entry))
                continue;
            core::BigSizeSetUnknown(&entry->outputPosition);
            const char* name = volume_entry_name(*entry);
            // A volume named "Work" adds 125 + 4 = 129 bytes.
            add_info(&info, kVolumeRecordBytes + static_cast<ULONG>(name ? std::strlen(name) : 0));
            LONG files = 0;
            ComputeSelectionSize(entry->root, &data, &info, 0, &files);
            // Taken from the root's counters, not from the walk, so those must be current when
            // this runs.
            header.files += entry->root->selectedTreeFiles;
            header.directories += entry->root->markedDirs;
            ++header.volumes;
        }
    }
    header.dataBytes = data;
    header.infoSize = static_cast<ULONG>(info);
    BigSize header_part;
    // With infoSize = H + R, H being kJobHeaderSize, this is 2H + 3R: the records count three
    // times, the job header twice. It is computed in 64 bits because tripling a ULONG can pass 32.
    core::BigSizeSetUInt64(&header_part, 3 * std::uint64_t{header.infoSize} - kJobHeaderSize);
    core::BigSizeAdd(&header.streamLength, &data, &header_part);
}

// A directory is reset, counted from its own files, then given the finished totals of its
// subdirectories, so the order of these blocks matters. Even an empty directory ends up marked,
// which is why the child loop counts each child without testing its flag.
void RecountRestoreDir(VolumeEntry* entry, DirNode* dir, ULONG depth)
{
    if (depth > entry->maxDepth)
        entry->maxDepth = depth;
    dir->depth = static_cast<UWORD>(depth);
    dir->flags |= kDirMarked;
    dir->fileCount = 0;
    dir->selectedFiles = 0;
    dir->fileBytes = BigSize{};
    dir->selectedFileBytes = BigSize{};
    const UWORD keep = NoUnpack ? kKeepNoUnpack : kKeepForRestore;
    // A linked directory is restored as the link alone: the Reader never
    // reads files below it, so they are neither counted nor selected.
    const bool linked = dir->nodeType == kNodeHardLinkedDirectory || dir->nodeType == kNodeSoftLinkDirectory;
    for (FileNode* file = dir->firstFile; file; file = file->next) {
        if (linked) {
            file->status &= static_cast<UWORD>(keep & ~kFileSelected);
            continue;
        }
        const bool stored = !position_is_zero(file->outputPosition);
        // Whether the file was stored overrules the selected bit it came with.
        file->status = static_cast<UWORD>((stored ? file->status | kFileSelected : file->status & ~kFileSelected) & keep);
        const BigSize bytes = selected_bytes_of_file(*file);
        // Of five files, two of them not stored, fileCount becomes 5 and selectedFiles 3.
        ++dir->fileCount;
        add_to(&dir->fileBytes, bytes);
        // A file that was not stored cannot be restored: it is not counted as selected.
        if (stored) {
            ++dir->selectedFiles;
            add_to(&dir->selectedFileBytes, bytes);
        }
    }
    dir->treeBytes = dir->fileBytes;
    dir->selectedTreeBytes = dir->selectedFileBytes;
    dir->treeFileCount = dir->fileCount;
    dir->selectedTreeFiles = dir->selectedFiles;
    dir->treeDirCount = 0;
    dir->dirCount = 0;
    dir->markedDirs = 0;
    for (DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        ++dir->dirCount;
        ++dir->treeDirCount;
        ++dir->markedDirs;
        // Must run before the additions below, which read the totals it leaves in child.
        RecountRestoreDir(entry, child, depth + 1);
        child->parent = dir;
        dir->treeFileCount += child->treeFileCount;
        dir->selectedTreeFiles += child->selectedTreeFiles;
        add_to(&dir->treeBytes, child->treeBytes);
        add_to(&dir->selectedTreeBytes, child->selectedTreeBytes);
        // The marked subdirectory's own bytes count where the engine counts
        // them: in its ancestors' selected bytes.
        add_to(&dir->selectedTreeBytes, own_bytes_of_directory(*child));
        // Together with the increment above, a child with two marked subdirectories adds 3.
        dir->markedDirs += child->markedDirs;
        dir->treeDirCount += child->treeDirCount;
    }
}

void RecountRestoreTree(BackupJob* job)
{
    if (!job || !job->header.volumeList)
        return;
    core::IndexedList* list = job->header.volumeList;
    for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        // A catalog read that ended early may leave the last entry without a tree.
        if (!entry->root)
            continue;
        // The recount can only raise maxDepth, so it starts from 0 to drop an older value.
        entry->maxDepth = 0;
        RecountRestoreDir(entry, entry->root, 0);
        // Upward walks in the engine stop at a null parent, and the recount sets the parent of
        // subdirectories alone.
        entry->root->parent = nullptr;
    }
}

}  // namespace selection
