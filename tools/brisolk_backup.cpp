// brisolk-backup: a backup of host directories and files to a set of backup
// files, without windows: the run control driven by a blocking loop, with
// argument parsing and scripted answers, for benchmarks and checks from outside.
//
//   brisolk-backup (--to FILE | --device-images DIR [--medium-size BYTES]
//                   | --floppy-images DIR [--floppy-type dd|hd])
//                  [--mode store|fast|medium|best] [--password-file F] [--encrypt]
//                  [--max-file-size BYTES] [--image PARTITION [--geometry G]]... [--used-blocks-only] [PATH...]
//   brisolk-backup --tape UNIT [--append | --overwrite N] [--tape-capacity BYTES]
//                  [--catalog DIR] [--mode ...] [--password-file F] [--encrypt] PATH...
//
// A tape backup appends a set after the tape's last one, or writes over set
// N (from 1) and the sets after it; UNIT is tools/tape_unit.h's.
//
// --mode picks the settings' compression mode (store: none); the password is
// the first line of F (at most 10 characters), never a command-line word.
// --image adds a partition image: PARTITION is a device of the user's mount
// list ("HD1:") or an image file with the --geometry that follows it
// (SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL), named IMAGE1,
// IMAGE2 ... in the backup. --device-images writes the backup raw to a set of
// removable media, the image files DIR/medium-001.img, medium-002.img ...,
// made (of --medium-size bytes, 64 MB without) as each is asked for.
// --floppy-images writes it to a floppy disk set of image files in DF0:,
// DIR/disk-001.adf, disk-002.adf ... (--floppy-type dd or hd, DD without):
// when the Receiver asks for disk k, its image is made (blank) and put in.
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
#include "platform/devices/builtin_devices.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "selection/partition_analysis.h"
#include "selection/scanner.h"
#include "selection/tree_nodes.h"
#include "selection/volume_entry.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tools/command_line.h"
#include "tools/floppy_images.h"
#include "tools/host_volumes.h"
#include "tools/messages.h"
#include "tools/partition_args.h"
#include "tools/serve_loop.h"
#include "tools/tape_unit.h"

