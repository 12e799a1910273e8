// trackdisk.device: the floppy drives, units 0 to 3 (DF0: to DF3:). Each unit
// is served by a drive of our own over one leaf:
//
//   trackdisk.device --unit--> drive (change count, motor, protection, faults)
//                                 |--> image drive: an ADF file, or a folder holding one
//                                 '--> host drive: /dev/fdN through the Linux floppy driver
//
// The floppy-drives table ($BRISOLK_FLOPPY_DRIVES, else ~/.config/brisolk/
// floppy-drives) names each unit's drive, a line "UNIT TARGET [dd|hd]":
// TARGET an image path, a folder, or /dev/fdN. A unit without a line is
// served by /dev/fdN when the host has it, else it cannot be opened.
// Commands are synchronous. io_Error is 0 or a TDERR_ code (the extended
// commands fail with TDERR_DiskChanged when iotd_Count is below the change
// count) or an IOERR_ code for a bad request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/disk_commands.h"
#include "platform/exec/io.h"

namespace devices {

using exec::BYTE;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr const char* TRACKDISKNAME = "trackdisk.device";

constexpr ULONG DRIVE3_5 = 1;
constexpr ULONG DRIVE3_5_150RPM = 3;  // the high-density drive

struct IOExtTD {
    exec::IOStdReq iotd_Req;
    ULONG iotd_Count = 0;     // the change count an extended command is valid for
    ULONG iotd_SecLabel = 0;  // sector labels: none on this device
};

struct DriveGeometry {
    ULONG dg_SectorSize = 0;
    ULONG dg_TotalSectors = 0;
    ULONG dg_Cylinders = 0;
    ULONG dg_CylSectors = 0;
    ULONG dg_Heads = 0;
    ULONG dg_TrackSectors = 0;
    ULONG dg_BufMemType = 0;
    UBYTE dg_DeviceType = 0;  // DG_DIRECT_ACCESS
    UBYTE dg_Flags = 0;       // DGF_REMOVABLE
    UWORD dg_Reserved = 0;
};
constexpr UBYTE DGF_REMOVABLE = 1;

// A disk's shape. The ADF sizes: 80 cylinders, 2 heads, 11 (DD) or 22 (HD)
// sectors of 512 bytes.
struct FloppyShape {
    ULONG cylinders = 80;
    ULONG heads = 2;
    ULONG sectors = 11;  // per track
    ULONG sectorSize = 512;
    ULONG bytes_per_cylinder() const { return heads * sectors * sectorSize; }
    ULONG bytes() const { return cylinders * bytes_per_cylinder(); }
};
constexpr FloppyShape kShapeDD{80, 2, 11, 512};  // 901,120 bytes
constexpr FloppyShape kShapeHD{80, 2, 22, 512};  // 1,802,240 bytes

void register_trackdisk_device();

// --- Drives --------------------------------------------------------------------
enum class FloppyTarget { None, Image, Folder, Host };

// What serves a unit. An image drive holds the disk while its file exists;
// a folder drive holds the one image file in the folder (none: no disk; two
// or more: no disk either, as no one disk is in). Putting another file
// there is a disk change. An empty image file is an unformatted disk of the
// drive's shape, which formatting fills. `shape` is the shape of a disk
// whose size is no ADF size (tests' small disks); images of ADF size have
// their own.
struct FloppyDriveSource {
    FloppyTarget target = FloppyTarget::None;
    std::string path;
    FloppyShape shape = kShapeDD;
};

// Reads the table again; lines that cannot be used are kept as "line N: reason".
void reload_floppy_drives();
void load_floppy_drives_text(std::string_view text);
std::vector<std::string> floppy_drive_problems();
// Puts `source` in the table's place for the unit (tests, the tools); a
// target None gives the unit back to the table.
void set_floppy_drive(ULONG unit, const FloppyDriveSource& source);
// What serves the unit now (the table's line, a set drive, or /dev/fdN).
FloppyDriveSource floppy_drive(ULONG unit);

// --- Faults, for tests -----------------------------------------------------------
enum class FloppyFaultKind {
    ReadError,   // a read that touches the cylinder fails with `error`
    WriteError,  // a write or format that touches the cylinder fails with `error`
    Swap,        // after `after` more transfers the disk becomes the image `image`
    Protect,     // the disk reads as write-protected
    Corrupt,     // a write that touches the cylinder succeeds but stores its first byte inverted
};
struct FloppyFault {
    FloppyFaultKind kind = FloppyFaultKind::ReadError;
    ULONG cylinder = 0;
    BYTE error = TDERR_BadSecSum;  // not 0 (a Corrupt fault leaves it so)
    ULONG times = 0;  // how often it plays; 0 always
    ULONG after = 0;  // Swap: transfers still done on the old disk
    std::string image;
};
void inject_floppy_fault(ULONG unit, const FloppyFault& fault);
void clear_floppy_faults(ULONG unit);
// Transfers (read, write, format) the unit has done; tests check the
// writer's and the reader's moves with it.
ULONG floppy_transfers(ULONG unit);

}  // namespace devices
