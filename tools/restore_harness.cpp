/*
 * Runs a restore or a compare without a user interface, by starting the workers and answering
 * their requests itself. The Reader first reads the catalog; prepare_entries then sets
 * destinations and selections in the global tree, and a second pass takes the data from the
 * Reader, through the Unpacker if the backup is packed, to the Writer. HarnessPorts serves the
 * messages of both phases, while callbacks set here fill the report. The run works through globals
 * of the engine, core and selection code, so two runs must not overlap, and the workers are
 * stopped before the rings and the job go away.
 */
#include "tools/restore_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/server.h"
#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "engine/file_medium_header.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "engine/run_state.h"
#include "engine/stream_record.h"
#include "engine/unpacker.h"
#include "engine/writer.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "platform/dos/names.h"
#include "selection/path_entries.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"

namespace tools {

namespace {

using core::TaskMessage;
using core::code_of;

// Far larger than the 10,240 bytes of a packed chunk: every buffer costs a
// hand-over between the processes, and the Reader reads the medium straight
// into them in pieces of this size.
constexpr ULONG kRingBufferSize = 65536;
constexpr std::size_t kPathSize = 401;  // a destination path with its terminator

// The part of an entry's name that names it at the destination: a path
// entry's last component, a volume's name without the colon. Empty when the
// name is no single safe component.
std::string destination_name(std::string_view entryName)
{
    std::string_view name = entryName;
    // Trailing separators go first, or the cut below would leave nothing: "Work:" gives "Work",
    // and "DH0:Docs/Letters/" gives "Letters".
    while (!name.empty() && (name.back() == '/' || name.back() == ':'))
        name.remove_suffix(1);
    const std::size_t cut = name.find_last_of("/:");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    // "." and ".." would name the destination itself or its parent instead of an entry inside it.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return {};
    return std::string(name);
}

// Makes the directory when it is not there; true when it is a directory now.
bool make_directory(const std::string& path)
{
    if (exec::BPTR lock = dos::Lock(path.c_str(), dos::SHARED_LOCK)) {
        dos::UnLock(lock);
        return true;
    }
    // CreateDir returns a lock on the new directory, which has to be released like the one from
    // Lock.
    exec::BPTR made = dos::CreateDir(path.c_str());
    if (!made)
        return false;
    dos::UnLock(made);
    return true;
}

// The whole buffer is cleared first, so that no tail of a longer earlier password remains. At most
// one byte less than the buffer is copied, which keeps the terminator; a longer password is cut.
void put_password(const std::string& password)
{
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    std::memcpy(engine::BackupPassword, password.data(),
                std::min(password.size(), sizeof engine::BackupPassword - 1));
}

// The counts replace the earlier ones and are not added to them, so the report ends with those of
// the last progress message.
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
void prepare_entries(const RestoreOptions& options, RestoreReport& report)
{
    // An entry that fails here is skipped and the others go on. These failures go into the report
    // and not into ports.failures, so they do not keep run_restore from starting the read pass.
    core::IndexedList* list = selection::RestoreVolumeList;
    const ULONG count = list ? static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0)) : 0;
    for (ULONG i = 0; i < count; ++i) {
        selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        if (!entry || !entry->root)
            continue;
        const char* entryName = entry->head.node.ln_Name ? entry->head.node.ln_Name : "";
        const std::string name = destination_name(entryName);
        if (name.empty()) {
            report.failures.push_back(std::string("the backup's entry \"") + entryName + "\" has no usable name");
            continue;
        }
        char path[kPathSize] = {};
        // A destination of more than 400 bytes is cut here, but it then fills the buffer, so
        // AddPart finds no room for the name and the entry is refused as too long.
        std::strncpy(path, options.destination.c_str(), sizeof path - 1);
        if (!dos::AddPart(path, name.c_str(), sizeof path)) {
            report.failures.push_back("the destination path for " + name + " is too long");
            continue;
        }
        if (!options.compare && !make_directory(path)) {
            report.failures.push_back(std::string("cannot make ") + path);
            continue;
        }
        LONG error = 0;
        // A compare lists an entry without a usable destination as "(not there)" and goes on; for
        // a restore it is a failure as well.
        if (!selection::SetVolumeDestination(entry, path, exec::FALSE, &error)) {
            report.entries.push_back(std::string(entryName) + " -> " + path + " (not there)");
            if (!options.compare)
                report.failures.push_back(std::string("cannot use ") + path + " as a destination");
            continue;
        }
        selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
        report.entries.push_back(std::string(entryName) + " -> " + path);
    }
}

// Lists the selected files of a directory before those of its children, in tree order. A child
// without kDirMarked is passed over with its whole subtree, so a selected file below it would not
// be listed.
void collect_files(const selection::DirNode* dir, const std::string& path, std::vector<RestoredFile>& out)
{
    for (const selection::FileNode* file = dir->firstFile; file; file = file->next)
        if (file->status & selection::kFileSelected)
            out.push_back({path + "/" + (file->name ? file->name : ""), file->status});
    for (const selection::DirNode* child = dir->firstChild; child; child = child->nextSibling)
        if (child->flags & selection::kDirMarked)
            collect_files(child, path + "/" + (child->name ? child->name : ""), out);
}

