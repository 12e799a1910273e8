// NukeUnpackChunk on any chunk data, against libancient; what unpacks packs
// and unpacks again (fuzz/chunk_unpack_fuzz.h).
#include "fuzz/chunk_unpack_fuzz.h"
#include "platform/xpk/nuke.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const chunk_fuzz::ChunkMethod kNuke{"NUKE", xpk::NukeUnpackChunk, xpk::NukePackChunk, 3};
    return chunk_fuzz::fuzz_chunk_method(kNuke, data, size);
}
