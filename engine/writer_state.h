// The Writer process's own state, shared by its two halves: the process and
// its walk over the ring (writer.cpp) and the work on one file entry
// (restore_files.cpp). One Writer at a time; only the Writer's process
// touches any of it while a job runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/buffer_ring.h"
#include "core/task_message.h"
#include "engine/backup_stream.h"
#include "engine/stream_record.h"
#include "engine/worker_support.h"
#include "platform/dos/locks.h"
#include "platform/dos/packets.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"

namespace engine::writer {

using core::TaskArg;
using exec::BPTR;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using exec::WORD;

// The texts of a progress message: a path shown is cut to this, with its
// terminator. Paths themselves have no limit of their own: the host's is
// what bounds them (4,096 bytes on Linux), and the dos calls report it.
constexpr std::size_t kPathSize = 401;
// Bytes per Read or Write of a file. Far more than a ring buffer: each host
// call costs about as much as copying many kilobytes, and the host's page
// cache takes writes of whole aligned 64 KB runs in large pages (writes of
// 20,480 bytes made a restore of large files half as slow again).
constexpr ULONG kTransferSize = 65536;
// With packets: two buffers of the transfer size, cut 32-byte aligned from
// one block, the second right behind the first.
constexpr ULONG kPacketBufferSize = kTransferSize;
constexpr ULONG kPacketAreaSize = 2 * kPacketBufferSize + 200;
// A run of zeros this long, at a multiple of it in the file, is left as a
// hole rather than written: a file system's usual block.
constexpr ULONG kSparseBlockSize = 4096;
static_assert(kTransferSize % kSparseBlockSize == 0);

// The result counters of the job (the figures of WriterProgress).
struct Counters {
    ULONG entries = 0;          // files, links and skipped files finished
    ULONG directories = 0;      // directory headers but a root's; directory links again when made
    std::uint64_t consumed = 0; // stream bytes consumed
    ULONG equal = 0;            // restore: files restored; compare: files found equal
    ULONG different = 0;        // compare: different contents
    ULONG unreadable = 0;       // unreadable or incomplete in the backup
    ULONG notWritten = 0;       // restore: not written; compare: missing on the volume
    ULONG newer = 0;            // compare: newer on the volume
    ULONG headerDiffers = 0;    // compare: protection or comment differ
    ULONG linksFailed = 0;      // links that could not be made
};

// The generator that undoes the scrambling of a file's data (FileStatusBits
// 0x0004), seeded from the file's DateStamp when its header arrives.
struct Descrambler {
    std::uint32_t state = 0;
    void seed(const struct dos::DateStamp& date);
    UBYTE next();  // the low 8 bits of the next value
};

// A link made after everything else has been restored.
struct PendingLink {
    selection::DirNode* directory = nullptr;  // a link directory, or null
    selection::FileNode* file = nullptr;      // a link file, or null
    std::string path;                         // where the link is made
    std::string base;                         // the destination of the link's volume
    std::string relative;                     // path below base ('/'-joined single names)
    std::string rootName;                     // the backed-up root's name ("Work:" or "Work:dir")
    bool flattened = false;                   // the directory structure was not rebuilt
    std::string target;                       // the link field as stored in the backup (kLinkFieldSize bytes)
};

// A directory this job created: its recorded metadata, applied after its contents.
struct CreatedDirectory {
    std::string path;
    ULONG protection = 0;
    struct dos::DateStamp date;
    std::string comment;
    UWORD ownerUid = 0;
    UWORD ownerGid = 0;
};

// The transfers of file data (restore_files.cpp): plain Reads and Writes
// through one buffer, or packets with two, one of them out at a time.
struct Transfers {
    bool packets = false;                   // packet I/O (the setting when the process started)
    std::vector<UBYTE> area;                // the buffers' memory
    UBYTE* buffers[2] = {};                 // packets: two of kPacketBufferSize; else one of kTransferSize
    ULONG size = 0;                         // bytes per buffer
    int current = 0;                        // the buffer being filled (restore) or compared
    int out = -1;                           // the buffer whose packet is out or not yet done with; -1 none
    bool inFlight = false;                  // its packet is with the handler, not yet taken back
    ULONG outLength = 0;                    // the packet's length (dp_Arg3)
    std::uint64_t outAt = 0;                // restore: the file offset its bytes belong at
    exec::MsgPort* packetPort = nullptr;    // where the packet comes back
    dos::StandardPacket* packet = nullptr;
    BPTR handlerFile = 0;                   // the file the two below are of
    exec::MsgPort* handler = nullptr;       // its handler
    exec::IPTR handlerArgument = 0;         // its dp_Arg1
};

// The file entry being restored or compared.
struct EntryState {
    selection::FileNode* node = nullptr;  // null: no entry, or one dropped (its bytes only count)
    std::string path;                     // the current file path
    std::string directory;                // the file's directory
    std::string relative;                 // the path below the destination, for links
    std::string callPath;                 // the name the dos calls take: bare below the directory lock, else path
    BPTR file = 0;                        // the open file
    std::string writePath;                // the name being written: callPath, or a temporary beside it
    bool replacing = false;               // writePath is a temporary that replaces path when complete
    std::uint64_t taken = 0;              // bytes of the entry taken so far
    std::uint64_t written = 0;            // restore: bytes sent to the file before the buffer (where the next write goes)
    std::uint64_t hole = 0;               // restore: zeros behind those, held back to be a hole
    ULONG fill = 0;                       // restore: bytes in the buffer; compare: valid bytes in it
    ULONG offset = 0;                     // compare: next byte of the buffer to compare
    bool volumeEnded = false;             // compare: the file on the volume delivered all it has
    bool gaveUp = false;                  // restore: the user gave the file up after a write error
    bool haveFib = false;
    dos::FileInfoBlock fib;               // the object on the volume
    std::vector<char> comment;            // the comment field as it arrives (comment length bytes)
    char linkTarget[kLinkFieldSize + 1] = {};
    Descrambler descrambler;
};

struct WriterState {
    WorkerLink link;                       // its held slot: the WriterProgress the user interface still holds
    core::BufferRing* ring = nullptr;      // the ring this process entered as consumer
    bool producerFinished = false;         // EndOfData arrived
    bool skipPending = false;              // StreamBreak arrived
    ULONG skipId = 0;                      // the FileNode it names
    bool progressPending = false;          // newer figures wait for it to come back, or for their time
    bool progressSent = false;             // one went out in this process
    std::chrono::steady_clock::time_point lastProgress;  // when the last went out
    bool pendingEntryValid = false;        // the texts they carry
    bool pendingDirectoryValid = false;
    std::string pendingEntry;
    std::string pendingDirectory;
    bool compareMode = false;              // the job compares; else it restores
    bool rebuild = true;                   // restore with the directory structure rebuilt
    Transfers transfers;
    Counters counters;
    EntryState entry;
    std::vector<PendingLink> links;        // in the order queued; made latest first
    std::vector<CreatedDirectory> createdDirectories;
    // The directory whose entries arrive now.
    std::string directoryPath;
    bool directoryRefused = false;         // its entries are dropped, not written
    bool directoryFresh = false;           // this job made it: only names given out here are in it
    BPTR directoryLock = 0;                // on it, as the process's current directory; 0: full paths
    BPTR savedCurrentDirectory = 0;        // the process's own, given back when the job ends
    std::unordered_set<std::string> freshNames;  // those names, folded
    std::string destination;               // its volume's destination
    std::string relativeDirectory;         // its path below the destination ("" when flattened)
    std::string rootName;                  // its volume's backed-up root
    std::unordered_set<const selection::DirNode*> refusedDirectories;  // their entries are dropped
    bool imageDirectory = false;           // the entries that arrive are a partition image's items
    bool videoRefusalShown = false;
    StreamRecordHeaderCollector collector;
    ULONG currentId = 0;                   // the node of the last file header, 0 after a directory's
    std::uint64_t remaining = 0;           // bytes of the current entry still to come
    bool entryOpen = false;                // an entry is current and not yet finished
};

extern WriterState W;

// Puts a TaskRequest and takes the port until its answer: 2, 3, 13, 14, 15,
// or a negative result that ends the job.
LONG ask(core::TaskRequest code, TaskArg a = 0, TaskArg b = 0, TaskArg c = 0);
// Request 19: negative when the user ends the job, else 0 (go on).
LONG cancel_question();
// A request that only reports: any answer goes on; a cancel asks the cancel
// question. Negative ends the job, else 0.
LONG report(core::TaskRequest code, TaskArg a = 0, TaskArg b = 0, TaskArg c = 0);
// Waits for the next signal of the port or the ring.
void wait_for_work();
// Sends figures that wait for their time now, unless one is still out.
void flush_progress();

// The transfer buffers and, with packet I/O, the packet and its port; in
// the Writer's process at its start. False when something could not be had.
bool start_transfers();
// Waits for a packet still out, then frees what start_transfers made.
void end_transfers();
// Compare with packet I/O: the first read of the file just opened goes out.
void start_compare_read();
// Waits for a packet still out, without serving the task port and without
// a question: before the file goes when the job ends or gives the file up.
void drain_packet();
// A job that ends early: what it restored keeps its recorded metadata. The
// directories it made get theirs, without a question; a failure is left.
void settle_created_directories();

// A path in AmigaDOS syntax: base joined with a relative path ("Work:" and
// "a/b" give "Work:a/b", "Work:x" and "a" give "Work:x/a"); either may be empty.
std::string joined(std::string_view base, std::string_view relative);

// Whether name (the stored bytes, size with its NUL) is one path component
// that can be used below a destination.
bool acceptable_name(const char* name, std::size_t size);

}  // namespace engine::writer
