// A name written into a filter line reads back through ReadArgs and the
// pattern parser as a pattern that matches that name and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/pattern.h"
#include "platform/dos/read_args.h"
#include "selection/filter_quoting.h"

using namespace selection;

TEST(FilterQuoting, QuotedValues)
{
    EXPECT_EQ(quote_filter_value("Work:"), "\"Work:\"");
    // The star is the escape character inside the quotes, so a quote becomes *", a star **, a
    // newline *N and the byte 0x1b *E.
    EXPECT_EQ(quote_filter_value("a\"b*c\nd\x1b"), "\"a*\"b**c*Nd*E\"");
    // An apostrophe goes before each pattern character and before the apostrophe itself; plain
    // letters stay bare.
    EXPECT_EQ(literal_pattern("(draft)#?|~[x]%'"), "'(draft')'#'?'|'~'[x']'%''");
}

TEST(FilterQuoting, NamesReadBackAsThemselves)
{
    const std::vector<std::string> names = {"(draft)", "a|b", "x#?", "q'uote", "[ab]", "100%", "~tilde",
                                            "star*", "dq\"", "line\nend", "plain.c", "sp ace"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Pattern escaping comes first and quoting last, because reading undoes them in reverse:
        // ReadArgs strips the quotes and star escapes, then the pattern parser takes the
        // apostrophes.
        const std::string line = "INCLUDE " + quote_filter_value("dir/" + literal_pattern(name)) + " NOSUBDIRS\n";
        dos::RDArgs args;
        args.RDA_Source.CS_Buffer = line.c_str();
        args.RDA_Source.CS_Length = static_cast<exec::LONG>(line.size());
        exec::IPTR array[3] = {};
        ASSERT_NE(dos::ReadArgs("INCLUDE/S,PATH/A,NOSUBDIRS/S", array, &args), nullptr);
        EXPECT_NE(array[2], 0u) << "the options after the path survive";
        // Copied into a string before FreeArgs, which releases what the array entries point to.
        const std::string path = reinterpret_cast<const char*>(array[1]);
        dos::FreeArgs(&args);
        ASSERT_EQ(path.substr(0, 4), "dir/");
        const std::string pattern = path.substr(4);
        // The parser wants room for twice the source plus two bytes: a 5-character pattern gets
        // 12.
        std::string parsed(2 * pattern.size() + 2, '\0');
        ASSERT_GE(dos::ParsePatternNoCase(pattern.c_str(), parsed.data(), static_cast<exec::LONG>(parsed.size())), 0);
        EXPECT_TRUE(dos::MatchPatternNoCase(parsed.c_str(), name.c_str()));
        for (const std::string& other : names) {
            if (other != name) {
                EXPECT_FALSE(dos::MatchPatternNoCase(parsed.c_str(), other.c_str())) << other;
            }
        }
    }
}
