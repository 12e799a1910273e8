// brisolk-restore: a restore or a compare from a set of backup files or a
// floppy disk set, without windows: the run control driven by a blocking
// loop, with argument parsing and scripted answers, for checks from outside.
//
//   brisolk-restore (--from FILE | --floppy-images DIR) (--to DIR | --compare DIR)
//                   [--policy 0-5] [--password-file F]
//
// With --floppy-images the disks are DIR/disk-001.adf ...; each is put in DF0:
// when the Reader asks for it, and a disk whose image is missing is skipped
// (what it held is lost, the rest is restored).
// Each entry of the backup goes to DIR/NAME (a path entry's last component, a
// volume's name without the colon). Exit status: 0 all restored or all equal,
// 1 files differed or were not restored, 2 the run failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/task_message.h"
#include "selection/tree_nodes.h"
#include "operation/restore_run.h"
#include "tools/command_line.h"
#include "tools/floppy_images.h"
#include "tools/host_volumes.h"
#include "tools/serve_loop.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;
using core::TaskRequest;

constexpr const char* kUsage =
    "usage: brisolk-restore (--from FILE | --floppy-images DIR) (--to DIR | --compare DIR)\n"
    "                       [--policy 0-5] [--password-file F]\n"
    "  policies: 0 ask (answered: keep), 1 keep existing, 2 replace, 3 replace older,\n"
    "            4 rename existing to .orig, 5 restore as .rest\n";

struct Arguments {
    std::string from;
    std::string floppyImages;
    std::string to;
    bool compare = false;
    int policy = -1;
    std::string passwordFile;
};

