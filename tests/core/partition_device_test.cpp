// The partition device record and its transfers: the lookup by DOS name, the
// record's bytes, the split at the largest transfer and at 4 GiB, the
// 64-bit probe kept per record, short transfers, the partition's bounds and
// the state queries, over a device that records every command.
#include "core/partition_device.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/devices/builtin_devices.h"
#include "platform/devices/partition.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "tests/support/golden_bytes.h"

namespace {

using namespace core;
using exec::UBYTE;

// One command as the device received it. For the 64-bit commands high is the upper half of the
// byte position, which they carry in io_Actual; offset is the lower half.
struct Sent {
    exec::UWORD command;
    ULONG high, offset, length;
};

// recording.device: every command is noted; what it answers is set per test.
struct Recorder {
    std::vector<Sent> sent;
    bool probeFails = false;
    ULONG shortBy = 0;            // a transfer moves this many bytes less, with no error
    exec::BYTE stateError = 0;    // TD_CHANGESTATE and TD_PROTSTATUS fail with it
    ULONG changeActual = 0;
    ULONG protectActual = 0;
    exec::Device device;
};
// The device's entry points are plain functions without a context argument, so they reach their
// settings and notes through this global.
Recorder recorder;

exec::BYTE rec_open(exec::IORequest*, ULONG, ULONG) { return 0; }
void rec_close(exec::IORequest*) {}
// Notes the request first, because io_Actual is both an input, the upper half of a 64-bit
// position, and the place for the answer. The request is completed before the function returns, so
// commands are recorded in the order they were sent.
void rec_begin(exec::IORequest* request)
{
    auto* io = exec::as_request<exec::IOStdReq>(request);
    recorder.sent.push_back({io->io_Command, io->io_Actual, io->io_Offset, io->io_Length});
    io->io_Error = 0;
    switch (io->io_Command) {
    // A 64-bit command of length 0 is the probe for these commands. Only that one is refused when
    // probeFails is set.
    case devices::TD_READ64:
    case devices::TD_WRITE64:
        if (io->io_Length == 0 && recorder.probeFails)
            io->io_Error = exec::IOERR_NOCMD;
        // Taking the smaller value keeps the unsigned subtraction from wrapping when less than
        // shortBy was asked for, as with a length of 0.
        io->io_Actual = io->io_Length - std::min(recorder.shortBy, io->io_Length);
        break;
    case exec::CMD_READ:
    case exec::CMD_WRITE:
        io->io_Actual = io->io_Length - std::min(recorder.shortBy, io->io_Length);
        break;
    case devices::TD_CHANGESTATE:
        io->io_Error = recorder.stateError;
        io->io_Actual = recorder.changeActual;
        break;
    case devices::TD_PROTSTATUS:
        io->io_Error = recorder.stateError;
        io->io_Actual = recorder.protectActual;
        break;
    default:
        io->io_Error = exec::IOERR_NOCMD;
    }
    exec::complete_io(request);
}
void rec_abort(exec::IORequest*) {}

struct PartitionDeviceTest : ::testing::Test {
    PartitionDevice record;
    // Runs once for all the tests of the suite, since the device has to be added to the system
    // only once.
    static void SetUpTestSuite()
    {
        devices::register_builtin_devices();
        recorder.device.name = "recording.device";
        recorder.device.ops = {rec_open, rec_close, rec_begin, rec_abort};
        exec::add_device(&recorder.device);
    }
    // The recorder is global, so its answers are put back before each test. The device list is
    // loaded afresh as well, because some tests change an entry or load a list of their own.
    void SetUp() override
    {
        recorder.sent.clear();
        recorder.probeFails = false;
        recorder.shortBy = 0;
        recorder.stateError = 0;
        recorder.changeActual = 0;
        recorder.protectActual = 0;
        // A disk of 16 heads, 63 sectors of 512 bytes, partition cylinders 2..19999.
        dos::load_dos_list_text(
            "device DH1 exec=recording.device unit=3 flags=5 blocksize=512 surfaces=16 sectors=63 "
            "lowcyl=2 highcyl=19999 reserved=2 maxtransfer=130560 mask=0x7FFFFFFE buffermemtype=1\n"
            "device DH10 exec=recording.device unit=4 blocksize=512 surfaces=1 sectors=1 highcyl=7\n");
        ASSERT_TRUE(dos::mount_list_problems().empty());
    }
    void TearDown() override { ClosePartitionDevice(&record); }

