// Locks and directory reading. A lock is a BPTR into the layer's handle
// table, never a host address; 0 is none and stands for the root of the
// first volume in the DOS list. Stale or foreign values are refused with
// ERROR_INVALID_LOCK.
//   Lock: 0 with IoErr on failure. Shared locks coexist; an exclusive one
//   needs the object to itself (ERROR_OBJECT_IN_USE). A lock holds its
//   object on the host, so that one removed there meanwhile keeps its
//   identity and no object made later meets its claim.
//   Examine/ExNext/ExAll: DOSFALSE with IoErr; the end of a directory is
//   ERROR_NO_MORE_ENTRIES.
#pragma once

#include <cstdint>

#include "platform/dos/date_stamp.h"
#include "platform/dos/dos_object.h"
#include "platform/dos/errors.h"
#include "platform/exec/tasks.h"

namespace dos {

using exec::BPTR;
using exec::IPTR;
using exec::CONST_STRPTR;
using exec::STRPTR;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr LONG SHARED_LOCK = -2;
constexpr LONG ACCESS_READ = SHARED_LOCK;
constexpr LONG EXCLUSIVE_LOCK = -1;
constexpr LONG ACCESS_WRITE = EXCLUSIVE_LOCK;

constexpr LONG ST_ROOT = 1;
constexpr LONG ST_USERDIR = 2;
constexpr LONG ST_SOFTLINK = 3;
constexpr LONG ST_LINKDIR = 4;  // never made here: directories have no hard links
constexpr LONG ST_FILE = -3;
constexpr LONG ST_LINKFILE = -4;
// A host FIFO, device or socket: no file to read (opening it may block or
// never end), and nothing that could be made again from a backup.
constexpr LONG ST_PIPEFILE = -5;

// Protection: owner RWED set means forbidden; group and other set means allowed.
constexpr LONG FIBB_DELETE = 0;
constexpr LONG FIBB_EXECUTE = 1;
constexpr LONG FIBB_WRITE = 2;
constexpr LONG FIBB_READ = 3;
constexpr LONG FIBB_ARCHIVE = 4;
constexpr LONG FIBB_PURE = 5;
constexpr LONG FIBB_SCRIPT = 6;
constexpr LONG FIBB_HOLD = 7;
constexpr LONG FIBB_GRP_DELETE = 8;
constexpr LONG FIBB_GRP_EXECUTE = 9;
constexpr LONG FIBB_GRP_WRITE = 10;
constexpr LONG FIBB_GRP_READ = 11;
constexpr LONG FIBB_OTR_DELETE = 12;
constexpr LONG FIBB_OTR_EXECUTE = 13;
constexpr LONG FIBB_OTR_WRITE = 14;
constexpr LONG FIBB_OTR_READ = 15;
constexpr ULONG FIBF_DELETE = 1u << FIBB_DELETE;
constexpr ULONG FIBF_EXECUTE = 1u << FIBB_EXECUTE;
constexpr ULONG FIBF_WRITE = 1u << FIBB_WRITE;
constexpr ULONG FIBF_READ = 1u << FIBB_READ;
constexpr ULONG FIBF_ARCHIVE = 1u << FIBB_ARCHIVE;
constexpr ULONG FIBF_PURE = 1u << FIBB_PURE;
constexpr ULONG FIBF_SCRIPT = 1u << FIBB_SCRIPT;
constexpr ULONG FIBF_HOLD = 1u << FIBB_HOLD;
constexpr ULONG FIBF_GRP_DELETE = 1u << FIBB_GRP_DELETE;
constexpr ULONG FIBF_GRP_EXECUTE = 1u << FIBB_GRP_EXECUTE;
constexpr ULONG FIBF_GRP_WRITE = 1u << FIBB_GRP_WRITE;
constexpr ULONG FIBF_GRP_READ = 1u << FIBB_GRP_READ;
constexpr ULONG FIBF_OTR_DELETE = 1u << FIBB_OTR_DELETE;
constexpr ULONG FIBF_OTR_EXECUTE = 1u << FIBB_OTR_EXECUTE;
constexpr ULONG FIBF_OTR_WRITE = 1u << FIBB_OTR_WRITE;
constexpr ULONG FIBF_OTR_READ = 1u << FIBB_OTR_READ;
// Not AmigaDOS bits: the host's set-user-ID, set-group-ID and sticky bits, in
// the upper half of the protection, which AmigaDOS leaves unused. An object
// without them reads as it always did; with them, a backup keeps them.
constexpr ULONG kProtectionSetUid = 1u << 16;
constexpr ULONG kProtectionSetGid = 1u << 17;
constexpr ULONG kProtectionSticky = 1u << 18;

constexpr std::size_t kFibNameSize = 256;     // a Linux name (255 bytes) and its terminator
constexpr std::size_t kFibCommentSize = 80;   // 79 characters and the terminator

struct FileInfoBlock {
    LONG fib_DiskKey = 0;          // ExNext's position in the directory
    LONG fib_DirEntryType = 0;     // ST_*
    char fib_FileName[kFibNameSize] = {};
    LONG fib_Protection = 0;
    LONG fib_EntryType = 0;        // the same as fib_DirEntryType
    LONG fib_Size = 0;             // bytes, at most 0x7FFFFFFF; fib_Size64 holds the whole
    LONG fib_NumBlocks = 0;        // 512-byte blocks
    struct DateStamp fib_Date;
    char fib_Comment[kFibCommentSize] = {};
    UWORD fib_OwnerUID = 0;        // 0/0: no owner data
    UWORD fib_OwnerGID = 0;
    std::int64_t fib_Size64 = 0;
};

BPTR Lock(CONST_STRPTR name, LONG accessMode);
void UnLock(BPTR lock);  // UnLock(0) does nothing
BPTR DupLock(BPTR lock);  // a shared lock on the same object; DupLock(0) is 0
BPTR CurrentDir(BPTR lock);  // sets the task's directory, returns the old one
BPTR ParentDir(BPTR lock);  // 0 at a root (IoErr 0) or on failure (IoErr set)
// The full name "Volume:dir/file"; DOSFALSE with ERROR_LINE_TOO_LONG when it
// does not fit in length bytes with its terminator.
LONG NameFromLock(BPTR lock, STRPTR buffer, LONG length);
LONG Examine(BPTR lock, FileInfoBlock* fib);
LONG ExNext(BPTR lock, FileInfoBlock* fib);

constexpr LONG ED_NAME = 1;
constexpr LONG ED_TYPE = 2;
constexpr LONG ED_SIZE = 3;
constexpr LONG ED_PROTECTION = 4;
constexpr LONG ED_DATE = 5;
constexpr LONG ED_COMMENT = 6;
constexpr LONG ED_OWNER = 7;

// One entry in an ExAll buffer; the fields past the requested type are not
// filled in. ed_Name and ed_Comment point into the same buffer.
struct ExAllData {
    ExAllData* ed_Next = nullptr;
    STRPTR ed_Name = nullptr;
    LONG ed_Type = 0;
    ULONG ed_Size = 0;          // at most 0x7FFFFFFF; ed_Size64 holds the whole
    ULONG ed_Prot = 0;
    ULONG ed_Days = 0;
    ULONG ed_Mins = 0;
    ULONG ed_Ticks = 0;
    STRPTR ed_Comment = nullptr;
    UWORD ed_OwnerUID = 0;
    UWORD ed_OwnerGID = 0;
    std::int64_t ed_Size64 = 0;
};

struct ExAllControl {
    ULONG eac_Entries = 0;  // entries in the last batch
    IPTR eac_LastKey = 0;   // 0 to start; the layer's position afterwards
};

// Fills buffer with as many entries as fit. DOSTRUE: call again for more;
// DOSFALSE with ERROR_NO_MORE_ENTRIES: this batch was the last.
LONG ExAll(BPTR lock, void* buffer, LONG size, LONG type, ExAllControl* control);
void ExAllEnd(BPTR lock, void* buffer, LONG size, LONG type, ExAllControl* control);

// AllocDosObject(DOS_EXALLCONTROL) and AllocDosObject(DOS_FIB) (dos_object.h).
exec::APTR alloc_exall_control();
void free_exall_control(exec::APTR control);
exec::APTR alloc_fib();
void free_fib(exec::APTR fib);

// The file system object a lock stands for. Two locks on one object have the
// same identity; used to find directory cycles and to tell whether an entry
// still reaches the object it did. False for 0 or a lock that is not live.
struct LockIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const LockIdentity&) const = default;
};
bool lock_identity(BPTR lock, LockIdentity* identity);

// Test hook: the failures some file systems give. ERROR_BAD_NUMBER makes ExAll
// refuse ED_OWNER; ERROR_ACTION_NOT_KNOWN makes it refuse every call; 0 ends it.
void set_exall_failure(LONG code);
// Test hook: reading the directory named (ExAll and ExNext, on any lock of
// it) fails with code when it reaches its entry after_entries (0: the first),
// as a damaged directory block would, at every try until the hook is called
// again. A null name or a code of 0 ends it.
void set_read_failure(CONST_STRPTR directory, LONG code, ULONG after_entries = 0);

}  // namespace dos
