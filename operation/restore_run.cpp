/*
 * Drives one restore or compare from the directory read to the report, through a single state R
 * and its phase. start_restore sets up globals and begins; after that each served message goes to
 * RunMessages and then to advance, which alone moves the run on. The directory's Reader is stopped
 * before StartRestore creates the rings and starts Writer, Unpacker and Reader. Success and
 * failure both lead through Stopping to end_run, which puts the globals back and fills the report.
 * A start that returns false may still be stopping, so messages must be served until
 * restore_ended, and only then may the report be taken.
 */
#include "operation/restore_run.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/file_medium.h"
#include "engine/file_medium_header.h"
#include "engine/tape_reader.h"
#include "engine/reader.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "engine/unpacker.h"
#include "engine/writer.h"
#include "operation/buffer_budget.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "platform/exec/ports.h"
#include "selection/path_entries.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace operation {

namespace {

using core::TaskMessage;
using core::Worker;
using core::code_of;

// Far larger than the 10,240 bytes of a packed chunk: every buffer costs a
// hand-over between the processes, and the Reader reads the medium straight
// into them in pieces of this size.
constexpr ULONG kRingBufferSize = 65536;

// The phases normally follow in this order. A run over a directory read earlier goes from
// ReadingDirectory straight to Starting, and a run that wants only the directory or the tape index
// goes from ClosingDirectory to Stopping. Any failure leads to Stopping as well.
enum class Phase {
    Idle,
    ReadingDirectory,  // the Reader reads the backup's directory
    ClosingDirectory,  // the directory is read; the Reader is being stopped
    Starting,          // StartRestore
    Running,
    Stopping,          // the workers are being stopped; then the run is freed
    Ended,             // the report waits
};

// Everything one run owns. A process pointer is null until this run has started that worker, and
// the command senders skip null ones. The rings belong to the run and are deleted in end_run,
// after the workers have gone.
struct RestoreRunState {
    Phase phase = Phase::Idle;
    RestoreRunOptions options;
    RunMessages messages;
    RestoreReport report;
    // Used only when the options bring no job of their own. It goes when R is reset, so nothing
    // may point to it after the run.
    selection::BackupJob job;             // the header the directory read fills
    core::SettingsValues savedSettings;
    LONG savedMode = 0;                   // the device selection's operation mode before the run
    // True between set_run_state and end_run. It keeps end_run from writing savedSettings back
    // when the run failed before they were saved.
    bool stateSet = false;
    core::BufferRing* readerRing = nullptr;
    core::BufferRing* writerRing = nullptr;  // Unpacker to Writer
    exec::Process* reader = nullptr;
    exec::Process* unpacker = nullptr;
    exec::Process* writer = nullptr;
    bool passwordGiven = false;           // the password goes out once; a second question means it was wrong
    // Set just before the answer Second goes out and taken once by the file chooser.
    std::string nextSetFile;              // the file of the set the Reader is to open next
};

// The one run of the program. Workers' messages and the file chooser reach it without a parameter,
// which is why two runs cannot overlap.
RestoreRunState R;

// An entry given in the options takes the place of the engine's task; a null one means the real
// task.
exec::ProcessEntry entry_of(Worker worker, exec::ProcessEntry real)
{
    const exec::ProcessEntry given = R.options.entries[static_cast<std::size_t>(code_of(worker))];
    return given ? given : real;
}

// The part of an entry's name that names it at the destination: a path
// entry's last component, a volume's name without the colon. Empty when the
// name is no single safe component.
std::string destination_name(std::string_view entryName)
{
    // Trailing separators go first, so that a volume or a directory written with a slash still has
    // a last component. "Work:Texts/Old/" becomes "Work:Texts/Old" and then "Old"; "Work:" becomes
    // "Work".
    std::string_view name = entryName;
    while (!name.empty() && (name.back() == '/' || name.back() == ':'))
        name.remove_suffix(1);
    const std::size_t cut = name.find_last_of("/:");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    // The name comes from the backup and is appended to the destination path. A name that is
    // empty, a dot name or holds a NUL would lead somewhere other than a folder of its own there.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return {};
    return std::string(name);
}

// Makes the directory when it is not there. 0 when it was there, 1 when it
// was made, else the IoErr of the making.
LONG make_directory(const std::string& path)
{
    // The lock is only a test of existence and is given back at once.
    if (exec::BPTR lock = dos::Lock(path.c_str(), dos::SHARED_LOCK)) {
        dos::UnLock(lock);
        return 0;
    }
    exec::BPTR made = dos::CreateDir(path.c_str());
    if (!made) {
        const LONG error = dos::IoErr();
        // A failure that left no error code must not return 0, since the caller would take that
        // for a directory that was there.
        return error != 0 ? error : dos::ERROR_OBJECT_NOT_FOUND;
    }
    // CreateDir returns a lock on the new directory; kept, it would stop others from deleting or
    // renaming it.
    dos::UnLock(made);
    return 1;
}

// Clears the whole field before copying, so no rest of a longer earlier password stays behind a
// shorter one. At most one byte less than the field is copied, which leaves the terminator in
// place.
void put_password(const std::string& password)
{
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    std::memcpy(engine::BackupPassword, password.data(),
                std::min(password.size(), sizeof engine::BackupPassword - 1));
}

// The Writer's message carries running totals, so they replace the earlier counts and are not
// added to them. Two fields change their names on the way: equal becomes restoredOrEqual and
// notWritten becomes notWrittenOrMissing.
void take_counts(const TaskMessage& message, WriterCounts& counts)
{
    const engine::WriterProgress& progress = engine::writer_progress_of(message);
    counts.entries = progress.entries;
    counts.directories = progress.directories;
    counts.consumed = progress.consumed;
    counts.restoredOrEqual = progress.equal;
    counts.differentContents = progress.different;
    counts.unreadable = progress.unreadable;
    counts.notWrittenOrMissing = progress.notWritten;
    counts.newer = progress.newer;
    counts.differentHeaders = progress.headerDiffers;
    counts.linksFailed = progress.linksFailed;
}

// Gives every entry of the read-back backup its destination and selects all of it.
void assign_destinations()
{
    // Works entry by entry, and a failing one is noted in the report and passed over, so the rest
    // is still restored. An entry is selected only after its destination was accepted. The
    // Writer's run starts afterwards even if nothing could be assigned.
    const RestoreRunOptions& o = R.options;
    RestoreReport& report = R.report;
    core::IndexedList* list = selection::RestoreVolumeList;
    const ULONG count = list ? static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0)) : 0;
    // The images are counted beforehand because the destination under the empty name is valid only
    // when there is exactly one. With two images it would be unclear which one was to overwrite
    // the partition.
    ULONG images = 0;
    for (ULONG i = 0; i < count; ++i) {
        const selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        images += entry && entry->type == selection::kVolumeImage ? 1 : 0;
    }
    if (images > 1 && o.partitionDestinations.count(""))
        report.failures.push_back("the backup holds more than one image: name each one's destination");
    for (ULONG i = 0; i < count; ++i) {
        selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        if (!entry || !entry->root)
            continue;
        const char* entryName = entry->head.node.ln_Name ? entry->head.node.ln_Name : "";
        if (entry->type == selection::kVolumeImage) {
            // A partition is written only where the user pointed.
            auto chosen = o.partitionDestinations.find(entryName);
            // A destination given by name goes first; the unnamed one is the fallback for a single
            // image.
            if (chosen == o.partitionDestinations.end() && images == 1)
                chosen = o.partitionDestinations.find("");
            if (chosen == o.partitionDestinations.end()) {
                report.entries.push_back(std::string(entryName) + " (image: no destination partition)");
                continue;
            }
            LONG error = 0;
            // Checks that the image fits as well as setting the path. A refusal because of the
            // size is worded apart from other refusals.
            if (!selection::SetVolumeDestination(entry, chosen->second.c_str(), exec::FALSE, &error)) {
                report.entries.push_back(std::string(entryName) + " -> " + chosen->second + " (not usable)");
                report.failures.push_back("cannot use " + chosen->second + " for the image " + entryName +
                                          (error == selection::kDestinationWrongSize ? ": another geometry" : ""));
                continue;
            }
            selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
            report.entries.push_back(std::string(entryName) + " -> " + chosen->second);
            continue;
        }
        const std::string name = destination_name(entryName);
        if (name.empty()) {
            report.failures.push_back(std::string("the backup's entry \"") + entryName + "\" has no usable name");
            continue;
        }
        std::string path = o.destination;
        // A separator is added only where none stands: "Work:" and "Docs" give "Work:Docs",
        // "Work:Old" and "Docs" give "Work:Old/Docs". An empty destination leaves the bare name,
        // which is relative to the current directory.
        if (!path.empty() && path.back() != ':' && path.back() != '/')
            path += '/';
        path += name;
        bool made = false;
        // A compare must not change the destination, so it makes no directories.
        if (!o.compare) {
            const LONG result = make_directory(path);
            // Results 0 and 1 both mean that the directory is there; anything above is an error
            // code, which goes into the report with the path.
            if (result > 1) {
                report.destinations.push_back({entryName, path, result});
                continue;
            }
            made = result == 1;
        }
        LONG error = 0;
        if (!selection::SetVolumeDestination(entry, path.c_str(), exec::FALSE, &error)) {
            // A compare against a folder that is not there is a difference,
            // never a compare of nothing that found nothing different.
            report.entries.push_back(std::string(entryName) + " -> " + path + " (not there)");
            report.destinations.push_back({entryName, path, dos::ERROR_OBJECT_NOT_FOUND});
            continue;
        }
        // Records that this run made the directory, as opposed to having found it.
        entry->destinationMade = made;
        selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
        report.entries.push_back(std::string(entryName) + " -> " + path);
    }
}

