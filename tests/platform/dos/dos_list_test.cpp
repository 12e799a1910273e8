// The DOS list from a mount list: devices with their start-up records,
// volumes sharing their device's handler, and the three kinds of assign.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "platform/dos/dos_list.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
using dos_test::DosFixture;

namespace {

// A BSTR is a BCPL pointer to a length byte followed by the text. BADDR turns it into a host
// pointer, and reading the length as unsigned keeps lengths above 127 from turning negative.
std::string bstr_text(BSTR bstr)
{
    const auto* bytes = static_cast<const unsigned char*>(BADDR(bstr));
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

// Returns "?" when the lock has no name, for example a zero lock after a failed lookup, so that
// the comparison fails with a readable text. The caller still owns the lock.
std::string name_of_lock(BPTR lock)
{
    char name[256];
    return NameFromLock(lock, name, sizeof name) ? name : "?";
}

}  // namespace

TEST_F(DosFixture, ListsTheMountListsEntries)
{
    // The streamed message is evaluated only when the check fails, so front() is not reached with
    // an empty list.
    EXPECT_TRUE(mount_list_problems().empty()) << mount_list_problems().front();
    DosList* list = LockDosList(LDF_ALL | LDF_READ);
    std::vector<std::pair<LONG, std::string>> seen;
    // LockDosList returns a starting point and not an entry, so the walk steps with NextDosEntry
    // before it uses anything. Names are copied to strings while the lock is held.
    for (DosList* entry = list; (entry = NextDosEntry(entry, LDF_ALL));)
        seen.emplace_back(entry->dol_Type, bstr_text(entry->dol_Name));
    UnLockDosList(LDF_ALL | LDF_READ);
    // Entries stand in the order of the mount list. The volume= option on the DH1 line adds Data
    // right after its device, so six lines give seven entries.
    const std::vector<std::pair<LONG, std::string>> expected = {
        {DLT_VOLUME, "Work"},    {DLT_DEVICE, "DH1"},    {DLT_VOLUME, "Data"},       {DLT_DEVICE, "DF0"},
        {DLT_DIRECTORY, "LIBS"}, {DLT_LATE, "LATE"}, {DLT_NONBINDING, "PATH"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(DosFixture, DevicesCarryTheirStartupRecord)
{
    DosList* list = LockDosList(LDF_DEVICES | LDF_READ);
    // Asked for in lower case to show that device names match whatever their case.
    DosList* device = FindDosEntry(list, "dh1", LDF_DEVICES);
    ASSERT_NE(device, nullptr);
    // Two BCPL pointers are followed here: dol_Startup leads to the start-up message, and its
    // fssm_Environ to the table of the drive's geometry.
    const auto* startup = static_cast<const FileSysStartupMsg*>(BADDR(device->dol_Startup));
    EXPECT_EQ(startup->fssm_Unit, 3u);
    EXPECT_EQ(startup->fssm_Flags, 1u);
    EXPECT_EQ(bstr_text(startup->fssm_Device), "scsi.device");
    const auto* envec = static_cast<const DosEnvec*>(BADDR(startup->fssm_Environ));
    // The mount list gives 512 bytes, and 512 / 4 = 128.
    EXPECT_EQ(envec->de_SizeBlock, 128u);  // longwords
    EXPECT_EQ(envec->de_Surfaces, 16u);
    EXPECT_EQ(envec->de_BlocksPerTrack, 63u);
    EXPECT_EQ(envec->de_LowCyl, 2u);
    EXPECT_EQ(envec->de_HighCyl, 1023u);
    EXPECT_EQ(envec->de_Reserved, 2u);
    EXPECT_EQ(envec->de_NumBuffers, 30u);
    EXPECT_EQ(envec->de_MaxTransfer, 0x1FE00u);
    // The letters D, O and S are 0x44, 0x4F and 0x53, and the \3 of the mount list becomes the
    // last byte.
    EXPECT_EQ(envec->de_DosType, 0x444F5303u);
    // The table size tells a reader how many of the following fields are present. It must be at
    // least 16 for de_DosType to count as one of them.
    EXPECT_GE(envec->de_TableSize, 16u);

    DosList* floppy = FindDosEntry(list, "DF0", LDF_DEVICES);
    ASSERT_NE(floppy, nullptr);
    const auto* floppy_envec = static_cast<const DosEnvec*>(
        BADDR(static_cast<const FileSysStartupMsg*>(BADDR(floppy->dol_Startup))->fssm_Environ));
    // The DF0 line gives no geometry, so these are defaults. Cylinders count from 0, hence the +
    // 1, and the block size is in longwords, hence the 4. An 880 KB floppy has 11 * 2 * 80 blocks
    // of 512 bytes, which is 901120.
    EXPECT_EQ(floppy_envec->de_BlocksPerTrack * floppy_envec->de_Surfaces * (floppy_envec->de_HighCyl + 1) *
                  floppy_envec->de_SizeBlock * 4,
              901120u);

    DosList* volume = FindDosEntry(list, "Data", LDF_VOLUMES);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->dol_Task, device->dol_Task) << "a volume shares its device's handler";
    EXPECT_NE(volume->dol_Task, nullptr);
    UnLockDosList(LDF_DEVICES | LDF_READ);
}

TEST_F(DosFixture, SharedHoldersMayLockAgainAndWritersWait)
{
    // Each shared lock needs an unlock of its own. After the first one below a hold still remains,
    // and the writer can get in only after the second.
    LockDosList(LDF_VOLUMES | LDF_READ);
    LockDosList(LDF_VOLUMES | LDF_READ);  // a walker calling something that reads the list
    EXPECT_EQ(IsFileSystem("Work:"), DOSTRUE);
    bool written = false;
    std::thread writer([&] {
        LockDosList(LDF_VOLUMES | LDF_WRITE);
        written = true;
        UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    });
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    // Joining first makes the plain bool readable without a race. A shared hold that was never
    // given back would leave the writer waiting and the test hanging here.
    writer.join();
    EXPECT_TRUE(written);
}

TEST_F(DosFixture, MultiDirectoryAssignTriesEachDirectory)
{
    // only-on-data.library is in the second directory of LIBS:.
    const BPTR lock = Lock("LIBS:only-on-data.library", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    // The name shows the volume and directory where the file was found, not the assign it was
    // asked through.
    EXPECT_EQ(name_of_lock(lock), "Data:libs/only-on-data.library");
    UnLock(lock);

    std::vector<std::string> dirs;
    // Passing the previous record back asks for the next directory of the assign. After the last
    // one the call returns null with ERROR_NO_MORE_ENTRIES, so a walk to the end leaves no record
    // to free.
    for (DevProc* devproc = nullptr; (devproc = GetDeviceProc("LIBS:x", devproc));) {
        dirs.push_back(name_of_lock(devproc->dvp_Lock));
        EXPECT_TRUE(devproc->dvp_Flags & DVPF_ASSIGN);
    }
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    EXPECT_EQ(dirs, (std::vector<std::string>{"Work:libs", "Data:libs"}));

    // A new name goes into the first directory.
    const BPTR made = CreateDir("LIBS:newdir");
    ASSERT_NE(made, 0u);
    EXPECT_EQ(name_of_lock(made), "Work:libs/newdir");
    UnLock(made);
}

TEST_F(DosFixture, AssignAddAppendsADirectory)
{
    const BPTR dir = Lock("Work:dir", SHARED_LOCK);
    ASSERT_NE(dir, 0u);
    // A successful AssignAdd takes the lock over, so dir is not unlocked here. After the failure
    // further down the caller still owns its lock and must release it.
    ASSERT_EQ(AssignAdd("LIBS", dir), DOSTRUE);
    // The name a.txt is in neither Work:libs nor Data:libs, so finding it proves that the added
    // third directory is searched.
    const BPTR lock = Lock("LIBS:a.txt", SHARED_LOCK);
    EXPECT_EQ(name_of_lock(lock), "Work:dir/a.txt");
    UnLock(lock);
    const BPTR other = Lock("Work:", SHARED_LOCK);
    EXPECT_EQ(AssignAdd("NOSUCH", other), DOSFALSE);
    UnLock(other);
}

TEST_F(DosFixture, LateAndPathAssigns)
{
    // The same entry is looked at again after the first use: binding changes dol_Type in place and
    // does not put a new entry in the list.
    DosList* list = LockDosList(LDF_ASSIGNS | LDF_READ);
    DosList* late = FindDosEntry(list, "LATE", LDF_ASSIGNS);
    UnLockDosList(LDF_ASSIGNS | LDF_READ);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->dol_Type, DLT_LATE);
    const BPTR lock = Lock("LATE:a.txt", SHARED_LOCK);
    EXPECT_EQ(name_of_lock(lock), "Work:dir/a.txt");
    UnLock(lock);
    EXPECT_EQ(late->dol_Type, DLT_DIRECTORY) << "bound at its first use";

    // A path assign follows its path each time it is used.
    EXPECT_EQ(Lock("PATH:later", SHARED_LOCK), 0u);
    // The host makes the file after the first lookup failed, so that failure must not be
    // remembered.
    dos_test::write_file(work + "/dir/sub/later", "");
    const BPTR later = Lock("PATH:later", SHARED_LOCK);
    EXPECT_EQ(name_of_lock(later), "Work:dir/sub/later");
    UnLock(later);
}

TEST_F(DosFixture, InfoComesFromStatvfs)
{
    const BPTR lock = Lock("Data:", SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    InfoData info;
    // The unit number comes from the DH1 line of the mount list. The block counts depend on the
    // host's disk, so only their relations are checked.
    ASSERT_EQ(Info(lock, &info), DOSTRUE);
    EXPECT_GT(info.id_NumBlocks, 0);
    EXPECT_GE(info.id_NumBlocks, info.id_NumBlocksUsed);
    EXPECT_GE(info.id_BytesPerBlock, 512);
    EXPECT_EQ(info.id_DiskState, ID_VALIDATED);
    EXPECT_EQ(info.id_UnitNumber, 3);
    EXPECT_EQ(info.id_DiskType, ID_INTER_FFS_DISK);
    UnLock(lock);
}

TEST_F(DosFixture, InhibitSwitchesTheFileSystemOff)
{
    // The device is switched off by its own name and the lookup goes through its volume, so both
    // names must reach one handler.
    ASSERT_EQ(Inhibit("DH1:", DOSTRUE), DOSTRUE);
    EXPECT_EQ(Lock("Data:libs", SHARED_LOCK), 0u);
    EXPECT_EQ(IoErr(), ERROR_NOT_A_DOS_DISK);
    ASSERT_EQ(Inhibit("DH1:", DOSFALSE), DOSTRUE);
    const BPTR lock = Lock("Data:libs", SHARED_LOCK);
    EXPECT_NE(lock, 0u);
    UnLock(lock);
}

TEST_F(DosFixture, NoRequesterWhileTheWindowPointerIsMinusOne)
{
    int asked = 0;
    // Returning true means try again. The first call makes asked 1 and retries, the second makes
    // it 2 and gives up, so one failing Lock asks exactly twice.
    set_insert_volume_hook([&](std::string_view volume, LONG) {
        EXPECT_EQ(volume, "Missing");
        return ++asked < 2;  // "Retry" once, then "Cancel"
    });
    auto* process = static_cast<exec::Process*>(exec::FindTask(nullptr));
    // This value in the process's window pointer means that no requester may appear, so both
    // lookups must fail at once without calling the hook.
    process->pr_WindowPtr = reinterpret_cast<exec::APTR>(-1);
    EXPECT_EQ(Lock("Missing:file", SHARED_LOCK), 0u);
    EXPECT_EQ(IoErr(), ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Lock("DF0:file", SHARED_LOCK), 0u);
    EXPECT_EQ(IoErr(), ERROR_NO_DISK);
    EXPECT_EQ(asked, 0);

    process->pr_WindowPtr = nullptr;
    EXPECT_EQ(Lock("Missing:file", SHARED_LOCK), 0u);
    EXPECT_EQ(asked, 2);
    // The hook refers to the local variable asked, so it must be gone before this function
    // returns.
    set_insert_volume_hook(nullptr);
}

// Adds a volume whose root does not exist on the host. SetUp fills in top before it calls
// extra_lines, so the path is complete here.
struct GoneVolume : DosFixture {
    std::string extra_lines() override { return "volume Gone root=" + top + "/not-there\n"; }
};

TEST_F(GoneVolume, IsFileSystemKnowsTheNames)
{
    const struct {
        const char* name;
        LONG result;
        LONG error;  // IoErr after DOSFALSE
    } rows[] = {
        {"Work:", DOSTRUE, 0},
        {"Data:libs", DOSTRUE, 0},
        {"DH1:", DOSTRUE, 0},
        {"LIBS:", DOSTRUE, 0},
        {"LATE:", DOSTRUE, 0},
        {"dir", DOSTRUE, 0},
        {"df0:", DOSFALSE, ERROR_NO_DISK},  // a drive without a disk has no file system
        {"Gone:", DOSFALSE, ERROR_DEVICE_NOT_MOUNTED},
        {"Nowhere:", DOSFALSE, ERROR_DEVICE_NOT_MOUNTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the error so that one left by the row before cannot satisfy the check.
        SetIoErr(0);
        EXPECT_EQ(IsFileSystem(row.name), row.result);
        if (row.result == DOSFALSE) {
            EXPECT_EQ(IoErr(), row.error);
        }
    }
    // Switched off for a while is still a file system.
    ASSERT_EQ(Inhibit("DH1:", DOSTRUE), DOSTRUE);
    EXPECT_EQ(IsFileSystem("DH1:"), DOSTRUE);
    ASSERT_EQ(Inhibit("DH1:", DOSFALSE), DOSTRUE);
}

TEST_F(DosFixture, VolumeDatesAreWhenTheRootWasMadeAndStay)
{
    const std::time_t now = std::time(nullptr);
    // Copies the date while the list is locked, so no pointer to an entry outlives the lock.
    const auto date_of = [](const char* name) {
        DosList* list = LockDosList(LDF_VOLUMES | LDF_READ);
        DosList* volume = FindDosEntry(list, name, LDF_VOLUMES);
        struct DateStamp date;
        if (volume)
            date = volume->dol_VolumeDate;
        UnLockDosList(LDF_VOLUMES | LDF_READ);
        return date;
    };
    const struct DateStamp work_date = date_of("Work");
    EXPECT_NE(work_date.ds_Days, 0);
    // The fixture made the root just now.
    const std::time_t made = unix_from_date_stamp(work_date);
    // The root was made before now was taken. The bounds allow a second above for rounding and a
    // minute below for a slow fixture.
    EXPECT_LE(made, now + 1);
    EXPECT_GE(made, now - 60);
    // A change below the root is no change of the volume. Where the file
    // system records no birth time the date is the root's last status
    // change, which this moves.
    struct statx birth {};
    // Without a birth time, the new file below would move the root's status change time, and the
    // equality checks would fail for a reason that lies in the host.
    if (::statx(AT_FDCWD, work.c_str(), 0, STATX_BTIME, &birth) != 0 || !(birth.stx_mask & STATX_BTIME) ||
        birth.stx_btime.tv_sec <= 0)
        GTEST_SKIP() << "no birth times here";
    dos_test::write_file(work + "/new-file", "x");
    // Reading the list again makes the date come from the host once more, so equal values show
    // that it really stayed.
    reload_dos_list();
    const struct DateStamp again = date_of("Work");
    EXPECT_EQ(again.ds_Days, work_date.ds_Days);
    EXPECT_EQ(again.ds_Minute, work_date.ds_Minute);
    EXPECT_EQ(again.ds_Tick, work_date.ds_Tick);
}

TEST(MountList, RefusedLinesAreReported)
{
    const std::string top = dos_test::make_temp_dir();
    dos_test::write_file(top + "/mountlist", "volume Good root=" + top +
                                                 "\nvolume Bad:Name root=/\nteleport X\nvolume \"Unclosed root=/\n"
                                                 "assign A: Nowhere:dir\nvolume Good root=/\n");
    ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
    reload_dos_list();
    const std::vector<std::string> problems = mount_list_problems();
    ASSERT_EQ(problems.size(), 5u);
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(problems[0].rfind("line 2:", 0), 0u);
    EXPECT_EQ(problems[1].rfind("line 3:", 0), 0u);
    EXPECT_EQ(problems[2].rfind("line 4:", 0), 0u);
    EXPECT_EQ(problems[3].rfind("line 6:", 0), 0u);
    EXPECT_EQ(problems[4].rfind("line 5:", 0), 0u);
    EXPECT_EQ(IsFileSystem("Good:"), DOSTRUE);
    std::filesystem::remove_all(top);
}

// When the named mount list does not exist, a built-in set takes its place: the volumes Home and
// Root and four floppy drives, each drive with a start-up record.
TEST(MountList, DefaultListWithoutOne)
{
    ::setenv("BRISOLK_MOUNTLIST", "/nonexistent/brisolk/mountlist", 1);
    reload_dos_list();
    DosList* list = LockDosList(LDF_ALL | LDF_READ);
    EXPECT_NE(FindDosEntry(list, "Home", LDF_VOLUMES), nullptr);
    EXPECT_NE(FindDosEntry(list, "Root", LDF_VOLUMES), nullptr);
    for (const char* floppy : {"DF0", "DF1", "DF2", "DF3"}) {
        DosList* device = FindDosEntry(list, floppy, LDF_DEVICES);
        ASSERT_NE(device, nullptr) << floppy;
        EXPECT_NE(device->dol_Startup, 0u);
    }
    for (DosList* entry = list; (entry = NextDosEntry(entry, LDF_VOLUMES));)
        EXPECT_NE(bstr_text(entry->dol_Name), "proc");
    UnLockDosList(LDF_ALL | LDF_READ);
}
