// The tape catalog directory and its files.
#include "tape/tape_catalog.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/streamer_settings.h"
#include "platform/dos/date_stamp.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"

namespace tape {

namespace {

// Keeps what is known about each tape as files on disk, in one directory per tape named from its
// date and id. GetTapeIndexDir finds that directory, file_in_tape_directory adds the file name,
// and the Index and tape list files are written through write_replacing. Reading an Index goes the
// other way: the tape's identity and the set count are checked against the file before
// DecodeTapeIndex builds the catalog. Failures are handed to the caller as DOS error codes taken
// from IoErr, with a fallback when it holds none.
constexpr exec::UBYTE kDirectoryFormats[7] = {dos::FORMAT_USA, dos::FORMAT_DOS, dos::FORMAT_INT, dos::FORMAT_USA,
                                              dos::FORMAT_CDN, dos::FORMAT_DEF, dos::FORMAT_USA};
constexpr const char* kDataVolume = "PROGDATA:";
constexpr const char* kNewFileSuffix = ".new";

using Path = std::array<char, kTapeIndexPathSize + 1>;

// The catalog root: the catalog path as last applied, in the data folder when it names no volume.
bool catalog_root(std::array<char, kTapeIndexPathSize>& path)
{
    const char* configured = core::TapeCatalogPath.data();
    const std::size_t length = strnlen(configured, core::TapeCatalogPath.size());
    std::string root(configured, length);
    // A path without a volume is taken as relative to the data folder: Catalog becomes
    // PROGDATA:Catalog. A path with a colon is used as it stands.
    if (root.find(':') == std::string::npos)
        root = kDataVolume + root;
    if (root.size() + 1 > path.size()) {
        dos::SetIoErr(dos::ERROR_LINE_TOO_LONG);
        return false;
    }
    std::memcpy(path.data(), root.c_str(), root.size() + 1);
    return true;
}

// Locks the directory, making it when it is missing; 0 with IoErr.
BPTR lock_or_create(const char* path)
{
    if (BPTR lock = dos::Lock(path, dos::SHARED_LOCK))
        return lock;
    // Only a missing object leads to creating it. After another error, such as a volume that
    // cannot be reached, the code in IoErr is left for the caller.
    if (dos::IoErr() != dos::ERROR_OBJECT_NOT_FOUND)
        return 0;
    BPTR created = dos::CreateDir(path);
    if (!created)
        return 0;
    dos::UnLock(created);
    return dos::Lock(path, dos::SHARED_LOCK);
}

bool ensure_directory(const char* path)
{
    const BPTR lock = lock_or_create(path);
    dos::UnLock(lock);
    return lock != 0;
}

// The name of a file in the tape's directory (made when asked and missing).
bool file_in_tape_directory(const TapeHeader& header, const std::string& name, bool create, Path& full)
{
    std::array<char, kTapeIndexPathSize> directory{};
    // The tape's own directory is made only when create is set, so a lookup for reading does not
    // leave an empty one behind.
    if (!GetTapeIndexDir(directory, header) || (create && !ensure_directory(directory.data())))
        return false;
    std::memcpy(full.data(), directory.data(), directory.size());
    full.back() = '\0';
    return dos::AddPart(full.data(), name.c_str(), full.size()) != 0;
}

LONG error_or(LONG fallback)
{
    // Has to run straight after the failing call, before another DOS call changes IoErr. The
    // fallback keeps a failure that set no code from looking like success, since 0 means no error
    // to the callers.
    const LONG error = dos::IoErr();
    return error != 0 ? error : fallback;
}

// Writes the bytes as the file `full`: first as a new file beside it, then in its place.
bool write_replacing(const Path& full, std::span<const UBYTE> bytes, LONG* ioErr)
{
    const std::string temporary = std::string(full.data()) + kNewFileSuffix;
    const BPTR file = dos::Open(temporary.c_str(), dos::MODE_NEWFILE);
    if (!file) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return false;
    }
    const auto length = static_cast<LONG>(bytes.size());
    // A short write counts as a failure, and the data are committed before the new file may take
    // the old one's place. Until replace_file runs, the existing file is untouched.
    bool ok = dos::Write(file, bytes.data(), length) == length && dos::commit_file(file) != 0;
    LONG error = ok ? 0 : error_or(dos::ERROR_DISK_FULL);
    // The file is closed in either case, but a failing close sets the error only when nothing
    // failed before, so the first cause is the one reported.
    if (dos::Close(file) == 0 && ok) {
        ok = false;
        error = error_or(dos::ERROR_DISK_FULL);
    }
    if (ok && dos::replace_file(temporary.c_str(), full.data()) == 0) {
        ok = false;
        error = error_or(dos::ERROR_OBJECT_IN_USE);
    }
    if (!ok) {
        dos::DeleteFile(temporary.c_str());
        *ioErr = error;
        return false;
    }
    *ioErr = 0;
    return true;
}

std::array<UBYTE, kTapeIdentitySize> identity_of(const TapeHeader& header)
{
    // The identity is the leading part of the encoded header, so it can be compared byte for byte
    // with the start of an Index file. Header fields encoded after it may differ without making it
    // another tape.
    std::array<UBYTE, kTapeHeaderSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeTapeHeader(out, header);
    std::array<UBYTE, kTapeIdentitySize> identity{};
    std::copy_n(bytes.begin(), kTapeIdentitySize, identity.begin());
    return identity;
}

}  // namespace

