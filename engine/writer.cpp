// The Writer process: its idle loop, its pump and requests, and the walk
// over its ring that acts on every header (directories, and the opening or
// creating of each file); the data of a file are restore_files.cpp's.
#include "engine/writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/server.h"
#include "core/settings_values.h"
#include "engine/partition_restore.h"
#include "engine/restore_files.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_reading.h"
#include "engine/writer_state.h"
#include "platform/dos/confined.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace engine {

namespace writer {

WriterState W;

namespace {

using core::PumpResult;
using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::code_of;
using namespace selection;

constexpr std::size_t kEntryTextSize = 256;
// The Writer's pump results, by the numbers its callers test.
constexpr LONG kFirst = code_of(PumpResult::First);         // 2
constexpr LONG kCancel = code_of(PumpResult::Cancel);       // 3
constexpr LONG kSkipEntry = code_of(core::PumpResult::StreamBreak);
constexpr LONG kSkipFile = code_of(PumpResult::SkipFile);   // 13
constexpr LONG kOverwrite = code_of(PumpResult::Overwrite); // 14
constexpr LONG kIgnore = code_of(PumpResult::Ignore);       // 15

// WriterProgress with its texts inside the message, so that whoever reads
// it needs nothing of the Writer's memory while it holds the message.
struct ProgressMessage {
    TaskMessage message;
    char entry[kEntryTextSize];
    char directory[kPathSize];
};

constexpr core::PumpAnswer kWriterAnswers[] = {
    {TaskAnswer::First, kFirst},
    {TaskAnswer::Cancel, kCancel},
    {TaskAnswer::NoUsableChoice, kCancel},  // nobody can answer: as Cancel
    {TaskAnswer::SkipFile, kSkipFile},
    {TaskAnswer::Overwrite, kOverwrite},
    {TaskAnswer::Ignore, kIgnore},
};

bool put_progress();

// The held WriterProgress came back: what waited goes now when its time has come, or
// while the user looks: a request is open or the job is paused.
void progress_back()
{
    if (W.progressPending && (W.link.awaitedSequence != 0 || W.link.paused ||
                              std::chrono::steady_clock::now() - W.lastProgress >= kProgressInterval))
        put_progress();
}

void copy_text(char* field, std::size_t size, const char* text)
{
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

exec::MsgPort* producer_port()
{
    return WorkerCommandPort[code_of(NoUnpackerStage ? core::Worker::Reader : core::Worker::Unpacker)];
}

std::string_view stored_name(const char* name, std::size_t size)
{
    return name ? std::string_view(name, strnlen(name, size)) : std::string_view{};
}

std::string_view node_name(const FileNode& node) { return stored_name(node.name, node.nameSize); }
std::string_view node_name(const DirNode& node) { return stored_name(node.name, node.nameSize); }

// A text for the user of a name that is not used as a path.
std::string shown_name(std::string_view directory, std::string_view name) { return joined(directory, name); }

// --- Dropping entries --------------------------------------------------------------------

// The entry is not worked on: it counts at once, its data only as consumed.
void drop_entry(FileNode* node, UWORD status, ULONG Counters::*counter)
{
    if (node) {
        node->status |= status;
        if (counter)
            ++(W.counters.*counter);
        ++W.counters.entries;
    }
    W.entry.node = nullptr;
    W.entryOpen = false;
}

void drop_not_written(FileNode* node)
{
    drop_entry(node, W.compareMode ? kFileNotFound : kFileNotWritten, &Counters::notWritten);
}

// Items that come with their own issues: said once per job, then dropped.
LONG refuse_once(bool& shown, const char* text)
{
    if (shown)
        return 0;
    shown = true;
    return report(TaskRequest::WriterInternalError, reinterpret_cast<TaskArg>(text));
}

// --- Directories --------------------------------------------------------------------------

// The list the job's volumes are in: the restore list, else the job's own.
VolumeEntry* volume_of_root(const DirNode* root)
{
    core::IndexedList* lists[] = {RestoreVolumeList,
                                  CurrentBackupJob ? CurrentBackupJob->header.volumeList : nullptr};
    for (core::IndexedList* list : lists) {
        if (!list)
            continue;
        for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
            VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
            if (entry->root == root)
                return entry;
        }
    }
    return nullptr;
}

// The directory stream is out of step with the tree: asked until the job ends.
LONG out_of_sync()
{
    for (;;) {
        const LONG answer = ask(TaskRequest::WriterInternalError, reinterpret_cast<TaskArg>(kDirectoryNotFoundText));
        if (answer < 0)
            return answer;
        if (const LONG ended = cancel_question(); ended < 0)
            return ended;
    }
}

// The path component a directory stands for below its root. The directories
// of a multi-directory assign are named by their full path: their last part.
std::string_view component_of(const DirNode& dir)
{
    std::string_view name = node_name(dir);
    if (dir.nodeType == kNodeRoot) {
        const std::size_t cut = name.find_last_of(":/");
        if (cut != std::string_view::npos && cut + 1 < name.size())
            return name.substr(cut + 1);
        return name.substr(0, name.find(':'));
    }
    return name;
}

bool is_refused(const DirNode* dir) { return W.refusedDirectories.count(dir) != 0; }

// The '/'-joined path of dir below its root; false with *bad at the first
// directory whose name is not one usable component.
bool relative_path_of(const DirNode* dir, std::string& out, const DirNode** bad)
{
    std::vector<const DirNode*> chain;
    for (const DirNode* at = dir; at && at->parent; at = at->parent)
        chain.push_back(at);
    out.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view part = component_of(**it);
        const bool ownName = (*it)->nodeType != kNodeRoot;
        if (ownName ? !acceptable_name((*it)->name, (*it)->nameSize) : !acceptable_name(part.data(), part.size() + 1)) {
            *bad = *it;
            return false;
        }
        if (!out.empty())
            out += '/';
        out += part;
    }
    return true;
}

// The file calls of the directory's entries name them alone, below a lock
// on it: nothing in the names can reach elsewhere, and each call looks up
// one component instead of the whole path.
void enter_directory(const char* path)
{
    const BPTR lock = path ? dos::Lock(path, dos::SHARED_LOCK) : 0;
    dos::CurrentDir(lock ? lock : W.savedCurrentDirectory);
    dos::UnLock(W.directoryLock);
    W.directoryLock = lock;
}

void leave_directory() { enter_directory(nullptr); }

// entry.callPath for the name in the current directory.
void set_call_path(EntryState& entry, std::string_view name)
{
    entry.callPath = W.directoryLock ? std::string(name) : entry.path;
}

void refuse_directory(const DirNode* dir)
{
    W.directoryRefused = true;
    W.refusedDirectories.insert(dir);
}

// A directory this job made, whose recorded metadata it gets after its contents.
void record_directory(const DirNode* dir, const std::string& path)
{
    CreatedDirectory created;
    created.path = path;
    created.protection = dir->protection;
    created.date = dir->date;
    if (dir->commentLength > 1 && dir->restoreComment)
        created.comment = std::string(stored_name(dir->restoreComment, dir->commentLength));
    created.ownerUid = dir->ownerUid;
    created.ownerGid = dir->ownerGid;
    W.createdDirectories.push_back(std::move(created));
}

// 0 created (or there already), 1 refused, negative ends the job.
LONG create_directory(const DirNode* dir, const std::string& path)
{
    for (;;) {
        if (const BPTR lock = dos::CreateDir(path.c_str())) {
            dos::UnLock(lock);
            record_directory(dir, path);
            return 0;
        }
        const LONG error = dos::IoErr();
        const LONG answer =
            ask(TaskRequest::RestoreCreateDirectoryError, reinterpret_cast<TaskArg>(path.c_str()), error);
        if (answer < 0)
            return answer;
        if (answer == kCancel) {
            if (const LONG ended = cancel_question(); ended < 0)
                return ended;
            continue;
        }
        if (answer != kFirst)
            return 1;  // not retried: its entries are dropped
    }
}

void queue_directory_link(DirNode* dir, const std::string& path)
{
    PendingLink link;
    link.directory = dir;
    link.path = path;
    link.base = W.destination;
    link.relative = W.relativeDirectory;
    link.rootName = W.rootName;
    link.flattened = !W.rebuild;
    if (const char* target = restore_link_target(*dir))
        link.target = std::string(target, kLinkFieldSize);
    W.links.push_back(std::move(link));
}

void link_directory_lost(DirNode* dir)
{
    dir->flags |= kDirLinkFailed;
    ++W.counters.linksFailed;
}

// A compare of a directory: there, of its kind; a link directory with the
// text the backup holds. One that is not (missing, a file, a link where the
// backup has a directory) is a difference, and nothing below it is looked
// at through it: its files count as missing.
LONG compare_directory(DirNode* dir)
{
    dir->flags &= static_cast<UWORD>(~(kDirNotFound | kDirDiffers));
    dos::FileInfoBlock fib;
    if (!dos::examine_object(W.directoryPath.c_str(), &fib)) {
        dir->flags |= kDirNotFound;
        refuse_directory(dir);
        return 0;
    }
    if (dir->nodeType == kNodeSoftLinkDirectory) {
        const char* field = restore_link_target(*dir);
        const LinkField stored =
            field ? decode_link_field(std::span(reinterpret_cast<const UBYTE*>(field), kLinkFieldSize)) : LinkField{};
        if (stored.kind == LinkField::Kind::Failed)
            link_directory_lost(dir);  // the backup could not read it: nothing to compare
        else if (fib.fib_DirEntryType != dos::ST_SOFTLINK ||
                 !soft_link_matches(W.directoryPath, stored, W.rootName, W.destination))
            dir->flags |= kDirDiffers;
        refuse_directory(dir);  // nothing is below a link in the backup
        return 0;
    }
    if (fib.fib_DirEntryType <= 0 || fib.fib_DirEntryType == dos::ST_SOFTLINK) {
        dir->flags |= kDirDiffers;
        refuse_directory(dir);
        return 0;
    }
    enter_directory(W.directoryPath.c_str());
    return 0;
}

LONG act_on_directory_header(ULONG id)
{
    W.entry = EntryState{};
    W.entryOpen = false;
    W.directoryRefused = false;
    W.directoryFresh = false;
    W.freshNames.clear();
    leave_directory();
    // The partition of the image before, if any, ends here.
    partition_restore_end();
    W.imageDirectory = false;
    DirNode* dir = find_restore_dir(id);
    if (!dir)
        return out_of_sync();
    if (dir->parent)
        ++W.counters.directories;
    const DirNode* root = dir;
    while (root->parent)
        root = root->parent;
    VolumeEntry* volume = volume_of_root(root);
    if (!volume)
        return out_of_sync();
    W.rootName = std::string(node_name(*root));
    W.counters.consumed += dir->commentLength;

    if (volume->type == kVolumeImage) {
        W.imageDirectory = true;
        return partition_restore_begin(volume, W.compareMode);
    }
    if (volume->type == kVolumeVideoProject) {
        refuse_directory(dir);
        return refuse_once(W.videoRefusalShown, kVideoProjectRefusedText);
    }
    const bool withDestination = volume->origin == kOriginCatalog && volume->destinationPath && *volume->destinationPath;
    W.destination = withDestination ? volume->destinationPath : W.rootName;
    W.directoryPath = W.destination;
    W.relativeDirectory.clear();
    if (dir->parent && is_refused(dir->parent)) {
        refuse_directory(dir);
        return 0;
    }

    const bool buildPath = W.compareMode || W.rebuild;
    if (buildPath) {
        const DirNode* bad = nullptr;
        if (!relative_path_of(dir, W.relativeDirectory, &bad)) {
            refuse_directory(dir);
            if (bad != dir)
                return 0;  // an ancestor was refused and reported already
            const std::string shown = shown_name(W.directoryPath, node_name(*dir));
            return report(TaskRequest::RestoreCreateDirectoryError, reinterpret_cast<TaskArg>(shown.c_str()),
                          dos::ERROR_INVALID_COMPONENT_NAME);
        }
        W.directoryPath = joined(W.directoryPath, W.relativeDirectory);
    }
    WriterSendProgress(W.directoryPath.c_str(), nullptr);
    if (W.compareMode)
        return compare_directory(dir);
    if (!dir->parent && volume->destinationMade)
        record_directory(dir, W.directoryPath);  // the run made it for this root: it gets the root's metadata
    if (!W.rebuild) {
        // Flattened, a link directory has nowhere to go.
        if (is_link(dir->nodeType))
            link_directory_lost(dir);
        enter_directory(W.directoryPath.c_str());
        return 0;
    }

    if (W.directoryPath.size() > 1 && W.directoryPath.back() == '/')
        W.directoryPath.pop_back();
    // What CreateDir would meet: "Include" beside "include" is a directory of its own.
    dos::FileInfoBlock fib;
    if (dos::examine_object(W.directoryPath.c_str(), &fib, dos::LastName::AsSpelt)) {
        if (is_link(dir->nodeType)) {
            link_directory_lost(dir);  // something holds its name already
            return 0;
        }
        if (fib.fib_DirEntryType == dos::ST_SOFTLINK || fib.fib_DirEntryType < 0) {
            // Never through a link, never into a file.
            refuse_directory(dir);
            return report(TaskRequest::RestoreCreateDirectoryError, reinterpret_cast<TaskArg>(W.directoryPath.c_str()),
                          fib.fib_DirEntryType == dos::ST_SOFTLINK ? dos::ERROR_IS_SOFT_LINK
                                                                   : dos::ERROR_OBJECT_EXISTS);
        }
        enter_directory(W.directoryPath.c_str());
        return 0;
    }
    if (dos::IoErr() != dos::ERROR_OBJECT_NOT_FOUND) {
        refuse_directory(dir);
        return report(TaskRequest::RestoreCreateDirectoryError, reinterpret_cast<TaskArg>(W.directoryPath.c_str()),
                      dos::IoErr());
    }
    if (is_link(dir->nodeType)) {
        queue_directory_link(dir, W.directoryPath);
        refuse_directory(dir);  // nothing is written below a link
        return 0;
    }
    const LONG created = create_directory(dir, W.directoryPath);
    if (created < 0)
        return created;
    if (created == 1) {
        refuse_directory(dir);
        return 0;
    }
    W.directoryFresh = true;
    enter_directory(W.directoryPath.c_str());
    return 0;
}

// --- Files --------------------------------------------------------------------------------

// 0 the file is open for comparing, or not to be opened; negative ends the job.
LONG open_for_compare(FileNode* node)
{
    if (is_link(node->nodeType))
        return 0;  // links are looked at when they are finished
    EntryState& entry = W.entry;
    BPTR file = 0;
    if (!dos::examine_and_open(entry.callPath.c_str(), &entry.fib, &file)) {
        drop_entry(node, kFileNotFound, &Counters::notWritten);
        return 0;
    }
    if (entry.fib.fib_DirEntryType != dos::ST_FILE && entry.fib.fib_DirEntryType != dos::ST_LINKFILE) {
        // A soft link or a directory where the backup has a file.
        dos::Close(file);
        node->status |= kFileContentsDiffer;
        entry.volumeEnded = true;
        return 0;
    }
    entry.haveFib = true;
    entry.file = file;  // opened for reading only: a compare never writes
    if (entry.file)
        start_compare_read();
    if (!entry.file) {
        // There but not readable (read-protected, in use): the live file is
        // never changed to read it. Its contents count as different; its
        // header is still compared.
        node->status |= kFileContentsDiffer;
        entry.volumeEnded = true;
    }
    return 0;
}

// A name beside the entry's for the new contents, free when it was looked at.
bool temporary_name(const std::string& callPath, std::string& out)
{
    const std::size_t cut = callPath.find_last_of(":/");
    const std::string directory = callPath.substr(0, cut == std::string::npos ? 0 : cut + 1);
    for (ULONG trial = 0; trial < 1000; ++trial) {
        char name[64];
        std::snprintf(name, sizeof name, ".brisolk-%lu-%lu.restore", static_cast<unsigned long>(W.counters.entries),
                      static_cast<unsigned long>(trial));
        out = directory + name;
        dos::FileInfoBlock fib;
        if (!dos::examine_object(out.c_str(), &fib) && dos::IoErr() == dos::ERROR_OBJECT_NOT_FOUND)
            return true;
    }
    return false;
}

// Request 76 and its answers: 0 try again, 1 skip the file, negative ends.
LONG ask_create_error(const char* path, LONG error)
{
    const LONG answer = ask(TaskRequest::RestoreCreateFileError, reinterpret_cast<TaskArg>(path), error);
    if (answer < 0)
        return answer;
    if (answer == kSkipFile || answer == kIgnore)
        return 1;
    if (answer == kCancel)
        if (const LONG ended = cancel_question(); ended < 0)
            return ended;
    return 0;
}

enum class Decision { Write, Replace, NotWritten };

// What the policy says for a file that exists at the entry's path; negative ends.
LONG decide_existing(FileNode* node, const dos::FileInfoBlock& fib, Decision* decision)
{
    EntryState& entry = W.entry;
    for (;;) {
        switch (static_cast<core::RestorePolicy>(core::Settings.restorePolicy)) {
        case core::RestorePolicy::Ask: {
            const LONG answer = ask(TaskRequest::RestoreFileExists, reinterpret_cast<TaskArg>(entry.path.c_str()));
            if (answer < 0)
                return answer;
            if (answer == kOverwrite) {
                *decision = Decision::Replace;
                return 0;
            }
            if (answer == kSkipFile) {
                *decision = Decision::NotWritten;
                return 0;
            }
            if (answer == kCancel)
                if (const LONG ended = cancel_question(); ended < 0)
                    return ended;
            continue;  // the settings may have changed: decided again
        }
        case core::RestorePolicy::KeepExisting:
            *decision = Decision::NotWritten;
            return 0;
        case core::RestorePolicy::Replace:
            *decision = Decision::Replace;
            return 0;
        case core::RestorePolicy::ReplaceOlder:
            *decision = dos::CompareDates(&fib.fib_Date, &node->date) > 0 ? Decision::Replace : Decision::NotWritten;
            return 0;
        case core::RestorePolicy::RenameExisting: {
            std::string renamed;
            const std::string name(node_name(*node));
            if (!MakeUniqueName(renamed, entry.directory.c_str(), name.c_str(), ".orig")) {
                *decision = Decision::NotWritten;
                return 0;
            }
            for (;;) {
                const std::string to = W.directoryLock ? std::string(dos::FilePart(renamed.c_str())) : renamed;
                if (dos::Rename(entry.callPath.c_str(), to.c_str())) {
                    *decision = Decision::Write;
                    return 0;
                }
                const LONG answer = ask(TaskRequest::RestoreRenameError, reinterpret_cast<TaskArg>(entry.path.c_str()),
                                        reinterpret_cast<TaskArg>(renamed.c_str()), dos::IoErr());
                if (answer < 0)
                    return answer;
                if (answer == kCancel) {
                    if (const LONG ended = cancel_question(); ended < 0)
                        return ended;
                } else if (answer != kFirst) {
                    *decision = Decision::NotWritten;
                    return 0;
                }
            }
        }
        case core::RestorePolicy::RestoreUnderOtherName: {
            std::string other;
            const std::string name(node_name(*node));
            if (!MakeUniqueName(other, entry.directory.c_str(), name.c_str(), ".rest")) {
                *decision = Decision::NotWritten;
                return 0;
            }
            entry.path = other;
            const std::string_view last = dos::FilePart(entry.path.c_str());
            set_call_path(entry, last);
            entry.relative = W.relativeDirectory.empty() ? std::string(last) : W.relativeDirectory + "/" + std::string(last);
            node->status |= kFileRenamed;
            *decision = Decision::Write;
            return 0;
        }
        }
        *decision = Decision::NotWritten;  // a policy this program does not know keeps the file
        return 0;
    }
}

// 0 with the file created (or a link to be made), or the entry dropped; negative ends.
LONG prepare_restore(FileNode* node)
{
    EntryState& entry = W.entry;
    if (node->status & kFileBackupError) {
        if (count_of(node->size) == 0) {
            drop_entry(node, 0, &Counters::unreadable);
            return 0;
        }
        for (;;) {
            const LONG answer = ask(TaskRequest::FileIncomplete, reinterpret_cast<TaskArg>(entry.path.c_str()));
            if (answer < 0)
                return answer;
            if (answer == kSkipFile) {
                drop_entry(node, 0, &Counters::unreadable);
                return 0;
            }
            if (answer == kOverwrite)
                break;
            if (answer == kCancel)
                if (const LONG ended = cancel_question(); ended < 0)
                    return ended;
        }
    }
    // In a directory this job made, a name it has not given out is free:
    // looking for it would only cost a listing of the directory. Given out
    // in another case, it is looked for: a host may fold case itself.
    const bool fresh = W.directoryFresh && W.freshNames.insert(dos::fold_name(node_name(*node))).second;
    for (bool first = true;; first = false) {
        Decision decision = Decision::Write;
        dos::FileInfoBlock fib;
        if (fresh && first) {
            // not there
        } else if (dos::examine_object(entry.callPath.c_str(), &fib, dos::LastName::AsSpelt)) {
            // What MODE_NEWFILE would meet: a policy decides only for the name as spelt.
            if (const LONG result = decide_existing(node, fib, &decision); result < 0)
                return result;
        } else if (dos::IoErr() != dos::ERROR_OBJECT_NOT_FOUND) {
            const LONG asked = ask_create_error(entry.path.c_str(), dos::IoErr());
            if (asked < 0)
                return asked;
            if (asked == 1) {
                drop_not_written(node);
                return 0;
            }
            continue;
        }
        if (decision == Decision::NotWritten) {
            drop_not_written(node);
            return 0;
        }
        entry.replacing = false;
        if (decision == Decision::Replace) {
            // What stands there is replaced by name, never written through:
            // a link is deleted, a file is replaced once the new one is whole.
            LONG error = 0;
            if (fib.fib_DirEntryType > 0 && fib.fib_DirEntryType != dos::ST_SOFTLINK)
                error = dos::ERROR_OBJECT_WRONG_TYPE;
            else if (fib.fib_DirEntryType != dos::ST_SOFTLINK && (fib.fib_Protection & dos::FIBF_WRITE))
                error = dos::ERROR_WRITE_PROTECTED;
            else if (is_link(node->nodeType) && !dos::DeleteFile(entry.callPath.c_str()))
                error = dos::IoErr();
            if (error != 0) {
                const LONG asked = ask_create_error(entry.path.c_str(), error);
                if (asked < 0)
                    return asked;
                if (asked == 1) {
                    drop_not_written(node);
                    return 0;
                }
                continue;
            }
            entry.replacing = !is_link(node->nodeType);
        }
        if (is_link(node->nodeType))
            return 0;  // made at the end of the job
        if (entry.replacing) {
            if (!temporary_name(entry.callPath, entry.writePath)) {
                const LONG asked = ask_create_error(entry.path.c_str(), dos::ERROR_OBJECT_EXISTS);
                if (asked < 0)
                    return asked;
                if (asked == 1) {
                    drop_not_written(node);
                    return 0;
                }
                continue;
            }
        } else {
            entry.writePath = entry.callPath;
        }
        entry.file = dos::Open(entry.writePath.c_str(), dos::MODE_NEWFILE);
        if (entry.file)
            return 0;
        const LONG asked = ask_create_error(entry.path.c_str(), dos::IoErr());
        if (asked < 0)
            return asked;
        if (asked == 1) {
            drop_not_written(node);
            return 0;
        }
    }
}

LONG act_on_file_header(ULONG id)
{
    W.entry = EntryState{};
    EntryState& entry = W.entry;
    FileNode* node = find_restore_file(id);
    if (!node) {
        W.entryOpen = false;  // nothing known of it: its bytes only count
        return 0;
    }
    entry.node = node;
    W.entryOpen = true;
    node->status &= static_cast<UWORD>(~kFileContentsDiffer);
    entry.directory = W.directoryPath;
    const std::string_view name = node_name(*node);
    WriterSendProgress(nullptr, std::string(name).c_str());
    entry.comment.assign(node->commentLength, '\0');
    entry.descrambler.seed(node->date);

    if (W.directoryRefused) {
        drop_not_written(node);
        return 0;
    }
    switch (node->nodeType) {
    case kNodeImageBitmap:
    case kNodeImageData:
        if (!W.imageDirectory) {
            drop_not_written(node);  // an image item outside an image has nowhere to go
            return 0;
        }
        partition_item_begin(node);
        return 0;
    case kNodeVideoPartition:
    case kNodeAudioPartition:
    case kNodeProjectFile:
        drop_not_written(node);
        return refuse_once(W.videoRefusalShown, kVideoProjectRefusedText);
    default:
        break;
    }
    if (!acceptable_name(node->name, node->nameSize)) {
        const std::string shown = shown_name(entry.directory, name);
        drop_not_written(node);
        return report(TaskRequest::RestoreCreateFileError, reinterpret_cast<TaskArg>(shown.c_str()),
                      dos::ERROR_INVALID_COMPONENT_NAME);
    }
    const std::string plain(name);
    entry.path = joined(entry.directory, plain);
    entry.relative = W.relativeDirectory.empty() ? plain : W.relativeDirectory + "/" + plain;
    set_call_path(entry, plain);
    return W.compareMode ? open_for_compare(node) : prepare_restore(node);
}

LONG act_on_header(const StreamRecordHeader& header)
{
    std::uint64_t length = 0;
    if (!core::BigSizeToUInt64(&header.length, &length))
        length = 0;
    W.currentId = header.nodeType < 0 ? header.node : 0;
    const LONG result = header.nodeType < 0 ? act_on_file_header(header.node) : act_on_directory_header(header.node);
    W.remaining = length;
    return result;
}

LONG finish_current(bool cutShort)
{
    if (!W.entryOpen)
        return 0;
    W.entryOpen = false;
    return WriterFinishEntry(cutShort, W.entry.node, W.entry.path.c_str());
}

// StreamBreak: everything before it has been taken.
LONG carry_out_skip()
{
    W.skipPending = false;
    FileNode* skipped = find_restore_file(W.skipId);
    if (skipped && W.currentId == W.skipId) {
        // Its header came: what is missing of its data counts as consumed.
        W.counters.consumed += W.remaining;
        if (W.entryOpen) {
            W.entryOpen = false;
            if (const LONG result = WriterFinishEntry(true, skipped, W.entry.path.c_str()); result < 0)
                return result;
        }
    } else {
        if (const LONG result = finish_current(false); result < 0)
            return result;
        if (skipped) {
            const std::uint64_t data = is_link(skipped->nodeType) ? kLinkFieldSize : count_of(skipped->size);
            W.counters.consumed += data + skipped->nameSize + skipped->commentLength + kFileNodeSize;
            W.entry = EntryState{};
            if (const LONG result = WriterFinishEntry(true, skipped, nullptr); result < 0)
                return result;
        }
    }
    W.entry = EntryState{};
    W.entryOpen = false;
    W.currentId = 0;
    W.remaining = 0;
    W.collector.reset();
    if (skipped)
        WriterSendProgress(nullptr, std::string(node_name(*skipped)).c_str());
    exec::MsgPort* producer = producer_port();
    if (producer && !send_code(W.link, producer, code_of(TaskCommand::EntryDone), static_cast<TaskArg>(W.skipId)))
        return code_of(PumpResult::OutOfMemory);
    return 0;
}

LONG take_buffer(const UBYTE* data, ULONG length)
{
    ULONG at = 0;
    while (at < length) {
        if (W.remaining > 0) {
            const ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(W.remaining, length - at));
            if (const LONG result =
                    WriterPutEntryData(&W.entry.taken, W.entry.node, data + at, n, &W.counters.consumed);
                result < 0)
                return result;
            W.remaining -= n;
            at += n;
            continue;
        }
        if (W.collector.fill == 0)
            if (const LONG result = finish_current(false); result < 0)
                return result;
        at += static_cast<ULONG>(W.collector.feed(std::span<const UBYTE>(data + at, length - at)));
        if (!W.collector.complete())
            break;
        const StreamRecordHeader header = W.collector.header();
        W.collector.reset();
        if (const LONG result = act_on_header(header); result < 0)
            return result;
    }
    return 0;
}

