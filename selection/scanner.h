// The directory scanner: reads a directory of a mounted volume, recursively,
// into DirNodes and FileNodes of the scan pool, each directory's files and
// subdirectories sorted by name and its subtree's counts and bytes summed on
// the way back up. It runs in the main process and keeps the windows alive
// while it reads (one message pass per entry).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "platform/exec/tasks.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"

namespace selection {

using exec::APTR;
using exec::BPTR;
using exec::LONG;

constexpr ULONG kExAllBufferSize = 32768;
constexpr ULONG kLinkBufferSize = 400;         // a soft link's text with its terminator, as a backup holds it
constexpr LONG kSortPrefixLength = 31;         // names sort by this many characters
constexpr std::size_t kMaxFileNameLength = 254;  // a FileNode's length byte holds this plus 1
constexpr int kScanRedrawEntries = 50;         // counters are redrawn after this many entries

// Requester kinds of the scanner's messages.
constexpr ULONG kKindExamineFailed = 0x600003;
constexpr ULONG kKindReadFailed = 0x600001;
constexpr ULONG kKindLockFailed = 0x600002;
constexpr ULONG kKindSubdirectoryFailed = 0x600003;
constexpr ULONG kKindOutOfMemory = 0x700001;

// What a scan left out of the tree, or could not read, beside the requester:
// for callers that report it elsewhere (the command-line tools print it).
enum class ScanProblem {
    NameTooLong,     // a file name longer than kMaxFileNameLength: the file is left out
    NotAFile,        // a FIFO, device or socket: left out, nothing to read or make again
    CannotLock,      // a subdirectory that could not be locked: left out
    CannotExamine,   // a directory that could not be examined: left out
    ReadFailed,      // reading a directory failed: what was read of it is kept
    LinkUnreadable,  // a soft link's text could not be read: the link is kept without it
    OutOfMemory,     // the rest of the directory is left out
};

struct ScanReport {
    ScanProblem problem = ScanProblem::ReadFailed;
    LONG message = 0;  // the catalog message its requester showed; 0 none
    LONG error = 0;    // the DOS error behind it; 0 none
    std::string path;  // the entry's full DOS name, "Work:dir/name"
};

// Set by the scan progress box when the user cancels; cleared when it opens.
// The scanner and the tree building only read it.
extern WORD ScanCancelFlag;
// 1 while a tree is built; the select window and the filter replay clear it.
extern WORD ScanningFlag;

// The scanner's variables that the select window, the progress box, the tree
// building and the filter replay read or set.
struct ScannerState {
    std::string title;             // progress box title: up to 40 characters and a suffix
    ULONG scannedDirectories = 0;  // shown in the progress box
    ULONG scannedFiles = 0;
    BigSize scannedBytes;
    UWORD maxDepth = 0;            // deepest directory reached
    std::vector<char> skipPattern; // parsed case-insensitive SKIP pattern; empty: none
    std::string path;              // of the directory being read, relative to the scan's start
    std::vector<ScanReport> reports;  // of the scan, in the order met; reset with the counters
};
extern ScannerState Scanner;

// Reads the directory of lock (a shared lock that stays the caller's) at
// depth (0 for a root) as a directory of NodeType type in its parent. Returns
// its DirNode with files and subdirectories linked in and its counters and
// depth set; the caller fills in type, name, parent and attributes. Null when
// cancelled, when the directory cannot be examined, or when memory for its own
// node or read buffers ran out (the reason has been shown). Blocks; serves
// DispatchAllMessages after every entry.
DirNode* ScanDirectory(APTR window, BPTR lock, LONG depth, LONG type);

// Zeroes the counters, the bytes total and the maximum depth, and drops the
// reports, before a scan.
void reset_scan_counters();
// Parses text as the SKIP pattern (null or "" clears it). False when it does
// not parse: the pattern is then cleared.
bool set_scan_skip_pattern(const char* text);

}  // namespace selection
