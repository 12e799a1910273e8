// The link field of the stream: a soft link's own host text behind a NUL,
// and what a reader makes of every form a field can hold.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/backup_stream.h"

using namespace engine;

namespace {

using Field = std::array<UBYTE, kLinkFieldSize>;

Field amiga_field(std::string_view text)
{
    Field field{};
    fill_text_field(field, text);
    return field;
}

}  // namespace

TEST(LinkField, AHostTextStandsBehindALeadingNul)
{
    Field field;
    field.fill(0xEE);
    ASSERT_TRUE(encode_host_link_field(field, "../lib/x"));
    Field expected{};  // worked out by hand: 00 '.' '.' '/' 'l' 'i' 'b' '/' 'x' 00, zeros
    const UBYTE head[] = {0x00, 0x2E, 0x2E, 0x2F, 0x6C, 0x69, 0x62, 0x2F, 0x78, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_EQ(field, expected);

    const std::string longest(kMaxHostLinkText, 'p');
    ASSERT_TRUE(encode_host_link_field(field, longest));
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(field[kLinkFieldSize - 1], 0) << "the text always ends inside the field";
    EXPECT_EQ(decode_link_field(field).text, longest);

    Field untouched{};
    untouched.fill(0x11);
    Field kept = untouched;
    EXPECT_FALSE(encode_host_link_field(kept, std::string(kMaxHostLinkText + 1, 'p')));
    EXPECT_FALSE(encode_host_link_field(kept, ""));
    EXPECT_FALSE(encode_host_link_field(kept, std::string("a\0b", 3)));
    EXPECT_EQ(kept, untouched);
}

TEST(LinkField, EachFormIsToldApart)
{
    struct Row {
        const char* name;
        Field field;
        LinkField::Kind kind;
        std::string text;
    };
    Field host{};
    encode_host_link_field(host, "/usr/share/zoneinfo/UTC");
    Field unterminated{};
    unterminated.fill('q');
    unterminated[0] = 0;
    Field full{};
    full.fill('a');  // no NUL at all: an AmigaDOS text of the whole field
    const Row rows[] = {
        {"host text", host, LinkField::Kind::Host, "/usr/share/zoneinfo/UTC"},
        {"AmigaDOS relative", amiga_field("/lib/x"), LinkField::Kind::Amiga, "/lib/x"},
        {"AmigaDOS absolute", amiga_field("Work:dir/Text"), LinkField::Kind::Amiga, "Work:dir/Text"},
        {"soft failure", amiga_field(kSoftLinkFailed), LinkField::Kind::Failed, std::string(kSoftLinkFailed)},
        {"hard failure", amiga_field(kHardLinkFailed), LinkField::Kind::Failed, std::string(kHardLinkFailed)},
        {"all zeros", Field{}, LinkField::Kind::Failed, ""},
        {"host text without its end", unterminated, LinkField::Kind::Failed, std::string(kLinkFieldSize - 1, 'q')},
        {"no NUL anywhere", full, LinkField::Kind::Amiga, std::string(kLinkFieldSize, 'a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LinkField decoded = decode_link_field(row.field);
        EXPECT_EQ(decoded.kind, row.kind);
        EXPECT_EQ(decoded.text, row.text);
    }
    // A field read short counts as zero-filled; a longer buffer is read to the field's end only.
    EXPECT_EQ(decode_link_field(std::span<const UBYTE>(host.data(), 5)).kind, LinkField::Kind::Failed);
    std::array<UBYTE, kLinkFieldSize + 8> wide{};
    wide.fill('w');
    EXPECT_EQ(decode_link_field(wide).text.size(), kLinkFieldSize);
}
