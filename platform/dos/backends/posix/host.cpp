/*
 * Wraps the Linux file calls so that they return 0 or a useful count on success and a negative
 * errno on failure, and callers never look at errno itself. Paths, open directories and O_PATH
 * handles each have their own variants; the latter two keep working on the same object when its
 * path changes. Xattr calls share a switch that makes them all answer -ENOTSUP. Directory changes
 * go through one inotify queue for the process, opened at first use: watch_directory adds to it,
 * take_directory_changes empties it, and a forked child gets a new one.
 */
#include "platform/dos/backends/posix/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace dos::posix {

namespace {

// While set, the xattr functions return -ENOTSUP before any system call, as on a file system
// without them. Atomic, because it may be switched while other threads read it.
std::atomic<bool> g_xattr_unsupported{false};
std::atomic<bool> g_notes_unavailable{false};

// To be called straight after the failing call, since anything in between, even a close, may
// change errno.
int fail() { return -errno; }

void fill(const struct ::stat& st, Stat& out)
{
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.mode = st.st_mode;
    out.nlink = st.st_nlink;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.size = st.st_size;
    out.blocks = st.st_blocks;
    out.mtime_sec = st.st_mtim.tv_sec;
    out.mtime_nsec = st.st_mtim.tv_nsec;
}

// Lets unique_ptr close the stream on each way out of list_directory, errors included.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Describes a final symlink itself; stat below follows it and so fails when the link leads
// nowhere. out is left alone on failure.
int lstat(const std::string& path, Stat& out)
{
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail();
    fill(st, out);
    return 0;
}

int stat(const std::string& path, Stat& out)
{
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail();
    fill(st, out);
    return 0;
}

int fstat(int fd, Stat& out)
{
    struct ::stat st {};
    if (::fstat(fd, &st) != 0)
        return fail();
    fill(st, out);
    return 0;
}

// The birth time where the file system has one, else the time of the last status change as the
// nearest substitute. STATX_BTIME in the returned mask says whether the field was filled at all. A
// final symlink is not followed.
int creation_time(const std::string& path, std::int64_t& sec, std::int64_t& nsec)
{
    struct ::statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0)
        return fail();
    // Images made by some tools carry a birth time of 0: that is none.
    const bool born = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec > 0;
    const struct ::statx_timestamp& at = born ? st.stx_btime : st.stx_ctime;
    sec = at.tv_sec;
    nsec = at.tv_nsec;
    return 0;
}

int statvfs(const std::string& path, FsStat& out)
{
    struct ::statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return fail();
    // Block counts are in units of f_frsize; f_bsize is only the fallback for file systems that
    // report 0 there.
    out.block_size = st.f_frsize ? st.f_frsize : st.f_bsize;
    out.blocks = st.f_blocks;
    out.blocks_free = st.f_bfree;
    out.read_only = (st.f_flag & ST_RDONLY) != 0;
    return 0;
}

int readlink(const std::string& path, std::string& target)
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return fail();
    // readlink cuts a long text without saying so, and a full buffer cannot be told from a cut
    // one. With 4096 bytes, 4095 is the longest length accepted.
    if (static_cast<std::size_t>(length) >= buffer.size())
        return -ENAMETOOLONG;
    buffer.resize(static_cast<std::size_t>(length));
    target = std::move(buffer);
    return 0;
}

int realpath(const std::string& path, std::string& resolved)
{
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free. The path must exist.
    std::unique_ptr<char, decltype(&std::free)> result(::realpath(path.c_str(), nullptr), &std::free);
    if (!result)
        return fail();
    resolved = result.get();
    return 0;
}

int list_directory(const std::string& path, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return fail();
    names.clear();
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call, here and at the end of the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        return fail();
    // The host gives names in no fixed order; sorting makes repeated listings of an unchanged
    // directory agree.
    std::sort(names.begin(), names.end());
    return 0;
}

