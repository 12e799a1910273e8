// The virtual tape drive: SSC commands over the objects of an image file.
// Position is a logical object index (blocks and marks both count, as READ
// POSITION counts them); the end of data is the index after the last object.
#include "platform/devices/backends/virtual_tape/virtual_tape.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

namespace devices::virtual_tape {

namespace {

using Sense = std::array<std::uint8_t, 18>;

// Sense keys and the additional sense codes the drive reports.
constexpr std::uint8_t kNoSense = 0x0, kNotReady = 0x2, kMediumError = 0x3, kIllegalRequest = 0x5,
                       kUnitAttention = 0x6, kDataProtect = 0x7, kBlankCheck = 0x8, kVolumeOverflow = 0xD;
// Each code holds the ASC in its high byte and the ASCQ in its low byte, as fixed_sense splits
// them: 0x3A00 becomes 0x3A and 0x00.
constexpr std::uint16_t kAscNone = 0x0000, kAscFilemark = 0x0001, kAscEndOfMedium = 0x0002, kAscSetmark = 0x0003,
                        kAscBeginning = 0x0004, kAscEndOfData = 0x0005, kAscInvalidOpcode = 0x2000,
                        kAscInvalidCdbField = 0x2400, kAscInvalidListField = 0x2600, kAscWriteProtected = 0x2700,
                        kAscMediumChanged = 0x2800, kAscPowerOn = 0x2900, kAscFormatCorrupted = 0x3100,
                        kAscSavingUnsupported = 0x3900, kAscNoMedium = 0x3A00, kAscWriteError = 0x0C00,
                        kAscReadError = 0x1100;
// These bits share sense byte 2 with the sense key, which keeps the low four bits.
constexpr std::uint8_t kFlagFilemark = 0x80, kFlagEom = 0x40, kFlagIli = 0x20;

// Once the log holds this many commands, further ones run but are not recorded until
// take_command_log empties it.
constexpr std::size_t kCommandLogLimit = 100000;

// The outcome of one command before execute copies it to the exchange. A check condition can carry
// a nonzero transferred count, since a read or write may stop after moving some blocks.
struct Reply {
    std::uint8_t status = kScsiStatusGood;
    Sense sense{};
    std::size_t transferred = 0;
};

Reply good(std::size_t transferred = 0)
{
    Reply r;
    r.transferred = transferred;
    return r;
}

// A check condition with fixed-format sense. info is signed because a block longer than the one
// asked for is reported as a negative difference; hosts look at it only when valid is set.
Reply check(std::uint8_t key, std::uint16_t asc, std::uint8_t flags = 0, bool valid = false, std::int32_t info = 0,
            std::size_t transferred = 0)
{
    Reply r;
    r.status = kScsiStatusCheckCondition;
    r.sense = fixed_sense(key, asc, flags, valid, info);
    r.transferred = transferred;
    return r;
}

std::uint32_t be24(std::span<const std::uint8_t> cdb, std::size_t at)
{
    return std::uint32_t{cdb[at]} << 16 | std::uint32_t{cdb[at + 1]} << 8 | cdb[at + 2];
}

// Sign-extends a 24-bit count, which SPACE uses for direction: 0x000002 stays 2, 0xFFFFFE becomes
// 16777214 - 16777216 = -2.
std::int32_t signed24(std::uint32_t v) { return (v & 0x800000) ? static_cast<std::int32_t>(v) - 0x1000000 : static_cast<std::int32_t>(v); }

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

void put32(std::uint8_t* at, std::uint32_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// The top three bits of an opcode are its command group, which fixes the CDB length: 0x08 is group
// 0 and takes 6 bytes, 0x2B is group 1 and takes 10. execute refuses shorter CDBs, so the command
// handlers index theirs without checking.
std::size_t cdb_length_of(std::uint8_t opcode)
{
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
    }
}

// Sizes with an optional K, M or G suffix.
bool parse_size(const std::string& text, std::uint64_t* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    std::uint64_t v = std::strtoull(text.c_str(), &end, 10);
    // No digit was consumed, as with "M" alone.
    if (end == text.c_str())
        return false;
    // What follows the digits must be exactly one known letter or nothing: "64M" gives 64 << 20 =
    // 67108864, while "64MB" is refused. *value is written only on success, so a caller's default
    // survives bad text.
    std::string suffix(end);
    if (suffix == "K" || suffix == "k")
        v <<= 10;
    else if (suffix == "M" || suffix == "m")
        v <<= 20;
    else if (suffix == "G" || suffix == "g")
        v <<= 30;
    else if (!suffix.empty())
        return false;
    *value = v;
    return true;
}

}  // namespace

// Builds 18 bytes of current-error sense. The information field is stored big-endian in two's
// complement, so -512 goes out as FF FF FE 00.
std::array<std::uint8_t, 18> fixed_sense(std::uint8_t key, std::uint16_t ascAscq, std::uint8_t flags, bool valid,
                                         std::int32_t information)
{
    Sense s{};
    s[0] = static_cast<std::uint8_t>(0x70 | (valid ? 0x80 : 0));
    s[2] = static_cast<std::uint8_t>((flags & 0xE0) | (key & 0x0F));
    put32(&s[3], static_cast<std::uint32_t>(information));
    // The additional length counts the bytes after this one: 18 - 8 = 10.
    s[7] = 10;
    s[12] = static_cast<std::uint8_t>(ascAscq >> 8);
    s[13] = static_cast<std::uint8_t>(ascAscq);
    return s;
}

// The drive's whole state and its command handlers. Nothing in here takes the lock; the public
// methods of VirtualTapeDrive hold it around their use of the state.
struct VirtualTapeDrive::State {
    VirtualTapeProfile profile;
    std::unique_ptr<ImageFile> image;  // the cartridge in the drive, loaded or not
    // False after an unload command although image is still held, so that a later load command can
    // bring the same cartridge back.
    bool loaded = false;
    bool fileReadOnly = false;
    bool protectTab = false;
    // Index of the next object to read, from 0 to count(). The handlers keep it in that range,
    // which lets object(pos) go unchecked after a test against count().
    std::uint32_t pos = 0;
    std::uint32_t blockLength = 0;  // 0: variable block mode
    std::uint8_t density = 0;
    std::uint8_t bufferedMode = 1;
    bool dce = false;                // page 0x0F: compression on
    std::uint8_t configByte8 = 0x40;  // page 0x10 byte 8: BIS; RSmk 0x20, RBO 0x02, REW 0x01 as selected
    std::uint8_t configByte10 = 0;    // page 0x10 byte 10: EEG 0x10, SEW 0x08 as selected
    std::uint8_t activePartition = 0;
    // Reported once: by REQUEST SENSE as data, or by failing the next command other than INQUIRY.
    std::uint16_t unitAttention = 0;  // ASC/ASCQ of a pending unit attention, 0 none
    // Filled when a NoAutosense fault holds back the sense of a failed command; dropped by the
    // next command that reaches run.
    std::optional<Sense> pendingSense;  // what REQUEST SENSE returns next
    std::vector<VirtualTapeFault> faults;
    std::vector<std::vector<std::uint8_t>> log;

