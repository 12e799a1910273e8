// The tools' transcript: one table of rows, each a small fixture made at
// test time, a tool and its arguments, the exit status it must give and a
// pattern its output must hold. The built brisolk-backup and brisolk-restore
// run as a user runs them; nothing here includes the tools' code. A row that
// needs what the machine cannot give (a file system of its own, /proc) says
// so and is skipped.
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

// A tool of the build, or the program itself ("brisolk").
fs::path tool_path(const std::string& tool)
{
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return tool == "brisolk" ? build / tool : build / "tools" / tool;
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
// With `mount` (tmpfs options), the tool runs in a mount namespace of its
// own with a tmpfs of them on dir/to; what that holds afterwards is listed
// on stdout after the tool's own output, a line "left: PATH SIZE" each.
Ran run_tool(const fs::path& dir, const std::string& tool, const std::vector<std::string>& args, bool asNobody = false,
             const std::string& mount = {})
{
    std::vector<std::string> argv;
    if (asNobody && ::geteuid() == 0)
        argv = {"setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups"};
    if (!mount.empty()) {
        fs::create_directories(dir / "to");
        argv = {"unshare",
                "-rm",
                "sh",
                "-c",
                "mount -t tmpfs -o \"$0\" tmpfs \"$1\" || exit 99; to=\"$1\"; shift; \"$@\"; s=$?; "
                "find \"$to\" -type f -printf 'left: %p %s\\n'; exit $s",
                mount,
                (dir / "to").string()};
    }
    if (tool == "brisolk") {
        // The program has no end of its own: without a display it runs
        // headless until SIGTERM, which it must take as Quit.
        for (const char* word : {"timeout", "--preserve-status", "-s", "TERM", "10"})
            argv.push_back(word);
    }
    argv.push_back(tool_path(tool).string());
    for (const std::string& arg : args)
        argv.push_back(!arg.empty() && arg[0] == '@' ? (arg.size() == 1 ? dir : dir / arg.substr(1)).string() : arg);
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / ".config").string(),
                                    "XDG_DATA_HOME=" + (dir / ".data").string(), "LANG=C",
                                    "SDL_VIDEODRIVER=offscreen"};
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

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A backup to dir/file of the paths (below dir, or absolute); a fixture
// whose backup was not made fails its row.
void backup_of(const fs::path& dir, const std::vector<std::string>& paths, const std::string& file = "x.bak",
               const std::vector<std::string>& options = {})
{
    std::vector<std::string> args{"--to", "@" + file};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& path : paths)
        args.push_back(path[0] == '/' ? path : "@" + path);
    const Ran made = run_tool(dir, "brisolk-backup", args);
    if (!fs::exists(dir / file))
        ADD_FAILURE() << "the fixture's backup failed: " << made.err;
}