// Walks the tree after the run and reports outcomes under paths that begin with the entry's
// destination name. Only the three outcome flags of a directory are kept, and only selected files
// are listed. A child directory without kDirMarked is left out with all that lies below it.
void collect_files(const selection::DirNode* dir, const std::string& path, RestoreReport& report)
{
    constexpr exec::UWORD kOutcome = selection::kDirLinkFailed | selection::kDirNotFound | selection::kDirDiffers;
    if (dir->flags & kOutcome)
        report.directories.push_back({path, static_cast<exec::UWORD>(dir->flags & kOutcome)});
    for (const selection::FileNode* file = dir->firstFile; file; file = file->next)
        if (file->status & selection::kFileSelected)
            report.files.push_back({path + "/" + (file->name ? file->name : ""), file->status});
    for (const selection::DirNode* child = dir->firstChild; child; child = child->nextSibling)
        if (child->flags & selection::kDirMarked)
            collect_files(child, path + "/" + (child->name ? child->name : ""), report);
}

// The entries the listing held as read, against the JobHeader's counts.
void count_listed(const selection::DirNode* dir, ULONG& files, ULONG& directories)
{
    // A root counts only when it stood below another (a directory of a
    // multi-directory assign): the header counts what is below the roots.
    if (dir->depth > 0)
        ++directories;
    for (const selection::FileNode* file = dir->firstFile; file; file = file->next)
        ++files;
    for (const selection::DirNode* child = dir->firstChild; child; child = child->nextSibling)
        count_listed(child, files, directories);
}

