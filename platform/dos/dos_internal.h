// What the dos layer's files share and nobody else sees: the host side of DOS
// list entries, resolved places below a volume's root, and the lock table.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/backends/posix/host.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"

namespace dos {

struct DosEntryHost {
    std::string name;
    std::vector<ULONG> name_bstr;    // BCPL form, 4-byte aligned for dol_Name
    std::string root;                // canonical host directory; empty: no medium
    bool follow_links = false;       // symlinks may lead into other volumes
    bool read_only = false;
    int inhibit = 0;                 // nesting of Inhibit(DOSTRUE)
    std::unique_ptr<exec::MsgPort> port;  // handler identity of a device or a lone volume
    DosEnvec envec;
    FileSysStartupMsg startup;
    std::vector<ULONG> device_bstr;
    std::string device_file;         // partition.device: the block device or image file of the unit
    bool device_file_read_only = false;
    std::string assign_text;         // late and non-binding assigns: the target path
    std::vector<std::unique_ptr<AssignList>> assign_dirs;  // dol_List's records
    DosList* volume = nullptr;       // a device's volume
    DosList* device = nullptr;       // a volume's device
};

// An object below a volume's root. parts are host names; empty is the root.
struct Place {
    DosList* volume = nullptr;
    std::vector<std::string> parts;

    const std::string& root() const { return volume->dol_Host->root; }
    std::string host() const;
    std::string host_parent() const;
};

struct LockRecord;

struct Resolution {
    Place place;
    bool exists = false;
    posix::Stat st;  // lstat of the object when it exists
    // Set when the name was looked up as an entry of the current directory's
    // lock: the object is opened or made in that directory, by its last name.
    std::shared_ptr<LockRecord> in;
};

// Resolves an AmigaDOS name against base (a lock, or 0 for the current
// directory). Nothing resolves outside the volume's root: "/" stops at the
// root, "." and ".." are not names, and symlinks are followed only inside the
// volume unless it allows them out. follow_final says whether a symlink as the
// last component is followed; last how the last name (of the link's target
// too, when it is followed) is matched (names.h). Only the last component may
// be missing. Returns 0 or the AmigaDOS error.
LONG resolve(std::string_view name, BPTR base, bool follow_final, Resolution& out,
             LastName last = LastName::AnyCase);
// A single name (no ':' or '/') looked up as an entry of the current
// directory's lock, by its descriptor: true with out set (in too) when the
// entry is there as spelt and is no link, or (AsSpelt) is not there; false
// when resolve must answer (another spelling, a link, any error).
// taken_as_missing: not looked up, taken as not there (AsSpelt only), for a
// caller that makes it with O_EXCL and takes the walk when that fails.
bool lookup_in_current_dir(std::string_view name, LastName last, Resolution& out, bool taken_as_missing = false);
// The place of a canonical host path inside one of the listed volumes.
bool place_of_host_path(const std::string& host_path, Place& out);
// The text a host symlink target stands for, seen from the link's place.
LONG amiga_link_text(const std::string& target, std::string& text);
// The host target to store for an AmigaDOS link text.
LONG host_link_target(const Place& link, std::string_view text, std::string& target);

// The name in the host directory that folds to wanted (fold_case): wanted
// itself when it is there, else the first in byte order. 0 with found,
// -ENOENT when none, -ENOTDIR. Cheap after the first call for a directory
// whose changes the host notes: its names are kept.
int find_folded_name(const std::string& directory, std::string_view wanted, std::string& found);
// Whether the names of directory were kept at this thread's last call: then
// asking them first spares looking for the exact name on the host.
bool folded_names_kept(const std::string& directory);
// Drops every kept directory listing.
void forget_folded_names();

// Sets IoErr and returns DOSFALSE (or 0).
inline LONG fail(LONG code)
{
    SetIoErr(code);
    return DOSFALSE;
}
inline LONG fail_errno(int negative_errno) { return fail(error_from_errno(-negative_errno)); }

// What a call on an open file gets to work with.
struct OpenFile {
    int fd = -1;
    const Place* place = nullptr;
    // The file was made by this opening and no xattr was set through it
    // since: it carries none of ours (others' changes in that moment aside).
    bool* bare = nullptr;
};

// Whether file is a handle of a file open now.
bool is_open_file(BPTR file);
// A read packet's first go: what can be read from the file's position into
// buffer without waiting for the medium. The bytes read, and *complete when
// that is the packet's whole result: all read, the end met, or an error (-1,
// with the error in *error). Not complete: the rest, from buffer + the
// bytes read on, would wait for the medium.
LONG read_without_waiting(BPTR file, void* buffer, LONG length, bool* complete, LONG* error);

// Runs action on the open file, its buffer written out first, while no other
// call uses the file. The error of action, or ERROR_INVALID_LOCK (not a file
// handle), or that of writing the buffer out; 0 for success. IoErr is left
// to the caller.
LONG with_open_file(BPTR file, const std::function<LONG(const OpenFile& open)>& action);

// Whether a file system keeps user xattrs, as far as it is known. Known for a
// directory being read, it lets each entry's attributes cost one call.
enum class XattrSupport { Unknown = 0, Present = 1, Absent = 2 };

// --- Locks --------------------------------------------------------------------

struct LockRecord {
    Place place;
    LONG access = SHARED_LOCK;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool is_dir = false;
    // The object held while the lock lives: the claim goes by its inode
    // number, which the host would otherwise give to the next object made
    // once this one is removed behind the layer's back.
    posix::HeldObject held;

