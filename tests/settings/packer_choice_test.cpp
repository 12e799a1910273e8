// The packer choice panel's knowledge without a window: the description's
// word wrap by table, method entries checked, read and written, the
// packers of the XPK layer for compression and for encryption, and the
// information box's texts.
#include "settings/packer_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using settings::kDescriptionLines;
using Lines = std::array<std::string, kDescriptionLines>;

// A fixed-pitch measure: 8 pixels a character.
exec::LONG eight(std::string_view text) { return static_cast<exec::LONG>(8 * text.size()); }

}  // namespace

// The room is given in characters and handed over as 8 times as many pixels, which matches the
// measure, so widths work out exactly. With room for 8, "aa bb cc" measures 64 of 64 pixels and
// stays whole, and "dd" starts the next line. A word wider than a whole line ends the wrapping: in
// "aa bbbbbbbbb cc" the "cc" would fit but is not placed.
TEST(PackerChoice, TheDescriptionIsWrappedAtTheLastBlankThatFits)
{
    struct Case {
        const char* what;
        const char* text;
        exec::LONG chars;  // the line's room in characters
        Lines lines;
    };
    const Case cases[] = {
        {"fits on one line", "Fast LZ77", 10, {"Fast LZ77", "", "", ""}},
        {"exactly the width", "abcde fghij", 11, {"abcde fghij", "", "", ""}},
        {"broken at the last blank", "aa bb cc dd", 8, {"aa bb cc", "dd", "", ""}},
        {"blanks at a line's start skipped", "aaaa    bbbb", 5, {"aaaa", "bbbb", "", ""}},
        {"leading blanks skipped", "   aaa", 5, {"aaa", "", "", ""}},
        {"a word too wide blanks the rest", "aa bbbbbbbbb cc", 5, {"aa", "", "", ""}},
        {"a first word too wide", "bbbbbbbbb cc", 5, {"", "", "", ""}},
        {"more than four lines: cut", "a b c d e f", 1, {"a", "b", "c", "d"}},
        {"empty", "", 10, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole array is compared, so lines that get no text must come back empty.
        EXPECT_EQ(settings::wrap_description(c.text, 8 * c.chars, eight), c.lines);
    }
}

TEST(PackerChoice, EntriesAreCheckedBeforeTheyAreRead)
{
    struct Case {
        const char* entry;
        bool valid;
        const char* name;
        // -1 means the entry is a name alone, as in "BZP2". In the rejected rows the name and the
        // number are only fillers and are not compared.
        exec::LONG efficiency;
    };
    const Case cases[] = {
        {"FAST.50", true, "FAST", 50},  {"NUKE.100", true, "NUKE", 100}, {"GZIP.0", true, "GZIP", 0},
        {"BZP2", true, "BZP2", -1},     {"fast.7", true, "fast", 7},     {"", false, "", 0},
        {"FA", false, "", 0},           {"FAS", false, "", 0},           {"FAST.", false, "", 0},
        {"FAST.101", false, "", 0},     {"FAST.1000", false, "", 0},     {"FAST:50", false, "", 0},
        {"FA T.50", false, "", 0},      {"FAST.5x", false, "", 0},       {"FAST.-1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto parsed = settings::parse_packer_entry(c.entry);
        // This must be an assertion that stops the test, because a valid row goes on to read
        // through the optional. Rejected rows leave the loop just after it.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->efficiency, c.efficiency);
    }
}

// Each entry here carries its number, so the text that comes back must equal the text that went
// in, with "GZIP.0" keeping its zero.
TEST(PackerChoice, FormatAndParseRoundTrip)
{
    for (const char* entry : {"FAST.50", "NUKE.100", "GZIP.0", "BRSK.100"}) {
        SCOPED_TRACE(entry);
        const auto parsed = settings::parse_packer_entry(entry);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(settings::format_packer_entry(parsed->name, parsed->efficiency), entry);
    }
    // Never padded, and the efficiency kept within 0..100.
    EXPECT_EQ(settings::format_packer_entry("NONE", 0), "NONE.0");
    EXPECT_EQ(settings::format_packer_entry("FAST", 250), "FAST.100");
}

TEST(PackerChoice, ThePackersForCompressionAndTheCipherForEncryption)
{
    std::vector<std::string> names;
    ASSERT_EQ(settings::query_packers(false, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"NONE", "FAST", "NUKE", "GZIP", "BZP2"}));
    // The vector still holds the five compression packers from the first call. The query has to
    // replace them, not append to them, for the result to be BRSK alone. The order of the names
    // counts too.
    ASSERT_EQ(settings::query_packers(true, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"BRSK"}));
}

TEST(PackerChoice, TheInformationBoxTexts)
{
    settings::PackerInfo info;
    ASSERT_EQ(settings::query_packer_info("FAST", 50, info), 0);
    EXPECT_EQ(info.longName, "Fast LZ77 packer");
    EXPECT_EQ(info.mode, "Mode: 'LZ77' [50%]");
    EXPECT_EQ(info.speeds, "Packing: 120000 kB/s - Unpacking: 300000 kB/s");
    EXPECT_EQ(info.ratio, "Compression ratio: 45.0%");
    EXPECT_TRUE(info.modes);
    // The same record is filled again, so the true left in its modes flag by FAST must be
    // overwritten for BRSK.
    ASSERT_EQ(settings::query_packer_info("BRSK", 100, info), 0);
    EXPECT_FALSE(info.modes);
    // An unknown packer is reported by the return value; what the record then holds is not
    // checked.
    EXPECT_EQ(settings::query_packer_info("XXXX", 50, info), xpk::XPKERR_MISSINGLIB);
}
