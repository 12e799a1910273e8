// The selection engine: every way of marking files and directories of a
// selection tree (select window, icon drops, deselect-all, filter replay,
// remote commands) goes through ApplySelection, which keeps the selected
// counts and bytes of every directory exact up to the root, holds a backup
// below its size limit, and records the step as a filter line.
#pragma once

#include "core/bigsize.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"

namespace selection {

using exec::BOOL;
using exec::LONG;

using SelectionFlags = UWORD;
constexpr SelectionFlags kSelectAlternate = 0x0001;     // include what is not selected, exclude what is
constexpr SelectionFlags kSelectInclude = 0x0002;       // INCLUDE
constexpr SelectionFlags kSelectExclude = 0x0004;       // EXCLUDE
constexpr SelectionFlags kSelectSubdirs = 0x0008;       // absence of NOSUBDIRS
constexpr SelectionFlags kSelectNoEmptyDirs = 0x0010;   // NOEMPTYDIRS
constexpr SelectionFlags kSelectArchiveClear = 0x0800;  // ARCHUNSET
constexpr SelectionFlags kSelectArchiveSet = 0x1000;    // ARCHSET
constexpr SelectionFlags kSelectSince = 0x2000;         // SINCE
constexpr SelectionFlags kSelectPattern = 0x4000;       // the pattern part of the path
constexpr SelectionFlags kSelectStandard = 0x8000;      // carried, never tested
constexpr SelectionFlags kSelectIconDrop = 0x800A;      // include with subdirectories
constexpr SelectionFlags kSelectDeselectAll = 0x800C;   // exclude with subdirectories
constexpr SelectionFlags kSelectWindowMode = 0x8009;    // alternate with subdirectories

// A backup's total must stay below this many kilobytes (3,984,588,800 KiB).
constexpr ULONG kSelectionLimitKilobytes = 0xED800000;

// Requester kinds of the engine's messages.
constexpr ULONG kKindDateInvalid = 0x600008;
constexpr ULONG kKindLimitReached = 0x600009;

// The root of the tree that the select window shows; recorded paths are
// relative to it. Set by the tree building.
extern DirNode* CurrentRoot;

// With a file the file form runs (dir is ignored), else the directory form.
// pattern is used only with 0x4000 (none given: "#?"), since only with
// 0x2000. Returns 1 for every directory-form call that ran, and in the file
// form when the mark of a directory above the file changed. An invalid since
// date is shown ("Date invalid!") and the call goes on without the date test. A
// pattern that does not parse cancels the call: 0, nothing changed, nothing
// recorded.
BOOL ApplySelection(DirNode* dir, FileNode* file, SelectionFlags flags, const char* pattern, const char* since);

// +1 newly selected, -1 newly deselected, 0 unchanged; *delta gets the
// change of selected bytes. parsedPattern is a ParsePatternNoCase result (or
// null without 0x4000); running is what this call selected so far. Uses the
// room that ApplySelection computed at its start.
LONG SelectFileEntry(FileNode* file, SelectionFlags flags, const char* parsedPattern, const struct dos::DateStamp* since,
                     BigSize* delta, const BigSize* running, WORD* limitHit);

// The change of selected files in dir's subtree; *marksDelta the change of
// marked directories (dir included), *bytesDelta that of selected bytes
// (dir's own bytes included).
LONG SelectDirectoryTree(DirNode* dir, SelectionFlags flags, const char* parsedPattern, const struct dos::DateStamp* since,
                         LONG* marksDelta, BigSize* bytesDelta, WORD* limitHit, const BigSize* running);

// What a node adds to the selected bytes: a file its size and comment
// length field, a link (-4, -5556) its comment length field and 400; a
// directory its comment length field, and 400 more when linked (4, 5556).
BigSize selected_bytes_of_file(const FileNode& file);
BigSize own_bytes_of_directory(const DirNode& dir);
// The bytes the limit test charges a file: its size and comment length
// field, for a link too.
BigSize limit_bytes_of_file(const FileNode& file);
// A file of a restore tree whose output position is 0 was not stored, and
// one below a linked directory is never read back: neither can be selected.
bool file_is_unselectable(const FileNode& file, bool restoreTree);

}  // namespace selection