LONG finish_job()
{
    if (const LONG result = finish_current(false); result < 0)
        return result;
    partition_restore_end();
    leave_directory();
    if (!W.compareMode)
        if (const LONG result = CreatePendingLinks(); result < 0)
            return result;
    WriterSendProgress(nullptr, nullptr, true);
    core::BigSizeSetUInt64(&RestoreStatistics.writerConsumed, W.counters.consumed);
    send_notification(W.link, TaskNotification::JobFinished);
    return 0;
}

// A job that ended early leaves no partial file: a new one goes, a
// replacement's temporary goes and the old file stays.
void discard_entry()
{
    EntryState& entry = W.entry;
    drain_packet();
    if (entry.file) {
        dos::Close(entry.file);
        entry.file = 0;
        if (!W.compareMode && !entry.writePath.empty())
            dos::DeleteFile(entry.writePath.c_str());
    }
    W.entry = EntryState{};
    W.entryOpen = false;
}

bool run_job()
{
    W.producerFinished = false;
    const LONG result = WriterDoWork();
    if (result < 0) {
        discard_entry();
        if (!W.compareMode)
            settle_created_directories();
    }
    partition_restore_end();
    leave_directory();
    return settle_job(W.link, result, TaskRequest::WriterGaveUp);
}

// A skip with no job to take it is answered all the same, so that the
// producer never waits for ever.
bool take_command(LONG command, TaskArg argument)
{
    if (command == code_of(TaskCommand::StreamBreak))
        send_code(W.link, producer_port(), code_of(TaskCommand::EntryDone), argument);
    return true;
}

