// Files: a handle table of host descriptors with one buffer each, shared by
// the buffered calls and settled before every plain one.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/names.h"

namespace dos {

namespace {

constexpr std::size_t kBufferSize = 4096;

enum class BufferState { Empty, Reading, Writing };

struct FileRecord {
    int fd = -1;
    Place place;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    LONG claim = SHARED_LOCK;
    bool can_write = false;   // writes are allowed; the descriptor may still be read-only
    bool write_open = false;  // the descriptor itself has write access
    bool bare = false;  // made by this opening, no xattr set through it (OpenFile::bare)

    std::mutex lock;  // one handle may be shared by tasks that take turns
    std::vector<std::uint8_t> buffer;
    std::size_t position = 0;  // next byte of buffer to read
    std::size_t fill = 0;      // bytes in buffer
    BufferState state = BufferState::Empty;
};

HandleTable<FileRecord> g_files;

std::shared_ptr<FileRecord> find_file(BPTR file) { return g_files.find(file, kFileTag); }

LONG write_out(FileRecord& file)
{
    if (file.state != BufferState::Writing || file.fill == 0) {
        file.state = BufferState::Empty;
        file.fill = file.position = 0;
        return 0;
    }
    const std::int64_t put = posix::write(file.fd, std::span<const std::uint8_t>(file.buffer.data(), file.fill));
    file.state = BufferState::Empty;
    file.fill = file.position = 0;
    return put < 0 ? error_from_errno(static_cast<int>(-put)) : 0;
}

// Gives the host position back to where the caller's reading has got to.
LONG settle(FileRecord& file)
{
    if (file.state == BufferState::Writing)
        return write_out(file);
    if (file.state == BufferState::Reading && file.position < file.fill) {
        const std::int64_t back = static_cast<std::int64_t>(file.fill - file.position);
        if (const std::int64_t at = posix::seek(file.fd, -back, SEEK_CUR); at < 0)
            return error_from_errno(static_cast<int>(-at));
    }
    file.state = BufferState::Empty;
    file.fill = file.position = 0;
    return 0;
}

// -1 with IoErr on error, 0 at the end, else bytes now buffered for reading.
std::int64_t refill(FileRecord& file)
{
    if (file.state == BufferState::Reading && file.position < file.fill)
        return static_cast<std::int64_t>(file.fill - file.position);
    if (const LONG error = settle(file); error != 0) {
        SetIoErr(error);
        return -1;
    }
    if (file.buffer.size() < kBufferSize)
        file.buffer.resize(kBufferSize);
    const std::int64_t got = posix::read(file.fd, file.buffer);
    if (got < 0) {
        SetIoErr(error_from_errno(static_cast<int>(-got)));
        return -1;
    }
    file.fill = static_cast<std::size_t>(got);
    file.position = 0;
    file.state = got > 0 ? BufferState::Reading : BufferState::Empty;
    return got;
}

// A file opened with MODE_OLDFILE is opened for reading alone, so that a
// backup never tells other programs it wrote to their files (an inotify
// IN_CLOSE_WRITE, a changed-file scan); it gains write access here, at the
// first write or size change. 0, or what stops the write.
LONG gain_write_access(FileRecord& file)
{
    if (!file.can_write)
        return ERROR_WRITE_PROTECTED;
    if (file.write_open)
        return 0;
    const int error = posix::reopen_for_writing(file.fd, file.place.host());
    if (error == -ETXTBSY || error == -EACCES || error == -EROFS || error == -EPERM) {
        // A program that runs, a file the host will not let us write, a file
        // system mounted read-only: still readable, and its writes fail.
        file.can_write = false;
        return ERROR_WRITE_PROTECTED;
    }
    if (error == -ESTALE)
        return ERROR_OBJECT_NOT_FOUND;
    if (error != 0)
        return error_from_errno(-error);
    file.write_open = true;
    return 0;
}

LONG buffered_write(FileRecord& file, const std::uint8_t* data, std::size_t length)
{
    if (const LONG error = gain_write_access(file); error != 0)
        return error;
    if (file.state == BufferState::Reading)
        if (const LONG error = settle(file); error != 0)
            return error;
    if (file.buffer.size() < kBufferSize)
        file.buffer.resize(kBufferSize);
    file.state = BufferState::Writing;
    while (length > 0) {
        const std::size_t room = file.buffer.size() - file.fill;
        const std::size_t chunk = std::min(room, length);
        std::memcpy(file.buffer.data() + file.fill, data, chunk);
        file.fill += chunk;
        data += chunk;
        length -= chunk;
        if (file.fill == file.buffer.size()) {
            if (const LONG error = write_out(file); error != 0)
                return error;
            file.state = BufferState::Writing;
        }
    }
    return 0;
}

bool owner_allows(const posix::Stat& st, unsigned bit) { return (st.mode & bit) != 0; }


// The handle of a file just opened, with the claim it holds on its object.
BPTR add_file_record(int fd, const Place& place, const posix::Stat& st, LONG claim, bool can_write,
                    bool write_open)
{
    auto record = std::make_shared<FileRecord>();
    record->fd = fd;
    record->place = place;
    record->dev = st.dev;
    record->ino = st.ino;
    record->claim = claim;
    record->can_write = can_write;
    record->write_open = write_open;
    return g_files.add(std::move(record), kFileTag);
}

// read_only: MODE_OLDFILE for reading alone, whatever the file allows. With
// in, the file is opened as the entry `leaf` of that open directory.
BPTR open_existing(const Resolution& found, LONG mode, bool read_only = false, const posix::Directory* in = nullptr,
                   const std::string* leaf = nullptr)
{
    const posix::Stat& st = found.st;
    if (st.is_dir() || !st.is_file()) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    const bool volume_writable = !found.place.volume->dol_Host->read_only;
    if (mode == MODE_NEWFILE && !volume_writable) {
        SetIoErr(ERROR_DISK_WRITE_PROTECTED);
        return 0;
    }
    // The owner's bits are AmigaDOS's R and W, and hold for root too.
    if (mode == MODE_OLDFILE && !owner_allows(st, 0400)) {
        SetIoErr(ERROR_READ_PROTECTED);
        return 0;
    }
    if (mode != MODE_OLDFILE && !owner_allows(st, 0200)) {
        SetIoErr(ERROR_WRITE_PROTECTED);
        return 0;
    }
    const bool can_write = !read_only && volume_writable && owner_allows(st, 0200);
    const LONG claim = mode == MODE_NEWFILE ? EXCLUSIVE_LOCK : SHARED_LOCK;
    if (!claim_object(st.dev, st.ino, claim)) {
        SetIoErr(ERROR_OBJECT_IN_USE);
        return 0;
    }
    // MODE_OLDFILE reads first and gains write access at its first write.
    const bool write_open = can_write && mode != MODE_OLDFILE;
    int flags = write_open ? O_RDWR : O_RDONLY;
    if (mode == MODE_NEWFILE)
        flags |= O_TRUNC;
    int fd = 0;
    if (in && leaf)
        fd = posix::open_file_at(*in, *leaf, flags);
    else if (found.in)
        fd = posix::open_file_in(found.in->held, found.place.parts.back(), flags, 0);
    else
        fd = posix::open_file(found.place.host(), flags, 0);
    if (fd < 0) {
        release_object(st.dev, st.ino, claim);
        SetIoErr(error_from_errno(-fd));
        return 0;
    }
    return add_file_record(fd, found.place, st, claim, can_write, write_open);
}

BPTR create_file(const Resolution& found, LONG mode)
{
    if (found.place.volume->dol_Host->read_only) {
        SetIoErr(ERROR_DISK_WRITE_PROTECTED);
        return 0;
    }
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL;
    const int fd = found.in ? posix::open_file_in(found.in->held, found.place.parts.back(), kFlags, 0666)
                            : posix::open_file(found.place.host(), kFlags, 0666);
    if (fd < 0) {
        SetIoErr(error_from_errno(-fd));
        return 0;
    }
    posix::Stat st;
    posix::fstat(fd, st);
    const LONG claim = mode == MODE_NEWFILE ? EXCLUSIVE_LOCK : SHARED_LOCK;
    if (!claim_object(st.dev, st.ino, claim)) {
        posix::close(fd);
        SetIoErr(ERROR_OBJECT_IN_USE);
        return 0;
    }
    const BPTR handle = add_file_record(fd, found.place, st, claim, true, true);
    if (const auto record = handle ? find_file(handle) : nullptr)
        record->bare = true;  // O_EXCL: a new inode, with no xattrs of ours
    return handle;
}

// The directory of the last file a task opened with MODE_OLDFILE by an
// absolute name on a volume, held open: the next file of the same directory
// (a backup opens them one after the other) is looked up and opened in it,
// a stat of the directory (still the one its path names?), an lstat and an
// open instead of a walk of the whole path from the volume's root. A name it
// cannot answer exactly as the walk would (another spelling, a link,
// anything not a plain file, any error) takes the walk.
struct OpenCursor {
    std::string key;          // the name up to its last '/' or ':', as asked
    DosList* volume = nullptr;
    std::string root;         // the volume's root when the cursor was set
    Place parent;
    std::string parentHost;   // parent.host()
    std::uint64_t dev = 0;    // of the directory held open
    std::uint64_t ino = 0;
    posix::Directory directory;
    bool wanted = false;      // the task asked for it (use_open_cursor)
};

thread_local OpenCursor t_cursor;

// "Volume:dir/.../leaf" on a listed volume, without '/' steps up: the part
// before the leaf, the leaf and the volume; false for any other name.
bool split_plain_name(std::string_view name, std::string_view& key, std::string_view& leaf, DosList*& volume)
{
    const std::size_t colon = name.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    const std::string_view rest = name.substr(colon + 1);
    if (rest.empty() || rest.front() == '/' || rest.back() == '/' || rest.find("//") != std::string_view::npos ||
        rest.find(':') != std::string_view::npos)
        return false;
    const std::size_t slash = name.rfind('/');
    const std::size_t cut = slash == std::string_view::npos ? colon : slash;
    key = name.substr(0, cut + 1);
    leaf = name.substr(cut + 1);
    for (std::string_view part = rest; !part.empty();) {
        const std::size_t end = std::min(part.find('/'), part.size());
        if (part.substr(0, end) == "." || part.substr(0, end) == "..")
            return false;
        part.remove_prefix(std::min(end + 1, part.size()));
    }
    volume = find_entry(name.substr(0, colon));
    return volume && volume->dol_Type == DLT_VOLUME;
}

// The leaf of name when the cursor holds its directory, still the one its
// path names; false when the walk must answer.
bool cursor_leaf(std::string_view name, std::string& entry)
{
    std::string_view key, leaf;
    DosList* volume = nullptr;
    OpenCursor& cursor = t_cursor;
    if (!cursor.directory.is_open() || !split_plain_name(name, key, leaf, volume) || key != cursor.key ||
        volume != cursor.volume || volume->dol_Host->root != cursor.root)
        return false;
    posix::Stat there;
    if (posix::stat(cursor.parentHost, there) != 0 || there.dev != cursor.dev || there.ino != cursor.ino)
        return false;
    entry = leaf;
    return true;
}

BPTR open_through_cursor(std::string_view name)
{
    OpenCursor& cursor = t_cursor;
    std::string entry;
    if (!cursor_leaf(name, entry))
        return 0;
    Resolution found;
    if (posix::lstat_at(cursor.directory, entry, found.st) != 0 || !found.st.is_file())
        return 0;
    found.exists = true;
    found.place = cursor.parent;
    found.place.parts.push_back(entry);
    const LONG before = IoErr();
    if (const BPTR opened = open_existing(found, MODE_OLDFILE, false, &cursor.directory, &entry))
        return opened;
    SetIoErr(before);  // the walk answers it
    return 0;
}

// After a walk opened a file: its directory becomes the cursor.
void set_cursor(std::string_view name, const Resolution& found)
{
    std::string_view key, leaf;
    DosList* volume = nullptr;
    OpenCursor& cursor = t_cursor;
    if (!cursor.wanted || !split_plain_name(name, key, leaf, volume) || found.place.volume != volume ||
        found.place.parts.empty())
        return;
    if (cursor.directory.is_open() && key == cursor.key && volume == cursor.volume)
        return;
    cursor.directory.close();
    Place parent = found.place;
    parent.parts.pop_back();
    if (posix::open_directory(parent.host(), cursor.directory) != 0)
        return;
    // The name as asked must be the file itself in that directory: not a
    // link to it, not another spelling.
    posix::Stat st, held;
    if (posix::lstat_at(cursor.directory, std::string(leaf), st) != 0 || !st.is_file() || st.dev != found.st.dev ||
        st.ino != found.st.ino || posix::fstat(cursor.directory.fd, held) != 0) {
        cursor.directory.close();
        return;
    }
    cursor.parentHost = parent.host();
    cursor.dev = held.dev;
    cursor.ino = held.ino;
    cursor.key = std::string(key);
    cursor.volume = volume;
    cursor.root = volume->dol_Host->root;
    cursor.parent = std::move(parent);
}

}  // namespace

bool empty_file_through_cursor(CONST_STRPTR name)
{
    OpenCursor& cursor = t_cursor;
    std::string entry;
    if (!name || !cursor_leaf(name, entry))
        return false;
    posix::Stat st;
    if (posix::lstat_at(cursor.directory, entry, st) != 0 || !st.is_file() || st.size != 0 || st.nlink != 1 ||
        !owner_allows(st, 0400))
        return false;
    if (!claim_object(st.dev, st.ino, SHARED_LOCK))
        return false;
    release_object(st.dev, st.ino, SHARED_LOCK);
    return posix::access_at(cursor.directory, entry, R_OK) == 0;
}

bool host_path_as_spelt(std::string_view name, std::string& host)
{
    std::string_view key, leaf;
    DosList* volume = nullptr;
    if (!split_plain_name(name, key, leaf, volume))
        return false;
    host = volume->dol_Host->root;
    const std::string_view rest = name.substr(name.find(':') + 1);
    if (host.empty() || host.back() != '/')
        host += '/';
    host += rest;
    return true;
}

bool read_ahead_host_file(const std::string& host, std::uint64_t bytes) { return posix::read_ahead_file(host, bytes); }

void use_open_cursor(bool on)
{
    t_cursor.wanted = on;
    t_cursor.directory.close();
    t_cursor.key.clear();
    t_cursor.volume = nullptr;
}

namespace {

// MODE_NEWFILE of a single name: made in the current directory's lock, by
// its descriptor, with O_EXCL, instead of a walk of the whole path. 0 when it
// cannot (it is there, or any error), and then the walk answers, so every
// answer is the walk's.
BPTR create_in_current_dir(CONST_STRPTR name)
{
    Resolution found;
    if (!lookup_in_current_dir(name, LastName::AsSpelt, found, true))
        return 0;
    const LONG before = IoErr();
    const BPTR opened = create_file(found, MODE_NEWFILE);
    if (!opened)
        SetIoErr(before);
    return opened;
}

}  // namespace

BPTR Open(CONST_STRPTR name, LONG accessMode)
{
    if (!name) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    if (accessMode != MODE_OLDFILE && accessMode != MODE_NEWFILE && accessMode != MODE_READWRITE) {
        SetIoErr(ERROR_BAD_NUMBER);
        return 0;
    }
    if (accessMode == MODE_OLDFILE)
        if (const BPTR opened = open_through_cursor(name))
            return opened;
    // MODE_NEWFILE empties what it opens: never a file of another spelling.
    // MODE_READWRITE keeps what it finds, as MODE_OLDFILE does.
    const LastName last = accessMode == MODE_NEWFILE ? LastName::AsSpelt : LastName::AnyCase;
    if (accessMode == MODE_NEWFILE)
        if (const BPTR opened = create_in_current_dir(name))
            return opened;
    Resolution found;
    if (const LONG error = resolve(name, 0, true, found, last); error != 0) {
        SetIoErr(error);
        return 0;
    }
    if (found.exists) {
        const BPTR opened = open_existing(found, accessMode);
        if (opened && accessMode == MODE_OLDFILE && found.st.is_file())
            set_cursor(name, found);
        return opened;
    }
    if (accessMode == MODE_OLDFILE) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    return create_file(found, accessMode);
}

namespace {

// The file's fib, its attributes read through the file opened (when it was):
// no walk of the path, and no read of a name the listing lacks once the file
// system is known.
void fill_opened(const Resolution& found, BPTR opened, FileInfoBlock* fib)
{
    const std::string leaf = found.place.parts.empty() ? dos_entry_name(found.place.volume) : found.place.parts.back();
    const auto record = opened ? find_file(opened) : nullptr;
    const Attributes attributes = read_attributes(found.place.host(), found.st, known_xattr_support(found.st.dev),
                                                  nullptr, nullptr, record ? record->fd : -1);
    learn_xattr_support(found.st.dev, attributes.support);
    fill_fib(leaf, found.st, entry_type(found.place, found.st), attributes, fib);
}

}  // namespace

LONG examine_and_open(CONST_STRPTR name, FileInfoBlock* fib, BPTR* file)
{
    if (file)
        *file = 0;
    if (!name || !fib || !file)
        return fail(ERROR_OBJECT_NOT_FOUND);
    Resolution found;
    // A plain file of the current directory is looked up and opened in it;
    // anything else, or a failed opening, takes the walk.
    if (lookup_in_current_dir(name, LastName::AnyCase, found) && found.exists && found.st.is_file()) {
        const LONG before = IoErr();
        if (const BPTR opened = open_existing(found, MODE_OLDFILE, true)) {
            fill_opened(found, opened, fib);
            *file = opened;
            return DOSTRUE;
        }
        SetIoErr(before);
    }
    found = Resolution{};
    if (const LONG error = resolve(name, 0, false, found); error != 0)
        return fail(error);
    if (!found.exists)
        return fail(ERROR_OBJECT_NOT_FOUND);
    const std::string leaf = found.place.parts.empty() ? dos_entry_name(found.place.volume) : found.place.parts.back();
    if (!found.st.is_file()) {
        fill_fib(found.place, leaf, found.st, fib);
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return DOSTRUE;
    }
    // O_NOFOLLOW: should a soft link take the file's name meanwhile, the
    // opening fails rather than follow it.
    const BPTR opened = open_existing(found, MODE_OLDFILE, true);
    const LONG openError = opened ? 0 : IoErr();
    fill_opened(found, opened, fib);
    *file = opened;
    if (!opened)
        SetIoErr(openError);
    return DOSTRUE;
}

LONG Close(BPTR file)
{
    if (!file)
        return DOSTRUE;
    const auto record = g_files.remove(file, kFileTag);
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    std::lock_guard guard(record->lock);
    const LONG flushed = record->state == BufferState::Writing ? write_out(*record) : 0;
    // The claim goes while the descriptor still holds the inode (locks.cpp, UnLock).
    release_object(record->dev, record->ino, record->claim);
    const int closed = posix::close(record->fd);
    record->fd = -1;  // a call that found the record before it went fails, never reaches a new file
    if (flushed != 0)
        return fail(flushed);
    if (closed != 0)
        return fail_errno(closed);
    return DOSTRUE;
}

LONG Read(BPTR file, APTR buffer, LONG length)
{
    const auto record = find_file(file);
    if (!record || length < 0 || (!buffer && length > 0)) {
        SetIoErr(record ? ERROR_BAD_NUMBER : ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (record->fd < 0) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    if (const LONG error = settle(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    const std::int64_t got =
        posix::read(record->fd, std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length)));
    if (got < 0) {
        SetIoErr(error_from_errno(static_cast<int>(-got)));
        return -1;
    }
    return static_cast<LONG>(got);
}

LONG Write(BPTR file, const void* buffer, LONG length)
{
    const auto record = find_file(file);
    if (!record || length < 0 || (!buffer && length > 0)) {
        SetIoErr(record ? ERROR_BAD_NUMBER : ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (record->fd < 0) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    if (const LONG error = gain_write_access(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    if (const LONG error = settle(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    const std::size_t allowed = take_volume_room(record->place.volume, static_cast<std::size_t>(length));
    const std::int64_t put = posix::write(
        record->fd, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), allowed));
    if (put < 0) {
        SetIoErr(error_from_errno(static_cast<int>(-put)));
        return -1;
    }
    if (allowed < static_cast<std::size_t>(length)) {
        SetIoErr(ERROR_DISK_FULL);  // the bytes that fitted stay written, as on a full disk
        return -1;
    }
    return static_cast<LONG>(put);
}

namespace {

// SetFileSize up to a largest size.
std::int64_t set_file_size(BPTR file, std::int64_t offset, LONG mode, std::int64_t largest)
{
    const auto record = find_file(file);
    if (!record) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (const LONG error = gain_write_access(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    if (const LONG error = settle(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    posix::Stat st;
    const std::int64_t here = posix::seek(record->fd, 0, SEEK_CUR);
    if (here < 0 || posix::fstat(record->fd, st) != 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    std::int64_t base = 0;
    if (mode == OFFSET_CURRENT)
        base = here;
    else if (mode == OFFSET_END)
        base = static_cast<std::int64_t>(st.size);
    else if (mode != OFFSET_BEGINNING) {
        SetIoErr(ERROR_BAD_NUMBER);
        return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    const std::int64_t size = base + offset;
    if (size > largest) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (const int error = posix::truncate_file(record->fd, size); error != 0) {
        SetIoErr(error_from_errno(-error));
        return -1;
    }
    // A position beyond the new end moves back to it.
    if (here > size && posix::seek(record->fd, size, SEEK_SET) < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    return size;
}

}  // namespace

LONG SetFileSize(BPTR file, LONG offset, LONG mode)
{
    return static_cast<LONG>(set_file_size(file, offset, mode, 0x7FFFFFFF));
}

std::int64_t SetFileSize64(BPTR file, std::int64_t offset, LONG mode)
{
    return set_file_size(file, offset, mode, INT64_MAX);
}

std::int64_t Seek64(BPTR file, std::int64_t position, LONG mode)
{
    const auto record = find_file(file);
    if (!record) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (const LONG error = settle(*record); error != 0) {
        SetIoErr(error);
        return -1;
    }
    const std::int64_t old = posix::seek(record->fd, 0, SEEK_CUR);
    posix::Stat st;
    if (old < 0 || posix::fstat(record->fd, st) != 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    std::int64_t base = 0;
    switch (mode) {
    case OFFSET_BEGINNING: base = 0; break;
    case OFFSET_CURRENT: base = old; break;
    case OFFSET_END: base = st.size; break;
    default: SetIoErr(ERROR_BAD_NUMBER); return -1;
    }
    if ((position > 0 && base > INT64_MAX - position) || base + position < 0 || base + position > st.size) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (posix::seek(record->fd, base + position, SEEK_SET) < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    return old;
}

LONG Seek(BPTR file, LONG position, LONG mode)
{
    const std::int64_t old = Seek64(file, position, mode);
    if (old > 0x7FFFFFFF) {
        // The move happened; only the old position cannot be told in 32 bits.
        SetIoErr(ERROR_OBJECT_TOO_LARGE);
        return -1;
    }
    return static_cast<LONG>(old);
}

LONG FRead(BPTR file, APTR block, ULONG blocklen, ULONG number)
{
    const auto record = find_file(file);
    if (!record) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    if (blocklen == 0 || number == 0)
        return 0;
    std::lock_guard guard(record->lock);
    const std::uint64_t wanted = std::uint64_t(blocklen) * number;
    auto* out = static_cast<std::uint8_t*>(block);
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::int64_t available = refill(*record);
        if (available < 0) {
            if (done < blocklen)
                return -1;
            break;  // the whole blocks read so far; IoErr says why it stopped
        }
        if (available == 0)
            break;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(available, wanted - done));
        std::memcpy(out + done, record->buffer.data() + record->position, chunk);
        record->position += chunk;
        done += chunk;
    }
    return static_cast<LONG>(done / blocklen);
}

LONG FWrite(BPTR file, const void* block, ULONG blocklen, ULONG number)
{
    const auto record = find_file(file);
    if (!record) {
        SetIoErr(ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    const auto* data = static_cast<const std::uint8_t*>(block);
    for (ULONG i = 0; i < number; ++i) {
        if (const LONG error = buffered_write(*record, data + std::size_t(i) * blocklen, blocklen); error != 0) {
            SetIoErr(error);
            return i == 0 ? -1 : static_cast<LONG>(i);
        }
    }
    return static_cast<LONG>(number);
}

STRPTR FGets(BPTR file, STRPTR buffer, ULONG len)
{
    const auto record = find_file(file);
    if (!record || !buffer || len == 0) {
        SetIoErr(record ? ERROR_BAD_NUMBER : ERROR_INVALID_LOCK);
        return nullptr;
    }
    std::lock_guard guard(record->lock);
    std::size_t done = 0;
    const std::size_t room = len - 1;
    while (done < room) {
        const std::int64_t available = refill(*record);
        if (available < 0)
            return nullptr;
        if (available == 0)
            break;
        const std::uint8_t byte = record->buffer[record->position++];
        buffer[done++] = static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    buffer[done] = '\0';
    if (done == 0) {
        SetIoErr(0);
        return nullptr;
    }
    return buffer;
}

LONG FPuts(BPTR file, CONST_STRPTR text)
{
    const auto record = find_file(file);
    if (!record || !text) {
        SetIoErr(record ? ERROR_BAD_NUMBER : ERROR_INVALID_LOCK);
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (const LONG error = buffered_write(*record, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
        error != 0) {
        SetIoErr(error);
        return -1;
    }
    return 0;
}

namespace {

// What every move of a name checks: both names resolve inside one writable
// volume, the source exists, is no volume root and is neither open nor locked.
// The new name is taken as spelt: another spelling of it is another name.
LONG resolve_move(CONST_STRPTR oldName, CONST_STRPTR newName, Resolution& from, Resolution& to)
{
    if (!oldName || !newName)
        return ERROR_OBJECT_NOT_FOUND;
    if (const LONG error = resolve(oldName, 0, false, from); error != 0)
        return error;
    if (!from.exists)
        return ERROR_OBJECT_NOT_FOUND;
    if (from.place.parts.empty())
        return ERROR_OBJECT_WRONG_TYPE;  // a volume's root has no name to change here
    if (const LONG error = resolve(newName, 0, false, to, LastName::AsSpelt); error != 0)
        return error;
    if (from.place.volume != to.place.volume)
        return ERROR_RENAME_ACROSS_DEVICES;
    if (from.place.volume->dol_Host->read_only)
        return ERROR_DISK_WRITE_PROTECTED;
    if (object_claimed(from.st.dev, from.st.ino))
        return ERROR_OBJECT_IN_USE;
    return 0;
}

// Writes out what the file's buffer holds; with to_medium also waits until
// the medium has it.
LONG settle_file(BPTR file, bool to_medium)
{
    const auto record = find_file(file);
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    std::lock_guard guard(record->lock);
    if (const LONG error = settle(*record); error != 0)
        return fail(error);
    if (to_medium)
        if (const int error = posix::sync_file(record->fd); error != 0)
            return fail_errno(error);
    return DOSTRUE;
}

}  // namespace

LONG replace_file(CONST_STRPTR oldName, CONST_STRPTR newName)
{
    Resolution from, to;
    if (const LONG error = resolve_move(oldName, newName, from, to); error != 0)
        return fail(error);
    if (!from.st.is_file())
        return fail(ERROR_OBJECT_WRONG_TYPE);
    if (to.exists) {
        if (to.place.parts.empty() || !to.st.is_file())
            return fail(ERROR_OBJECT_WRONG_TYPE);
        if (object_claimed(to.st.dev, to.st.ino))
            return fail(ERROR_OBJECT_IN_USE);
    }
    if (const int error = posix::rename_replace(from.place.host(), to.place.host()); error != 0)
        return fail_errno(error);
    return DOSTRUE;
}

LONG with_open_file(BPTR file, const std::function<LONG(const OpenFile& open)>& action)
{
    const auto record = find_file(file);
    if (!record)
        return ERROR_INVALID_LOCK;
    std::lock_guard guard(record->lock);
    if (const LONG error = settle(*record); error != 0)
        return error;
    return action(OpenFile{record->fd, &record->place, &record->bare});
}

bool is_open_file(BPTR file) { return find_file(file) != nullptr; }

LONG read_without_waiting(BPTR file, void* buffer, LONG length, bool* complete, LONG* error)
{
    *complete = true;
    *error = 0;
    const auto record = find_file(file);
    if (!record || length < 0 || (!buffer && length > 0)) {
        *error = record ? ERROR_BAD_NUMBER : ERROR_INVALID_LOCK;
        return -1;
    }
    std::lock_guard guard(record->lock);
    if (record->fd < 0) {
        *error = ERROR_INVALID_LOCK;
        return -1;
    }
    if (const LONG settled = settle(*record); settled != 0) {
        *error = settled;
        return -1;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    LONG done = 0;
    while (done < length) {
        const std::int64_t got =
            posix::read_at_hand(record->fd, std::span<std::uint8_t>(out + done, static_cast<std::size_t>(length - done)));
        if (got == 0)
            return done;  // the end
        if (got == -EAGAIN || got == -EOPNOTSUPP) {
            *complete = false;  // the rest waits for the medium
            return done;
        }
        if (got < 0) {
            if (done > 0)
                return done;  // the next read meets the error
            *error = error_from_errno(static_cast<int>(-got));
            return -1;
        }
        done += static_cast<LONG>(got);
    }
    return done;
}

LONG commit_file(BPTR file) { return settle_file(file, true); }

LONG Flush(BPTR file) { return settle_file(file, false); }

LONG ExamineFH(BPTR file, FileInfoBlock* fib)
{
    const auto record = find_file(file);
    if (!record)
        return fail(ERROR_INVALID_LOCK);
    std::lock_guard guard(record->lock);
    if (record->state == BufferState::Writing)
        if (const LONG error = write_out(*record); error != 0)
            return fail(error);
    posix::Stat st;
    if (const int error = posix::fstat(record->fd, st); error != 0)
        return fail_errno(error);
    // The attributes through the descriptor, and on a file system known to
    // keep xattrs only those its listing names: a backup examines every file.
    const Attributes attributes =
        read_attributes(record->place.host(), st, known_xattr_support(st.dev), nullptr, nullptr, record->fd);
    learn_xattr_support(st.dev, attributes.support);
    fill_fib(record->place.parts.empty() ? "" : record->place.parts.back(), st, entry_type(record->place, st),
             attributes, fib);
    return DOSTRUE;
}

LONG Rename(CONST_STRPTR oldName, CONST_STRPTR newName)
{
    Resolution from, to;
    if (const LONG error = resolve_move(oldName, newName, from, to); error != 0)
        return fail(error);
    if (to.exists) {
        const bool same_object = to.st.dev == from.st.dev && to.st.ino == from.st.ino &&
                                 to.place.host_parent() == from.place.host_parent();
        if (!same_object || to.place.parts.empty())
            return fail(ERROR_OBJECT_EXISTS);
        // Found as spelt and the same object: the name itself, or, on a host
        // that folds case, its spelling changed. Another hard link is no
        // respelling.
        const std::string& old_spelling = from.place.parts.back();
        const std::string& new_spelling = to.place.parts.back();
        if (new_spelling == old_spelling)
            return DOSTRUE;
        if (!names_equal_nocase(new_spelling, old_spelling))
            return fail(ERROR_OBJECT_EXISTS);
        if (const int error = posix::rename_replace(from.place.host(), to.place.host()); error != 0)
            return fail_errno(error);
        return DOSTRUE;
    }
    if (const int error = posix::rename_noreplace(from.place.host(), to.place.host()); error != 0)
        return fail(error == -EEXIST ? ERROR_OBJECT_EXISTS : error_from_errno(-error));
    return DOSTRUE;
}

LONG DeleteFile(CONST_STRPTR name)
{
    if (!name)
        return fail(ERROR_OBJECT_NOT_FOUND);
    Resolution found;
    if (const LONG error = resolve(name, 0, false, found); error != 0)
        return fail(error);
    if (!found.exists)
        return fail(ERROR_OBJECT_NOT_FOUND);
    if (found.place.parts.empty())
        return fail(ERROR_OBJECT_WRONG_TYPE);
    if (found.place.volume->dol_Host->read_only)
        return fail(ERROR_DISK_WRITE_PROTECTED);
    if (object_claimed(found.st.dev, found.st.ino))
        return fail(ERROR_OBJECT_IN_USE);
    const std::string host = found.place.host();
    if (!found.st.is_link() && (read_attributes(host, found.st).protection & FIBF_DELETE))
        return fail(ERROR_DELETE_PROTECTED);
    const int error = found.st.is_dir() ? posix::rmdir(host) : posix::unlink(host);
    if (error != 0)
        return fail(error == -EEXIST ? ERROR_DIRECTORY_NOT_EMPTY : error_from_errno(-error));
    return DOSTRUE;
}

BPTR CreateDir(CONST_STRPTR name)
{
    if (!name) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    Resolution found;
    if (const LONG error = resolve(name, 0, false, found, LastName::AsSpelt); error != 0) {
        SetIoErr(error);
        return 0;
    }
    if (found.exists) {
        SetIoErr(ERROR_OBJECT_EXISTS);
        return 0;
    }
    if (found.place.volume->dol_Host->read_only) {
        SetIoErr(ERROR_DISK_WRITE_PROTECTED);
        return 0;
    }
    if (const int error = posix::mkdir(found.place.host(), 0777); error != 0) {
        SetIoErr(error_from_errno(-error));
        return 0;
    }
    return lock_place(found.place, EXCLUSIVE_LOCK);
}

}  // namespace dos
