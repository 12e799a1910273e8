// The tape's catalog file "Index" on any bytes: the count is held to what the
// bytes can carry before anything is made for it, decoding stays inside the
// bytes, and a catalog that decodes encodes back to bytes that decode to it.
//
// With BRISOLK_WRITE_SEEDS=DIR the target writes its seeds into DIR and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tape/tape_catalog.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void write_seed(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_seeds(const std::string& dir)
{
    tape::TapeCatalog catalog;
    catalog.header.date = {17000, 600, 25};
    catalog.header.tapeId = 0x1A2B;
    write_seed(dir, "empty", tape::EncodeTapeIndex(catalog));
    for (exec::ULONG i = 0; i < 3; ++i) {
        tape::TapeSetHeader entry;
        entry.setNumber = i;
        selection::set_job_title(&entry.job, "Seed");
        entry.job.date = {17000, static_cast<exec::LONG>(600 + i), 0};
        entry.job.random = 100 + i;
        entry.blockPosition = 10 * i;
        catalog.entries.push_back(entry);
    }
    catalog.entries.back().kind = tape::kTapeInfoKind;
    write_seed(dir, "three_sets", tape::EncodeTapeIndex(catalog));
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
    tape::TapeCatalog catalog;
    if (tape::DecodeTapeIndex({data, size}, &catalog) != tape::TapeIndexError::None)
        return 0;
    check(catalog.entries.size() <= tape::kMaxCatalogSets);
    check(catalog.entries.size() <= 1 || size >= tape::kIndexFileMinSize + (catalog.entries.size() - 1) * 170);
    const std::vector<std::uint8_t> again = tape::EncodeTapeIndex(catalog);
    tape::TapeCatalog second;
    check(tape::DecodeTapeIndex(again, &second) == tape::TapeIndexError::None);
    check(second.entries.size() == catalog.entries.size());
    check(tape::EncodeTapeIndex(second) == again);
    return 0;
}
