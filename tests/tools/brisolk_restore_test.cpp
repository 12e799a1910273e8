// brisolk-restore over real trees and damaged backups, through the built
// tools: a copy of a system tree of this machine made at test time goes
// through backup, restore and compare and comes back as it was, links and
// all; and one flipped bit in any field of a listing entry never passes as
// a good restore.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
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
    int exit = -1;       // the exit status; -1 when it did not end or was killed
    std::string output;  // stdout and stderr, as they came
};

// A run started; finish() waits for its end, bounded.
struct ToolRun {
    child_process::Child child;
    std::string log;
    bool started = false;

    void start(const std::vector<std::string>& argv, const std::string& logPath)
    {
        log = logPath;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        started = fd >= 0 && child.start(argv, env, fd, -1, fd);
        if (fd >= 0)
            ::close(fd);
    }

    Outcome finish()
    {
        Outcome out;
        const std::optional<int> status = started ? child.wait_until(Clock::now() + std::chrono::seconds(120))
                                                  : std::nullopt;
        if (status && WIFEXITED(*status))
            out.exit = WEXITSTATUS(*status);
        std::ifstream in(log);
        out.output.assign(std::istreambuf_iterator<char>(in), {});
        return out;
    }
};

Outcome run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& log)
{
    std::vector<std::string> argv{tool_path(tool).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    run.start(argv, log.string());
    return run.finish();
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        char pattern[] = "/tmp/brisolk-restore-tool-XXXXXX";
        if (::mkdtemp(pattern))
            path = fs::canonical(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The date of the object itself, a link's own too.
void copy_date(const fs::path& from, const fs::path& to)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct TreeCounts {
    std::size_t files = 0, links = 0, directories = 0, skipped = 0;
};

// Copies the tree as it is: files the test user can read (the others are
// counted and left out, as are devices, FIFOs and sockets), symlinks with
// their own text, directories; modes and dates, directories' after their contents.
void copy_tree(const fs::path& from, const fs::path& to, TreeCounts& counts)
{
    fs::create_directory(to);
    ++counts.directories;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, fs::directory_options::skip_permission_denied, error)) {
        const fs::path target = to / entry.path().filename();
        const fs::file_status status = entry.symlink_status(error);
        if (fs::is_symlink(status)) {
            fs::copy_symlink(entry.path(), target, error);
            if (error) {
                ++counts.skipped;
                continue;
            }
            copy_date(entry.path(), target);
            ++counts.links;
        } else if (fs::is_directory(status)) {
            if (::access(entry.path().c_str(), R_OK | X_OK) != 0) {
                ++counts.skipped;
                continue;
            }
            copy_tree(entry.path(), target, counts);
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(entry.path(), std::ios::binary);
            if (!in) {
                ++counts.skipped;
                continue;
            }
            std::ofstream out(target, std::ios::binary);
            out << in.rdbuf();
            out.close();
            fs::permissions(target, status.permissions(), error);
            copy_date(entry.path(), target);
            ++counts.files;
        } else {
            ++counts.skipped;
        }
    }
    fs::permissions(to, fs::status(from, error).permissions(), error);
    copy_date(from, to);
}

std::map<std::string, std::string> links_below(const fs::path& top)
{
    std::map<std::string, std::string> links;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_symlink())
            links[it->path().lexically_relative(top).string()] = fs::read_symlink(it->path()).string();
    return links;
}

}  // namespace

// A copy of /etc, made now, through backup, restore and compare: every
// symlink comes back with its own text (absolute ones, ones that climb out
// of the tree and dangling ones among them), the compare of the unchanged
// copy finds nothing different, and diff finds the trees equal.
TEST(BrisolkRestore, ACopyOfASystemTreeComesBackAsItWas)
{
    const fs::path system = "/etc";
    if (!fs::is_directory(system))
        GTEST_SKIP() << "no /etc on this machine";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    TreeCounts counts;
    copy_tree(system, dir.path / "etc", counts);
    if (counts.links == 0)
        GTEST_SKIP() << "/etc holds no symlinks here";
    std::printf("the tree: a copy of %s, %zu files, %zu symlinks, %zu directories; %zu left out (not readable "
                "by this user, or not a file, link or directory)\n",
                system.c_str(), counts.files, counts.links, counts.directories, counts.skipped);
    RecordProperty("tree_files", static_cast<int>(counts.files));
    RecordProperty("tree_symlinks", static_cast<int>(counts.links));
    RecordProperty("tree_directories", static_cast<int>(counts.directories));

    const std::string bak = (dir.path / "etc.bak").string();
    const Outcome backup = run_tool("brisolk-backup", {"--to", bak, (dir.path / "etc").string()}, dir.path / "b.log");
    ASSERT_EQ(backup.exit, 0) << backup.output;
    const Outcome restore = run_tool("brisolk-restore", {"--from", bak, "--to", (dir.path / "out").string()},
                                     dir.path / "r.log");
    ASSERT_EQ(restore.exit, 0) << restore.output;
    EXPECT_NE(restore.output.find("links failed 0,"), std::string::npos) << restore.output;
    const Outcome compare = run_tool("brisolk-restore", {"--from", bak, "--compare", dir.path.string()},
                                     dir.path / "c.log");
    EXPECT_EQ(compare.exit, 0) << compare.output;

    const auto source = links_below(dir.path / "etc");
    const auto restored = links_below(dir.path / "out" / "etc");
    EXPECT_EQ(source.size(), counts.links);
    EXPECT_EQ(restored, source) << "every symlink back, with its own text";

    if (!child_process::on_path("diff"))
        GTEST_SKIP() << "no diff to compare the trees with";
    const Outcome diff = [&] {
        ToolRun run;
        run.start({"diff", "-r", "--no-dereference", (dir.path / "etc").string(), (dir.path / "out" / "etc").string()},
                  (dir.path / "diff.log").string());
        return run.finish();
    }();
    EXPECT_EQ(diff.exit, 0) << diff.output.substr(0, 2000);
}

