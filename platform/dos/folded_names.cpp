// Case variants of names that are not there as spelt. Looking for one means
// reading the whole directory, which made filling a directory cost the square
// of its size; so the names of recently searched directories are kept, by
// their folded form, for as long as the host notes every change to them.
//   A directory is known by its device and inode, found again on each call,
// so a path that leads elsewhere now never uses another directory's names.
// The watch goes on before the names are read: a change while they are read
// is noted and applied after, which leaves the same names.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/dos/dos_internal.h"
#include "platform/dos/names.h"

namespace dos {

namespace {

constexpr std::size_t kMaxDirectories = 128;
constexpr std::size_t kMaxNames = std::size_t{1} << 18;  // in all directories kept: some 40 MB at most

struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& id) const
    {
        return std::hash<std::uint64_t>{}(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
    }
};

struct Listing {
    int watch = -1;
    std::uint64_t used = 0;
    std::size_t count = 0;
    // By folded name; each list in byte order, so that its front is the one found.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

struct Cache {
    std::mutex lock;
    std::unordered_map<Identity, Listing, IdentityHash> listings;
    std::unordered_map<int, Identity> by_watch;
    std::uint64_t clock = 0;
    std::size_t names = 0;
    std::vector<posix::DirectoryChange> changes;
};

// The directory this thread last found kept: a hint only, for which lookup
// to try first.
thread_local std::string t_last_kept;

Cache& cache()
{
    static Cache instance;
    return instance;
}

void add_name(Cache& c, Listing& listing, const std::string& name)
{
    std::vector<std::string>& spellings = listing.names[fold_name(name)];
    const auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
    if (at != spellings.end() && *at == name)
        return;
    spellings.insert(at, name);
    ++listing.count;
    ++c.names;
}

void remove_name(Cache& c, Listing& listing, const std::string& name)
{
    const auto found = listing.names.find(fold_name(name));
    if (found == listing.names.end())
        return;
    std::vector<std::string>& spellings = found->second;
    const auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
    if (at == spellings.end() || *at != name)
        return;
    spellings.erase(at);
    --listing.count;
    --c.names;
    if (spellings.empty())
        listing.names.erase(found);
}

void forget(Cache& c, std::unordered_map<Identity, Listing, IdentityHash>::iterator at)
{
    posix::unwatch_directory(at->second.watch);
    c.by_watch.erase(at->second.watch);
    c.names -= at->second.count;
    c.listings.erase(at);
}

void forget_all(Cache& c)
{
    while (!c.listings.empty())
        forget(c, c.listings.begin());
}

// Brings every listing up to date with the notes that wait.
void apply_changes(Cache& c)
{
    if (c.listings.empty())
        return;
    c.changes.clear();
    if (posix::take_directory_changes(c.changes) != 0) {
        forget_all(c);
        return;
    }
    for (const posix::DirectoryChange& change : c.changes) {
        if (change.kind == posix::DirectoryChange::Kind::Overflow) {
            forget_all(c);
            continue;
        }
        const auto watched = c.by_watch.find(change.watch);
        if (watched == c.by_watch.end())
            continue;  // a directory already forgotten
        const auto at = c.listings.find(watched->second);
        if (at == c.listings.end())
            continue;
        switch (change.kind) {
        case posix::DirectoryChange::Kind::Added:
            add_name(c, at->second, change.name);
            break;
        case posix::DirectoryChange::Kind::Removed:
            remove_name(c, at->second, change.name);
            break;
        default:
            forget(c, at);  // gone: its inode may come back as another directory
            break;
        }
    }
}

// Makes room for a listing of count names.
void make_room(Cache& c, std::size_t count)
{
    while (!c.listings.empty() && (c.listings.size() >= kMaxDirectories || c.names + count > kMaxNames)) {
        auto oldest = c.listings.begin();
        for (auto at = c.listings.begin(); at != c.listings.end(); ++at)
            if (at->second.used < oldest->second.used)
                oldest = at;
        forget(c, oldest);
    }
}

// In a listing in byte order: wanted itself, else the first name that folds to it.
int first_folding_to(const std::vector<std::string>& names, std::string_view wanted, std::string& found)
{
    if (std::binary_search(names.begin(), names.end(), wanted)) {
        found = wanted;
        return 0;
    }
    for (const std::string& name : names) {
        if (names_equal_nocase(name, wanted)) {
            found = name;
            return 0;
        }
    }
    return -ENOENT;
}

}  // namespace

int find_folded_name(const std::string& directory, std::string_view wanted, std::string& found)
{
    const auto refused = [](int error) { return error == -ENOTDIR ? -ENOTDIR : -ENOENT; };
    posix::Stat st;
    if (const int error = posix::stat(directory, st); error != 0)
        return refused(error);
    const Identity id{st.dev, st.ino};
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    apply_changes(c);
    auto at = c.listings.find(id);
    if (at == c.listings.end()) {
        posix::Directory dir;
        if (const int error = posix::open_directory(directory, dir); error != 0)
            return refused(error);
        posix::Stat opened;
        bool keep = posix::fstat(dir.fd, opened) == 0 && opened.dev == id.dev && opened.ino == id.ino &&
                    posix::changes_all_noted(dir);
        const int watch = keep ? posix::watch_directory(dir) : -1;
        keep = watch >= 0 && c.by_watch.count(watch) == 0;
        std::vector<std::string> names;
        const int error = posix::list_directory(dir, names);
        keep = keep && names.size() <= kMaxNames;
        if (error != 0 || !keep) {
            if (watch >= 0 && c.by_watch.count(watch) == 0)
                posix::unwatch_directory(watch);
            return error != 0 ? refused(error) : first_folding_to(names, wanted, found);
        }
        make_room(c, names.size());
        at = c.listings.emplace(id, Listing{}).first;
        at->second.watch = watch;
        c.by_watch[watch] = id;
        for (const std::string& name : names)  // in byte order: each list stays sorted
            add_name(c, at->second, name);
    }
    at->second.used = ++c.clock;
    t_last_kept = directory;
    const auto spellings = at->second.names.find(fold_name(wanted));
    if (spellings == at->second.names.end())
        return -ENOENT;
    // The exact spelling when it is there, else the first in byte order.
    const std::vector<std::string>& names = spellings->second;
    const auto exact = std::lower_bound(names.begin(), names.end(), wanted);
    found = exact != names.end() && *exact == wanted ? *exact : names.front();
    return 0;
}

bool folded_names_kept(const std::string& directory) { return t_last_kept == directory; }

void forget_folded_names()
{
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    forget_all(c);
    t_last_kept.clear();
}

}  // namespace dos
