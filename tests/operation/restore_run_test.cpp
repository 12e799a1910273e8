// Whole runs through the run control: a fixture tree backed up to backup
// files by the real Sender and Receiver, then restored or compared by the
// real Reader and Writer, and the trees checked against each other on the
// host, attribute by attribute.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/buffer_ring.h"
#include "core/error_list.h"
#include "core/settings_values.h"
#include "core/timer_request.h"
#include "engine/chunk_pool.h"
#include "engine/file_medium.h"
#include "engine/run_state.h"
#include "selection/selection_ui.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "platform/dos/attributes.h"
#include "platform/dos/date_stamp.h"
#include "platform/dos/locks.h"
#include "selection/tree_nodes.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"
#include "tests/support/memory_medium.h"
#include "tests/support/recording_workers.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;

// What a restore must give back of an entry, as the host sees it.
struct HostEntry {
    char type = '?';             // f file, d directory, l soft link
    unsigned mode = 0;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;      // of the contents
    std::int64_t ticks = 0;      // mtime in 1/50 s, the DateStamp's unit
    long protection = -1;        // as the dos layer reads it, without the archive bit (a restore sets it)
    std::string comment;
    std::string link;            // a soft link's text
    std::string sameFileAs;      // hard links: the first name of the inode, inside the tree

    bool operator==(const HostEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HostEntry& e)
{
    return out << e.type << " mode " << std::oct << e.mode << std::dec << " size " << e.size << " hash " << e.hash
               << " ticks " << e.ticks << " prot " << std::hex << e.protection << std::dec << " comment [" << e.comment << "] link ["
               << e.link << "] same [" << e.sameFileAs << "]";
}

std::string xattr_of(const fs::path& path, const char* name)
{
    char value[512];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

std::uint64_t hash_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::uint64_t h = 1469598103934665603ull;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        if (!in)
            break;
    }
    return h;
}

long protection_of(const std::string& dosPath)
{
    const exec::BPTR lock = dos::Lock(dosPath.c_str(), dos::SHARED_LOCK);
    if (!lock)
        return -1;
    dos::FileInfoBlock fib;
    const bool examined = dos::Examine(lock, &fib);
    dos::UnLock(lock);
    return examined ? (fib.fib_Protection & ~0x10L) : -1;
}

// The tree under a host directory; dosRoot names the same directory for the dos layer.
std::map<std::string, HostEntry> dump_tree(const fs::path& root, const std::string& dosRoot)
{
    std::map<std::string, HostEntry> out;
    std::map<std::pair<dev_t, ino_t>, std::string> firstName;
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        HostEntry e;
        const std::string name = fs::relative(path, root).string();
        e.comment = xattr_of(path, "user.xdg.comment");
        if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            e.link = fs::read_symlink(path).string();
        } else {
            e.type = S_ISDIR(st.st_mode) ? 'd' : 'f';
            e.protection = protection_of(dosRoot + "/" + name);
            e.mode = st.st_mode & 07777;
            e.ticks = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 50 + st.st_mtim.tv_nsec / 20'000'000;
            if (e.type == 'f') {
                e.size = static_cast<std::uint64_t>(st.st_size);
                e.hash = hash_of(path);
                if (st.st_nlink > 1) {
                    const auto key = std::make_pair(st.st_dev, st.st_ino);
                    if (!firstName.count(key))
                        firstName[key] = name;
                    e.sameFileAs = firstName[key];
                }
            }
        }
        out[name] = e;
    }
    return out;
}

// Everything in `top` outside `inside`, with sizes: nothing may appear there.
std::vector<std::string> files_outside(const fs::path& top, const fs::path& inside)
{
    std::vector<std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        const std::string relative = fs::relative(entry.path(), inside).string();
        if (relative.rfind("..", 0) == 0)
            out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class RestoreRunTest : public ::testing::Test {
protected:
    test_support::TreeFixture fixture;

    void SetUp() override { core::FreeErrorRecords(); }

    void TearDown() override
    {
        core::close_timer_templates();
        engine::set_medium_file_chooser(nullptr);
        core::FreeErrorRecords();
        forget_restore_list();
    }

    // The last restore's list, with the locks on its destinations.
    void forget_restore_list()
    {
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
    }

    // Backs up the DOS paths into the backup file `file` (a DOS path); with a
    // size limit the set goes on in file.002, file.003 ...
    void backup(const std::vector<std::string>& paths, const std::string& file, exec::ULONG limit = 0,
                core::CompressionMode compression = core::CompressionMode::None, const std::string& password = {},
                bool encrypt = false)
    {
        unsigned next = 1;
        engine::set_file_medium_size_limit(limit);
        engine::set_medium_file_chooser([&](std::string& path) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%03u", ++next);
            path = file + suffix;
            return true;
        });
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        ASSERT_NE(list, nullptr);
        for (const std::string& path : paths)
            ASSERT_EQ(operation::add_selected_path(list, path), "");
        core::Settings.medium = 1;
        core::Settings.backupPath.fill(0);
        file.copy(core::Settings.backupPath.data(), core::Settings.backupPath.size() - 1);
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.compression = compression;
        options.password = password;
        options.encrypt = encrypt;
        options.script.answers[code_of(core::TaskRequest::FileSizeLimit)] = code_of(TaskAnswer::Second);
        const operation::BackupReport report = test_support::run_backup(options);
        engine::set_medium_file_chooser(nullptr);
        engine::set_file_medium_size_limit(0);
        selection::FreeVolumeListIfAny(list);
        ASSERT_TRUE(report.finished) << (report.failures.empty() ? "" : report.failures.front());
        ASSERT_TRUE(report.failures.empty()) << report.failures.front();
    }

    operation::RestoreReport restore(const std::string& file, const std::string& destination, bool compare,
                                 int policy = 2, const std::string& password = {})
    {
        operation::RestoreRunOptions options;
        options.password = password;
        options.backupFile = file;
        options.destination = destination;
        options.compare = compare;
        options.policy = policy;
        options.script.answers[code_of(core::TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answers[code_of(core::TaskRequest::WrongPassword)] = code_of(TaskAnswer::First);  // ask again
        return test_support::run_restore(options);
    }

    static std::map<std::string, exec::UWORD> statuses(const operation::RestoreReport& report)
    {
        std::map<std::string, exec::UWORD> out;
        for (const operation::RestoredFile& file : report.files)
            out[file.path] = file.status;
        return out;
    }
};

constexpr const char* kEveryAttribute = R"(
volume Src
volume Store
volume Dest
dir Src:tree date=17000/600/25
file Src:tree/plain.txt size=5000 seed=1 comment="a comment, with words" date=17500/61/7
file Src:tree/empty size=0
file Src:tree/rwed size=100 seed=2 prot=0
file Src:tree/hspa size=300 seed=3 prot=0xF0
file Src:tree/readonly size=40 seed=4 prot=5
file "Src:tree/with space" size=20481 seed=5
file "Src:tree/caf)" "\xe9" R"( na)" "\xef" R"(ve" size=20480 seed=6
dir Src:tree/emptydir
dir Src:tree/deep/deeper/deepest
file Src:tree/deep/deeper/deepest/leaf size=123457 seed=7 comment="leaf"
file Src:tree/deep/target size=77 seed=8
hardlink Src:tree/deep/second target=Src:tree/deep/target
softlink Src:tree/deep/soft target=target
softlink Src:tree/dangling target=nowhere/at/all
dir Src:tree/deep prot=0x10 comment="directory comment"
)";

TEST_F(RestoreRunTest, RoundTripGivesBackEveryByteAndAttribute)
{
    ASSERT_EQ(fixture.build(kEveryAttribute), "");
    backup({"Src:tree"}, "Store:set.bak");

    const operation::RestoreReport restored = restore("Store:set.bak", "Dest:", false);
    ASSERT_TRUE(restored.catalogRead);
    ASSERT_TRUE(restored.finished);
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    EXPECT_EQ(restored.counts.notWrittenOrMissing, 0u);
    EXPECT_EQ(restored.counts.unreadable, 0u);
    EXPECT_EQ(restored.counts.linksFailed, 0u);

    const auto source = dump_tree(fixture.roots["Src"] + "/tree", "Src:tree");
    const auto copy = dump_tree(fixture.roots["Dest"] + "/tree", "Dest:tree");
    ASSERT_EQ(source.size(), copy.size());
    for (const auto& [name, entry] : source) {
        ASSERT_TRUE(copy.count(name)) << name << " was not restored";
        EXPECT_EQ(copy.at(name), entry) << name;
    }

    const operation::RestoreReport compared = restore("Store:set.bak", "Dest:", true);
    ASSERT_TRUE(compared.finished);
    EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing + compared.counts.newer +
                  compared.counts.differentHeaders,
              0u);
    for (const operation::RestoredFile& file : compared.files)
        EXPECT_TRUE(file.status & selection::kFileCompared) << file.path;
    EXPECT_EQ(dump_tree(fixture.roots["Dest"] + "/tree", "Dest:tree"), copy) << "a compare changed the volume";
}

