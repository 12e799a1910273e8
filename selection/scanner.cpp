#include "selection/scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/settings_values.h"
#include "platform/dos/attributes.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/dos/pattern.h"
#include "platform/exec/memory.h"
#include "selection/node_pool.h"
#include "selection/selection_ui.h"

namespace selection {

WORD ScanCancelFlag = 0;
WORD ScanningFlag = 0;
ScannerState Scanner;

namespace {

constexpr LONG kMsgOk = 0;
constexpr LONG kMsgDosError = 13;
constexpr LONG kMsgCannotLock = 14;
constexpr LONG kMsgDirectoryFailed = 15;
constexpr LONG kMsgOutOfMemory = 23;

// What one call ended with, beyond its node: a call that showed the
// out-of-memory message keeps its parent from adding a second one.
struct ScanResult {
    DirNode* node = nullptr;
    bool outOfMemory = false;
};

// One directory entry as either reading method gives it.
struct ScanEntry {
    const char* name = nullptr;
    LONG type = 0;
    std::uint64_t size = 0;
    ULONG protection = 0;
    struct dos::DateStamp date;
    const char* comment = nullptr;
    UWORD ownerUid = 0;
    UWORD ownerGid = 0;
};

// The directories of the running scan, so that a directory reached a second
// time (a followed hard link or a bind mount back to an ancestor) is not read
// again. The outermost call owns the set.
std::set<std::pair<std::uint64_t, std::uint64_t>> g_visited;
int g_nesting = 0;

struct NestingGuard {
    NestingGuard() { ++g_nesting; }
    ~NestingGuard()
    {
        if (--g_nesting == 0)
            g_visited.clear();
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Names below resolve against the directory being read; this task's current
// directory only, never the process's working directory.
struct CurrentDirGuard {
    BPTR previous;
    explicit CurrentDirGuard(BPTR dir) : previous(dos::CurrentDir(dir)) {}
    ~CurrentDirGuard() { dos::CurrentDir(previous); }
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;
};

struct FibDeleter {
    void operator()(dos::FileInfoBlock* fib) const { dos::free_fib(fib); }
};
using FibPtr = std::unique_ptr<dos::FileInfoBlock, FibDeleter>;

struct ExAllBuffers {
    dos::ExAllControl* control = nullptr;
    void* buffer = nullptr;
    BPTR lock = 0;
    bool reading = false;  // a listing is open in the layer

    ExAllBuffers() = default;
    ExAllBuffers(const ExAllBuffers&) = delete;
    ExAllBuffers& operator=(const ExAllBuffers&) = delete;
    ~ExAllBuffers() { release(); }

    void release()
    {
        if (reading && control)
            dos::ExAllEnd(lock, buffer, static_cast<LONG>(kExAllBufferSize), dos::ED_OWNER, control);
        reading = false;
        if (buffer)
            exec::FreeTaskPooled(buffer, kExAllBufferSize);
        if (control)
            dos::free_exall_control(control);
        buffer = nullptr;
        control = nullptr;
    }
};

void show_message(APTR window, ULONG kind, const std::string& text)
{
    ShowRequester(kind, window, kRequesterTitle, text.c_str(), core::GetString(kMsgOk));
}

std::string message_with_text(LONG number, const std::string& text)
{
    const exec::IPTR args[] = {reinterpret_cast<exec::IPTR>(text.c_str())};
    return core::FormatCatalogString(number, args);
}

std::string fault_text(LONG code)
{
    char buffer[120];
    dos::Fault(code, "", buffer, sizeof buffer);
    return buffer;
}

void show_dos_error(APTR window, ULONG kind, LONG code, const std::string& extra = {})
{
    show_message(window, kind, message_with_text(kMsgDosError, fault_text(code) + extra));
}

void show_out_of_memory(APTR window) { show_message(window, kKindOutOfMemory, core::GetString(kMsgOutOfMemory)); }

// The full DOS name of the directory of lock, and of name in it when given;
// only asked for a report, so it may cost a little.
std::string full_name(BPTR lock, std::string_view name = {})
{
    std::string text;
    for (std::size_t size = 512; size <= (std::size_t{1} << 20); size *= 2) {
        std::vector<char> buffer(size);
        if (dos::NameFromLock(lock, buffer.data(), static_cast<LONG>(size))) {
            text = buffer.data();
            break;
        }
        if (dos::IoErr() != dos::ERROR_LINE_TOO_LONG)
            break;
    }
    if (text.empty())
        text = Scanner.path;  // relative to the scan's start: better than nothing
    if (!name.empty()) {
        if (!text.empty() && text.back() != ':' && text.back() != '/')
            text += '/';
        text += name;
    }
    return text;
}

void report(ScanProblem problem, LONG message, LONG error, std::string path)
{
    Scanner.reports.push_back({problem, message, error, std::move(path)});
}

// Names with a ':' cannot be reached relative to a directory: the layer would
// take them for a volume and lock something else.
bool addressable(std::string_view name) { return !name.empty() && name.find(':') == std::string_view::npos; }

char* pool_name(std::string_view name)
{
    auto* text = static_cast<char*>(NodePoolAlloc(&ScanPoolCursor, static_cast<ULONG>(name.size() + 1)));
    if (text)
        std::memcpy(text, name.data(), name.size());  // the pool is cleared, so the NUL is there
    return text;
}

UWORD comment_field(const char* comment)
{
    const std::size_t length = comment ? std::strlen(comment) + 1 : 0;
    return length <= 1 ? 0 : static_cast<UWORD>(std::min<std::size_t>(length, 0xFFFF));
}

struct DirectoryScan {
    APTR window = nullptr;
    BPTR lock = 0;                  // the directory being read
    LONG depth = 0;
    DirNode* node = nullptr;
    std::vector<FileNode*> files;   // in reading order
    std::vector<DirNode*> dirs;
    int sinceRedraw = 0;
    bool ownerData = true;
    bool outOfMemory = false;       // the message has been shown; stop reading
};

ScanResult scan_directory(APTR window, BPTR lock, LONG depth, LONG type);

// Whether the backup can hold the link's host text, byte for byte, which is
// what brings the link back as it was: readable, and short enough for the
// link field with its mark and terminator. IoErr tells why not.
bool host_text_kept(const char* name)
{
    char text[kLinkBufferSize - 1];
    return dos::read_host_link(name, text, sizeof text) != 0;
}

// Soft links become -5556, or 5556 when their target is a directory that can
// be reached; their size is 0 either way. A link whose host text cannot be
// kept is kept too, and reported: the backup holds it without its text. One
// that leads off every volume (an absolute host path, say) is a file link
// with its host text, nothing to report.
void resolve_soft_link(const DirectoryScan& scan, ScanEntry& entry)
{
    entry.type = kNodeSoftLinkFile;
    entry.size = 0;
    if (!entry.name || !addressable(entry.name))
        return;
    if (!host_text_kept(entry.name)) {
        const LONG error = dos::IoErr();
        report(ScanProblem::LinkUnreadable, 0, error, full_name(scan.lock, entry.name));
        return;
    }
    // A directory link is one whose name locks as a directory: the lock
    // that reads it as one (add_directory's) is taken the same way, so a
    // link that leads off every volume is a file link, never a directory
    // that cannot be read.
    if (const BPTR lock = dos::Lock(entry.name, dos::ACCESS_READ)) {
        dos::FileInfoBlock fib;
        if (dos::Examine(lock, &fib) && fib.fib_DirEntryType > 0)
            entry.type = kNodeSoftLinkDirectory;
        dos::UnLock(lock);
    }
}

void classify(const DirectoryScan& scan, ScanEntry& entry)
{
    if (entry.type < -100)
        entry.type = kNodeFile;
    else if (entry.type > 100)
        entry.type = kNodeDirectory;
    else if (entry.type == dos::ST_SOFTLINK)
        resolve_soft_link(scan, entry);
}

// False when memory ran out (the message has been shown).
bool add_file(DirectoryScan& scan, ScanEntry& entry)
{
    const std::string_view name = entry.name ? entry.name : "";
    if (name.size() > kMaxFileNameLength) {
        // Its length would wrap in the node's length byte.
        show_dos_error(scan.window, kKindReadFailed, dos::ERROR_INVALID_COMPONENT_NAME,
                       "\n'" + core::AbbreviatePath(name, 40) + "'");
        report(ScanProblem::NameTooLong, kMsgDosError, dos::ERROR_INVALID_COMPONENT_NAME, full_name(scan.lock, name));
        return true;
    }
    if (entry.type == dos::ST_PIPEFILE) {
        // Opening it could block or never end, and a restore could not make
        // it again: it stays out of the tree, and so out of the backup's
        // catalog. No requester: a scan of /dev would be one per entry.
        report(ScanProblem::NotAFile, 0, dos::ERROR_OBJECT_WRONG_TYPE, full_name(scan.lock, name));
        return true;
    }
    LONG type = entry.type;
    std::uint64_t size = entry.size;
    if (type == kNodeHardLinkedFile && !core::Settings.saveLinkedFiles) {
        size = 0;  // kept as a link: its bytes are its link text, whichever reading method
    } else if (type == kNodeHardLinkedFile) {
        // Saved as a file: the target's size. Where the target cannot be
        // reached, the size this name reports is the same file's.
        type = kNodeFile;
        if (addressable(name)) {
            if (const BPTR target = dos::Lock(entry.name, dos::ACCESS_READ)) {
                dos::FileInfoBlock fib;
                if (dos::Examine(target, &fib))
                    size = static_cast<std::uint64_t>(std::max<std::int64_t>(fib.fib_Size64, 0));
                dos::UnLock(target);
            }
        }
    }
    FileNode* file = node_pool_new<FileNode>(&ScanPoolCursor);
    char* text = file ? pool_name(name) : nullptr;
    if (!text) {
        show_out_of_memory(scan.window);
        report(ScanProblem::OutOfMemory, kMsgOutOfMemory, dos::ERROR_NO_FREE_STORE, full_name(scan.lock));
        return false;
    }
    file->nodeType = static_cast<WORD>(type);
    file->parent = scan.node;
    file->name = text;
    file->nameSize = static_cast<UBYTE>(name.size() + 1);
    core::BigSizeSetUInt64(&file->size, size);
    file->protection = entry.protection;
    file->date = entry.date;
    if (scan.ownerData) {
        file->ownerUid = entry.ownerUid;
        file->ownerGid = entry.ownerGid;
    }
    file->commentLength = comment_field(entry.comment);
    file->id = next_node_id();
    scan.files.push_back(file);

    ++Scanner.scannedFiles;
    core::BigSize bytes;
    core::BigSizeAddInt(&bytes, &file->size, file->commentLength);
    core::BigSizeAdd(&Scanner.scannedBytes, &Scanner.scannedBytes, &bytes);
    return true;
}

// Cuts the scanner's path back to what it was, whatever way the entry ends.
struct PathGuard {
    std::size_t length;
    PathGuard() : length(Scanner.path.size()) {}
    ~PathGuard() { Scanner.path.resize(length); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
};

// False when memory ran out (the message has been shown).
bool add_directory(DirectoryScan& scan, ScanEntry& entry)
{
    const std::string_view name = entry.name ? entry.name : "";
    const PathGuard cut;
    // Names resolve against the directory's lock, so the path has no length
    // of its own to keep to: only the host's limit on a path counts, and
    // that shows as the subdirectory's lock failing.
    if (!Scanner.path.empty())
        Scanner.path += '/';
    Scanner.path += name;
    if (!Scanner.skipPattern.empty() && dos::MatchPatternNoCase(Scanner.skipPattern.data(), Scanner.path.c_str()))
        return true;

    LONG type = entry.type;
    if (type == kNodeHardLinkedDirectory && core::Settings.saveLinkedDirectories)
        type = kNodeDirectory;
    const BPTR lock = addressable(name) ? dos::Lock(entry.name, dos::ACCESS_READ) : 0;
    if (!lock) {
        const LONG error = addressable(name) ? dos::IoErr() : dos::ERROR_INVALID_COMPONENT_NAME;
        show_message(scan.window, kKindLockFailed, message_with_text(kMsgCannotLock, std::string(name)));
        report(ScanProblem::CannotLock, kMsgCannotLock, error, full_name(scan.lock, name));
        return true;
    }
    const std::size_t reported = Scanner.reports.size();
    const ScanResult child = scan_directory(scan.window, lock, scan.depth + 1, type);
    dos::UnLock(lock);
    if (!child.node) {
        if (!ScanCancelFlag && !child.outOfMemory) {
            show_message(scan.window, kKindSubdirectoryFailed,
                         message_with_text(kMsgDirectoryFailed, std::string(name)));
            // The child has said why, as a rule; one report for one directory.
            if (Scanner.reports.size() == reported)
                report(ScanProblem::CannotExamine, kMsgDirectoryFailed, 0, full_name(scan.lock, name));
        }
        return true;
    }
    scan.sinceRedraw = 0;
    char* text = pool_name(name);
    if (!text) {
        show_out_of_memory(scan.window);
        report(ScanProblem::OutOfMemory, kMsgOutOfMemory, dos::ERROR_NO_FREE_STORE, full_name(scan.lock));
        return false;
    }
    DirNode* dir = child.node;
    dir->parent = scan.node;
    dir->name = text;
    dir->nameSize = static_cast<UWORD>(name.size() + 1);
    dir->nodeType = static_cast<WORD>(type);
    dir->protection = entry.protection;
    dir->date = entry.date;
    dir->flags |= kDirCollapsed;
    if (scan.ownerData) {
        dir->ownerUid = entry.ownerUid;
        dir->ownerGid = entry.ownerGid;
    }
    const UWORD comment = comment_field(entry.comment);
    dir->commentLength = comment > 0xFF ? 0 : static_cast<UBYTE>(comment);
    scan.dirs.push_back(dir);
    ++Scanner.scannedDirectories;
    return true;
}

// False when reading has to stop (out of memory).
bool handle_entry(DirectoryScan& scan, ScanEntry& entry)
{
    ++scan.sinceRedraw;
    classify(scan, entry);
    const bool ok = entry.type < 0 ? add_file(scan, entry) : add_directory(scan, entry);
    DispatchAllMessages(nullptr);
    if (scan.sinceRedraw >= kScanRedrawEntries) {
        DrawScanCounters(scan.window);
        scan.sinceRedraw = 0;
    }
    if (!ok)
        scan.outOfMemory = true;
    return ok;
}

// The same order as inserting each name in reading order before the first
// one whose 31-character prefix does not sort below it: sorted, and names of
// equal prefix in the reverse of their reading order. Directories mostly come
// in that order already, so a sorted list costs one comparison per name.
template <typename Node>
Node* sort_and_link(const std::vector<Node*>& nodes, Node* Node::*next)
{
    std::vector<std::pair<Node*, std::size_t>> keyed;
    keyed.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        keyed.emplace_back(nodes[i], i);
    const auto before = [](const std::pair<Node*, std::size_t>& a, const std::pair<Node*, std::size_t>& b) {
        const LONG order = core::LocaleStrnCmp(a.first->name, b.first->name, kSortPrefixLength);
        return order < 0 || (order == 0 && a.second > b.second);
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), before))
        std::sort(keyed.begin(), keyed.end(), before);
    Node* first = nullptr;
    for (auto at = keyed.rbegin(); at != keyed.rend(); ++at) {
        at->first->*next = first;
        first = at->first;
    }
    return first;
}

// Links what was read and sets the counters from it, also for a directory
// whose reading ended early, so that its parent adds what the tree holds.
void finish_directory(DirectoryScan& scan)
{
    DirNode* node = scan.node;
    node->firstFile = sort_and_link(scan.files, &FileNode::next);
    node->firstChild = sort_and_link(scan.dirs, &DirNode::nextSibling);
    node->fileCount = static_cast<ULONG>(scan.files.size());
    node->dirCount = static_cast<ULONG>(scan.dirs.size());
    node->treeFileCount = node->fileCount;
    node->treeDirCount = 0;
    node->fileBytes = {};
    for (const FileNode* file : scan.files) {
        core::BigSize bytes;
        core::BigSizeAddInt(&bytes, &file->size, file->commentLength);
        core::BigSizeAdd(&node->fileBytes, &node->fileBytes, &bytes);
    }
    node->treeBytes = node->fileBytes;
    for (const DirNode* dir : scan.dirs) {
        node->treeDirCount += 1 + dir->treeDirCount;
        node->treeFileCount += dir->treeFileCount;
        core::BigSizeAdd(&node->treeBytes, &node->treeBytes, &dir->treeBytes);
    }
    node->depth = static_cast<UWORD>(scan.depth);
}

enum class ReadEnd { Done, Failed, NoExAll };

ReadEnd read_with_exall(DirectoryScan& scan, BPTR lock, ExAllBuffers& exall)
{
    exall.control->eac_LastKey = 0;
    exall.lock = lock;
    bool handledAny = false;
    for (;;) {
        exall.reading = true;
        LONG more = dos::ExAll(lock, exall.buffer, static_cast<LONG>(kExAllBufferSize),
                               scan.ownerData ? dos::ED_OWNER : dos::ED_COMMENT, exall.control);
        LONG error = more ? 0 : dos::IoErr();
        if (!more && error == dos::ERROR_BAD_NUMBER && scan.ownerData) {
            scan.ownerData = false;
            more = dos::ExAll(lock, exall.buffer, static_cast<LONG>(kExAllBufferSize), dos::ED_COMMENT,
                              exall.control);
            error = more ? 0 : dos::IoErr();
        }
        if (!more && error == dos::ERROR_ACTION_NOT_KNOWN) {
            if (handledAny) {
                show_dos_error(scan.window, kKindReadFailed, error);
                report(ScanProblem::ReadFailed, kMsgDosError, error, full_name(lock));
                return ReadEnd::Failed;
            }
            exall.reading = false;
            return ReadEnd::NoExAll;
        }
        if (!more && error != dos::ERROR_NO_MORE_ENTRIES) {
            show_dos_error(scan.window, kKindReadFailed, error);
            report(ScanProblem::ReadFailed, kMsgDosError, error, full_name(lock));
            return ReadEnd::Failed;
        }
        if (!more)
            exall.reading = false;  // the layer has closed the listing
        // The first record sits at the buffer's start, rounded up to the record alignment.
        dos::ExAllData* data = nullptr;
        if (exall.control->eac_Entries) {
            const auto base = reinterpret_cast<std::uintptr_t>(exall.buffer);
            const std::uintptr_t align = alignof(dos::ExAllData);
            data = reinterpret_cast<dos::ExAllData*>((base + align - 1) & ~(align - 1));
        }
        for (ULONG i = 0; data && i < exall.control->eac_Entries && !ScanCancelFlag; ++i, data = data->ed_Next) {
            ScanEntry entry;
            entry.name = data->ed_Name;
            entry.type = data->ed_Type;
            entry.size = static_cast<std::uint64_t>(std::max<std::int64_t>(data->ed_Size64, 0));
            entry.protection = data->ed_Prot;
            entry.date.ds_Days = static_cast<LONG>(data->ed_Days);
            entry.date.ds_Minute = static_cast<LONG>(data->ed_Mins);
            entry.date.ds_Tick = static_cast<LONG>(data->ed_Ticks);
            entry.comment = data->ed_Comment;
            entry.ownerUid = data->ed_OwnerUID;
            entry.ownerGid = data->ed_OwnerGID;
            handledAny = true;
            if (!handle_entry(scan, entry))
                return ReadEnd::Failed;
        }
        if (!more || ScanCancelFlag)
            return ReadEnd::Done;
    }
}

ReadEnd read_with_exnext(DirectoryScan& scan, BPTR lock, dos::FileInfoBlock& fib)
{
    while (!ScanCancelFlag) {
        if (!dos::ExNext(lock, &fib)) {
            const LONG error = dos::IoErr();
            if (error == dos::ERROR_NO_MORE_ENTRIES)
                return ReadEnd::Done;
            show_dos_error(scan.window, kKindReadFailed, error);
            report(ScanProblem::ReadFailed, kMsgDosError, error, full_name(lock));
            return ReadEnd::Failed;
        }
        ScanEntry entry;
        entry.name = fib.fib_FileName;
        entry.type = fib.fib_DirEntryType;
        entry.size = static_cast<std::uint64_t>(std::max<std::int64_t>(fib.fib_Size64, 0));
        entry.protection = static_cast<ULONG>(fib.fib_Protection);
        entry.date = fib.fib_Date;
        entry.comment = fib.fib_Comment;
        entry.ownerUid = fib.fib_OwnerUID;
        entry.ownerGid = fib.fib_OwnerGID;
        if (!handle_entry(scan, entry))
            return ReadEnd::Failed;
    }
    return ReadEnd::Done;
}

ScanResult scan_directory(APTR window, BPTR lock, LONG depth, LONG type)
{
    ScanResult result;
    if (ScanCancelFlag)
        return result;
    const NestingGuard nesting;
    Scanner.maxDepth = std::max<UWORD>(Scanner.maxDepth, static_cast<UWORD>(std::clamp<LONG>(depth, 0, 0xFFFF)));
    const CurrentDirGuard current(lock);

    FibPtr fib(static_cast<dos::FileInfoBlock*>(dos::alloc_fib()));
    if (!fib) {
        show_out_of_memory(window);
        report(ScanProblem::OutOfMemory, kMsgOutOfMemory, dos::ERROR_NO_FREE_STORE, full_name(lock));
        result.outOfMemory = true;
        return result;
    }
    if (!dos::Examine(lock, fib.get())) {
        const LONG error = dos::IoErr();
        show_dos_error(window, kKindExamineFailed, error);
        report(ScanProblem::CannotExamine, kMsgDosError, error, full_name(lock));
        return result;
    }
    ExAllBuffers exall;
    bool useExAll = core::Settings.fileSystemLevel >= 3;
    if (useExAll) {
        exall.control = static_cast<dos::ExAllControl*>(dos::alloc_exall_control());
        exall.buffer = exec::AllocTaskPooled(kExAllBufferSize);
    }
    DirectoryScan scan;
    scan.window = window;
    scan.depth = depth;
    scan.lock = lock;
    scan.node = node_pool_new<DirNode>(&ScanPoolCursor);
    if (!scan.node || (useExAll && (!exall.control || !exall.buffer))) {
        show_out_of_memory(window);
        report(ScanProblem::OutOfMemory, kMsgOutOfMemory, dos::ERROR_NO_FREE_STORE, full_name(lock));
        result.outOfMemory = true;
        return result;
    }
    scan.node->id = next_node_id();

    bool read = !(type == kNodeHardLinkedDirectory && !core::Settings.saveLinkedDirectories) &&
                type != kNodeSoftLinkDirectory;
    dos::LockIdentity identity;
    if (read && dos::lock_identity(lock, &identity))
        read = g_visited.insert({identity.device, identity.inode}).second;

    if (read && useExAll && read_with_exall(scan, lock, exall) == ReadEnd::NoExAll) {
        // This file system has no ExAll: the rest of the run reads with ExNext,
        // this directory too, into the same node.
        core::Settings.fileSystemLevel = 2;
        core::SettingsChanged = true;
        exall.release();
        useExAll = false;
    }
    if (read && !useExAll)
        read_with_exnext(scan, lock, *fib);
    finish_directory(scan);
    exall.release();
    DispatchAllMessages(nullptr);
    DrawScanCounters(window);
    result.outOfMemory = scan.outOfMemory;
    result.node = ScanCancelFlag ? nullptr : scan.node;
    return result;
}

}  // namespace

DirNode* ScanDirectory(APTR window, BPTR lock, LONG depth, LONG type)
{
    return scan_directory(window, lock, depth, type).node;
}

void reset_scan_counters()
{
    Scanner.scannedDirectories = 0;
    Scanner.scannedFiles = 0;
    Scanner.scannedBytes = {};
    Scanner.maxDepth = 0;
    Scanner.reports.clear();
}

bool set_scan_skip_pattern(const char* text)
{
    Scanner.skipPattern.clear();
    if (!text || !*text)
        return true;
    std::vector<char> parsed(2 * std::strlen(text) + 2);
    if (dos::ParsePatternNoCase(text, parsed.data(), static_cast<LONG>(parsed.size())) < 0)
        return false;
    Scanner.skipPattern = std::move(parsed);
    return true;
}

}  // namespace selection
