// The tape writer: preparing a tape, the buffer of whole blocks with its
// sequence numbers, the end of a tape, the section break and the end.
#include "engine/tape_medium.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/worker_support.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/tasks.h"
#include "tape/tape_ui.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tape/tape_settings.h"

namespace engine {

TapeIndexExchange ReceiverTapeIndex;
TapeIndexExchange ReaderTapeIndex;
core::TimeVal TapeSetupTime;

namespace {

using core::PumpResult;
using core::TaskRequest;
using core::code_of;
using exec::UBYTE;
using tape::TapeCatalog;
using tape::TapeHeader;
using tape::TapeSetHeader;

constexpr LONG kFirst = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kIgnore = code_of(PumpResult::Ignore);
constexpr LONG kMediumArrived = code_of(PumpResult::MediumChanged);
constexpr LONG kOutOfMemory = code_of(PumpResult::OutOfMemory);
constexpr LONG kVolumeOverflowKey = 0x0D;
// The answer value that says a tape already belongs to the running backup.
constexpr core::TaskArg kTapeOfThisBackup = -1;
// The largest record the first read of a tape takes; a block of a tape
// written in any block mode fits.
constexpr ULONG kFirstReadMinimum = 65536;

// Payload offsets of the tape form: the TaskMessage offsets less +52.
constexpr std::size_t kStateActivity = 30;  // +82
constexpr std::size_t kStateCounter = 32;   // +84
constexpr std::size_t kStateTape = 36;      // +88

struct TapeWriter {
    bool prepared = false;           // the job's first tape is prepared and the buffer made
    ULONG tapeNumber = 1;            // t
    ULONG setNumber = 0;             // k: the set's number on this tape
    ULONG firstSetNumber = 0;
    ULONG blockCounter = 0;
    ULONG setBlocks = 0;             // blocks and marks of this set on this tape
    std::uint64_t capacity = 0;      // fixed capacity: blocks still free for this set
    std::uint64_t dataPartPosition = 0;  // bytes on tape since the data part began, sequence numbers included
    std::vector<UBYTE> buffer;       // bufferSize bytes, whole blocks
    ULONG bufferSize = 0;
    ULONG blockSize = 0;             // the backup's block size, fixed with its format
    ULONG payloadCapacity = 0;
    ULONG fill = 0;                  // bytes in the buffer, sequence numbers included
    ULONG payload = 0;               // stream bytes in the buffer
    ULONG sequence = 0;
    bool dataPartStarted = false;
    exec::BPTR fileList = 0;         // the open "%03d.Filelist"
    std::string fileListName;        // its path, to delete it when it is given up
    std::uint64_t bytesWritten = 0;
    std::uint64_t streamOnTape = 0;  // bytes this tape has taken of the buffer since it was prepared
    ULONG tapes = 0;
    TapeHeader header;               // the tape's, as read, or the new one
    TapeCatalog catalog;             // this tape's
    TapeHeader firstHeader;
    TapeCatalog firstCatalog;
    tape::TapeList list;
    core::StreamerSettings stored;   // the job's copy of the stored settings, which a tape never changes
    bool formatFixed = false;        // the backup's format is the first tape's from now on
    core::StreamerSettings format;   // that format
    bool setupTiming = false;
    core::TimeVal stamp;
    const char* lastName = "";       // the command of the last failed step
    LONG lastSense = 0;
};

TapeWriter W;

core::PumpState& pump() { return receiver_pump(); }
core::StreamerSettings& live() { return core::LiveStreamerSettings; }
selection::JobHeader* job_header() { return CurrentBackupJob ? &CurrentBackupJob->header : nullptr; }

void end_setup_timing();

// A request; the time its requester is up is the run control's pause, so
// the tape set-up time stops around it.
LONG ask(TaskRequest code, core::TaskArg a, core::TaskArg b, core::TaskArg c, bool wait, BigSize* position)
{
    const bool timing = W.setupTiming;
    end_setup_timing();
    const LONG answer = ReceiverRequest(code_of(code), a, b, c, wait, position);
    if (timing) {
        core::ReadSystemTime(&W.stamp);
        W.setupTiming = true;
    }
    return answer;
}

// The cancel question after a Cancel: 0 to go on, negative to end.
LONG cancel_question(BigSize* position)
{
    const LONG answer = ask(TaskRequest::CancelQuestion, 0, 0, 0, false, position);
    if (answer < 0)
        return answer;
    return answer == kCancel ? code_of(PumpResult::Stop) : 0;
}

LONG send_status(TapeActivity activity, const BigSize& position, ULONG tapeNumber)
{
    core::TaskMessage message{};
    put_receiver_tape_state(message, {position, activity, W.blockCounter, tapeNumber});
    return ReceiverSendMediumState(message, false);
}

bool unit_ready(int times)
{
    bool ready = false;
    for (int i = 0; i < times; ++i)
        ready = tape::SCSI_UnitReady() != 0;
    pump().unitReady = ready;
    return ready;
}

bool option(exec::UWORD bit) { return (live().Options & bit) != 0; }

LONG pump_once(BigSize* position)
{
    const LONG r = ReceiverCheckMessages(position);
    return r < 0 ? r : 0;
}

// SCSI error request: the step's name and sense; 0 to go on (retry), negative to end.
LONG report_scsi_failure(const char* name, LONG sense, BigSize* position)
{
    W.lastName = name;
    W.lastSense = sense;
    const LONG answer = ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>(name), sense, 0, false, position);
    if (answer < 0)
        return answer;
    if (answer == kCancel)
        return cancel_question(position);
    return 0;
}

// Asks TapeIndexWriteError. A Cancel the user takes back at the cancel
// question is a retry (kFirst); negative ends the job; else the answer.
LONG ask_index_write_error(LONG ioErr, BigSize* position)
{
    const LONG answer = ask(TaskRequest::TapeIndexWriteError, ioErr, 1, 0, false, position);
    if (answer != kCancel)
        return answer;
    if (const LONG q = cancel_question(position); q < 0)
        return q;
    return kFirst;
}

// A catalog file written by write(&ioErr), with the user asked on failure:
// retried while the answer is retry; Ignore goes on without it.
template <typename Write>
LONG write_index_file(Write write, BigSize* position)
{
    for (;;) {
        LONG ioErr = 0;
        if (write(&ioErr))
            return 0;
        const LONG answer = ask_index_write_error(ioErr, position);
        if (answer < 0)
            return answer;
        if (answer != kFirst)
            return 0;
    }
}

LONG write_catalog(const TapeCatalog& catalog, BigSize* position)
{
    return write_index_file([&](LONG* ioErr) { return tape::WriteTapeIndexFile(catalog, ioErr); }, position);
}

LONG write_tape_list_file(BigSize* position)
{
    return write_index_file(
        [](LONG* ioErr) {
            return tape::WriteTapeListFile(W.firstHeader, W.list, static_cast<LONG>(W.firstSetNumber), ioErr);
        },
        position);
}

}  // namespace

