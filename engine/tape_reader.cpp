// The tape reader: the set found on the right tape, the buffer of whole
// blocks with its sequence check, the next tape by the TapeList, and the
// info part's copy for a directory reading.
#include "engine/tape_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error_list.h"
#include "core/streamer_settings.h"
#include "core/task_message.h"
#include "engine/backup_catalog.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "engine/worker_support.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/ports.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tape/tape_catalog.h"
#include "tape/tape_list.h"
#include "tape/tape_settings.h"
#include "tape/tape_ui.h"

namespace engine {

namespace {

using core::PumpResult;
using core::TaskRequest;
using core::code_of;
using exec::UBYTE;
using tape::TapeSetHeader;

constexpr LONG kFirst = code_of(PumpResult::First);
constexpr LONG kCancel = code_of(PumpResult::Cancel);
constexpr LONG kSecond = code_of(PumpResult::Second);
constexpr LONG kOutOfMemory = code_of(PumpResult::OutOfMemory);
constexpr LONG kIgnore = code_of(PumpResult::Ignore);
constexpr LONG kScanTape = code_of(PumpResult::ScanTape);
constexpr LONG kBlankCheckKey = 0x08;
// A forward jump of the sequence numbers up to this many blocks is lost
// data; a larger one, or one backwards, is a block that does not belong here.
constexpr ULONG kMaxSequenceGap = 10000;

// SelectedBackupNotFound kinds.
constexpr LONG kNotOnThisTape = 0;
constexpr LONG kNoBackupOnTape = 1;
constexpr LONG kInfoPartNotHere = 2;
constexpr LONG kOtherTapeOfBackup = 3;
constexpr LONG kNotOfBackup = 4;

// Payload offsets of the tape form of ReaderState: the TaskMessage offsets less +52.
constexpr std::size_t kStateActivity = 24;  // +76
constexpr std::size_t kStateCounter = 28;   // +80
constexpr std::size_t kStateTape = 32;      // +84

struct TapeReader {
    bool catalogReading = false;
    bool noIndex = false;              // the tape is read without its "Index": sets found by their headers
    bool setChosen = false;
    bool unitReady = false;
    ULONG wantedTape = 1;
    ULONG blockCounter = 0;
    TapeSetHeader wanted;
    std::vector<UBYTE> buffer;
    ULONG bufferSize = 0;
    ULONG rawCount = 0;
    ULONG payloadCount = 0;
    ULONG rawOffset = 0;
    ULONG payloadOffset = 0;
    std::uint64_t bufferPosition = 0;  // stream position of the byte at the payload offset
    std::uint64_t tapePosition = 0;    // data-part position of the next block read
    std::uint64_t dataStart = 0;
    ULONG sequenceBase = 0;
    bool endOfFile = false;
    bool sequenceErrorReported = false;
    bool justPositioned = false;
    LONG nextKind = 1;
    bool unloadFirst = false;
    exec::BPTR fileList = 0;           // the info part's copy, during a directory reading
    std::int64_t fileListBase = 0;     // where its stream position 0 lies in the file
    ULONG sequenceErrors = 0;
    UBYTE lastActivity = 0;            // of the last tape status sent; 0 none yet
};

TapeReader T;

core::StreamerSettings& live() { return core::LiveStreamerSettings; }
core::PumpState& pump() { return reader_pump(); }

bool sequence_numbers() { return !T.catalogReading && tape::sequence_numbers_on(live()); }
ULONG block_size() { return live().BlockSize; }

// The tape status. While a directory is read only a change of activity is
// told; during a pass every step tells where it is. 0 or -3.
LONG send_status(TapeActivity activity, const BigSize& position)
{
    const auto code = static_cast<UBYTE>(activity);
    if (T.catalogReading && code == T.lastActivity)
        return 0;
    T.lastActivity = code;
    core::PumpState& p = pump();
    if (!p.notificationPort)
        return 0;
    core::TaskMessage* message = core::AllocTaskMessage(p.port);
    if (!message)
        return kOutOfMemory;
    message->command = code_of(core::TaskNotification::ReaderState);
    put_reader_tape_state(*message, {position, activity, T.blockCounter, T.wantedTape});
    put_own(static_cast<WorkerLink&>(p), p.notificationPort, message);
    return 0;
}

LONG ask(TaskRequest code, core::TaskArg a, core::TaskArg b, core::TaskArg c, bool wait, const BigSize& position)
{
    if (const LONG flushed = ReaderFlushMediumState(); flushed < 0)
        return flushed;
    BigSize at = position;
    LONG answer = code_of(core::SendTaskRequest(pump(), code, a, b, c, wait, &at, &position, nullptr));
    if (answer == kCancel) {
        const LONG q =
            code_of(core::SendTaskRequest(pump(), TaskRequest::CancelQuestion, 0, 0, 0, false, &at, &position, nullptr));
        if (q < 0)
            return q;
    }
    return answer;
}

LONG pump_once(const BigSize& position)
{
    BigSize at = position;
    const LONG r = code_of(core::PumpTaskPort(pump(), &at));
    return r < 0 ? r : 0;
}

bool unit_ready(int times)
{
    bool ready = false;
    for (int i = 0; i < times; ++i)
        ready = tape::SCSI_UnitReady() != 0;
    T.unitReady = ready;
    return ready;
}

const tape::TapeListEntry* list_entry()
{
    if (!ReaderTapeList.present || T.wantedTape == 0 || T.wantedTape > ReaderTapeList.list.tapes.size())
        return nullptr;
    return &ReaderTapeList.list.tapes[T.wantedTape - 1];
}

ULONG list_tapes() { return ReaderTapeList.present ? static_cast<ULONG>(ReaderTapeList.list.tapes.size()) : 0; }

std::uint64_t big(const BigSize& value)
{
    std::uint64_t n = 0;
    core::BigSizeToUInt64(&value, &n);
    return n;
}

// The stream position of data-part position q (a block start).
std::uint64_t stream_of(std::uint64_t q)
{
    if (!sequence_numbers())
        return T.dataStart + q;
    return T.dataStart + q - tape::kSequenceNumberSize * (q / block_size());
}

void empty_buffer()
{
    T.rawCount = T.payloadCount = T.rawOffset = T.payloadOffset = 0;
}

// The buffer for whole blocks of the live settings.
bool make_buffer()
{
    const ULONG size = std::max<ULONG>(1, live().MaxTransfer / block_size()) * block_size();
    if (T.buffer.size() != size)
        T.buffer.assign(size, 0);
    T.bufferSize = size;
    empty_buffer();
    return true;
}

// Rewound, the stored settings live again, and the drive set up.
LONG prepare_for_reading(const BigSize& position, const char** name, bool* ok)
{
    if (const LONG sent = send_status(TapeActivity::Rewinding, position); sent < 0)
        return sent;
    LONG sense = 0;
    *name = "Rewind";
    *ok = tape::SCSI_Rewind(0, &sense) != 0;
    live() = core::StoredStreamerSettings;
    if (const LONG r = pump_once(position); r < 0)
        return r;
    if (*ok) {
        tape::SCSI_ModeSelect(&sense);
        *name = "ModeSense";
        *ok = tape::SCSI_ModeSense(&sense) != 0;
        if (*ok) {
            LONG ignored = 0;
            tape::SetupDeviceConfigPage(&ignored);
            tape::ReadSetmarkReporting(&ignored);
        }
    }
    return live().BlockSize == 0 ? kOutOfMemory : 0;
}

LONG unload(const BigSize& position)
{
    if (!unit_ready(1))
        return 0;
    if (const LONG sent = send_status(TapeActivity::Rewinding, position); sent < 0)
        return sent;
    LONG sense = 0;
    if (tape::SCSI_Rewind(0, &sense))
        tape::SCSI_LoadUnload(0, 0, &sense);
    T.unitReady = false;
    return pump_once(position);
}

// A ready tape in the drive: InsertTape, asked until one is there (the
// user confirms the tape in the drive, or puts the wanted one in). With
// lastTape the user is asked for the backup's last tape; *confirmed: the
// user confirmed the tape that stood in the drive.
LONG wait_for_tape(const BigSize& position, bool lastTape = false, bool* confirmed = nullptr)
{
    LONG sense = 0;
    if (!lastTape)
        tape::SCSI_LoadUnload(0, 1, &sense);
    unit_ready(3);
    for (;;) {
        const LONG answer = ask(TaskRequest::InsertTape, static_cast<core::TaskArg>(T.wantedTape), lastTape ? 1 : 0,
                                0, true, position);
        if (answer < 0)
            return answer;
        tape::WaitForStalledDrive(0);
        if (!unit_ready(4))
            tape::SCSI_LoadUnload(0, 1, &sense);
        if (confirmed)
            *confirmed = answer == kFirst && T.unitReady;
        if (answer != kCancel && T.unitReady)
            return 0;
    }
}

// The tape's recorded settings, checked, give the live format; the stored
// settings are never changed by a tape.
void take_tape_format(const tape::TapeHeader& header)
{
    core::StreamerSettings recorded = header.settings;
    if (!core::ValidateStreamerSettings(&recorded))
        return;
    tape::MergeTapeSettings(&live(), &recorded);
}

// TapeIndexNeeded: which set of this tape. *tapeNumber the chosen entry's
// tape, or -1 when nothing was chosen. 0 or negative.
LONG select_backup(const BigSize& position, LONG mode, LONG* tapeNumber, bool* selected)
{
    *selected = false;
    for (;;) {
        ReaderTapeIndex.catalog.reset();
        const LONG answer = ask(TaskRequest::TapeIndexNeeded, mode, reinterpret_cast<core::TaskArg>(CurrentBackupJob),
                                static_cast<core::TaskArg>(T.wantedTape), false, position);
        if (answer < 0)
            return answer;
        if (answer == kCancel)
            continue;
        if (answer == kScanTape) {
            // Without the index: the sets are found by their headers on the tape.
            *tapeNumber = -1;
            if (ReaderState.compareAfterBackup)
                return 0;
            exec::BeReader in(ReaderTapeIndex.headerBytes);
            tape::TapeHeader header;
            if (tape::DecodeTapeHeader(in, &header) == tape::TapeHeaderError::None)
                take_tape_format(header);
            if (!T.noIndex)
                T.setChosen = false;
            T.noIndex = true;
            CatalogTape.noIndex = true;
            T.wanted.blockPosition = tape::kBlockPositionUnknown;
            *selected = true;
            if (block_size() == 0)
                return kOutOfMemory;
            make_buffer();
            return 0;
        }
        const LONG v = static_cast<LONG>(pump().lastAnswerValue);
        std::unique_ptr<tape::TapeCatalog> catalog = std::move(ReaderTapeIndex.catalog);
        if (answer != kFirst || !catalog || v < 0 || static_cast<std::size_t>(v) >= catalog->entries.size()) {
            *tapeNumber = -1;
            return 0;
        }
        take_tape_format(catalog->header);
        T.wanted = catalog->entries[static_cast<std::size_t>(v)];
        T.setChosen = true;
        *tapeNumber = static_cast<LONG>(T.wanted.tapeNumber);
        *selected = true;
        if (block_size() == 0)
            return kOutOfMemory;
        make_buffer();
        if (T.catalogReading) {
            CatalogTape.noIndex = false;
            CatalogTape.setNumber = static_cast<LONG>(T.wanted.setNumber);
            std::array<char, tape::kTapeIndexPathSize> dir{};
            if (tape::GetTapeIndexDir(dir, catalog->header))
                CatalogTape.indexDirectory = dir.data();
        }
        return 0;
    }
}

bool is_wanted_header(std::span<const UBYTE> bytes, ULONG kind, LONG tapeNumber, LONG* found)
{
    if (bytes.size() < tape::kTapeSetHeaderSize)
        return false;
    exec::BeReader in(bytes.first(tape::kTapeSetHeaderSize));
    TapeSetHeader header;
    if (tape::DecodeTapeSetHeader(in, &header) != tape::TapeSetHeaderError::None || header.kind != kind ||
        !tape::same_set(header, T.wanted))
        return false;
    if (tapeNumber != -1 && static_cast<LONG>(header.tapeNumber) != tapeNumber)
        return false;
    *found = static_cast<LONG>(header.tapeNumber);
    return true;
}

// Behind the wanted set's header (its filemark passed). *tapeNumber in: the
// tape wanted (-1 any), out: the tape of the header found.
LONG find_tape_set(const BigSize& position, const char** name, bool* ok, bool* found, LONG* tapeNumber)
{
    const LONG w = *tapeNumber;
    *found = false;
    LONG sense = 0;
    bool located = false;
    const core::StreamerSettings& s = live();
    if ((T.wanted.kind == tape::kTapeSetKind || T.wanted.kind == tape::kTapeInfoKind) && s.FixedBlockLength &&
        s.UseDirectLocate && T.wanted.blockPosition != tape::kBlockPositionUnknown) {
        if (const LONG sent = send_status(TapeActivity::Seeking, position); sent < 0)
            return sent;
        *ok = tape::SCSI_Locate(T.wanted.blockPosition, &sense) != 0;
        if (!*ok) {
            if (const LONG sent = send_status(TapeActivity::Rewinding, position); sent < 0)
                return sent;
            *name = "Rewind";
            *ok = tape::SCSI_Rewind(0, &sense) != 0;
        } else {
            located = true;
        }
    }
    const ULONG blocks = tape::set_header_blocks(block_size());
    std::vector<UBYTE> bytes(std::size_t{blocks} * block_size());
    while (*ok && !*found) {
        if (const LONG r = pump_once(position); r < 0)
            return r;
        if (const LONG sent = send_status(TapeActivity::ReadingData, position); sent < 0)
            return sent;
        *name = "Read";
        std::fill(bytes.begin(), bytes.end(), 0);
        ULONG records = 0, got = 0;
        const bool read = tape::SCSI_Read(bytes.data(), blocks, &sense, &records, &got) != 0;
        const bool atMark = !read && tape::ScsiStatusFlags.Filemark;
        if (!read && !atMark && (sense & tape::kSenseKeyMask) == kBlankCheckKey && !tape::is_hard_failure_sense(sense))
            return 0;
        LONG t = 0;
        if ((read || tape::ScsiStatusFlags.IncorrectLength) &&
            is_wanted_header(std::span<const UBYTE>(bytes.data(), got), tape::kTapeSetKind, w, &t)) {
            *tapeNumber = t;
            *found = true;
            break;
        }
        if (located) {
            // The recorded block holds another header: searched from the beginning.
            located = false;
            if (const LONG sent = send_status(TapeActivity::Rewinding, position); sent < 0)
                return sent;
            *name = "Rewind";
            *ok = tape::SCSI_Rewind(0, &sense) != 0;
            continue;
        }
        if (!atMark) {
            if (const LONG sent = send_status(TapeActivity::Seeking, position); sent < 0)
                return sent;
            *name = "Seek FM";
            *ok = tape::SCSI_Space(1, s.UseSetmarks ? tape::kSpaceSetmarks : tape::kSpaceFilemarks, &sense) != 0;
            if (!*ok && (sense & tape::kSenseKeyMask) == kBlankCheckKey && !tape::is_hard_failure_sense(sense)) {
                *ok = true;
                return 0;
            }
        }
    }
    if (*ok && *found) {
        if (const LONG sent = send_status(TapeActivity::Seeking, position); sent < 0)
            return sent;
        *name = "Seek FM";
        *ok = tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense) != 0;
    }
    return 0;
}

// One turn of the positioning of a directory reading without the index;
// *done when the tape stands at the chosen set's info part. Defined with
// the scan below.
LONG position_without_index(const BigSize& position, bool* forceWait, bool* done);

}  // namespace

