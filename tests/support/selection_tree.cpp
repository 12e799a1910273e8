/*
 * Builds selection trees from an indented text and checks the counters kept in them.
 * build_selection_tree turns each line into a node from the tree's pool, links it under the
 * directory its indent names, and at the end sums the scanner counters from the bottom up. After a
 * test has changed the selection, counters_match_marks recounts from the marks on files and
 * directories and compares the result with the stored counters, while selection_summary lists the
 * marked nodes as text. The find functions look nodes up by path relative to the root, whose own
 * name is not part of the path.
 */
#include "tests/support/selection_tree.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "selection/selection_engine.h"

namespace test_support {

using namespace selection;

namespace {

char* pool_name(SelectionTree& tree, std::string_view name)
{
    // One byte more than the name is reserved, and just the characters are copied: the terminating
    // zero relies on the pool handing out cleared memory. Gives null when the pool has none left.
    auto* text = static_cast<char*>(NodePoolAlloc(&tree.current, static_cast<ULONG>(name.size() + 1)));
    if (text)
        std::memcpy(text, name.data(), name.size());
    return text;
}

BigSize big(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

void add_to(BigSize* dst, const BigSize& value) { core::BigSizeAdd(dst, dst, &value); }

// The scanner's own counters, summed up from the files.
void sum_scanner_counters(DirNode* dir)
{
    // Adds onto the counters in the node, so it expects fresh nodes at zero and must run once per
    // tree. A file counts with its size plus its comment length: size=100 c=5 adds 105.
    for (FileNode* file = dir->firstFile; file; file = file->next) {
        ++dir->fileCount;
        BigSize bytes;
        core::BigSizeAddInt(&bytes, &file->size, file->commentLength);
        add_to(&dir->fileBytes, bytes);
    }
    dir->treeFileCount = dir->fileCount;
    dir->treeBytes = dir->fileBytes;
    // Children are summed before their values are used. dirCount takes the direct children,
    // treeDirCount the whole subtree: a directory with one child that itself has two gets 1 and 3.
    for (DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        sum_scanner_counters(child);
        ++dir->dirCount;
        dir->treeDirCount += 1 + child->treeDirCount;
        dir->treeFileCount += child->treeFileCount;
        add_to(&dir->treeBytes, child->treeBytes);
    }
}

// The root's path is empty, so paths start with a name and not with a slash.
std::string join(const std::string& path, const char* name) { return path.empty() ? name : path + "/" + name; }

// What the counters of one directory should be, judged by the marks alone. Tree values take in the
// levels below, but not the directory's own mark or bytes.
struct Recount {
    ULONG selectedFiles = 0, selectedTreeFiles = 0, markedDirs = 0;
    BigSize selectedFileBytes, selectedTreeBytes;
};

bool nonnegative(const BigSize& value) { return core::BigSizeSign(&value) >= 0; }

// Compares both parts, so two values are the same only when they are split alike into kilobytes
// and bytes.
bool same(const BigSize& a, const BigSize& b) { return a.kilobytes == b.kilobytes && a.bytes == b.bytes; }

std::string text_of(const BigSize& value)
{
    std::uint64_t n = 0;
    // Values that do not convert to an unsigned number, such as negative ones, are shown by their
    // two parts.
    if (core::BigSizeToUInt64(&value, &n))
        return std::to_string(n);
    return "(" + std::to_string(value.kilobytes) + "K " + std::to_string(value.bytes) + ")";
}

Recount check(const DirNode* dir, const std::string& path, bool is_root, bool root_free, std::string& fault)
{
    Recount r;
    // Recounts from the file marks, then adds what the recursion returns for the children. The
    // recounted values are passed up, not the stored ones, so a wrong counter in a child does not
    // make its parents look wrong too.
    for (const FileNode* file = dir->firstFile; file; file = file->next) {
        if (file->status & kFileSelected) {
            ++r.selectedFiles;
            add_to(&r.selectedFileBytes, selected_bytes_of_file(*file));
        }
    }
    r.selectedTreeFiles = r.selectedFiles;
    r.selectedTreeBytes = r.selectedFileBytes;
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        const Recount sub = check(child, join(path, child->name), false, root_free, fault);
        r.selectedTreeFiles += sub.selectedTreeFiles;
        r.markedDirs += sub.markedDirs;
        add_to(&r.selectedTreeBytes, sub.selectedTreeBytes);
        // A marked child is counted here by its parent, with its own bytes, which is why its own
        // tree counters leave it out.
        if (child->flags & kDirMarked) {
            ++r.markedDirs;
            add_to(&r.selectedTreeBytes, own_bytes_of_directory(*child));
        }
    }
    const std::string where = "'" + path + "/': ";
    // The first fault found is kept. As children are checked before their parent, it names the
    // deepest directory on its branch; the rest of the walk still returns its counts.
    if (!fault.empty())
        return r;
    // Negative byte counts are tested before the comparisons, so they are reported as such and not
    // as a mere difference. The last test wants a directory marked when something below it is
    // selected, with the root exempt if root_free is set.
    if (dir->selectedFiles != r.selectedFiles)
        fault = where + "selected files " + std::to_string(dir->selectedFiles) + " != " + std::to_string(r.selectedFiles);
    else if (dir->selectedTreeFiles != r.selectedTreeFiles)
        fault = where + "selected tree files " + std::to_string(dir->selectedTreeFiles) +
                " != " + std::to_string(r.selectedTreeFiles);
    else if (dir->markedDirs != r.markedDirs)
        fault = where + "marked dirs " + std::to_string(dir->markedDirs) + " != " + std::to_string(r.markedDirs);
    else if (!nonnegative(dir->selectedFileBytes) || !nonnegative(dir->selectedTreeBytes))
        fault = where + "negative bytes " + text_of(dir->selectedFileBytes) + " / " + text_of(dir->selectedTreeBytes);
    else if (!same(dir->selectedFileBytes, r.selectedFileBytes))
        fault = where + "selected bytes " + text_of(dir->selectedFileBytes) + " != " + text_of(r.selectedFileBytes);
    else if (!same(dir->selectedTreeBytes, r.selectedTreeBytes))
        fault = where + "selected tree bytes " + text_of(dir->selectedTreeBytes) +
                " != " + text_of(r.selectedTreeBytes);
    else if ((r.selectedTreeFiles || r.markedDirs) && !(dir->flags & kDirMarked) && !(is_root && root_free))
        fault = where + "something selected below but not marked";
    return r;
}

void summarise(const DirNode* dir, const std::string& path, std::string& out)
{
    // The order is fixed: the directory itself, its files, then its subdirectories. Tests that
    // compare the text depend on it. A marked root shows as "/".
    if (dir->flags & kDirMarked)
        out += (path.empty() ? "/" : path + "/") + " ";
    for (const FileNode* file = dir->firstFile; file; file = file->next)
        if (file->status & kFileSelected)
            out += join(path, file->name) + " ";
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling)
        summarise(child, join(path, child->name), out);
}

}  // namespace

