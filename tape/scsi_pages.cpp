// SCSI_Inquiry and the mode page operations.
#include "tape/scsi_pages.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/streamer_settings.h"
#include "tape/scsi_tape.h"

namespace tape {

namespace {

using core::LiveStreamerSettings;

// Identifies the drive and reads or changes its mode pages, keeping LiveStreamerSettings in step
// with the answers. SCSI_Inquiry comes first, since it stores the ANSI version that the page
// operations test and the vendor name that SetCompressionPage uses. Reads go through
// SCSI_ModeSensePage, and ModePageBuffer::page then finds the page in the reply. Changes go
// through modify_page, which reads the changeable mask and the current values, merges the wanted
// bits and sends the page back. The partition setters read the page again afterwards, because an
// accepted select does not prove the change.
constexpr UBYTE kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
// Must match the allocation length in byte 4 of the CDB, where 0x60 is 96.
constexpr std::size_t kInquirySize = 96;
constexpr UBYTE kPsBit = 0x80;

template <std::size_t N>
void copy_text(std::array<char, N>& field, const UBYTE* from, std::size_t count)
{
    // At most N - 1 bytes are copied over the zeroed field, so the text always ends in a
    // terminator. Padding spaces sent by the drive are kept.
    field.fill('\0');
    std::memcpy(field.data(), from, std::min(count, N - 1));
}

// When this refuses a page operation, the caller's sense value is left untouched, so callers
// should initialise it.
bool ansi_below_2() { return LiveStreamerSettings.AnsiVersion < 2; }

// The read-modify-write of a page. `change` edits the page (code byte first)
// of the current values; `afterMask` may force bits once the changeable
// values have been applied.
BOOL modify_page(LONG* sense, UBYTE code, const std::function<bool(std::span<UBYTE>)>& change,
                 const std::function<void(std::span<UBYTE>)>& afterMask = {})
{
    ModePageBuffer mask;
    ModePageBuffer work;
    // The mask is read first and a failure there skips the second read; sense then belongs to
    // whichever command failed.
    if (!SCSI_ModeSensePage(sense, static_cast<UBYTE>(code | kPageChangeable), &mask) ||
        !SCSI_ModeSensePage(sense, code, &work))
        return 0;
    const std::span<UBYTE> changeable = mask.page(code);
    const std::span<UBYTE> page = work.page(code);
    // A command can succeed and still bring a different or truncated page; that is reported as
    // ReplyInvalid rather than as a drive error.
    if (changeable.empty() || page.empty()) {
        LastScsiFailure = ScsiFailure::ReplyInvalid;
        *sense = hard_failure_sense(ScsiFailure::ReplyInvalid);
        return 0;
    }
    // Kept because change edits the page in place, while the merge below needs the old bits. A
    // page lies within a reply of at most 255 bytes, so it fits.
    std::array<UBYTE, 256> current{};
    std::copy(page.begin(), page.end(), current.begin());
    if (!change(page)) {
        LastScsiFailure = ScsiFailure::ReplyInvalid;
        *sense = hard_failure_sense(ScsiFailure::ReplyInvalid);
        return 0;
    }
    // A bit the drive does not let change goes back as it is; a changeable one as wanted.
    for (std::size_t i = 2; i < page.size(); ++i) {
        // With current 0x23, wanted 0x3C and mask 0x18 the result is 0x3B. Bytes beyond the end of
        // the mask count as unchangeable. A wanted bit that is masked out is dropped without an
        // error, so success means just that the drive took the page.
        const UBYTE m = i < changeable.size() ? changeable[i] : 0;
        page[i] = static_cast<UBYTE>((current[i] & ~m) | (page[i] & m));
    }
    // Runs after the merge so that it can set a bit the drive reports as unchangeable.
    if (afterMask)
        afterMask(page);
    page[0] &= static_cast<UBYTE>(~kPsBit);  // PS is reserved in a select
    work.bytes[1] = 0;                        // medium type: the default
    work.bytes[2] = LiveStreamerSettings.DeviceBufferActive ? 0x10 : 0;  // buffered mode as we run it; WP ignored
    // Counts from the header to the end of this page: 4 header bytes, 8 of descriptors and a
    // 16-byte page give 28. Anything behind the page is not sent.
    const auto length = static_cast<std::size_t>(page.data() + page.size() - work.bytes.data());
    return SCSI_ModeSelectPage(sense, code, length, &work);
}

}  // namespace

// Looks at the first page in the reply and returns an empty span unless it has the given code and
// is complete. The span points into this buffer and must not outlive it.
std::span<UBYTE> ModePageBuffer::page(UBYTE code)
{
    // With 8 descriptor bytes the page starts at 12. If its length byte is 14, it spans 16 bytes
    // and the reply must hold at least 28. The mask 0x3F removes the PS bit from the code, so pass
    // the code without kPageChangeable.
    const std::size_t start = std::size_t{4} + bytes[3];
    if (length < 4 || start + 2 > length || (bytes[start] & 0x3F) != code)
        return {};
    const std::size_t size = std::size_t{2} + bytes[start + 1];
    if (start + size > length)
        return {};
    return std::span<UBYTE>(bytes.data() + start, size);
}

void SCSI_Inquiry()
{
    core::StreamerSettings& ss = LiveStreamerSettings;
    // Zero marks the block size as unknown; the test after SCSI_ModeSense relies on it.
    ss.BlockSize = 0;
    ss.DriveIdentified = 1;
    if (!scsi_unit_open()) {
        ss.DriveIdentified = 0;
        return;
    }
    scsi_debug(2, "SCSI_Inquiry...\n");
    UBYTE data[kInquirySize] = {};
    // The revision text ends at byte 36, so a shorter reply cannot fill the fields below.
    if (!DoScsiCommand(data, sizeof data, kInquiryCdb, sizeof kInquiryCdb, SCSIF_READ_DATA) || LastScsiActual < 36) {
        ss.DriveIdentified = 0;
        return;
    }
    ss.DeviceType = data[0] & 0x1F;
    ss.Removable = (data[1] & 0x80) != 0;
    ss.AnsiVersion = data[2] & 0x07;
    copy_text(ss.Vendor, data + 8, 8);
    copy_text(ss.Product, data + 16, 16);
    copy_text(ss.Revision, data + 32, 4);
    // Type 0 is a direct-access device: it stays identified, but the tape queries below are
    // skipped.
    if (ss.DeviceType == 0)
        return;
    LONG sense = 0;
    // If the mode cannot be read, fixed blocks of 512 bytes are assumed.
    if (!SCSI_ModeSense(&sense)) {
        ss.DeviceBufferActive = 0;
        ss.BlockSize = 512;
        ss.FixedBlockLength = 1;
    }
    if (ss.BlockSize == 0)  // no block descriptor came: the mode stays as set, its block size with it
        ss.BlockSize = ss.FixedBlockLength ? ss.BlockLength : 512;
    // Without limits both bounds become the current block size, which makes BlockModeSelectable
    // false below. This therefore has to follow the block size fallback.
    if (!SCSI_BlockLimits(&sense)) {
        ss.MinBlockLength = ss.BlockSize;
        ss.MaxBlockLength = ss.BlockSize;
    }
    ss.BlockModeSelectable = ss.MinBlockLength != ss.MaxBlockLength;
    if (!ReadPartitionPage(&sense)) {
        ss.PartitionsSupported = 0;
        if (ss.PartitionMode == 1)
            ss.PartitionMode = 0;
    }
    ModePageBuffer config;
    if (SCSI_ModeSensePage(&sense, kPageDeviceConfiguration, &config)) {
        const std::span<UBYTE> page = config.page(kPageDeviceConfiguration);
        // Setmarks are switched off when the drive does not report them. They are not switched on
        // here, and a failed read leaves the setting alone.
        if (page.size() > 8 && !(page[8] & 0x20))
            ss.UseSetmarks = 0;
    }
}

BOOL SCSI_ModeSensePage(LONG* sense, UBYTE pageCode, ModePageBuffer* buffer)
{
    if (ansi_below_2())
        return 0;
    *sense = 0;
    ScsiStatusFlags = ScsiStatusFlagsRecord{};
    // Bit 0x08 asks the drive to leave out block descriptors. ModePageBuffer::page still honours
    // byte 3, so a reply that contains them is read correctly.
    const UBYTE cdb[6] = {0x1A, 0x08, pageCode, 0x00, 0xFF, 0x00};
    scsi_debug(2, "SCSI_ModeSense (SCSI II)  Page: $%lx...\n", static_cast<unsigned long>(pageCode));
    buffer->bytes.fill(0);
    buffer->length = 0;
    // The allocation length and the buffer offered are the same 255 bytes.
    const BOOL ok = DoScsiCommand(buffer->bytes.data(), 0xFF, cdb, sizeof cdb, SCSIF_READ_DATA);
    if (!ok)
        *sense = evaluate_sense();
    // Byte 0 does not count itself: with 19 there and 255 bytes moved, the usable length is 20.
    // Taking the smallest value keeps stale or absent bytes out of the page search.
    buffer->length = std::min<std::size_t>({LastScsiActual, std::size_t{buffer->bytes[0]} + 1, 0xFF});
    // A CHECK CONDITION with key 0 still passes, for instance one that reports just an incorrect
    // length.
    if (!key_rule_0(ok, *sense))
        return 0;
    LogScsiPageData(buffer->bytes.data(), buffer->length);
    return 1;
}

BOOL SCSI_ModeSelectPage(LONG* sense, UBYTE pageCode, std::size_t length, ModePageBuffer* buffer)
{
    if (ansi_below_2())
        return 0;
    *sense = 0;
    ScsiStatusFlags = ScsiStatusFlagsRecord{};
    buffer->bytes[0] = 0;  // the mode data length is reserved in a select
    // Byte 1 sets the page format bit but not the save bit. The length is capped at 255 because
    // the field is one byte; the transfer below uses the same capped value.
    const UBYTE cdb[6] = {0x15, 0x10, 0x00, 0x00, static_cast<UBYTE>(std::min<std::size_t>(length, 0xFF)), 0x00};
    scsi_debug(2, "SCSI_ModeSelect (SCSI II)  Page: %d  Length: %d...\n", pageCode, static_cast<int>(length));
    LogScsiPageData(buffer->bytes.data(), length);
    const BOOL ok = DoScsiCommand(buffer->bytes.data(), cdb[4], cdb, sizeof cdb, 0);
    if (!ok)
        *sense = evaluate_sense();
    return key_rule_0(ok, *sense) ? 1 : 0;
}

BOOL SetupDeviceConfigPage(LONG* sense)
{
    return modify_page(sense, kPageDeviceConfiguration, [](std::span<UBYTE> page) {
        // Byte 10 is edited below, so the page must have at least 11 bytes; returning false makes
        // modify_page report ReplyInvalid.
        if (page.size() <= 10)
            return false;
        page[8] = static_cast<UBYTE>((page[8] | 0x20) & ~0x03);  // RSmk on; RBO and REW off
        page[10] |= 0x18;                                       // EEG and SEW on
        return true;
    });
}

BOOL SetCompressionPage(LONG* sense)
{
    const bool enable = LiveStreamerSettings.CompressionEnabled != 0;
    // Compares just the first two characters of the vendor text stored by SCSI_Inquiry.
    const bool hp = std::strncmp(LiveStreamerSettings.Vendor.data(), "HP", 2) == 0;
    return modify_page(
        sense, kPageCompression,
        [enable](std::span<UBYTE> page) {
            if (page.size() <= 2)
                return false;
            // Bit 7 switches compression; the other bits keep their current values.
            page[2] = static_cast<UBYTE>((page[2] & 0x7F) | (enable ? 0x80 : 0));
            return true;
        },
        [hp](std::span<UBYTE> page) {
            // Byte 2 is known to exist here, because the first function has already rejected
            // shorter pages.
            if (hp)
                page[2] |= 0x40;  // these drives want DCC sent set
        });
}

BOOL ReadCompressionPage(LONG* sense)
{
    core::StreamerSettings& ss = LiveStreamerSettings;
    ModePageBuffer buffer;
    const std::span<UBYTE> page =
        SCSI_ModeSensePage(sense, kPageCompression, &buffer) ? buffer.page(kPageCompression) : std::span<UBYTE>{};
    // A failed read and a missing page both end as an empty span, so either one marks compression
    // as unsupported and disabled.
    if (page.size() <= 2) {
        ss.CompressionSupported = 0;
        ss.CompressionEnabled = 0;
        return 0;
    }
    ss.CompressionSupported = 1;
    ss.CompressionEnabled = (page[2] & 0x80) != 0;
    return 1;
}

BOOL ReadSetmarkReporting(LONG* sense)
{
    ModePageBuffer buffer;
    if (!SCSI_ModeSensePage(sense, kPageDeviceConfiguration, &buffer))
        return 0;
    const std::span<UBYTE> page = buffer.page(kPageDeviceConfiguration);
    if (page.size() <= 8)
        return 0;
    if (!(page[8] & 0x20))
        LiveStreamerSettings.UseSetmarks = 0;
    return 1;
}

BOOL ReadPartitionPage(LONG* sense)
{
    ModePageBuffer current;
    ModePageBuffer changeable;
    // Both reads must succeed for partitions to count as supported; the number itself comes from
    // the current values.
    const bool ok = SCSI_ModeSensePage(sense, kPageMediumPartition, &current) &&
                    SCSI_ModeSensePage(sense, kPageMediumPartition | kPageChangeable, &changeable);
    const std::span<UBYTE> page = ok ? current.page(kPageMediumPartition) : std::span<UBYTE>{};
    if (page.size() <= 3) {
        LiveStreamerSettings.AdditionalPartitions = 0;
        return 0;
    }
    LiveStreamerSettings.AdditionalPartitions = page[3];
    return 1;
}

BOOL SetPartitionPage(LONG* sense)
{
    core::StreamerSettings& ss = LiveStreamerSettings;
    const BOOL sent = modify_page(sense, kPageMediumPartition, [](std::span<UBYTE> page) {
        if (page.size() <= 4)
            return false;
        page[3] = 0;                                          // no additional partitions
        // Bits 5 to 7 choose how partitions are made, so the old choice is cleared first: 0x9F
        // becomes 0x5F.
        page[4] = static_cast<UBYTE>((page[4] & 0x1F) | 0x40);  // SDP: make them as page[3] says
        if (page.size() > 9)
            page[8] = page[9] = 0;  // the size of partition 0: the drive's choice
        return true;
    });
    if (!sent)
        return 0;
    // Drives may take the page and keep their partitions: only the page read again tells.
    ModePageBuffer check;
    if (!SCSI_ModeSensePage(sense, kPageMediumPartition, &check))
        return 0;
    const std::span<UBYTE> page = check.page(kPageMediumPartition);
    // This can return 0 although every command succeeded, so sense need not hold an error; the
    // return value decides.
    if (page.size() <= 3 || page[3] != 0)
        return 0;
    ss.AdditionalPartitions = 0;
    return 1;
}

BOOL SetPartition(LONG* sense, UBYTE partition)
{
    const BOOL sent = modify_page(sense, kPageDeviceConfiguration, [partition](std::span<UBYTE> page) {
        if (page.size() <= 3)
            return false;
        page[2] = 0x40;  // CAP: change the active partition
        page[3] = partition;
        return true;
    });
    if (!sent)
        return 0;
    ModePageBuffer check;
    if (!SCSI_ModeSensePage(sense, kPageDeviceConfiguration, &check))
        return 0;
    const std::span<UBYTE> page = check.page(kPageDeviceConfiguration);
    // Compares the active partition with the one asked for, since modify_page also succeeds when
    // the mask kept the old number.
    return page.size() > 3 && page[3] == partition ? 1 : 0;
}

}  // namespace tape
