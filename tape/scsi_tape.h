// The SSC operations the tape code drives a streamer with: reads and writes
// in fixed or variable block mode, marks, rewind, load and unload, erase,
// spacing, positions, readiness, block limits and the block descriptor.
// Each operation patches its CDB template, sends it through DoScsiCommand
// (scsi_core.h), judges the sense there and keeps the live StreamerSettings
// current where the drive reports its parameters.
//
//   Every operation takes the caller's sense byte (LONG*, last argument) and
//   stores the sense byte of a failed command there (flags and key), the hard
//   failure code of scsi_core.h for a failure without sense, 0 otherwise.
//   They return 1 for success, 0 for failure; they block; the unit must be open.
#pragma once

#include "platform/exec/types.h"
#include "tape/scsi_core.h"

namespace tape {

// SCSI_Space kinds, and the count that means "to the end of data".
constexpr LONG kSpaceSetmarks = 0;
constexpr LONG kSpaceFilemarks = 1;
constexpr LONG kSpaceBlocks = 2;
constexpr LONG kSpaceToEndOfData = 100000;

// Counts are in blocks of BlockSize: the drive's block length in fixed mode,
// 512 in variable mode, where each command moves one record of BlockLength
// (rounded down to whole blocks). After a failure Residue is the blocks of
// this call not transferred, *records and *bytes what was. A read that stops
// at a mark fails with Filemark set. In variable mode a record shorter than
// asked for is a short read (IncorrectLength; *bytes has its bytes), a longer
// one an error (IncorrectLength and RecordTooLong; none of it counts).
BOOL SCSI_Read(void* buffer, ULONG blocks, LONG* sense, ULONG* records, ULONG* bytes);
BOOL SCSI_Write(const void* buffer, ULONG blocks, LONG* sense, ULONG* records, ULONG* bytes);

BOOL SCSI_WriteFileMark(ULONG count, BOOL setmark, LONG* sense);
BOOL SCSI_Rewind(BOOL immediate, LONG* sense);
// (0, 0) unloads; (1, 1) retensions and loads.
BOOL SCSI_LoadUnload(BOOL retension, BOOL load, LONG* sense);
BOOL SCSI_Erase(BOOL longErase, LONG* sense);

// Spaces count marks or blocks of a kind (negative: backwards), or to the end
// of data. With StreamerOption 0x2000 the drive spaces and the space must
// complete (no mark, no end met, no residue); without it, spacing forwards
// is done by reading: blocks are whole records read and passed, a mark
// before the count is reached fails; backwards cannot be done so and fails.
BOOL SCSI_Space(LONG count, LONG kind, LONG* sense);
// Sequential filemarks (filemarks set) or setmarks; always sent to the drive.
BOOL SCSI_SpaceSequence(LONG count, BOOL filemarks, LONG* sense);

// READ POSITION and LOCATE share one block-address form (the BT bit): the
// logical one first; when the drive refuses it with a plain ILLEGAL REQUEST
// before either command has succeeded, the other, kept from then on. Both
// return 0 without a command on a drive below ANSI version 2. A position
// the drive does not know (BPU) is 0.
BOOL SCSI_ReadPosition(ULONG* block, LONG* sense);
BOOL SCSI_Locate(ULONG block, LONG* sense);
void reset_position_form();          // a newly opened unit decides again
bool position_form_device_specific();  // the form in use: BT set

// TEST UNIT READY, then SCSI_ModeSense, so that the block mode, write
// protection, medium type and density are current whenever the unit is ready.
BOOL SCSI_UnitReady();
BOOL SCSI_ModeSense(LONG* sense);
BOOL SCSI_ModeSelect(LONG* sense);
BOOL SCSI_BlockLimits(LONG* sense);

}  // namespace tape
