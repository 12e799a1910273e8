// The nodes of a selection tree: one DirNode per directory and one FileNode
// per file or item, kept in the tree's node pool. Both are also a stored
// format (the BackupStream carries them byte for byte): DirNode 132 bytes,
// FileNode 76 bytes, big-endian, packed on 2-byte boundaries. Pointer fields
// go out as the pointed-to node's stable non-zero id, or 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bigsize.h"
#include "platform/dos/date_stamp.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace selection {

using core::BigSize;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// NodeType, offset 0 of both records.
constexpr WORD kNodeDirectory = 2;
constexpr WORD kNodeHardLinkedDirectory = 4;
constexpr WORD kNodeSoftLinkDirectory = 5556;
constexpr WORD kNodeRoot = 500;
constexpr WORD kNodeFile = -3;
constexpr WORD kNodeHardLinkedFile = -4;
constexpr WORD kNodeSoftLinkFile = -5556;
constexpr WORD kNodeImageBitmap = -501;
constexpr WORD kNodeImageData = -502;
constexpr WORD kNodeVideoPartition = -503;
constexpr WORD kNodeAudioPartition = -504;
constexpr WORD kNodeProjectFile = -505;

// RootKind, offset 24 of a root DirNode: which image the select window draws.
constexpr UBYTE kRootNone = 0;
constexpr UBYTE kRootAssignOrPath = 1;
constexpr UBYTE kRootMultiAssign = 2;
constexpr UBYTE kRootVolume = 5;
constexpr UBYTE kRootVideoProject = 6;

// Directory flags, offset 112.
constexpr UWORD kDirMarked = 0x8000;
constexpr UWORD kDirLinkFailed = 0x4000;
constexpr UWORD kDirCollapsed = 0x2000;
// Set by the Writer in a compare, memory only: the directory is not on the
// volume; it is there, but not as the backup has it (another kind, or a
// link directory that leads elsewhere).
constexpr UWORD kDirNotFound = 0x1000;
constexpr UWORD kDirDiffers = 0x0800;

// FileStatusBits, FileNode offset 44.
constexpr UWORD kFileSelected = 0x8000;
constexpr UWORD kFileStoredPacked = 0x4000;
constexpr UWORD kFileUnreadable = 0x2000;
constexpr UWORD kFileRestored = 0x1000;
constexpr UWORD kFileCompared = 0x0800;
constexpr UWORD kFileContentsDiffer = 0x0400;
constexpr UWORD kFileNotFound = 0x0200;
constexpr UWORD kFileHeaderDiffers = 0x0100;
constexpr UWORD kFileOlderInBackup = 0x0080;
constexpr UWORD kFileRenamed = 0x0040;
constexpr UWORD kFileNotWritten = 0x0020;
constexpr UWORD kFileBackupError = 0x0010;
constexpr UWORD kFileSizeInKilobytes = 0x0008;
constexpr UWORD kFileScrambled = 0x0004;

// A link's data in the stream is its target text, counted as this many bytes.
constexpr ULONG kLinkTargetBytes = 400;

struct FileNode;

struct DirNode {
    WORD nodeType = kNodeDirectory;
    DirNode* parent = nullptr;         // null for a tree's root
    DirNode* nextSibling = nullptr;    // in the parent's list of subdirectories
    DirNode* firstChild = nullptr;
    FileNode* firstFile = nullptr;
    char* name = nullptr;              // pool memory, nameSize bytes with the NUL
    UWORD nameSize = 0;                // length of the name plus 1
    UBYTE rootKind = kRootNone;
    ULONG protection = 0;              // as the file system reports them
    struct dos::DateStamp date;
    UWORD ownerUid = 0;                // 0/0: no owner data
    UWORD ownerGid = 0;
    UBYTE commentLength = 0;           // comment length plus 1, 0 for none
    char* restoreComment = nullptr;    // the comment text during a restore
    ULONG fileCount = 0;               // files directly here
    ULONG dirCount = 0;                // subdirectories directly here
    ULONG treeFileCount = 0;           // files here and below
    ULONG treeDirCount = 0;            // directories below, all levels
    BigSize fileBytes;                 // bytes of the files directly here
    BigSize treeBytes;                 // bytes of the subtree
    ULONG selectedFiles = 0;           // selected files directly here
    ULONG selectedTreeFiles = 0;       // selected files here and below
    ULONG markedDirs = 0;              // marked directories below
    BigSize selectedFileBytes;
    BigSize selectedTreeBytes;
    UWORD flags = 0;                   // kDir...
    UWORD depth = 0;                   // 0 for a tree's root
    BigSize inputPosition;             // of the record in the BackupStream
    BigSize outputPosition;
    ULONG id = 0;                      // stable non-zero id that stands for the node in records
};

