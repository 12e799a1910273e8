/*
 * Gives volume list entries the place they are restored to, adds paths picked by the user, and
 * opens, toggles, removes or deselects entries. A destination is an AllocVec string in
 * destinationPath plus, for entries other than images, a directory lock held in scanLock; the
 * kDirMarked flag of the entry's root says that the entry takes part. New strings and locks are
 * obtained first and swapped in when complete, so a failure halfway leaks neither. Partition
 * images are matched by block size and block count instead of a lock. Functions that change the
 * list or its marks while the window is open finish by redrawing it.
 */
#include "selection/path_entries.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "core/message_catalog.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/partition_analysis.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace selection {

namespace {

constexpr ULONG kKindPathNotFound = 0x602001;
constexpr ULONG kKindPartitionSize = 0x602005;
constexpr ULONG kKindPartitionMissing = 0x602006;
constexpr ULONG kKindNoMemory = 0x700001;
constexpr ULONG kKindLocal = 0x800000;

constexpr LONG kMessageOutOfMemory = 23;
constexpr LONG kMessageDestinationTitle = 256;
constexpr LONG kMessageDestinationOk = 257;
constexpr LONG kMessageDestinationCancel = 258;
constexpr LONG kMessagePathTitle = 259;
constexpr LONG kMessagePathOk = 260;
constexpr LONG kMessagePathCancel = 261;
constexpr LONG kMessagePathNotFound = 262;
constexpr LONG kMessageNoDestination = 489;
constexpr LONG kMessageNoDestinationButtons = 490;
constexpr LONG kMessageCouldNotFindPath = 491;
constexpr LONG kMessageRemoveEntry = 902;
constexpr LONG kMessageRemoveButtons = 903;
constexpr LONG kMessagePartitionSize = 907;
constexpr LONG kMessagePartitionMissing = 908;
constexpr LONG kMessageNoVideoLibrary = 976;
constexpr LONG kMessageOk = 0;

// Longer paths are cut to this length before they are locked, both for a chosen destination and
// for one derived from an entry name.
constexpr std::size_t kPathMax = 400;      // characters of a destination path
// kPathMax characters plus the closing NUL.
constexpr LONG kFullNameSize = 401;        // NameFromLock buffer

// A function-local static, built on first use. While it is empty, ReadPartitionInfo analyses the
// real device.
PartitionReader& partition_reader()
{
    static PartitionReader reader;
    return reader;
}

// Returns the requester's answer; callers take 1 as consent and treat other values as a refusal.
LONG show(ULONG kind, const std::string& text, LONG buttons = kMessageOk)
{
    return ShowRequester(kind, nullptr, kRequesterTitle, text.c_str(), core::GetString(buttons));
}

LONG show_message(ULONG kind, LONG number, LONG buttons = kMessageOk)
{
    return show(kind, core::GetString(number), buttons);
}

// Arguments travel as pointer-sized slots, so a string is passed as its address and must stay
// alive until the call returns. N has to match the placeholders of the catalog text: three for the
// partition size message, a name and two numbers.
template <std::size_t N>
std::string format(LONG number, const std::array<exec::IPTR, N>& args)
{
    return core::FormatCatalogString(number, args);
}

// A copy in AllocVec memory, as entries keep their texts; null when out of memory.
char* copy_text(std::string_view text)
{
    // The extra byte is never written by the copy; MEMF_CLEAR makes it the terminating NUL. "DH0"
    // takes 4 bytes, of which 3 are copied.
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<ULONG>(text.size() + 1), exec::MEMF_CLEAR));
    if (copy)
        std::memcpy(copy, text.data(), text.size());
    return copy;
}

// Changes the one flag bit and keeps the others. An entry without a root has nowhere to hold the
// mark, so the call does nothing.
void set_root_mark(VolumeEntry* entry, bool on)
{
    if (!entry->root)
        return;
    if (on)
        entry->root->flags |= kDirMarked;
    else
        entry->root->flags &= static_cast<UWORD>(~kDirMarked);
}

// These entries are handled as a whole: opening one toggles its mark or removes it, where other
// entries get a select window.
bool is_image_or_project(const VolumeEntry& entry)
{
    return entry.type == kVolumeImage || entry.type == kVolumeVideoProject;
}