std::vector<UBYTE> EncodeTapeIndex(const TapeCatalog& catalog)
{
    const std::size_t n = catalog.entries.size();
    // The minimum size already has room for one entry, so 0 and 1 sets give the same length and 3
    // sets add two entries. With no sets that room stays zero.
    std::vector<UBYTE> bytes(kIndexFileMinSize + (n > 1 ? (n - 1) * kTapeSetHeaderSize : 0), 0);
    exec::BeWriter out(bytes);
    EncodeTapeHeader(out, catalog.header);
    out.put_u32(static_cast<ULONG>(n));
    for (const TapeSetHeader& entry : catalog.entries)
        EncodeTapeSetHeader(out, entry);
    return bytes;
}

TapeIndexError DecodeTapeIndex(std::span<const UBYTE> bytes, TapeCatalog* catalog)
{
    if (bytes.size() < kIndexFileMinSize)
        return TapeIndexError::Truncated;
    exec::BeReader in(bytes);
    TapeCatalog decoded;
    if (DecodeTapeHeader(in, &decoded.header) != TapeHeaderError::None)
        return TapeIndexError::HeaderWrong;
    const ULONG count = in.get_u32();
    if (count > kMaxCatalogSets)
        return TapeIndexError::CountInsane;
    // Computed in 64 bits and checked before the entries are allocated. Bytes beyond the needed
    // size are accepted and ignored.
    const std::uint64_t needed = kIndexFileMinSize + (count > 1 ? std::uint64_t{count - 1} * kTapeSetHeaderSize : 0);
    if (needed > bytes.size())
        return TapeIndexError::Truncated;
    decoded.entries.resize(count);
    for (TapeSetHeader& entry : decoded.entries)
        if (DecodeTapeSetHeader(in, &entry) != TapeSetHeaderError::None)
            return TapeIndexError::EntryWrong;
    *catalog = std::move(decoded);
    return TapeIndexError::None;
}

BOOL GetTapeIndexDir(std::array<char, kTapeIndexPathSize>& path, const TapeHeader& header)
{
    std::array<char, kTapeIndexPathSize> root{};
    if (!catalog_root(root) || !ensure_directory(root.data()))
        return 0;
    // The first format whose directory exists wins. When none exists the loop ends with the path
    // of the last format and still returns 1, so the last table entry decides the name of a new
    // directory; reordering the table changes those names.
    for (std::size_t i = 0; i < std::size(kDirectoryFormats); ++i) {
        char date[64] = {};
        dos::DateTime datetime;
        datetime.dat_Stamp = header.date;
        datetime.dat_Format = kDirectoryFormats[i];
        datetime.dat_StrDate = date;
        char name[96];
        if (dos::DateToStr(&datetime))
            std::snprintf(name, sizeof name, "%s-%x", date, static_cast<unsigned>(header.tapeId));
        else
            std::snprintf(name, sizeof name, "<INVALID>-%x", static_cast<unsigned>(header.tapeId));
        path = root;
        // A name that does not fit must not leave the files in the catalog root.
        if (!dos::AddPart(path.data(), name, path.size()))
            return 0;
        if (BPTR lock = dos::Lock(path.data(), dos::SHARED_LOCK)) {
            dos::UnLock(lock);
            return 1;
        }
    }
    return 1;
}

BOOL WriteTapeIndexFile(const TapeCatalog& catalog, LONG* ioErr)
{
    Path full{};
    if (!file_in_tape_directory(catalog.header, "Index", true, full)) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    return write_replacing(full, EncodeTapeIndex(catalog), ioErr) ? 1 : 0;
}

