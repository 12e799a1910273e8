// Totals of a selection: the device window's sums over a volume list, the
// walk that sizes a marked tree for the JobHeader, PrepareJobHeader itself,
// and the recount of trees read back from a backup.
#pragma once

#include "core/bigsize.h"
#include "core/indexed_list.h"
#include "platform/exec/types.h"
#include "selection/job_header.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace selection {

using exec::BOOL;
using exec::LONG;

// The sums the device window shows and the engine's limit counts against.
struct SelectionTotals {
    ULONG volumes = 0;
    ULONG directories = 0;  // marked directories below the roots
    ULONG files = 0;
    BigSize bytes;          // selected bytes of the roots' subtrees
};

// An entry takes part when it has a scan lock or is an image or video
// project, and its root is marked.
bool entry_is_selected(const VolumeEntry& entry);
// Over the selected entries of list; zeros for a null list.
SelectionTotals sum_selection_totals(const core::IndexedList* list);
// The entry of list whose tree has this root; null when none (or no list).
VolumeEntry* entry_of_root(const core::IndexedList* list, const DirNode* root);

// Stored sizes of the header part of a stream: a volume record (marker, the
// 122-byte entry, its name's NUL) plus the name; a directory and a file
// record plus their name length fields.
constexpr ULONG kVolumeRecordBytes = 125;
constexpr ULONG kDirRecordBytes = 132;
constexpr ULONG kFileRecordBytes = 76;

// Adds the marked part of dir's tree: data bytes, header-part size and
// selected files. keep = 0 prepares the nodes for a new backup (output
// positions unknown, status bits cleaned to 0xC00B); keep = 1 (a restore)
// leaves the positions and keeps 0xC01F.
void ComputeSelectionSize(DirNode* dir, BigSize* dataBytes, LONG* infoSize, BOOL keep, LONG* fileCount);

// Fills the header for a new backup over the selected entries of volumes:
// version, length, the kept title, the date, a random identity from the
// kernel, counts and sizes.
void PrepareJobHeader(BackupJob* job, core::IndexedList* volumes);

// The title the start of a backup keeps for the header (at most 59 characters).
extern std::string BackupTitle;
// NOUNPACK from the command line: no file of a restore tree counts as packed.
extern bool NoUnpack;

// Rebuilds counters, totals, marks and depth of a tree read from a backup.
// Files whose output position is 0 were not stored: they are left unselected
// and are not counted as selected. The files of a linked directory are not
// counted and are left unselected. A marked directory's own bytes count in
// its ancestors' selected bytes, as the selection engine counts them.
void RecountRestoreDir(VolumeEntry* entry, DirNode* dir, ULONG depth);
// RecountRestoreDir over every entry of the job's list that has a tree.
void RecountRestoreTree(BackupJob* job);

}  // namespace selection
