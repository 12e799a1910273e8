// The dos layer's only door to the Linux file system: thin wrappers over the
// POSIX calls on paths and descriptors, each returning 0 or a value on success
// and the negative errno on failure, so that nothing above reads errno.
//   None of them follows a symlink unless its name says so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dos::posix {

struct Stat {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t mode = 0;  // st_mode: type and permission bits
    std::uint64_t nlink = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int64_t size = 0;
    std::int64_t blocks = 0;  // 512-byte units
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool is_dir() const { return S_ISDIR(mode); }
    bool is_link() const { return S_ISLNK(mode); }
    bool is_file() const { return S_ISREG(mode); }
};

struct FsStat {
    std::uint64_t block_size = 0;
    std::uint64_t blocks = 0;
    std::uint64_t blocks_free = 0;
    bool read_only = false;
};

int lstat(const std::string& path, Stat& out);
int stat(const std::string& path, Stat& out);  // follows symlinks
int fstat(int fd, Stat& out);
// When the object at path was made (its birth time), or where the file
// system keeps none (or 0), its last status change; not followed through symlinks.
int creation_time(const std::string& path, std::int64_t& sec, std::int64_t& nsec);
int statvfs(const std::string& path, FsStat& out);
int readlink(const std::string& path, std::string& target);
int realpath(const std::string& path, std::string& resolved);
// Names of a directory but "." and "..", in byte order.
int list_directory(const std::string& path, std::vector<std::string>& names);

// An open directory whose entries are read by name, without walking the path
// again for each; closed when the value goes.
struct Directory {
    int fd = -1;  // -1: not open

    Directory() = default;
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() { close(); }

    bool is_open() const { return fd >= 0; }
    void close();
};

// Opens the directory at path (a symlink to one is followed, as opendir does).
int open_directory(const std::string& path, Directory& out);
// The names of a directory just opened but "." and "..", in byte order; read
// once, from where the descriptor stands.
int list_directory(const Directory& dir, std::vector<std::string>& names);
// lstat of the entry name of dir.
int lstat_at(const Directory& dir, const std::string& name, Stat& out);
// Opens the entry name of dir (O_CLOEXEC|O_NOFOLLOW added); the descriptor or -errno.
int open_file_at(const Directory& dir, const std::string& name, int flags);
struct HeldObject;
// The same for the entry name of the directory held as `held` (a lock's
// object): lstat, and an open with O_CLOEXEC|O_NOFOLLOW added.
int lstat_in(const HeldObject& held, const std::string& name, Stat& out);
int open_file_in(const HeldObject& held, const std::string& name, int flags, unsigned mode);
// Whether this process may open the entry name of dir with `mode` (R_OK,
// W_OK), by its effective ids, as an open would check; not followed. 0 or -errno.
int access_at(const Directory& dir, const std::string& name, int mode);

// The object at path itself, held open (O_PATH; a symlink is not followed):
// nothing is read through it, but while it is open the host keeps the
// object, and with it its inode number, even when its last name goes.
// Closed when the value goes.
struct HeldObject {
    int fd = -1;  // -1: not held

    HeldObject() = default;
    HeldObject(HeldObject&& other) noexcept;
    HeldObject& operator=(HeldObject&& other) noexcept;
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
    ~HeldObject() { close(); }

    void close();
};

// 0 with out holding the object, or the negative errno.
int hold_object(const std::string& path, HeldObject& out);

