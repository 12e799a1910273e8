// The image file of the virtual tape drive: its header and object heads, the
// scan, and the few file operations the drive needs.
#include "platform/devices/backends/virtual_tape/tape_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exec/big_endian.h"

namespace devices::virtual_tape {

namespace {

// Stores a tape as one file: a fixed header, then objects in tape order, each a 12-byte head
// followed by its data. Opening checks the header and walks the heads into a Scan, the in-memory
// index that the later calls rely on. Appending and truncating change the file first and the index
// only after success, so the index describes what is known to be written. Each head repeats the
// length of the object before it, which lets the walk detect a broken chain.
void put_u64(exec::BeWriter& out, std::uint64_t v)
{
    out.put_u32(static_cast<std::uint32_t>(v >> 32));
    out.put_u32(static_cast<std::uint32_t>(v));
}

std::uint64_t get_u64(exec::BeReader& in)
{
    // Read in a statement of its own: the operands of | have no fixed order, and the halves could
    // be swapped.
    const std::uint64_t high = in.get_u32();
    return high << 32 | in.get_u32();
}

// All or nothing: reaching the end of the file is a failure here, not a short count.
bool read_all(int fd, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> in)
{
    std::size_t done = 0;
    while (done < in.size()) {
        const ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The scan over any source of head bytes: read_head(offset, out) fills 12 bytes or fails.
template <typename ReadHead>
Scan scan_with(std::uint64_t fileSize, ReadHead read_head)
{
    Scan scan;
    std::uint64_t at = kImageHeaderSize;
    std::uint32_t previous = 0;
    while (at < fileSize) {
        std::uint8_t bytes[kObjectHeadSize];
        ObjectHead head;
        // The order matters. Room for a head is checked first, so that the last subtraction cannot
        // wrap; with 100 bytes left, a length up to 88 passes. The previous length must match the
        // object just scanned, or be 0 for the first.
        if (fileSize - at < kObjectHeadSize || !read_head(at, std::span<std::uint8_t, kObjectHeadSize>(bytes)) ||
            !DecodeObjectHead(std::span<const std::uint8_t, kObjectHeadSize>(bytes), &head) ||
            head.previousLength != previous || head.length > fileSize - at - kObjectHeadSize) {
            // The objects before the bad one are kept, and end stays at the start of the bad head,
            // where truncate_objects can cut.
            scan.damaged = true;
            break;
        }
        scan.objects.push_back(Object{at, head.length, head.kind});
        at += kObjectHeadSize + head.length;
        previous = head.length;
    }
    scan.end = at;
    return scan;
}

}  // namespace

void EncodeImageHeader(std::span<std::uint8_t, kImageHeaderSize> out, const ImageHeader& header)
{
    exec::BeWriter w(out);
    w.put_bytes(kImageMagic);
    w.put_u32(kImageVersion);
    w.put_u32(kImageHeaderSize);
    put_u64(w, header.capacity);
    put_u64(w, header.earlyWarning);
    w.put_u32(header.flags);
    w.put_u16(header.additionalPartitions);
    // Fills the header to its fixed size, since the first object starts right behind it.
    w.put_zeros(kImageHeaderSize - w.pos);
}

ImageError DecodeImageHeader(std::span<const std::uint8_t> bytes, ImageHeader* header)
{
    // Must come first: the magic comparison and the reader take the bytes for granted.
    if (bytes.size() < kImageHeaderSize)
        return ImageError::Truncated;
    if (!std::equal(std::begin(kImageMagic), std::end(kImageMagic), bytes.begin()))
        return ImageError::MagicWrong;
    exec::BeReader in(bytes);
    in.seek(image_offset::kVersion);
    if (in.get_u32() != kImageVersion)
        return ImageError::VersionWrong;
    if (in.get_u32() != kImageHeaderSize)
        return ImageError::HeaderSizeWrong;
    // Decoded aside, so that a refused header leaves *header unchanged.
    ImageHeader decoded;
    decoded.capacity = get_u64(in);
    decoded.earlyWarning = get_u64(in);
    decoded.flags = in.get_u32();
    decoded.additionalPartitions = in.get_u16();
    // A warning point equal to the capacity is still accepted.
    if (decoded.earlyWarning > decoded.capacity)
        return ImageError::EarlyWarningInsane;
    *header = decoded;
    return ImageError::None;
}

void EncodeObjectHead(std::span<std::uint8_t, kObjectHeadSize> out, const ObjectHead& head)
{
    exec::BeWriter w(out);
    w.put_u8(static_cast<std::uint8_t>(head.kind));
    w.put_zeros(3);
    w.put_u32(head.length);
    w.put_u32(head.previousLength);
}

bool DecodeObjectHead(std::span<const std::uint8_t, kObjectHeadSize> bytes, ObjectHead* head)
{
    exec::BeReader in(bytes);
    const std::uint8_t kind = in.get_u8();
    // The && stops at the first nonzero byte and leaves the reader short of the length fields;
    // what is then read from the wrong place is dropped, as reservedClear is false.
    const bool reservedClear = in.get_u8() == 0 && in.get_u8() == 0 && in.get_u8() == 0;
    ObjectHead decoded;
    decoded.length = in.get_u32();
    decoded.previousLength = in.get_u32();
    // The kind is checked as a number before the cast, so no unnamed ObjectKind gets out.
    if (!reservedClear || kind < 1 || kind > 3 || decoded.length > kMaxObjectLength ||
        decoded.previousLength > kMaxObjectLength)
        return false;
    decoded.kind = static_cast<ObjectKind>(kind);
    // Only blocks carry data; the other kinds are a head alone.
    if (decoded.kind != ObjectKind::Block && decoded.length != 0)
        return false;
    *head = decoded;
    return true;
}

Scan scan_objects(std::span<const std::uint8_t> image)
{
    return scan_with(image.size(), [&](std::uint64_t at, std::span<std::uint8_t, kObjectHeadSize> out) {
        // Needs no bounds check: scan_with asks for a head only when 12 bytes are left.
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), kObjectHeadSize, out.begin());
        return true;
    });
}

ImageFile::~ImageFile()
{
    if (fd >= 0)
        ::close(fd);
}

// Expects an ImageFile without an open descriptor, since fd is overwritten. A damaged object chain
// does not fail the open; it shows in scan.damaged.
bool open_image(const std::string& path, ImageFile* image, bool* readOnly, std::string* why)
{
    *readOnly = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        *readOnly = true;
    }
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    std::uint8_t bytes[kImageHeaderSize];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < kImageHeaderSize ||
        !read_all(fd, 0, bytes)) {
        *why = path + ": not a tape image";
        ::close(fd);
        return false;
    }
    ImageHeader header;
    if (DecodeImageHeader(bytes, &header) != ImageError::None) {
        *why = path + ": not a tape image";
        ::close(fd);
        return false;
    }
    // Only now does the image own the descriptor; the failures above close it themselves.
    image->fd = fd;
    image->path = path;
    image->header = header;
    image->scan = scan_with(static_cast<std::uint64_t>(st.st_size),
                            [&](std::uint64_t at, std::span<std::uint8_t, kObjectHeadSize> out) {
                                return read_all(fd, at, out);
                            });
    return true;
}