void collect_all_files(RestoreReport& report)
{
    core::IndexedList* list = selection::RestoreVolumeList;
    const ULONG count = list ? static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0)) : 0;
    for (ULONG i = 0; i < count; ++i) {
        const selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        // The path starts with the same name that prepare_entries gave the entry at the
        // destination.
        if (entry && entry->root && entry->destinationPath)
            collect_files(entry->root, destination_name(entry->head.node.ln_Name ? entry->head.node.ln_Name : ""), report.files);
    }
}

// The file of the backup set beside the first (FILE, FILE.002, FILE.003 ...)
// whose data hold the stream position; empty when none does.
std::string set_file_holding(const std::string& first, std::uint64_t position)
{
    // A first file that cannot be opened does not end the search, but the first gap after it does:
    // without FILE.003, FILE.004 is not tried. The limit keeps the suffix at three digits.
    for (unsigned n = 1; n < 1000; ++n) {
        std::string path = first;
        if (n > 1) {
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
        dos::Seek64(file, 0, dos::OFFSET_END);
        // Seek returns the position before the move, so this second call, which moves nothing, is
        // the one that gives the size.
        const std::int64_t size = dos::Seek64(file, 0, dos::OFFSET_CURRENT);
        dos::Close(file);
        engine::FileMediumHeader header;
        exec::BeReader reader(bytes);
        std::uint64_t start = 0;
        // A file with a short or unreadable header is skipped and the search goes on. The size
        // test also catches a negative size and keeps the subtraction below from wrapping.
        if (got != static_cast<LONG>(sizeof bytes) || size < got ||
            engine::DecodeFileMediumHeader(reader, &header) != engine::FileMediumHeaderError::None ||
            !core::BigSizeToUInt64(&header.firstPosition, &start))
            continue;
        // The header does not count as data. A file that starts at 1000 and has 500 bytes after
        // its header holds positions 1000 to 1499; 1500 belongs to another file.
        if (position >= start && position - start < static_cast<std::uint64_t>(size) - sizeof bytes)
            return path;
    }
    return {};
}

}  // namespace

