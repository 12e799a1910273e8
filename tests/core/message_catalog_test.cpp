// Message texts: the built-in defaults, a catalog in use and its fallback,
// formatting, and the shared text routines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "core/message_catalog.h"
#include "core/message_defaults.h"
#include "platform/dos/dos_list.h"
#include "platform/locale/format_string.h"
#include "tests/support/catalog_bytes.h"

using namespace core;

// With no catalog in use the texts come from the built-in table. A number outside the table, on
// either side, gives an empty text and not a null pointer, so the result can be printed without a
// check.
TEST(MessageCatalog, BuiltInTextsServeWithoutACatalog)
{
    EXPECT_STREQ(GetString(0), "_Ok");
    EXPECT_STREQ(GetString(23),
                 "OUT OF MEMORY!!!!\n\nFunction cancelled.\nPlease free some memory and restart\nBrisolk Backup.");
    EXPECT_STREQ(GetString(988), "%ld TB");
    EXPECT_STREQ(GetString(-1), "");
    EXPECT_STREQ(GetString(100000), "");
}

TEST(MessageCatalog, FormatsWithArgumentWords)
{
    // Arguments are passed as an array of machine words, taken in the order in which the format
    // asks for them.
    const exec::IPTR number[] = {5120};
    EXPECT_EQ(FormatCatalogString(159, number), "5120");
    const exec::IPTR found_expected[] = {17, 16};
    EXPECT_EQ(FormatCatalogString(825, found_expected),
              "Streamer block synchronize error! Your backup medium is unreliable!\n"
              "Block number found: 17  Block number expected: 16\n\n");
}

TEST(MessageCatalog, DefaultsAreInNumberOrder)
{
    // The lookup relies on it.
    const auto table = message_defaults();
    // The comparison is strict, so a number that occurs twice fails as well as one out of order.
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].number, table[i].number) << table[i].number;
}

// --- The whole table, the catalog in use, and the text routines -------------

namespace {

namespace fs = std::filesystem;

// The numbers that have no built-in text. A text for one of them must be
// written before the number is used; a new one here means a text was lost.
const std::set<exec::ULONG> kWithoutDefault = {
    6,    7,    8,    12,   22,   59,   66,   87,   160,  251,  338,  443,  444,  445,  446,
    447,  448,  449,  450,  451,  452,  453,  454,  455,  456,  457,  458,  459,  460,  461,  462,  463,
    464,  465,  466,  467,  468,  469,  482,  497,  509,  512,  676,  728,  729,  730,  731,  732,  733,
    734,  961,  974,  975,  977,  978,  979,  986,  992,  993,  994,  995,  998,  1011, 1012, 1013, 1014,
    1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029,
};

// Installs a catalog made of strings for one test, and takes it away again.
class CatalogInUse {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a catalog
    // that does not parse is reported by EXPECT and the test goes on.
    explicit CatalogInUse(const std::vector<std::pair<std::uint32_t, std::string>>& strings)
    {
        const auto bytes = test_support::catalog_bytes(strings);
        EXPECT_TRUE(locale::parse_catalog(bytes, catalog_));
        use_message_catalog(&catalog_);
    }
    // This runs before the member is destroyed, so the message routines lose their pointer while
    // the catalog still exists.
    ~CatalogInUse() { use_message_catalog(nullptr); }

private:
    // The message routines are given the address of this member, so the object must live as long
    // as its texts are wanted.
    locale::Catalog catalog_;
};

}  // namespace

// Stronger than the check of the order: with the size equal to kMessageCount and each entry's
// number equal to its index, no number is missing or doubled. The empty texts are gathered and
// compared as a set, so a lost text fails, and so does a new text whose number is still listed as
// having none.
TEST(MessageCatalog, EveryNumberHasItsEntry)
{
    const auto table = message_defaults();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kMessageCount));
    std::set<exec::ULONG> without;
    for (std::size_t n = 0; n < table.size(); ++n) {
        EXPECT_EQ(table[n].number, n);
        // A null text would be read two lines further on, so the test stops here instead of going
        // on.
        ASSERT_NE(table[n].text, nullptr);
        if (*table[n].text == '\0')
            without.insert(table[n].number);
    }
    EXPECT_EQ(without, kWithoutDefault);
}

