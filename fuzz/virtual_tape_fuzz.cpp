// The virtual tape drive's image file on any bytes: the header check and the
// scan of the objects stay inside the bytes, and every object the scan keeps
// lies wholly inside them, one after the other.
//
// With BRISOLK_WRITE_SEEDS=DIR the target writes its seeds into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/backends/virtual_tape/tape_image.h"

namespace {

namespace vt = devices::virtual_tape;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void put_object(std::vector<std::uint8_t>& image, vt::ObjectKind kind, std::uint32_t length, std::uint32_t previous)
{
    std::uint8_t head[vt::kObjectHeadSize];
    vt::EncodeObjectHead(head, vt::ObjectHead{kind, length, previous});
    image.insert(image.end(), head, head + vt::kObjectHeadSize);
    image.insert(image.end(), length, std::uint8_t{0x5A});
}

void write_seeds(const std::string& dir)
{
    std::vector<std::uint8_t> image(vt::kImageHeaderSize);
    vt::ImageHeader header;
    header.capacity = 1u << 20;
    header.earlyWarning = 64u << 10;
    vt::EncodeImageHeader(std::span<std::uint8_t, vt::kImageHeaderSize>(image.data(), vt::kImageHeaderSize), header);
    put_object(image, vt::ObjectKind::Block, 100, 0);
    put_object(image, vt::ObjectKind::Filemark, 0, 100);
    put_object(image, vt::ObjectKind::Block, 30, 0);
    put_object(image, vt::ObjectKind::Setmark, 0, 30);
    std::ofstream(dir + "/small_tape", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* dir = std::getenv("BRISOLK_WRITE_SEEDS")) {
        write_seeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vt::ImageHeader header;
    if (vt::DecodeImageHeader({data, size}, &header) != vt::ImageError::None)
        return 0;
    check(header.earlyWarning <= header.capacity);
    const vt::Scan scan = vt::scan_objects({data, size});
    std::uint64_t at = vt::kImageHeaderSize;
    for (const vt::Object& object : scan.objects) {
        check(object.offset == at);
        at += vt::kObjectHeadSize + object.length;
        check(at <= size);
    }
    check(scan.end == at);
    check(scan.damaged == (at != size));
    return 0;
}