void build_selection_tree(SelectionTree& tree, std::string_view text)
{
    // A line is a name, with a trailing slash for a directory, followed by key=value words; blank
    // lines are skipped. The ASSERT macros return from this function on bad input, leaving the
    // tree partly built and its counters not summed.
    std::istringstream lines{std::string(text)};
    std::string line;
    std::vector<DirNode*> stack;  // the open directory of each level
    std::vector<FileNode*> last_file;
    std::vector<DirNode*> last_child;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        // Two spaces make one level; an odd space is dropped, so 3 spaces still mean level 1.
        const std::size_t level = start / 2;
        std::istringstream words(line.substr(start));
        std::string name;
        words >> name;
        const bool is_dir = name.size() > 1 && name.back() == '/';
        if (is_dir)
            name.pop_back();
        // A type of 0 selects the default node type below, and a pos of -1 means not given, so
        // that pos=0 can still be set.
        long long size = 0, comment = 0, type = 0, protection = 0, day = 0, pos = -1;
        std::string word;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            const std::string key = word.substr(0, eq);
            const long long value = std::stoll(word.substr(eq + 1));
            if (key == "size") size = value;
            else if (key == "c") comment = value;
            else if (key == "t") type = value;
            else if (key == "p") protection = value;
            else if (key == "day") day = value;
            else if (key == "pos") pos = value;
            else FAIL() << "unknown key in " << line;
        }
        // The first line that is not blank becomes the root whatever its indent. Of the keys, the
        // root takes just the comment length.
        if (stack.empty()) {
            ASSERT_TRUE(is_dir) << "the root is a directory";
            DirNode* root = node_pool_new<DirNode>(&tree.current);
            // Taken right after the first allocation, which was given current by address and may
            // have set it.
            tree.first = tree.current;
            root->id = next_node_id();
            root->nodeType = kNodeRoot;
            root->rootKind = kRootVolume;
            root->name = pool_name(tree, name);
            root->nameSize = static_cast<UWORD>(name.size() + 1);
            root->commentLength = static_cast<UBYTE>(comment);
            root->flags = kDirCollapsed;
            tree.root = root;
            stack = {root};
            last_file = {nullptr};
            last_child = {nullptr};
            continue;
        }
        // The stack holds the open directories from the root down, so a line may sit at most one
        // level below the deepest. After "root/" and "  a/" the stack has 2 entries: indent 4 goes
        // inside a, indent 2 makes a sibling of a.
        ASSERT_TRUE(level >= 1 && level <= stack.size()) << "indent of " << line;
        // Closes the directories deeper than this line. The tails of the levels kept survive, so a
        // file listed after a subdirectory still joins its parent's chain.
        stack.resize(level);
        last_file.resize(level);
        last_child.resize(level);
        DirNode* parent = stack.back();
        if (is_dir) {
            DirNode* dir = node_pool_new<DirNode>(&tree.current);
            dir->id = next_node_id();
            dir->nodeType = static_cast<WORD>(type ? type : kNodeDirectory);
            dir->parent = parent;
            dir->name = pool_name(tree, name);
            dir->nameSize = static_cast<UWORD>(name.size() + 1);
            dir->commentLength = static_cast<UBYTE>(comment);
            dir->protection = static_cast<ULONG>(protection);
            dir->date.ds_Days = static_cast<LONG>(day);
            dir->depth = static_cast<UWORD>(level);
            dir->flags = kDirCollapsed;
            if (pos >= 0)
                dir->outputPosition = big(static_cast<std::uint64_t>(pos));
            // Appended at the tail, so the chain keeps the order of the text.
            if (last_child.back())
                last_child.back()->nextSibling = dir;
            else
                parent->firstChild = dir;
            last_child.back() = dir;
            stack.push_back(dir);
            last_file.push_back(nullptr);
            last_child.push_back(nullptr);
        } else {
            FileNode* file = node_pool_new<FileNode>(&tree.current);
            file->id = next_node_id();
            file->nodeType = static_cast<WORD>(type ? type : kNodeFile);
            file->parent = parent;
            file->name = pool_name(tree, name);
            // Counts the terminating zero, and the field for files is a UBYTE, narrower than the
            // one for directories: names of up to 254 characters fit.
            file->nameSize = static_cast<UBYTE>(name.size() + 1);
            file->size = big(static_cast<std::uint64_t>(size));
            file->commentLength = static_cast<UWORD>(comment);
            file->protection = static_cast<ULONG>(protection);
            file->date.ds_Days = static_cast<LONG>(day);
            if (pos >= 0)
                file->outputPosition = big(static_cast<std::uint64_t>(pos));
            if (last_file.back())
                last_file.back()->next = file;
            else
                parent->firstFile = file;
            last_file.back() = file;
        }
    }
    ASSERT_NE(tree.root, nullptr);
    // Has to wait for the last line, since the sums need the finished tree.
    sum_scanner_counters(tree.root);
}

