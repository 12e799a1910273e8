// ReadArgs on any line. The first byte chooses the template: even, the
// filter-file template; odd, the input's first line is the template too. The
// line is handed over unterminated, as a CSource of exactly its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/read_args.h"

namespace {

constexpr const char* kFilterTemplate =
    "SCAN=S/S,INCLUDE=+/S,EXCLUDE=-/S,IMAGE/S,MOVIE/S,PATH/A,ARCHSET/S,ARCHUNSET/S,NOSUBDIRS/S,NOEMPTYDIRS/S,"
    "USEDBLOCKSONLY/S,SINCE=DATE,SKIP";
constexpr std::size_t kFilterItems = 13;
constexpr std::size_t kFilterTexts[] = {5, 11, 12};  // PATH, SINCE, SKIP

constexpr exec::IPTR kUntouched = 0x5A5A5A5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool own_template = data[0] & 1;
    std::string templ = kFilterTemplate;
    std::size_t start = 1;
    if (own_template) {
        const auto* begin = reinterpret_cast<const char*>(data + 1);
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', size - 1));
        const std::size_t length = newline ? static_cast<std::size_t>(newline - begin) : size - 1;
        templ = std::string(begin, length).c_str();
        start = 1 + length + (newline ? 1 : 0);
    }
    // One entry per template item at most (items never outnumber the commas
    // plus one), and a guard after them that must stay as it was.
    std::size_t items = own_template ? 1 : kFilterItems;
    if (own_template) {
        for (const char c : templ)
            items += c == ',';
    }
    std::vector<exec::IPTR> array(items + 1, 0);
    array.back() = kUntouched;

    // An exact-size copy, so that ASan sees any read past the line.
    std::vector<char> line(data + start, data + size);
    dos::RDArgs args;
    args.RDA_Source.CS_Buffer = line.data();
    args.RDA_Source.CS_Length = static_cast<dos::LONG>(line.size());
    dos::RDArgs* result = dos::ReadArgs(templ.c_str(), array.data(), &args);
    if (array.back() != kUntouched)
        std::abort();
    if (result && !own_template) {
        for (const std::size_t i : kFilterTexts) {
            if (array[i])
                (void)std::strlen(reinterpret_cast<const char*>(array[i]));
        }
    }
    if (args.RDA_Source.CS_CurChr < 0 || args.RDA_Source.CS_CurChr > args.RDA_Source.CS_Length)
        std::abort();
    dos::FreeArgs(&args);
    return 0;
}
