// The block_file leaf over one host file descriptor.
#include "platform/devices/backends/block_file/block_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace devices {

namespace block_file {

namespace {

// /proc/self/mounts writes blanks and backslashes in octal.
std::string unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape counts only when three more characters follow it in the field: "\040" gives
        // 0*64 + 4*8 + 0 = 32, a blank. A backslash too near the end, or one not followed by 0 to
        // 7, is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // The loop's own ++i steps over the backslash, so these three cover the digits.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Sources such as "proc" or "tmpfs" are not paths and give 0, which mounted_in skips. stat follows
// symbolic links, so a link to a node gives the number of the node itself.
std::uint64_t device_of_source(const std::string& source)
{
    struct stat st {};
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

// A file that cannot be opened reads as an empty string: parent_device then fails its sscanf, and
// mounted_in finds no lines.
std::string read_text(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

// The whole disk of a partition, from sysfs; 0 for a whole disk or when unknown.
std::uint64_t parent_device(std::uint64_t device)
{
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat st {};
    // sysfs gives a "partition" file to partitions alone, so its absence marks a whole disk.
    if (::stat((base + "/partition").c_str(), &st) != 0)
        return 0;
    unsigned maj = 0, min = 0;
    // The base is a link to the partition's directory, which lies inside that of its disk, so ".."
    // leads to the disk: for 8:1 the file read here holds "8:0".
    if (std::sscanf(read_text(base + "/../dev").c_str(), "%u:%u", &maj, &min) != 2)
        return 0;
    return makedev(maj, min);
}

// Another driver holds the device (device mapper, md, a partition's holders).
bool has_holders(std::uint64_t device)
{
    const std::string path =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/holders";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // A directory with entries besides . and ..
    const std::string listing = path;
    int count = 0;
    if (DIR* dir = ::opendir(listing.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ++count;
        ::closedir(dir);
    }
    return count > 0;
}

// Owns the descriptor from construction to destruction. The size is the one found at opening and
// is not read again; read and write return 0 for the whole range or a negative errno.
class FileLeaf : public BlockLeaf {
public:
    FileLeaf(int fd, std::uint64_t size, bool protectedMedium) : fd_(fd), size_(size), protected_(protectedMedium) {}
    ~FileLeaf() override { ::close(fd_); }

    std::uint64_t size() override { return size_; }
    bool write_protected() override { return protected_; }

    int read(std::uint64_t at, std::span<std::uint8_t> bytes) override
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            // An error after some bytes have moved still returns the error alone, so the caller
            // must take the whole buffer as undefined.
            if (n < 0)
                return -errno;
            if (n == 0)
                return -EIO;  // the file ended inside the range: never a complete read
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    int write(std::uint64_t at, std::span<const std::uint8_t> bytes) override
    {
        // The descriptor of a protected leaf is open read-only, so pwrite would fail with EBADF;
        // this test gives the caller the telling error instead.
        if (protected_)
            return -EROFS;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -errno;
            // Without this a zero count would repeat the loop forever.
            if (n == 0)
                return -EIO;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

private:
    int fd_;
    std::uint64_t size_;
    bool protected_;
};

}  // namespace

bool mounted_in(std::string_view mounts, std::uint64_t device,
                const std::function<std::uint64_t(const std::string& source)>& source_device,
                const std::function<std::uint64_t(std::uint64_t device)>& parent_of)
{
    std::istringstream in{std::string(mounts)};
    std::string line;
    while (std::getline(in, line)) {
        // On a line without a blank, find gives npos and substr takes the whole line as the
        // source.
        const std::size_t blank = line.find(' ');
        const std::string source = unescape(std::string_view(line).substr(0, blank));
        const std::uint64_t mounted = source_device(source);
        if (mounted == 0)
            continue;
        // For device 8:0 and a mounted /dev/sda1 (8:1), the numbers differ but the parent of 8:1
        // is 8:0, so the disk counts as mounted.
        if (mounted == device || parent_of(mounted) == device)
            return true;
    }
    return false;
}

}  // namespace block_file

// Opens read-write where it can and falls back to a write-protected leaf where it cannot. Null is
// returned only when the path is unusable, no open succeeds or the size is unknown.
std::shared_ptr<BlockLeaf> open_block_file(const std::string& path, bool readOnly, std::string* why)
{
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    struct stat st {};
    if (path.empty() || path[0] != '/') {
        reason = "not an absolute path";
        return nullptr;
    }
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    const bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) {
        reason = "neither a block device nor a file";
        return nullptr;
    }
    bool writeProtected = readOnly;
    // A device in use is opened read-only rather than refused. Image files and callers who asked
    // for read-only skip the lookup.
    if (block && !writeProtected) {
        const std::string mounts = block_file::read_text("/proc/self/mounts");
        if (block_file::mounted_in(mounts, st.st_rdev, block_file::device_of_source, block_file::parent_device) ||
            block_file::has_holders(st.st_rdev))
            writeProtected = true;
    }
    int flags = O_CLOEXEC | (writeProtected ? O_RDONLY : O_RDWR);
    // The kernel refuses an exclusive open of a block device that is mounted or claimed.
    if (block && !writeProtected)
        flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags);
    // The device was claimed in spite of the lookup above. The second open drops O_EXCL, since
    // that flag would be refused again.
    if (fd < 0 && block && !writeProtected && errno == EBUSY) {
        writeProtected = true;
        fd = ::open(path.c_str(), O_CLOEXEC | O_RDONLY);
    } else if (fd < 0 && !writeProtected && (errno == EACCES || errno == EROFS)) {
        // No permission to write, or a read-only medium: reading may still work.
        writeProtected = true;
        fd = ::open(path.c_str(), O_CLOEXEC | O_RDONLY);
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    // st_size holds the length of a regular file only; a block device has to be asked by ioctl.
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (block) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            // Taken before close, which may overwrite errno.
            reason = std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        size = bytes;
    }
    // From here the leaf closes the descriptor.
    return std::make_shared<block_file::FileLeaf>(fd, size, writeProtected);
}

}  // namespace devices
