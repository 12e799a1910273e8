// The Sender's process, its pump and its two walks over the selection.
#include "engine/sender.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/partition_device.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/shared_words.h"
#include "engine/backup_stream.h"
#include "engine/read_ahead.h"
#include "engine/progress_pace.h"
#include "engine/run_state.h"
#include "engine/worker_support.h"
#include "platform/dos/attributes.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/exec/memory.h"
#include "platform/exec/tasks.h"
#include "selection/partition_analysis.h"
#include "selection/selection_totals.h"
#include "selection/volume_entry.h"

namespace engine {

bool PackingOn = false;

namespace {

using core::TaskArg;
using core::TaskMessage;
using core::code_of;
using namespace selection;

constexpr std::size_t kProgressPathSize = 400;  // a directory's path as progress shows it, cut to fit
constexpr std::size_t kProgressNameSize = 256;

// Pump results of the Sender, by the numbers its callers test.
constexpr LONG kSkipEntry = code_of(core::PumpResult::StreamBreak);
constexpr LONG kIgnore = code_of(core::PumpResult::Ignore);

constexpr std::array<std::string_view, 32> kNeverPackExtensions = {
    "3gp", "asx", "avi", "divx", "jpg", "mpg", "png", "ogm", "wmv", "xvid", "aac", "flac", "mp3", "mp4", "ogg", "ram",
    "wma", "lha", "bz2", "gz",  "tgz", "lzx", "zip", "rar", "lzh", "dms", "zom", "zoo", "arc", "z",   "arj", "zpk",
};

// Notification 4 with its texts inside the message, so that whoever reads it
// needs nothing of the Sender's memory while it holds the message.
struct ProgressMessage {
    TaskMessage message;
    char file[kProgressNameSize];
    char path[kProgressPathSize];
};

// The newest progress that was held back (a message was still out, or the
// last went out less than a progress interval ago), with the latest texts
// named since the last message.
struct HeldProgress {
    bool waiting = false;
    bool fileValid = false;
    bool pathValid = false;
    char file[kProgressNameSize] = {};
    char path[kProgressPathSize] = {};
    ULONG files = 0;
    ULONG directories = 0;
    BigSize position;
};

struct SenderState {
    WorkerLink link;             // its held slot: the progress message the user interface still holds
    ProgressPace pace;           // of the progress messages that need not go at once
    HeldProgress heldProgress;
    bool reposition = false;     // Reposition arrived: every loop stops, every put is dropped
    bool continued = false;      // Continue arrived
    bool acknowledged = false;   // SizeCorrectionDone arrived
    std::uint64_t restart = 0;   // input position from which bytes are handed on
    bool examineByLock = false;  // ExamineFH is not known here: Lock and Examine instead
    // The job's copy of the run state.
    core::BufferRing* ring = nullptr;
    selection::BackupJob* job = nullptr;
    exec::MsgPort* nextStage = nullptr;  // the Packer's port, or the Receiver's
    bool packerRuns = false;
    bool packingOn = false;
    exec::UBYTE* readBuffer = nullptr;
    BPTR startDirectory = 0;     // the process's current directory at its start, given back at its end
    dos::FileInfoBlock fib;
};

// The partition of the image entry being sent: its device (open and its
// file system off while `ready`), the analysis, the bitmap read for the
// -501 item and the block cache of ReadSourcePartitionBlock.
struct ImageSource {
    std::string device;               // DOS device name, for requests
    bool ready = false;
    core::PartitionDevice record;
    selection::PartitionAnalysis analysis;
    std::vector<UBYTE> bitmap;
    bool bitmapValid = false;
    std::vector<UBYTE> cache;
    ULONG window = 1;                 // blocks per cache window
    std::int64_t windowStart = -1;    // first block in the cache; -1 empty
    bool windowLost = false;          // a window read was given up: it holds zeros
};

SenderState S;
ImageSource Image;
SenderFileCalls file_calls;

BPTR open_file(const char* path, LONG mode) { return file_calls.open ? file_calls.open(path, mode) : dos::Open(path, mode); }
LONG read_file(BPTR file, void* buffer, LONG length)
{
    return file_calls.read ? file_calls.read(file, buffer, length) : dos::Read(file, buffer, length);
}
LONG examine_file(BPTR file, dos::FileInfoBlock* fib)
{
    return file_calls.examine ? file_calls.examine(file, fib) : dos::ExamineFH(file, fib);
}

struct OpenFile {
    BPTR handle = 0;
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close(); }
    void close()
    {
        if (handle)
            dos::Close(handle);
        handle = 0;
    }
};

struct HeldLock {
    BPTR lock = 0;
    explicit HeldLock(BPTR held) : lock(held) {}
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { dos::UnLock(lock); }
};

// A command to the next stage; false when out of memory.
bool send_next(core::TaskCommand command) { return send_code(S.link, S.nextStage, code_of(command)); }

void copy_text(char* field, std::size_t size, const char* text)
{
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n > 0)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

void hold_progress(const char* file, const char* path, ULONG files, ULONG directories, const BigSize& position)
{
    HeldProgress& held = S.heldProgress;
    held.waiting = true;
    if (path) {
        copy_text(held.path, sizeof held.path, path);
        held.pathValid = true;
        held.fileValid = false;  // a file named before belongs to the directory before
    }
    if (file) {
        copy_text(held.file, sizeof held.file, file);
        held.fileValid = true;
    }
    held.files = files;
    held.directories = directories;
    held.position = position;
}

// Notification 4; a message that cannot be had is left out. Only one is out
// at a time, and one per progress interval: newer values wait for the next
// (or for a request), so a fast walk never floods the main process; the
// texts named meanwhile go with it. A final report (forced) always goes out.
void send_progress(const char* file, const char* path, ULONG files, ULONG directories, const BigSize& position,
                   bool forced = false)
{
    if (!forced && (S.link.held || !progress_due(S.pace))) {
        hold_progress(file, path, files, directories, position);
        return;
    }
    HeldProgress& held = S.heldProgress;
    if (held.waiting && !path && held.pathValid) {
        path = held.path;
        if (!file && held.fileValid)
            file = held.file;
    } else if (held.waiting && !path && !file && held.fileValid) {
        file = held.file;
    }
    void* memory = exec::AllocVec(sizeof(ProgressMessage), exec::MEMF_PUBLIC | exec::MEMF_CLEAR);
    if (!memory)
        return;
    auto* progress = new (memory) ProgressMessage{};
    TaskMessage& message = progress->message;
    message.tm_Message.mn_ReplyPort = S.link.port;
    message.tm_Message.mn_Length = sizeof(ProgressMessage);
    message.command = code_of(core::TaskNotification::SenderProgress);
    auto* payload = new (message.payload) SenderProgress{};
    if (file) {
        copy_text(progress->file, sizeof progress->file, file);
        payload->file = progress->file;
        payload->fileValid = 1;
    }
    if (path) {
        copy_text(progress->path, sizeof progress->path, path);
        payload->path = progress->path;
        payload->pathValid = 1;
    }
    payload->files = files;
    payload->directories = directories;
    payload->position = position;
    held = HeldProgress{};
    progress_sent(S.pace);
    S.link.held = &message;
    put_own(S.link, engine::NotificationPort, &message);
}

// Before a request: the user sees where the walk stands.
LONG flush_progress()
{
    const HeldProgress& held = S.heldProgress;
    if (held.waiting)
        send_progress(nullptr, nullptr, held.files, held.directories, held.position, true);
    return 0;
}

bool add_signed(BigSize* value, std::int64_t d)
{
    const BigSize magnitude = big_of(static_cast<std::uint64_t>(d < 0 ? -d : d));
    return d < 0 ? core::BigSizeSub(value, value, &magnitude) : core::BigSizeAdd(value, value, &magnitude);
}

// Step 10: the node and the JobHeader follow the bytes really written, and
// a Packer hears of it before it can close the file's data record.
LONG correct_size(FileNode* file, std::int64_t d)
{
    if (d == 0)
        return 0;
    JobHeader& header = S.job->header;
    exec::Forbid();
    add_signed(&header.streamLength, d);
    add_signed(&header.dataBytes, d);
    add_signed(&file->size, d);
    exec::Permit();
    if (!S.packerRuns)
        return 0;
    TaskMessage* message = core::AllocTaskMessage(S.link.port);
    if (!message)
        return code_of(core::PumpResult::OutOfMemory);
    message->command = code_of(core::TaskCommand::SizeCorrection);
    message->argument1 = reinterpret_cast<TaskArg>(file);
    message->positionA = big_of(d > 0 ? static_cast<std::uint64_t>(d) : 0);
    message->positionB = big_of(d < 0 ? static_cast<std::uint64_t>(-d) : 0);
    S.acknowledged = false;
    put_own(S.link, S.nextStage, message);
    while (!S.acknowledged) {
        const LONG result = SenderCheckMessages();
        if (result < 0)
            return result;
        if (!S.acknowledged)
            wait_for_work(S.link);
    }
    return 0;
}

LONG put_bytes(const void* data, std::uint64_t length, BigSize* position)
{
    return SenderPutData(data, static_cast<ULONG>(length), position);
}

LONG put_zeros(std::uint64_t length, BigSize* position)
{
    std::memset(S.readBuffer, 0, kSenderReadSize);
    while (length > 0 && !S.reposition) {
        const std::uint64_t step = std::min<std::uint64_t>(length, kSenderReadSize);
        if (const LONG result = put_bytes(S.readBuffer, step, position); result < 0)
            return result;
        length -= step;
    }
    return 0;
}

LONG put_job_header(BigSize* position)
{
    std::array<UBYTE, kJobHeaderSize> bytes{};
    exec::BeWriter out(bytes);
    exec::Forbid();
    EncodeJobHeader(out, S.job->header);
    exec::Permit();
    return put_bytes(bytes.data(), bytes.size(), position);
}

// A 400-byte link field: a soft link's own host text, so that it comes back
// as it was (backup_stream.h), or the failure text when it cannot be read or
// does not fit.
void soft_link_target(const char* path, std::span<UBYTE, kLinkFieldSize> field)
{
    char text[kMaxHostLinkText + 1] = {};
    if (!path || !dos::read_host_link(path, text, sizeof text) || !encode_host_link_field(field, text))
        fill_text_field(field, kSoftLinkFailed);
}

void hard_link_target(BPTR lock, std::span<UBYTE, kLinkFieldSize> field)
{
    std::fill(field.begin(), field.end(), UBYTE{0});
    if (!lock || !dos::NameFromLock(lock, reinterpret_cast<char*>(field.data()), kLinkFieldSize))
        fill_text_field(field, kHardLinkFailed);
    field[kLinkFieldSize - 1] = 0;
}

// The comment field: length bytes, the text cut to fit and always ended by a NUL.
LONG put_comment(std::size_t length, std::string_view text, BigSize* position)
{
    if (length == 0)
        return 0;
    std::array<UBYTE, 256> field{};
    fill_text_field(std::span(field.data(), length), text);
    return put_bytes(field.data(), length, position);
}

std::string_view fib_comment() { return {S.fib.fib_Comment, strnlen(S.fib.fib_Comment, sizeof S.fib.fib_Comment)}; }

// The open loop: the file, or 0 when it is given up; a negative job result.
LONG open_for_backup(const char* path, OpenFile& file)
{
    for (;;) {
        if (path) {
            file.handle = open_file(path, dos::MODE_OLDFILE);
            if (file.handle)
                return 0;
        }
        const LONG error = path ? dos::IoErr() : dos::ERROR_LINE_TOO_LONG;
        if (error == dos::ERROR_OBJECT_NOT_FOUND || error == dos::ERROR_OBJECT_IN_USE)
            return 0;
        const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::FileCannotBeOpened,
                                                     reinterpret_cast<TaskArg>(path), error, 0);
        if (answer < 0)
            return answer;
        if (answer == kIgnore || answer == kSkipEntry)
            return 0;
    }
}