// Puts the header's own counts beside those of the trees, so that the report can show a listing
// that came out short. Without a job the header's figures keep their initial values.
void count_listing(RestoreReport& report)
{
    if (const selection::BackupJob* job = engine::CurrentBackupJob) {
        report.headerFiles = job->header.files;
        report.headerDirectories = job->header.directories;
    }
    core::IndexedList* list = selection::RestoreVolumeList;
    const ULONG count = list ? static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0)) : 0;
    for (ULONG i = 0; i < count; ++i)
        if (const selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
            entry && entry->root)
            count_listed(entry->root, report.listedFiles, report.listedDirectories);
}

// Entries without a destination took no part in the run and are left out. For an image in a
// compare the count kept in numSoftErrors is reported as its number of differing blocks.
void collect_all_files(RestoreReport& report)
{
    core::IndexedList* list = selection::RestoreVolumeList;
    const ULONG count = list ? static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0)) : 0;
    for (ULONG i = 0; i < count; ++i) {
        const selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        if (entry && entry->root && entry->destinationPath)
            collect_files(entry->root, destination_name(entry->head.node.ln_Name ? entry->head.node.ln_Name : ""),
                          report);
        if (entry && entry->type == selection::kVolumeImage && entry->destinationPath && R.options.compare)
            report.differingBlocks[entry->head.node.ln_Name ? entry->head.node.ln_Name : ""] = entry->numSoftErrors;
    }
}

