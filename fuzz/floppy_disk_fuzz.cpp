// A floppy disk's own records on any bytes read from a disk: the
// FloppyDiskHeader, and the FloppyDiskIndex found by the disk's last four
// bytes as the reader finds it. Whatever the bytes, decoding stays inside
// them, and what decodes encodes back to the same fields.
//
// Input: byte 0 picks the record (0 the header, 1 a disk's tail with its
// index), byte 1 the number of cylinders for the tail, the rest are the
// bytes. With BRISOLK_WRITE_SEEDS=DIR the target writes its seeds into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "engine/floppy_disk_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

Bytes encoded_header(const engine::FloppyDiskHeader& header)
{
    Bytes bytes(engine::kFloppyDiskHeaderSize);
    exec::BeWriter out(bytes);
    engine::EncodeFloppyDiskHeader(out, header);
    check(out.ok());
    return bytes;
}

void write_seed(const std::string& dir, const std::string& name, std::uint8_t which, std::uint8_t cylinders,
                const Bytes& bytes)
{
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.put(static_cast<char>(which));
    out.put(static_cast<char>(cylinders));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_seeds(const std::string& dir)
{
    engine::FloppyDiskHeader header;
    header.firstPosition = 20000;
    header.dataBytes = 19000;
    header.diskNumber = 2;
    header.job.date = {17000, 600, 25};
    header.job.random = 0x1234567;
    write_seed(dir, "header", 0, 0, encoded_header(header));
    // A disk of 4 cylinders of 256 bytes whose index holds three entries.
    Bytes disk(4 * 256, 0);
    const exec::ULONG entries[] = {10, 400, 700};
    engine::EncodeFloppyDiskIndex(std::span<std::uint8_t>(disk).subspan(disk.size() - 16), entries);
    write_seed(dir, "tail", 1, 4, disk);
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
    if (size < 2)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    if (data[0] % 2 == 0) {
        engine::SniffFloppyDiskHeader(bytes);
        engine::FloppyDiskHeader header;
        if (engine::DecodeFloppyDiskHeader(bytes, &header) != engine::FloppyDiskHeaderError::None)
            return 0;
        check(engine::SniffFloppyDiskHeader(bytes));
        engine::FloppyDiskHeader second;
        check(engine::DecodeFloppyDiskHeader(encoded_header(header), &second) == engine::FloppyDiskHeaderError::None);
        check(second.firstPosition == header.firstPosition && second.dataBytes == header.dataBytes &&
              second.diskNumber == header.diskNumber && second.flags == header.flags);
        return 0;
    }
    // The disk's tail as the reader takes it: the size word, checked, then the index bytes.
    const exec::ULONG cylinders = data[1];
    if (bytes.size() < 4 || bytes.size() > 0xFFFFFFFFu)
        return 0;
    exec::BeReader tail(bytes.subspan(bytes.size() - 4));
    const exec::ULONG indexSize =
        engine::checked_floppy_index_size(tail.get_u32(), static_cast<exec::ULONG>(bytes.size()), cylinders);
    if (indexSize == 0)
        return 0;
    check(indexSize <= bytes.size() && indexSize % 4 == 0);
    std::vector<exec::ULONG> entries;
    if (engine::DecodeFloppyDiskIndex(bytes.subspan(bytes.size() - indexSize), &entries) !=
        engine::FloppyDiskIndexError::None)
        return 0;
    check(engine::floppy_index_size(entries.size()) == indexSize);
    for (std::size_t i = 1; i < entries.size(); ++i)
        check(entries[i] > entries[i - 1]);
    return 0;
}