// The examine loop: 1 examined, 0 given up, or a negative job result.
LONG examine_for_backup(const char* path, BPTR file)
{
    for (;;) {
        LONG error = 0;
        if (!S.examineByLock) {
            if (examine_file(file, &S.fib) != dos::DOSFALSE)
                return 1;
            error = dos::IoErr();
            // Kept for this job only; the saved settings are the user's.
            if (error == dos::ERROR_ACTION_NOT_KNOWN)
                S.examineByLock = true;
        }
        if (S.examineByLock) {
            HeldLock lock(dos::Lock(path, dos::SHARED_LOCK));
            if (lock.lock && dos::Examine(lock.lock, &S.fib) != dos::DOSFALSE)
                return 1;
            error = dos::IoErr();
        }
        const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::FileReadError,
                                                     reinterpret_cast<TaskArg>(path), error, 0);
        if (answer < 0)
            return answer;
        if (answer == kIgnore || answer == kSkipEntry)
            return 0;
    }
}

bool same_date(const struct dos::DateStamp& a, const struct dos::DateStamp& b)
{
    return a.ds_Days == b.ds_Days && a.ds_Minute == b.ds_Minute && a.ds_Tick == b.ds_Tick;
}

// With a Packer the output positions and stored sizes are the Packer's, and it
// fills them in while the stream flows. A record of the data part carries
// them as they stood before the backup (unset), so that a pass made again
// after a reposition gives the same bytes: a chunk spliced from two passes
// must still unpack, or decrypt.
constexpr BigSize kUnsetPosition{core::kBigSizeUnknownKilobytes, 0};

