// The host drive's leaf over the Linux floppy driver's ioctls.
#include "platform/devices/backends/host_floppy/host_floppy.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devices::host_floppy {

// Drives a real floppy drive through a plain descriptor that the caller holds and must close.
// Opening works without a disk, so the caller polls to learn whether one is in, whether it was
// changed and what its format is, and then reads or writes by byte offset. A drive that cannot be
// opened read-write is tried read-only, and the caller is not told which of the two it got.
int open_host_drive(const std::string& path)
{
    // O_NDELAY: the open must not fail or wait because no disk is in.
    int fd = ::open(path.c_str(), O_RDWR | O_NDELAY | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NDELAY | O_CLOEXEC);
    return fd;
}

void close_host_drive(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Tests the node alone: neither a drive that answers nor a disk is implied.
bool host_drive_exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// On false, *status is untouched.
bool poll_host_drive(int fd, HostStatus* status)
{
    floppy_drive_struct drive {};
    if (::ioctl(fd, FDPOLLDRVSTAT, &drive) != 0)
        return false;
    // The driver keeps the disk-change line set while no disk is in.
    status->changed = (drive.flags & (FD_DISK_CHANGED | FD_DISK_NEWCHANGE)) != 0;
    // An empty drive therefore reports changed and no disk; a new disk seen through
    // FD_DISK_NEWCHANGE alone reports changed with the disk in.
    status->diskIn = (drive.flags & FD_DISK_CHANGED) == 0;
    status->writable = (drive.flags & FD_DISK_WRITABLE) != 0;
    floppy_struct format {};
    // Without a known format the geometry already in *status stays, which is the default 80 x 2 x
    // 11 in a fresh one.
    if (::ioctl(fd, FDGETPRM, &format) == 0 && format.sect > 0 && format.head > 0 && format.track > 0) {
        status->cylinders = format.track;
        status->heads = format.head;
        status->sectors = format.sect;
        status->sectorSize = 512;
    }
    return true;
}

long read_host_drive(int fd, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the disk returns the bytes read so far; an error returns its code and drops
        // that count.
        if (n <= 0)
            return n < 0 ? -errno : static_cast<long>(done);
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long write_host_drive(int fd, std::uint64_t offset, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero count becomes an error, or the loop would never end.
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

int sync_host_drive(int fd) { return ::fsync(fd) == 0 ? 0 : -errno; }

}  // namespace devices::host_floppy
