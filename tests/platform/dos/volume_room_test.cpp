// The room hook: Info reports the room, Write puts what fits and fails, and
// SetFileSize cuts a file back.
#include <gtest/gtest.h>

#include "tests/platform/dos/dos_fixture.h"
#include "platform/dos/files.h"
#include "platform/dos/locks.h"

using namespace dos;
namespace fs = std::filesystem;

namespace {

// Puts an artificial limit on the free space of the Work: volume and checks that Info, Write and
// SetFileSize behave accordingly. The limit stays set between calls, so the teardown clears it
// before the base fixture's own teardown. Free space is worked out in 64 bits from the block
// counts of Info, with -1 for a failed Info. The stages of the test run in order, as later ones
// use the file and the room that earlier ones left.
struct VolumeRoom : dos_test::DosFixture {
    void TearDown() override
    {
        clear_volume_room();
        DosFixture::TearDown();
    }
    static std::int64_t free_bytes()
    {
        const BPTR lock = Lock("Work:", SHARED_LOCK);
        InfoData info;
        const LONG ok = Info(lock, &info);
        UnLock(lock);
        return ok ? (std::int64_t{info.id_NumBlocks} - info.id_NumBlocksUsed) * info.id_BytesPerBlock : -1;
    }
};

}  // namespace

TEST_F(VolumeRoom, InfoReportsTheRoomAndWritesStopAtIt)
{
    InfoData plain;
    const BPTR lock = Lock("Work:", SHARED_LOCK);
    ASSERT_TRUE(Info(lock, &plain));
    UnLock(lock);
    const std::int64_t block = plain.id_BytesPerBlock;

    set_volume_room("Work", 10 * block, 2 * block);
    EXPECT_EQ(free_bytes(), 12 * block) << "room plus what the file system overstates";

    const BPTR file = Open("Work:full", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(11 * block), 0x5A);
    // Eleven blocks go into a room of ten: ten are written, and the call still returns -1 and not
    // the count.
    EXPECT_EQ(Write(file, bytes.data(), static_cast<LONG>(bytes.size())), -1);
    EXPECT_EQ(IoErr(), ERROR_DISK_FULL);
    EXPECT_EQ(fs::file_size(work + "/full"), static_cast<std::uintmax_t>(10 * block)) << "what fitted stays written";
    // The ten blocks of room are used up, so only the 2 overstated ones remain.
    EXPECT_EQ(free_bytes(), 2 * block);

    // The write left the position at ten blocks, far beyond the new end of 100 bytes.
    EXPECT_EQ(SetFileSize(file, 100, OFFSET_BEGINNING), 100);
    EXPECT_EQ(Seek64(file, 0, OFFSET_CURRENT), 100) << "a position past the new end moves back to it";
    EXPECT_EQ(fs::file_size(work + "/full"), 100u);
    EXPECT_TRUE(Close(file));

    set_volume_room("Work", 0, 0, ERROR_NOT_A_DOS_DISK);
    EXPECT_EQ(free_bytes(), -1);
    EXPECT_EQ(IoErr(), ERROR_NOT_A_DOS_DISK);

    // A room of -1 takes the limit away, so the same eleven blocks are now written in full.
    set_volume_room("Work", -1);
    EXPECT_GT(free_bytes(), 0) << "Info is the file system's again";
    const BPTR other = Open("Work:free", MODE_NEWFILE);
    EXPECT_EQ(Write(other, bytes.data(), static_cast<LONG>(bytes.size())), static_cast<LONG>(bytes.size()));
    Close(other);
}
