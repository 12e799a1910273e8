// partition.device: the commands on an image file, ranges against the
// medium's end, write protection, a slot whose medium is swapped, and the
// mount table that makes a block device write-protected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/devices/backends/block_file/block_file.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/medium_slot.h"
#include "platform/devices/partition.h"
#include "platform/exec/memory.h"
#include "tests/support/temp_dir.h"

using namespace devices;
using namespace exec;
namespace fs = std::filesystem;

namespace {

// The tests here share this one unit number, so each relies on TearDown having taken the unit out
// of the tables again.
constexpr ULONG kUnit = 41;

struct PartitionDevice : ::testing::Test {
    MsgPortPtr port{CreateMsgPort()};
    IOStdReq* io = nullptr;
    fs::path image;

    void SetUp() override
    {
        devices::register_builtin_devices();
        image = fs::path(test_support::make_temp_dir("partition")) / "unit.img";
        // Each byte holds the number of its 512-byte block plus one, so a read shows where it came
        // from: byte 1024 gives 1024 / 512 + 1 = 3, and the last block, from 7680, holds 16.
        std::vector<UBYTE> bytes(8192);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<UBYTE>(i / 512 + 1);
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before a test opens the unit.
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 8192);
        io = as_request<IOStdReq>(CreateIORequest(port.get(), sizeof(IOStdReq)));
    }
    void TearDown() override
    {
        // Closing needs the request, so it comes before DeleteIORequest. A test whose open failed
        // has nothing to close.
        if (io->io_Device)
            CloseDevice(as_io(io));
        DeleteIORequest(as_io(io));
        // A test brings the unit in through a file or through an attached slot. Both routes are
        // undone here, whichever one it took.
        set_partition_unit_file(kUnit, "", false);
        detach_partition_unit(kUnit);
        fs::remove_all(image.parent_path());
    }
    // Sends one request and waits for it. io_Actual works both ways: going in it holds the upper
    // 32 bits of the byte offset for the 64-bit commands, coming back it holds the result. It must
    // be set anew on each call, or the last command's count would be taken as an offset.
    BYTE command(UWORD code, ULONG high, ULONG offset, void* data, ULONG length)
    {
        io->io_Command = code;
        io->io_Actual = high;
        io->io_Offset = offset;
        io->io_Data = data;
        io->io_Length = length;
        return DoIO(as_io(io));
    }
};

