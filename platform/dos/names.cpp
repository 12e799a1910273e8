/*
 * Edits and scans path text as plain bytes, without asking whether anything named exists. AddPart
 * settles the final length before its first write, so a failed join leaves dirname as it was.
 * FilePart and PathPart allocate nothing and return positions inside the caller's string. The two
 * folding functions agree with each other because both go through fold_case.
 */
#include "platform/dos/names.h"

#include <cstring>

#include "platform/dos/errors.h"
#include "platform/dos/fold_case.h"

namespace dos {

exec::LONG AddPart(exec::STRPTR dirname, exec::CONST_STRPTR filename, exec::ULONG size)
{
    // The scan stops at size, so a buffer with no terminator is refused here, as is a size of 0.
    const std::size_t dir_length = strnlen(dirname, size);
    if (dir_length >= size) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return DOSFALSE;
    }
    const std::string_view file = filename ? filename : "";
    // A name with its own volume stands alone.
    if (file.find(':') != std::string_view::npos) {
        if (file.size() + 1 > size) {
            SetIoErr(ERROR_LINE_TOO_LONG);
            return DOSFALSE;
        }
        std::memcpy(dirname, file.data(), file.size());
        dirname[file.size()] = '\0';
        return DOSTRUE;
    }
    if (file.empty())
        return DOSTRUE;
    // An empty dirname or one ending in ':' or '/' gets no extra '/'.
    const bool separator = dir_length > 0 && dirname[dir_length - 1] != ':' && dirname[dir_length - 1] != '/';
    const std::size_t total = dir_length + (separator ? 1 : 0) + file.size();
    // "Work:docs" and "a.txt" give 9 + 1 + 5 = 15, so size must be at least 16.
    if (total + 1 > size) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return DOSFALSE;
    }
    std::size_t at = dir_length;
    if (separator)
        dirname[at++] = '/';
    std::memcpy(dirname + at, file.data(), file.size());
    dirname[total] = '\0';
    return DOSTRUE;
}

exec::STRPTR FilePart(exec::CONST_STRPTR path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == ':')
            part = p + 1;
    return const_cast<exec::STRPTR>(part);
}

// Cutting the string at the result leaves the parent: "Work:docs/a.txt" becomes "Work:docs", while
// "Work:a.txt" keeps its colon.
exec::STRPTR PathPart(exec::CONST_STRPTR path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p) {
        if (*p == ':')
            part = p + 1;
        else if (*p == '/')
            part = p;
    }
    return const_cast<exec::STRPTR>(part);
}

std::string fold_name(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = fold_case(c);
    return folded;
}

bool names_equal_nocase(std::string_view a, std::string_view b)
{
    // Folding maps one byte to one byte, so names of different lengths can't match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_case(a[i]) != fold_case(b[i]))
            return false;
    return true;
}

}  // namespace dos