bool tape_reader_open()
{
    live() = core::StoredStreamerSettings;
    return tape::OpenScsiDevice() != 0;
}

void tape_reader_start_catalog()
{
    if (T.fileList)
        dos::Close(T.fileList);
    T = TapeReader{};
    T.catalogReading = true;
    ReaderTapeIndex.catalog.reset();
}

void tape_reader_start_pass(const BigSize& dataStart)
{
    if (T.fileList)
        dos::Close(T.fileList);
    T.fileList = 0;
    const TapeSetHeader wanted = T.wanted;
    const bool chosen = T.setChosen;
    const bool noIndex = T.noIndex;
    T = TapeReader{};
    T.wanted = wanted;
    T.setChosen = chosen;
    T.noIndex = noIndex;
    T.dataStart = big(dataStart);
    T.bufferPosition = T.dataStart;
    T.wantedTape = 1;
    if (ReaderTapeList.present)
        for (const tape::TapeListEntry& entry : ReaderTapeList.list.tapes)
            if (big(entry.first) == 0) {
                T.wantedTape = entry.tape;
                break;
            }
}

void tape_reader_cleanup()
{
    if (T.fileList)
        dos::Close(T.fileList);
    T.fileList = 0;
    T.buffer.clear();
    T.buffer.shrink_to_fit();
    ReaderTapeIndex.catalog.reset();
    tape::CloseScsiDevice();
}

