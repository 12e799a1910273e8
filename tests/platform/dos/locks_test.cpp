// Locks, Examine/ExNext and ExAll over a small tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/dos_object.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
using dos_test::DosFixture;

namespace {

// Turns a failed lookup into text such as "error 205", so that a wrong lock shows its DOS error in
// the compared string. IoErr is read only on the failing branch, straight after the call that set
// it.
std::string name_of(BPTR lock)
{
    char name[256];
    return NameFromLock(lock, name, sizeof name) ? name : "error " + std::to_string(IoErr());
}

// The five entries of Work:dir are what the listing tests below count and name, so another entry
// here changes their expected lists.
struct Tree : DosFixture {
    void SetUp() override
    {
        // The base set-up comes first because a hard link needs an a.txt that is already there.
        // The results of the two link calls are not tested here; a link that could not be made
        // shows up as a missing entry in the listing tests.
        DosFixture::SetUp();
        // Work:dir holds a.txt, b.txt, sub/, soft -> a.txt, and hard, a second name of a.txt.
        ::symlink("a.txt", (work + "/dir/soft").c_str());
        ::link((work + "/dir/a.txt").c_str(), (work + "/dir/hard").c_str());
    }
};

}  // namespace

TEST_F(Tree, SharedAndExclusiveLocks)
{
    const BPTR first = Lock("Work:dir/a.txt", SHARED_LOCK);
    // The other spelling must reach the same object, and two readers may hold it together. If the
    // two spellings counted as two objects, the exclusive lock below would be judged against one
    // reader only.
    const BPTR second = Lock("work:Dir/A.txt", ACCESS_READ);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(Lock("Work:dir/a.txt", EXCLUSIVE_LOCK), 0u);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
    // Both readers have to go before the exclusive lock is asked for, since either of them would
    // be a reason to refuse it.
    UnLock(first);
    UnLock(second);
    const BPTR exclusive = Lock("Work:dir/a.txt", EXCLUSIVE_LOCK);
    ASSERT_NE(exclusive, 0u);
    EXPECT_EQ(Lock("Work:dir/a.txt", SHARED_LOCK), 0u);
    // A copy would be a second claim on an object that is held exclusively, so duplicating is
    // refused just as a fresh shared lock is.
    EXPECT_EQ(DupLock(exclusive), 0u);
    UnLock(exclusive);
    // A missing object and a busy one both give a zero lock; only IoErr tells them apart.
    EXPECT_EQ(Lock("Work:dir/none", SHARED_LOCK), 0u);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
}

