// Case-insensitive lookups of names that are not there as spelt: the kept
// listing of a directory must follow every change made to it, by this
// program or by another, and never lead outside a volume's root. Every case
// runs with the host's change notes and without them (a listing each time).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos_internal.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
namespace fs = std::filesystem;

namespace {

struct FoldedNames : dos_test::DosFixture, ::testing::WithParamInterface<bool> {
    void SetUp() override
    {
        forget_folded_names();
        posix::set_directory_notes_unavailable(!GetParam());
        DosFixture::SetUp();
    }
    void TearDown() override
    {
        DosFixture::TearDown();
        posix::set_directory_notes_unavailable(false);
        forget_folded_names();
    }

    // The name as the host has it, "missing", or "error <n>".
    static std::string found(const char* name)
    {
        const BPTR lock = Lock(name, SHARED_LOCK);
        if (!lock)
            return IoErr() == ERROR_OBJECT_NOT_FOUND ? "missing" : "error " + std::to_string(IoErr());
        char path[256] = {};
        const bool named = NameFromLock(lock, path, sizeof path);
        UnLock(lock);
        return named ? path : "unnamed";
    }

    // A miss: the directory's names are read (and kept, with notes).
    static void miss(const char* name) { EXPECT_EQ(found(name), "missing") << name; }
};

}  // namespace

TEST_P(FoldedNames, ChangesByAnotherProgramAfterTheListingAreSeen)
{
    miss("Work:dir/new.txt");
    dos_test::write_file(work + "/dir/NEW.TXT", "n");
    EXPECT_EQ(found("Work:dir/new.txt"), "Work:dir/NEW.TXT") << "a variant made after the listing";
    fs::rename(work + "/dir/NEW.TXT", work + "/dir/Renamed");
    EXPECT_EQ(found("Work:dir/new.txt"), "missing") << "renamed away";
    EXPECT_EQ(found("Work:dir/RENAMED"), "Work:dir/Renamed");
    fs::remove(work + "/dir/Renamed");
    EXPECT_EQ(found("Work:dir/renamed"), "missing") << "a removed name";
    fs::create_directory(work + "/dir/Folder");
    EXPECT_EQ(found("Work:dir/FOLDER"), "Work:dir/Folder");
    fs::remove(work + "/dir/Folder");
    EXPECT_EQ(found("Work:dir/folder"), "missing");
    EXPECT_EQ(found("Work:dir/A.TXT"), "Work:dir/a.txt") << "names there before the listing";
}

TEST_P(FoldedNames, NamesMadeHereAreFoundInAnyCase)
{
    // As a restore fills a new directory: each new name is a miss first.
    const BPTR made = CreateDir("Work:fresh");
    ASSERT_NE(made, 0u);
    UnLock(made);
    for (int i = 0; i < 50; ++i) {
        const std::string name = "Work:fresh/f" + std::to_string(i);
        const BPTR file = Open(name.c_str(), MODE_NEWFILE);
        ASSERT_NE(file, 0u) << name;
        Close(file);
    }
    const BPTR again = Open("Work:fresh/F25", MODE_READWRITE);
    ASSERT_NE(again, 0u);
    Close(again);
    EXPECT_FALSE(fs::exists(work + "/fresh/F25")) << "the existing f25 is opened, not a second file made";
    EXPECT_EQ(found("Work:FRESH/F49"), "Work:fresh/f49");
    ASSERT_EQ(Rename("Work:fresh/f7", "Work:fresh/Seven"), DOSTRUE);
    EXPECT_EQ(found("Work:fresh/F7"), "missing");
    EXPECT_EQ(found("Work:fresh/seven"), "Work:fresh/Seven");
    ASSERT_EQ(DeleteFile("Work:fresh/SEVEN"), DOSTRUE);
    EXPECT_EQ(found("Work:fresh/seven"), "missing");
}

TEST_P(FoldedNames, TheExactSpellingComesFirstThenByteOrder)
{
    dos_test::write_file(work + "/dir/Both", "1");
    dos_test::write_file(work + "/dir/BOTH", "2");
    miss("Work:dir/none");
    EXPECT_EQ(found("Work:dir/Both"), "Work:dir/Both");
    EXPECT_EQ(found("Work:dir/BOTH"), "Work:dir/BOTH");
    EXPECT_EQ(found("Work:dir/both"), "Work:dir/BOTH") << "'O' sorts before 'o'";
    fs::remove(work + "/dir/BOTH");
    EXPECT_EQ(found("Work:dir/both"), "Work:dir/Both");
    // Latin-1 letters fold as well.
    dos_test::write_file(work + "/dir/caf\xc9", "e");
    EXPECT_EQ(found("Work:dir/CAF\xe9"), "Work:dir/caf\xc9");
}