// A file past 2 GiB, almost all of it a hole, comes back exact and with its
// holes: the restore takes no room for its zeros (the store backup itself
// holds them). A disk that fills on the way ends the run with the write
// error as a failure, never as a restore reported whole.
TEST_F(RestoreRunTest, SparseFileBeyondTwoGigabytesComesBackExact)
{
    // The restore leaves holes, but the store backup holds every byte.
    const std::uintmax_t needed = 3ull << 30;
    if (std::error_code error; fs::space(fs::temp_directory_path(), error).available < needed && !error)
        GTEST_SKIP() << "needs 3 GiB free in " << fs::temp_directory_path() << " for a backup of a 2 GiB file";
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
sparse Src:big/huge size=2147487744
file Src:big/after size=10 seed=9
)"),
              "");
    backup({"Src:big"}, "Store:big.bak");
    const operation::RestoreReport restored = restore("Store:big.bak", "Dest:", false);
    ASSERT_TRUE(restored.finished) << (restored.failures.empty() ? "" : restored.failures.front());
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    const std::string huge = fixture.roots["Dest"] + "/big/huge";
    EXPECT_EQ(fs::file_size(huge), 2147487744ull);
    struct stat st {};
    ASSERT_EQ(::stat(huge.c_str(), &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20) << "the zeros were written, not left as holes";
    EXPECT_EQ(hash_of(huge), hash_of(fixture.roots["Src"] + "/big/huge"));
    EXPECT_EQ(hash_of(fixture.roots["Dest"] + "/big/after"), hash_of(fixture.roots["Src"] + "/big/after"));
}

TEST_F(RestoreRunTest, CompareReportsEachKindOfChange)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
file Src:t/same size=3000 seed=1
file Src:t/content size=3000 seed=2
file Src:t/size size=3000 seed=3
file Src:t/longer size=20480 seed=4
file Src:t/date size=10 seed=5
file Src:t/prot size=10 seed=6
file Src:t/comment size=10 seed=7 comment="old"
file Src:t/missing size=10 seed=8
)"),
              "");
    backup({"Src:t"}, "Store:t.bak");
    const std::string t = fixture.roots["Src"] + "/t/";
    {
        std::fstream f(t + "content", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1500);
        f.put('!');
    }
    fs::resize_file(t + "size", 2999);
    std::ofstream(t + "longer", std::ios::app | std::ios::binary) << "x";
    const auto keepDate = [&](const std::string& name) {
        struct stat st {};
        ::stat((t + name).c_str(), &st);
        return st.st_mtim;
    };
    {
        const timespec times[2] = {{0, UTIME_OMIT}, {keepDate("date").tv_sec + 3600, 0}};
        ::utimensat(AT_FDCWD, (t + "date").c_str(), times, 0);
    }
    ASSERT_TRUE(dos::SetProtection(("Src:t/prot"), 0x0F));
    ASSERT_TRUE(dos::SetComment("Src:t/comment", "new"));
    fs::remove(t + "missing");

    // The compare writes nothing: the source is also what we look at after.
    const auto before = dump_tree(fixture.roots["Src"] + "/t", "Src:t");
    operation::RestoreRunOptions options;
    const operation::RestoreReport report = restore("Store:t.bak", "Src:", true);
    ASSERT_TRUE(report.finished);
    const auto status = statuses(report);
    using namespace selection;
    EXPECT_EQ(status.at("t/same") & (kFileContentsDiffer | kFileHeaderDiffers | kFileNotFound | kFileOlderInBackup), 0);
    EXPECT_TRUE(status.at("t/content") & kFileContentsDiffer);
    EXPECT_TRUE(status.at("t/size") & kFileContentsDiffer);
    EXPECT_TRUE(status.at("t/longer") & kFileContentsDiffer) << "a longer volume file at a block boundary";
    EXPECT_TRUE(status.at("t/date") & kFileOlderInBackup);
    EXPECT_TRUE(status.at("t/prot") & kFileHeaderDiffers);
    EXPECT_TRUE(status.at("t/comment") & kFileHeaderDiffers);
    EXPECT_TRUE(status.at("t/missing") & kFileNotFound);
    EXPECT_EQ(report.counts.notWrittenOrMissing, 1u);
    EXPECT_EQ(dump_tree(fixture.roots["Src"] + "/t", "Src:t"), before);
}

