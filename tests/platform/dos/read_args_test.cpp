// ReadArgs on single lines: filter-file lines against the filter template,
// then each template modifier, each error, and the ownership of the values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_object.h"
#include "platform/dos/errors.h"
#include "platform/dos/read_args.h"

using namespace dos;

namespace {

// Runs ReadArgs over a table of templates and lines, then tests what the table cannot show: caller
// defaults, two lines in one source, and a record that ReadArgs makes itself. Each table row gets
// a new RDArgs record with the line as its source and an array that starts at zero; the filled
// array is rendered to one string and compared. Values are read before FreeArgs, and the record
// itself is freed after it. IoErr is shared state and is set to 0 before the calls whose error is
// read.
constexpr const char* kFilterTemplate =
    "SCAN=S/S,INCLUDE=+/S,EXCLUDE=-/S,IMAGE/S,MOVIE/S,PATH/A,ARCHSET/S,ARCHUNSET/S,NOSUBDIRS/S,NOEMPTYDIRS/S,"
    "USEDBLOCKSONLY/S,SINCE=DATE,SKIP";
// One letter for each of the template's 13 items, in the same order: PATH at index 5 and the last
// two, SINCE and SKIP, take text.
constexpr const char* kFilterKinds = "ssssstssssstt";

// One column per template item, by kind: s switch, t text, n number, m texts,
// M numbers. Untouched entries read "-", given switches "S", lists "[a|b]".
std::string render(const std::vector<IPTR>& array, const std::string& kinds)
{
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i)
            out += ' ';
        const IPTR value = array[i];
        // The array starts at zero, so zero means nothing was written. Numbers arrive as pointers,
        // so a given 0 would still differ from an item left out.
        if (value == 0) {
            out += '-';
            continue;
        }
        switch (kinds[i]) {
        case 's':
            // A switch item holds the value itself and not a pointer. Any other nonzero value is
            // rendered as a question mark, which makes the row fail.
            out += value == static_cast<IPTR>(std::intptr_t{DOSTRUE}) ? "S" : "?";
            break;
        case 't':
            out += reinterpret_cast<const char*>(value);
            break;
        case 'n':
            out += std::to_string(*reinterpret_cast<const LONG*>(value));
            break;
        case 'm':
        case 'M': {
            out += '[';
            // A list item points at an array of pointers closed by a zero: for "1 -2 3" that is
            // three pointers to LONG and then 0, rendered as [1|-2|3].
            const IPTR* list = reinterpret_cast<const IPTR*>(value);
            for (std::size_t k = 0; list[k]; ++k) {
                if (k)
                    out += '|';
                out += kinds[i] == 'm' ? std::string(reinterpret_cast<const char*>(list[k]))
                                       : std::to_string(*reinterpret_cast<const LONG*>(list[k]));
            }
            out += ']';
            break;
        }
        }
    }
    return out;
}

// The length of kinds sets the size of the array, so a good template needs exactly one letter per
// item.
struct Row {
    const char* templ;
    const char* kinds;
    const char* line;
    LONG error;            // 0: the line is good
    const char* expected;  // the rendered array when it is
};

}  // namespace

