// Protection bits, comments, dates, owners and links on a real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
using dos_test::DosFixture;

namespace {

// Returns false without touching fib when the name cannot be locked. The lock is given back
// whether or not Examine succeeds.
bool examine(const char* name, FileInfoBlock& fib)
{
    const BPTR lock = Lock(name, SHARED_LOCK);
    if (!lock)
        return false;
    const bool ok = Examine(lock, &fib) != DOSFALSE;
    UnLock(lock);
    return ok;
}

// Tries a real write, since support depends on the file system under the temp folder, and takes
// the probe off again so the file is left without it.
bool user_xattrs_work(const std::string& path)
{
    if (::setxattr(path.c_str(), "user.brisolk.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(path.c_str(), "user.brisolk.probe");
    return true;
}

// Masks off the file type but keeps setuid, setgid and sticky along with the nine permission bits.
// The structure starts zeroed, so a failed stat gives 0.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(DosFixture, ProtectionBitsSurvive)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "the temp folder's file system has no user xattrs";
    // The owner's bits deny when set, while the group and other bits grant. So FIBF_WRITE alone
    // takes the owner from 7 to 5, giving 0500, and FIBF_GRP_READ | FIBF_GRP_EXECUTE |
    // FIBF_OTR_READ leaves the owner at 7 and adds 5 and 4, giving 0754.
    struct Row {
        ULONG protection;
        mode_t mode;  // what the owner, group and other bits become
    } rows[] = {
        {0, 0700},                                             // ----rwed
        {FIBF_DELETE, 0700},                                   // d is only in the xattr
        {FIBF_EXECUTE, 0600},
        {FIBF_WRITE, 0500},
        {FIBF_READ, 0300},
        {FIBF_READ | FIBF_WRITE | FIBF_EXECUTE | FIBF_DELETE, 0000},
        {FIBF_ARCHIVE, 0700},
        {FIBF_PURE, 0700},
        {FIBF_SCRIPT, 0700},
        {FIBF_HOLD, 0700},
        {FIBF_HOLD | FIBF_SCRIPT | FIBF_PURE | FIBF_ARCHIVE | FIBF_DELETE, 0700},
        {FIBF_GRP_READ | FIBF_GRP_EXECUTE | FIBF_OTR_READ, 0754},
        {FIBF_GRP_WRITE | FIBF_OTR_WRITE | FIBF_GRP_DELETE | FIBF_OTR_DELETE, 0722},
        {FIBF_GRP_WRITE, 0720},                                // write without delete for the group
        {0xFFF80000u | FIBF_WRITE, 0500},                      // bits the mode cannot hold at all
        // The host's own bits, in the upper half AmigaDOS leaves unused.
        {kProtectionSetUid, 04700},
        {kProtectionSetGid | FIBF_GRP_EXECUTE, 02710},
        {kProtectionSticky | FIBF_OTR_WRITE | FIBF_OTR_DELETE, 01702},
        {kProtectionSetUid | kProtectionSetGid | kProtectionSticky | 0xFF000000u, 07700},
    };
    const std::string host = work + "/dir/a.txt";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protection);
        // The rows run on one file without a reset between them, so each call must also clear what
        // the row before it set, in the mode and in the xattr.
        ASSERT_EQ(SetProtection("Work:dir/a.txt", row.protection), DOSTRUE);
        EXPECT_FALSE(attributes_fell_back());
        EXPECT_EQ(mode_of(host), row.mode);
        FileInfoBlock fib;
        ASSERT_TRUE(examine("Work:dir/a.txt", fib));
        // All 32 bits have to come back, including those the mode has no place for.
        EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), row.protection);
    }
}