LONG flush_state()
{
    flush_progress();
    return 0;
}

void release_process()
{
    discard_entry();
    partition_restore_end();
    end_transfers();
    leave_directory();
    W.ring = nullptr;
    W.links.clear();
    W.createdDirectories.clear();
}

}  // namespace

void wait_for_work() { engine::wait_for_work(W.link); }

std::string joined(std::string_view base, std::string_view relative)
{
    std::string path(base);
    if (!relative.empty() && !path.empty() && path.back() != ':' && path.back() != '/')
        path += '/';
    path += relative;
    return path;
}

bool acceptable_name(const char* name, std::size_t size)
{
    if (!name || size == 0)
        return false;
    const std::size_t length = strnlen(name, size);
    if (length == size || length == 0 || length >= dos::kFibNameSize)
        return false;  // no terminator, empty, or longer than any host name
    const std::string_view text(name, length);
    return text != "." && text != ".." && text.find_first_of(":/") == std::string_view::npos;
}

LONG ask(TaskRequest code, TaskArg a, TaskArg b, TaskArg c) { return ask_once(W.link, code, a, b, c); }

LONG cancel_question()
{
    const LONG answer = ask(TaskRequest::CancelQuestion);
    return answer < 0 ? answer : 0;
}

LONG report(TaskRequest code, TaskArg a, TaskArg b, TaskArg c)
{
    const LONG answer = ask(code, a, b, c);
    if (answer < 0)
        return answer;
    return answer == kCancel ? cancel_question() : 0;
}

}  // namespace writer

