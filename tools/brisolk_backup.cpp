// brisolk-backup: a backup of host directories and files to a set of backup
// files, without windows: the run control driven by a blocking loop, with
// argument parsing and scripted answers, for benchmarks and checks from outside.
//
//   brisolk-backup --to FILE [--mode store|fast|medium|best] [--password-file F]
//                  [--encrypt] [--max-file-size BYTES] PATH...
//   brisolk-backup --tape UNIT [--append | --overwrite N] [--tape-capacity BYTES]
//                  [--catalog DIR] [--mode ...] [--password-file F] [--encrypt] PATH...
//
// A tape backup appends a set after the tape's last one, or writes over set
// N (from 1) and the sets after it; UNIT is tools/tape_unit.h's.
//
// --mode picks the settings' compression mode (store: none); the password is
// the first line of F (at most 10 characters), never a command-line word.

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
#include "operation/backup_run.h"
#include "tools/command_line.h"
#include "tools/host_volumes.h"
#include "tools/serve_loop.h"
#include "tools/tape_unit.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: brisolk-backup --to FILE [--mode store|fast|medium|best] [--password-file F] [--encrypt]\n"
    "                      [--max-file-size BYTES] PATH...\n"
    "       brisolk-backup --tape UNIT [--append | --overwrite N] [--tape-capacity BYTES] [--catalog DIR]\n"
    "                      [--mode ...] [--password-file F] [--encrypt] PATH...\n"
    "  UNIT: virtual:DIR, /dev/sgN, /dev/nstN or an iscsi:// URL\n";

struct Arguments {
    std::string to;
    std::string mode = "store";
    std::string passwordFile;
    bool encrypt = false;
    unsigned long long maxFileSize = 0;
    std::vector<std::string> paths;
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
    if (!args.tape.name.empty() && !args.to.empty())
        return refuse("give one of --to and --tape");
    if (args.append && args.overwrite)
        return refuse("give one of --append and --overwrite");
    if (args.tape.name.empty() && (args.append || args.overwrite || args.tape.capacity || !args.tape.catalog.empty()))
        return refuse("--append, --overwrite, --tape-capacity and --catalog go with --tape");
    if ((args.to.empty() && args.tape.name.empty()) || args.paths.empty())
        return refuse(std::string("a backup file or tape and at least one path are needed\n") + kUsage);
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
    const bool toTape = !args.tape.name.empty();
    std::vector<tools::HostVolume> volumes;
    fs::path target;
    if (!toTape) {
        target = fs::absolute(args.to, error);
        const fs::path targetDir = fs::weakly_canonical(target.parent_path(), error);
        if (error || !fs::is_directory(targetDir))
            return refuse("no directory for " + args.to);
        volumes.push_back({"Backup", targetDir.string()});
    } else if (!args.tape.catalog.empty()) {
        fs::create_directories(args.tape.catalog, error);
        const fs::path catalog = fs::canonical(args.tape.catalog, error);
        if (error || !fs::is_directory(catalog))
            return refuse("no directory " + args.tape.catalog);
        volumes.push_back({"Catalog", catalog.string()});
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
    if (const std::string problem = tools::mount_host_volumes(volumes); !problem.empty())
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
    if (toTape)
        options.script.value = [tapeAnswers](const operation::SeenRequest& seen) { return tapeAnswers->value(seen); };
    options.script.answer = [toTape, tapeAnswers](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        if (toTape)
            if (const std::optional<exec::LONG> answer = tapeAnswers->answer(request)) {
                if (*answer == core::code_of(core::TaskAnswer::Quit))
                    std::fprintf(stderr, "brisolk-backup: %s\n", tapeAnswers->refusal.c_str());
                return answer;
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
    std::printf("volumes %u, directories %u, files %u, data bytes %llu, stream bytes %llu, %s %u\n",
                job.header.volumes, job.header.directories, job.header.files, static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(bytes), toTape ? "tapes" : "backup files", job.header.mediaUsed);
    if (report.packed) {
        std::uint64_t packed = 0;
        core::BigSizeToUInt64(&report.packerOutput, &packed);
        std::printf("packed stream bytes %llu\n", static_cast<unsigned long long>(packed));
    }
    return 0;
}