template <typename Node>
Node as_in_data_part(const Node& node)
{
    Node copy = node;
    if (S.packerRuns)
        copy.outputPosition = kUnsetPosition;
    return copy;
}

LONG put_file_head(const FileNode& node, bool dataPass, BigSize* position)
{
    FileNode file = dataPass ? as_in_data_part(node) : node;
    if (dataPass && S.packerRuns)
        file.storedSize = BigSize{};
    std::array<UBYTE, kFileNodeSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeFileNode(out, file);
    if (const LONG result = put_bytes(bytes.data(), bytes.size(), position); result < 0)
        return result;
    return put_bytes(file.name, file.nameSize, position);
}

struct ReadOutcome {
    std::uint64_t got = 0;
    bool gaveUp = false;
};

// The read loop. A file that grows is corrected before any byte beyond its
// recorded size is put.
LONG read_into_stream(FileNode* file, const char* path, BPTR handle, BigSize* position, ReadOutcome* outcome,
                      ULONG files, ULONG directories)
{
    std::uint64_t& got = outcome->got;
    for (;;) {
        const LONG n = read_file(handle, S.readBuffer, static_cast<LONG>(kSenderReadSize));
        if (n < 0) {
            const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::FileReadError,
                                                         reinterpret_cast<TaskArg>(path), dos::IoErr(), 0);
            if (answer < 0)
                return answer;
            if (answer == kIgnore || answer == kSkipEntry) {
                outcome->gaveUp = true;
                return 0;
            }
            if (dos::Seek64(handle, static_cast<std::int64_t>(got), dos::OFFSET_BEGINNING) < 0) {
                outcome->gaveUp = true;
                return 0;
            }
            continue;
        }
        if (n == 0)
            return 0;
        const std::uint64_t size = count_of(file->size);
        if (got + static_cast<std::uint64_t>(n) > size) {
            if (const LONG result = correct_size(file, static_cast<std::int64_t>(got + n - size)); result < 0)
                return result;
        }
        if (const LONG result = put_bytes(S.readBuffer, static_cast<std::uint64_t>(n), position); result < 0)
            return result;
        got += static_cast<std::uint64_t>(n);
        send_progress(nullptr, nullptr, files, directories, *position);
        if (S.reposition)
            return 0;
    }
}

// The positions of the file's head record, and whether the Packer is to pack it.
void set_file_positions(FileNode* file, const BigSize& position)
{
    file->inputPosition = position;
    if (!S.packerRuns)
        core::store_shared_position(&file->outputPosition, position);
    core::clear_shared_bits(&file->status, kFileStoredPacked);
    if (S.packingOn && file_may_be_packed(file->name ? file->name : "", file->nodeType, file->size))
        core::set_shared_bits(&file->status, kFileStoredPacked);
}

// A file whose records lie entirely before the restart position is passed
// over by their lengths, without opening it. Returns whether it was.
bool skip_before_restart(FileNode* file, BigSize* position, bool dataPass, bool setPositions)
{
    const std::uint64_t start = count_of(*position);
    const std::uint64_t head = file_head_bytes(*file);
    if (start + head + file_data_bytes(*file) + 1 >= S.restart)
        return false;
    BigSize skipped = big_of(head + (dataPass ? file_data_bytes(*file) : 0));
    if (setPositions && !S.packerRuns)
        file->storedSize = skipped;
    core::BigSizeAdd(position, position, &skipped);
    return true;
}

