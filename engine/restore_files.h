// The Writer's work on one file entry, once WriterDoWork has opened or
// created the file: its comment, link target and data from the ring, written
// or compared through two buffers and DOS packets with packet I/O on, else
// through one buffer, of kTransferSize bytes; finishing it
// (metadata, status bits, counters); free names for the ".orig" and ".rest"
// policies; and the links, made after everything else. All of it runs in
// the Writer's process.
//
// Nothing here writes outside the entry's destination: a file that replaces
// another is written under a temporary name beside it and put in its place
// when complete; nothing is written through a link, and a hard link is made
// only to a file inside the destination. A soft link is made with its text
// as stored, wherever it leads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/backup_stream.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"

namespace engine {

using exec::BOOL;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

// Takes the next length bytes of node's entry (null: a dropped entry, the
// bytes only count). *taken counts the entry's bytes so far; *consumed grows
// by length. 0, or negative to end the job.
LONG WriterPutEntryData(std::uint64_t* taken, selection::FileNode* node, const UBYTE* data, ULONG length,
                        std::uint64_t* consumed);

// Finishes node (nothing when null), then sends WriterProgress. cutShort:
// its data did not all arrive. 0, or negative to end the job.
LONG WriterFinishEntry(bool cutShort, selection::FileNode* node, const char* path);

// Waits until the write packet last sent is back, taking the task port
// meanwhile (pause, abort and quit work); a short write asks RestoreWriteError and
// sends the same buffer again from where its bytes belong. 0 (also when the
// user gave the file up: it is then closed and deleted), or negative to end
// the job with the packet perhaps still out. Without packets 0 at once.
LONG WriterWaitPacket(selection::FileNode* node);

// out = directory joined with the first free name of name + suffix (then
// + 2 .. 99), each at most 30 characters. 1, or 0 when none of the 99 is free.
BOOL MakeUniqueName(std::string& out, const char* directory, const char* name, const char* suffix);

// Makes the links of the job, latest first, then applies the metadata of the
// directories it created, deepest first. Restore only. 0, or negative to end.
LONG CreatePendingLinks();

// The trial name MakeUniqueName forms for trial n (1 .. 99).
std::string unique_trial_name(std::string_view name, std::string_view suffix, int trial);

// Where a link's target lies in the destination. target is the AmigaDOS
// text stored in the backup; rootName the backed-up root ("Work:" or
// "Work:dir"); base the destination; flattened: the directory structure is
// not rebuilt.
// Hard: the target's path below base ('/'-joined single names), or nothing
// when it lies outside the backed-up root: a hard link is made only to a
// file restored inside the destination.
std::optional<std::string> hard_link_relative(std::string_view target, std::string_view rootName, bool flattened);
// Soft: the text to make the link with. A link's text is data, as tar keeps
// it: it is made as stored, wherever it leads; only an absolute text below
// the backed-up root is moved to base, where that root is restored. What
// keeps a restore inside its destination is that it never writes through a
// link, whoever made it.
std::string soft_link_text(std::string_view target, std::string_view rootName, std::string_view base, bool flattened);
// Whether the soft link at path holds what the link field stored: the host
// text byte for byte, or the AmigaDOS text as soft_link_text makes it.
bool soft_link_matches(const std::string& path, const LinkField& stored, std::string_view rootName,
                       std::string_view base);

}  // namespace engine