TEST(MessageCatalog, TextsFromEveryFormOfQuoting)
{
    // GetString does not format, so percent signs, line breaks and the bars between button labels
    // are expected exactly as they stand in the table.
    const std::pair<exec::LONG, const char*> cases[] = {
        {1, "_Cancel"},
        {2, "Yesterday"},
        {3, "Can't open graphics library!"},
        {17, "Date invalid!\nFiles are selected without respecting it."},
        {46, "_Alternate"},
        {50, "S_td."},  // amended: the advanced panel's button had no default
        {56, "Clear"},
        {78, "St_art Restore"},
        {161, "Error could not be determined"},
        {176, "User hit reset"},
        {343, "_Save & quit|_Quit without save|_Cancel"},
        {571, "Rewinding tape"},
        {587, "Block sequence error"},
        {629, "Date"},
        {703, "unknown (%ld/%ld)"},
        {782, "Could not open filter %s!\n\nDOS Error message%s"},
        {799, "Transfer"},
        {901, "valid"},
        {971, "xhelvetica.font"},
        {999, "Disk is full"},
        {1010, "Invalid partition header"},
        {1030, "Unspecified error"},
    };
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        EXPECT_STREQ(GetString(number), text);
    }
}

TEST(MessageCatalog, CatalogTextsAndTheirFallback)
{
    EXPECT_STREQ(GetString(23),
                 "OUT OF MEMORY!!!!\n\nFunction cancelled.\nPlease free some memory and restart\nBrisolk Backup.");
    {
        // The literal is split after \xD6 because a hex escape takes in all the hex digits that
        // follow, and the two letters f would become part of it.
        const CatalogInUse german({{0, "_Gut"}, {159, "%s"}, {32, "Fehler beim \xD6" "ffnen von %s Einheit %ld"}});
        EXPECT_STREQ(GetString(0), "_Gut");
        // Not in the catalog: the built-in text.
        EXPECT_STREQ(GetString(23),
                     "OUT OF MEMORY!!!!\n\nFunction cancelled.\nPlease free some memory and restart\nBrisolk Backup.");
        // Asks for a text where the default gives a number: refused.
        EXPECT_STREQ(GetString(159), "%ld");
        const exec::IPTR args[] = {locale::text_arg("scsi.device"), 2};
        // This translation asks for a text and then a number, as the default does, so it is
        // accepted.
        EXPECT_EQ(FormatCatalogString(32, args), "Fehler beim \xD6" "ffnen von scsi.device Einheit 2");
    }
    // The catalog went out of scope with the block above, and the built-in text is back.
    EXPECT_STREQ(GetString(0), "_Ok");
}

TEST(MessageCatalog, FormatsNumbersTextsAndCharacters)
{
    const exec::IPTR number[] = {5120};
    EXPECT_EQ(FormatCatalogString(159, number), "5120");
    // The word for a text is its address, so the string must stay alive until the formatting is
    // done. The array follows the order of the placeholders: first the name, then the unit.
    const exec::IPTR unit[] = {locale::text_arg("scsi.device"), 3};
    EXPECT_EQ(FormatCatalogString(32, unit), "Error opening scsi.device unit 3");
    // No message text asks for a character; the formatter the catalog uses does.
    const exec::IPTR letters[] = {'D', 'O', 'S'};
    EXPECT_EQ(locale::FormatString("%lc%lc%lc", letters), "DOS");
    // A long path is never cut and never overruns.
    const std::string path(400, 'p');
    const exec::IPTR long_path[] = {locale::text_arg(path.c_str())};
    EXPECT_EQ(FormatCatalogString(14, long_path), "Could not lock on directory '" + path + "'!");
}