    // --- helpers ---------------------------------------------------------------
    std::uint32_t count() const { return image ? static_cast<std::uint32_t>(image->scan.objects.size()) : 0; }
    // Three independent sources make the medium read-only: the tab set on the drive, a file that
    // could not be opened for writing, and the flag in the image header.
    bool protectedMedium() const
    {
        return protectTab || fileReadOnly || (image && (image->header.flags & kImageFlagWriteProtected));
    }
    bool reports_setmarks() const { return (configByte8 & 0x20) != 0; }
    // Medium bytes in front of an object, heads included and the file header left out. With a
    // single 512-byte block, used_at(0) is 0 and used_at(1) is 64 + 12 + 512 - 64 = 524. Needs an
    // image.
    std::uint64_t used_at(std::uint32_t index) const
    {
        const Scan& scan = image->scan;
        const std::uint64_t offset = index < scan.objects.size() ? scan.objects[index].offset : scan.end;
        return offset - kImageHeaderSize;
    }
    // The subtraction is unsigned, so the zone must not exceed the capacity; create_tape_image
    // clamps it for that reason.
    std::uint64_t early_warning_at() const { return image->header.capacity - image->header.earlyWarning; }
    // Strictly greater: a position exactly at the boundary gives no warning yet.
    bool in_early_warning() const { return used_at(pos) > early_warning_at(); }
    const Object& object(std::uint32_t index) const { return image->scan.objects[index]; }
    // At the end of data: a medium error where the image is damaged, else a blank check.
    Reply end_of_data(std::int32_t residue, std::size_t transferred = 0) const
    {
        // The objects end here because the scan met bad bytes, so this is unreadable medium and
        // not blank tape.
        if (image->scan.damaged)
            return check(kMediumError, kAscFormatCorrupted, 0, true, residue, transferred);
        return check(kBlankCheck, kAscEndOfData, 0, true, residue, transferred);
    }

    Reply needs_medium() const { return check(kNotReady, kAscNoMedium); }

    // --- commands --------------------------------------------------------------
    Reply inquiry(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        // The EVPD bit asks for vital product data pages, which this drive does not offer.
        if (cdb[1] & 0x01)
            return check(kIllegalRequest, kAscInvalidCdbField);
        std::uint8_t reply[96]{};
        reply[0] = profile.deviceType;
        reply[1] = 0x80;  // removable
        reply[2] = profile.ansiVersion;
        reply[3] = 0x02;
        // Additional length, counted from byte 5: 96 - 5 = 91.
        reply[4] = sizeof reply - 5;
        // Fixed-width text fields: a short value is padded with spaces, a long one is cut to the
        // width.
        const auto text = [&](std::size_t at, const std::string& value, std::size_t width) {
            for (std::size_t i = 0; i < width; ++i)
                reply[at + i] = static_cast<std::uint8_t>(i < value.size() ? value[i] : ' ');
        };
        text(8, profile.vendor, 8);
        text(16, profile.product, 16);
        text(32, profile.revision, 4);
        const std::size_t allocation = std::size_t{cdb[3]} << 8 | cdb[4];
        // A host that allows fewer bytes gets the beginning of the reply, and that is no error.
        const std::size_t n = std::min({allocation, data.size(), sizeof reply});
        std::copy_n(reply, n, data.begin());
        return good(n);
    }

    // A pending unit attention takes precedence over held sense. Reporting either clears it, and
    // with neither the answer is no sense. The command itself succeeds even when the sense it
    // returns describes an error.
    Reply request_sense(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        Sense s = fixed_sense(kNoSense, kAscNone);
        if (unitAttention) {
            s = fixed_sense(kUnitAttention, unitAttention);
            unitAttention = 0;
        } else if (pendingSense) {
            s = *pendingSense;
        }
        // Cleared in every case, so sense that was hidden behind a unit attention is not delivered
        // later as if it were fresh.
        pendingSense.reset();
        const std::size_t n = std::min({std::size_t{cdb[4]}, data.size(), s.size()});
        std::copy_n(s.begin(), n, data.begin());
        return good(n);
    }

    Reply read_block_limits(std::span<std::uint8_t> data)
    {
        std::uint8_t reply[6]{};
        // The maximum goes out in 24 bits and the minimum in 16. No medium is needed, as run
        // dispatches this before its loaded check.
        reply[1] = static_cast<std::uint8_t>(profile.maxBlock >> 16);
        reply[2] = static_cast<std::uint8_t>(profile.maxBlock >> 8);
        reply[3] = static_cast<std::uint8_t>(profile.maxBlock);
        reply[4] = static_cast<std::uint8_t>(profile.minBlock >> 8);
        reply[5] = static_cast<std::uint8_t>(profile.minBlock);
        const std::size_t n = std::min(data.size(), sizeof reply);
        std::copy_n(reply, n, data.begin());
        return good(n);
    }