void read_tape_first_record(TapeIndexExchange& x)
{
    core::StreamerSettings& s = live();
    const core::StreamerSettings saved = s;
    LONG sense = 0;
    s.FixedBlockLength = 0;
    tape::SCSI_ModeSelect(&sense);
    tape::SCSI_ModeSense(&sense);
    std::vector<UBYTE> bytes;
    bool marked = false;
    if (s.FixedBlockLength) {
        // The drive keeps its fixed blocks: read as many as the header takes.
        const ULONG blocks = tape::tape_header_blocks(s.BlockSize);
        bytes.assign(std::size_t{blocks} * s.BlockSize, 0);
        ULONG records = 0, got = 0;
        tape::SCSI_Read(bytes.data(), blocks, &sense, &records, &got);
        marked = tape::ScsiStatusFlags.Filemark || tape::ScsiStatusFlags.IncorrectLength;
        bytes.resize(got);
    } else {
        ULONG length = std::max<ULONG>(kFirstReadMinimum, std::min(s.MaxBlockLength, core::kMaxTransferLimit));
        length -= length % s.BlockSize;
        s.BlockLength = length;
        s.MaxTransfer = std::max(s.MaxTransfer, length);
        std::vector<UBYTE> record(length);
        while (bytes.size() < tape::kTapeHeaderSize) {
            ULONG records = 0, got = 0;
            const exec::BOOL ok = tape::SCSI_Read(record.data(), length / s.BlockSize, &sense, &records, &got);
            const bool shortRecord = !ok && tape::ScsiStatusFlags.IncorrectLength && !tape::ScsiStatusFlags.RecordTooLong &&
                                     (sense & tape::kSenseKeyMask) <= 1 && !tape::is_hard_failure_sense(sense);
            if (!ok && !shortRecord) {
                marked = tape::ScsiStatusFlags.Filemark || tape::ScsiStatusFlags.IncorrectLength;
                break;
            }
            if (got == 0)
                break;
            bytes.insert(bytes.end(), record.begin(), record.begin() + got);
        }
    }
    s = saved;
    x.headerBytes.fill(0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), x.headerBytes.size()), x.headerBytes.begin());
    if (bytes.size() < tape::kTapeHeaderSize) {
        const ULONG marker = marked || !bytes.empty() ? tape::kTapeVersionAlien : tape::kTapeVersionEmpty;
        exec::BeWriter out(std::span<UBYTE>(x.headerBytes.data() + tape::tape_header_offset::kVersion, 4));
        out.put_u32(marker);
    }
}

