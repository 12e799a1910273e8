// brisolk-restore: a restore or a compare from a set of backup files, without
// windows: the run control driven by a blocking loop, with argument parsing
// and scripted answers, for checks from outside.
//
//   brisolk-restore (--from FILE | --device-images DIR | --floppy-images DIR) (--to DIR | --compare DIR) [--policy 0-5]
//                   [--password-file F] [--partition-to [NAME=]PATH --geometry G]...
//   brisolk-restore --tape UNIT [--set N] [--catalog DIR] (--to DIR | --compare DIR) ...
//
// --device-images reads a set of removable media, the image files
// DIR/medium-001.img ... that brisolk-backup --device-images wrote.
// --floppy-images reads a floppy disk set of image files, DIR/disk-001.adf
// ...: each is put in DF0: when the Reader asks for it, and a disk whose
// image is missing is skipped (what it held is lost, the rest is restored).
// --partition-to gives the partition an image entry NAME is restored onto
// (or compared with): an image file whose --geometry must give the image's
// block size and count; without NAME= it is the destination of the
// backup's one image. An image without one is left out.
// From tape, set N (from 1) of the tape in the drive is read, its last set
// without --set; UNIT is tools/tape_unit.h's.
//
// Each entry of the backup goes to DIR/NAME (a path entry's last component, a
// volume's name without the colon). Exit status: 0 all restored or all equal,
// 1 something differed, was not restored, was missing from the compared
// folder or from the backup's own listing, or changed while it was backed
// up; 2 the run failed (a full disk or a read-only destination among them).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "platform/dos/errors.h"
#include "selection/tree_nodes.h"
#include "operation/restore_run.h"
#include "platform/devices/builtin_devices.h"
#include "tools/command_line.h"
#include "tools/floppy_images.h"
#include "tools/host_volumes.h"
#include "tools/messages.h"
#include "tools/partition_args.h"
#include "tools/serve_loop.h"
#include "tools/tape_unit.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;
using core::TaskRequest;

constexpr const char* kUsage =
    "usage: brisolk-restore (--from FILE | --device-images DIR | --floppy-images DIR) (--to DIR | --compare DIR)\n"
    "                       [--policy 0-5]\n"
    "                       [--password-file F]\n"
    "                       [--partition-to [NAME=]PATH --geometry SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL]...\n"
    "       brisolk-restore --tape UNIT [--set N] [--catalog DIR] (--to DIR | --compare DIR) [--policy 0-5]\n"
    "                       [--password-file F]\n"
    "  policies: 0 ask (answered: keep), 1 keep existing, 2 replace, 3 replace older,\n"
    "            4 rename existing to .orig, 5 restore as .rest\n";

struct PartitionTarget {
    std::string entry;  // the image entry's name; "" the backup's one image
    std::string path;
    tools::Geometry geometry;
    bool hasGeometry = false;
};

struct Arguments {
    std::string from;
    std::string deviceImages;
    std::string floppyImages;
    std::vector<PartitionTarget> partitions;
    std::string to;
    bool compare = false;
    int policy = -1;
    std::string passwordFile;
    tools::TapeUnit tape;
    unsigned long set = 0;
};

int refuse(const std::string& text) { return tools::refuse("brisolk-restore", text); }

// The host path of a DOS path on the Target volume; other texts stay as they are.
std::string host_path(const fs::path& target, std::string_view dosPath)
{
    constexpr std::string_view kVolume = "Target:";
    if (dosPath.substr(0, kVolume.size()) != kVolume)
        return std::string(dosPath);
    const std::string_view rest = dosPath.substr(kVolume.size());
    return rest.empty() ? target.string() : (target / std::string(rest)).string();
}

// What a write error that ends the run says: a full disk and a read-only
// destination stop the run, since every later write would fail the same way.
const char* stopping_reason(exec::LONG error)
{
    switch (error) {
    case dos::ERROR_DISK_FULL:
        return "no space left on the device";
    case dos::ERROR_DISK_WRITE_PROTECTED:
        return "read-only: the file system is mounted read-only";
    case dos::ERROR_WRITE_PROTECTED:
    case dos::ERROR_READ_PROTECTED:
        return "read-only: no permission to write there";
    default:
        return nullptr;
    }
}