// One flipped bit in a listing entry of a three-file store backup: in the
// entry's position, size, status or name length. The restore either says
// so (exit 1) or gives back all three files exactly; never a short, a
// missing or a wrong file with exit 0.
TEST(BrisolkRestore, AFlippedBitInAListingEntryIsNeverAGoodRestore)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path tree = dir.path / "tri";
    fs::create_directory(tree);
    std::string middle;
    for (int i = 0; i < 5000; ++i)
        middle.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
    const std::map<std::string, std::string> files = {
        {"alpha", "the first file\n"}, {"bravo", middle}, {"charlie", "the third\n"}};
    for (const auto& [name, bytes] : files)
        write_file(tree / name, bytes);
    const fs::path bak = dir.path / "tri.bak";
    const Outcome backup = run_tool("brisolk-backup", {"--to", bak.string(), tree.string()}, dir.path / "b.log");
    ASSERT_EQ(backup.exit, 0) << backup.output;
    const std::string pristine = read_file(bak);

    // The listing stands first in the file: the middle file's record is the
    // 76 bytes before its name's first appearance.
    const std::size_t name = pristine.find(std::string("bravo", 6));
    ASSERT_NE(name, std::string::npos);
    ASSERT_GE(name, 76u);
    const std::size_t record = name - 76;
    struct Field {
        const char* name;
        std::size_t offset, size;  // in the 76-byte FileNode
    };
    const Field fields[] = {{"name length", 14, 1},
                            {"size", 16, 8},
                            {"status", 44, 2},
                            {"input position", 52, 8},
                            {"output position", 60, 8}};

    struct Case {
        std::string field;
        std::string name;
        fs::path folder;
        ToolRun run;
    };
    std::vector<std::unique_ptr<Case>> cases;
    for (const Field& field : fields)
        for (std::size_t bit = 0; bit < field.size * 8; ++bit) {
            auto c = std::make_unique<Case>();
            c->field = field.name;
            c->name = std::string(field.name) + " bit " + std::to_string(bit);
            c->folder = dir.path / ("case" + std::to_string(cases.size()));
            fs::create_directory(c->folder);
            std::string damaged = pristine;
            damaged[record + field.offset + bit / 8] ^= static_cast<char>(0x80 >> (bit % 8));
            write_file(c->folder / "tri.bak", damaged);
            cases.push_back(std::move(c));
        }
    // Eight at a time: each run is a process of its own, with its own folder.
    constexpr std::size_t kAtOnce = 8;
    std::map<int, int> exits;
    std::map<std::string, std::map<int, int>> byField;
    for (std::size_t first = 0; first < cases.size(); first += kAtOnce) {
        const std::size_t last = std::min(cases.size(), first + kAtOnce);
        for (std::size_t i = first; i < last; ++i) {
            Case& c = *cases[i];
            c.run.start({tool_path("brisolk-restore").string(), "--from", (c.folder / "tri.bak").string(), "--to",
                         (c.folder / "out").string()},
                        (c.folder / "r.log").string());
        }
        for (std::size_t i = first; i < last; ++i) {
            Case& c = *cases[i];
            SCOPED_TRACE(c.name);
            const Outcome outcome = c.run.finish();
            ++exits[outcome.exit];
            ++byField[c.field][outcome.exit];
            ASSERT_TRUE(outcome.exit == 0 || outcome.exit == 1) << outcome.output;
            if (outcome.exit == 0) {
                for (const auto& [file, bytes] : files) {
                    EXPECT_EQ(read_file(c.folder / "out" / "tri" / file), bytes) << file << ": exit 0 but not as it was";
                }
            }
        }
    }
    for (const auto& [field, counts] : byField)
        std::printf("%s: %d bits told (exit 1), %d restored whole (exit 0)\n", field.c_str(), counts.count(1) ? counts.at(1) : 0,
                    counts.count(0) ? counts.at(0) : 0);
    EXPECT_GT(exits[1], 0);
}