TapeReaderCounters tape_reader_counters() { return {T.wantedTape, T.blockCounter, T.sequenceErrors, T.wanted}; }

void put_reader_tape_state(core::TaskMessage& message, const ReaderTapeState& state)
{
    message.positionA = state.position;
    std::memcpy(message.payload, &state.position, sizeof(BigSize));
    message.payload[kStateActivity] = static_cast<UBYTE>(state.activity);
    std::memcpy(message.payload + kStateCounter, &state.blockCounter, sizeof(ULONG));
    std::memcpy(message.payload + kStateTape, &state.tapeNumber, sizeof(ULONG));
}

ReaderTapeState get_reader_tape_state(const core::TaskMessage& message)
{
    ReaderTapeState state;
    std::memcpy(&state.position, message.payload, sizeof(BigSize));
    state.activity = static_cast<TapeActivity>(message.payload[kStateActivity]);
    std::memcpy(&state.blockCounter, message.payload + kStateCounter, sizeof(ULONG));
    std::memcpy(&state.tapeNumber, message.payload + kStateTape, sizeof(ULONG));
    return state;
}

LONG PositionTapeForRestore(const BigSize& position, LONG kind, bool unloadFirst)
{
    bool forceWait = unloadFirst;
    for (;;) {
        bool again = false;
        bool ok = true;
        const char* name = "";
        LONG sense = 0;
        if (unloadFirst) {
            if (const LONG r = unload(position); r < 0)
                return r;
            unloadFirst = false;
        } else {
            unit_ready(3);
        }
        if (kind == 0 && T.unitReady && T.bufferSize != 0)
            return 0;
        if (T.catalogReading && T.noIndex) {
            bool done = false;
            if (const LONG r = position_without_index(position, &forceWait, &done); r < 0)
                return r;
            if (done)
                return send_status(TapeActivity::WaitingForData, position);
            continue;
        }
        if (forceWait || !T.unitReady)
            if (const LONG r = wait_for_tape(position); r < 0)
                return r;
        forceWait = true;
        if (const LONG r = prepare_for_reading(position, &name, &ok); r < 0)
            return r;
        LONG t = T.catalogReading ? -1 : static_cast<LONG>(T.wantedTape);
        bool selected = false;
        if (ok) {
            if (const LONG sent = send_status(TapeActivity::ReadingIndex, position); sent < 0)
                return sent;
            read_tape_first_record(ReaderTapeIndex);
            const LONG mode = T.catalogReading && !ReaderState.compareAfterBackup ? 1 : 0;
            if (const LONG r = select_backup(position, mode, &t, &selected); r < 0)
                return r;
            if (T.catalogReading && T.noIndex) {
                forceWait = false;  // the tape in the drive is the one to scan
                continue;
            }
            const LONG wantedTape = T.catalogReading ? 1 : static_cast<LONG>(T.wantedTape);
            if (selected && t == -1 && T.noIndex)
                t = wantedTape;  // found by its header below
            if (!selected || t != wantedTape) {
                // Not the set, or another tape of it: this one out, the right one asked for.
                again = true;
                unloadFirst = true;
                const LONG answer = ask(TaskRequest::SelectedBackupNotFound, selected ? kOtherTapeOfBackup : kNotOfBackup,
                                        t, wantedTape, true, position);
                if (answer < 0)
                    return answer;
                tape::WaitForStalledDrive(0);
                forceWait = answer != code_of(PumpResult::MediumChanged);
            }
        }
        if (!again && ok) {
            if (const LONG r = prepare_for_reading(position, &name, &ok); r < 0)
                return r;
        }
        if (!again && ok) {
            // The format of the chosen tape, once more after the rewind's stored settings.
            if (T.setChosen) {
                exec::BeReader in(ReaderTapeIndex.headerBytes);
                tape::TapeHeader header;
                if (tape::DecodeTapeHeader(in, &header) == tape::TapeHeaderError::None)
                    take_tape_format(header);
            }
            make_buffer();
            bool found = false;
            // A pass takes the set's header of any tape of the backup and
            // then sees whether it is the tape wanted.
            const LONG wantedHere = T.catalogReading ? 1 : static_cast<LONG>(T.wantedTape);
            LONG at = T.catalogReading ? 1 : -1;
            if (const LONG r = find_tape_set(position, &name, &ok, &found, &at); r < 0)
                return r;
            if (ok && (!found || at != wantedHere)) {
                again = true;
                unloadFirst = true;
                const LONG kind = found ? kOtherTapeOfBackup : T.catalogReading ? kNotOnThisTape : kNotOfBackup;
                const LONG answer = ask(TaskRequest::SelectedBackupNotFound, kind, found ? at : -1, wantedHere, true,
                                        position);
                if (answer < 0)
                    return answer;
                forceWait = answer != code_of(PumpResult::MediumChanged);
            } else if (ok && found && at == 1 && !T.catalogReading) {
                // The header part is the directory's: the pass reads the data part.
                if (const LONG sent = send_status(TapeActivity::Seeking, position); sent < 0)
                    return sent;
                name = "Seek FM";
                ok = tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense) != 0;
            }
        }
        if (!ok) {
            const LONG answer = ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>(name), sense, 0, false,
                                    position);
            if (answer < 0)
                return answer;
            continue;
        }
        if (!again) {
            T.justPositioned = true;
            T.endOfFile = false;
            return send_status(TapeActivity::WaitingForData, position);
        }
    }
}