// Opens and examines a plain file, and brings the node's size to what was
// examined (0 for a file given up). *examined tells which; a negative job result.
LONG open_and_examine(FileNode* file, const char* path, bool replay, OpenFile& handle, bool* examined,
                      std::uint64_t* recorded)
{
    // An empty file without a comment, still empty: what opening, examining
    // and reading it would give, without them (no handle).
    const bool ownCalls = !file_calls.open && !file_calls.examine && !file_calls.read;
    if (ownCalls && !replay && !S.examineByLock && *recorded == 0 && file->commentLength == 0 &&
        dos::empty_file_through_cursor(path)) {
        *examined = true;
        return 0;
    }
    if (const LONG result = open_for_backup(path, handle); result < 0)
        return result;
    if (handle.handle) {
        const LONG result = examine_for_backup(path, handle.handle);
        if (result < 0)
            return result;
        *examined = result == 1;
        if (!*examined)
            handle.close();
    }
    const bool unreadable = !*examined;
    if (unreadable)
        core::set_shared_bits(&file->status, kFileBackupError);
    const std::uint64_t found = unreadable ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(S.fib.fib_Size64, 0));
    if (replay && *examined && (found != *recorded || !same_date(S.fib.fib_Date, file->date))) {
        // Changed since the pass that handed its first bytes on.
        core::set_shared_bits(&file->status, kFileBackupError);
        const LONG answer =
            ask_with_cancel_question(S.link, core::TaskRequest::FileSizeMismatch, reinterpret_cast<TaskArg>(path),
                                     static_cast<TaskArg>(*recorded), static_cast<TaskArg>(found));
        if (answer < 0)
            return answer;
    }
    if (found != *recorded) {
        if (const LONG result = correct_size(file, static_cast<std::int64_t>(found) - static_cast<std::int64_t>(*recorded));
            result < 0)
            return result;
        *recorded = found;
    }
    return 0;
}

// The 400 bytes of a link's target in place of its data.
LONG put_link_target(const FileNode& file, const char* path, BigSize* position)
{
    std::array<UBYTE, kLinkFieldSize> field{};
    if (file.nodeType == kNodeSoftLinkFile) {
        soft_link_target(path, field);
    } else {
        HeldLock lock(path ? dos::Lock(path, dos::SHARED_LOCK) : 0);
        hard_link_target(lock.lock, field);
    }
    return put_bytes(field.data(), field.size(), position);
}

// After the read loop: the bytes the stream holds of the file become its size.
LONG finish_file_data(FileNode* file, const char* path, bool replay, std::uint64_t dataStart, bool unreadable,
                      std::uint64_t recorded, ReadOutcome outcome, BigSize* position)
{
    // A replayed file that now ends before the bytes already handed on
    // is filled up to them, so that nothing after it moves into them.
    const std::uint64_t handedOn = replay && S.restart > dataStart ? S.restart - dataStart : 0;
    if (outcome.got < handedOn) {
        if (const LONG result = put_zeros(handedOn - outcome.got, position); result < 0)
            return result;
        outcome.got = handedOn;
        outcome.gaveUp = true;
    }
    if (unreadable && outcome.got == 0)
        return 0;
    if (outcome.got != recorded) {
        const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::FileSizeMismatch,
                                                     reinterpret_cast<TaskArg>(path), static_cast<TaskArg>(recorded),
                                                     static_cast<TaskArg>(outcome.got));
        if (answer < 0)
            return answer;
    }
    if (outcome.got != recorded || outcome.gaveUp) {
        // The Packer may be reading the status of this record now.
        exec::Forbid();
        core::set_shared_bits(&file->status, kFileBackupError);
        exec::Permit();
    }
    const std::int64_t d = static_cast<std::int64_t>(outcome.got) - static_cast<std::int64_t>(count_of(file->size));
    return correct_size(file, d);
}

// The file steps for one selected FileNode.
LONG send_file(FileNode* file, const char* dirPath, BigSize* position, bool dataPass, bool setPositions,
               ULONG directories, ULONG* files)
{
    if (dataPass) {
        ++*files;
        send_progress(file->name, nullptr, *files, directories, *position);
    }
    if (setPositions)
        set_file_positions(file, *position);

    const std::uint64_t start = count_of(*position);
    if (skip_before_restart(file, position, dataPass, setPositions))
        return 0;
    // Known only after the data record; a head made again after a
    // reposition carries the same bytes as the first one.
    if (setPositions && !S.packerRuns)
        file->storedSize = BigSize{};
    S.acknowledged = false;
    if (!dataPass)
        return put_file_head(*file, false, position);

    std::string pathBuffer;
    const char* path = join_path(dirPath, file->name, pathBuffer);
    // Some of this file's bytes were handed on in an earlier pass: what the
    // stream held up to the restart position must stay where it was.
    const bool replay = start < S.restart;
    const bool plain = !is_link(file->nodeType);
    OpenFile handle;
    bool examined = false;
    std::uint64_t recorded = count_of(file->size);
    if (plain) {
        if (recorded > 0)
            read_ahead_reached(file);
        if (const LONG result = open_and_examine(file, path, replay, handle, &examined, &recorded); result < 0)
            return result;
    }
    const bool unreadable = plain && !examined;

    if (const LONG result = put_file_head(*file, true, position); result < 0)
        return result;
    // Entries that were not examined have no comment of their own to hand:
    // the field keeps its length and holds zeros.
    if (const LONG result = put_comment(file->commentLength, examined ? fib_comment() : std::string_view{}, position);
        result < 0)
        return result;
    const std::uint64_t dataStart = start + file_head_bytes(*file) + file->commentLength;

    if (!plain) {
        if (const LONG result = put_link_target(*file, path, position); result < 0)
            return result;
    } else {
        ReadOutcome outcome;
        if (!unreadable && handle.handle) {
            if (const LONG result = read_into_stream(file, path, handle.handle, position, &outcome, directories, *files);
                result < 0)
                return result;
            if (S.reposition)
                return 0;
        }
        if (const LONG result = finish_file_data(file, path, replay, dataStart, unreadable, recorded, outcome, position);
            result < 0)
            return result;
    }
    if (setPositions && !S.packerRuns)
        core::BigSizeSub(&file->storedSize, position, &file->outputPosition);
    return 0;
}

