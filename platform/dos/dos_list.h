// The DOS list: devices, volumes and assigns, read from the mount list in the
// settings folder (docs/mountlist.md) or, without one, made from the user's
// home, the mounted file systems and the floppy drives present.
//   LockDosList: blocks while a writer holds the list; shared holders may
//   lock again. Every LockDosList needs its UnLockDosList with the same flags.
//   NextDosEntry/FindDosEntry: null at the end, only while the list is locked.
//   GetDeviceProc: null with IoErr set; FreeDeviceProc(null) does nothing.
//   Calls that meet a missing volume never block: without an insert-volume
//   hook, or while pr_WindowPtr is -1, they fail at once with
//   ERROR_DEVICE_NOT_MOUNTED or ERROR_NO_DISK.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/date_stamp.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"

namespace dos {

using exec::BPTR;
using exec::CONST_STRPTR;
using exec::STRPTR;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;
using BSTR = BPTR;  // a BCPL pointer to a length byte and up to 255 characters

// BCPL pointers address 4-byte-aligned memory in units of 4 bytes.
inline void* BADDR(BPTR bptr) { return reinterpret_cast<void*>(bptr << 2); }
inline BPTR MKBADDR(const void* address) { return reinterpret_cast<BPTR>(address) >> 2; }

constexpr LONG DLT_DEVICE = 0;
constexpr LONG DLT_DIRECTORY = 1;    // an assign to one or more directories
constexpr LONG DLT_VOLUME = 2;
constexpr LONG DLT_LATE = 3;         // bound to its path at first use
constexpr LONG DLT_NONBINDING = 4;   // its path is looked up at every use

constexpr ULONG LDF_READ = 1;
constexpr ULONG LDF_WRITE = 2;
constexpr ULONG LDF_DEVICES = 4;
constexpr ULONG LDF_VOLUMES = 8;
constexpr ULONG LDF_ASSIGNS = 16;
constexpr ULONG LDF_ENTRY = 32;
constexpr ULONG LDF_DELETE = 64;
constexpr ULONG LDF_ALL = LDF_DEVICES | LDF_VOLUMES | LDF_ASSIGNS;

constexpr LONG ID_NO_DISK_PRESENT = -1;
constexpr LONG ID_DOS_DISK = 0x444F5300;        // DOS\0
constexpr LONG ID_FFS_DISK = 0x444F5301;        // DOS\1
constexpr LONG ID_INTER_FFS_DISK = 0x444F5303;  // DOS\3: what host directories report

constexpr LONG ID_WRITE_PROTECTED = 80;
constexpr LONG ID_VALIDATING = 81;
constexpr LONG ID_VALIDATED = 82;

// The geometry of a device, in longwords as the system keeps it.
struct DosEnvec {
    ULONG de_TableSize = 19;   // entries after this one
    ULONG de_SizeBlock = 0;    // longwords per block
    ULONG de_SecOrg = 0;
    ULONG de_Surfaces = 0;
    ULONG de_SectorPerBlock = 1;
    ULONG de_BlocksPerTrack = 0;
    ULONG de_Reserved = 0;     // blocks at the start of the partition
    ULONG de_PreAlloc = 0;
    ULONG de_Interleave = 0;
    ULONG de_LowCyl = 0;
    ULONG de_HighCyl = 0;
    ULONG de_NumBuffers = 5;
    ULONG de_BufMemType = 0;
    ULONG de_MaxTransfer = 0x7FFFFFFF;  // bytes
    ULONG de_Mask = 0xFFFFFFFE;
    ULONG de_BootPri = 0;
    ULONG de_DosType = static_cast<ULONG>(ID_DOS_DISK);
    ULONG de_Baud = 0;
    ULONG de_Control = 0;
    ULONG de_BootBlocks = 0;
};

struct FileSysStartupMsg {
    ULONG fssm_Unit = 0;
    BSTR fssm_Device = 0;   // exec device name
    BPTR fssm_Environ = 0;  // DosEnvec
    ULONG fssm_Flags = 0;   // OpenDevice flags
};

struct AssignList {
    AssignList* al_Next = nullptr;
    BPTR al_Lock = 0;
};

struct DosEntryHost;  // the layer's own data of an entry

struct DosList {
    DosList* dol_Next = nullptr;
    LONG dol_Type = DLT_DEVICE;
    exec::MsgPort* dol_Task = nullptr;  // handler identity; a volume has its device's
    BPTR dol_Lock = 0;                  // an assign's first directory
    // devices
    BSTR dol_Handler = 0;
    BPTR dol_Startup = 0;               // FileSysStartupMsg, or 0
    // volumes
    struct DateStamp dol_VolumeDate;    // when the root directory was made (else its last status change)
    LONG dol_DiskType = ID_NO_DISK_PRESENT;
    // assigns
    STRPTR dol_AssignName = nullptr;    // late and non-binding assigns: the path
    AssignList* dol_List = nullptr;     // further directories of a multi-directory assign
    BSTR dol_Name = 0;
    DosEntryHost* dol_Host = nullptr;
};

DosList* LockDosList(ULONG flags);
void UnLockDosList(ULONG flags);
DosList* NextDosEntry(const DosList* dlist, ULONG flags);
DosList* FindDosEntry(const DosList* dlist, CONST_STRPTR name, ULONG flags);  // name without ':'

// DOSTRUE when name's device, volume or assign is on a file system; DOSFALSE
// with ERROR_NO_DISK for a drive without a disk, ERROR_DEVICE_NOT_MOUNTED for
// an unknown name or a volume whose directory is not there.
LONG IsFileSystem(CONST_STRPTR name);

struct InfoData {
    LONG id_NumSoftErrors = 0;
    LONG id_UnitNumber = 0;
    LONG id_DiskState = ID_VALIDATED;
    LONG id_NumBlocks = 0;
    LONG id_NumBlocksUsed = 0;
    LONG id_BytesPerBlock = 0;
    LONG id_DiskType = ID_NO_DISK_PRESENT;
    BPTR id_VolumeNode = 0;
    LONG id_InUse = 0;
};

// From statvfs. Blocks are doubled until the counts fit in 32 bits.
LONG Info(BPTR lock, InfoData* info);

// Adds the directory of lock to an existing assign; the lock is the list's
// on success and stays the caller's on failure.
LONG AssignAdd(CONST_STRPTR name, BPTR lock);

constexpr ULONG DVPF_UNLOCK = 1;  // dvp_Lock is freed by FreeDeviceProc
constexpr ULONG DVPF_ASSIGN = 2;  // from a multi-directory assign: call again for the next one

struct DevProc {
    exec::MsgPort* dvp_Port = nullptr;
    BPTR dvp_Lock = 0;
    ULONG dvp_Flags = 0;
    DosList* dvp_DevNode = nullptr;
};

// The handler and directory of name's volume part. With a previous DevProc of
// a multi-directory assign, frees it and gives the next directory, or null
// with ERROR_NO_MORE_ENTRIES.
DevProc* GetDeviceProc(CONST_STRPTR name, DevProc* previous);
void FreeDeviceProc(DevProc* devproc);

// Switches a device's file system off (DOSTRUE) or on (DOSFALSE); nests.
// While off, its volume answers ERROR_NOT_A_DOS_DISK.
LONG Inhibit(CONST_STRPTR name, LONG onoff);

// --- The layer's own controls ---------------------------------------------------

// Reads the DOS list again: $BRISOLK_MOUNTLIST, else $XDG_CONFIG_HOME (or
// ~/.config) /brisolk/mountlist, else the default. Entries of the previous
// list stay valid for locks still held on them, but are no longer listed.
void reload_dos_list();
// The text of the mount list file that reload_dos_list reads ("" when there is none).
std::string user_mount_list_text();
// The same from the text of a mount list instead of its file.
void load_dos_list_text(std::string_view mountList);
// Lines of the mount list that were refused, each as "line N: reason".
std::vector<std::string> mount_list_problems();

// The host directory behind PROGDIR:; defaults to the program's own.
void set_program_directory(const std::string& host_path);
// The host directory behind PROGDATA:, the program's data folder:
// $XDG_DATA_HOME/brisolk, else ~/.local/share/brisolk; made when first used.
void set_data_directory(const std::string& host_path);

// Asked, with the volume's name and the error, when a volume is missing and
// pr_WindowPtr is not -1; true means "try again".
using InsertVolumeHook = std::function<bool(std::string_view volume, LONG error)>;
void set_insert_volume_hook(InsertVolumeHook hook);

// The host file a partition device's unit stands for (file= of its line),
// and whether it is read-only; an empty path for any other entry. Only the
// DOS list's own entries have one, so only files the mount list names can
// be reached raw. Only while the list is locked.
struct DeviceFile {
    std::string path;
    bool readOnly = false;
};
DeviceFile device_host_file(const DosList* device);

// The name of an entry as text.
std::string dos_entry_name(const DosList* entry);

// Test hook: volume `volume` (no colon) holds only `room` more bytes. Info
// reports room + overstated bytes as free, as file systems with reserved or
// delayed blocks do; Write on a file of the volume puts what fits of room
// and then fails with ERROR_DISK_FULL, the bytes put staying in the file.
// With infoError not 0, Info on the volume fails with that error. A
// negative room ends the hook for the volume; clear_volume_room ends all.
void set_volume_room(std::string_view volume, std::int64_t room, std::int64_t overstated = 0, LONG infoError = 0);
void clear_volume_room();

}  // namespace dos
