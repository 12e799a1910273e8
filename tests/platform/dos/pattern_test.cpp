// AmigaDOS patterns: what each construct matches, what ParsePattern says of a
// pattern, the 2*len+2 limit, and patterns built to make a matcher slow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/fold_case.h"
#include "platform/dos/pattern.h"

using namespace dos;

namespace {

// Tests AmigaDOS-style wildcards in two stages: a pattern is parsed into an internal form in a
// caller's buffer, and that form is then matched against a text. The helper here sizes the buffer,
// picks the parser with or without case and hands back both the form and the result code; tests of
// buffer sizes and bad input call the parser directly. A form from the no-case parser goes to the
// no-case matcher. IoErr is shared state, so tests that read it set it to 0 first.
std::vector<char> parsed(const std::string& pattern, bool no_case, LONG* result = nullptr)
{
    // Twice the length plus two is the most the parser may need, so a refusal here is about the
    // pattern and not the space: "#?" gets 6 bytes and an empty pattern 2.
    std::vector<char> buffer(2 * pattern.size() + 2);
    const LONG r = no_case ? ParsePatternNoCase(pattern.c_str(), buffer.data(), static_cast<LONG>(buffer.size()))
                           : ParsePattern(pattern.c_str(), buffer.data(), static_cast<LONG>(buffer.size()));
    if (result)
        *result = r;
    return buffer;
}

// A row points at its strings and does not own them, so text built at run time has to outlive the
// table. Rows that leave out the last value are matched with case.
struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
    bool no_case = false;
};

}  // namespace

