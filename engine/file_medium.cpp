// The backup files. Writer: a file's data bytes are counted as they reach
// the file; every retry first cuts the file back to its header plus that
// count, so a block that failed part-way is written again exactly once, in
// its place. Reader: 20,480-byte read packets into two buffers, the next
// one out while the Reader copies from the other, a Seek (to a 16-byte
// boundary) only when the position asked for lies outside both; every
// header field and position is checked before it is used. The path
// resolution and the requester are the same for both.
#include "engine/file_medium.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/message_catalog.h"
#include "engine/file_medium_header.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "platform/asl/asl.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/dos_object.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/dos/packets.h"
#include "platform/exec/ports.h"

namespace engine {

namespace {

using core::TaskRequest;
using core::code_of;
using exec::BPTR;

constexpr std::size_t kVolumeNameMax = 31;
constexpr std::int64_t kHeaderBytes = static_cast<std::int64_t>(kFileMediumHeaderSize);

// The file requester's texts in the catalog.
constexpr LONG kMessageSelectFileTitle = 302;   // "Select new file for backup"
constexpr LONG kMessageSelectFileOk = 303;      // "Ok"
constexpr LONG kMessageSelectFileCancel = 304;  // "Cancel"

// Answers of the pump, as the set-up uses them.
constexpr LONG kFirst = 2;   // Retry, Overwrite, Medium changed
constexpr LONG kCancel = 3;
constexpr LONG kSecond = 4;  // Change path

// Room is tested against the volume's figures as last read, less what was
// written since; they are read again when that says the next piece might not
// fit, after every request, and after this many bytes.
constexpr std::int64_t kInfoRefreshBytes = std::int64_t{8} << 20;

struct FileWriter {
    std::string path;            // the current file's full name, at most 399 characters
    std::string firstPath;       // the first file of this job's set
    std::string volumeName;      // with its colon
    BPTR volumeLock = 0;         // held while a file is set up
    BPTR file = 0;
    std::int64_t dataBytes = 0;  // data bytes that reached the current file
    std::int64_t capacity = -1;  // info pass: the data bytes the file held; -1 no bound
    ULONG fileNumber = 0;        // files of the set made so far (info pass: reached so far)
    bool infoPass = false;
    bool finished = false;       // the set is complete: the clean-up keeps it
    bool rewindNeeded = false;   // a write failed: the file position is not trusted
    bool pathFromUser = false;   // info pass: the user named the file; the recorded name is not used
    dos::InfoData info{};        // the volume's figures, less the blocks written since they were read
    bool infoValid = false;
    std::int64_t sinceInfo = 0;  // bytes written since the figures were read
    std::vector<std::string> created;  // every file this job made, in set order
};

FileWriter writer;
// The data bytes a file may hold: below kFileMediumSizeLimit, and within
// the user's limit on the whole file when one is set.
std::int64_t max_data_bytes = std::int64_t{kFileMediumSizeLimit} - 1;
MediumFileChooser chooser;

std::mutex shown_name_lock;
std::string shown_name;  // guarded by shown_name_lock

TaskArg text_arg(const std::string& text) { return reinterpret_cast<TaskArg>(text.c_str()); }

void show_name(const std::string& name)
{
    std::lock_guard guard(shown_name_lock);
    shown_name = name;
}

// --- Shared by both sides -----------------------------------------------------------

// The file requester on `path`; the writer's opens in save mode. 0 (the path
// is the choice, or unchanged on Cancel), or -3.
LONG select_medium_file(std::string& path, bool saveMode)
{
    if (chooser) {
        std::string chosen = path;
        if (chooser(chosen))
            path = chosen.substr(0, kMediumPathSize - 1);
        return 0;
    }
    std::string drawer(path.c_str(), static_cast<std::size_t>(dos::PathPart(path.c_str()) - path.c_str()));
    const std::string file = dos::FilePart(path.c_str());
    const exec::TagItem tags[] = {
        {asl::ASLFR_TitleText, reinterpret_cast<exec::IPTR>(core::GetString(kMessageSelectFileTitle))},
        {asl::ASLFR_PositiveText, reinterpret_cast<exec::IPTR>(core::GetString(kMessageSelectFileOk))},
        {asl::ASLFR_NegativeText, reinterpret_cast<exec::IPTR>(core::GetString(kMessageSelectFileCancel))},
        {asl::ASLFR_InitialDrawer, reinterpret_cast<exec::IPTR>(drawer.c_str())},
        {asl::ASLFR_InitialFile, reinterpret_cast<exec::IPTR>(file.c_str())},
        {asl::ASLFR_DoSaveMode, saveMode ? 1u : 0u},
        {asl::ASLFR_PrivateIDCMP, 1},
        {exec::TAG_DONE, 0},
    };
    exec::APTR requester = asl::MUI_AllocAslRequest(asl::ASL_FileRequest, tags);
    if (!requester)
        return -3;
    if (asl::MUI_AslRequest(requester, nullptr)) {
        const auto* chosen = static_cast<const asl::FileRequester*>(requester);
        std::array<char, kMediumPathSize> joined{};
        std::strncpy(joined.data(), chosen->fr_Drawer ? chosen->fr_Drawer : "", joined.size() - 1);
        if (dos::AddPart(joined.data(), chosen->fr_File ? chosen->fr_File : "", joined.size()))
            path = joined.data();
    }
    asl::MUI_FreeAslRequest(requester);
    return 0;
}

// A side's request with the cancel question after Cancel: 2, 3 (also a
// declined cancel), 4, or negative to end.
using MediumAsk = std::function<LONG(TaskRequest code, TaskArg a, TaskArg b)>;
// The side's requester on its path: 0 or negative.
using MediumChangePath = std::function<LONG()>;

// Makes `path` absolute (Volume:drawer/file) and names its volume, asking
// until it can; after every request but a negative answer the requester
// opens first. 0, or the negative answer.
LONG resolve_medium_path(std::string& path, std::string& volumeName, const MediumAsk& ask_user,
                         const MediumChangePath& change)
{
    for (;;) {
        LONG answer = 0;
        const char* text = path.c_str();
        const std::string drawer(text, static_cast<std::size_t>(dos::PathPart(text) - text));
        const std::string file = dos::FilePart(text);
        std::array<char, kMediumPathSize> full{};
        const BPTR lock = dos::Lock(drawer.c_str(), dos::SHARED_LOCK);
        const bool named = lock && dos::NameFromLock(lock, full.data(), static_cast<LONG>(full.size())) &&
                           dos::AddPart(full.data(), file.c_str(), full.size());
        const LONG error = dos::IoErr();
        dos::UnLock(lock);
        if (!named) {
            answer = ask_user(TaskRequest::CannotLockDevice, text_arg(drawer), error);
        } else {
            path = full.data();
            const auto colon = path.find(':');
            const std::string behind = colon == std::string::npos ? path : path.substr(colon + 1);
            if (behind.empty()) {
                answer = ask_user(TaskRequest::NoValidFileName, 0, 0);
            } else {
                std::string volume;
                if (dos::DevProc* devproc = dos::GetDeviceProc(path.c_str(), nullptr)) {
                    const ULONG flags = dos::LDF_DEVICES | dos::LDF_VOLUMES | dos::LDF_READ;
                    dos::DosList* list = dos::LockDosList(flags);
                    for (const ULONG kind : {dos::LDF_DEVICES, dos::LDF_VOLUMES}) {
                        for (dos::DosList* entry = list; volume.empty() && (entry = dos::NextDosEntry(entry, kind));)
                            if (entry->dol_Task == devproc->dvp_Port)
                                volume = dos::dos_entry_name(entry).substr(0, kVolumeNameMax) + ":";
                    }
                    dos::UnLockDosList(flags);
                    dos::FreeDeviceProc(devproc);
                }
                if (!volume.empty()) {
                    std::array<char, kMediumPathSize> joined{};
                    std::strncpy(joined.data(), volume.c_str(), joined.size() - 1);
                    if (dos::AddPart(joined.data(), behind.c_str(), joined.size())) {
                        volumeName = volume;
                        path = joined.data();
                        return 0;
                    }
                }
                answer = ask_user(TaskRequest::PathWithoutDevice, 0, 0);
            }
        }
        if (answer < 0)
            return answer;
        if (const LONG chosen = change(); chosen < 0)
            return chosen;
    }
}

// --- Writer ------------------------------------------------------------------------------

// A request of the writer, with the cancel question after Cancel. A negative
// answer ends the call; a declined cancel is returned as kCancel.
LONG ask(TaskRequest code, TaskArg a, TaskArg b, BigSize* position)
{
    // The user may have made room or changed the medium meanwhile.
    writer.infoValid = false;
    LONG answer = ReceiverRequest(code_of(code), a, b, 0, false, position);
    if (answer == kCancel || answer == code_of(core::PumpResult::Ignore)) {
        const LONG cancel = ReceiverRequest(code_of(TaskRequest::CancelQuestion), 0, 0, 0, false, position);
        if (cancel < 0)
            return cancel;
        answer = kCancel;
    }
    return answer;
}

void close_file()
{
    if (writer.file) {
        dos::Close(writer.file);
        writer.file = 0;
    }
}

void release_volume()
{
    close_file();
    dos::UnLock(writer.volumeLock);
    writer.volumeLock = 0;
}

// Change path: the requester, then the set-up again. A negative ends the call.
LONG change_path()
{
    std::string chosen = writer.path;
    const LONG result = ReceiverSelectMediumFile(chosen);
    if (result < 0)
        return result;
    writer.path = chosen.substr(0, kMediumPathSize - 1);
    writer.pathFromUser = true;
    return 0;
}

// After a request of the set-up: Change path asks for a new name first; every
// other answer tries the set-up again.
LONG after_setup_request(LONG answer)
{
    if (answer < 0)
        return answer;
    if (answer == kSecond)
        return change_path();
    return 0;
}

bool read_header(BPTR file, FileMediumHeader* header)
{
    std::array<std::uint8_t, kFileMediumHeaderSize> bytes{};
    if (dos::Read(file, bytes.data(), static_cast<LONG>(bytes.size())) != static_cast<LONG>(bytes.size()))
        return false;
    exec::BeReader in(bytes);
    return DecodeFileMediumHeader(in, header) == FileMediumHeaderError::None;
}

// fresh: the file was just opened empty and nothing was written to it yet.
bool write_header(const BigSize& first, bool fresh)
{
    FileMediumHeader header;
    header.firstPosition = first;
    exec::Forbid();  // the Sender corrects sizes in the same record meanwhile
    header.job = CurrentBackupJob->header;
    exec::Permit();
    header.fileNumber = writer.fileNumber + 1;
    std::array<std::uint8_t, kFileMediumHeaderSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeFileMediumHeader(out, header);
    // From offset 0 on an empty file, also when an earlier attempt put part of
    // it. A fresh file is not cut: cutting a file to 0 makes ext4 write all
    // of it out at its close, which would hold up the section break.
    if (!fresh &&
        (dos::SetFileSize(writer.file, 0, dos::OFFSET_BEGINNING) < 0 || dos::Seek64(writer.file, 0, dos::OFFSET_BEGINNING) < 0))
        return false;
    return dos::Write(writer.file, bytes.data(), static_cast<LONG>(bytes.size())) == static_cast<LONG>(bytes.size());
}

void forget_created(const std::string& path)
{
    std::erase(writer.created, path);
}

std::int64_t free_blocks(const dos::InfoData& info)
{
    return std::int64_t{info.id_NumBlocks} - std::int64_t{info.id_NumBlocksUsed};
}

bool has_room(const dos::InfoData& info, std::int64_t bytes)
{
    return info.id_BytesPerBlock <= 0 || free_blocks(info) - 1 > bytes / info.id_BytesPerBlock;
}

bool read_info()
{
    writer.infoValid = dos::Info(writer.volumeLock, &writer.info);
    writer.sinceInfo = 0;
    return writer.infoValid;
}

// The cached figures after `bytes` more reached the volume: every block they
// may have started counts as used.
void count_into(dos::InfoData& info, std::int64_t& sinceInfo, std::int64_t bytes)
{
    sinceInfo += bytes;
    if (info.id_BytesPerBlock > 0) {
        const std::int64_t per = info.id_BytesPerBlock;
        const std::int64_t used = std::int64_t{info.id_NumBlocksUsed} + (bytes + per - 1) / per + 1;
        info.id_NumBlocksUsed = static_cast<LONG>(std::min<std::int64_t>(used, info.id_NumBlocks));
    }
}

void count_written(std::int64_t bytes) { count_into(writer.info, writer.sinceInfo, bytes); }

// Info pass: reopens the next file of the set over its header. 1 when it is
// open, 0 after a request (try again), negative to end.
LONG open_for_info_pass(BigSize* position)
{
    const ULONG wanted = writer.fileNumber + 1;
    writer.file = dos::Open(writer.path.c_str(), dos::MODE_OLDFILE);
    FileMediumHeader header;
    bool good = writer.file && read_header(writer.file, &header) && same_backup_set(header, CurrentBackupJob->header) &&
                header.fileNumber == wanted;
    std::int64_t size = -1;
    if (good) {
        size = dos::Seek64(writer.file, 0, dos::OFFSET_END) >= 0 ? dos::Seek64(writer.file, kHeaderBytes, dos::OFFSET_BEGINNING) : -1;
        good = size >= kHeaderBytes;
    }
    if (!good) {
        release_volume();
        return after_setup_request(ask(TaskRequest::ChooseFirstFileForDirectory, 0, 0, position));
    }
    writer.fileNumber = wanted;
    writer.pathFromUser = false;
    // Not past what the file held: the next file of the set carries what follows.
    writer.capacity = wanted < writer.created.size() ? size - kHeaderBytes : -1;
    show_name(writer.path);
    return 1;
}

// Normal pass: an existing file is overwritten only with the user's yes, and a
// file of this very set never. 1 to go on, 0 after a request (try again), negative to end.
LONG check_existing(BigSize* position)
{
    const BPTR existing = dos::Open(writer.path.c_str(), dos::MODE_OLDFILE);
    if (!existing)
        return 1;
    FileMediumHeader header;
    const bool ours = read_header(existing, &header) && same_backup_set(header, CurrentBackupJob->header);
    dos::Close(existing);
    if (ours) {
        const LONG answer = ask(TaskRequest::FileNumberOfSet, text_arg(writer.path), header.fileNumber, position);
        release_volume();
        return after_setup_request(answer);
    }
    const LONG answer = ask(TaskRequest::FileExists, text_arg(writer.path), 0, position);
    if (answer < 0)
        return answer;
    if (answer == kFirst)
        return 1;  // Overwrite
    // Change path, or a declined cancel: the set-up again, which asks anew.
    release_volume();
    return after_setup_request(answer);
}

// Step 1 of the write: until a file is open at its data start. 0 or negative.
LONG set_up(ULONG length, BigSize* position)
{
    for (;;) {
        // The info pass goes over the files this job made, in their order,
        // unless the user named another one after a failure.
        if (writer.infoPass && !writer.pathFromUser && writer.fileNumber < writer.created.size())
            writer.path = writer.created[writer.fileNumber];
        if (const LONG resolved = ReceiverResolveMediumFilePath(position); resolved < 0)
            return resolved;

        writer.volumeLock = dos::Lock(writer.volumeName.c_str(), dos::SHARED_LOCK);
        if (!writer.volumeLock) {
            const LONG error = dos::IoErr();
            if (const LONG r = after_setup_request(ask(TaskRequest::CannotLockDevice, text_arg(writer.volumeName), error, position)); r < 0)
                return r;
            continue;
        }
        if (!read_info()) {
            const LONG error = dos::IoErr();
            release_volume();
            if (const LONG r = after_setup_request(ask(TaskRequest::NoDeviceInformation, text_arg(writer.volumeName), error, position)); r < 0)
                return r;
            continue;
        }
        if (!writer.infoPass && !has_room(writer.info, std::int64_t{length} + kHeaderBytes)) {
            release_volume();
            if (const LONG r = after_setup_request(ask(TaskRequest::DeviceFull, text_arg(writer.volumeName), 0, position)); r < 0)
                return r;
            continue;
        }
        writer.dataBytes = 0;
        writer.capacity = -1;
        writer.rewindNeeded = false;

        if (writer.infoPass) {
            const LONG opened = open_for_info_pass(position);
            if (opened < 0)
                return opened;
            if (opened == 1)
                return 0;
            continue;
        }

        const LONG checked = check_existing(position);
        if (checked < 0)
            return checked;
        if (checked == 0)
            continue;

        writer.file = dos::Open(writer.path.c_str(), dos::MODE_NEWFILE);
        if (!writer.file) {
            const LONG error = dos::IoErr();
            release_volume();
            if (const LONG r = after_setup_request(ask(TaskRequest::CannotOpenForWriting, text_arg(writer.path), error, position)); r < 0)
                return r;
            continue;
        }
        if (std::find(writer.created.begin(), writer.created.end(), writer.path) == writer.created.end())
            writer.created.push_back(writer.path);
        show_name(writer.path);

        // The header, written again after every failure: a file without it
        // could never be read back.
        bool restart = false;
        for (bool fresh = true; !write_header(*position, fresh); fresh = false) {
            const LONG error = dos::IoErr();
            const LONG answer = ask(TaskRequest::FileWriteError, text_arg(writer.path), error, position);
            if (answer < 0)
                return answer;
            if (answer == kSecond) {
                // The file holds nothing of the stream: it goes, and another is named.
                close_file();
                dos::DeleteFile(writer.path.c_str());
                forget_created(writer.path);
                release_volume();
                if (const LONG r = change_path(); r < 0)
                    return r;
                restart = true;
                break;
            }
        }
        if (restart)
            continue;
        count_written(kHeaderBytes);
        ++writer.fileNumber;
        return 0;
    }
}

LONG send_state(const BigSize& position, const dos::InfoData* info, bool withName)
{
    core::TaskMessage message{};
    ReceiverFileState state;
    state.position = position;
    if (info && info->id_BytesPerBlock > 0) {
        const std::int64_t free = std::max<std::int64_t>(free_blocks(*info), 0);
        core::BigSizeSetUInt64(&state.freeBytes, static_cast<std::uint64_t>(free) * static_cast<std::uint64_t>(info->id_BytesPerBlock));
        core::BigSizeSetUInt64(&state.totalBytes,
                               static_cast<std::uint64_t>(std::max<LONG>(info->id_NumBlocks, 0)) * static_cast<std::uint64_t>(info->id_BytesPerBlock));
    }
    state.nameIncluded = withName;
    put_receiver_file_state(message, state);
    return ReceiverSendMediumState(message, withName);
}

// Puts the file back to header + data bytes: whatever a failed write left
// behind it goes. False when the file cannot be put right.
bool rewind_file()
{
    const std::int64_t end = kHeaderBytes + writer.dataBytes;
    if (dos::SetFileSize(writer.file, static_cast<LONG>(end), dos::OFFSET_BEGINNING) < 0)
        return false;
    return dos::Seek64(writer.file, end, dos::OFFSET_BEGINNING) >= 0;
}

// Closes the current file at the end of a pass. A failed close is told once;
// the data already went out through Write.
LONG close_current(BigSize* position)
{
    LONG result = 0;
    if (writer.file) {
        const BPTR file = writer.file;
        writer.file = 0;
        if (!dos::Close(file)) {
            const LONG answer = ask(TaskRequest::FileWriteError, text_arg(writer.path), dos::IoErr(), position);
            if (answer < 0)
                result = answer;
        }
    }
    dos::UnLock(writer.volumeLock);
    writer.volumeLock = 0;
    return result;
}

// A block that reached the file whole.
void count_block(std::int64_t piece, BigSize* at)
{
    writer.dataBytes += piece;
    count_written(piece);
    core::BigSizeAddInt(at, at, static_cast<LONG>(piece));
}

// A Write that failed: whatever part of the block reached the file is cut
// off again before anything else happens to it, and the user is asked. 0
// (the same bytes are written again), or negative.
LONG after_failed_write(LONG error, BigSize* at)
{
    writer.rewindNeeded = !rewind_file();
    const LONG answer = ask(TaskRequest::FileWriteError, text_arg(writer.path), error, at);
    if (answer < 0)
        return answer;
    if (answer == kSecond) {
        // The file ends where its sound data end; one more try when the cut failed.
        if (writer.rewindNeeded)
            rewind_file();
        release_volume();
        if (const LONG r = change_path(); r < 0)
            return r;
    }
    return 0;
}

// The bytes of the leading blocks that WriteFileMediumData, given one block
// after the other, would write straight away with nothing in between: no
// set-up, no fresh figures, room for each block, no bound reached, no cut
// owed. Counts on copies of the figures as each write would.
std::int64_t plain_bytes(ULONG length, ULONG block)
{
    if (!writer.volumeLock || !writer.file || writer.rewindNeeded || !writer.infoValid)
        return 0;
    dos::InfoData info = writer.info;
    std::int64_t sinceInfo = writer.sinceInfo;
    std::int64_t plain = 0;
    while (plain < length) {
        const std::int64_t piece = std::min<std::int64_t>(block, length - plain);
        const std::int64_t dataBytes = writer.dataBytes + plain;
        if (sinceInfo >= kInfoRefreshBytes || (!writer.infoPass && !has_room(info, piece)))
            break;
        if (writer.capacity >= 0 && writer.capacity - dataBytes < piece)
            break;
        if (dataBytes + piece > max_data_bytes)
            break;
        count_into(info, sinceInfo, piece);
        plain += piece;
    }
    return plain;
}

}  // namespace

LONG ReceiverSelectMediumFile(std::string& path) { return select_medium_file(path, true); }

LONG ReceiverResolveMediumFilePath(BigSize* position)
{
    const LONG resolved = resolve_medium_path(
        writer.path, writer.volumeName,
        [position](TaskRequest code, TaskArg a, TaskArg b) { return ask(code, a, b, position); }, change_path);
    // The settings keep what the user typed: a worker never writes them.
    if (resolved == 0 && writer.fileNumber == 0 && !writer.infoPass)
        writer.firstPath = writer.path;
    return resolved;
}

LONG WriteFileMediumData(const void* data, ULONG length, BigSize* position)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    BigSize at = *position;
    bool first_state = false;  // the name goes with the first state of a newly set-up file only
    while (length > 0) {
        if (!writer.volumeLock) {
            if (const LONG r = set_up(length, &at); r < 0)
                return r;
            first_state = true;
        }

        // One statfs per block would cost more than the write: the figures are
        // read again only when they may be wrong or say the block might not fit.
        const bool stale = !writer.infoValid || writer.sinceInfo >= kInfoRefreshBytes ||
                           (!writer.infoPass && !has_room(writer.info, std::int64_t{length}));
        const bool have_info = !stale || read_info();
        const LONG info_error = have_info ? 0 : dos::IoErr();
        const dos::InfoData& info = writer.info;
        if (const LONG r = send_state(at, have_info ? &info : nullptr, first_state); r < 0)
            return r;
        first_state = false;

        std::int64_t piece = length;
        if (writer.capacity >= 0) {
            piece = std::min(piece, writer.capacity - writer.dataBytes);
            if (piece <= 0) {
                // Info pass: this file is rewritten up to its old end; the next one follows.
                if (const LONG r = close_current(&at); r < 0)
                    return r;
                continue;
            }
        }

        TaskRequest problem{};
        bool stop = false;
        if (!have_info) {
            problem = TaskRequest::NoDeviceInformation;
            stop = true;
        } else if (!writer.infoPass && !has_room(info, piece)) {
            problem = TaskRequest::DeviceFull;
            stop = true;
        } else if (writer.dataBytes + piece > max_data_bytes) {
            if (writer.dataBytes == 0) {
                // A block larger than a whole file may hold goes in pieces.
                piece = max_data_bytes;
            } else {
                problem = TaskRequest::FileSizeLimit;
                stop = true;
            }
        }
        if (stop) {
            if (const LONG r = close_current(&at); r < 0)
                return r;
            const bool limit = problem == TaskRequest::FileSizeLimit;
            const LONG answer = ask(problem, limit ? text_arg(writer.path) : text_arg(writer.volumeName),
                                    problem == TaskRequest::NoDeviceInformation ? info_error : 0, &at);
            if (const LONG r = after_setup_request(answer); r < 0)
                return r;
            continue;
        }

        if (writer.rewindNeeded && !rewind_file()) {
            const LONG answer = ask(TaskRequest::FileWriteError, text_arg(writer.path), dos::IoErr(), &at);
            if (answer < 0)
                return answer;
            if (answer == kSecond) {
                release_volume();
                if (const LONG r = change_path(); r < 0)
                    return r;
            }
            continue;
        }
        writer.rewindNeeded = false;
        const LONG put = dos::Write(writer.file, bytes, static_cast<LONG>(piece));
        if (put == static_cast<LONG>(piece)) {
            count_block(piece, &at);
            bytes += piece;
            length -= static_cast<ULONG>(piece);
            if (const LONG r = send_state(at, &info, false); r < 0)
                return r;
            continue;
        }
        if (const LONG r = after_failed_write(dos::IoErr(), &at); r < 0)
            return r;
    }
    return 0;
}