namespace {

// "NNN.Filelist" or "NNN.Tapes" (any case) with NNN >= k: a catalog file of
// a set that the new set makes stale.
bool stale_catalog_file(const char* name, ULONG k)
{
    if (std::strlen(name) < 4 || !std::isdigit(static_cast<unsigned char>(name[0])) ||
        !std::isdigit(static_cast<unsigned char>(name[1])) || !std::isdigit(static_cast<unsigned char>(name[2])))
        return false;
    const ULONG number = static_cast<ULONG>((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
    const char* rest = name + 3;
    return number >= k && (strcasecmp(rest, ".Filelist") == 0 || strcasecmp(rest, ".Tapes") == 0);
}

// Deletes the stale catalog files of the tape's directory (made when missing).
bool delete_stale_files(ULONG k)
{
    std::array<char, tape::kTapeIndexPathSize> path{};
    if (!tape::GetTapeIndexDir(path, W.header))
        return false;
    exec::BPTR lock = dos::Lock(path.data(), dos::SHARED_LOCK);
    if (!lock) {
        const exec::BPTR made = dos::CreateDir(path.data());
        if (!made)
            return false;
        dos::UnLock(made);
        lock = dos::Lock(path.data(), dos::SHARED_LOCK);
        if (!lock)
            return false;
    }
    std::vector<std::string> stale;
    dos::FileInfoBlock fib;
    bool ok = dos::Examine(lock, &fib) != 0;
    while (ok && dos::ExNext(lock, &fib))
        if (fib.fib_DirEntryType < 0 && stale_catalog_file(fib.fib_FileName, k))
            stale.push_back(fib.fib_FileName);
    if (ok && dos::IoErr() != dos::ERROR_NO_MORE_ENTRIES)
        ok = false;
    dos::UnLock(lock);
    for (const std::string& name : stale) {
        std::array<char, tape::kTapeIndexPathSize + 1> full{};
        std::memcpy(full.data(), path.data(), path.size());
        if (dos::AddPart(full.data(), name.c_str(), full.size()))
            dos::DeleteFile(full.data());
    }
    return ok;
}

void end_setup_timing()
{
    if (!W.setupTiming)
        return;
    exec::Forbid();  // the run control reads it for the operation's clock
    core::AddElapsedTime(&W.stamp, &TapeSetupTime);
    exec::Permit();
    W.setupTiming = false;
}

// Waits for a ready, writable tape (step 3). 0 or negative.
LONG wait_for_usable_tape(bool forceReload, BigSize* position)
{
    core::StreamerSettings& s = live();
    if (!forceReload && pump().unitReady && !s.WriteProtected)
        return 0;
    LONG sense = 0;
    tape::SCSI_LoadUnload(0, 1, &sense);
    for (;;) {
        const LONG answer =
            ask(TaskRequest::InsertTape, static_cast<core::TaskArg>(W.tapeNumber), 0, s.WriteProtected, true, position);
        if (answer < 0)
            return answer;
        if (answer == kCancel) {
            if (const LONG q = cancel_question(position); q < 0)
                return q;
        }
        tape::WaitForStalledDrive(0);
        const bool ready = unit_ready(4);
        if (!ready)
            tape::SCSI_LoadUnload(0, 1, &sense);
        else if (s.WriteProtected)
            tape::SCSI_LoadUnload(0, 0, &sense);
        if (answer != kCancel && ready && !s.WriteProtected)
            return 0;
    }
}

void rewind_and_unload(const BigSize& position, ULONG tapeNumber)
{
    send_status(TapeActivity::Rewinding, position, tapeNumber);
    LONG sense = 0;
    if (tape::SCSI_Rewind(0, &sense))
        tape::SCSI_LoadUnload(0, 0, &sense);
    pump().unitReady = false;
}

// Steps 3 to 5: a tape in the drive whose header has been read and whose
// use the user interface has decided. 0 with the answer value in *value, or negative.
LONG choose_tape(bool forceReload, BigSize* position, LONG* value)
{
    for (;;) {
        if (const LONG waited = wait_for_usable_tape(forceReload, position); waited < 0)
            return waited;
        forceReload = false;
        if (const LONG sent = send_status(TapeActivity::Rewinding, *position, W.tapeNumber); sent < 0)
            return sent;
        for (;;) {
            LONG sense = 0;
            tape::SetPartition(&sense, 0);
            const char* name = "Rewind";
            exec::BOOL ok = tape::SCSI_Rewind(0, &sense);
            live() = W.formatFixed ? W.format : W.stored;
            if (const LONG r = pump_once(position); r < 0)
                return r;
            if (ok) {
                tape::SCSI_ModeSelect(&sense);
                name = "ModeSense";
                ok = tape::SCSI_ModeSense(&sense);
            }
            if (live().BlockSize == 0)
                return kOutOfMemory;
            if (ok) {
                if (const LONG sent = send_status(TapeActivity::ReadingIndex, *position, W.tapeNumber); sent < 0)
                    return sent;
                read_tape_first_record(ReceiverTapeIndex);
                break;
            }
            if (const LONG r = report_scsi_failure(name, sense, position); r < 0)
                return r;
        }

        ReceiverTapeIndex.catalog.reset();
        const LONG answer = ask(TaskRequest::TapeIndexNeeded, 0, 0, 0, false, position);
        if (answer < 0)
            return answer;
        if (answer == kFirst && ReceiverTapeIndex.catalog) {
            *value = static_cast<LONG>(pump().lastAnswerValue);
            return 0;
        }
        if (answer == kCancel) {
            if (const LONG q = cancel_question(position); q < 0)
                return q;
        } else if (answer == kSecond) {
            const bool ofThisBackup = pump().lastCommandValue == kTapeOfThisBackup;
            if (unit_ready(1))
                rewind_and_unload(*position, W.tapeNumber);
            if (ofThisBackup) {
                const LONG waited = ask(TaskRequest::TapeAlreadyInSet, reinterpret_cast<core::TaskArg>(W.lastName),
                                        W.lastSense, 0, true, position);
                if (waited < 0)
                    return waited;
                if (waited == kCancel) {
                    if (const LONG q = cancel_question(position); q < 0)
                        return q;
                } else {
                    tape::WaitForStalledDrive(0);
                }
                if (waited == kMediumArrived) {
                    unit_ready(4);
                    continue;
                }
            }
        }
        forceReload = true;
    }
}

// The new set's entry on this tape (step 10).
TapeSetHeader new_entry(ULONG k)
{
    TapeSetHeader entry;
    entry.kind = tape::kTapeSetKind;
    exec::Forbid();  // the Packer sets the break positions in the same record meanwhile
    if (const selection::JobHeader* h = job_header())
        entry.job = *h;
    exec::Permit();
    entry.job.volumeList = nullptr;
    entry.job.mediaUsed = 0;
    entry.job.mediumSize = 0;
    entry.setNumber = k;
    entry.tapeNumber = W.tapeNumber;
    entry.blockPosition = tape::kBlockPositionUnknown;
    return entry;
}

// Steps 14 to 17: rewind, mode pages, and on a tape written from its
// beginning the TapeHeader and its filemark. 0, 1 when this tape cannot take
// the backup's format, or negative.
LONG write_opening(ULONG k, BigSize* position)
{
    for (;;) {
        if (const LONG sent = send_status(TapeActivity::Rewinding, *position, W.tapeNumber); sent < 0)
            return sent;
        LONG sense = 0;
        tape::SetPartition(&sense, 0);
        const char* name = "Rewind";
        exec::BOOL ok = tape::SCSI_Rewind(0, &sense);
        if (const LONG r = pump_once(position); r < 0)
            return r;
        if (ok) {
            tape::SCSI_ModeSelect(&sense);
            name = "ModeSense";
            ok = tape::SCSI_ModeSense(&sense);
            if (ok) {
                LONG ignored = 0;
                tape::SetupDeviceConfigPage(&ignored);
                tape::ReadSetmarkReporting(&ignored);
                tape::SetCompressionPage(&ignored);
                tape::ReadCompressionPage(&ignored);
            }
        }
        if (live().BlockSize == 0)
            return kOutOfMemory;
        // The drive may not take the format: every tape of a backup carries one.
        if (ok && W.formatFixed && !tape::same_tape_format(live(), W.format))
            return 1;
        if (ok && k == 0) {
            if (const LONG sent = send_status(TapeActivity::WritingIndex, *position, W.tapeNumber); sent < 0)
                return sent;
            // The header records the format the tape is really written in.
            W.header.settings = live();
            W.catalog.header = W.header;
            if (W.tapeNumber == 1)
                W.firstHeader = W.header;
            const std::vector<UBYTE> bytes = tape::padded_tape_header(W.header, live().BlockSize);
            name = "Write (Index)";
            ULONG records = 0, sent = 0;
            ok = tape::SCSI_Write(bytes.data(), tape::tape_header_blocks(live().BlockSize), &sense, &records, &sent);
            if (const LONG r = pump_once(position); r < 0)
                return r;
            if (ok) {
                name = "WriteFileMark (Index)";
                ok = tape::SCSI_WriteFileMark(1, 0, &sense);
                if (ok)
                    ++W.blockCounter;
            }
            if (const LONG r = pump_once(position); r < 0)
                return r;
        }
        if (ok)
            return 0;
        if (const LONG r = report_scsi_failure(name, sense, position); r < 0)
            return r;
    }
}

LONG prepare(BigSize* position, bool nextTape);

// The tape cannot take the set (full before it starts, or another format):
// rewound, unloaded, TapeFull asked, and the next tape prepared under the same number.
LONG next_tape_for_set(BigSize* position)
{
    rewind_and_unload(*position, W.tapeNumber);
    const LONG answer = ask(TaskRequest::TapeFull, 0, 0, 0, false, position);
    if (answer < 0)
        return answer;
    if (answer == kCancel)
        if (const LONG q = cancel_question(position); q < 0)
            return q;
    return prepare(position, true);
}

// Steps 18 to 25 for a set at k of n: the tape positioned and the set's
// opening records written. 0 done, 1 the tape is full, negative.
LONG open_set(bool append, const TapeSetHeader* kept, BigSize* position)
{
    for (;;) {
        LONG sense = 0;
        const char* name = "";
        exec::BOOL ok = 1;
        bool full = false;
        const ULONG k = W.setNumber;
        W.capacity = tape::tape_capacity_blocks(live());
        if (k != 0) {
            if (option(core::kStreamerOptionFixedCapacity)) {
                const std::uint64_t used = tape::CountTapeBlocksUsed(W.catalog);
                if (used + 10 >= W.capacity)
                    full = true;
                else
                    W.capacity -= used;
            }
            if (!full) {
                if (const LONG sent = send_status(TapeActivity::Seeking, *position, W.tapeNumber); sent < 0)
                    return sent;
                if (append) {
                    name = "Seek EOD";
                    ok = tape::SCSI_Space(tape::kSpaceToEndOfData, tape::kSpaceFilemarks, &sense);
                    if (ok && option(core::kStreamerOptionEarlyWarning) && tape::ScsiStatusFlags.EndOfMedium)
                        full = true;
                } else {
                    name = "Locate";
                    ok = tape::SCSI_Locate(kept->blockPosition, &sense);
                }
            }
        } else {
            W.capacity -= std::min<std::uint64_t>(W.capacity, tape::tape_header_capacity_blocks(live().BlockSize));
        }
        if (const LONG sent = send_status(TapeActivity::WritingData, *position, W.tapeNumber); sent < 0)
            return sent;
        if (ok && !full) {
            name = "Write FM1";
            ok = tape::SCSI_WriteFileMark(1, live().UseSetmarks ? 1 : 0, &sense);
            if (ok) {
                ++W.blockCounter;
                ++W.setBlocks;
            }
            if (const LONG r = pump_once(position); r < 0)
                return r;
        }
        if (ok && !full) {
            name = "Delete old catalog files";
            ok = delete_stale_files(k) ? 1 : 0;
            if (!ok)
                sense = tape::hard_failure_sense(tape::ScsiFailure::None);
        }
        if (ok && !full) {
            ULONG block = 0;
            LONG positionSense = 0;
            TapeSetHeader& entry = W.catalog.entries[k];
            entry.blockPosition = tape::SCSI_ReadPosition(&block, &positionSense) ? block : tape::kBlockPositionUnknown;
            const std::vector<UBYTE> bytes = tape::padded_set_header(entry, live().BlockSize);
            const ULONG blocks = tape::set_header_blocks(live().BlockSize);
            name = "Write Backup Header";
            ULONG records = 0, sent = 0;
            ok = tape::SCSI_Write(bytes.data(), blocks, &sense, &records, &sent);
            if (ok) {
                W.blockCounter += blocks;
                W.setBlocks += blocks;
            }
            if (W.tapeNumber == 1)
                W.firstCatalog = W.catalog;
            if (const LONG r = pump_once(position); r < 0)
                return r;
        }
        if (ok && !full) {
            name = "Write FM2";
            ok = tape::SCSI_WriteFileMark(1, 0, &sense);
            if (ok) {
                ++W.blockCounter;
                ++W.setBlocks;
            }
        }
        if (ok && !full && option(core::kStreamerOptionEarlyWarning) && tape::ScsiStatusFlags.EndOfMedium)
            full = true;
        if (ok && full)
            return 1;
        if (ok)
            return 0;
        if (const LONG r = report_scsi_failure(name, sense, position); r < 0)
            return r;
        // Retried from the rewind.
        W.setBlocks = 0;
        if (const LONG opened = write_opening(k, position); opened != 0)
            return opened < 0 ? opened : 1;
    }
}

LONG prepare(BigSize* position, bool nextTape)
{
    if (!W.setupTiming) {
        core::ReadSystemTime(&W.stamp);
        W.setupTiming = true;
    }
    ++W.tapes;
    if (nextTape) {
        if (tape::SCSI_UnitReady())
            rewind_and_unload(*position, W.tapeNumber > 1 ? W.tapeNumber - 1 : 1);
        pump().unitReady = false;
    } else {
        unit_ready(3);
    }

    LONG value = 0;
    if (const LONG chosen = choose_tape(nextTape, position, &value); chosen < 0)
        return chosen;

    // The answer: an empty catalog and a new header for a tape written anew.
    TapeCatalog chosenCatalog = std::move(*ReceiverTapeIndex.catalog);
    ReceiverTapeIndex.catalog.reset();
    W.header = chosenCatalog.header;
    const ULONG n = static_cast<ULONG>(chosenCatalog.entries.size());
    const ULONG v = static_cast<ULONG>(std::clamp<LONG>(value, 0, static_cast<LONG>(n)));
    const core::StreamerSettings& s = live();
    bool append = v != 0 && (v == n || !s.OverwriteEnabled || !s.UseDirectLocate || !s.FixedBlockLength);
    TapeSetHeader kept;
    bool haveKept = false;
    if (!append && v < n) {
        kept = chosenCatalog.entries[v];
        haveKept = true;
    }
    // An overwrite falls back to an append when the drive cannot locate the
    // set: numbered and counted as an append, so that no set on the tape
    // leaves the catalog.
    if (!append && v != 0 &&
        (!s.UseDirectLocate || !s.FixedBlockLength || !haveKept ||
         (kept.kind != tape::kTapeSetKind && kept.kind != tape::kTapeInfoKind) ||
         kept.blockPosition == tape::kBlockPositionUnknown))
        append = true;
    const ULONG k = append ? n : v;

    // The settings: the backup's format once its first tape has it; the
    // tape's recorded format for a set added to it. The stored settings stay as they are.
    core::StreamerSettings settings = W.formatFixed ? W.format : W.stored;
    if (k != 0) {
        core::StreamerSettings recorded = W.header.settings;
        if (!core::ValidateStreamerSettings(&recorded))
            return next_tape_for_set(position);
        core::StreamerSettings merged = settings;
        tape::MergeTapeSettings(&merged, &recorded);
        if (W.formatFixed && !tape::same_tape_format(merged, W.format))
            return next_tape_for_set(position);
        settings = merged;
    }
    live() = settings;

    W.catalog = std::move(chosenCatalog);
    W.catalog.entries.resize(k + 1);
    W.setNumber = k;
    W.catalog.entries[k] = new_entry(k);
    if (W.tapeNumber == 1) {
        W.firstHeader = W.header;
        W.firstCatalog = W.catalog;
        W.firstSetNumber = k;
        W.list = tape::TapeList{};
    }
    W.list.tapeCount = W.tapeNumber;
    W.list.tapes.resize(W.tapeNumber);
    tape::TapeListEntry& listEntry = W.list.tapes[W.tapeNumber - 1];
    listEntry = {W.tapeNumber, {}, {}};
    core::BigSizeSetUInt64(&listEntry.first, W.dataPartPosition);
    if (selection::JobHeader* h = job_header())
        h->mediaUsed = W.tapeNumber;

    W.setBlocks = 0;
    if (const LONG opened = write_opening(k, position); opened != 0)
        return opened < 0 ? opened : next_tape_for_set(position);
    if (const LONG opened = open_set(append, haveKept ? &kept : nullptr, position); opened != 0)
        return opened < 0 ? opened : next_tape_for_set(position);
    if (!W.formatFixed) {
        // The first set opened fixes the backup's blocks: the buffer is made for them once.
        W.format = live();
        W.formatFixed = true;
        W.blockSize = live().BlockSize;
        W.bufferSize = std::max<ULONG>(1, live().MaxTransfer / W.blockSize) * W.blockSize;
    }
    W.payloadCapacity = W.bufferSize;

    W.catalog.entries[k].job.mediaUsed = 0;
    if (const LONG written = write_catalog(W.catalog, position); written < 0)
        return written;
    if (W.tapeNumber == 1)
        W.firstCatalog = W.catalog;
    if (const LONG sent = send_status(TapeActivity::WaitingForData, *position, W.tapeNumber); sent < 0)
        return sent;
    end_setup_timing();
    return 0;
}

// The bytes written go to the file list file too; a file that takes fewer
// is asked about, retried, or given up and deleted.
LONG copy_to_file_list(const UBYTE* bytes, ULONG length, BigSize* position)
{
    ULONG done = 0;
    while (W.fileList) {
        const LONG put = dos::Write(W.fileList, bytes + done, static_cast<LONG>(length - done));
        if (put > 0)
            done += static_cast<ULONG>(put);
        if (done >= length)
            return 0;
        const LONG answer = ask_index_write_error(dos::IoErr(), position);
        if (answer < 0)
            return answer;
        if (answer == kFirst)
            continue;
        // Given up: the backup goes on without the copy, and no partial one stays.
        dos::Close(W.fileList);
        W.fileList = 0;
        dos::DeleteFile(W.fileListName.c_str());
    }
    return 0;
}

// Step 3 of FlushTapeBuffer: the tape is closed and recorded, the next prepared.
LONG change_tape(BigSize* position)
{
    LONG sense = 0;
    tape::SCSI_WriteFileMark(1, 0, &sense);
    ++W.blockCounter;
    ++W.setBlocks;
    tape::TapeListEntry& current = W.list.tapes[W.tapeNumber - 1];
    std::uint64_t end = 0;
    core::BigSizeToUInt64(&current.last, &end);
    // The data part's end on this tape is recorded once; a tape that ends in
    // the info part (its data end recorded at the section break) still hands
    // the rest of the set to the next tape under the next number.
    const bool recorded = W.dataPartPosition > 0 && end == W.dataPartPosition - 1;
    TapeSetHeader& entry = W.catalog.entries[W.setNumber];
    entry.job.mediumSize = W.setBlocks;
    entry.job.mediaUsed = W.tapeNumber;
    if (W.tapeNumber == 1) {
        if (selection::JobHeader* h = job_header())
            h->mediumSize = W.setBlocks;
        W.firstCatalog.entries[W.firstSetNumber].job.mediumSize = W.setBlocks;
    }
    if (const LONG written = write_catalog(W.catalog, position); written < 0)
        return written;
    if (!recorded)
        core::BigSizeSetUInt64(&current.last, W.dataPartPosition > 0 ? W.dataPartPosition - 1 : 0);
    ++W.tapeNumber;
    W.setBlocks = 0;
    if (const LONG prepared = prepare(position, true); prepared < 0)
        return prepared;
    W.streamOnTape = 0;
    if (W.dataPartStarted && !receiver_info_pass() && tape::sequence_numbers_on(W.format))
        W.payloadCapacity -= tape::kSequenceNumberSize * (W.bufferSize / W.blockSize);
    return 0;
}

bool sequence_numbers_now()
{
    return W.dataPartStarted && !receiver_info_pass() && tape::sequence_numbers_on(W.format);
}

}  // namespace

LONG PrepareTapeForWriting(BigSize* position, bool nextTape) { return prepare(position, nextTape); }

LONG FlushTapeBuffer(BigSize* position, bool writeMark, bool setmark)
{
    for (;;) {
        bool endOfTape = false;
        bool earlyWarning = false;
        ULONG written = 0;
        if (W.fill != 0) {
            if (const LONG sent = send_status(TapeActivity::WritingData, *position, W.tapeNumber); sent < 0)
                return sent;
            const ULONG blocks = (W.fill - 1) / W.blockSize + 1;
            // The rest of the last block goes out as zeros, never as old data.
            std::fill(W.buffer.begin() + W.fill, W.buffer.begin() + std::size_t{blocks} * W.blockSize, 0);
            for (;;) {
                LONG sense = 0;
                ULONG records = 0, bytes = 0;
                const exec::BOOL ok = tape::SCSI_Write(W.buffer.data(), blocks, &sense, &records, &bytes);
                earlyWarning = earlyWarning || tape::ScsiStatusFlags.EndOfMedium;
                written = bytes;
                if (ok)
                    break;
                const LONG key = tape::is_hard_failure_sense(sense) ? 0x0F : (sense & tape::kSenseKeyMask);
                if (!tape::is_hard_failure_sense(sense) && key == kVolumeOverflowKey) {
                    endOfTape = true;
                    break;
                }
                if (key <= 1)
                    break;
                W.lastName = "Write";
                W.lastSense = sense;
                const LONG answer = ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>("Write"), sense, 1,
                                        false, position);
                if (answer < 0)
                    return answer;
                if (answer == kIgnore)
                    break;
                if (answer == kCancel)
                    if (const LONG q = cancel_question(position); q < 0)
                        return q;
            }
        }
        // A tape that has taken nothing of the buffer yet keeps a buffer it
        // took whole at its early warning: written again on the next tape it
        // would meet the warning there too, tape after tape, when a buffer is
        // larger than the room before the warning.
        const bool keepHere = !endOfTape && W.streamOnTape == 0 && W.fill != 0 && written >= W.fill;
        const bool warned = earlyWarning && option(core::kStreamerOptionEarlyWarning) && !keepHere;
        if (!endOfTape && !warned && writeMark) {
            for (;;) {
                LONG sense = 0;
                const exec::BOOL ok = tape::SCSI_WriteFileMark(1, setmark ? 1 : 0, &sense);
                earlyWarning = earlyWarning || tape::ScsiStatusFlags.EndOfMedium;
                if (ok) {
                    ++W.blockCounter;
                    ++W.setBlocks;
                    break;
                }
                // The end of the tape, by the sense key as on a data write.
                if (!tape::is_hard_failure_sense(sense) &&
                    ((sense & tape::kSenseKeyMask) == kVolumeOverflowKey || (sense & tape::kSenseEndOfMedium))) {
                    endOfTape = true;
                    break;
                }
                const char* name = setmark ? "Write SM" : "Write FM";
                W.lastName = name;
                W.lastSense = sense;
                const LONG answer =
                    ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>(name), sense, 0, false, position);
                if (answer < 0)
                    return answer;
                if (answer == kCancel)
                    if (const LONG q = cancel_question(position); q < 0)
                        return q;
            }
        }
        const bool full = option(core::kStreamerOptionFixedCapacity) && W.setBlocks + (written / W.blockSize) >= W.capacity &&
                          written > 0;
        const bool tapeEnds = endOfTape || (earlyWarning && option(core::kStreamerOptionEarlyWarning)) || full;
        if (tapeEnds && (endOfTape || !keepHere)) {
            // The whole buffer goes again on the next tape: this one did not
            // take it, or took it only up to its end. What it did take is
            // on it all the same, and counts among the set's blocks there.
            const ULONG blocksOnTape = written == 0 ? 0 : (written - 1) / W.blockSize + 1;
            W.blockCounter += blocksOnTape;
            W.setBlocks += blocksOnTape;
            if (const LONG changed = change_tape(position); changed < 0)
                return changed;
            continue;
        }

        // What the tape took leaves the buffer; the rest stays ahead of the next data.
        const ULONG taken = std::min(written, W.fill);
        const ULONG blocksTaken = written == 0 ? 0 : (written - 1) / W.blockSize + 1;
        const ULONG streamBytes = sequence_numbers_now()
                                      ? static_cast<ULONG>(tape::payload_of(taken, W.blockSize))
                                      : taken;
        if (receiver_info_pass() && W.fileList && written > 0)
            if (const LONG copied = copy_to_file_list(W.buffer.data(), written, position); copied < 0)
                return copied;
        std::uint64_t at = 0;
        core::BigSizeToUInt64(position, &at);
        core::BigSizeSetUInt64(position, at + streamBytes);
        if (!receiver_info_pass())
            W.dataPartPosition += taken;
        if (taken >= W.fill) {
            W.fill = 0;
            W.payload = 0;
        } else {
            std::memmove(W.buffer.data(), W.buffer.data() + taken, W.fill - taken);
            W.fill -= taken;
            W.payload -= std::min(W.payload, streamBytes);
        }
        W.blockCounter += blocksTaken;
        W.setBlocks += blocksTaken;
        W.bytesWritten += written;
        W.streamOnTape += taken;
        if (tapeEnds)
            return change_tape(position);  // kept here: the next data go to the next tape
        return 0;
    }
}

