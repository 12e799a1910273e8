// Reading IFF CTLG catalogs, which come from outside: every size is checked
// against what holds it before anything is taken from it.
#include "platform/locale/catalog.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace locale {

namespace {

// Finds a catalog on disk, parses it and serves its strings. OpenCatalog walks the wanted
// languages, passes each candidate through read_file and parse_catalog, and returns the first that
// fits; the caller holds it until CloseCatalog. GetCatalogStr looks a string up by number and
// falls back to the caller's default. The directory override is the state shared between calls,
// and this mutex guards it.
std::mutex directory_mutex;
std::optional<std::string> directory_override;

// Big-endian read; the caller must have checked that four bytes exist at this offset. Widening
// before the shift keeps a high first byte out of signed arithmetic.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool is_id(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view id)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + at), 4) == id;
}

// A terminated text inside a chunk: up to its first NUL.
std::string text_of(std::span<const std::uint8_t> bytes)
{
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// "$VER: name 500.1 (date)": the numbers after the name. Digits beyond nine are refused.
bool read_version(const std::string& text, ULONG& version, ULONG& revision)
{
    const auto tag = text.find("$VER:");
    if (tag == std::string::npos)
        return false;
    std::size_t i = tag + 5;
    while (i < text.size() && text[i] == ' ')
        ++i;
    while (i < text.size() && text[i] != ' ')  // the name
        ++i;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Nine digits at most keep the value below 2^32; a tenth digit makes the number fail instead
    // of being cut short.
    auto number = [&](ULONG& out) {
        std::size_t digits = 0;
        out = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) {
            out = out * 10 + static_cast<ULONG>(text[i++] - '0');
            ++digits;
        }
        return digits > 0 && !(i < text.size() && text[i] >= '0' && text[i] <= '9');
    };
    if (!number(version))
        return false;
    revision = 0;
    // "500" alone gives revision 0, but "500." with no digit after the point fails.
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!number(revision))
            return false;
    }
    return true;
}

// Each record is a 4-byte number, a 4-byte length and the text, padded to a multiple of four. On
// failure the map may already hold earlier records, so the caller must discard it.
bool read_strings(std::span<const std::uint8_t> chunk, std::map<ULONG, std::string>& strings)
{
    std::size_t at = 0;
    while (at < chunk.size()) {
        if (chunk.size() - at < 8)
            return false;
        const ULONG id = be32(chunk, at);
        const std::size_t length = be32(chunk, at + 4);
        at += 8;
        // Comparing with the remaining bytes, not adding to the offset, avoids wrap-around.
        if (length > kMaxCatalogString || length > chunk.size() - at)
            return false;
        // A length of 5 takes 8 bytes and a length of 8 takes 8.
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        if (padded > chunk.size() - at)
            return false;
        // A repeated number makes emplace fail, which rejects the chunk.
        if (!strings.emplace(id, text_of(chunk.subspan(at, length))).second)
            return false;
        at += padded;
    }
    return true;
}

// The conversion letters of a template, as FormatString reads it: those that
// take an argument word, in order.
std::string argument_letters(std::string_view text)
{
    std::string letters;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // Steps past the '%', so in "%%" the second sign is consumed here and cannot start a
        // conversion of its own.
        ++i;
        while (i < text.size() && (text[i] == '-' || text[i] == '0'))
            ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9';)
                ++i;
        // The size letter is not recorded, so "%ld" and "%d" both yield "d".
        if (i < text.size() && text[i] == 'l')
            ++i;
        if (i >= text.size())
            break;
        switch (text[i]) {
        case 'd':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
        case 's':
            letters.push_back(text[i]);
            break;
        default:  // "%%" and what the formatter shows as text
            break;
        }
    }
    return letters;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    // The views need not end in NUL, hence the string copies for StrnCmp.
    return a.size() == b.size() && StrnCmp(nullptr, std::string(a).c_str(), std::string(b).c_str(),
                                           static_cast<LONG>(a.size()), SC_ASCII) == 0;
}

// One name of a path: no separators, no ".." or ".", nothing empty.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra byte reveals an oversized file: reading more than the limit means refusal. A
    // shorter file sets the stream's fail bit at its end, so only bad() counts as an error.
    std::vector<std::uint8_t> bytes(kMaxCatalogBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kMaxCatalogBytes || in.bad())
        return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::string program_directory()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

}  // namespace

// Number, kind and order must all agree: "%s %d" does not match "%d %s", since the arguments are
// taken in sequence.
bool conversions_match(std::string_view text, std::string_view reference)
{
    return argument_letters(text) == argument_letters(reference);
}

