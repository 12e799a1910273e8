// The settings record: the built-in defaults against bytes worked out by hand
// from the field table, the table's coverage, pack -> apply -> pack, and the
// checks a record from outside passes before anything is applied.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/settings_file.h"
#include "core/settings_record.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "tests/support/golden_bytes.h"

using namespace core;

namespace {

using Bytes = std::array<std::uint8_t, kSettingsRecordSize>;

using golden::put;
using golden::put_text;

// Stores the value high byte first, as the record holds its numbers: 0x0102 becomes 01 at the
// offset and 02 after it. The at() calls throw on an offset past the end of the record instead of
// writing beyond it.
void put_u16(SettingsRecord& r, std::size_t offset, std::uint16_t v)
{
    r.bytes.at(offset) = static_cast<std::uint8_t>(v >> 8);
    r.bytes.at(offset + 1) = static_cast<std::uint8_t>(v);
}

// Two big-endian halves, high half first, so 40000 (0x00009C40) is laid down as 00 00 9C 40.
void put_u32(SettingsRecord& r, std::size_t offset, std::uint32_t v)
{
    put_u16(r, offset, static_cast<std::uint16_t>(v >> 16));
    put_u16(r, offset + 2, static_cast<std::uint16_t>(v));
}

// The length search stops at the field's size, so a field without a terminator comes back at its
// full length. A text that was not terminated then shows up in a comparison as one character too
// long, with no read past the array.
std::string_view text(const auto& field) { return std::string_view(field.data(), strnlen(field.data(), field.size())); }

// ApplySettings writes globals: Settings, the stored and live streamer settings and the tape
// catalogue path. Applying the default record before and after each test keeps one test's values
// out of the next.
struct SettingsRecordTest : ::testing::Test {
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs from unknown
    // settings.
    void SetUp() override { ASSERT_TRUE(ApplySettings(&DefaultSettingsRecord())); }
    void TearDown() override { ApplySettings(&DefaultSettingsRecord()); }
};

}  // namespace

// Checks the built-in record byte by byte. The offsets are plain numbers instead of the header's
// constants, so a constant that moves cannot shift both sides of the comparison together. A change
// to any default or field position has to be worked out again here.
TEST(SettingsRecordImage, DefaultsMatchTheHandWorkedBytes)
{
    Bytes expected{};  // every byte not listed is 0
    put(expected, 0, {0xA6, 0x87, 0xB2, 0x6C});                          // magic
    // The length field counts the whole record: 0x0936 is 9 * 256 + 54 = 2358, which is also where
    // the last drive name ends (2327 + 31).
    put(expected, 4, {0x00, 0x00, 0x09, 0x36});                          // length 2358
    put(expected, 8, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});  // DF0..DF3 chosen
    put(expected, 16, {0x00, 0x01});                                     // verify floppies
    put(expected, 454, {0x00, 0x00, 0x00, 0x14});                        // buffer level 20
    put(expected, 458, {0x00, 0x01});                                    // sizes with units
    put(expected, 463, {0x01});                                          // compression fast
    // The method names lie 15 bytes apart. The slot before this one, at 464, belongs to mode 0 and
    // stays empty, so the compression mode 1 stored at 463 selects "FAST.50".
    put(expected, 479, {0x46, 0x41, 0x53, 0x54, 0x2E, 0x35, 0x30});      // "FAST.50"
    put(expected, 494, {0x46, 0x41, 0x53, 0x54, 0x2E, 0x31, 0x30, 0x30});  // "FAST.100"
    put(expected, 509, {0x4E, 0x55, 0x4B, 0x45, 0x2E, 0x31, 0x30, 0x30});  // "NUKE.100"
    put(expected, 524, {0x42, 0x52, 0x53, 0x4B, 0x2E, 0x31, 0x30, 0x30});  // "BRSK.100"
    put(expected, 540, {0x00, 0x01});                                    // ask name and password
    put(expected, 542, {0x00, 0x01});                                    // DOS disk check
    put(expected, 544, {0x00, 0x01});                                    // backup disk check
    put(expected, 548, {0x00, 0x01});                                    // set archive flags
    put(expected, 550, {0x00, 0x01});                                    // rebuild directories
    // The StreamerSettings at 552 (its own offsets + 552).
    put(expected, 552, {0x27, 0xFD, 0x82, 0xC2, 0x00, 0x00, 0x02, 0x2A});
    // These are offsets 48, 52 and 56 of the streamer record: smallest and largest block length
    // 512, and a transfer size of 0x8000 = 32768.
    put(expected, 600, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x00});
    // Streamer offsets 60, 62 and 66: the buffer memory type 0x0200, then block size and block
    // length, both 512.
    put(expected, 612, {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00});
    // Eight words from streamer offset 70 to 84. The last is a reserved word whose default is 5,
    // not 0.
    put(expected, 622, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05});
    put_text(expected, 638, "Tape Catalogs");
    put(expected, 1040, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
    // Streamer offsets 500 to 508, ending with the option bits 0xBA00.
    put(expected, 1052, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xBA, 0x00});
    // A box is four 16-bit words, so fourteen of them take 14 * 8 = 112 bytes, 1116 up to 1228. A
    // word of -1 is FF FF, which is why a plain byte fill will do.
    for (std::size_t offset = 1116; offset < 1228; ++offset)  // fourteen boxes of -1
        expected[offset] = 0xFF;
    for (std::size_t offset = 1262; offset < 1270; ++offset)  // the image window box
        expected[offset] = 0xFF;
    put(expected, 1270, {0x00, 0x01});  // public screen
    put_text(expected, 1272, "Workbench");
    put(expected, 1372, {0x00, 0x00, 0x80, 0x00});  // screen mode
    put(expected, 1376, {0xFF, 0xFF, 0xFF, 0xFF});  // width -1
    put(expected, 1380, {0xFF, 0xFF, 0xFF, 0xFF});  // height -1
    put(expected, 1384, {0x00, 0x00, 0x00, 0x03});  // depth 3
    put(expected, 1388, {0x00, 0x00, 0x00, 0x01});  // reserved, always 1
    put_text(expected, 1394, "xhelvetica.font");
    put(expected, 1426, {0x00, 0x0B});  // font size 11
    put(expected, 1430, {0x00, 0x02});  // file system level 2
    put(expected, 1432, {0x00, 0x01});  // packet I/O
    put_text(expected, 1434, "FileReport");
    put_text(expected, 1834, "ErrorReport");
    put_text(expected, 2234, "DF0");
    put_text(expected, 2265, "DF1");
    put_text(expected, 2296, "DF2");
    put_text(expected, 2327, "DF3");

    EXPECT_EQ(DefaultSettingsRecord().bytes, expected);
}