    std::mutex scan_lock;             // guards the fields below
    std::vector<std::string> listing;  // the directory's names when its reading started
    bool listed = false;
    bool relist = false;              // Examine asked for a fresh listing at the next read
    posix::Directory directory;       // open while listed: entries are read by name in it
    std::string directory_host;       // its host path, for what has no call by descriptor
    std::string entry_path;           // directory_host and an entry's name, reused
    std::uint64_t directory_dev = 0;  // the file system the listing is on
    bool xattr_asked = false;         // xattr_support holds the answer for file system xattr_dev
    XattrSupport xattr_support = XattrSupport::Unknown;
    std::uint64_t xattr_dev = 0;
};

// A counted claim on an object, shared or exclusive, held by locks and open files.
bool claim_object(std::uint64_t dev, std::uint64_t ino, LONG access);
void release_object(std::uint64_t dev, std::uint64_t ino, LONG access);
bool object_claimed(std::uint64_t dev, std::uint64_t ino);

std::shared_ptr<LockRecord> find_lock(BPTR lock);  // null when not a live lock
// The place a lock stands for, lock 0 standing for the default place; 0, or
// the error (ERROR_INVALID_LOCK, ERROR_OBJECT_NOT_FOUND). The live record
// goes to *record when asked for.
LONG place_of_lock(BPTR lock, Place& place, std::shared_ptr<LockRecord>* record = nullptr);
BPTR lock_place(const Place& place, LONG access);  // 0 with IoErr set
BPTR current_dir();
// The place locks of 0 stand for: the root of the first volume in the list.
bool default_place(Place& out);

// The first name seen of a file with several hard links; every later name is
// a hard link to it. Returns false when place is that first name.
bool hard_link_first(const Place& place, const posix::Stat& st, Place& first);

// A table of records behind BPTR handles. A handle carries its slot, a
// generation and a kind tag, so a stale, foreign or forged value finds nothing.
template <typename Record>
struct HandleTable {
    struct Slot {
        std::uint32_t generation = 0;
        std::shared_ptr<Record> record;
    };
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<std::size_t> free_slots;

    static constexpr BPTR kSlotBits = 24;

    BPTR add(std::shared_ptr<Record> record, unsigned tag)
    {
        std::lock_guard guard(lock);
        std::size_t index;
        if (!free_slots.empty()) {
            index = free_slots.back();
            free_slots.pop_back();
        } else {
            index = slots.size();
            slots.emplace_back();
        }
        Slot& slot = slots[index];
        slot.generation = (slot.generation + 1) & 0xFFFFFF;
        slot.record = std::move(record);
        return ((static_cast<BPTR>(slot.generation) << kSlotBits | (index + 1)) << 2) | tag;
    }

