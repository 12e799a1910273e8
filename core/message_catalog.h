// The message catalog: the text of every message number, from the user's
// catalog or the built-in English default, and formatting a message with its
// argument words through the locale's formatter. Also the small text
// routines the subsystems share: BCPL strings, trimming, the locale's
// comparison, paths shortened for display, identifiers shown as text, and a
// run of one character written to a file.
//   The locale and the catalog are set at start-up, before the workers start,
//   and cleared at shutdown after they have ended; every other call here keeps
//   no state and may run in any task.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/exec/tasks.h"  // BPTR
#include "platform/exec/types.h"
#include "platform/locale/catalog.h"
#include "platform/locale/locale.h"

namespace core {

constexpr exec::LONG kMessageCount = 1036;  // message numbers 0..1035

// The text of a message; "" for a number that has none (a caller's fault).
// The catalog's text when one is in use and has the number, else the default.
const char* GetString(exec::LONG number);

// The message's text formatted with args, one word per conversion (a number,
// or a text pointer for %s). The result is as long as it needs to be.
std::string FormatCatalogString(exec::LONG number, std::span<const exec::IPTR> args);

// The locale's string of that number (0..42, see locale::GetLocaleStr), or the
// built-in English one when forceDefault is set or no locale is in use.
const char* GetLocaleText(exec::LONG index, bool forceDefault);

// A four-byte identifier shown as text when its first three bytes are
// printable ("DOS\1": each byte as itself, or '\' and its decimal value),
// else as "0x%08x". At most 10 characters.
std::string FormatIdString(std::span<const exec::UBYTE, 4> id);

// A BCPL string (a length byte, then that many characters) as text; "" for a
// null BSTR.
std::string BStrToCStr(exec::BPTR text);
// Writes text as a BCPL string into buffer: a length byte, then that many
// characters, at most 255 and at most what buffer holds. Returns the bytes
// written (0 for an empty buffer).
std::size_t CStrToBStr(std::string_view text, std::span<exec::UBYTE> buffer);

// Copies src without its leading and trailing spaces into dst and terminates
// it, cutting what does not fit; returns the terminator in dst. dst must hold
// at least one byte; a null src copies "".
char* CopyTrimmed(std::span<char> dst, const char* src);

// The locale's comparison of at most length characters, letter case ignored
// (SC_ASCII): negative, 0 or positive.
exec::LONG LocaleStrnCmp(const char* a, const char* b, exec::LONG length);

// path shortened for display to fewer than max characters: the device, "..."
// and the last name ("Work:Projects/Old/report.txt", 20: "Work...report.txt"),
// or "..." and the end of a path without a device. "" when max < 1.
std::string AbbreviatePath(std::string_view path, exec::LONG max);

// Writes c count times to the buffered file with FWrite, in chunks of at most
// 100; 0 when all was written, 1 as soon as a chunk was written short (the
// caller reports it, IoErr says why).
exec::LONG WriteRepeatedChar(exec::BPTR file, char c, exec::LONG count);
// The same over any writer that returns how many of the chunk's bytes it took.
using ChunkWriter = std::function<exec::LONG(const char* chunk, exec::ULONG length)>;
exec::LONG write_repeated_char(const ChunkWriter& write, char c, exec::LONG count);

// Frees a vector from AllocVec; null is allowed.
void FreeVecWrapper(exec::APTR memory);

// --- Start-up and shutdown ------------------------------------------------------

constexpr const char* kCatalogName = "Brisolk.catalog";
constexpr const char* kBuiltInLanguage = "english";
constexpr exec::ULONG kCatalogVersion = 500;

// The locale and catalog the calls above use; null for none (the built-in
// texts and rules). Both stay the caller's and must outlive their use. The
// locale's group separator becomes the formatter's (null: ",").
void use_message_locale(const locale::Locale* locale);
void use_message_catalog(const locale::Catalog* catalog);

// Opens "Brisolk.catalog" (version 500, built-in language "english") for the
// language of the LANGUAGE_2.1 tool type: "AUTO" (any case), empty or null
// means the locale's preferred languages. Null when the built-in texts serve.
locale::Catalog* open_message_catalog(const locale::Locale* locale, const char* language_tool_type);

}  // namespace core