// The file of the backup set beside the first (FILE, FILE.002, FILE.003 ...)
// whose data hold the stream position; empty when none does.
std::string set_file_holding(const std::string& first, std::uint64_t position)
{
    // Goes through the set in order. The first file may be absent, since the user may have only
    // later ones at hand, but the first gap after it ends the search. A file that is too short or
    // has no valid header is passed over and the search goes on.
    for (unsigned n = 1; n < 1000; ++n) {
        std::string path = first;
        if (n > 1) {
            // Three digits at least, as in ".002"; the largest, ".999", needs five bytes with its
            // terminator.
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%03u", n);
            path += suffix;
        }
        const exec::BPTR file = dos::Open(path.c_str(), dos::MODE_OLDFILE);
        if (!file) {
            if (n > 1)
                return {};
            continue;
        }
        exec::UBYTE bytes[engine::kFileMediumHeaderSize] = {};
        const LONG got = dos::Read(file, bytes, sizeof bytes);
        // Two seeks: the first goes to the end, the second reports the position reached, which is
        // the file's size.
        dos::Seek64(file, 0, dos::OFFSET_END);
        const std::int64_t size = dos::Seek64(file, 0, dos::OFFSET_CURRENT);
        dos::Close(file);
        engine::FileMediumHeader header;
        exec::BeReader reader(bytes);
        std::uint64_t start = 0;
        if (got != static_cast<LONG>(sizeof bytes) || size < got ||
            engine::DecodeFileMediumHeader(reader, &header) != engine::FileMediumHeaderError::None ||
            !core::BigSizeToUInt64(&header.firstPosition, &start))
            continue;
        // The header takes up part of the file, so the data are its size less the header. With a
        // start of 1000 and 500 data bytes the file holds positions 1000 to 1499; 1500 belongs to
        // the next. Testing position >= start first keeps the unsigned difference from wrapping,
        // and size < got above does the same for the size.
        if (position >= start && position - start < static_cast<std::uint64_t>(size) - sizeof bytes)
            return path;
    }
    return {};
}

// The answers the run gives itself before the script's table: another file
// of the set (the one that holds the position asked for) and the password.
std::optional<LONG> restore_answer(const SeenRequest& seen)
{
    const RestoreRunOptions& o = R.options;
    // The file has to be stored before the answer is returned, because the answer sends the Reader
    // on to ask the chooser for it. When no file of the set holds the position, the question goes
    // on to the script like any other.
    if (seen.code == code_of(core::TaskRequest::AnotherFileNeeded)) {
        std::uint64_t wanted = 0;
        core::BigSizeToUInt64(&seen.positionB, &wanted);
        if (std::string path = set_file_holding(o.backupFile, wanted); !path.empty()) {
            R.nextSetFile = std::move(path);
            return code_of(core::TaskAnswer::Second);
        }
    }
    // The script's own function is asked before the stored password, so it can deal with
    // PasswordNeeded itself.
    if (o.script.answer)
        if (const std::optional<LONG> chosen = o.script.answer(seen))
            return chosen;
    if (seen.code == code_of(core::TaskRequest::PasswordNeeded) && !o.password.empty()) {
        // A second question means that the password sent before did not fit. Sending it again
        // would go round for ever, so the run quits.
        if (R.passwordGiven)
            return code_of(core::TaskAnswer::Quit);
        R.passwordGiven = true;
        put_password(o.password);
        return code_of(core::TaskAnswer::Password);
    }
    return std::nullopt;
}

// The outside observer sees the message first, then the two notifications the report depends on
// are noted. catalogRead is also the sign by which advance leaves the directory read.
void observe(const TaskMessage& message)
{
    if (R.options.onNotification)
        R.options.onNotification(message);
    if (message.command == code_of(core::TaskNotification::WriterProgress))
        take_counts(message, R.report.counts);
    if (message.command == code_of(core::TaskNotification::CatalogRead))
        R.report.catalogRead = true;
}