std::string_view extension_of(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool equal_nocase_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

LONG walk_volumes(BigSize* position, bool dataPass, ULONG* directories, ULONG* files)
{
    core::IndexedList* list = S.job->header.volumeList;
    if (!list)
        return 0;
    for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ && !S.reposition; node = node->ln_Succ) {
        VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
        if (!entry_is_selected(*entry))
            continue;
        if (entry->type == kVolumeVideoProject)
            return kSenderImageRefused;
        if (entry->scanLock)
            dos::CurrentDir(entry->scanLock);
        if (dataPass) {
            entry->inputPosition = *position;
            if (!S.packerRuns)
                core::store_shared_position(&entry->outputPosition, *position);
        }
        std::array<UBYTE, kVolumeHeadSize> head{};
        encode_volume_head(head, dataPass ? as_in_data_part(*entry) : *entry);
        if (const LONG result = put_bytes(head.data(), head.size(), position); result < 0)
            return result;
        const std::size_t nameBytes = static_cast<std::size_t>(std::max<LONG>(entry->head.nameLength, 0)) + 1;
        std::array<UBYTE, 256> name{};
        const char* text = volume_entry_name(*entry);
        if (nameBytes <= name.size()) {
            fill_text_field(std::span(name.data(), nameBytes), text ? text : "");
            if (const LONG result = put_bytes(name.data(), nameBytes, position); result < 0)
                return result;
        } else {
            std::vector<UBYTE> longName(nameBytes);
            fill_text_field(longName, text ? text : "");
            if (const LONG result = put_bytes(longName.data(), nameBytes, position); result < 0)
                return result;
        }
        DirNode* root = entry->root;
        const char* path = root->name;
        if (dataPass && entry->type != kVolumeImage)
            read_ahead_tree(root, path);
        const LONG result = entry->type == kVolumeImage
                                ? SendPartitionImage(entry, position, dataPass, dataPass, directories, files)
                                : SendDirectoryTree(root, path, position, dataPass, dataPass, directories, files);
        if (result < 0)
            return result;
    }
    return 0;
}

// --- Partition images ---------------------------------------------------------------

void end_image_source()
{
    if (Image.ready) {
        core::ClosePartitionDevice(&Image.record);
        core::InhibitDosDevice(Image.device.c_str(), dos::DOSFALSE);
    }
    Image = ImageSource{};
}

// The root's head record as a directory's, without comment or link.
LONG put_dir_head(const DirNode& dir, bool dataPass, BigSize* position)
{
    std::array<UBYTE, kDirNodeSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeDirNode(out, dataPass ? as_in_data_part(dir) : dir);
    if (const LONG result = put_bytes(bytes.data(), bytes.size(), position); result < 0)
        return result;
    return put_bytes(dir.name, dir.nameSize, position);
}

// The steps an image item shares with a file before its data: counting,
// progress, positions, the pack mark and the restart skip. True when the
// item lies wholly before the restart position and was passed over.
bool begin_image_item(FileNode* item, BigSize* position, bool dataPass, bool setPositions, ULONG directories,
                      ULONG* files)
{
    if (dataPass) {
        ++*files;
        send_progress(item->name, nullptr, *files, directories, *position);
    }
    if (setPositions) {
        item->inputPosition = *position;
        if (!S.packerRuns)
            core::store_shared_position(&item->outputPosition, *position);
    }
    core::clear_shared_bits(&item->status, kFileStoredPacked);
    if (S.packingOn)
        core::set_shared_bits(&item->status, kFileStoredPacked);
    if (skip_before_restart(item, position, dataPass, setPositions))
        return true;
    if (setPositions && !S.packerRuns)
        item->storedSize = BigSize{};
    return false;
}

void finish_stored_size(FileNode* item, bool setPositions, const BigSize& position)
{
    if (setPositions && !S.packerRuns)
        core::BigSizeSub(&item->storedSize, &position, &item->outputPosition);
}

LONG send_image_bitmap(FileNode* item, BigSize* position, bool dataPass, bool setPositions, ULONG directories,
                       ULONG* files)
{
    if (begin_image_item(item, position, dataPass, setPositions, directories, files))
        return 0;
    if (!dataPass)
        return put_file_head(*item, false, position);
    ULONG used = 0;
    Image.bitmapValid = Image.ready && Image.analysis.bitmapState == selection::kBitmapValid &&
                        selection::ReadUsedBlockBitmap(&Image.record, Image.analysis, &Image.bitmap, &used);
    if (!Image.bitmapValid)
        Image.bitmap.clear();
    const std::uint64_t bytes = Image.bitmap.size();
    if (const LONG result = correct_size(item, static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(count_of(item->size)));
        result < 0)
        return result;
    if (const LONG result = put_file_head(*item, true, position); result < 0)
        return result;
    if (bytes > 0) {
        if (const LONG result = put_bytes(Image.bitmap.data(), bytes, position); result < 0)
            return result;
        send_progress(nullptr, nullptr, *files, directories, *position);
    }
    finish_stored_size(item, setPositions, *position);
    return 0;
}