    Slot* slot_of(BPTR handle, unsigned tag)
    {
        if ((handle & 3) != tag)
            return nullptr;
        const BPTR value = handle >> 2;
        const std::size_t index = static_cast<std::size_t>(value & ((BPTR(1) << kSlotBits) - 1));
        const std::uint32_t generation = static_cast<std::uint32_t>(value >> kSlotBits);
        if (index == 0 || index > slots.size())
            return nullptr;
        Slot& slot = slots[index - 1];
        return slot.record && slot.generation == generation ? &slot : nullptr;
    }

    std::shared_ptr<Record> find(BPTR handle, unsigned tag)
    {
        std::lock_guard guard(lock);
        Slot* slot = slot_of(handle, tag);
        return slot ? slot->record : nullptr;
    }

    std::shared_ptr<Record> remove(BPTR handle, unsigned tag)
    {
        std::lock_guard guard(lock);
        Slot* slot = slot_of(handle, tag);
        if (!slot)
            return nullptr;
        free_slots.push_back(static_cast<std::size_t>(slot - slots.data()));
        return std::move(slot->record);
    }
};

constexpr unsigned kLockTag = 1;
constexpr unsigned kFileTag = 2;

// --- Attributes ---------------------------------------------------------------------

struct Attributes {
    ULONG protection = 0;
    std::string comment;
    UWORD uid = 0;
    UWORD gid = 0;
    bool fell_back = false;  // xattrs were not available; the mode alone was used
    XattrSupport support = XattrSupport::Unknown;  // of the object's file system, as learnt on the way
};

// Asks the file system of the object at host.
XattrSupport xattr_support(const std::string& host);
// What this process learnt of the file system of device dev (Unknown until
// an object's attributes were read there), and the learning.
XattrSupport known_xattr_support(std::uint64_t dev);
void learn_xattr_support(std::uint64_t dev, XattrSupport support);

// support is that of the object's file system, or Unknown. With dir, the
// object is the entry name of that open directory; with fd (not -1), the
// file open on that descriptor.
Attributes read_attributes(const std::string& host, const posix::Stat& st,
                           XattrSupport support = XattrSupport::Unknown, const posix::Directory* dir = nullptr,
                           const std::string* name = nullptr, int fd = -1);
// Fills a FileInfoBlock for the object at place, named name.
void fill_fib(const Place& place, const std::string& name, const posix::Stat& st, FileInfoBlock* fib);
// The same from what has been read of the object already.
void fill_fib(const std::string& name, const posix::Stat& st, LONG type, const Attributes& attributes,
              FileInfoBlock* fib);
LONG entry_type(const Place& place, const posix::Stat& st);

// --- The list, for the layer's own lookups ------------------------------------------

// A listed volume, device or assign by name (without ':'), or PROGDIR; null if none.
DosList* find_entry(std::string_view name);
DosList* first_volume();
std::vector<DosList*> listed_volumes();
std::vector<BPTR> assign_locks(DosList* assign);
LONG bind_late_assign(DosList* assign);  // 0 or the error
std::string program_directory();
// A volume of its own at root, for a program outside every listed volume.
DosList* progdir_volume(const std::string& root);
// The program's data folder (made when missing), and its volume PROGDATA:.
std::string data_directory();
DosList* progdata_volume(const std::string& root);
// 0 when the volume can be used, else ERROR_NO_DISK, ERROR_DEVICE_NOT_MOUNTED
// or ERROR_NOT_A_DOS_DISK (inhibited).
LONG volume_ready(const DosList* volume);
// Its two halves: what the list says (inhibited, no medium), and whether the
// root directory is there on the host.
LONG volume_listed_ready(const DosList* volume);
bool volume_root_there(const DosList* volume);
// The insert-volume request: false at once while pr_WindowPtr is -1.
bool ask_insert_volume(std::string_view name, LONG error);

// The room hook of set_volume_room. Free bytes Info is to report for the
// volume, or -1 when it has no hook; *infoError the error Info is to fail with, or 0.
std::int64_t volume_room_reported(const DosList* volume, LONG* infoError);
// For a Write of wanted bytes: how many may go (all when the volume has no
// hook); the room is lowered by that much.
std::size_t take_volume_room(const DosList* volume, std::size_t wanted);

}  // namespace dos