LONG WriteFileMediumBlocks(const void* data, ULONG length, ULONG block, BigSize* position)
{
    if (block == 0 || length <= block)
        return WriteFileMediumData(data, length, position);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    BigSize at = *position;
    while (length > 0) {
        const std::int64_t plain = plain_bytes(length, block);
        if (plain == 0) {
            // Set-up, fresh figures, a bound or a request: that block alone.
            const ULONG one = std::min(length, block);
            if (const LONG r = WriteFileMediumData(bytes, one, &at); r < 0)
                return r;
            core::BigSizeAddInt(&at, &at, static_cast<LONG>(one));
            bytes += one;
            length -= one;
            continue;
        }
        if (const LONG r = send_state(at, &writer.info, false); r < 0)
            return r;
        const LONG put = dos::Write(writer.file, bytes, static_cast<LONG>(plain));
        std::int64_t reached = plain;
        LONG error = 0;
        if (put != static_cast<LONG>(plain)) {
            // The blocks that reached the file whole count as written; the
            // failed one is treated as a failed write of that block alone.
            error = dos::IoErr();
            const std::int64_t end = dos::Seek64(writer.file, 0, dos::OFFSET_CURRENT);
            reached = end < 0 ? 0 : std::clamp<std::int64_t>(end - kHeaderBytes - writer.dataBytes, 0, plain);
        }
        std::int64_t done = 0;
        while (done < reached) {
            const std::int64_t piece = std::min<std::int64_t>(block, plain - done);
            if (done + piece > reached)
                break;
            count_block(piece, &at);
            done += piece;
        }
        bytes += done;
        length -= static_cast<ULONG>(done);
        if (put != static_cast<LONG>(plain)) {
            if (const LONG r = after_failed_write(error, &at); r < 0)
                return r;
            continue;
        }
        if (const LONG r = send_state(at, &writer.info, false); r < 0)
            return r;
    }
    return 0;
}