VolumeEntry* entry_at(core::IndexedList* list, LONG index)
{
    core::NamedNode* node = list ? core::GetIndexedNode(list, static_cast<ULONG>(index)) : nullptr;
    return node ? volume_entry_of(node) : nullptr;
}

// A lock on a directory for reading; 0 for a path that is not one (a file
// would only fail later, when the restore writes into it).
BPTR lock_directory(const char* path)
{
    const BPTR lock = dos::Lock(path, dos::ACCESS_READ);
    if (!lock)
        return 0;
    dos::FileInfoBlock fib;
    // A positive fib_DirEntryType means a directory, a negative one a file. On success the lock
    // passes to the caller, who must unlock it or store it in an entry.
    if (!dos::Examine(lock, &fib) || fib.fib_DirEntryType <= 0) {
        dos::UnLock(lock);
        // Set after UnLock, because that call may itself change the IoErr value the caller is
        // meant to see.
        dos::SetIoErr(dos::ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    return lock;
}

// The totals are recomputed before the summary is drawn, so that it shows the new selection. With
// the window closed there is nothing to refresh.
void redraw_after_change()
{
    if (!DeviceSelection.windowOpen)
        return;
    ComputeSelectionTotals();
    DrawSelectionSummary();
    DrawVolumeList();
    DrawDeviceInfoLine();
}

// Takes the entry out of its list and frees it with everything it owns.
void remove_entry(core::IndexedList* list, VolumeEntry* entry)
{
    // Unlinking comes first because the list node lives inside the entry that is freed next.
    core::UnlinkIndexedNode(list, &entry->head);
    free_volume_entry(entry);
}

// System requesters off for the calling process while an object lives.
class NoSystemRequesters {
public:
    // The cast holds only when the caller is a DOS process; a bare exec task has no pr_WindowPtr
    // field.
    NoSystemRequesters() : process_(static_cast<exec::Process*>(exec::FindTask(nullptr)))
    {
        saved_ = process_->pr_WindowPtr;
        // A window pointer of -1 makes DOS calls fail at once instead of asking the user to insert
        // a volume.
        process_->pr_WindowPtr = reinterpret_cast<exec::APTR>(static_cast<exec::IPTR>(-1));
    }
    ~NoSystemRequesters() { process_->pr_WindowPtr = saved_; }
    // A copy would restore the saved pointer a second time, possibly after a later object had
    // changed it.
    NoSystemRequesters(const NoSystemRequesters&) = delete;
    NoSystemRequesters& operator=(const NoSystemRequesters&) = delete;

private:
    exec::Process* process_;
    exec::APTR saved_ = nullptr;
};

}  // namespace

void set_partition_reader(PartitionReader reader) { partition_reader() = std::move(reader); }

// A reader that has been set takes over completely, and its result is returned as it is. Otherwise
// the three-argument overload analyses the device, and geometry is written only when that
// succeeds.
bool ReadPartitionInfo(const char* device, PartitionGeometry* geometry)
{
    if (!device)
        return false;
    if (partition_reader())
        return partition_reader()(device, geometry);
    core::PartitionDevice record;
    PartitionAnalysis analysis;
    if (ReadPartitionInfo(device, &record, &analysis) == 0)
        return false;
    geometry->blockSize = analysis.blockSize;
    geometry->blockCount = analysis.blockCount;
    return true;
}

// Device selection stays disabled when a select window is opened for the new path. Cancelling or
// failing falls through to the end, which enables it again.
void AddPathEntry()
{
    BlockDeviceSelection(true);
    DisableDeviceSelection();
    FileRequestArgs args;
    args.title = core::GetString(kMessagePathTitle);
    args.positive = core::GetString(kMessagePathOk);
    args.negative = core::GetString(kMessagePathCancel);
    args.initialDrawer = ":";
    args.drawersOnly = true;
    std::string drawer, file;
    const LONG chosen = FileRequest(args, drawer, file);
    BlockDeviceSelection(false);

    if (chosen == 1) {
        const LONG index = FindOrAddPath(drawer.data(), CurrentVolumeList);
        // -1000 is the out-of-memory result and is also negative, so it has to be tested before
        // the general failure case.
        if (index == -1000) {
            show_message(kKindNoMemory, kMessageOutOfMemory);
        } else if (index < 0) {
            show_message(kKindLocal, kMessagePathNotFound);
        } else {
            SetVolumeListSelection(index);
            OpenSelectWindowForVolume(entry_at(CurrentVolumeList, index));
            return;
        }
    }
    EnableDeviceSelection();
}

// Returns 1 when the destination was set. With interactive off, a missing path or wrong size is
// reported through *error; with it on, a requester is shown and *error stays 0. Running out of
// memory also leaves *error at 0, so callers must test the return value and not the error alone.
BOOL SetVolumeDestination(VolumeEntry* entry, const char* path, BOOL interactive, LONG* error)
{
    LONG scratch = 0;
    if (!error)
        error = &scratch;
    *error = 0;
    // A private copy, so path may point at the entry's own destinationPath, which is freed further
    // down. Null counts as an empty path.
    const std::string text = path ? path : "";

    if (entry->type == kVolumeImage) {
        PartitionGeometry geometry;
        if (!ReadPartitionInfo(text.c_str(), &geometry)) {
            if (!interactive)
                *error = kDestinationNotFound;
            else
                show(kKindPartitionMissing, format<1>(kMessagePartitionMissing, {reinterpret_cast<exec::IPTR>(text.c_str())}));
            return 0;
        }
        // Both values must agree, not just the total size. An image of 1000 blocks of 512 bytes is
        // refused by a partition of 500 blocks of 1024 bytes, although both hold 512000 bytes. The
        // refusal leaves the previous destination and mark as they were.
        if (geometry.blockSize != entry->bytesPerBlock || geometry.blockCount != entry->numBlocks) {
            if (!interactive)
                *error = kDestinationWrongSize;
            else
                show(kKindPartitionSize,
                     format<3>(kMessagePartitionSize, {reinterpret_cast<exec::IPTR>(text.c_str()),
                                                       static_cast<exec::IPTR>(entry->bytesPerBlock),
                                                       static_cast<exec::IPTR>(entry->numBlocks)}));
            return 0;
        }
        char* copy = copy_text(text);
        if (!copy) {
            set_root_mark(entry, false);
            if (interactive)
                show_message(kKindNoMemory, kMessageOutOfMemory);
            return 0;
        }
        exec::FreeVec(entry->destinationPath);
        entry->destinationPath = copy;
        set_root_mark(entry, true);
        return 1;
    }

    if (entry->type == kVolumeVideoProject && !DeviceSelection.videoLibraryOpen) {
        show_message(kKindLocal, kMessageNoVideoLibrary);
        return 0;
    }

    const std::string wanted = text.substr(0, kPathMax);
    // The mark goes off before the path is tried, so a failure below leaves the entry unmarked
    // while its earlier path and lock stay in place.
    set_root_mark(entry, false);
    const auto not_found = [&] {
        if (!interactive)
            *error = kDestinationNotFound;
        else
            show(kKindPathNotFound, format<1>(kMessageCouldNotFindPath, {reinterpret_cast<exec::IPTR>(wanted.c_str())}));
        return BOOL{0};
    };
    const BPTR lock = lock_directory(wanted.c_str());
    if (!lock)
        return not_found();
    std::array<char, kFullNameSize> full{};
    // Without its full name the destination cannot be shown or kept: a failure.
    if (!dos::NameFromLock(lock, full.data(), kFullNameSize)) {
        dos::UnLock(lock);
        return not_found();
    }
    char* copy = copy_text(full.data());
    if (!copy) {
        dos::UnLock(lock);
        if (interactive)
            show_message(kKindNoMemory, kMessageOutOfMemory);
        return 0;
    }
    // Lock, full name and copy all exist by now, so the old pair can be released and replaced
    // together. The entry owns the new lock from here on.
    exec::FreeVec(entry->destinationPath);
    dos::UnLock(entry->scanLock);
    entry->destinationPath = copy;
    entry->scanLock = lock;
    set_root_mark(entry, true);
    return 1;
}

BOOL AskVolumeDestination(VolumeEntry* entry, BOOL interactive, LONG* error)
{
    LONG scratch = 0;
    if (!error)
        error = &scratch;
    if (entry->type == kVolumeVideoProject && !DeviceSelection.videoLibraryOpen) {
        show_message(kKindLocal, kMessageNoVideoLibrary);
        return 0;
    }
    BlockDeviceSelection(true);
    FileRequestArgs args;
    args.title = core::GetString(kMessageDestinationTitle);
    args.positive = core::GetString(kMessageDestinationOk);
    args.negative = core::GetString(kMessageDestinationCancel);
    // The requester starts at the present destination. This borrows the entry's string, which is
    // replaced only after FileRequest has returned.
    args.initialDrawer = entry->destinationPath ? entry->destinationPath : "";
    args.drawersOnly = true;
    std::string drawer, file;
    const LONG chosen = FileRequest(args, drawer, file);
    BlockDeviceSelection(false);
    if (chosen == 1)
        return SetVolumeDestination(entry, drawer.c_str(), interactive, error);
    *error = kDestinationCancelled;
    return 0;
}

// Acts on the selected entry. In a backup an image or project can be removed, in other modes its
// mark is toggled; remaining entries open in a select window, after a destination has been found
// for them when not backing up.
void OpenVolumeEntry()
{
    VolumeEntry* entry = entry_at(CurrentVolumeList, DeviceSelection.selectedEntry);
    if (!entry)
        return;
    const bool backup = DeviceSelection.operationMode == kModeBackup;

    if (!is_image_or_project(*entry)) {
        // Outside a backup scanLock is the destination directory, so an entry without one must be
        // given a destination before its contents can be selected.
        if (!backup && !entry->scanLock) {
            if (show_message(kKindLocal, kMessageNoDestination, kMessageNoDestinationButtons) != 1)
                return;
            LONG error = 0;
            // Asked interactively, so the user has already seen the reason for a failure and the
            // error value is not needed.
            if (!AskVolumeDestination(entry, 1, &error))
                return;
            DrawVolumeList();
            DrawDeviceInfoLine();
        }
        DisableDeviceSelection();
        OpenSelectWindowForVolume(entry);
        return;
    }

    if (backup) {
        if (show_message(kKindLocal, kMessageRemoveEntry, kMessageRemoveButtons) == 1) {
            remove_entry(CurrentVolumeList, entry);
            // The selected entry has just been freed, so the selection moves to the first position
            // before the list is drawn.
            SetVolumeListSelection(0);
        }
    } else if (entry->destinationPath && entry->root) {
        // Toggling requires a destination, which keeps an image or project without one from being
        // marked here.
        entry->root->flags ^= kDirMarked;
    }
    if (DeviceSelection.windowOpen) {
        DrawVolumeList();
        DrawDeviceInfoLine();
    }
}

// Refused while a backup runs or the operation window is open, since entries may be freed here.
void DeselectAllEntries()
{
    core::IndexedList* list = CurrentVolumeList;
    if (!list || DeviceSelection.backupRunning || DeviceSelection.operationWindowOpen)
        return;
    const bool backup = DeviceSelection.operationMode == kModeBackup;
    bool removed = false;
    exec::Node* node = list->list.lh_Head;
    // An exec list ends in a tail node whose ln_Succ is null. In an empty list the head is that
    // node, so the body does not run.
    while (node && node->ln_Succ) {
        // Fetched now because remove_entry may free the node before the loop advances.
        exec::Node* next = node->ln_Succ;
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        // Tested ahead of the type, so a project holding both a root and a lock is deselected
        // through its tree and stays in the list, even in a backup.
        if (entry->root && entry->scanLock) {
            if (entry->root->flags & kDirMarked)
                ApplySelection(entry->root, nullptr, kSelectDeselectAll, nullptr, nullptr);
        } else if (is_image_or_project(*entry)) {
            if (backup) {
                remove_entry(list, entry);
                removed = true;
            } else {
                // Deselect means deselected: an entry never becomes selected here.
                set_root_mark(entry, false);
            }
        } else if (entry->scanLock && !entry->root && backup) {
            // A scan that failed or was cancelled: the entry stays in the list.
            dos::UnLock(entry->scanLock);
            entry->scanLock = 0;
        }
        node = next;
    }
    // Done once after the walk, when the list has its final contents.
    if (removed)
        SetVolumeListSelection(0);
    RedrawSelectPanes();
    if (DeviceSelection.windowOpen) {
        ComputeSelectionTotals();
        DrawSelectionSummary();
        DrawVolumeList();
        UpdateDestinationGadget();
        DrawDeviceInfoLine();
    }
}

// Discards the destinations of the entries it visits and looks for new ones on this machine, using
// the entry's name or, for a project, its drawer. An entry that has a root is marked exactly when
// a destination is found. Running out of memory ends the walk early, but the selection and display
// are still updated.
void AssignDefaultDestinations()
{
    core::IndexedList* list = CurrentVolumeList;
    {
        // Names from a backup may belong to volumes that are not mounted, and probing them would
        // otherwise halt on a system requester per name. The enclosing block restores the setting
        // before the redraw.
        NoSystemRequesters quiet;
        for (exec::Node* node = list ? list->list.lh_Head : nullptr; node && node->ln_Succ; node = node->ln_Succ) {
            VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
            // What the backup held for a destination means nothing here;
            // an entry that finds none below keeps no lock either.
            exec::FreeVec(entry->destinationPath);
            // Cleared at once, since several paths below leave the iteration without storing a new
            // string.
            entry->destinationPath = nullptr;
            dos::UnLock(entry->scanLock);
            entry->scanLock = 0;
            if (!entry->root)
                continue;
            const char* name = volume_entry_name(*entry);
            const std::string entry_name = name ? name : "";

            if (entry->type == kVolumeImage) {
                PartitionGeometry geometry;
                set_root_mark(entry, false);
                // The entry's name is taken as the device name, and the same exact geometry match
                // applies as in SetVolumeDestination.
                if (ReadPartitionInfo(entry_name.c_str(), &geometry) && geometry.blockSize == entry->bytesPerBlock &&
                    geometry.blockCount == entry->numBlocks) {
                    entry->destinationPath = copy_text(entry_name);
                    if (!entry->destinationPath) {
                        show_message(kKindNoMemory, kMessageOutOfMemory);
                        break;
                    }
                    set_root_mark(entry, true);
                }
                continue;
            }

            std::string path;
            if (entry->type == kVolumeVideoProject) {
                if (!DeviceSelection.videoLibraryOpen) {
                    set_root_mark(entry, false);
                    show_message(kKindLocal, kMessageNoVideoLibrary);
                    continue;
                }
                const char* project = entry->root->name ? entry->root->name : "";
                // Keeps the part before the file name: "Work:Clips/Trip" gives "Work:Clips", and
                // "Work:Trip" gives "Work:".
                path.assign(project, static_cast<std::size_t>(dos::PathPart(project) - project));
            } else {
                path = entry_name.substr(0, kPathMax);
            }

            set_root_mark(entry, false);
            // A bare name is first tried as a volume or assign, so "Work" becomes "Work:". If that
            // cannot be locked, the colon is dropped and "Work" is tried relative to the current
            // directory.
            if (path.find_first_of("/:") == std::string::npos)
                path += ':';
            BPTR lock = lock_directory(path.c_str());
            if (!lock && !path.empty() && path.back() == ':') {
                path.pop_back();
                lock = lock_directory(path.c_str());
            }
            if (!lock)
                continue;
            std::array<char, kFullNameSize> full{};
            if (!dos::NameFromLock(lock, full.data(), kFullNameSize)) {
                dos::UnLock(lock);
                // Path, lock and mark are all clear at this point, so the entry is simply left
                // without a destination.
                continue;
            }
            char* copy = copy_text(full.data());
            if (!copy) {
                dos::UnLock(lock);
                show_message(kKindNoMemory, kMessageOutOfMemory);
                break;
            }
            entry->destinationPath = copy;
            entry->scanLock = lock;
            set_root_mark(entry, true);
        }
    }
    SetVolumeListSelection(0);
    redraw_after_change();
}

}  // namespace selection