// 0 when parsed, else the exit code.
int parse(int argc, char** argv, Arguments& args)
{
    bool haveTarget = false;
    tools::CommandLine line{argc, argv};
    std::string word;
    while (tools::next_word(line, word)) {
        std::string text;
        if (word == "--from") {
            if (!tools::next_word(line, args.from))
                return refuse("--from needs the first file of the backup");
        } else if (word == "--to" || word == "--compare") {
            if (haveTarget)
                return refuse("give one of --to and --compare");
            if (!tools::next_word(line, args.to))
                return refuse(word + " needs a directory");
            args.compare = word == "--compare";
            haveTarget = true;
        } else if (word == "--tape") {
            if (!tools::next_word(line, args.tape.name))
                return refuse("--tape needs a unit");
        } else if (word == "--set") {
            char* end = nullptr;
            if (!tools::next_word(line, text) || (args.set = std::strtoul(text.c_str(), &end, 10)) == 0 || !end ||
                *end)
                return refuse("--set needs a set number from 1");
        } else if (word == "--catalog") {
            if (!tools::next_word(line, args.tape.catalog))
                return refuse("--catalog needs a directory");
        } else if (word == "--policy") {
            if (!tools::next_word(line, text) || text.size() != 1 || text[0] < '0' || text[0] > '5')
                return refuse("--policy needs a number from 0 to 5");
            args.policy = text[0] - '0';
        } else if (word == "--password-file") {
            if (!tools::next_word(line, args.passwordFile))
                return refuse("--password-file needs a file");
        } else if (word == "--floppy-images") {
            if (!tools::next_word(line, args.floppyImages))
                return refuse("--floppy-images needs a directory");
        } else if (word == "--device-images") {
            if (!tools::next_word(line, args.deviceImages))
                return refuse("--device-images needs a directory");
        } else if (word == "--partition-to") {
            PartitionTarget target;
            if (!tools::next_word(line, text))
                return refuse("--partition-to needs [NAME=]PATH");
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos && text.find('/') > equals) {
                target.entry = text.substr(0, equals);
                target.path = text.substr(equals + 1);
            } else {
                target.path = text;
            }
            args.partitions.push_back(target);
        } else if (word == "--geometry") {
            if (args.partitions.empty() || !tools::next_word(line, text))
                return refuse("--geometry follows a --partition-to and needs its five numbers");
            if (const std::string problem = tools::parse_geometry(text, args.partitions.back().geometry);
                !problem.empty())
                return refuse(problem);
            args.partitions.back().hasGeometry = true;
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            return refuse("unknown argument " + word + "\n" + kUsage);
        }
    }
    const int sources =
        !args.from.empty() + !args.deviceImages.empty() + !args.tape.name.empty() + !args.floppyImages.empty();
    if (sources != 1 || !haveTarget)
        return refuse(std::string("one of --from, --device-images, --floppy-images and --tape, and a directory, are "
                                  "needed\n") +
                      kUsage);
    if (args.tape.name.empty() && (args.set || !args.tape.catalog.empty()))
        return refuse("--set and --catalog go with --tape");
    for (const PartitionTarget& target : args.partitions)
        if (!target.hasGeometry)
            return refuse("--partition-to " + target.path + " needs its --geometry");
    return 0;
}

