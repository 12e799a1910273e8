// A virtual tape drive over a fresh image in a temporary folder, opened as
// the program's SCSI unit: the tape layer's tests drive it through
// OpenScsiDevice and read back the CDBs it got.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/backends/virtual_tape/virtual_tape.h"
#include "platform/devices/scsi.h"
#include "tape/scsi_core.h"
#include "tests/support/temp_dir.h"

namespace tape_test {

namespace fs = std::filesystem;
using devices::virtual_tape::VirtualTapeDrive;
using devices::virtual_tape::VirtualTapeFault;
using devices::virtual_tape::VirtualTapeProfile;
using Bytes = std::vector<std::uint8_t>;

using test_support::make_temp_dir;

// The unit number the fixture's drive is attached as.
constexpr exec::ULONG kTestUnit = 7;

struct TapeDriveFixture : ::testing::Test {
    std::string dir;
    std::string image;
    std::shared_ptr<VirtualTapeDrive> drive;

    // What the drive is, and the size of its tape; a test class may change them.
    virtual VirtualTapeProfile profile() { return {}; }
    virtual std::uint64_t capacity() { return 1u << 20; }
    virtual std::uint64_t early_warning() { return 64u << 10; }

    void SetUp() override
    {
        dir = make_temp_dir("tape");
        ASSERT_FALSE(dir.empty());
        image = dir + "/tape.img";
        std::string why;
        ASSERT_TRUE(devices::virtual_tape::create_tape_image(image, capacity(), early_warning(), &why)) << why;
        drive = std::make_shared<VirtualTapeDrive>(profile());
        ASSERT_TRUE(drive->load_image(image, &why)) << why;
        devices::attach_scsi_unit(kTestUnit, drive);
        core::Settings.scsiDevice = {};
        std::snprintf(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size(), "%s", devices::SCSINAME);
        core::Settings.scsiUnit = kTestUnit;
        core::LiveStreamerSettings = core::StreamerSettings{};
        devices::register_builtin_devices();
        ASSERT_EQ(tape::OpenScsiDevice(), 1);
        drive->take_command_log();
    }

    void TearDown() override
    {
        tape::set_scsi_debug_sink({});  // it may hold a test's own locals
        tape::ScsiDebugLevel = 0;
        tape::CloseScsiDevice();
        devices::detach_scsi_unit(kTestUnit);
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // The opcodes the drive got since the last call.
    std::vector<std::uint8_t> opcodes()
    {
        std::vector<std::uint8_t> ops;
        for (const Bytes& cdb : drive->take_command_log())
            ops.push_back(cdb.empty() ? 0xFF : cdb[0]);
        return ops;
    }

    // Sets the live settings to variable mode with records of `length` bytes.
    static void variable_mode(exec::ULONG length)
    {
        core::LiveStreamerSettings.FixedBlockLength = 0;
        core::LiveStreamerSettings.BlockSize = 512;
        core::LiveStreamerSettings.BlockLength = length;
        core::LiveStreamerSettings.MaxBlockLength = 0x100000;
    }
};

inline Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

}  // namespace tape_test