// Whether block n goes into the image: every block without a valid bitmap,
// else the reserved ones and those the bitmap marks in use.
bool block_is_saved(ULONG n)
{
    return !Image.bitmapValid ||
           selection::bitmap_block_used(Image.bitmap, Image.analysis, Image.record.reserved, n);
}

LONG send_image_data(FileNode* item, BigSize* position, bool dataPass, bool setPositions, ULONG directories,
                     ULONG* files)
{
    if (begin_image_item(item, position, dataPass, setPositions, directories, files))
        return 0;
    if (!dataPass)
        return put_file_head(*item, false, position);
    const ULONG bs = Image.analysis.blockSize;
    const ULONG total = Image.analysis.blockCount;
    std::uint64_t saved = 0;
    if (Image.ready) {
        // One cylinder's blocks, at most 64 KB, at least one, never more than the partition.
        const ULONG spb = std::max<ULONG>(Image.record.sectorsPerBlock, 1);
        ULONG window = (Image.record.sectorsPerCylinder + spb - 1) / spb;
        if (std::uint64_t{window} * bs > 65536)
            window = 65536 / bs;
        Image.window = std::clamp<ULONG>(window, 1, std::max<ULONG>(total, 1));
        Image.windowStart = -1;
        Image.cache.assign(std::uint64_t{Image.window} * bs + 10, 0);
        for (ULONG n = 0; n < total; ++n)
            saved += block_is_saved(n) ? 1 : 0;
    }
    const std::uint64_t size = saved * (std::uint64_t{bs} + 4);
    if (const LONG result = correct_size(item, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(count_of(item->size)));
        result < 0)
        return result;
    if (const LONG result = put_file_head(*item, true, position); result < 0)
        return result;
    const std::uint64_t dataStart = count_of(*position);
    bool lost = false;
    if (Image.ready) {
        std::int64_t shownWindow = -1;
        char label[kProgressNameSize];
        for (ULONG n = 0; n < total && !S.reposition; ++n) {
            if (!block_is_saved(n))
                continue;
            const std::array<UBYTE, 4> number = {static_cast<UBYTE>(n >> 24), static_cast<UBYTE>(n >> 16),
                                                 static_cast<UBYTE>(n >> 8), static_cast<UBYTE>(n)};
            if (const LONG result = put_bytes(number.data(), number.size(), position); result < 0)
                return result;
            void* block = nullptr;
            if (const LONG result = ReadSourcePartitionBlock(&block, n); result < 0)
                return result;
            lost = lost || Image.windowLost;
            if (const LONG result = put_bytes(block, bs, position); result < 0)
                return result;
            if (Image.windowStart != shownWindow) {
                shownWindow = Image.windowStart;
                std::snprintf(label, sizeof label, "%s [%u]", item->name ? item->name : "",
                              static_cast<unsigned>(shownWindow));
                send_progress(label, nullptr, *files, directories, *position);
            }
        }
        send_progress(nullptr, nullptr, *files, directories, *position);
    }
    if (S.reposition)
        return 0;
    finish_stored_size(item, setPositions, *position);
    const std::uint64_t put = count_of(*position) - dataStart;
    if (lost || put != count_of(item->size)) {
        exec::Forbid();
        core::set_shared_bits(&item->status, kFileBackupError);
        exec::Permit();
    }
    return correct_size(item, static_cast<std::int64_t>(put) - static_cast<std::int64_t>(count_of(item->size)));
}

// The sequence of one pass through the stream; 0 when a reposition asks for
// the next, else the job's end.
LONG generate_stream()
{
    BigSize position;
    ULONG files = 0;
    ULONG directories = 0;
    S.reposition = false;
    if (LONG result = put_job_header(&position); result < 0)
        return result;
    if (LONG result = walk_volumes(&position, false, &directories, &files); result < 0)
        return result;
    if (LONG result = walk_volumes(&position, true, &directories, &files); result < 0)
        return result;
    send_progress(nullptr, nullptr, files, directories, position, true);
    if (S.reposition)
        return 0;

    BufferRingFinishWrite(S.ring);
    // The break's positions in the trailing JobHeader are set by the next
    // stage before it answers Continue; the Receiver is still writing the leading
    // JobHeader out of the same record now.
    if (!send_next(core::TaskCommand::SectionBreak))
        return code_of(core::PumpResult::OutOfMemory);
    S.continued = false;
    while (!S.continued && !S.reposition) {
        const LONG result = SenderCheckMessages();
        if (result < 0)
            return result;
        if (!S.continued && !S.reposition)
            wait_for_work(S.link);
    }
    if (S.reposition)
        return 0;

    ULONG unusedFiles = 0;
    ULONG unusedDirectories = 0;
    if (LONG result = put_job_header(&position); result < 0)
        return result;
    if (LONG result = walk_volumes(&position, false, &unusedDirectories, &unusedFiles); result < 0)
        return result;
    send_progress(nullptr, nullptr, files, directories, position, true);
    if (S.reposition)
        return 0;
    BufferRingFinishWrite(S.ring);
    if (!send_next(core::TaskCommand::EndOfData))
        return code_of(core::PumpResult::OutOfMemory);
    while (!S.reposition) {
        const LONG result = SenderCheckMessages();
        if (result < 0)
            return result;
        if (!S.reposition)
            wait_for_work(S.link);
    }
    return 0;
}

