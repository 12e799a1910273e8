// Message texts: the built-in defaults until a catalog is opened.
#include "core/message_catalog.h"

#include <algorithm>

#include "core/message_defaults.h"
#include "platform/locale/format_string.h"

namespace core {

const char* GetString(exec::LONG number)
{
    const auto table = message_defaults();
    const auto it = std::lower_bound(table.begin(), table.end(), number, [](const MessageDefault& entry, exec::LONG n) {
        return static_cast<exec::LONG>(entry.number) < n;
    });
    return it != table.end() && static_cast<exec::LONG>(it->number) == number ? it->text : "";
}

std::string FormatCatalogString(exec::LONG number, std::span<const exec::IPTR> args)
{
    return locale::FormatString(GetString(number), args);
}

}  // namespace core
