// trackdisk.device: four units, each a drive that keeps the change count,
// the motor and the faults to play, over an image file, a folder of one or
// a host drive. Every command looks at what is in the drive first, so a disk
// change is seen at once and counted once.
#include "platform/devices/trackdisk.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/devices/backends/floppy_image/floppy_image.h"
#include "platform/devices/backends/host_floppy/host_floppy.h"

namespace devices {

namespace {

constexpr ULONG kUnits = 4;

struct Drive {
    std::mutex lock;  // one command at a time; taken before the table's lock, never under it
    FloppyDriveSource source;
    std::string swapImage;  // the disk a Swap fault put in, in the source's place
    bool in = false;
    // What the last look found; refresh compares it with the file to tell the same disk from
    // another.
    floppy_image::ImageIdentity identity;
    std::string inPath;
    floppy_image::ImageFile file;
    bool fileForWrite = false;
    int hostFd = -1;
    FloppyShape shape = kShapeDD;
    // Keeps its value over a close, because extended commands compare their iotd_Count with it.
    ULONG changeCount = 0;
    bool motor = false;
    bool unsynced = false;  // written since the image was last synced
    std::vector<FloppyFault> faults;
    ULONG transfers = 0;
    ULONG opens = 0;
};

struct TrackdiskState {
    std::mutex lock;  // the table and the set sources
    std::map<ULONG, FloppyDriveSource> table;
    // Sources from set_floppy_drive; they win over the table and outlast a reload of it.
    std::map<ULONG, FloppyDriveSource> set;
    std::vector<std::string> problems;
    bool loaded = false;
    std::array<Drive, kUnits> drives;
    exec::Device device;
};

TrackdiskState& state()
{
    static TrackdiskState instance;
    return instance;
}

FloppyDriveSource classify(const std::string& target, const FloppyShape& shape)
{
    FloppyDriveSource source;
    source.path = target;
    source.shape = shape;
    if (target.rfind("/dev/", 0) == 0) {
        source.target = FloppyTarget::Host;
    } else {
        // The folder test is made when the line is parsed, so a folder created later at that path
        // still counts as an image until the table is read again.
        source.target = floppy_image::is_folder(target) ? FloppyTarget::Folder : FloppyTarget::Image;
    }
    return source;
}

void parse_table_locked(TrackdiskState& s, std::string_view text)
{
    s.table.clear();
    s.problems.clear();
    s.loaded = true;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // There is no quoting in this table: a # cuts the line wherever it stands and blanks split
        // the words, so a path can hold neither.
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string unitWord, target, type, extra;
        if (!(words >> unitWord))
            continue;
        const auto problem = [&](const std::string& why) {
            s.problems.push_back("line " + std::to_string(number) + ": " + why);
        };
        char* end = nullptr;
        const unsigned long unit = std::strtoul(unitWord.c_str(), &end, 10);
        // 1x stops at the x and is refused; -1 becomes a huge value in strtoul and fails the range
        // test.
        if (*end != '\0' || unit >= kUnits) {
            problem("a unit number from 0 to 3 comes first");
            continue;
        }
        if (!(words >> target)) {
            problem("the unit names no drive");
            continue;
        }
        // Without a type the line means a dd disk. refresh falls back on this shape when the size
        // of the image does not tell.
        FloppyShape shape = kShapeDD;
        if (words >> type) {
            if (type == "hd")
                shape = kShapeHD;
            else if (type != "dd") {
                problem("the disk type is dd or hd");
                continue;
            }
        }
        if (words >> extra) {
            problem("more than a unit, a drive and a type");
            continue;
        }
        // The first line for a unit wins, as the later one is skipped.
        if (s.table.count(static_cast<ULONG>(unit))) {
            problem("unit " + std::to_string(unit) + " is named twice");
            continue;
        }
        s.table[static_cast<ULONG>(unit)] = classify(target, shape);
    }
}

std::string table_path()
{
    if (const char* path = std::getenv("BRISOLK_FLOPPY_DRIVES"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/brisolk/floppy-drives";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/brisolk/floppy-drives";
    return {};
}

void load_table_locked(TrackdiskState& s)
{
    std::string text;
    if (const std::string path = table_path(); !path.empty()) {
        std::ifstream file(path);
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
    }
    parse_table_locked(s, text);
}

// A set source comes first, then the table, then a host drive of the same number: unit 1 with
// neither becomes /dev/fd1 if the host has it. The table is read when it is first needed.
FloppyDriveSource source_locked(TrackdiskState& s, ULONG unit)
{
    if (auto it = s.set.find(unit); it != s.set.end())
        return it->second;
    if (!s.loaded)
        load_table_locked(s);
    if (auto it = s.table.find(unit); it != s.table.end())
        return it->second;
    const std::string host = "/dev/fd" + std::to_string(unit);
    if (host_floppy::host_drive_exists(host))
        return FloppyDriveSource{FloppyTarget::Host, host, kShapeDD};
    return {};
}

// Just the two full sizes are recognised; an empty or partly formatted image gets the shape of its
// drive's source.
FloppyShape shape_of_size(std::uint64_t size, const FloppyShape& fallback)
{
    if (size == kShapeDD.bytes())
        return kShapeDD;
    if (size == kShapeHD.bytes())
        return kShapeHD;
    return fallback;
}

void take_out(Drive& d)
{
    // The sync has to come before the close, while the file is still open. Counting the change is
    // left to the caller.
    if (d.unsynced && d.file.fd >= 0)
        floppy_image::sync_image(d.file);
    d.unsynced = false;
    floppy_image::close_image(&d.file);
    d.fileForWrite = false;
    d.in = false;
    d.inPath.clear();
    d.identity = {};
}

// Looks at what is in the drive now; a different disk (or none) is a change.
void refresh(Drive& d)
{
    if (d.source.target == FloppyTarget::Host && d.swapImage.empty()) {
        // The host drive is opened at the first look and kept until the last close; while there is
        // no descriptor each look tries again.
        if (d.hostFd < 0)
            d.hostFd = host_floppy::open_host_drive(d.source.path);
        host_floppy::HostStatus status;
        const bool answered = d.hostFd >= 0 && host_floppy::poll_host_drive(d.hostFd, &status);
        const bool in = answered && status.diskIn;
        // A disk exchanged between two looks leaves the in state as it was, so the drive's own
        // changed flag is needed to notice it. Both conditions together still count once.
        if (in != d.in || (in && status.changed))
            ++d.changeCount;
        d.in = in;
        d.identity.writable = status.writable;
        d.shape = FloppyShape{status.cylinders, status.heads, status.sectors, status.sectorSize};
        return;
    }
    // A Swap fault's disk comes before the source. A folder is asked for its image at each look,
    // so another choice there shows as another path and counts as a change.
    std::string path = d.swapImage;
    if (path.empty())
        path = d.source.target == FloppyTarget::Folder ? floppy_image::folder_image(d.source.path) : d.source.path;
    floppy_image::ImageIdentity now;
    const bool in = d.source.target != FloppyTarget::None && floppy_image::identify_image(path, &now);
    if (!in) {
        // The look that first finds the drive empty counts the change; later looks at the empty
        // drive do not.
        if (d.in) {
            take_out(d);
            ++d.changeCount;
        }
        return;
    }
    // Still the same disk: its size and write permission are brought up to date, while the open
    // file, the shape and the count stay.
    if (d.in && now == d.identity && path == d.inPath) {
        d.identity.writable = now.writable;
        d.identity.size = now.size;
        return;
    }
    // Another disk, or one put into an empty drive. From a count of 3, a look at the empty drive
    // gives 4 and the next disk 5; an exchange that falls between two looks gives just 4.
    take_out(d);
    ++d.changeCount;
    d.in = true;
    d.identity = now;
    d.inPath = path;
    // The shape is settled when the disk goes in, so an image that grows by TD_FORMAT keeps it
    // until the next change.
    d.shape = shape_of_size(now.size, d.source.shape);
}

// The fault of `kind` that a transfer over cylinders [first, last] meets, if any.
BYTE transfer_fault(Drive& d, FloppyFaultKind kind, ULONG first, ULONG last)
{
    for (auto it = d.faults.begin(); it != d.faults.end(); ++it) {
        if (it->kind != kind || it->cylinder < first || it->cylinder > last)
            continue;
        const BYTE error = it->error;
        // A fault with times 3 plays three times and is removed on the last; one with times 0 is
        // left as it is and plays until the faults are cleared.
        if (it->times == 1)
            d.faults.erase(it);
        else if (it->times > 1)
            --it->times;
        return error;
    }
    return 0;
}

bool protected_now(const Drive& d)
{
    // Looking at a Protect fault does not use it up; it holds until clear_floppy_faults.
    for (const FloppyFault& fault : d.faults)
        if (fault.kind == FloppyFaultKind::Protect)
            return true;
    return !d.identity.writable;
}

// A Swap fault whose count has run out puts its disk in before this transfer.
void count_swap(Drive& d)
{
    for (auto it = d.faults.begin(); it != d.faults.end(); ++it) {
        if (it->kind != FloppyFaultKind::Swap)
            continue;
        // With after at 2, two transfers still meet the old disk and the third meets the new one.
        // A further Swap fault in the list does not count down until this one is gone.
        if (it->after > 0) {
            --it->after;
            return;
        }
        d.swapImage = it->image;
        d.faults.erase(it);
        // The new disk is looked at here, so its change count and shape are in place for the
        // checks run_command makes next.
        refresh(d);
        return;
    }
}

bool open_for(Drive& d, bool write)
{
    // A file open for writing serves reads too, but one opened for reading must be opened again to
    // write. If that fails, fileForWrite stays false, which transfer relies on to choose its
    // error.
    if (d.file.fd >= 0 && (d.fileForWrite || !write))
        return true;
    if (!floppy_image::open_image(d.inPath, write, &d.file))
        return false;
    d.fileForWrite = write;
    return true;
}

long read_disk(Drive& d, std::uint64_t offset, std::span<UBYTE> out)
{
    // The host drive is used only while no Swap fault has put an image in its place.
    if (d.source.target == FloppyTarget::Host && d.swapImage.empty())
        return host_floppy::read_host_drive(d.hostFd, offset, out);
    if (!open_for(d, false))
        return -1;
    return floppy_image::read_image(d.file, offset, out);
}

long write_disk(Drive& d, std::uint64_t offset, std::span<const UBYTE> data)
{
    if (d.source.target == FloppyTarget::Host && d.swapImage.empty())
        return host_floppy::write_host_drive(d.hostFd, offset, data);
    if (!open_for(d, true))
        return -1;
    const long n = floppy_image::write_image(d.file, offset, data);
    d.unsynced = d.unsynced || n > 0;
    // Formatting past the end makes the image grow: 5632 bytes written at offset 5632 of an image
    // that long make its size 11264.
    if (n > 0 && offset + static_cast<std::uint64_t>(n) > d.identity.size)
        d.identity.size = offset + static_cast<std::uint64_t>(n);
    return n;
}

std::uint64_t formatted_bytes(const Drive& d)
{
    // A host disk counts as formatted over its whole shape, an image only as far as its file
    // reaches.
    if (d.source.target == FloppyTarget::Host && d.swapImage.empty())
        return d.shape.bytes();
    return d.identity.size;
}

void sync_written(Drive& d)
{
    // Called when the motor stops and at the last close, so a run of writes shares one sync.
    if (d.unsynced && d.file.fd >= 0 && d.fileForWrite)
        floppy_image::sync_image(d.file);
    d.unsynced = false;
}

BYTE transfer(Drive& d, exec::IOStdReq& io, UWORD command)
{
    const ULONG sector = d.shape.sectorSize;
    const ULONG track = d.shape.sectors * sector;
    const ULONG cylinder = d.shape.bytes_per_cylinder();
    // An empty transfer succeeds before the pointer and the range are looked at, and it does not
    // count in transfers.
    if (io.io_Length == 0)
        return 0;
    if (!io.io_Data)
        return exec::IOERR_BADADDRESS;
    if (io.io_Offset % sector != 0 || io.io_Length % sector != 0)
        return exec::IOERR_BADLENGTH;
    // The sum is made in 64 bits, because a high offset plus a length could wrap to a small number
    // and pass the test.
    if (static_cast<std::uint64_t>(io.io_Offset) + io.io_Length > d.shape.bytes())
        return TDERR_SeekError;
    const ULONG first = io.io_Offset / cylinder;
    // The last byte decides, not the one after it. With cylinders of 11264 bytes, 2048 bytes at
    // offset 10240 touch cylinders 0 and 1, while 1024 bytes there end in cylinder 0.
    const ULONG last = (io.io_Offset + io.io_Length - 1) / cylinder;
    // Counted before faults and write protection are looked at, so a transfer they stop counts as
    // well.
    ++d.transfers;
    if (command == exec::CMD_READ) {
        if (const BYTE error = transfer_fault(d, FloppyFaultKind::ReadError, first, last))
            return error;
        auto* out = static_cast<UBYTE*>(io.io_Data);
        const long n = read_disk(d, io.io_Offset, std::span<UBYTE>(out, io.io_Length));
        if (n < 0)
            return TDERR_NotSpecified;
        if (static_cast<ULONG>(n) < io.io_Length)
            return TDERR_NoSecHdr;  // behind the image's end the disk is not formatted
        io.io_Actual = io.io_Length;
        return 0;
    }
    // Protection is tested before the track rule, so a protected disk answers TDERR_WriteProt even
    // to a misaligned TD_FORMAT.
    if (protected_now(d))
        return TDERR_WriteProt;
    // Formatting goes by whole tracks: with 11 sectors of 512 bytes, offset and length must be
    // multiples of 5632.
    if (command == TD_FORMAT && (io.io_Offset % track != 0 || io.io_Length % track != 0))
        return exec::IOERR_BADLENGTH;
    // A plain write needs sectors that exist already. TD_FORMAT passes by this test, since it is
    // the command that makes them.
    if (command == exec::CMD_WRITE && static_cast<std::uint64_t>(io.io_Offset) + io.io_Length > formatted_bytes(d))
        return TDERR_NoSecHdr;
    if (const BYTE error = transfer_fault(d, FloppyFaultKind::WriteError, first, last))
        return error;
    const auto* data = static_cast<const UBYTE*>(io.io_Data);
    std::vector<UBYTE> corrupted;
    // transfer_fault answers with the fault's error, which for a Corrupt fault only says that it plays.
    if (transfer_fault(d, FloppyFaultKind::Corrupt, first, last) != 0) {
        // The damage is done to a copy, so the caller's buffer stays as it was. The first byte is
        // inverted, 0x44 becoming 0xBB, and the fault itself reports no error. The copy is not
        // empty, because length 0 returned above.
        corrupted.assign(data, data + io.io_Length);
        corrupted[0] = static_cast<UBYTE>(~corrupted[0]);
        data = corrupted.data();
    }
    const long n = write_disk(d, io.io_Offset, std::span<const UBYTE>(data, io.io_Length));
    // For an image, no file open for writing means that the open failed, which is reported as
    // write protection.
    if (n < 0)
        return d.fileForWrite || d.source.target == FloppyTarget::Host ? TDERR_NotSpecified : TDERR_WriteProt;
    io.io_Actual = io.io_Length;
    return 0;
}

BYTE run_command(Drive& d, IOExtTD& request)
{
    exec::IOStdReq& io = request.iotd_Req;
    // An extended command is the plain one with TDF_EXTCOM added, so one switch serves both.
    const UWORD command = io.io_Command & static_cast<UWORD>(~TDF_EXTCOM);
    const bool extended = (io.io_Command & TDF_EXTCOM) != 0;
    io.io_Actual = 0;
    refresh(d);
    const bool moves = command == exec::CMD_READ || command == exec::CMD_WRITE || command == TD_FORMAT;
    // The swap has to come before the tests below: it raises the change count, so an extended
    // command that still carries the old count is refused.
    if (moves)
        count_swap(d);
    const bool needsDisk = moves || command == exec::CMD_UPDATE || command == TD_SEEK || command == TD_PROTSTATUS;
    // At a change count of 4 a request with iotd_Count 3 is refused and one with 4 goes on. This
    // covers extended commands that need no disk as well.
    if (extended && (!d.in || request.iotd_Count < d.changeCount))
        return TDERR_DiskChanged;
    if (needsDisk && !d.in)
        return TDERR_DiskChanged;
    switch (command) {
    case exec::CMD_READ:
    case exec::CMD_WRITE:
    case TD_FORMAT:
        return transfer(d, io, command);
    case exec::CMD_UPDATE:
        // An image takes every write at once: nothing waits in a track buffer.
        // It is synced to the host's disk when the motor stops.
        if (d.source.target == FloppyTarget::Host && d.swapImage.empty())
            return host_floppy::sync_host_drive(d.hostFd) == 0 ? 0 : TDERR_NotSpecified;
        return 0;
    case exec::CMD_CLEAR:
    case exec::CMD_RESET:
    case exec::CMD_STOP:
    case exec::CMD_START:
    case exec::CMD_FLUSH:
    case TD_REMOVE:
        return 0;
    case TD_MOTOR:
        // The old motor state is the answer, so it is read before io_Length sets the new one.
        io.io_Actual = d.motor ? 1 : 0;
        d.motor = io.io_Length != 0;
        if (!d.motor)
            sync_written(d);
        return 0;
    case TD_SEEK:
        return io.io_Offset < d.shape.bytes() ? 0 : TDERR_SeekError;
    case TD_CHANGENUM:
        io.io_Actual = d.changeCount;
        return 0;
    case TD_CHANGESTATE:
        io.io_Actual = d.in ? 0 : 1;
        return 0;
    case TD_PROTSTATUS:
        io.io_Actual = protected_now(d) ? 1 : 0;
        return 0;
    case TD_GETDRIVETYPE:
        // More than 11 sectors on a track mark a high-density disk, and the drive type follows the
        // disk that is in.
        io.io_Actual = d.shape.sectors > 11 ? DRIVE3_5_150RPM : DRIVE3_5;
        return 0;
    case TD_GETNUMTRACKS:
        io.io_Actual = d.shape.cylinders * d.shape.heads;
        return 0;
    case TD_GETGEOMETRY: {
        if (!io.io_Data || io.io_Length < sizeof(DriveGeometry))
            return exec::IOERR_BADLENGTH;
        auto* g = static_cast<DriveGeometry*>(io.io_Data);
        *g = DriveGeometry{};
        g->dg_SectorSize = d.shape.sectorSize;
        g->dg_Cylinders = d.shape.cylinders;
        g->dg_Heads = d.shape.heads;
        g->dg_TrackSectors = d.shape.sectors;
        // With 80 cylinders, 2 heads and 11 sectors, a cylinder has 22 sectors and the disk 1760.
        g->dg_CylSectors = d.shape.heads * d.shape.sectors;
        g->dg_TotalSectors = g->dg_CylSectors * d.shape.cylinders;
        g->dg_BufMemType = 3;
        g->dg_Flags = DGF_REMOVABLE;
        io.io_Actual = sizeof(DriveGeometry);
        return 0;
    }
    default:
        return exec::IOERR_NOCMD;
    }
}

Drive* drive_of(exec::IORequest* request)
{
    TrackdiskState& s = state();
    // io_Unit is compared with the four addresses and not followed, so a request that has no open
    // unit gives null. The array does not move, which lets this run without a lock.
    for (Drive& d : s.drives)
        if (reinterpret_cast<exec::Unit*>(&d) == request->io_Unit)
            return &d;
    return nullptr;
}

BYTE td_open(exec::IORequest* request, ULONG unit, ULONG)
{
    TrackdiskState& s = state();
    if (unit >= kUnits)
        return TDERR_BadUnitNum;
    FloppyDriveSource source;
    {
        // The table's lock is given up before the drive's is taken, to keep the order that Drive's
        // lock asks for.
        std::lock_guard guard(s.lock);
        source = source_locked(s, unit);
    }
    // Opening needs a drive, not a disk: with the drive empty the open succeeds, and commands that
    // need a disk answer TDERR_DiskChanged.
    if (source.target == FloppyTarget::None)
        return TDERR_BadUnitNum;
    Drive& d = s.drives[unit];
    std::lock_guard guard(d.lock);
    if (d.opens == 0 || d.source.target != source.target || d.source.path != source.path) {
        // A first open looks at the disk afresh: a file made since may have its predecessor's inode.
        d.source = source;
        d.swapImage.clear();
        // The last close leaves the in state and the identity behind. Without taking the disk out
        // here, refresh could accept a new file as the old disk.
        if (d.in) {
            take_out(d);
            ++d.changeCount;
        }
        refresh(d);
    }
    ++d.opens;
    request->io_Unit = reinterpret_cast<exec::Unit*>(&d);
    return 0;
}

void td_close(exec::IORequest* request)
{
    Drive* d = drive_of(request);
    if (!d)
        return;
    std::lock_guard guard(d->lock);
    // The last close syncs before it closes the image. The change count, the faults and the
    // transfer count stay for the next open.
    if (d->opens > 0 && --d->opens == 0) {
        sync_written(*d);
        floppy_image::close_image(&d->file);
        d->fileForWrite = false;
        host_floppy::close_host_drive(d->hostFd);
        d->hostFd = -1;
        d->motor = false;
    }
}

void td_begin_io(exec::IORequest* request)
{
    auto* io = exec::as_request<IOExtTD>(request);
    Drive* d = drive_of(request);
    if (!d) {
        io->iotd_Req.io_Error = exec::IOERR_OPENFAIL;
    } else {
        // The guard ends with this block, so the drive is free again before the request is
        // completed.
        std::lock_guard guard(d->lock);
        io->iotd_Req.io_Error = run_command(*d, *io);
    }
    exec::complete_io(request);
}

void td_abort_io(exec::IORequest*) {}  // every command ends before begin_io returns

// Unit numbers wrap at 4, so 5 means drive 1 and the index stays inside the array.
Drive& drive_for_test(ULONG unit) { return state().drives[unit % kUnits]; }

}  // namespace

void register_trackdisk_device()
{
    TrackdiskState& s = state();
    s.device.name = TRACKDISKNAME;
    s.device.ops = {td_open, td_close, td_begin_io, td_abort_io};
    exec::add_device(&s.device);
}

void reload_floppy_drives()
{
    TrackdiskState& s = state();
    std::lock_guard guard(s.lock);
    // Open drives keep their source for now; the next td_open of the unit compares it with the new
    // table.
    load_table_locked(s);
}

void load_floppy_drives_text(std::string_view text)
{
    TrackdiskState& s = state();
    std::lock_guard guard(s.lock);
    parse_table_locked(s, text);
}

std::vector<std::string> floppy_drive_problems()
{
    TrackdiskState& s = state();
    std::lock_guard guard(s.lock);
    return s.problems;
}

void set_floppy_drive(ULONG unit, const FloppyDriveSource& source)
{
    TrackdiskState& s = state();
    {
        std::lock_guard guard(s.lock);
        // A source of None removes the setting, and the unit falls back to the table or to a host
        // drive.
        if (source.target == FloppyTarget::None)
            s.set.erase(unit);
        else
            s.set[unit] = source;
    }
    if (unit >= kUnits)
        return;
    // An open unit goes on with its new drive; the change is a disk change.
    Drive& d = s.drives[unit];
    std::lock_guard guard(d.lock);
    if (d.opens > 0) {
        // Taken while the drive's lock is held, which is the permitted order; the first block had
        // to release it for that. The source is looked up again because a removed setting may
        // uncover a table line.
        std::lock_guard table(s.lock);
        d.source = source_locked(s, unit);
        d.swapImage.clear();
        refresh(d);
    }
}

FloppyDriveSource floppy_drive(ULONG unit)
{
    TrackdiskState& s = state();
    std::lock_guard guard(s.lock);
    // Gives the configured source, not a disk that a Swap fault has put in.
    return source_locked(s, unit);
}

void inject_floppy_fault(ULONG unit, const FloppyFault& fault)
{
    Drive& d = drive_for_test(unit);
    std::lock_guard guard(d.lock);
    d.faults.push_back(fault);
}

void clear_floppy_faults(ULONG unit)
{
    Drive& d = drive_for_test(unit);
    std::lock_guard guard(d.lock);
    d.faults.clear();
    // After a swap the drive's own disk is back at the next command, when refresh looks at the
    // source again.
    d.swapImage.clear();
}

ULONG floppy_transfers(ULONG unit)
{
    Drive& d = drive_for_test(unit);
    std::lock_guard guard(d.lock);
    return d.transfers;
}

}  // namespace devices