// The source is left with -1, so its descriptor has one owner and is closed once.
Directory::Directory(Directory&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept
{
    // Moving an object onto itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

// May be called repeatedly: fd becomes -1 after the first time, and a number since given to
// another file is not closed by mistake.
void Directory::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int open_directory(const std::string& path, Directory& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    // Closed only once the new open has succeeded, so on failure out still holds its former
    // directory.
    out.close();
    out.fd = fd;
    return 0;
}

int list_directory(const Directory& dir, std::vector<std::string>& names)
{
    // getdents64 straight on the descriptor: no second descriptor and no
    // stream, which cost five calls a directory.
    thread_local std::vector<char> buffer(32768);
    names.clear();
    for (;;) {
        // Reads on from the descriptor's own position, which is what makes the loop advance. The
        // position stays at the end afterwards, so a second listing needs a rewound or newly
        // opened descriptor.
        const ssize_t got = ::getdents64(dir.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            // The kernel aligns each record for its type.
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            // A record of length 0 would keep the loop on the same spot for ever.
            if (entry->d_reclen == 0)
                return -EIO;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            // Records differ in length with their names, so the next one is found by the length
            // this one states.
            at += entry->d_reclen;
        }
    }
    std::sort(names.begin(), names.end());
    return 0;
}

// Relative to the open directory, so a rename of a parent does not matter. O_NOFOLLOW refuses a
// symlink as the last part with -ELOOP. The caller owns the descriptor returned.
int open_file_at(const Directory& dir, const std::string& name, int flags)
{
    const int fd = ::openat(dir.fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    return fd < 0 ? fail() : fd;
}

// AT_EACCESS asks for the effective user and group, the ones an open would be judged by; plain
// access uses the real ones.
int access_at(const Directory& dir, const std::string& name, int mode)
{
    return ::faccessat(dir.fd, name.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 ? fail() : 0;
}

int lstat_at(const Directory& dir, const std::string& name, Stat& out)
{
    struct ::stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail();
    fill(st, out);
    return 0;
}

// An O_PATH descriptor is enough as a starting point for the *at calls, so a held directory needs
// no read permission for this.
int lstat_in(const HeldObject& held, const std::string& name, Stat& out)
{
    struct ::stat st {};
    if (::fstatat(held.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail();
    fill(st, out);
    return 0;
}

// mode counts only when flags create a file, and the process's umask is still taken from it.
int open_file_in(const HeldObject& held, const std::string& name, int flags, unsigned mode)
{
    const int fd = ::openat(held.fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    return fd < 0 ? fail() : fd;
}

HeldObject::HeldObject(HeldObject&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

HeldObject& HeldObject::operator=(HeldObject&& other) noexcept
{
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

void HeldObject::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// O_PATH with O_NOFOLLOW holds any object, a symlink included, without opening its contents: a
// FIFO does not block and no read permission on the object is needed. As long as it is held, its
// inode number is not given to another file.
int hold_object(const std::string& path, HeldObject& out)
{
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail();
    out.close();
    out.fd = fd;
    return 0;
}

int open_file(const std::string& path, int flags, unsigned mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    return fd < 0 ? fail() : fd;
}

// Returns false only when the file seems not to be cached, in which case reading ahead has been
// asked for. A missing, empty, special or unreadable file gives true, as there is nothing to wait
// for.
bool read_ahead_file(const std::string& path, std::uint64_t bytes)
{
    // Looked at through O_PATH first: opening a FIFO or a device put in the
    // file's place would act on it (release a writer, rewind a tape).
    const int held = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (held < 0)
        return true;
    bool cached = true;
    struct stat st {};
    if (::fstat(held, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // The /proc link opens the very file looked at, whatever the path names by now.
        const int fd = ::open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            // Its last byte in the cache already: the whole file most likely is.
            char last = 0;
            struct iovec one {&last, 1};
            // RWF_NOWAIT fails instead of waiting for the disk, so one byte read means that its
            // page was already in memory.
            cached = ::preadv2(fd, &one, 1, st.st_size - 1, RWF_NOWAIT) == 1;
            if (!cached) {
                // The request is limited to the file's length: with bytes at 1000000 and a file of
                // 4096, 4096 are asked for. The kernel reads in the background, and the descriptor
                // may be closed meanwhile.
                const auto size = static_cast<std::uint64_t>(st.st_size);
                ::posix_fadvise(fd, 0, static_cast<off_t>(std::min(bytes, size)), POSIX_FADV_WILLNEED);
            }
            ::close(fd);
        }
    }
    ::close(held);
    return cached;
}

// Makes a descriptor writable while its number stays the same, so whoever stored the number need
// not be told. It works by opening the file again and placing the new opening over the old one.
int reopen_for_writing(int fd, const std::string& path)
{
    // The /proc link reaches the open inode itself, renamed or not, so no
    // O_NOFOLLOW on it.
    int opened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    // The link cannot be found, as happens without /proc; then the path is tried, which may by now
    // name another file.
    if (opened < 0 && errno == ENOENT) {
        opened = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat was {}, now {};
        // Device and inode together identify a file. fd is still open, so its inode number cannot
        // have been reused; a difference means the path leads elsewhere and must not be written
        // to.
        if (opened >= 0 && (::fstat(fd, &was) != 0 || ::fstat(opened, &now) != 0 || was.st_dev != now.st_dev ||
                            was.st_ino != now.st_ino)) {
            ::close(opened);
            return -ESTALE;
        }
    }
    if (opened < 0)
        return fail();
    // A new opening starts at offset 0, so the old position is copied. Something that cannot seek,
    // such as a pipe, fails here with fd unchanged.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // dup3 comes last because it replaces fd in one step: if anything before it fails, the old
    // opening remains in use.
    if (at < 0 || ::lseek(opened, at, SEEK_SET) < 0 || ::dup3(opened, fd, O_CLOEXEC) < 0) {
        // Taken before the close below, which could overwrite errno.
        const int error = fail();
        ::close(opened);
        return error;
    }
    ::close(opened);
    return 0;
}

// Not repeated on EINTR: on Linux the number is free again even then, and a second close could hit
// a file another thread has just opened.
int close(int fd) { return ::close(fd) != 0 ? fail() : 0; }

// One successful read, which may bring less than the buffer holds; 0 is the end of the file. Only
// an interruption by a signal is retried.
std::int64_t read(int fd, std::span<std::uint8_t> buffer)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return fail();
    }
}

// Reads only what is in the cache. The offset -1 means the current position, which moves on as
// with read. When the data would have to come from the disk the result is -EAGAIN, and the caller
// can fall back to read.
std::int64_t read_at_hand(int fd, std::span<std::uint8_t> buffer)
{
    iovec piece{buffer.data(), buffer.size()};
    for (;;) {
        const ssize_t got = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return fail();
    }
}

// Goes on until the whole buffer is written, as the kernel may take less at a time. Success is
// therefore the full size, and an empty buffer gives 0 without a call.
std::int64_t write(int fd, std::span<const std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t put = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        // Neither progress nor an error: without this exit the loop would never end.
        if (put == 0)
            return -ENOSPC;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<std::int64_t>(done);
}

int sync_file(int fd) { return ::fsync(fd) == 0 ? 0 : -errno; }

// Also lengthens a file, the new part reading as zeros. The descriptor's position does not move.
int truncate_file(int fd, std::int64_t size)
{
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR)
            return fail();
    }
    return 0;
}

// whence is one of the lseek constants. The result is the new position from the start of the file,
// so an offset of 0 with SEEK_CUR only asks for it.
std::int64_t seek(int fd, std::int64_t offset, int whence)
{
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? fail() : static_cast<std::int64_t>(at);
}

int mkdir(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), mode) != 0 ? fail() : 0; }
int rmdir(const std::string& path) { return ::rmdir(path.c_str()) != 0 ? fail() : 0; }
int unlink(const std::string& path) { return ::unlink(path.c_str()) != 0 ? fail() : 0; }

int symlink(const std::string& target, const std::string& path)
{
    return ::symlink(target.c_str(), path.c_str()) != 0 ? fail() : 0;
}

// With flags 0 a symlink given as existing gets the new name itself, not the file it leads to.
int link(const std::string& existing, const std::string& path)
{
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, path.c_str(), 0) != 0 ? fail() : 0;
}

int rename_noreplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the operation is not supported; any other, such as EEXIST for a
    // name already taken, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return fail();
    // The file system lacks RENAME_NOREPLACE. A file moves by link and unlink,
    // which refuses an existing name atomically; a directory can only be
    // checked first.
    Stat st;
    if (const int error = lstat(from, st); error != 0)
        return error;
    if (!st.is_dir()) {
        if (::link(from.c_str(), to.c_str()) != 0)
            return fail();
        return unlink(from);
    }
    if (Stat existing; lstat(to, existing) == 0)
        return -EEXIST;
    return ::rename(from.c_str(), to.c_str()) != 0 ? fail() : 0;
}

// Replaces an existing target in one step, so a reader sees the old file or the new one and never
// a gap.
int rename_replace(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) != 0 ? fail() : 0;
}