TEST(ReadArgs, LinesAgainstTheirTemplates)
{
    // Words without a key fill the text items in order: in "SCAN a b c d" PATH, SINCE and SKIP
    // take a, b and c, and d is one too many. An item named by its key is out of that order, so in
    // the line "x" PATH "y" PATH gets y and x goes to SINCE. Quotes turn a key into a plain value,
    // as with "PATH" after SCAN.
    const Row rows[] = {
        // Filter-file lines.
        {kFilterTemplate, kFilterKinds, "SCAN \"Work:\"\n", 0, "S - - - - Work: - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "S \"Work:\" SKIP \"#?.bak\"", 0, "S - - - - Work: - - - - - - #?.bak"},
        {kFilterTemplate, kFilterKinds, "INCLUDE \"Devs/#?\" ARCHSET NOSUBDIRS SINCE 01-Jan-20", 0,
         "- S - - - Devs/#? S - S - - 01-Jan-20 -"},
        {kFilterTemplate, kFilterKinds, "+ \"a b/c\" NOEMPTYDIRS", 0, "- S - - - a b/c - - - S - - -"},
        {kFilterTemplate, kFilterKinds, "- \"x\"", 0, "- - S - - x - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "IMAGE \"DH0:\" USEDBLOCKSONLY", 0, "- - - S - DH0: - - - - S - -"},
        {kFilterTemplate, kFilterKinds, "MOVIE \"Projects:Demo\"", 0, "- - - - S Projects:Demo - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "EXCLUDE x 12-Mar-21 #?.o", 0, "- - S - - x - - - - - 12-Mar-21 #?.o"},
        {kFilterTemplate, kFilterKinds, "include path=foo date=1-1-20", 0, "- S - - - foo - - - - - 1-1-20 -"},
        {kFilterTemplate, kFilterKinds, "SCAN PATH=\"Work:My Dir\"", 0, "S - - - - Work:My Dir - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "\"x\" PATH \"y\"", 0, "- - - - - y - - - - - x -"},
        {kFilterTemplate, kFilterKinds, "SCAN \"PATH\"", 0, "S - - - - PATH - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN PATH SINCE", 0, "S - - - - SINCE - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "\tSCAN\t\"Work:\"\r\n", 0, "S - - - - Work: - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN \"a*\"b\"", 0, "S - - - - a\"b - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN \"*N*e**x\"", 0, "S - - - - \n\x1b*x - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN \"RAM:*x\"", 0, "S - - - - RAM:*x - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN SCAN \"Work:\"", 0, "S - - - - Work: - - - - - - -"},
        {kFilterTemplate, kFilterKinds, "SCAN", ERROR_REQUIRED_ARG_MISSING, ""},
        {kFilterTemplate, kFilterKinds, "", ERROR_REQUIRED_ARG_MISSING, ""},
        {kFilterTemplate, kFilterKinds, "SCAN \"Work:", ERROR_UNMATCHED_QUOTES, ""},
        {kFilterTemplate, kFilterKinds, "SCAN \"Work:*\"", ERROR_UNMATCHED_QUOTES, ""},
        {kFilterTemplate, kFilterKinds, "SCAN a b c d", ERROR_TOO_MANY_ARGS, ""},
        {kFilterTemplate, kFilterKinds, "SCAN x PATH", ERROR_KEY_NEEDS_ARG, ""},
        {kFilterTemplate, kFilterKinds, "SCAN=yes x", ERROR_TOO_MANY_ARGS, ""},
        // Numbers.
        {"COUNT/N/A", "n", "42", 0, "42"},
        {"COUNT/N/A", "n", "COUNT=-7", 0, "-7"},
        {"COUNT/N/A", "n", "+5", 0, "5"},
        {"COUNT/N/A", "n", "-2147483648", 0, "-2147483648"},
        {"COUNT/N/A", "n", "2147483647", 0, "2147483647"},
        {"COUNT/N/A", "n", "2147483648", ERROR_BAD_NUMBER, ""},
        {"COUNT/N/A", "n", "12x", ERROR_BAD_NUMBER, ""},
        {"COUNT/N/A", "n", "-", ERROR_BAD_NUMBER, ""},
        {"COUNT/N", "n", "", 0, "-"},
        // Multiple values; the required item after /M takes the last.
        {"FILES/M,TO/A", "mt", "a b c d", 0, "[a|b|c] d"},
        {"FILES/M,TO/A", "mt", "a", 0, "- a"},
        {"FILES/M,TO/A", "mt", "TO d a b", 0, "[a|b] d"},
        {"FILES/M,TO/A", "mt", "", ERROR_REQUIRED_ARG_MISSING, ""},
        {"FROM,FILES/M", "tm", "a FILES b c", 0, "a [b|c]"},
        {"FILES/M/A", "m", "", ERROR_REQUIRED_ARG_MISSING, ""},
        {"FILES/M/A", "m", "\"x y\" z", 0, "[x y|z]"},
        {"SIZES/M/N", "M", "1 -2 3", 0, "[1|-2|3]"},
        {"SIZES/M/N", "M", "1 two", ERROR_BAD_NUMBER, ""},
        // Keywords only, aliases and positions.
        {"NAME/K", "t", "foo", ERROR_TOO_MANY_ARGS, ""},
        {"NAME/K", "t", "NAME foo", 0, "foo"},
        {"NAME=N/K", "t", "n=foo", 0, "foo"},
        {"NAME/K", "t", "NAME", ERROR_KEY_NEEDS_ARG, ""},
        {"NAME/K", "t", "NAME= foo", 0, "foo"},
        {"FROM,TO", "tt", "TO b a", 0, "a b"},
        {"FROM,TO", "tt", "a=b", 0, "a=b -"},
        {"FROM,TO", "tt", "FROM a FROM b", 0, "b -"},
        {"", "", "", 0, ""},
        {"", "", "x", ERROR_TOO_MANY_ARGS, ""},
        // Templates.
        {"A/X", "t", "", ERROR_BAD_TEMPLATE, ""},
        {"A,,B", "tt", "", ERROR_BAD_TEMPLATE, ""},
        {"A/M,B/M", "mm", "", ERROR_BAD_TEMPLATE, ""},
        {"=X", "t", "", ERROR_BAD_TEMPLATE, ""},
        {"A=", "t", "", ERROR_BAD_TEMPLATE, ""},
        {"A/S/N", "s", "", ERROR_BAD_TEMPLATE, ""},
        {"A/", "t", "", ERROR_BAD_TEMPLATE, ""},
        {"A/F", "t", "", ERROR_BAD_TEMPLATE, ""},
        {"A/T", "t", "", ERROR_BAD_TEMPLATE, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("template \"") + row.templ + "\" line \"" + row.line + "\"");
        RDArgs* args = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
        ASSERT_NE(args, nullptr);
        args->RDA_Source.CS_Buffer = row.line;
        args->RDA_Source.CS_Length = static_cast<LONG>(std::strlen(row.line));
        // One item more than the template has, as a zero guard that is checked after the branches.
        // It also gives the empty template a real array to point at.
        std::vector<IPTR> array(std::strlen(row.kinds) + 1, 0);
        SetIoErr(0);
        RDArgs* result = ReadArgs(row.templ, array.data(), args);
        if (row.error) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(IoErr(), row.error);
            // The array began as zeros, so a rendering equal to that of a fresh zero array means
            // no item was set before the line was refused.
            EXPECT_EQ(render(array, row.kinds), render(std::vector<IPTR>(array.size(), 0), row.kinds))
                << "a refused line leaves the array alone";
        } else {
            EXPECT_EQ(result, args);
            EXPECT_EQ(render(array, row.kinds), row.expected);
        }
        EXPECT_EQ(array.back(), 0u) << "nothing written past the template's items";
        // The rendering above follows pointers into memory that FreeArgs gives up, so it has to
        // come first. The record goes last because FreeArgs still reads it, and refused lines take
        // the same path.
        FreeArgs(args);
        FreeDosObject(DOS_RDARGS, args);
    }
}