using namespace writer;

const WriterProgress& writer_progress_of(const core::TaskMessage& message)
{
    return *std::launder(reinterpret_cast<const WriterProgress*>(message.payload));
}

namespace writer {
namespace {

// Sends the figures and the texts that wait; false when out of memory (the
// progress is then left out, rather than the job).
bool put_progress()
{
    void* memory = exec::AllocVec(sizeof(ProgressMessage), exec::MEMF_PUBLIC | exec::MEMF_CLEAR);
    if (!memory)
        return false;
    auto* progress = new (memory) ProgressMessage{};
    TaskMessage& message = progress->message;
    message.tm_Message.mn_ReplyPort = W.link.port;
    message.tm_Message.mn_Length = sizeof(ProgressMessage);
    message.command = core::code_of(core::TaskNotification::WriterProgress);
    auto* payload = new (message.payload) WriterProgress{};
    if (W.pendingEntryValid) {
        copy_text(progress->entry, sizeof progress->entry, W.pendingEntry.c_str());
        payload->entry = progress->entry;
        payload->entryValid = 1;
    }
    if (W.pendingDirectoryValid) {
        copy_text(progress->directory, sizeof progress->directory, W.pendingDirectory.c_str());
        payload->directory = progress->directory;
        payload->directoryValid = 1;
    }
    const Counters& counters = W.counters;
    payload->entries = counters.entries;
    payload->directories = counters.directories;
    core::BigSizeSetUInt64(&payload->consumed, counters.consumed);
    payload->equal = counters.equal;
    payload->different = counters.different;
    payload->unreadable = counters.unreadable;
    payload->notWritten = counters.notWritten;
    payload->newer = counters.newer;
    payload->headerDiffers = counters.headerDiffers;
    payload->linksFailed = counters.linksFailed;
    W.progressPending = false;
    W.pendingEntryValid = W.pendingDirectoryValid = false;
    W.link.held = &message;
    W.progressSent = true;
    W.lastProgress = std::chrono::steady_clock::now();
    put_own(W.link, W.link.notificationPort, &message);
    return true;
}

}  // namespace
}  // namespace writer