TEST_F(DosFixture, ArchiveBitClearsWhenTheFileChanges)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "no user xattrs";
    ASSERT_EQ(SetProtection("Work:dir/a.txt", FIBF_ARCHIVE), DOSTRUE);
    struct DateStamp date{1000, 600, 100};
    // Setting the date changes the file's timestamp, which must not be taken for a change of its
    // contents.
    ASSERT_EQ(SetFileDate("Work:dir/a.txt", &date), DOSTRUE);
    FileInfoBlock fib;
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), FIBF_ARCHIVE) << "setting the date keeps it";
    // This write goes straight to the host file and leaves the stored protection as it was. The
    // next Examine has to notice by itself that the archive bit is out of date.
    dos_test::write_file(work + "/dir/a.txt", "changed by another program\n");
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), 0u) << "a rewritten file needs backing up again";
}

TEST_F(DosFixture, CommentDateAndOwnerSurvive)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "no user xattrs";
    // 79 characters is the longest comment accepted. The refused call with 80 must also leave the
    // stored one alone, which the comparison after Examine checks.
    const std::string longest(79, 'c');
    ASSERT_EQ(SetComment("Work:dir/a.txt", longest.c_str()), DOSTRUE);
    EXPECT_EQ(SetComment("Work:dir/a.txt", (longest + "x").c_str()), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_COMMENT_TOO_BIG);
    // Minutes count from midnight, 12 * 60 + 34 = 754, and ticks are fiftieths of a second, so 49
    // is 0.98 s. A date kept in whole seconds would lose the tick.
    struct DateStamp date{12345, 754, 49};  // 1 s minus a tick after 12:34
    ASSERT_EQ(SetFileDate("Work:dir/a.txt", &date), DOSTRUE);

    FileInfoBlock fib;
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(fib.fib_Comment, longest);
    EXPECT_EQ(fib.fib_Date.ds_Days, 12345);
    EXPECT_EQ(fib.fib_Date.ds_Minute, 754);
    EXPECT_EQ(fib.fib_Date.ds_Tick, 49);
    EXPECT_EQ(dos_test::read_file(work + "/dir/a.txt"), "alpha\n");

    // The skip leaves the test here, after the comment and date have been checked. The rest runs
    // as root only.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the owner needs root";
    // The user is in the upper 16 bits and the group in the lower 16.
    ASSERT_EQ(SetOwner("Work:dir/a.txt", (1234u << 16) | 567u), DOSTRUE);
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(fib.fib_OwnerUID, 1234);
    EXPECT_EQ(fib.fib_OwnerGID, 567);
    ASSERT_EQ(SetOwner("Work:dir/a.txt", 0), DOSTRUE) << "0/0 means no owner data";
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    // Passing 0 on to the host would have given the file to root; the earlier owner must remain.
    EXPECT_EQ(fib.fib_OwnerUID, 1234);
    // An empty text is how a comment is taken off again.
    ASSERT_EQ(SetComment("Work:dir/a.txt", ""), DOSTRUE);
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_STREQ(fib.fib_Comment, "");
}

TEST_F(DosFixture, WithoutXattrsTheModeIsUsedAndThatIsReported)
{
    // Makes the library act as if the file system had no user xattrs, so the fallback can be
    // tested on one that does. The switch outlasts the call, so it is turned back before the end.
    posix::set_xattr_unsupported(true);
    // What the mode can hold goes through.
    EXPECT_EQ(SetProtection("Work:dir/a.txt", FIBF_WRITE | FIBF_GRP_READ), DOSTRUE);
    EXPECT_TRUE(attributes_fell_back());
    // FIBF_WRITE takes the owner's write bit away, leaving 5, and FIBF_GRP_READ grants the group
    // 4.
    EXPECT_EQ(mode_of(work + "/dir/a.txt"), 0540u);
    // What only the xattr could hold is refused, not dropped.
    EXPECT_EQ(SetProtection("Work:dir/a.txt", FIBF_ARCHIVE | FIBF_SCRIPT), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_ACTION_NOT_KNOWN);
    EXPECT_EQ(mode_of(work + "/dir/a.txt"), 0700u) << "the mode part was still applied";
    // A comment has no counterpart in the mode, so nothing of it can be kept and the call fails.
    EXPECT_EQ(SetComment("Work:dir/a.txt", "note"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_ACTION_NOT_KNOWN);
    FileInfoBlock fib;
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_TRUE(attributes_fell_back());
    // Mode 0700 reads back as 0, since the owner's bits are denials and none is in force.
    EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), 0u);
    posix::set_xattr_unsupported(false);
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_FALSE(attributes_fell_back());
}

