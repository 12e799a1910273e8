// The StreamerSettings record: the default bytes worked out by hand from the
// field table, a fixture with a distinct value in every field, and the gate
// that records from files, control clients and tapes pass.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/streamer_settings.h"
#include "tests/support/golden_bytes.h"

using namespace core;

namespace {

using Bytes = std::array<std::uint8_t, kStreamerSettingsSize>;

using golden::put;
using golden::put_text;

// The buffer has exactly the record's size, so a field too many makes the writer fail and a field
// too few leaves the position short. The checks are EXPECTs because gtest's ASSERT macros cannot
// be used in a function that returns a value.
Bytes encode(const StreamerSettings& record)
{
    Bytes bytes{};
    exec::BeWriter out(bytes);
    EncodeStreamerSettings(out, record);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.pos, kStreamerSettingsSize);
    return bytes;
}

// Counterpart of encode: the reader must use up the whole record without running out of bytes.
StreamerSettings decode(const Bytes& bytes)
{
    StreamerSettings record;
    exec::BeReader in(bytes);
    DecodeStreamerSettings(in, record);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.pos, kStreamerSettingsSize);
    return record;
}

}  // namespace

// Pins the bytes of a default-constructed record. They are the same bytes that the settings record
// embeds at offset 552, so a changed default must be updated in both tests.
TEST(StreamerSettings, DefaultRecordBytes)
{
    Bytes expected{};  // everything not listed is 0
    put(expected, 0, {0x27, 0xFD, 0x82, 0xC2});  // identifier
    // The record's own size, 0x022A = 2 * 256 + 42 = 554.
    put(expected, 4, {0x00, 0x00, 0x02, 0x2A});  // length 554
    put(expected, 48, {0x00, 0x00, 0x02, 0x00});  // MinBlockLength 512
    put(expected, 52, {0x00, 0x00, 0x02, 0x00});  // MaxBlockLength 512
    put(expected, 56, {0x00, 0x00, 0x80, 0x00});  // MaxTransfer 32768
    put(expected, 60, {0x02, 0x00});              // BufferMemType MEMF_24BITDMA
    put(expected, 62, {0x00, 0x00, 0x02, 0x00});  // BlockSize 512
    put(expected, 66, {0x00, 0x00, 0x02, 0x00});  // BlockLength 512
    put(expected, 70, {0x00, 0x01});              // DeviceBufferSupported
    put(expected, 74, {0x00, 0x01});              // BlockModeSelectable
    put(expected, 76, {0x00, 0x01});              // FixedBlockLength
    put(expected, 78, {0x00, 0x01});              // PartitionsSupported
    put(expected, 84, {0x00, 0x05});              // reserved word 5
    put(expected, 86, {0x54, 0x61, 0x70, 0x65, 0x20, 0x43, 0x61, 0x74, 0x61, 0x6C, 0x6F, 0x67, 0x73});  // "Tape Catalogs"
    put(expected, 488, {0x00, 0x01});  // SetmarksSupported
    put(expected, 492, {0x00, 0x01});  // SpaceLocateSupported
    put(expected, 496, {0x00, 0x01});  // DirectLocateSupported
    put(expected, 500, {0x00, 0x01});  // UpdateInPlaceSupported
    put(expected, 504, {0x00, 0x01});  // CompressionSupported
    put(expected, 508, {0xBA, 0x00});  // Options

    EXPECT_EQ(encode(StreamerSettings{}), expected);
    // Ties the raw 0xBA00 to its named flags: 0x8000, 0x2000, 0x1000, 0x0800 and 0x0200 are the
    // bits set, one for each of the five options.
    EXPECT_EQ(StreamerSettings{}.Options,
              kStreamerOptionEarlyWarning | kStreamerOptionLocateByMarks | kStreamerOptionWaitForRewind |
                  kStreamerOptionSyncCounter | kStreamerOptionNoTapeDetection);
}

