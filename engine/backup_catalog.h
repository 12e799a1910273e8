// Reading a backup's catalog: the JobHeader and the listing at the start of
// the stream become the restore volume list, one VolumeEntry per saved volume
// with its tree of DirNodes and FileNodes in a NodePool of its own, as the
// user chooses from it what to restore.
//
//   medium --ReadBackupStream--> JobHeader  -> *CurrentBackupJob (JobHeaderRead)
//                                listing    -> selection::RestoreVolumeList (CatalogRead)
//                                "%03d.Tapes" -> ReaderTapeList (tape backups)
//
// Runs in the Reader process on ReadCatalog, through the Reader's pump
// (reader_pump(), reader.h): questions go out as CannotRestoreVersion,
// StructureInvalid and CancelQuestion and block until answered. The run
// control recounts the trees (RecountRestoreTree) once CatalogRead has come.
#pragma once

#include <string>
#include <string_view>

#include "core/bigsize.h"
#include "platform/exec/types.h"
#include "selection/node_pool.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "tape/tape_list.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::ULONG;

// Codes of StructureInvalid (argument 2; argument 1 is 0, positionA the record's
// position). 1-10 end the listing where they are met: what was read before
// stays. 100, 101 and 100002 are followed by the cancel question.
constexpr LONG kCatalogRecordBeforeVolume = 1;
constexpr LONG kCatalogFileBeforeDirectory = 2;
constexpr LONG kCatalogFileWithoutDirectory = 3;
constexpr LONG kCatalogVolumeNameTooLong = 4;     // the length is not 0 .. kMaxVolumeNameLength
constexpr LONG kCatalogDirectoryNameTooLong = 5;  // a name-length field above kMaxDirectoryNameField
constexpr LONG kCatalogDepthUnmatched = 6;        // no place in the tree fits the directory's depth
constexpr LONG kCatalogFileNameTooLong = 7;
constexpr LONG kCatalogOriginWrong = 8;           // not a VolumeEntry this program wrote
constexpr LONG kCatalogAssignNameTooLong = 9;
constexpr LONG kCatalogAssignDirectoryBeforeVolume = 10;
// A name that is not one single name ("/" or ":" in it, "." or "..", empty,
// or not ending inside its field). Argument 3 is the name as read (a text
// valid until the answer). Only this entry, and a directory's whole subtree,
// is left out; the listing goes on.
constexpr LONG kCatalogNameRefused = 11;
constexpr LONG kCatalogNeverWritten = 100;        // media count 0, or a header that cannot be read
constexpr LONG kCatalogFirstDiskMissing = 101;
constexpr LONG kCatalogNextDiskMissing = 100002;

// Limits of the name fields of the listing. A volume's name and the name of
// a tree's root are paths ("Work:src/deep/dir"): they may be as long as a
// Linux path. Any other directory and every file is one name, which the
// Writer holds to what a host name can be.
constexpr LONG kMaxVolumeNameLength = 4096;        // characters, without the NUL
constexpr ULONG kMaxDirectoryNameField = 4097;     // DirNode +22: length plus 1
constexpr ULONG kMaxFileNameField = 255;           // FileNode +14 is one byte: 254 characters plus 1

// A TapeList on the tape itself needs the tape reader.
constexpr const char* kTapeListFromTapeNotAvailableText =
    "Reading the list of tapes from the tape is not available yet.";

// Reads the catalog into *CurrentBackupJob (its header; volumeList becomes
// selection::RestoreVolumeList, which is emptied first and made when there is
// none). Blocks. 0: CatalogRead has gone out with argument 1 = records
// that could not be read. -1 quit, -2 abort (also after CannotRestoreVersion or after
// StructureInvalid with 100 or 101), -3 out of memory, or a medium reader's
// negative code. With rebuild, a floppy set's directory is made from the
// indexes of its disks: the JobHeader from the first disk's header, every
// record an index names, records whose volume or directory was lost in
// volumes "Vestreldisk.NNN" and directories "Vestreldir.NNN". A next disk
// that cannot be had (StructureInvalid with 100002) ends the set there, with
// what was found. On backup files and removable media the flag does not
// apply; on a SCSI tape it becomes CatalogTape.noIndex.
LONG ReadBackupCatalog(bool rebuild);

// A synthetic volume "Vestreldisk.%03ld" (origin 32001, an assign) with a
// NodePool of its own and an empty root "Vestreldisk.NNN:" (NodeType 1). Null
// when out of memory, with nothing left over. Not in any list.
selection::VolumeEntry* MakeFloppySetVolumeNode(LONG number);
// A synthetic directory "Vestreldir.%03d" (NodeType 2, no links, counts 0)
// from *pool; null when the pool is exhausted.
selection::DirNode* MakeFloppySetDirNode(selection::NodePoolBlock** pool, LONG number);

// Where the TapeList of a tape backup comes from. noIndex: from the tape
// itself; else the file "%03d.Tapes" (setNumber) in indexDirectory, the
// directory of the backup's first tape in the tape catalog.
struct CatalogTapeRecord {
    bool noIndex = false;
    std::string indexDirectory = "PROGDIR:";
    LONG setNumber = 0;  // the set's number on its first tape
};
extern CatalogTapeRecord CatalogTape;

// What the last ReadTapeList found.
enum class TapeListOutcome {
    None,        // not read yet
    Read,        // ReaderTapeList holds it
    Missing,     // no file (or no room for its name)
    NotAList,    // fewer than 40 bytes, or not magic "BRIS" and version 52000
    Damaged,     // a count beyond the file or beyond kMaxTapeListTapes, or a bad position
    ShortRead,   // the entries could not all be read
};
struct ReaderTapeListRecord {
    bool present = false;
    tape::TapeList list;
    TapeListOutcome outcome = TapeListOutcome::None;
};
extern ReaderTapeListRecord ReaderTapeList;

// Reads the TapeList into ReaderTapeList. Without one (any outcome but Read)
// the backup counts as one on a single tape: JobHeader +116 becomes 1. It
// comes from "%03d.Tapes", or from the tape itself when the directory was
// read without the index. 0, or a negative code of the tape reader.
LONG ReadTapeList(BigSize* position);

// A name from a backup that can stand as one name in a destination: not
// empty, not "." or "..", and no "/", ":" or NUL in it.
bool is_single_name(std::string_view name);

}  // namespace engine