TEST_P(FoldedNames, ADirectoryPutInPlaceOfAnotherIsReadAfresh)
{
    miss("Work:dir/sub/anything");
    fs::rename(work + "/dir/sub", work + "/dir/old-sub");
    fs::create_directory(work + "/dir/sub");
    dos_test::write_file(work + "/dir/sub/Fresh", "f");
    EXPECT_EQ(found("Work:dir/sub/fresh"), "Work:dir/sub/Fresh");
    dos_test::write_file(work + "/dir/old-sub/Moved", "m");
    EXPECT_EQ(found("Work:dir/old-sub/moved"), "Work:dir/old-sub/Moved");
    EXPECT_EQ(found("Work:dir/sub/moved"), "missing");
    // Removed and made again: the inode may come back, the names do not.
    miss("Work:dir/sub/x");
    fs::remove_all(work + "/dir/sub");
    fs::create_directory(work + "/dir/sub");
    EXPECT_EQ(found("Work:dir/sub/fresh"), "missing");
}

TEST_P(FoldedNames, NothingResolvesOutsideTheRoot)
{
    miss("Work:none");
    miss("Work:dir/none");
    // Made after the listings, in any case: still refused.
    ::symlink((top + "/outside").c_str(), (work + "/Out").c_str());
    ::symlink("../../outside/secret", (work + "/dir/Up").c_str());
    for (const char* name : {"Work:out/secret", "Work:OUT/SECRET", "Work:dir/up", "Work:dir/UP"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Lock(name, SHARED_LOCK), 0u);
        EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
        EXPECT_EQ(Open(name, MODE_OLDFILE), 0u);
    }
    // A new file takes its last name as spelt: "up" beside the link "Up" is
    // a file of its own, inside; through "out" the link is followed, and refused.
    for (const char* name : {"Work:out/secret", "Work:OUT/SECRET", "Work:dir/Up"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Open(name, MODE_NEWFILE), 0u);
    }
    const BPTR own = Open("Work:dir/up", MODE_NEWFILE);
    EXPECT_NE(own, 0u);
    Close(own);
    EXPECT_TRUE(fs::is_regular_file(work + "/dir/up"));
    EXPECT_TRUE(fs::is_symlink(work + "/dir/Up"));
    for (const char* name : {"Work:dir/../../outside/secret", "Work://outside/secret", "Work:OUT/../secret"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Lock(name, SHARED_LOCK), 0u);
    }
    const BPTR made = CreateDir("Work:out/made");
    EXPECT_EQ(made, 0u);
    UnLock(made);
    EXPECT_FALSE(fs::exists(top + "/outside/made"));
    EXPECT_EQ(dos_test::read_file(top + "/outside/secret"), "secret\n");
}

TEST_P(FoldedNames, LostNotesMakeTheListingBeReadAgain)
{
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limit_file >> limit) || limit <= 0 || limit > 40000)
        GTEST_SKIP() << "the notes' queue is too long to fill here";
    dos_test::write_file(work + "/dir/Twin", "1");
    dos_test::write_file(work + "/dir/TWIN", "2");
    miss("Work:dir/late");
    for (long i = 0; i <= limit; ++i)
        std::ofstream(work + "/dir/x" + std::to_string(i));
    dos_test::write_file(work + "/dir/Late", "l");
    EXPECT_EQ(found("Work:dir/LATE"), "Work:dir/Late");
    EXPECT_EQ(found("Work:dir/X0"), "Work:dir/x0");
    // Listed again while no notes can be had: the exact spelling still first.
    for (long i = 0; i <= limit; ++i)
        std::ofstream(work + "/dir/y" + std::to_string(i));
    posix::set_directory_notes_unavailable(true);
    EXPECT_EQ(found("Work:dir/Twin"), "Work:dir/Twin");
    EXPECT_EQ(found("Work:dir/twin"), "Work:dir/TWIN");
}

// A child process shares its parent's descriptors, the notes' queue among
// them: neither may take the other's notes.
TEST_P(FoldedNames, AChildProcessKeepsToItsOwnNotes)
{
    miss("Work:dir/before");
    dos_test::write_file(work + "/dir/Before", "b");  // noted, not yet taken
    const pid_t child = ::fork();
    if (child == 0) {
        const bool seen = found("Work:dir/BEFORE") == "Work:dir/Before";
        const BPTR file = Open("Work:dir/Kid", MODE_NEWFILE);
        Close(file);
        ::_exit(seen && file && found("Work:dir/kid") == "Work:dir/Kid" ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own lookups";
    EXPECT_EQ(found("Work:dir/before"), "Work:dir/Before");
    EXPECT_EQ(found("Work:dir/KID"), "Work:dir/Kid");
}

INSTANTIATE_TEST_SUITE_P(Notes, FoldedNames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Noted" : "Listed"; });
