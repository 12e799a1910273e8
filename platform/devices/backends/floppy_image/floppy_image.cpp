// The image drive's leaf over POSIX files.
#include "platform/devices/backends/floppy_image/floppy_image.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace devices::floppy_image {

namespace {

// Finds, identifies and moves the bytes of disk images kept as ordinary files. A folder is first
// resolved to its single image, whose identity can then be compared with an earlier one to notice
// another disk. Reading, writing, syncing and sizing work on the descriptor that open_image stores
// in an ImageFile, so they stay with the opened file even when its path is later given to another.
bool is_adf_name(const char* name)
{
    const std::size_t length = std::char_traits<char>::length(name);
    // The length test keeps the pointer inside the name and refuses a bare ".adf"; "a.adf" has 5
    // characters and is compared from index 1.
    return length > 4 && strcasecmp(name + length - 4, ".adf") == 0;
}

}  // namespace

std::string folder_image(const std::string& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return {};
    std::string found;
    int count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (!is_adf_name(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        // stat follows links, so a link to a regular file counts, while a folder named "x.adf"
        // does not.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found = path;
        ++count;
    }
    // With two or more images the choice would depend on directory order, so none is chosen.
    return count == 1 ? found : std::string();
}

bool is_folder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On false, *identity keeps its former values.
bool identify_image(const std::string& path, ImageIdentity* identity)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity->device = static_cast<std::uint64_t>(st.st_dev);
    identity->inode = static_cast<std::uint64_t>(st.st_ino);
    identity->size = static_cast<std::uint64_t>(st.st_size);
    identity->writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return true;
}

ImageFile::~ImageFile() { close_image(this); }

bool open_image(const std::string& path, bool write, ImageFile* image)
{
    // Lets one ImageFile be reused without leaking its descriptor; a failed open leaves it closed.
    close_image(image);
    image->fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return image->fd >= 0;
}

void close_image(ImageFile* image)
{
    if (image->fd >= 0)
        ::close(image->fd);
    // Makes a second close, or the destructor after a close, do nothing.
    image->fd = -1;
}

long read_image(const ImageFile& image, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(image.fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        // The end of the file is no error: 512 bytes asked at offset 900 of a 1000-byte file
        // return 100.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long write_image(const ImageFile& image, std::uint64_t offset, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(image.fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

int sync_image(const ImageFile& image) { return ::fdatasync(image.fd) == 0 ? 0 : -errno; }

std::uint64_t image_size(const ImageFile& image)
{
    struct stat st {};
    // 0 stands both for an empty file and for a failed fstat.
    return fstat(image.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace devices::floppy_image