    // In fixed mode the length counts blocks of blockLength bytes; in variable mode it is the byte
    // length of a single block, and read_variable takes over.
    Reply read(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        const bool fixed = cdb[1] & 0x01;
        const bool sili = cdb[1] & 0x02;
        const std::uint32_t length = be24(cdb, 2);
        // Fixed transfers need a block length set by MODE SELECT, and SILI may not be combined
        // with them.
        if (fixed && (blockLength == 0 || sili))
            return check(kIllegalRequest, kAscInvalidCdbField);
        if (length == 0)
            return good();
        if (!fixed)
            return read_variable(length, sili, data);
        std::size_t moved = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            // The residue counts the block being attempted as not read. For a read of 4 blocks
            // with a filemark after two of 512 bytes, i is 2, the residue is 2 and moved is 1024.
            const auto residue = static_cast<std::int32_t>(length - i);
            if (pos >= count())
                return end_of_data(residue, moved);
            const Object& o = object(pos);
            if (o.kind == ObjectKind::Filemark || (o.kind == ObjectKind::Setmark && reports_setmarks())) {
                // The position passes the mark before it is reported, so the next read starts
                // behind it instead of stopping at it again.
                ++pos;
                return check(kNoSense, o.kind == ObjectKind::Filemark ? kAscFilemark : kAscSetmark, kFlagFilemark, true,
                             residue, moved);
            }
            if (o.kind == ObjectKind::Setmark) {
                ++pos;
                // A setmark the host does not want reported uses up none of its blocks. At i = 0
                // the unsigned counter wraps and the loop's increment brings it back to 0.
                --i;
                continue;
            }
            ++pos;
            // A block of another size stops the read with the position behind it. None of its
            // bytes are transferred, and the residue still counts it.
            if (o.length != blockLength)
                return check(kNoSense, kAscNone, kFlagIli, true, residue, moved);
            // Must precede subspan, whose behaviour is undefined when the range runs past the
            // buffer.
            if (moved + o.length > data.size())
                return check(kIllegalRequest, kAscInvalidCdbField, 0, false, 0, moved);
            if (!read_object_data(*image, o, data.subspan(moved, o.length)))
                return check(kMediumError, kAscReadError, 0, true, residue, moved);
            moved += o.length;
        }
        return good(moved);
    }

    // Reads one block. The loop exists only to step over setmarks that are not reported; every
    // other object ends it.
    Reply read_variable(std::uint32_t length, bool sili, std::span<std::uint8_t> data)
    {
        for (;;) {
            if (pos >= count())
                return end_of_data(static_cast<std::int32_t>(length));
            const Object& o = object(pos);
            // Moved on before the object is examined, so a mark, a wrong length or a failed read
            // all leave the position behind the object.
            ++pos;
            if (o.kind == ObjectKind::Filemark)
                return check(kNoSense, kAscFilemark, kFlagFilemark, true, static_cast<std::int32_t>(length));
            if (o.kind == ObjectKind::Setmark) {
                if (!reports_setmarks())
                    continue;
                return check(kNoSense, kAscSetmark, kFlagFilemark, true, static_cast<std::int32_t>(length));
            }
            // The part of a block that does not fit is not kept for a later read, since the
            // position has already passed the block.
            const std::size_t n = std::min<std::size_t>({length, o.length, data.size()});
            if (!read_object_data(*image, o, data.first(n)))
                return check(kMediumError, kAscReadError, 0, true, static_cast<std::int32_t>(length), 0);
            // SILI silences only blocks shorter than the request; a longer one is still reported
            // because data was left out.
            if (o.length == length || (o.length < length && sili))
                return good(n);
            // Requested minus actual, in 64 bits so that it can go negative: asking for 512 of a
            // 1024-byte block gives -512, asking for 1024 of a 512-byte block gives 512.
            return check(kNoSense, kAscNone, kFlagIli, true,
                         static_cast<std::int32_t>(static_cast<std::int64_t>(length) - o.length), n);
        }
    }

    // Room for one more object of `bytes` data at the current position; the hard end refuses it.
    bool fits(std::size_t bytes) const { return used_at(pos) + kObjectHeadSize + bytes <= image->header.capacity; }

    // Cuts what follows the position: a write or an erase there ends the data.
    bool cut_here() { return truncate_objects(*image, pos); }

    // The object lands at the end of data whatever the position is. Callers must cut there first,
    // so that the increment leaves the position at the new end.
    Reply append(ObjectKind kind, std::span<const std::uint8_t> bytes)
    {
        if (!append_object(*image, kind, bytes))
            return check(kMediumError, kAscWriteError);
        ++pos;
        return good();
    }

    // All checks on the request come before cut_here, because cutting already destroys what
    // follows the position; a refused write must leave the tape as it was.
    Reply write(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        if (protectedMedium())
            return check(kDataProtect, kAscWriteProtected);
        const bool fixed = cdb[1] & 0x01;
        const std::uint32_t length = be24(cdb, 2);
        if (fixed && blockLength == 0)
            return check(kIllegalRequest, kAscInvalidCdbField);
        // Returns ahead of the cut: a write of nothing does not end the data at the position.
        if (length == 0)
            return good();
        const std::uint32_t blockBytes = fixed ? blockLength : length;
        const std::uint32_t blocks = fixed ? length : 1;
        // The product is taken in 64 bits. 65536 blocks of 65536 bytes make 2^32, which would wrap
        // to 0 in 32 bits and pass the buffer check.
        if (blockBytes < profile.minBlock || blockBytes > profile.maxBlock ||
            std::uint64_t{blockBytes} * blocks > data.size())
            return check(kIllegalRequest, kAscInvalidCdbField);
        if (!cut_here())
            return check(kMediumError, kAscWriteError);
        std::size_t moved = 0;
        for (std::uint32_t i = 0; i < blocks; ++i) {
            // Blocks not yet written in fixed mode, but bytes in variable mode, where the whole
            // block is missing.
            const auto residue = static_cast<std::int32_t>(fixed ? blocks - i : length);
            // Checked per block, so the blocks that still fitted stay on the tape and moved tells
            // the host how many bytes they took.
            if (!fits(blockBytes))
                return check(kVolumeOverflow, kAscEndOfMedium, kFlagEom, true, residue, moved);
            if (Reply r = append(ObjectKind::Block, data.subspan(moved, blockBytes)); r.status != kScsiStatusGood)
                return r;
            moved += blockBytes;
        }
        // Everything was written; the EOM flag with no sense and a residue of 0 only tells the
        // host that the end is near. Each write that ends inside the zone reports it again.
        if (in_early_warning())
            return check(kNoSense, kAscEndOfMedium, kFlagEom, true, 0, moved);
        return good(moved);
    }

