// partition.device: raw access to block devices and image files, in the
// commands of the system's disk drivers. A unit is a host path that the DOS
// list names (a mount-list device with file=, docs/mountlist.md) or a leaf a
// test or tool attached; no other path can be opened.
//   CMD_READ/CMD_WRITE: io_Offset is the byte position (below 4 GiB).
//   TD_READ64/TD_WRITE64: io_Actual holds the high 32 bits of the position,
//     io_Offset the low; a length of 0 is the probe and succeeds.
//   After a transfer io_Actual is the count of bytes moved: all of io_Length,
//     or, with an error, what was moved before it (0 here: a leaf moves all or fails).
//   TD_CHANGESTATE: io_Actual 0 a medium is in the drive, 1 none.
//   TD_PROTSTATUS: io_Actual non-zero when the medium is write-protected.
// Errors: TDERR_WriteProt for a write to a read-only unit or a mounted block
// device, TDERR_DiskChanged without a medium, IOERR_BADLENGTH for a range
// past the medium's end (nothing is moved), TDERR_NotSpecified for a host
// I/O error. Commands are synchronous; a unit serves one request at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/block_leaf.h"
#include "platform/devices/disk_commands.h"
#include "platform/exec/io.h"

namespace devices {

using exec::BYTE;
using exec::ULONG;
using exec::UWORD;

constexpr const char* PARTITIONNAME = "partition.device";

void register_partition_device();

// The host file of a unit, as the DOS list names it; replaces what the unit
// had. An empty path removes the unit.
void set_partition_unit_file(ULONG unit, const std::string& path, bool readOnly);
// A unit served by a leaf the caller made (tests; a tool's set of media); it
// takes the place of the unit's file until detach_partition_unit.
void attach_partition_unit(ULONG unit, std::shared_ptr<BlockLeaf> leaf);
void detach_partition_unit(ULONG unit);

}  // namespace devices