namespace {

// The sequence check at a block boundary of the buffer. 0 the block is the
// expected one (or stray ones were passed over and the next is, or the
// buffer is used up), 16 blocks are missing, negative out of memory.
LONG check_sequence()
{
    const ULONG b = block_size();
    for (;;) {
        if (T.rawOffset + tape::kSequenceNumberSize > T.rawCount)
            return 0;
        const ULONG expected = T.sequenceBase + T.rawOffset / b;
        exec::BeReader in(std::span<const UBYTE>(T.buffer.data() + T.rawOffset, tape::kSequenceNumberSize));
        const ULONG found = in.get_u32();
        if (found == expected)
            return 0;
        if (!T.sequenceErrorReported) {
            T.sequenceErrorReported = true;
            ++T.sequenceErrors;
            core::ErrorRecordPtr record = core::alloc_error_record(core::ErrorKind::StreamerBlock, nullptr, nullptr);
            if (!record)
                return kOutOfMemory;
            record->kind = core::ErrorKind::StreamerBlock;
            record->number = static_cast<LONG>(found);
            record->secondNumber = static_cast<LONG>(expected);
            core::AppendErrorRecord(std::move(record));
        }
        if (found < expected || found - expected > kMaxSequenceGap) {
            // A block that does not belong here: passed over.
            if (T.rawOffset + b <= T.rawCount) {
                T.rawOffset += b;
                T.payloadOffset += b - tape::kSequenceNumberSize;
                T.tapePosition -= b;
                --T.blockCounter;
                --T.sequenceBase;
                continue;
            }
            T.rawOffset = T.rawCount;
            T.payloadOffset = T.payloadCount;
            return 0;
        }
        const ULONG missing = found - expected;
        T.tapePosition += std::uint64_t{missing} * b;
        T.blockCounter += missing;
        T.sequenceBase += missing;
        T.bufferPosition += std::uint64_t{missing} * (b - tape::kSequenceNumberSize);
        return kMediumDataMissing;
    }
}

// Moves to tape wantedTape of the TapeList: unloaded, positioned, the
// reading from its first data-part byte.
LONG change_to_wanted_tape(const BigSize& position)
{
    empty_buffer();
    if (const LONG r = PositionTapeForRestore(position, 1, true); r < 0)
        return r;
    if (const tape::TapeListEntry* entry = list_entry()) {
        T.tapePosition = big(entry->first);
        T.bufferPosition = stream_of(T.tapePosition);
    }
    T.endOfFile = false;
    return 0;
}

// The info part's copy, opened behind its 51800 header. 0 or negative.
LONG open_file_list(const BigSize& position)
{
    if (T.fileList)
        return 0;
    while (!T.fileList) {
        exec::BeReader in(ReaderTapeIndex.headerBytes);
        tape::TapeHeader header;
        LONG ioErr = 0;
        if (tape::DecodeTapeHeader(in, &header) == tape::TapeHeaderError::None)
            T.fileList = tape::OpenTapeFilelistFile(header, static_cast<LONG>(T.wanted.setNumber), dos::MODE_OLDFILE,
                                                    &ioErr);
        if (T.fileList)
            break;
        const LONG answer = ask(TaskRequest::TapeCatalogReadError, ioErr, 0, 0, false, position);
        if (answer < 0)
            return answer;
    }
    std::array<UBYTE, tape::kTapeSetHeaderSize> head{};
    const LONG got = dos::Read(T.fileList, head.data(), static_cast<LONG>(head.size()));
    exec::BeReader in(head);
    TapeSetHeader header;
    if (got != static_cast<LONG>(head.size()) || tape::DecodeTapeSetHeader(in, &header) != tape::TapeSetHeaderError::None ||
        header.kind != tape::kTapeInfoKind)
        T.fileListBase = 0;
    else
        T.fileListBase = static_cast<std::int64_t>(head.size());
    return 0;
}

// A directory reading with the catalog: the info part's bytes from its copy.
LONG read_from_file_list(UBYTE* out, ULONG length, const BigSize* position)
{
    if (const LONG r = open_file_list(*position); r < 0)
        return r;
    // The file's info part begins at stream position 0, behind its header.
    const std::uint64_t p = big(*position);
    dos::Seek64(T.fileList, T.fileListBase + static_cast<std::int64_t>(p), dos::OFFSET_BEGINNING);
    T.bufferPosition = p;
    ULONG done = 0;
    while (done < length) {
        const LONG got = dos::Read(T.fileList, out + done, static_cast<LONG>(length - done));
        if (got <= 0) {
            const LONG answer = ask(TaskRequest::TapeCatalogReadError, dos::IoErr(), 0, 0, false, *position);
            if (answer < 0)
                return answer;
            if (got == 0)
                return kTapeInfoPartEnded;
            continue;
        }
        done += static_cast<ULONG>(got);
        T.bufferPosition += static_cast<ULONG>(got);
    }
    return 0;
}

// Reads the next blocks into the buffer. 0, 16, or negative.
LONG refill(const BigSize& position)
{
    const ULONG b = block_size();
    if (T.endOfFile && T.catalogReading)
        return kTapeInfoPartEnded;
    if (T.endOfFile) {
        if (list_tapes() != 0 && T.wantedTape < list_tapes()) {
            // The tape ended before the TapeList said it would.
            const LONG answer = ask(TaskRequest::UnexpectedEndOfTape, static_cast<core::TaskArg>(T.wantedTape), 0, 0,
                                    false, position);
            if (answer < 0)
                return answer;
            if (answer == kSecond) {
                ++T.wantedTape;
                if (const LONG r = change_to_wanted_tape(position); r < 0)
                    return r;
                return kMediumDataMissing;
            }
        }
        T.endOfFile = false;
    }
    ULONG n = T.bufferSize / b;
    if (const tape::TapeListEntry* entry = list_entry(); entry && T.wantedTape < list_tapes()) {
        const std::uint64_t end = big(entry->last);
        if (T.tapePosition > end) {
            ++T.wantedTape;
            if (const LONG r = change_to_wanted_tape(position); r < 0)
                return r;
        } else if (T.tapePosition + std::uint64_t{n} * b > end + 1) {
            n = static_cast<ULONG>((end - T.tapePosition) / b + 1);
        }
    }
    if (const LONG sent = send_status(TapeActivity::ReadingData, position); sent < 0)
        return sent;
    LONG sense = 0;
    ULONG records = 0, got = 0;
    for (;;) {
        const bool ok = tape::SCSI_Read(T.buffer.data(), n, &sense, &records, &got) != 0;
        if (ok)
            break;
        const bool soft = !tape::is_hard_failure_sense(sense);
        if (soft && (tape::ScsiStatusFlags.EndOfMedium || (sense & tape::kSenseKeyMask) == kBlankCheckKey)) {
            T.endOfFile = true;
            break;
        }
        if (soft && tape::ScsiStatusFlags.Filemark) {
            if (!T.justPositioned)
                T.endOfFile = true;
            break;
        }
        if (soft && tape::ScsiStatusFlags.IncorrectLength && (sense & tape::kSenseKeyMask) <= 1)
            break;
        const LONG answer =
            ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>("Read"), sense, 0, false, position);
        if (answer < 0)
            return answer;
        break;  // what came is the buffer: the caller meets the gap
    }
    T.justPositioned = false;
    T.rawCount = got;
    T.rawOffset = T.payloadOffset = 0;
    T.payloadCount = sequence_numbers() ? static_cast<ULONG>(tape::payload_of(got, b)) : got;
    // The numbers are checked as the blocks are copied, the first one too:
    // a gap then moves the stream position with the blocks that are missing.
    if (sequence_numbers())
        T.sequenceBase = static_cast<ULONG>(T.tapePosition / b);
    T.tapePosition += got;
    T.blockCounter += (got + b - 1) / b;
    return 0;
}