void WriterSendProgress(const char* directory, const char* entry, bool forced)
{
    if (!W.link.notificationPort)
        return;
    // The texts of the newest call win; a user interface that is slow to
    // give the last one back gets the figures in one message, never stale.
    if (entry) {
        W.pendingEntry = entry;
        W.pendingEntryValid = true;
    }
    if (directory) {
        W.pendingDirectory = directory;
        W.pendingDirectoryValid = true;
    }
    W.progressPending = true;
    if (!forced && (W.link.held ||
                    (W.progressSent && std::chrono::steady_clock::now() - W.lastProgress < kProgressInterval)))
        return;
    put_progress();
}

namespace writer {

void flush_progress()
{
    if (W.progressPending && !W.link.held && W.link.notificationPort)
        put_progress();
}

}  // namespace writer

LONG WriterCheckMessages()
{
    for (;;) {
        // Once the producer has finished, a pause no longer waits: the rest
        // of the ring is taken and the job ends.
        TaskMessage* message = next_message(W.link, W.link.paused && !W.producerFinished);
        if (!message)
            return 0;
        switch (message->command) {
        case code_of(TaskCommand::EndOfData):
            W.producerFinished = true;
            break;
        case code_of(TaskCommand::StreamBreak):
            W.skipPending = true;
            W.skipId = static_cast<ULONG>(message->argument1);
            break;
        case code_of(TaskCommand::Pause):
            flush_progress();  // the user sees the figures as they stand while paused
            break;
        default:
            break;
        }
        if (const LONG result = take_common_message(W.link, message); result != 0)
            return result;
    }
}