    Reply write_filemarks(std::span<const std::uint8_t> cdb)
    {
        if (protectedMedium())
            return check(kDataProtect, kAscWriteProtected);
        const bool setmark = cdb[1] & 0x02;
        const std::uint32_t marks = be24(cdb, 2);
        // A count of zero neither cuts nor writes, but it still reaches the sync below, which is
        // how a host asks for written data to be flushed.
        if (marks > 0 && !cut_here())
            return check(kMediumError, kAscWriteError);
        for (std::uint32_t i = 0; i < marks; ++i) {
            // A mark has no data but takes a 12-byte head from the capacity. Marks written before
            // the overflow stay, and the residue counts those that are missing.
            if (!fits(0))
                return check(kVolumeOverflow, kAscEndOfMedium, kFlagEom, true, static_cast<std::int32_t>(marks - i));
            if (Reply r = append(setmark ? ObjectKind::Setmark : ObjectKind::Filemark, {}); r.status != kScsiStatusGood)
                return r;
        }
        sync_image(*image);
        if (marks > 0 && in_early_warning())
            return check(kNoSense, kAscEndOfMedium, kFlagEom, true, 0);
        return good();
    }

    // --- SPACE -----------------------------------------------------------------
    bool is_mark(const Object& o, ObjectKind mark) const { return o.kind == mark; }

    // Moves over n blocks, backwards when n is negative, and stops at a mark. Forward, the
    // position ends behind the mark; in reverse it ends in front of it. Moving 3 from a block
    // followed by a filemark stops with i = 1 and a residue of 2.
    Reply space_blocks(std::int32_t n)
    {
        if (n > 0) {
            for (std::int32_t i = 0; i < n; ++i) {
                if (pos >= count())
                    return end_of_data(n - i);
                const Object& o = object(pos++);
                if (o.kind == ObjectKind::Filemark)
                    return check(kNoSense, kAscFilemark, kFlagFilemark, true, n - i);
                if (o.kind == ObjectKind::Setmark) {
                    if (reports_setmarks())
                        return check(kNoSense, kAscSetmark, kFlagFilemark, true, n - i);
                    // An unreported setmark is crossed without being counted as a block.
                    --i;
                }
            }
            return good();
        }
        // Negating n cannot overflow, as a count from a 24-bit field is no lower than -8388608.
        for (std::int32_t i = 0; i < -n; ++i) {
            // Beginning of tape is reported with the EOM flag and the count still to go, not as an
            // error key.
            if (pos == 0)
                return check(kNoSense, kAscBeginning, kFlagEom, true, -n - i);
            const Object& o = object(pos - 1);
            // The position now names the object just crossed, so a forward read after a stop at a
            // mark meets that same mark.
            --pos;
            if (o.kind == ObjectKind::Filemark)
                return check(kNoSense, kAscFilemark, kFlagFilemark, true, -n - i);
            if (o.kind == ObjectKind::Setmark) {
                if (reports_setmarks())
                    return check(kNoSense, kAscSetmark, kFlagFilemark, true, -n - i);
                --i;
            }
        }
        return good();
    }

    // Filemarks or setmarks; a setmark stops a filemark space when setmarks are reported.
    Reply space_marks(std::int32_t n, ObjectKind mark)
    {
        // Filemarks never stop a space over setmarks; the reverse holds only while the host has
        // setmark reporting selected.
        const bool stopAtSetmark = mark == ObjectKind::Filemark && reports_setmarks();
        std::int32_t passed = 0;
        if (n > 0) {
            while (passed < n) {
                if (pos >= count())
                    return end_of_data(n - passed);
                // Blocks, and marks of the other kind that do not stop the move, are crossed
                // without counting.
                const Object& o = object(pos++);
                if (o.kind == mark)
                    ++passed;
                else if (stopAtSetmark && o.kind == ObjectKind::Setmark)
                    return check(kNoSense, kAscSetmark, kFlagFilemark, true, n - passed);
            }
            return good();
        }
        while (passed < -n) {
            if (pos == 0)
                return check(kNoSense, kAscBeginning, kFlagEom, true, -n - passed);
            // Ends on the beginning side of the last mark counted, so reading forward from there
            // returns that mark first.
            const Object& o = object(--pos);
            if (o.kind == mark)
                ++passed;
            else if (stopAtSetmark && o.kind == ObjectKind::Setmark)
                return check(kNoSense, kAscSetmark, kFlagFilemark, true, -n - passed);
        }
        return good();
    }

    // The first run of n marks in a row: forward, the position after it; in
    // reverse, the nearest such run before the position, at its first mark.
    Reply space_sequential(std::int32_t n, ObjectKind mark)
    {
        // run is at most 2^23, the magnitude of a 24-bit signed count.
        const std::uint32_t run = static_cast<std::uint32_t>(n > 0 ? n : -n);
        const auto run_at = [&](std::uint32_t first) {
            if (first + run > count())
                return false;
            for (std::uint32_t k = 0; k < run; ++k)
                if (object(first + k).kind != mark)
                    return false;
            return true;
        };
        if (n > 0) {
            // On a tape of block, mark, block, mark, mark, block, a space of 2 from position 0
            // rejects the lone mark at 1, matches at 3 and stops at 5. A longer run is matched at
            // its first n marks.
            for (std::uint32_t first = pos; first + run <= count(); ++first)
                if (run_at(first)) {
                    pos = first + run;
                    return good();
                }
            // Without such a run the tape ends up at the end of data, and the residue is given as
            // 0 and not as a count of missing marks.
            pos = count();
            return end_of_data(0);
        }
        // The test comes before the decrement, so the body sees pos - 1 down to 0 and the unsigned
        // index never wraps inside it.
        for (std::uint32_t first = pos; first-- > 0;)
            if (first + run <= pos && run_at(first)) {
                pos = first;
                return good();
            }
        pos = 0;
        return check(kNoSense, kAscBeginning, kFlagEom, true, 0);
    }