    // Looks up the geometry first, because opening needs the device name and unit found there.
    // Opening sends the 64-bit probe, so the notes are cleared afterwards and a test sees only its
    // own transfers.
    void open_dh1()
    {
        ASSERT_NE(GetDosDeviceGeometry("DH1:", &record), 0);
        ASSERT_NE(OpenPartitionDevice(&record), 0);
        recorder.sent.clear();
    }
};

TEST_F(PartitionDeviceTest, NamesMatchWholeWithOrWithoutColonInAnyCase)
{
    // DH and DH1X differ from DH1 by one character less or more, which a comparison of prefixes
    // would miss. DH10 also begins like DH1, so its unit is checked separately below.
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"DH1", true}, {"dh1:", true}, {"Dh1:", true}, {"DH", false}, {"DH1X", false}, {"DH10", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartitionDevice found;
        EXPECT_EQ(GetDosDeviceGeometry(c.name, &found) != 0, c.found);
    }
    PartitionDevice ten;
    ASSERT_NE(GetDosDeviceGeometry("dh10", &ten), 0);
    EXPECT_EQ(ten.unit, 4u);
}

TEST_F(PartitionDeviceTest, TheRecordHoldsTheGeometryAtItsOffsets)
{
    ASSERT_NE(GetDosDeviceGeometry("DH1", &record), 0);
    // These two fields do not come from the device list, so they are given values here that can be
    // recognised in the bytes.
    record.mediumBlockSize = 0x1234;
    record.mediumBlocks = 9;
    ASSERT_NE(OpenPartitionDevice(&record), 0);  // the handles are set now, and must not be stored
    std::array<UBYTE, kPartitionDeviceSize> bytes{};
    exec::BeWriter out(bytes);
    EncodePartitionDevice(out, record);
    ASSERT_TRUE(out.ok());
    // Bytes that are not set below stay zero and are compared too, so anything written into a gap,
    // such as a handle, would fail.
    std::array<UBYTE, kPartitionDeviceSize> golden{};
    golden::put(golden, 0, {0x00, 0x00, 0xDE, 0xA8});    // 57000
    golden::put(golden, 4, {0x00, 0x00, 0x01, 0x90});    // 400
    golden::put(golden, 8, {0x00, 0x00, 0x02, 0x00});    // 512 bytes per sector
    golden::put(golden, 12, {0x00, 0x00, 0x03, 0xF0});   // 16 x 63 = 1008
    golden::put(golden, 16, {0x00, 0x00, 0x00, 0x01});
    // Both cylinders belong to the partition, so it has 19999 - 2 + 1 = 19998 of them, the count
    // used for offset 32.
    golden::put(golden, 20, {0x00, 0x00, 0x00, 0x02});   // low cylinder
    golden::put(golden, 24, {0x00, 0x00, 0x4E, 0x1F});   // 19999
    golden::put(golden, 28, {0x00, 0x00, 0x00, 0x02});   // reserved
    // (1008 x 19998 + 2 - 1) / 2 = 10,078,992 = 0x0099CB10
    golden::put(golden, 32, {0x00, 0x99, 0xCB, 0x10});
    golden::put(golden, 36, {0x00, 0x00, 0x00, 0x01});   // a mask past 16 MB keeps de_BufMemType
    // The name has the 32 bytes from 40 to 71, and those after its end must be zero.
    golden::put_text(golden, 40, "recording.device");
    golden::put(golden, 72, {0x00, 0x00, 0x00, 0x03});   // unit
    golden::put(golden, 76, {0x00, 0x00, 0x00, 0x05});   // flags
    golden::put(golden, 80, {0x00, 0x00, 0x12, 0x34});
    golden::put(golden, 84, {0x00, 0x00, 0x00, 0x09});
    golden::put(golden, 88, {0x00, 0x01, 0xFE, 0x00});   // 130560
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], golden[i]) << "offset " << i;

    PartitionDevice back;
    exec::BeReader in(bytes);
    ASSERT_TRUE(DecodePartitionDevice(in, &back));
    EXPECT_EQ(back.rootSector, record.rootSector);
    EXPECT_STREQ(back.deviceName.data(), "recording.device");
    // The handles are not part of the stored record, so a decoded record is not open although the
    // one it came from was.
    EXPECT_EQ(back.request, nullptr);
}

TEST_F(PartitionDeviceTest, TheMemoryTypeFollowsTheDmaMask)
{
    struct Case {
        const char* mask;
        ULONG memoryType;
    } cases[] = {{"0x001FFFFF", 0}, {"0x00FFFFFE", 0x200}, {"0xFFFFFFFE", 1}};
    // A mask that ends at 2 MB gives no memory type and one that ends at 16 MB gives 0x200. The
    // full mask keeps the value 1 from buffermemtype.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        dos::load_dos_list_text(std::string("device M exec=recording.device blocksize=512 surfaces=1 sectors=1 highcyl=1 "
                                            "buffermemtype=1 mask=") + c.mask + "\n");
        PartitionDevice m;
        ASSERT_NE(GetDosDeviceGeometry("M", &m), 0);
        EXPECT_EQ(m.memoryType, c.memoryType);
    }
}