// Whether blocks that are not wanted can be passed over without reading
// them. SPACE only where the drive does it itself: the emulated one reads
// the blocks all the same, and passes over filemarks.
bool fast_forward()
{
    const core::StreamerSettings& s = live();
    return s.FixedBlockLength && block_size() > tape::kSequenceNumberSize &&
           (s.UseDirectLocate || (s.UseSpaceLocate && (s.Options & core::kStreamerOptionLocateByMarks)));
}

// The tape moved on over the whole blocks of the next `rest` stream bytes
// (the buffer is used up), by one LOCATE or one SPACE; never beyond this
// tape's part of the backup. A move that fails and is not retried leaves
// the positions as they were: the next refill reads on from where the tape
// stands. 0 or negative.
LONG skip_blocks(const BigSize& position, std::uint64_t rest)
{
    const ULONG b = block_size();
    const ULONG per = sequence_numbers() ? b - tape::kSequenceNumberSize : b;
    std::uint64_t k = rest / per;
    if (const tape::TapeListEntry* entry = list_entry(); entry && T.wantedTape < list_tapes()) {
        const std::uint64_t end = big(entry->last) + 1;
        k = std::min<std::uint64_t>(k, end > T.tapePosition ? (end - T.tapePosition) / b : 0);
    }
    k = std::min<std::uint64_t>(k, 0x7FFFFF);  // what one SPACE command takes
    if (k == 0)
        return 0;
    if (const LONG sent = send_status(TapeActivity::Seeking, position); sent < 0)
        return sent;
    for (;;) {
        LONG sense = 0;
        const char* name = "Seek FM";
        bool ok = false;
        if (live().UseDirectLocate) {
            ULONG at = 0;
            name = "ReadPosition";
            ok = tape::SCSI_ReadPosition(&at, &sense) != 0;
            if (ok) {
                name = "Locate";
                ok = tape::SCSI_Locate(at + static_cast<ULONG>(k), &sense) != 0;
            }
        } else {
            ok = tape::SCSI_Space(static_cast<LONG>(k), tape::kSpaceBlocks, &sense) != 0;
        }
        if (ok)
            break;
        const LONG answer =
            ask(TaskRequest::ScsiError, reinterpret_cast<core::TaskArg>(name), sense, 1, false, position);
        if (answer < 0)
            return answer;
        if (answer != kFirst)
            return 0;
    }
    T.bufferPosition += k * per;
    T.tapePosition += k * b;
    return 0;
}

}  // namespace

LONG ReadTapeStream(void* buffer, ULONG length, const BigSize* position)
{
    auto* out = static_cast<UBYTE*>(buffer);
    std::uint64_t p = big(*position);
    if (length == 0)
        return 0;
    if (T.catalogReading && !T.unitReady)
        if (const LONG r = PositionTapeForRestore(*position, 1, false); r < 0)
            return r;
    if (T.catalogReading && !T.noIndex)
        return read_from_file_list(out, length, position);

    while (length > 0) {
        // Back, within the buffer only.
        if (p < T.bufferPosition) {
            const std::uint64_t d = T.bufferPosition - p;
            if (d > T.payloadOffset)
                return kMediumDataMissing;
            T.payloadOffset -= static_cast<ULONG>(d);
            T.rawOffset = sequence_numbers() ? static_cast<ULONG>(tape::raw_offset_of(T.payloadOffset, block_size()))
                                             : T.payloadOffset;
            T.bufferPosition = p;
        }
        if (!T.unitReady || T.bufferSize == 0) {
            if (const LONG r = PositionTapeForRestore(*position, T.nextKind, T.unloadFirst); r < 0)
                return r;
            if (const tape::TapeListEntry* entry = list_entry()) {
                T.tapePosition = big(entry->first);
                T.bufferPosition = stream_of(T.tapePosition);
            }
            T.unloadFirst = false;
            T.nextKind = 1;
            continue;
        }
        if (T.payloadOffset >= T.payloadCount) {
            if (const LONG r = refill(*position); r != 0)
                return r;
            if (T.rawCount == 0 && T.endOfFile && T.catalogReading)
                return kTapeInfoPartEnded;
            if (T.rawCount == 0 && !T.endOfFile)
                continue;
            if (T.rawCount == 0 && T.endOfFile && (list_tapes() == 0 || T.wantedTape >= list_tapes()))
                return kMediumDataMissing;  // nothing more on the backup's last tape
            if (T.rawCount == 0)
                continue;
        }
        if (p > T.bufferPosition) {
            const std::uint64_t d = p - T.bufferPosition;
            const ULONG left = T.payloadCount - T.payloadOffset;
            if (d <= left) {
                T.payloadOffset += static_cast<ULONG>(d);
                T.rawOffset = sequence_numbers()
                                  ? static_cast<ULONG>(tape::raw_offset_of(T.payloadOffset, block_size()))
                                  : T.payloadOffset;
                T.bufferPosition = p;
            } else {
                // Past the buffer: the blocks in between are passed over
                // where the drive can, else the next refill reads them.
                T.bufferPosition += left;
                T.payloadOffset = T.payloadCount;
                T.rawOffset = T.rawCount;
                if (fast_forward())
                    if (const LONG r = skip_blocks(*position, d - left); r < 0)
                        return r;
                continue;
            }
        }
        ULONG m = std::min<ULONG>(length, T.payloadCount - T.payloadOffset);
        const ULONG b = block_size();
        while (m > 0) {
            ULONG c = m;
            if (sequence_numbers()) {
                if (T.rawOffset % b == 0) {
                    if (const LONG r = check_sequence(); r != 0)
                        return r;
                    if (T.payloadOffset >= T.payloadCount)
                        break;
                    T.rawOffset += tape::kSequenceNumberSize;
                }
                c = std::min(c, b - T.rawOffset % b);
            }
            c = std::min(c, T.payloadCount - T.payloadOffset);
            std::memcpy(out, T.buffer.data() + T.rawOffset, c);
            T.sequenceErrorReported = false;
            T.rawOffset += c;
            T.payloadOffset += c;
            T.bufferPosition += c;
            p += c;
            out += c;
            length -= c;
            m -= c;
        }
    }
    return 0;
}