// Decodes bytes placed by hand, then encodes the result again. Because neighbouring fields hold
// different values, reading one from the wrong offset gives a wrong number instead of passing by
// chance.
TEST(StreamerSettings, EveryFieldAtItsOffset)
{
    // A distinct value in every field, reserved ones included.
    Bytes bytes{};
    put(bytes, 0, {0x27, 0xFD, 0x82, 0xC2});
    put(bytes, 4, {0x00, 0x00, 0x02, 0x2A});
    put(bytes, 8, {0x00, 0x01});
    put(bytes, 10, {0x01});
    put(bytes, 11, {0x02});
    put(bytes, 12, {0x00, 0x01});
    // Each of the three identity texts fills its field up to the terminator: 8 + 1 bytes from 14
    // to 23, 16 + 1 from 23 to 40, and 4 + 1 from 40 to 45.
    put_text(bytes, 14, "VENDOR01");
    put_text(bytes, 23, "PRODUCT-PRODUCT2");
    put_text(bytes, 40, "RV03");
    put(bytes, 45, {0x45});
    put(bytes, 46, {0x00, 0x01});
    put(bytes, 48, {0x00, 0x00, 0x04, 0x00});
    put(bytes, 52, {0x00, 0xFF, 0xFF, 0xFF});
    put(bytes, 56, {0x00, 0x01, 0x00, 0x00});
    put(bytes, 60, {0x02, 0x00});
    put(bytes, 62, {0x00, 0x00, 0x04, 0x00});
    put(bytes, 66, {0x00, 0x00, 0x08, 0x00});
    put(bytes, 70, {0x00, 0x02});
    put(bytes, 72, {0x00, 0x03});
    put(bytes, 74, {0x00, 0x04});
    put(bytes, 76, {0x00, 0x05});
    put(bytes, 78, {0x00, 0x06});
    put(bytes, 80, {0x00, 0x07});
    put(bytes, 82, {0x82, 0x82});
    put(bytes, 84, {0x84, 0x84});
    put_text(bytes, 86, "Work:Catalogs");
    put(bytes, 486, {0x48, 0x60});
    // Ten words whose values follow from their offsets: 488 holds 8, 490 holds 10, and so on up to
    // 26 at 506.
    for (std::size_t offset = 488; offset <= 506; offset += 2)
        put(bytes, offset, {0x00, static_cast<std::uint8_t>(offset - 480)});
    put(bytes, 508, {0xFE, 0x00});
    put(bytes, 510, {0x51, 0x00});
    put(bytes, 512, {0x00, 0x00, 0x30, 0x39});
    put(bytes, 516, {0x00, 0x02});
    put(bytes, 518, {0x00, 0x13});
    // The 34 reserved bytes at the end take the low byte of their offset, from 0x08 at 520 to 0x29
    // at 553.
    for (std::size_t offset = 520; offset < kStreamerSettingsSize; ++offset)
        bytes[offset] = static_cast<std::uint8_t>(offset);

    const StreamerSettings r = decode(bytes);
    EXPECT_EQ(r.DriveIdentified, 1);
    EXPECT_EQ(r.DeviceType, 1);
    EXPECT_EQ(r.AnsiVersion, 2);
    // Built from a bare pointer, the view ends at the first zero byte, which the zeroed array
    // supplies after each text.
    EXPECT_EQ(std::string_view(r.Vendor.data()), "VENDOR01");
    EXPECT_EQ(std::string_view(r.Product.data()), "PRODUCT-PRODUCT2");
    EXPECT_EQ(std::string_view(r.Revision.data()), "RV03");
    EXPECT_EQ(r.reserved45, 0x45);
    EXPECT_EQ(r.MinBlockLength, 1024u);
    EXPECT_EQ(r.MaxBlockLength, 0xFFFFFFu);
    EXPECT_EQ(r.MaxTransfer, 65536u);
    EXPECT_EQ(r.BufferMemType, 0x0200);
    EXPECT_EQ(r.BlockSize, 1024u);
    EXPECT_EQ(r.BlockLength, 2048u);
    EXPECT_EQ(r.PartitionMode, 7);
    EXPECT_EQ(r.reserved82, 0x8282);
    EXPECT_EQ(r.reserved84, 0x8484);
    EXPECT_EQ(std::string_view(r.CatalogPath.data()), "Work:Catalogs");
    EXPECT_EQ(r.reserved486, 0x4860);
    EXPECT_EQ(r.SetmarksSupported, 8);
    EXPECT_EQ(r.UseSetmarks, 10);
    EXPECT_EQ(r.CompressionEnabled, 26);
    EXPECT_EQ(r.Options, 0xFE00);
    EXPECT_EQ(r.reserved510, 0x5100);
    EXPECT_EQ(r.TapeCapacityMB, 12345u);
    EXPECT_EQ(r.AdditionalPartitions, 2);
    EXPECT_EQ(r.TapeType, 0x13);
    EXPECT_EQ(r.reserved520[0], 520 & 0xFF);
    EXPECT_EQ(r.reserved520[33], 553 & 0xFF);

    // Also covers the fields with no check of their own above, such as the words at 70 to 78: a
    // value lost in decoding would be missing from these bytes.
    EXPECT_EQ(encode(r), bytes);
}

// One byte too few is enough for ok() to turn false, which is the only sign of the overrun this
// test looks at. Callers have to check it after encoding.
TEST(StreamerSettings, EncodingIntoASmallBufferOverruns)
{
    std::array<std::uint8_t, kStreamerSettingsSize - 1> small{};
    exec::BeWriter out(small);
    EncodeStreamerSettings(out, StreamerSettings{});
    EXPECT_FALSE(out.ok());
}

