// The tools' transcript: one table of rows, each a small fixture made at
// test time, a tool and its arguments, the exit status it must give and a
// pattern its output must hold. The built brisolk-backup and brisolk-restore
// run as a user runs them; nothing here includes the tools' code.
//
// Every row also holds what all runs must: stderr never names a request by
// its number ("unexpected request") and never shows a volume of the tool's
// own mount list (Backup:, Target:, Source1:) in place of the host path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- Running a tool ------------------------------------------------------------------

fs::path tool_path(const std::string& tool)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / tool;
}

struct Ran {
    int exit = -1;    // the exit status; -1 when it did not end by itself in time
    std::string out;  // stdout
    std::string err;  // stderr
};

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unprivileged user a row runs as where it needs one: root reads files
// whatever their mode says.
constexpr const char* kNobody = "65534";

// Runs the tool with the arguments ("@name" stands for dir/name, "@" for
// dir) to its end, bounded. As nobody, when asked and the test runs as root.
Ran run_tool(const fs::path& dir, const std::string& tool, const std::vector<std::string>& args, bool asNobody = false)
{
    std::vector<std::string> argv;
    if (asNobody && ::geteuid() == 0)
        argv = {"setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups"};
    argv.push_back(tool_path(tool).string());
    for (const std::string& arg : args)
        argv.push_back(!arg.empty() && arg[0] == '@' ? (arg.size() == 1 ? dir : dir / arg.substr(1)).string() : arg);
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / ".config").string(),
                                    "XDG_DATA_HOME=" + (dir / ".data").string(), "LANG=C"};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(passed))
            env.push_back(std::string(passed) + "=" + value);

    // Output goes to files of the test's own, outside the fixture.
    char outName[] = "/tmp/brisolk_transcript_out_XXXXXX";
    char errName[] = "/tmp/brisolk_transcript_err_XXXXXX";
    const int out = ::mkstemp(outName);
    const int err = ::mkstemp(errName);
    Ran ran;
    child_process::Child child;
    if (out >= 0 && err >= 0 && child.start(argv, env, out, -1, err)) {
        if (const std::optional<int> status = child.wait_until(Clock::now() + std::chrono::seconds(120)))
            ran.exit = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        child.stop();
    }
    for (const int fd : {out, err})
        if (fd >= 0)
            ::close(fd);
    ran.out = read_text(outName);
    ran.err = read_text(errName);
    ::unlink(outName);
    ::unlink(errName);
    return ran;
}

// --- Fixtures --------------------------------------------------------------------------

