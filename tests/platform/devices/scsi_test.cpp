// scsi.device: the unit table, what a unit's target picks, and how a
// command and its outcome pass between HD_SCSICMD and the transport.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/devices/builtin_devices.h"
#include "platform/devices/backends/virtual_tape/virtual_tape.h"
#include "platform/devices/scsi.h"
#include "platform/exec/memory.h"
#include "tests/support/tape_drive_fixture.h"

using namespace devices;
using namespace exec;

namespace {

// A transport that answers every command as it is told.
struct Scripted final : ScsiTransport {
    // The outcome the next commands get. It stays in force between commands, so a test changes
    // only the fields that differ from the step before.
    ScsiExchange answer;
    // A copy of the CDB bytes, so a test can compare them once the exchange is over.
    std::vector<std::uint8_t> lastCdb;
    // Only the outcome is filled in. The data buffer is left alone even when answer claims bytes
    // were transferred, so tests can check counts but not contents.
    void execute(ScsiExchange& exchange) override
    {
        lastCdb.assign(exchange.cdb.begin(), exchange.cdb.end());
        exchange.error = answer.error;
        exchange.status = answer.status;
        exchange.transferred = answer.transferred;
        exchange.sense = answer.sense;
        exchange.senseLength = answer.senseLength;
    }
};

struct ScsiDevice : ::testing::Test {
    MsgPortPtr port{CreateMsgPort()};
    IOStdReq* io = nullptr;
    std::shared_ptr<Scripted> scripted = std::make_shared<Scripted>();

    void SetUp() override
    {
        // The transport has to be attached before the open below, which looks for unit 3.
        attach_scsi_unit(3, scripted);
        io = as_request<IOStdReq>(CreateIORequest(port.get(), sizeof(IOStdReq)));
        devices::register_builtin_devices();
        ASSERT_EQ(OpenDevice(SCSINAME, 3, as_io(io), 0), 0);
    }
    void TearDown() override
    {
        // The device is closed while its transport is still attached; detaching comes last.
        CloseDevice(as_io(io));
        DeleteIORequest(as_io(io));
        detach_scsi_unit(3);
    }
    // Sets all three request fields each time, since a test may have left another command or
    // length in the request. The return value is the device's error; the SCSI status, counts and
    // sense come back in cmd.
    BYTE send(SCSICmd& cmd)
    {
        io->io_Command = HD_SCSICMD;
        io->io_Data = &cmd;
        io->io_Length = sizeof cmd;
        return DoIO(as_io(io));
    }
};

}  // namespace

TEST_F(ScsiDevice, OutcomesReachTheCommandRecord)
{
    // A READ(6) with its transfer length in bytes 2 to 4: 0x000200 is 512, the size of data.
    UBYTE cdb[6] = {0x08, 0, 0, 2, 0, 0};
    UBYTE data[512];
    UBYTE sense[18];
    SCSICmd cmd;
    cmd.scsi_Data = reinterpret_cast<UWORD*>(data);
    cmd.scsi_Length = sizeof data;
    cmd.scsi_Command = cdb;
    cmd.scsi_CmdLength = 6;
    cmd.scsi_Flags = SCSIF_READ | SCSIF_AUTOSENSE;
    cmd.scsi_SenseData = sense;
    cmd.scsi_SenseLength = sizeof sense;

    scripted->answer.transferred = 512;
    EXPECT_EQ(send(cmd), 0);
    EXPECT_EQ(cmd.scsi_Actual, 512u);
    EXPECT_EQ(cmd.scsi_CmdActual, 6);
    EXPECT_EQ(scripted->lastCdb, (std::vector<std::uint8_t>{0x08, 0, 0, 2, 0, 0}));

    // The transport did its part but the target reported a condition, so the request fails with
    // HFERR_BadStatus and the caller looks in scsi_Status for the reason.
    scripted->answer.status = kScsiStatusCheckCondition;
    scripted->answer.transferred = 0;
    scripted->answer.sense = {};
    // 0x70 marks fixed-format sense for the current command, and the low four bits of byte 2 are
    // the sense key, here 8, BLANK CHECK.
    scripted->answer.sense[0] = 0x70;
    scripted->answer.sense[2] = 0x08;
    scripted->answer.senseLength = 30;  // more than the room offered
    EXPECT_EQ(send(cmd), HFERR_BadStatus);
    EXPECT_EQ(cmd.scsi_Status, kScsiStatusCheckCondition);
    // The smaller of the 30 bytes on offer and the 18 of scsi_SenseLength. Copying all 30 would
    // write past the caller's array.
    EXPECT_EQ(cmd.scsi_SenseActual, 18) << "cut to the room";
    EXPECT_EQ(sense[2], 0x08);

    cmd.scsi_Flags = SCSIF_READ;  // no autosense asked: none delivered
    EXPECT_EQ(send(cmd), HFERR_BadStatus);
    // The record still held 18 from the command before, so the count has to be reset even when no
    // sense is copied.
    EXPECT_EQ(cmd.scsi_SenseActual, 0);

    // Busy gives the same error as a check condition; only scsi_Status tells the two apart.
    scripted->answer.status = kScsiStatusBusy;
    EXPECT_EQ(send(cmd), HFERR_BadStatus);
    EXPECT_EQ(cmd.scsi_Status, kScsiStatusBusy);

    // The answer's status is still Busy, so this also shows that a transport error takes
    // precedence over a status.
    scripted->answer.error = ScsiTransportError::SelectionTimeout;
    EXPECT_EQ(send(cmd), HFERR_SelTimeout);
    scripted->answer.error = ScsiTransportError::Failed;
    EXPECT_EQ(send(cmd), HFERR_Phase);
}

