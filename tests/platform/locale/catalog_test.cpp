// IFF CTLG catalogs: the layout read from hand-made bytes, every malformed
// form refused, translations that ask for other arguments refused, and the
// search by language below the catalog folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/locale/catalog.h"
#include "tests/support/catalog_bytes.h"

using namespace locale;
using test_support::catalog_bytes;

namespace {

namespace fs = std::filesystem;

// Copies by the view's length, so zero bytes inside the text are kept.
std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// FORM 74 CTLG, FVER "$VER: B 500.1", LANG "de", STRS {2 "Gestern", 23 "OK"}.
const std::vector<std::uint8_t> kGolden = [] {
    std::string s;
    // The length is passed because a plain literal would end at its first zero byte. The literal
    // is split after \x4A because the C of CTLG would otherwise be read as another hex digit.
    // Sizes are big-endian, and 0x4A = 74 is the file's 82 bytes less the 8 of this head.
    s += std::string("FORM\0\0\0\x4A" "CTLG", 12);
    s += std::string("FVER\0\0\0\x0E" "$VER: B 500.1\0", 22);
    // The size 3 counts "de" and its zero; the fourth byte is padding outside the count, which
    // brings the next chunk to an even offset.
    s += std::string("LANG\0\0\0\x03" "de\0\0", 12);
    // The size 0x1C = 28 is the sum of the two entries below, 16 and 12.
    s += std::string("STRS\0\0\0\x1C", 8);
    // An entry is a number, a length without padding, and the text filled up to a multiple of
    // four: 7 takes 8 bytes, 2 takes 4.
    s += std::string("\0\0\0\x02\0\0\0\x07" "Gestern\0", 16);
    s += std::string("\0\0\0\x17\0\0\0\x02" "OK\0\0", 12);
    return bytes_of(s);
}();

// Owns a fresh folder for one test and removes it with all its contents. The path is empty if the
// folder could not be made, so tests check it first.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "brisolk-catalog-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Works on its own copy. The FORM size stays as it was, so it now promises more than the file
// holds.
std::vector<std::uint8_t> cut_last(std::vector<std::uint8_t> bytes)
{
    bytes.resize(bytes.size() - 3);
    return bytes;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // An output stream creates the file but not the folders above it.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(Catalog, ReadsHandMadeBytes)
{
    ASSERT_EQ(kGolden.size(), 82u);
    Catalog catalog;
    ASSERT_TRUE(parse_catalog(kGolden, catalog));
    EXPECT_EQ(catalog.cat_Version, 500u);
    EXPECT_EQ(catalog.cat_Revision, 1u);
    EXPECT_EQ(catalog.cat_Language, "de");
    ASSERT_EQ(catalog.strings.size(), 2u);
    EXPECT_EQ(catalog.strings.at(2), "Gestern");
    EXPECT_EQ(catalog.strings.at(23), "OK");
    // The test builder writes the same layout.
    EXPECT_EQ(catalog_bytes({{2, "Gestern"}, {23, "OK"}}, "$VER: B 500.1", "de"), kGolden);
}

TEST(Catalog, RefusesMalformedFiles)
{
    // Overwrites bytes of a copy of kGolden at a fixed offset, so each case differs from a valid
    // file in one spot. The chunks start at 12 (FVER), 34 (LANG) and 46 (STRS), and the two
    // strings at 54 and 70. A change to kGolden shifts these offsets.
    auto with = [](std::size_t at, std::vector<std::uint8_t> bytes) {
        auto out = kGolden;
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(at));
        return out;
    };
    auto cut = [](std::size_t length) { return std::vector<std::uint8_t>(kGolden.begin(), kGolden.begin() + static_cast<long>(length)); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The cases are built so that one check each must catch them. In "truncated chunk" the FORM
    // size is lowered to 62, which fits the 70 bytes left, so only the STRS size is wrong. Sizes
    // such as 0xFFFFFFF0 would wrap round in 32-bit sums and look small.
    const Case cases[] = {
        {"empty", {}},
        {"too short for a head", cut(11)},
        {"not FORM", with(0, {'C', 'A', 'T', '0'})},
        {"not CTLG", with(8, {'I', 'L', 'B', 'M'})},
        {"FORM longer than the file", with(4, {0, 0, 0, 0x4C})},
        {"truncated file", cut(70)},
        {"truncated chunk", [&] { auto b = cut(70); b[7] = 62; return b; }()},
        {"FORM size below its type", with(4, {0, 0, 0, 2})},
        {"chunk beyond the FORM", with(12 + 4, {0, 0, 0, 0x40})},
        {"insane chunk size", with(12 + 4, {0xFF, 0xFF, 0xFF, 0xF0})},
        {"string beyond its chunk", with(54 + 4, {0, 0, 0, 0x30})},
        {"insane string length", with(54 + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"string without its padding", with(50, {0, 0, 0, 0x1B})},
        {"number given twice", with(70, {0, 0, 0, 2})},
        {"no version in FVER", with(20, {'$', 'V', 'E', 'R', ':', ' ', 'B', ' ', 'x'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog;
        // A mark set beforehand shows that a refused file leaves the caller's catalog as it was.
        catalog.cat_Language = "untouched";
        EXPECT_FALSE(parse_catalog(c.bytes, catalog));
        EXPECT_EQ(catalog.cat_Language, "untouched");
    }
}

TEST(Catalog, StringsAreBounded)
{
    Catalog catalog;
    // The limit itself is still allowed; one character more refuses the whole catalog.
    EXPECT_TRUE(parse_catalog(catalog_bytes({{1, std::string(kMaxCatalogString, 'x')}}), catalog));
    EXPECT_FALSE(parse_catalog(catalog_bytes({{1, std::string(kMaxCatalogString + 1, 'x')}}), catalog));
    // A NUL inside a string ends its text.
    ASSERT_TRUE(parse_catalog(catalog_bytes({{7, std::string("ab\0cd", 5)}}), catalog));
    EXPECT_EQ(catalog.strings.at(7), "ab");
}

TEST(Catalog, ConversionsMustMatchTheDefault)
{
    struct Case {
        const char* text;
        const char* reference;
        bool match;
    };
    // What must agree is the sequence of conversions that take an argument, with their types.
    // Widths, flags and padding may differ, and %% takes no argument.
    const Case cases[] = {
        {"%ld Dateien", "%ld files", true},
        {"%8ld", "%ld", true},              // widths are the translator's
        {"%-30s | %lx", "%s | %08lx", true},
        {"100%% fertig", "100%% done", true},
        {"%s", "%ld", false},               // a number read as a text pointer
        {"%ld %ld", "%ld", false},          // an argument that is not there
        {"Datei", "%s", false},
        {"%s %ld", "%ld %s", false},        // order counts
        {"%lu", "%ld", false},
        {"50%", "50%", true},               // a lone % at the end is text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(conversions_match(c.text, c.reference), c.match);
    }
}

TEST(Catalog, GetCatalogStrFallsBackToTheDefault)
{
    Catalog catalog;
    // String 159 has the wrong conversion for the default "%ld" used below, so the lookup must
    // give that default; 160 has the right one and is used.
    ASSERT_TRUE(parse_catalog(catalog_bytes({{2, "Gestern"}, {159, "%s"}, {160, "%ld Stück"}}), catalog));
    // Without a catalog each text is the default, so callers need no check of their own.
    EXPECT_STREQ(GetCatalogStr(nullptr, 2, "Yesterday"), "Yesterday");
    EXPECT_STREQ(GetCatalogStr(&catalog, 2, "Yesterday"), "Gestern");
    EXPECT_STREQ(GetCatalogStr(&catalog, 23, "OUT OF MEMORY"), "OUT OF MEMORY");
    EXPECT_STREQ(GetCatalogStr(&catalog, 159, "%ld"), "%ld");
    EXPECT_STREQ(GetCatalogStr(&catalog, 160, "%ld items"), "%ld Stück");
    EXPECT_STREQ(GetCatalogStr(&catalog, -2, "x"), "x");
}

TEST(Catalog, OpensByLanguageBelowTheCatalogFolder)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // This file uses the builder's default version, which must satisfy the OC_Version of 500 asked
    // for below.
    write_bytes(fs::path(dir.path()) / "deutsch" / "Brisolk.catalog", catalog_bytes({{2, "Gestern"}}));
    write_bytes(fs::path(dir.path()) / "svenska" / "Brisolk.catalog",
                catalog_bytes({{2, "Igår"}}, "$VER: Brisolk.catalog 499.3 (1.1.20)"));
    write_bytes(fs::path(dir.path()) / "dansk" / "Brisolk.catalog", cut_last(catalog_bytes({{2, "I går"}})));
    // The folder is a setting shared by later calls to OpenCatalog, which is why the end of the
    // test resets it.
    set_catalog_directory(dir.path());

    auto open = [](const Locale* locale, const char* language) {
        const TagItem tags[] = {
            {OC_BuiltInLanguage, reinterpret_cast<exec::IPTR>("english")},
            {OC_Version, 500},
            {language ? OC_Language : exec::TAG_IGNORE, reinterpret_cast<exec::IPTR>(language)},
            {exec::TAG_DONE, 0},
        };
        return CatalogPtr(OpenCatalog(locale, "Brisolk.catalog", tags));
    };

    const auto german = open(nullptr, "deutsch");
    ASSERT_TRUE(german);
    EXPECT_EQ(german->cat_Language, "deutsch");
    EXPECT_STREQ(GetCatalogStr(german.get(), 2, "Yesterday"), "Gestern");

    EXPECT_FALSE(open(nullptr, "english"));   // the built-in texts serve
    EXPECT_FALSE(open(nullptr, "ENGLISH"));
    EXPECT_FALSE(open(nullptr, "svenska"));   // version 499, not 500
    EXPECT_FALSE(open(nullptr, "dansk"));     // malformed
    EXPECT_FALSE(open(nullptr, "français"));  // none there
    // The language serves as the name of a folder, so names with path parts are refused even where
    // the path would lead to something that exists.
    EXPECT_FALSE(open(nullptr, "../deutsch"));
    EXPECT_FALSE(open(nullptr, "deutsch/.."));

    // Without OC_Language the locale's languages are tried in order, up to
    // the built-in one.
    Locale locale;
    // The first language has no catalog here, so the search goes on to the second.
    locale.loc_PrefLanguages = {"français", "deutsch"};
    const auto preferred = open(&locale, nullptr);
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->cat_Language, "deutsch");
    // The built-in language ends the search with no catalog, although a German one stands next in
    // the list: the user prefers the texts the program already has.
    locale.loc_PrefLanguages = {"english", "deutsch"};
    EXPECT_FALSE(open(&locale, nullptr));

    set_catalog_directory(std::string());
}