namespace {

namespace fs = std::filesystem;
using exec::LONG;
using exec::ULONG;

constexpr const char* kUsage =
    "usage: brisolk-backup (--to FILE | --device-images DIR [--medium-size BYTES]\n"
    "                       | --floppy-images DIR [--floppy-type dd|hd])\n"
    "                      [--mode store|fast|medium|best] [--password-file F] [--encrypt] [--max-file-size BYTES]\n"
    "                      [--image PARTITION [--geometry SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL]]...\n"
    "                      [--used-blocks-only] [PATH...]\n"
    "       brisolk-backup --tape UNIT [--append | --overwrite N] [--tape-capacity BYTES] [--catalog DIR]\n"
    "                      [--mode ...] [--password-file F] [--encrypt] PATH...\n"
    "  UNIT: virtual:DIR, /dev/sgN, /dev/nstN or an iscsi:// URL\n";

struct ImageArgument {
    std::string partition;   // "HD1:" or an image file
    tools::Geometry geometry;
    bool hasGeometry = false;
};

struct Arguments {
    std::string to;
    std::string mode = "store";
    std::string passwordFile;
    bool encrypt = false;
    unsigned long long maxFileSize = 0;
    std::vector<std::string> paths;
    std::vector<ImageArgument> images;
    bool usedBlocksOnly = false;
    std::string deviceImages;
    std::string floppyImages;
    std::string floppyType = "dd";
    unsigned long long mediumSize = tools::kDefaultMediumSize;
    tools::TapeUnit tape;
    bool append = false;
    unsigned long overwrite = 0;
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
        } else if (word == "--tape") {
            if (!tools::next_word(line, args.tape.name))
                return refuse("--tape needs a unit");
        } else if (word == "--append") {
            args.append = true;
        } else if (word == "--overwrite") {
            char* end = nullptr;
            if (!tools::next_word(line, text) || (args.overwrite = std::strtoul(text.c_str(), &end, 10)) == 0 ||
                !end || *end)
                return refuse("--overwrite needs a set number from 1");
        } else if (word == "--tape-capacity") {
            char* end = nullptr;
            if (!tools::next_word(line, text) || (args.tape.capacity = std::strtoull(text.c_str(), &end, 10)) == 0 ||
                !end || *end)
                return refuse("--tape-capacity needs a number of bytes");
        } else if (word == "--catalog") {
            if (!tools::next_word(line, args.tape.catalog))
                return refuse("--catalog needs a directory");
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
        } else if (word == "--image") {
            ImageArgument image;
            if (!tools::next_word(line, image.partition))
                return refuse("--image needs a partition: a mount-list device (HD1:) or an image file");
            args.images.push_back(image);
        } else if (word == "--geometry") {
            if (args.images.empty() || !tools::next_word(line, text))
                return refuse("--geometry follows the --image of an image file and needs its five numbers");
            if (const std::string problem = tools::parse_geometry(text, args.images.back().geometry); !problem.empty())
                return refuse(problem);
            args.images.back().hasGeometry = true;
        } else if (word == "--used-blocks-only") {
            args.usedBlocksOnly = true;
        } else if (word == "--floppy-images") {
            if (!tools::next_word(line, args.floppyImages))
                return refuse("--floppy-images needs a directory");
        } else if (word == "--floppy-type") {
            if (!tools::next_word(line, args.floppyType))
                return refuse("--floppy-type needs dd or hd");
        } else if (word == "--device-images") {
            if (!tools::next_word(line, args.deviceImages))
                return refuse("--device-images needs a directory");
        } else if (word == "--medium-size") {
            char* end = nullptr;
            if (!tools::next_word(line, text) || (args.mediumSize = std::strtoull(text.c_str(), &end, 10), !end || *end) ||
                args.mediumSize < 2 * tools::kMediaCylinder)
                return refuse("--medium-size needs a number of bytes, at least " +
                              std::to_string(2 * tools::kMediaCylinder));
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (word.size() > 1 && word[0] == '-') {
            return refuse("unknown option " + word + "\n" + kUsage);
        } else {
            args.paths.push_back(word);
        }
    }
    const int targets =
        !args.to.empty() + !args.deviceImages.empty() + !args.tape.name.empty() + !args.floppyImages.empty();
    if (targets != 1 || (args.paths.empty() && args.images.empty()))
        return refuse(std::string("one of --to, --device-images, --floppy-images and --tape, and at least one path or "
                                  "image, are needed\n") +
                      kUsage);
    if (!args.tape.name.empty() && !args.images.empty())
        return refuse("partition images go to backup files or media, not to tape");
    devices::FloppyShape shape;
    if (!tools::floppy_shape_of(args.floppyType, &shape))
        return refuse("--floppy-type is dd or hd");
    for (const ImageArgument& image : args.images)
        if (!tools::names_dos_device(image.partition) && !image.hasGeometry)
            return refuse("the image file " + image.partition + " needs its --geometry");
    if (args.append && args.overwrite)
        return refuse("give one of --append and --overwrite");
    if (args.tape.name.empty() && (args.append || args.overwrite || args.tape.capacity || !args.tape.catalog.empty()))
        return refuse("--append, --overwrite, --tape-capacity and --catalog go with --tape");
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
    // one per source, rooted at the source's parent directory; the
    // partitions to image and the drive of the media.
    std::error_code error;
    const bool toTape = !args.tape.name.empty();
    std::vector<tools::HostVolume> volumes;
    fs::path target;
    if (!args.to.empty()) {
        target = fs::absolute(args.to, error);
        const fs::path targetDir = fs::weakly_canonical(target.parent_path(), error);
        if (error || !fs::is_directory(targetDir))
            return refuse("no directory for " + args.to);
        volumes.push_back({"Backup", targetDir.string()});
    } else if (toTape && !args.tape.catalog.empty()) {
        fs::create_directories(args.tape.catalog, error);
        const fs::path catalog = fs::canonical(args.tape.catalog, error);
        if (error || !fs::is_directory(catalog))
            return refuse("no directory " + args.tape.catalog);
        volumes.push_back({"Catalog", catalog.string()});
    }
    std::string moreLines;
    std::vector<std::string> imageNames;
    bool userList = false;
    for (std::size_t i = 0; i < args.images.size(); ++i) {
        const ImageArgument& image = args.images[i];
        if (tools::names_dos_device(image.partition)) {
            userList = true;
            imageNames.push_back(image.partition);
            continue;
        }
        const std::string name = "IMAGE" + std::to_string(i + 1);
        std::string problem;
        moreLines += tools::image_partition_line(name, image.partition, image.geometry, &problem);
        if (!problem.empty())
            return refuse(problem);
        imageNames.push_back(name);
    }
    if (userList)
        moreLines = dos::user_mount_list_text() + "\n" + moreLines;
    const bool floppy = !args.floppyImages.empty();
    tools::FloppyImages floppyImages;
    if (floppy) {
        fs::create_directories(args.floppyImages, error);
        floppyImages.dir = fs::canonical(args.floppyImages, error).string();
        if (error || !fs::is_directory(floppyImages.dir))
            return refuse("no directory " + args.floppyImages);
        tools::floppy_shape_of(args.floppyType, &floppyImages.shape);
        moreLines += tools::floppy_drive_mount_line();
    }
    tools::MediaDrive drive;
    if (!args.deviceImages.empty()) {
        if (!fs::is_directory(args.deviceImages, error))
            return refuse("no directory " + args.deviceImages);
        drive.dir = fs::absolute(args.deviceImages, error).string();
        drive.mediumSize = args.mediumSize;
        drive.create = true;
        moreLines += tools::media_drive_line(drive);
    }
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
    if (const std::string problem = tools::mount_host_volumes(volumes, moreLines); !problem.empty())
        return refuse(problem);
    devices::register_builtin_devices();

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
    for (const std::string& name : imageNames) {
        selection::VolumeEntry* entry = selection::AddImageEntry(name.c_str(), args.usedBlocksOnly);
        if (!entry) {
            selection::FreeVolumeListIfAny(list);
            return refuse("cannot read the partition " + name);
        }
        if (core::AddIndexedNode(list, &entry->head) < 0) {
            selection::free_volume_entry(entry);
            selection::FreeVolumeListIfAny(list);
            return refuse("out of memory");
        }
    }

