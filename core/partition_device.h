// Raw access to a DOS partition through the exec device that carries it:
// the partition's geometry from its DOS-list entry, opening its device,
// transfers at 64-bit byte positions, the medium's change and protect state,
// and switching its file system off and on. The partition analysis, the
// image streaming, the partition restore and the block-device medium use it.
//
//   GetDosDeviceGeometry (DOS list, mount list) --> PartitionDevice record
//   OpenPartitionDevice --> partition.device unit --> block device or image file
//
// Positions are absolute byte positions on the exec device (a partition
// starts at first cylinder x bytes per cylinder). Every transfer stays inside
// the record's partition and checks the bytes the device really moved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bigsize.h"
#include "platform/exec/big_endian.h"
#include "platform/exec/io.h"
#include "platform/exec/types.h"

namespace core {

using exec::BOOL;
using exec::LONG;
using exec::ULONG;

constexpr std::size_t kPartitionDeviceSize = 400;
constexpr ULONG kPartitionDeviceKind = 57000;
constexpr ULONG kNoMaxTransfer = 0xFFFFFFFF;   // the environment vector names no largest transfer
constexpr LONG kDeviceErrorBadDriveType = 33;  // a position beyond 4 GiB on a device without 64-bit commands
// A transfer that would leave the record's partition; nothing is sent.
constexpr LONG kDeviceErrorOutsidePartition = exec::IOERR_BADLENGTH;
// The device moved fewer bytes than asked without an error of its own.
constexpr LONG kDeviceErrorShortTransfer = exec::IOERR_BADLENGTH;

namespace partition_offset {
constexpr std::size_t kKind = 0, kLength = 4, kBytesPerSector = 8, kSectorsPerCylinder = 12, kSectorsPerBlock = 16,
                      kLowCylinder = 20, kHighCylinder = 24, kReserved = 28, kRootSector = 32, kMemoryType = 36,
                      kDeviceName = 40, kUnit = 72, kFlags = 76, kMediumBlockSize = 80, kMediumBlocks = 84,
                      kMaxTransfer = 88, kRequestHandle = 92, kPortHandle = 96, kZeros = 100;
}  // namespace partition_offset

constexpr std::size_t kDeviceNameField = 32;  // NUL-terminated, at most 30 characters

struct PartitionDevice {
    ULONG kind = kPartitionDeviceKind;
    ULONG length = kPartitionDeviceSize;
    ULONG bytesPerSector = 0;      // de_SizeBlock x 4
    ULONG sectorsPerCylinder = 0;  // de_Surfaces x de_BlocksPerTrack
    ULONG sectorsPerBlock = 0;     // de_SectorPerBlock
    ULONG lowCylinder = 0;
    ULONG highCylinder = 0;
    ULONG reserved = 0;            // blocks at the partition start
    ULONG rootSector = 0;          // sectors from the partition start
    ULONG memoryType = 0;          // exec memory type of transfer buffers
    std::array<char, kDeviceNameField> deviceName{};  // exec device
    ULONG unit = 0;
    ULONG flags = 0;               // fssm_Flags, kept, not passed to OpenDevice
    ULONG mediumBlockSize = 0;     // bytes; the removable-medium layout only
    ULONG mediumBlocks = 0;        // the removable-medium layout only
    ULONG maxTransfer = kNoMaxTransfer;  // bytes
    // Run-time only; never stored (the record's handle words go out as 0).
    exec::IOStdReq* request = nullptr;
    exec::MsgPort* port = nullptr;
    bool has64 = false;            // this device took the TD_READ64 probe
};

// The 400-byte record; the handle words at 92 and 96 are written as 0.
void EncodePartitionDevice(exec::BeWriter& out, const PartitionDevice& record);
// The stored fields into *record (handles stay as they are); false on overrun.
bool DecodePartitionDevice(exec::BeReader& in, PartitionDevice* record);

// First byte of the partition on the exec device, and the byte after its last.
std::uint64_t partition_start(const PartitionDevice& record);
std::uint64_t partition_end(const PartitionDevice& record);

// TRUE for a usable DOS-list device of that name (a trailing ':' is dropped;
// case does not matter); FALSE when unknown or without start-up message and
// environment. Also tells partition.device which host file the unit stands for.
BOOL GetDosDeviceGeometry(const char* name, PartitionDevice* record);
// Opens the record's exec device and unit and probes the 64-bit commands
// (kept in the record). FALSE leaves no port or request behind.
BOOL OpenPartitionDevice(PartitionDevice* record);
// Harmless on a closed or never-opened record.
void ClosePartitionDevice(PartitionDevice* record);
// length bytes between buffer and the device at the byte position (which is
// not changed). TRUE when every chunk was moved whole; FALSE with the device
// error in *error (33 above 4 GiB without 64-bit commands, a range outside
// the partition, a short transfer). A length of 0 is TRUE and sends nothing.
BOOL ReadPartition64(PartitionDevice* record, const BigSize* position, void* buffer, ULONG length, LONG* error);
BOOL WritePartition64(PartitionDevice* record, const BigSize* position, const void* buffer, ULONG length,
                      LONG* error);
// Switches the DOS device's file system off (DOSTRUE) or on (0). TRUE for an
// entry without a handler; FALSE for an unknown name.
LONG InhibitDosDevice(const char* name, LONG on);
// TRUE when the device says a medium is in the drive. FALSE when it says
// none is, and also when the command fails (then *error, when given, holds
// the device error; else it is 0).
BOOL DiskChangeState(PartitionDevice* record, LONG* error = nullptr);
// TRUE when the medium is write-protected; FALSE when writable or the command fails.
BOOL DiskProtectState(PartitionDevice* record);

// The largest chunk of one request for a transfer of `length` bytes.
ULONG partition_chunk_size(const PartitionDevice& record, ULONG length);

}  // namespace core
