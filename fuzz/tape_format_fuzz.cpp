// The tape's own records on any bytes read from a tape: the TapeHeader, the
// TapeSetHeader (set and info kinds) and the TapeList. Whatever the bytes,
// decoding stays inside them, and what decodes encodes back to the same
// fields (a second decode of the new bytes agrees).
//
// Input: byte 0 picks the record (0 TapeHeader, 1 TapeSetHeader, 2 TapeList),
// the rest are its bytes. With BRISOLK_WRITE_SEEDS=DIR the target writes its
// seeds into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tape/tape_format.h"
#include "tape/tape_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

Bytes encoded_tape_header(const tape::TapeHeader& header)
{
    Bytes bytes(tape::kTapeHeaderSize);
    exec::BeWriter out(bytes);
    tape::EncodeTapeHeader(out, header);
    check(out.ok());
    return bytes;
}

Bytes encoded_set_header(const tape::TapeSetHeader& header)
{
    Bytes bytes(tape::kTapeSetHeaderSize);
    exec::BeWriter out(bytes);
    tape::EncodeTapeSetHeader(out, header);
    check(out.ok());
    return bytes;
}

// The list as it lies on tape: padded, so that a list of no tape still holds the 40 bytes a reader takes first.
Bytes encoded_list(const tape::TapeList& list)
{
    Bytes bytes(tape::tape_list_bytes(static_cast<exec::ULONG>(list.tapes.size())));
    exec::BeWriter out(bytes);
    tape::EncodeTapeList(out, list);
    check(out.ok());
    return bytes;
}

void write_seed(const std::string& dir, const std::string& name, std::uint8_t which, const Bytes& bytes)
{
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.put(static_cast<char>(which));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_seeds(const std::string& dir)
{
    tape::TapeHeader header;
    header.date = {17000, 600, 25};
    header.tapeId = 0x1A2B;
    write_seed(dir, "tape_header", 0, tape::padded_tape_header(header, 512));
    tape::TapeSetHeader set;
    set.setNumber = 2;
    selection::set_job_title(&set.job, "Seed");
    set.job.date = {17000, 601, 0};
    set.job.random = 77;
    set.blockPosition = 12;
    write_seed(dir, "set_header", 1, encoded_set_header(set));
    set.kind = tape::kTapeInfoKind;
    write_seed(dir, "info_header", 1, encoded_set_header(set));
    tape::TapeList list;
    list.infoTape = 2;
    list.tapes = {{1, {}, {}}, {2, {}, {}}};
    core::BigSizeSetUInt(&list.tapes[0].last, 999999);
    core::BigSizeSetUInt(&list.tapes[1].first, 1000000);
    core::BigSizeSetUInt(&list.tapes[1].last, 2000000);
    write_seed(dir, "tape_list", 2, encoded_list(list));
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
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        tape::SniffTapeHeader(bytes);
        exec::BeReader in(bytes);
        tape::TapeHeader header;
        if (tape::DecodeTapeHeader(in, &header) != tape::TapeHeaderError::None)
            break;
        check(tape::SniffTapeHeader(bytes) == tape::TapeKind::Current);
        const Bytes again = encoded_tape_header(header);
        exec::BeReader back(again);
        tape::TapeHeader second;
        check(tape::DecodeTapeHeader(back, &second) == tape::TapeHeaderError::None);
        check(second.tapeId == header.tapeId && second.settings == header.settings);
        break;
    }
    case 1: {
        exec::BeReader in(bytes);
        tape::TapeSetHeader header;
        if (tape::DecodeTapeSetHeader(in, &header) != tape::TapeSetHeaderError::None)
            break;
        check(tape::SniffTapeSetHeader(bytes));
        const Bytes again = encoded_set_header(header);
        exec::BeReader back(again);
        tape::TapeSetHeader second;
        check(tape::DecodeTapeSetHeader(back, &second) == tape::TapeSetHeaderError::None);
        check(tape::same_set(header, second) && second.blockPosition == header.blockPosition);
        break;
    }
    default: {
        tape::TapeList list;
        if (tape::DecodeTapeList(bytes, &list) != tape::TapeListError::None)
            break;
        check(list.tapes.size() == list.tapeCount && list.tapeCount <= tape::kMaxTapeListTapes);
        tape::TapeList second;
        check(tape::DecodeTapeList(encoded_list(list), &second) == tape::TapeListError::None);
        check(second.tapes.size() == list.tapes.size());
        break;
    }
    }
    return 0;
}