void file_medium_start(std::string_view backupPath)
{
    file_medium_cleanup();
    writer = FileWriter{};
    writer.path = std::string(backupPath.substr(0, kMediumPathSize - 1));
    writer.firstPath = writer.path;
    show_name(writer.path);
}

LONG file_medium_section_break(BigSize* position)
{
    const LONG closed = close_current(position);
    writer.infoPass = true;
    writer.pathFromUser = false;
    writer.fileNumber = 0;
    writer.capacity = -1;
    writer.path = writer.created.empty() ? writer.firstPath : writer.created.front();
    return closed;
}

LONG file_medium_finish(BigSize* position)
{
    const LONG closed = close_current(position);
    if (closed >= 0)
        writer.finished = true;
    return closed;
}

void file_medium_cleanup()
{
    close_file();
    if (!writer.finished) {
        for (const std::string& path : writer.created)
            dos::DeleteFile(path.c_str());
    }
    writer.created.clear();
    dos::UnLock(writer.volumeLock);
    writer.volumeLock = 0;
}

ULONG file_medium_file_count() { return writer.fileNumber; }

void file_medium_set_info_pass(bool on) { writer.infoPass = on; }

std::string receiver_medium_file_name()
{
    std::lock_guard guard(shown_name_lock);
    return shown_name;
}