// Policy x what the destination holds: which content ends up where.
TEST_F(RestoreRunTest, RestorePoliciesOnAnOccupiedDestination)
{
    struct Case {
        int policy;
        const char* olderFile;     // content of Dest:t/older afterwards: "backup" or "old"
        const char* newerFile;     // Dest:t/newer
        bool origMade;             // policy 4: the old ones kept as .orig
        bool restMade;             // policy 5: the backup's as .rest
    };
    const Case cases[] = {
        {0, "old", "old", false, false},  // ask, answered: keep
        {1, "old", "old", false, false},
        {2, "backup", "backup", false, false},
        {3, "backup", "old", false, false},
        {4, "backup", "backup", true, false},
        {5, "old", "old", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        test_support::TreeFixture local;
        ASSERT_EQ(local.build(R"(
volume Src
volume Store
volume Dest
file Src:t/older size=100 seed=1 date=17000/0/0
file Src:t/newer size=100 seed=2 date=17000/0/0
file Dest:t/older size=50 seed=3 date=16000/0/0
file Dest:t/newer size=50 seed=4 date=18000/0/0
)"),
                  "");
        backup({"Src:t"}, "Store:t.bak");
        operation::RestoreRunOptions options;
        options.backupFile = "Store:t.bak";
        options.destination = "Dest:";
        options.policy = c.policy;
        options.script.answers[74] = code_of(TaskAnswer::SkipFile);
        options.script.answers[code_of(core::TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        const operation::RestoreReport report = test_support::run_restore(options);
        ASSERT_TRUE(report.finished);
        const std::string d = local.roots["Dest"] + "/t/";
        const auto which = [&](const std::string& name, const std::string& backupName) {
            return hash_of(d + name) == hash_of(local.roots["Src"] + "/t/" + backupName) ? "backup" : "old";
        };
        EXPECT_STREQ(which("older", "older"), c.olderFile);
        EXPECT_STREQ(which("newer", "newer"), c.newerFile);
        EXPECT_EQ(fs::exists(d + "older.orig"), c.origMade);
        EXPECT_EQ(fs::exists(d + "older.rest"), c.restMade);
        if (c.restMade) {
            EXPECT_STREQ(which("older.rest", "older"), "backup");
        }
        if (c.policy == 0) {
            EXPECT_EQ(std::count_if(report.requests.begin(), report.requests.end(),
                                    [](const operation::SeenRequest& r) { return r.code == 74; }),
                      2);
        }
        core::FreeErrorRecords();
    }
}

// Names that differ only in case are two objects on this host: each comes
// back with its own content under every policy, and a policy decides only
// for an object of the very same spelling.
TEST_F(RestoreRunTest, NamesThatDifferInCaseAloneComeBackApart)
{
    constexpr const char* kTree = R"(
volume Src
volume Store
volume Dest
file Src:t/ABC.h size=100 seed=1 date=17000/0/0
file Src:t/abc.h size=200 seed=2 date=17000/0/0
file Src:t/Dir/x size=300 seed=3
file Src:t/dir/x size=400 seed=4
softlink Src:t/LINK target=ABC.h
softlink Src:t/link target=abc.h
)";
    struct Policy {
        int policy;
        bool backupKept;  // the old object of the same spelling gets the backup's content
        const char* kept;  // where the other content goes: "", ".orig" (the old one) or ".rest" (the backup's)
    };
    const Policy policies[] = {
        {0, false, ""},  // asked, answered: skip
        {1, false, ""}, {2, true, ""}, {3, true, ""}, {4, true, ".orig"}, {5, false, ".rest"},
    };
    for (const char* occupied : {"", "abc.h", "ABC.h"}) {
        for (const Policy& p : policies) {
            SCOPED_TRACE("policy " + std::to_string(p.policy) + ", Dest holds [" + occupied + "]");
            test_support::TreeFixture local;
            std::string tree = kTree;
            if (*occupied)
                tree += "file Dest:t/" + std::string(occupied) + " size=50 seed=9 date=16000/0/0\n";
            ASSERT_EQ(local.build(tree), "");
            backup({"Src:t"}, "Store:t.bak");
            const std::string src = local.roots["Src"] + "/t/";
            const std::string dest = local.roots["Dest"] + "/t/";
            const std::uint64_t old = *occupied ? hash_of(dest + occupied) : 0;
            operation::RestoreRunOptions options;
            options.backupFile = "Store:t.bak";
            options.destination = "Dest:";
            options.policy = p.policy;
            options.script.answers[code_of(core::TaskRequest::RestoreFileExists)] = code_of(TaskAnswer::SkipFile);
            options.script.answers[code_of(core::TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
            const operation::RestoreReport report = test_support::run_restore(options);
            ASSERT_TRUE(report.finished);
            EXPECT_TRUE(report.failures.empty()) << report.failures.front();

            std::vector<std::string> expected = {"ABC.h", "Dir", "LINK", "abc.h", "dir", "link"};
            for (const char* name : {"ABC.h", "abc.h"}) {
                SCOPED_TRACE(name);
                const bool wasThere = std::string_view(occupied) == name;
                const bool backupHere = !wasThere || p.backupKept;
                EXPECT_EQ(hash_of(dest + name), backupHere ? hash_of(src + name) : old)
                    << "content under the wrong name";
                if (wasThere && *p.kept) {
                    const std::string other = std::string(name) + p.kept;
                    expected.push_back(other);
                    EXPECT_EQ(hash_of(dest + other), std::string_view(p.kept) == ".orig" ? old : hash_of(src + name));
                }
            }
            EXPECT_EQ(hash_of(dest + "Dir/x"), hash_of(src + "Dir/x"));
            EXPECT_EQ(hash_of(dest + "dir/x"), hash_of(src + "dir/x"));
            std::error_code missing;
            EXPECT_EQ(fs::read_symlink(dest + "LINK", missing), "ABC.h");
            EXPECT_EQ(fs::read_symlink(dest + "link", missing), "abc.h");
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(dest))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
            const auto asked = std::count_if(report.requests.begin(), report.requests.end(), [](const operation::SeenRequest& r) {
                return r.code == code_of(core::TaskRequest::RestoreFileExists);
            });
            EXPECT_EQ(asked, p.policy == 0 && *occupied ? 1 : 0) << "asked only for the name as spelt";
            if (!*occupied) {
                // A compare meets each name as spelt too.
                const operation::RestoreReport compared = restore("Store:t.bak", "Dest:", true);
                ASSERT_TRUE(compared.finished);
                EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing +
                              compared.counts.differentHeaders,
                          0u);
            }
            core::FreeErrorRecords();
            forget_restore_list();
        }
    }
}

// The files of a set on the host, in order.
std::vector<fs::path> set_files(const std::string& first)
{
    std::vector<fs::path> out = {first};
    for (unsigned n = 2;; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03u", n);
        if (!fs::exists(first + suffix))
            return out;
        out.push_back(first + suffix);
    }
}

// Stream positions where `needle` stands in the medium's bytes.
std::vector<std::uint64_t> find_all(const std::vector<std::uint8_t>& stream, std::string_view needle)
{
    std::vector<std::uint64_t> out;
    for (auto at = stream.begin();; ++at) {
        at = std::search(at, stream.end(), needle.begin(), needle.end(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        if (at == stream.end())
            return out;
        out.push_back(static_cast<std::uint64_t>(at - stream.begin()));
    }
}

constexpr const char* kDamageTree = R"(
volume Src
volume Store
volume Dest
file Src:d/alpha/a1 size=30000 seed=11
file Src:d/alpha/a2 size=30000 seed=12
file Src:d/victimdir/v1 size=30000 seed=13
file Src:d/omega/o1 size=30000 seed=14
file Src:d/omega/o2 size=30000 seed=15
file Src:d/zulu size=30000 seed=16
dir Src:d/victimdir comment="the victim directory"
)";

// Each fault loses only what it touches: every other file comes back
// byte for byte, and what is lost is said.
TEST_F(RestoreRunTest, DamageLosesOnlyTheDamagedFiles)
{
    ASSERT_EQ(fixture.build(kDamageTree), "");
    backup({"Src:d"}, "Store:set.bak", 70000);
    backup({"Src:d"}, "Store:one.bak");
    const std::vector<fs::path> files = set_files(fixture.roots["Store"] + "/set.bak");
    const std::vector<fs::path> oneFile = set_files(fixture.roots["Store"] + "/one.bak");
    ASSERT_EQ(oneFile.size(), 1u);
    ASSERT_GE(files.size(), 3u) << "the set must span files for the dropped-file case";

    struct Case {
        const char* name;
        std::function<void(test_support::MemoryMedium&, const std::vector<std::uint8_t>&)> damage;
        std::vector<std::string> lost;  // files that may not come back; every other one must
        bool saysSo;                    // the error list or the status bits name the loss
        bool oneFile = false;           // on the backup in one file: a shift does not outlive its file of a set
    };
    // Positions come from the bytes themselves: names stand in the listing
    // (first) and in the data part (second); contents are unique by seed.
    const auto content = [&](const char* name) {
        std::ifstream in(fixture.roots["Src"] + "/d/" + name, std::ios::binary);
        std::string head(64, '\0');
        in.read(head.data(), 64);
        return head;
    };
    // The file whose data come last in the stream (a directory's own files go before its subdirectories).
    std::string lastFile;
    {
        test_support::MemoryMedium probe;
        ASSERT_EQ(probe.load_files(files), "");
        const std::vector<std::uint8_t> stream = probe.stream_bytes();
        std::uint64_t last = 0;
        for (const char* name : {"alpha/a1", "alpha/a2", "victimdir/v1", "omega/o1", "omega/o2", "zulu"})
            if (const auto at = find_all(stream, content(name)); !at.empty() && at.front() >= last) {
                last = at.front();
                lastFile = name;
            }
    }
    const Case cases[] = {
        {"a name in the listing", [&](auto& m, const auto& s) { m.flip_byte(find_all(s, std::string_view("a2\0", 3)).at(0) + 1, 0x20); },
         {"d/alpha/a2"}, true},
        {"a directory record", [&](auto& m, const auto& s) { m.flip_byte(find_all(s, "victimdir").at(1) - 132, 0x40); },
         {}, true},
        // A flipped byte in the last bytes of a file's data, just before the
        // next record: store data carry no check, so only that file is off.
        {"a flipped byte just before a record",
         [&](auto& m, const auto& s) { m.flip_byte(find_all(s, std::string_view("o2\0", 3)).at(1) - 77); },
         {"d/omega/o1"}, false},
        {"one file's data", [&](auto& m, const auto& s) { m.flip_byte(find_all(s, content("omega/o1")).at(0) + 9000); },
         {"d/omega/o1"}, false},
        // Every later record stands one byte further on: found again once,
        // then read with the new shift.
        {"a byte put in before a record",
         [&](auto& m, const auto& s) {
             m.insert_bytes(find_all(s, std::string_view("o2\0", 3)).at(1) - 76, std::vector<std::uint8_t>{2});
         },
         {}, true, true},
        {"the last file cut short",
         [&](auto& m, const auto& s) { m.truncate_at(find_all(s, content(lastFile.c_str())).at(0) + 20000); },
         {"d/" + lastFile}, true},
        {"a middle file of the set dropped", [&](auto& m, const auto&) { m.drop_file(1); }, {"*"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::MemoryMedium medium;
        ASSERT_EQ(medium.load_files(c.oneFile ? oneFile : files), "");
        const std::vector<std::uint8_t> stream = medium.stream_bytes();
        ASSERT_GT(stream.size(), 100'000u);
        c.damage(medium, stream);
        medium.install();
        const std::string dest = fixture.roots["Dest"];
        fs::remove_all(dest + "/d");
        const std::vector<std::string> outsideBefore = files_outside(fixture.top, dest);
        const operation::RestoreReport report = restore(c.oneFile ? "Store:one.bak" : "Store:set.bak", "Dest:", false);
        medium.uninstall();
        ASSERT_TRUE(report.catalogRead);
        EXPECT_TRUE(report.finished);
        bool anyLost = false;
        for (const char* name : {"alpha/a1", "alpha/a2", "victimdir/v1", "omega/o1", "omega/o2", "zulu"}) {
            const std::string path = std::string("d/") + name;
            const bool mayBeLost = std::find(c.lost.begin(), c.lost.end(), path) != c.lost.end() ||
                                   (!c.lost.empty() && c.lost[0] == "*");
            const bool same = fs::exists(dest + "/" + path) &&
                              hash_of(dest + "/" + path) == hash_of(fixture.roots["Src"] + "/" + path);
            if (!mayBeLost) {
                EXPECT_TRUE(same) << path << " was undamaged and must come back";
            }
            anyLost = anyLost || !same;
        }
        if (c.saysSo) {
            EXPECT_TRUE(!report.failures.empty() || report.counts.unreadable > 0 || report.counts.notWrittenOrMissing > 0)
                << "the loss must be reported";
        }
        EXPECT_EQ(files_outside(fixture.top, dest), outsideBefore) << "written outside the destination";
        (void)anyLost;
        core::FreeErrorRecords();
    }
}

// Every compression mode, with and without a password and EncryptBackup:
// the tree comes back byte for byte; a wrong password is asked again and
// writes nothing; no password at all leads to the question and nothing written.
TEST_F(RestoreRunTest, PackedAndEncryptedBackupsComeBack)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
file Src:p/text size=50000 comment="packed"
file Src:p/random size=25000 seed=3
file Src:p/empty size=0
dir Src:p/sub
file Src:p/sub/more size=10240 seed=4
file Src:p/sub/notes.txt size=45000
softlink Src:p/sub/link target=../text
)"),
              "");
    struct Case {
        core::CompressionMode mode;
        const char* password;
        bool encrypt;
    };
    const Case cases[] = {
        {core::CompressionMode::Fast, "", false},    {core::CompressionMode::Medium, "", false},
        {core::CompressionMode::Strong, "", false},  {core::CompressionMode::None, "secret", false},
        {core::CompressionMode::None, "secret", true}, {core::CompressionMode::Fast, "secret", true},
        {core::CompressionMode::Strong, "pw", false},
    };
    const auto source = dump_tree(fixture.roots["Src"] + "/p", "Src:p");
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + " password '" + c.password + "'" +
                     (c.encrypt ? " encrypted" : ""));
        fs::remove_all(fixture.roots["Dest"] + "/p");
        fs::remove(fixture.roots["Store"] + "/p.bak");
        backup({"Src:p"}, "Store:p.bak", 0, c.mode, c.password, c.encrypt);
        // Unpacked on the Unpacker's thread alone, and on four pool threads.
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " chunk threads");
            engine::set_chunk_threads(threads);
            fs::remove_all(fixture.roots["Dest"] + "/p");
            const operation::RestoreReport report = restore("Store:p.bak", "Dest:", false, 2, c.password);
            ASSERT_TRUE(report.finished);
            EXPECT_TRUE(report.failures.empty()) << report.failures.front();
            EXPECT_EQ(dump_tree(fixture.roots["Dest"] + "/p", "Dest:p"), source);
            const operation::RestoreReport compared = restore("Store:p.bak", "Dest:", true, 2, c.password);
            ASSERT_TRUE(compared.finished);
            EXPECT_EQ(compared.counts.restoredOrEqual, 6u);  // the five files and the link
            EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);
            core::FreeErrorRecords();
        }
        engine::set_chunk_threads(0);
    }

    // Encrypted: a wrong password is asked again (WrongPassword, then PasswordNeeded)
    // and writes nothing.
    fs::remove_all(fixture.roots["Dest"] + "/p");
    fs::remove(fixture.roots["Store"] + "/p.bak");
    backup({"Src:p"}, "Store:p.bak", 0, core::CompressionMode::Fast, "secret", true);
    const operation::RestoreReport wrong = restore("Store:p.bak", "Dest:", false, 2, "wrong");
    EXPECT_FALSE(wrong.finished);
    std::vector<exec::LONG> asked;
    for (const operation::SeenRequest& request : wrong.requests)
        if (request.code == 66 || request.code == 70)
            asked.push_back(request.code);
    EXPECT_EQ(asked, (std::vector<exec::LONG>{66, 70, 66}));
    EXPECT_FALSE(fs::exists(fixture.roots["Dest"] + "/p/text")) << "nothing is written with a wrong password";
    core::FreeErrorRecords();
    const operation::RestoreReport none = restore("Store:p.bak", "Dest:", false, 2, "");
    EXPECT_FALSE(none.finished);
    EXPECT_TRUE(std::any_of(none.requests.begin(), none.requests.end(),
                            [](const operation::SeenRequest& r) { return r.code == 66; }));
    EXPECT_FALSE(fs::exists(fixture.roots["Dest"] + "/p/text"));
}

