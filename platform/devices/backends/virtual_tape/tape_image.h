// The virtual tape drive's image file: a 64-byte header, then the tape's
// objects in order (data blocks, filemarks, setmarks), each a 12-byte head
// and its data; the end of the file is the end of data. Big-endian. The
// layout is docs/formats/virtual_tape.md. An image is outside input: the scan
// checks every head and keeps the objects before the first bad one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devices::virtual_tape {

constexpr std::size_t kImageHeaderSize = 64;
constexpr std::size_t kObjectHeadSize = 12;
constexpr std::uint8_t kImageMagic[8] = {'B', 'R', 'I', 'S', 'V', 'T', 'A', 'P'};
constexpr std::uint32_t kImageVersion = 1;
constexpr std::uint32_t kMaxObjectLength = 0xFFFFFF;  // the largest block a 24-bit transfer length can ask for

namespace image_offset {
constexpr std::size_t kMagic = 0, kVersion = 8, kHeaderSize = 12, kCapacity = 16, kEarlyWarning = 24, kFlags = 32,
                      kAdditionalPartitions = 36;
constexpr std::size_t kKind = 0, kLength = 4, kPreviousLength = 8;
}  // namespace image_offset

constexpr std::uint32_t kImageFlagWriteProtected = 1;

enum class ObjectKind : std::uint8_t { Block = 1, Filemark = 2, Setmark = 3 };

struct ImageHeader {
    std::uint64_t capacity = 0;      // bytes of medium: object heads and data together
    std::uint64_t earlyWarning = 0;  // bytes before the capacity at which early warning begins
    std::uint32_t flags = 0;         // kImageFlag*
    std::uint16_t additionalPartitions = 0;  // what the partition page reports; the data are one partition
};

struct ObjectHead {
    ObjectKind kind = ObjectKind::Block;
    std::uint32_t length = 0;          // data bytes; 0 for a mark
    std::uint32_t previousLength = 0;  // data bytes of the object before; 0 for the first
};

enum class ImageError {
    None,
    Truncated,     // shorter than the header
    MagicWrong,
    VersionWrong,
    HeaderSizeWrong,
    EarlyWarningInsane,  // the zone is larger than the capacity
};

void EncodeImageHeader(std::span<std::uint8_t, kImageHeaderSize> out, const ImageHeader& header);
ImageError DecodeImageHeader(std::span<const std::uint8_t> bytes, ImageHeader* header);
void EncodeObjectHead(std::span<std::uint8_t, kObjectHeadSize> out, const ObjectHead& head);
// False for an unknown kind, reserved bytes set, a mark with data, or a
// length above kMaxObjectLength.
bool DecodeObjectHead(std::span<const std::uint8_t, kObjectHeadSize> bytes, ObjectHead* head);

// One object of the scanned tape.
struct Object {
    std::uint64_t offset = 0;  // file offset of its head
    std::uint32_t length = 0;
    ObjectKind kind = ObjectKind::Block;
};

// What a scan found: the good objects in order, and whether bad bytes follow
// them (a damaged image: reading there is a medium error).
struct Scan {
    std::vector<Object> objects;
    std::uint64_t end = kImageHeaderSize;  // file offset after the last good object
    bool damaged = false;
};

// Scans the objects of an image held in memory (the fuzz target's view, and
// the reference for the file scan).
Scan scan_objects(std::span<const std::uint8_t> image);

// The image file.
struct ImageFile {
    int fd = -1;
    std::string path;
    ImageHeader header;
    Scan scan;

    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();
};

// Opens an image (read-write when it can, else read-only with *readOnly set)
// and scans it; false with *why set when it is no image.
bool open_image(const std::string& path, ImageFile* image, bool* readOnly, std::string* why);
// Makes a new, empty image; an existing file is left alone (false).
bool create_image(const std::string& path, const ImageHeader& header, std::string* why);
// Cuts the tape after object `count` (a write or an erase there); false on a host failure.
bool truncate_objects(ImageFile& image, std::size_t count);
// Appends one object at the end of data; false on a host failure.
bool append_object(ImageFile& image, ObjectKind kind, std::span<const std::uint8_t> data);
bool read_object_data(const ImageFile& image, const Object& object, std::span<std::uint8_t> out);
bool write_image_header(ImageFile& image);
bool sync_image(ImageFile& image);

}  // namespace devices::virtual_tape