// An object removed behind the layer's back while locked: the host may give
// its inode number to the next object made, and that object must open as
// freely as any other. The lock still ends cleanly, taking nothing with it.
TEST_F(Tree, ALockOnARemovedObjectClaimsNoNewOne)
{
    // Both steps use host calls, not DOS calls, so the object comes and goes without the lock
    // layer being told.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make, remove;
    };
    const Case cases[] = {
        {"a directory", [](const std::string& path) { ::mkdir(path.c_str(), 0755); },
         [](const std::string& path) { ::rmdir(path.c_str()); }},
        {"a file", [](const std::string& path) { dos_test::write_file(path, "gone\n"); },
         [](const std::string& path) { ::unlink(path.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(work + "/dir/sub/victim");
        const BPTR old = Lock("Work:dir/sub/victim", SHARED_LOCK);
        ASSERT_NE(old, 0u);
        // The device and inode numbers are taken while the object still exists, because after the
        // removal its path can no longer give them.
        LockIdentity locked;
        ASSERT_TRUE(lock_identity(old, &locked));
        c.remove(work + "/dir/sub/victim");
        // Hosts hand a freed number to the next object of the directory; a
        // few tries make sure one would have met it.
        std::vector<BPTR> made;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "Work:dir/sub/new" + std::to_string(i);
            // The new files stay open until the old lock has ended. That way an UnLock that
            // wrongly released a claim of theirs could be noticed.
            const BPTR file = Open(name.c_str(), MODE_NEWFILE);
            EXPECT_NE(file, 0u) << name << ": " << IoErr();
            struct stat st {};
            ASSERT_EQ(::lstat((work + "/dir/sub/new" + std::to_string(i)).c_str(), &st), 0);
            // An inode number is unique only within its device, so both numbers must match before
            // two objects count as the same.
            EXPECT_FALSE(st.st_dev == locked.device && st.st_ino == locked.inode) << name << " took the locked identity";
            made.push_back(file);
        }
        UnLock(old);
        // The old lock's end released nothing of the new files: each is still held.
        EXPECT_EQ(Lock("Work:dir/sub/new0", SHARED_LOCK), 0u);
        EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
        for (const BPTR file : made)
            Close(file);
        // The second case uses the names new0 to new7 again, so they are cleared away for it to
        // start from the same directory as the first.
        for (int i = 0; i < 8; ++i)
            ::unlink((work + "/dir/sub/new" + std::to_string(i)).c_str());
    }
}

TEST_F(Tree, HandlesAreCheckedNotTrusted)
{
    const BPTR lock = Lock("Work:dir", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    FileInfoBlock fib;
    // The values cover a small number, an arbitrary one, two near misses of a live lock, and the
    // address of real memory that is no lock. The last would be readable if it were followed as a
    // pointer, so it must be refused by lookup and not by a crash.
    for (BPTR bogus : {BPTR(4), BPTR(0xDEADBEEF), lock + 4, lock ^ 3, BPTR(&fib)}) {
        SCOPED_TRACE(bogus);
        EXPECT_EQ(Examine(bogus, &fib), DOSFALSE);
        EXPECT_EQ(IoErr(), ERROR_INVALID_LOCK);
    }
    UnLock(lock);
    EXPECT_EQ(Examine(lock, &fib), DOSFALSE) << "a lock is dead after UnLock";
    UnLock(lock);  // twice does no harm
}

TEST_F(Tree, CurrentDirParentDirAndNames)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    // CurrentDir installs the new lock and hands back the one before it. That one is kept so it
    // can be put back before dir is unlocked; until then the bare name "sub" is looked up from
    // dir.
    const BPTR old = CurrentDir(dir);
    const BPTR sub = Lock("sub", SHARED_LOCK);
    EXPECT_EQ(name_of(sub), "Work:dir/sub");
    const BPTR parent = ParentDir(sub);
    EXPECT_EQ(name_of(parent), "Work:dir");
    const BPTR root = Lock(":", SHARED_LOCK);
    EXPECT_EQ(name_of(root), "Work:");
    // The root has no parent, which is an answer and not a failure. A zero lock with IoErr 0 says
    // so, and a caller walking upwards can stop there without reporting an error.
    EXPECT_EQ(ParentDir(root), 0u);
    EXPECT_EQ(IoErr(), 0);
    // "Work:dir/sub" has 12 characters and needs 13 bytes with its terminator, so 8 bytes cannot
    // hold it.
    char small[8];
    EXPECT_EQ(NameFromLock(sub, small, sizeof small), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);

    // The current directory is the task's own.
    std::thread([&] { EXPECT_EQ(CurrentDir(0), 0u); }).join();
    // Getting dir back here also shows that the other thread's CurrentDir(0) did not replace this
    // task's directory.
    EXPECT_EQ(CurrentDir(old), dir);
    for (BPTR lock : {dir, sub, parent, root})
        UnLock(lock);
}

TEST_F(Tree, ExamineAndExNextListTheDirectory)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    FileInfoBlock fib;
    // Examine describes the directory itself and readies the block for ExNext, which must then be
    // given the same lock and the same block.
    ASSERT_EQ(Examine(dir, &fib), DOSTRUE);
    EXPECT_EQ(fib.fib_DirEntryType, ST_USERDIR);
    EXPECT_STREQ(fib.fib_FileName, "dir");
    // Keyed by name, so this test does not look at the order of the entries, and a name given
    // twice would be stored once. The order is tested further down, where the names go into a
    // vector.
    std::map<std::string, std::pair<LONG, std::int64_t>> seen;
    while (ExNext(dir, &fib))
        seen[fib.fib_FileName] = {fib.fib_DirEntryType, fib.fib_Size64};
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // a.txt and hard are one host file of 6 bytes, yet only the second name is reported as a link.
    // The soft link shows size 0, not the size of its target, and so does the directory.
    const std::map<std::string, std::pair<LONG, std::int64_t>> expected = {
        {"a.txt", {ST_FILE, 6}},      {"b.txt", {ST_FILE, 6}}, {"hard", {ST_LINKFILE, 6}},
        {"soft", {ST_SOFTLINK, 0}}, {"sub", {ST_USERDIR, 0}}};
    EXPECT_EQ(seen, expected);
    UnLock(dir);

    const BPTR root = Lock("Work:", SHARED_LOCK);
    ASSERT_EQ(Examine(root, &fib), DOSTRUE);
    // The root has a type of its own, and its file name is the volume's name without the colon.
    EXPECT_EQ(fib.fib_DirEntryType, ST_ROOT);
    EXPECT_STREQ(fib.fib_FileName, "Work");
    UnLock(root);

    // A hard link's lock is on its first name.
    const BPTR hard = Lock("Work:dir/hard", SHARED_LOCK);
    EXPECT_EQ(name_of(hard), "Work:dir/a.txt");
    UnLock(hard);
}