struct FileNode {
    WORD nodeType = kNodeFile;
    DirNode* parent = nullptr;
    FileNode* next = nullptr;          // in the directory's list of files
    char* name = nullptr;              // pool memory
    UBYTE nameSize = 0;                // length of the name plus 1
    BigSize size;                      // the file's length; 0 for a soft link
    ULONG protection = 0;
    struct dos::DateStamp date;
    UWORD ownerUid = 0;
    UWORD ownerGid = 0;
    UWORD status = 0;                  // FileStatusBits
    UWORD commentLength = 0;           // comment length plus 1, 0 for none
    char* restoreComment = nullptr;
    BigSize inputPosition;             // of the file's head record
    BigSize outputPosition;
    BigSize storedSize;                // bytes the file's records take in the output stream
    ULONG id = 0;
};

constexpr std::size_t kDirNodeSize = 132;
constexpr std::size_t kFileNodeSize = 76;

// Offsets of the fields that other records and readers reach for.
namespace dir_offset {
constexpr std::size_t kNodeType = 0, kParent = 2, kNextSibling = 6, kFirstChild = 10, kFirstFile = 14, kName = 18,
                      kNameSize = 22, kRootKind = 24, kProtection = 26, kDate = 30, kOwnerUid = 42, kOwnerGid = 44,
                      kCommentLength = 46, kRestoreComment = 48, kFileCount = 52, kDirCount = 56,
                      kTreeFileCount = 60, kTreeDirCount = 64, kFileBytes = 68, kTreeBytes = 76,
                      kSelectedFiles = 84, kSelectedTreeFiles = 88, kMarkedDirs = 92, kSelectedFileBytes = 96,
                      kSelectedTreeBytes = 104, kFlags = 112, kDepth = 114, kInputPosition = 116,
                      kOutputPosition = 124;
}  // namespace dir_offset
namespace file_offset {
constexpr std::size_t kNodeType = 0, kParent = 2, kNext = 6, kName = 10, kNameSize = 14, kSize = 16,
                      kProtection = 24, kDate = 28, kOwnerUid = 40, kOwnerGid = 42, kStatus = 44,
                      kCommentLength = 46, kRestoreComment = 48, kInputPosition = 52, kOutputPosition = 60,
                      kStoredSize = 68;
}  // namespace file_offset

// The ids written into the memory-only slots. Readers of a stream use them
// only to test for presence; the name and comment slots carry the owner's id.
void EncodeDirNode(exec::BeWriter& out, const DirNode& node);
void EncodeFileNode(exec::BeWriter& out, const FileNode& node);

// The record's fields; pointers stay null. The raw memory-only slots are
// returned for readers that test them.
struct NodeSlots {
    ULONG parent = 0, sibling = 0, child = 0, firstFile = 0, name = 0, comment = 0;
};
bool DecodeDirNode(exec::BeReader& in, DirNode* node, NodeSlots* slots);
bool DecodeFileNode(exec::BeReader& in, FileNode* node, NodeSlots* slots);

// Hands out the next node id of the process: 1 .. kMaxNodeId, then round again.
constexpr ULONG kMaxNodeId = 0x58504B45;  // one below the word "XPKF"
ULONG next_node_id();

}  // namespace selection