// Walks the field table in its own order and requires each field to begin where the one before it
// ended. A gap, an overlap or an entry out of order fails here, so a new field must be inserted at
// its place in offset order.
TEST(SettingsRecordImage, FieldsMeetAndFillTheRecord)
{
    SettingsValues values;
    core::StreamerSettings streamer;
    std::size_t next = 0;
    for (const SettingsField& field : settings_fields(values, streamer)) {
        EXPECT_EQ(field.offset, next);
        // The next start is taken from this field's own offset, not from a running sum, so one
        // misplaced field does not make all the later ones fail too.
        next = field.offset + field.width;
    }
    // Without this check a table that stopped early would still pass the loop.
    EXPECT_EQ(next, kSettingsRecordSize);
}

// Takes changed values through PackSettings, ApplySettings and PackSettings again. The values must
// lie within the ranges ApplySettings accepts, since it replaces others by defaults and the
// comparison would then fail.
TEST_F(SettingsRecordTest, PackApplyPackKeepsEveryValue)
{
    SettingsValues changed;
    changed.floppyDrives = {0, 1, 0, 1};
    changed.verifyFloppies = 0;
    // The highest medium that is kept; 3 would come back as 0.
    changed.medium = 2;
    std::strcpy(changed.backupPath.data(), "Work:Backups/Monday");
    std::strcpy(changed.scsiDevice.data(), "scsi.device");
    changed.scsiUnit = 0x00020004;
    changed.bufferLevel = -1;
    changed.sizeDisplay = 0;
    changed.diskPriority = -5;
    changed.packingPriority = 3;
    changed.mediumPriority = -128;
    changed.compressionMode = 3;
    // Has to pass valid_xpk_method_name, or applying the record would put "NUKE.100" back in this
    // slot.
    std::strcpy(changed.xpkMethods[3].data(), "GZIP.9");
    changed.restorePolicy = 5;
    changed.saveLinkedDirectories = 1;
    // A reserved word is carried through like any other field, so its contents must survive the
    // round trip.
    changed.reserved1112 = 0xBEEF;
    changed.autoCompare = 1;
    changed.windowBoxes[7] = {10, 20, 300, 200};
    changed.blockDeviceMedium = 1;
    std::strcpy(changed.blockDevice.data(), "RAD0");
    changed.imageWindowBox = {-2, 5, 640, 480};
    changed.usePublicScreen = 0;
    changed.screenMode = 0x50031000;
    changed.screenWidth = 1024;
    changed.screenDepth = 8;
    changed.fileSystemLevel = 3;
    std::strcpy(changed.floppyNames[2].data(), "FLOPPY2");
    core::StreamerSettings streamer;
    streamer.BlockSize = 1024;
    streamer.BlockLength = 1024;
    // The block length of 1024 set above is over the default maximum of 512. Without a larger
    // maximum the streamer part would fail validation and the whole record would be refused.
    streamer.MaxBlockLength = 65536;
    streamer.Options = 0x4800;
    streamer.reserved520[5] = 0x77;
    std::strcpy(streamer.CatalogPath.data(), "Work:TapeIndex");

    // The globals are set directly, because PackSettings takes only the output record and reads
    // its values from them.
    Settings = changed;
    core::StoredStreamerSettings = streamer;
    SettingsRecord first;
    PackSettings(&first);
    EXPECT_EQ(first.bytes[kMediumOffset], 2);
    // -5 is stored as one two's complement byte: 256 - 5 = 251 = 0xFB.
    EXPECT_EQ(first.bytes[kDiskPriorityOffset], 0xFB);
    // High byte first: 0xBEEF begins with 0xBE.
    EXPECT_EQ(first.bytes[kReserved1112Offset], 0xBE);

    // Going back to the defaults in between is what gives the next apply something to do. Without
    // it the globals would still hold the changed values, and an ApplySettings that did nothing
    // would pass.
    ASSERT_TRUE(ApplySettings(&DefaultSettingsRecord()));
    ASSERT_EQ(Settings, SettingsValues{});
    ASSERT_TRUE(ApplySettings(&first));
    EXPECT_EQ(Settings, changed);
    EXPECT_EQ(core::StoredStreamerSettings, streamer);
    SettingsRecord second;
    PackSettings(&second);
    // Equal bytes also show that packing depends only on the values restored, not on anything left
    // from the first pack.
    EXPECT_EQ(second.bytes, first.bytes);
}