TEST_F(Tree, ExAllInSmallBatches)
{
    for (int i = 0; i < 20; ++i)
        dos_test::write_file(work + "/dir/sub/file" + std::to_string(100 + i), std::string(i, 'x'));
    ASSERT_EQ(SetComment("Work:dir/sub/file105", "five"), DOSTRUE);
    const BPTR dir = Lock("Work:dir/sub", SHARED_LOCK);
    // The control block carries the position from one ExAll call to the next, so the same block
    // goes into each call of the loop. It came from AllocDosObject and has to go back through
    // FreeDosObject.
    auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    ASSERT_NE(control, nullptr);
    // The entries are read in place as ExAllData, which holds pointers, so the raw bytes need the
    // alignment of a pointer.
    alignas(8) unsigned char buffer[400];  // room for a few entries at a time
    std::vector<std::string> names;
    int batches = 0;
    LONG more;
    // The last batch may come together with DOSFALSE, so the entries are handled before the result
    // is tested. A loop that tested first would lose them.
    do {
        more = ExAll(dir, buffer, sizeof buffer, ED_OWNER, control);
        ++batches;
        int count = 0;
        // With no entries the buffer may still hold the batch before, so its start is taken as a
        // list head only when eac_Entries is not zero.
        for (auto* data = control->eac_Entries ? reinterpret_cast<ExAllData*>(buffer) : nullptr; data;
             data = data->ed_Next, ++count) {
            names.push_back(data->ed_Name);
            // The number in the name gives the other expected values: file105 yields "105", less
            // 100 is 5, so the size must be 5 and the comment "five".
            const int index = std::stoi(std::string(data->ed_Name).substr(4)) - 100;
            EXPECT_EQ(data->ed_Size, static_cast<ULONG>(index));
            EXPECT_EQ(data->ed_Type, ST_FILE);
            EXPECT_STREQ(data->ed_Comment, index == 5 ? "five" : "");
        }
        EXPECT_EQ(count, static_cast<int>(control->eac_Entries));
    } while (more);
    // The end of the directory and a real failure both return DOSFALSE, so only this code shows
    // that the listing was complete.
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // Twenty entries do not fit in two buffers of this size. More than two batches proves that the
    // scan was really resumed between calls.
    EXPECT_GT(batches, 2);
    ASSERT_EQ(names.size(), 20u);
    // Starting at 100 keeps the numbers three digits long, so sorting by name and sorting by
    // number give the same order.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(names[static_cast<std::size_t>(i)], "file" + std::to_string(100 + i));

    // A buffer too small for even one entry is an error, not an empty end.
    control->eac_LastKey = 0;
    EXPECT_EQ(ExAll(dir, buffer, 40, ED_NAME, control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_BUFFER_OVERFLOW);
    // The scan is ended while its lock and its control block both still exist; they are released
    // only afterwards.
    ExAllEnd(dir, buffer, sizeof buffer, ED_NAME, control);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(dir);
}

TEST_F(Tree, ExAllFailureModesForTests)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    ExAllControl control;
    alignas(8) unsigned char buffer[4096];
    // With this code the hook refuses ED_OWNER but lets the smaller request ED_COMMENT through, so
    // a caller can be tested on falling back to fewer fields. ERROR_ACTION_NOT_KNOWN, further
    // down, refuses even ED_NAME.
    set_exall_failure(ERROR_BAD_NUMBER);
    EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_OWNER, &control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_BAD_NUMBER);
    // Setting eac_LastKey to 0 makes the next call start from the first entry.
    control.eac_LastKey = 0;
    EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_COMMENT, &control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // All five entries fit in one call, which therefore returns DOSFALSE and a full buffer
    // together. A caller that ignores the entries on DOSFALSE would see an empty directory.
    EXPECT_EQ(control.eac_Entries, 5u);
    set_exall_failure(ERROR_ACTION_NOT_KNOWN);
    control.eac_LastKey = 0;
    EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_NAME, &control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_ACTION_NOT_KNOWN);
    // The hook is not tied to a lock or a control block, so it is switched off before the test
    // ends.
    set_exall_failure(0);
    UnLock(dir);
}