bool TapeIndexRebuild = false;

namespace {

// One read of a whole buffer for the scan: the bytes, and whether it ended
// at a mark (the tape stands behind it) or at the end of the data.
struct ScanRead {
    ULONG bytes = 0;
    bool atMark = false;
    bool endOfData = false;
    bool failed = false;
    LONG sense = 0;
};

ScanRead scan_read()
{
    ScanRead r;
    ULONG records = 0;
    const bool ok = tape::SCSI_Read(T.buffer.data(), T.bufferSize / block_size(), &r.sense, &records, &r.bytes) != 0;
    if (ok)
        return r;
    const bool soft = !tape::is_hard_failure_sense(r.sense);
    if (soft && (r.sense & tape::kSenseKeyMask) == kBlankCheckKey) {
        r.endOfData = true;
        r.bytes = 0;
    } else if (soft && tape::ScsiStatusFlags.Filemark) {
        r.atMark = true;
    } else if (!(soft && tape::ScsiStatusFlags.IncorrectLength && (r.sense & tape::kSenseKeyMask) <= 1)) {
        r.failed = true;
    }
    return r;
}

bool position_now(ULONG* block)
{
    LONG sense = 0;
    return tape::SCSI_ReadPosition(block, &sense) != 0;
}

bool decode_set_header(const ScanRead& r, TapeSetHeader* header)
{
    if (r.bytes < tape::kTapeSetHeaderSize)
        return false;
    exec::BeReader in(std::span<const UBYTE>(T.buffer.data(), tape::kTapeSetHeaderSize));
    return tape::DecodeTapeSetHeader(in, header) == tape::TapeSetHeaderError::None;
}

// Appends the bytes of the buffer to the file; false on a write error.
bool append_buffer(exec::BPTR file, const ScanRead& r)
{
    return !file || r.bytes == 0 || dos::Write(file, T.buffer.data(), static_cast<LONG>(r.bytes)) == static_cast<LONG>(r.bytes);
}

// The rest of a tape file after the read `first`, appended to file (when
// one is open) and to *bytes (when asked). False on a write error.
bool copy_tape_file(ScanRead first, exec::BPTR file, std::vector<UBYTE>* bytes)
{
    ScanRead r = first;
    for (;;) {
        if (!append_buffer(file, r))
            return false;
        if (bytes)
            bytes->insert(bytes->end(), T.buffer.begin(), T.buffer.begin() + r.bytes);
        if (r.atMark || r.endOfData || r.failed || r.bytes < T.bufferSize)
            break;
        r = scan_read();
    }
    // A short last read stopped at the record's end, not at the mark.
    if (!r.atMark && !r.endOfData) {
        LONG sense = 0;
        tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense);
    }
    return true;
}

// The next tape file: passed over unless the read already ended at its mark.
void pass_file(const ScanRead& r)
{
    if (r.atMark || r.endOfData)
        return;
    LONG sense = 0;
    tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense);
}

std::string index_file_path(const tape::TapeHeader& header, const char* format, ULONG number)
{
    std::array<char, tape::kTapeIndexPathSize> dir{};
    if (!tape::GetTapeIndexDir(dir, header))
        return {};
    std::array<char, tape::kTapeIndexPathSize + 1> full{};
    std::memcpy(full.data(), dir.data(), dir.size());
    char name[24];
    std::snprintf(name, sizeof name, format, static_cast<unsigned>(number));
    if (!dos::AddPart(full.data(), name, full.size()))
        return {};
    return full.data();
}

// What the scan of one set found on the tape in the drive.
struct SetScan {
    bool infoFound = false;      // its info part was on this tape (and copied)
    bool nextSet = false;        // another set's header came first
    TapeSetHeader info;          // the info part's header
    TapeSetHeader next;          // the next set's header, when nextSet
    ULONG nextPosition = tape::kBlockPositionUnknown;
    bool endKnown = false;
    ULONG end = 0;               // the block behind the set's last mark
};

// From behind a set header's block: the set's files up to its info part and
// TapeList (copied into the files named), the next set's header or the end
// of the data. 0 or negative.
LONG scan_set(const BigSize& position, const TapeSetHeader& set, const std::string& fileListPath,
              const std::string& tapesPath, SetScan* out)
{
    LONG sense = 0;
    tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense);  // the set header's mark
    for (;;) {
        if (const LONG r = pump_once(position); r < 0)
            return r;
        if (const LONG sent = send_status(TapeActivity::ReadingData, position); sent < 0)
            return sent;
        ULONG before = 0;
        const bool known = position_now(&before);
        const ScanRead r = scan_read();
        if (r.endOfData || r.failed) {
            out->endKnown = known;
            out->end = before;
            return 0;
        }
        if (r.atMark && r.bytes == 0) {
            // An empty file: the mark of the next set (without setmarks).
            out->endKnown = known;
            out->end = before;
            continue;
        }
        TapeSetHeader header;
        if (decode_set_header(r, &header) && header.kind == tape::kTapeSetKind) {
            out->nextSet = true;
            out->next = header;
            out->nextPosition = known ? before : tape::kBlockPositionUnknown;
            return 0;
        }
        if (decode_set_header(r, &header) && header.kind == tape::kTapeInfoKind && tape::same_set(header, set)) {
            out->infoFound = true;
            out->info = header;
            exec::BPTR file = fileListPath.empty() ? 0 : dos::Open(fileListPath.c_str(), dos::MODE_NEWFILE);
            bool written = copy_tape_file(r, file, nullptr);
            // The TapeList follows as the next file; the copy holds it too.
            std::vector<UBYTE> list;
            const ScanRead listRead = scan_read();
            written = copy_tape_file(listRead, file, &list) && written;
            if (file && dos::Close(file) == 0)
                written = false;
            if (!written && !fileListPath.empty())
                dos::DeleteFile(fileListPath.c_str());
            tape::TapeList decoded;
            if (!tapesPath.empty() && tape::DecodeTapeList(list, &decoded) == tape::TapeListError::None &&
                decoded.tapes.size() > 1) {
                std::vector<UBYTE> bytes(static_cast<std::size_t>(tape::tape_list_bytes(decoded.tapeCount)));
                const std::size_t n = std::min(bytes.size(), list.size());
                std::copy_n(list.begin(), n, bytes.begin());
                if (const exec::BPTR tapes = dos::Open(tapesPath.c_str(), dos::MODE_NEWFILE)) {
                    const bool ok = dos::Write(tapes, bytes.data(), static_cast<LONG>(n)) == static_cast<LONG>(n);
                    if (dos::Close(tapes) == 0 || !ok)
                        dos::DeleteFile(tapesPath.c_str());
                }
            }
            if (!written) {
                const LONG answer = ask(TaskRequest::TapeIndexWriteError, dos::IoErr(), 1, 0, false, position);
                if (answer < 0)
                    return answer;
            }
            ULONG after = 0;
            out->endKnown = position_now(&after);
            out->end = after;
            continue;  // what follows is the next set's mark, or the end
        }
        pass_file(r);
    }
}