// Besides Settings, an applied record must reach three other places: the live streamer settings,
// the tape catalogue path and the size display switch.
TEST_F(SettingsRecordTest, ApplySetsTheStreamerCopiesCatalogPathAndSizeDisplay)
{
    SettingsRecord record = DefaultSettingsRecord();
    put_u16(record, kSizeDisplayOffset, 0);
    // Eleven bytes are the ten characters and the terminator. Without the terminator the tail of
    // the longer default would remain and the path would read "Data:Tapesogs".
    std::memcpy(record.bytes.data() + kStreamerOffset + core::kStreamerOffsetCatalogPath, "Data:Tapes", 11);
    put_u32(record, kStreamerOffset + core::kStreamerOffsetTapeCapacityMB, 40000);
    // Makes the live copy differ from the stored one, so the equality below holds only if applying
    // overwrites the live settings.
    core::LiveStreamerSettings.BlockSize = 0;  // as an inquiry leaves it
    ASSERT_TRUE(ApplySettings(&record));
    EXPECT_FALSE(size_display_units());
    EXPECT_EQ(core::StoredStreamerSettings.TapeCapacityMB, 40000u);
    EXPECT_EQ(core::LiveStreamerSettings, core::StoredStreamerSettings);
    EXPECT_EQ(text(core::TapeCatalogPath), "Data:Tapes");
    // A second apply has to move everything back, which shows that the copies follow every record
    // and are not set just once.
    ASSERT_TRUE(ApplySettings(&DefaultSettingsRecord()));
    EXPECT_TRUE(size_display_units());
    EXPECT_EQ(text(core::TapeCatalogPath), "Tape Catalogs");
}

