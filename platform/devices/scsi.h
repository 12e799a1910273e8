// scsi.device: direct SCSI commands (HD_SCSICMD) to the units of the SCSI
// unit table. A unit is a line of that table naming its target: an SG device
// (/dev/sg*, /dev/nst*), an iSCSI URL or a virtual tape drive over an image
// file (docs/formats/virtual_tape.md). The device passes each CDB to the
// unit's transport (scsi_transport.h) unchanged and reports as the system's
// SCSI drivers do:
//   io_Error 0: the command ended with GOOD status.
//   io_Error HFERR_BadStatus: another status; scsi_Status holds it and, for a
//     CHECK CONDITION with SCSIF_AUTOSENSE, the target's sense bytes are in
//     scsi_SenseData (scsi_SenseActual of them; 0 when the target sent none).
//   io_Error HFERR_SelTimeout / HFERR_Phase: the command did not reach its end.
//   io_Error IOERR_NOCMD: a command other than HD_SCSICMD.
// Commands are synchronous; a unit serves one request at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/scsi_transport.h"
#include "platform/exec/io.h"

namespace devices {

using exec::BYTE;
using exec::UBYTE;
using exec::ULONG;
using exec::UWORD;

constexpr const char* SCSINAME = "scsi.device";

constexpr UWORD HD_SCSICMD = 28;

struct SCSICmd {
    UWORD* scsi_Data = nullptr;      // data buffer (word-aligned on the original system; any here)
    ULONG scsi_Length = 0;           // bytes offered
    ULONG scsi_Actual = 0;           // bytes moved
    UBYTE* scsi_Command = nullptr;   // the CDB
    UWORD scsi_CmdLength = 0;
    UWORD scsi_CmdActual = 0;
    UBYTE scsi_Flags = 0;            // SCSIF_*
    UBYTE scsi_Status = 0;           // the SCSI status byte
    UBYTE* scsi_SenseData = nullptr;
    UWORD scsi_SenseLength = 0;      // room for sense bytes
    UWORD scsi_SenseActual = 0;      // sense bytes delivered
};

constexpr UBYTE SCSIF_WRITE = 0;
constexpr UBYTE SCSIF_READ = 1;
constexpr UBYTE SCSIF_AUTOSENSE = 2;
constexpr UBYTE SCSIF_OLDAUTOSENSE = 6;

constexpr BYTE HFERR_SelfUnit = 40;
constexpr BYTE HFERR_DMA = 41;
constexpr BYTE HFERR_Phase = 42;
constexpr BYTE HFERR_Parity = 43;
constexpr BYTE HFERR_SelTimeout = 44;
constexpr BYTE HFERR_BadStatus = 45;
constexpr BYTE HFERR_NoBoard = 50;

void register_scsi_device();

// --- The unit table -------------------------------------------------------------

// A unit of the table: its number, its target and the options of its line.
struct ScsiUnitLine {
    ULONG unit = 0;
    std::string target;
    std::string options;
};

// Reads the table again: $BRISOLK_SCSI_UNITS, else $XDG_CONFIG_HOME (or
// ~/.config) /brisolk/scsi-units. A missing file is an empty table. Lines
// that cannot be used are skipped and kept as "line N: reason".
void reload_scsi_units();
// The same from the text of a table.
void load_scsi_units_text(std::string_view text);
std::vector<std::string> scsi_unit_problems();
std::vector<ScsiUnitLine> scsi_units();

// A unit served by a transport the caller made (tests, and a drive the
// program keeps in memory); it takes the place of the table's line for that
// unit until detach_scsi_unit. Opening it opens no file.
void attach_scsi_unit(ULONG unit, std::shared_ptr<ScsiTransport> transport);
void detach_scsi_unit(ULONG unit);

}  // namespace devices