LONG WriterDoWork()
{
    W.counters = Counters{};
    W.entry = EntryState{};
    W.entryOpen = false;
    W.skipPending = false;
    W.skipId = 0;
    W.currentId = 0;
    W.remaining = 0;
    W.collector.reset();
    W.links.clear();
    W.createdDirectories.clear();
    W.refusedDirectories.clear();
    W.directoryPath.clear();
    W.directoryRefused = false;
    W.destination.clear();
    W.relativeDirectory.clear();
    W.rootName.clear();
    W.imageDirectory = false;
    W.videoRefusalShown = false;
    W.compareMode = selection::DeviceSelection.operationMode == selection::kModeCompare;
    W.rebuild = core::Settings.rebuildDirectories != 0;
    if (!W.ring || !W.transfers.buffers[0])
        return code_of(PumpResult::OutOfMemory);
    try {
        for (;;) {
            const LONG index = core::BufferRingNextFull(W.ring);
            if (index < 0) {
                if (W.skipPending) {
                    if (const LONG result = carry_out_skip(); result < 0)
                        return result;
                    continue;
                }
                if (W.producerFinished)
                    return finish_job();
                const LONG result = WriterCheckMessages();
                if (result < 0)
                    return result;
                if (result == 0 && !W.producerFinished && !W.skipPending)
                    wait_for_work();
                continue;
            }
            if (const LONG result = WriterCheckMessages(); result < 0)
                return result;
            const ULONG length = W.ring->readLength > 0 ? static_cast<ULONG>(W.ring->readLength) : 0;
            if (const LONG result = take_buffer(W.ring->buffers[index], length); result < 0)
                return result;
        }
    } catch (const std::bad_alloc&) {
        return code_of(PumpResult::OutOfMemory);
    }
}

void WriterTask()
{
    W = WriterState{};
    W.link.pump = WriterCheckMessages;
    W.link.answers = kWriterAnswers;
    W.link.streamBreak = kSkipEntry;  // a skip that comes while a request waits is kept for later
    W.link.flush = flush_state;
    W.link.heldBack = progress_back;
    if (!open_worker_link(W.link))
        return;  // without a start report: the server sees the start fail
    if (!start_transfers()) {
        close_worker_link(W.link);
        return;
    }
    W.ring = WriterRing;
    join_ring(W.link, W.ring, RingSide::Consumer);
    if (W.ring)
        core::BufferRingWakeProducerEvery(W.ring, kRoomBuffers);
    W.savedCurrentDirectory = dos::CurrentDir(0);
    dos::CurrentDir(W.savedCurrentDirectory);
    report_worker_started(W.link, core::Worker::Writer);

    serve_commands(W.link, run_job, take_command);
    end_worker(W.link, core::Worker::Writer, release_process);
}

}  // namespace engine
