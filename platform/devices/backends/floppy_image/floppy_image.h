// The image drive's leaf: an ADF image file, or a folder that holds one. The
// disk in such a drive is told by the file's identity (device and inode), so
// that putting another file in its place is a disk change; write protection
// is the file's write permission (the mode bits, so that it holds for root
// too).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace devices::floppy_image {

struct ImageIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    bool writable = false;
    bool operator==(const ImageIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The one regular file in `folder` whose name ends in ".adf" (any case);
// empty when there is none or more than one.
std::string folder_image(const std::string& folder);
bool is_folder(const std::string& path);
// False when there is no regular file at `path`.
bool identify_image(const std::string& path, ImageIdentity* identity);

// An open image. Reads past its end come back short; writes past it extend it.
struct ImageFile {
    int fd = -1;
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();
};
// Read-write when `write`, else read-only. False when it cannot be opened.
bool open_image(const std::string& path, bool write, ImageFile* image);
void close_image(ImageFile* image);
// Bytes moved (fewer at the end of the file), or a negative errno.
long read_image(const ImageFile& image, std::uint64_t offset, std::span<std::uint8_t> out);
long write_image(const ImageFile& image, std::uint64_t offset, std::span<const std::uint8_t> data);
// 0, or a negative errno.
int sync_image(const ImageFile& image);
std::uint64_t image_size(const ImageFile& image);

}  // namespace devices::floppy_image
