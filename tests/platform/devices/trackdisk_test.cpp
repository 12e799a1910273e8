// trackdisk.device over image drives: what a probe sees (change count, disk
// in, protection, geometry), the extended commands' change-count check,
// unformatted disks, folder drives and the faults tests play.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/devices/builtin_devices.h"
#include "platform/devices/trackdisk.h"
#include "platform/exec/ports.h"
#include "tests/support/temp_dir.h"

using namespace devices;
using namespace exec;
namespace fs = std::filesystem;

namespace {

// The whole disk is 4,096 bytes, so cylinder n starts at n * 1,024 and 4096 is the first offset
// past the end.
constexpr FloppyShape kSmall{4, 1, 2, 512};  // 4 cylinders of 1,024 bytes

// Builds a fault for inject_floppy_fault. With times at 0 it never runs out; any other value is
// the number of transfers it spoils.
FloppyFault fault(FloppyFaultKind kind, ULONG cylinder = 0, BYTE error = TDERR_BadSecSum, ULONG times = 0)
{
    FloppyFault f;
    f.kind = kind;
    f.cylinder = cylinder;
    f.error = error;
    f.times = times;
    return f;
}

struct Trackdisk : ::testing::Test {
    fs::path dir = test_support::make_temp_dir("trackdisk");
    MsgPortPtr port{CreateMsgPort()};
    IOExtTD* io = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        register_builtin_devices();
        io = as_request<IOExtTD>(CreateIORequest(port.get(), sizeof(IOExtTD)));
    }
    void TearDown() override
    {
        // Tests that close the device themselves clear io_Device, so it is not closed a second
        // time here.
        if (io->iotd_Req.io_Device)
            CloseDevice(as_io(io));
        DeleteIORequest(as_io(io));
        // Faults and the drive's source belong to unit 1, not to the open request, so they would
        // carry over into the next test.
        clear_floppy_faults(1);
        set_floppy_drive(1, {});
        // Entries can be removed only from a folder that its owner may write to and search.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // The path need not exist: the drive then opens empty, and a test can put the disk in later. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void open_drive(FloppyTarget target, const fs::path& path, FloppyShape shape = kSmall)
    {
        set_floppy_drive(1, FloppyDriveSource{target, path.string(), shape});
        ASSERT_EQ(OpenDevice(TRACKDISKNAME, 1, as_io(io), 0), 0);
    }
    static void make_image(const fs::path& path, std::size_t bytes, std::uint8_t fill = 0)
    {
        std::ofstream(path, std::ios::binary) << std::string(bytes, static_cast<char>(fill));
    }
    // The extended ETD commands compare count with the drive's change count. The plain ones ignore
    // it, so for them it can stay 0.
    BYTE command(UWORD code, ULONG offset = 0, ULONG length = 0, void* data = nullptr, ULONG count = 0)
    {
        io->iotd_Req.io_Command = code;
        io->iotd_Req.io_Offset = offset;
        io->iotd_Req.io_Length = length;
        io->iotd_Req.io_Data = data;
        io->iotd_Count = count;
        return DoIO(as_io(io));
    }
    // For commands that answer in io_Actual. It uses EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    ULONG actual(UWORD code)
    {
        EXPECT_EQ(command(code), 0);
        return io->iotd_Req.io_Actual;
    }
};

TEST_F(Trackdisk, AdfSizesGiveTheirGeometryAndOthersTheDrivesShape)
{
    // 901,120 is 80 * 22 * 512 and 1,802,240 is 80 * 44 * 512, so the file's size alone settles
    // the geometry of those two. The sizes 4096 and 0 match neither and fall back to kSmall.
    struct Case {
        const char* name;
        std::size_t bytes;
        ULONG cylinders, cylSectors;
    } cases[] = {{"DD", 901120, 80, 22}, {"HD", 1802240, 80, 44}, {"small", 4096, 4, 2}, {"blank", 0, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_image(dir / "disk.adf", c.bytes);
        open_drive(FloppyTarget::Image, dir / "disk.adf");
        DriveGeometry g;
        ASSERT_EQ(command(TD_GETGEOMETRY, 0, sizeof g, &g), 0);
        EXPECT_EQ(g.dg_SectorSize, 512u);
        EXPECT_EQ(g.dg_Cylinders, c.cylinders);
        EXPECT_EQ(g.dg_CylSectors, c.cylSectors);
        CloseDevice(as_io(io));
        // Keeps TearDown from closing the device again after the last pass.
        io->iotd_Req.io_Device = nullptr;
        fs::remove(dir / "disk.adf");
    }
}

TEST_F(Trackdisk, ChangeCountFollowsTheFileInTheDriveAndStaleExtendedCommandsFail)
{
    // No such file exists yet, so the drive starts empty.
    open_drive(FloppyTarget::Image, dir / "disk.adf");
    const ULONG empty = actual(TD_CHANGENUM);
    EXPECT_EQ(actual(TD_CHANGESTATE), 1u);  // no disk
    std::vector<UBYTE> buffer(1024);
    // The count is the current one; the command fails because no disk is in.
    EXPECT_EQ(command(ETD_READ, 0, 1024, buffer.data(), empty), TDERR_DiskChanged);

    make_image(dir / "disk.adf", 4096, 0xA5);
    EXPECT_EQ(actual(TD_CHANGESTATE), 0u);
    const ULONG first = actual(TD_CHANGENUM);
    // Putting a disk in raises the count by exactly one, although two commands have looked at the
    // drive since.
    EXPECT_EQ(first, empty + 1);
    ASSERT_EQ(command(ETD_READ, 1024, 1024, buffer.data(), first), 0);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(actual(TD_CHANGENUM), first);  // no change without a new file

    // Another file in the drive's place is a change: a command of the old count fails.
    fs::remove(dir / "disk.adf");
    // The new file has the same name and length, so neither can be what gives the swap away. No
    // command runs in between, so the drive is never seen empty.
    make_image(dir / "disk.adf", 4096, 0x11);
    // This is the first command after the swap, so the extended read itself has to notice the new
    // file before it compares counts.
    EXPECT_EQ(command(ETD_READ, 0, 1024, buffer.data(), first), TDERR_DiskChanged);
    const ULONG second = actual(TD_CHANGENUM);
    // Only an increase is asked for here, not a step of one.
    EXPECT_GT(second, first);
    ASSERT_EQ(command(ETD_READ, 0, 1024, buffer.data(), second), 0);
    EXPECT_EQ(buffer[0], 0x11);
    // The plain commands carry no count.
    EXPECT_EQ(command(exec::CMD_READ, 0, 1024, buffer.data()), 0);
}

TEST_F(Trackdisk, ProtectionIsTheFilesWritePermission)
{
    make_image(dir / "disk.adf", 4096);
    open_drive(FloppyTarget::Image, dir / "disk.adf");
    EXPECT_EQ(actual(TD_PROTSTATUS), 0u);
    // The permission changes while the device is open, and the next status query must already see
    // it.
    fs::permissions(dir / "disk.adf", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(actual(TD_PROTSTATUS), 1u);
    std::vector<UBYTE> buffer(1024, 1);
    // The count is read after the permission change, so the errors below come from protection and
    // not from a stale count.
    const ULONG count = actual(TD_CHANGENUM);
    EXPECT_EQ(command(ETD_WRITE, 0, 1024, buffer.data(), count), TDERR_WriteProt);
    EXPECT_EQ(command(ETD_FORMAT, 0, 1024, buffer.data(), count), TDERR_WriteProt);
}

TEST_F(Trackdisk, ABlankImageIsUnformattedUntilFormatted)
{
    make_image(dir / "disk.adf", 0);
    open_drive(FloppyTarget::Image, dir / "disk.adf");
    // A file of no bytes still counts as a disk in the drive; it merely has no sectors yet.
    const ULONG count = actual(TD_CHANGENUM);
    std::vector<UBYTE> buffer(1024, 0x5A), back(1024);
    EXPECT_EQ(command(ETD_READ, 0, 1024, back.data(), count), TDERR_NoSecHdr);
    EXPECT_EQ(command(ETD_WRITE, 0, 1024, buffer.data(), count), TDERR_NoSecHdr);
    // Formatting works where a plain write was just refused. Only cylinder 1 is formatted here.
    ASSERT_EQ(command(ETD_FORMAT, 1024, 1024, buffer.data(), count), 0);
    // The update has the device write out what it holds before the file's size is checked.
    ASSERT_EQ(command(ETD_UPDATE, 0, 0, nullptr, count), 0);
    ASSERT_EQ(command(ETD_READ, 1024, 1024, back.data(), count), 0);
    EXPECT_EQ(back, buffer);
    // The file reaches only to the end of cylinder 1, 1024 + 1024, and not to the full 4,096 bytes
    // of the disk.
    EXPECT_EQ(fs::file_size(dir / "disk.adf"), 2048u);
    // A format starts on a track; a transfer stays inside the disk.
    EXPECT_EQ(command(ETD_FORMAT, 512, 1024, buffer.data(), count), IOERR_BADLENGTH);
    // 4096 is the first byte after the fourth cylinder, so there is nothing to seek to.
    EXPECT_EQ(command(ETD_READ, 4096, 1024, back.data(), count), TDERR_SeekError);
}

TEST_F(Trackdisk, AFolderDriveHoldsItsOneImage)
{
    open_drive(FloppyTarget::Folder, dir);
    // The folder holds no image yet, which counts as an empty drive.
    EXPECT_EQ(actual(TD_CHANGESTATE), 1u);
    make_image(dir / "a.adf", 4096, 1);
    EXPECT_EQ(actual(TD_CHANGESTATE), 0u);
    const ULONG a = actual(TD_CHANGENUM);
    // The capital extension has to be recognised too, or this file would not be counted as a
    // second image.
    make_image(dir / "b.ADF", 4096, 2);
    EXPECT_EQ(actual(TD_CHANGESTATE), 1u);  // two images: no one disk is in
    fs::remove(dir / "a.adf");
    EXPECT_EQ(actual(TD_CHANGESTATE), 0u);
    const ULONG b = actual(TD_CHANGENUM);
    // Going from one image to none and then to the other must leave a new count, so commands made
    // for a.adf cannot reach b.ADF.
    EXPECT_GT(b, a);
    std::vector<UBYTE> buffer(1024);
    ASSERT_EQ(command(ETD_READ, 0, 1024, buffer.data(), b), 0);
    EXPECT_EQ(buffer[0], 2);
}

TEST_F(Trackdisk, FaultsPlayOnTheirCylinderAndRunOut)
{
    make_image(dir / "disk.adf", 4096);
    open_drive(FloppyTarget::Image, dir / "disk.adf");
    const ULONG count = actual(TD_CHANGENUM);
    std::vector<UBYTE> buffer(1024);
    // This fault is good for two failures on cylinder 2, bytes 2048 to 3071. The read of cylinder
    // 1 below does not use one up.
    inject_floppy_fault(1, fault(FloppyFaultKind::ReadError, 2, TDERR_BadSecSum, 2));
    inject_floppy_fault(1, fault(FloppyFaultKind::WriteError, 3, TDERR_BadSecHdr, 0));
    EXPECT_EQ(command(ETD_READ, 1024, 1024, buffer.data(), count), 0);
    EXPECT_EQ(command(ETD_READ, 2048, 1024, buffer.data(), count), TDERR_BadSecSum);
    // Bytes 1024 to 3071 cover cylinders 1 and 2, so the transfer fails as a whole and takes the
    // second of the two failures.
    EXPECT_EQ(command(ETD_READ, 1024, 2048, buffer.data(), count), TDERR_BadSecSum);  // touches cylinder 2
    EXPECT_EQ(command(ETD_READ, 2048, 1024, buffer.data(), count), 0);                // ran out
    // Formatting counts as writing for a WriteError fault, and its times of 0 keeps it failing on
    // each pass. Offset 3072 is cylinder 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(command(ETD_FORMAT, 3072, 1024, buffer.data(), count), TDERR_BadSecHdr);  // always
    // The file stays writable; the fault alone makes the drive report protection.
    inject_floppy_fault(1, fault(FloppyFaultKind::Protect));
    EXPECT_EQ(actual(TD_PROTSTATUS), 1u);
}

TEST_F(Trackdisk, ASwapFaultChangesTheDiskAfterItsTransfers)
{
    make_image(dir / "one.adf", 4096, 1);
    make_image(dir / "two.adf", 4096, 2);
    open_drive(FloppyTarget::Image, dir / "one.adf");
    const ULONG count = actual(TD_CHANGENUM);
    FloppyFault swap;
    swap.kind = FloppyFaultKind::Swap;
    // One transfer still reaches the old disk, and then the image changes.
    swap.after = 1;
    swap.image = (dir / "two.adf").string();
    inject_floppy_fault(1, swap);
    std::vector<UBYTE> buffer(1024);
    ASSERT_EQ(command(ETD_READ, 0, 1024, buffer.data(), count), 0);
    EXPECT_EQ(buffer[0], 1);
    // The count was right a moment ago, but the swap has made it stale, so the read is refused and
    // does not return the new disk's data.
    EXPECT_EQ(command(ETD_READ, 0, 1024, buffer.data(), count), TDERR_DiskChanged);
    const ULONG now = actual(TD_CHANGENUM);
    EXPECT_GT(now, count);
    ASSERT_EQ(command(ETD_READ, 0, 1024, buffer.data(), now), 0);
    EXPECT_EQ(buffer[0], 2);
}

TEST(TrackdiskTable, LinesByTable)
{
    load_floppy_drives_text("# drives\n0 /dev/fd0\n1 /tmp/x.adf hd\n2\n5 /tmp/y.adf\n1 /tmp/z.adf\n3 /tmp/w.adf xd\n");
    const std::vector<std::string> problems = floppy_drive_problems();
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0], "line 4: the unit names no drive");
    EXPECT_EQ(problems[1], "line 5: a unit number from 0 to 3 comes first");
    EXPECT_EQ(problems[2], "line 6: unit 1 is named twice");
    EXPECT_EQ(problems[3], "line 7: the disk type is dd or hd");
    // The target's kind follows from the path: the device node becomes a host drive, the ordinary
    // file an image.
    EXPECT_EQ(floppy_drive(0).target, FloppyTarget::Host);
    EXPECT_EQ(floppy_drive(1).target, FloppyTarget::Image);
    EXPECT_EQ(floppy_drive(1).shape.sectors, 22u);
    // The table outlives the test, so the lines loaded above must not stay for one that runs
    // later.
    load_floppy_drives_text("");
}

}  // namespace
