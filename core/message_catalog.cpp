// Message texts, the built-in defaults until a catalog is in use, and the
// shared text routines.
#include "core/message_catalog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "core/message_defaults.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/files.h"
#include "platform/exec/memory.h"
#include "platform/locale/format_string.h"

namespace core {

namespace {

// Serves message and locale texts through two shared pointers, and falls back to built-in texts
// while a pointer is null. The use_ functions store them with release order and the readers load
// them with acquire order, so a task that sees a new pointer also sees the data behind it.
// open_message_catalog only returns a catalog; the caller has to pass it to use_message_catalog
// before lookups use it. The identifier, BCPL, trimming and path routines work on their arguments
// alone.
std::atomic<const locale::Locale*> message_locale{nullptr};
std::atomic<const locale::Catalog*> message_catalog{nullptr};

const char* default_text(exec::LONG number)
{
    const auto table = message_defaults();
    return number >= 0 && static_cast<std::size_t>(number) < table.size() ? table[static_cast<std::size_t>(number)].text
                                                                          : "";
}

bool printable(exec::UBYTE c) { return c >= 32 && c <= 126; }

}  // namespace

const char* GetString(exec::LONG number)
{
    return locale::GetCatalogStr(message_catalog.load(std::memory_order_acquire), number, default_text(number));
}

std::string FormatCatalogString(exec::LONG number, std::span<const exec::IPTR> args)
{
    return locale::FormatString(GetString(number), args);
}

const char* GetLocaleText(exec::LONG index, bool forceDefault)
{
    if (index < 0 || index >= static_cast<exec::LONG>(locale::kLocaleStringCount))
        return "";
    // Loaded once into a local, so the null test and the later use see the same pointer.
    const auto* current = message_locale.load(std::memory_order_acquire);
    if (forceDefault || !current)
        return locale::english_locale_string(static_cast<exec::ULONG>(index));
    return locale::GetLocaleStr(current, static_cast<exec::ULONG>(index));
}

// The first three bytes pick the form and the fourth only changes how it is spelt: 44 4F 53 01
// gives "DOS\1", while 00 00 00 01 gives "0x00000001".
std::string FormatIdString(std::span<const exec::UBYTE, 4> id)
{
    // DEL (127) is no printable character: it shows as "\127".
    if (!printable(id[0]) || !printable(id[1]) || !printable(id[2])) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lx",
                      static_cast<unsigned long>((exec::ULONG{id[0]} << 24) | (exec::ULONG{id[1]} << 16) |
                                                 (exec::ULONG{id[2]} << 8) | exec::ULONG{id[3]}));
        return hex;
    }
    std::string out;
    for (const exec::UBYTE c : id) {
        if (printable(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            // Only the fourth byte can get here. to_string takes the byte as an integer, so 1
            // becomes the digit "1" and not a control character.
            out.push_back('\\');
            out += std::to_string(c);
        }
    }
    return out;
}

