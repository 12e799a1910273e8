#include "engine/backup_catalog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "core/task_message.h"
#include "engine/backup_stream.h"
#include "engine/floppy_disk_format.h"
#include "engine/floppy_reader.h"
#include "engine/reader.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_reading.h"
#include "engine/tape_reader.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/ports.h"
#include "selection/job_header.h"
#include "selection/scanner.h"
#include "selection/volume_list.h"

namespace engine {

CatalogTapeRecord CatalogTape;
ReaderTapeListRecord ReaderTapeList;

namespace {

using core::PumpResult;
using core::TaskArg;
using core::TaskRequest;
using core::code_of;
using exec::UBYTE;
using exec::UWORD;
using exec::WORD;
using namespace selection;

constexpr LONG kOutOfMemory = code_of(PumpResult::OutOfMemory);
constexpr LONG kAbort = code_of(PumpResult::Stop);
constexpr LONG kRebuildAnswer = code_of(PumpResult::Rebuild);  // also a floppy reader's "rebuild" result

// How a record of the listing leaves the reading; negative codes end it.
constexpr LONG kGoOn = 0;
constexpr LONG kEndListing = 1;
constexpr LONG kRunRebuild = 2;

constexpr std::size_t kVolumeHeadBytes = 2 + kVolumeEntrySize;  // the marker and the entry
constexpr ULONG kUnsetWord = 0xFFFFFFFF;
// While a floppy set is rebuilt its size is not known: room for any set.
constexpr ULONG kRebuildMediaCount = 2000;
constexpr ULONG kRebuildMediumSize = 2000 * 901120;

enum class CatalogMedium { Floppy, Files, Tape, Removable };

CatalogMedium catalog_medium()
{
    switch (core::Settings.medium) {
    case 0:
        return CatalogMedium::Floppy;
    case 2:
        return core::Settings.blockDeviceMedium == 0 ? CatalogMedium::Tape : CatalogMedium::Removable;
    default:
        return CatalogMedium::Files;
    }
}

bool rebuilding = false;  // a floppy set's directory is being rebuilt

// Only a floppy set is rebuilt disk by disk; on every other medium, and
// within the rebuild itself, the answer "rebuild" is an answer like any other.
bool rebuild_possible() { return catalog_medium() == CatalogMedium::Floppy && !rebuilding; }

// The state of one reading: where the next directory and file go.
struct CatalogState {
    VolumeEntry* volume = nullptr;   // the current volume; null before the first and after a dropped one
    DirNode* dir = nullptr;          // the directory read last, where files go
    FileNode* lastFile = nullptr;    // the tail of dir's files
    bool assignStretch = false;      // behind a multi-directory assign that is not kept itself
    ULONG assignMaxDepth = 0;        // its depth less the level of its own root
    bool assignVolumeMade = false;   // a directory of that assign has become a volume
    bool skipping = false;           // the records of a refused directory's subtree are passed over
    UWORD skipDepth = 0;             // the refused directory's depth
    ULONG unreadable = 0;            // records that could not be read
    // The rebuild: records are found through each disk's index, not in a row.
    bool rebuild = false;
    LONG synthetic = 0;              // the next number of a made-up directory or volume
    FileNode* openFile = nullptr;    // the file read last whose stored size is still open
    ULONG dirStoredId = 0;           // the id the files of dir name as their parent; 0 not known
};

// Rebuild: a file whose data cannot all be had is not restored from here.
void lose_open_file(CatalogState& st)
{
    if (!st.openFile)
        return;
    core::BigSizeSetUnknown(&st.openFile->inputPosition);
    core::BigSizeSetUnknown(&st.openFile->outputPosition);
    st.openFile->status &= static_cast<UWORD>(~kFileSelected);
    st.openFile = nullptr;
}

// --- Reading and asking -----------------------------------------------------------------

LONG read_at(void* buffer, ULONG length, std::uint64_t at)
{
    if (length == 0)
        return 0;
    BigSize position = big_of(at);
    ULONG consumed = 0;
    return ReadBackupStream(buffer, length, &position, false, &consumed);
}

LONG ask(TaskRequest code, TaskArg a, TaskArg b, TaskArg c, std::uint64_t at)
{
    const BigSize position = big_of(at);
    BigSize pumpPosition = position;
    return code_of(core::SendTaskRequest(reader_pump(), code, a, b, c, false, &pumpPosition, &position, nullptr));
}

// A question whose cancel answer brings the cancel question, as every
// worker's does; while a catalog is read that question gives up at once.
LONG ask_or_cancel(TaskRequest code, TaskArg a, TaskArg b, TaskArg c, std::uint64_t at)
{
    const LONG answer = ask(code, a, b, c, at);
    if (answer != code_of(PumpResult::Cancel))
        return answer;
    const LONG cancel = ask(TaskRequest::CancelQuestion, 0, 0, 0, at);
    return cancel < 0 ? cancel : answer;
}

LONG notify(core::TaskNotification code, TaskArg argument)
{
    core::PumpState& pump = reader_pump();
    if (!pump.notificationPort)
        return 0;
    core::TaskMessage* message = core::AllocTaskMessage(pump.port);
    if (!message)
        return kOutOfMemory;
    message->command = code_of(code);
    message->argument1 = argument;
    ++pump.outstanding;
    exec::PutMsg(pump.notificationPort, &message->tm_Message);
    return 0;
}

// The catalog reading's pump: the cancel question is answered at once.
struct CatalogReadingFlag {
    core::PumpState& pump;
    bool before;
    explicit CatalogReadingFlag(core::PumpState& state) : pump(state), before(state.readingCatalog)
    {
        pump.readingCatalog = true;
    }
    ~CatalogReadingFlag() { pump.readingCatalog = before; }
    CatalogReadingFlag(const CatalogReadingFlag&) = delete;
    CatalogReadingFlag& operator=(const CatalogReadingFlag&) = delete;
};

// Request 55 with a structural code: the listing ends here, unless the user
// chooses to rebuild a floppy set's directory.
LONG report_structure(LONG code, std::uint64_t at)
{
    const LONG answer = ask_or_cancel(TaskRequest::StructureInvalid, 0, code, 0, at);
    if (answer < 0)
        return answer;
    if (answer == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    return kEndListing;
}

// A header that cannot be passed: StructureInvalid with code 100, then the
// cancel question, which ends the reading. The rebuild is the only way on:
// kRunRebuild, for the caller to run it.
LONG report_never_written(std::uint64_t at)
{
    const LONG answer = ask(TaskRequest::StructureInvalid, 0, kCatalogNeverWritten, 0, at);
    if (answer < 0)
        return answer;
    if (answer == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    const LONG cancel = ask(TaskRequest::CancelQuestion, 0, 0, 0, at);
    return cancel < 0 ? cancel : kAbort;
}

// A fixed part of a record could not be read: where the next record begins
// is not known, so the listing ends with what was read so far.
LONG fixed_part_unreadable(CatalogState& st, LONG result)
{
    if (result < 0)
        return result;
    if (result == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    ++st.unreadable;
    if (st.rebuild) {
        // The next record is found through the index: the rebuild goes on.
        lose_open_file(st);
        return kGoOn;
    }
    return kEndListing;
}

// --- Names ------------------------------------------------------------------------------

// A name field of the listing that is one name: it ends in its NUL and the
// text before it is a single name.
bool field_is_single_name(const UBYTE* field, ULONG size)
{
    if (size < 2 || field[size - 1] != 0)
        return false;
    return is_single_name(std::string_view(reinterpret_cast<const char*>(field), size - 1));
}

// The field as a text for the request: up to its first NUL, at most its size.
std::string field_text(const UBYTE* field, ULONG size)
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

LONG refuse_name(const UBYTE* field, ULONG size, std::uint64_t at)
{
    const std::string text = field_text(field, size);
    const LONG answer = ask_or_cancel(TaskRequest::StructureInvalid, 0, kCatalogNameRefused,
                                      reinterpret_cast<TaskArg>(text.c_str()), at);
    return answer < 0 ? answer : kGoOn;
}

// A copy of the field in the pool, always ending in a NUL inside its size.
char* pool_name(NodePoolBlock** pool, const UBYTE* field, ULONG size)
{
    const ULONG room = std::max<ULONG>(size, 1);
    auto* text = static_cast<char*>(NodePoolAlloc(pool, room));
    if (!text)
        return nullptr;
    if (size > 0)
        std::memcpy(text, field, size);
    text[room - 1] = 0;
    return text;
}

// --- Volumes ----------------------------------------------------------------------------

struct EntryDeleter {
    void operator()(VolumeEntry* entry) const { free_volume_entry(entry); }
};
using EntryPtr = std::unique_ptr<VolumeEntry, EntryDeleter>;

bool open_pool(VolumeEntry* entry)
{
    NodePoolBlock* cursor = nullptr;
    NodePoolAlloc(&cursor, 0);
    if (!cursor)
        return false;
    entry->poolFirst = cursor;
    entry->poolCurrent = cursor;
    return true;
}

// The fields of a read entry that mean something in this run; pointers,
// locks and the live origin stay behind.
void take_entry_fields(VolumeEntry* entry, const VolumeEntry& read)
{
    entry->head.node.ln_Type = read.head.node.ln_Type;
    entry->head.node.ln_Pri = read.head.node.ln_Pri;
    entry->origin = kOriginCatalog;
    entry->type = read.type;
    entry->diskType = read.diskType;
    entry->diskState = read.diskState;
    entry->numBlocks = read.numBlocks;
    entry->numBlocksUsed = read.numBlocksUsed;
    entry->numSoftErrors = read.numSoftErrors;
    entry->bytesPerBlock = read.bytesPerBlock;
    entry->capacity = read.capacity;
    entry->used = read.used;
    entry->inUse = read.inUse;
    entry->infoValid = read.infoValid;
    entry->maxDepth = read.maxDepth;
    entry->inputPosition = read.inputPosition;
    entry->outputPosition = read.outputPosition;
}

// A new catalog entry with a pool, appended to the list; null out of memory.
VolumeEntry* append_volume(std::string_view name, const VolumeEntry* read)
{
    EntryPtr entry(alloc_volume_entry(name));
    if (!entry)
        return nullptr;
    if (read)
        take_entry_fields(entry.get(), *read);
    entry->origin = kOriginCatalog;
    if (!open_pool(entry.get()) || !core::AddIndexedNode(RestoreVolumeList, &entry->head))
        return nullptr;
    return entry.release();
}

void enter_volume(CatalogState& st, VolumeEntry* entry)
{
    st.volume = entry;
    st.dir = nullptr;
    st.lastFile = nullptr;
    st.skipping = false;
    st.dirStoredId = 0;
}

// Rebuild: records whose volume record was lost go to a made-up volume.
LONG enter_synthetic_volume(CatalogState& st)
{
    EntryPtr entry(MakeFloppySetVolumeNode(st.synthetic));
    if (!entry || !core::AddIndexedNode(RestoreVolumeList, &entry->head))
        return kOutOfMemory;
    // Its files go to a made-up directory below its root, its directories below the root.
    enter_volume(st, entry.release());
    return kGoOn;
}

// Rebuild: a made-up directory below the root (or the root itself when the
// volume has none) becomes the current directory.
LONG enter_synthetic_dir(CatalogState& st)
{
    DirNode* dir = MakeFloppySetDirNode(&st.volume->poolCurrent, st.synthetic);
    if (!dir)
        return kOutOfMemory;
    ++st.synthetic;
    if (st.volume->root) {
        dir->depth = static_cast<UWORD>(st.volume->root->depth + 1);
        DirNode* root = st.volume->root;
        dir->parent = root;
        DirNode** tail = &root->firstChild;
        while (*tail)
            tail = &(*tail)->nextSibling;
        *tail = dir;
    } else {
        st.volume->root = dir;
    }
    st.dir = dir;
    st.lastFile = nullptr;
    st.dirStoredId = 0;
    return kGoOn;
}

LONG read_volume(CatalogState& st, std::uint64_t start, std::uint64_t* next)
{
    std::array<UBYTE, kVolumeHeadBytes> head{};
    if (const LONG result = read_at(head.data() + 2, kVolumeEntrySize, start + 2); result != 0)
        return fixed_part_unreadable(st, result);
    const std::span<const UBYTE> record(head.data() + 2, kVolumeEntrySize);
    exec::BeReader raw(record);
    raw.seek(volume_offset::kOrigin);
    if (raw.get_u16() != kOriginLive)
        return report_structure(kCatalogOriginWrong, start);
    VolumeEntry read;
    VolumeSlots slots;
    exec::BeReader in(record);
    if (!DecodeVolumeEntry(in, &read, &slots))
        return report_structure(kCatalogOriginWrong, start);
    const LONG nameLength = read.head.nameLength;
    if (nameLength < 0 || nameLength > kMaxVolumeNameLength)
        return report_structure(kCatalogVolumeNameTooLong, start);
    std::array<UBYTE, kMaxVolumeNameLength + 1> name{};
    const ULONG nameBytes = static_cast<ULONG>(nameLength) + 1;
    if (const LONG result = read_at(name.data(), nameBytes, start + kVolumeHeadBytes); result != 0)
        return fixed_part_unreadable(st, result);
    name[nameBytes - 1] = 0;
    *next = start + kVolumeHeadBytes + nameBytes;

    enter_volume(st, nullptr);
    st.assignStretch = false;
    if (read.type == kVolumeAssign && slots.multiAssign != 0) {
        // Each directory of the assign becomes a volume of its own.
        st.assignStretch = true;
        st.assignMaxDepth = read.maxDepth > 0 ? read.maxDepth - 1 : 0;
        st.assignVolumeMade = false;
        return kGoOn;
    }
    VolumeEntry* entry = append_volume(reinterpret_cast<const char*>(name.data()), &read);
    if (!entry)
        return kOutOfMemory;
    if (st.rebuild)
        entry->outputPosition = big_of(start);
    enter_volume(st, entry);
    return kGoOn;
}

// --- Directories ------------------------------------------------------------------------

void skip_subtree(CatalogState& st, UWORD depth)
{
    st.skipping = true;
    st.skipDepth = depth;
}

void append_child(DirNode* parent, DirNode* dir)
{
    dir->parent = parent;
    DirNode** tail = &parent->firstChild;
    while (*tail)
        tail = &(*tail)->nextSibling;
    *tail = dir;
}

// The directory a new one of this depth hangs below: deeper than the
// current, below it; else beside the nearest directory up the chain whose
// depth is not larger. Null when that would put it beside a root.
DirNode* parent_for_depth(const CatalogState& st, UWORD depth)
{
    DirNode* current = st.dir;
    if (depth > current->depth)
        return current;
    DirNode* anchor = current;
    while (anchor && anchor->depth > depth)
        anchor = anchor->parent;
    return anchor ? anchor->parent : nullptr;
}

// The record's counts become what the backup saved of the directory.
DirNode* make_directory(NodePoolBlock** pool, const DirNode& read, const UBYTE* name)
{
    DirNode* dir = node_pool_new<DirNode>(pool);
    if (!dir)
        return nullptr;
    dir->nodeType = read.nodeType;
    dir->nameSize = read.nameSize;
    dir->name = pool_name(pool, name, read.nameSize);
    if (!dir->name)
        return nullptr;
    dir->rootKind = read.rootKind;
    dir->protection = read.protection;
    dir->date = read.date;
    dir->ownerUid = read.ownerUid;
    dir->ownerGid = read.ownerGid;
    dir->commentLength = read.commentLength;
    dir->fileCount = read.selectedFiles;
    dir->treeFileCount = read.selectedTreeFiles;
    dir->treeDirCount = read.markedDirs;
    dir->fileBytes = read.selectedFileBytes;
    dir->treeBytes = read.selectedTreeBytes;
    dir->selectedFiles = read.selectedFiles;
    dir->selectedTreeFiles = read.selectedTreeFiles;
    dir->markedDirs = read.markedDirs;
    dir->selectedFileBytes = read.selectedFileBytes;
    dir->selectedTreeBytes = read.selectedTreeBytes;
    dir->flags = read.flags & static_cast<UWORD>(~(kDirNotFound | kDirDiffers));  // a compare's findings, not the backup's
    dir->depth = read.depth;
    dir->inputPosition = read.inputPosition;
    dir->outputPosition = read.outputPosition;
    dir->id = next_node_id();
    return dir;
}

enum class DirPlace { Root, AssignVolume, Below, Dropped };

LONG read_directory(CatalogState& st, const std::array<UBYTE, 2>& kind, std::uint64_t start, std::uint64_t* next)
{
    std::array<UBYTE, kDirNodeSize> record{};
    record[0] = kind[0];
    record[1] = kind[1];
    if (const LONG result = read_at(record.data() + 2, kDirNodeSize - 2, start + 2); result != 0)
        return fixed_part_unreadable(st, result);
    exec::BeReader raw(record);
    raw.seek(dir_offset::kNameSize);
    const UWORD nameSize = raw.get_u16();
    raw.seek(dir_offset::kDepth);
    const UWORD depth = raw.get_u16();
    if (nameSize > kMaxDirectoryNameField)
        return report_structure(st.assignStretch ? kCatalogAssignNameTooLong : kCatalogDirectoryNameTooLong, start);
    *next = start + kDirNodeSize + nameSize;
    if (st.skipping) {
        if (depth > st.skipDepth)
            return kGoOn;
        st.skipping = false;
    }

    DirNode read;
    NodeSlots slots;
    exec::BeReader in(record);
    const bool decoded = DecodeDirNode(in, &read, &slots);
    std::array<UBYTE, kMaxDirectoryNameField> name{};
    const LONG nameRead = read_at(name.data(), nameSize, start + kDirNodeSize);
    if (nameRead < 0)
        return nameRead;
    if (nameRead == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    if (nameRead != 0 || !decoded) {
        ++st.unreadable;
        skip_subtree(st, depth);
        return kGoOn;
    }

    DirPlace place = DirPlace::Below;
    if (st.assignStretch) {
        if (read.rootKind == kRootAssignOrPath)
            place = DirPlace::AssignVolume;
        else if (!st.assignVolumeMade)
            place = read.rootKind == kRootMultiAssign ? DirPlace::Dropped : DirPlace::Below;
    } else if (!st.volume->root) {
        place = DirPlace::Root;
    }
    if (place == DirPlace::Dropped)
        return kGoOn;  // the assign's own root, which has gone with its entry
    if (st.assignStretch && place == DirPlace::Below && !st.assignVolumeMade)
        return report_structure(kCatalogAssignDirectoryBeforeVolume, start);

    DirNode* parent = nullptr;
    if (place == DirPlace::Below) {
        if (st.rebuild && !st.dir)
            st.dir = st.volume->root;
        parent = parent_for_depth(st, depth);
        if (st.rebuild && (!parent || depth > st.dir->depth + 1)) {
            // Its parent was lost: it hangs below the root, one level down.
            parent = st.volume->root;
            read.depth = static_cast<UWORD>(parent->depth + 1);
        }
        if (!parent)
            return report_structure(kCatalogDepthUnmatched, start);
        if (!field_is_single_name(name.data(), nameSize)) {
            skip_subtree(st, depth);
            return refuse_name(name.data(), nameSize, start);
        }
    }
    if (place == DirPlace::AssignVolume) {
        VolumeEntry* entry = append_volume(field_text(name.data(), nameSize), nullptr);
        if (!entry)
            return kOutOfMemory;
        entry->type = kVolumeAssign;
        entry->maxDepth = st.assignMaxDepth;
        entry->inputPosition = read.inputPosition;
        entry->outputPosition = read.outputPosition;
        enter_volume(st, entry);
        st.assignVolumeMade = true;
    }

    DirNode* dir = make_directory(&st.volume->poolCurrent, read, name.data());
    if (!dir)
        return kOutOfMemory;
    if (parent)
        append_child(parent, dir);
    else
        st.volume->root = dir;
    if (st.rebuild)
        dir->outputPosition = big_of(start);
    st.dir = dir;
    st.lastFile = nullptr;
    st.dirStoredId = slots.name;
    return kGoOn;
}

// --- Files ------------------------------------------------------------------------------

// An item of a video project that is left out still stands in the listing
// (the project's items are written together); the sizes account for it.
void count_unselected_project_item(JobHeader* header, const FileNode& read)
{
    const std::uint64_t info = std::uint64_t{header->infoSize} + read.nameSize + kFileNodeSize;
    header->infoSize = static_cast<ULONG>(std::min<std::uint64_t>(info, kUnsetWord));
    BigSize sum;
    if (core::BigSizeAdd(&sum, &header->dataBytes, &read.size))
        header->dataBytes = sum;
    // Its records in the data part and the trailing listing: size, comment, names, heads.
    const auto records = static_cast<LONG>(read.commentLength + 3 * ULONG{read.nameSize} + 228);
    BigSize extra;
    if (core::BigSizeAddInt(&extra, &read.size, records) && core::BigSizeAdd(&sum, &header->streamLength, &extra))
        header->streamLength = sum;
}

LONG read_file(CatalogState& st, JobHeader* header, const std::array<UBYTE, 2>& kind, std::uint64_t start,
               std::uint64_t* next)
{
    std::array<UBYTE, kFileNodeSize> record{};
    record[0] = kind[0];
    record[1] = kind[1];
    if (const LONG result = read_at(record.data() + 2, kFileNodeSize - 2, start + 2); result != 0)
        return fixed_part_unreadable(st, result);
    const ULONG nameSize = record[file_offset::kNameSize];
    *next = start + kFileNodeSize + nameSize;
    if (st.skipping)
        return kGoOn;
    if (!st.dir && !st.rebuild)
        return report_structure(kCatalogFileBeforeDirectory, start);
    if (nameSize > kMaxFileNameField)
        return report_structure(kCatalogFileNameTooLong, start);

    FileNode read;
    NodeSlots slots;
    exec::BeReader in(record);
    const bool decoded = DecodeFileNode(in, &read, &slots);
    std::array<UBYTE, kMaxFileNameField> name{};
    const LONG nameRead = read_at(name.data(), nameSize, start + kFileNodeSize);
    if (nameRead < 0)
        return nameRead;
    if (nameRead == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    if (nameRead != 0 || !decoded) {
        ++st.unreadable;
        return kGoOn;
    }
    if (read.nodeType == kNodeProjectFile && !(read.status & kFileSelected))
        count_unselected_project_item(header, read);
    if (!field_is_single_name(name.data(), nameSize))
        return refuse_name(name.data(), nameSize, start);
    if (st.rebuild) {
        // Files of a directory whose record was lost, or of another such
        // directory than the files before them, go to a made-up directory.
        const bool otherParent = st.dirStoredId != 0 && slots.parent != st.dirStoredId;
        if (!st.dir || otherParent)
            if (const LONG made = enter_synthetic_dir(st); made != kGoOn)
                return made;
        if (st.dirStoredId == 0)
            st.dirStoredId = slots.parent;
        read.outputPosition = big_of(start);
    }

    NodePoolBlock** pool = &st.volume->poolCurrent;
    FileNode* file = node_pool_new<FileNode>(pool);
    if (!file)
        return kOutOfMemory;
    *file = read;
    file->name = pool_name(pool, name.data(), nameSize);
    if (!file->name)
        return kOutOfMemory;
    file->parent = st.dir;
    file->next = nullptr;
    file->restoreComment = nullptr;
    file->id = next_node_id();
    if (st.lastFile)
        st.lastFile->next = file;
    else
        st.dir->firstFile = file;
    st.lastFile = file;
    if (st.rebuild)
        st.openFile = file;
    return kGoOn;
}

LONG read_record(CatalogState& st, JobHeader* header, std::uint64_t start, std::uint64_t* next)
{
    std::array<UBYTE, 2> kind{};
    if (const LONG result = read_at(kind.data(), 2, start); result != 0)
        return fixed_part_unreadable(st, result);
    const auto type = static_cast<WORD>(kind[0] << 8 | kind[1]);
    if (static_cast<UWORD>(type) == kVolumeMarker)
        return read_volume(st, start, next);
    if (!st.volume && !(st.assignStretch && type >= 0)) {
        if (!st.rebuild)
            return report_structure(kCatalogRecordBeforeVolume, start);
        if (const LONG made = enter_synthetic_volume(st); made != kGoOn)
            return made;
    }
    if (type >= 0)
        return read_directory(st, kind, start, next);
    return read_file(st, header, kind, start, next);
}

// A volume whose every directory was refused or lost has nothing to show.
void drop_rootless_volumes()
{
    if (!RestoreVolumeList)
        return;
    std::vector<VolumeEntry*> rootless;
    for (exec::Node* node = RestoreVolumeList->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        if (!entry->root)
            rootless.push_back(entry);
    }
    for (VolumeEntry* entry : rootless) {
        core::UnlinkIndexedNode(RestoreVolumeList, &entry->head);
        free_volume_entry(entry);
    }
}

struct RootlessVolumesDrop {
    RootlessVolumesDrop() = default;
    RootlessVolumesDrop(const RootlessVolumesDrop&) = delete;
    RootlessVolumesDrop& operator=(const RootlessVolumesDrop&) = delete;
    ~RootlessVolumesDrop() { drop_rootless_volumes(); }
};

// --- The header -------------------------------------------------------------------------

// JobHeader +84 for a restore: the header part, then the data part.
void estimate_stream_length(JobHeader* header)
{
    const std::int64_t parts = 2 * std::int64_t{header->infoSize} - static_cast<std::int64_t>(kJobHeaderSize);
    BigSize sum;
    const BigSize headerParts = big_of(static_cast<std::uint64_t>(std::max<std::int64_t>(parts, 0)));
    const bool done = parts >= 0 ? core::BigSizeAdd(&sum, &header->dataBytes, &headerParts)
                                 : core::BigSizeSubInt(&sum, &header->dataBytes, static_cast<LONG>(-parts));
    if (done)
        header->streamLength = sum;
}

bool old_format(ULONG version) { return version >= 50000 && version <= 50002; }

// 0 the header read; kRunRebuild the set's directory is to be rebuilt
// instead; otherwise the reading's end.
LONG read_header(JobHeader* header)
{
    std::array<UBYTE, kJobHeaderSize> bytes{};
    LONG result = read_at(bytes.data(), 4, 0);
    if (result == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    if (result < 0)
        return result;
    if (result != 0)
        return report_never_written(0);
    const ULONG version = ULONG{bytes[0]} << 24 | ULONG{bytes[1]} << 16 | ULONG{bytes[2]} << 8 | bytes[3];
    if (version != kJobHeaderVersion) {
        // While a catalog is read the cancel question gives up at once: this
        // version cannot be passed.
        const LONG answer = ask(TaskRequest::CannotRestoreVersion, old_format(version) ? 1 : 0, 0, 0, 0);
        if (answer < 0)
            return answer;
        const LONG cancel = ask(TaskRequest::CancelQuestion, 0, 0, 0, 0);
        return cancel < 0 ? cancel : kAbort;
    }
    result = read_at(bytes.data() + 4, kJobHeaderSize - 4, 4);
    if (result == kRebuildAnswer && rebuild_possible())
        return kRunRebuild;
    if (result < 0)
        return result;
    JobHeader read;
    exec::BeReader in(bytes);
    if (result != 0 || DecodeJobHeader(in, &read) != JobHeaderError::None)
        return report_never_written(0);
    read.volumeList = RestoreVolumeList;
    *header = read;
    if (header->mediaUsed == 0)
        return report_never_written(0);
    estimate_stream_length(header);
    return 0;
}

// The restore volume list emptied (made when there is none) for a new reading.
bool fresh_volume_list(JobHeader* header)
{
    if (!RestoreVolumeList) {
        RestoreVolumeList = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        if (!RestoreVolumeList)
            return false;
    } else {
        FreeVolumeList(RestoreVolumeList);
    }
    header->volumeList = RestoreVolumeList;
    header->mediaUsed = kUnsetWord;
    header->mediumSize = kUnsetWord;
    return true;
}

LONG read_catalog(BackupJob* job, CatalogMedium medium)
{
    core::PumpState& pump = reader_pump();
    CatalogReadingFlag reading(pump);
    reset_stream_reading();
    // Until the header is read the set's identity is not known, except in the
    // compare of the backup just written.
    set_medium_identity_check(ReaderState.compareAfterBackup);
    if (!ReaderState.compareAfterBackup)
        wipe_restore_password();
    if (!fresh_volume_list(&job->header))
        return kOutOfMemory;
    JobHeader* header = &job->header;
    if (medium == CatalogMedium::Tape || medium == CatalogMedium::Removable)
        ReaderState.tapeNumber = 1;

    // The rebuild reads the whole directory itself: the listing here is not
    // read after it (it would add the records a second time, and ask for disks
    // after the directory was reported read).
    if (const LONG result = read_header(header); result == kRunRebuild)
        return ReadBackupCatalog(true);
    else if (result != 0)
        return result;
    if (const LONG result = notify(core::TaskNotification::JobHeaderRead, 0); result < 0)
        return result;
    set_medium_identity_check(true);

    // The listing ends where the header said it ends; what the records add
    // to the header later does not move that.
    const std::uint64_t end = header->infoSize;
    RootlessVolumesDrop dropRootless;
    CatalogState st;
    std::uint64_t at = kJobHeaderSize;
    while (at < end) {
        std::uint64_t next = at;
        const LONG step = read_record(st, header, at, &next);
        if (step < 0)
            return step;
        if (step == kRunRebuild)
            return ReadBackupCatalog(true);
        if (step == kEndListing)
            break;
        at = next;
    }

    if (medium == CatalogMedium::Tape) {
        BigSize position;
        if (const LONG result = ReadTapeList(&position); result < 0)
            return result;
    }
    drop_rootless_volumes();
    return notify(core::TaskNotification::CatalogRead, static_cast<TaskArg>(st.unreadable));
}

// --- The rebuild of a floppy set ----------------------------------------------------

struct RebuildMode {
    RebuildMode() { rebuilding = true; }
    ~RebuildMode() { rebuilding = false; }
    RebuildMode(const RebuildMode&) = delete;
    RebuildMode& operator=(const RebuildMode&) = delete;
};

// The rebuild's next disk, with its index: the floppy reader's raw call of length 0.
LONG load_next_disk(std::uint64_t at)
{
    BigSize position = big_of(at);
    return ReadFloppyStream(nullptr, 0, &position, true);
}

// Every record a disk's index names, disk after disk: whatever is found
// goes into volumes and directories, made up where their own records were
// lost. The JobHeader comes from the first disk's header.
LONG rebuild_catalog(BackupJob* job)
{
    core::PumpState& pump = reader_pump();
    CatalogReadingFlag reading(pump);
    RebuildMode mode;
    reset_stream_reading();
    set_medium_identity_check(false);
    wipe_restore_password();
    JobHeader* header = &job->header;
    if (!fresh_volume_list(header))
        return kOutOfMemory;
    BigSize start{};
    if (const LONG ended = floppy_reader_start_rebuild(&start); ended < 0)
        return ended;
    if (const LONG sent = ReaderSendFloppyStatus(&start); sent < 0)
        return sent;

    if (const LONG loaded = load_next_disk(0); loaded != 0) {
        if (loaded < 0)
            return loaded;
        const LONG answer = ask(TaskRequest::StructureInvalid, 0, kCatalogFirstDiskMissing, 0, 0);
        if (answer < 0)
            return answer;
        const LONG cancel = ask(TaskRequest::CancelQuestion, 0, 0, 0, 0);
        return cancel < 0 ? cancel : kAbort;
    }
    FloppyDiskHeader disk = floppy_reader_header();
    if (disk.job.version != kJobHeaderVersion) {
        const LONG answer = ask(TaskRequest::CannotRestoreVersion, old_format(disk.job.version) ? 1 : 0, 0, 0, 0);
        if (answer < 0)
            return answer;
        const LONG cancel = ask(TaskRequest::CancelQuestion, 0, 0, 0, 0);
        return cancel < 0 ? cancel : kAbort;
    }
    *header = disk.job;
    header->volumeList = RestoreVolumeList;
    header->mediaUsed = kRebuildMediaCount;
    estimate_stream_length(header);
    header->mediumSize = kRebuildMediumSize;
    if (const LONG result = notify(core::TaskNotification::JobHeaderRead, 0); result < 0)
        return result;
    set_medium_identity_check(true);

    RootlessVolumesDrop dropRootless;
    CatalogState st;
    st.rebuild = true;
    for (;;) {
        ULONG entry = 0;
        if (!next_floppy_index_entry(&entry)) {
            if ((disk.flags & kFloppyLastDisk) || disk.dataBytes == 0)
                break;
            const std::uint64_t end = std::uint64_t{disk.firstPosition} + disk.dataBytes;
            const LONG loaded = load_next_disk(end);
            if (loaded == code_of(PumpResult::Quit) || loaded == kOutOfMemory)
                return loaded;
            if (loaded != 0) {
                // Without the next disk the set ends here; what the disks
                // read so far hold stays.
                const LONG answer = ask(TaskRequest::StructureInvalid, 0, kCatalogNextDiskMissing, 0, end);
                if (answer < 0 && answer != kAbort)
                    return answer;
                break;
            }
            const FloppyDiskHeader& came = floppy_reader_header();
            if (came.diskNumber != disk.diskNumber + 1)
                lose_open_file(st);
            disk = came;
            continue;
        }
        if (st.openFile) {
            BigSize at = big_of(entry);
            core::BigSizeSub(&st.openFile->storedSize, &at, &st.openFile->outputPosition);
            st.openFile = nullptr;
        }
        std::uint64_t next = entry;
        const LONG step = read_record(st, header, entry, &next);
        if (step < 0)
            return step;
        if (step == kEndListing)
            break;
    }

    // The set as far as it was read.
    const std::uint64_t end = std::uint64_t{disk.firstPosition} + disk.dataBytes;
    if (st.openFile) {
        BigSize at = big_of(end);
        core::BigSizeSub(&st.openFile->storedSize, &at, &st.openFile->outputPosition);
    }
    header->streamLength = big_of(end);
    header->mediaUsed = disk.diskNumber;
    header->mediumSize = disk.firstPosition;
    drop_rootless_volumes();
    return notify(core::TaskNotification::CatalogRead, static_cast<TaskArg>(st.unreadable));
}

}  // namespace

bool is_single_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos;
}

LONG ReadBackupCatalog(bool rebuild)
{
    BackupJob* job = CurrentBackupJob;
    if (!job)
        return kOutOfMemory;
    const CatalogMedium medium = catalog_medium();
    if (medium == CatalogMedium::Files || ReaderState.compareAfterBackup)
        rebuild = false;
    if (medium == CatalogMedium::Tape) {
        CatalogTape.noIndex = rebuild;
        ReaderTapeList = {};
        rebuild = false;
    }
    if (rebuild && medium == CatalogMedium::Floppy)
        return rebuild_catalog(job);
    return read_catalog(job, medium);
}

VolumeEntry* MakeFloppySetVolumeNode(LONG number)
{
    char name[32];
    std::snprintf(name, sizeof name, "Vestreldisk.%03ld", static_cast<long>(number));
    EntryPtr entry(alloc_volume_entry(name));
    if (!entry)
        return nullptr;
    entry->origin = kOriginCatalog;
    entry->type = kVolumeAssign;
    if (!open_pool(entry.get()))
        return nullptr;
    DirNode* root = node_pool_new<DirNode>(&entry->poolCurrent);
    if (!root)
        return nullptr;
    char rootName[sizeof name + 1];
    std::snprintf(rootName, sizeof rootName, "%s:", name);
    const auto size = static_cast<ULONG>(std::strlen(rootName) + 1);
    root->nodeType = 1;
    root->nameSize = static_cast<UWORD>(size);
    root->name = pool_name(&entry->poolCurrent, reinterpret_cast<const UBYTE*>(rootName), size);
    if (!root->name)
        return nullptr;
    root->id = next_node_id();
    entry->root = root;
    return entry.release();
}

DirNode* MakeFloppySetDirNode(NodePoolBlock** pool, LONG number)
{
    char name[32];
    std::snprintf(name, sizeof name, "Vestreldir.%03d", static_cast<int>(number));
    DirNode* dir = node_pool_new<DirNode>(pool);
    if (!dir)
        return nullptr;
    const auto size = static_cast<ULONG>(std::strlen(name) + 1);
    dir->nodeType = kNodeDirectory;
    dir->nameSize = static_cast<UWORD>(size);
    dir->name = pool_name(pool, reinterpret_cast<const UBYTE*>(name), size);
    if (!dir->name)
        return nullptr;
    dir->id = next_node_id();
    return dir;
}

// --- The TapeList -------------------------------------------------------------------

namespace {

struct FileCloser {
    BPTR file = 0;
    explicit FileCloser(BPTR opened) : file(opened) {}
    ~FileCloser()
    {
        if (file)
            dos::Close(file);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
};

TapeListOutcome read_tape_list_file(tape::TapeList* list)
{
    char path[400] = {};
    if (CatalogTape.indexDirectory.size() >= sizeof path)
        return TapeListOutcome::Missing;
    CatalogTape.indexDirectory.copy(path, sizeof path - 1);
    char file[24];
    std::snprintf(file, sizeof file, "%03d.Tapes", static_cast<int>(CatalogTape.setNumber));
    if (!dos::AddPart(path, file, sizeof path))
        return TapeListOutcome::Missing;
    FileCloser handle(dos::Open(path, dos::MODE_OLDFILE));
    if (!handle.file)
        return TapeListOutcome::Missing;
    dos::FileInfoBlock fib;
    if (!dos::ExamineFH(handle.file, &fib))
        return TapeListOutcome::ShortRead;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(fib.fib_Size64, 0));

    std::vector<UBYTE> bytes(tape::kTapeListFirstRead);
    if (dos::Read(handle.file, bytes.data(), static_cast<LONG>(bytes.size())) != static_cast<LONG>(bytes.size()))
        return TapeListOutcome::NotAList;
    exec::BeReader head(bytes);
    if (head.get_u32() != tape::kTapeListMagic || head.get_u32() != tape::kTapeListVersion)
        return TapeListOutcome::NotAList;
    head.seek(tape::tape_list_offset::kTapeCount);
    const ULONG count = head.get_u32();
    if (count >= 2) {
        // The count is the file's word: it must fit the file, and any real set.
        const std::uint64_t whole = tape::tape_list_bytes(count);
        if (count > tape::kMaxTapeListTapes || whole > fileSize)
            return TapeListOutcome::Damaged;
        const auto rest = static_cast<LONG>(whole - tape::kTapeListFirstRead);
        bytes.resize(static_cast<std::size_t>(whole));
        if (dos::Read(handle.file, bytes.data() + tape::kTapeListFirstRead, rest) != rest)
            return TapeListOutcome::ShortRead;
    }
    return tape::DecodeTapeList(bytes, list) == tape::TapeListError::None ? TapeListOutcome::Read
                                                                           : TapeListOutcome::Damaged;
}

}  // namespace

LONG ReadTapeList(BigSize* position)
{
    ReaderTapeList = {};
    if (CatalogTape.noIndex) {
        // Read without the index: the list is the tape file behind the info part.
        std::vector<UBYTE> bytes;
        if (const LONG result = tape_reader_read_list(*position, &bytes); result < 0)
            return result;
        ReaderTapeList.outcome = bytes.empty() ? TapeListOutcome::Missing
                                 : tape::DecodeTapeList(bytes, &ReaderTapeList.list) == tape::TapeListError::None
                                     ? TapeListOutcome::Read
                                     : TapeListOutcome::Damaged;
    } else {
        ReaderTapeList.outcome = read_tape_list_file(&ReaderTapeList.list);
    }
    ReaderTapeList.present = ReaderTapeList.outcome == TapeListOutcome::Read;
    if (!ReaderTapeList.present) {
        ReaderTapeList.list = {};
        if (CurrentBackupJob)
            CurrentBackupJob->header.mediaUsed = 1;
    }
    return 0;
}

}  // namespace engine