    auto tapeAnswers = std::make_shared<operation::TapeRunAnswers>();
    if (toTape) {
        tapeAnswers->writing = true;
        tapeAnswers->write.overwriteSet = static_cast<exec::ULONG>(args.overwrite);
        if (const std::string problem =
                tools::open_tape_unit(args.tape, args.tape.catalog.empty() ? "" : "Catalog", tapeAnswers.get());
            !problem.empty()) {
            selection::FreeVolumeListIfAny(list);
            return refuse(problem);
        }
    }
    core::Settings.medium = toTape ? 2 : 1;
    // 64 units: a ring of 256 buffers without a Packer. Whole-process runs
    // write faster with it than with the default level, as the ring rides
    // out the file system's pauses in taking the data.
    core::Settings.bufferLevel = 64;
    const std::string backupPath = toTape ? std::string() : "Backup:" + target.filename().string();
    if (backupPath.size() >= core::Settings.backupPath.size())
        return refuse("the backup file name is too long");
    tools::set_run("brisolk-backup", tools::RunKind::Backup, backupPath);
    core::Settings.backupPath.fill('\0');
    std::memcpy(core::Settings.backupPath.data(), backupPath.data(), backupPath.size());
    if (!args.deviceImages.empty()) {
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 1;
        core::Settings.blockDevice.fill('\0');
        std::memcpy(core::Settings.blockDevice.data(), "MEDIUM", 6);
        tools::attach_media_drive(drive);
    }
    if (floppy) {
        tools::use_floppy_drive();
        // The drive starts empty: disk 1 is made when it is asked for.
        devices::set_floppy_drive(0, devices::FloppyDriveSource{devices::FloppyTarget::Image,
                                                                floppyImages.dir + "/.no-disk", floppyImages.shape});
    }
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
    struct {
        LONG code = 0;
        unsigned long disk = 0;
        int times = 0;
    } lastInsert;
    if (toTape)
        options.script.value = [tapeAnswers](const operation::SeenRequest& seen) { return tapeAnswers->value(seen); };
    options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        using core::TaskAnswer;
        using core::TaskRequest;
        if (floppy && (request.code == core::code_of(TaskRequest::InsertDisk) ||
                       request.code == core::code_of(TaskRequest::InsertDiskForDirectory))) {
            const auto disk = static_cast<unsigned long>(request.argument1);
            // The same disk asked for again and again: the drive does not take the image.
            if (request.code == lastInsert.code && disk == lastInsert.disk && ++lastInsert.times > 3) {
                tools::say("the drive does not take " + tools::floppy_image_path(floppyImages, disk) +
                           ": the backup stops");
                return core::code_of(TaskAnswer::Quit);
            }
            if (request.code != lastInsert.code || disk != lastInsert.disk)
                lastInsert = {request.code, disk, 1};
            // A new disk is a blank image; the info part goes back over the disks made.
            if (!tools::insert_floppy_image(floppyImages, disk,
                                            request.code == core::code_of(TaskRequest::InsertDisk))) {
                tools::say(tools::floppy_image_path(floppyImages, disk) + " is gone: the backup stops");
                return core::code_of(TaskAnswer::Quit);
            }
            return core::code_of(TaskAnswer::First);
        }
        if (floppy && (request.code == core::code_of(TaskRequest::DiskOfOtherSet) ||
                       request.code == core::code_of(TaskRequest::DiskDosFormatted)))
            return core::code_of(TaskAnswer::First);  // an older image is overwritten, as tar does
        if (!drive.dir.empty())
            if (const std::optional<exec::LONG> answer = tools::answer_media_request(drive, request))
                return answer;
        if (toTape)
            if (const std::optional<exec::LONG> answer = tapeAnswers->answer(request)) {
                if (*answer == core::code_of(TaskAnswer::Quit))
                    tools::say(tapeAnswers->refusal + "; the backup stops");
                return answer;
            }
        switch (static_cast<TaskRequest>(request.code)) {
        case TaskRequest::UnknownDataOnMedium:
        case TaskRequest::MediumOfOtherSet:
            // The media are the image files the user pointed at: what they held may go.
            return core::code_of(TaskAnswer::First);
        case TaskRequest::DeviceReadError:
            // Saved as zeros, and the image item marked as incomplete.
            tools::say_request(request, "block " + std::to_string(request.argument2) +
                                            " and its window unreadable: saved as zeros");
            ++leftOut;
            return core::code_of(TaskAnswer::Ignore);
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
    if (!args.deviceImages.empty())
        tools::detach_media_drive();
    if (!drive.problem.empty())
        tools::say(drive.problem);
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
        if (entry && entry->type != selection::kVolumeImage && entry->root && entry->root->name)
            leftOut += say_unasked_losses(entry->root, entry->root->name, named);
    }
    selection::FreeVolumeListIfAny(list);

    std::uint64_t bytes = 0;
    core::BigSizeToUInt64(&job.header.streamLength, &bytes);
    std::uint64_t data = 0;
    core::BigSizeToUInt64(&job.header.dataBytes, &data);
    std::printf("volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, %s %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes),
                floppy ? "disks" : toTape ? "tapes" : args.deviceImages.empty() ? "backup files" : "media",
                job.header.mediaUsed);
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