TEST_F(Tree, TasksShareTheTablesSafely)
{
    std::vector<std::thread> tasks;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The task number is captured by value because the loop goes on changing t while the
        // thread runs. The counter is shared and therefore atomic.
        tasks.emplace_back([&, t] {
            // A name for each task is needed: two MODE_NEWFILE opens of one file exclude each
            // other, so a shared name would give refusals that are no fault of the tables.
            const std::string own = "Work:dir/sub/task" + std::to_string(t);
            for (int i = 0; i < 100; ++i) {
                // The tasks lock the same directory on purpose, so that they meet on one object;
                // shared locks must not refuse each other.
                const BPTR dir = Lock("Work:dir", SHARED_LOCK);
                FileInfoBlock fib;
                if (!dir || !Examine(dir, &fib) || !ExNext(dir, &fib))
                    ++failures;
                UnLock(dir);
                const BPTR file = Open(own.c_str(), MODE_NEWFILE);
                if (!file || FPuts(file, "x\n") != 0 || !Close(file))
                    ++failures;
            }
        });
    }
    for (std::thread& task : tasks)
        task.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(Tree, ExamineLeavesTheListingToTheFirstRead)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    FileInfoBlock fib;
    ASSERT_EQ(Examine(dir, &fib), DOSTRUE);
    // Made after Examine, before reading: the listing is taken by the read.
    dos_test::write_file(work + "/dir/c.txt", "charlie\n");
    std::vector<std::string> names;
    while (ExNext(dir, &fib))
        names.emplace_back(fib.fib_FileName);
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // A vector compares the order too: the names come sorted, with c.txt in its place although it
    // was made last.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "hard", "soft", "sub"}));

    // A second Examine starts the directory again, with what is there now.
    ::unlink((work + "/dir/b.txt").c_str());
    ASSERT_EQ(Examine(dir, &fib), DOSTRUE);
    names.clear();
    while (ExNext(dir, &fib))
        names.emplace_back(fib.fib_FileName);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt", "hard", "soft", "sub"}));
    UnLock(dir);
}