bool create_image(const std::string& path, const ImageHeader& header, std::string* why)
{
    // O_EXCL refuses a path that already exists, so no image is overwritten.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t bytes[kImageHeaderSize];
    EncodeImageHeader(bytes, header);
    const bool ok = write_all(fd, 0, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        *why = path + ": cannot be written";
    return ok;
}

bool truncate_objects(ImageFile& image, std::size_t count)
{
    Scan& scan = image.scan;
    if (count > scan.objects.size())
        return true;
    // With 3 objects and a count of 1, the file is cut where objects[1] begins. A count equal to
    // the number of objects cuts at scan.end, which removes a damaged tail.
    const std::uint64_t end = count == scan.objects.size() ? scan.end : scan.objects[count].offset;
    if (::ftruncate(image.fd, static_cast<off_t>(end)) != 0)
        return false;
    scan.objects.resize(count);
    scan.end = end;
    scan.damaged = false;
    return true;
}

// Writes at scan.end, so to write in mid-tape truncate_objects must be called first. Data longer
// than kMaxObjectLength, or data with a kind other than Block, would be refused as damage by the
// next scan.
bool append_object(ImageFile& image, ObjectKind kind, std::span<const std::uint8_t> data)
{
    Scan& scan = image.scan;
    ObjectHead head;
    head.kind = kind;
    head.length = static_cast<std::uint32_t>(data.size());
    // After a 512-byte block, an object without data gets length 0 and previous length 512, and
    // takes 12 bytes.
    head.previousLength = scan.objects.empty() ? 0 : scan.objects.back().length;
    std::uint8_t bytes[kObjectHeadSize];
    EncodeObjectHead(bytes, head);
    // If either write fails the index stays as it was, and the next append starts at the same
    // offset.
    if (!write_all(image.fd, scan.end, bytes) || !write_all(image.fd, scan.end + kObjectHeadSize, data))
        return false;
    scan.objects.push_back(Object{scan.end, head.length, kind});
    scan.end += kObjectHeadSize + data.size();
    return true;
}

bool read_object_data(const ImageFile& image, const Object& object, std::span<std::uint8_t> out)
{
    // Reads the smaller of buffer and object; a buffer longer than the object keeps its remaining
    // bytes.
    return read_all(image.fd, object.offset + kObjectHeadSize, out.first(std::min<std::size_t>(out.size(), object.length)));
}

// Overwrites the header in place and leaves the objects alone; sync_image is a separate step.
bool write_image_header(ImageFile& image)
{
    std::uint8_t bytes[kImageHeaderSize];
    EncodeImageHeader(bytes, image.header);
    return write_all(image.fd, 0, bytes);
}

bool sync_image(ImageFile& image) { return ::fdatasync(image.fd) == 0; }

}  // namespace devices::virtual_tape