void set_medium_file_chooser(MediumFileChooser chooser_function) { chooser = std::move(chooser_function); }

bool set_file_medium_size_limit(ULONG bytes)
{
    if (bytes == 0) {
        max_data_bytes = std::int64_t{kFileMediumSizeLimit} - 1;
        return true;
    }
    if (bytes < kFileMediumSmallestLimit)
        return false;
    max_data_bytes = std::min(std::int64_t{bytes} - kHeaderBytes, std::int64_t{kFileMediumSizeLimit} - 1);
    return true;
}

void put_receiver_file_state(core::TaskMessage& message, const ReceiverFileState& state)
{
    // In-memory payload, at the TaskMessage offsets less the payload's +52.
    std::memcpy(message.payload + 0, &state.position, sizeof(BigSize));
    std::memcpy(message.payload + 8, &state.freeBytes, sizeof(BigSize));
    std::memcpy(message.payload + 16, &state.totalBytes, sizeof(BigSize));
    const exec::UWORD flag = state.nameIncluded ? 1 : 0;
    std::memcpy(message.payload + 28, &flag, sizeof flag);
}

ReceiverFileState get_receiver_file_state(const core::TaskMessage& message)
{
    ReceiverFileState state;
    std::memcpy(&state.position, message.payload + 0, sizeof(BigSize));
    std::memcpy(&state.freeBytes, message.payload + 8, sizeof(BigSize));
    std::memcpy(&state.totalBytes, message.payload + 16, sizeof(BigSize));
    exec::UWORD flag = 0;
    std::memcpy(&flag, message.payload + 28, sizeof flag);
    state.nameIncluded = flag != 0;
    return state;
}

