// The inquiry and the mode pages against the virtual drive: what an open
// asks, the bytes a read-modify-write sends, and the verified changes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/builtin_devices.h"
#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tests/support/tape_drive_fixture.h"

using namespace tape;
using namespace tape_test;

namespace {

// Passes every command to the drive and keeps what went out with each.
struct Recorder final : devices::ScsiTransport {
    // Commands are passed on to this drive, so a test sees the virtual drive's own answers while
    // the recorder only listens.
    std::shared_ptr<VirtualTapeDrive> inner;
    std::vector<Bytes> sent;  // the data of every data-out command
    void execute(devices::ScsiExchange& exchange) override
    {
        // The data is copied before the drive runs the command, so it is exactly what the caller
        // sent. Data-in commands leave no entry, which is why a read-modify-write adds one element
        // to sent, not two.
        if (exchange.direction == devices::ScsiDirection::Out)
            sent.emplace_back(exchange.data.begin(), exchange.data.end());
        inner->execute(exchange);
    }
};

// The recorder is null until reopen() has run. Tests that skip reopen() use the unit as the base
// fixture set it up and must not touch recorder->sent.
struct Pages : TapeDriveFixture {
    std::shared_ptr<Recorder> recorder;

    // Opens the unit again through a recorder, so that the inquiry runs anew.
    void reopen()
    {
        CloseScsiDevice();
        recorder = std::make_shared<Recorder>();
        // The recorder wraps the fixture's own drive, so a fault injected through drive before
        // reopen() still meets the commands of the new open.
        recorder->inner = drive;
        devices::attach_scsi_unit(kTestUnit, recorder);
        // Default settings before the open make sure that what a test finds in them afterwards was
        // put there by this open and is not left from an earlier one.
        core::LiveStreamerSettings = core::StreamerSettings{};
        devices::register_builtin_devices();
        ASSERT_EQ(OpenScsiDevice(), 1);
    }
};

// Turns a type with a static make() into a fixture whose drive has that profile. The aliases below
// are needed because TEST_F pastes the fixture name into identifiers and cannot take template
// arguments.
template <typename Profile>
struct PagesOf : Pages {
    VirtualTapeProfile profile() override { return Profile::make(); }
};

}  // namespace

// The order is INQUIRY, MODE SENSE, READ BLOCK LIMITS and then three more MODE SENSE commands. The
// list is compared as a whole, so an added, dropped or repeated command fails the test.
TEST_F(Pages, AnOpenAsksTheDriveEverythingOnce)
{
    reopen();
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x12, 0x1A, 0x05, 0x1A, 0x1A, 0x1A}));
    const core::StreamerSettings& ss = core::LiveStreamerSettings;
    EXPECT_EQ(ss.DriveIdentified, 1);
    EXPECT_EQ(ss.DeviceType, 1);
    EXPECT_EQ(ss.AnsiVersion, 2);
    // The identification strings keep the blanks that pad them to the fixed INQUIRY widths: 8
    // characters for the vendor, 16 for the product and 4 for the revision.
    EXPECT_STREQ(ss.Vendor.data(), "BRISOLK ");
    EXPECT_STREQ(ss.Product.data(), "VIRTUAL TAPE    ");
    EXPECT_STREQ(ss.Revision.data(), "0001");
    EXPECT_EQ(ss.BlockModeSelectable, 1);
    EXPECT_EQ(ss.PartitionsSupported, 1);
    EXPECT_EQ(ss.UseSetmarks, 0) << "the drive does not report setmarks yet";
}

struct Disk {
    static VirtualTapeProfile make()
    {
        VirtualTapeProfile p;
        p.deviceType = 0;
        return p;
    }
};
using DiskPages = PagesOf<Disk>;

// Device type 0 is a disk. The open still succeeds and marks the drive as identified, but it sends
// nothing after the INQUIRY, so no tape command reaches a disk.
TEST_F(DiskPages, ADiskIsIdentifiedAndLeftAlone)
{
    reopen();
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x12}));
    EXPECT_EQ(core::LiveStreamerSettings.DeviceType, 0);
    EXPECT_EQ(core::LiveStreamerSettings.DriveIdentified, 1);
}

TEST_F(Pages, FailingBlockLimitsAfterVariableModeGiveOneBlockSize)
{
    VirtualTapeFault f;
    f.opcode = 0x05;
    // Sense key 5 is ILLEGAL REQUEST, and 0x2000 is the additional code 0x20 with qualifier 0: the
    // drive does not know the command. The fault has to be injected before reopen(), because the
    // open sends opcode 0x05.
    f.sense = devices::virtual_tape::fixed_sense(5, 0x2000);
    drive->inject(f);
    reopen();
    const core::StreamerSettings& ss = core::LiveStreamerSettings;
    // Without limits from the drive the open does not fail. The block size of 512 becomes both the
    // minimum and the maximum, and the block mode can no longer be chosen.
    EXPECT_EQ(ss.BlockSize, 512u);
    EXPECT_EQ(ss.MinBlockLength, 512u);
    EXPECT_EQ(ss.MaxBlockLength, 512u);
    EXPECT_EQ(ss.BlockModeSelectable, 0);
}

