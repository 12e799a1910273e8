// Fonts: topaz 8 from the console font, the PSF readers against small files
// made here, the malformed files they refuse, and the name table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/diskfont/diskfont.h"

using namespace diskfont;
using exec::UBYTE;

namespace {

// A built file is the four header bytes followed by 256 glyphs of one byte per row, so row r of
// glyph g sits at 4 + g * height + r. With height 6, glyph 1 starts at byte 10. Glyph 1 is the
// sole one with ink, which lets a test see where the reader put it.
std::vector<UBYTE> psf1(UBYTE height, bool table)
{
    std::vector<UBYTE> bytes(4 + 256 * static_cast<std::size_t>(height), 0);
    bytes[0] = 0x36;
    bytes[1] = 0x04;
    bytes[2] = table ? 0x02 : 0x00;
    bytes[3] = height;
    // With height 0 the vector ends after the header, and index 4 would be past its end.
    if (height > 0)
        bytes[4 + 1 * height] = 0xA0;  // glyph 1, first row: X.X.....
    if (table) {
        for (int glyph = 0; glyph < 256; ++glyph) {
            if (glyph == 1) {  // U+00E9, then a sequence that must be ignored
                bytes.insert(bytes.end(), {0xE9, 0x00, 0xFE, 0xFF, 0x41, 0x00, 0x01, 0x03});
            }
            // 0xFFFF closes each glyph's entry. The reader has to count these to know which glyph
            // the next entry belongs to, so glyphs without characters need one too.
            bytes.insert(bytes.end(), {0xFF, 0xFF});
        }
    }
    return bytes;
}

// Appends the least significant byte first, whatever the host's byte order: 32 becomes 0x20, 0, 0,
// 0.
void put32(std::vector<UBYTE>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<UBYTE>(v >> (8 * i)));
}

// One glyph of 10 x 2 pixels mapped to 'A' by a UTF-8 table.
std::vector<UBYTE> psf2(std::uint32_t width, std::uint32_t height, std::uint32_t header = 32,
                        std::uint32_t bytes_per_glyph = 0)
{
    std::vector<UBYTE> b = {0x72, 0xB5, 0x4A, 0x86};
    put32(b, 0);
    put32(b, header);
    put32(b, 1);  // has a Unicode table
    put32(b, 1);  // one glyph
    // Zero asks for the size that fits the dimensions: width 10 needs 2 bytes a row, times 2 rows
    // makes 4. Another value goes into the header as given, which is how a test makes the two
    // disagree.
    put32(b, bytes_per_glyph ? bytes_per_glyph : ((width + 7) / 8) * height);
    put32(b, height);
    put32(b, width);
    // These four bytes are written whatever width and height say, so only a 10 x 2 call gives a
    // consistent file.
    b.insert(b.end(), {0xFF, 0xC0, 0x80, 0x40});  // XXXXXXXXXX / X........X
    b.insert(b.end(), {'A', 0xFF});
    return b;
}

}  // namespace

TEST(DiskFont, Topaz8IsAnEightByEightFontWithBaselineSix)
{
    const graphics::TextAttr topaz{"topaz.font", 8, 0, 0};
    graphics::TextFont* font = OpenDiskFont(&topaz);
    ASSERT_NE(font, nullptr) << "Lat15-VGA8 comes with console-setup-linux";
    EXPECT_EQ(font->tf_XSize, 8);
    EXPECT_EQ(font->tf_YSize, 8);
    EXPECT_EQ(font->tf_Baseline, 6);
    EXPECT_EQ(font->advance['i'], 8);
    bool ink = false;
    // The rows of a character start at its code times the height. Asking for ink in some row of
    // 'A' avoids tying the test to the exact shape in the installed font.
    for (int row = 0; row < 8; ++row)
        ink = ink || font->rows['A' * 8 + row] != 0;
    EXPECT_TRUE(ink);
    EXPECT_EQ(font->rows[' ' * 8 + 3], 0u);
    EXPECT_EQ(OpenDiskFont(&topaz), font);  // loaded once
    EXPECT_EQ(graphics::OpenFont(&topaz), font);
    // One close for each successful open above: two through OpenDiskFont and one through OpenFont,
    // all giving the same font.
    graphics::CloseFont(font);
    graphics::CloseFont(font);
    graphics::CloseFont(font);
}

TEST(PsfFont, Version1WithAndWithoutItsUnicodeTable)
{
    const auto plain = psf1(6, false);
    auto font = read_psf_font(plain);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->tf_YSize, 6);
    EXPECT_EQ(font->tf_Baseline, 4);
    // The file's 0xA0 has its pixels in bits 7 and 5, columns 0 and 2 from the left. The reader
    // mirrors the row, giving 1 + 4 = 5. Without a table, the glyph number is the character code.
    EXPECT_EQ(font->rows[1 * 6], 0x5u);  // bits 0 and 2: the leftmost column is bit 0

    const auto mapped = psf1(6, true);
    font = read_psf_font(mapped);
    ASSERT_NE(font, nullptr);
    // The same glyph 1 now lands at the character its table entry names.
    EXPECT_EQ(font->rows[0xE9 * 6], 0x5u);
    EXPECT_EQ(font->rows['A' * 6], 0u);  // only in a sequence, so not mapped
}

TEST(PsfFont, Version2)
{
    const auto bytes = psf2(10, 2);
    auto font = read_psf_font(bytes);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->tf_XSize, 10);
    EXPECT_EQ(font->rows['A' * 2], 0x3FFu);
    // The bytes 0x80, 0x40 set columns 0 and 9, so the mirrored row is 0x001 + 0x200.
    EXPECT_EQ(font->rows['A' * 2 + 1], 0x201u);
}

