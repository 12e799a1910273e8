// The command and error codes of the disk drivers, trackdisk's numbering,
// which trackdisk.device and partition.device share.
#pragma once

#include "platform/exec/io.h"

namespace devices {

using exec::BYTE;
using exec::UWORD;

// Values for io_Command. Of the TD codes, partition.device answers TD_READ64, TD_WRITE64,
// TD_CHANGESTATE and TD_PROTSTATUS, and gives IOERR_NOCMD for the others.
constexpr UWORD TD_MOTOR = 9;
constexpr UWORD TD_SEEK = 10;
constexpr UWORD TD_FORMAT = 11;
constexpr UWORD TD_REMOVE = 12;
constexpr UWORD TD_CHANGENUM = 13;
constexpr UWORD TD_CHANGESTATE = 14;
constexpr UWORD TD_PROTSTATUS = 15;
constexpr UWORD TD_GETDRIVETYPE = 18;
constexpr UWORD TD_GETNUMTRACKS = 19;
constexpr UWORD TD_GETGEOMETRY = 22;
// The 64-bit transfers take the high half of the byte position in io_Actual and the low half in
// io_Offset. The result overwrites io_Actual, so a caller must set it again before reusing the
// request.
constexpr UWORD TD_READ64 = 24;
constexpr UWORD TD_WRITE64 = 25;
// Bit 15 is added to a plain code to make its extended form, so TD_MOTOR 9 becomes 0x8009. A
// switch on the whole command word sees the two as different commands.
constexpr UWORD TDF_EXTCOM = 1u << 15;
constexpr UWORD ETD_READ = TDF_EXTCOM | exec::CMD_READ;      // 0x8002
constexpr UWORD ETD_WRITE = TDF_EXTCOM | exec::CMD_WRITE;    // 0x8003
constexpr UWORD ETD_UPDATE = TDF_EXTCOM | exec::CMD_UPDATE;  // 0x8004
constexpr UWORD ETD_CLEAR = TDF_EXTCOM | exec::CMD_CLEAR;    // 0x8005
constexpr UWORD ETD_MOTOR = TDF_EXTCOM | TD_MOTOR;           // 0x8009
constexpr UWORD ETD_SEEK = TDF_EXTCOM | TD_SEEK;             // 0x800A
constexpr UWORD ETD_FORMAT = TDF_EXTCOM | TD_FORMAT;         // 0x800B

constexpr BYTE TDERR_NotSpecified = 20;
constexpr BYTE TDERR_NoSecHdr = 21;  // an unformatted track
constexpr BYTE TDERR_BadSecPreamble = 22;
constexpr BYTE TDERR_BadSecID = 23;
constexpr BYTE TDERR_BadHdrSum = 24;
constexpr BYTE TDERR_BadSecSum = 25;
constexpr BYTE TDERR_TooFewSecs = 26;
constexpr BYTE TDERR_BadSecHdr = 27;
constexpr BYTE TDERR_WriteProt = 28;
constexpr BYTE TDERR_DiskChanged = 29;
constexpr BYTE TDERR_SeekError = 30;
constexpr BYTE TDERR_NoMem = 31;
constexpr BYTE TDERR_BadUnitNum = 32;
constexpr BYTE TDERR_BadDriveType = 33;
constexpr BYTE TDERR_DriveInUse = 34;
constexpr BYTE TDERR_PostReset = 35;

}  // namespace devices
