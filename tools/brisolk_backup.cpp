// brisolk-backup: a backup of host directories and files to a set of backup
// files, without windows. The run harness with argument parsing, for
// benchmarks and checks from outside.
//
//   brisolk-backup --to FILE [--mode store|fast|medium|slow] [--password-file F]
//                  [--encrypt] [--max-file-size BYTES] PATH...

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "platform/dos/dos_list.h"
#include "selection/volume_list.h"
#include "tools/harness_volumes.h"
#include "tools/run_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: brisolk-backup --to FILE [--mode store|fast|medium|slow] [--password-file F] [--encrypt]\n"
    "                      [--max-file-size BYTES] PATH...\n";

struct Arguments {
    std::string to;
    std::string mode = "store";
    bool password = false;
    bool encrypt = false;
    unsigned long long maxFileSize = 0;
    std::vector<std::string> paths;
};

int refuse(const std::string& text)
{
    std::fprintf(stderr, "brisolk-backup: %s\n", text.c_str());
    return 2;
}

// 0 when parsed, else the exit code.
int parse(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (word == "--to") {
            if (!value(args.to))
                return refuse("--to needs a file name");
        } else if (word == "--mode") {
            if (!value(args.mode))
                return refuse("--mode needs store, fast, medium or slow");
        } else if (word == "--password-file") {
            if (!value(text))
                return refuse("--password-file needs a file");
            args.password = true;
        } else if (word == "--encrypt") {
            args.encrypt = true;
        } else if (word == "--max-file-size") {
            if (!value(text))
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
    if (args.to.empty() || args.paths.empty())
        return refuse(std::string("a backup file and at least one path are needed\n") + kUsage);
    if (args.mode != "store" && args.mode != "fast" && args.mode != "medium" && args.mode != "slow")
        return refuse("unknown mode " + args.mode);
    if (args.mode != "store")
        return refuse("compression (--mode " + args.mode + ") is not available yet: use --mode store");
    if (args.password || args.encrypt)
        return refuse("passwords and encryption are not available yet");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const int code = parse(argc, argv, args); code != 0)
        return code;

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
    for (const Source& source : sources) {
        if (const std::string problem = tools::add_selected_path(list, source.dosPath, source.onlyFile);
            !problem.empty()) {
            selection::FreeVolumeListIfAny(list);
            return refuse(problem);
        }
    }

    core::Settings.medium = 1;
    const std::string backupPath = "Backup:" + target.filename().string();
    if (backupPath.size() >= core::Settings.backupPath.size())
        return refuse("the backup file name is too long");
    core::Settings.backupPath.fill('\0');
    std::memcpy(core::Settings.backupPath.data(), backupPath.data(), backupPath.size());
    if (args.maxFileSize)
        engine::set_file_medium_size_limit(static_cast<exec::ULONG>(args.maxFileSize));

    selection::BackupJob job;
    tools::RunOptions options;
    options.volumes = list;
    options.job = &job;
    options.ringBuffers = 256;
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
    options.script.answer = [](const tools::SeenRequest& request) -> std::optional<exec::LONG> {
        // A file that cannot be read is noted and left out, as a user's Ignore would.
        if (request.code == core::code_of(core::TaskRequest::FileCannotBeOpened) ||
            request.code == core::code_of(core::TaskRequest::FileReadError) ||
            request.code == core::code_of(core::TaskRequest::FileSizeMismatch)) {
            std::fprintf(stderr, "brisolk-backup: %s: request %d, left out or corrected\n", request.text.c_str(),
                         request.code);
            return core::code_of(core::TaskAnswer::Ignore);
        }
        return std::nullopt;
    };
    const tools::RunReport report = tools::run_backup(options);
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
    std::printf("volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, backup files %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes), job.header.mediaUsed);
    return 0;
}
