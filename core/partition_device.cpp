// The partition device record, its lookup in the DOS list, and the
// transfers through partition.device (or whichever exec device the mount
// list names), split at the largest transfer and at 4 GiB.
#include "core/partition_device.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/devices/partition.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/exec/memory.h"
#include "platform/exec/ports.h"

namespace core {

namespace {

// Turns a DOS device name into a record of geometry and exec device, then moves bytes at absolute
// 64-bit positions inside that partition. A record is filled by GetDosDeviceGeometry or
// DecodePartitionDevice; OpenPartitionDevice then adds the port and request, without which
// transfers and state queries fail. Each command runs on a copy of that request, so the opened one
// stays unchanged until ClosePartitionDevice frees it. InhibitDosDevice needs no record and works
// from the name.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::size_t kMaxDeviceName = 30;

// Drops one trailing colon, so "DH0:" is looked up as "DH0", and cuts the name to 30 characters.
std::string strip_colon(std::string_view name)
{
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return std::string(name.substr(0, kMaxDeviceName));
}

bool equal_ascii_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded; bytes outside ASCII have to match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The first device entry of that name; the DOS list must be locked.
dos::DosList* find_device_locked(std::string_view wanted)
{
    // LockDosList takes the read lock here, and it is still held on return, whether or not an
    // entry was found. The caller must unlock with the same flags, and only after its last use of
    // the entry.
    for (dos::DosList* entry = dos::NextDosEntry(dos::LockDosList(dos::LDF_DEVICES | dos::LDF_READ), dos::LDF_DEVICES);
         entry; entry = dos::NextDosEntry(entry, dos::LDF_DEVICES)) {
        if (equal_ascii_nocase(dos::dos_entry_name(entry), wanted))
            return entry;
    }
    return nullptr;
}

std::string bstr_text(dos::BSTR bstr)
{
    if (!bstr)
        return {};
    const auto* bytes = static_cast<const exec::UBYTE*>(dos::BADDR(bstr));
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

// Fills the record from a usable entry; false when it is none.
bool fill_from_entry(dos::DosList* entry, PartitionDevice* record)
{
    // dol_Startup need not point to a startup message; zero and very low addresses are turned down
    // before anything is read through them.
    if (reinterpret_cast<std::uintptr_t>(dos::BADDR(entry->dol_Startup)) <= 0x100)
        return false;
    const auto* startup = static_cast<const dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
    if (!startup->fssm_Device || !startup->fssm_Environ)
        return false;
    const auto* envec = static_cast<const dos::DosEnvec*>(dos::BADDR(startup->fssm_Environ));
    const ULONG entries = envec->de_TableSize;
    // de_SizeBlock counts longwords: 128 gives 512 bytes.
    record->bytesPerSector = envec->de_SizeBlock * 4;
    record->sectorsPerCylinder = envec->de_Surfaces * envec->de_BlocksPerTrack;
    record->sectorsPerBlock = envec->de_SectorPerBlock;
    record->lowCylinder = envec->de_LowCyl;
    record->highCylinder = envec->de_HighCyl;
    record->reserved = envec->de_Reserved;
    // The middle of the partition, counted from its start. With 22 sectors per cylinder, cylinders
    // 0 to 79 and 2 reserved blocks: (22 * 80 + 2 - 1) / 2 = 880.
    record->rootSector =
        (record->sectorsPerCylinder * (record->highCylinder - record->lowCylinder + 1) + record->reserved - 1) / 2;
    // de_TableSize tells how far the vector reaches. Fields 12, 13 and 14 (buffer memory type,
    // largest transfer, mask) are read only when it covers them, as a shorter vector has other
    // data there or none.
    ULONG memoryType = entries >= 12 ? envec->de_BufMemType : 0;
    // A mask of 0x00FFFFFE has no bits from 24 up, so buffers must come from 24-bit DMA memory;
    // 0x7FFFFFFE leaves de_BufMemType in force.
    if (entries >= 14) {
        if ((envec->de_Mask & 0xFFE00000u) == 0)
            memoryType = 0;
        else if ((envec->de_Mask & 0xFF000000u) == 0)
            memoryType = exec::MEMF_24BITDMA;
    }
    record->memoryType = memoryType;
    record->maxTransfer = entries >= 13 ? envec->de_MaxTransfer : kNoMaxTransfer;
    const std::string device = bstr_text(startup->fssm_Device).substr(0, kMaxDeviceName);
    // Clearing all 32 bytes first keeps the name of at most 30 characters terminated.
    record->deviceName.fill('\0');
    std::memcpy(record->deviceName.data(), device.data(), device.size());
    record->unit = startup->fssm_Unit;
    record->flags = startup->fssm_Flags;
    // The host file is registered with partition.device here, so the unit is known before
    // OpenPartitionDevice opens it. An entry without a host file registers nothing.
    if (device == devices::PARTITIONNAME) {
        const dos::DeviceFile file = dos::device_host_file(entry);
        if (!file.path.empty())
            devices::set_partition_unit_file(record->unit, file.path, file.readOnly);
    }
    return true;
}

// Shared body of ReadPartition64 and WritePartition64. The range test compares length with the
// space left after the position instead of adding the two, so it can't wrap. After a failure
// earlier chunks have already been moved, so a failed write may have changed part of the range.
BOOL transfer(PartitionDevice* record, const BigSize* position, void* buffer, ULONG length, LONG* error, bool write)
{
    if (length == 0)
        return dos::DOSTRUE;
    LONG scratch = 0;
    // Lets the rest of the function write *error without testing for null each time.
    if (!error)
        error = &scratch;
    std::uint64_t at = 0;
    if (!record || !record->request || !BigSizeToUInt64(position, &at)) {
        *error = exec::IOERR_OPENFAIL;
        return dos::DOSFALSE;
    }
    // The partition is the only place this record may touch.
    if (at < partition_start(*record) || at > partition_end(*record) || length > partition_end(*record) - at) {
        *error = kDeviceErrorOutsidePartition;
        return dos::DOSFALSE;
    }
    const ULONG chunk = partition_chunk_size(*record, length);
    auto* bytes = static_cast<exec::UBYTE*>(buffer);
    ULONG remaining = length;
    while (remaining > 0) {
        const ULONG n = std::min(chunk, remaining);
        exec::IOStdReq io = *record->request;  // the record's own request stays as OpenDevice left it
        // The end of the chunk decides, not its start: a chunk that begins below 4 GiB and runs
        // past it needs the 64-bit command.
        if (at + n < k4GiB) {
            io.io_Command = write ? exec::CMD_WRITE : exec::CMD_READ;
            io.io_Offset = static_cast<ULONG>(at);
            io.io_Actual = 0;
        } else if (!record->has64) {
            *error = kDeviceErrorBadDriveType;
            return dos::DOSFALSE;
        } else {
            io.io_Command = write ? devices::TD_WRITE64 : devices::TD_READ64;
            // The 64-bit commands take the upper half of the position in io_Actual: 5 GiB is sent
            // as io_Actual 1 and io_Offset 0x40000000. The device replaces io_Actual with the
            // bytes moved.
            io.io_Actual = static_cast<ULONG>(at >> 32);
            io.io_Offset = static_cast<ULONG>(at);
        }
        io.io_Length = n;
        io.io_Data = bytes;
        *error = exec::DoIO(exec::as_io(&io));
        if (*error != 0)
            return dos::DOSFALSE;
        // A device can report success and still stop early, so the count is checked as well as the
        // error.
        if (io.io_Actual != n) {
            *error = kDeviceErrorShortTransfer;
            return dos::DOSFALSE;
        }
        at += n;
        bytes += n;
        remaining -= n;
    }
    return dos::DOSTRUE;
}

// A state command on a copy of the open request: io_Actual, or -1 when it failed (error in *error).
std::int64_t state_query(PartitionDevice* record, exec::UWORD command, LONG* error)
{
    *error = exec::IOERR_OPENFAIL;
    if (!record || !record->request)
        return -1;
    exec::IOStdReq io = *record->request;
    io.io_Command = command;
    io.io_Length = 0;
    io.io_Data = nullptr;
    io.io_Actual = 0;
    *error = exec::DoIO(exec::as_io(&io));
    // The wider signed type keeps -1 apart from every 32-bit io_Actual value.
    return *error == 0 ? static_cast<std::int64_t>(io.io_Actual) : -1;
}

}  // namespace

// The order of the calls is the stored layout and must match DecodePartitionDevice. Ten words (40
// bytes), the name (32), five words (20) and two handle words (8) make 100 bytes; 300 zeros fill
// it to 400.
void EncodePartitionDevice(exec::BeWriter& out, const PartitionDevice& record)
{
    out.put_u32(record.kind);
    out.put_u32(record.length);
    out.put_u32(record.bytesPerSector);
    out.put_u32(record.sectorsPerCylinder);
    out.put_u32(record.sectorsPerBlock);
    out.put_u32(record.lowCylinder);
    out.put_u32(record.highCylinder);
    out.put_u32(record.reserved);
    out.put_u32(record.rootSector);
    out.put_u32(record.memoryType);
    out.put_terminated(std::string_view(record.deviceName.data(), strnlen(record.deviceName.data(), kDeviceNameField)),
                       kDeviceNameField);
    out.put_u32(record.unit);
    out.put_u32(record.flags);
    out.put_u32(record.mediumBlockSize);
    out.put_u32(record.mediumBlocks);
    out.put_u32(record.maxTransfer);
    out.put_u32(0);  // the open request: run-time only
    out.put_u32(0);  // the reply port: run-time only
    out.put_zeros(kPartitionDeviceSize - partition_offset::kZeros);
}

bool DecodePartitionDevice(exec::BeReader& in, PartitionDevice* record)
{
    record->kind = in.get_u32();
    record->length = in.get_u32();
    record->bytesPerSector = in.get_u32();
    record->sectorsPerCylinder = in.get_u32();
    record->sectorsPerBlock = in.get_u32();
    record->lowCylinder = in.get_u32();
    record->highCylinder = in.get_u32();
    record->reserved = in.get_u32();
    record->rootSector = in.get_u32();
    record->memoryType = in.get_u32();
    // take can yield null on overrun, and then the old name stays. Copying 31 of the 32 bytes
    // leaves the last one zero, so the name is terminated whatever was stored.
    if (const exec::UBYTE* name = in.take(kDeviceNameField)) {
        record->deviceName.fill('\0');
        std::memcpy(record->deviceName.data(), name, kDeviceNameField - 1);
    }
    record->unit = in.get_u32();
    record->flags = in.get_u32();
    record->mediumBlockSize = in.get_u32();
    record->mediumBlocks = in.get_u32();
    record->maxTransfer = in.get_u32();
    // Passes over both handle words and the zeros, 308 bytes, so the reader ends right behind the
    // record.
    in.skip(kPartitionDeviceSize - partition_offset::kRequestHandle);
    // Overrun is tested only here, so after false the record may be partly overwritten.
    return in.ok();
}

std::uint64_t partition_start(const PartitionDevice& record)
{
    // The first factor is widened so the whole product is 64-bit: 512 * 1008 * 10000 is
    // 5160960000, too large for 32 bits.
    return std::uint64_t{record.bytesPerSector} * record.sectorsPerCylinder * record.lowCylinder;
}

std::uint64_t partition_end(const PartitionDevice& record)
{
    // A reversed cylinder range counts as an empty partition, so transfer refuses any length but
    // 0.
    if (record.highCylinder < record.lowCylinder)
        return partition_start(record);
    // Adding 1 in 64 bits keeps a highCylinder of 0xFFFFFFFF from wrapping to 0.
    return std::uint64_t{record.bytesPerSector} * record.sectorsPerCylinder * (std::uint64_t{record.highCylinder} + 1);
}

ULONG partition_chunk_size(const PartitionDevice& record, ULONG length)
{
    const ULONG sector = record.bytesPerSector;
    // A limit no larger than a sector, or an unknown sector size, can't be used for splitting, so
    // the length goes out whole. The test also keeps the result below from reaching 0, which would
    // make transfer loop forever.
    if (length <= record.maxTransfer || record.maxTransfer <= sector || sector == 0)
        return length;
    // Whole sectors off the length until it fits.
    const ULONG over = length - record.maxTransfer;
    // Rounded up to whole sectors. For length 262144, limit 130000 and 512-byte sectors: over is
    // 132144, sectors 259, and the chunk 129536, which is 253 sectors.
    const ULONG sectors = (over + sector - 1) / sector;
    return length - sectors * sector;
}

BOOL GetDosDeviceGeometry(const char* name, PartitionDevice* record)
{
    if (!record)
        return dos::DOSFALSE;
    // Cleared before the lookup, so a failed call leaves no geometry or device name from an
    // earlier one.
    record->bytesPerSector = 0;
    record->deviceName.fill('\0');
    if (!name)
        return dos::DOSFALSE;
    const std::string wanted = strip_colon(name);
    bool usable = false;
    {
        dos::DosList* entry = find_device_locked(wanted);
        if (entry) {
            record->kind = kPartitionDeviceKind;
            record->length = kPartitionDeviceSize;
            usable = fill_from_entry(entry, record);
        }
        // The entry may be used only under the lock, so everything needed is copied into the
        // record first. The unlock also runs when no entry was found.
        dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
    }
    return usable ? dos::DOSTRUE : dos::DOSFALSE;
}

BOOL OpenPartitionDevice(PartitionDevice* record)
{
    if (!record)
        return dos::DOSFALSE;
    // Releases what an earlier open left in the record. The handles must therefore be null or
    // valid on entry, as in a newly made record.
    ClosePartitionDevice(record);
    record->has64 = false;
    record->port = exec::CreateMsgPort();
    if (!record->port)
        return dos::DOSFALSE;
    record->request = exec::as_request<exec::IOStdReq>(exec::CreateIORequest(record->port, sizeof(exec::IOStdReq)));
    const std::string device(record->deviceName.data(), strnlen(record->deviceName.data(), kDeviceNameField));
    if (!record->request || exec::OpenDevice(device.c_str(), record->unit, exec::as_io(record->request), 0) != 0) {
        // The device isn't open on this path, so the request is deleted without CloseDevice.
        // Nulling both pointers keeps a later ClosePartitionDevice from freeing them again.
        if (record->request)
            exec::DeleteIORequest(exec::as_io(record->request));
        exec::DeleteMsgPort(record->port);
        record->request = nullptr;
        record->port = nullptr;
        return dos::DOSFALSE;
    }
    // A read of zero bytes at position 0 moves no data and shows whether the device accepts
    // TD_READ64. Any error just leaves has64 false; the open still succeeds, and positions past 4
    // GiB are refused later.
    exec::IOStdReq probe = *record->request;
    probe.io_Command = devices::TD_READ64;
    probe.io_Length = 0;
    probe.io_Data = nullptr;
    probe.io_Offset = 0;
    probe.io_Actual = 0;
    record->has64 = exec::DoIO(exec::as_io(&probe)) == 0;
    return dos::DOSTRUE;
}

void ClosePartitionDevice(PartitionDevice* record)
{
    if (!record)
        return;
    // The device is closed while its request still exists, and the port goes last because the
    // request refers to it. Nulling the pointers makes a second call do nothing.
    if (record->request) {
        exec::CloseDevice(exec::as_io(record->request));
        exec::DeleteIORequest(exec::as_io(record->request));
        record->request = nullptr;
    }
    if (record->port) {
        exec::DeleteMsgPort(record->port);
        record->port = nullptr;
    }
}

BOOL ReadPartition64(PartitionDevice* record, const BigSize* position, void* buffer, ULONG length, LONG* error)
{
    return transfer(record, position, buffer, length, error, false);
}

BOOL WritePartition64(PartitionDevice* record, const BigSize* position, const void* buffer, ULONG length,
                      LONG* error)
{
    // The device only reads from the buffer of a write.
    return transfer(record, position, const_cast<void*>(buffer), length, error, true);
}

LONG InhibitDosDevice(const char* name, LONG on)
{
    if (!name)
        return dos::DOSFALSE;
    const std::string wanted = strip_colon(name);
    exec::MsgPort* handler = nullptr;
    bool found = false;
    std::string spelt;
    {
        dos::DosList* entry = find_device_locked(wanted);
        if (entry) {
            found = true;
            handler = entry->dol_Task;
            spelt = dos::dos_entry_name(entry);
        }
        // The name has been copied, so the list is released before Inhibit talks to the handler
        // and isn't held while waiting for it.
        dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
    }
    if (!found)
        return dos::DOSFALSE;
    // Without a handler process there is no file system to switch, so this counts as success.
    if (!handler)
        return dos::DOSTRUE;
    return dos::Inhibit(spelt.c_str(), on ? dos::DOSTRUE : dos::DOSFALSE);
}

BOOL DiskChangeState(PartitionDevice* record, LONG* error)
{
    LONG scratch = 0;
    LONG& failure = error ? *error : scratch;
    const std::int64_t actual = state_query(record, devices::TD_CHANGESTATE, &failure);
    if (actual < 0)
        return dos::DOSFALSE;
    failure = 0;
    // TD_CHANGESTATE gives 0 in io_Actual when a disk is present, so zero means TRUE here.
    return actual == 0 ? dos::DOSTRUE : dos::DOSFALSE;
}

BOOL DiskProtectState(PartitionDevice* record)
{
    LONG error = 0;
    const std::int64_t actual = state_query(record, devices::TD_PROTSTATUS, &error);
    // A nonzero io_Actual means protected. The -1 of a failed query falls on the FALSE side, so
    // the caller can't tell it from a writable medium.
    return actual > 0 ? dos::DOSTRUE : dos::DOSFALSE;
}

}  // namespace core