LONG WriteTapeData(const void* data, ULONG length, BigSize* position)
{
    if (!W.prepared) {
        W.buffer.clear();
        if (const LONG prepared = prepare(position, false); prepared < 0)
            return prepared;
        W.buffer.assign(W.bufferSize, 0);
        W.fill = 0;
        W.payload = 0;
        W.prepared = true;
    }
    const auto* bytes = static_cast<const UBYTE*>(data);
    while (length > 0) {
        const ULONG n = std::min(length, W.payloadCapacity - W.payload);
        std::uint64_t u = 0;
        core::BigSizeToUInt64(position, &u);
        std::uint64_t e = 0;
        if (PackedHeaderLength.known && !W.dataPartStarted && core::BigSizeToUInt64(&PackedHeaderLength.length, &e) &&
            u + W.payload + n >= e) {
            // The header part ends here: its last bytes, a filemark, then the data part.
            const ULONG m = static_cast<ULONG>(std::min<std::uint64_t>(n, e > u + W.payload ? e - u - W.payload : 0));
            std::memcpy(W.buffer.data() + W.fill, bytes, m);
            W.fill += m;
            W.payload += m;
            bytes += m;
            length -= m;
            W.sequence = 0;
            if (const LONG flushed = FlushTapeBuffer(position, true, false); flushed < 0)
                return flushed;
            W.dataPartPosition = 0;
            if (tape::sequence_numbers_on(W.format))
                W.payloadCapacity -= tape::kSequenceNumberSize * (W.bufferSize / W.blockSize);
            W.dataPartStarted = true;
            continue;
        }
        ULONG left = n;
        while (left > 0) {
            ULONG c = left;
            if (sequence_numbers_now()) {
                if (W.fill % W.blockSize == 0) {
                    exec::BeWriter out(std::span<UBYTE>(W.buffer.data() + W.fill, tape::kSequenceNumberSize));
                    out.put_u32(W.sequence++);
                    W.fill += tape::kSequenceNumberSize;
                }
                c = std::min(c, W.blockSize - W.fill % W.blockSize);
            }
            std::memcpy(W.buffer.data() + W.fill, bytes, c);
            W.fill += c;
            W.payload += c;
            bytes += c;
            left -= c;
            length -= c;
        }
        if (W.fill == W.bufferSize)
            if (const LONG flushed = FlushTapeBuffer(position, false, false); flushed < 0)
                return flushed;
    }
    return 0;
}

