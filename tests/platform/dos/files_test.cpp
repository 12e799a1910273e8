// Files: the modes, buffered lines, seeking, renaming without replacing, deleting.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
using dos_test::DosFixture;

TEST_F(DosFixture, FGetsKeepsTheNewlineAndSplitsLongLines)
{
    dos_test::write_file(work + "/lines", "short\n0123456789abcdef\n\nlast");
    const BPTR file = Open("Work:lines", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    // Eight bytes hold seven characters and the closing zero, so the 16 characters of the long
    // line come as 7, 7 and 2, and only the last piece has the newline.
    char buffer[8];
    std::vector<std::string> lines;
    while (FGets(file, buffer, sizeof buffer))
        lines.emplace_back(buffer);
    // FGets returns null both at the end and on an error; only IoErr tells the two apart.
    EXPECT_EQ(IoErr(), 0) << "the end is not an error";
    const std::vector<std::string> expected = {"short\n", "0123456", "789abcd", "ef\n", "\n", "last"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Close(file), DOSTRUE);
}

TEST_F(DosFixture, BufferedAndPlainCallsMix)
{
    const BPTR file = Open("Work:mixed", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(FPuts(file, "head "), 0);
    // The result counts whole blocks, not bytes: two blocks of three.
    EXPECT_EQ(FWrite(file, "abcdef", 3, 2), 2);
    EXPECT_EQ(Write(file, "|plain", 6), 6);  // settles the buffer first
    // Seek returns the position before the move. That is 5 + 6 + 6 = 17 bytes written so far,
    // which also shows that the buffered ones were counted.
    EXPECT_EQ(Seek(file, 0, OFFSET_BEGINNING), 17);
    char line[64];
    ASSERT_NE(FGets(file, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "head abcdef|plain");
    // FGets read to the end of the file, so the old position is 17 again.
    EXPECT_EQ(Seek(file, 5, OFFSET_BEGINNING), 17);
    // The fourth byte stays zero through both reads and ends the text for the comparisons.
    char three[4] = {};
    EXPECT_EQ(FRead(file, three, 3, 1), 1);
    EXPECT_STREQ(three, "abc");
    EXPECT_EQ(Read(file, three, 3), 3);  // continues where the buffered read stopped
    EXPECT_STREQ(three, "def");
    EXPECT_EQ(Close(file), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/mixed"), "head abcdef|plain");
}

TEST_F(DosFixture, SeekStaysInsideTheFile)
{
    const BPTR file = Open("Work:dir/a.txt", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    // The file has 6 bytes, so two before the end is position 4. The 0 returned is the old
    // position.
    EXPECT_EQ(Seek(file, -2, OFFSET_END), 0);
    EXPECT_EQ(Seek64(file, 0, OFFSET_CURRENT), 4);
    // The end itself is the furthest position allowed. One byte beyond it, one byte before the
    // start (-7 from 6) and an unknown mode are all refused.
    EXPECT_EQ(Seek(file, 1, OFFSET_END), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(Seek(file, -7, OFFSET_END), -1);
    EXPECT_EQ(Seek(file, 0, 5), -1);
    EXPECT_EQ(Seek64(file, 0, OFFSET_CURRENT), 4) << "a refused seek does not move";
    Close(file);
}

TEST_F(DosFixture, OpenModes)
{
    EXPECT_EQ(Open("Work:dir/none", MODE_OLDFILE), 0u);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(Open("Work:dir", MODE_OLDFILE), 0u);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
    // 1234 is none of the three open modes, and an unknown mode must fail and not fall back to one
    // of them.
    EXPECT_EQ(Open("Work:dir/a.txt", 1234), 0u);

    const BPTR shared = Open("Work:dir/a.txt", MODE_OLDFILE);
    ASSERT_NE(shared, 0u);
    // MODE_NEWFILE would empty the file, so it needs the file to itself. Reading the host file
    // after the close shows that the refusal came before anything was cut.
    EXPECT_EQ(Open("Work:dir/a.txt", MODE_NEWFILE), 0u) << "a file in use is not emptied";
    EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
    Close(shared);
    EXPECT_EQ(dos_test::read_file(work + "/dir/a.txt"), "alpha\n");

    const BPTR update = Open("Work:dir/A.TXT", MODE_READWRITE);  // the existing file, not a new one
    ASSERT_NE(update, 0u);
    // MODE_READWRITE starts at the beginning and keeps the contents, so without this move the
    // write would overwrite alpha.
    EXPECT_EQ(Seek(update, 0, OFFSET_END), 0);
    EXPECT_EQ(Write(update, "more\n", 5), 5);
    Close(update);
    EXPECT_EQ(dos_test::read_file(work + "/dir/a.txt"), "alpha\nmore\n");
    EXPECT_FALSE(std::filesystem::exists(work + "/dir/A.TXT"));

    // The owner's W forbids writing, for root too.
    ASSERT_EQ(SetProtection("Work:dir/b.txt", FIBF_WRITE), DOSTRUE);
    EXPECT_EQ(Open("Work:dir/b.txt", MODE_NEWFILE), 0u);
    EXPECT_EQ(IoErr(), ERROR_WRITE_PROTECTED);
    // The protection does not stop MODE_OLDFILE from opening the file. The refusal comes at the
    // first write through the handle.
    const BPTR reader = Open("Work:dir/b.txt", MODE_OLDFILE);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(Write(reader, "x", 1), -1);
    EXPECT_EQ(IoErr(), ERROR_WRITE_PROTECTED);
    Close(reader);
    // Closing a zero handle counts as success, while closing the same handle twice is an error. A
    // caller can therefore pass on the result of a failed Open, but must not keep a handle after
    // closing it.
    EXPECT_EQ(Close(0), DOSTRUE);
    EXPECT_EQ(Close(reader), DOSFALSE) << "a closed handle is gone";
}

TEST_F(DosFixture, RenameNeverReplaces)
{
    EXPECT_EQ(Rename("Work:dir/a.txt", "Work:dir/b.txt"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
    EXPECT_EQ(dos_test::read_file(work + "/dir/b.txt"), "bravo\n");
    // Another spelling of a name is a name of its own on this host.
    ASSERT_EQ(Rename("Work:dir/a.txt", "Work:dir/B.TXT"), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/dir/B.TXT"), "alpha\n");
    EXPECT_EQ(dos_test::read_file(work + "/dir/b.txt"), "bravo\n");
    // Puts the first name back, so the steps below start from a.txt again.
    ASSERT_EQ(Rename("Work:dir/B.TXT", "Work:dir/a.txt"), DOSTRUE);

    // The old and the new name differ only in case. A lookup that ignores case would find the
    // source itself under the new name, and that must not count as an existing target.
    ASSERT_EQ(Rename("Work:dir/a.txt", "Work:dir/A.txt"), DOSTRUE);  // a change of case only
    EXPECT_TRUE(std::filesystem::exists(work + "/dir/A.txt"));
    EXPECT_FALSE(std::filesystem::exists(work + "/dir/a.txt"));
    ASSERT_EQ(Rename("Work:dir/A.txt", "Work:libs/moved"), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/libs/moved"), "alpha\n");
    // Both volumes are directories of the same temporary folder, where the host could do the
    // rename. The refusal therefore comes from the volumes being different.
    EXPECT_EQ(Rename("Work:libs/moved", "Data:moved"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_RENAME_ACROSS_DEVICES);

    // Even a shared lock keeps the file from being renamed.
    const BPTR lock = Lock("Work:libs/moved", SHARED_LOCK);
    EXPECT_EQ(Rename("Work:libs/moved", "Work:libs/again"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
    UnLock(lock);
}

TEST_F(DosFixture, ReplaceFileIsOneStepForTheProgramsOwnFiles)
{
    // Shows the order for replacing a file: write the new contents under a temporary name, commit
    // them while the handle is open, close it, and only then put it in place of the old one.
    const BPTR file = Open("Work:dir/new.tmp", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(Write(file, "charlie\n", 8), 8);
    EXPECT_EQ(commit_file(file), DOSTRUE);
    EXPECT_EQ(Close(file), DOSTRUE);
    ASSERT_EQ(replace_file("Work:dir/new.tmp", "Work:dir/b.txt"), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/dir/b.txt"), "charlie\n");
    EXPECT_FALSE(std::filesystem::exists(work + "/dir/new.tmp"));

    struct Refusal {
        const char* from;
        const char* to;
        LONG error;
    };
    // Each row must fail and leave both names alone, since the rows after it and the last check
    // use Work:dir/a.txt again.
    const Refusal refusals[] = {
        {"Work:dir/a.txt", "Work:dir/sub", ERROR_OBJECT_WRONG_TYPE},    // never over a directory
        {"Work:dir/sub", "Work:dir/a.txt", ERROR_OBJECT_WRONG_TYPE},    // only files move this way
        {"Work:dir/a.txt", "Data:a.txt", ERROR_RENAME_ACROSS_DEVICES},
        {"Work:dir/none", "Work:dir/a.txt", ERROR_OBJECT_NOT_FOUND},
        {"Work:dir/a.txt", "Work:../outside", ERROR_INVALID_COMPONENT_NAME},
    };
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        EXPECT_EQ(replace_file(row.from, row.to), DOSFALSE);
        EXPECT_EQ(IoErr(), row.error);
    }
    const BPTR lock = Lock("Work:dir/b.txt", SHARED_LOCK);
    EXPECT_EQ(replace_file("Work:dir/a.txt", "Work:dir/b.txt"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE) << "a locked file keeps its contents";
    UnLock(lock);
    // After all the refusals the source is still there with its contents.
    EXPECT_EQ(dos_test::read_file(work + "/dir/a.txt"), "alpha\n");
}

TEST_F(DosFixture, DeleteFileAndEmptyDirectories)
{
    // The directory still holds two files and sub. The next step deletes sub by name, which also
    // shows that the refused call removed nothing.
    EXPECT_EQ(DeleteFile("Work:dir"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_DIRECTORY_NOT_EMPTY);
    ASSERT_EQ(DeleteFile("Work:dir/sub"), DOSTRUE);
    EXPECT_FALSE(std::filesystem::exists(work + "/dir/sub"));
    // A set bit forbids: FIBF_DELETE here takes the right to delete away, as FIBF_WRITE does for
    // writing.
    ASSERT_EQ(SetProtection("Work:dir/b.txt", FIBF_DELETE), DOSTRUE);
    EXPECT_EQ(DeleteFile("Work:dir/b.txt"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_DELETE_PROTECTED);
    const BPTR open = Open("Work:dir/a.txt", MODE_OLDFILE);
    EXPECT_EQ(DeleteFile("Work:dir/a.txt"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_IN_USE);
    Close(open);
    ASSERT_EQ(DeleteFile("Work:dir/a.txt"), DOSTRUE);
    // The root of a volume is not an object that can be deleted.
    EXPECT_EQ(DeleteFile("Work:"), DOSFALSE);
}

// MODE_OLDFILE reads a file the host will not let it write, where the
// owner's bits would allow it: writes through the handle then fail.
TEST_F(DosFixture, OldFilesThatCannotBeWrittenAreOpenedForReading)
{
    // A program that runs: the host refuses writing to it (ETXTBSY).
    if (!std::filesystem::exists("/bin/sleep"))
        GTEST_SKIP() << "no program to run";
    // The program is copied into the volume so that it can be opened through a dos name while it
    // runs.
    const std::string program = work + "/runs";
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const pid_t child = ::fork();
    // The child does nothing but start the program. If that fails it leaves through _exit, so the
    // test program's own cleanup does not run a second time in the child.
    if (child == 0) {
        ::execl(program.c_str(), "runs", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    bool busy = false;
    // The host refuses writing only once the child has really started the program, so this tries
    // for up to 500 * 10 milliseconds, about five seconds.
    for (int i = 0; i < 500 && !busy; ++i) {
        const int fd = ::open(program.c_str(), O_RDWR);
        busy = fd < 0 && errno == ETXTBSY;
        if (fd >= 0)
            ::close(fd);
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (busy) {
        const BPTR file = Open("Work:runs", MODE_OLDFILE);
        EXPECT_NE(file, 0u) << IoErr();
        char head[4] = {};
        EXPECT_EQ(Read(file, head, 4), 4);
        // The literal is split because E is a hexadecimal digit: written in one piece, the escape
        // would take it in as part of the number.
        EXPECT_EQ(std::memcmp(head, "\x7f" "ELF", 4), 0);
        EXPECT_EQ(Write(file, "x", 1), -1);
        EXPECT_EQ(IoErr(), ERROR_WRITE_PROTECTED);
        EXPECT_EQ(Close(file), DOSTRUE);
        // MODE_READWRITE asks for a file that can be written, so it must fail and not hand out a
        // handle for reading.
        EXPECT_EQ(Open("Work:runs", MODE_READWRITE), 0u) << "only MODE_OLDFILE falls back";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The skip stands after the kill and the wait, so the child is gone in either case.
    if (!busy)
        GTEST_SKIP() << "this host lets a running program be written";
}

TEST_F(DosFixture, AFileOnlyItsOwnerMayWriteIsReadByOthers)
{
    // Only root can leave a file of its own behind and then become another user to read it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a file of another user";
    // The tree is given away before the file below is written, so that file alone still belongs to
    // root.
    dos_test::give_to_ordinary_user(top);
    dos_test::write_file(work + "/dir/roots", "root's\n");  // root's own, rw-r--r--
    ::chmod((work + "/dir/roots").c_str(), 0644);
    // The body runs in a forked child, where a failed EXPECT would not be seen by the parent. It
    // returns the number of the failed step as its exit status, and 0 when all went well.
    const int failed = dos_test::as_ordinary_user([] {
        const BPTR file = Open("Work:dir/roots", MODE_OLDFILE);
        if (!file)
            return 1;
        char text[8] = {};
        if (Read(file, text, 7) != 7 || std::memcmp(text, "root's\n", 7) != 0)
            return 2;
        if (Write(file, "x", 1) != -1 || IoErr() != ERROR_WRITE_PROTECTED)
            return 3;
        return Close(file) ? 0 : 4;
    });
    EXPECT_EQ(failed, 0) << "the number of the check that failed";
    EXPECT_EQ(dos_test::read_file(work + "/dir/roots"), "root's\n");
}

// The attributes come through the opened file, the same before and after
// the file system's xattrs are known.
TEST_F(DosFixture, ExamineAndOpenReadsTheAttributesThroughTheFile)
{
    dos_test::write_file(work + "/dir/marked", "m");
    dos_test::write_file(work + "/dir/plain", "p");
    ASSERT_EQ(SetComment("Work:dir/marked", "a note"), DOSTRUE);
    ASSERT_EQ(SetProtection("Work:dir/marked", FIBF_ARCHIVE), DOSTRUE);
    // The protection of the unmarked file is taken through a lock first, as the value that reading
    // through the opened file must give as well.
    FileInfoBlock plainBefore{};
    const BPTR plainLock = Lock("Work:dir/plain", SHARED_LOCK);
    ASSERT_NE(plainLock, 0u);
    ASSERT_EQ(Examine(plainLock, &plainBefore), DOSTRUE);
    UnLock(plainLock);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        FileInfoBlock fib{};
        BPTR file = 0;
        ASSERT_EQ(examine_and_open("Work:dir/marked", &fib, &file), DOSTRUE);
        ASSERT_NE(file, 0u);
        EXPECT_STREQ(fib.fib_Comment, "a note");
        EXPECT_EQ(fib.fib_Protection, FIBF_ARCHIVE);
        Close(file);
        // The same block is filled again on purpose: the comment of the marked file must be
        // overwritten with an empty one and not stay behind.
        ASSERT_EQ(examine_and_open("Work:dir/plain", &fib, &file), DOSTRUE);
        ASSERT_NE(file, 0u);
        EXPECT_STREQ(fib.fib_Comment, "");
        EXPECT_EQ(fib.fib_Protection, plainBefore.fib_Protection);
        Close(file);
    }
}

// One lookup: the object itself is examined, and a file is opened for reading.
TEST_F(DosFixture, ExamineAndOpenLooksOnce)
{
    ::symlink("dir/a.txt", (work + "/link").c_str());
    dos_test::write_file(work + "/dir/hidden", "h");
    // The bit denies reading, so this file can be examined but not opened.
    ASSERT_EQ(SetProtection("Work:dir/hidden", FIBF_READ), DOSTRUE);
    // The result and the handle are separate answers: DOSTRUE says that the object was examined,
    // even where a directory, a link or a protected file gives no handle. IoErr then holds the
    // reason why it was not opened.
    struct Row {
        const char* name;
        LONG result;
        LONG type;      // fib_DirEntryType when examined
        bool opened;
        LONG error;     // IoErr when not opened
    } rows[] = {
        {"Work:dir/A.TXT", DOSTRUE, ST_FILE, true, 0},
        {"Work:dir", DOSTRUE, ST_USERDIR, false, ERROR_OBJECT_WRONG_TYPE},
        {"Work:link", DOSTRUE, ST_SOFTLINK, false, ERROR_OBJECT_WRONG_TYPE},
        {"Work:dir/hidden", DOSTRUE, ST_FILE, false, ERROR_READ_PROTECTED},
        {"Work:dir/none", DOSFALSE, 0, false, ERROR_OBJECT_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileInfoBlock fib;
        // Starts as something other than zero, so a call that opens nothing has to clear it
        // itself.
        BPTR file = 1;
        EXPECT_EQ(examine_and_open(row.name, &fib, &file), row.result);
        EXPECT_EQ(file != 0, row.opened);
        if (!row.opened) {
            EXPECT_EQ(IoErr(), row.error);
        }
        if (row.result == DOSTRUE) {
            EXPECT_EQ(fib.fib_DirEntryType, row.type);
        }
        if (file) {
            // The name comes back as the directory spells it, although the row asked for A.TXT.
            EXPECT_STREQ(fib.fib_FileName, "a.txt");
            EXPECT_EQ(fib.fib_Size, 6);
            char text[6] = {};
            EXPECT_EQ(Read(file, text, 6), 6);
            EXPECT_EQ(std::memcmp(text, "alpha\n", 6), 0);
            EXPECT_EQ(Write(file, "x", 1), -1) << "for reading only";
            EXPECT_EQ(IoErr(), ERROR_WRITE_PROTECTED);
            Close(file);
        }
    }
    EXPECT_EQ(dos_test::read_file(work + "/dir/a.txt"), "alpha\n");
}

namespace {

// The close events inotify reported for the watched file since the last call.
std::vector<std::uint32_t> close_events(int notify)
{
    std::vector<std::uint32_t> events;
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    // The descriptor must be non-blocking: the loop ends when read finds the queue empty and
    // fails. With a blocking one it would wait forever.
    for (;;) {
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        if (got <= 0)
            return events;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Other events are passed over, such as the IN_IGNORED that removing the previous
            // row's watch puts in the queue.
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                events.push_back(event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
            // Events differ in length: len counts the bytes of a name that may follow the fixed
            // part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

// Reading a file must not tell other programs it was written (a backup reads
// every file this way); a write or a size change still reaches the file, at
// the position reached, even after the file was renamed.
TEST_F(DosFixture, OldFilesAreOpenedForReadingUntilTheFirstWrite)
{
    const std::string path = work + "/dir/watched";
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    // The function use works on the open handle and tells whether its calls succeeded. The other
    // two fields are the close event expected and the contents of the file afterwards.
    struct Row {
        const char* what;
        std::function<bool(BPTR)> use;
        std::uint32_t event;
        const char* after;
    };
    // In the second row FRead takes two bytes but may have buffered more. The write must still
    // land at offset 2, turning abcdef into abXYef.
    const std::vector<Row> rows = {
        {"read", [](BPTR f) { char b[3]; return Read(f, b, 3) == 3; }, IN_CLOSE_NOWRITE, "abcdef"},
        {"buffered read, then write",
         [](BPTR f) { char b[2]; return FRead(f, b, 2, 1) == 1 && Write(f, "XY", 2) == 2; }, IN_CLOSE_WRITE,
         "abXYef"},
        {"renamed by another program, then buffered write",
         [&](BPTR f) {
             // While the file has another name, opening Work:dir/watched again would find nothing,
             // so the switch to writing must start from the file already open. The name is put
             // back afterwards for the check of the contents.
             std::filesystem::rename(path, path + ".moved");
             // Flush belongs inside the renamed stretch: without it the buffered Z would reach the
             // file only at Close, when the old name is back.
             const bool put = Seek(f, 4, OFFSET_BEGINNING) == 0 && FPuts(f, "Z") == 0 && Flush(f) == DOSTRUE;
             std::filesystem::rename(path + ".moved", path);
             return put;
         },
         IN_CLOSE_WRITE, "abcdZf"},
        {"size change", [](BPTR f) { return SetFileSize(f, 3, OFFSET_BEGINNING) == 3; }, IN_CLOSE_WRITE, "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Written before the watch is set, so the test's own closing of the file is not counted.
        dos_test::write_file(path, "abcdef");
        const int watch = ::inotify_add_watch(notify, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        ASSERT_GE(watch, 0);
        close_events(notify);
        const BPTR file = Open("Work:dir/watched", MODE_OLDFILE);
        ASSERT_NE(file, 0u) << IoErr();
        EXPECT_TRUE(row.use(file)) << IoErr();
        EXPECT_EQ(Close(file), DOSTRUE);
        // Collected before read_file opens the same file, since that would add a close event of
        // its own.
        const std::vector<std::uint32_t> events = close_events(notify);
        // Only closes after writing are counted exactly. A handle that changes from reading to
        // writing may also report the close of its first descriptor, which is no fault.
        EXPECT_EQ(std::count(events.begin(), events.end(), IN_CLOSE_WRITE), row.event == IN_CLOSE_WRITE ? 1 : 0);
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(dos_test::read_file(path), row.after);
        ::inotify_rm_watch(notify, watch);
    }
    ::close(notify);
}

// ExamineFH tells of the file that is open, not of whatever its name holds
// now: another program renamed it and put a new file there.
TEST_F(DosFixture, ExamineFHReadsTheOpenFile)
{
    dos_test::write_file(work + "/dir/kept", "kept");
    ASSERT_EQ(SetComment("Work:dir/kept", "the open one"), DOSTRUE);
    ASSERT_EQ(SetProtection("Work:dir/kept", FIBF_ARCHIVE), DOSTRUE);
    for (int round = 0; round < 2; ++round) {  // the second with the file system's xattrs known
        SCOPED_TRACE(round);
        const BPTR file = Open("Work:dir/kept", MODE_OLDFILE);
        ASSERT_NE(file, 0u);
        // From here the open file is called moved, and its old name belongs to a file of 15 bytes
        // without a comment. A lookup by name would show both in the size and in the comment.
        std::filesystem::rename(work + "/dir/kept", work + "/dir/moved");
        dos_test::write_file(work + "/dir/kept", "another, longer");
        FileInfoBlock fib{};
        ASSERT_EQ(ExamineFH(file, &fib), DOSTRUE);
        EXPECT_STREQ(fib.fib_Comment, "the open one");
        EXPECT_EQ(fib.fib_Protection, FIBF_ARCHIVE);
        EXPECT_EQ(fib.fib_Size, 4);
        EXPECT_EQ(Close(file), DOSTRUE);
        // The host's rename replaces the file that took the name, so the second round starts with
        // the marked file in its place.
        std::filesystem::rename(work + "/dir/moved", work + "/dir/kept");
    }
}

// An empty file is told through the cursor only where Open would open it
// now; every other name is left to Open, which answers as ever.
TEST_F(DosFixture, AnEmptyFileIsToldThroughTheCursorOnlyWhereOpenWouldOpenIt)
{
    dos_test::write_file(work + "/dir/first", "first");
    dos_test::write_file(work + "/dir/empty", "");
    dos_test::write_file(work + "/dir/full", "x");
    dos_test::write_file(work + "/dir/twice", "");
    ::link((work + "/dir/twice").c_str(), (work + "/dir/twice2").c_str());
    dos_test::write_file(work + "/dir/noread", "");
    ::chmod((work + "/dir/noread").c_str(), 0200);
    dos_test::write_file(work + "/dir/locked", "");
    ::symlink("empty", (work + "/dir/link").c_str());
    std::filesystem::create_directory(work + "/dir/sub");
    std::filesystem::create_directory(work + "/other");
    dos_test::write_file(work + "/other/empty", "");

    // The order of these steps matters: first with the cursor switched off, then switched on but
    // before any Open has given it a directory.
    EXPECT_FALSE(empty_file_through_cursor("Work:dir/empty")) << "no cursor asked for";
    use_open_cursor(true);
    EXPECT_FALSE(empty_file_through_cursor("Work:dir/empty")) << "no directory held yet";
    // Opening any file of the directory is enough to make the cursor hold Work:dir.
    const BPTR first = Open("Work:dir/first", MODE_OLDFILE);
    ASSERT_NE(first, 0u);
    Close(first);
    // An exclusive lock would make Open refuse the file, so the cursor must not answer for it
    // although it is empty.
    const BPTR held = Lock("Work:dir/locked", EXCLUSIVE_LOCK);
    ASSERT_NE(held, 0u);
    struct Row {
        const char* name;
        bool told;
    };
    // Only the first name is told. The others have contents, another spelling, a link, a second
    // hard link, no read permission, a lock, no file at all, a directory or a directory that is
    // not held.
    const Row rows[] = {
        {"Work:dir/empty", true},   {"Work:dir/full", false},  {"Work:dir/EMPTY", false},
        {"Work:dir/link", false},   {"Work:dir/twice", false}, {"Work:dir/noread", false},
        {"Work:dir/locked", false}, {"Work:dir/none", false},  {"Work:dir/sub", false},
        {"Work:other/empty", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(empty_file_through_cursor(row.name), row.told);
        if (row.told) {
            // Being told that a file is empty must agree with what Open and Read give: a handle
            // and zero bytes.
            const BPTR file = Open(row.name, MODE_OLDFILE);
            ASSERT_NE(file, 0u);
            char byte = 0;
            EXPECT_EQ(Read(file, &byte, 1), 0);
            Close(file);
        }
    }
    // The host mode 0200 gives no right to read. The dos layer must refuse it even when the tests
    // run as root, whom the host would let in.
    const BPTR unreadable = Open("Work:dir/noread", MODE_OLDFILE);
    EXPECT_EQ(unreadable, 0u);
    EXPECT_EQ(IoErr(), ERROR_READ_PROTECTED) << "the walk's answer stands";
    UnLock(held);
    // The switch reaches beyond this function, so it is turned off for the tests that follow.
    use_open_cursor(false);
}

// Files of one directory opened one after the other: the later ones are
// opened in the directory held from the first, and every answer is the one
// the walk from the volume's root gives.
TEST_F(DosFixture, OpeningTheNextFileOfADirectoryGivesTheWalksAnswer)
{
    dos_test::write_file(work + "/dir/first", "first");
    dos_test::write_file(work + "/dir/second", "second");
    dos_test::write_file(work + "/dir/lower", "lower");
    ::symlink("second", (work + "/dir/link").c_str());
    ::mkfifo((work + "/dir/fifo").c_str(), 0644);
    std::filesystem::create_directory(work + "/dir/sub");
    use_open_cursor(true);
    // Turns success and failure into one text, so that a row can expect either. The buffer keeps
    // one byte free, and a failed read is told apart from an empty file.
    const auto content = [](const char* name) -> std::string {
        const BPTR file = Open(name, MODE_OLDFILE);
        if (!file)
            return "error " + std::to_string(IoErr());
        char text[32] = {};
        const LONG got = Read(file, text, sizeof text - 1);
        Close(file);
        return got < 0 ? "read error" : std::string(text, static_cast<std::size_t>(got));
    };
    struct Row {
        const char* name;
        std::string expected;
    };
    // The first row makes the cursor hold the directory and the later ones use it. Opening the
    // FIFO must be refused by its type, as an ordinary open for reading would wait for a writer.
    // The last row repeats the first to show that the errors between did not spoil the held
    // directory.
    const std::vector<Row> rows = {
        {"Work:dir/first", "first"},
        {"Work:dir/second", "second"},
        {"Work:dir/LOWER", "lower"},  // another spelling
        {"Work:dir/link", "second"},  // a link is followed, inside the volume
        {"Work:dir/none", "error " + std::to_string(ERROR_OBJECT_NOT_FOUND)},
        {"Work:dir/sub", "error " + std::to_string(ERROR_OBJECT_WRONG_TYPE)},
        {"Work:dir/fifo", "error " + std::to_string(ERROR_OBJECT_WRONG_TYPE)},
        {"Work:dir/first", "first"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(content(row.name), row.expected);
    }
    // Another program moves the directory away and makes a new one of its name.
    std::filesystem::rename(work + "/dir", work + "/old");
    // A descriptor held from before still leads to the directory now called old, where second has
    // its former contents. The answer must come from the new directory, which has no file called
    // first.
    std::filesystem::create_directory(work + "/dir");
    dos_test::write_file(work + "/dir/second", "new second");
    EXPECT_EQ(content("Work:dir/second"), "new second");
    EXPECT_EQ(content("Work:dir/first"), "error " + std::to_string(ERROR_OBJECT_NOT_FOUND));
    use_open_cursor(false);
}

namespace {

// What examine_and_open or Open answered, and what the directory then holds.
struct Answer {
    LONG result = 0;
    LONG error = 0;
    bool opened = false;
    LONG type = 0;
    std::string fileName;
    LONG size = -1;
    LONG protection = -1;
    std::string content;

    // Being defaulted, this compares a newly added field by itself. The output operator below has
    // to be extended by hand, or a difference would not show in the message.
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << "result " << a.result << " error " << a.error << " opened " << a.opened << " type " << a.type
               << " name '" << a.fileName << "' size " << a.size << " protection " << a.protection << " content '"
               << a.content << "'";
}

// Clears the old error first and records a new one only when no file was opened, so a leftover
// IoErr cannot make two answers differ. The block is read only after DOSTRUE, because a failed
// call need not have filled it.
Answer examined(const std::string& name)
{
    Answer answer;
    FileInfoBlock fib;
    BPTR file = 0;
    SetIoErr(0);
    answer.result = examine_and_open(name.c_str(), &fib, &file);
    answer.opened = file != 0;
    answer.error = file ? 0 : IoErr();
    if (answer.result == DOSTRUE) {
        answer.type = fib.fib_DirEntryType;
        answer.fileName = fib.fib_FileName;
        answer.size = fib.fib_Size;
        answer.protection = fib.fib_Protection;
    }
    if (file) {
        char text[32] = {};
        const LONG got = Read(file, text, sizeof text - 1);
        answer.content = got < 0 ? "read error" : std::string(text, static_cast<std::size_t>(got));
        Close(file);
    }
    return answer;
}

// Here result is the number of bytes written, 4 on success, and it stays 0 when the name could not
// be opened. An existing file is emptied first, so the caller compares the directory as well.
Answer made(const std::string& name)
{
    Answer answer;
    SetIoErr(0);
    const BPTR file = Open(name.c_str(), MODE_NEWFILE);
    answer.opened = file != 0;
    answer.error = file ? 0 : IoErr();
    if (file) {
        answer.result = Write(file, "made", 4);
        Close(file);
    }
    return answer;
}

// The names and contents of a host directory, links as their targets.
std::vector<std::string> listing(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // The link test must come first, because is_regular_file follows links and would list the
        // target's contents under the link's name. Whatever is neither link nor file is listed by
        // name only, so the FIFO is never opened.
        if (entry.is_symlink())
            names.push_back(name + " -> " + std::filesystem::read_symlink(entry.path()).string());
        else if (entry.is_regular_file())
            names.push_back(name + " = " + dos_test::read_file(entry.path().string()));
        else
            names.push_back(name + "/");
    }
    // The host gives directory entries in no fixed order, and two listings can be compared only
    // when sorted.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A single name is looked up and opened (or made) in the current directory's
// lock by its descriptor. Every answer, and what the directory holds after,
// must be what the walk of the whole name gives in a twin directory.
TEST_F(DosFixture, NamesInTheCurrentDirectoryGetTheWalksAnswers)
{
    // Both directories get the same entries. The first is used through bare names in the current
    // directory, the second through whole names, which serve as the reference.
    for (const char* directory : {"/near", "/twin"}) {
        const std::string at = work + directory;
        std::filesystem::create_directories(at + "/sub");
        dos_test::write_file(at + "/a.txt", "alpha\n");
        dos_test::write_file(at + "/Upper", "upper");
        dos_test::write_file(at + "/hidden", "h");
        ::symlink("a.txt", (at + "/link").c_str());
        ::symlink((top + "/outside/secret").c_str(), (at + "/out").c_str());
        ::mkfifo((at + "/fifo").c_str(), 0644);
    }
    ASSERT_EQ(SetProtection("Work:near/hidden", FIBF_READ), DOSTRUE);
    ASSERT_EQ(SetProtection("Work:twin/hidden", FIBF_READ), DOSTRUE);
    // The lock serves as the current directory, so it must live until CurrentDir has put the
    // former one back; it is released only after that.
    const BPTR lock = Lock("Work:near", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    const BPTR before = CurrentDir(lock);
    // Besides plain names the list has other spellings, links to the inside and the outside of the
    // volume, and paths with a step up, so both ways must also agree on what they refuse.
    const std::vector<std::string> names = {"a.txt", "A.TXT", "upper", "Upper", "link", "out", "hidden",
                                            "fifo",  "sub",   "none",  "..",    "/a.txt", "sub/../a.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(examined(name), examined("Work:twin/" + name));
    }
    // These calls change the directories, and later names meet what earlier ones left. Comparing
    // the whole listing after each one shows at once a file made under the wrong name or written
    // through a link.
    for (const char* name : {"new", "a.txt", "upper", "link", "out", "hidden", "fifo", "sub", "x/y", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(made(name), made(std::string("Work:twin/") + name));
        EXPECT_EQ(listing(work + "/near"), listing(work + "/twin"));
    }
    CurrentDir(before);
    UnLock(lock);
    EXPECT_EQ(dos_test::read_file(top + "/outside/secret"), "secret\n") << "nothing is written outside the volume";
}

// A read-ahead hint names the host file by the names as spelt, on a listed
// volume only, and never with a step up or out.
TEST_F(DosFixture, HostPathsAsSpeltForReadAhead)
{
    // Only a name with a listed volume and plain parts after it gives a path. Names without a
    // volume depend on the current directory and are refused, as are the bare volume, empty parts
    // and dots.
    struct Row {
        const char* name;
        bool made;
        std::string host;
    };
    const std::vector<Row> rows = {
        {"Work:dir/a.txt", true, work + "/dir/a.txt"},
        {"Work:dir", true, work + "/dir"},
        {"Work:DIR/A.TXT", true, work + "/DIR/A.TXT"},  // as spelt: it simply is not there
        {"Work:", false, ""},
        {"Work:/a.txt", false, ""},
        {"Work:dir/../a.txt", false, ""},
        {"Work:dir/./a.txt", false, ""},
        {"Work:dir//a.txt", false, ""},
        {"NoSuch:a.txt", false, ""},
        {"dir/a.txt", false, ""},
        {":dir/a.txt", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Where a path is refused only the result is checked; what then happens to the string is
        // left open.
        std::string host = "untouched";
        EXPECT_EQ(host_path_as_spelt(row.name, host), row.made);
        if (row.made) {
            EXPECT_EQ(host, row.host);
        }
    }
}

// The read-ahead opens a plain file for reading only, tells whether its end
// was cached, and opens no link's target, FIFO or directory: opening a FIFO
// would release a program waiting to write into it.
TEST_F(DosFixture, ReadAheadOnlyReadsPlainFiles)
{
    const std::string dir = work + "/dir";
    dos_test::write_file(dir + "/plain", std::string(100000, 'p'));
    dos_test::write_file(dir + "/target", "target");
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir + "/drawer").c_str(), 0755), 0);
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    // For the link the target is watched, and for the missing name another file, so that an open
    // of the wrong object would be seen too.
    struct Row {
        const char* name;
        const char* watched;  // whose events count
        bool opened;          // an open and a close for reading are seen
    };
    const std::vector<Row> rows = {
        {"plain", "plain", true}, {"link", "target", false}, {"fifo", "fifo", false},
        {"drawer", "drawer", false}, {"missing", "plain", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int watch = ::inotify_add_watch(notify, (dir + "/" + row.watched).c_str(),
                                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY);
        ASSERT_GE(watch, 0);
        // The limit of 1048576 bytes is well above the 100000 of the file, so the end of the file
        // is part of what is asked about. Where nothing can be read ahead the answer is true as
        // well.
        EXPECT_TRUE(read_ahead_host_file(dir + "/" + row.name, 1u << 20)) << "just written, or nothing to read";
        std::vector<std::uint32_t> masks;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got = 0; (got = ::read(notify, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Removing the watch of the row before queues an event under its old number, which
                // must not count for this row.
                if (event->wd == watch)
                    masks.push_back(event->mask);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        // Both the events and their order are fixed: one open and one close without writing, or
        // nothing at all.
        const std::vector<std::uint32_t> expected =
            row.opened ? std::vector<std::uint32_t>{IN_OPEN, IN_CLOSE_NOWRITE} : std::vector<std::uint32_t>{};
        EXPECT_EQ(masks, expected);
        ::inotify_rm_watch(notify, watch);
    }
    ::close(notify);

    // Out of the cache, it is not cached, and asking reads it in.
    const std::string cold = dir + "/plain";
    // The file is synced before its pages are dropped, because POSIX_FADV_DONTNEED does not
    // discard pages that have yet to be written.
    const int fd = ::open(cold.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char last = 0;
    struct iovec one {&last, 1};
    // RWF_NOWAIT reads the last byte, at offset 99999, only if it is in the cache already. An
    // ordinary read would fetch it from the disk and spoil the condition being tested.
    const bool dropped = ::preadv2(fd, &one, 1, 99999, RWF_NOWAIT) != 1;
    ::close(fd);
    if (dropped) {  // a file system that keeps everything in memory cannot show it
        // The answer tells how things stood before the call. Since asking also starts the reading,
        // a second call could answer differently, so it is asked just once.
        EXPECT_FALSE(read_ahead_host_file(cold, 1u << 20));
    }
}