// A damaged chunk in the middle of a FAST backup, with the chunks around it
// on the pool: the same files come back, the same are lost and said so, as
// when every chunk is unpacked on the Unpacker's thread.
TEST_F(RestoreRunTest, ADamagedPackedChunkLosesTheSameWithAndWithoutThePool)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
file Src:d/alpha/a1.txt size=60000
file Src:d/alpha/a2.txt size=60001
file Src:d/victimdir/v1.txt size=60002
file Src:d/omega/o1.txt size=60003
file Src:d/omega/o2.txt size=60004
file Src:d/zulu.txt size=60005
)"),
              "");
    backup({"Src:d"}, "Store:fast.bak", 0, core::CompressionMode::Fast);
    const std::vector<fs::path> files = set_files(fixture.roots["Store"] + "/fast.bak");
    ASSERT_EQ(files.size(), 1u);
    struct Seen {
        bool finished = false;
        std::vector<std::string> failures;
        std::map<std::string, exec::UWORD> statuses;
        std::map<std::string, std::uint64_t> contents;  // path: hash of what came back, 0 when missing
        bool operator==(const Seen&) const = default;
    };
    const auto run = [&](unsigned threads, bool compare) {
        engine::set_chunk_threads(threads);
        test_support::MemoryMedium medium;
        EXPECT_EQ(medium.load_files(files), "");
        // The length in the XPK stream of the middle chunk (36 of them, 6 a file).
        const std::vector<std::uint64_t> chunks = find_all(medium.stream_bytes(), "XPKF");
        EXPECT_EQ(chunks.size(), 36u);
        medium.flip_byte(chunks.at(chunks.size() / 2) + 6, 0x10);
        medium.install();
        if (!compare)
            fs::remove_all(fixture.roots["Dest"] + "/d");
        const operation::RestoreReport report =
            compare ? restore("Store:fast.bak", "Src:", true)
                    : restore("Store:fast.bak", "Dest:", false);
        medium.uninstall();
        Seen seen{report.finished, report.failures, statuses(report), {}};
        if (!compare)
            for (const char* name :
                 {"alpha/a1.txt", "alpha/a2.txt", "victimdir/v1.txt", "omega/o1.txt", "omega/o2.txt", "zulu.txt"}) {
                const std::string path = fixture.roots["Dest"] + "/d/" + name;
                seen.contents[name] = fs::exists(path) ? hash_of(path) : 0;
            }
        core::FreeErrorRecords();
        return seen;
    };
    for (const bool compare : {false, true}) {
        SCOPED_TRACE(compare ? "compare" : "restore");
        const Seen alone = run(1, compare);
        const Seen pooled = run(4, compare);
        EXPECT_TRUE(alone.finished);
        EXPECT_FALSE(alone.failures.empty()) << "the damage is said";
        EXPECT_EQ(pooled.failures, alone.failures);
        EXPECT_EQ(pooled.statuses, alone.statuses);
        EXPECT_EQ(pooled.contents, alone.contents);
        EXPECT_TRUE(pooled == alone);
        if (!compare) {
            int same = 0;
            for (const auto& [name, hash] : alone.contents)
                same += hash == hash_of(fixture.roots["Src"] + "/d/" + name) ? 1 : 0;
            EXPECT_GE(same, 4) << "only the damaged file is lost";
        }
    }
    engine::set_chunk_threads(0);
}

