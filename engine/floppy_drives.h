// The floppy drives DF0: to DF3: as both workers see them: the program-wide
// FloppyDriveTable, each worker's own FloppyDriveState rows, the probe of a
// drive, the floppy form of the medium-status messages, and the two guarded
// transfers through which every floppy command goes.
//
//   floppy writer (Receiver) --DoFloppyWriteIO--> trackdisk.device (retry, other disk, skip, verify)
//   floppy reader (Reader)   --DoFloppyReadIO---> trackdisk.device (retry, skip, a swapped disk told by its header)
//
// Everything but FindFloppyDrives runs in the worker that owns the rows; the
// requests go through that worker's request sender.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "engine/floppy_disk_format.h"
#include "platform/devices/trackdisk.h"
#include "platform/exec/ports.h"

namespace engine {

using core::BigSize;
using exec::LONG;
using exec::UBYTE;
using exec::ULONG;

constexpr std::size_t kFloppyDriveCount = 4;

struct FloppyDriveTableRow {
    char dosName[31] = {};     // without the colon
    exec::WORD enabled = 1;    // the settings' switch
    exec::WORD present = 0;    // a file-system device of that name with an exec device
    char execDevice[41] = {};  // "trackdisk.device" by default
    ULONG unit = 0;
    ULONG flags = 1;
};
extern std::array<FloppyDriveTableRow, kFloppyDriveCount> FloppyDriveTable;

// Fills the table from the settings (names, switches) and the DOS list
// (present, exec device, unit, flags). The DOS entry's fields are copied
// while the list is locked. Main process.
void FindFloppyDrives();

struct FloppyDriveState {
    exec::MsgPort* port = nullptr;
    devices::IOExtTD* request = nullptr;  // open on the drive's exec device
    bool enabled = false;                 // enabled, present and opened for this job
    bool inhibited = false;
    bool busy = false;                    // being written or read
    bool diskIn = false;
    bool writeProtected = false;
    ULONG changeCount = 0;
    ULONG nextFresh = 0;                  // a disk whose change count is below it was used by this job
    ULONG sectorSize = 0, cylSectors = 0, cylinders = 0, bytesPerCylinder = 0;
};

// Requester modes of requests 27 and 28.
constexpr LONG kModeMaySkip = 0;   // "Skip track" offered
constexpr LONG kModeNoSkip = 1;    // no skip
constexpr LONG kModeFinal = 2;     // a write that cannot be redone on another disk

// Results of the guarded calls beside 0 and the negatives.
constexpr LONG kFloppyOtherDisk = 7;
constexpr LONG kFloppySkipTrack = 8;

// One worker's drives.
struct FloppySide {
    std::array<FloppyDriveState, kFloppyDriveCount> drives;
    LONG current = -1;       // drive in use, -1 none
    LONG last = -1;          // drive of the disk before, -1 none
    ULONG diskCounter = 0;
    ULONG cylinder = 0;      // the writer's or reader's current cylinder, for the status
    bool reader = false;
    bool identityCheck = false;                     // Reader: disks must carry the job's identity
    std::array<UBYTE, kFloppyDiskHeaderSize> reference{};  // Reader: the header of the disk expected
    std::vector<UBYTE> verify;                      // Receiver: the read-back buffer of one cylinder
    LONG lastStatusCylinder = -1;                   // Reader, while a catalog is read
};
extern FloppySide ReceiverFloppy;
extern FloppySide ReaderFloppy;

// Set-up of a worker's drives: the enabled and present drives inhibited,
// opened and probed once. The Receiver counts the disk already in a drive as
// used; the Reader does not. A drive that cannot be had is not used.
void open_floppy_drives(FloppySide& side, bool reader);
// Motor off, devices closed, requests and ports deleted, inhibits lifted.
void close_floppy_drives(FloppySide& side);
// Lets the drives go for another program and takes them back (the Reader's
// drive release while an XPK library is loaded from a floppy).
void release_floppy_drives(FloppySide& side);
void retake_floppy_drives(FloppySide& side);

// Probes one drive (not when busy, not enabled): 1 when a disk is in whose
// change count differs from the one stored; 0 otherwise; negative from a request.
LONG ProbeFloppyDrive(LONG drive, BigSize* position);
LONG PollFloppyDrive(LONG drive, BigSize* position);
// Probes every drive; true when a disk changed. The pump's poll.
bool probe_all_floppies(FloppySide& side, BigSize* position, LONG* failed = nullptr);

// The floppy form of ReceiverState and ReaderState.
LONG ReceiverSendFloppyStatus(const BigSize* position);
LONG ReaderSendFloppyStatus(const BigSize* position);
struct FloppyStatus {
    BigSize position;
    std::array<UBYTE, kFloppyDriveCount> state{};     // 0 none, 1 no disk, 2 busy, 3 used, 5 ready
    std::array<UBYTE, kFloppyDriveCount> cylinder{};  // low byte, for state 2
    std::array<ULONG, kFloppyDriveCount> capacity{};  // bytes, for states 2, 3 and 5
    exec::UWORD disksDone = 0;
    exec::UWORD currentDisk = 0;
};
FloppyStatus get_floppy_status(const core::TaskMessage& message, bool reader);
void put_floppy_status(core::TaskMessage& message, const FloppyStatus& status, bool reader);
// The state of one drive as the status shows it.
UBYTE floppy_drive_state(const FloppySide& side, std::size_t drive);

// The guarded transfers (the caller fills the request: command, length,
// data, offset, change count). Write: 0 done (or failed without error
// requests), 7 other disk, 8 skip track. Read: 0, or the answers 4, 8, 10,
// 12 passed back. Both: -1, -2, -3.
LONG DoFloppyWriteIO(devices::IOExtTD* request, bool errorRequests, bool verify, UBYTE drive, BigSize* position,
                     LONG requesterMode);
LONG DoFloppyReadIO(devices::IOExtTD* request, bool errorRequests, UBYTE drive, BigSize* position,
                    LONG requesterMode);

// A copy of the drive's request set up for one command.
devices::IOExtTD floppy_command(const FloppyDriveState& drive, exec::UWORD command, ULONG offset = 0,
                                ULONG length = 0, void* data = nullptr);

}  // namespace engine