    Reply space(std::span<const std::uint8_t> cdb)
    {
        const std::uint8_t code = cdb[1] & 0x07;
        const std::int32_t n = signed24(be24(cdb, 2));
        // Space to the end of data ignores the count, so it has to be handled before a count of
        // zero returns.
        if (code == 3) {
            pos = count();
            return good();
        }
        if (n == 0)
            return good();
        switch (code) {
        case 0: return space_blocks(n);
        case 1: return space_marks(n, ObjectKind::Filemark);
        case 2: return space_sequential(n, ObjectKind::Filemark);
        case 4: return space_marks(n, ObjectKind::Setmark);
        case 5: return space_sequential(n, ObjectKind::Setmark);
        default: return check(kIllegalRequest, kAscInvalidCdbField);
        }
    }

    // --- positions ---------------------------------------------------------------
    bool form_accepted(bool bt) const
    {
        using Forms = VirtualTapeProfile::PositionForms;
        return profile.positionForms == Forms::Both || (bt ? profile.positionForms == Forms::DeviceOnly
                                                           : profile.positionForms == Forms::LogicalOnly);
    }

    // The position in the form the action asks for: 0 logical, 1 device-specific. Device addresses
    // are offset by the profile's base: with a base of 100, position 5 is reported as 105, and
    // LOCATE turns 105 back into 5.
    Reply read_position(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        const std::uint8_t action = cdb[1] & 0x1F;
        if (action > 1 || !form_accepted(action == 1))
            return check(kIllegalRequest, kAscInvalidCdbField);
        std::uint8_t reply[20]{};
        // 0x80 marks the beginning of the tape, 0x40 a position within the early-warning zone.
        reply[0] = static_cast<std::uint8_t>((pos == 0 ? 0x80 : 0) | (in_early_warning() ? 0x40 : 0));
        reply[1] = activePartition;
        const std::uint32_t address = pos + (action == 1 ? profile.deviceAddressBase : 0);
        // First and last block location are equal, which says that no block is waiting in a
        // buffer.
        put32(&reply[4], address);
        put32(&reply[8], address);
        const std::size_t n = std::min(data.size(), sizeof reply);
        std::copy_n(reply, n, data.begin());
        return good(n);
    }

    Reply locate(std::span<const std::uint8_t> cdb)
    {
        const bool bt = cdb[1] & 0x04;
        const bool cp = cdb[1] & 0x02;
        // A change of partition is accepted only towards partition 0, since the data are one
        // partition.
        if (!form_accepted(bt) || (cp && cdb[8] != 0))
            return check(kIllegalRequest, kAscInvalidCdbField);
        std::uint32_t target = be32(cdb, 3);
        if (bt) {
            // A smaller address would wrap in the unsigned subtraction and turn into a huge
            // target.
            if (target < profile.deviceAddressBase)
                return check(kIllegalRequest, kAscInvalidCdbField);
            target -= profile.deviceAddressBase;
        }
        // A target equal to count() is valid: it is the end of data, where appending starts.
        // Beyond that the tape is left at the end and the command reports it.
        if (target > count()) {
            pos = count();
            return end_of_data(0);
        }
        pos = target;
        return good();
    }

    Reply erase()
    {
        if (protectedMedium())
            return check(kDataProtect, kAscWriteProtected);
        // Erasing is a cut at the position: what lies before stays, and the position becomes the
        // end of data.
        if (!cut_here())
            return check(kMediumError, kAscWriteError);
        sync_image(*image);
        return good();
    }

    Reply load_unload(std::span<const std::uint8_t> cdb)
    {
        const bool load = cdb[4] & 0x01;
        if (!image)
            return needs_medium();
        if (!load) {
            // The data are synced before the cartridge counts as unloaded. image stays, and run
            // refuses tape commands until a load.
            sync_image(*image);
            loaded = false;
            return good();
        }
        loaded = true;
        // Loading rewinds, also when the cartridge was already loaded.
        pos = 0;
        return good();
    }

    // --- mode pages ------------------------------------------------------------
    // A page as its current (pc 0), changeable (1) or default (2) values.
    std::vector<std::uint8_t> page(std::uint8_t code, std::uint8_t pc) const
    {
        std::vector<std::uint8_t> p;
        const bool mask = pc == 1;
        switch (code) {
        case 0x0F:
            if (!profile.compressionPage)
                return {};
            p.assign(16, 0);
            p[0] = 0x8F;  // parameters savable: a select must send PS clear
            p[1] = 14;
            if (mask) {
                p[2] = 0x80;  // DCE
            } else {
                // Compression shows as on only in the current values; the default has it off. The
                // capability bit comes from the profile and is the same in both.
                p[2] = static_cast<std::uint8_t>(((pc == 0 && dce) ? 0x80 : 0) | (profile.compressionCapable ? 0x40 : 0));
                p[3] = 0x80;  // DDE
                put32(&p[4], (pc == 0 && dce) ? 1 : 0);
                put32(&p[8], 1);
            }
            break;
        case 0x10:
            p.assign(16, 0);
            p[0] = 0x90;
            p[1] = 14;
            if (mask) {
                p[2] = profile.activePartitionChangeable ? 0x40 : 0;
                p[3] = profile.activePartitionChangeable ? 0xFF : 0;
                // Setmark reporting can be switched only if the profile allows it, while the low
                // two bits, RBO and REW, always can.
                p[8] = static_cast<std::uint8_t>((profile.setmarkReportingChangeable ? 0x20 : 0) | 0x03);
                p[10] = 0x18;
            } else {
                p[3] = pc == 0 ? activePartition : 0;
                p[8] = pc == 0 ? configByte8 : 0x40;
                p[10] = pc == 0 ? configByte10 : 0;
            }
            break;
        case 0x11: {
            // One 2-byte size per partition, the first one included. With one additional partition
            // there are 2 sizes, a page of 12 bytes and a length byte of 10.
            const std::size_t sizes = std::size_t{profile.maxAdditionalPartitions} + 1;
            p.assign(8 + 2 * sizes, 0);
            p[0] = 0x91;
            p[1] = static_cast<std::uint8_t>(6 + 2 * sizes);
            if (mask) {
                p[3] = 0xFF;
                p[4] = 0xF8;
                // The sizes may hold anything in a select: mode_select accepts them and keeps only
                // the partition count.
                for (std::size_t i = 8; i < p.size(); ++i)
                    p[i] = 0xFF;
            } else {
                p[2] = profile.maxAdditionalPartitions;
                // The count belongs to the cartridge, so without an image it is reported as 0.
                p[3] = pc == 0 && image ? static_cast<std::uint8_t>(image->header.additionalPartitions) : 0;
                p[5] = 0x03;
            }
            break;
        }
        default: return {};
        }
        return p;
    }

