// brisolk-backup: a backup of host directories and files to a set of backup
// files or a floppy disk set, without windows: the run control driven by a
// blocking loop, with argument parsing and scripted answers, for benchmarks
// and checks from outside.
//
//   brisolk-backup (--to FILE | --floppy-images DIR [--floppy-type dd|hd])
//                  [--mode store|fast|medium|best] [--password-file F]
//                  [--encrypt] [--max-file-size BYTES] PATH...
//
// --mode picks the settings' compression mode (store: none); the password is
// the first line of F (at most 10 characters), never a command-line word.
// With --floppy-images the set goes to DIR/disk-001.adf, disk-002.adf ...:
// when the Receiver asks for disk k, its image is made (blank) and put in DF0:.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "tools/floppy_images.h"
#include "platform/dos/dos_list.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tools/command_line.h"
#include "tools/host_volumes.h"
#include "tools/serve_loop.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: brisolk-backup (--to FILE | --floppy-images DIR [--floppy-type dd|hd])\n"
    "                      [--mode store|fast|medium|best] [--password-file F] [--encrypt]\n"
    "                      [--max-file-size BYTES] PATH...\n";

struct Arguments {
    std::string to;
    std::string floppyImages;
    std::string floppyType = "dd";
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
        } else if (word == "--floppy-images") {
            if (!tools::next_word(line, args.floppyImages))
                return refuse("--floppy-images needs a directory");
        } else if (word == "--floppy-type") {
            if (!tools::next_word(line, args.floppyType))
                return refuse("--floppy-type needs dd or hd");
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
            if (!end || *end || args.maxFileSize == 0 || args.maxFileSize >= engine::kFileMediumSizeLimit)
                return refuse("--max-file-size must be a number of bytes from 1 to " +
                              std::to_string(engine::kFileMediumSizeLimit - 1));
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (word.size() > 1 && word[0] == '-') {
            return refuse("unknown option " + word + "\n" + kUsage);
        } else {
            args.paths.push_back(word);
        }
    }
    if (args.to.empty() == args.floppyImages.empty() || args.paths.empty())
        return refuse(std::string("a backup file or a floppy image directory, and at least one path, are needed\n") +
                      kUsage);
    devices::FloppyShape shape;
    if (!tools::floppy_shape_of(args.floppyType, &shape))
        return refuse("--floppy-type is dd or hd");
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
            return refuse(problem);
    }

    // A mount list of our own: one volume for the backup file's directory and
    // one per source, rooted at the source's parent directory.
    std::error_code error;
    const bool floppy = !args.floppyImages.empty();
    tools::FloppyImages images;
    if (floppy) {
        fs::create_directories(args.floppyImages, error);
        images.dir = fs::canonical(args.floppyImages, error).string();
        if (error || !fs::is_directory(images.dir))
            return refuse("no directory " + args.floppyImages);
        tools::floppy_shape_of(args.floppyType, &images.shape);
    }
    const fs::path target = fs::absolute(floppy ? fs::path(images.dir) / "unused" : fs::path(args.to), error);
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
    if (const std::string problem =
            tools::mount_host_volumes(volumes, floppy ? tools::floppy_drive_mount_line() : std::string());
        !problem.empty())
        return refuse(problem);

    core::IndexedList* list =
        core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
    if (!list)
        return refuse("out of memory");
    for (const Source& source : sources) {
        if (const std::string problem = operation::add_selected_path(list, source.dosPath, source.onlyFile);
            !problem.empty()) {
            selection::FreeVolumeListIfAny(list);
            return refuse(problem);
        }
    }

    core::Settings.medium = 1;
    if (floppy) {
        tools::use_floppy_drive();
        // The drive starts empty: disk 1 is made when it is asked for.
        devices::set_floppy_drive(
            0, devices::FloppyDriveSource{devices::FloppyTarget::Image, images.dir + "/.no-disk", images.shape});
    }
    // 64 units: a ring of 256 buffers without a Packer. Whole-process runs
    // write faster with it than with the default level, as the ring rides
    // out the file system's pauses in taking the data.
    core::Settings.bufferLevel = 64;
    const std::string backupPath = "Backup:" + target.filename().string();
    if (backupPath.size() >= core::Settings.backupPath.size())
        return refuse("the backup file name is too long");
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
    // Overwrite an existing file, as tar does. At the size limit the set goes
    // on in FILE.002, FILE.003 ..., the names a user would give in the requester.
    options.script.answers[core::code_of(core::TaskRequest::FileExists)] = core::code_of(core::TaskAnswer::First);
    options.script.answers[core::code_of(core::TaskRequest::FileSizeLimit)] = core::code_of(core::TaskAnswer::Second);
    unsigned nextFile = 1;
    engine::set_medium_file_chooser([&](std::string& path) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03u", ++nextFile);
        path = backupPath + suffix;
        return true;
    });
    struct {
        exec::LONG code = 0;
        unsigned long disk = 0;
        int times = 0;
    } lastInsert;
    options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        using core::TaskRequest;
        const auto disk = static_cast<unsigned long>(request.argument1);
        switch (static_cast<TaskRequest>(request.code)) {
        case TaskRequest::InsertDisk:
        case TaskRequest::InsertDiskForDirectory:
            // The same disk asked for again and again: the drive does not take the image.
            if (request.code == lastInsert.code && disk == lastInsert.disk && ++lastInsert.times > 3) {
                std::fprintf(stderr, "brisolk-backup: the drive does not take %s\n",
                             tools::floppy_image_path(images, disk).c_str());
                return core::code_of(core::TaskAnswer::Quit);
            }
            if (request.code != lastInsert.code || disk != lastInsert.disk)
                lastInsert = {request.code, disk, 1};
            // A new disk is a blank image; the info part goes back over the disks made.
            if (!tools::insert_floppy_image(images, disk, request.code == core::code_of(TaskRequest::InsertDisk))) {
                std::fprintf(stderr, "brisolk-backup: %s is gone\n", tools::floppy_image_path(images, disk).c_str());
                return core::code_of(core::TaskAnswer::Quit);
            }
            return core::code_of(core::TaskAnswer::First);
        case TaskRequest::DiskOfOtherSet:
        case TaskRequest::DiskDosFormatted:
            return core::code_of(core::TaskAnswer::First);  // overwrite an older image, as tar does
        case TaskRequest::DiskWriteProtected:
        case TaskRequest::DiskOfThisSetInDrive:
        case TaskRequest::ReadWriteError:
        case TaskRequest::VerifyError:
            std::fprintf(stderr, "brisolk-backup: disk image problem (request %d, drive %ld, code %ld)\n",
                         request.code, static_cast<long>(request.argument1), static_cast<long>(request.argument2));
            return core::code_of(core::TaskAnswer::Quit);
        default:
            break;
        }
        // A file that cannot be read is noted and left out, as a user's Ignore would.
        if (request.code == core::code_of(core::TaskRequest::FileCannotBeOpened) ||
            request.code == core::code_of(core::TaskRequest::FileReadError) ||
            request.code == core::code_of(core::TaskRequest::FileSizeMismatch)) {
            std::fprintf(stderr, "brisolk-backup: %s: request %d, left out or corrected\n", request.text.c_str(),
                         request.code);
            return core::code_of(core::TaskAnswer::Ignore);
        }
        // The XPK layer's text (an unknown method, FEAL, a failing chunk): the backup stops.
        if (request.code == core::code_of(core::TaskRequest::PackerError)) {
            const auto* text = reinterpret_cast<const char*>(request.argument2);
            std::fprintf(stderr, "brisolk-backup: XPK error %ld: %s\n", static_cast<long>(request.argument1),
                         text ? text : "");
            return core::code_of(core::TaskAnswer::Quit);
        }
        return std::nullopt;
    };
    const operation::BackupReport report = tools::run_backup_to_end(options);
    tools::wipe(options.password);
    engine::set_medium_file_chooser(nullptr);
    selection::FreeVolumeListIfAny(list);

    for (const std::string& failure : report.failures)
        std::fprintf(stderr, "brisolk-backup: %s\n", failure.c_str());
    if (!report.finished || !report.failures.empty()) {
        std::fprintf(stderr, "brisolk-backup: the backup did not finish\n");
        return 1;
    }
    std::uint64_t bytes = 0;
    core::BigSizeToUInt64(&job.header.streamLength, &bytes);
    std::uint64_t data = 0;
    core::BigSizeToUInt64(&job.header.dataBytes, &data);
    std::printf(floppy ? "volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, disks %u\n"
                       : "volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, backup files %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes), job.header.mediaUsed);
    if (report.packed) {
        std::uint64_t packed = 0;
        core::BigSizeToUInt64(&report.packerOutput, &packed);
        std::printf("packed stream bytes %llu\n", static_cast<unsigned long long>(packed));
    }
    return 0;
}