// Each case starts from the valid defaults and changes just what it needs, so the rule being
// tested is the one that refuses the record.
TEST(StreamerSettings, ValidationRefusesUnusableSizes)
{
    struct Case {
        const char* name;
        void (*change)(StreamerSettings&);
        bool accepted;
    };
    // The defaults already sit on several limits: block length 512 equals the maximum block
    // length, so 1024 is refused without any other change, and a block size of 511 is one below
    // the accepted 512.
    const Case cases[] = {
        {"defaults", [](StreamerSettings&) {}, true},
        {"wrong identifier", [](StreamerSettings& r) { r.Identifier = 0x27FD82C3; }, false},
        {"wrong length", [](StreamerSettings& r) { r.RecordLength = 553; }, false},
        {"block size 0", [](StreamerSettings& r) { r.BlockSize = 0; }, false},
        {"block size 511", [](StreamerSettings& r) { r.BlockSize = 511; }, false},
        {"block size above the transfer limit",
         [](StreamerSettings& r) { r.BlockSize = r.MaxTransfer = r.BlockLength = r.MaxBlockLength = kMaxTransferLimit + 1; },
         false},
        {"block length 0", [](StreamerSettings& r) { r.BlockLength = 0; }, false},
        {"block length above the maximum", [](StreamerSettings& r) { r.BlockLength = 1024; }, false},
        {"transfer below the block length",
         [](StreamerSettings& r) {
             // Raising the maximum along with the block length gets past that check, leaving the
             // transfer size of 32768, less than 65536, as the reason for refusal.
             r.MaxBlockLength = 65536;
             r.BlockLength = 65536;
         },
         false},
        {"transfer below the block size",
         [](StreamerSettings& r) {
             // Here the block length stays at 512, so only the block size exceeds the transfer
             // size of 32768.
             r.BlockSize = 65536;
             r.MaxBlockLength = 65536;
         },
         false},
        {"transfer 0", [](StreamerSettings& r) { r.MaxTransfer = 0; }, false},
        {"transfer above the limit", [](StreamerSettings& r) { r.MaxTransfer = kMaxTransferLimit + 1; }, false},
        {"transfer at the limit", [](StreamerSettings& r) { r.MaxTransfer = kMaxTransferLimit; }, true},
        {"variable mode, 64 KB records",
         [](StreamerSettings& r) {
             // Accepted with block length and transfer size both 65536: the transfer may equal the
             // block length, it just must not be smaller.
             r.FixedBlockLength = 0;
             r.MaxBlockLength = 0xFFFFFF;
             r.BlockLength = 65536;
             r.MaxTransfer = 65536;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamerSettings record;
        c.change(record);
        // Validation gets a pointer and may change the record, so a copy is needed to show that it
        // alters no number, whether it accepts or refuses.
        const StreamerSettings before = record;
        EXPECT_EQ(ValidateStreamerSettings(&record), c.accepted);
        EXPECT_EQ(record, before);
    }
}

// Validation repairs texts and does not refuse a record because of them. It writes no more than
// the missing terminator, and reserved fields pass through unchanged.
TEST(StreamerSettings, ValidationTerminatesTextsAndKeepsReservedBytes)
{
    StreamerSettings record;
    // Fills the whole array, including the place of the terminator.
    record.Vendor.fill('V');
    record.Product.fill('P');
    record.Revision.fill('R');
    record.CatalogPath.fill('C');
    record.reserved45 = 0xAA;
    record.reserved82 = 0x1234;
    record.reserved84 = 0x5678;
    record.reserved486 = 0x9ABC;
    record.reserved510 = 0xDEF0;
    record.reserved520.fill(0x5A);
    // Copied after the fills, so the four last characters set below are the only differences
    // allowed.
    StreamerSettings expected = record;
    expected.Vendor.back() = '\0';
    expected.Product.back() = '\0';
    expected.Revision.back() = '\0';
    expected.CatalogPath.back() = '\0';

    ASSERT_TRUE(ValidateStreamerSettings(&record));
    EXPECT_EQ(record, expected);
    EXPECT_EQ(std::string_view(record.Vendor.data()), "VVVVVVVV");
    EXPECT_EQ(record.BufferMemType, kBufferMemType24BitDma);

    // A terminated text keeps whatever follows its terminator.
    StreamerSettings tail;
    // The last byte is 'z', not zero. A validation that simply cleared the last byte of each text
    // would change it, so the terminator may be written only where the field has none.
    tail.Vendor = {'A', 'B', '\0', 'x', 'y', 'z', 'z', 'z', 'z'};
    const StreamerSettings tail_before = tail;
    ASSERT_TRUE(ValidateStreamerSettings(&tail));
    EXPECT_EQ(tail, tail_before);
}
