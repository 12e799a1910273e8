// The locale's formatter: the conversions the program's texts use, widths and
// flags, and the bounds that keep a bad template or a short argument array
// from reading or writing past anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/locale/format_string.h"

using namespace locale;

namespace {

struct Case {
    const char* templ;
    std::vector<exec::IPTR> args;
    const char* expected;
};

const char kHello[] = "hello";
const char kUnterminated[3] = {'a', 'b', 'c'};  // read only up to a limit

}  // namespace

TEST(FormatString, Conversions)
{
    const Case cases[] = {
        {"%ld", {5120}, "5120"},
        {"%ld", {number_arg(-42)}, "-42"},
        {"%d", {70000}, "70000"},  // one whole word per argument
        {"%lu", {0xFFFFFFFFu}, "4294967295"},
        {"%u", {number_arg(-1)}, "4294967295"},
        {"%lx %X", {0xBEEF, 0xBEEF}, "beef BEEF"},
        {"0x%08x", {0x1F}, "0x0000001f"},
        {"%04lx", {0xABCDE}, "abcde"},
        {"%5ld|%-5ld|%05ld", {42, 42, number_arg(-42)}, "   42|42   |-0042"},
        {"%-05ld|", {7}, "7    |"},
        {"%lc%lc%lc\\%d", {'D', 'O', 'S', 1}, "DOS\\1"},
        {"%s", {text_arg(kHello)}, "hello"},
        {"[%8s][%-8s]", {text_arg(kHello), text_arg(kHello)}, "[   hello][hello   ]"},
        {"%.3s", {text_arg(kHello)}, "hel"},
        {"%5.2s|", {text_arg(kHello)}, "   he|"},
        {"%.2s", {text_arg(kUnterminated)}, "ab"},
        {"%s", {text_arg(nullptr)}, ""},
        {"100%% %ld.%s kB", {5, text_arg("0")}, "100% 5.0 kB"},
        {"%q %ld", {9}, "%q 9"},  // not a conversion: kept as text, takes no argument
        {"tail %5l", {1}, "tail %5l"},
        {"%ld %s %ld", {1}, "1  0"},  // missing arguments read as 0 and ""
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(FormatString(c.templ, c.args), c.expected);
    }
}

TEST(FormatString, HookGetsTheTerminatorLastAndArgumentsAreCounted)
{
    std::string out;
    const exec::IPTR args[] = {12, text_arg("ab")};
    const std::size_t used = FormatString("%ld-%s", args, [&out](char c) { out.push_back(c); });
    EXPECT_EQ(out, std::string("12-ab\0", 6));
    EXPECT_EQ(used, 2u);
}

TEST(FormatString, FieldWidthIsCapped)
{
    const exec::IPTR args[] = {1};
    EXPECT_EQ(FormatString("%99999999999999999999ld", args).size(), kMaxFieldWidth);
}

TEST(group_separator, DefaultsToCommaAndCanBeSet)
{
    EXPECT_EQ(group_separator(), ",");
    set_group_separator(".");
    EXPECT_EQ(group_separator(), ".");
    set_group_separator(",");
}