int refuse(const std::string& text) { return tools::refuse("brisolk-restore", text); }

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
        } else if (word == "--floppy-images") {
            if (!tools::next_word(line, args.floppyImages))
                return refuse("--floppy-images needs a directory");
        } else if (word == "--to" || word == "--compare") {
            if (haveTarget)
                return refuse("give one of --to and --compare");
            if (!tools::next_word(line, args.to))
                return refuse(word + " needs a directory");
            args.compare = word == "--compare";
            haveTarget = true;
        } else if (word == "--policy") {
            if (!tools::next_word(line, text) || text.size() != 1 || text[0] < '0' || text[0] > '5')
                return refuse("--policy needs a number from 0 to 5");
            args.policy = text[0] - '0';
        } else if (word == "--password-file") {
            if (!tools::next_word(line, args.passwordFile))
                return refuse("--password-file needs a file");
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            return refuse("unknown argument " + word + "\n" + kUsage);
        }
    }
    if (args.from.empty() == args.floppyImages.empty() || !haveTarget)
        return refuse(std::string("a backup file or a floppy image directory, and a directory, are needed\n") + kUsage);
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
                                kFileOlderInBackup | kFileNotWritten;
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
    const bool floppy = !args.floppyImages.empty();
    tools::FloppyImages images;
    if (floppy) {
        images.dir = fs::canonical(args.floppyImages, error).string();
        if (error || !fs::is_directory(images.dir))
            return refuse("no directory " + args.floppyImages);
        if (!fs::exists(tools::floppy_image_path(images, 1)))
            return refuse("no disk-001.adf in " + args.floppyImages);
    }
    const fs::path from = floppy ? fs::path(tools::floppy_image_path(images, 1)) : fs::absolute(args.from, error);
    if (error || !fs::is_regular_file(from))
        return refuse("cannot find the backup file " + args.from);
    if (!args.compare)
        fs::create_directories(args.to, error);
    const fs::path target = fs::canonical(args.to, error);
    if (error || !fs::is_directory(target))
        return refuse("no directory " + args.to);
    const fs::path fromDir = fs::canonical(from.parent_path(), error);
    if (const std::string problem =
            tools::mount_host_volumes({{"Backup", fromDir.string()}, {"Target", target.string()}},
                                      floppy ? tools::floppy_drive_mount_line() : std::string());
        !problem.empty())
        return refuse(problem);
    if (floppy) {
        tools::use_floppy_drive();
        tools::insert_floppy_image(images, 1, false);
    }

    operation::RestoreRunOptions options;
    options.medium = floppy ? 0 : 1;
    options.backupFile = "Backup:" + from.filename().string();
    options.destination = "Target:";
    options.compare = args.compare;
    options.policy = args.policy;
    options.password = password;
    auto& answers = options.script.answers;
    answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);  // go on
    answers[74] = code_of(TaskAnswer::SkipFile);  // the file exists (ask): keep it
    answers[93] = code_of(TaskAnswer::SkipFile);  // incomplete in the backup: left out and counted
    answers[76] = code_of(TaskAnswer::SkipFile);  // cannot create: left out and counted
    answers[54] = answers[62] = code_of(TaskAnswer::First);
    answers[73] = code_of(TaskAnswer::First);     // metadata could not be set: noted
    answers[60] = answers[61] = answers[68] = code_of(TaskAnswer::First);
    answers[55] = code_of(TaskAnswer::First);
    options.script.answer = [&](const operation::SeenRequest& request) -> std::optional<exec::LONG> {
        if (floppy) {
            // The disk the Reader wants: argument 1 of InsertDisk and ReinsertDisk, 3 of WrongDiskOfSet.
            unsigned long disk = 0;
            if (request.code == code_of(TaskRequest::InsertDisk) || request.code == code_of(TaskRequest::ReinsertDisk))
                disk = static_cast<unsigned long>(request.argument1);
            if (request.code == code_of(TaskRequest::WrongDiskOfSet))
                disk = static_cast<unsigned long>(request.argument3);
            if (disk) {
                if (tools::insert_floppy_image(images, disk, false))
                    return code_of(TaskAnswer::First);
                std::fprintf(stderr, "brisolk-restore: %s is missing: what it held is lost\n",
                             tools::floppy_image_path(images, disk).c_str());
                return request.code == code_of(TaskRequest::InsertDisk) ? code_of(TaskAnswer::SkipDisk)
                                                                        : code_of(TaskAnswer::Second);
            }
            if (request.code == code_of(TaskRequest::ReadWriteError)) {
                std::fprintf(stderr, "brisolk-restore: read error %ld on a disk: that stretch is lost\n",
                             static_cast<long>(request.argument2));
                return code_of(TaskAnswer::Third);
            }
        }
        switch (request.code) {
        case 80:
        case 81:
        case 82:
        case 83:
            // The run control has already looked for the file of the set that holds the position.
            std::fprintf(stderr, "brisolk-restore: request %d: %s: a part of the backup is missing or unreadable\n",
                         request.code, request.text.c_str());
            return code_of(TaskAnswer::Cancel);
        case 70:
            std::fprintf(stderr, "brisolk-restore: the password is wrong\n");
            return code_of(TaskAnswer::First);
        case 66:
            if (password.empty()) {
                std::fprintf(stderr, "brisolk-restore: the backup is encrypted: give --password-file\n");
                return code_of(TaskAnswer::Quit);
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    };
    const operation::RestoreReport report = tools::run_restore_to_end(options);

    for (const std::string& entry : report.entries)
        std::printf("entry %s\n", entry.c_str());
    bool allFine = true;
    for (const operation::RestoredFile& file : report.files) {
        const bool fine = file_is_fine(file.status, args.compare);
        allFine = allFine && fine;
        if (!fine)
            std::printf("%s: %s\n", file.path.c_str(), status_text(file.status, args.compare).c_str());
    }
    for (const std::string& failure : report.failures)
        std::fprintf(stderr, "brisolk-restore: %s\n", failure.c_str());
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
    if (!report.catalogRead || !report.finished) {
        std::fprintf(stderr, "brisolk-restore: the %s did not finish\n", args.compare ? "compare" : "restore");
        return 2;
    }
    const bool countsFine = c.differentContents == 0 && c.notWrittenOrMissing == 0 && c.newer == 0 &&
                            c.differentHeaders == 0 && c.unreadable == 0 && c.linksFailed == 0;
    return allFine && countsFine && report.failures.empty() ? 0 : 1;
}