void tape_medium_open()
{
    tape::OpenScsiDevice();
    live() = core::StoredStreamerSettings;
}

void tape_medium_start()
{
    const exec::BPTR openFile = W.fileList;
    if (openFile)
        dos::Close(openFile);
    W = TapeWriter{};
    W.stored = core::StoredStreamerSettings;
    ReceiverTapeIndex.catalog.reset();
    exec::Forbid();
    TapeSetupTime = {};
    exec::Permit();
}

LONG tape_medium_section_break(BigSize* position)
{
    if (!W.prepared)
        return 0;
    if (const LONG flushed = FlushTapeBuffer(position, true, false); flushed < 0)
        return flushed;
    selection::JobHeader* h = job_header();
    if (h) {
        h->mediaUsed = W.tapeNumber;
        if (W.tapeNumber == 1)
            h->mediumSize = W.setBlocks;
    }
    W.payloadCapacity = W.bufferSize;
    tape::TapeListEntry& current = W.list.tapes[W.tapeNumber - 1];
    core::BigSizeSetUInt64(&current.last, W.dataPartPosition > 0 ? W.dataPartPosition - 1 : 0);
    return 0;
}

LONG tape_medium_info_part(BigSize* position)
{
    if (!W.prepared)
        return 0;
    TapeSetHeader entry = W.firstCatalog.entries[W.firstSetNumber];
    const ULONG kept = entry.job.mediumSize;
    if (const selection::JobHeader* h = job_header())
        entry.job = *h;
    entry.job.volumeList = nullptr;
    if (W.tapeNumber != 1)
        entry.job.mediumSize = kept;
    W.firstCatalog.entries[W.firstSetNumber].job = entry.job;
    entry.kind = tape::kTapeInfoKind;
    std::array<UBYTE, tape::kTapeSetHeaderSize> bytes{};
    exec::BeWriter out(bytes);
    tape::EncodeTapeSetHeader(out, entry);
    if (const LONG written = WriteTapeData(bytes.data(), static_cast<ULONG>(bytes.size()), position); written < 0)
        return written;
    W.list.infoTape = W.tapeNumber;

    for (;;) {
        LONG ioErr = 0;
        W.fileList = tape::OpenTapeFilelistFile(W.firstHeader, static_cast<LONG>(W.firstSetNumber), dos::MODE_NEWFILE,
                                                &ioErr);
        if (W.fileList) {
            std::array<char, tape::kTapeIndexPathSize + 1> full{};
            std::array<char, tape::kTapeIndexPathSize> dir{};
            if (tape::GetTapeIndexDir(dir, W.firstHeader)) {
                std::memcpy(full.data(), dir.data(), dir.size());
                char name[24];
                std::snprintf(name, sizeof name, "%03u.Filelist", static_cast<unsigned>(W.firstSetNumber));
                dos::AddPart(full.data(), name, full.size());
                W.fileListName = full.data();
            }
            return 0;
        }
        const LONG answer = ask_index_write_error(ioErr, position);
        if (answer < 0)
            return answer;
        if (answer == kIgnore)
            return 0;
    }
}