TEST_F(Tree, ReadFailureHookStopsReadingAtItsEntry)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    const BPTR other = Lock("Work:", SHARED_LOCK);
    ExAllControl control;
    alignas(8) unsigned char buffer[4096];
    // Entries count from 0, so a failure at 2 lets a.txt and b.txt through and strikes where
    // "hard" would come.
    set_read_failure("Work:dir", ERROR_SEEK_ERROR, 2);

    // ExAll hands over what came before the failure, then fails at it, and again.
    ASSERT_EQ(ExAll(dir, buffer, sizeof buffer, ED_NAME, &control), DOSTRUE);
    ASSERT_EQ(control.eac_Entries, 2u);
    const auto* first = reinterpret_cast<ExAllData*>(buffer);
    EXPECT_STREQ(first->ed_Name, "a.txt");
    EXPECT_STREQ(first->ed_Next->ed_Name, "b.txt");
    // Asking twice shows that the failure stays. If the second call reported the end instead, a
    // caller that retried would take a partial listing for a whole one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_NAME, &control), DOSFALSE);
        EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
        EXPECT_EQ(control.eac_Entries, 0u);
    }
    ExAllEnd(dir, buffer, sizeof buffer, ED_NAME, &control);

    // ExNext the same, on any lock of the directory.
    const BPTR again = DupLock(dir);
    // The hook is set by the directory's name, so a second lock meets it too. Its reading starts
    // at the first entry, whatever the ExAll scan on dir has reached.
    FileInfoBlock fib;
    ASSERT_EQ(Examine(again, &fib), DOSTRUE);
    ASSERT_EQ(ExNext(again, &fib), DOSTRUE);
    ASSERT_EQ(ExNext(again, &fib), DOSTRUE);
    EXPECT_STREQ(fib.fib_FileName, "b.txt");
    EXPECT_EQ(ExNext(again, &fib), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    UnLock(again);

    // Other directories read on; at entry 0 nothing is read at all.
    ASSERT_EQ(Examine(other, &fib), DOSTRUE);
    int count = 0;
    while (ExNext(other, &fib))
        ++count;
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    EXPECT_EQ(count, 2);  // dir and libs
    set_read_failure("Work:dir", ERROR_NOT_A_DOS_DISK);
    control.eac_LastKey = 0;
    EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_NAME, &control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_NOT_A_DOS_DISK);
    ExAllEnd(dir, buffer, sizeof buffer, ED_NAME, &control);

    set_read_failure(nullptr, 0);
    control.eac_LastKey = 0;
    EXPECT_EQ(ExAll(dir, buffer, sizeof buffer, ED_NAME, &control), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // Five entries again: the earlier failures left nothing behind in the lock or in the control
    // block.
    EXPECT_EQ(control.eac_Entries, 5u);
    UnLock(other);
    UnLock(dir);
}

namespace {

// A file handle or a lock: each call finds nothing in the other's table.
void let_go(BPTR handle)
{
    Close(handle);
    UnLock(handle);
}

}  // namespace

TEST_F(Tree, ALiveObjectStaysClaimedUnderAnyName)
{
    namespace fs = std::filesystem;
    // A row runs as hold, host change, refused second claim, release, and then the second claim
    // again, which must now succeed. The rows share one tree and depend on their order: the third
    // renames a.txt away, so the rows that open it by that name come first, and the later ones use
    // b.txt and sub.
    struct Row {
        const char* what;
        std::function<BPTR()> hold;        // takes the first claim
        std::function<void()> host_change;  // what another program does meanwhile
        std::function<BPTR()> second;       // must be refused
    } rows[] = {
        {"two MODE_NEWFILE opens", [] { return Open("Work:dir/a.txt", MODE_NEWFILE); }, [] {},
         [] { return Open("Work:dir/a.txt", MODE_NEWFILE); }},
        {"an exclusive lock, then a reader", [] { return Lock("Work:dir/a.txt", EXCLUSIVE_LOCK); }, [] {},
         [] { return Open("Work:dir/a.txt", MODE_OLDFILE); }},
        {"a reader, then MODE_NEWFILE under a new name",
         [] { return Open("Work:dir/a.txt", MODE_OLDFILE); },
         [this] { fs::rename(work + "/dir/a.txt", work + "/dir/moved"); },
         [] { return Open("Work:dir/moved", MODE_NEWFILE); }},
        {"a lock, then its file's only name is another hard link",
         [] { return Lock("Work:dir/b.txt", EXCLUSIVE_LOCK); },
         [this] {
             // The new name is made before the old one is removed, so the file never loses its
             // last link and stays the same object on the host.
             fs::create_hard_link(work + "/dir/b.txt", work + "/dir/second");
             fs::remove(work + "/dir/b.txt");
         },
         [] { return Lock("Work:dir/second", SHARED_LOCK); }},
        {"an exclusive directory lock, the directory renamed",
         [] { return Lock("Work:dir/sub", EXCLUSIVE_LOCK); },
         [this] { fs::rename(work + "/dir/sub", work + "/dir/renamed"); },
         [] { return Lock("Work:dir/renamed", SHARED_LOCK); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const BPTR first = row.hold();
        ASSERT_NE(first, 0u);
        row.host_change();
        EXPECT_EQ(row.second(), 0u);
        EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
        let_go(first);
        // The very same call now succeeds, which shows that the live claim was the reason for the
        // refusal and not the new name or the open mode.
        const BPTR after = row.second();
        EXPECT_NE(after, 0u) << "free once let go";
        let_go(after);
    }
}
