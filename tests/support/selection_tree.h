// Selection trees for tests, from a text description, and the invariant
// checker that recomputes every directory's counters from the marks.
//
// One node per line, two blanks of indent per level; the first line is the
// root. A name ending in '/' is a directory. After the name, key=value words:
//   size=N  (files) bytes      c=N  comment length field
//   t=N     NodeType           p=N  protection bits
//   day=N   DateStamp days     pos=N  output position in bytes
// Directories get the scanner's counters (files, subdirectories, bytes).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "selection/node_pool.h"
#include "selection/tree_nodes.h"

namespace test_support {

struct SelectionTree {
    SelectionTree() = default;
    SelectionTree(const SelectionTree&) = delete;
    SelectionTree& operator=(const SelectionTree&) = delete;
    ~SelectionTree() { selection::FreeNodePool(first); }

    selection::NodePoolBlock* first = nullptr;
    selection::NodePoolBlock* current = nullptr;
    selection::DirNode* root = nullptr;
};

// Builds into tree; fails the test on a malformed description.
void build_selection_tree(SelectionTree& tree, std::string_view text);

// "a/b" below root; "" is root itself. Null when there is none.
selection::DirNode* find_dir(selection::DirNode* root, std::string_view path);
selection::FileNode* find_file(selection::DirNode* root, std::string_view path);

// Every directory's selected counters and bytes against what its marks and
// file bits say, every BigSize non-negative, and every directory with
// something selected below it marked (the root too unless rootFree).
::testing::AssertionResult counters_match_marks(const selection::DirNode* root, bool rootFree = false);

// "path" of every selected file and "path/" of every marked directory, in
// tree order, joined by blanks; the root is "/" when marked.
std::string selection_summary(const selection::DirNode* root);

}  // namespace test_support