// Whether the kernel gives this user a file system of its own: a user and
// mount namespace with a tmpfs in it.
bool private_mounts_work()
{
    static const bool works = [] {
        if (!child_process::on_path("unshare"))
            return false;
        char pattern[] = "/tmp/brisolk_unshare_XXXXXX";
        if (!::mkdtemp(pattern))
            return false;
        std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        child_process::Child child;
        bool mounted = false;
        if (child.start({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", pattern}, env, -1, -1,
                        -1))
            if (const std::optional<int> status = child.wait_until(Clock::now() + std::chrono::seconds(30)))
                mounted = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        child.stop();
        ::rmdir(pattern);
        return mounted;
    }();
    return works;
}

// 11 levels of 30-character names below a top of 200: a path of some 550
// bytes below the destination, and never a file the backup could not name.
void deep_tree(const fs::path& d)
{
    std::string path = "src/" + std::string(200, 'T');
    for (int level = 1; level <= 11; ++level)
        path += "/" + std::to_string(level) + std::string(level < 10 ? 29 : 28, 'n');
    fs::create_directories(d / path);
    backup_of(d, {"src/" + std::string(200, 'T')});
}

void small_tree(const fs::path& d)
{
    write_file(d / "cv" / "a", "alpha\n");
    write_file(d / "cv" / "sub" / "b", "bravo\n");
    backup_of(d, {"cv"});
    fs::create_directories(d / "empty");
}

// Links of every kind: absolute, climbing out of the tree, in the tree,
// dangling, and a link to a directory; each with a date of its own, and the
// tree's top with one too.
void four_links(const fs::path& d)
{
    write_file(d / "ln" / "in" / "t", "target\n");
    fs::create_symlink("/etc/passwd", d / "ln" / "absolute");
    fs::create_symlink("../../outside", d / "ln" / "climbing");
    fs::create_symlink("in/t", d / "ln" / "intree");
    fs::create_symlink("nowhere", d / "ln" / "dangling");
    fs::create_symlink("in", d / "ln" / "dirlink");
    int minutes = 0;
    for (const char* name : {"absolute", "climbing", "intree", "dangling", "dirlink", ""}) {
        const timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000 + 60 * ++minutes, 0}};
        ::utimensat(AT_FDCWD, (d / "ln" / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    backup_of(d, {"ln"});
}

void four_special_bits(const fs::path& d)
{
    write_file(d / "bits" / "setuid", "s\n");
    write_file(d / "bits" / "group" / "file", "g\n");
    fs::create_directories(d / "bits" / "sticky");
    ::chmod((d / "bits" / "setuid").c_str(), 04755);
    ::chmod((d / "bits" / "group").c_str(), 02775);
    ::chmod((d / "bits" / "sticky").c_str(), 01777);
    backup_of(d, {"bits"});
}

// A three-file backup whose listing (it stands first) has one bit flipped in
// bravo's name length, 62 bytes before its name.
void three_files_listing_damaged(const fs::path& d)
{
    write_file(d / "tri" / "alpha", "first\n");
    write_file(d / "tri" / "bravo", random_bytes(5000, 3));
    write_file(d / "tri" / "charlie", "third\n");
    backup_of(d, {"tri"});
    std::fstream bak(d / "x.bak", std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(bak)), {});
    const std::size_t name = bytes.find(std::string("bravo", 6));
    ASSERT_TRUE(name != std::string::npos && name >= 62) << "no listing record of bravo";
    bak.seekp(static_cast<std::streamoff>(name - 62));
    bak.put(static_cast<char>(bytes[name - 62] ^ 0x01));
}

void two_big_files(const fs::path& d)
{
    write_file(d / "big" / "a", random_bytes(300000, 1));
    write_file(d / "big" / "sub" / "b", random_bytes(300000, 2));
    backup_of(d, {"big"});
}

// A file of 8 MiB with data only in its first and last block and a hole
// between: a restore must leave the hole.
void sparse_file(const fs::path& d)
{
    write_file(d / "sp" / "holes", "begin");
    fs::resize_file(d / "sp" / "holes", 8u << 20);
    std::fstream(d / "sp" / "holes", std::ios::in | std::ios::out | std::ios::binary).seekp((8 << 20) - 3) << "end";
    backup_of(d, {"sp"});
}

// One byte flipped in the middle of a compressed backup of one text file
// (a file without an extension is never packed): inside a packed chunk,
// whose checksum finds it.
void compressed_chunk_damaged(const fs::path& d)
{
    std::string text;
    for (int line = 0; line < 10000; ++line)
        text += "line " + std::to_string(line) + " of a text that packs well\n";
    write_file(d / "pk" / "data.txt", text);
    backup_of(d, {"pk"}, "x.bak", {"--mode", "fast"});
    const std::uintmax_t size = fs::file_size(d / "x.bak");
    std::fstream bak(d / "x.bak", std::ios::in | std::ios::out | std::ios::binary);
    bak.seekg(static_cast<std::streamoff>(size / 2));
    const char byte = static_cast<char>(bak.get());
    bak.seekp(static_cast<std::streamoff>(size / 2));
    bak.put(static_cast<char>(byte ^ 0x10));
}

std::string read_link_text(const fs::path& link)
{
    std::error_code error;
    const fs::path text = fs::read_symlink(link, error);
    return error ? "(not a link)" : text.string();
}

std::int64_t own_mtime(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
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
    const char* mount = nullptr;                 // tmpfs options of a file system of its own on @to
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
        // What a backup stored, the restore restores: no path buffer cuts a
        // deep tree off.
        {"PathOf550BytesIsRestored", deep_tree, "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 0,
         "directories 11, restored 0, not written 0"},
        {"PathOf550BytesIsCompared", deep_tree, "brisolk-restore", {"--from", "@x.bak", "--compare", "@src"}, 0,
         "missing 0"},
        {"TwoHundredLevelsAreRestoredWhole",
         [](const fs::path& d) {
             make_deep_tree(d, "src", 200, 1, 'd');
             backup_of(d, {"src"});
         },
         "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 0, "directories 200, restored 1, not written 0",
         [](const fs::path& dir, const Ran&) -> std::string {
             const Ran compare = run_tool(dir, "brisolk-restore", {"--from", "@x.bak", "--compare", "@out"});
             return compare.exit == 0 ? "" : "the compare gave " + std::to_string(compare.exit) + ": " + compare.out;
         }},

        // 2. A compare never reports success for data it did not see.
        {"CompareAgainstAFolderThatIsNotThere", small_tree, "brisolk-restore",
         {"--from", "@x.bak", "--compare", "@empty"}, 1, "/empty/cv is not there: cv was not compared"},
        {"CompareOfATreeWhoseDirectoryWent",
         [](const fs::path& d) {
             write_file(d / "cv" / "a", "alpha\n");
             fs::create_directories(d / "cv" / "gone" / "deeper");
             backup_of(d, {"cv"});
             fs::remove_all(d / "cv" / "gone");
         },
         "brisolk-restore", {"--from", "@x.bak", "--compare", "@"}, 1, "cv/gone/: directory missing on the volume"},
        {"ListingEntryWithAFlippedBitIsTold", three_files_listing_damaged, "brisolk-restore",
         {"--from", "@x.bak", "--to", "@out"}, 1,
         "listing is damaged: it holds 1 of the 3 files and 0 of the 0 directories"},

        // 3. Symlinks come back as they were, with their own dates (11),
        // and a link directory is counted once.
        {"SymlinksOfEveryKindAreRestored", four_links, "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 0,
         "files 5, directories 2, restored 6, not written 0, unreadable 0, links failed 0",
         [](const fs::path& dir, const Ran&) -> std::string {
             for (const char* name : {"absolute", "climbing", "intree", "dangling", "dirlink"}) {
                 const fs::path from = dir / "ln" / name, to = dir / "out" / "ln" / name;
                 if (read_link_text(to) != read_link_text(from))
                     return std::string(name) + " holds " + read_link_text(to);
                 if (own_mtime(to) != own_mtime(from))
                     return std::string(name) + ": the link's own date is not kept";
             }
             if (own_mtime(dir / "out" / "ln") != own_mtime(dir / "ln"))
                 return "the top directory's date is not kept";
             return "";
         }},
        {"SymlinksOfEveryKindCompareEqual", four_links, "brisolk-restore", {"--from", "@x.bak", "--compare", "@"}, 0,
         "files 5, equal 5, different contents 0, missing 0, newer 0, different headers 0, unreadable 0, links "
         "failed 0"},
        {"LinkInTheDestinationIsNeverWrittenThrough",
         [](const fs::path& d) {
             write_file(d / "cv" / "a" / "passwd", "from the backup\n");
             backup_of(d, {"cv"});
             write_file(d / "outside" / "passwd", "secret\n");
             fs::create_directories(d / "out" / "cv");
             fs::create_symlink(d / "outside", d / "out" / "cv" / "a");
         },
         "brisolk-restore", {"--from", "@x.bak", "--to", "@out", "--policy", "2"}, 1, "cv/a/passwd: not written",
         [](const fs::path& dir, const Ran&) -> std::string {
             return read_text(dir / "outside" / "passwd") == "secret\n" ? "" : "written through the link";
         }},

        {"LaterEntryIsNeverWrittenThroughALinkOfTheBackup",
         [](const fs::path& d) {
             fs::create_directories(d / "s1" / "cv");
             fs::create_directories(d / "outside");
             fs::create_symlink(d / "outside", d / "s1" / "cv" / "a");  // leads off every volume of the backup
             write_file(d / "s2" / "cv" / "a" / "passwd", "from the backup\n");
             backup_of(d, {"s1/cv", "s2/cv"});
         },
         "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 1, "cv/a: not written",
         [](const fs::path& dir, const Ran&) -> std::string {
             if (!fs::is_empty(dir / "outside"))
                 return "written through the link";
             return read_text(dir / "out" / "cv" / "a" / "passwd") == "from the backup\n" ? "" : "the file is not back";
         }},

        // 4. Names that differ only in case stay two, under the policy that
        // replaces what is there too.
        {"NamesThatDifferInCaseStayTwo",
         [](const fs::path& d) {
             write_file(d / "cs" / "ABC.h", "upper\n");
             write_file(d / "cs" / "abc.h", "lower\n");
             backup_of(d, {"cs"});
             write_file(d / "out" / "cs" / "abc.h", "old\n");
         },
         "brisolk-restore", {"--from", "@x.bak", "--to", "@out", "--policy", "2"}, 0, "restored 2, not written 0",
         [](const fs::path& dir, const Ran&) -> std::string {
             if (read_text(dir / "out" / "cs" / "ABC.h") != "upper\n" || read_text(dir / "out" / "cs" / "abc.h") != "lower\n")
                 return "a name holds the other's content";
             return "";
         }},

        // 5. A file that changed while it was read is named; the backup
        // exits 1. A file of /proc says it has 0 bytes and then gives more,
        // as a log that grows under the Sender does.
        {"FileThatChangedWhileReadIsReported", [](const fs::path&) {}, "brisolk-backup",
         {"--to", "@b.bak", "/proc/sys/kernel/ostype"}, 1,
         "Size of file '/proc/sys/kernel/ostype' does not match\\. Expected size: 0 Real size: [1-9][0-9]* \\(changed while "
         "it was read: the backup holds the bytes read\\)"},

        {"FileThatChangedWhileBackedUpIsRestored",
         [](const fs::path& d) {
             if (!fs::exists("/proc/sys/kernel/random/uuid"))
                 GTEST_SKIP() << "no /proc/sys/kernel/random/uuid, whose size is 0 and whose reading is not";
             backup_of(d, {"/proc/sys/kernel/random/uuid"});
         },
         "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 1,
         "uuid: changed while it was backed up: restored as the backup holds it",
         [](const fs::path& dir, const Ran&) -> std::string {
             // A file given alone comes back below its volume's name.
             const fs::path file = dir / "out" / "Source1" / "uuid";
             return fs::exists(file) && fs::file_size(file) > 0 ? "" : "no bytes back";
         }},

        // 6. A full disk or a read-only destination says so, keeps no part
        // of a file, and the run fails.
        {"RestoreOntoAFullDisk", two_big_files, "brisolk-restore", {"--from", "@x.bak", "--to", "@to"}, 2,
         "/to/big/sub/b: no space left on the device",
         [](const fs::path&, const Ran& ran) -> std::string {
             if (!std::regex_search(ran.out, std::regex("left: [^ ]*/to/big/a 300000\n")))
                 return "the file that fitted is not there whole";
             if (ran.out.find("/to/big/sub/b") != std::string::npos)
                 return "a part of the file that did not fit stays";
             return "";
         },
         false, "size=400k"},
        {"RestoreToAReadOnlyFileSystem", two_big_files, "brisolk-restore", {"--from", "@x.bak", "--to", "@to"}, 2,
         "cannot make [^ ]*/to/big: read-only: the file system is mounted read-only", nullptr, false, "ro"},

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

        // 10. Without a display the program says so, runs headless, and
        // takes SIGTERM as Quit.
        {"ProgramWithoutADisplayRunsHeadlessAndQuitsOnSigterm", [](const fs::path&) {}, "brisolk", {}, 0,
         "brisolk: no display available: SDL's video driver is \"offscreen\"[^\n]*; running headless"},

        // 11. Metadata: setuid, setgid and sticky bits kept; holes left
        // where whole blocks are zero.
        {"SetuidSetgidAndStickyBitsAreKept",
         [](const fs::path& d) {
             four_special_bits(d);
             const Ran restored = run_tool(d, "brisolk-restore", {"--from", "@x.bak", "--to", "@out"});
             ASSERT_EQ(restored.exit, 0) << restored.out << restored.err;
         },
         "brisolk-restore", {"--from", "@x.bak", "--compare", "@out"}, 0,
         "equal 2, different contents 0, missing 0, newer 0, different headers 0",
         [](const fs::path& dir, const Ran&) -> std::string {
             const auto mode = [&](const char* name) {
                 struct stat st {};
                 return ::lstat((dir / "out" / "bits" / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
             };
             if (mode("setuid") != 04755 || mode("group") != 02775 || mode("sticky") != 01777)
                 return "modes " + std::to_string(mode("setuid")) + " " + std::to_string(mode("group")) + " " +
                        std::to_string(mode("sticky"));
             return "";
         }},
        {"SparseFileComesBackWithItsHoles", sparse_file, "brisolk-restore", {"--from", "@x.bak", "--to", "@out"}, 0,
         "restored 1, not written 0",
         [](const fs::path& dir, const Ran&) -> std::string {
             const fs::path file = dir / "out" / "sp" / "holes";
             struct stat st {};
             if (::stat(file.c_str(), &st) != 0 || st.st_size != (8 << 20))
                 return "not its size";
             if (read_text(file) != read_text(dir / "sp" / "holes"))
                 return "not its bytes";
             // du: the two blocks of data and what the file system adds, not 8 MiB.
             if (st.st_blocks * 512 > (1 << 20))
                 return "it takes " + std::to_string(st.st_blocks * 512) + " bytes of disk";
             return "";
         }},

        // 12. A compressed chunk is checked: one byte off in it is never a
        // good restore. (A store backup has no checksum; the README says so.)
        {"FlippedByteInACompressedChunkIsTold", compressed_chunk_damaged, "brisolk-restore",
         {"--from", "@x.bak", "--to", "@out"}, 1, "unreadable 1[\\s\\S]*Checksum error: the packed data is damaged"},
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
    for (const char* tool : {"brisolk-backup", "brisolk-restore", "brisolk"})
        ASSERT_TRUE(fs::exists(tool_path(tool))) << tool_path(tool) << " is built with the tests";
    if (row.asNobody && ::geteuid() == 0) {
        if (!child_process::on_path("setpriv"))
            GTEST_SKIP() << "run as root and no setpriv to run as an unprivileged user";
        // The user must reach the fixture and write its backup there.
        fs::permissions(dir, fs::perms::all);
    }
    if (row.mount && !private_mounts_work())
        GTEST_SKIP() << "no file system of its own for the test user (unshare -rm)";
    row.fixture(dir);
    if (IsSkipped() || HasFailure())
        return;
    const Ran ran = run_tool(dir, row.tool, row.args, row.asNobody, row.mount ? row.mount : "");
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
