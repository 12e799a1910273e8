// The floppy reader: locating a position, the disk search, cylinders and losses.
#include "engine/floppy_reader.h"

#include <algorithm>
#include <cstring>

#include "core/task_message.h"
#include "engine/reader.h"
#include "engine/run_state.h"
#include "platform/exec/io.h"

namespace engine {

namespace {

using core::PumpResult;
using core::TaskRequest;
using core::code_of;
using devices::IOExtTD;

// Requester answers as plain LONGs, so that they compare directly with what ask and DoFloppyReadIO
// return. Negative values are not among them; they pass up through every caller as the end of the
// read.
constexpr LONG kRetry = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kSkipTrack = code_of(PumpResult::Third);
constexpr LONG kSkipDisk = code_of(PumpResult::SkipDisk);
constexpr LONG kMediumArrived = code_of(PumpResult::MediumChanged);
// The open upper bound, used while a catalog is read or when the job gives no usable disk count.
// From the start of the set, estimate_disk then steps 1799999999 / 1999 = 900450 bytes a disk, so
// position 1000000 gives disk 2.
constexpr ULONG kCatalogUpperPosition = 1800000000;
constexpr ULONG kCatalogUpperDisk = 2000;

// A stream position paired with a disk number. As a lower bound it is the end and number of a disk
// already passed; as an upper bound both values are exclusive. The default {0, 0} stands for the
// start of the set.
struct Bound {
    ULONG position = 0;
    ULONG disk = 0;
};

struct ReaderState {
    FloppyDiskHeader header;        // the disk loaded (or read last)
    std::vector<UBYTE> buffer;      // one cylinder
    // One byte per cylinder, taken from cylinder 0 right behind the disk header. A cylinder marked
    // kCylinderSkipped holds no stream data, so positions run on across it.
    std::vector<UBYTE> map;
    ULONG B = 0, N = 0;
    LONG bufferCylinder = -1;       // the cylinder in the buffer, -1 none
    // True after a ReadFloppyStream that delivered everything; a read that starts exactly at
    // nextExpected then goes on in sequence instead of locating its disk.
    bool expectedValid = false;
    ULONG nextExpected = 0;
    Bound anchor;                   // the end and number of the disk read last
    // Two kinds of entry share this list: disk 0 with an inclusive stretch of lost bytes, and a
    // disk number with 0 to 0 for a disk skipped as a whole.
    std::vector<FloppyLoss> losses;
    std::vector<ULONG> index;       // rebuild: the index of the disk loaded last by the rebuild
    std::size_t indexRead = 0;
    ULONG indexDisk = 0;            // rebuild: the number of that disk, 0 before the first
    ULONG disksRead = 0;
};

ReaderState R;

FloppySide& side() { return ReaderFloppy; }
// R.header outlives the loaded state: after EndFloppyDiskRead it still describes the disk read
// last.
bool loaded() { return side().current >= 0; }
// Exclusive: the position of the first byte behind this disk's data, which is where the next disk
// goes on.
ULONG data_end() { return R.header.firstPosition + R.header.dataBytes; }

ULONG to_u32(const BigSize& value)
{
    ULONG out = 0;
    core::BigSizeToUInt(&value, &out);
    return out;
}

LONG ask(TaskRequest code, core::TaskArg a, core::TaskArg b, core::TaskArg c, bool waitForMedium, BigSize* at)
{
    // Held-back medium status goes out before the question; if that fails, the question is not
    // asked.
    if (const LONG flushed = ReaderFlushMediumState(); flushed < 0)
        return flushed;
    return code_of(core::SendTaskRequest(reader_pump(), code, a, b, c, waitForMedium, at, at, nullptr));
}

// Any answer that is not negative becomes 0, so the caller goes back to its search; only a
// negative one ends the read.
LONG cancel_question(BigSize* at)
{
    const LONG answer = ask(TaskRequest::CancelQuestion, 0, 0, 0, false, at);
    return answer < 0 ? answer : 0;
}

void add_loss(exec::UWORD disk, ULONG first, ULONG last)
{
    // Both ends are inclusive, so last below first is an empty stretch and leaves no entry.
    if (last < first)
        return;
    R.losses.push_back({disk, first, last});
}

// Lost stretches carry disk number 0, so ask only about real disk numbers, which start at 1.
bool disk_skipped(ULONG disk)
{
    return std::any_of(R.losses.begin(), R.losses.end(), [&](const FloppyLoss& l) { return l.disk == disk; });
}

// The 0 to 0 stretch is a filler: lost_overlap looks only at entries with disk 0, so skipping a
// disk does not make byte 0 count as lost. A disk is entered once, however often it is skipped.
void mark_skipped(ULONG disk)
{
    if (!disk_skipped(disk))
        R.losses.push_back({static_cast<exec::UWORD>(disk), 0, 0});
}

// The stretch lost that overlaps [first, last], if any.
const FloppyLoss* lost_overlap(ULONG first, ULONG last)
{
    // Inclusive overlap test: a loss of 100 to 199 meets a read of 150 to 250, since 100 <= 250
    // and 150 <= 199. The first entry that overlaps is returned, not the lowest one.
    for (const FloppyLoss& l : R.losses)
        if (l.disk == 0 && l.first <= last && first <= l.last)
            return &l;
    return nullptr;
}

// The stream position of cylinder c's first data byte; c must not be skipped.
ULONG cylinder_start(ULONG c)
{
    if (c == 0)
        return R.header.firstPosition;
    ULONG before = 0;  // cylinders in use before c, cylinder 0 as a whole one
    for (ULONG k = 0; k < c; ++k)
        if (R.map[k] != kCylinderSkipped)
            ++before;
    // Cylinder 0 is counted as a whole one although the header and map take its first bytes, hence
    // the subtraction. With B 1000, header and map 200 and first position 5000, cylinder 0 holds
    // 5000 to 5799 and cylinder 2 starts at 5000 - 200 + 2000 = 6800. For first position 0 the
    // unsigned subtraction wraps and the added cylinders bring it back.
    return R.header.firstPosition - (kFloppyDiskHeaderSize + R.N) + before * R.B;
}

ULONG cylinder_data(ULONG c) { return c == 0 ? R.B - (kFloppyDiskHeaderSize + R.N) : R.B; }

// The cylinder that holds stream position q of this disk; N when none does.
ULONG cylinder_of(ULONG q)
{
    // Adds up the data sizes in cylinder order, passing over skipped cylinders. Cylinder 0 takes
    // part whatever its map byte says. A position before the disk would also give 0, so the caller
    // checks the lower end first.
    ULONG start = R.header.firstPosition;
    for (ULONG c = 0; c < R.N; ++c) {
        if (R.map[c] == kCylinderSkipped && c > 0)
            continue;
        const ULONG size = cylinder_data(c);
        if (q < start + size)
            return c;
        start += size;
    }
    return R.N;
}

// The request is a local copy; that works because DoIO waits until the command is finished. Its
// result is ignored.
void motor_off(const FloppyDriveState& drive)
{
    IOExtTD motor = floppy_command(drive, devices::TD_MOTOR);
    exec::DoIO(exec::as_io(&motor));
}

// Encodes the header the set's disk `wanted` should carry, the current job's identity with that
// disk number, into the side's reference for the guarded read. take_disk later replaces it with
// the header really found.
void put_reference(ULONG wanted)
{
    FloppyDiskHeader reference;
    if (CurrentBackupJob)
        reference.job = CurrentBackupJob->header;
    reference.job.volumeList = nullptr;
    reference.diskNumber = wanted;
    exec::BeWriter out(side().reference);
    EncodeFloppyDiskHeader(out, reference);
}

// Reads `count` bytes of the disk from `offset` (whole cylinders) into out.
LONG read_disk_bytes(UBYTE number, ULONG cylinder, std::span<UBYTE> out, BigSize* at, LONG mode)
{
    FloppyDriveState& drive = side().drives[number];
    // The status message reports this cylinder, so it is set before the status is sent.
    side().cylinder = cylinder;
    if (const LONG sent = ReaderSendFloppyStatus(at); sent < 0)
        return sent;
    IOExtTD read = floppy_command(drive, devices::ETD_READ, cylinder * drive.bytesPerCylinder,
                                  static_cast<ULONG>(out.size()), out.data());
    const LONG result = DoFloppyReadIO(&read, true, number, at, mode);
    if (result != 0)
        return result;
    // A result of 0 alone does not prove that the data arrived. An error still in the request is
    // reported as a skipped track, so callers treat the cylinder as lost.
    return read.iotd_Req.io_Error == 0 ? 0 : kSkipTrack;
}

// Rebuild: the disk's FloppyDiskIndex from its last cylinders. 0, kSkipDisk, 12 or negative.
LONG load_index(UBYTE number, BigSize* at)
{
    // Emptied first, so that each early return below leaves a disk without entries rather than
    // with those of the disk before.
    R.index.clear();
    R.indexRead = 0;
    if (R.header.dataBytes == 0)
        return 0;
    std::vector<UBYTE> last(R.B);
    LONG result = read_disk_bytes(number, R.N - 1, last, at, kModeNoSkip);
    if (result != 0)
        return result == kSkipTrack ? 0 : result;  // an unreadable index: no entries
    // The index is stored against the end of the disk, and its size is the big-endian number in
    // the last four bytes. That is why the last cylinder is read first.
    exec::BeReader tail(std::span<const UBYTE>(last).subspan(R.B - 4));
    const ULONG size = checked_floppy_index_size(tail.get_u32(), R.N * R.B, R.N);
    if (size == 0)
        return 0;  // a size no index can have: the index is lost
    std::vector<UBYTE> bytes(size);
    // Counts back from the disk's last byte. With B 1000, N 80 and size 2500, first is 79 - 2 = 77
    // and offset is 999 - 499 = 500, so 500 bytes come from cylinder 77 and 1000 each from 78 and
    // 79.
    const ULONG first = R.N - 1 - (size - 1) / R.B;
    const ULONG offset = R.B - 1 - ((size - 1) % R.B);
    ULONG done = 0;
    for (ULONG c = first; c < R.N && done < size; ++c) {
        // The last cylinder is already in its own buffer and is not read again.
        if (c != R.N - 1) {
            result = read_disk_bytes(number, c, R.buffer, at, kModeNoSkip);
            if (result == kSkipTrack)
                return 0;
            if (result != 0)
                return result;
        }
        const std::vector<UBYTE>& from = c == R.N - 1 ? last : R.buffer;
        const ULONG begin = c == first ? offset : 0;
        const ULONG n = std::min(R.B - begin, size - done);
        std::copy_n(from.begin() + begin, n, bytes.begin() + done);
        done += n;
    }
    R.bufferCylinder = -1;
    std::vector<ULONG> entries;
    // Entries are taken over only when the whole index decodes; otherwise the disk counts as
    // having none.
    if (DecodeFloppyDiskIndex(bytes, &entries) == FloppyDiskIndexError::None)
        R.index = std::move(entries);
    return 0;
}

// Makes the disk in this drive the loaded one. R.buffer must still hold its cylinder 0 from
// look_at_disk, because the map, the reference header and the first data are taken from there;
// with bufferCylinder 0, that cylinder need not be read again.
void take_disk(UBYTE number, const FloppyDiskHeader& header)
{
    FloppySide& s = side();
    FloppyDriveState& drive = s.drives[number];
    drive.busy = true;
    drive.nextFresh = drive.changeCount;
    s.current = number;
    s.diskCounter = header.diskNumber;
    R.header = header;
    R.B = drive.bytesPerCylinder;
    R.N = drive.cylinders;
    R.map.assign(R.buffer.begin() + kFloppyDiskHeaderSize, R.buffer.begin() + kFloppyDiskHeaderSize + R.N);
    R.bufferCylinder = 0;
    std::copy_n(R.buffer.begin(), kFloppyDiskHeaderSize, s.reference.begin());
}

// The header of the disk in `number` read and checked. Results: 0 with
// *verdict set, 12, or negative.
enum class Seen { Wanted, Other, NotOurs, Unreadable };
LONG look_at_disk(UBYTE number, ULONG wanted, BigSize* at, Seen* seen, FloppyDiskHeader* header)
{
    FloppySide& s = side();
    FloppyDriveState& drive = s.drives[number];
    *seen = Seen::Unreadable;
    const ULONG B = drive.bytesPerCylinder;
    // Cylinder 0 must hold the header, one map byte per cylinder and at least one data byte. This
    // also stops a drive whose geometry is still zero, and it keeps the map copy in take_disk
    // within the buffer.
    if (B < kFloppyDiskHeaderSize + drive.cylinders + 1 || drive.cylinders == 0)
        return 0;
    R.buffer.assign(B, 0);
    // Must come before the read, since the guarded read tells a swapped disk by this reference.
    put_reference(wanted);
    s.cylinder = 0;
    IOExtTD read = floppy_command(drive, devices::ETD_READ, 0, B, R.buffer.data());
    const LONG result = DoFloppyReadIO(&read, true, number, at, kModeNoSkip);
    // Switched off whatever the result, because a question to the user may follow and wait for
    // long.
    motor_off(drive);
    if (result == kFloppyRebuild || result < 0)
        return result;
    // Other answers, such as a skip, only leave the verdict at Unreadable; the search then moves
    // on to the next drive.
    if (result != 0 || read.iotd_Req.io_Error != 0)
        return 0;
    const selection::JobHeader* job = CurrentBackupJob ? &CurrentBackupJob->header : nullptr;
    // With the identity check on, a disk is also refused when there is no current job to compare
    // it with. Disk number 0 is refused because it means "none" throughout the reader.
    if (DecodeFloppyDiskHeader(R.buffer, header) != FloppyDiskHeaderError::None || header->diskNumber == 0 ||
        header->job.random == 0 || (s.identityCheck && (!job || !same_floppy_set(*header, *job)))) {
        *seen = Seen::NotOurs;
        return 0;
    }
    // A header whose data run past its disk is not taken: its stretch is lost.
    const std::uint64_t area = std::uint64_t{drive.cylinders} * B - (kFloppyDiskHeaderSize + drive.cylinders);
    if (header->dataBytes > area) {
        *seen = Seen::NotOurs;
        return 0;
    }
    *seen = header->diskNumber == wanted ? Seen::Wanted : Seen::Other;
    return 0;
}

// The drive search for disk `wanted`. 0 a disk is loaded; 1 the wanted disk
// was skipped (locate again); 11, 12 or negative.
LONG search_drives(ULONG wanted, ULONG q, bool raw, const Bound& lower, BigSize* at)
{
    FloppySide& s = side();
    for (;;) {
        // Starts at the drive after the one used last, so that a set spread over several drives is
        // read in turn: after drive 1 the order is 2, 3, 0, 1.
        const std::size_t start = s.last < 0 ? 0 : static_cast<std::size_t>(s.last + 1) % kFloppyDriveCount;
        for (std::size_t k = 0; k < kFloppyDriveCount; ++k) {
            const auto number = static_cast<UBYTE>((start + k) % kFloppyDriveCount);
            for (;;) {
                FloppyDriveState& drive = s.drives[number];
                // A change count below nextFresh means this disk was already used or turned down,
                // so it is not read again on every pass.
                if (!drive.enabled || !drive.diskIn || drive.changeCount < drive.nextFresh)
                    break;
                Seen seen = Seen::Unreadable;
                FloppyDiskHeader header;
                if (const LONG r = look_at_disk(number, wanted, at, &seen, &header); r != 0)
                    return r;
                // A disk of the set that holds the position is the one wanted, whatever the estimate said.
                const bool holds = seen == Seen::Other && !raw && q >= header.firstPosition &&
                                   q - header.firstPosition < header.dataBytes;
                if (seen == Seen::Wanted || holds) {
                    take_disk(number, header);
                    return 0;
                }
                if (seen != Seen::Other) {
                    // Sets the disk aside until the drive's change count rises, which happens when
                    // a disk is taken out or put in.
                    drive.nextFresh = drive.changeCount + 1;
                    break;
                }
                // Removal and insertion each raise the change count, so a disk turned down at
                // count 5 gives nextFresh 7. After the poll below the inner loop leaves an
                // unchanged disk alone, but looks at once at one that was swapped in and brought
                // the count to 7.
                drive.nextFresh = drive.changeCount + 2;
                const LONG answer = ask(TaskRequest::WrongDiskOfSet, number, header.diskNumber, wanted, true, at);
                if (answer < 0 || answer == kFloppyRebuild)
                    return answer;
                if (answer == kSecond) {
                    if (header.diskNumber > lower.disk)
                        drive.nextFresh = drive.changeCount;  // it may be wanted later
                    break;
                }
                // Takes the later disk and gives up those before it: with disk 3 wanted and 5 in
                // the drive, 3 and 4 are marked skipped. The 1 tells the caller that the position
                // must be located again.
                if (answer == kSkipDisk) {
                    for (ULONG d = wanted; d < header.diskNumber; ++d)
                        mark_skipped(d);
                    take_disk(number, header);
                    return 1;
                }
                if (answer == kCancel) {
                    if (const LONG ended = cancel_question(at); ended < 0)
                        return ended;
                }
                if (const LONG r = PollFloppyDrive(number, at); r < 0)
                    return r;
            }
        }
        const LONG answer = ask(TaskRequest::InsertDisk, wanted, 0, 0, true, at);
        if (answer < 0 || answer == kFloppyRebuild)
            return answer;
        // Retry makes the disks set aside eligible again, since nextFresh drops to the present
        // change count; lower values stay as they are.
        if (answer == kRetry)
            for (FloppyDriveState& drive : s.drives)
                drive.nextFresh = std::min(drive.nextFresh, drive.changeCount);
        // A normal read returns so that its position is located without this disk. A raw read has
        // no firm position to locate, so it simply asks for the next number here.
        if (answer == kSkipDisk) {
            mark_skipped(wanted);
            if (!raw)
                return 1;
            if (++wanted >= kCatalogUpperDisk)
                return kFloppyStretchLost;  // no set has that many disks
        }
        if (answer == kCancel) {
            if (const LONG ended = cancel_question(at); ended < 0)
                return ended;
        }
        // Refreshes diskIn and the change counts that the next pass over the drives tests.
        LONG failed = 0;
        probe_all_floppies(s, at, &failed);
        if (failed < 0)
            return failed;
        if (const LONG sent = ReaderSendFloppyStatus(at); sent < 0)
            return sent;
        (void)kMediumArrived;
    }
}

// The disk that should hold q, between the bounds; 0 when none can (the
// stretch between them is then lost).
ULONG estimate_disk(ULONG q, const Bound& lower, const Bound& upper, ULONG length)
{
    const ULONG media = CurrentBackupJob ? CurrentBackupJob->header.mediaUsed : 0;
    if (media == 1 && !reader_pump().readingCatalog)
        return disk_skipped(1) ? 0 : 1;
    // Both bounds are exclusive, so at least one disk number must lie strictly between them.
    if (!(lower.position <= q && q < upper.position && upper.disk > lower.disk + 1)) {
        // The position cannot be placed between the known disks: its bytes are lost.
        add_loss(0, q, q + std::max<ULONG>(length, 1) - 1);
        return 0;
    }
    const ULONG d = upper.disk - lower.disk;
    ULONG estimate = lower.disk + 1;
    if (d > 2) {
        // Spreads the stretch evenly over the disks between the bounds. From {0, 0} to {4000, 5}
        // the step is 3999 / 4 = 999, so position 2000 gives disk 3. Position 3999 would give 5,
        // which the clamp below brings back to 4. The minimum of 1 keeps the division from meeting
        // zero.
        const ULONG step = std::max<ULONG>(1, (upper.position - lower.position - 1) / (d - 1));
        estimate = lower.disk + (q - lower.position) / step + 1;
    }
    estimate = std::clamp(estimate, lower.disk + 1, upper.disk - 1);
    // Skipped disks are passed over, first downwards from the estimate and then upwards. A guess
    // that is wrong costs only another step: the header of the disk found narrows the bounds.
    for (ULONG disk = estimate; disk > lower.disk; --disk)
        if (!disk_skipped(disk))
            return disk;
    for (ULONG disk = estimate + 1; disk < upper.disk; ++disk)
        if (!disk_skipped(disk))
            return disk;
    // Every disk between the bounds was skipped, so all bytes between them are lost at once and
    // later reads there fail without a search.
    add_loss(0, lower.position, upper.position - 1);
    return 0;
}

Bound upper_bound()
{
    const selection::JobHeader* job = CurrentBackupJob ? &CurrentBackupJob->header : nullptr;
    const ULONG n = job ? job->mediaUsed : 0;
    // Leaving out 0xFFFFFFFF here also keeps n + 1 below from wrapping to 0.
    if (reader_pump().readingCatalog || !job || n == 0 || n == 0xFFFFFFFF)
        return {kCatalogUpperPosition, kCatalogUpperDisk};
    // The upper disk 2 is exclusive, which leaves disk 1 as the only candidate.
    if (n == 1)
        return {to_u32(job->streamLength) + 1, 2};
    // Offset 120 holds the end of the last full disk; the mean over the
    // disks before it bounds every disk (the count less 1 divides).
    const std::uint64_t upper = std::uint64_t{n + 1} * (job->mediumSize / (n - 1));
    // Held to 32 bits, the width of positions in this reader. For 5 disks and a mediumSize of
    // 4000000 the bound is 6 * 1000000 = 6000000 at disk 6.
    return {static_cast<ULONG>(std::min<std::uint64_t>(upper, 0xFFFFFFFF)), n + 1};
}

LONG load_next_indexed_disk(BigSize* at);

}  // namespace

// Lets the loaded disk go and keeps what the next search needs: its end and number as anchor, and
// its drive as the last one used. The disk is marked used until the change count rises. Without a
// loaded disk nothing happens and 0 is returned.
LONG EndFloppyDiskRead(const BigSize* position)
{
    FloppySide& s = side();
    if (s.current < 0)
        return 0;
    FloppyDriveState& drive = s.drives[static_cast<std::size_t>(s.current)];
    R.anchor = {data_end(), R.header.diskNumber};
    R.disksRead = std::max(R.disksRead, R.header.diskNumber);
    motor_off(drive);
    drive.busy = false;
    drive.nextFresh = drive.changeCount + 1;
    s.last = s.current;
    s.current = -1;
    R.bufferCylinder = -1;
    // Without a position the status is sent with a default one.
    BigSize at = position ? *position : BigSize{};
    return ReaderSendFloppyStatus(&at);
}

namespace {

// Rebuild: the disk after the one whose index was loaded last (past the
// disks marked skipped), with its index. Only this call loads an index, so
// reads of records that take the reader to other disks meanwhile leave the
// rebuild's place in the set as it was. 0, 11, 12 or negative.
LONG load_next_indexed_disk(BigSize* at)
{
    FloppySide& s = side();
    for (;;) {
        ULONG wanted = R.indexDisk + 1;
        while (disk_skipped(wanted) && wanted < kCatalogUpperDisk)
            ++wanted;
        if (wanted >= kCatalogUpperDisk)
            return kFloppyStretchLost;
        // search_drives loads a disk over whatever is current, so another disk must be ended
        // first. If the wanted disk is already loaded, only its index is read.
        if (loaded() && R.header.diskNumber != wanted)
            if (const LONG r = EndFloppyDiskRead(at); r < 0)
                return r;
        while (!loaded()) {
            LONG failed = 0;
            probe_all_floppies(s, at, &failed);
            if (failed < 0)
                return failed;
            if (const LONG sent = ReaderSendFloppyStatus(at); sent < 0)
                return sent;
            const Bound lower{0, R.indexDisk};
            // 0 the disk wanted, 1 a later one (the disks before it skipped): loaded either way.
            const LONG found = search_drives(wanted, 0, true, lower, at);
            if (found != 0 && found != 1)
                return found;
        }
        // Taken from the header and not from `wanted`, because the search may have accepted a
        // later disk.
        R.indexDisk = R.header.diskNumber;
        const LONG r = load_index(static_cast<UBYTE>(s.current), at);
        // A lost index comes back as 0 with no entries and ends the call like a good one; only a
        // skipped disk sends the loop on to the next number.
        if (r != kSkipDisk)
            return r;
        mark_skipped(R.header.diskNumber);
        if (const LONG ended = EndFloppyDiskRead(at); ended < 0)
            return ended;
    }
}

}  // namespace

// Copies `length` stream bytes from `position`, across cylinders and disks. Each pass either
// copies from the buffered cylinder, ends a disk that does not hold the position, or searches for
// one that does. The bounds lower and upper close in with every disk seen. A raw read passes over
// lost stretches at its start; a normal one returns kFloppyStretchLost.
LONG ReadFloppyStream(UBYTE* buffer, ULONG length, const BigSize* position, bool raw)
{
    FloppySide& s = side();
    BigSize at = *position;
    ULONG p = to_u32(*position);
    if (p == 0)
        R.expectedValid = false;
    // The disk read last bounds the search from below only if the position is not before its end;
    // otherwise the search starts from the beginning of the set.
    Bound lower = p >= R.anchor.position ? R.anchor : Bound{};
    Bound upper = upper_bound();
    bool locate = raw || !R.expectedValid || p != R.nextExpected;
    for (const FloppyLoss* l = lost_overlap(p, p + std::max<ULONG>(length, 1) - 1); l;
         l = lost_overlap(p, p + std::max<ULONG>(length, 1) - 1)) {
        if (!raw)
            return kFloppyStretchLost;
        // Goes on behind the loss and tests again, since another loss may follow directly.
        // nextExpected later counts from this moved start.
        p = l->last + 1;
    }
    // A raw read of no bytes is the rebuild's call for the next disk and its index; a normal one
    // has nothing to do.
    if (length == 0)
        return raw ? load_next_indexed_disk(&at) : 0;
    ULONG delivered = 0;
    ULONG wantedNext = 0;  // the disk a run that goes on needs next, 0 none
    for (;;) {
        if (delivered == length)
            break;
        const ULONG q = p + delivered;
        if (loaded()) {
            if (q >= R.header.firstPosition && q < data_end()) {
                const ULONG c = cylinder_of(q);
                if (c >= R.N) {
                    // The disk's header promises more than its cylinders hold.
                    add_loss(0, R.header.firstPosition, data_end() - 1);
                    EndFloppyDiskRead(&at);
                    return kFloppyStretchLost;
                }
                if (R.bufferCylinder != static_cast<LONG>(c)) {
                    // Cleared before the read, so that a failed or partial read is never taken for
                    // a cylinder in the buffer.
                    R.bufferCylinder = -1;
                    const auto number = static_cast<UBYTE>(s.current);
                    const LONG r = read_disk_bytes(number, c, R.buffer, &at, c == 0 ? kModeNoSkip : kModeMaySkip);
                    if (r == kFloppyRebuild || r < 0)
                        return r;
                    if (r == kSkipTrack) {
                        const ULONG first = cylinder_start(c);
                        // Cut off at the end of the disk's data, because the last cylinder in use
                        // may be only partly filled.
                        add_loss(0, first, std::min(first + cylinder_data(c), data_end()) - 1);
                        return kFloppyStretchLost;
                    }
                    if (r == kSkipDisk) {
                        add_loss(0, R.header.firstPosition, data_end() - 1);
                        mark_skipped(R.header.diskNumber);
                        EndFloppyDiskRead(&at);
                        return kFloppyStretchLost;
                    }
                    if (r != 0)
                        continue;  // another answer: the read is tried again
                    R.bufferCylinder = static_cast<LONG>(c);
                }
                const ULONG start = cylinder_start(c);
                // On cylinder 0 the data start behind the header and map; on other cylinders at
                // byte 0.
                const ULONG offset = (c == 0 ? kFloppyDiskHeaderSize + R.N : 0) + (q - start);
                // The smallest of three limits: what the caller still wants, what this cylinder
                // holds from q on, and what the disk holds from q on.
                const ULONG n = std::min({length - delivered, start + cylinder_data(c) - q, data_end() - q});
                std::memcpy(buffer + delivered, R.buffer.data() + offset, n);
                delivered += n;
                continue;
            }
            // The position lies off this disk.
            const bool goesOn = !locate && q == data_end();
            const Bound here{R.header.firstPosition, R.header.diskNumber};
            const Bound end{data_end(), R.header.diskNumber};
            const ULONG number = R.header.diskNumber;
            if (const LONG r = EndFloppyDiskRead(&at); r < 0)
                return r;
            if (q < here.position) {
                // EndFloppyDiskRead has just marked this disk used. The position lies before it,
                // so it will probably be needed again and is made eligible.
                s.drives[static_cast<std::size_t>(s.last)].nextFresh = s.drives[static_cast<std::size_t>(s.last)].changeCount;
                if (!raw)
                    upper = here;
            } else {
                // The position is at or behind this disk's end, so the search goes on above its
                // number.
                lower = end;
            }
            wantedNext = goesOn ? number + 1 : 0;
            locate = !goesOn;
            continue;
        }
        LONG failed = 0;
        probe_all_floppies(s, &at, &failed);
        if (failed < 0)
            return failed;
        if (const LONG sent = ReaderSendFloppyStatus(&at); sent < 0)
            return sent;
        // In order of trust: the disk that follows a run, an estimate when locating, else the
        // number after the disk loaded last. A follower that was skipped is replaced by an
        // estimate too.
        ULONG wanted = wantedNext ? wantedNext : (locate ? 0 : s.diskCounter + 1);
        if (wanted == 0 || disk_skipped(wanted)) {
            wanted = estimate_disk(q, lower, upper, length - delivered);
            if (wanted == 0)
                return kFloppyStretchLost;
        }
        wantedNext = 0;
        const LONG found = search_drives(wanted, q, raw, lower, &at);
        if (found < 0 || found == kFloppyRebuild)
            return found;
        if (found == 1)
            locate = true;  // the disk wanted was skipped
        // Serves the worker's task port between the search and the read, so that a negative result
        // can still end the read here.
        if (const LONG pumped = code_of(core::PumpTaskPort(reader_pump(), &at)); pumped < 0)
            return pumped;
    }
    R.nextExpected = p + delivered;
    R.expectedValid = true;
    return 0;
}

// Forgets buffer, losses and index for a new run. The anchor and the rebuild's disk number stay;
// floppy_reader_start_rebuild clears those.
void floppy_reader_start()
{
    R.buffer.clear();
    R.map.clear();
    R.bufferCylinder = -1;
    R.expectedValid = false;
    R.losses.clear();
    R.index.clear();
    R.indexRead = 0;
    side().current = -1;
    side().diskCounter = 0;
}

// Makes the next read locate its disk with the start of the set as lower bound.
void floppy_reader_reset_anchor()
{
    R.anchor = {};
    R.expectedValid = false;
}

// Drops the losses and the disk count too, so fetch them before this call. The drives in
// ReaderFloppy are not touched.
void floppy_reader_cleanup()
{
    R = ReaderState{};
}

const std::vector<FloppyLoss>& floppy_reader_losses() { return R.losses; }
// The highest disk number ended so far, not a count: after disks 1, 2 and 5 it is 5. A disk still
// loaded is not yet included.
ULONG floppy_reader_disks_read() { return R.disksRead; }
LONG floppy_reader_start_rebuild(const BigSize* position)
{
    // Must come before the resets, because ending a disk sets the anchor anew.
    const LONG ended = EndFloppyDiskRead(position);
    R.anchor = {};
    R.expectedValid = false;
    R.index.clear();
    R.indexRead = 0;
    // The rebuild starts again at disk 1. Losses are kept, so disks already skipped are passed
    // over.
    R.indexDisk = 0;
    return ended;
}

// Hands out each entry of the loaded index once, in order. After false, a raw ReadFloppyStream of
// length 0 brings the next disk's index.
bool next_floppy_index_entry(ULONG* position)
{
    if (R.indexRead >= R.index.size())
        return false;
    *position = R.index[R.indexRead++];
    return true;
}

// Refers to the live state: the contents change as soon as another disk is taken.
const FloppyDiskHeader& floppy_reader_header() { return R.header; }

}  // namespace engine