int chmod(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), mode) != 0 ? fail() : 0; }

int lchown(const std::string& path, std::uint32_t uid, std::uint32_t gid)
{
    return ::lchown(path.c_str(), uid, gid) != 0 ? fail() : 0;
}

int set_mtime(const std::string& path, std::int64_t sec, std::int64_t nsec)
{
    // The first entry is the access time, which UTIME_OMIT leaves as it is; only the second, the
    // mtime, is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ? fail() : 0;
}

int fchmod(int fd, unsigned mode) { return ::fchmod(fd, mode) != 0 ? fail() : 0; }

int fchown(int fd, std::uint32_t uid, std::uint32_t gid) { return ::fchown(fd, uid, gid) != 0 ? fail() : 0; }

int set_mtime(int fd, std::int64_t sec, std::int64_t nsec)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    return ::futimens(fd, times) != 0 ? fail() : 0;
}

// Returns the length of the zero-separated names, 0 for none. The stack buffer answers the usual
// case with one call; the loop serves longer lists.
int list_xattrs(int fd, std::string& names)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    char buffer[1024];
    ssize_t length = ::flistxattr(fd, buffer, sizeof buffer);
    if (length >= 0) {
        names.assign(buffer, static_cast<std::size_t>(length));
        return static_cast<int>(length);
    }
    // The list may grow between asking for its size and reading it, which gives ERANGE again; four
    // tries keep this from going on without end.
    for (int attempt = 0; attempt < 4 && errno == ERANGE; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return fail();
        names.resize(static_cast<std::size_t>(size));
        length = ::flistxattr(fd, names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return static_cast<int>(length);
        }
    }
    return fail();
}