    Reply mode_sense(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        const bool dbd = cdb[1] & 0x08;
        const std::uint8_t pc = cdb[2] >> 6;
        const std::uint8_t code = cdb[2] & 0x3F;
        // The drive keeps no saved page values, so asking for them is refused with its own code.
        if (pc == 3)
            return check(kIllegalRequest, kAscSavingUnsupported);
        std::vector<std::uint8_t> reply(4, 0);
        reply[1] = profile.mediumType;
        // The write-protect bit is shown only for a loaded cartridge. The buffered mode is at most
        // 1 after a select, so its shifted value stays clear of that bit.
        reply[2] = static_cast<std::uint8_t>((loaded && protectedMedium() ? 0x80 : 0) | bufferedMode << 4);
        if (!dbd && profile.blockDescriptor) {
            reply[3] = 8;
            // Density code, a block count of 0, a reserved byte and the 24-bit block length, where
            // 0 means variable blocks.
            const std::uint8_t descriptor[8] = {density, 0, 0, 0, 0, static_cast<std::uint8_t>(blockLength >> 16),
                                                static_cast<std::uint8_t>(blockLength >> 8),
                                                static_cast<std::uint8_t>(blockLength)};
            reply.insert(reply.end(), descriptor, descriptor + 8);
        }
        // All pages in ascending order. One the profile leaves out yields no bytes here, whereas
        // asking for it by its own code is an error.
        if (code == 0x3F) {
            for (std::uint8_t each : {std::uint8_t{0x0F}, std::uint8_t{0x10}, std::uint8_t{0x11}}) {
                const std::vector<std::uint8_t> p = page(each, pc);
                reply.insert(reply.end(), p.begin(), p.end());
            }
        } else if (code != 0) {
            const std::vector<std::uint8_t> p = page(code, pc);
            if (p.empty())
                return check(kIllegalRequest, kAscInvalidCdbField);
            reply.insert(reply.end(), p.begin(), p.end());
        }
        // The length leaves out its own byte and describes the full reply even when the host
        // allowed less: header 4, descriptor 8 and page 16 make 28, sent as 27.
        reply[0] = static_cast<std::uint8_t>(reply.size() - 1);
        const std::size_t n = std::min({std::size_t{cdb[4]}, data.size(), reply.size()});
        std::copy_n(reply.begin(), n, data.begin());
        return good(n);
    }

    // Works in two stages: the entire list is checked into local copies first, then applied, so an
    // invalid page at the end leaves the settings of earlier pages unapplied.
    Reply mode_select(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        const bool pf = cdb[1] & 0x10;
        // Saving the pages is refused, as there is nowhere to keep them.
        if (cdb[1] & 0x01)
            return check(kIllegalRequest, kAscInvalidCdbField);
        const std::size_t length = std::min<std::size_t>(cdb[4], data.size());
        if (length == 0)
            return good();
        const auto list = data.first(length);
        const auto invalid = [] { return check(kIllegalRequest, kAscInvalidListField); };
        // The length and medium type bytes must be zero, the buffered mode 0 or 1, and the
        // descriptor absent or 8 bytes and wholly present. Bit 0x80 of byte 2 is not looked at, so
        // a write-protect bit copied from MODE SENSE does no harm.
        if (length < 4 || list[0] != 0 || list[1] != 0 || (list[2] & 0x70) > 0x10 || (list[3] != 0 && list[3] != 8) ||
            4u + list[3] > length)
            return invalid();
        // What the select will change, applied only when all of it is valid.
        std::uint32_t newBlockLength = blockLength;
        std::uint8_t newDensity = density;
        bool newDce = dce;
        std::uint8_t newByte8 = configByte8, newByte10 = configByte10, newActive = activePartition;
        std::optional<std::uint16_t> newPartitions;
        if (list[3] == 8) {
            newDensity = list[4];
            // The descriptor starts at byte 4 and its block length at its byte 5, hence 9. Zero
            // selects variable mode and is exempt from the limits.
            newBlockLength = be24(list, 9);
            if (newBlockLength != 0 && (newBlockLength < profile.minBlock || newBlockLength > profile.maxBlock))
                return invalid();
        }
        std::size_t at = 4u + list[3];
        while (at < length) {
            // Pages need the PF bit, and two bytes must remain for the page code and length to be
            // read.
            if (!pf || length - at < 2)
                return invalid();
            const std::uint8_t code = list[at] & 0x3F;
            if (list[at] & 0x80)
                return invalid();  // PS is reserved in a select
            const std::vector<std::uint8_t> current = page(code, 0);
            const std::vector<std::uint8_t> mask = page(code, 1);
            // The page must have exactly the size the drive reports and lie completely within the
            // list, which makes the subspan and the byte comparisons below valid.
            if (current.empty() || list[at + 1] != current[1] || length - at < current.size())
                return invalid();
            const auto sent = list.subspan(at, current.size());
            // A bit outside the mask must match its current value. With byte 8 of page 0x10 at
            // 0x40 and a mask of 0x03, sending 0x41 is accepted, but 0x60 changes bit 0x20 and is
            // refused.
            for (std::size_t i = 2; i < current.size(); ++i)
                if ((sent[i] & ~mask[i]) != (current[i] & ~mask[i]))
                    return invalid();
            if (code == 0x0F)
                newDce = sent[2] & 0x80;
            if (code == 0x10) {
                newByte8 = sent[8];
                newByte10 = sent[10];
                // The partition byte counts only when the change bit 0x40 is sent with it.
                if ((sent[2] & 0x40) && profile.activePartitionChangeable)
                    newActive = sent[3];
            }
            // A partition count is taken only with one of the top three bits of byte 4 set. A
            // profile that ignores partition selects still has the page checked above, but nothing
            // comes of it.
            if (code == 0x11 && !profile.partitionSelectIgnored && (sent[4] & 0xE0)) {
                if (sent[3] > profile.maxAdditionalPartitions)
                    return invalid();
                newPartitions = sent[3];
            }
            at += current.size();
        }
        if (newPartitions && !image)
            return needs_medium();
        // Sending the count the cartridge already has must not format it, so a host can write back
        // the page it read. The format comes before the settings are stored, so its failure leaves
        // them unchanged.
        if (newPartitions && *newPartitions != image->header.additionalPartitions) {
            if (protectedMedium())
                return check(kDataProtect, kAscWriteProtected);
            // Partitioning a cartridge formats it.
            pos = 0;
            image->header.additionalPartitions = *newPartitions;
            if (!cut_here() || !write_image_header(*image))
                return check(kMediumError, kAscWriteError);
        }
        blockLength = newBlockLength;
        density = newDensity;
        bufferedMode = (list[2] >> 4) & 0x07;
        dce = newDce;
        configByte8 = newByte8;
        configByte10 = newByte10;
        activePartition = newActive;
        return good();
    }