bool run_job()
{
    dos::use_open_cursor(true);  // the files of a directory are opened in turn
    const LONG result = SenderDoWork();
    dos::use_open_cursor(false);  // no directory of the backup stays held open
    return settle_job(S.link, result, core::TaskRequest::SenderGaveUp);
}

void release_process()
{
    dos::CurrentDir(S.startDirectory);
    exec::FreeTaskPooled(S.readBuffer, kSenderReadSize);
    S.readBuffer = nullptr;
}

}  // namespace

const SenderProgress& sender_progress_of(const TaskMessage& message)
{
    return *std::launder(reinterpret_cast<const SenderProgress*>(message.payload));
}

void set_sender_file_calls(SenderFileCalls calls) { file_calls = std::move(calls); }

bool file_may_be_packed(std::string_view name, exec::WORD nodeType, const BigSize& size)
{
    if (core::BigSizeCompareInt(&size, 500) <= 0 || nodeType == kNodeHardLinkedFile || nodeType == kNodeSoftLinkFile)
        return false;
    const std::string_view extension = extension_of(name);
    if (extension.empty())
        return false;
    return std::none_of(kNeverPackExtensions.begin(), kNeverPackExtensions.end(),
                        [&](std::string_view never) { return equal_nocase_ascii(extension, never); });
}

LONG SenderCheckMessages()
{
    for (;;) {
        TaskMessage* message = next_message(S.link, S.link.paused);
        if (!message)
            return 0;
        switch (message->command) {
        case code_of(core::TaskCommand::Continue):
            S.continued = true;
            break;
        case code_of(core::TaskCommand::SizeCorrectionDone):
            S.acknowledged = true;
            break;
        case code_of(core::TaskCommand::Reposition):
            S.restart = count_of(message->positionA);
            S.reposition = true;
            break;
        default:
            break;
        }
        if (const LONG result = take_common_message(S.link, message); result != 0)
            return result;
    }
}

LONG SenderPutData(const void* data, ULONG length, BigSize* position)
{
    if (S.reposition || length == 0)
        return 0;
    const std::uint64_t at = count_of(*position);
    const std::uint64_t end = at + length;
    if (end <= S.restart) {
        *position = big_of(end);
        return 0;
    }
    const auto* bytes = static_cast<const UBYTE*>(data);
    ULONG count = length;
    if (at < S.restart) {
        const auto dropped = static_cast<ULONG>(S.restart - at);
        bytes += dropped;
        count -= dropped;
    }
    ULONG written = 0;
    for (;;) {
        written = core::BufferRingWrite(bytes, count, written, S.ring);
        const LONG result = SenderCheckMessages();
        if (result < 0)
            return result;
        if (S.reposition || written == count)
            break;
        if (result == 0)
            wait_for_work(S.link);
    }
    *position = big_of(end);
    return 0;
}

LONG SendDirectoryTree(DirNode* dir, const char* path, BigSize* position, bool dataPass, bool setPositions,
                       ULONG* dirCount, ULONG* fileCount)
{
    if (S.reposition)
        return 0;
    send_progress(nullptr, dataPass ? (path ? path : "") : nullptr, *fileCount, *dirCount, *position);
    if (setPositions) {
        dir->inputPosition = *position;
        if (!S.packerRuns)
            core::store_shared_position(&dir->outputPosition, *position);
    }
    {
        std::array<UBYTE, kDirNodeSize> bytes{};
        exec::BeWriter out(bytes);
        EncodeDirNode(out, dataPass ? as_in_data_part(*dir) : *dir);
        if (const LONG result = put_bytes(bytes.data(), bytes.size(), position); result < 0)
            return result;
        if (const LONG result = put_bytes(dir->name, dir->nameSize, position); result < 0)
            return result;
    }
    if (dataPass) {
        const bool needLock = (dir->commentLength != 0 && !is_link(dir->nodeType)) ||
                              dir->nodeType == kNodeHardLinkedDirectory;
        HeldLock lock(needLock && path ? dos::Lock(path, dos::SHARED_LOCK) : 0);
        if (dir->commentLength != 0) {
            // A soft link has no comment of its own; the link's target is not this entry.
            std::string_view text;
            if (is_link(dir->nodeType))
                text = {};
            else if (lock.lock && dos::Examine(lock.lock, &S.fib) != dos::DOSFALSE)
                text = fib_comment();
            else
                text = kSubstituteComment;
            if (const LONG result = put_comment(dir->commentLength, text, position); result < 0)
                return result;
        }
        if (is_link(dir->nodeType)) {
            std::array<UBYTE, kLinkFieldSize> field{};
            if (dir->nodeType == kNodeSoftLinkDirectory)
                soft_link_target(path, field);
            else
                hard_link_target(lock.lock, field);
            if (const LONG result = put_bytes(field.data(), field.size(), position); result < 0)
                return result;
        }
    }
    for (FileNode* file = dir->firstFile; file && !S.reposition; file = file->next) {
        if (!(file->status & kFileSelected))
            continue;
        if (const LONG result = send_file(file, path, position, dataPass, setPositions, *dirCount, fileCount);
            result < 0)
            return result;
    }
    for (DirNode* child = dir->firstChild; child && !S.reposition; child = child->nextSibling) {
        if (!(child->flags & kDirMarked))
            continue;
        std::string childPath;
        const char* sub = join_path(path, child->name, childPath);
        if (dataPass)
            ++*dirCount;
        if (const LONG result = SendDirectoryTree(child, sub, position, dataPass, setPositions, dirCount, fileCount);
            result < 0)
            return result;
    }
    return 0;
}