void write_file(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A file `levels` directories of `length` characters deep below dir/top.
void make_deep_tree(const fs::path& dir, const std::string& top, int levels, std::size_t length, char letter)
{
    fs::path path = dir / top;
    for (int i = 0; i < levels; ++i)
        path /= std::string(length, letter);
    write_file(path / "bottom.txt", "the last level\n");
}

// Directories nested past what Linux takes in one path, each made relative
// to the one above.
void make_tree_past_the_host_limit(const fs::path& dir, const std::string& top, int levels, std::size_t length)
{
    fs::create_directories(dir / top);
    int at = ::open((dir / top).c_str(), O_DIRECTORY | O_CLOEXEC);
    const std::string name(length, 'h');
    for (int i = 0; i < levels && at >= 0; ++i) {
        ::mkdirat(at, name.c_str(), 0755);
        const int next = ::openat(at, name.c_str(), O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    if (at >= 0) {
        const int file = ::openat(at, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0)
            ::close(file);
        ::close(at);
    }
}

// Directories of 50 characters down to just below what Linux takes in one
// path, and there a file whose name (201 to 251 bytes) makes its path 4,096.
void make_file_past_the_host_limit(const fs::path& dir, const std::string& top)
{
    fs::create_directories(dir / top);
    std::size_t length = (dir / top).string().size();
    int at = ::open((dir / top).c_str(), O_DIRECTORY | O_CLOEXEC);
    const std::string name(50, 'g');
    while (at >= 0 && length + 1 + name.size() + 1 + 200 <= 4095) {
        ::mkdirat(at, name.c_str(), 0755);
        const int next = ::openat(at, name.c_str(), O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
        length += 1 + name.size();
    }
    if (at >= 0) {
        const std::string file(4095 - length, 'f');  // with its '/': 4,096 bytes
        const int fd = ::openat(at, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        ::close(at);
    }
}

// Removes name in the directory of fd and all below it, by descriptors, so
// that no path is too long.
void remove_at(int fd, const char* name)
{
    if (::unlinkat(fd, name, 0) == 0)
        return;
    // A directory; one a row closed to its user is opened up first.
    ::fchmodat(fd, name, 0700, 0);
    const int sub = ::openat(fd, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return;
    if (DIR* listing = ::fdopendir(::dup(sub))) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(listing);
        for (const std::string& child : names)
            remove_at(sub, child.c_str());
    }
    ::close(sub);
    ::unlinkat(fd, name, AT_REMOVEDIR);
}

void make_fifo(const fs::path& path) { ::mkfifo(path.c_str(), 0644); }

void make_socket(const fs::path& path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(listener);
}

// A backup set of three files or more: a file of random-looking bytes cut
// into files of at most `limit` bytes.
void make_backup_set(const fs::path& dir, const std::string& name, int limit)
{
    std::string bytes;
    std::uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    write_file(dir / "src" / "data.bin", bytes);
    run_tool(dir, "brisolk-backup", {"--to", "@" + name, "--max-file-size", std::to_string(limit), "@src"});
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// --- The table ----------------------------------------------------------------------------

// What a row still looks at once the tool has ended: "" when fine, else what is wrong.
using Check = std::function<std::string(const fs::path& dir, const Ran& ran)>;

struct Row {
    const char* name;                            // a test name: letters, digits, underscores
    std::function<void(const fs::path& dir)> fixture;  // makes what the row needs in dir
    const char* tool;                            // "brisolk-backup" or "brisolk-restore"
    std::vector<std::string> args;               // "@name" is dir/name
    int exit;                                    // the exit status it must give
    const char* pattern;                         // ECMAScript, searched in stdout and stderr
    Check check = nullptr;                       // more to look at afterwards
    bool asNobody = false;                       // as an unprivileged user (see kNobody)
};

// Every file of the set is at most `limit` bytes, and a compare of the
// unchanged source (entry "src" below dir) finds it all equal.
Check set_within(std::uintmax_t limit, const std::string& first)
{
    return [limit, first](const fs::path& dir, const Ran&) -> std::string {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(first, 0) != 0)
                continue;
            ++files;
            if (entry.file_size() > limit)
                return entry.path().string() + " has " + std::to_string(entry.file_size()) + " bytes";
        }
        if (files < 2)
            return "the set has " + std::to_string(files) + " files";
        const Ran compare = run_tool(dir, "brisolk-restore", {"--from", "@" + first, "--compare", "@"});
        return compare.exit == 0 ? "" : "the compare gave " + std::to_string(compare.exit) + ": " + compare.err;
    };
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // 1. Nothing is left out without a word; failures exit 2.
        {"PathPastFourHundredBytesIsSavedWhole",
         [](const fs::path& d) { make_deep_tree(d, "src", 15, 30, 'a'); }, "brisolk-backup",
         {"--to", "@b.bak", "@src"}, 0, "directories 15, files 1,"},
        {"ThreeHundredLevelsAreSavedWhole", [](const fs::path& d) { make_deep_tree(d, "src", 300, 1, 'd'); },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 0, "directories 300, files 1,"},
        {"NameOf255BytesIsReported",
         [](const fs::path& d) {
             write_file(d / "src" / std::string(255, 'n'), "x");
             write_file(d / "src" / "kept", "y");
         },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 1,
         "/src/n{255}: DOS Error while reading directories\\. DOS Error message: object name invalid \\(the name "
         "has 255 bytes; a backup holds names of up to 254: left out\\)"},
        {"FileOfA255ByteNameAsASourceIsRefused",
         [](const fs::path& d) { write_file(d / "src" / std::string(255, 'n'), "x"); }, "brisolk-backup",
         {"--to", "@b.bak", "@src/" + std::string(255, 'n')}, 2,
         "/src/n{255}: DOS Error while reading directories\\. DOS Error message: object name invalid \\(the name "
         "has 255 bytes; a backup holds names of up to 254: left out\\)\\n.*: no file n{255} in [^ ]*/src\\n"},
        {"PathPastTheHostsLimitIsReported",
         [](const fs::path& d) { make_tree_past_the_host_limit(d, "src", 18, 250); }, "brisolk-backup",
         {"--to", "@b.bak", "@src"}, 1,
         "Could not lock on directory '[^']*/src(/h{250})+'! \\(the path has [0-9]+ bytes, more than the 4095 "
         "Linux takes; object name invalid: left out with all it holds\\)"},
        {"FilePastTheHostsLimitIsReported", [](const fs::path& d) { make_file_past_the_host_limit(d, "src"); },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 1,
         "File '[^']*/src(/g{50})+/f+' could not be opened for reading\\. DOS Error message: object name invalid "
         "\\(the path has 4096 bytes, more than the 4095 Linux takes\\) \\(left out\\)"},
        {"UnreadableDirectoryIsReported",
         [](const fs::path& d) {
             write_file(d / "src" / "closed" / "inside", "z");
             write_file(d / "src" / "open", "o");
             fs::permissions(d / "src" / "closed", fs::perms::none);
         },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 1,
         "/src/closed: DOS Error while reading directories\\. DOS Error message: file is read protected \\(what "
         "could be read of the directory is saved, the rest is left out\\)",
         nullptr, true},
        {"UnreadableFileIsReported",
         [](const fs::path& d) {
             write_file(d / "src" / "secret", "s");
             fs::permissions(d / "src" / "secret", fs::perms::none);
         },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 1,
         "File '[^']*/src/secret' could not be opened for reading\\. DOS Error message: file is read protected "
         "\\(left out\\)",
         nullptr, true},
        {"BackupFileThatCannotBeWrittenFailsWith2", [](const fs::path& d) {
             write_file(d / "src" / "a", "a");
             fs::create_directories(d / "out");
         },
         "brisolk-backup", {"--to", "@out", "@src"}, 2,
         "Couldn't open file '[^']*/out' for writing\\. DOS Error message: object not of required type "
         "\\([^)]*/out is a directory\\) \\(the backup stops\\)[\\s\\S]*the backup did not finish"},
        {"MissingSourceIsRefusedWith2", [](const fs::path&) {}, "brisolk-backup", {"--to", "@b.bak", "@nothing"}, 2,
         "cannot find [^ ]*/nothing"},

        // 5. A file that changed while it was read is named; the backup
        // exits 1. A file of /proc says it has 0 bytes and then gives more,
        // as a log that grows under the Sender does.
        {"FileThatChangedWhileReadIsReported", [](const fs::path&) {}, "brisolk-backup",
         {"--to", "@b.bak", "/proc/sys/kernel/ostype"}, 1,
         "Size of file '/proc/sys/kernel/ostype' does not match\\. Expected size: 0 Real size: [1-9][0-9]* \\(changed while "
         "it was read: the backup holds the bytes read\\)"},

        // 7. The user's words: catalog texts, host paths, and what a path is.
        {"BackupToAFifoSaysSo", [](const fs::path& d) {
             write_file(d / "src" / "a", "a");
             make_fifo(d / "pipe");
         },
         "brisolk-backup", {"--to", "@pipe", "@src"}, 2, "'[^']*/pipe' for writing.*\\([^)]*/pipe is a FIFO\\)"},
        {"FifoGivenAsASourceIsRefused", [](const fs::path& d) { make_fifo(d / "pipe"); }, "brisolk-backup",
         {"--to", "@b.bak", "@pipe"}, 2, "/pipe is a FIFO: only files and directories are backed up"},
        {"RestoreFromADirectorySaysSo", [](const fs::path& d) { fs::create_directories(d / "b.bak"); },
         "brisolk-restore", {"--from", "@b.bak", "--to", "@out"}, 2, "/b\\.bak is a directory, not a backup file"},
        {"RestoreFromADeviceSaysSo", [](const fs::path&) {}, "brisolk-restore", {"--from", "/dev/null", "--to", "@out"},
         2, "/dev/null is a character device, not a backup file"},
        {"RestoreFromAMissingFileSaysSo", [](const fs::path&) {}, "brisolk-restore",
         {"--from", "@b.bak", "--to", "@out"}, 2, "cannot find the backup file [^ ]*/b\\.bak"},
        {"MissingFileOfASetIsNamed",
         [](const fs::path& d) {
             make_backup_set(d, "set.bak", 15000);
             fs::remove(d / "set.bak.002");
         },
         "brisolk-restore", {"--from", "@set.bak", "--to", "@out"}, 1,
         "Another file of the backup is required\\. Requested byte address: [0-9,]+ The current file ends at "
         "address [0-9,]+ .* [^ ]*/set\\.bak\\.002 is not there\\."},

        // 8. --max-file-size counts the whole file, and one too small for a
        // header and a byte is refused.
        {"MaxFileSizeOf1IsRefused", [](const fs::path& d) { write_file(d / "src" / "a", "a"); }, "brisolk-backup",
         {"--to", "@b.bak", "--max-file-size", "1", "@src"}, 2,
         "--max-file-size 1 is too small: each file of the set holds its 170-byte header and at least one byte of "
         "the backup, so it needs 171 bytes or more"},
        {"MaxFileSizeOf170IsRefused", [](const fs::path& d) { write_file(d / "src" / "a", "a"); }, "brisolk-backup",
         {"--to", "@b.bak", "--max-file-size", "170", "@src"}, 2, "needs 171 bytes or more"},
        {"MaxFileSizeCountsTheHeader",
         [](const fs::path& d) {
             write_file(d / "src" / "a", std::string(700, 'a'));
             write_file(d / "src" / "b", "b");
         },
         "brisolk-backup", {"--to", "@b.bak", "--max-file-size", "500", "@src"}, 0,
         "b\\.bak has reached --max-file-size \\(500 bytes\\): the set goes on in the next file", set_within(500, "b.bak")},

        // 9. FIFOs, devices and sockets: said once at the backup, and kept
        // out of the catalog, so that a compare of the tree is clean.
        {"SpecialFilesAreReportedOnceAndKeptOutOfTheCatalog",
         [](const fs::path& d) {
             write_file(d / "src" / "plain", "p");
             make_fifo(d / "src" / "pipe");
             make_socket(d / "src" / "sock");
         },
         "brisolk-backup", {"--to", "@b.bak", "@src"}, 1,
         "/src/pipe: DOS Error while reading directories\\. DOS Error message: object not of required type \\(a "
         "FIFO, not a regular file: left out\\)",
         [](const fs::path& dir, const Ran& ran) -> std::string {
             if (count_of(ran.err, "/src/pipe:") != 1 || count_of(ran.err, "/src/sock:") != 1)
                 return "each special file is said once: " + ran.err;
             if (ran.err.find("(a socket, not a regular file: left out)") == std::string::npos)
                 return "the socket is not named as one: " + ran.err;
             const Ran compare = run_tool(dir, "brisolk-restore", {"--from", "@b.bak", "--compare", "@"});
             return compare.exit == 0 ? "" : "the compare gave " + std::to_string(compare.exit) + ": " + compare.err;
         }},
    };
    return table;
}

class Transcript : public ::testing::TestWithParam<std::size_t> {
protected:
    fs::path dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/brisolk_transcript_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        const int top = ::open("/tmp", O_DIRECTORY | O_CLOEXEC);
        remove_at(top, dir.filename().c_str());
        ::close(top);
    }
};

TEST_P(Transcript, Row)
{
    const Row& row = rows()[GetParam()];
    for (const char* tool : {"brisolk-backup", "brisolk-restore"})
        ASSERT_TRUE(fs::exists(tool_path(tool))) << tool_path(tool) << " is built with the tests";
    if (row.asNobody && ::geteuid() == 0) {
        if (!child_process::on_path("setpriv"))
            GTEST_SKIP() << "run as root and no setpriv to run as an unprivileged user";
        // The user must reach the fixture and write its backup there.
        fs::permissions(dir, fs::perms::all);
    }
    row.fixture(dir);
    const Ran ran = run_tool(dir, row.tool, row.args, row.asNobody);
    SCOPED_TRACE("stdout:\n" + ran.out + "stderr:\n" + ran.err);
    EXPECT_EQ(ran.exit, row.exit);
    EXPECT_TRUE(std::regex_search(ran.out + ran.err, std::regex(row.pattern))) << "pattern: " << row.pattern;
    EXPECT_EQ(ran.err.find("unexpected request"), std::string::npos);
    EXPECT_FALSE(std::regex_search(ran.err, std::regex("(^|[ '\"(])(Backup|Target|Source[0-9]+):")))
        << "a DOS name of the tool's own mount list";
    if (row.check) {
        EXPECT_EQ(row.check(dir, ran), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, Transcript, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return rows()[info.param].name; });

}  // namespace