    // The order of the checks is the drive's readiness rule. INQUIRY and REQUEST SENSE are
    // answered even with a unit attention pending; the next group needs no loaded tape; the rest
    // does.
    Reply run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data)
    {
        const std::uint8_t op = cdb[0];
        switch (op) {
        case 0x12: return inquiry(cdb, data);
        case 0x03: return request_sense(cdb, data);
        default: break;
        }
        if (unitAttention) {
            // The command that meets the attention is not carried out. The condition is cleared by
            // reporting it, so a repeat of the command goes through.
            const std::uint16_t asc = unitAttention;
            unitAttention = 0;
            return check(kUnitAttention, asc);
        }
        switch (op) {
        case 0x05: return read_block_limits(data);
        case 0x1A: return mode_sense(cdb, data);
        case 0x15: return mode_select(cdb, data);
        // Has to come before the loaded check, or an unloaded cartridge could never be loaded
        // again.
        case 0x1B: return load_unload(cdb);
        default: break;
        }
        if (!loaded)
            return needs_medium();
        switch (op) {
        // The unit is ready once the attention and medium checks above have passed.
        case 0x00: return good();
        case 0x01: pos = 0; return good();
        case 0x08: return read(cdb, data);
        case 0x0A: return write(cdb, data);
        case 0x10: return write_filemarks(cdb);
        case 0x11: return space(cdb);
        case 0x19: return erase();
        case 0x34: return read_position(cdb, data);
        case 0x2B: return locate(cdb);
        default: return check(kIllegalRequest, kAscInvalidOpcode);
        }
    }
};

VirtualTapeDrive::VirtualTapeDrive(VirtualTapeProfile profile) : s_(std::make_unique<State>())
{
    s_->profile = std::move(profile);
    if (s_->profile.unitAttentionAtStart)
        s_->unitAttention = kAscPowerOn;
}

VirtualTapeDrive::~VirtualTapeDrive()
{
    // Written data are flushed while the image still exists.
    if (s_->image)
        sync_image(*s_->image);
}

// Runs one command under the lock, held throughout, so two callers cannot interleave on the
// position or the image. The steps are logging, the CDB check, faults, the command itself, then
// delivery of its sense.
void VirtualTapeDrive::execute(ScsiExchange& exchange)
{
    std::lock_guard guard(lock_);
    State& s = *s_;
    // Logged before anything can refuse the command, so malformed and faulted ones appear as well.
    if (s.log.size() < kCommandLogLimit)
        s.log.emplace_back(exchange.cdb.begin(), exchange.cdb.end());
    // Refused before the faults are looked at, so a malformed command uses none up.
    if (exchange.cdb.empty() || exchange.cdb.size() < cdb_length_of(exchange.cdb[0])) {
        exchange.status = kScsiStatusCheckCondition;
        exchange.sense = {};
        const Sense sense = fixed_sense(kIllegalRequest, kAscInvalidOpcode);
        std::copy(sense.begin(), sense.end(), exchange.sense.begin());
        exchange.senseLength = sense.size();
        return;
    }
    const std::uint8_t op = exchange.cdb[0];
    std::optional<VirtualTapeFault::Kind> around;
    // At most one fault acts on a command: the first that matches and has no skips left. Matching
    // faults passed on the way each lose one skip. With skip 2 and times 1, two matching commands
    // pass, the third is hit and the fault is gone. A negative opcode matches every command.
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->opcode >= 0 && it->opcode != op)
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied because the erase below invalidates the iterator.
        const VirtualTapeFault fault = *it;
        if (--it->times == 0)
            s.faults.erase(it);
        switch (fault.kind) {
        // This and the next three kinds answer in place of the drive: the command does not run,
        // and the tape and any held sense stay as they are.
        case VirtualTapeFault::Kind::CheckCondition:
            exchange.status = kScsiStatusCheckCondition;
            std::copy(fault.sense.begin(), fault.sense.end(), exchange.sense.begin());
            exchange.senseLength = fault.sense.size();
            return;
        case VirtualTapeFault::Kind::TransportError: exchange.error = fault.transport; return;
        case VirtualTapeFault::Kind::Busy: exchange.status = kScsiStatusBusy; return;
        case VirtualTapeFault::Kind::ReservationConflict: exchange.status = kScsiStatusReservationConflict; return;
        // These two let the command run and act on its sense afterwards; if it succeeds, the fault
        // is spent without effect.
        case VirtualTapeFault::Kind::NoAutosense:
        case VirtualTapeFault::Kind::SenseLost: around = fault.kind; break;
        }
        // The break inside the switch leaves only the switch. This one leaves the loop, which must
        // not advance an iterator that may have been erased.
        break;
    }
    const Reply reply = s.run(exchange.cdb, exchange.data);
    exchange.status = reply.status;
    exchange.transferred = std::min(reply.transferred, exchange.data.size());
    // Held sense lasts only until the next command. This must come before the NoAutosense branch
    // stores new sense, or that would be lost at once.
    if (op != 0x03)
        s.pendingSense.reset();
    if (reply.status != kScsiStatusCheckCondition)
        return;
    // The host sees a check condition without sense and has to fetch it with REQUEST SENSE.
    if (around == VirtualTapeFault::Kind::NoAutosense) {
        s.pendingSense = reply.sense;
        return;
    }
    // The sense is dropped altogether, so a following REQUEST SENSE does not find it either.
    if (around == VirtualTapeFault::Kind::SenseLost)
        return;
    std::copy(reply.sense.begin(), reply.sense.end(), exchange.sense.begin());
    exchange.senseLength = reply.sense.size();
}

