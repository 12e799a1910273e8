// brisolk-backup: a backup of host directories and files to a set of backup
// files, without windows: the run control driven by a blocking loop, with
// argument parsing and scripted answers, for benchmarks and checks from outside.
//
//   brisolk-backup (--to FILE | --device-images DIR [--medium-size BYTES])
//                  [--mode store|fast|medium|best] [--password-file F] [--encrypt]
//                  [--max-file-size BYTES] [--image PARTITION [--geometry G]]... [--used-blocks-only] [PATH...]
//
// --mode picks the settings' compression mode (store: none); the password is
// the first line of F (at most 10 characters), never a command-line word.
// --image adds a partition image: PARTITION is a device of the user's mount
// list ("HD1:") or an image file with the --geometry that follows it
// (SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL), named IMAGE1,
// IMAGE2 ... in the backup. --device-images writes the backup raw to a set of
// removable media, the image files DIR/medium-001.img, medium-002.img ...,
// made (of --medium-size bytes, 64 MB without) as each is asked for.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "platform/devices/builtin_devices.h"
#include "platform/dos/dos_list.h"
#include "selection/volume_list.h"
#include "operation/backup_run.h"
#include "tools/command_line.h"
#include "selection/partition_analysis.h"
#include "tools/host_volumes.h"
#include "tools/partition_args.h"
#include "tools/serve_loop.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: brisolk-backup (--to FILE | --device-images DIR [--medium-size BYTES])\n"
    "                      [--mode store|fast|medium|best] [--password-file F] [--encrypt] [--max-file-size BYTES]\n"
    "                      [--image PARTITION [--geometry SECTOR-SIZE,SECTORS-PER-TRACK,HEADS,LOW-CYL,HIGH-CYL]]...\n"
    "                      [--used-blocks-only] [PATH...]\n";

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
    unsigned long long mediumSize = tools::kDefaultMediumSize;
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
            if (!end || *end || args.maxFileSize == 0 || args.maxFileSize >= engine::kFileMediumSizeLimit)
                return refuse("--max-file-size must be a number of bytes from 1 to " +
                              std::to_string(engine::kFileMediumSizeLimit - 1));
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
    if (args.to.empty() == args.deviceImages.empty() || (args.paths.empty() && args.images.empty()))
        return refuse(std::string("one of --to and --device-images, and at least one path or image, are needed\n") +
                      kUsage);
    for (const ImageArgument& image : args.images)
        if (!tools::names_dos_device(image.partition) && !image.hasGeometry)
            return refuse("the image file " + image.partition + " needs its --geometry");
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
    // one per source, rooted at the source's parent directory; the
    // partitions to image and the drive of the media.
    std::error_code error;
    std::vector<tools::HostVolume> volumes;
    fs::path target;
    if (!args.to.empty()) {
        target = fs::absolute(args.to, error);
        const fs::path targetDir = fs::weakly_canonical(target.parent_path(), error);
        if (error || !fs::is_directory(targetDir))
            return refuse("no directory for " + args.to);
        volumes.push_back({"Backup", targetDir.string()});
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
    for (const Source& source : sources) {
        if (const std::string problem = operation::add_selected_path(list, source.dosPath, source.onlyFile);
            !problem.empty()) {
            selection::FreeVolumeListIfAny(list);
            return refuse(problem);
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

    core::Settings.medium = 1;
    // 64 units: a ring of 256 buffers without a Packer. Whole-process runs
    // write faster with it than with the default level, as the ring rides
    // out the file system's pauses in taking the data.
    core::Settings.bufferLevel = 64;
    const std::string backupPath = "Backup:" + target.filename().string();
    if (backupPath.size() >= core::Settings.backupPath.size())
        return refuse("the backup file name is too long");
    core::Settings.backupPath.fill('\0');
    std::memcpy(core::Settings.backupPath.data(), backupPath.data(), backupPath.size());
    if (!args.deviceImages.empty()) {
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 1;
        core::Settings.blockDevice.fill('\0');
        std::memcpy(core::Settings.blockDevice.data(), "MEDIUM", 6);
        tools::attach_media_drive(drive);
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
    // The media are the image files the user pointed at: what they held may go.
    options.script.answers[core::code_of(core::TaskRequest::UnknownDataOnMedium)] = core::code_of(core::TaskAnswer::First);
    options.script.answers[core::code_of(core::TaskRequest::MediumOfOtherSet)] = core::code_of(core::TaskAnswer::First);
    options.script.answer = [&drive](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        if (!drive.dir.empty())
            if (const std::optional<exec::LONG> answer = tools::answer_media_request(drive, request))
                return answer;
        // A partition block that cannot be read is left as zeros, and the image item marked.
        if (request.code == core::code_of(core::TaskRequest::DeviceReadError)) {
            std::fprintf(stderr, "brisolk-backup: %s: block %ld unreadable, saved as zeros\n", request.text.c_str(),
                         static_cast<long>(request.argument2));
            return core::code_of(core::TaskAnswer::Ignore);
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
    if (!args.deviceImages.empty())
        tools::detach_media_drive();
    if (!drive.problem.empty())
        std::fprintf(stderr, "brisolk-backup: %s\n", drive.problem.c_str());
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
    std::printf("volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, %s %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes), args.deviceImages.empty() ? "backup files" : "media",
                job.header.mediaUsed);
    if (report.packed) {
        std::uint64_t packed = 0;
        core::BigSizeToUInt64(&report.packerOutput, &packed);
        std::printf("packed stream bytes %llu\n", static_cast<unsigned long long>(packed));
    }
    return 0;
}