LONG SenderDoWork()
{
    S.ring = SenderRing;
    S.job = CurrentBackupJob;
    S.packerRuns = !NoPackerStage;
    S.packingOn = S.packerRuns && PackingOn;
    S.nextStage = WorkerCommandPort[code_of(S.packerRuns ? core::Worker::Packer : core::Worker::Receiver)];
    if (!S.ring || !S.job || !S.nextStage)
        return kSenderNoPipeline;
    S.examineByLock = core::Settings.fileSystemLevel <= 1;
    S.restart = 0;
    // Only while this job's data is sent: no thread of it outlives the job.
    struct ReadAheadRun {
        ReadAheadRun() { start_read_ahead(); }
        ~ReadAheadRun() { stop_read_ahead(); }
        ReadAheadRun(const ReadAheadRun&) = delete;
        ReadAheadRun& operator=(const ReadAheadRun&) = delete;
    } readAhead;
    exec::Forbid();
    S.job->header.mediaUsed = 0;
    exec::Permit();
    for (;;) {
        if (const LONG result = generate_stream(); result < 0)
            return result;
        // A reposition: the stream is made again from its start, and only
        // what lies from the restart position on is handed on.
        core::BufferRingReset(S.ring);
        if (!send_next(core::TaskCommand::RepositionDone))
            return code_of(core::PumpResult::OutOfMemory);
        S.continued = false;
    }
}

LONG SendPartitionImage(VolumeEntry* entry, BigSize* position, bool dataPass, bool setPositions, ULONG* dirCount,
                        ULONG* fileCount)
{
    if (S.reposition)
        return 0;
    DirNode* root = entry->root;
    end_image_source();
    if (dataPass) {
        const char* name = volume_entry_name(*entry);
        Image.device = name ? name : "";
        if (core::InhibitDosDevice(Image.device.c_str(), dos::DOSTRUE) != dos::DOSFALSE) {
            Image.ready =
                selection::ReadPartitionInfo(Image.device.c_str(), &Image.record, &Image.analysis) != dos::DOSFALSE &&
                core::OpenPartitionDevice(&Image.record) != dos::DOSFALSE;
            if (!Image.ready) {
                core::ClosePartitionDevice(&Image.record);
                core::InhibitDosDevice(Image.device.c_str(), dos::DOSFALSE);
            }
        }
        send_progress(nullptr, root->name ? root->name : "", *fileCount, *dirCount, *position);
    } else {
        send_progress(nullptr, nullptr, *fileCount, *dirCount, *position);
    }
    if (setPositions) {
        root->inputPosition = *position;
        if (!S.packerRuns)
            core::store_shared_position(&root->outputPosition, *position);
    }
    LONG result = put_dir_head(*root, dataPass, position);
    FileNode* item = root->firstFile;
    if (result >= 0 && item && item->nodeType == kNodeImageBitmap) {
        result = send_image_bitmap(item, position, dataPass, setPositions, *dirCount, fileCount);
        item = item->next;
    }
    if (result >= 0 && item && item->nodeType == kNodeImageData && !S.reposition)
        result = send_image_data(item, position, dataPass, setPositions, *dirCount, fileCount);
    end_image_source();
    return result;
}

LONG ReadSourcePartitionBlock(void** block, ULONG blockNumber)
{
    if (block)
        *block = nullptr;
    if (!block || !Image.ready || blockNumber >= Image.analysis.blockCount || Image.cache.empty())
        return kSenderImageRefused;
    const ULONG bs = Image.analysis.blockSize;
    const ULONG total = Image.analysis.blockCount;
    if (Image.windowStart < 0 || blockNumber < Image.windowStart || blockNumber >= Image.windowStart + Image.window) {
        // The last window ends at the partition's last block.
        const ULONG start = blockNumber + Image.window > total ? total - Image.window : blockNumber;
        Image.windowStart = start;
        Image.windowLost = false;
        BigSize at;
        core::BigSizeSetUInt64(&at, Image.analysis.start + std::uint64_t{start} * bs);
        for (;;) {
            LONG error = 0;
            if (core::ReadPartition64(&Image.record, &at, Image.cache.data(), Image.window * bs, &error) != dos::DOSFALSE)
                break;
            const LONG answer = ask_with_cancel_question(S.link, core::TaskRequest::DeviceReadError,
                                                         reinterpret_cast<TaskArg>(Image.device.c_str()), start, error);
            if (answer < 0)
                return answer;
            if (answer == kIgnore || answer == kSkipEntry) {
                // What the buffer held belongs to other blocks: never store it as these.
                std::fill(Image.cache.begin(), Image.cache.end(), UBYTE{0});
                Image.windowLost = true;
                break;
            }
        }
    }
    *block = Image.cache.data() + std::uint64_t{blockNumber - static_cast<ULONG>(Image.windowStart)} * bs;
    return 0;
}

void SenderTask()
{
    S = SenderState{};
    S.link.pump = SenderCheckMessages;
    S.link.flush = flush_progress;
    S.link.answers = kRetryIgnoreCancelAnswers;
    S.link.streamBreak = kSkipEntry;
    S.link.streamBreakAnswers = true;
    if (!open_worker_link(S.link))
        return;
    join_ring(S.link, SenderRing, RingSide::Producer);
    S.readBuffer = static_cast<exec::UBYTE*>(exec::AllocTaskPooled(kSenderReadSize));
    if (!S.readBuffer) {
        close_worker_link(S.link);
        return;  // without a start report: the server sees the start fail
    }
    report_worker_started(S.link, core::Worker::Sender);
    S.startDirectory = dos::CurrentDir(0);
    dos::CurrentDir(S.startDirectory);

    serve_commands(S.link, run_job);
    end_image_source();
    end_worker(S.link, core::Worker::Sender, release_process);
}

}  // namespace engine