TEST(PsfFont, RefusesMalformedFiles)
{
    struct Case {
        const char* name;
        std::vector<UBYTE> bytes;
    };
    auto truncated = psf1(8, false);
    // The whole file would have 4 + 256 * 8 = 2052 bytes. The header stays intact, so the refusal
    // has to come from comparing the glyph data with the file's length.
    truncated.resize(100);
    auto bad_magic = psf1(8, false);
    bad_magic[1] = 0x05;
    auto short_glyphs = psf2(10, 2);
    // Leaves the 32 header bytes and one of the four glyph bytes.
    short_glyphs.resize(33);
    const Case cases[] = {
        {"empty", {}},
        {"truncated glyphs", truncated},
        {"bad magic", bad_magic},
        {"height 0", psf1(0, false)},
        {"width 0", psf2(0, 2)},
        {"too wide", psf2(40, 2)},
        {"header past the end", psf2(10, 2, 4000)},
        {"glyph size disagrees", psf2(10, 2, 32, 3)},
        {"glyphs past the end", short_glyphs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_psf_font(c.bytes), nullptr);
    }
}

TEST(DiskFont, NamesMapToTheNearestFontAndTheTableCanBeExtended)
{
    reset_font_mappings();
    EXPECT_NE(resolve_font_file("topaz.font", 9), "");
    EXPECT_EQ(resolve_font_file("topaz.font", 9), resolve_font_file("topaz.font", 8));
    // An unknown name falls back to topaz, and the size is still matched to the nearest one.
    EXPECT_EQ(resolve_font_file("xhelvetica.font", 15), resolve_font_file("topaz.font", 14));

    const auto dir = std::filesystem::temp_directory_path() / ("fonts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "mine.psf";
    {
        const auto bytes = psf1(12, false);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        // Both streams are temporaries, closed at the end of their statements, so the files are
        // complete before the table is read. The comment and the broken line must not keep the
        // valid entry from loading.
        std::ofstream(dir / "fonts.map") << "# name size path\nmine.font 12 " << file.string() << "\nbroken line\n";
    }
    ::setenv("BRISOLK_FONT_MAP", (dir / "fonts.map").c_str(), 1);
    // The variable was set after the table was first built, so the table is reset to take in the
    // map file.
    reset_font_mappings();
    EXPECT_EQ(resolve_font_file("mine.font", 11), file.string());
    const graphics::TextAttr mine{"mine.font", 11, 0, 0};
    graphics::TextFont* font = OpenDiskFont(&mine);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->tf_YSize, 12);
    EXPECT_EQ(font->name, "mine.font");

    add_font_mapping("mine.font", 12, "/nonexistent/font.psf");
    // A mapping with the same name and size replaces the one from the map file.
    EXPECT_EQ(resolve_font_file("mine.font", 12), "/nonexistent/font.psf");
    const graphics::TextAttr pinned{"mine.font", 12, 0, 0};
    EXPECT_EQ(OpenDiskFont(&pinned), nullptr);  // the file cannot be read
    ::unsetenv("BRISOLK_FONT_MAP");
    // Done after the variable is gone, so that later tests do not find names pointing into the
    // removed folder.
    reset_font_mappings();
    std::filesystem::remove_all(dir);
}

TEST(FreeTypeFont, ReadsABdfFontWithProportionalWidths)
{
    const std::string bdf =
        "STARTFONT 2.1\n"
        "FONT -test-tiny-medium-r-normal--6-60-75-75-p-40-iso10646-1\n"
        "SIZE 6 75 75\n"
        "FONTBOUNDINGBOX 5 6 0 -1\n"
        "STARTPROPERTIES 2\nFONT_ASCENT 5\nFONT_DESCENT 1\nENDPROPERTIES\n"
        "CHARS 2\n"
        "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 5 0\nBBX 4 5 0 0\nBITMAP\n60\n90\nF0\n90\n90\nENDCHAR\n"
        "STARTCHAR i\nENCODING 105\nSWIDTH 250 0\nDWIDTH 2 0\nBBX 1 5 0 0\nBITMAP\n80\n00\n80\n80\n80\nENDCHAR\n"
        "ENDFONT\n";
    const std::vector<UBYTE> bytes(bdf.begin(), bdf.end());
    auto font = read_freetype_font(bytes);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->tf_YSize, 6);
    // An ascent of 5 puts rows 0 to 4 above the descent, so the baseline is row 4.
    EXPECT_EQ(font->tf_Baseline, 4);
    EXPECT_TRUE(font->tf_Flags & graphics::FPF_PROPORTIONAL);
    EXPECT_EQ(font->advance['A'], 5);
    EXPECT_EQ(font->advance['i'], 2);
    // The bitmap byte 0x60 sets columns 1 and 2, which are bits 1 and 2 after mirroring: 2 + 4 =
    // 6.
    EXPECT_EQ(font->rows['A' * 6 + 0], 0x6u);  // .XX.
    EXPECT_EQ(font->rows['A' * 6 + 2], 0xFu);  // XXXX
    EXPECT_EQ(font->rows['i' * 6 + 1], 0x0u);
    EXPECT_EQ(font->rows['i' * 6 + 5], 0x0u);  // the descent row is empty

    const auto file = std::filesystem::temp_directory_path() / ("tiny_" + std::to_string(::getpid()) + ".bdf");
    std::ofstream(file) << bdf;
    EXPECT_NE(load_font_file(file.string()), nullptr);  // the file loader tries PSF, then FreeType
    std::filesystem::remove(file);
    EXPECT_EQ(read_freetype_font(std::vector<UBYTE>{'n', 'o', 'p', 'e'}), nullptr);
}
