// The Sender's read-ahead: which files it hints, in which order, and how far
// ahead of the Sender it may be.
#include "engine/read_ahead.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup_stream.h"
#include "tests/support/tree_fixture.h"

namespace engine {
namespace {

using selection::DirNode;
using selection::FileNode;

constexpr std::uint64_t kMB = 1ull << 20;

// A hand-made selection tree; nodes and names live as long as it does.
struct Tree {
    std::deque<DirNode> dirs;
    std::deque<FileNode> files;
    std::deque<std::string> names;

    DirNode* dir(DirNode* parent, const char* name, bool marked = true)
    {
        DirNode& d = dirs.emplace_back();
        d.name = names.emplace_back(name).data();
        d.flags = marked ? selection::kDirMarked : 0;
        d.parent = parent;
        if (parent) {
            DirNode** at = &parent->firstChild;
            while (*at)
                at = &(*at)->nextSibling;
            *at = &d;
        }
        return &d;
    }
    FileNode* file(DirNode* parent, const char* name, std::uint64_t size, bool selected = true,
                   exec::WORD type = selection::kNodeFile)
    {
        FileNode& f = files.emplace_back();
        f.name = names.emplace_back(name).data();
        f.size = big_of(size);
        f.nodeType = type;
        f.status = selected ? selection::kFileSelected : 0;
        f.parent = parent;
        FileNode** at = &parent->firstFile;
        while (*at)
            at = &(*at)->next;
        *at = &f;
        return &f;
    }
};

class ReadAhead : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(fixture.build("volume Work\n"), "");
        set_read_ahead_sink([this](const std::string& host, std::uint64_t bytes) { hinted.emplace_back(host, bytes); });
    }
    void TearDown() override
    {
        stop_read_ahead();
        set_read_ahead_sink({});
    }
    // The hints since the last call.
    std::vector<std::pair<std::string, std::uint64_t>> take()
    {
        auto got = std::move(hinted);
        hinted.clear();
        return got;
    }
    std::pair<std::string, std::uint64_t> hint(const char* name, std::uint64_t bytes) const
    {
        return {fixture.host(name), bytes};
    }

    test_support::TreeFixture fixture;
    std::vector<std::pair<std::string, std::uint64_t>> hinted;
};

// In the Sender's order: a directory's files, then each marked subdirectory
// in turn; only selected plain files with bytes, never the one being opened.
TEST_F(ReadAhead, HintsTheFilesTheSenderOpensNextInItsOrder)
{
    Tree t;
    DirNode* root = t.dir(nullptr, "Work:");
    FileNode* a = t.file(root, "a", 10);
    t.file(root, "empty", 0);
    t.file(root, "soft", 0, true, selection::kNodeSoftLinkFile);
    t.file(root, "hard", 4, true, selection::kNodeHardLinkedFile);
    t.file(root, "unselected", 9, false);
    FileNode* b = t.file(root, "b", 20);
    DirNode* d1 = t.dir(root, "d1");
    FileNode* c = t.file(d1, "c", 5);
    DirNode* d2 = t.dir(d1, "d2");
    t.file(d2, "f", 7);
    DirNode* skipped = t.dir(root, "skipped", false);
    t.file(skipped, "x", 9);
    DirNode* d4 = t.dir(root, "d4");
    FileNode* g = t.file(d4, "g", 3);

    read_ahead_tree(root, "Work:");
    EXPECT_TRUE(take().empty()) << "nothing before the Sender opens its first file";
    read_ahead_reached(a);
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        hint("Work:b", 20), hint("Work:d1/c", 5), hint("Work:d1/d2/f", 7), hint("Work:d4/g", 3)};
    EXPECT_EQ(take(), expected);
    for (FileNode* next : {b, c, g})
        read_ahead_reached(next);
    EXPECT_TRUE(take().empty()) << "each file is hinted once";
}

// At most kReadAheadFiles files and about kReadAheadBytes ahead; a file the
// Sender passes over (a restart) is caught up with, one not in the walk's
// order ends the read-ahead of the tree.
TEST_F(ReadAhead, StaysInsideItsWindow)
{
    Tree small;
    DirNode* root = small.dir(nullptr, "Work:");
    std::vector<FileNode*> files;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("f" + std::to_string(i));
    for (const std::string& name : names)
        files.push_back(small.file(root, name.c_str(), 1));
    read_ahead_tree(root, "Work:");
    read_ahead_reached(files[0]);
    auto got = take();
    ASSERT_EQ(got.size(), kReadAheadFiles);
    EXPECT_EQ(got.front(), hint("Work:f1", 1));
    EXPECT_EQ(got.back(), hint("Work:f32", 1));
    read_ahead_reached(files[1]);
    EXPECT_EQ(take(), (std::vector{hint("Work:f33", 1)}));
    read_ahead_reached(files[5]);
    EXPECT_EQ(take(), (std::vector{hint("Work:f34", 1), hint("Work:f35", 1), hint("Work:f36", 1), hint("Work:f37", 1)}));

    Tree big;
    DirNode* top = big.dir(nullptr, "Work:");
    FileNode* f0 = big.file(top, "f0", 1);
    FileNode* f1 = big.file(top, "f1", 20 * kMB);
    big.file(top, "f2", 20 * kMB);
    FileNode* f3 = big.file(top, "f3", 50 * kMB);
    big.file(top, "f4", 1);
    big.file(top, "f5", 1);
    read_ahead_tree(top, "Work:");
    read_ahead_reached(f0);
    EXPECT_EQ(take(), (std::vector{hint("Work:f1", 20 * kMB), hint("Work:f2", 20 * kMB)}));
    read_ahead_reached(f1);
    EXPECT_EQ(take(), (std::vector{hint("Work:f3", kReadAheadBytes)})) << "a large file's first part only";

    read_ahead_tree(top, "Work:");
    read_ahead_reached(f3);
    EXPECT_EQ(take(), (std::vector{hint("Work:f4", 1), hint("Work:f5", 1)})) << "after a restart past f0 to f2";

    read_ahead_tree(top, "Work:");
    read_ahead_reached(files[3]);  // of another tree
    read_ahead_reached(f0);
    EXPECT_TRUE(take().empty());
}

// Names that are no volume's are hinted at nobody.
TEST_F(ReadAhead, ANameOnNoVolumeIsNotHinted)
{
    Tree t;
    DirNode* root = t.dir(nullptr, "NoSuch:");
    FileNode* a = t.file(root, "a", 1);
    t.file(root, "b", 1);
    read_ahead_tree(root, "NoSuch:");
    read_ahead_reached(a);
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace engine
