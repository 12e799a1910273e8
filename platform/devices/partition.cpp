// partition.device: the unit table, opening a unit's leaf, and the transfer
// and state commands, each range checked against the medium's size.
#include "platform/devices/partition.h"

#include <map>
#include <mutex>

namespace devices {

namespace {

// Maps unit numbers to leaves and runs disk commands on them. An open finds or creates the shared
// OpenUnit and stores its address in io_Unit; begin_io looks that address up, runs the command to
// its end and completes the request; the last close drops the unit. One table lock guards the maps
// and open counts, while each unit has its own lock for commands, so a long transfer on one unit
// does not block another.
struct UnitFile {
    std::string path;
    bool readOnly = false;
};

// The address of this object is the io_Unit handle, so it must stay put while the unit is open.
// The open count is guarded by the table lock, not by busy.
struct OpenUnit {
    std::shared_ptr<BlockLeaf> leaf;
    std::mutex busy;  // one command at a time
    ULONG opens = 0;
};

struct PartitionState {
    std::mutex lock;  // the tables below
    std::map<ULONG, UnitFile> files;
    std::map<ULONG, std::shared_ptr<BlockLeaf>> attached;
    std::map<ULONG, std::shared_ptr<OpenUnit>> open;
    exec::Device device;
};

PartitionState& state()
{
    static PartitionState instance;
    return instance;
}

BYTE partition_open(exec::IORequest* request, ULONG unit, ULONG)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    // Later opens share the first one's leaf, even if the unit was attached, detached or given
    // another file since. Such changes count from the first open after the last close.
    if (auto it = s.open.find(unit); it != s.open.end()) {
        ++it->second->opens;
        request->io_Unit = reinterpret_cast<exec::Unit*>(it->second.get());
        return 0;
    }
    std::shared_ptr<BlockLeaf> leaf;
    // An attached leaf takes precedence over a configured file with the same unit number.
    if (auto it = s.attached.find(unit); it != s.attached.end()) {
        leaf = it->second;
    } else if (auto file = s.files.find(unit); file != s.files.end()) {
        std::string why;
        leaf = open_block_file(file->second.path, file->second.readOnly, &why);
    }
    if (!leaf)
        return exec::IOERR_OPENFAIL;
    auto opened = std::make_shared<OpenUnit>();
    opened->leaf = std::move(leaf);
    opened->opens = 1;
    request->io_Unit = reinterpret_cast<exec::Unit*>(opened.get());
    s.open[unit] = std::move(opened);
    return 0;
}

void partition_close(exec::IORequest* request)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    for (auto it = s.open.begin(); it != s.open.end(); ++it) {
        if (reinterpret_cast<exec::Unit*>(it->second.get()) != request->io_Unit)
            continue;
        // Erasing drops just the table's reference; a command still running holds its own. The
        // iterator is dead after the erase, so the loop must not go on.
        if (--it->second->opens == 0)
            s.open.erase(it);
        return;
    }
}

// Compares addresses instead of casting io_Unit back, so a handle that is no longer in the table
// yields null and is never dereferenced. The returned reference keeps the unit alive once the
// table lock is released.
std::shared_ptr<OpenUnit> unit_of(exec::IORequest* request)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    for (auto& [number, opened] : s.open)
        if (reinterpret_cast<exec::Unit*>(opened.get()) == request->io_Unit)
            return opened;
    return nullptr;
}

BYTE transfer(BlockLeaf& leaf, exec::IOStdReq* io, std::uint64_t at, bool write)
{
    io->io_Actual = 0;
    const std::uint64_t length = io->io_Length;
    // An empty transfer succeeds before the buffer, medium and range are looked at.
    if (length == 0)
        return 0;
    if (!io->io_Data)
        return exec::IOERR_BADADDRESS;
    if (!leaf.present())
        return TDERR_DiskChanged;
    const std::uint64_t size = leaf.size();
    // Subtracting avoids the wrap that at + length could have with a 64-bit position. With size
    // 1000 and at 900, a length of 100 passes and 101 is refused; the first test keeps size - at
    // from going below zero.
    if (at > size || length > size - at)
        return exec::IOERR_BADLENGTH;
    if (write && leaf.write_protected())
        return TDERR_WriteProt;
    auto* bytes = static_cast<std::uint8_t*>(io->io_Data);
    const int result = write ? leaf.write(at, std::span<const std::uint8_t>(bytes, length))
                             : leaf.read(at, std::span<std::uint8_t>(bytes, length));
    if (result != 0)
        return TDERR_NotSpecified;
    io->io_Actual = io->io_Length;
    return 0;
}

BYTE run_command(BlockLeaf& leaf, exec::IOStdReq* io)
{
    switch (io->io_Command) {
    case exec::CMD_READ:
    case exec::CMD_WRITE:
        return transfer(leaf, io, io->io_Offset, io->io_Command == exec::CMD_WRITE);
    case TD_READ64:
    case TD_WRITE64: {
        // Must be read before transfer() clears io_Actual. For example, io_Actual 1 and io_Offset
        // 0x200 give position 0x100000200.
        const std::uint64_t at = std::uint64_t{io->io_Actual} << 32 | io->io_Offset;
        return transfer(leaf, io, at, io->io_Command == TD_WRITE64);
    }
    case TD_CHANGESTATE:
        // Zero means a medium is in; the command itself succeeds either way.
        io->io_Actual = leaf.present() ? 0 : 1;
        return 0;
    case TD_PROTSTATUS:
        io->io_Actual = leaf.present() && leaf.write_protected() ? 1 : 0;
        return 0;
    default:
        return exec::IOERR_NOCMD;
    }
}

void partition_begin_io(exec::IORequest* request)
{
    auto* io = exec::as_request<exec::IOStdReq>(request);
    const std::shared_ptr<OpenUnit> unit = unit_of(request);
    if (!unit) {
        io->io_Error = exec::IOERR_OPENFAIL;
    } else {
        // Held for the whole command, so requests to one unit run one after another, and released
        // before the request is completed.
        std::lock_guard guard(unit->busy);
        io->io_Error = run_command(*unit->leaf, io);
    }
    exec::complete_io(request);
}

void partition_abort_io(exec::IORequest*) {}  // every command ends before begin_io returns

}  // namespace

void register_partition_device()
{
    PartitionState& s = state();
    s.device.name = PARTITIONNAME;
    s.device.ops = {partition_open, partition_close, partition_begin_io, partition_abort_io};
    // The device lives in the static state, so the pointer handed over stays valid after this
    // returns.
    exec::add_device(&s.device);
}

void set_partition_unit_file(ULONG unit, const std::string& path, bool readOnly)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    if (path.empty())
        s.files.erase(unit);
    else
        s.files[unit] = UnitFile{path, readOnly};
}

void attach_partition_unit(ULONG unit, std::shared_ptr<BlockLeaf> leaf)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    s.attached[unit] = std::move(leaf);
}

void detach_partition_unit(ULONG unit)
{
    PartitionState& s = state();
    std::lock_guard guard(s.lock);
    s.attached.erase(unit);
}

}  // namespace devices