// Values over 512 bytes give -ERANGE rather than a part of them. value changes only on success,
// and an empty xattr is a success with 0.
int get_xattr(int fd, const char* name, std::string& value)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    char buffer[512];
    const ssize_t length = ::fgetxattr(fd, name, buffer, sizeof buffer);
    if (length < 0)
        return fail();
    value.assign(buffer, static_cast<std::size_t>(length));
    return static_cast<int>(length);
}

int set_xattr(int fd, const char* name, std::string_view value)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    // Flags of 0 create the xattr or replace its value, so callers need not know whether it
    // exists.
    return ::fsetxattr(fd, name, value.data(), value.size(), 0) != 0 ? fail() : 0;
}

// Removing a name that is not there gives -ENODATA, which callers may take for success.
int remove_xattr(int fd, const char* name)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    return ::fremovexattr(fd, name) != 0 ? fail() : 0;
}

// The l variant reads a final symlink's own xattrs. Otherwise it keeps the same limits as the call
// on a descriptor.
int get_xattr(const std::string& path, const char* name, std::string& value)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    char buffer[512];
    const ssize_t length = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (length < 0)
        return fail();
    value.assign(buffer, static_cast<std::size_t>(length));
    return static_cast<int>(length);
}

namespace {

#if defined(SYS_listxattrat)
constexpr long kListXattrAt = SYS_listxattrat;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__aarch64__)
constexpr long kListXattrAt = 465;  // Linux 6.13; not yet in the C library's headers
#else
// No known number on this machine: g_no_listxattrat then starts as true and the call is never
// tried.
constexpr long kListXattrAt = -1;
#endif
std::atomic<bool> g_no_listxattrat{kListXattrAt < 0};

