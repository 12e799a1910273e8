// Writing below a chosen directory: each step goes through the same
// resolution as every other call, but never through a soft link below the
// base, so that nothing already standing there can lead a write elsewhere.
// Names taken as spelt look at what a write there would make or replace,
// never at an object of another spelling.
#include "platform/dos/confined.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/names.h"

namespace dos {

namespace {

bool single_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view(":/\0", 3)) ==
                                                                  std::string_view::npos;
}

std::vector<std::string_view> split_relative(std::string_view relative)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        parts.push_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// base followed by the first count parts, in AmigaDOS syntax.
std::string join_parts(std::string_view base, const std::vector<std::string_view>& parts, std::size_t count)
{
    std::string path(base);
    for (std::size_t i = 0; i < count; ++i) {
        if (!path.empty() && path.back() != ':' && path.back() != '/')
            path += '/';
        path += parts[i];
    }
    return path;
}

}  // namespace

LONG examine_object(CONST_STRPTR name, FileInfoBlock* fib, LastName last)
{
    if (!name || !fib)
        return fail(ERROR_OBJECT_NOT_FOUND);
    Resolution found;
    if (const LONG error = resolve(name, 0, false, found, last); error != 0)
        return fail(error);
    if (!found.exists)
        return fail(ERROR_OBJECT_NOT_FOUND);
    const std::string leaf = found.place.parts.empty() ? dos_entry_name(found.place.volume) : found.place.parts.back();
    fill_fib(found.place, leaf, found.st, fib);
    return DOSTRUE;
}

LONG examine_below(CONST_STRPTR base, CONST_STRPTR relative, FileInfoBlock* fib)
{
    if (!base || !relative || !fib)
        return fail(ERROR_OBJECT_NOT_FOUND);
    const std::string_view rest(relative);
    if (rest.empty())
        return examine_object(base, fib);
    const std::vector<std::string_view> parts = split_relative(rest);
    for (std::string_view part : parts)
        if (!single_name(part))
            return fail(ERROR_INVALID_COMPONENT_NAME);
    // Each prefix is resolved without following its last component; the
    // components before it have been seen to be plain directories already.
    Resolution found;
    for (std::size_t count = 1; count <= parts.size(); ++count) {
        const bool last = count == parts.size();
        const std::string path = join_parts(base, parts, count);
        if (const LONG error = resolve(path, 0, false, found, LastName::AsSpelt); error != 0)
            return fail(error);
        if (!found.exists)
            return fail(last ? ERROR_OBJECT_NOT_FOUND : ERROR_DIR_NOT_FOUND);
        if (!last && found.st.is_link())
            return fail(ERROR_IS_SOFT_LINK);
        if (!last && !found.st.is_dir())
            return fail(ERROR_OBJECT_WRONG_TYPE);
    }
    fill_fib(found.place, found.place.parts.empty() ? "" : found.place.parts.back(), found.st, fib);
    return DOSTRUE;
}

LONG replace_object(CONST_STRPTR from, CONST_STRPTR to)
{
    if (!from || !to)
        return fail(ERROR_OBJECT_NOT_FOUND);
    Resolution source, target;
    if (const LONG error = resolve(from, 0, false, source); error != 0)
        return fail(error);
    if (!source.exists)
        return fail(ERROR_OBJECT_NOT_FOUND);
    if (source.place.parts.empty() || !source.st.is_file())
        return fail(ERROR_OBJECT_WRONG_TYPE);
    if (const LONG error = resolve(to, 0, false, target, LastName::AsSpelt); error != 0)
        return fail(error);
    if (source.place.volume != target.place.volume)
        return fail(ERROR_RENAME_ACROSS_DEVICES);
    if (source.place.volume->dol_Host->read_only)
        return fail(ERROR_DISK_WRITE_PROTECTED);
    if (object_claimed(source.st.dev, source.st.ino))
        return fail(ERROR_OBJECT_IN_USE);
    if (target.exists) {
        if (target.place.parts.empty() || target.st.is_dir())
            return fail(ERROR_OBJECT_WRONG_TYPE);
        if (object_claimed(target.st.dev, target.st.ino))
            return fail(ERROR_OBJECT_IN_USE);
    }
    // rename(2) replaces the name itself: a soft link there is not followed,
    // and other names of a hard-linked old file keep the old contents.
    if (const int error = posix::rename_replace(source.place.host(), target.place.host()); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

}  // namespace dos