LONG tape_medium_finish(BigSize* position)
{
    if (!W.prepared)
        return 0;
    if (const LONG flushed = FlushTapeBuffer(position, true, false); flushed < 0)
        return flushed;
    std::vector<UBYTE> listBytes(tape::kTapeListHeadSize + tape::kTapeListEntrySize * W.list.tapes.size());
    exec::BeWriter out(listBytes);
    tape::EncodeTapeList(out, W.list);
    if (const LONG written = WriteTapeData(listBytes.data(), static_cast<ULONG>(listBytes.size()), position);
        written < 0)
        return written;
    if (const LONG flushed = FlushTapeBuffer(position, true, false); flushed < 0)
        return flushed;
    if (W.fileList) {
        const exec::BPTR file = W.fileList;
        W.fileList = 0;
        if (dos::Close(file) == 0) {
            // Asked once: a file whose close failed cannot be written again,
            // and a partial copy must not stand as the set's catalog.
            const LONG ioErr = dos::IoErr();
            dos::DeleteFile(W.fileListName.c_str());
            if (const LONG answer = ask_index_write_error(ioErr, position); answer < 0)
                return answer;
        }
    }
    // The set is complete on this tape: its entry carries the final JobHeader
    // and says that its info part is here.
    const selection::JobHeader* h = job_header();
    TapeSetHeader& entry = W.catalog.entries[W.setNumber];
    if (h)
        entry.job = *h;
    entry.job.volumeList = nullptr;
    entry.kind = tape::kTapeInfoKind;
    entry.job.mediaUsed = W.tapeNumber;
    entry.job.mediumSize = W.setBlocks;
    if (const LONG written = write_catalog(W.catalog, position); written < 0)
        return written;
    tape::TapeListEntry& current = W.list.tapes[W.tapeNumber - 1];
    core::BigSizeSetUInt64(&current.last, W.dataPartPosition > 0 ? W.dataPartPosition - 1 : 0);
    if (W.tapeNumber > 1) {
        TapeSetHeader& first = W.firstCatalog.entries[W.firstSetNumber];
        const ULONG kept = first.job.mediumSize;
        if (h)
            first.job = *h;
        first.job.volumeList = nullptr;
        first.job.mediumSize = kept;
        first.job.mediaUsed = W.tapeNumber;
        first.kind = tape::kTapeInfoKind;
        if (const LONG written = write_catalog(W.firstCatalog, position); written < 0)
            return written;
        if (const LONG written = write_tape_list_file(position); written < 0)
            return written;
    }
    if (const LONG sent = send_status(TapeActivity::Rewinding, *position, W.tapeNumber); sent < 0)
        return sent;
    LONG sense = 0;
    tape::SCSI_Rewind(option(core::kStreamerOptionWaitForRewind) ? 0 : 1, &sense);
    return 0;
}