// llistxattr, or with dir the same by name in it. -1 with errno as they give.
ssize_t list_names(const Directory* dir, const std::string& name, const std::string& path, char* buffer,
                   std::size_t size)
{
    if (dir && !g_no_listxattrat.load(std::memory_order_relaxed)) {
        const long length = ::syscall(kListXattrAt, dir->fd, name.c_str(), AT_SYMLINK_NOFOLLOW, buffer, size);
        // An older kernel, or a sandbox that refuses calls it does not know.
        if (length >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<ssize_t>(length);
        // Remembered for the whole process, so the failed attempt is paid for about once. This
        // call goes on by path, and the caller does not notice.
        g_no_listxattrat = true;
    }
    return ::llistxattr(path.c_str(), buffer, size);
}

// dir null means by path. Otherwise name is looked up in dir, while path must lead to the same
// object, as list_names may fall back to it.
int list_names(const Directory* dir, const std::string& name, const std::string& path, std::string& names)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    char buffer[1024];
    ssize_t length = list_names(dir, name, path, buffer, sizeof buffer);
    if (length >= 0) {
        names.assign(buffer, static_cast<std::size_t>(length));
        return static_cast<int>(length);
    }
    // More names than the buffer holds: ask for the size, and again if they
    // grew meanwhile.
    for (int attempt = 0; attempt < 4 && errno == ERANGE; ++attempt) {
        // A null buffer of size 0 returns the length needed without copying anything.
        const ssize_t size = list_names(dir, name, path, nullptr, 0);
        if (size < 0)
            return fail();
        names.resize(static_cast<std::size_t>(size));
        length = list_names(dir, name, path, names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return static_cast<int>(length);
        }
    }
    return fail();
}

}  // namespace

int list_xattrs(const std::string& path, std::string& names) { return list_names(nullptr, {}, path, names); }

int list_xattrs_at(const Directory& dir, const std::string& name, const std::string& path, std::string& names)
{
    // A directory that is not open has no descriptor to start from, so the path alone is used.
    return list_names(dir.is_open() ? &dir : nullptr, name, path, names);
}

int set_xattr(const std::string& path, const char* name, std::string_view value)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) != 0 ? fail() : 0;
}

int remove_xattr(const std::string& path, const char* name)
{
    if (g_xattr_unsupported)
        return -ENOTSUP;
    return ::lremovexattr(path.c_str(), name) != 0 ? fail() : 0;
}

void set_xattr_unsupported(bool on) { g_xattr_unsupported = on; }

void set_directory_notes_unavailable(bool on) { g_notes_unavailable = on; }

namespace {

// The notes' queue: -1 before the first use, -2 when it cannot be had. A
// child process must not share its parent's queue, whose notes either side
// would take from the other: it opens its own, and says that notes were lost.
std::atomic<int> g_notes{-1};
// Set in a child after a fork and taken once by take_directory_changes, which turns it into an
// Overflow.
std::atomic<bool> g_notes_renewed{false};

// Runs in the child just after fork, when only async-signal-safe work is allowed, so it exchanges
// atomics and closes a descriptor. Closing affects the child's copy alone. With g_notes at -1 the
// next use opens a new queue, and the parent's watch numbers mean nothing in it.
void after_fork_in_child()
{
    const int inherited = g_notes.exchange(-1);
    if (inherited >= 0)
        ::close(inherited);
    g_notes_renewed = true;
}

// Opens the queue at the first call and then returns the same one; a failure is kept as -2 and not
// tried again. The fork handler is registered before the queue exists, so no queue can be
// inherited without it.
int notes_queue()
{
    const int known = g_notes.load();
    if (known != -1)
        return known;
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, after_fork_in_child); });
    const int made = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int expected = -1;
    // Two threads may both find -1 and open a queue. The exchange lets one win; the other closes
    // its own and returns the winner's value, which the failed exchange has put into expected.
    if (!g_notes.compare_exchange_strong(expected, made >= 0 ? made : -2)) {
        if (made >= 0)
            ::close(made);  // another thread was first
        return expected;
    }
    return made >= 0 ? made : -2;
}

}  // namespace

int watch_directory(const Directory& dir)
{
    const int queue = g_notes_unavailable ? -2 : notes_queue();
    // Callers get the same answer whether the queue cannot be had or notes are switched off.
    if (queue < 0)
        return -ENOSYS;
    // Through the descriptor's own name in /proc: the watch is on the very
    // directory that was opened, even if its path has changed meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(dir.fd);
    // The number identifies the directory in later notes. Watching one that is already watched
    // gives the same number again, so two users of a directory share one watch.
    const int watch = ::inotify_add_watch(queue, self.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                              IN_ONLYDIR);
    return watch < 0 ? fail() : watch;
}

// The kernel answers a removal with IN_IGNORED, so a Gone for this number may still arrive
// afterwards. Errors are ignored, as the watch may have ended with its directory.
void unwatch_directory(int watch)
{
    const int queue = notes_queue();
    if (queue >= 0 && watch >= 0)
        ::inotify_rm_watch(queue, watch);
}