// The environment vector of an entry of the loaded list, to shorten it.
dos::DosEnvec* envec_of(const char* name)
{
    dos::DosList* list = dos::LockDosList(dos::LDF_DEVICES | dos::LDF_READ);
    dos::DosList* entry = dos::FindDosEntry(list, name, dos::LDF_DEVICES);
    dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
    // Both links are BPTRs: the entry leads to the startup message, and the message to the
    // environment vector.
    const auto* startup = static_cast<dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
    return static_cast<dos::DosEnvec*>(dos::BADDR(startup->fssm_Environ));
}

TEST_F(PartitionDeviceTest, AnElevenEntryEnvironmentNamesNoMemoryTypeAndNoLargestTransfer)
{
    // de_TableSize is the index of the last valid entry. At 11 the vector ends with the number of
    // buffers, so the memory type, largest transfer and mask must not be read from it. It has to
    // be shortened before the geometry is looked up.
    envec_of("DH1")->de_TableSize = 11;
    open_dh1();
    EXPECT_EQ(record.memoryType, 0u);
    EXPECT_EQ(record.maxTransfer, kNoMaxTransfer);
    std::vector<UBYTE> buffer(262144);
    BigSize at;
    BigSizeSetUInt64(&at, partition_start(record));
    LONG error = 0;
    ASSERT_NE(ReadPartition64(&record, &at, buffer.data(), 262144, &error), 0);
    // Without a limit the 262144 bytes go out as one command. With the limit of 130560 they would
    // take three.
    EXPECT_EQ(recorder.sent.size(), 1u);
}

TEST_F(PartitionDeviceTest, TransfersSplitAtTheLargestTransferInWholeSectors)
{
    open_dh1();
    EXPECT_TRUE(record.has64);
    std::vector<UBYTE> buffer(262144);
    BigSize at;
    BigSizeSetUInt64(&at, partition_start(record));
    // A value the calls would not produce, so it shows whether the error was written.
    LONG error = -99;
    ASSERT_NE(ReadPartition64(&record, &at, buffer.data(), 262144, &error), 0);
    // 130560 + 130560 + 1024 = 262144. The largest transfer is 255 sectors of 512 bytes, and the
    // rest is two more.
    ASSERT_EQ(recorder.sent.size(), 3u);
    EXPECT_EQ(recorder.sent[0].length, 130560u);
    EXPECT_EQ(recorder.sent[1].length, 130560u);
    EXPECT_EQ(recorder.sent[2].length, 1024u);
    // Positions count from the start of the disk, not of the partition, and move on by what the
    // piece before transferred.
    EXPECT_EQ(recorder.sent[1].offset, partition_start(record) + 130560);
    recorder.sent.clear();
    error = -99;
    EXPECT_NE(ReadPartition64(&record, &at, buffer.data(), 0, &error), 0);
    EXPECT_TRUE(recorder.sent.empty());
    EXPECT_EQ(error, -99);  // not written for a length of 0
}

TEST_F(PartitionDeviceTest, TheFourGibibyteBoundaryPicksTheCommand)
{
    open_dh1();
    // The end of a transfer decides, not its start. The first case ends below 4 GiB and uses the
    // plain command. The second starts below and ends exactly at 4 GiB, which already takes the
    // 64-bit command. The third splits 0x180000000 into an upper half of 1 and a lower half of
    // 0x80000000.
    struct Case {
        std::uint64_t position;
        ULONG length;
        exec::UWORD command;
        ULONG high, offset;
    } cases[] = {
        {0xFFFFF000ull, 512, exec::CMD_READ, 0, 0xFFFFF000u},
        {0x100000000ull - 2048, 2048, devices::TD_READ64, 0, 0xFFFFF800u},
        {0x180000000ull, 512, devices::TD_READ64, 1, 0x80000000u},
    };
    std::vector<UBYTE> buffer(2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        recorder.sent.clear();
        BigSize at;
        BigSizeSetUInt64(&at, c.position);
        LONG error = 0;
        ASSERT_NE(ReadPartition64(&record, &at, buffer.data(), c.length, &error), 0);
        ASSERT_EQ(recorder.sent.size(), 1u);
        EXPECT_EQ(recorder.sent[0].command, c.command);
        EXPECT_EQ(recorder.sent[0].high, c.high);
        EXPECT_EQ(recorder.sent[0].offset, c.offset);
    }
}