// --- Reader ------------------------------------------------------------------------------

namespace {

using exec::UBYTE;

// A Cancel whose cancel question was declined tries again; this many in a
// row within one read give the bytes up, since answers that never change
// (no requester can be shown, or a script) would otherwise ask for ever.
constexpr ULONG kDeclinedCancelLimit = 2;

struct FileReader {
    std::string path;            // the file to read, at most 399 characters
    std::string volumeName;      // with its colon
    BPTR file = 0;
    ULONG fileNumber = 0;        // the open file's number in its set
    std::int64_t first = 0;      // stream position of the open file's first data byte
    std::int64_t end = 0;        // stream position behind its last
    UBYTE* buffers[2] = {};      // kFileReadBufferSize each; null before the set-up
    bool outstanding[2] = {};    // a read into the buffer is out (or back and not yet taken)
    int next = 0;                // the buffer read into next: taken when the current one is used up
    int current = 0;             // the buffer whose bytes are used now
    ULONG offset = 0;            // its next byte
    ULONG valid = 0;             // its bytes from offset on
    ULONG skip = 0;              // bytes before the wanted one in the first read after a seek
    std::int64_t buffered = -1;  // stream position of the next buffered byte; -1 nothing buffered
    std::int64_t fileAt = -1;    // file offset the next read starts at; -1 not known
    exec::MsgPort* packetPort = nullptr;
    dos::StandardPacket* packet = nullptr;  // the one packet of every read
    bool inFlight = false;       // the packet is with the handler, not yet taken back
    BPTR handlerFile = 0;        // the file the two below are of
    exec::MsgPort* handler = nullptr;
    exec::IPTR handlerArgument = 0;  // dp_Arg1 of its packets
    bool identity = false;       // every file must belong to CurrentBackupJob
    bool status = true;          // ReaderState is sent
};

FileReader reader;
FileMediumReadCalls read_calls;

LONG read_file(BPTR file, void* buffer, LONG length)
{
    return read_calls.read ? read_calls.read(file, buffer, length) : dos::Read(file, buffer, length);
}

std::int64_t seek_file(BPTR file, std::int64_t position)
{
    return read_calls.seek ? read_calls.seek(file, position, dos::OFFSET_BEGINNING)
                           : dos::Seek64(file, position, dos::OFFSET_BEGINNING);
}

BigSize big(std::int64_t position)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, static_cast<std::uint64_t>(position));
    return value;
}

