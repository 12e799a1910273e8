// Message catalogs: the translated texts of a program, read from an IFF
// "CTLG" file <catalog folder>/<language>/<name> (docs/formats/catalog.md).
//   OpenCatalog: null when the built-in language serves (the language asked
//   for is OC_BuiltInLanguage), when no catalog of a wanted language exists,
//   or when the file is malformed or of another OC_Version: the caller then
//   uses its built-in texts. Blocks on the file read.
//   GetCatalogStr: the catalog's text of the number, or defaultString when
//   the catalog is null, lacks the number, or its text asks for other
//   arguments than defaultString (conversions other than its %d %u %x %c %s
//   in their order) - a translation must never make the formatter read a
//   number as a text. The text lives until CloseCatalog. Thread-safe.
//   CloseCatalog(null) does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/exec/types.h"
#include "platform/locale/locale.h"

namespace locale {

using exec::Tag;
using exec::TagItem;

constexpr Tag OC_TagBase = exec::TAG_USER + 0x90000;
constexpr Tag OC_BuiltInLanguage = OC_TagBase + 1;  // ti_Data: the built-in texts' language; "english" when absent
constexpr Tag OC_BuiltInCodeSet = OC_TagBase + 2;   // accepted, no effect
constexpr Tag OC_Version = OC_TagBase + 3;          // ti_Data: the catalog version wanted; 0 any
constexpr Tag OC_Language = OC_TagBase + 4;         // ti_Data: the one language to try

// Bounds of what a catalog may hold.
constexpr std::size_t kMaxCatalogBytes = 4u << 20;
constexpr std::size_t kMaxCatalogString = 64u << 10;

struct Catalog {
    std::string cat_Language;  // the language it was found for
    ULONG cat_Version = 0;     // from its FVER chunk; 0 when it has none
    ULONG cat_Revision = 0;
    std::string code_set;      // CSET chunk as stored, may be empty
    std::map<ULONG, std::string> strings;
};

Catalog* OpenCatalog(const Locale* locale, CONST_STRPTR name, const TagItem* tags);
CONST_STRPTR GetCatalogStr(const Catalog* catalog, LONG stringNum, CONST_STRPTR defaultString);
void CloseCatalog(Catalog* catalog);
struct CatalogCloser {
    void operator()(Catalog* catalog) const { CloseCatalog(catalog); }
};
using CatalogPtr = std::unique_ptr<Catalog, CatalogCloser>;

// The folder that holds a folder per language; the program's own folder's
// Catalogs (PROGDIR:Catalogs) until set, and again when set to "".
void set_catalog_directory(std::string host_path);
std::string catalog_directory();

// Reads a whole catalog file. False, with out unchanged, when it is not one
// or breaks a bound: sizes beyond their chunk or file, a chunk without its
// padding, a string over kMaxCatalogString, a number given twice.
bool parse_catalog(std::span<const std::uint8_t> bytes, Catalog& out);

// True when text asks for the same arguments as reference: the same
// conversion letters in the same order (flags, widths, limits and "l" may
// differ; "%%" is no conversion).
bool conversions_match(std::string_view text, std::string_view reference);

}  // namespace locale