// What the run sets before the Reader starts; put back by end_run.
void set_run_state()
{
    const RestoreRunOptions& o = R.options;
    // Saved before anything is changed, and marked as saved for end_run.
    R.savedSettings = core::Settings;
    R.savedMode = selection::DeviceSelection.operationMode;
    R.stateSet = true;
    if (!o.directoryRead) {
        core::FreeErrorRecords();
        engine::reset_restore_state();
    } else {
        // The directory read's Reader has checked the password and the stream's form: the run keeps them.
        engine::RestoreStatistics = {};
    }
    engine::ReaderState.compareAfterBackup = o.compareAfterBackup;
    engine::clear_restore_nodes();
    // With the windows' settings and no password in the options, the field is left alone, so a
    // password entered earlier still holds. In the other cases even an empty password is written,
    // which clears the field.
    if (!o.useSettings || !o.password.empty())
        put_password(o.password);
    engine::TapeIndexRebuild = o.tape && o.rebuildTapeIndex;
    // The kinds of medium exclude each other and are tested in this order: floppy, tape, block
    // device, and the backup file when none of these applies. The copied strings stop one byte
    // short of the cleared field, so they stay terminated.
    if (o.useSettings) {
        // The windows' settings, as the user set them.
    } else if (o.medium == 0) {
        core::Settings.medium = 0;  // the floppy drives of the settings; the caller has set them up
    } else if (o.tape) {
        // The SCSI unit of the settings; the caller has set it up.
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 0;
    } else if (!o.blockDevice.empty()) {
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 1;
        core::Settings.blockDevice.fill('\0');
        std::strncpy(core::Settings.blockDevice.data(), o.blockDevice.c_str(), core::Settings.blockDevice.size() - 1);
    } else {
        core::Settings.medium = 1;
        std::memset(core::Settings.backupPath.data(), 0, core::Settings.backupPath.size());
        std::strncpy(core::Settings.backupPath.data(), o.backupFile.c_str(), core::Settings.backupPath.size() - 1);
    }
    // A negative policy means that the one in the settings stays.
    if (o.policy >= 0 && !o.useSettings)
        core::Settings.restorePolicy = static_cast<exec::UBYTE>(o.policy);
    if (!o.useSettings)
        selection::DeviceSelection.operationMode = o.compare ? selection::kModeCompare : selection::kModeRestore;
    // From here on the directory read fills either the caller's job or the run's own.
    engine::CurrentBackupJob = o.job ? o.job : &R.job;
    // Gives each stored file name out once. With nothing stored it returns false and leaves the
    // path as it is.
    engine::set_medium_file_chooser([](std::string& path) {
        if (R.nextSetFile.empty())
            return false;
        path = std::move(R.nextSetFile);
        R.nextSetFile.clear();
        return true;
    });
    // Has to be done before any worker starts, since StartWorkerTask is given only the worker's
    // number.
    core::WorkerEntries[code_of(Worker::Reader)] = entry_of(Worker::Reader, engine::ReaderTask);
    core::WorkerEntries[code_of(Worker::Writer)] = entry_of(Worker::Writer, engine::WriterTask);
    core::WorkerEntries[code_of(Worker::Unpacker)] = entry_of(Worker::Unpacker, engine::UnpackerTask);
}

// After the last worker has ended: what became of the files, then the run state goes.
void end_run()
{
    RestoreReport& report = R.report;
    core::stop_clock(&engine::OperationTime);
    // The outcomes are collected from the trees before the run's state is taken down below.
    if (report.catalogRead)
        collect_all_files(report);
    // Puts each error record into words. A synchronisation record with a number, a second number
    // of 12 and the text "a" becomes "synchronisation error (found again, shift 12): a"; without a
    // number it reads "lost". Image blocks have their own wording and leave early.
    core::for_each_error_record([&](const core::ErrorRecord& record) {
        if (record.kind == core::ErrorKind::PartitionBlock) {
            report.failures.push_back("image record for block " + std::to_string(static_cast<ULONG>(record.number)) +
                                      " outside the partition of " + std::to_string(record.secondNumber) +
                                      " blocks or out of order, not written: " + (record.text ? record.text : ""));
            return;
        }
        std::string line = record.kind == core::ErrorKind::Xpk ? "unpacking error" : "synchronisation error";
        line += record.number ? " (found again" : " (lost";
        if (record.kind == core::ErrorKind::Synchronisation)
            line += ", shift " + std::to_string(record.secondNumber);
        line += ")";
        if (record.text && *record.text)
            line += std::string(": ") + record.text;
        if (record.secondText && *record.secondText)
            line += std::string(" / ") + record.secondText;
        report.failures.push_back(line);
    });

    // The engine's pointers are cleared before the rings they point to are deleted.
    engine::ReaderRing = engine::WriterRing = nullptr;
    // A windows' job stays for the run over its directory and the next one.
    engine::CurrentBackupJob = R.options.job;
    engine::clear_restore_nodes();
    // A directory read that succeeded keeps the password for its run.
    if (!(R.options.directoryOnly && report.catalogRead && R.messages.failures.empty() && !R.messages.unfinished)) {
        engine::wipe_restore_password();
        wipe_text(engine::BackupPassword, sizeof engine::BackupPassword);
    }
    // The options hold a copy of the password of their own, which goes in every case, even when
    // the engine's is kept for the next run.
    wipe_text(R.options.password.data(), R.options.password.size());
    R.options.password.clear();
    core::BufferRingDelete(R.writerRing);
    core::BufferRingDelete(R.readerRing);
    R.writerRing = R.readerRing = nullptr;
    R.reader = R.unpacker = R.writer = nullptr;
    if (R.stateSet) {
        engine::TapeIndexRebuild = false;
        engine::set_medium_file_chooser(nullptr);
        // Settings the windows own were never replaced and may have been changed by the user
        // meanwhile, so the saved copy is not written over them.
        if (!R.options.useSettings) {
            core::Settings = R.savedSettings;
            selection::DeviceSelection.operationMode = R.savedMode;
        }
        R.stateSet = false;
    }
    close_run(R.messages);
    report.finished = R.messages.finished;
    report.unfinished = R.messages.unfinished;
    report.requests = std::move(R.messages.requests);
    report.notifications = std::move(R.messages.notifications);
    for (std::string& failure : R.messages.failures)
        report.failures.push_back(std::move(failure));
    // Requests, notifications and failures have moved into the report, so the message state can be
    // emptied. Ended comes last: from then on no message is taken and the report may be fetched.
    R.messages = RunMessages{};
    R.phase = Phase::Ended;
}