TEST_F(DosFixture, SoftLinksRoundTrip)
{
    // A leading slash in an AmigaDOS path means the parent directory, so "/a.txt" is stored as
    // "../a.txt" and "//libs" as "../../libs", which other host programs can follow. A null host
    // means the stored text is not compared. ":libs" starts at the root of the current volume and
    // reads back with that volume's name, "Work:libs".
    struct Row {
        const char* name;
        const char* text;    // given to MakeLink
        const char* host;    // the symlink stored
        const char* reads;   // ReadLink's answer
    } rows[] = {
        {"Work:dir/l1", "a.txt", "a.txt", "a.txt"},
        {"Work:dir/sub/l2", "/a.txt", "../a.txt", "/a.txt"},
        {"Work:dir/sub/l3", "//libs", "../../libs", "//libs"},
        {"Work:dir/l4", "Data:libs", nullptr, "Data:libs"},
        {"Work:dir/l5", ":libs", nullptr, "Work:libs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(MakeLink(row.name, reinterpret_cast<IPTR>(row.text), LINK_SOFT), DOSTRUE);
        // ReadLink takes the port and lock of the link's device, so they are looked up first and
        // freed once the answer is in text.
        DevProc* devproc = GetDeviceProc(row.name, nullptr);
        ASSERT_NE(devproc, nullptr);
        char text[200];
        ASSERT_EQ(ReadLink(devproc->dvp_Port, devproc->dvp_Lock, row.name, text, sizeof text), DOSTRUE);
        FreeDeviceProc(devproc);
        EXPECT_STREQ(text, row.reads);
        if (row.host) {
            char stored[200] = {};
            // Skips the five characters of "Work:", so "Work:dir/l1" becomes "dir/l1" below the
            // volume's host folder.
            const std::string host = work + "/" + std::string(row.name + 5);
            // readlink does not terminate what it writes. The zeroed buffer and the byte held back
            // do that.
            ASSERT_GT(::readlink(host.c_str(), stored, sizeof stored - 1), 0);
            EXPECT_STREQ(stored, row.host);
        }
    }
    // The target differs from the one stored, but the name is taken, so the existing link is not
    // replaced.
    EXPECT_EQ(MakeLink("Work:dir/l1", reinterpret_cast<IPTR>("b.txt"), LINK_SOFT), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
    // "a.txt" needs six bytes with its terminator. Too small a buffer must give a failure and not
    // a shortened path.
    char small[3];
    EXPECT_EQ(ReadLink(nullptr, 0, "Work:dir/l1", small, sizeof small), DOSFALSE);
}

TEST_F(DosFixture, HardLinksAreFilesOnly)
{
    // A hard link's target is passed as a lock, where a soft link's is text. The lock has to be
    // held until MakeLink returns.
    const BPTR file = Lock("Work:dir/a.txt", SHARED_LOCK);
    ASSERT_EQ(MakeLink("Work:dir/second", file, LINK_HARD), DOSTRUE);
    UnLock(file);
    struct stat first {}, second {};
    ::stat((work + "/dir/a.txt").c_str(), &first);
    ::stat((work + "/dir/second").c_str(), &second);
    // Equal inode numbers show that the two names share one file and that no copy was made.
    EXPECT_EQ(first.st_ino, second.st_ino);
    FileInfoBlock fib;
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(fib.fib_DirEntryType, ST_FILE);
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    // Fills fib for the directory itself, the state from which ExNext goes on to the first entry.
    ASSERT_EQ(Examine(dir, &fib), DOSTRUE);
    LONG second_type = 0;
    while (ExNext(dir, &fib))
        if (std::strcmp(fib.fib_FileName, "second") == 0)
            second_type = fib.fib_DirEntryType;
    // Examine reported a plain file for the first name, while the directory scan marks the added
    // name as a link.
    EXPECT_EQ(second_type, ST_LINKFILE);

    EXPECT_EQ(MakeLink("Work:dirlink", dir, LINK_HARD), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
    UnLock(dir);
    // Data: is another volume than Work:, so the link is refused although the lock itself is good.
    const BPTR other = Lock("Data:libs/only-on-data.library", SHARED_LOCK);
    EXPECT_EQ(MakeLink("Work:cross", other, LINK_HARD), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_RENAME_ACROSS_DEVICES);
    UnLock(other);
}

namespace {

// Holds what the three ways of reading a directory have in common. The defaulted comparison lets
// whole maps be checked against each other in one expectation.
struct Seen {
    LONG type = 0;
    ULONG protection = 0;
    std::string comment;
    std::int64_t size = 0;
    bool operator==(const Seen&) const = default;
};

// Lets gtest print an entry when two maps differ. The stream is set back to decimal before the
// size, which would otherwise come out in hex.
std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "type " << seen.type << " prot 0x" << std::hex << seen.protection << std::dec << " comment '"
               << seen.comment << "' size " << seen.size;
}

// Collects a directory by ExAll. The control carries the position from one batch to the next, so a
// fresh one starts at the beginning and the same lock can be read again.
std::map<std::string, Seen> read_by_exall(BPTR dir)
{
    std::map<std::string, Seen> seen;
    ExAllControl control;
    alignas(8) unsigned char buffer[600];  // a few entries a batch
    LONG more;
    do {
        more = ExAll(dir, buffer, sizeof buffer, ED_OWNER, &control);
        // The last batch can hold entries although ExAll returns zero with it, so entries are
        // taken before more is tested. With eac_Entries at zero the buffer holds no list to
        // follow.
        for (auto* data = control.eac_Entries ? reinterpret_cast<ExAllData*>(buffer) : nullptr; data;
             data = data->ed_Next)
            seen[data->ed_Name] = {data->ed_Type, data->ed_Prot, data->ed_Comment, data->ed_Size64};
    } while (more);
    // ExAll also returns zero on a failure; this error code is what tells a finished scan from a
    // broken one.
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    return seen;
}

// Collects the same directory one entry at a time. Examine has to come first, because ExNext
// continues from the state it leaves in fib.
std::map<std::string, Seen> read_by_exnext(BPTR dir)
{
    std::map<std::string, Seen> seen;
    FileInfoBlock fib;
    EXPECT_EQ(Examine(dir, &fib), DOSTRUE);
    while (ExNext(dir, &fib))
        seen[fib.fib_FileName] = {fib.fib_DirEntryType, static_cast<ULONG>(fib.fib_Protection), fib.fib_Comment,
                                  fib.fib_Size64};
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    return seen;
}

// The reference for the two scans: each name gets its own lock and Examine. The names come from
// the caller, so an entry a scan misses or invents shows up as a difference.
std::map<std::string, Seen> read_by_examine(const std::string& directory, const std::vector<std::string>& names)
{
    std::map<std::string, Seen> seen;
    for (const std::string& name : names) {
        FileInfoBlock fib;
        EXPECT_TRUE(examine((directory + "/" + name).c_str(), fib)) << name;
        seen[name] = {fib.fib_DirEntryType, static_cast<ULONG>(fib.fib_Protection), fib.fib_Comment,
                      fib.fib_Size64};
    }
    return seen;
}

}  // namespace

// Reading a directory takes each entry's attributes in fewer calls than
// Examine does; what it gives must be the same, however many xattrs a file has.
TEST_F(DosFixture, DirectoryReadingGivesWhatExamineGives)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "no user xattrs here";
    const std::string dir = work + "/attrs";
    std::filesystem::create_directories(dir + "/sub");
    const std::vector<std::string> names = {"both", "comment", "crowded", "plain", "prot", "sub"};
    for (const std::string& name : names)
        if (name != "sub")
            dos_test::write_file(dir + "/" + name, name);
    // Between them the entries cover a protection alone, a comment alone, both, neither, and a
    // directory with a comment, so a scan that mixes up or carries over attributes gives a
    // different map.
    ASSERT_EQ(SetProtection("Work:attrs/prot", FIBF_SCRIPT | FIBF_ARCHIVE | FIBF_GRP_READ), DOSTRUE);
    ASSERT_EQ(SetProtection("Work:attrs/both", FIBF_PURE | FIBF_OTR_DELETE), DOSTRUE);
    ASSERT_EQ(SetComment("Work:attrs/both", "both of them"), DOSTRUE);
    ASSERT_EQ(SetComment("Work:attrs/comment", "only a comment"), DOSTRUE);
    ASSERT_EQ(SetComment("Work:attrs/sub", "a directory's"), DOSTRUE);
    // More xattr names than one small read of the list holds, around ours.
    const std::string crowded = dir + "/crowded";
    for (int i = 0; i < 40; ++i) {
        // The number keeps the names apart once the letters repeat after 26. Each name takes 21 +
        // 24 + 1 or 2 characters and a terminator, so the 40 together need 10 * 47 + 30 * 48 =
        // 1910 bytes.
        const std::string pad = "user.brisolk.padding." + std::string(24, 'a' + static_cast<char>(i % 26)) +
                                std::to_string(i);
        if (::setxattr(crowded.c_str(), pad.c_str(), "x", 1, 0) != 0)
            GTEST_SKIP() << "this file system holds few xattrs";
        // Our own attributes are added after 21 of the padding ones, with 19 more to follow.
        if (i == 20) {
            ASSERT_EQ(SetComment("Work:attrs/crowded", "in the crowd"), DOSTRUE);
            ASSERT_EQ(SetProtection("Work:attrs/crowded", FIBF_HOLD), DOSTRUE);
        }
    }
    // With no buffer, listxattr returns the size the list needs. This makes sure the file is
    // crowded enough to test a list longer than 1024 bytes.
    ASSERT_GT(::listxattr(crowded.c_str(), nullptr, 0), 1024);

    // The spot checks below matter because all three ways could agree on the same wrong answer.
    const std::map<std::string, Seen> examined = read_by_examine("Work:attrs", names);
    ASSERT_EQ(examined.size(), names.size());
    EXPECT_EQ(examined.at("crowded").comment, "in the crowd");
    EXPECT_EQ(examined.at("crowded").protection & FIBF_HOLD, FIBF_HOLD);
    EXPECT_EQ(examined.at("prot").protection & (FIBF_SCRIPT | FIBF_ARCHIVE), FIBF_SCRIPT | FIBF_ARCHIVE);
    EXPECT_EQ(examined.at("sub").comment, "a directory's");
    EXPECT_EQ(examined.at("plain").comment, "");

    const BPTR lock = Lock("Work:attrs", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(read_by_exall(lock), examined);
    EXPECT_FALSE(attributes_fell_back());
    EXPECT_EQ(read_by_exnext(lock), examined);

    // Without user xattrs only the mode counts, and every way of reading says so.
    posix::set_xattr_unsupported(true);
    // A new reference is needed, since Examine itself now leaves out the comments and the bits
    // beyond the mode.
    std::map<std::string, Seen> mode_only = read_by_examine("Work:attrs", names);
    EXPECT_TRUE(attributes_fell_back());
    EXPECT_EQ(mode_only.at("both").comment, "");
    EXPECT_EQ(mode_only.at("prot").protection & FIBF_SCRIPT, 0u);
    // Checking the fallback flag after each kind of read shows that the scans report it as Examine
    // does.
    EXPECT_EQ(read_by_exall(lock), mode_only);
    EXPECT_TRUE(attributes_fell_back());
    EXPECT_EQ(read_by_exnext(lock), mode_only);
    EXPECT_TRUE(attributes_fell_back());
    posix::set_xattr_unsupported(false);
    // The xattrs were hidden and not removed, so the first reference must hold again.
    EXPECT_EQ(read_by_exall(lock), examined);
    EXPECT_FALSE(attributes_fell_back());
    UnLock(lock);
}

// A user writes the xattrs of their own file only while it is writable to
// them: a write protection with bits beyond the mode (the archive bit) must
// still go on, and come off, for an ordinary user as for root.
TEST_F(DosFixture, AnOrdinaryUserProtectsFilesWithBitsBeyondTheMode)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "no user xattrs";
    // The fixture's folders need to belong to the user who will create and change files in them.
    dos_test::give_to_ordinary_user(top);
    // The checks inside report by number instead of through gtest: 0 means all passed, and another
    // value names the step that stopped it.
    const int failed = dos_test::as_ordinary_user([] {
        const char* name = "Work:dir/protected";
        const BPTR made = Open(name, MODE_NEWFILE);
        if (!made || Write(made, "data", 4) != 4 || !Close(made))
            return 1;
        // Each step starts from the protection the one before left, so the order matters: it goes
        // from protected to protected, from protected to writable and back, and both adds and
        // removes bits beyond the mode.
        const ULONG steps[] = {
            FIBF_WRITE | FIBF_ARCHIVE,               // protected, with a bit beyond the mode
            FIBF_WRITE | FIBF_ARCHIVE | FIBF_PURE,   // protected before and after
            FIBF_WRITE,                              // the xattr goes while protected
            FIBF_WRITE | FIBF_SCRIPT,
            FIBF_ARCHIVE,                            // writable again
            FIBF_WRITE | FIBF_DELETE | FIBF_HOLD,
            0,
        };
        // Step k, counted from 0, returns 10 + 2k when setting fails and 11 + 2k when reading back
        // differs. 15 therefore means the third step was set but read back wrong. Seven steps end
        // at 23, below the 40 used next.
        int check = 10;
        for (const ULONG protection : steps) {
            FileInfoBlock fib;
            if (!SetProtection(name, protection))
                return check;
            if (!examine(name, fib) || static_cast<ULONG>(fib.fib_Protection) != protection)
                return check + 1;
            check += 2;
        }
        // A new date keeps the archive bit of a protected file valid.
        struct DateStamp date{9000, 60, 0};
        FileInfoBlock fib;
        // The date is set while the owner may not write, so the stored archive bit has to be
        // brought up to date on a protected file.
        if (!SetProtection(name, FIBF_WRITE | FIBF_ARCHIVE) || !SetFileDate(name, &date))
            return 40;
        if (!examine(name, fib) || static_cast<ULONG>(fib.fib_Protection) != (FIBF_WRITE | FIBF_ARCHIVE))
            return 41;
        // The same through the open file, as a restore sets it.
        const BPTR open = Open("Work:dir/through-handle", MODE_NEWFILE);
        if (!open || Write(open, "x", 1) != 1)
            return 50;
        // The result is kept until the handle has been closed. The protection is then read back by
        // name, which shows that closing did not undo it or make the archive bit out of date.
        const bool set = set_open_file_protection(open, FIBF_WRITE | FIBF_ARCHIVE | FIBF_SCRIPT);
        if (!Close(open) || !set)
            return 51;
        if (!examine("Work:dir/through-handle", fib) ||
            static_cast<ULONG>(fib.fib_Protection) != (FIBF_WRITE | FIBF_ARCHIVE | FIBF_SCRIPT))
            return 52;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "the number of the check that failed";
}

// The calls on an open file set what the calls by name set, on the object
// whatever its name is now, and after what its buffer held was written.
TEST_F(DosFixture, SetCallsOnAnOpenFileActOnItsObject)
{
    if (!user_xattrs_work(work + "/dir/a.txt"))
        GTEST_SKIP() << "no user xattrs";
    const BPTR file = Open("Work:dir/open", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    // The eight bytes have not reached the host file yet. If they were written after the date and
    // protection were set, they would change the timestamp and make the archive bit out of date.
    ASSERT_EQ(FWrite(file, "buffered", 8, 1), 1) << "still in the buffer";
    // From here the name used at Open leads nowhere, so a call that went back to the path would
    // fail.
    std::filesystem::rename(work + "/dir/open", work + "/dir/renamed");  // by another program
    struct DateStamp date{12000, 61, 2};
    EXPECT_EQ(set_open_file_comment(file, "on the handle"), DOSTRUE);
    // Comes before the protection, the reverse of the order used on the old file further down, so
    // both orders are covered.
    EXPECT_EQ(set_open_file_date(file, &date), DOSTRUE);
    EXPECT_EQ(set_open_file_protection(file, FIBF_ARCHIVE | FIBF_PURE | FIBF_GRP_READ), DOSTRUE);
    // An ordinary user can run this too, as 0 asks for no change of owner.
    EXPECT_EQ(set_open_file_owner(file, 0), DOSTRUE) << "0/0 changes nothing";
    EXPECT_EQ(set_open_file_comment(file, std::string(80, 'c').c_str()), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_COMMENT_TOO_BIG);
    ASSERT_EQ(Close(file), DOSTRUE);
    FileInfoBlock fib;
    ASSERT_TRUE(examine("Work:dir/renamed", fib)) << IoErr();
    // Shows that the buffered bytes did reach the renamed file.
    EXPECT_EQ(fib.fib_Size, 8);
    EXPECT_STREQ(fib.fib_Comment, "on the handle");
    EXPECT_EQ(fib.fib_Date.ds_Days, 12000);
    EXPECT_EQ(fib.fib_Date.ds_Minute, 61);
    EXPECT_EQ(fib.fib_Date.ds_Tick, 2);
    EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), FIBF_ARCHIVE | FIBF_PURE | FIBF_GRP_READ)
        << "the archive bit is valid: the date came after the buffered bytes";
    // An old file's archive bit stays valid through a new date, as by name.
    ASSERT_EQ(SetProtection("Work:dir/a.txt", FIBF_ARCHIVE), DOSTRUE);
    // Opened without writing anything, so neither the date call nor Close has a reason to change
    // the contents.
    const BPTR old = Open("Work:dir/a.txt", MODE_OLDFILE);
    ASSERT_NE(old, 0u);
    EXPECT_EQ(set_open_file_date(old, &date), DOSTRUE);
    ASSERT_EQ(Close(old), DOSTRUE);
    ASSERT_TRUE(examine("Work:dir/a.txt", fib));
    EXPECT_EQ(static_cast<ULONG>(fib.fib_Protection), FIBF_ARCHIVE);
    EXPECT_EQ(fib.fib_Date.ds_Days, 12000);

    // The handle's value is still nonzero after Close, so it has to be recognised as no longer
    // open. The value 0 below gets the same error.
    EXPECT_EQ(set_open_file_date(file, &date), DOSFALSE) << "a closed handle";
    EXPECT_EQ(IoErr(), ERROR_INVALID_LOCK);
    EXPECT_EQ(set_open_file_protection(0, 0), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_INVALID_LOCK);
}

namespace {

// Adds a volume to the fixture's configuration whose root is an ordinary host folder. The refusals
// therefore come from the readonly setting and not from the folder's permissions.
struct ReadOnlyVolume : DosFixture {
    std::string extra_lines() override { return "volume Shelf root=" + top + "/outside readonly\n"; }
};

}  // namespace

TEST_F(ReadOnlyVolume, SetCallsOnAnOpenFileRefuseIt)
{
    // Opening for reading is allowed on such a volume, which gives a valid handle. Each set call
    // must then fail with the write-protect error, not with the one for an invalid lock.
    const BPTR file = Open("Shelf:secret", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    struct DateStamp date{100, 0, 0};
    EXPECT_EQ(set_open_file_date(file, &date), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(set_open_file_protection(file, FIBF_ARCHIVE), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(set_open_file_comment(file, "no"), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_DISK_WRITE_PROTECTED);
    Close(file);
}