RestoreReport run_restore(const RestoreOptions& options)
{
    RestoreReport report;
    // The password goes out once; a second question means it was wrong.
    bool passwordGiven = false;
    // Carries the path from the answer callback, which finds the file, to the chooser, which hands
    // it out once.
    std::string nextSetFile;
    engine::set_medium_file_chooser([&](std::string& path) {
        if (nextSetFile.empty())
            return false;
        path = std::move(nextSetFile);
        // A moved-from string may hold anything, so it is cleared to make the next call return
        // false.
        nextSetFile.clear();
        return true;
    });
    RunScript script = options.script;
    // Replaces the caller's answer function in the copy and asks the original from inside. The
    // search for a set file comes first, then the caller's answer, then the password; a request
    // that none of them settles gets no answer from here.
    script.answer = [&](const SeenRequest& seen) -> std::optional<LONG> {
        // Another file of the set: the one that holds the position asked for.
        if (seen.code == 81) {
            std::uint64_t wanted = 0;
            core::BigSizeToUInt64(&seen.positionB, &wanted);
            if (std::string path = set_file_holding(options.backupFile, wanted); !path.empty()) {
                nextSetFile = std::move(path);
                return code_of(core::TaskAnswer::Second);
            }
        }
        if (options.script.answer)
            if (const std::optional<LONG> chosen = options.script.answer(seen))
                return chosen;
        if (seen.code == code_of(core::TaskRequest::PasswordNeeded) && !options.password.empty()) {
            if (passwordGiven)
                return code_of(core::TaskAnswer::Quit);
            passwordGiven = true;
            put_password(options.password);
            return code_of(core::TaskAnswer::Password);
        }
        return std::nullopt;
    };
    HarnessPorts ports(script);
    ports.observe = [&](const TaskMessage& message) {
        if (options.onNotification)
            options.onNotification(message);
        if (message.command == code_of(core::TaskNotification::WriterProgress))
            take_counts(message, report.counts);
        // This flag is what ends the first serve_until below.
        if (message.command == code_of(core::TaskNotification::CatalogRead))
            report.catalogRead = true;
    };

    core::BufferRing* readerRing = nullptr;
    core::BufferRing* writerRing = nullptr;
    const ULONG buffers = std::max<ULONG>(options.ringBuffers, 4);
    if (ports.open() && !(readerRing = core::BufferRingCreate(kRingBufferSize, buffers)))
        ports.failures.push_back("no ring");

    selection::BackupJob job;
    // Settings and the operation mode are globals that the run overwrites; both are put back
    // before the return.
    const core::SettingsValues savedSettings = core::Settings;
    const LONG savedMode = selection::DeviceSelection.operationMode;
    bool readerUp = false, writerUp = false, unpackerUp = false;
    if (ports.failures.empty()) {
        // Records left from an earlier run would otherwise be listed as failures of this one at
        // the end.
        core::FreeErrorRecords();
        engine::reset_restore_state();
        engine::clear_restore_nodes();
        put_password(options.password);
        core::Settings.medium = 1;
        std::memset(core::Settings.backupPath.data(), 0, core::Settings.backupPath.size());
        std::strncpy(core::Settings.backupPath.data(), options.backupFile.c_str(), core::Settings.backupPath.size() - 1);
        if (options.policy >= 0)
            core::Settings.restorePolicy = static_cast<exec::UBYTE>(options.policy);
        selection::DeviceSelection.operationMode = options.compare ? selection::kModeCompare : selection::kModeRestore;
        engine::CurrentBackupJob = &job;
        engine::ReaderRing = readerRing;
        // One ring serves both ends until the catalog shows whether the backup is packed.
        engine::WriterRing = readerRing;
        // StartWorkerTask gets just a worker's code, so the table has to be filled before the
        // first start.
        core::WorkerEntries[code_of(core::Worker::Reader)] = engine::ReaderTask;
        core::WorkerEntries[code_of(core::Worker::Writer)] = engine::WriterTask;
        core::WorkerEntries[code_of(core::Worker::Unpacker)] = engine::UnpackerTask;
        readerUp = core::StartWorkerTask(code_of(core::Worker::Reader)) != nullptr;
        if (!readerUp)
            ports.failures.push_back("the Reader did not start");
    }

    if (readerUp) {
        send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Reader)], code_of(core::TaskCommand::ReadCatalog));
        ports.serve_until([&] { return report.catalogRead; });
    }
    // The wait can also end because the run ended, so both conditions are checked before the
    // second pass.
    if (report.catalogRead && !ports.ended()) {
        prepare_entries(options, report);
        if (options.beforePass)
            if (std::string problem = options.beforePass(); !problem.empty())
                ports.failures.push_back(problem);
        // The totals are counted after beforePass, which may have changed the selection.
        selection::RecountRestoreTree(&job);
        engine::NoUnpackerStage = job.header.packed != 1;
        if (!engine::NoUnpackerStage) {
            // A packed backup needs a second ring: the Reader's carries packed data to the
            // Unpacker, and this one carries the unpacked data to the Writer.
            writerRing = core::BufferRingCreate(kRingBufferSize, buffers);
            if (!writerRing)
                ports.failures.push_back("no ring");
            engine::WriterRing = writerRing;
        }
        if (ports.failures.empty()) {
            writerUp = core::StartWorkerTask(code_of(core::Worker::Writer)) != nullptr;
            unpackerUp = writerUp && !engine::NoUnpackerStage &&
                         core::StartWorkerTask(code_of(core::Worker::Unpacker)) != nullptr;
            if (!writerUp || (!engine::NoUnpackerStage && !unpackerUp))
                ports.failures.push_back("a worker did not start");
        }
        if (ports.failures.empty()) {
            // The consumers take their jobs first, so that no end of data
            // reaches an idle worker.
            send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Writer)], code_of(core::TaskCommand::Start));
            if (unpackerUp)
                send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Unpacker)],
                              code_of(core::TaskCommand::Start));
            send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Reader)], code_of(core::TaskCommand::Start));
            // The condition is never true, so this wait lasts until the ports themselves end it.
            ports.serve_until([] { return false; });
        }
    }
    // The workers use the rings and the local job through globals, so they have to stop before the
    // cleanup below.
    if (readerUp || writerUp || unpackerUp)
        ports.stop_workers({core::Worker::Reader, core::Worker::Unpacker, core::Worker::Writer});

    // The file list is taken after the pass, so that it holds the final status bits, and before
    // clear_restore_nodes below clears the tree it is read from.
    if (report.catalogRead)
        collect_all_files(report);
    // A synchronisation record with number 3, secondNumber 12 and the texts "a" and "b" becomes
    // "synchronisation error (found again, shift 12): a / b"; with number 0 it says "lost"
    // instead.
    core::for_each_error_record([&](const core::ErrorRecord& record) {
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

    engine::ReaderRing = engine::WriterRing = nullptr;
    engine::CurrentBackupJob = nullptr;
    engine::clear_restore_nodes();
    engine::wipe_restore_password();
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    // For an unpacked backup writerRing stayed null and only the engine's pointer was shared, so
    // the Reader's ring is not deleted twice.
    core::BufferRingDelete(writerRing);
    core::BufferRingDelete(readerRing);
    // The chooser refers to local variables of this function and must not outlive it.
    engine::set_medium_file_chooser(nullptr);
    core::Settings = savedSettings;
    selection::DeviceSelection.operationMode = savedMode;
    report.finished = ports.finished;
    report.unfinished = ports.unfinished;
    report.requests = std::move(ports.requests);
    report.notifications = std::move(ports.notifications);
    for (std::string& failure : ports.failures)
        report.failures.push_back(std::move(failure));
    return report;
}

}  // namespace tools