LONG tape_medium_report_waiting(const BigSize& position)
{
    if (!W.prepared)
        return 0;
    return send_status(TapeActivity::WaitingForData, position, W.tapeNumber);
}

void tape_medium_cleanup()
{
    if (W.fileList) {
        dos::Close(W.fileList);
        W.fileList = 0;
    }
    W.buffer.clear();
    W.buffer.shrink_to_fit();
    W.catalog = {};
    W.firstCatalog = {};
    W.list = {};
    ReceiverTapeIndex.catalog.reset();
    end_setup_timing();
    tape::CloseScsiDevice();
}

ULONG tape_medium_tape_number() { return W.tapeNumber; }

TapeWriterCounters tape_writer_counters() { return {W.tapes, W.blockCounter, W.bytesWritten, W.firstSetNumber}; }

void put_receiver_tape_state(core::TaskMessage& message, const ReceiverTapeState& state)
{
    message.positionA = state.position;
    std::memcpy(message.payload, &state.position, sizeof(BigSize));
    message.payload[kStateActivity] = static_cast<UBYTE>(state.activity);
    std::memcpy(message.payload + kStateCounter, &state.blockCounter, sizeof(ULONG));
    std::memcpy(message.payload + kStateTape, &state.tapeNumber, sizeof(ULONG));
}

ReceiverTapeState get_receiver_tape_state(const core::TaskMessage& message)
{
    ReceiverTapeState state;
    std::memcpy(&state.position, message.payload, sizeof(BigSize));
    state.activity = static_cast<TapeActivity>(message.payload[kStateActivity]);
    std::memcpy(&state.blockCounter, message.payload + kStateCounter, sizeof(ULONG));
    std::memcpy(&state.tapeNumber, message.payload + kStateTape, sizeof(ULONG));
    return state;
}

}  // namespace engine