// The file's position moves on by what a read that came back read.
void count_read()
{
    const LONG got = reader.packet->sp_Pkt.dp_Res1;
    reader.fileAt = got >= 0 && reader.fileAt >= 0 ? reader.fileAt + got : -1;
}

// Waits for the packet without the worker's port: it comes back on its own.
void collect_reads()
{
    if (!reader.inFlight && !reader.outstanding[0] && !reader.outstanding[1])
        return;
    while (reader.inFlight) {
        if (exec::GetMsg(reader.packetPort)) {
            reader.inFlight = false;
            count_read();
            break;
        }
        if (!dos::run_packet_now(&reader.packet->sp_Pkt))
            exec::Wait(exec::port_signal(reader.packetPort));
    }
    reader.outstanding[0] = reader.outstanding[1] = false;
}

void drop_buffer()
{
    reader.buffered = -1;
    reader.valid = 0;
    reader.offset = 0;
}

void close_reader_file()
{
    collect_reads();
    if (reader.file) {
        dos::Close(reader.file);
        reader.file = 0;
    }
    reader.fileAt = -1;
    drop_buffer();
}

// The open file's handler and its argument, asked once per file. False
// with IoErr when the file is not open.
bool handler_of_file()
{
    if (reader.handlerFile != reader.file) {
        if (!dos::file_handler(reader.file, &reader.handler, &reader.handlerArgument))
            return false;
        reader.handlerFile = reader.file;
    }
    return true;
}

// Sends the packet: the next length bytes of the file into `into`.
void send_packet(UBYTE* into, ULONG length)
{
    dos::DosPacket& dp = reader.packet->sp_Pkt;
    if (!handler_of_file()) {
        dp.dp_Res1 = -1;  // as if the handler had refused it
        dp.dp_Res2 = dos::IoErr();
        return;
    }
    dp.dp_Type = dos::ACTION_READ;
    dp.dp_Arg1 = reader.handlerArgument;
    dp.dp_Arg2 = reinterpret_cast<exec::IPTR>(into);
    dp.dp_Arg3 = length;
    dp.dp_Res1 = dp.dp_Res2 = 0;
    reader.inFlight = true;
    dos::SendPkt(&dp, reader.handler, reader.packetPort);
}

// Reads the next length bytes of the file into `into` and waits for them:
// a packet done in place (DoPkt), since nothing is left to overlap it
// with. Its result stands in the packet as if it had come back.
void read_at_once(UBYTE* into, ULONG length)
{
    dos::DosPacket& dp = reader.packet->sp_Pkt;
    if (!handler_of_file()) {
        dp.dp_Res1 = -1;
        dp.dp_Res2 = dos::IoErr();
    } else {
        dp.dp_Res1 = dos::DoPkt(reader.handler, dos::ACTION_READ, reader.handlerArgument,
                                reinterpret_cast<exec::IPTR>(into), length);
        dp.dp_Res2 = dp.dp_Res1 < 0 ? dos::IoErr() : 0;
    }
    count_read();
}

// Reads the next 20,480 bytes of the file into buffer `index`.
void send_read(int index)
{
    reader.outstanding[index] = true;
    reader.next = index;
    send_packet(reader.buffers[index], kFileReadBufferSize);
}

// Waits for the packet, serving the worker's port meanwhile (the worker
// reacts to abort and quit). 0, or negative from the pump.
LONG wait_packet(BigSize* here)
{
    const ULONG mask = exec::port_signal(reader_pump().port) | exec::port_signal(reader.packetPort);
    while (reader.inFlight) {
        if (const LONG pumped = code_of(core::PumpTaskPort(reader_pump(), here)); pumped < 0)
            return pumped;
        if (exec::GetMsg(reader.packetPort)) {
            reader.inFlight = false;
            count_read();
            break;
        }
        if (!dos::run_packet_now(&reader.packet->sp_Pkt))
            exec::Wait(mask);
    }
    return 0;
}

// Makes buffer `index`, whose read is out, the current one: waits for the
// packet, serving the worker's port meanwhile. When it came back full and
// the file holds more, the next read goes out at once, unless the caller
// wants so much more (`wanted` bytes from the buffer's first on) that the
// rest goes straight to it. 0; 1 the read failed (*error); negative from
// the pump (abort, quit).
LONG take_buffer(int index, std::int64_t wanted, BigSize* here, LONG* error)
{
    if (const LONG pumped = wait_packet(here); pumped < 0)
        return pumped;
    reader.outstanding[index] = false;
    const dos::DosPacket& dp = reader.packet->sp_Pkt;
    const LONG got = dp.dp_Res1;
    const ULONG skip = std::exchange(reader.skip, 0);
    if (got <= static_cast<LONG>(skip)) {
        // A read error, or the file is shorter than its size said.
        *error = got < 0 && dp.dp_Res2 != 0 ? dp.dp_Res2 : dos::ERROR_SEEK_ERROR;
        return 1;
    }
    reader.current = index;
    reader.offset = skip;
    reader.valid = static_cast<ULONG>(got) - skip;
    if (got == static_cast<LONG>(kFileReadBufferSize) && reader.buffered + reader.valid < reader.end &&
        wanted - reader.valid < kFileReadBufferSize)
        send_read(index ^ 1);
    return 0;
}