// A backup right after a restore and a compare, whose restored tree the user
// has since removed on the host: the compare's list still holds its
// destination, and the new backup file, which the host may give the removed
// directory's inode number, must open all the same. Round after round.
TEST_F(RestoreRunTest, BackupAfterACompareOfARemovedTreeOpensItsFile)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
file Src:r/one size=3000 seed=1
file Src:r/sub/two size=200 seed=2
)"),
              "");
    ASSERT_NO_FATAL_FAILURE(backup({"Src:r"}, "Store:r0.bak"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string previous = "Store:r" + std::to_string(round - 1) + ".bak";
        const operation::RestoreReport restored = restore(previous, "Dest:", false);
        ASSERT_TRUE(restored.finished);
        const operation::RestoreReport compared = restore(previous, "Dest:", true);
        ASSERT_TRUE(compared.finished);
        EXPECT_EQ(compared.counts.restoredOrEqual, 2u);
        fs::remove_all(fixture.roots["Dest"] + "/r");
        ASSERT_NO_FATAL_FAILURE(backup({"Src:r"}, "Store:r" + std::to_string(round) + ".bak"));
        core::FreeErrorRecords();
    }
}

// A backup only reads: no file it saves is closed after writing, which other
// programs (indexers, sync tools, build systems) would take for a change.
TEST_F(RestoreRunTest, ABackupWritesToNoneOfTheFilesItSaves)
{
    ASSERT_EQ(fixture.build(kEveryAttribute), "");
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    std::vector<fs::path> folders = {fixture.roots["Src"] + "/tree"};
    for (const auto& entry : fs::recursive_directory_iterator(folders.front()))
        if (!entry.is_symlink() && entry.is_directory())
            folders.push_back(entry.path());
    for (const fs::path& folder : folders)
        ASSERT_GE(::inotify_add_watch(notify, folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    ASSERT_NO_FATAL_FAILURE(backup({"Src:tree"}, "Store:set.bak"));
    std::vector<std::string> written;
    std::size_t readCloses = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(notify, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_CLOSE_WRITE)
                written.emplace_back(event->len ? event->name : "(the folder)");
            if ((event->mask & IN_CLOSE_NOWRITE) && event->len)
                ++readCloses;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(notify);
    EXPECT_TRUE(written.empty()) << written.front() << " was closed after writing";
    EXPECT_GE(readCloses, 8u) << "the files were read";
}

// A crafted backup: names that would leave the destination, and a hard link
// to a file outside it. Each is refused; nothing lands outside.
TEST_F(RestoreRunTest, HostileNamesAreRefused)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
file Src:h/QQ size=10 seed=1
file Src:h/QxQ size=10 seed=2
file Src:h/QyQ size=10 seed=3
file Src:h/fine size=10 seed=4
file Src:h/tgt size=10 seed=5
hardlink Src:h/hl target=Src:h/tgt
file Store:tgt size=10 seed=6
file Store:hl size=10 seed=7
)"),
              "");
    backup({"Src:h"}, "Store:h.bak");
    const std::vector<fs::path> files = set_files(fixture.roots["Store"] + "/h.bak");
    test_support::MemoryMedium medium;
    ASSERT_EQ(medium.load_files(files), "");
    const std::vector<std::uint8_t> stream = medium.stream_bytes();
    const auto patch = [&](std::string_view from, std::string_view to, bool mustBeThere = true) {
        ASSERT_EQ(from.size(), to.size());
        const auto at = find_all(stream, from);
        if (mustBeThere) {
            ASSERT_FALSE(at.empty()) << from;
        }
        for (const std::uint64_t position : at)
            for (std::size_t i = 0; i < from.size(); ++i)
                medium.flip_byte(position + i, static_cast<std::uint8_t>(from[i] ^ to[i]));
    };
    patch(std::string_view("QQ\0", 3), std::string_view("..\0", 3));
    patch("QxQ", "Q/Q");
    patch("QyQ", "Q:Q");
    // The scanner may meet either name first; the other is the link.
    ASSERT_FALSE(find_all(stream, "Src:h/tgt").empty() && find_all(stream, "Src:h/hl").empty());
    patch("Src:h/tgt", "Store:tgt", false);
    patch("Src:h/hl", "Store:hl", false);
    medium.install();
    const std::vector<std::string> outsideBefore = files_outside(fixture.top, fixture.roots["Dest"]);
    operation::RestoreRunOptions options;
    options.backupFile = "Store:h.bak";
    options.destination = "Dest:";
    options.policy = 2;
    options.script.answers[code_of(core::TaskRequest::StructureInvalid)] = code_of(TaskAnswer::First);  // name refused: go on
    const operation::RestoreReport report = test_support::run_restore(options);
    medium.uninstall();
    ASSERT_TRUE(report.catalogRead) << (report.failures.empty() ? "" : report.failures.front());
    EXPECT_TRUE(hash_of(fixture.roots["Dest"] + "/h/fine") == hash_of(fixture.roots["Src"] + "/h/fine"));
    EXPECT_FALSE(fs::exists(fixture.roots["Dest"] + "/h/Q")) << "a name with a separator made a directory";
    for (const char* outsideFile : {"/tgt", "/hl"}) {
        struct stat st {};
        ASSERT_EQ(::stat((fixture.roots["Store"] + outsideFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "a hard link to a file outside the destination was made";
    }
    // The three names are refused where the catalog is read, each with its question.
    EXPECT_EQ(std::count_if(report.requests.begin(), report.requests.end(),
                            [](const operation::SeenRequest& r) { return r.code == 55 && r.argument2 == 11; }),
              3);
    EXPECT_EQ(report.counts.linksFailed, 1u) << "the link to a file outside is refused and counted";
    EXPECT_EQ(files_outside(fixture.top, fixture.roots["Dest"]), outsideBefore) << "written outside the destination";
}

// What the run saw and did not see: an entry whose destination is not there
// in a compare is reported with where it was looked for, and a listing that
// holds fewer entries than its JobHeader counts is told by the two counts.
TEST_F(RestoreRunTest, WhatWasNotSeenIsReported)
{
    ASSERT_EQ(fixture.build(R"(
volume Src
volume Store
volume Dest
file Src:t/alpha size=10 seed=1
file Src:t/bravo size=5000 seed=2
file Src:t/sub/charlie size=10 seed=3
)"),
              "");
    backup({"Src:t"}, "Store:t.bak");
    const operation::RestoreReport missing = restore("Store:t.bak", "Dest:", true);
    ASSERT_TRUE(missing.finished);
    ASSERT_EQ(missing.destinations.size(), 1u);
    EXPECT_EQ(missing.destinations[0].entry, "Src:t");
    EXPECT_EQ(missing.destinations[0].path, "Dest:t");
    EXPECT_EQ(missing.destinations[0].error, dos::ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(missing.headerFiles, 3u);
    EXPECT_EQ(missing.listedFiles, 3u);
    EXPECT_EQ(missing.headerDirectories, 1u);
    EXPECT_EQ(missing.listedDirectories, 1u);
    forget_restore_list();

    test_support::MemoryMedium medium;
    ASSERT_EQ(medium.load_files(set_files(fixture.roots["Store"] + "/t.bak")), "");
    const std::vector<std::uint8_t> stream = medium.stream_bytes();
    // bravo's name length in the listing (its first record): one bit off.
    medium.flip_byte(find_all(stream, std::string_view("bravo\0", 6)).at(0) - 76 + 14, 0x02);
    medium.install();
    operation::RestoreRunOptions options;
    options.backupFile = "Store:t.bak";
    options.destination = "Dest:";
    options.policy = 2;
    options.script.answers[code_of(core::TaskRequest::StructureInvalid)] = code_of(TaskAnswer::First);
    const operation::RestoreReport damaged = test_support::run_restore(options);
    medium.uninstall();
    ASSERT_TRUE(damaged.catalogRead);
    EXPECT_EQ(damaged.headerFiles, 3u);
    EXPECT_LT(damaged.listedFiles, 3u);
    EXPECT_TRUE(damaged.destinations.empty());
}

// The order of a run over stand-in workers: the Reader that read the
// directory goes before the run proper starts its own; the rings follow the
// backup's +124; consumers start first and producers stop first.
TEST(RestoreRunOrder, TheDirectoryReadTheRingsAndTheOrders)
{
    struct AtStart {
        exec::ULONG readerRing = 0, writerRing = 0, bufferSize = 0;
        bool oneRing = false, noUnpacker = false;
        exec::LONG mode = 0;
    };
    static AtStart atStart;
    static exec::UWORD packed = 0;
    for (const exec::UWORD backupPacked : {exec::UWORD{0}, exec::UWORD{1}}) {
        SCOPED_TRACE(backupPacked);
        packed = backupPacked;
        atStart = AtStart{};
        test_support::clear_recorded();
        const core::SettingsValues saved = core::Settings;
        core::Settings.bufferLevel = 2;
        core::Settings.medium = 0;
        test_support::OnRecordedCommand = [](core::Worker self, exec::LONG command) {
            if (self == core::Worker::Reader && command == code_of(core::TaskCommand::ReadCatalog)) {
                engine::CurrentBackupJob->header.packed = packed;
                test_support::recorded_notify(code_of(core::TaskNotification::CatalogRead));
            }
            if (self == core::Worker::Writer && command == code_of(core::TaskCommand::Start)) {
                atStart.readerRing = engine::ReaderRing->count;
                atStart.writerRing = engine::WriterRing->count;
                atStart.bufferSize = engine::ReaderRing->bufferSize;
                atStart.oneRing = engine::ReaderRing == engine::WriterRing;
                atStart.noUnpacker = engine::NoUnpackerStage;
                atStart.mode = selection::DeviceSelection.operationMode;
                test_support::recorded_notify(code_of(core::TaskNotification::JobFinished));
            }
        };
        operation::RestoreRunOptions options;
        options.backupFile = "Store:none.bak";
        options.destination = "Dest:";
        options.compare = true;
        for (const core::Worker w : {core::Worker::Reader, core::Worker::Unpacker, core::Worker::Writer})
            options.entries[static_cast<std::size_t>(code_of(w))] = test_support::recording_worker(w);
        const operation::RestoreReport report = test_support::run_restore(options);
        test_support::OnRecordedCommand = nullptr;

        EXPECT_TRUE(report.catalogRead);
        EXPECT_TRUE(report.finished);
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        const bool unpacker = backupPacked == 1;
        EXPECT_EQ(atStart.noUnpacker, !unpacker);
        EXPECT_EQ(atStart.oneRing, !unpacker);
        EXPECT_EQ(atStart.bufferSize, 65536u);
        EXPECT_EQ(atStart.readerRing, unpacker ? 4u : 8u);  // n = 2: one ring of 4n, or two of 2n
        EXPECT_EQ(atStart.writerRing, unpacker ? 4u : 8u);
        EXPECT_EQ(atStart.mode, selection::kModeCompare);

        std::vector<std::string> expected = {"Reader ReadCatalog", "Reader Quit", "Reader ended", "Writer Start"};
        if (unpacker)
            expected.push_back("Unpacker Start");
        expected.insert(expected.end(), {"Reader Start", "Reader Quit", "Reader ended"});
        if (unpacker)
            expected.insert(expected.end(), {"Unpacker Quit", "Unpacker ended"});
        expected.insert(expected.end(), {"Writer Quit", "Writer ended"});
        std::vector<std::string> log = test_support::recorded();
        std::erase_if(log, [](const std::string& line) { return line.ends_with(" Pause"); });
        EXPECT_EQ(log, expected);

        EXPECT_EQ(engine::ReaderRing, nullptr);
        EXPECT_EQ(engine::WriterRing, nullptr);
        EXPECT_EQ(engine::CurrentBackupJob, nullptr);
        EXPECT_EQ(core::Settings.medium, 0) << "the settings come back";
        EXPECT_EQ(selection::DeviceSelection.operationMode, selection::kModeBackup);
        core::Settings = saved;
    }
}

}  // namespace

namespace {

// The ring is full: the Reader has no buffer to fill and waits for the consumer.
bool reader_ring_full()
{
    core::BufferRing* ring = engine::ReaderRing;
    if (!ring)
        return false;
    exec::ObtainSemaphore(&ring->lock);
    const bool full = ring->writeIndex == -1 && (ring->writeCursor + 1) % ring->count == ring->readCursor;
    exec::ReleaseSemaphore(&ring->lock);
    return full;
}

// Serves the run, calling `step` after every pass until the run has ended;
// false when the watchdog ended it.
bool serve_with(const std::function<void()>& step)
{
    test_support::Watchdog watchdog(std::chrono::seconds(60));
    bool aborted = false;
    while (!operation::restore_ended()) {
        operation::serve_restore();
        if (operation::restore_ended())
            break;
        step();
        if (watchdog.fired && !aborted) {
            aborted = true;
            operation::AbortRestore();
        }
        exec::Wait(operation::run_wait_mask() | watchdog.mask() | exec::SIGBREAKF_CTRL_F);
    }
    return !aborted;
}

}  // namespace

// A Writer that takes nothing from the ring: the Reader fills it and waits.
// The abort then ends the Reader in its wait, and the Writer, with no
// deadlock; nothing is left running.
TEST_F(RestoreRunTest, AnAbortWhileTheReaderWaitsOnAFullRingEndsBothWorkers)
{
    ASSERT_EQ(fixture.build("volume Src\nvolume Store\nvolume Dest\nfile Src:tree/big size=3000000 seed=9\n"), "");
    backup({"Src:tree"}, "Store:set.bak");
    test_support::clear_recorded();
    core::Settings.bufferLevel = 1;  // one unit: a ring of four 65,536-byte buffers
    operation::RestoreRunOptions options;
    options.backupFile = "Store:set.bak";
    options.destination = "Dest:";
    options.entries[static_cast<std::size_t>(code_of(core::Worker::Writer))] =
        test_support::recording_worker(core::Worker::Writer);
    ASSERT_TRUE(operation::start_restore(options));
    bool abortSent = false;
    // The full ring is looked at on every pass; the Reader signals nothing
    // while it waits, so the loop also wakes itself for the look.
    const bool inTime = serve_with([&] {
        if (!abortSent && operation::restore_running() && reader_ring_full()) {
            abortSent = true;
            operation::AbortRestore();
        }
        if (!abortSent)
            exec::Signal(exec::FindTask(nullptr), exec::SIGBREAKF_CTRL_F);
    });
    exec::SetSignal(0, exec::SIGBREAKF_CTRL_F);
    const operation::RestoreReport report = operation::take_restore_report();
    EXPECT_TRUE(inTime) << "the run did not end after the abort";
    EXPECT_TRUE(abortSent) << "the ring never filled";
    EXPECT_FALSE(report.finished);
    EXPECT_FALSE(core::worker_is_running(code_of(core::Worker::Reader)));
    EXPECT_FALSE(core::worker_is_running(code_of(core::Worker::Writer)));
    const std::vector<std::string> log = test_support::recorded();
    EXPECT_NE(std::find(log.begin(), log.end(), "Writer ended"), log.end());
    core::Settings.bufferLevel = 20;
}

// A question waits for its answer when the run is aborted: the late answer
// then goes nowhere, neither to the worker on its way out nor after it.
TEST(RestoreRunOrder, ALateAnswerAfterAnAbortGoesNowhere)
{
    test_support::clear_recorded();
    const core::SettingsValues saved = core::Settings;
    core::Settings.medium = 0;
    test_support::OnRecordedCommand = [](core::Worker self, exec::LONG command) {
        if (self == core::Worker::Reader && command == code_of(core::TaskCommand::ReadCatalog))
            test_support::recorded_notify(code_of(core::TaskNotification::CatalogRead));
        if (self == core::Worker::Writer && command == code_of(core::TaskCommand::Start))
            test_support::recorded_request(code_of(core::TaskRequest::RestoreFileExists));
    };
    operation::RestoreRunOptions options;
    options.backupFile = "Store:none.bak";
    options.destination = "Dest:";
    options.script.answer = [](const operation::SeenRequest& seen) -> std::optional<exec::LONG> {
        if (seen.code == code_of(core::TaskRequest::RestoreFileExists))
            return operation::kAnswerLater;
        return std::nullopt;
    };
    for (const core::Worker w : {core::Worker::Reader, core::Worker::Unpacker, core::Worker::Writer})
        options.entries[static_cast<std::size_t>(code_of(w))] = test_support::recording_worker(w);
    ASSERT_TRUE(operation::start_restore(options));
    bool aborted = false, lateSent = true;
    EXPECT_TRUE(serve_with([&] {
        if (!aborted && operation::awaited_restore_request()) {
            aborted = true;
            operation::AbortRestore();
            lateSent = operation::send_restore_answer(code_of(TaskAnswer::Overwrite));
        }
    }));
    test_support::OnRecordedCommand = nullptr;
    operation::take_restore_report();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(lateSent);
    EXPECT_FALSE(operation::send_restore_answer(code_of(TaskAnswer::Overwrite))) << "no run: nothing to answer";
    const std::vector<std::string> log = test_support::recorded();
    EXPECT_EQ(std::find(log.begin(), log.end(), "Writer " + std::to_string(code_of(TaskAnswer::Overwrite))), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Writer ended"), log.end());
    core::Settings = saved;
}