// Only begins the stop. The pause goes out first so that the workers do no further work while they
// are asked to end one by one; end_run follows from advance when the last has gone.
void stop_workers()
{
    // A question still open gets no answer now: its worker is on its way out.
    R.messages.awaiting.clear();
    SendRestoreTaskCommand(code_of(core::TaskCommand::Pause));
    begin_stop(R.messages, {Worker::Reader, Worker::Unpacker, Worker::Writer});
    R.phase = Phase::Stopping;
}

// Acts on what the last message changed.
void advance()
{
    // The tests stand in the order of the phases and are not exclusive, so one call can go through
    // several of them. When the directory's Reader has ended and only the directory was wanted,
    // the same call passes ClosingDirectory and Stopping and ends the run.
    RunMessages& m = R.messages;
    const bool ended = m.finished || m.unfinished;
    if (R.phase == Phase::ReadingDirectory && ended) {
        AbortRestore();
    } else if (R.phase == Phase::ReadingDirectory && R.report.catalogRead) {
        // The directory is complete: the Reader that read it goes; the run
        // proper starts its own with the rings.
        begin_stop(m, {Worker::Reader});
        R.phase = Phase::ClosingDirectory;
    }
    if (R.phase == Phase::ClosingDirectory && !stopping(m)) {
        // The pointer must go, or later commands would be sent to a Reader that has ended.
        R.reader = nullptr;
        if (ended || !m.failures.empty() || R.options.rebuildTapeIndex || R.options.directoryOnly) {
            R.phase = Phase::Stopping;
        } else {
            // Counted before destinations are assigned, so the figures show the listing as it was
            // read.
            count_listing(R.report);
            assign_destinations();
            StartRestore(R.options.compare ? selection::kModeCompare : selection::kModeRestore);
        }
    }
    if (R.phase == Phase::Running && m.finished)
        FinishRestore();
    else if (R.phase == Phase::Running && m.unfinished)
        AbortRestore();
    // Also reached when no worker was ever started: there is nothing to wait for, and the run ends
    // at once.
    if (R.phase == Phase::Stopping && !stopping(m))
        end_run();
}

}  // namespace

LONG StartBackupScan(LONG mode)
{
    (void)mode;  // the backup of the settings' path; the other modes come with their windows
    // The rings stay null for the directory read; StartRestore creates them only for the run
    // proper.
    R.phase = Phase::ReadingDirectory;
    engine::ReaderRing = engine::WriterRing = nullptr;
    // A Reader already running is none of this run's, so none is started and the null pointer
    // leads to the failure below.
    if (!core::worker_is_running(code_of(Worker::Reader)))
        R.reader = core::StartWorkerTask(code_of(Worker::Reader));
    if (!R.reader) {
        R.messages.failures.push_back("the Reader did not start");
        AbortRestore();
        return 0;
    }
    if (SendScanStartCommand() == 1)
        return 1;
    R.messages.failures.push_back("no port for the start command");
    AbortRestore();
    return 0;
}

// Waits for the command to be taken. A 0 means that it could not be delivered.
LONG SendScanStartCommand()
{
    return send_command_and_wait(engine::WorkerCommandPort[code_of(Worker::Reader)],
                                 code_of(core::TaskCommand::ReadCatalog))
               ? 1
               : 0;
}