struct OddHeader {
    static VirtualTapeProfile make()
    {
        VirtualTapeProfile p;
        p.mediumType = 0x26;
        return p;
    }
};
using StrictPages = PagesOf<OddHeader>;

// The drive reports a medium type, buffered mode and PS; a select that sent
// them back as sensed would be refused.
TEST_F(StrictPages, AReadModifyWriteClearsPsAndTheHeader)
{
    reopen();
    drive->set_write_protected(true);  // WP in the sensed header must not go back either
    LONG sense = 0;
    ASSERT_EQ(SetupDeviceConfigPage(&sense), 1) << sense;
    // The sense commands are data-in and are not recorded, so the one entry is the select.
    ASSERT_EQ(recorder->sent.size(), 1u);
    const Bytes& list = recorder->sent[0];
    // The list is a 4-byte header followed directly by the 16-byte page, so byte n of the page is
    // list[4 + n].
    ASSERT_EQ(list.size(), 4u + 16u);
    EXPECT_EQ(list[0], 0x00) << "mode data length";
    EXPECT_EQ(list[1], 0x00) << "medium type";
    EXPECT_EQ(list[2], 0x10) << "buffered mode as the settings have it, no WP";
    EXPECT_EQ(list[3], 0x00) << "no block descriptor";
    EXPECT_EQ(list[4], 0x10) << "page code with PS clear";
    // The page length does not count its own two leading bytes: 16 - 2 = 14.
    EXPECT_EQ(list[5], 14);
    // 0x60 is 0x40 for BIS plus 0x20 for RSmk.
    EXPECT_EQ(list[4 + 8], 0x60) << "RSmk on, BIS kept as the drive has it, RBO and REW off";
    EXPECT_EQ(list[4 + 10], 0x18) << "EEG and SEW";
    ASSERT_EQ(ReadSetmarkReporting(&sense), 1);
    // The setting is raised by hand first, because the check is that the read leaves it at 1 when
    // the drive reports setmarks. The fixed-RSmk test below shows the same read clearing it.
    core::LiveStreamerSettings.UseSetmarks = 1;
    ASSERT_EQ(ReadSetmarkReporting(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.UseSetmarks, 1) << "reporting is on now";
}

struct FixedRsmk {
    static VirtualTapeProfile make()
    {
        VirtualTapeProfile p;
        p.setmarkReportingChangeable = false;
        return p;
    }
};
using FixedRsmkPages = PagesOf<FixedRsmk>;

// When the drive does not let RSmk be changed, the select still succeeds, but bit 0x20 goes out as
// 0. The later read then takes UseSetmarks from 1 to 0, so the program stops counting on marks it
// would not be told about.
TEST_F(FixedRsmkPages, RsmkNotChangeableGoesOutClearAndEndsSetmarks)
{
    reopen();
    LONG sense = 0;
    ASSERT_EQ(SetupDeviceConfigPage(&sense), 1);
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0][4 + 8] & 0x20, 0);
    core::LiveStreamerSettings.UseSetmarks = 1;
    ASSERT_EQ(ReadSetmarkReporting(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.UseSetmarks, 0);
}

struct HpDrive {
    static VirtualTapeProfile make()
    {
        VirtualTapeProfile p;
        p.vendor = "HP";
        p.compressionCapable = false;
        return p;
    }
};
using HpPages = PagesOf<HpDrive>;

// The vendor string decides here: the profile says the drive cannot compress, yet the select is
// still sent with the extra bit.
TEST_F(HpPages, AnHpDriveGetsBit6OfTheCompressionPage)
{
    reopen();
    core::LiveStreamerSettings.CompressionEnabled = 1;
    LONG sense = 0;
    SetCompressionPage(&sense);  // this drive, strict, refuses the bit; what counts is what went out
    ASSERT_EQ(recorder->sent.size(), 1u);
    // 0xC0 is 0x80 for DCE plus 0x40 for bit 6, in byte 2 of the page behind the 4-byte header.
    EXPECT_EQ(recorder->sent[0][4 + 2], 0xC0) << "DCE as wanted, and bit 6 whatever the mask";
}