TEST_F(SettingsRecordTest, OutOfRangeChoicesTakeTheirDefaults)
{
    // One altered field per case. The width picks how the value is written into the record, and
    // read fetches the resulting member from the global Settings after the apply.
    struct Case {
        const char* name;
        std::size_t offset;
        int width;
        std::uint32_t value;
        LONG expected;
        LONG (*read)();
    };
    // The rows try both sides of a limit. Medium 2 is kept and 3 becomes 0; buffer levels -1 and 1
    // are kept, while -2, 0 and 52429 become 20. The value after a replacement is that field's
    // default, which is not always 0.
    const Case cases[] = {
        {"medium 3", kMediumOffset, 1, 3, 0, [] { return LONG{Settings.medium}; }},
        {"medium 2", kMediumOffset, 1, 2, 2, [] { return LONG{Settings.medium}; }},
        {"compression mode 4", kCompressionModeOffset, 1, 4, 1, [] { return LONG{Settings.compressionMode}; }},
        {"compression mode 255", kCompressionModeOffset, 1, 255, 1, [] { return LONG{Settings.compressionMode}; }},
        {"compression mode 0", kCompressionModeOffset, 1, 0, 0, [] { return LONG{Settings.compressionMode}; }},
        {"restore policy 6", kRestorePolicyOffset, 1, 6, 0, [] { return LONG{Settings.restorePolicy}; }},
        {"restore policy 5", kRestorePolicyOffset, 1, 5, 5, [] { return LONG{Settings.restorePolicy}; }},
        {"buffer level -2", kBufferLevelOffset, 4, 0xFFFFFFFE, 20, [] { return Settings.bufferLevel; }},
        {"buffer level -1", kBufferLevelOffset, 4, 0xFFFFFFFF, -1, [] { return Settings.bufferLevel; }},
        {"buffer level 0", kBufferLevelOffset, 4, 0, 20, [] { return Settings.bufferLevel; }},
        {"buffer level 1", kBufferLevelOffset, 4, 1, 1, [] { return Settings.bufferLevel; }},
        {"buffer level beyond 2 GB", kBufferLevelOffset, 4, 52429, 20, [] { return Settings.bufferLevel; }},
        {"size display 2", kSizeDisplayOffset, 2, 2, 1, [] { return LONG{Settings.sizeDisplay}; }},
        {"block device medium 2", kBlockDeviceMediumOffset, 2, 2, 0, [] { return LONG{Settings.blockDeviceMedium}; }},
        {"file system level 0", kFileSystemLevelOffset, 2, 0, 2, [] { return LONG{Settings.fileSystemLevel}; }},
        {"file system level 4", kFileSystemLevelOffset, 2, 4, 2, [] { return LONG{Settings.fileSystemLevel}; }},
        {"file system level 1", kFileSystemLevelOffset, 2, 1, 1, [] { return LONG{Settings.fileSystemLevel}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy of the defaults, so the value from one case cannot influence the next.
        SettingsRecord record = DefaultSettingsRecord();
        // The width must match the field. Written as a word, medium 3 would put 00 in the medium's
        // byte and 03 in the byte after it.
        if (c.width == 1)
            record.bytes[c.offset] = static_cast<std::uint8_t>(c.value);
        else if (c.width == 2)
            put_u16(record, c.offset, static_cast<std::uint16_t>(c.value));
        else
            put_u32(record, c.offset, c.value);
        // An out-of-range choice does not refuse the record; it is applied with that one value
        // replaced.
        ASSERT_TRUE(ApplySettings(&record));
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(SettingsRecordTest, TextsAreTerminatedAndBadMethodNamesReplaced)
{
    SettingsRecord record = DefaultSettingsRecord();
    // Fills the whole field, leaving no terminator anywhere in it.
    std::memset(record.bytes.data() + kBackupPathOffset, 'A', kPathTextSize);
    // The fourth name is the last field of the record, so an unterminated text here would run on
    // past the record's end.
    std::memset(record.bytes.data() + kFloppyNamesOffset + 3 * kDeviceNameSize, 'Z', kDeviceNameSize);
    // Ten characters, four written zeros and the literal's own terminator make up the 15 bytes of
    // a method slot.
    std::memcpy(record.bytes.data() + kXpkMethodsOffset + 1 * kXpkMethodSize, "../../evil\0\0\0\0", 15);
    std::memcpy(record.bytes.data() + kXpkMethodsOffset + 2 * kXpkMethodSize, "GZIP.9\0\0\0\0\0\0\0\0", 15);
    // Two things are wrong with this one: it has no terminator, and even when cut to 14 characters
    // it is no valid method name. It therefore ends up as the default, not as a shortened text.
    std::memset(record.bytes.data() + kXpkMethodsOffset + 4 * kXpkMethodSize, 'X', kXpkMethodSize);
    std::memcpy(record.bytes.data() + kXpkMethodsOffset + 3 * kXpkMethodSize, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15);
    ASSERT_TRUE(ApplySettings(&record));
    // Paths and device names are kept and only lose their last character to the terminator,
    // whereas a bad method name is replaced as a whole.
    EXPECT_EQ(text(Settings.backupPath), std::string(kPathTextSize - 1, 'A'));
    EXPECT_EQ(text(Settings.floppyNames[3]), std::string(kDeviceNameSize - 1, 'Z'));
    // Slot 0 may stay empty, since its default is empty as well; an empty slot 3 gets its default
    // name back.
    EXPECT_EQ(text(Settings.xpkMethods[0]), "");
    EXPECT_EQ(text(Settings.xpkMethods[1]), "FAST.50");
    EXPECT_EQ(text(Settings.xpkMethods[2]), "GZIP.9");
    EXPECT_EQ(text(Settings.xpkMethods[3]), "NUKE.100");  // empty: a mode's method must be named
    EXPECT_EQ(text(Settings.xpkMethods[4]), "BRSK.100");
}

// A refused record must leave no trace, not even of the fields that were fine. Each case spoils
// one 32-bit field of an otherwise valid record.
TEST_F(SettingsRecordTest, RefusedRecordsApplyNothing)
{
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    };
    // The streamer length case uses 2358, the length of the whole settings record, where the
    // embedded record must give its own 554.
    const Case cases[] = {
        {"wrong magic", kSettingsMagicOffset, 0xA687B26D},
        {"streamer identifier", kStreamerOffset + core::kStreamerOffsetIdentifier, 0},
        {"streamer length", kStreamerOffset + core::kStreamerOffsetRecordLength, 2358},
        {"block size 0", kStreamerOffset + core::kStreamerOffsetBlockSize, 0},
        {"block length 0", kStreamerOffset + core::kStreamerOffsetBlockLength, 0},
        {"transfer 0", kStreamerOffset + core::kStreamerOffsetMaxTransfer, 0},
        {"transfer 4 GB", kStreamerOffset + core::kStreamerOffsetMaxTransfer, 0xFFFFFFFF},
    };
    // These differ from the defaults in the record, so applying any of the three parts would be
    // noticed. The two tape types also differ from each other, so copying the stored settings over
    // the live ones would show too.
    Settings.medium = 1;
    core::StoredStreamerSettings.TapeType = 0x25;
    core::LiveStreamerSettings.TapeType = 0x26;
    const SettingsValues before = Settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRecord record = DefaultSettingsRecord();
        put_u16(record, kVerifyFloppiesOffset, 0);  // would show if applied
        put_u32(record, c.offset, c.value);
        EXPECT_FALSE(ApplySettings(&record));
        EXPECT_EQ(Settings, before);
        EXPECT_EQ(core::StoredStreamerSettings.TapeType, 0x25);
        EXPECT_EQ(core::LiveStreamerSettings.TapeType, 0x26);
    }
}

// The open windows take applied settings through the refresh hook, once per
// applied record, and only for a record that was applied.
TEST_F(SettingsRecordTest, OnlyAnAppliedRecordRefreshesTheWindows)
{
    int refreshes = 0;
    // The hook refers to a local variable, so it must not outlive this test body.
    settings_ui().refresh_windows = [&] { ++refreshes; };
    SettingsRecord refused = DefaultSettingsRecord();
    put_u32(refused, kSettingsMagicOffset, 0xA687B26D);
    EXPECT_FALSE(ApplySettings(&refused));
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(ApplySettings(&DefaultSettingsRecord()));
    EXPECT_EQ(refreshes, 1);
    // TearDown applies the defaults once more after the body has returned. A hook still in place
    // would then count into a variable that no longer exists. Only EXPECT checks stand above, and
    // they do not leave the function, so this line is reached even when one fails.
    settings_ui().refresh_windows = nullptr;
}

// An accepted name has four characters, optionally followed by a dot and one to three digits.
TEST(SettingsRecordNames, XpkMethodNames)
{
    struct Case {
        std::string_view name;
        bool valid;
    };
    // "FAST." fails for lack of digits and "FAST.1000" for having four. In the last row the
    // literal is split because B, C and D are hex digits and would otherwise be read as part of
    // the \x escape.
    const Case cases[] = {
        {"FAST", true},      {"FAST.50", true},    {"NUKE.100", true}, {"GZIP.9", true},  {"bzp2.0", true},
        {"", false},         {"FAS", false},       {"FASTER", false},  {"FAST.", false},  {"FAST.1000", false},
        {"FAST.5a", false},  {"FA/T.5", false},    {"../x", false},    {"FAST 50", false}, {"F:ST", false},
        {"FAST.-1", false},  {"\xC4" "BCD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(valid_xpk_method_name(c.name), c.valid);
    }
}