int open_file(const std::string& path, int flags, unsigned mode);  // adds O_CLOEXEC|O_NOFOLLOW
// Asks the host to read the first `bytes` of the plain file at path into its
// cache and returns without waiting; true when the file's end was in the
// cache already (or there is nothing to read). Opened for reading alone, a
// link as the last name not followed, nothing but a plain file opened at
// all, quiet on any error.
bool read_ahead_file(const std::string& path, std::uint64_t bytes);
// Gives a descriptor opened for reading write access to the same file, at the
// same position and under the same number: through /proc/self/fd, else through
// `path` when that still names the same inode. 0 or -errno (-ESTALE: the path
// names another file now).
int reopen_for_writing(int fd, const std::string& path);
int close(int fd);
std::int64_t read(int fd, std::span<std::uint8_t> buffer);  // retries EINTR
// A read from the current position that never waits for the medium: the
// bytes the page cache holds from there on (0 at the end), -EAGAIN when the
// first of them is not there, -EOPNOTSUPP when the file system cannot tell.
// A short count is the end or a byte not at hand.
std::int64_t read_at_hand(int fd, std::span<std::uint8_t> buffer);
std::int64_t write(int fd, std::span<const std::uint8_t> buffer);  // writes all or fails
std::int64_t seek(int fd, std::int64_t offset, int whence);
int truncate_file(int fd, std::int64_t size);  // 0 or -errno
int sync_file(int fd);                         // data and metadata on the medium; 0 or -errno

int mkdir(const std::string& path, unsigned mode);
int rmdir(const std::string& path);
int unlink(const std::string& path);
int symlink(const std::string& target, const std::string& path);
int link(const std::string& existing, const std::string& path);
// Renames without replacing: RENAME_NOREPLACE, else a hard link and unlink for
// files. Returns -EEXIST when the new name is taken.
int rename_noreplace(const std::string& from, const std::string& to);
int rename_replace(const std::string& from, const std::string& to);  // case changes and replace_file only

int chmod(const std::string& path, unsigned mode);
int lchown(const std::string& path, std::uint32_t uid, std::uint32_t gid);
int set_mtime(const std::string& path, std::int64_t sec, std::int64_t nsec);  // atime kept; no follow
// The same on an open file.
int fchmod(int fd, unsigned mode);
int fchown(int fd, std::uint32_t uid, std::uint32_t gid);
int set_mtime(int fd, std::int64_t sec, std::int64_t nsec);

// Extended attributes, not followed through symlinks. get_xattr returns the
// length, -ENODATA when absent and -ENOTSUP when the file system has none.
int get_xattr(const std::string& path, const char* name, std::string& value);
// The names of path's extended attributes, each with its NUL, in one call;
// returns their length. -ENOTSUP as get_xattr.
int list_xattrs(const std::string& path, std::string& names);
// The same for the entry name of dir, at host path path: by name in dir
// where the kernel can, else by path.
int list_xattrs_at(const Directory& dir, const std::string& name, const std::string& path, std::string& names);
int set_xattr(const std::string& path, const char* name, std::string_view value);
int remove_xattr(const std::string& path, const char* name);
// The same on an open file.
int list_xattrs(int fd, std::string& names);
int get_xattr(int fd, const char* name, std::string& value);
int set_xattr(int fd, const char* name, std::string_view value);
int remove_xattr(int fd, const char* name);

// Test hook: while set, every xattr call fails with ENOTSUP, as on a file
// system without user xattrs.
void set_xattr_unsupported(bool on);

// Change notes of directories: one queue for the process, opened on first
// use. The caller serialises every call.
struct DirectoryChange {
    enum class Kind { Added, Removed, Gone, Overflow };
    Kind kind = Kind::Overflow;
    int watch = -1;    // the watch it belongs to; -1 with Overflow (notes were lost)
    std::string name;  // Added and Removed: the entry's name
};
// Starts noting the names added to and removed from the directory open as
// dir, that object itself whatever its path is now. The watch number, or
// -errno (-ENOSYS when the process can have no queue).
int watch_directory(const Directory& dir);
void unwatch_directory(int watch);
// Takes every note waiting, without waiting for more. 0 or -errno.
int take_directory_changes(std::vector<DirectoryChange>& out);
// Whether every change to the directory, whoever makes it, reaches the notes:
// so on local file systems, not on network or user-space ones.
bool changes_all_noted(const Directory& dir);
// Test hook: while set, no directory can be watched, as without a queue.
void set_directory_notes_unavailable(bool on);

std::string home_directory();
std::string program_directory();  // the directory of /proc/self/exe
int read_text_file(const std::string& path, std::string& text, std::size_t limit);
bool path_exists(const std::string& path);

}  // namespace dos::posix