bool VirtualTapeDrive::load_image(const std::string& path, std::string* why)
{
    std::lock_guard guard(lock_);
    auto image = std::make_unique<ImageFile>();
    bool readOnly = false;
    // The new image is opened before the old one is touched, so a failure leaves the present
    // cartridge in the drive.
    if (!open_image(path, image.get(), &readOnly, why))
        return false;
    const bool hadOne = s_->image != nullptr;
    if (s_->image)
        sync_image(*s_->image);
    // Replacing the pointer destroys the old image, which was synced just before. The block
    // length, the other mode settings and the write-protect tab belong to the drive and carry
    // over.
    s_->image = std::move(image);
    s_->fileReadOnly = readOnly;
    s_->loaded = true;
    s_->pos = 0;
    // Only a direct exchange raises the attention; a load into an empty drive does not.
    if (hadOne)
        s_->unitAttention = kAscMediumChanged;
    return true;
}

// Unlike the unload command this takes the cartridge out, so a load command afterwards reports no
// medium.
void VirtualTapeDrive::eject()
{
    std::lock_guard guard(lock_);
    if (s_->image)
        sync_image(*s_->image);
    s_->image.reset();
    s_->loaded = false;
    s_->pos = 0;
}

// The tab is the drive's and not the cartridge's: it stays set over later loads and ejects.
void VirtualTapeDrive::set_write_protected(bool on)
{
    std::lock_guard guard(lock_);
    s_->protectTab = on;
}

void VirtualTapeDrive::set_profile(const VirtualTapeProfile& profile)
{
    std::lock_guard guard(lock_);
    // Takes effect with the next command. The power-on attention is decided in the constructor
    // alone, and the block length, density and position are not adjusted to the new profile.
    s_->profile = profile;
}

void VirtualTapeDrive::inject(const VirtualTapeFault& fault)
{
    std::lock_guard guard(lock_);
    // execute decrements times before comparing it with zero, so a fault starting at zero would
    // step past it and not be removed there.
    if (fault.times > 0)
        s_->faults.push_back(fault);
}

void VirtualTapeDrive::clear_faults()
{
    std::lock_guard guard(lock_);
    s_->faults.clear();
}

std::vector<std::vector<std::uint8_t>> VirtualTapeDrive::take_command_log()
{
    std::lock_guard guard(lock_);
    // Leaves an empty log behind, which also restarts recording after the limit was reached.
    return std::exchange(s_->log, {});
}

std::uint32_t VirtualTapeDrive::position() const
{
    std::lock_guard guard(lock_);
    return s_->pos;
}

std::uint32_t VirtualTapeDrive::object_count() const
{
    std::lock_guard guard(lock_);
    return s_->count();
}

bool create_tape_image(const std::string& path, std::uint64_t capacity, std::uint64_t earlyWarning, std::string* why)
{
    ImageHeader header;
    header.capacity = capacity;
    // Keeps early_warning_at from wrapping below zero; a zone as large as the tape puts the
    // boundary at its beginning.
    header.earlyWarning = std::min(earlyWarning, capacity);
    return create_image(path, header, why);
}

std::shared_ptr<ScsiTransport> open_virtual_tape(const std::string& path, const std::string& options,
                                                 std::string* why)
{
    // 4 GiB with a 16 MiB zone unless the options say otherwise. Both matter only when the image
    // is created; an existing one keeps the values in its header.
    std::uint64_t capacity = std::uint64_t{4} << 30;
    std::uint64_t earlyWarning = std::uint64_t{16} << 20;
    bool readOnly = false;
    std::istringstream words(options);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        // readonly takes no value, so "readonly=1" falls through to the error. A size that does
        // not parse ends there too and is reported as an unknown option.
        if (key == "readonly" && equals == std::string::npos)
            readOnly = true;
        else if (key == "capacity" && parse_size(value, &capacity))
            ;
        else if (key == "early-warning" && parse_size(value, &earlyWarning))
            ;
        else {
            *why = "unknown option " + word;
            return nullptr;
        }
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 && !create_tape_image(path, capacity, earlyWarning, why))
        return nullptr;
    auto drive = std::make_shared<VirtualTapeDrive>();
    if (!drive->load_image(path, why))
        return nullptr;
    // Set after the load, so a new image can still be created for a read-only drive. It works
    // through the tab, and hosts see write protection.
    drive->set_write_protected(readOnly);
    return drive;
}

}  // namespace devices::virtual_tape