TEST_F(Pages, CompressionIsSetAndReadBack)
{
    reopen();
    core::LiveStreamerSettings.CompressionEnabled = 1;
    LONG sense = 0;
    ASSERT_EQ(SetCompressionPage(&sense), 1);
    // Clearing the setting between the write and the read proves that the final 1 comes from the
    // drive and is not the value set above.
    core::LiveStreamerSettings.CompressionEnabled = 0;
    ASSERT_EQ(ReadCompressionPage(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.CompressionSupported, 1);
    EXPECT_EQ(core::LiveStreamerSettings.CompressionEnabled, 1);
}

struct NoCompression {
    static VirtualTapeProfile make()
    {
        VirtualTapeProfile p;
        p.compressionPage = false;
        return p;
    }
};
using NoCompressionPages = PagesOf<NoCompression>;

// Enabled starts at 1, so the test shows that a failed read of the page clears both settings and
// does not just leave them as they were.
TEST_F(NoCompressionPages, AMissingPageSwitchesCompressionOff)
{
    reopen();
    core::LiveStreamerSettings.CompressionEnabled = 1;
    LONG sense = 0;
    EXPECT_EQ(ReadCompressionPage(&sense), 0);
    EXPECT_EQ(core::LiveStreamerSettings.CompressionSupported, 0);
    EXPECT_EQ(core::LiveStreamerSettings.CompressionEnabled, 0);
}

// A select that the drive accepts is not enough for success; the result depends on which partition
// is active afterwards. Partition 0 passes because it is the active one already.
TEST_F(Pages, SetPartitionIsVerifiedByReadingThePageAgain)
{
    reopen();
    LONG sense = 0;
    EXPECT_EQ(SetPartition(&sense, 1), 0) << "the drive ignores CAP: partition 0 stays active";
    EXPECT_EQ(SetPartition(&sense, 0), 1);
}

// Starts each test with a 1 MiB tape of two partitions, the first one and one additional, and with
// that count already read into the settings.
struct Partitioned : Pages {
    void SetUp() override
    {
        Pages::SetUp();
        const std::string two = dir + "/two.img";
        devices::virtual_tape::ImageHeader header;
        header.capacity = 1u << 20;
        header.additionalPartitions = 1;
        std::string why;
        ASSERT_TRUE(devices::virtual_tape::create_image(two, header, &why)) << why;
        ASSERT_TRUE(drive->load_image(two, &why)) << why;
        LONG sense = 0;
        // Loading the image leaves a unit attention that would fail the next command. This call
        // uses it up, so its own result is not checked.
        SCSI_UnitReady();  // takes the medium-changed attention
        ASSERT_EQ(ReadPartitionPage(&sense), 1);
        ASSERT_EQ(core::LiveStreamerSettings.AdditionalPartitions, 1);
    }
};

TEST_F(Partitioned, ReformattingToOnePartitionIsVerified)
{
    LONG sense = 0;
    core::LiveStreamerSettings.AdditionalPartitions = 0;  // as the erase tool leaves it
    ASSERT_EQ(SetPartitionPage(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.AdditionalPartitions, 0);
    // Reading the page again asks the drive itself, so a setting that was merely left at 0 would
    // not pass.
    ASSERT_EQ(ReadPartitionPage(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.AdditionalPartitions, 0);
}

TEST_F(Partitioned, ADriveThatKeepsItsPartitionsIsAFailure)
{
    VirtualTapeProfile p;
    p.partitionSelectIgnored = true;
    // The profile is changed only now, so that SetUp could still load the tape and read its two
    // partitions in the normal way.
    drive->set_profile(p);
    LONG sense = 0;
    EXPECT_EQ(SetPartitionPage(&sense), 0);
}

// The version is set directly, without a reopen, to test the check in each function by itself. All
// four calls return 0, and the empty log shows that they gave up before sending anything.
TEST_F(Pages, AScsi1DriveGetsNoPageCommands)
{
    core::LiveStreamerSettings.AnsiVersion = 1;
    LONG sense = 0;
    ModePageBuffer buffer;
    EXPECT_EQ(SCSI_ModeSensePage(&sense, kPageCompression, &buffer), 0);
    EXPECT_EQ(SCSI_ModeSelectPage(&sense, kPageCompression, 20, &buffer), 0);
    EXPECT_EQ(SetupDeviceConfigPage(&sense), 0);
    EXPECT_EQ(ReadPartitionPage(&sense), 0);
    EXPECT_TRUE(opcodes().empty());
}

TEST_F(Pages, SenseOfAPageAsksFor255BytesAndOffersThem)
{
    LONG sense = 0;
    ModePageBuffer buffer;
    ASSERT_EQ(SCSI_ModeSensePage(&sense, kPageDeviceConfiguration | kPageChangeable, &buffer), 1);
    // 0x50 is page 0x10 plus 0x40, which asks for the changeable mask instead of the current
    // values. The 0x08 in byte 1 asks the drive to leave out block descriptors, and 0xFF is the
    // 255 bytes offered.
    EXPECT_EQ(drive->take_command_log(), (std::vector<Bytes>{{0x1A, 0x08, 0x50, 0x00, 0xFF, 0x00}}));
    EXPECT_EQ(buffer.length, 20u);
    // The page is found by its plain code although the request carried the changeable bits. A page
    // that the buffer does not hold gives an empty range.
    EXPECT_EQ(buffer.page(kPageDeviceConfiguration).size(), 16u);
    EXPECT_TRUE(buffer.page(kPageCompression).empty());
}