bool parse_catalog(std::span<const std::uint8_t> bytes, Catalog& out)
{
    if (bytes.size() < 12 || !is_id(bytes, 0, "FORM") || !is_id(bytes, 8, "CTLG"))
        return false;
    // The size counts what follows the first 8 bytes, "CTLG" included, so the chunks occupy 4
    // bytes less. Bytes after the form are ignored.
    const std::size_t form_size = be32(bytes, 4);
    if (form_size < 4 || form_size > bytes.size() - 8)
        return false;
    const auto form = bytes.subspan(12, form_size - 4);

    // Filled locally and moved out at the end, so a failed parse leaves out unchanged.
    Catalog catalog;
    bool have_strings = false;
    for (std::size_t at = 0; at < form.size();) {
        if (form.size() - at < 8)
            return false;
        const std::size_t size = be32(form, at + 4);
        // Chunks start on even offsets: a size of 5 occupies 6 bytes, and the pad byte must be
        // present even after the last chunk.
        const std::size_t padded = size + (size & 1);
        if (size > form.size() - at - 8 || padded > form.size() - at - 8)
            return false;
        const auto data = form.subspan(at + 8, size);
        if (is_id(form, at, "FVER")) {
            if (!read_version(text_of(data), catalog.cat_Version, catalog.cat_Revision))
                return false;
        } else if (is_id(form, at, "LANG")) {
            catalog.cat_Language = text_of(data);
        } else if (is_id(form, at, "CSET")) {
            catalog.code_set.assign(reinterpret_cast<const char*>(data.data()), data.size());
        } else if (is_id(form, at, "STRS")) {
            if (have_strings || !read_strings(data, catalog.strings))
                return false;
            have_strings = true;
        }
        // Chunks with other ids are stepped over here without an error.
        at += 8 + padded;
    }
    out = std::move(catalog);
    return true;
}

Catalog* OpenCatalog(const Locale* locale, CONST_STRPTR name, const TagItem* tags)
{
    if (!name || !is_plain_name(name))
        return nullptr;
    const auto* built_in = reinterpret_cast<CONST_STRPTR>(exec::GetTagData(OC_BuiltInLanguage, 0, tags));
    const auto version = static_cast<ULONG>(exec::GetTagData(OC_Version, 0, tags));
    const auto* language = reinterpret_cast<CONST_STRPTR>(exec::GetTagData(OC_Language, 0, tags));

    std::vector<std::string> languages;
    // A language tag replaces the preference list; otherwise the given locale's list is used, or
    // the user's default one.
    if (language && *language) {
        languages.push_back(language);
    } else if (locale) {
        languages = locale->loc_PrefLanguages;
    } else {
        const LocalePtr user(OpenLocale(nullptr));
        languages = user->loc_PrefLanguages;
    }

    const std::filesystem::path root = catalog_directory();
    for (const auto& wanted : languages) {
        // Reaching the built-in language ends the search: with "deutsch", "english", "italiano"
        // and no tag for the built-in language, "italiano" is never tried.
        if (equal_nocase(wanted, built_in ? built_in : "english"))
            return nullptr;  // the built-in texts are this language
        // The language becomes a directory name in the path, so it must be a single plain
        // component.
        if (!is_plain_name(wanted))
            continue;
        const auto bytes = read_file(root / wanted / name);
        if (!bytes)
            continue;
        auto catalog = std::make_unique<Catalog>();
        // Version 0 accepts any catalog; otherwise it must be equal, and a mismatch moves on to
        // the next language.
        if (!parse_catalog(*bytes, *catalog) || (version != 0 && catalog->cat_Version != version))
            continue;
        // The name that was searched for replaces the one from the LANG chunk.
        catalog->cat_Language = wanted;
        return catalog.release();
    }
    return nullptr;
}

CONST_STRPTR GetCatalogStr(const Catalog* catalog, LONG stringNum, CONST_STRPTR defaultString)
{
    if (!catalog || stringNum < 0)
        return defaultString;
    const auto found = catalog->strings.find(static_cast<ULONG>(stringNum));
    if (found == catalog->strings.end())
        return defaultString;
    // The caller formats with arguments chosen for its default, so a text with other conversions
    // would read them wrongly. A null default counts as a text without any.
    if (!conversions_match(found->second, defaultString ? defaultString : ""))
        return defaultString;
    // Points into the catalog, so it is valid only until CloseCatalog.
    return found->second.c_str();
}

void CloseCatalog(Catalog* catalog) { std::unique_ptr<Catalog> owned(catalog); }

void set_catalog_directory(std::string host_path)
{
    std::lock_guard lock(directory_mutex);
    // An empty path returns to the directory beside the program.
    if (host_path.empty())
        directory_override.reset();
    else
        directory_override = std::move(host_path);
}

std::string catalog_directory()
{
    {
        // The override is copied while the lock is held, and the lock is dropped before the
        // program's path is looked up.
        std::lock_guard lock(directory_mutex);
        if (directory_override)
            return *directory_override;
    }
    return program_directory() + "/Catalogs";
}

}  // namespace locale
