// From AmigaDOS names to places below a volume's root. Every component is
// looked up on the host one at a time, so that "/" and symlinks can be held
// inside the root; nothing here builds a host path from unchecked text.
#include <algorithm>
#include <cerrno>

#include "platform/dos/dos_internal.h"
#include "platform/dos/names.h"

namespace dos {

namespace {

// One limit bounds two things: the symlinks followed in one walk, where the 33rd fails, and the
// nesting of path assigns that name other path assigns. Either could otherwise loop without end.
constexpr int kMaxLinkDepth = 32;
// Counted in bytes of one component, not of the whole path.
constexpr std::size_t kMaxComponent = 255;

// Empty parts are dropped, so "/a//b/" gives {a, b} and "/" gives an empty list. The loop ends
// because the last part, which has no slash after it, moves the position to one past the size.
std::vector<std::string> split_host(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// The reverse of split_host: an empty list stands for the host root, and no other result ends in a
// slash.
std::string join_host(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? "/" : path;
}

// Whole components are compared, so /vol/ab does not count as inside /vol/a. An empty prefix, the
// host root, holds every path. The size test comes first because std::equal reads as many elements
// of path as prefix has.
bool has_prefix(const std::vector<std::string>& path, const std::vector<std::string>& prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The walk keeps an absolute host position and the volume it must stay in.
struct Walk {
    DosList* volume = nullptr;
    std::vector<std::string> root;
    std::vector<std::string> at;  // absolute; starts with root while contained
    // Counted over the whole walk, nested links included, so a chain and a loop meet the same
    // limit.
    int links = 0;
    bool parentSeen = false;  // a missing last name's directory was found on the host
};

LONG rebase(Walk& walk)
{
    if (has_prefix(walk.at, walk.root))
        return 0;
    // Only a volume that lets its links out gets here: the object must still
    // lie inside some listed volume.
    Place place;
    if (!place_of_host_path(join_host(walk.at), place))
        return ERROR_OBJECT_NOT_FOUND;
    // Volume and root change together: the ".." test and the final cut in walk_from measure the
    // position against this root and report this volume.
    walk.volume = place.volume;
    walk.root = split_host(place.root());
    return 0;
}

// A plain join would turn "/" and "a" into "//a".
std::string host_child(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Finds the host name of one component: the exact spelling when it exists,
// else (AnyCase) the first name in byte order that folds to the same. *seen:
// the directory was found on the host on the way.
int find_name(const std::string& directory, const std::string& wanted, LastName match, std::string& found,
              posix::Stat& st, bool* seen)
{
    *seen = false;
    // Where the directory's names are kept, they say at once whether the
    // name is there: a name that is not costs no lookup of its own.
    const bool kept = folded_names_kept(directory);
    if (!kept) {
        const int error = posix::lstat(host_child(directory, wanted), st);
        if (error == 0) {
            found = wanted;
            return 0;
        }
        // The posix calls here return negative errno values. Only a missing name leads on to the
        // search for another spelling; any other failure is the answer.
        if (error != -ENOENT)
            return error;
    }
    // Both a listed name and a definite "not there" mean the directory itself could be read, which
    // is what *seen reports.
    const int variant = find_folded_name(directory, wanted, found);
    *seen = variant == 0 || variant == -ENOENT;
    if (variant != 0)
        return variant;
    if (match == LastName::AsSpelt && found != wanted) {
        // Only another spelling is listed. A host that folds case itself
        // still finds the name as spelt, and then it is that object.
        if (!kept)
            return -ENOENT;  // looked for as spelt above
        const int error = posix::lstat(host_child(directory, wanted), st);
        if (error == 0)
            found = wanted;
        return error;
    }
    // On this path st does not yet describe the found spelling, so it is looked up even though the
    // name is already known.
    return posix::lstat(host_child(directory, found), st);
}

// Declared early because walk_tokens and follow_link call each other: a link's target is walked
// like any other path and may hold further links.
LONG walk_tokens(Walk& walk, const std::vector<std::string_view>& tokens, bool amiga_syntax, bool follow_final,
                 LastName last_match, Resolution& out);

// Expects the link's own name as the last part of walk.at. On success that name has been replaced
// by the place the target leads to, and out describes that place.
LONG follow_link(Walk& walk, Resolution& out, bool last, bool follow_final, LastName last_match)
{
    // Two links that point at each other end here with an error on the 33rd step.
    if (++walk.links > kMaxLinkDepth)
        return ERROR_TOO_MANY_LEVELS;
    std::string target;
    if (const int error = posix::readlink(join_host(walk.at), target); error != 0)
        return error_from_errno(-error);
    // A relative target counts from the directory that holds the link: "x/y" in /vol/dir/l is
    // walked from /vol/dir.
    walk.at.pop_back();
    const bool may_leave = walk.volume->dol_Host->follow_links;
    if (!target.empty() && target[0] == '/') {
        // An absolute target is walked from the host root down, so for a while walk.at is shorter
        // than walk.root.
        walk.at.clear();
        if (!may_leave) {
            // An absolute target counts only inside this volume.
            const std::vector<std::string> parts = split_host(target);
            // This tests only the text. With root /vol the target "/vol/../etc" passes here, and
            // is then refused at its ".." by the root test in walk_tokens.
            if (!has_prefix(parts, walk.root))
                return ERROR_OBJECT_NOT_FOUND;
        }
    }
    // The tokens are views into target, which must stay unchanged until the walk below returns.
    // Empty ones are kept, as host syntax skips them there.
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at <= target.size()) {
        const std::size_t slash = std::min(target.find('/', at), target.size());
        tokens.push_back(std::string_view(target).substr(at, slash - at));
        at = slash + 1;
    }
    // A link in the middle of a path must lead to its real directory, so its own last name is
    // followed and matched in any case. Only a link at the end takes over what the caller asked
    // for.
    if (const LONG error = walk_tokens(walk, tokens, false, last ? follow_final : true,
                                       last ? last_match : LastName::AnyCase, out);
        error != 0)
        return error;
    return rebase(walk);
}

// With amiga_syntax an empty token is the parent; without it, for link targets, ".." is the parent
// and empty or "." tokens stay put. A return of 0 with out.exists false means that only the last
// name is missing, and walk.at then ends in that name.
LONG walk_tokens(Walk& walk, const std::vector<std::string_view>& tokens, bool amiga_syntax, bool follow_final,
                 LastName last_match, Resolution& out)
{
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        const bool last = i + 1 == tokens.size();
        out.exists = true;
        const bool parent = amiga_syntax ? token.empty() : token == "..";
        if (!amiga_syntax && (token.empty() || token == ".")) {
            // Without this a link whose target is "." would leave the link's own data in out.st
            // instead of the directory's.
            if (last && !walk.at.empty())
                posix::lstat(join_host(walk.at), out.st);
            continue;
        }
        if (parent) {
            // Less than counts as well as equal, because an absolute link target may still be on
            // its way down to the root.
            const bool at_root = walk.at.size() <= walk.root.size();
            // Amiga text can never climb past the root. A link's ".." may do so on a volume that
            // lets links out, but not past the host root, and rebase then has to find a volume for
            // the result.
            if (walk.at.empty() || (at_root && (amiga_syntax || !walk.volume->dol_Host->follow_links)))
                return ERROR_OBJECT_NOT_FOUND;  // never above the root
            // A followed link has already been replaced by its target's names, so dropping the
            // last name gives the parent of the target, not of the link.
            walk.at.pop_back();
            if (last)
                posix::lstat(join_host(walk.at), out.st);
            continue;
        }
        // "." and ".." would mean something to the host although they are no Amiga parents, and a
        // zero byte would cut a host path short. The explicit length 2 keeps that zero byte in the
        // search set.
        if (token == "." || token == ".." || token.size() > kMaxComponent ||
            token.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos)
            return ERROR_INVALID_COMPONENT_NAME;
        std::string found;
        posix::Stat st;
        bool seen = false;
        const int error = find_name(join_host(walk.at), std::string(token), last ? last_match : LastName::AnyCase,
                                    found, st, &seen);
        // Only the last name may be missing, as when a file is to be created. out.st may still
        // describe an earlier component, so exists must be tested before st is used.
        if (error == -ENOENT && last) {
            walk.at.emplace_back(token);
            out.exists = false;
            walk.parentSeen = seen;
            return 0;
        }
        if (error != 0)
            return error == -ENOENT ? ERROR_OBJECT_NOT_FOUND : error_from_errno(-error);
        // The host's spelling goes into the position, not the caller's, so that later lookups and
        // the resulting place name the real entry.
        walk.at.push_back(found);
        out.st = st;
        // A final link is left as the object itself when follow_final is false; links before the
        // end are followed in any case.
        if (st.is_link() && (!last || follow_final)) {
            if (const LONG link_error = follow_link(walk, out, last, follow_final, last_match); link_error != 0)
                return link_error;
            // The target of a link may lack its last name, which is fine at the end of a path but
            // leaves nothing to walk on from here.
            if (!last && !out.exists)
                return ERROR_OBJECT_NOT_FOUND;
            continue;
        }
        if (!last && !st.is_dir())
            return ERROR_OBJECT_WRONG_TYPE;
    }
    // An empty rest, as in "Work:", means the starting place itself, which no step of the loop has
    // looked at.
    if (tokens.empty() && !walk.at.empty()) {
        out.exists = posix::lstat(join_host(walk.at), out.st) == 0;
    }
    return 0;
}

// Amiga syntax: each '/' ends a component, and an empty component is the
// parent; one trailing '/' only ends the last name.
std::vector<std::string_view> amiga_tokens(std::string_view path)
{
    std::vector<std::string_view> tokens;
    if (path.empty())
        return tokens;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        tokens.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // "a/b/" gives a, b, and "a//b" gives a, parent, b. "/" splits into two empty tokens; dropping
    // one leaves a single step to the parent, and "//" likewise leaves two.
    if (tokens.size() > 1 && tokens.back().empty())
        tokens.pop_back();
    return tokens;
}

// Walks rest from one starting place and turns the absolute host position back into a volume and
// parts below its root. A missing last name is a success with out.exists false.
LONG walk_from(const Place& start, std::string_view rest, bool follow_final, LastName last, Resolution& out)
{
    if (const LONG error = volume_listed_ready(start.volume); error != 0)
        return error;
    Walk walk;
    walk.volume = start.volume;
    walk.root = split_host(start.root());
    walk.at = walk.root;
    // The start's own parts follow the root, so a leading '/' in rest can climb through them but
    // not beyond the root.
    walk.at.insert(walk.at.end(), start.parts.begin(), start.parts.end());
    out = Resolution{};
    out.exists = true;
    const LONG error = walk_tokens(walk, amiga_tokens(rest), true, follow_final, last, out);
    // An object found, or the directory of a missing one, shows the volume's
    // root is there; otherwise it is looked at, so that a volume gone is
    // told from a name that is not there.
    if ((error != 0 || (!out.exists && !walk.parentSeen)) && !volume_root_there(start.volume))
        return ERROR_DEVICE_NOT_MOUNTED;
    if (error != 0)
        return error;
    if (!has_prefix(walk.at, walk.root))
        return ERROR_OBJECT_NOT_FOUND;
    // A link may have led to another volume, so the place takes the walk's volume and root, not
    // those of start.
    out.place.volume = walk.volume;
    out.place.parts.assign(walk.at.begin() + static_cast<long>(walk.root.size()), walk.at.end());
    if (out.exists && out.place.parts.empty())
        posix::lstat(start.root(), out.st);
    return 0;
}

// starts_of and starts_of_entry call each other, since a path assign begins with a name that must
// be looked up too. depth counts those steps.
LONG starts_of(std::string_view volume_name, std::vector<Place>& starts, int depth);

LONG starts_of_entry(DosList* entry, std::vector<Place>& starts, int depth)
{
    // This comes before the switch, which reads dol_Type afresh, so a type changed by the binding
    // decides what happens next.
    if (entry->dol_Type == DLT_LATE)
        if (const LONG error = bind_late_assign(entry); error != 0)
            return error;
    switch (entry->dol_Type) {
    case DLT_VOLUME:
        starts.push_back(Place{entry, {}});
        return 0;
    case DLT_DEVICE:
        if (entry->dol_Host->volume) {
            starts.push_back(Place{entry->dol_Host->volume, {}});
            return 0;
        }
        return volume_ready(entry) != 0 ? volume_ready(entry) : ERROR_NO_DISK;
    case DLT_DIRECTORY:
        // The order of the locks is kept, because resolve tries the directories in that order. A
        // lock without a place is passed over, and the assign fails only if none is left.
        for (BPTR lock : assign_locks(entry)) {
            Place place;
            if (place_of_lock(lock, place) == 0)
                starts.push_back(place);
        }
        return starts.empty() ? ERROR_OBJECT_NOT_FOUND : 0;
    default: {
        // A path assign is looked up again each time.
        if (depth > kMaxLinkDepth)
            return ERROR_TOO_MANY_LEVELS;
        // For "Work:data/x" the base name is "Work" and "data/x" is walked from each place it
        // stands for.
        const std::string& text = entry->dol_Host->assign_text;
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            return ERROR_OBJECT_NOT_FOUND;
        std::vector<Place> bases;
        if (const LONG error = starts_of(std::string_view(text).substr(0, colon), bases, depth + 1); error != 0)
            return error;
        // A base that lacks the directory is skipped, so a path assign on top of a multi-directory
        // assign can itself give several starts.
        for (const Place& base : bases) {
            Resolution target;
            if (walk_from(base, std::string_view(text).substr(colon + 1), true, LastName::AnyCase, target) == 0 &&
                target.exists && target.st.is_dir())
                starts.push_back(target.place);
        }
        return starts.empty() ? ERROR_OBJECT_NOT_FOUND : 0;
    }
    }
}

// Whenever this returns 0 it has added at least one start; host_link_target takes the first
// without a test. PROGDIR and PROGDATA are matched before the list, so a listed entry of either
// name is not reached.
LONG starts_of(std::string_view volume_name, std::vector<Place>& starts, int depth)
{
    if (names_equal_nocase(volume_name, "PROGDIR")) {
        std::string canonical;
        const std::string directory = program_directory();
        // Volume roots are compared name by name, so symlinks in the program's path are resolved
        // first.
        if (posix::realpath(directory, canonical) != 0)
            return ERROR_OBJECT_NOT_FOUND;
        Place place;
        // A program outside all listed volumes gets a volume whose root is its own directory,
        // hence the empty parts.
        if (!place_of_host_path(canonical, place))
            place = Place{progdir_volume(canonical), {}};
        starts.push_back(place);
        return 0;
    }
    if (names_equal_nocase(volume_name, "PROGDATA")) {
        std::string canonical;
        if (posix::realpath(data_directory(), canonical) != 0)
            return ERROR_OBJECT_NOT_FOUND;
        Place place;
        if (!place_of_host_path(canonical, place))
            place = Place{progdata_volume(canonical), {}};
        starts.push_back(place);
        return 0;
    }
    DosList* entry = find_entry(volume_name);
    // resolve takes this error as a reason to ask for the volume and try again.
    if (!entry)
        return ERROR_DEVICE_NOT_MOUNTED;
    return starts_of_entry(entry, starts, depth);
}

}  // namespace

// A root that already ends in '/' gets no second one: "/" with part a gives "/a", "/vol" gives
// "/vol/a".
std::string Place::host() const
{
    std::string path = root();
    for (const std::string& part : parts)
        path += (path.back() == '/' ? "" : "/") + part;
    return path;
}

// The root of a volume is its own parent here, so the result never lies above the volume.
std::string Place::host_parent() const
{
    Place parent = *this;
    if (!parent.parts.empty())
        parent.parts.pop_back();
    return parent.host();
}

bool default_place(Place& out)
{
    DosList* volume = first_volume();
    if (!volume)
        return false;
    out = Place{volume, {}};
    return true;
}

// The deepest root wins: with volumes at /srv and /srv/work, /srv/work/x belongs to the second
// with parts {x}. Only text is compared, so ".." and symlinks in host_path are not resolved. out
// is left alone on failure.
bool place_of_host_path(const std::string& host_path, Place& out)
{
    const std::vector<std::string> path = split_host(host_path);
    std::size_t best = 0;
    DosList* best_volume = nullptr;
    for (DosList* volume : listed_volumes()) {
        // An empty root would split into no parts and so match every path.
        if (volume->dol_Host->root.empty())
            continue;
        const std::vector<std::string> root = split_host(volume->dol_Host->root);
        // The test for no volume yet lets a root of "/" be chosen, as its size 0 is not greater
        // than the initial best.
        if (has_prefix(path, root) && (!best_volume || root.size() > best)) {
            best = root.size();
            best_volume = volume;
        }
    }
    if (!best_volume)
        return false;
    out.volume = best_volume;
    out.parts.assign(path.begin() + static_cast<long>(best), path.end());
    return true;
}

// base serves only names without a volume; zero stands for the current directory. A return of 0
// does not mean the object exists: out.exists tells that.
LONG resolve(std::string_view name, BPTR base, bool follow_final, Resolution& out, LastName last)
{
    if (name.find('\0') != std::string_view::npos)
        return ERROR_INVALID_COMPONENT_NAME;
    const auto colon = name.find(':');
    std::vector<Place> starts;
    std::string_view rest = name;
    if (colon == std::string_view::npos || colon == 0) {
        Place place;
        if (const LONG error = place_of_lock(base ? base : current_dir(), place); error != 0)
            return error;
        if (colon == 0) {
            place.parts.clear();  // ":" is the root of the current volume
            rest = name.substr(1);
        }
        starts.push_back(place);
    } else {
        const std::string_view volume_name = name.substr(0, colon);
        rest = name.substr(colon + 1);
        for (;;) {
            // Each round looks the name up anew, since the volume list may have changed while the
            // question was open.
            starts.clear();
            LONG error = starts_of(volume_name, starts, 0);
            // A single start is checked here so that a missing disk can be asked for. Several
            // starts are checked one by one in walk_from, where a missing one does not hide the
            // others.
            if (error == 0 && starts.size() == 1)
                error = volume_ready(starts.front().volume);
            if (error == 0)
                break;
            const bool missing = error == ERROR_DEVICE_NOT_MOUNTED || error == ERROR_NO_DISK;
            if (!missing || !ask_insert_volume(volume_name, error))
                return error;
        }
    }
    // A multi-directory assign: the first directory that holds the object,
    // else the first directory for a new one.
    LONG first_error = -1;
    Resolution first;
    for (const Place& start : starts) {
        Resolution attempt;
        const LONG error = walk_from(start, rest, follow_final, last, attempt);
        if (error == 0 && attempt.exists) {
            out = attempt;
            return 0;
        }
        // Only the first outcome is kept, error or free name. If the first directory lacks the
        // file and a later one fails, the caller still gets the place in the first.
        if (first_error == -1) {
            first_error = error;
            first = attempt;
        }
    }
    out = first;
    return first_error == -1 ? ERROR_OBJECT_NOT_FOUND : first_error;
}

// A short cut for one plain name in the current directory. False does not mean that the object is
// missing, only that the full walk has to decide, and out is then unchanged.
bool lookup_in_current_dir(std::string_view name, LastName last, Resolution& out, bool taken_as_missing)
{
    if (name.empty() || name.size() > kMaxComponent || name == "." || name == ".." ||
        name.find_first_of(std::string_view(":/\0", 3)) != std::string_view::npos)
        return false;
    const BPTR lock = current_dir();
    std::shared_ptr<LockRecord> record = lock ? find_lock(lock) : nullptr;
    // The lookup goes through the lock's open directory, so a lock without an open descriptor is
    // no use here.
    if (!record || !record->is_dir || record->held.fd < 0 || volume_listed_ready(record->place.volume) != 0)
        return false;
    const std::string entry(name);
    Resolution found;
    // With taken_as_missing the host is not asked, and the name is treated as not there.
    const int error = taken_as_missing ? -ENOENT : posix::lstat_in(record->held, entry, found.st);
    // Following or keeping a link is the walk's business, as is holding it inside the volume.
    if (error == 0 && found.st.is_link())
        return false;
    if (error != 0 && (error != -ENOENT || last != LastName::AsSpelt))
        return false;  // another spelling may be there: the walk looks
    found.exists = error == 0;
    found.place = record->place;
    found.place.parts.push_back(entry);
    // Moved last, after record->place has been copied; the result then shares ownership of the
    // lock record.
    found.in = std::move(record);
    out = std::move(found);
    return true;
}

LONG amiga_link_text(const std::string& target, std::string& text)
{
    if (!target.empty() && target[0] == '/') {
        Place place;
        std::string canonical = target;
        // An absolute target can be written only if it lies in a listed volume: /vol/a/b with /vol
        // listed as Work becomes "Work:a/b".
        if (!place_of_host_path(canonical, place))
            return ERROR_OBJECT_NOT_FOUND;
        text = dos_entry_name(place.volume) + ":";
        for (std::size_t i = 0; i < place.parts.size(); ++i)
            text += (i ? "/" : "") + place.parts[i];
        return 0;
    }
    // Relative: ".." becomes a leading or doubled '/', "." goes.
    text.clear();
    bool need_separator = false;
    for (const std::string& part : split_host(target)) {
        if (part == ".")
            continue;
        if (part == "..") {
            text += "/";
            need_separator = false;
            continue;
        }
        if (need_separator)
            text += "/";
        text += part;
        need_separator = true;
    }
    return 0;
}

// Turns link text into a host target. The names after the colon, or of a relative text, are not
// looked up, so a link to something that does not exist yet can be written.
LONG host_link_target(const Place& link, std::string_view text, std::string& target)
{
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        // An absolute link text names a volume; the host link is absolute too.
        std::vector<Place> starts;
        if (colon == 0) {
            starts.push_back(Place{link.volume, {}});
        } else if (const LONG error = starts_of(text.substr(0, colon), starts, 0); error != 0) {
            return error;
        }
        // For a multi-directory assign the link gets its first directory, as a host link can hold
        // just one target.
        Place place = starts.front();
        for (std::string_view token : amiga_tokens(text.substr(colon + 1))) {
            if (token.empty()) {
                // Parents may climb out of an assign's directory, but stop at the root of its
                // volume.
                if (place.parts.empty())
                    return ERROR_OBJECT_NOT_FOUND;
                place.parts.pop_back();
            } else if (token == "." || token == ".." || token.find(':') != std::string_view::npos) {
                return ERROR_INVALID_COMPONENT_NAME;
            } else {
                place.parts.emplace_back(token);
            }
        }
        target = place.host();
        return 0;
    }
    // Each empty token becomes "..", so "//x" turns into "../../x". The root is not checked here
    // but when the link is followed.
    target.clear();
    for (std::string_view token : amiga_tokens(text)) {
        if (!target.empty())
            target += "/";
        if (token.empty())
            target += "..";
        else if (token == "." || token == "..")
            return ERROR_INVALID_COMPONENT_NAME;
        else
            target += token;
    }
    // An empty text has no tokens and would give a link to nothing.
    return target.empty() ? ERROR_OBJECT_NOT_FOUND : 0;
}

}  // namespace dos