// The tape in the drive rewound, its header read and its format taken. False
// when it is no tape of this program.
LONG read_current_header(const BigSize& position, tape::TapeHeader* header, bool* ours)
{
    const char* name = "";
    bool ok = false;
    *ours = false;
    if (const LONG r = prepare_for_reading(position, &name, &ok); r < 0)
        return r;
    if (!ok)
        return 0;
    if (const LONG sent = send_status(TapeActivity::ReadingIndex, position); sent < 0)
        return sent;
    read_tape_first_record(ReaderTapeIndex);
    exec::BeReader in(ReaderTapeIndex.headerBytes);
    if (tape::DecodeTapeHeader(in, header) != tape::TapeHeaderError::None)
        return 0;
    if (const LONG r = prepare_for_reading(position, &name, &ok); r < 0 || !ok)
        return r;
    take_tape_format(*header);
    make_buffer();
    *ours = true;
    // Behind the TapeHeader and its mark.
    LONG sense = 0;
    tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense);
    return 0;
}

// The first set header behind the TapeHeader's mark (the set's own mark
// passed): *set and where it lies.
ScanRead first_set_header(TapeSetHeader* set, bool* have, ULONG* at)
{
    bool known = position_now(at);
    ScanRead r = scan_read();
    while (r.atMark && r.bytes == 0) {
        known = position_now(at);
        r = scan_read();
    }
    if (!known)
        *at = tape::kBlockPositionUnknown;
    *have = decode_set_header(r, set) && set->kind == tape::kTapeSetKind;
    return r;
}

// The sets of the tape offered one by one (BackupFoundOnTape) until the
// user takes one: it becomes the wanted set. *otherTape: the user asked
// for another tape. 0 or negative.
LONG offer_sets(const BigSize& position, bool* found, bool* otherTape)
{
    *found = *otherTape = false;
    TapeSetHeader set;
    bool have = false;
    ULONG at = 0;
    first_set_header(&set, &have, &at);
    for (ULONG i = 0; have; ++i) {
        TapeSetHeader entry = set;
        entry.setNumber = i;
        entry.blockPosition = at;
        if (const LONG sent = send_status(TapeActivity::WaitingForData, position); sent < 0)
            return sent;
        LONG answer = 0;
        do {
            answer = ask(TaskRequest::BackupFoundOnTape, reinterpret_cast<core::TaskArg>(&entry), 0, 0, false, position);
            if (answer < 0)
                return answer;
        } while (answer != kFirst && answer != kIgnore && answer != kSecond);
        if (answer == kSecond) {
            *otherTape = true;
            return 0;
        }
        if (answer == kFirst) {
            T.wanted = entry;
            T.setChosen = true;
            T.wantedTape = entry.tapeNumber;
            *found = true;
            return 0;
        }
        SetScan scan;
        if (const LONG r = scan_set(position, set, {}, {}, &scan); r < 0)
            return r;
        have = scan.nextSet;
        set = scan.next;
        at = scan.nextPosition;
    }
    return 0;
}

// From where the tape stands: the wanted set's info part, the buffer
// holding it from its header on and the stream position 0 just behind that
// header. Other sets' files are passed over. 0 or negative.
LONG find_info_part(const BigSize& position, bool* found)
{
    *found = false;
    for (;;) {
        if (const LONG r = pump_once(position); r < 0)
            return r;
        if (const LONG sent = send_status(TapeActivity::ReadingData, position); sent < 0)
            return sent;
        const ScanRead r = scan_read();
        if (r.endOfData || r.failed)
            return 0;
        if (r.atMark && r.bytes == 0)
            continue;
        TapeSetHeader header;
        if (decode_set_header(r, &header) && header.kind == tape::kTapeInfoKind && tape::same_set(header, T.wanted)) {
            T.rawCount = T.payloadCount = r.bytes;
            T.rawOffset = T.payloadOffset = static_cast<ULONG>(tape::kTapeSetHeaderSize);
            T.bufferPosition = 0;
            T.tapePosition = r.bytes;
            T.endOfFile = r.atMark;
            T.justPositioned = false;
            T.blockCounter += (r.bytes + block_size() - 1) / block_size();
            *found = true;
            return 0;
        }
        pass_file(r);
    }
}

LONG position_without_index(const BigSize& position, bool* forceWait, bool* done)
{
    *done = false;
    bool confirmed = false;
    if (*forceWait || !T.unitReady)
        if (const LONG r = wait_for_tape(position, T.setChosen, &confirmed); r < 0)
            return r;
    *forceWait = true;
    if (!confirmed || !T.setChosen) {
        tape::TapeHeader header;
        bool ours = false;
        if (const LONG r = read_current_header(position, &header, &ours); r < 0)
            return r;
        if (!ours) {
            if (const LONG u = unload(position); u < 0)
                return u;
            const LONG answer = ask(TaskRequest::SelectedBackupNotFound, kNoBackupOnTape, -1,
                                    static_cast<core::TaskArg>(T.wantedTape), true, position);
            return answer < 0 ? answer : 0;
        }
    } else {
        make_buffer();
    }
    if (!T.setChosen) {
        bool found = false, otherTape = false;
        if (const LONG r = offer_sets(position, &found, &otherTape); r < 0)
            return r;
        if (found)
            return 0;  // the next turn looks for its info part
        if (const LONG u = unload(position); u < 0)
            return u;
        if (otherTape)
            return 0;
        const LONG answer = ask(TaskRequest::SelectedBackupNotFound, kNoBackupOnTape, -1,
                                static_cast<core::TaskArg>(T.wantedTape), true, position);
        return answer < 0 ? answer : 0;
    }
    bool found = false;
    if (const LONG r = find_info_part(position, &found); r < 0)
        return r;
    if (found) {
        *done = true;
        return 0;
    }
    if (const LONG u = unload(position); u < 0)
        return u;
    const LONG answer = ask(TaskRequest::SelectedBackupNotFound, kInfoPartNotHere, -1,
                            static_cast<core::TaskArg>(T.wantedTape), true, position);
    return answer < 0 ? answer : 0;
}

}  // namespace

LONG tape_reader_read_list(const BigSize& position, std::vector<exec::UBYTE>* bytes)
{
    static_cast<void>(position);  // the list's own positions count from 0
    bytes->clear();
    if (!T.endOfFile) {
        // The rest of the info part and its mark passed over.
        LONG sense = 0;
        if (!tape::SCSI_Space(1, tape::kSpaceFilemarks, &sense))
            return 0;
    }
    empty_buffer();
    T.endOfFile = false;
    T.bufferPosition = 0;
    T.tapePosition = 0;
    std::vector<UBYTE> head(tape::kTapeListFirstRead);
    BigSize at{};
    LONG r = ReadTapeStream(head.data(), static_cast<ULONG>(head.size()), &at);
    if (r == kTapeInfoPartEnded)
        return 0;
    if (r < 0)
        return r;
    if (r != 0)
        return 0;
    exec::BeReader in(head);
    const ULONG magic = in.get_u32();
    const ULONG version = in.get_u32();
    in.seek(tape::tape_list_offset::kTapeCount);
    const ULONG count = in.get_u32();
    if (magic != tape::kTapeListMagic || version != tape::kTapeListVersion || count > tape::kMaxTapeListTapes)
        return 0;
    *bytes = std::move(head);
    if (count < 2)
        return 0;
    const auto whole = static_cast<std::size_t>(tape::tape_list_bytes(count));
    bytes->resize(whole);
    core::BigSizeSetUInt64(&at, tape::kTapeListFirstRead);
    r = ReadTapeStream(bytes->data() + tape::kTapeListFirstRead,
                       static_cast<ULONG>(whole - tape::kTapeListFirstRead), &at);
    if (r < 0 && r != kTapeInfoPartEnded)
        return r;
    if (r != 0)
        bytes->resize(tape::kTapeListFirstRead);  // the entries did not all come
    return 0;
}

