// The catalog reader on any bytes: it either refuses them or gives strings
// that lie within the bounds, and looking texts up never reads past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/locale/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    locale::Catalog catalog;
    if (!locale::parse_catalog(std::span<const std::uint8_t>(data, size), catalog))
        return 0;
    for (const auto& [id, text] : catalog.strings) {
        if (text.size() > locale::kMaxCatalogString)
            std::abort();
        if (!locale::conversions_match(text, text))
            std::abort();
        const char* shown = locale::GetCatalogStr(&catalog, static_cast<exec::LONG>(id), "%ld %s");
        if (shown != text.c_str() && !locale::conversions_match(shown, "%ld %s"))
            std::abort();
    }
    return 0;
}