std::string status_text(exec::UWORD status, bool compare)
{
    using namespace selection;
    std::string out;
    const auto add = [&](exec::UWORD bit, const char* text) {
        if (status & bit)
            out += (out.empty() ? "" : ", ") + std::string(text);
    };
    add(kFileUnreadable, "unreadable or incomplete in the backup");
    if (status & kFileBackupError)
        add(kFileBackupError, (status & (kFileRestored | kFileCompared))
                                  ? (compare ? "changed while it was backed up: compared as the backup holds it"
                                             : "changed while it was backed up: restored as the backup holds it")
                                  : "could not be read by the backup: not in it");
    add(kFileNotFound, "missing on the volume");
    add(kFileContentsDiffer, "different contents");
    add(kFileHeaderDiffers, "different protection or comment");
    add(kFileOlderInBackup, "newer on the volume");
    add(kFileNotWritten, "not written");
    add(kFileRenamed, "restored under another name");
    if (out.empty())
        out = compare ? ((status & kFileCompared) ? "equal" : "not compared")
                      : ((status & kFileRestored) ? "restored" : "not restored");
    return out;
}

bool file_is_fine(exec::UWORD status, bool compare)
{
    using namespace selection;
    constexpr exec::UWORD bad = kFileUnreadable | kFileNotFound | kFileContentsDiffer | kFileHeaderDiffers |
                                kFileOlderInBackup | kFileNotWritten | kFileBackupError;
    if (status & bad)
        return false;
    return compare ? (status & kFileCompared) != 0 : (status & (kFileRestored | kFileRenamed)) != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const int code = parse(argc, argv, args); code != 0)
        return code;
    std::string password;
    if (!args.passwordFile.empty()) {
        std::string problem;
        password = tools::read_password_file(args.passwordFile, problem);
        if (!problem.empty())
            return refuse("cannot read a password of 1 to 10 characters from " + args.passwordFile);
    }

    std::error_code error;
    const bool fromTape = !args.tape.name.empty();
    fs::path from;
    std::vector<tools::HostVolume> volumes;
    if (!args.from.empty()) {
        from = fs::absolute(args.from, error);
        if (error)
            return refuse("cannot find the backup file " + args.from);
        // A directory, FIFO or device in its place is not a missing file.
        if (const std::string kind = tools::host_object_kind(from.string()); kind == "not there")
            return refuse("cannot find the backup file " + from.string());
        else if (!kind.empty())
            return refuse(from.string() + " is " + kind + ", not a backup file");
        volumes.push_back({"Backup", fs::canonical(from.parent_path(), error).string()});
    } else if (fromTape && !args.tape.catalog.empty()) {
        const fs::path catalog = fs::canonical(args.tape.catalog, error);
        if (error || !fs::is_directory(catalog))
            return refuse("no directory " + args.tape.catalog);
        volumes.push_back({"Catalog", catalog.string()});
    }
    if (!args.compare)
        fs::create_directories(args.to, error);
    const fs::path target = fs::canonical(args.to, error);
    if (error || !fs::is_directory(target))
        return refuse("no directory " + args.to);
    volumes.push_back({"Target", target.string()});

    // The partitions the user pointed at, and the drive of the media.
    std::string moreLines;
    operation::RestoreRunOptions options;
    for (std::size_t i = 0; i < args.partitions.size(); ++i) {
        const std::string device = "DEST" + std::to_string(i + 1);
        std::string problem;
        moreLines += tools::image_partition_line(device, args.partitions[i].path, args.partitions[i].geometry, &problem);
        if (!problem.empty())
            return refuse(problem);
        if (options.partitionDestinations.count(args.partitions[i].entry))
            return refuse("two destinations for the image " + args.partitions[i].entry);
        options.partitionDestinations[args.partitions[i].entry] = device;
    }
    tools::MediaDrive drive;
    if (!args.deviceImages.empty()) {
        drive.dir = fs::absolute(args.deviceImages, error).string();
        const fs::path first = fs::path(drive.dir) / "medium-001.img";
        if (!fs::is_regular_file(first, error))
            return refuse("no medium-001.img in " + args.deviceImages);
        drive.mediumSize = fs::file_size(first, error);
        moreLines += tools::media_drive_line(drive);
        options.blockDevice = "MEDIUM";
    }
    const bool floppy = !args.floppyImages.empty();
    tools::FloppyImages floppyImages;
    if (floppy) {
        floppyImages.dir = fs::canonical(args.floppyImages, error).string();
        if (error || !fs::is_directory(floppyImages.dir))
            return refuse("no directory " + args.floppyImages);
        if (!fs::exists(tools::floppy_image_path(floppyImages, 1)))
            return refuse("no disk-001.adf in " + args.floppyImages);
        moreLines += tools::floppy_drive_mount_line();
        options.medium = 0;
    }
    if (const std::string problem = tools::mount_host_volumes(volumes, moreLines); !problem.empty())
        return refuse(problem);
    devices::register_builtin_devices();
    if (!drive.dir.empty())
        tools::attach_media_drive(drive);
    if (floppy) {
        tools::use_floppy_drive();
        tools::insert_floppy_image(floppyImages, 1, false);
    }

    auto tapeAnswers = std::make_shared<operation::TapeRunAnswers>();
    if (fromTape) {
        tapeAnswers->writing = false;
        tapeAnswers->read.set = static_cast<exec::ULONG>(args.set);
        if (const std::string problem =
                tools::open_tape_unit(args.tape, args.tape.catalog.empty() ? "" : "Catalog", tapeAnswers.get());
            !problem.empty())
            return refuse(problem);
        options.tape = true;
        options.script.value = [tapeAnswers](const operation::SeenRequest& seen) { return tapeAnswers->value(seen); };
    } else if (!args.from.empty()) {
        options.backupFile = "Backup:" + from.filename().string();
    }
    options.destination = "Target:";
    options.compare = args.compare;
    options.policy = args.policy;
    options.password = password;
    auto& answers = options.script.answers;
    answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);  // go on
    const auto set_answer = [&](TaskRequest request, TaskAnswer given) { answers[code_of(request)] = code_of(given); };
    set_answer(TaskRequest::RestoreFileExists, TaskAnswer::SkipFile);  // the file exists (ask): keep it
    set_answer(TaskRequest::FileIncomplete, TaskAnswer::Overwrite);    // changed while backed up: the bytes the backup holds, noted
    set_answer(TaskRequest::RestoreCreateFileError, TaskAnswer::SkipFile);  // cannot create: left out and counted
    // Cannot make a directory: it and what it holds left out, counted.
    set_answer(TaskRequest::RestoreCreateDirectoryError, TaskAnswer::SkipFile);
    set_answer(TaskRequest::ReaderGaveUp, TaskAnswer::First);
    set_answer(TaskRequest::WriterGaveUp, TaskAnswer::First);
    set_answer(TaskRequest::RestoreProtectionError, TaskAnswer::First);  // metadata could not be set: noted
    set_answer(TaskRequest::UnpackerError, TaskAnswer::First);
    set_answer(TaskRequest::UnpackerGaveUp, TaskAnswer::First);
    set_answer(TaskRequest::UnpackerInternalError, TaskAnswer::First);
    set_answer(TaskRequest::StructureInvalid, TaskAnswer::First);
    // A partition is overwritten only where --partition-to pointed; one that
    // cannot be read or written is noted, and the image marked.
    set_answer(TaskRequest::OverwritePartition, TaskAnswer::First);
    set_answer(TaskRequest::PartitionNotFound, TaskAnswer::Cancel);
    set_answer(TaskRequest::DeviceReadError, TaskAnswer::Ignore);
    set_answer(TaskRequest::DeviceWriteError, TaskAnswer::Ignore);
    tools::set_run("brisolk-restore", args.compare ? tools::RunKind::Compare : tools::RunKind::Restore,
                   options.backupFile);
    // The first write error that stops the run, and where.
    std::string stopReason, stopPath;
    // Every question is said with its text and host paths, and what the tool
    // answered; the cancel question only follows a Cancel of the tool's own.
    options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        if (!drive.dir.empty())
            if (const std::optional<exec::LONG> inserted = tools::answer_media_request(drive, request))
                return inserted;
        if (floppy) {
            // The disk the Reader wants: argument 1 of InsertDisk and ReinsertDisk, 3 of WrongDiskOfSet.
            unsigned long disk = 0;
            if (request.code == code_of(TaskRequest::InsertDisk) || request.code == code_of(TaskRequest::ReinsertDisk))
                disk = static_cast<unsigned long>(request.argument1);
            if (request.code == code_of(TaskRequest::WrongDiskOfSet))
                disk = static_cast<unsigned long>(request.argument3);
            if (disk) {
                if (tools::insert_floppy_image(floppyImages, disk, false))
                    return code_of(TaskAnswer::First);
                tools::say(tools::floppy_image_path(floppyImages, disk) + " is missing: what it held is lost");
                return request.code == code_of(TaskRequest::InsertDisk) ? code_of(TaskAnswer::SkipDisk)
                                                                        : code_of(TaskAnswer::Second);
            }
            if (request.code == code_of(TaskRequest::ReadWriteError)) {
                tools::say_request(request, "that stretch of the disk is lost");
                return code_of(TaskAnswer::Third);
            }
        }
        if (fromTape)
            if (const std::optional<exec::LONG> answer = tapeAnswers->answer(request)) {
                if (*answer == code_of(TaskAnswer::Quit))
                    tools::say(tapeAnswers->refusal + "; the run stops");
                return answer;
            }
        std::optional<exec::LONG> answer;
        switch (static_cast<TaskRequest>(request.code)) {
        case TaskRequest::RestoreWriteError:
        case TaskRequest::RestoreCreateFileError:
        case TaskRequest::RestoreCreateDirectoryError:
            // A full disk and a read-only destination stop the run; a write
            // error of another kind gives this file up and the rest goes on.
            if (const char* reason = stopping_reason(static_cast<exec::LONG>(request.argument2))) {
                if (stopReason.empty()) {
                    stopReason = reason;
                    stopPath = host_path(target, request.text);
                }
                answer = code_of(TaskAnswer::Quit);
            } else if (request.code == code_of(TaskRequest::RestoreWriteError)) {
                answer = code_of(TaskAnswer::SkipFile);
            } else if (const auto found = answers.find(request.code); found != answers.end()) {
                answer = found->second;
            }
            break;
        case TaskRequest::BackupFileNotFound:
        case TaskRequest::AnotherFileNeeded:
        case TaskRequest::BackupFileReadError:
        case TaskRequest::CannotRestoreVersion:
            // The run control has already looked for the file of the set that holds the position.
            answer = code_of(TaskAnswer::Cancel);
            break;
        case TaskRequest::WrongPassword:
            answer = code_of(TaskAnswer::First);
            break;
        case TaskRequest::PasswordNeeded:
            if (!password.empty())
                return std::nullopt;  // the run gives the password of --password-file
            tools::say("the backup is encrypted: give --password-file");
            return code_of(TaskAnswer::Quit);
        case TaskRequest::CancelQuestion:
            return std::nullopt;
        default:
            if (const auto found = answers.find(request.code); found != answers.end())
                answer = found->second;
            break;
        }
        const exec::LONG given = answer.value_or(code_of(TaskAnswer::Quit));
        const char* outcome = request.code == code_of(TaskRequest::FileIncomplete) && given == code_of(TaskAnswer::Overwrite)
                                  ? "restored as the backup holds it"
                              : given == code_of(TaskAnswer::SkipFile) ? "skipped"
                              : given == code_of(TaskAnswer::Cancel) ? "given up"
                              : given == code_of(TaskAnswer::Quit)   ? "the run stops"
                                                                     : "";
        tools::say_request(request, outcome);
        return given;
    };
    const operation::RestoreReport report = tools::run_restore_to_end(options);
    if (!drive.dir.empty())
        tools::detach_media_drive();
    if (!drive.problem.empty())
        tools::say(drive.problem);
    for (const auto& [image, blocks] : report.differingBlocks)
        std::printf("image %s: %u blocks differ\n", image.c_str(), blocks);
    const char* done = args.compare ? "compared" : "restored";

    for (const std::string& entry : report.entries)
        std::printf("entry %s\n", entry.c_str());
    bool allFine = true;
    for (const operation::RestoredFile& file : report.files) {
        const bool fine = file_is_fine(file.status, args.compare);
        allFine = allFine && fine;
        if (!fine)
            std::printf("%s: %s\n", file.path.c_str(), status_text(file.status, args.compare).c_str());
    }
    for (const operation::RestoredDirectory& dir : report.directories) {
        allFine = false;
        using namespace selection;
        const char* what = (dir.flags & kDirNotFound)  ? "directory missing on the volume"
                           : (dir.flags & kDirDiffers) ? "not the directory or link the backup holds"
                                                       : "link directory not made";
        std::printf("%s/: %s\n", dir.path.c_str(), what);
    }
    for (const std::string& failure : report.failures)
        std::fprintf(stderr, "brisolk-restore: %s\n", failure.c_str());
    bool destinationFailed = false;
    for (const operation::DestinationProblem& problem : report.destinations) {
        const std::string where = host_path(target, problem.path);
        if (problem.error == dos::ERROR_OBJECT_NOT_FOUND) {
            // The entry by the name it has here: its volume is the backup tool's own.
            const std::size_t cut = problem.entry.find_last_of(":/");
            const std::string name = cut == std::string::npos ? problem.entry : problem.entry.substr(cut + 1);
            std::fprintf(stderr, "brisolk-restore: %s is not there: %s was not %s\n", where.c_str(),
                         name.empty() ? problem.entry.c_str() : name.c_str(), done);
        } else {
            const char* reason = stopping_reason(problem.error);
            char text[100];
            dos::Fault(problem.error, nullptr, text, sizeof text);
            std::fprintf(stderr, "brisolk-restore: cannot make %s: %s\n", where.c_str(), reason ? reason : text);
            destinationFailed = true;
        }
    }
    // Fewer entries than the header counts: the listing lost them, and
    // nothing else would say so.
    const bool listingShort =
        report.catalogRead && (report.listedFiles < report.headerFiles || report.listedDirectories < report.headerDirectories);
    if (listingShort)
        std::fprintf(stderr,
                     "brisolk-restore: the backup's listing is damaged: it holds %u of the %u files and %u of the %u "
                     "directories its header counts; those lost were not %s\n",
                     report.listedFiles, report.headerFiles, report.listedDirectories, report.headerDirectories, done);
    const operation::WriterCounts& c = report.counts;
    std::uint64_t consumed = 0;
    core::BigSizeToUInt64(&c.consumed, &consumed);
    if (args.compare)
        std::printf("files %u, equal %u, different contents %u, missing %u, newer %u, different headers %u, "
                    "unreadable %u, links failed %u, stream bytes %llu\n",
                    c.entries, c.restoredOrEqual, c.differentContents, c.notWrittenOrMissing, c.newer,
                    c.differentHeaders, c.unreadable, c.linksFailed, static_cast<unsigned long long>(consumed));
    else
        std::printf("files %u, directories %u, restored %u, not written %u, unreadable %u, links failed %u, "
                    "stream bytes %llu\n",
                    c.entries, c.directories, c.restoredOrEqual, c.notWrittenOrMissing, c.unreadable, c.linksFailed,
                    static_cast<unsigned long long>(consumed));
    if (!stopReason.empty())
        std::fprintf(stderr, "brisolk-restore: %s: %s; what was %s before it keeps its data and dates, no part of a "
                     "file stays\n", stopPath.c_str(), stopReason.c_str(), done);
    if (!report.catalogRead || !report.finished || destinationFailed) {
        std::fprintf(stderr, "brisolk-restore: the %s did not finish\n", args.compare ? "compare" : "restore");
        return 2;
    }
    const bool countsFine = c.differentContents == 0 && c.notWrittenOrMissing == 0 && c.newer == 0 &&
                            c.differentHeaders == 0 && c.unreadable == 0 && c.linksFailed == 0;
    return allFine && countsFine && report.failures.empty() && report.destinations.empty() && !listingShort ? 0 : 1;
}
