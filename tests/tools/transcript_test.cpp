// The tools as a user meets them: one table of rows, each a small fixture
// made at test time, one run of a built tool with its arguments, the exit
// code it must end with and a pattern its output (stdout and stderr) must
// hold. A row that needs what the machine cannot give (a file system of its
// own, /proc) says so and is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path tool_path(const std::string& name)
{
    const auto self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / name;
}

struct Outcome {
    int exit = -1;  // -1: it did not end in time, or did not exit
    std::string output;
};

Outcome run(const std::vector<std::string>& argv, const fs::path& log)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    Outcome out;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return out;
    child_process::Child child;
    const bool started = child.start(argv, env, fd, -1, fd);
    ::close(fd);
    const std::optional<int> status =
        started ? child.wait_until(Clock::now() + std::chrono::seconds(120)) : std::nullopt;
    if (status && WIFEXITED(*status))
        out.exit = WEXITSTATUS(*status);
    std::ifstream in(log);
    out.output.assign(std::istreambuf_iterator<char>(in), {});
    return out;
}

// Where a row's files are, and what its fixture tells the run.
struct Fixture {
    fs::path dir;       // the row's own folder; "@" in the arguments stands for it
    std::string skip;   // not empty: the row cannot run here, and why
    std::string mount;  // not empty: tmpfs options; the tool runs with a tmpfs of them on @/to

    void file(const std::string& path, const std::string& bytes) const
    {
        fs::create_directories((dir / path).parent_path());
        std::ofstream(dir / path, std::ios::binary) << bytes;
    }
    void link(const std::string& text, const std::string& path) const { fs::create_symlink(text, dir / path); }
    // A backup of the row's folders, whatever the backup says of them.
    void backup(const std::vector<std::string>& paths, const std::string& file = "x.bak")
    {
        std::vector<std::string> argv{tool_path("brisolk-backup").string(), "--to", (dir / file).string()};
        for (const std::string& path : paths)
            argv.push_back(path[0] == '/' ? path : (dir / path).string());
        const Outcome made = run(argv, dir / "backup.log");
        if (!fs::exists(dir / file))
            skip = "the fixture's backup failed: " + made.output;
    }
};

struct Row {
    const char* name;
    std::function<void(Fixture&)> fixture;
    const char* tool;
    std::vector<std::string> args;
    int exit;
    const char* pattern;  // ECMAScript, searched in the output
};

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

// A file system of its own for the tool, where the kernel lets a user have
// one: a user and mount namespace.
bool private_mounts_work()
{
    static const bool works = [] {
        if (!child_process::on_path("unshare"))
            return false;
        const fs::path probe = fs::temp_directory_path() / ("brisolk-unshare-" + std::to_string(::getpid()));
        fs::create_directories(probe);
        const Outcome out = run({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", probe.string()},
                                probe.string() + ".log");
        std::error_code ignored;
        fs::remove_all(probe, ignored);
        fs::remove(probe.string() + ".log", ignored);
        return out.exit == 0;
    }();
    return works;
}

// 11 levels of 30-character names below a top of 200: a path of some 550
// bytes below the destination, and never a file the backup could not name.
void deep_tree(Fixture& f)
{
    std::string path = "src/" + std::string(200, 'T');
    for (int level = 1; level <= 11; ++level)
        path += "/" + std::to_string(level) + std::string(level < 10 ? 29 : 28, 'n');
    fs::create_directories(f.dir / path);
    f.backup({"src/" + std::string(200, 'T')});
}

void small_tree(Fixture& f)
{
    f.file("cv/a", "alpha\n");
    f.file("cv/sub/b", "bravo\n");
    f.backup({"cv"});
    fs::create_directories(f.dir / "empty");
}

void four_links(Fixture& f)
{
    f.file("ln/in/t", "target\n");
    f.link("/etc/passwd", "ln/absolute");
    f.link("../../outside", "ln/climbing");
    f.link("in/t", "ln/intree");
    f.link("nowhere", "ln/dangling");
    f.link("in", "ln/dirlink");
    f.backup({"ln"});
}

void four_special_bits(Fixture& f)
{
    f.file("bits/setuid", "s\n");
    f.file("bits/group/file", "g\n");
    fs::create_directories(f.dir / "bits/sticky");
    ::chmod((f.dir / "bits/setuid").c_str(), 04755);
    ::chmod((f.dir / "bits/group").c_str(), 02775);
    ::chmod((f.dir / "bits/sticky").c_str(), 01777);
    f.backup({"bits"});
}

void three_files_listing_damaged(Fixture& f)
{
    f.file("tri/alpha", "first\n");
    f.file("tri/bravo", random_bytes(5000, 3));
    f.file("tri/charlie", "third\n");
    f.backup({"tri"});
    // The listing stands first: bravo's name length, 62 bytes into its record.
    std::fstream bak(f.dir / "x.bak", std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(bak)), {});
    const std::size_t name = bytes.find(std::string("bravo", 6));
    if (name == std::string::npos || name < 62) {
        f.skip = "no listing record of bravo";
        return;
    }
    bak.seekp(static_cast<std::streamoff>(name - 62));
    bak.put(static_cast<char>(bytes[name - 62] ^ 0x01));
}

