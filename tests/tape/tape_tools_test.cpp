// The tape tools on the virtual drive, with a scripted requester: what they
// ask, what they send the drive, and that a tool never runs beside an
// operation that holds the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "platform/dos/dos_list.h"
#include "tape/scsi_core.h"
#include "tape/scsi_pages.h"
#include "tape/scsi_tape.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"
#include "tape/tape_tools.h"
#include "tape/tape_ui.h"
#include "tests/support/tape_drive_fixture.h"

namespace {

using exec::LONG;
using exec::ULONG;
using tape_test::TapeDriveFixture;

constexpr std::uint8_t kErase = 0x19;
constexpr std::uint8_t kModeSelect = 0x15;

struct Asked {
    exec::ULONG kind;
    std::string text;
};

struct ToolsTest : TapeDriveFixture {
    std::vector<Asked> asked;
    std::vector<exec::LONG> answers;  // given in turn; -1 when they run out
    bool scanStarted = false;

    void SetUp() override
    {
        TapeDriveFixture::SetUp();
        tape::CloseScsiDevice();  // the tools open it themselves
        core::Settings.blockDeviceMedium = 0;
        core::StoredStreamerSettings.Options = 0;
        core::LiveStreamerSettings.Options = 0;
        tape::TapeUi ui;
        ui.request = [this](exec::ULONG kind, const std::string& text, const char*) {
            asked.push_back({kind, text});
            if (answers.empty())
                return exec::LONG{-1};
            const exec::LONG answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        ui.start_tape_scan = [this] {
            scanStarted = true;
            return exec::LONG{1};
        };
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        core::TapeCatalogPath = {};
        std::snprintf(core::TapeCatalogPath.data(), core::TapeCatalogPath.size(), "%s", "Tape Catalogs");
        dos::set_data_directory(dir + "/data");
    }

    void TearDown() override
    {
        tape::set_tape_ui({});
        TapeDriveFixture::TearDown();
    }

    std::size_t count(std::uint8_t opcode)
    {
        std::size_t n = 0;
        for (const std::uint8_t op : opcodes())
            n += op == opcode;
        return n;
    }

    void load_partitioned()
    {
        devices::virtual_tape::ImageHeader header;
        header.capacity = 1u << 20;
        header.additionalPartitions = 1;
        const std::string two = dir + "/two.img";
        std::string why;
        ASSERT_TRUE(devices::virtual_tape::create_image(two, header, &why)) << why;
        devices::virtual_tape::VirtualTapeProfile p;
        p.activePartitionChangeable = true;
        drive->set_profile(p);
        ASSERT_TRUE(drive->load_image(two, &why)) << why;
    }
};

TEST_F(ToolsTest, NoToolRunsWhileTheUnitIsOpen)
{
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    drive->take_command_log();
    answers = {1};
    tape::EraseTape();
    tape::RewindTape();
    tape::EjectTape();
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    EXPECT_EQ(tape::RebuildTapeIndex(), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(opcodes().empty()) << "nothing went to the drive";
    EXPECT_FALSE(scanStarted);
}

TEST_F(ToolsTest, ADosDeviceMediumIsRefusedWithItsText)
{
    core::Settings.blockDeviceMedium = 1;
    tape::EjectTape();
    tape::RebuildTapeIndex();
    ASSERT_EQ(asked.size(), 2u);
    for (const Asked& a : asked) {
        EXPECT_EQ(a.kind, tape::kKindDevice);
        EXPECT_NE(a.text.find("only be used with tape streamers"), std::string::npos);
    }
    EXPECT_FALSE(tape::scsi_unit_open());
}

TEST_F(ToolsTest, EraseAsksLocallyAndErasesOnlyWhenAnswered)
{
    struct Case {
        std::vector<exec::LONG> answers;
        std::size_t erases;
    };
    const Case cases[] = {
        {{0}, 0},   // Cancel
        {{-1}, 0},  // nobody to ask
        {{1}, 1},   // Fast
        {{2}, 1},   // Full
    };
    for (const Case& c : cases) {
        asked.clear();
        answers = c.answers;
        drive->take_command_log();
        tape::EraseTape();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front().kind, tape::kKindEraseQuestion);
        EXPECT_GE(asked.front().kind, tape::kKindLocal) << "never forwarded to a control client";
        EXPECT_EQ(count(kErase), c.erases);
        EXPECT_FALSE(tape::scsi_unit_open());
    }
}

TEST_F(ToolsTest, ErasingTwoPartitionsSeparatelyErasesBoth)
{
    load_partitioned();
    answers = {1, 2};  // Fast, then Erase sep.
    drive->take_command_log();
    tape::EraseTape();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, tape::kKindPartitionQuestion);
    EXPECT_EQ(count(kErase), 2u);
}

TEST_F(ToolsTest, ReformatWritesThePartitionPageAndErasesNothing)
{
    load_partitioned();
    answers = {1, 1};  // Fast, then Reformat
    drive->take_command_log();
    tape::EraseTape();
    const std::vector<std::uint8_t> ops = opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kErase), 0);
    EXPECT_GE(std::count(ops.begin(), ops.end(), kModeSelect), 1);
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    LONG sense = 0;
    ASSERT_EQ(tape::ReadPartitionPage(&sense), 1);
    EXPECT_EQ(core::LiveStreamerSettings.AdditionalPartitions, 0);
}

TEST_F(ToolsTest, ShowTapeTellsAnOldTapeAndAMissingIndex)
{
    // An old-format header, then a current one without its Index.
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    tape::TapeHeader header;
    header.version = tape::kTapeHeaderOldVersion;
    header.tapeId = 1234;
    std::vector<std::uint8_t> bytes = tape::padded_tape_header(header, 512);
    LONG sense = 0;
    ULONG records = 0, sent = 0;
    ASSERT_EQ(tape::SCSI_Write(bytes.data(), static_cast<ULONG>(bytes.size() / 512), &sense, &records, &sent), 1);
    ASSERT_EQ(tape::SCSI_WriteFileMark(1, 0, &sense), 1);
    tape::CloseScsiDevice();
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, tape::kKindTapeHeader);
    EXPECT_NE(asked[0].text.find("3.x or erlier"), std::string::npos);

    asked.clear();
    ASSERT_EQ(tape::OpenScsiDevice(), 1);
    ASSERT_EQ(tape::SCSI_Rewind(0, &sense), 1);
    header.version = tape::kTapeHeaderVersion;
    bytes = tape::padded_tape_header(header, 512);
    ASSERT_EQ(tape::SCSI_Write(bytes.data(), static_cast<ULONG>(bytes.size() / 512), &sense, &records, &sent), 1);
    ASSERT_EQ(tape::SCSI_WriteFileMark(1, 0, &sense), 1);
    tape::CloseScsiDevice();
    answers = {1};  // Rebuild
    EXPECT_EQ(tape::ShowTapeOfDrive(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, tape::kKindTapeIndex);
    EXPECT_NE(asked[0].text.find("Error reading tape index file.\n\nDOS Error message: "), std::string::npos)
        << asked[0].text;
    EXPECT_TRUE(scanStarted) << "Rebuild starts the scan of the tape";
    EXPECT_FALSE(tape::scsi_unit_open());
}

}  // namespace