LONG ReadTapeIndex(const BigSize& position, ULONG* unknownSizes)
{
    *unknownSizes = 0;
    T.catalogReading = true;
    T.setChosen = false;
    tape::TapeHeader header;
    bool ours = false;
    for (;;) {
        if (const LONG r = wait_for_tape(position); r < 0)
            return r;
        if (const LONG r = read_current_header(position, &header, &ours); r < 0)
            return r;
        if (ours)
            break;
        const LONG answer = ask(TaskRequest::TapeEmpty, 0, 0, 0, false, position);
        if (answer < 0)
            return answer;
    }
    tape::TapeCatalog catalog;
    catalog.header = header;
    // The tape's directory, made when it is missing.
    std::array<char, tape::kTapeIndexPathSize> dir{};
    if (tape::GetTapeIndexDir(dir, header)) {
        if (const exec::BPTR lock = dos::Lock(dir.data(), dos::SHARED_LOCK))
            dos::UnLock(lock);
        else if (const exec::BPTR made = dos::CreateDir(dir.data()))
            dos::UnLock(made);
    }

    // The first set header: behind the TapeHeader's mark, after the set's own mark.
    ULONG start = 0;
    bool startKnown = position_now(&start);
    ScanRead r = scan_read();
    while (r.atMark && r.bytes == 0) {
        startKnown = position_now(&start);
        r = scan_read();
    }
    TapeSetHeader set;
    bool haveSet = decode_set_header(r, &set) && set.kind == tape::kTapeSetKind;
    ULONG setPosition = startKnown ? start : tape::kBlockPositionUnknown;
    while (haveSet) {
        const auto i = static_cast<ULONG>(catalog.entries.size());
        if (i >= tape::kMaxCatalogSets)
            break;
        TapeSetHeader entry = set;
        entry.setNumber = i;
        entry.blockPosition = setPosition;
        entry.job.mediaUsed = 0;
        entry.job.mediumSize = 0;
        // The JobHeader read, as a directory reading reports it.
        if (CurrentBackupJob) {
            CurrentBackupJob->header = entry.job;
            CurrentBackupJob->header.volumeList = nullptr;
        }
        SetScan scan;
        if (const LONG result = scan_set(position, set, index_file_path(header, "%03u.Filelist", i),
                                         index_file_path(header, "%03u.Tapes", i), &scan);
            result < 0)
            return result;
        if (scan.infoFound) {
            entry.kind = tape::kTapeInfoKind;
            entry.job = scan.info.job;
            entry.job.volumeList = nullptr;
        }
        // The set's blocks on this tape: from its opening mark to behind its last mark.
        if (scan.endKnown && setPosition != tape::kBlockPositionUnknown && scan.end + 1 > setPosition)
            entry.job.mediumSize = scan.end - setPosition + 1;
        else
            ++*unknownSizes;
        if (!scan.infoFound && !scan.nextSet && entry.tapeNumber == 1) {
            // The last set goes on on other tapes: followed there when wanted.
            const LONG answer = ask(TaskRequest::LastBackupIncomplete, static_cast<core::TaskArg>(i), 0, 0, false,
                                    position);
            if (answer < 0)
                return answer;
            if (answer == kFirst) {
                catalog.entries.push_back(entry);
                T.wanted = entry;
                T.setChosen = true;
                const std::string fileList = index_file_path(header, "%03u.Filelist", i);
                const std::string tapes = index_file_path(header, "%03u.Tapes", i);
                for (T.wantedTape = 2; T.wantedTape < 1000; ++T.wantedTape) {
                    if (const LONG u = unload(position); u < 0)
                        return u;
                    if (const LONG w = wait_for_tape(position); w < 0)
                        return w;
                    tape::TapeHeader other;
                    bool otherOurs = false;
                    if (const LONG h = read_current_header(position, &other, &otherOurs); h < 0)
                        return h;
                    // Its part of the set: the header with this tape's number.
                    bool found = false;
                    LONG at = static_cast<LONG>(T.wantedTape);
                    const char* name = "";
                    bool ok = true;
                    if (otherOurs) {
                        LONG sense = 0;
                        tape::SCSI_Rewind(0, &sense);
                        if (const LONG f = find_tape_set(position, &name, &ok, &found, &at); f < 0)
                            return f;
                    }
                    if (!found) {
                        const LONG again = ask(TaskRequest::SelectedBackupNotFound, kInfoPartNotHere, at,
                                               static_cast<core::TaskArg>(T.wantedTape), true, position);
                        if (again < 0)
                            return again;
                        --T.wantedTape;
                        continue;
                    }
                    // Behind the header's mark already: scan_set passes one mark, so step back over none.
                    SetScan later;
                    LONG sense = 0;
                    tape::SCSI_Space(-1, tape::kSpaceFilemarks, &sense);
                    if (const LONG result = scan_set(position, set, fileList, tapes, &later); result < 0)
                        return result;
                    if (later.infoFound) {
                        TapeSetHeader& first = catalog.entries.back();
                        const ULONG blocks = first.job.mediumSize;
                        first.kind = tape::kTapeInfoKind;
                        first.job = later.info.job;
                        first.job.volumeList = nullptr;
                        first.job.mediaUsed = T.wantedTape;
                        first.job.mediumSize = blocks;
                        break;
                    }
                }
            } else {
                catalog.entries.push_back(entry);
            }
            break;
        }
        if (scan.infoFound)
            entry.job.mediaUsed = std::max<ULONG>(entry.tapeNumber, scan.info.job.mediaUsed);
        catalog.entries.push_back(entry);
        if (!scan.nextSet)
            break;
        set = scan.next;
        setPosition = scan.nextPosition;
    }

    for (;;) {
        LONG ioErr = 0;
        if (tape::WriteTapeIndexFile(catalog, &ioErr))
            break;
        const LONG answer = ask(TaskRequest::TapeIndexWriteError, ioErr, 1, 0, false, position);
        if (answer < 0)
            return answer;
        if (answer != kFirst)
            break;
    }
    core::PumpState& p = pump();
    if (p.notificationPort) {
        core::TaskMessage* message = core::AllocTaskMessage(p.port);
        if (!message)
            return kOutOfMemory;
        message->command = code_of(core::TaskNotification::CatalogRead);
        message->argument1 = static_cast<core::TaskArg>(catalog.entries.size());
        ++p.outstanding;
        exec::PutMsg(p.notificationPort, &message->tm_Message);
    }
    return 0;
}

}  // namespace engine