// Steps 4 to 6: the current buffer holds the byte at `at` at its offset;
// the caller wants `wanted` bytes from there. 0; 1 the read failed (*error,
// nothing buffered); negative from the pump.
LONG position_buffer(std::int64_t at, std::int64_t wanted, BigSize* here, LONG* error)
{
    if (reader.buffered >= 0) {
        const std::int64_t ahead = at - reader.buffered;
        if (ahead < 0) {
            drop_buffer();
        } else if (ahead < reader.valid) {
            reader.offset += static_cast<ULONG>(ahead);
            reader.valid -= static_cast<ULONG>(ahead);
            reader.buffered = at;
            return 0;
        } else if (ahead - reader.valid < kFileReadBufferSize && reader.outstanding[reader.next]) {
            // In the read that is out: it becomes the buffer, the bytes before `at` skipped.
            const auto beyond = static_cast<ULONG>(ahead - reader.valid);
            reader.buffered += reader.valid;
            reader.valid = 0;
            const LONG taken = take_buffer(reader.next, wanted + beyond, here, error);
            if (taken != 0) {
                if (taken > 0)
                    drop_buffer();
                return taken;
            }
            if (beyond >= reader.valid) {
                *error = reader.packet->sp_Pkt.dp_Res2 != 0 ? reader.packet->sp_Pkt.dp_Res2 : dos::ERROR_SEEK_ERROR;
                drop_buffer();
                return 1;
            }
            reader.offset += beyond;
            reader.valid -= beyond;
            reader.buffered = at;
            return 0;
        } else {
            drop_buffer();
        }
    }
    // Nothing buffered: every read still out is collected (there is one
    // packet), then a read from the 16-byte boundary at or before `at`, or
    // from `at` itself when the file stands there already.
    collect_reads();
    const std::int64_t offset = at - reader.first + kHeaderBytes;
    const std::int64_t aligned = offset & ~std::int64_t{15};
    if (reader.fileAt != offset) {
        // The file stands elsewhere (where it stands at the wanted byte, a Seek would only cost).
        reader.fileAt = -1;
        if (seek_file(reader.file, aligned) < 0) {
            *error = dos::IoErr();
            return 1;
        }
        reader.fileAt = aligned;
    }
    reader.buffered = at;
    reader.skip = static_cast<ULONG>(offset - reader.fileAt);
    reader.outstanding[0] = true;
    reader.next = 0;
    read_at_once(reader.buffers[0], kFileReadBufferSize);
    const LONG taken = take_buffer(0, wanted, here, error);
    if (taken > 0)
        drop_buffer();
    return taken;
}

// A request of the reader, with the cancel question after Cancel: 2, 3 (a
// declined cancel), 4, or negative to end. The newest medium state goes
// first, so that the user sees where the reading stands.
LONG reader_ask(TaskRequest code, TaskArg a, TaskArg b, BigSize* pumpPosition, const BigSize* positionA,
                const BigSize* positionB = nullptr)
{
    if (const LONG flushed = ReaderFlushMediumState(); flushed < 0)
        return flushed;
    core::PumpState& pump = reader_pump();
    LONG answer = code_of(core::SendTaskRequest(pump, code, a, b, 0, false, pumpPosition, positionA, positionB));
    if (answer == kCancel || answer == code_of(core::PumpResult::Ignore)) {
        const LONG cancel = code_of(
            core::SendTaskRequest(pump, TaskRequest::CancelQuestion, 0, 0, 0, false, pumpPosition, positionA, nullptr));
        if (cancel < 0)
            return cancel;
        answer = kCancel;
    }
    return answer;
}

LONG reader_change_path()
{
    std::string chosen = reader.path;
    const LONG result = ReaderSelectMediumFile(chosen);
    if (result < 0)
        return result;
    reader.path = chosen.substr(0, kMediumPathSize - 1);
    return 0;
}

// What a request about the file leads to: 0 try again (after the requester
// for Change path; after a declined cancel too, until kDeclinedCancelLimit
// of them in a row), 16 the bytes are given up, negative to end.
LONG after_reader_request(LONG answer, ULONG& declined)
{
    if (answer < 0)
        return answer;
    if (answer == kCancel)
        return ++declined >= kDeclinedCancelLimit ? kMediumDataMissing : 0;
    declined = 0;
    if (answer == kSecond)
        return reader_change_path();
    return 0;
}

LONG send_reader_state(std::int64_t position, bool withName)
{
    if (!reader.status)
        return 0;
    ReaderFileState state;
    state.position = big(position);
    state.nameIncluded = withName;
    if (withName)
        state.name = reader.path;
    return ReaderSendFileState(state, withName);
}

// Checks the 170 bytes read from the start of a file of `size` bytes. True
// with first and end set. *versionWrong: the magic is right, the version is
// not 51000 (*version holds it).
bool take_header(std::span<const UBYTE> bytes, std::int64_t size, bool* versionWrong, ULONG* version)
{
    *versionWrong = false;
    *version = 0;
    exec::BeReader in(bytes);
    FileMediumHeader header;
    const FileMediumHeaderError error = DecodeFileMediumHeader(in, &header);
    if (error == FileMediumHeaderError::VersionOld || error == FileMediumHeaderError::VersionWrong) {
        exec::BeReader word(bytes.subspan(file_header_offset::kVersion));
        *version = word.get_u32();
        *versionWrong = true;
        return false;
    }
    if (error != FileMediumHeaderError::None)
        return false;
    if (reader.identity && CurrentBackupJob && !same_backup_set(header, CurrentBackupJob->header))
        return false;
    std::uint64_t first = 0;
    if (!core::BigSizeToUInt64(&header.firstPosition, &first) || size < kHeaderBytes)
        return false;
    const std::uint64_t data = static_cast<std::uint64_t>(size - kHeaderBytes);
    if (first > core::kBigSizeMaxMagnitude || data > core::kBigSizeMaxMagnitude - first)
        return false;
    reader.fileNumber = header.fileNumber;
    reader.first = static_cast<std::int64_t>(first);
    reader.end = static_cast<std::int64_t>(first + data);
    return true;
}

