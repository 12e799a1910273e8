// How the live StreamerSettings are filled from the drive: SCSI_Inquiry on
// every open of the unit, and the SCSI-2 mode pages for data compression
// (0x0F), device configuration (0x10) and medium partitions (0x11).
//
//   The page operations take the caller's sense byte as scsi_tape.h says, return
//   1 or 0, block, and send nothing on a drive below ANSI version 2.
//   A page change is a read-modify-write: the changeable values decide which
//   bits may take a new value, every other bit goes back as the drive has it,
//   the PS bit and the header go back as MODE SELECT wants them.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/exec/types.h"
#include "tape/scsi_core.h"

namespace tape {

constexpr UBYTE kPageCompression = 0x0F;
constexpr UBYTE kPageDeviceConfiguration = 0x10;
constexpr UBYTE kPageMediumPartition = 0x11;
constexpr UBYTE kPageChangeable = 0x40;  // page control 01b: the changeable values

// Mode parameter data as the drive returned them: a 4-byte header, block
// descriptors (header byte 3 bytes of them), then the page.
struct ModePageBuffer {
    std::array<UBYTE, 256> bytes{};
    std::size_t length = 0;  // bytes the drive returned, at most the mode data length + 1

    // The page's bytes (code, length, parameters), or empty when the data do
    // not hold a whole page of that code.
    std::span<UBYTE> page(UBYTE code);
};

void SCSI_Inquiry();

BOOL SCSI_ModeSensePage(LONG* sense, UBYTE pageCode, ModePageBuffer* buffer);
BOOL SCSI_ModeSelectPage(LONG* sense, UBYTE pageCode, std::size_t length, ModePageBuffer* buffer);

BOOL SetupDeviceConfigPage(LONG* sense);  // setmarks reported, early warning on
BOOL SetCompressionPage(LONG* sense);     // compression as CompressionEnabled says
BOOL ReadCompressionPage(LONG* sense);
BOOL ReadSetmarkReporting(LONG* sense);
BOOL ReadPartitionPage(LONG* sense);
// Reformats the medium to one partition; 1 only when the page read again says so.
BOOL SetPartitionPage(LONG* sense);
// Makes `partition` the active one; 1 only when the page read again says so.
BOOL SetPartition(LONG* sense, UBYTE partition);

}  // namespace tape