TEST(ReadArgs, ItemsNotGivenKeepTheCallersDefaults)
{
    RDArgs args;
    args.RDA_Source.CS_Buffer = "x";
    args.RDA_Source.CS_Length = 1;
    const char* fallback = "default";
    // TO and QUIET start out nonzero, and 7 is not what a given switch stores, so clearing or
    // setting either of them would show.
    IPTR array[3] = {0, reinterpret_cast<IPTR>(fallback), 7};
    ASSERT_EQ(ReadArgs("FROM,TO,QUIET/S", array, &args), &args);
    EXPECT_STREQ(reinterpret_cast<const char*>(array[0]), "x");
    EXPECT_EQ(array[1], reinterpret_cast<IPTR>(fallback));
    EXPECT_EQ(array[2], 7u);
    FreeArgs(&args);
}

TEST(ReadArgs, ReadsOneLineAndMovesPastIt)
{
    const char buffer[] = "SCAN \"Work:\"\nINCLUDE \"#?.c\"\n";
    RDArgs args;
    args.RDA_Source.CS_Buffer = buffer;
    args.RDA_Source.CS_Length = static_cast<LONG>(std::strlen(buffer));
    IPTR first[13] = {};
    ASSERT_EQ(ReadArgs(kFilterTemplate, first, &args), &args);
    EXPECT_EQ(args.RDA_Source.CS_CurChr, 13);
    IPTR second[13] = {};
    ASSERT_EQ(ReadArgs(kFilterTemplate, second, &args), &args);
    EXPECT_EQ(args.RDA_Source.CS_CurChr, args.RDA_Source.CS_Length);
    // Both lines' values stay valid until FreeArgs.
    EXPECT_STREQ(reinterpret_cast<const char*>(first[5]), "Work:");
    EXPECT_STREQ(reinterpret_cast<const char*>(second[5]), "#?.c");
    EXPECT_NE(second[1], 0u);
    FreeArgs(&args);
    EXPECT_EQ(args.RDA_DAList, nullptr);
}

TEST(ReadArgs, MakesItsOwnRecordWhenGivenNone)
{
    // Without a source there is no line, so only a template without required
    // items is satisfied; the record made here is freed by FreeArgs.
    IPTR array[1] = {};
    RDArgs* args = ReadArgs("NAME", array, nullptr);
    ASSERT_NE(args, nullptr);
    EXPECT_TRUE(args->made_by_read_args);
    // The record goes together with its values, so args must not be used after this.
    FreeArgs(args);
    SetIoErr(0);
    EXPECT_EQ(ReadArgs("NAME/A", array, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_REQUIRED_ARG_MISSING);
    // Null has to be accepted, which lets a caller pass on the result of a failed call.
    FreeArgs(nullptr);
}

TEST(DosObject, OnlyTypesThatAreMade)
{
    SetIoErr(0);
    // A type that cannot be made is reported by a null result together with the error.
    EXPECT_EQ(AllocDosObject(99, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NOT_IMPLEMENTED);
    FreeDosObject(DOS_RDARGS, nullptr);
}