TEST_F(PartitionDeviceTest, WithoutThe64BitCommandsOnlyTransfersBelow4GibibytesRun)
{
    // Must be set before opening, since the probe is sent then and its result is kept in the
    // record.
    recorder.probeFails = true;
    open_dh1();
    EXPECT_FALSE(record.has64);
    std::vector<UBYTE> buffer(2048);
    BigSize below, edge;
    BigSizeSetUInt64(&below, 0xFFFFF000ull);
    BigSizeSetUInt64(&edge, 0x100000000ull - 2048);
    LONG error = 0;
    EXPECT_NE(ReadPartition64(&record, &below, buffer.data(), 512, &error), 0);
    recorder.sent.clear();
    // The end at exactly 4 GiB needs a 64-bit command, so the write is refused before anything
    // reaches the device.
    EXPECT_EQ(WritePartition64(&record, &edge, buffer.data(), 2048, &error), 0);
    EXPECT_EQ(error, kDeviceErrorBadDriveType);
    EXPECT_TRUE(recorder.sent.empty());

    // The probe is the record's own: another device that has them keeps them.
    recorder.probeFails = false;
    PartitionDevice other;
    ASSERT_NE(GetDosDeviceGeometry("DH1", &other), 0);
    ASSERT_NE(OpenPartitionDevice(&other), 0);
    EXPECT_TRUE(other.has64);
    EXPECT_FALSE(record.has64);
    // TearDown closes only the fixture's record, so this one is closed by hand.
    ClosePartitionDevice(&other);
}

TEST_F(PartitionDeviceTest, AShortTransferIsAFailure)
{
    open_dh1();
    // The device now reports 3584 of the 4096 bytes and no error. The failure has to be found by
    // comparing the two lengths.
    recorder.shortBy = 512;
    std::vector<UBYTE> buffer(4096);
    BigSize at;
    BigSizeSetUInt64(&at, partition_start(record));
    LONG error = 0;
    EXPECT_EQ(ReadPartition64(&record, &at, buffer.data(), 4096, &error), 0);
    EXPECT_EQ(error, kDeviceErrorShortTransfer);
}

TEST_F(PartitionDeviceTest, NoTransferLeavesThePartition)
{
    open_dh1();
    std::vector<UBYTE> buffer(1024);
    // The end is the first byte after the partition, so a transfer may end on it but not start
    // there.
    const std::uint64_t start = partition_start(record), end = partition_end(record);
    EXPECT_EQ(end - start, 1008ull * 512 * 19998);
    // The fourth case starts inside and runs 512 bytes past the end, so checking the start alone
    // would not refuse it.
    struct Case {
        std::uint64_t position;
        ULONG length;
        bool allowed;
    } cases[] = {{start, 512, true}, {start - 512, 512, false}, {end - 512, 512, true}, {end - 512, 1024, false},
                 {end, 512, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        recorder.sent.clear();
        BigSize at;
        BigSizeSetUInt64(&at, c.position);
        LONG error = 0;
        EXPECT_EQ(WritePartition64(&record, &at, buffer.data(), c.length, &error) != 0, c.allowed);
        // A transfer that is refused must not have sent any part of itself.
        EXPECT_EQ(recorder.sent.empty(), !c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(error, kDeviceErrorOutsidePartition);
        }
    }
}

TEST_F(PartitionDeviceTest, AFailedStateQueryIsAFailureNotAMedium)
{
    open_dh1();
    // An answer of 0 from the device means that a medium is present, which the function reports as
    // a value other than 0.
    EXPECT_NE(DiskChangeState(&record), 0);
    recorder.changeActual = 1;
    EXPECT_EQ(DiskChangeState(&record), 0);
    recorder.changeActual = 0;
    // The answer is 0 again, which alone would mean a medium. The error has to be looked at first.
    recorder.stateError = exec::IOERR_NOCMD;
    LONG error = 0;
    EXPECT_EQ(DiskChangeState(&record, &error), 0);
    EXPECT_EQ(error, exec::IOERR_NOCMD);
    recorder.protectActual = 1;
    EXPECT_EQ(DiskProtectState(&record), 0);  // rejected: writable
    // The same answer of 1 now counts, because the query itself succeeded.
    recorder.stateError = 0;
    EXPECT_NE(DiskProtectState(&record), 0);
}

TEST_F(PartitionDeviceTest, InhibitFindsTheDeviceAndOnlyIt)
{
    EXPECT_NE(InhibitDosDevice("dh1:", dos::DOSTRUE), 0);
    // Lifts the inhibition set one line above, so the device is not left inhibited.
    EXPECT_NE(InhibitDosDevice("DH1", dos::DOSFALSE), 0);
    EXPECT_EQ(InhibitDosDevice("DH9", dos::DOSTRUE), 0);
}

TEST_F(PartitionDeviceTest, ClosingTwiceOrNeverOpenedDoesNothing)
{
    PartitionDevice never;
    ClosePartitionDevice(&never);
    open_dh1();
    ClosePartitionDevice(&record);
    // Closing clears the request and the port, and that is how a second call finds nothing to do.
    // TearDown relies on this too when it closes the record once more.
    ClosePartitionDevice(&record);
    EXPECT_EQ(record.request, nullptr);
    EXPECT_EQ(record.port, nullptr);
}

}  // namespace