// Step 2: until a file of the set is open with a valid header. 0, 16 when
// the bytes are given up, or negative.
LONG open_reader_file(std::int64_t position, ULONG& declined)
{
    BigSize at = big(position);
    for (;;) {
        if (const LONG resolved = ReaderResolveMediumFilePath(&at); resolved < 0)
            return resolved;
        dos::FileInfoBlock fib;
        const BPTR lock = dos::Lock(reader.path.c_str(), dos::SHARED_LOCK);
        const bool examined = lock && dos::Examine(lock, &fib) && fib.fib_DirEntryType < 0;
        dos::UnLock(lock);
        reader.file = examined ? dos::Open(reader.path.c_str(), dos::MODE_OLDFILE) : 0;
        LONG answer = 0;
        if (!reader.file) {
            answer = reader_ask(TaskRequest::BackupFileNotFound, text_arg(reader.path), 0, &at, &at);
        } else {
            if (const LONG sent = send_reader_state(position, true); sent < 0)
                return sent;
            std::array<UBYTE, kFileMediumHeaderSize> bytes{};
            const LONG got = read_file(reader.file, bytes.data(), static_cast<LONG>(bytes.size()));
            bool versionWrong = false;
            ULONG version = 0;
            const bool good = got == static_cast<LONG>(bytes.size()) &&
                              take_header(bytes, fib.fib_Size64, &versionWrong, &version);
            if (good) {
                drop_buffer();
                return 0;
            }
            close_reader_file();
            if (versionWrong)
                answer = reader_ask(TaskRequest::CannotRestoreVersion, version == kFileMediumOldVersion ? 1 : 0,
                                    static_cast<TaskArg>(version), &at, &at);
            else
                answer = reader_ask(TaskRequest::BackupFileNotFound, text_arg(reader.path), 0, &at, &at);
        }
        if (const LONG next = after_reader_request(answer, declined); next != 0)
            return next;
    }
}

}  // namespace

LONG ReaderSelectMediumFile(std::string& path) { return select_medium_file(path, false); }

LONG ReaderResolveMediumFilePath(BigSize* position)
{
    return resolve_medium_path(
        reader.path, reader.volumeName,
        [position](TaskRequest code, TaskArg a, TaskArg b) { return reader_ask(code, a, b, position, position); },
        reader_change_path);
}

LONG ReadFileMediumStream(void* buffer, ULONG length, BigSize* position)
{
    if (length == 0)
        return 0;
    std::uint64_t start = 0;
    if (!core::BigSizeToUInt64(position, &start) || !reader.buffers[0])
        return kMediumDataMissing;  // no file holds a negative or unknown position
    auto* out = static_cast<UBYTE*>(buffer);
    auto at = static_cast<std::int64_t>(start);
    ULONG left = length;
    ULONG declined = 0;  // declined cancels in a row
    while (left > 0) {
        BigSize here = big(at);
        if (const LONG pumped = code_of(core::PumpTaskPort(reader_pump(), &here)); pumped < 0)
            return pumped;
        if (!reader.file) {
            if (const LONG opened = open_reader_file(at, declined); opened != 0)
                return opened;
        }
        if (at < reader.first || at >= reader.end) {
            // Another file of the set holds it; which one only the user knows.
            const BigSize end = big(reader.end);
            close_reader_file();
            const LONG answer = reader_ask(TaskRequest::AnotherFileNeeded, 0, 0, &here, &end, &here);
            if (const LONG next = after_reader_request(answer, declined); next != 0)
                return next;
            continue;
        }
        LONG error = 0;
        const std::int64_t run = std::min<std::int64_t>(left, reader.end - at);
        if (reader.buffered < 0 && !reader.outstanding[0] && !reader.outstanding[1] && run >= kFileReadBufferSize &&
            reader.fileAt == at - reader.first + kHeaderBytes) {
            // A long run that the next read reaches goes from the file straight
            // to the caller, not through a buffer: one copy less, fewer reads.
            read_at_once(out, static_cast<ULONG>(run));
            const dos::DosPacket& dp = reader.packet->sp_Pkt;
            if (dp.dp_Res1 > 0) {
                out += dp.dp_Res1;
                left -= static_cast<ULONG>(dp.dp_Res1);
                at += dp.dp_Res1;
                declined = 0;
                continue;
            }
            error = dp.dp_Res1 < 0 && dp.dp_Res2 != 0 ? dp.dp_Res2 : dos::ERROR_SEEK_ERROR;
            reader.fileAt = -1;
        }
        if (const LONG positioned = error != 0 ? 1 : position_buffer(at, run, &here, &error); positioned != 0) {
            if (positioned < 0)
                return positioned;
            const LONG answer = reader_ask(TaskRequest::BackupFileReadError, text_arg(reader.path), error, &here, &here);
            if (answer == kSecond)
                close_reader_file();
            else
                drop_buffer();
            if (const LONG next = after_reader_request(answer, declined); next != 0)
                return next;
            continue;
        }
        const auto piece = static_cast<ULONG>(
            std::min<std::int64_t>({std::int64_t{left}, reader.end - at, std::int64_t{reader.valid}}));
        std::memcpy(out, reader.buffers[reader.current] + reader.offset, piece);
        out += piece;
        left -= piece;
        at += piece;
        reader.offset += piece;
        reader.valid -= piece;
        reader.buffered = at;
        declined = 0;
        // A used-up buffer gives way to the read that is out, when the next
        // bytes are asked for; with none out nothing is buffered.
        if (reader.valid == 0 && !reader.outstanding[reader.next])
            drop_buffer();
    }
    return send_reader_state(at, false);
}

bool file_medium_reader_start(std::string_view backupPath, std::span<exec::UBYTE> area)
{
    file_medium_reader_cleanup();
    reader.path = std::string(backupPath.substr(0, kMediumPathSize - 1));
    reader.volumeName.clear();
    if (area.size() < kFileReadAreaSize)
        return false;
    reader.packetPort = exec::CreateMsgPort();
    reader.packet = static_cast<dos::StandardPacket*>(dos::AllocDosObject(dos::DOS_STDPKT, nullptr));
    if (!reader.packetPort || !reader.packet) {
        file_medium_reader_cleanup();
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(area.data());
    UBYTE* aligned = area.data() + ((32 - address % 32) % 32);
    reader.buffers[0] = aligned;
    reader.buffers[1] = aligned + kFileReadBufferSize;
    reader.next = reader.current = 0;
    return true;
}

void file_medium_reader_cleanup()
{
    close_reader_file();
    reader.buffers[0] = reader.buffers[1] = nullptr;
    dos::FreeDosObject(dos::DOS_STDPKT, reader.packet);
    reader.packet = nullptr;
    exec::DeleteMsgPort(reader.packetPort);
    reader.packetPort = nullptr;
}

void file_medium_reader_reset() { drop_buffer(); }

void set_file_medium_identity_check(bool on) { reader.identity = on; }

void set_file_medium_status(bool on) { reader.status = on; }

void set_file_medium_read_calls(FileMediumReadCalls calls) { read_calls = std::move(calls); }

}  // namespace engine