TEST_F(PartitionDevice, OnlyAUnitTheTableNamesOpens)
{
    // The same request is used again after the failed open, so a refusal must leave it fit for
    // another try.
    EXPECT_NE(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
    set_partition_unit_file(kUnit, image.string(), false);
    EXPECT_EQ(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
}

TEST_F(PartitionDevice, TransfersMoveTheWholeRangeAndSayHowMuch)
{
    set_partition_unit_file(kUnit, image.string(), false);
    ASSERT_EQ(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
    std::vector<UBYTE> block(1024);
    // Bytes 1024 to 2047 are blocks 2 and 3, which SetUp filled with 3 and 4.
    ASSERT_EQ(command(CMD_READ, 0, 1024, block.data(), 1024), 0);
    EXPECT_EQ(io->io_Actual, 1024u);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[1023], 4);
    std::fill(block.begin(), block.end(), 0xAB);
    // 7168 + 1024 is exactly 8192, so this write ends on the medium's last byte and must still be
    // allowed.
    ASSERT_EQ(command(TD_WRITE64, 0, 7168, block.data(), 1024), 0);
    EXPECT_EQ(io->io_Actual, 1024u);
    // A length of zero with no buffer must succeed, since callers use it to learn whether the
    // 64-bit commands are known.
    ASSERT_EQ(command(TD_READ64, 0, 0, nullptr, 0), 0);  // the probe
    std::vector<UBYTE> back(512);
    // Block 15 is the second half of what was written, so the write carried on beyond its first
    // block.
    ASSERT_EQ(command(CMD_READ, 0, 7680, back.data(), 512), 0);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(fs::file_size(image), 8192u);  // nothing grew
}

TEST_F(PartitionDevice, NothingMovesPastTheMediumsEnd)
{
    set_partition_unit_file(kUnit, image.string(), false);
    ASSERT_EQ(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
    std::vector<UBYTE> block(1024, 0xCD);
    // Each row breaks the range check differently. 7680 + 1024 = 8704 overshoots by 512. A high
    // part of 1 puts offset 0 at 4 GiB, which looks valid if only the low half is checked.
    // 0xFFFFFE00 + 512 is 2^32, which wraps to 0 in 32-bit arithmetic, so the sum has to be made
    // in a wider type.
    struct Case {
        UWORD code;
        ULONG high, offset, length;
    } cases[] = {
        {CMD_WRITE, 0, 7680, 1024},     // half inside
        {CMD_WRITE, 0, 8192, 512},      // just past
        {TD_WRITE64, 1, 0, 512},        // 4 GiB on
        {CMD_READ, 0, 0xFFFFFE00, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(command(c.code, c.high, c.offset, block.data(), c.length), IOERR_BADLENGTH);
        // The third row sends 1 in io_Actual as the high offset, so a refusal has to clear the
        // field and not just leave it alone.
        EXPECT_EQ(io->io_Actual, 0u);
    }
    EXPECT_EQ(fs::file_size(image), 8192u);
    // The first row's write had 512 bytes inside the medium. Finding 16 here shows that it was
    // refused whole, not shortened to fit.
    std::vector<UBYTE> last(512);
    ASSERT_EQ(command(CMD_READ, 0, 7680, last.data(), 512), 0);
    EXPECT_EQ(last[0], 16);  // as it was
}

TEST_F(PartitionDevice, AReadOnlyUnitRefusesWritesAndSaysSo)
{
    // The file itself stays writable; the protection comes from the table's flag alone.
    set_partition_unit_file(kUnit, image.string(), true);
    ASSERT_EQ(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
    std::vector<UBYTE> block(512);
    // Protection is reported in io_Actual while the command itself succeeds; only a write turns it
    // into an error.
    ASSERT_EQ(command(TD_PROTSTATUS, 0, 0, nullptr, 0), 0);
    EXPECT_NE(io->io_Actual, 0u);
    EXPECT_EQ(command(CMD_WRITE, 0, 0, block.data(), 512), TDERR_WriteProt);
    EXPECT_EQ(command(CMD_READ, 0, 0, block.data(), 512), 0);
}

TEST_F(PartitionDevice, ASlotTellsWhetherAMediumIsInAndTakesAnother)
{
    // The test keeps its own reference to the slot so that it can put a medium in while the device
    // is open.
    auto slot = std::make_shared<MediumSlot>();
    attach_partition_unit(kUnit, slot);
    ASSERT_EQ(OpenDevice(PARTITIONNAME, kUnit, as_io(io), 0), 0);
    std::vector<UBYTE> block(512);
    ASSERT_EQ(command(TD_CHANGESTATE, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(io->io_Actual, 1u);  // empty
    // An empty slot does not stop the unit from opening; the transfer is what fails.
    EXPECT_EQ(command(CMD_READ, 0, 0, block.data(), 512), TDERR_DiskChanged);
    std::string why;
    // The medium goes in behind the open request, and the commands that follow must see it without
    // a new open.
    slot->insert(open_block_file(image.string(), false, &why));
    ASSERT_EQ(command(TD_CHANGESTATE, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(io->io_Actual, 0u);
    ASSERT_EQ(command(CMD_READ, 0, 512, block.data(), 512), 0);
    EXPECT_EQ(block[0], 2);
}

TEST(BlockFile, AMountedDeviceOrOneOfItsPartitionsCountsAsMounted)
{
    // These are device numbers. The two lookups below are passed to mounted_in, so the test needs
    // no real disks or mounts.
    const std::uint64_t disk = 0x800, partition = 0x801, other = 0x810;
    const auto source = [&](const std::string& path) -> std::uint64_t {
        if (path == "/dev/sda")
            return disk;
        if (path == "/dev/sda1")
            return partition;
        if (path == "/dev/sdb")
            return other;
        // Zero means that the source is no block device, as with proc and tmpfs in the table
        // below.
        return 0;
    };
    // Gives the whole disk that a partition lies on, or zero for a device that is not a partition.
    const auto parent = [&](std::uint64_t device) -> std::uint64_t { return device == partition ? disk : 0; };
    // A mounted partition makes its whole disk count as mounted, while a mount of another disk
    // does not. Sources that look up to zero must match nothing. In the last row the mount point
    // holds a space written as \040, which must not upset the reading of the source field.
    struct Case {
        const char* mounts;
        std::uint64_t device;
        bool mounted;
    } cases[] = {
        {"/dev/sda1 /boot ext4 rw 0 0\n", disk, true},
        {"/dev/sda1 /boot ext4 rw 0 0\n", partition, true},
        {"/dev/sdb /mnt ext4 rw 0 0\n", disk, false},
        {"proc /proc proc rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n", disk, false},
        {"/dev/sda /media/My\\040Disk vfat rw 0 0\n", disk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mounts);
        EXPECT_EQ(block_file::mounted_in(c.mounts, c.device, source, parent), c.mounted);
    }
}

TEST(BlockFile, OnlyAbsolutePathsOfFilesAndBlockDevicesOpen)
{
    std::string why;
    EXPECT_EQ(open_block_file("relative.img", false, &why), nullptr);
    // The root is absolute and exists, but it is a directory, so being absolute is not enough.
    EXPECT_EQ(open_block_file("/", false, &why), nullptr);
    EXPECT_EQ(open_block_file("/nonexistent/brisolk.img", false, &why), nullptr);
}

}  // namespace