DirNode* find_dir(DirNode* root, std::string_view path)
{
    DirNode* dir = root;
    // Takes one part of the path per round. For "a/b" it finds a among the root's children, then b
    // among those of a. An empty path gives the root, and a missing part ends the walk with null.
    while (dir && !path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        DirNode* child = dir->firstChild;
        while (child && part != child->name)
            child = child->nextSibling;
        dir = child;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return dir;
}

FileNode* find_file(DirNode* root, std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // Without a slash the file is sought directly in the root. A directory that is not found makes
    // the loop below empty, so the result is null.
    DirNode* dir = slash == std::string_view::npos ? root : find_dir(root, path.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (FileNode* file = dir ? dir->firstFile : nullptr; file; file = file->next)
        if (name == file->name)
            return file;
    return nullptr;
}

::testing::AssertionResult counters_match_marks(const DirNode* root, bool rootFree)
{
    std::string fault;
    check(root, "", true, rootFree, fault);
    if (fault.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fault;
}

std::string selection_summary(const DirNode* root)
{
    std::string out;
    summarise(root, "", out);
    // Each entry ends in a space; the last one is cut off so that the text compares cleanly. With
    // nothing selected the text is empty.
    if (!out.empty())
        out.pop_back();
    return out;
}

}  // namespace test_support