std::string BStrToCStr(exec::BPTR text)
{
    if (!text)
        return {};
    const auto* bytes = static_cast<const exec::UBYTE*>(dos::BADDR(text));
    // The length byte alone sets the size, so a zero byte inside the text is kept.
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

std::size_t CStrToBStr(std::string_view text, std::span<exec::UBYTE> buffer)
{
    if (buffer.empty())
        return 0;
    // One byte is set aside for the length, and the empty test above keeps size() - 1 from
    // wrapping. "Work" into 4 bytes stores 3, 'W', 'o', 'r' and returns 4; no terminator is
    // written.
    const std::size_t length = std::min({text.size(), std::size_t{255}, buffer.size() - 1});
    buffer[0] = static_cast<exec::UBYTE>(length);
    std::copy_n(text.begin(), length, buffer.begin() + 1);
    return length + 1;
}

char* CopyTrimmed(std::span<char> dst, const char* src)
{
    std::string_view text(src ? src : "");
    const auto first = text.find_first_not_of(' ');
    // For a text of spaces only, substr(npos) would throw, so that case becomes an empty view.
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
    // On an empty view the search gives npos, and npos + 1 wraps to 0, which keeps the view empty.
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    const std::size_t length = std::min(text.size(), dst.size() - 1);
    std::copy_n(text.begin(), length, dst.begin());
    dst[length] = '\0';
    return dst.data() + length;
}

exec::LONG LocaleStrnCmp(const char* a, const char* b, exec::LONG length)
{
    return locale::StrnCmp(message_locale.load(std::memory_order_acquire), a, b, length, locale::SC_ASCII);
}

std::string AbbreviatePath(std::string_view path, exec::LONG max)
{
    if (max < 1)
        return {};
    const auto room = static_cast<std::size_t>(max - 1);
    if (path.size() < static_cast<std::size_t>(max))
        return std::string(path);
    std::string out;
    // Adds only what still fits in room, and nothing once out is full. With max 10,
    // "Work:Projects/Old/report.txt" becomes "Work...re", 9 characters.
    auto append = [&](std::string_view text) { out += text.substr(0, room - std::min(room, out.size())); };
    const auto colon = path.find(':');
    if (colon != std::string_view::npos) {
        const auto slash = path.find_last_of('/');
        // Without a '/' after the colon the name starts right behind the colon.
        const auto file_start = slash == std::string_view::npos || slash < colon ? colon + 1 : slash + 1;
        append(path.substr(0, colon));
        append("...");
        append(path.substr(file_start));
        return out;
    }
    if (max <= 5)
        return std::string("...").substr(0, room);
    // Three dots and max - 4 characters from the end make max - 1 in total: for max 10, the last 6
    // characters.
    return "..." + std::string(path.substr(path.size() - static_cast<std::size_t>(max - 4)));
}

exec::LONG write_repeated_char(const ChunkWriter& write, char c, exec::LONG count)
{
    constexpr exec::LONG kChunk = 100;
    std::array<char, kChunk> chunk;
    chunk.fill(c);
    // A count of 250 goes out as 100, 100 and 50; a count of 0 or less writes nothing and returns
    // 0.
    for (exec::LONG left = count; left > 0;) {
        const exec::LONG length = std::min(left, kChunk);
        if (write(chunk.data(), static_cast<exec::ULONG>(length)) != length)
            return 1;
        left -= length;
    }
    return 0;
}

exec::LONG WriteRepeatedChar(exec::BPTR file, char c, exec::LONG count)
{
    // A block size of 1 makes the block count that FWrite returns equal to the bytes written,
    // which the length comparison relies on.
    return write_repeated_char(
        [file](const char* chunk, exec::ULONG length) { return dos::FWrite(file, chunk, 1, length); }, c, count);
}

void FreeVecWrapper(exec::APTR memory) { exec::FreeVec(memory); }

void use_message_locale(const locale::Locale* locale)
{
    message_locale.store(locale, std::memory_order_release);
    locale::set_group_separator(locale ? std::string_view(locale->loc_GroupSeparator) : std::string_view(","));
}

void use_message_catalog(const locale::Catalog* catalog)
{
    message_catalog.store(catalog, std::memory_order_release);
}

locale::Catalog* open_message_catalog(const locale::Locale* locale, const char* language_tool_type)
{
    // Comparing 5 characters takes in the terminator of "AUTO", so a longer word that merely
    // starts with it is treated as a language name.
    const bool automatic = !language_tool_type || !*language_tool_type ||
                           locale::StrnCmp(nullptr, language_tool_type, "AUTO", 5, locale::SC_ASCII) == 0;
    // TAG_IGNORE makes the language entry drop out when the choice is automatic, so one array
    // serves both cases.
    const exec::TagItem tags[] = {
        {locale::OC_BuiltInLanguage, reinterpret_cast<exec::IPTR>(kBuiltInLanguage)},
        {locale::OC_Version, kCatalogVersion},
        {automatic ? exec::TAG_IGNORE : locale::OC_Language, reinterpret_cast<exec::IPTR>(language_tool_type)},
        {exec::TAG_DONE, 0},
    };
    return locale::OpenCatalog(locale, kCatalogName, tags);
}

}  // namespace core