TEST(MessageCatalog, OpensTheCatalogOfTheToolTypesLanguage)
{
    // mkdtemp replaces the six X in place, so it needs a writable string. Afterwards pattern holds
    // the real name of the directory.
    std::string pattern = (fs::temp_directory_path() / "brisolk-messages-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path root = pattern;
    // A catalog is looked up as language/Brisolk.catalog below the directory set later. Text 2
    // contains the name of the language, which shows which of the files was opened.
    for (const char* language : {"deutsch", "dansk"}) {
        fs::create_directories(root / language);
        const auto bytes = test_support::catalog_bytes({{2, std::string(language) + "-2"}});
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before anything opens it.
        std::ofstream(root / language / "Brisolk.catalog", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // This setting is shared by the whole process, so it is emptied again after the loop.
    locale::set_catalog_directory(root.string());
    locale::Locale user;
    user.loc_PrefLanguages = {"dansk"};

    struct Case {
        const char* tool_type;
        const char* expected;  // null: the built-in texts
    };
    // A named language is taken as it is. AUTO in either case, or no tool type, means the user's
    // preferred language, here dansk. There is no catalog for english or suomi, and dansk is not
    // tried in their place.
    const Case cases[] = {
        {"deutsch", "deutsch-2"}, {"AUTO", "dansk-2"}, {"auto", "dansk-2"}, {nullptr, "dansk-2"},
        {"english", nullptr},     {"suomi", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool_type ? c.tool_type : "(none)");
        const locale::CatalogPtr catalog(open_message_catalog(&user, c.tool_type));
        if (c.expected) {
            ASSERT_TRUE(catalog);
            // The default passed here differs from both catalog texts, so a match shows that the
            // text came from the file.
            EXPECT_STREQ(locale::GetCatalogStr(catalog.get(), 2, "Yesterday"), c.expected);
        } else {
            EXPECT_FALSE(catalog);
        }
    }
    locale::set_catalog_directory("");
    fs::remove_all(root);
}

TEST(MessageCatalog, LocaleTexts)
{
    EXPECT_STREQ(GetLocaleText(1, false), "Sunday");
    EXPECT_STREQ(GetLocaleText(42, true), "pm");
    // 43 and -1 lie just outside the numbers that have a text, and both give an empty one.
    EXPECT_STREQ(GetLocaleText(43, false), "");
    EXPECT_STREQ(GetLocaleText(-1, true), "");
    locale::Locale german;
    german.strings[1] = "Sonntag";
    german.loc_GroupSeparator = ".";
    // The locale decides the separator for groups of digits as well as the texts. Passing true as
    // the second argument of GetLocaleText goes past it to the built-in text, which is why Sunday
    // is still found below.
    use_message_locale(&german);
    EXPECT_STREQ(GetLocaleText(1, false), "Sonntag");
    EXPECT_STREQ(GetLocaleText(1, true), "Sunday");
    EXPECT_EQ(locale::group_separator(), ".");
    // The locale is a local variable and only its address was handed over, so it must be withdrawn
    // before the test returns.
    use_message_locale(nullptr);
    EXPECT_STREQ(GetLocaleText(1, false), "Sunday");
    EXPECT_EQ(locale::group_separator(), ",");
}

TEST(TextRoutines, FormatIdString)
{
    struct Case {
        std::array<exec::UBYTE, 4> id;
        const char* text;
    };
    // The first three bytes decide the form. If all are printable they are shown as characters,
    // and the fourth follows either as a character or as a backslash and its decimal value: 0xFF
    // gives \255. If one of the three is not printable, all four bytes are shown in hex.
    const Case cases[] = {
        {{0x44, 0x4F, 0x53, 0x01}, "DOS\\1"},
        {{0x44, 0x4F, 0x53, 0x00}, "DOS\\0"},
        {{0x44, 0x4F, 0x53, 0x07}, "DOS\\7"},
        {{0x00, 0x00, 0x00, 0x00}, "0x00000000"},
        {{'P', 'F', 'S', '3'}, "PFS3"},
        {{'S', 'F', 'S', 0xFF}, "SFS\\255"},
        {{'~', ' ', '~', 0x7F}, "~ ~\\127"},         // DEL is no printable character
        {{0x7F, 'O', 'S', 0x01}, "0x7f4f5301"},
        {{'D', 'O', 0x1F, 'S'}, "0x444f1f53"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatIdString(c.id), c.text);
    }
}

TEST(TextRoutines, CopyTrimmed)
{
    struct Case {
        const char* src;
        const char* dst;
        std::size_t room;  // bytes of dst
    };
    // Only spaces are trimmed, so a tab stays. The room includes the terminator: 4 bytes hold abc
    // of abcdef, and 1 byte holds nothing but the terminator. A null source counts as empty.
    const Case cases[] = {
        {"  abc  ", "abc", 16}, {"    ", "", 16},   {"", "", 16},          {"a b", "a b", 16},
        {"\tx ", "\tx", 16},    {" abcdef ", "abc", 4}, {"abc", "", 1},    {nullptr, "", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src ? c.src : "(null)");
        // Filled with a visible character, so that a terminator found later must have been written
        // by the call.
        std::vector<char> dst(c.room, '#');
        const char* end = CopyTrimmed(dst, c.src);
        EXPECT_STREQ(dst.data(), c.dst);
        // The result points at the terminator, so a caller can append there without measuring the
        // text again.
        EXPECT_EQ(end, dst.data() + std::strlen(c.dst));
        EXPECT_EQ(*end, '\0');
    }
}

TEST(TextRoutines, AbbreviatePath)
{
    struct Case {
        const char* path;
        exec::LONG max;
        const char* shown;
    };
    // The limit includes a terminator, so at most max - 1 characters are shown; the path has 28
    // and needs a limit of 29. A longer path with a volume becomes volume, three dots and last
    // part, cut on the right: a limit of 10 leaves 9 characters, Work...re. Without a volume the
    // dots come first and the end of the path is kept: 12 leaves 11, three dots and the last
    // eight.
    const Case cases[] = {
        {"Work:Projects/Old/report.txt", 20, "Work...report.txt"},
        {"Work:Projects/Old/report.txt", 29, "Work:Projects/Old/report.txt"},  // max - 1 characters: as it is
        {"Work:Projects/Old/report.txt", 28, "Work...report.txt"},             // max characters: shortened
        {"Work:Projects/Old/report.txt", 10, "Work...re"},
        {"Work:Projects/Old/report.txt", 5, "Work"},
        {"Work:Projects/Old/report.txt", 7, "Work.."},
        {"LongVolumeName:a/b", 8, "LongVol"},
        {"Work:averyveryverylongname", 12, "Work...aver"},
        {"Work:dir/", 6, "Work."},
        {"projects/old/report.txt", 12, "...port.txt"},
        {"projects/old/report.txt", 6, "...xt"},
        {"projects/old/report.txt", 5, "..."},
        {"projects/old/report.txt", 3, ".."},
        {"projects/old/report.txt", 1, ""},
        {"projects", 0, ""},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + std::to_string(c.max));
        const std::string shown = AbbreviatePath(c.path, c.max);
        EXPECT_EQ(shown, c.shown);
        // A limit of 0 is treated as 1 here, since even an empty text is not shorter than 0.
        EXPECT_LT(static_cast<exec::LONG>(shown.size()), std::max<exec::LONG>(c.max, 1));
    }
}

TEST(TextRoutines, BcplStrings)
{
    // A BPTR is an address divided by four, so the buffer must start on a multiple of four or the
    // conversion back would miss it.
    alignas(4) std::array<exec::UBYTE, 256> buffer{};
    // The result counts the length byte as well as the four characters.
    EXPECT_EQ(CStrToBStr("Work", buffer), 5u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(BStrToCStr(dos::MKBADDR(buffer.data())), "Work");

    EXPECT_EQ(CStrToBStr("", buffer), 1u);
    EXPECT_EQ(BStrToCStr(dos::MKBADDR(buffer.data())), "");
    EXPECT_EQ(BStrToCStr(0), "");

    const std::string long_name(300, 'n');
    // The length is kept in one byte, so a name is cut at 255 characters. With the length byte
    // that fills the 256 bytes of the buffer exactly.
    EXPECT_EQ(CStrToBStr(long_name, buffer), 256u);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(BStrToCStr(dos::MKBADDR(buffer.data())), std::string(255, 'n'));

    // Four bytes hold the length and three characters, so the name is cut to fit the buffer and
    // the length byte says 3, not 9.
    std::array<exec::UBYTE, 4> small{};
    EXPECT_EQ(CStrToBStr("Workbench", small), 4u);
    EXPECT_EQ(small[0], 3);
    EXPECT_EQ(CStrToBStr("x", std::span<exec::UBYTE>()), 0u);
}

TEST(TextRoutines, LocaleStrnCmpIgnoresCase)
{
    EXPECT_EQ(LocaleStrnCmp("yesterday", "Yesterday", 9), 0);
    // Only the first nine characters are compared, so the final s is not reached.
    EXPECT_EQ(LocaleStrnCmp("Yesterdays", "Yesterday", 9), 0);
    EXPECT_LT(LocaleStrnCmp("Mon", "Monday", 6), 0);
}

TEST(TextRoutines, WriteRepeatedCharInChunks)
{
    struct Case {
        exec::LONG count;
        exec::LONG short_at;  // the chunk that comes out short; -1 none
        std::vector<exec::ULONG> chunks;
        exec::LONG result;
    };
    // The character is written in pieces of at most 100, so 250 gives 100, 100 and 50. A count of
    // zero or less writes nothing and succeeds. A piece that comes out short ends the writing with
    // result 1, so the final 50 is not tried.
    const Case cases[] = {
        {250, -1, {100, 100, 50}, 0},
        {100, -1, {100}, 0},
        {101, -1, {100, 1}, 0},
        {0, -1, {}, 0},
        {-5, -1, {}, 0},
        {250, 1, {100, 100}, 1},  // stops at the short one
        {250, 0, {100}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<exec::ULONG> chunks;
        std::string written;
        const auto fake_file = [&](const char* chunk, exec::ULONG length) -> exec::LONG {
            // The number of pieces noted so far is the index of this one, so the test must come
            // before the piece is added.
            const bool short_write = static_cast<exec::LONG>(chunks.size()) == c.short_at;
            chunks.push_back(length);
            const exec::ULONG taken = short_write ? length / 2 : length;
            written.append(chunk, taken);
            return static_cast<exec::LONG>(taken);
        };
        EXPECT_EQ(write_repeated_char(fake_file, '-', c.count), c.result);
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(written.find_first_not_of('-'), std::string::npos);
    }
}

TEST(TextRoutines, WriteRepeatedCharToADosFileThatFails)
{
    // A handle that is none: FWrite takes nothing, which is a short write.
    EXPECT_EQ(WriteRepeatedChar(0, '=', 10), 1);
    // With nothing to write the useless handle does not matter, and the result is success.
    EXPECT_EQ(WriteRepeatedChar(0, '=', 0), 0);
}