// Appends to out without clearing it and never waits: 0 means that the queue has been emptied. An
// Overflow says that notes were lost, so what was known of all watched directories has to be read
// again.
int take_directory_changes(std::vector<DirectoryChange>& out)
{
    const int queue = notes_queue();
    // Comes before the queue test, so a forked child learns of the loss even if it could not open
    // a queue of its own.
    if (g_notes_renewed.exchange(false))
        out.push_back(DirectoryChange{DirectoryChange::Kind::Overflow, -1, {}});
    if (queue < 0)
        return -ENOSYS;
    // The kernel lays event structures into the buffer, so it needs their alignment to be read
    // through the pointer below.
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(queue, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN is an empty non-blocking queue and thus the normal end.
            return errno == EAGAIN ? 0 : fail();
        }
        if (got == 0)
            return 0;
        // Room left for the longest note: the queue was empty when read.
        const bool drained = static_cast<std::size_t>(got) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            DirectoryChange change;
            change.watch = event->wd;
            if (event->mask & IN_Q_OVERFLOW) {
                change.kind = DirectoryChange::Kind::Overflow;
                // An overflow belongs to no single directory.
                change.watch = -1;
            } else if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                change.kind = DirectoryChange::Kind::Gone;
            } else {
                // A rename arrives as two notes, Removed for the old name and Added for the new
                // one, each for the directory concerned.
                change.kind = event->mask & (IN_CREATE | IN_MOVED_TO) ? DirectoryChange::Kind::Added
                                                                     : DirectoryChange::Kind::Removed;
                // The name is padded with zeros up to event->len, so strnlen finds its true end
                // without reading beyond the record.
                change.name.assign(event->name, strnlen(event->name, event->len));
            }
            out.push_back(std::move(change));
            // len includes the padding, so this leads exactly to the next event.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // The longest note takes 16 + 255 + 1 = 272 bytes, so a read of up to 16112 of the 16384
        // shows that nothing was left waiting. It saves a further read that would only return
        // EAGAIN.
        if (drained)
            return 0;
    }
}

// Tells whether notes may be relied on instead of reading a directory again. On a network file
// system another machine can change a directory without a note here, so a type not in the list
// gives false, and so does a failed query.
bool changes_all_noted(const Directory& dir)
{
    struct ::statfs st {};
    if (::fstatfs(dir.fd, &st) != 0)
        return false;
    // File systems whose every change passes through this kernel.
    static constexpr unsigned long kLocal[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0xF2F52010,  // f2fs
        0x4D44,      // msdos, vfat
        0x2011BAB0,  // exfat
        0x7366746E,  // ntfs3
        0x2FC12FC1,  // zfs
        0xCA451A4E,  // bcachefs
        0x3153464A,  // jfs
        0x52654973,  // reiserfs
    };
    // f_type is signed on some machines; the cast gives it the type of the table for the
    // comparison.
    const auto type = static_cast<unsigned long>(st.f_type);
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

std::string home_directory()
{
    // An empty HOME counts as unset. The user database is asked next, and "/" is the last resort,
    // so the result is never an empty string from a missing variable.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string program_directory()
{
    std::string exe;
    if (readlink("/proc/self/exe", exe) != 0)
        return {};
    const auto slash = exe.rfind('/');
    // "/opt/tools/bin/prog" gives "/opt/tools/bin". A program directly in the root has its slash
    // at 0, where substr would give an empty text, so "/" is returned instead. Empty is left to
    // mean failure.
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// limit is the largest size accepted in bytes. After an error text may hold a part of the file, so
// it is of use only when the result is 0.
int read_text_file(const std::string& path, std::string& text, std::size_t limit)
{
    // Settings files may well be symlinks into a dotfiles folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    text.clear();
    std::uint8_t buffer[4096];
    for (;;) {
        const std::int64_t got = read(fd, buffer);
        if (got < 0) {
            close(fd);
            return static_cast<int>(got);
        }
        if (got == 0)
            break;
        // Tested before appending, so text never grows beyond limit; a file of exactly limit bytes
        // still passes.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            close(fd);
            return -EFBIG;
        }
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    return close(fd);
}

// Built on lstat, so a symlink that leads nowhere counts as existing: its name is taken. Any
// error, also a lack of permission on a parent, gives false.
bool path_exists(const std::string& path)
{
    Stat st;
    return lstat(path, st) == 0;
}

}  // namespace dos::posix