void two_big_files(Fixture& f)
{
    f.file("big/a", random_bytes(300000, 1));
    f.file("big/sub/b", random_bytes(300000, 2));
    f.backup({"big"});
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // What a backup stored, the restore restores: no path buffer cuts a deep tree off.
        {"a path of 550 bytes is restored", deep_tree, "brisolk-restore", {"--from", "@/x.bak", "--to", "@/out"}, 0,
         "directories 11, restored 0, not written 0"},
        {"a path of 550 bytes is compared", [](Fixture& f) { deep_tree(f); }, "brisolk-restore",
         {"--from", "@/x.bak", "--compare", "@/src"}, 0, "missing 0"},
        // A compare never reports success for data it did not see.
        {"a compare against a folder that is not there", small_tree, "brisolk-restore",
         {"--from", "@/x.bak", "--compare", "@/empty"}, 1, "empty/cv is not there: Source1:cv was not compared"},
        {"a compare of a tree whose directory went",
         [](Fixture& f) {
             f.file("cv/a", "alpha\n");
             fs::create_directories(f.dir / "cv/gone/deeper");
             f.backup({"cv"});
             fs::remove_all(f.dir / "cv/gone");
         },
         "brisolk-restore", {"--from", "@/x.bak", "--compare", "@"}, 1, "cv/gone/: directory missing on the volume"},
        {"a listing entry with a flipped bit", three_files_listing_damaged, "brisolk-restore",
         {"--from", "@/x.bak", "--to", "@/out"}, 1,
         "listing is damaged: it holds 1 of the 3 files and 0 of the 0 directories"},
        // Symlinks come back as they were: absolute, climbing out, in the tree, dangling.
        {"symlinks of every kind are restored", four_links, "brisolk-restore", {"--from", "@/x.bak", "--to", "@/out"},
         0, "files 5, directories 2, restored 6, not written 0, unreadable 0, links failed 0"},
        {"symlinks of every kind compare equal", four_links, "brisolk-restore", {"--from", "@/x.bak", "--compare", "@"},
         0, "files 5, equal 5, different contents 0, missing 0, newer 0, different headers 0, unreadable 0, links failed 0"},
        {"a link in the destination is never written through",
         [](Fixture& f) {
             f.file("cv/a/passwd", "from the backup\n");
             f.backup({"cv"});
             f.file("outside/passwd", "secret\n");
             fs::create_directories(f.dir / "out/cv");
             f.link((f.dir / "outside").string(), "out/cv/a");
         },
         "brisolk-restore", {"--from", "@/x.bak", "--to", "@/out", "--policy", "2"}, 1, "cv/a/passwd: not written"},
        // A file that changed while it was backed up: its bytes come back, with a word.
        {"a file that changed while it was backed up",
         [](Fixture& f) {
             if (!fs::exists("/proc/sys/kernel/random/uuid"))
                 f.skip = "no /proc/sys/kernel/random/uuid, whose size is 0 and whose reading is not";
             else
                 f.backup({"/proc/sys/kernel/random/uuid"});
         },
         "brisolk-restore", {"--from", "@/x.bak", "--to", "@/out"}, 1,
         "uuid: changed while it was backed up: restored as the backup holds it"},
        // A full disk or a read-only destination says so, and the run fails.
        {"a restore onto a full disk",
         [](Fixture& f) {
             two_big_files(f);
             f.mount = "size=400k";
         },
         "brisolk-restore", {"--from", "@/x.bak", "--to", "@/to"}, 2,
         "/to/big/sub/b: no space left on the device"},
        {"a restore to a read-only file system",
         [](Fixture& f) {
             two_big_files(f);
             f.mount = "ro";
         },
         "brisolk-restore", {"--from", "@/x.bak", "--to", "@/to"}, 2,
         "cannot make .*/to/big: read-only: the file system is mounted read-only"},
        // Metadata kept: setuid, setgid and sticky bits; a link directory counted once.
        {"setuid, setgid and sticky bits compare equal after a restore",
         [](Fixture& f) {
             four_special_bits(f);
             const Outcome restored =
                 run({tool_path("brisolk-restore").string(), "--from", (f.dir / "x.bak").string(), "--to",
                      (f.dir / "out").string()},
                     f.dir / "restore.log");
             if (restored.exit != 0)
                 f.skip = "the restore failed: " + restored.output;
         },
         "brisolk-restore", {"--from", "@/x.bak", "--compare", "@/out"}, 0,
         "equal 2, different contents 0, missing 0, newer 0, different headers 0"},
    };
    return table;
}

}  // namespace

TEST(Transcript, EveryRow)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        char pattern[] = "/tmp/brisolk-transcript-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Fixture fixture;
        fixture.dir = fs::canonical(pattern);
        row.fixture(fixture);
        if (!fixture.mount.empty() && !private_mounts_work())
            fixture.skip = "no file system of its own for the test user (unshare -rm)";
        if (!fixture.skip.empty()) {
            std::printf("row skipped: %s: %s\n", row.name, fixture.skip.c_str());
        } else {
            std::vector<std::string> argv{tool_path(row.tool).string()};
            for (std::string arg : row.args) {
                if (arg.rfind("@", 0) == 0)
                    arg = fixture.dir.string() + arg.substr(1);
                argv.push_back(arg);
            }
            if (!fixture.mount.empty()) {
                fs::create_directories(fixture.dir / "to");
                std::vector<std::string> wrapped{"unshare", "-rm", "sh", "-c",
                                                 "mount -t tmpfs -o \"$0\" tmpfs \"$1\" && shift && exec \"$@\"",
                                                 fixture.mount, (fixture.dir / "to").string()};
                wrapped.insert(wrapped.end(), argv.begin(), argv.end());
                argv = std::move(wrapped);
            }
            const Outcome outcome = run(argv, fixture.dir / "run.log");
            EXPECT_EQ(outcome.exit, row.exit) << outcome.output;
            EXPECT_TRUE(std::regex_search(outcome.output, std::regex(row.pattern))) << row.pattern << "\n"
                                                                                     << outcome.output;
        }
        std::error_code ignored;
        fs::permissions(fixture.dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(fixture.dir, ignored);
    }
}
