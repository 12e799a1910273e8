// The host drive's leaf: /dev/fdN through the Linux floppy driver. The
// driver tells whether a disk is in, whether it was changed and whether it
// is write-protected (FDPOLLDRVSTAT), and the disk's format (FDGETPRM).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace devices::host_floppy {

struct HostStatus {
    bool diskIn = false;
    bool changed = false;  // a disk change the driver has seen since the last poll
    bool writable = false;
    std::uint32_t cylinders = 80, heads = 2, sectors = 11, sectorSize = 512;
};

// The drive opened without waiting for a disk; -1 when there is no such drive.
int open_host_drive(const std::string& path);
void close_host_drive(int fd);
bool host_drive_exists(const std::string& path);
// False when the driver does not answer.
bool poll_host_drive(int fd, HostStatus* status);
// Bytes moved, or a negative errno.
long read_host_drive(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
long write_host_drive(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);
int sync_host_drive(int fd);

}  // namespace devices::host_floppy