TEST(Pattern, MatchesAsAmigaDos)
{
    // In "a~b" the a is matched first and ~ then negates b for all that is left: "abc" leaves
    // "bc", which matches, while "ab" leaves exactly b and fails. In "(~a)b" the parentheses end
    // the negation, so "xb" splits into x and b, and "b" matches because ~a accepts the empty
    // text.
    const MatchCase cases[] = {
        {"#?.info", "disk.info", true},
        {"#?.info", ".info", true},
        {"#?.info", "disk.info.bak", false},
        {"#?.info", "info", false},
        {"#?", "", true},
        {"#?", "anything at all", true},
        {"?", "", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"~(#?.info)", "disk", true},
        {"~(#?.info)", "disk.info", false},
        {"~#?.info", "disk", true},  // ~ takes the rest of the pattern
        {"~#?.info", "disk.info", false},
        {"~a", "a", false},
        {"~a", "", true},
        {"~a", "aa", true},
        {"~", "", false},
        {"~", "x", true},
        {"a~b", "a", true},
        {"a~b", "ab", false},
        {"a~b", "abc", true},
        {"(~a)b", "b", true},
        {"(~a)b", "ab", false},
        {"(~a)b", "xb", true},
        {"a#b", "a", true},
        {"a#b", "ab", true},
        {"a#b", "abbb", true},
        {"a#b", "ba", false},
        {"a#b", "abc", false},
        {"#(ab)", "", true},
        {"#(ab)", "ababab", true},
        {"#(ab)", "aba", false},
        {"##a", "aaa", true},
        {"#%", "", true},
        {"#%", "a", false},
        {"(a|b)#(c|d)", "bcdc", true},
        {"(a|b)#(c|d)", "cd", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[a-c]x", "x", false},
        {"[~a-c]x", "dx", true},
        {"[~a-c]x", "bx", false},
        {"[~a-c]x", "x", false},
        {"[abc]", "c", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[a'-z]", "-", true},  // an escaped '-' is no range
        {"[a'-z]", "m", false},
        {"[']]", "]", true},
        {"[]", "", false},
        {"#[0-9].txt", "2024.txt", true},
        {"#[0-9].txt", "20x4.txt", false},
        {"'#", "#", true},
        {"'#", "a", false},
        {"'?", "?", true},
        {"'?", "x", false},
        {"a'(b')", "a(b)", true},
        {"''", "'", true},
        {"]", "]", true},
        {"(foo|bar)%", "foo", true},
        {"(foo|bar)%", "bar", true},
        {"(foo|bar)%", "foobar", false},
        {"(foo|%)bar", "bar", true},
        {"(foo|%)bar", "foobar", true},
        {"%", "", true},
        {"%", "a", false},
        {"a|b", "b", true},
        {"a|b", "a|b", false},
        {"", "", true},
        {"", "a", false},
        {"disk.info", "disk.info", true},
        {"disk.info", "Disk.info", false},
        {"#?.INFO", "Disk.info", true, true},
        {"#?.info", "DISK.INFO", true, true},
        {"#?.INFO", "Disk.info", false},
        {"[a-c]x", "BX", true, true},
        {"[A-C]x", "bx", true, true},
        {"[~a-c]x", "BX", false, true},
        {"\xc4pfel", "\xe4PFEL", true, true},  // Latin-1 letters fold too
        {"\xc4pfel", "\xe4pfel", false},
        {"\xdf", "\xdf", true, true},  // sharp s has no capital here
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" text \"" + c.text + "\"" +
                     (c.no_case ? " (no case)" : ""));
        LONG result = 0;
        const std::vector<char> buffer = parsed(c.pattern, c.no_case, &result);
        // Both 0 and 1 are good parses. A -1 stops the test, since a refused form matches nothing
        // and would quietly pass the rows that expect no match.
        ASSERT_GE(result, 0);
        const BOOL matched = c.no_case ? MatchPatternNoCase(buffer.data(), c.text) : MatchPattern(buffer.data(), c.text);
        EXPECT_EQ(matched != 0, c.matches);
    }
}

// Texts around the 64-position steps of the matcher's sets.
TEST(Pattern, LongTextsMatchAcrossEveryLength)
{
    for (const std::size_t n : {63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
        SCOPED_TRACE(n);
        // One short of n, so that adding a single character gives a text of exactly n: for 64,
        // that is 63 b's and an x at position 63, counted from 0.
        const std::string bs(n - 1, 'b');
        const auto match = [](const std::string& pattern, const std::string& text) {
            // The parsed buffer is a temporary that lives until the end of this full expression,
            // long enough for the match to read it.
            return MatchPattern(parsed(pattern, false).data(), text.c_str()) != 0;
        };
        EXPECT_TRUE(match("#?x", bs + "x"));
        EXPECT_FALSE(match("#?x", bs + "b"));
        EXPECT_TRUE(match(std::string(n, '?'), bs + "x"));
        EXPECT_FALSE(match(std::string(n, '?'), bs));
        EXPECT_FALSE(match(std::string(n, '?'), bs + "xy"));
        EXPECT_TRUE(match("#b?", bs + "x"));
        EXPECT_TRUE(match("#[a-b]x", bs + "x"));
        EXPECT_FALSE(match("#[~x]x", bs + "xx"));
        EXPECT_TRUE(match("~(#?x#?)", bs + "b"));
        EXPECT_FALSE(match("~(#?x#?)", bs + "x"));
        EXPECT_FALSE(match("~(#?x#?)", "x" + bs));
        EXPECT_TRUE(match("#(bb)", std::string(2 * n, 'b')));
        EXPECT_FALSE(match("#(bb)", std::string(2 * n + 1, 'b')));
        // The final b has to be kept for the bx branch: with n at 63, 61 rounds take b and one
        // takes bx.
        EXPECT_TRUE(match("#(b|bx)", bs + "x"));
    }
}

TEST(Pattern, ParseSaysWhetherThereAreWildcards)
{
    // -1 is a malformed pattern, 0 plain text and 1 a pattern with wildcards. Escaped specials
    // count as plain, as in "'#'('|", whereas bare parentheses are enough for a 1 even around
    // plain text, as in "(abc)".
    const struct {
        const char* pattern;
        LONG result;
    } cases[] = {
        {"", 0},         {"abc", 0},      {"a'?", 0},     {"'#'('|", 0},  {"]", 0},      {"a-b", 0},
        {"#?", 1},       {"?", 1},        {"a#b", 1},     {"%", 1},       {"(abc)", 1},  {"a|b", 1},
        {"~a", 1},       {"[a]", 1},      {"[~a-z]", 1},  {"(a", -1},     {"a)", -1},    {"a(b))", -1},
        {"[a", -1},      {"[a-", -1},     {"#", -1},      {"a#", -1},     {"(#|a)", -1}, {"(a#)", -1},
        {"#~a", -1},     {"'", -1},       {"a'", -1},     {"['", -1},     {"[a-'", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        LONG result = 0;
        parsed(c.pattern, false, &result);
        EXPECT_EQ(result, c.result);
        parsed(c.pattern, true, &result);
        EXPECT_EQ(result, c.result);
    }
}

TEST(Pattern, DestinationNeedsTwiceTheLengthPlusTwo)
{
    // Plain characters take the whole allowance.
    for (const std::string pattern : {"abc", "x", "a]b-c"}) {
        SCOPED_TRACE(pattern);
        const LONG need = static_cast<LONG>(2 * pattern.size() + 2);
        std::vector<char> buffer(static_cast<std::size_t>(need), 'Z');
        EXPECT_EQ(ParsePattern(pattern.c_str(), buffer.data(), need), 0);
        // One byte less is refused: "abc" needs 8, so 7 gives -1. The buffer held a good form from
        // the line before, so the two matches below can only fail if the refusal has made that
        // form unusable.
        EXPECT_EQ(ParsePattern(pattern.c_str(), buffer.data(), need - 1), -1);
        // What a refused parse leaves matches nothing, not even the text itself.
        EXPECT_FALSE(MatchPattern(buffer.data(), pattern.c_str()));
        EXPECT_FALSE(MatchPattern(buffer.data(), ""));
    }
    // Every other construct takes less.
    for (const std::string pattern : {"'a'b'c", "[]", "[~]", "[abc]", "[a-z]", "#?", "(a|b)", "~%", "['a-'z]"}) {
        SCOPED_TRACE(pattern);
        std::vector<char> buffer(2 * pattern.size() + 2);
        EXPECT_GE(ParsePattern(pattern.c_str(), buffer.data(), static_cast<LONG>(buffer.size())), 0);
    }
    char one[1];
    EXPECT_EQ(ParsePattern("", one, 1), -1);
    EXPECT_EQ(ParsePattern("a", nullptr, 4), -1);
    char buffer[16];
    EXPECT_EQ(ParsePattern(nullptr, buffer, sizeof buffer), -1);
    EXPECT_FALSE(MatchPattern(buffer, ""));
}

TEST(Pattern, MalformedOrForeignFormsMatchNothing)
{
    char buffer[32];
    ASSERT_EQ(ParsePattern("a(b", buffer, sizeof buffer), -1);
    EXPECT_FALSE(MatchPattern(buffer, "ab"));
    EXPECT_FALSE(MatchPattern(buffer, "a(b"));

    const char zeroed[32] = {};
    // Cleared so that the error read after the match comes from that match: a buffer that holds no
    // parsed form is reported as an error, not as a plain mismatch.
    SetIoErr(0);
    EXPECT_FALSE(MatchPattern(zeroed, ""));
    EXPECT_EQ(IoErr(), ERROR_BAD_TEMPLATE);
    EXPECT_FALSE(MatchPattern(nullptr, ""));
    ASSERT_EQ(ParsePattern("#?", buffer, sizeof buffer), 1);
    EXPECT_FALSE(MatchPattern(buffer, nullptr));
}

TEST(Pattern, NestingIsBounded)
{
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "a" + std::string(static_cast<std::size_t>(depth), ')');
    };
    LONG result = 0;
    std::vector<char> buffer = parsed(nested(kMaxPatternNesting), false, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(MatchPattern(buffer.data(), "a"));
    parsed(nested(kMaxPatternNesting + 1), false, &result);
    EXPECT_EQ(result, -1);
    // Neither this pattern nor the next has parentheses. A lone ~ and "##a" both parse, so it is
    // the length of the run of prefixes that gets these two refused.
    parsed(std::string(10000, '~'), false, &result);
    EXPECT_EQ(result, -1);
    parsed(std::string(10000, '#') + "a", false, &result);
    EXPECT_EQ(result, -1);
}

// Patterns that take a backtracking matcher exponential time; each must be
// decided at once, and correctly.
TEST(Pattern, HostilePatternsStayFast)
{
    const std::string as(40, 'a');
    // The texts of 40 a's hold no b, so a pattern that ends in b fails only once all ways to
    // divide the a's are ruled out. With #(a|aa) three a's already divide in 3 ways (a a a, a aa,
    // aa a), and the number grows exponentially. An even run of ~ cancels out and an odd run
    // leaves one negation, hence the opposite results of the two long ~ rows.
    const MatchCase cases[] = {
        {"#(#(#(#(#(#(a))))))b", as.c_str(), false},
        {"#(a|aa)#(a|aa)#(a|aa)#(a|aa)b", as.c_str(), false},
        {"#?#?#?#?#?#?#?#?#?#?#?#?b", as.c_str(), false},
        {"#?#?#?#?#?#?#?#?#?#?#?#?a", as.c_str(), true},
        {"~(~(~(~(~(~(~(~(a))))))))", "a", true},
        {"~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~a", "a", true},
        {"~~~~~~~~~~~~~~~~~~~~~~~~~~~~~a", "a", false},
        {"#(~(#(~(#(~a)))))b", as.c_str(), false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        LONG result = 0;
        const std::vector<char> buffer = parsed(c.pattern, false, &result);
        ASSERT_EQ(result, 1);
        const auto start = std::chrono::steady_clock::now();
        SetIoErr(0);
        EXPECT_EQ(MatchPattern(buffer.data(), c.text) != 0, c.matches);
        // A match that gives up also returns false, so an error of 0 is what shows that an
        // expected false was really worked out.
        EXPECT_EQ(IoErr(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(Pattern, WorkBeyondTheBudgetFailsTheMatch)
{
    // Nested negations, each worked out from every start position of a long
    // text: more than any match may spend.
    std::string pattern;
    // A limit of 4 would give two rounds, "#?~(#?~(", and the line after the loop adds the a and
    // two closing parentheses. Half the limit keeps the pattern deep yet still accepted, which the
    // parse result below confirms.
    for (int i = 0; i < kMaxPatternNesting / 2; ++i)
        pattern += "#?~(";
    pattern += "a" + std::string(kMaxPatternNesting / 2, ')');
    LONG result = 0;
    const std::vector<char> buffer = parsed(pattern, false, &result);
    ASSERT_EQ(result, 1);
    const std::string text(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    SetIoErr(0);
    EXPECT_FALSE(MatchPattern(buffer.data(), text.c_str()));
    // This error is what tells an abandoned match from a plain mismatch.
    EXPECT_EQ(IoErr(), ERROR_TOO_MANY_LEVELS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FoldCase, Latin1Capitals)
{
    EXPECT_EQ(fold_case('a'), 'A');
    EXPECT_EQ(fold_case('Z'), 'Z');
    EXPECT_EQ(fold_case('{'), '{');
    EXPECT_EQ(fold_case(static_cast<unsigned char>(0xE9)), 0xC9);  // é
    // Taking off 0x20, as for é, would turn ÷ into 0xD7, the multiplication sign, and ÿ into 0xDF,
    // which is ß. Neither is the capital of the other, so both characters stay as they are.
    EXPECT_EQ(fold_case(static_cast<unsigned char>(0xF7)), 0xF7);  // ÷
    EXPECT_EQ(fold_case(static_cast<unsigned char>(0xFF)), 0xFF);  // ÿ
    EXPECT_EQ(fold_case(static_cast<unsigned char>(0xDF)), 0xDF);  // ß
}