BOOL WriteTapeListFile(const TapeHeader& firstTape, const TapeList& list, LONG setNumber, LONG* ioErr)
{
    char name[32];
    std::snprintf(name, sizeof name, "%03d.Tapes", static_cast<int>(setNumber));
    Path full{};
    if (!file_in_tape_directory(firstTape, name, true, full)) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    std::vector<UBYTE> bytes(kTapeListHeadSize + kTapeListEntrySize * list.tapes.size());
    exec::BeWriter out(bytes);
    EncodeTapeList(out, list);
    return write_replacing(full, bytes, ioErr) ? 1 : 0;
}

// Reads in two steps: the minimum size, which holds the identity and the count, then the remaining
// entries. A null result with *ioErr 0 means the Index belongs to another tape; other failures
// give an error code.
std::unique_ptr<TapeCatalog> ReadTapeIndexFile(const TapeHeader& header, LONG* ioErr)
{
    *ioErr = 0;
    Path full{};
    if (!file_in_tape_directory(header, "Index", false, full)) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return nullptr;
    }
    const BPTR file = dos::Open(full.data(), dos::MODE_OLDFILE);
    if (!file) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return nullptr;
    }
    // The argument is worked out before the call, so an error taken from IoErr is that of the
    // failed step and not of this Close.
    const auto fail = [&](LONG error) -> std::unique_ptr<TapeCatalog> {
        dos::Close(file);
        *ioErr = error;
        return nullptr;
    };
    dos::FileInfoBlock fib;
    if (!dos::ExamineFH(file, &fib))
        return fail(error_or(dos::ERROR_OBJECT_WRONG_TYPE));
    const std::uint64_t size = fib.fib_Size64 > 0 ? static_cast<std::uint64_t>(fib.fib_Size64) : 0;
    std::vector<UBYTE> bytes(kIndexFileMinSize);
    if (dos::Read(file, bytes.data(), static_cast<LONG>(bytes.size())) != static_cast<LONG>(bytes.size()))
        return fail(error_or(dos::ERROR_OBJECT_WRONG_TYPE));
    const auto identity = identity_of(header);
    if (!std::equal(identity.begin(), identity.end(), bytes.begin()))
        return fail(0);  // the Index of another tape
    exec::BeReader head(bytes);
    head.seek(kCatalogCountOffset);
    const ULONG count = head.get_u32();
    // The count must fit the file before anything is made for it.
    const std::uint64_t needed = kIndexFileMinSize + (count > 1 ? std::uint64_t{count - 1} * kTapeSetHeaderSize : 0);
    if (count > kMaxCatalogSets || needed > size)
        return fail(dos::ERROR_OBJECT_WRONG_TYPE);
    bytes.resize(static_cast<std::size_t>(needed));
    // The first entry came with the minimum read: a count of 3 leaves two entries to read, a count
    // of 0 or 1 nothing.
    const auto rest = static_cast<LONG>(needed - kIndexFileMinSize);
    if (rest > 0 && dos::Read(file, bytes.data() + kIndexFileMinSize, rest) != rest)
        return fail(error_or(dos::ERROR_OBJECT_WRONG_TYPE));
    auto catalog = std::make_unique<TapeCatalog>();
    if (DecodeTapeIndex(bytes, catalog.get()) != TapeIndexError::None)
        return fail(dos::ERROR_OBJECT_WRONG_TYPE);
    catalog->header = header;  // the settings recorded on the tape itself
    // From here the file is closed, so this exit must not go through fail(), which would close it
    // again.
    if (dos::Close(file) == 0) {
        *ioErr = error_or(dos::ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    return catalog;
}

BPTR OpenTapeFilelistFile(const TapeHeader& firstTape, LONG setNumber, LONG mode, LONG* ioErr)
{
    char name[32];
    std::snprintf(name, sizeof name, "%03d.Filelist", static_cast<int>(setNumber));
    Path full{};
    // The open mode also decides about the directory: only MODE_NEWFILE makes a missing one. The
    // returned handle belongs to the caller, who has to close it.
    if (!file_in_tape_directory(firstTape, name, mode == dos::MODE_NEWFILE, full)) {
        *ioErr = error_or(dos::ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    const BPTR file = dos::Open(full.data(), mode);
    *ioErr = file ? 0 : error_or(dos::ERROR_OBJECT_NOT_FOUND);
    return file;
}

}  // namespace tape
