// The floppy writer: disk choice, cylinders, skipped cylinders, other disks,
// the index and the info pass.
#include "engine/floppy_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/settings_values.h"
#include "core/shared_words.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "platform/exec/io.h"
#include "platform/exec/tasks.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/selection_totals.h"

namespace engine {

namespace {

using core::PumpResult;
using core::TaskRequest;
using core::code_of;
using devices::IOExtTD;

constexpr LONG kRetry = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kMediumArrived = code_of(PumpResult::MediumChanged);

struct Writer {
    FloppyDiskHeader header;
    std::vector<UBYTE> cylinderBuffer;  // B bytes: the cylinder being filled
    std::vector<UBYTE> map;             // N bytes
    ULONG B = 0, N = 0;
    ULONG fill = 0;                     // bytes used in the cylinder buffer
    ULONG written = 0;                  // disk offset of the current cylinder
    ULONG cylinder = 0;
    std::vector<ULONG> index;           // the disk's FloppyDiskIndex entries
    ULONG indexSize = 4;                // bytes reserved at the disk's end
    std::vector<UBYTE> indexBytes;      // the encoded index while it is placed
    ULONG indexPlacedBytes = 0;
    bool indexPlaced = false;
    ULONG room = 0;                     // data bytes still to go before the index
    bool headerChanged = false;
    std::vector<UBYTE> held;            // stream bytes still to write ahead of the input
    std::size_t heldOffset = 0;
    bool infoPass = false;
    ULONG infoLeft = 0;                 // info pass: data-area bytes of this disk still free
    bool endAtDataEnd = false;          // info pass: the disk ends after `room` more bytes
};

Writer W;

FloppySide& side() { return ReceiverFloppy; }
ULONG held_length() { return static_cast<ULONG>(W.held.size() - W.heldOffset); }

ULONG to_u32(const BigSize& value)
{
    ULONG out = 0;
    core::BigSizeToUInt(&value, &out);
    return out;
}

void free_buffers()
{
    W.cylinderBuffer.clear();
    W.cylinderBuffer.shrink_to_fit();
    W.map.clear();
    W.index.clear();
    W.indexBytes.clear();
    W.indexPlaced = false;
    W.endAtDataEnd = false;
    side().verify.clear();
}

LONG ask(TaskRequest code, core::TaskArg a, core::TaskArg b, core::TaskArg c, bool waitForMedium,
         const BigSize* position)
{
    BigSize at = position ? *position : BigSize{};
    return ReceiverRequest(code_of(code), a, b, c, waitForMedium, &at);
}

// Cancel, then the cancel question: negative to end, 0 to go on.
LONG cancel_question(const BigSize* position)
{
    const LONG answer = ask(TaskRequest::CancelQuestion, 0, 0, 0, false, position);
    return answer < 0 ? answer : 0;
}

LONG send_status(const BigSize* position) { return ReceiverSendFloppyStatus(position); }

void mark_used(FloppyDriveState& drive) { drive.nextFresh = drive.changeCount + 1; }

bool usable(const FloppyDriveState& drive)
{
    return drive.enabled && drive.diskIn && drive.changeCount >= drive.nextFresh;
}

// --- The index -----------------------------------------------------------------

ULONG index_limit() { return W.header.firstPosition + W.header.dataBytes - W.indexSize; }

struct Collect {
    ULONG next = 0;
    ULONG limit = 0;
    bool stop = false;
};

// Adds p when it lies in [next, limit) and the index still fits before the
// current point; false when the walk must end (p at or past the limit).
//
// The walk runs while the Sender (or the Packer) fills in the positions of
// the records it has not yet handed on, so `shared` may be being stored as it
// is read. Every record before the limit reached us through the buffer ring,
// which orders its position before our read. A record still being stored
// lies at or past the limit: whether the load sees its old value (the unknown
// mark, passed over; after a reposition, the same value from the pass before)
// or the new one (past the limit, the walk ends), no entry is taken from it.
bool add_entry(Collect& c, const BigSize& shared)
{
    const BigSize position = core::load_shared_position(shared);
    if (core::BigSizeIsUnknown(&position))
        return true;
    const ULONG p = to_u32(position);
    if (p >= c.limit) {
        c.stop = true;
        return false;
    }
    if (p < c.next)
        return true;
    // The index must never reach back over data that is already in place.
    const ULONG freeBytes = W.N * W.B - W.written - W.fill;
    if (W.indexSize + 4 > freeBytes) {
        c.stop = true;
        return false;
    }
    W.index.push_back(p);
    W.indexSize += 4;
    c.next = p + 1;
    c.limit = std::min(c.limit, index_limit());
    return true;
}

void collect_dir(Collect& c, const selection::DirNode* dir)
{
    if (c.stop || !dir || !(dir->flags & selection::kDirMarked))
        return;
    if (!add_entry(c, dir->outputPosition))
        return;
    for (const selection::FileNode* file = dir->firstFile; file && !c.stop; file = file->next)
        if (core::load_shared_bits(file->status) & selection::kFileSelected)  // the Sender marks other bits meanwhile
            add_entry(c, file->outputPosition);
    for (const selection::DirNode* sub = dir->firstChild; sub && !c.stop; sub = sub->nextSibling)
        collect_dir(c, sub);
}

// Entries the disk's final data end left behind are not the disk's.
void prune_index()
{
    const ULONG limit = index_limit();
    while (!W.index.empty() && W.index.back() >= limit) {
        W.index.pop_back();
        W.indexSize -= 4;
    }
}

void encode_index()
{
    W.indexBytes.assign(W.indexSize, 0);
    EncodeFloppyDiskIndex(W.indexBytes, W.index);
    W.indexPlacedBytes = 0;
}

// --- Disk choice -----------------------------------------------------------------

enum class Verdict { Use, PassOver, PassOverUsed, Again };

// Reads cylinder 0 of the disk in `number` and decides on it; requests as needed.
LONG judge_disk(UBYTE number, const BigSize* position, Verdict* verdict, FloppyDiskHeader* found)
{
    FloppyDriveState& drive = side().drives[number];
    const ULONG B = drive.bytesPerCylinder;
    *verdict = Verdict::PassOver;
    if (B < kFloppyDiskHeaderSize + drive.cylinders + 1 || drive.cylinders == 0)
        return 0;  // no disk this format fits on
    W.cylinderBuffer.assign(B, 0);
    side().verify.assign(B, 0);
    IOExtTD read = floppy_command(drive, devices::ETD_READ, 0, B, W.cylinderBuffer.data());
    const exec::BYTE error = exec::DoIO(exec::as_io(&read));
    IOExtTD motor = floppy_command(drive, devices::TD_MOTOR);
    exec::DoIO(exec::as_io(&motor));
    const bool info = W.infoPass;
    if (error > devices::TDERR_WriteProt)
        return 0;  // the disk changed, or worse: passed over
    FloppyDiskHeader header;
    const bool readable = error == 0;
    const bool ours = readable && DecodeFloppyDiskHeader(W.cylinderBuffer, &header) == FloppyDiskHeaderError::None;
    const selection::JobHeader* job = CurrentBackupJob ? &CurrentBackupJob->header : nullptr;
    const bool thisSet = ours && job && same_floppy_set(header, *job);
    if (info) {
        *verdict = thisSet && header.diskNumber == side().diskCounter ? Verdict::Use : Verdict::PassOverUsed;
        if (*verdict == Verdict::Use)
            *found = header;
    } else if (!readable) {
        *verdict = Verdict::Use;  // an unformatted or unreadable disk is taken as blank
    } else {
        TaskRequest question = TaskRequest::CancelQuestion;
        if (SniffFloppyDiskHeader(W.cylinderBuffer) && thisSet && header.diskNumber != side().diskCounter)
            question = TaskRequest::DiskOfThisSetInDrive;
        else if (SniffFloppyDiskHeader(W.cylinderBuffer) && core::Settings.backupDiskCheck)
            question = TaskRequest::DiskOfOtherSet;
        else if (!SniffFloppyDiskHeader(W.cylinderBuffer) && core::Settings.dosDiskCheck &&
                 W.cylinderBuffer[0] == 'D' && W.cylinderBuffer[1] == 'O' && W.cylinderBuffer[2] == 'S')
            question = TaskRequest::DiskDosFormatted;
        if (question == TaskRequest::CancelQuestion) {
            *verdict = Verdict::Use;
        } else {
            const LONG answer = question == TaskRequest::DiskOfThisSetInDrive
                                    ? ask(question, number, header.diskNumber, side().diskCounter, true, position)
                                    : ask(question, number, 0, 0, true, position);
            if (answer < 0)
                return answer;
            if (answer == kCancel) {
                if (const LONG ended = cancel_question(position); ended < 0)
                    return ended;
                *verdict = Verdict::Again;
            } else if (answer == kSecond || (question == TaskRequest::DiskOfThisSetInDrive && answer == kMediumArrived)) {
                *verdict = Verdict::PassOverUsed;
            } else if (answer == kRetry && question != TaskRequest::DiskOfThisSetInDrive) {
                *verdict = Verdict::Use;
            } else {
                *verdict = Verdict::Again;
            }
        }
    }
    if (*verdict == Verdict::Use && !info && drive.writeProtected) {
        const LONG answer = ask(TaskRequest::DiskWriteProtected, number, 0, 0, true, position);
        if (answer < 0)
            return answer;
        if (answer == kSecond || answer == kMediumArrived)
            *verdict = Verdict::PassOverUsed;
        else if (answer == kCancel) {
            if (const LONG ended = cancel_question(position); ended < 0)
                return ended;
            *verdict = Verdict::Again;
        } else {
            *verdict = Verdict::Again;
        }
    }
    return 0;
}

void begin_disk(UBYTE number, const FloppyDiskHeader& found, ULONG firstPosition)
{
    FloppySide& s = side();
    FloppyDriveState& drive = s.drives[number];
    s.current = number;
    drive.busy = true;
    W.B = drive.bytesPerCylinder;
    W.N = drive.cylinders;
    W.map.assign(W.N, 0);
    W.index.clear();
    W.indexBytes.clear();
    W.indexPlaced = false;
    W.endAtDataEnd = false;
    W.written = 0;
    W.cylinder = 0;
    s.cylinder = 0;
    const ULONG area = W.N * W.B - (kFloppyDiskHeaderSize + W.N);
    if (W.infoPass) {
        W.header = found;
        // The disk's own map: its skipped cylinders are passed over again.
        std::copy_n(W.cylinderBuffer.begin() + kFloppyDiskHeaderSize, W.N, W.map.begin());
        W.infoLeft = std::min(found.dataBytes, area);
        W.indexSize = 0;
        W.headerChanged = false;
    } else {
        W.header = FloppyDiskHeader{};
        if (CurrentBackupJob) {
            exec::Forbid();  // the Packer puts the section break's positions into it meanwhile
            W.header.job = CurrentBackupJob->header;
            exec::Permit();
        }
        W.header.job.random = 0;  // no set's until the disk is finished
        W.header.job.volumeList = nullptr;
        W.header.firstPosition = firstPosition;
        W.header.diskNumber = s.diskCounter;
        W.indexSize = 4;
        W.headerChanged = true;
    }
    exec::BeWriter out(std::span<UBYTE>(W.cylinderBuffer.data(), kFloppyDiskHeaderSize));
    EncodeFloppyDiskHeader(out, W.header);
    std::copy(W.map.begin(), W.map.end(), W.cylinderBuffer.begin() + kFloppyDiskHeaderSize);
    W.fill = kFloppyDiskHeaderSize + W.N;
    if (!W.infoPass) {
        if (CurrentBackupJob)
            W.header.job.random = CurrentBackupJob->header.random;
        W.header.dataBytes = area;
    }
}

// Chooses the next disk of the set and begins it. 0 or negative.
LONG choose_disk(ULONG firstPosition, const BigSize* position)
{
    FloppySide& s = side();
    BigSize at = position ? *position : BigSize{};
    LONG failed = 0;
    probe_all_floppies(s, &at, &failed);
    if (failed < 0)
        return failed;
    if (const LONG sent = send_status(position); sent < 0)
        return sent;
    ++s.diskCounter;
    const std::size_t start = s.last < 0 ? 0 : static_cast<std::size_t>(s.last + 1) % kFloppyDriveCount;
    for (;;) {
        for (std::size_t k = 0; k < kFloppyDriveCount; ++k) {
            const auto number = static_cast<UBYTE>((start + k) % kFloppyDriveCount);
            for (;;) {
                FloppyDriveState& drive = s.drives[number];
                if (!usable(drive))
                    break;
                Verdict verdict = Verdict::PassOver;
                FloppyDiskHeader found;
                if (const LONG r = judge_disk(number, position, &verdict, &found); r < 0)
                    return r;
                if (verdict == Verdict::Use) {
                    begin_disk(number, found, firstPosition);
                    return 0;
                }
                if (verdict == Verdict::PassOverUsed || (verdict == Verdict::PassOver && W.infoPass))
                    mark_used(drive);
                if (verdict != Verdict::Again)
                    break;
                if (const LONG r = ProbeFloppyDrive(number, &at); r < 0)
                    return r;
            }
        }
        W.cylinderBuffer.clear();
        const TaskRequest insert = W.infoPass ? TaskRequest::InsertDiskForDirectory : TaskRequest::InsertDisk;
        const LONG answer = ask(insert, s.diskCounter, 0, 0, true, position);
        if (answer < 0)
            return answer;
        if (answer == kCancel) {
            if (const LONG ended = cancel_question(position); ended < 0)
                return ended;
        }
        probe_all_floppies(s, &at, &failed);
        if (failed < 0)
            return failed;
        if (answer == kRetry)
            for (FloppyDriveState& drive : s.drives)
                drive.nextFresh = std::min(drive.nextFresh, drive.changeCount);
        if (const LONG sent = send_status(position); sent < 0)
            return sent;
    }
}

// The disk is done with: the drive free, its disk used.
void leave_disk()
{
    FloppySide& s = side();
    if (s.current >= 0) {
        FloppyDriveState& drive = s.drives[static_cast<std::size_t>(s.current)];
        drive.busy = false;
        mark_used(drive);
        s.last = s.current;
    }
    s.current = -1;
    free_buffers();
}

LONG give_up_disk(BigSize* newPosition)
{
    FloppySide& s = side();
    core::BigSizeSetUInt(newPosition, W.header.firstPosition);
    --s.diskCounter;
    leave_disk();
    // The stream comes again from the disk's first data position, which is
    // where its first held-over byte stood: nothing is held over any more.
    W.held.clear();
    W.heldOffset = 0;
    return kFloppyOtherDisk;
}

// What an answer of the guarded write means for a cylinder: a skip only where
// one is possible, another disk only where the disk can still be given up.
LONG effective_answer(LONG result, LONG mode, bool sectionBreak)
{
    if (result == kFloppySkipTrack && (mode != kModeMaySkip || W.indexPlaced || W.infoPass))
        return kRetry;
    if (result == kFloppyOtherDisk) {
        if (W.infoPass || (sectionBreak && W.indexPlaced))
            return kRetry;  // the index and the info part are never given up or skipped
        if (sectionBreak)
            return mode == kModeMaySkip ? kFloppySkipTrack : kRetry;
    }
    return result;
}

LONG write_cylinder(const BigSize* position, bool sectionBreak)
{
    // The section break's index goes on in later rounds, after the call's flag is cleared.
    sectionBreak = sectionBreak || (W.header.flags & kFloppyLastDisk) != 0;
    FloppySide& s = side();
    const auto number = static_cast<UBYTE>(s.current);
    const FloppyDriveState& drive = s.drives[number];
    LONG mode = kModeMaySkip;
    if (W.infoPass || (sectionBreak && W.indexPlaced))
        mode = kModeFinal;
    else if (W.cylinder == 0 || W.indexPlaced || (W.N - 1) * W.B - W.written < W.indexSize)
        mode = kModeNoSkip;
    for (;;) {
        IOExtTD request = floppy_command(drive, W.infoPass ? devices::ETD_WRITE : devices::ETD_FORMAT, W.written, W.B,
                                         W.cylinderBuffer.data());
        BigSize at = position ? *position : BigSize{};
        const LONG result = effective_answer(
            DoFloppyWriteIO(&request, true, core::Settings.verifyFloppies != 0, number, &at, mode), mode,
            sectionBreak);
        if (result != kRetry)
            return result;
    }
}

void pass_skipped_cylinders()
{
    while (W.infoPass && W.cylinder < W.N && W.map[W.cylinder] == kCylinderSkipped) {
        ++W.cylinder;
        W.written += W.B;
    }
    side().cylinder = W.cylinder;
}

}  // namespace

LONG CollectDiskIndexEntries(ULONG limit)
{
    Collect c;
    c.next = W.index.empty() ? W.header.firstPosition : W.index.back() + 1;
    c.limit = std::min(limit, index_limit());
    core::IndexedList* volumes = CurrentBackupJob ? CurrentBackupJob->header.volumeList : nullptr;
    const LONG count = volumes ? core::CountIndexedList(volumes) : 0;
    for (LONG i = 0; i < count && !c.stop; ++i) {
        const selection::VolumeEntry* entry =
            selection::volume_entry_of(core::GetIndexedNode(volumes, static_cast<ULONG>(i)));
        if (!entry || !entry->root || !(entry->root->flags & selection::kDirMarked))
            continue;
        if (!add_entry(c, entry->outputPosition))
            break;
        collect_dir(c, entry->root);
    }
    return 0;
}

LONG RewriteFloppyDiskHeader(const BigSize* position)
{
    FloppySide& s = side();
    if (!W.headerChanged || s.current < 0)
        return 0;
    const auto number = static_cast<UBYTE>(s.current);
    const FloppyDriveState& drive = s.drives[number];
    s.cylinder = 0;
    if (const LONG sent = send_status(position); sent < 0)
        return sent;
    BigSize at = position ? *position : BigSize{};
    // The last disk of the data part can no longer be given up.
    const LONG mode = (W.header.flags & kFloppyLastDisk) ? kModeFinal : kModeNoSkip;
    for (;;) {
        IOExtTD read = floppy_command(drive, devices::ETD_READ, 0, W.B, W.cylinderBuffer.data());
        LONG result = DoFloppyWriteIO(&read, true, false, number, &at, mode);
        if (result == kFloppyOtherDisk)
            return result;
        if (result < 0)
            return result;
        if (result == kFloppySkipTrack)
            continue;  // cylinder 0 is never skipped
        exec::BeWriter out(std::span<UBYTE>(W.cylinderBuffer.data(), kFloppyDiskHeaderSize));
        EncodeFloppyDiskHeader(out, W.header);
        std::copy(W.map.begin(), W.map.end(), W.cylinderBuffer.begin() + kFloppyDiskHeaderSize);
        IOExtTD write = floppy_command(drive, devices::ETD_WRITE, 0, W.B, W.cylinderBuffer.data());
        result = DoFloppyWriteIO(&write, true, core::Settings.verifyFloppies != 0, number, &at, mode);
        if (result == kFloppySkipTrack)
            continue;
        if (result == 0)
            W.headerChanged = false;
        return result;
    }
}

LONG FinishFloppyDiskWrite(LONG number, bool writePartialCylinder, const BigSize* position, bool rewriteHeader)
{
    FloppySide& s = side();
    if (number < 0 || W.cylinderBuffer.empty())
        return 0;
    FloppyDriveState& drive = s.drives[static_cast<std::size_t>(number)];
    const auto unit = static_cast<UBYTE>(number);
    BigSize at = position ? *position : BigSize{};
    const auto stop = [&](LONG result) {
        IOExtTD motor = floppy_command(drive, devices::TD_MOTOR);
        exec::DoIO(exec::as_io(&motor));
        drive.busy = false;
        return result;
    };
    if (writePartialCylinder && W.fill > 0 && W.cylinder < W.N) {
        LONG result = 0;
        for (;;) {
            if (W.infoPass) {
                s.verify.assign(W.B, 0);
                IOExtTD read = floppy_command(drive, devices::ETD_READ, W.written, W.B, s.verify.data());
                result = DoFloppyWriteIO(&read, true, false, unit, &at, kModeFinal);
                if (result == 0) {
                    std::copy_n(W.cylinderBuffer.begin(), W.fill, s.verify.begin());
                    W.cylinderBuffer = s.verify;
                }
            }
            if (result == 0) {
                IOExtTD write = floppy_command(drive, W.infoPass ? devices::ETD_WRITE : devices::ETD_FORMAT, W.written,
                                               W.B, W.cylinderBuffer.data());
                result = DoFloppyWriteIO(&write, true, core::Settings.verifyFloppies != 0, unit, &at, kModeFinal);
            }
            if (result != kFloppySkipTrack && !(result == kFloppyOtherDisk && W.infoPass))
                break;
        }
        if (result != 0)
            return stop(result);
        W.written += W.B;
        ++W.cylinder;
        W.fill = 0;
    }
    if (rewriteHeader) {
        if (const LONG result = RewriteFloppyDiskHeader(position); result != 0)
            return stop(result);
    }
    IOExtTD update = floppy_command(drive, devices::ETD_UPDATE);
    const LONG result = DoFloppyWriteIO(&update, true, false, unit, &at, kModeFinal);
    return stop(result == kFloppySkipTrack || result == kFloppyOtherDisk ? 0 : result);
}

LONG WriteFloppyData(const void* data, ULONG length, const BigSize* position, BigSize* newPosition, bool sectionBreak)
{
    if (length == 0 && held_length() == 0 && !sectionBreak)
        return 0;
    FloppySide& s = side();
    const auto* input = static_cast<const UBYTE*>(data);
    const ULONG base = to_u32(*position);  // stream position of input[0]
    ULONG consumed = 0;
    for (;;) {
        if (consumed == length && held_length() == 0 && !sectionBreak && !W.indexPlaced && !W.endAtDataEnd)
            return 0;
        if (s.current < 0) {
            if (const LONG r = choose_disk(base + consumed - held_length(), position); r < 0)
                return r;
        }
        if (const LONG sent = send_status(position); sent < 0)
            return sent;
        const ULONG remaining = length - consumed;
        if (!W.indexPlaced && !W.endAtDataEnd) {
            if (W.infoPass) {
                // The info part fills each disk's data area exactly, then goes on with the next disk.
                if (W.infoLeft < W.B - W.fill && W.infoLeft < held_length() + remaining) {
                    W.endAtDataEnd = true;
                    W.room = W.infoLeft;
                }
            } else {
                const ULONG freeBytes = W.N * W.B - W.written - W.fill;
                if (freeBytes < W.header.dataBytes / 10 || sectionBreak)
                    CollectDiskIndexEntries(base + length);
                // The collection never lets the index reach back over data in place.
                const ULONG room = freeBytes > W.indexSize ? freeBytes - W.indexSize : 0;
                if (room < W.B - W.fill && room < held_length() + remaining) {
                    W.indexPlaced = true;
                    W.header.dataBytes -= W.indexSize;
                    W.headerChanged = true;
                    prune_index();
                    encode_index();
                    W.room = room;
                }
            }
        }
        const bool ending = W.indexPlaced || W.endAtDataEnd;
        // At the section break a cylinder with nothing new in it is not written.
        const bool breakWrite = sectionBreak && (W.fill > 0 || held_length() + remaining > 0);
        if (held_length() + remaining + W.fill >= W.B || breakWrite || ending) {
            ULONG space = W.B - W.fill;
            const auto take = [&](ULONG available) {
                ULONG n = std::min(available, space);
                if (ending)
                    n = std::min(n, W.room);
                if (ending)
                    W.room -= n;
                space -= n;
                return n;
            };
            const ULONG fromHeld = take(held_length());
            std::copy_n(W.held.begin() + static_cast<std::ptrdiff_t>(W.heldOffset), fromHeld,
                        W.cylinderBuffer.begin() + W.fill);
            W.fill += fromHeld;
            W.heldOffset += fromHeld;
            if (held_length() == 0) {
                W.held.clear();
                W.heldOffset = 0;
            }
            const ULONG fromInput = take(remaining);
            std::copy_n(input + consumed, fromInput, W.cylinderBuffer.begin() + W.fill);
            W.fill += fromInput;
            consumed += fromInput;
            if (W.infoPass)
                W.infoLeft -= fromHeld + fromInput;
            if (W.endAtDataEnd && W.room == 0) {
                // The info part leaves this disk at its data end; nothing is written behind it.
                if (const LONG r = FinishFloppyDiskWrite(s.current, true, position, false); r < 0)
                    return r;
                leave_disk();
                if (const LONG sent = send_status(position); sent < 0)
                    return sent;
                continue;
            }
            if (W.indexPlaced && W.room == 0) {
                const ULONG n = std::min<ULONG>(static_cast<ULONG>(W.indexBytes.size()) - W.indexPlacedBytes, space);
                std::copy_n(W.indexBytes.begin() + W.indexPlacedBytes, n, W.cylinderBuffer.begin() + W.fill);
                W.indexPlacedBytes += n;
                W.fill += n;
                space -= n;
            }
            const LONG result = write_cylinder(position, sectionBreak);
            if (result < 0)
                return result;
            if (result == kFloppyOtherDisk)
                return give_up_disk(newPosition);
            const ULONG done = W.cylinder;
            const ULONG filled = W.fill;
            W.written += W.B;
            ++W.cylinder;
            W.fill = 0;
            s.cylinder = W.cylinder;
            if (result == kFloppySkipTrack) {
                W.map[done] = kCylinderSkipped;
                W.headerChanged = true;
                W.header.dataBytes -= W.B;
                prune_index();
                // Only what the cylinder held is carried: at the section break it may be partly filled.
                std::vector<UBYTE> carried(W.cylinderBuffer.begin(), W.cylinderBuffer.begin() + filled);
                carried.insert(carried.end(), W.held.begin() + static_cast<std::ptrdiff_t>(W.heldOffset), W.held.end());
                W.held = std::move(carried);
                W.heldOffset = 0;
            }
            pass_skipped_cylinders();
            // A data part that ends in the disk's last cylinder still needs its
            // index there: the section break places it below, and the disk ends
            // when that cylinder is written again with it.
            const bool indexDue = !W.infoPass && sectionBreak && !W.indexPlaced && consumed == length &&
                                  held_length() == 0;
            if (W.cylinder >= W.N && !indexDue) {
                const ULONG end = base + consumed - held_length();
                if (!W.infoPass && CurrentBackupJob) {
                    exec::Forbid();  // the Sender may be copying the header for its info part
                    CurrentBackupJob->header.mediumSize = end;
                    exec::Permit();
                }
                if (!W.infoPass && sectionBreak && consumed == length && held_length() == 0) {
                    W.header.flags |= kFloppyLastDisk;
                    W.headerChanged = true;
                }
                const LONG finished = FinishFloppyDiskWrite(s.current, false, position, !W.infoPass);
                if (finished == kFloppyOtherDisk && !W.infoPass)
                    return give_up_disk(newPosition);
                if (finished < 0)
                    return finished;
                leave_disk();
                if (sectionBreak && consumed == length && held_length() == 0)
                    sectionBreak = false;  // the data part ended with this disk
                if (const LONG sent = send_status(position); sent < 0)
                    return sent;
            }
        } else {
            const ULONG fromHeld = held_length();
            std::copy_n(W.held.begin() + static_cast<std::ptrdiff_t>(W.heldOffset), fromHeld,
                        W.cylinderBuffer.begin() + W.fill);
            W.fill += fromHeld;
            W.held.clear();
            W.heldOffset = 0;
            std::copy_n(input + consumed, remaining, W.cylinderBuffer.begin() + W.fill);
            W.fill += remaining;
            consumed += remaining;
            if (W.infoPass)
                W.infoLeft -= fromHeld + remaining;
        }
        BigSize pumped = *position;
        if (const LONG r = ReceiverCheckMessages(&pumped); r < 0)
            return r;
        if (consumed == length && held_length() == 0)
            if (const LONG sent = send_status(position); sent < 0)
                return sent;
        if (sectionBreak && consumed == length && held_length() == 0 && !W.indexPlaced) {
            sectionBreak = false;
            if (!W.infoPass && s.current >= 0) {
                const ULONG end = base + consumed;
                CollectDiskIndexEntries(end);
                W.header.dataBytes = end - W.header.firstPosition;
                prune_index();
                W.indexPlaced = true;
                W.room = 0;
                const ULONG indexCylinders = (W.indexSize + W.B - 1) / W.B;
                W.cylinder = W.N - indexCylinders;
                W.written = W.cylinder * W.B;
                W.fill = W.B - (((W.indexSize - 1) % W.B) + 1);
                s.cylinder = W.cylinder;
                W.header.flags |= kFloppyLastDisk;
                W.headerChanged = true;
                encode_index();
            }
        }
    }
}

void floppy_writer_start()
{
    free_buffers();
    W = Writer{};
    ReceiverFloppy.diskCounter = 0;
    ReceiverFloppy.current = -1;
}

ULONG floppy_writer_begin_info_pass()
{
    const ULONG disks = ReceiverFloppy.diskCounter;
    free_buffers();
    W.held.clear();
    W.heldOffset = 0;
    W.infoPass = true;
    ReceiverFloppy.diskCounter = 0;
    ReceiverFloppy.current = -1;
    return disks;
}

LONG floppy_writer_finish(const BigSize* position)
{
    LONG result = 0;
    if (ReceiverFloppy.current >= 0) {
        result = FinishFloppyDiskWrite(ReceiverFloppy.current, true, position, false);
        if (result >= 0)
            leave_disk();
    }
    free_buffers();
    return result < 0 ? result : 0;
}

void floppy_writer_cleanup()
{
    free_buffers();
    W.held.clear();
    W.heldOffset = 0;
    ReceiverFloppy.current = -1;
}

bool floppy_writer_has_disk() { return ReceiverFloppy.current >= 0; }
ULONG floppy_writer_disk_counter() { return ReceiverFloppy.diskCounter; }

}  // namespace engine