LONG StartRestore(LONG mode)
{
    if (!engine::CurrentBackupJob)
        return 0;
    RunMessages& m = R.messages;
    R.phase = Phase::Starting;
    selection::DeviceSelection.operationMode = mode;
    // Mode and totals have to be in place before the workers start, since they work from this
    // shared state.
    selection::RecountRestoreTree(engine::CurrentBackupJob);
    // A stream that is not packed needs no Unpacker; the Writer then reads straight from the
    // Reader's ring.
    engine::NoUnpackerStage = engine::CurrentBackupJob->header.packed != 1;

    const ULONG units = run_buffer_units();
    // The memory is the same either way. With 8 units an unpacked stream gets one ring of 32
    // buffers, a packed one two rings of 16, which is 2 MiB in both cases.
    if (engine::NoUnpackerStage) {
        R.readerRing = core::BufferRingCreate(kRingBufferSize, 4 * units);
    } else {
        R.writerRing = core::BufferRingCreate(kRingBufferSize, 2 * units);
        R.readerRing = core::BufferRingCreate(kRingBufferSize, 2 * units);
    }
    if (!R.readerRing || (!engine::NoUnpackerStage && !R.writerRing)) {
        m.failures.push_back("no ring");
        AbortRestore();
        return 0;
    }
    engine::ReaderRing = R.readerRing;
    // Without an Unpacker both engine pointers name the same ring while R.writerRing stays null,
    // so end_run does not delete it twice.
    engine::WriterRing = engine::NoUnpackerStage ? R.readerRing : R.writerRing;

    // A worker left from elsewhere would use the same ports and rings, so none is started beside
    // it and the run is given up.
    const bool leftOver = core::worker_is_running(code_of(Worker::Writer)) ||
                          core::worker_is_running(code_of(Worker::Unpacker)) ||
                          core::worker_is_running(code_of(Worker::Reader));
    if (!leftOver) {
        // Started from the end of the chain to its head, each only if the one before it came up.
        // The Reader, which brings the data, is never started without someone to take them.
        R.writer = core::StartWorkerTask(code_of(Worker::Writer));
        if (R.writer && !engine::NoUnpackerStage)
            R.unpacker = core::StartWorkerTask(code_of(Worker::Unpacker));
        if (R.writer && (R.unpacker || engine::NoUnpackerStage))
            R.reader = core::StartWorkerTask(code_of(Worker::Reader));
    }
    if (!R.writer || (!engine::NoUnpackerStage && !R.unpacker) || !R.reader) {
        m.failures.push_back("a worker did not start");
        AbortRestore();
        return 0;
    }
    R.phase = Phase::Running;
    if (SendRestoreStartCommand() == 1)
        return 1;
    m.failures.push_back("no port for the start command");
    AbortRestore();
    return 0;
}

// The clock starts before the first command so that the whole run is timed. The consumers get
// their start before the Reader begins to fill the rings, and a worker that was not started, such
// as the Unpacker for an unpacked stream, is skipped.
LONG SendRestoreStartCommand()
{
    engine::OperationTime = {};
    core::start_clock(&engine::OperationTime);
    const std::pair<Worker, exec::Process*> order[] = {
        {Worker::Writer, R.writer}, {Worker::Unpacker, R.unpacker}, {Worker::Reader, R.reader}};
    for (const auto& [worker, process] : order)
        if (process &&
            !send_command_and_wait(engine::WorkerCommandPort[code_of(worker)], code_of(core::TaskCommand::Start)))
            return 0;
    return 1;
}

// Sends a command to every worker of the run without waiting for it to be carried out. Replies are
// told apart later by the messages that RunMessages holds as sent.
void SendRestoreTaskCommand(LONG command)
{
    const std::pair<Worker, exec::Process*> order[] = {
        {Worker::Writer, R.writer}, {Worker::Unpacker, R.unpacker}, {Worker::Reader, R.reader}};
    for (const auto& [worker, process] : order) {
        if (!process)
            continue;
        // The Reader clears its port under its exit semaphore: held, the
        // port cannot go between the look and the put.
        const bool reader = worker == Worker::Reader;
        if (reader)
            exec::ObtainSemaphore(&engine::ReaderExitSemaphore);
        send_command(R.messages, engine::WorkerCommandPort[code_of(worker)], command);
        if (reader)
            exec::ReleaseSemaphore(&engine::ReaderExitSemaphore);
    }
}

// Acts only in Running, so a second call or one that comes too late does nothing.
void FinishRestore()
{
    if (R.phase != Phase::Running)
        return;
    stop_workers();
}

// May be called in any phase. Before the start and from Stopping on there is nothing left to
// abort; otherwise the report is still filled by way of end_run.
void AbortRestore()
{
    if (R.phase == Phase::Idle || R.phase == Phase::Stopping || R.phase == Phase::Ended)
        return;
    // The directory's Reader, the only worker, is being stopped already: no
    // pause may wait for the exit semaphore of a Reader on its way out.
    if (R.phase == Phase::ClosingDirectory) {
        R.phase = Phase::Stopping;
        return;
    }
    stop_workers();
}

