// Tool types: lookup and value matching, and the file beside the program
// joined with the command line's KEY=VALUE words, which win.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/icon/tool_types.h"

using namespace icon;

// FindToolType ignores case, gives the first of two entries with the same key, and compares the
// whole key: LANGUAGE is shorter than LANGUAGE_2.1 and LANGUAGE_2.10 longer, so both give null.
TEST(ToolTypes, FindToolType)
{
    // The null pointer marks the end of the list; no length is passed. A word without '=' counts
    // as a key with an empty value, and an entry in parentheses is not found under its bare name.
    const CONST_STRPTR types[] = {"LANGUAGE_2.1=deutsch", "DEBUGLEVEL=2", "NOUNPACK", "(REFRESHDELAY=9)",
                                  "DEBUGLEVEL=7", "EMPTY=", nullptr};
    struct Case {
        const char* name;
        const char* value;  // null: not found
    };
    const Case cases[] = {
        {"LANGUAGE_2.1", "deutsch"}, {"language_2.1", "deutsch"}, {"DEBUGLEVEL", "2"},  // the first one
        {"NOUNPACK", ""},            {"EMPTY", ""},               {"REFRESHDELAY", nullptr},
        {"LANGUAGE", nullptr},       {"LANGUAGE_2.10", nullptr},  {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* found = FindToolType(types, c.name);
        // Null and "" are different answers, absent and present without a value, so they are
        // checked apart.
        if (c.value)
            EXPECT_STREQ(found, c.value);
        else
            EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(FindToolType(nullptr, "X"), nullptr);
    EXPECT_EQ(FindToolType(types, nullptr), nullptr);
}

TEST(ToolTypes, MatchToolValue)
{
    struct Case {
        const char* type_string;
        const char* value;
        bool match;
    };
    // The type string holds alternatives split at '|', and a value must equal one of them whole,
    // in either case. The gap in "a||b" is an empty alternative, which the empty value matches.
    const Case cases[] = {
        {"AUTO", "auto", true},          {"deutsch|english", "ENGLISH", true}, {"deutsch|english", "deutsch", true},
        {"deutsch|english", "eng", false}, {"a||b", "", true},                 {"", "", true},
        {"AUTO", "", false},             {"AUTOMATIC", "AUTO", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type_string) + " ~ " + c.value);
        EXPECT_EQ(MatchToolValue(c.type_string, c.value) != 0, c.match);
    }
    EXPECT_FALSE(MatchToolValue(nullptr, "x"));
}

TEST(ToolTypes, FileAndArgumentsArgumentsWin)
{
    // The process id keeps test runs side by side from sharing one file.
    const auto path = std::filesystem::temp_directory_path() / ("brisolk-tooltypes-" + std::to_string(::getpid()));
    {
        // The inner block closes the stream, so the text is on disk before read_tool_types opens
        // the path. Binary mode keeps the "\r\n" as written.
        std::ofstream out(path, std::ios::binary);
        out << "# settings of the program\n"
               "  LANGUAGE_2.1=deutsch  \r\n"
               "\n"
               "; REFRESHDELAY=3\n"
               "DEBUGLEVEL=1\n"
               "DEBUGFILE=CON:0/10/640/100/Brisolk Debug Output/AUTO/INACTIVE";
    }
    const char* const argv[] = {"brisolk", "NOUNPACK", "DEBUGLEVEL=4", "=x"};
    const auto types = read_tool_types(path.string(), argv);
    std::filesystem::remove(path);

    EXPECT_STREQ(FindToolType(types.array(), "DEBUGLEVEL"), "4");
    EXPECT_STREQ(FindToolType(types.array(), "LANGUAGE_2.1"), "deutsch");
    EXPECT_STREQ(FindToolType(types.array(), "DEBUGFILE"), "CON:0/10/640/100/Brisolk Debug Output/AUTO/INACTIVE");
    EXPECT_EQ(FindToolType(types.array(), "REFRESHDELAY"), nullptr);
    EXPECT_EQ(FindToolType(types.array(), "NOUNPACK"), nullptr);  // a command word, no tool type
    // The file's three live settings and DEBUGLEVEL=4 make four: the overridden DEBUGLEVEL=1 stays
    // listed, behind the argument that the lookup meets first.
    EXPECT_EQ(types.entries().size(), 4u);

    const auto none = read_tool_types("/nonexistent/Brisolk.tooltypes", {});
    // A missing file still gives a readable array, whose first element is the end mark.
    EXPECT_EQ(none.array()[0], nullptr);
}
