// brisolk-backup: a backup of host directories and files to a set of backup
// files, without windows: the run control driven by a blocking loop, with
// argument parsing and scripted answers, for benchmarks and checks from outside.
//
//   brisolk-backup --to FILE [--mode store|fast|medium|best] [--password-file F]
//                  [--encrypt] [--max-file-size BYTES] PATH...
//
// --mode picks the settings' compression mode (store: none); the password is
// the first line of F (at most 10 characters), never a command-line word.
// Whatever the backup leaves out or holds other than the disk did is said on
// stderr, with its host path and why. Exit status: 0 everything saved, 1
// saved with something left out or changed while it was read, 2 the backup
// failed or was refused.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "selection/scanner.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tools/command_line.h"
#include "tools/host_volumes.h"
#include "tools/messages.h"
#include "tools/serve_loop.h"

namespace {

namespace fs = std::filesystem;
using exec::LONG;
using exec::ULONG;

constexpr const char* kUsage =
    "usage: brisolk-backup --to FILE [--mode store|fast|medium|best] [--password-file F] [--encrypt]\n"
    "                      [--max-file-size BYTES] PATH...\n";

struct Arguments {
    std::string to;
    std::string mode = "store";
    std::string passwordFile;
    bool encrypt = false;
    unsigned long long maxFileSize = 0;
    std::vector<std::string> paths;
};

int refuse(const std::string& text) { return tools::refuse("brisolk-backup", text); }

// 0 when parsed, else the exit code.
int parse(int argc, char** argv, Arguments& args)
{
    tools::CommandLine line{argc, argv};
    std::string word;
    while (tools::next_word(line, word)) {
        std::string text;
        if (word == "--to") {
            if (!tools::next_word(line, args.to))
                return refuse("--to needs a file name");
        } else if (word == "--mode") {
            if (!tools::next_word(line, args.mode))
                return refuse("--mode needs store, fast, medium or best");
        } else if (word == "--password-file") {
            if (!tools::next_word(line, args.passwordFile))
                return refuse("--password-file needs a file");
        } else if (word == "--encrypt") {
            args.encrypt = true;
        } else if (word == "--max-file-size") {
            if (!tools::next_word(line, text))
                return refuse("--max-file-size needs a number of bytes");
            char* end = nullptr;
            args.maxFileSize = std::strtoull(text.c_str(), &end, 10);
            const bool number = !text.empty() && text[0] != '-' && end && !*end;
            if (number && args.maxFileSize > 0 && args.maxFileSize < engine::kFileMediumSmallestLimit)
                return refuse("--max-file-size " + text + " is too small: each file of the set holds its " +
                              std::to_string(engine::kFileMediumHeaderSize) +
                              "-byte header and at least one byte of the backup, so it needs " +
                              std::to_string(engine::kFileMediumSmallestLimit) + " bytes or more");
            if (!number || args.maxFileSize == 0 || args.maxFileSize > engine::kFileMediumSizeLimit)
                return refuse("--max-file-size must be a number of bytes from " +
                              std::to_string(engine::kFileMediumSmallestLimit) + " to " +
                              std::to_string(engine::kFileMediumSizeLimit));
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (word.size() > 1 && word[0] == '-') {
            return refuse("unknown option " + word + "\n" + kUsage);
        } else {
            args.paths.push_back(word);
        }
    }
    if (args.to.empty() || args.paths.empty())
        return refuse(std::string("a backup file and at least one path are needed\n") + kUsage);
    if (args.mode != "store" && args.mode != "fast" && args.mode != "medium" && args.mode != "best")
        return refuse("unknown mode " + args.mode);
    if (args.encrypt && args.passwordFile.empty())
        return refuse("--encrypt needs a password (--password-file)");
    return 0;
}

core::CompressionMode compression_of(const std::string& mode)
{
    if (mode == "fast")
        return core::CompressionMode::Fast;
    if (mode == "medium")
        return core::CompressionMode::Medium;
    if (mode == "best")
        return core::CompressionMode::Strong;
    return core::CompressionMode::None;
}

// Catalog messages the tool shows for what the Sender and the scanner leave out.
constexpr LONG kMsgDosError = 13;         // "DOS Error while reading directories. DOS Error message%s"
constexpr LONG kMsgCannotOpenFile = 264;  // "File '%s' could not be opened for reading. DOS Error message%s"

// "Work:dir" and "name" as AddPart joins them.
std::string joined(const std::string& path, const char* name)
{
    if (path.empty() || path.back() == ':' || path.back() == '/')
        return path + name;
    return path + "/" + name;
}

// A line for what the scan left out: the catalog's text, the host path and why.
std::string scan_report_line(const selection::ScanReport& report)
{
    using selection::ScanProblem;
    const std::string host = tools::host_path(report.path);
    const std::string fault = ": " + tools::fault_text(report.error);
    const exec::IPTR faultWord[] = {reinterpret_cast<exec::IPTR>(fault.c_str())};
    const exec::IPTR pathWord[] = {reinterpret_cast<exec::IPTR>(host.c_str())};
    // The scanner's own message for reading directories, with the DOS error.
    const std::string dosError = host + ": " + tools::catalog_line(kMsgDosError, faultWord);
    std::string note = tools::host_path_note(host);
    if (!note.empty())
        note += "; ";
    switch (report.problem) {
    case ScanProblem::NameTooLong:
        return dosError + " (the name has " + std::to_string(fs::path(host).filename().string().size()) +
               " bytes; a backup holds names of up to " + std::to_string(selection::kMaxFileNameLength) +
               ": left out)";
    case ScanProblem::NotAFile: {
        const std::string kind = tools::host_object_kind(host);
        return dosError + " (" + (kind.empty() ? "not a regular file" : kind + ", not a regular file") +
               ": left out)";
    }
    case ScanProblem::CannotLock:
        return tools::catalog_line(report.message, pathWord) + " (" + note + tools::fault_text(report.error) +
               ": left out with all it holds)";
    case ScanProblem::CannotExamine:
        if (report.message == kMsgDosError)
            return dosError + " (" + note + "left out with all it holds)";
        return tools::catalog_line(report.message, pathWord) + " (" + note + "left out with all it holds)";
    case ScanProblem::ReadFailed:
        return dosError + " (" + note + "what could be read of the directory is saved, the rest is left out)";
    case ScanProblem::LinkUnreadable:
        return dosError + " (the soft link's text could not be read: the link is saved without it)";
    case ScanProblem::OutOfMemory:
        return tools::catalog_line(report.message, {}) + " (the rest of " + host + " is left out)";
    }
    return dosError;
}

// Says what one source's scan left out; the count of lines said. A single
// file's source scans its directory: only what concerns the file is its.
int say_scan_reports(const std::string& dosPath, const std::string& onlyFile)
{
    int said = 0;
    const std::string file = onlyFile.empty() ? std::string{} : joined(dosPath, onlyFile.c_str());
    for (const selection::ScanReport& report : selection::Scanner.reports) {
        if (!file.empty() && report.path != file)
            continue;
        tools::say(scan_report_line(report));
        ++said;
    }
    return said;
}

// The files the Sender gave up without asking (gone or in use when it came
// to them), which no request named; the count said.
int say_unasked_losses(const selection::DirNode* dir, const std::string& path, const std::set<std::string>& named)
{
    int said = 0;
    for (const selection::FileNode* file = dir->firstFile; file; file = file->next) {
        if (!(file->status & selection::kFileSelected) || !(file->status & selection::kFileBackupError))
            continue;
        const std::string name = joined(path, file->name ? file->name : "");
        if (named.contains(name))
            continue;
        const std::string host = tools::host_path(name);
        std::error_code error;
        const LONG why =
            fs::exists(fs::symlink_status(host, error)) ? dos::ERROR_OBJECT_IN_USE : dos::ERROR_OBJECT_NOT_FOUND;
        const std::string fault = ": " + tools::fault_text(why);
        const exec::IPTR words[] = {reinterpret_cast<exec::IPTR>(host.c_str()),
                                    reinterpret_cast<exec::IPTR>(fault.c_str())};
        tools::say(tools::catalog_line(kMsgCannotOpenFile, words) + " (left out)");
        ++said;
    }
    for (const selection::DirNode* child = dir->firstChild; child; child = child->nextSibling)
        if (child->flags & selection::kDirMarked)
            said += say_unasked_losses(child, joined(path, child->name ? child->name : ""), named);
    return said;
}

}  // namespace

int main(int argc, char** argv)
{
    tools::set_run("brisolk-backup", tools::RunKind::Backup);
    Arguments args;
    if (const int code = parse(argc, argv, args); code != 0)
        return code;
    std::string password;
    if (!args.passwordFile.empty()) {
        std::string problem;
        password = tools::read_password_file(args.passwordFile, problem);
        if (!problem.empty())
            return refuse(problem);
    }

    // A mount list of our own: one volume for the backup file's directory and
    // one per source, rooted at the source's parent directory.
    std::error_code error;
    const fs::path target = fs::absolute(args.to, error);
    const fs::path targetDir = fs::weakly_canonical(target.parent_path(), error);
    if (error || !fs::is_directory(targetDir))
        return refuse("no directory for " + args.to);
    std::vector<tools::HostVolume> volumes = {{"Backup", targetDir.string()}};
    struct Source {
        std::string dosPath;
        std::string onlyFile;
    };
    std::vector<Source> sources;
    for (std::size_t i = 0; i < args.paths.size(); ++i) {
        const fs::path path = fs::canonical(args.paths[i], error);
        if (error)
            return refuse("cannot find " + args.paths[i]);
        const std::string kind = tools::host_object_kind(path.string());
        if (!kind.empty() && kind != "a directory")
            return refuse(path.string() + " is " + kind + ": only files and directories are backed up");
        const std::string volume = "Source" + std::to_string(i + 1);
        Source source;
        if (fs::is_directory(path) && path.has_parent_path() && path != path.root_path()) {
            volumes.push_back({volume, path.parent_path().string()});
            source.dosPath = volume + ":" + path.filename().string();
        } else if (fs::is_directory(path)) {
            volumes.push_back({volume, path.string()});
            source.dosPath = volume + ":";
        } else {
            volumes.push_back({volume, path.parent_path().string()});
            source.dosPath = volume + ":";
            source.onlyFile = path.filename().string();
        }
        sources.push_back(source);
    }
    if (const std::string problem = tools::mount_host_volumes(volumes); !problem.empty())
        return refuse(problem);

    core::IndexedList* list =
        core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
    if (!list)
        return refuse("out of memory");
    int leftOut = 0;  // lines said of what the backup lacks or holds other than the disk did
    for (const Source& source : sources) {
        const std::string problem = operation::add_selected_path(list, source.dosPath, source.onlyFile);
        leftOut += say_scan_reports(source.dosPath, source.onlyFile);
        if (!problem.empty()) {
            selection::FreeVolumeListIfAny(list);
            return refuse(tools::with_host_paths(problem));
        }
    }

    core::Settings.medium = 1;
    // 64 units: a ring of 256 buffers without a Packer. Whole-process runs
    // write faster with it than with the default level, as the ring rides
    // out the file system's pauses in taking the data.
    core::Settings.bufferLevel = 64;
    const std::string backupPath = "Backup:" + target.filename().string();
    if (backupPath.size() >= core::Settings.backupPath.size())
        return refuse("the backup file name is too long");
    tools::set_run("brisolk-backup", tools::RunKind::Backup, backupPath);
    core::Settings.backupPath.fill('\0');
    std::memcpy(core::Settings.backupPath.data(), backupPath.data(), backupPath.size());
    if (args.maxFileSize)
        engine::set_file_medium_size_limit(static_cast<exec::ULONG>(args.maxFileSize));

    selection::BackupJob job;
    operation::BackupRunOptions options;
    options.volumes = list;
    options.job = &job;
    options.compression = compression_of(args.mode);
    options.password = password;
    options.encrypt = args.encrypt;
    tools::wipe(password);
    // At the size limit the set goes on in FILE.002, FILE.003 ..., the names
    // a user would give in the requester, up to the 999 a restore looks for.
    constexpr unsigned kSetFilesMax = 999;
    unsigned nextFile = 1;
    engine::set_medium_file_chooser([&](std::string& path) {
        if (nextFile >= kSetFilesMax) {
            tools::say("a backup set holds at most " + std::to_string(kSetFilesMax) +
                       " files: give a larger --max-file-size");
            return false;
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03u", ++nextFile);
        path = backupPath + suffix;
        return true;
    });
    std::set<std::string> named;  // the files the Sender's requests named
    options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        using core::TaskAnswer;
        using core::TaskRequest;
        switch (static_cast<TaskRequest>(request.code)) {
        case TaskRequest::FileCannotBeOpened:
        case TaskRequest::FileReadError:
            // Noted and left out, as a user's Ignore would.
            tools::say_request(request, "left out");
            named.insert(request.text);
            ++leftOut;
            return core::code_of(TaskAnswer::Ignore);
        case TaskRequest::FileSizeMismatch:
            // It changed while it was read: the backup holds the bytes read.
            tools::say_request(request, "changed while it was read: the backup holds the bytes read");
            named.insert(request.text);
            ++leftOut;
            return core::code_of(TaskAnswer::Ignore);
        case TaskRequest::FileExists:
            // Overwritten, as tar does.
            tools::say_request(request, "overwritten");
            return core::code_of(TaskAnswer::First);
        case TaskRequest::FileSizeLimit:
            if (args.maxFileSize)
                tools::say(tools::host_path(request.text) + " has reached --max-file-size (" +
                           std::to_string(args.maxFileSize) + " bytes): the set goes on in the next file");
            else
                tools::say_request(request, "the set goes on in the next file");
            return core::code_of(TaskAnswer::Second);
        case TaskRequest::SenderGaveUp:
        case TaskRequest::PackerGaveUp:
        case TaskRequest::ReceiverGaveUp:
            tools::say_request(request, "result " + std::to_string(request.argument1) + "; the backup stops");
            return core::code_of(TaskAnswer::Quit);
        default:
            // Nothing else has an answer that lets the backup go on unattended.
            tools::say_request(request, "the backup stops");
            return core::code_of(TaskAnswer::Quit);
        }
    };
    const operation::BackupReport report = tools::run_backup_to_end(options);
    tools::wipe(options.password);
    engine::set_medium_file_chooser(nullptr);

    for (const std::string& failure : report.failures)
        tools::say(tools::with_host_paths(failure));
    if (!report.finished || !report.failures.empty()) {
        selection::FreeVolumeListIfAny(list);
        tools::say("the backup did not finish");
        return 2;
    }
    const ULONG entries = static_cast<ULONG>(std::max<LONG>(core::CountIndexedList(list), 0));
    for (ULONG i = 0; i < entries; ++i) {
        const selection::VolumeEntry* entry = selection::volume_entry_of(core::GetIndexedNode(list, i));
        if (entry && entry->root && entry->root->name)
            leftOut += say_unasked_losses(entry->root, entry->root->name, named);
    }
    selection::FreeVolumeListIfAny(list);

    std::uint64_t bytes = 0;
    core::BigSizeToUInt64(&job.header.streamLength, &bytes);
    std::uint64_t data = 0;
    core::BigSizeToUInt64(&job.header.dataBytes, &data);
    std::printf("volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, backup files %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes), job.header.mediaUsed);
    if (report.packed) {
        std::uint64_t packed = 0;
        core::BigSizeToUInt64(&report.packerOutput, &packed);
        std::printf("packed stream bytes %llu\n", static_cast<unsigned long long>(packed));
    }
    if (leftOut > 0) {
        tools::say("saved, with " + std::to_string(leftOut) + (leftOut == 1 ? " entry" : " entries") +
                   " left out or changed while read (see above)");
        return 1;
    }
    return 0;
}