// True means that the workers are under way. After false the reason is in the failures, and the
// run may need further serving before it has ended.
bool start_restore(const RestoreRunOptions& options)
{
    assert(restore_ended() && "a restore runs already");
    R = RestoreRunState{};
    R.options = options;
    R.messages.script.answers = options.script.answers;
    // The script's table and values are handed on, but its function is replaced by restore_answer,
    // which calls the original from R.options in its turn.
    R.messages.script.answer = restore_answer;
    R.messages.script.value = options.script.value;
    R.messages.observe = observe;
    R.phase = Phase::ReadingDirectory;
    // Ends at once, because no worker exists yet and nothing has been set that would need putting
    // back.
    if (!open_run(R.messages)) {
        end_run();
        return false;
    }
    set_run_state();
    // The directory and its destinations come from the earlier read, so no Reader is started for
    // it and assign_destinations is not called. The job has to come in through the options, since
    // R.job has just been reset.
    if (options.directoryRead) {
        R.report.catalogRead = true;  // read by the run before
        count_listing(R.report);
        return StartRestore(options.compare ? selection::kModeCompare : selection::kModeRestore) == 1;
    }
    return StartBackupScan(0) == 1;
}

// Compares addresses only and does not look into the message, so it can be asked about messages of
// any kind.
bool owns_restore_reply(const exec::Message* message)
{
    if (restore_ended() || !message)
        return false;
    auto* task = const_cast<TaskMessage*>(reinterpret_cast<const TaskMessage*>(message));
    return task == R.messages.stopMessage || R.messages.sent.contains(task);
}

// For a loop that takes the messages from the ports itself. False leaves the message with the
// caller: either no run is active or it is a reply to someone else's command. True means that it
// was taken, and the run may have ended in the same call.
bool serve_restore_message(exec::Message* message, bool request)
{
    if (restore_ended() || !message)
        return false;
    if (request) {
        take_request(R.messages, message);
    } else {
        if (message->mn_Node.ln_Type == exec::NT_REPLYMSG && !owns_restore_reply(message))
            return false;
        take_notification(R.messages, message);
    }
    advance();
    return true;
}

bool restore_reading_directory() { return R.phase == Phase::ReadingDirectory || R.phase == Phase::ClosingDirectory; }

// Turns false as soon as the workers have reported an end, before they are stopped.
bool restore_running() { return R.phase == Phase::Running && !R.messages.finished && !R.messages.unfinished; }

// Gives the first open question, or null. It points into R, whose requests move into the report at
// the end, so it is not to be kept while further messages are served.
const SeenRequest* awaited_restore_request()
{
    if (restore_ended() || R.messages.awaiting.empty())
        return nullptr;
    return &R.messages.requests[R.messages.awaiting.front()];
}

bool send_restore_answer(LONG answer, TaskArg value)
{
    return !restore_ended() && send_late_answer(R.messages, answer, value);
}

// Holds the failures only while the run lasts; end_run moves them into the report and leaves this
// list empty.
const std::vector<std::string>& restore_failures() { return R.messages.failures; }

// Takes what is waiting at both ports and returns without waiting for more. It alternates between
// them, one message each, so neither port holds up the other. The end is tested after each step
// because advance may have closed the run, and its ports must not be read after that.
void serve_restore()
{
    if (restore_ended())
        return;
    // The stop of a failed start may already be over.
    advance();
    for (;;) {
        bool took = false;
        if (restore_ended())
            return;
        if (exec::Message* request = exec::GetMsg(engine::RequestPort)) {
            took = true;
            take_request(R.messages, request);
            advance();
        }
        if (restore_ended())
            return;
        if (exec::Message* notification = exec::GetMsg(engine::NotificationPort)) {
            took = true;
            take_notification(R.messages, notification);
            advance();
        }
        if (!took)
            return;
    }
}

// Idle and Ended both count as ended, so this holds before the first run too. It is the condition
// for starting a run and for taking the report.
bool restore_ended() { return R.phase == Phase::Idle || R.phase == Phase::Ended; }

// Can be used once for each run: the report is moved out and R goes back to Idle, which also frees
// the job the run may have held.
RestoreReport take_restore_report()
{
    assert(restore_ended() && "the restore has not ended");
    RestoreReport report = std::move(R.report);
    R = RestoreRunState{};
    return report;
}

}  // namespace operation
