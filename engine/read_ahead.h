// Read-ahead for the Sender: a few threads ask the host to read the next
// files of the backup into its cache while the Sender still sends the ones
// before them, so that on a cold cache the disk serves several files at once
// instead of one after the other. The Sender still opens, examines, reads and
// checks every file itself: nothing it sends depends on the read-ahead, which
// only ever makes its reads find the bytes sooner.
//
//   Sender --names in send order--> [queue, window] --> threads --> host cache
//
// The walk ahead runs on the Sender's thread over the same tree, in the same
// order, so the tree is read by one thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "selection/tree_nodes.h"

namespace engine {

// Files and bytes the read-ahead may be ahead of the Sender, at most.
constexpr std::size_t kReadAheadFiles = 32;
constexpr std::uint64_t kReadAheadBytes = 32ull << 20;

// Starts the threads, once per job; stop_read_ahead drops what is queued and
// joins them. Both on the Sender's thread.
void start_read_ahead();
void stop_read_ahead();

// A tree the Sender is about to send the data of, from its root directory
// and that directory's name: the walk ahead starts at its first file.
void read_ahead_tree(const selection::DirNode* root, const char* path);
// The Sender opens `file` now (a plain file with bytes, in send order): the
// files after it are queued up to the window. A file the walk does not find
// ahead of it ends the read-ahead of the tree.
void read_ahead_reached(const selection::FileNode* file);

// Where queued files go in place of the threads, for tests; empty: the threads.
using ReadAheadSink = std::function<void(const std::string& host, std::uint64_t bytes)>;
void set_read_ahead_sink(ReadAheadSink sink);

}  // namespace engine