TEST_F(ScsiDevice, RequestsItCannotTakeAreRefused)
{
    SCSICmd cmd;
    io->io_Command = CMD_READ;
    io->io_Data = &cmd;
    io->io_Length = sizeof cmd;
    EXPECT_EQ(DoIO(as_io(io)), IOERR_NOCMD);
    io->io_Command = HD_SCSICMD;
    // The record has no CDB either, as the last case shows, so getting IOERR_BADLENGTH here means
    // that the length is judged first.
    io->io_Length = 30;  // the size of the record on the original system, not here
    EXPECT_EQ(DoIO(as_io(io)), IOERR_BADLENGTH);
    // send puts the right length back, which leaves the absent CDB as the only fault.
    EXPECT_EQ(send(cmd), IOERR_BADADDRESS) << "no CDB";
}

TEST(ScsiUnits, TheTableNamesUnitsAndTheirTargets)
{
    load_scsi_units_text("# units\n"
                         "0 /dev/nst0\n"
                         "1 iscsi://127.0.0.1:3261/iqn.2024-01.local:tape/1\n"
                         "2 \"virtual:/tmp/my tapes/one.img\" capacity=100M early-warning=1M\n"
                         "x /dev/sg1\n"
                         "3\n"
                         "0 /dev/sg0\n");
    const std::vector<ScsiUnitLine> units = scsi_units();
    // The three faulty lines are reported but do not cost the table its good entries.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].target, "iscsi://127.0.0.1:3261/iqn.2024-01.local:tape/1");
    EXPECT_EQ(units[2].target, "virtual:/tmp/my tapes/one.img");
    EXPECT_EQ(units[2].options, "capacity=100M early-warning=1M");
    EXPECT_EQ(scsi_unit_problems(), (std::vector<std::string>{"line 5: a unit number comes first",
                                                              "line 6: the unit names no target",
                                                              "line 7: unit 0 is named twice"}));
    std::string why;
    // A target of no known form gives a null transport and a reason in why.
    EXPECT_EQ(open_scsi_transport("tape0", "", &why), nullptr);
    EXPECT_FALSE(why.empty());
}

TEST(ScsiUnits, AVirtualUnitMakesItsImageAndKeepsItsOptions)
{
    const std::string dir = tape_test::make_temp_dir("units");
    // Units 6 and 7 are well-formed lines that fail only when they are opened: one has an option
    // the drive does not know, the other names a device that does not exist.
    load_scsi_units_text("5 virtual:" + dir + "/new.img capacity=2M early-warning=64K readonly\n"
                         "6 virtual:" + dir + "/other.img wrong=1\n"
                         "7 /dev/null-no-such-device\n");
    MsgPortPtr port{CreateMsgPort()};
    auto* io = as_request<IOStdReq>(CreateIORequest(port.get(), sizeof(IOStdReq)));
    devices::register_builtin_devices();
    ASSERT_EQ(OpenDevice(SCSINAME, 5, as_io(io), 0), 0);
    // Nothing in this test writes the file, so it was the open that made it.
    EXPECT_TRUE(std::filesystem::exists(dir + "/new.img"));
    // The tab is on: a write is refused.
    UBYTE cdb[6] = {0x10, 0, 0, 0, 1, 0};
    UBYTE sense[18] = {};
    SCSICmd cmd;
    cmd.scsi_Command = cdb;
    cmd.scsi_CmdLength = 6;
    cmd.scsi_Flags = SCSIF_AUTOSENSE;
    cmd.scsi_SenseData = sense;
    cmd.scsi_SenseLength = sizeof sense;
    io->io_Command = HD_SCSICMD;
    io->io_Data = &cmd;
    io->io_Length = sizeof cmd;
    // The CDB is WRITE FILEMARKS(6) with a count of one in bytes 2 to 4. It carries no data, so
    // the record needs no data buffer.
    EXPECT_EQ(DoIO(as_io(io)), HFERR_BadStatus);
    // Sense key 7 is DATA PROTECT, which shows that the readonly option reached the drive.
    EXPECT_EQ(sense[2] & 0x0F, 0x07);
    // The drive lets go of the image before the test opens the file directly.
    CloseDevice(as_io(io));
    virtual_tape::ImageFile image;
    bool readOnly = false;
    std::string why;
    ASSERT_TRUE(virtual_tape::open_image(dir + "/new.img", &image, &readOnly, &why));
    // The suffixes are binary: 2M is 2 << 20 = 2,097,152 bytes and 64K is 64 << 10 = 65,536.
    EXPECT_EQ(image.header.capacity, 2u << 20);
    EXPECT_EQ(image.header.earlyWarning, 64u << 10);
    devices::register_builtin_devices();
    // The closed request serves for these opens too. They all fail, so there is nothing to close
    // before it is deleted.
    EXPECT_NE(OpenDevice(SCSINAME, 6, as_io(io), 0), 0) << "an unknown option";
    EXPECT_NE(OpenDevice(SCSINAME, 7, as_io(io), 0), 0);
    EXPECT_NE(OpenDevice(SCSINAME, 8, as_io(io), 0), 0) << "no such unit";
    DeleteIORequest(as_io(io));
    std::filesystem::remove_all(dir);
}
