// ParsePattern and MatchPattern on any pattern and text. The input is the
// pattern, then a NUL, then the text (the pattern itself when there is none).
// Short patterns are also matched by a plain reference matcher over sets of
// positions, and both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/fold_case.h"
#include "platform/dos/pattern.h"

namespace {

// The reference: the pattern read straight from its text into a tree, and
// matched by memoised sets of end positions.
struct Ref {
    // Sequence keeps its items in kids in order and Alternation keeps one kid per branch, while
    // Star and Not have a single kid. Only Char reads c, and only Class reads negated and ranges.
    // The pattern a#? becomes a Sequence of Char a and a Star whose kid is Any.
    enum Kind { Char, Any, Class, Empty, Sequence, Alternation, Star, Not } kind = Empty;
    unsigned char c = 0;
    bool negated = false;
    // Both ends are inclusive. A single character is stored with equal ends, and a pair whose low
    // end lies above its high end holds no character.
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    std::vector<Ref> kids;
};

// Recursive descent: alternation calls sequence, sequence calls atom, and atom returns to
// alternation for a group. Each method moves pos_ past what it took and returns false for a
// malformed pattern, when the tree is half built and must not be matched.
class RefParser {
public:
    explicit RefParser(const std::string& s) : s_(s) {}
    // An unmatched closing parenthesis ends the outer alternation without an error, so the end
    // position has to be tested too: a) stops at 1 of 2 and is refused. An empty pattern passes as
    // a Sequence without kids, which matches only empty text.
    bool parse(Ref& root) { return alternation(root) && pos_ == s_.size(); }

private:
    bool more() const { return pos_ < s_.size(); }
    bool alternation(Ref& out)
    {
        Ref first;
        if (!sequence(first))
            return false;
        if (!more() || s_[pos_] != '|') {
            // A lone branch replaces the node itself, so an Alternation always has at least two
            // kids.
            out = std::move(first);
            return true;
        }
        out.kind = Ref::Alternation;
        out.kids.push_back(std::move(first));
        // A branch may be empty: a| gets a second Sequence without kids, which matches the empty
        // text.
        while (more() && s_[pos_] == '|') {
            ++pos_;
            Ref next;
            if (!sequence(next))
                return false;
            out.kids.push_back(std::move(next));
        }
        return true;
    }
    bool sequence(Ref& out)
    {
        out.kind = Ref::Sequence;
        // The bar or closing parenthesis is left unread for the caller, since only alternation and
        // the group case know whether it belongs there.
        while (more() && s_[pos_] != '|' && s_[pos_] != ')') {
            Ref item;
            // A negation takes the whole rest of the branch as its operand, so a~b|c is a followed
            // by not-b, or else c. The nested call has already stopped at the branch's end, hence
            // the return without another turn of the loop.
            if (s_[pos_] == '~') {
                ++pos_;
                item.kind = Ref::Not;
                item.kids.emplace_back();
                if (!sequence(item.kids.back()))
                    return false;
                out.kids.push_back(std::move(item));
                return true;
            }
            if (!atom(item))
                return false;
            out.kids.push_back(std::move(item));
        }
        return true;
    }
    bool atom(Ref& out)
    {
        if (!more())
            return false;
        const char c = s_[pos_++];
        switch (c) {
        case '#':
            out.kind = Ref::Star;
            out.kids.emplace_back();
            // The repeat covers just one atom: #ab repeats a and then wants one b, while #(ab)
            // repeats the pair. A # at the end of the pattern fails in the nested call.
            return atom(out.kids.back());
        case '?':
            out.kind = Ref::Any;
            return true;
        case '%':
            out.kind = Ref::Empty;
            return true;
        case '(':
            // The group is parsed straight into out, so parentheses leave no node of their own.
            if (!alternation(out) || !more() || s_[pos_] != ')')
                return false;
            ++pos_;
            return true;
        case '[': {
            out.kind = Ref::Class;
            if (more() && s_[pos_] == '~') {
                out.negated = true;
                ++pos_;
            }
            // An empty class is accepted: [] matches no character and [~] matches any one.
            for (;;) {
                if (!more())
                    return false;
                if (s_[pos_] == ']') {
                    ++pos_;
                    return true;
                }
                unsigned char lo = 0, hi = 0;
                if (!class_char(lo))
                    return false;
                hi = lo;
                // The dash makes a range only if something other than the closing bracket follows
                // it. In [a-] it is an ordinary member beside a.
                if (pos_ + 1 < s_.size() && s_[pos_] == '-' && s_[pos_ + 1] != ']') {
                    ++pos_;
                    if (!class_char(hi))
                        return false;
                }
                out.ranges.emplace_back(lo, hi);
            }
        }
        case '\'':
            if (!more())
                return false;
            out.kind = Ref::Char;
            out.c = static_cast<unsigned char>(s_[pos_++]);
            return true;
        // The loop in sequence stops at or handles these three itself, so they arrive here only
        // directly behind a #, as in #|.
        case ')':
        case '|':
        case '~':
            return false;
        default:
            out.kind = Ref::Char;
            out.c = static_cast<unsigned char>(c);
            return true;
        }
    }
    // The quote makes the next character literal, so [']] is a class that holds a closing bracket.
    // The same goes for the upper end of a range.
    bool class_char(unsigned char& c)
    {
        if (more() && s_[pos_] == '\'')
            ++pos_;
        if (!more())
            return false;
        c = static_cast<unsigned char>(s_[pos_++]);
        return true;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

class RefMatcher {
public:
    RefMatcher(const std::string& text, bool no_case) : text_(text), no_case_(no_case) {}

    // Returns every position at which a match of node begun at i can end. The reference stays
    // valid while further results are added, because std::map does not move its elements; the
    // loops below depend on that when they recurse.
    const std::set<std::size_t>& ends(const Ref& node, std::size_t i)
    {
        // Nodes are known by address, so the tree must neither move nor change while this matcher
        // is in use.
        const auto key = std::make_pair(&node, i);
        if (const auto found = memo_.find(key); found != memo_.end())
            return found->second;
        std::set<std::size_t> out;
        const std::size_t n = text_.size();
        switch (node.kind) {
        case Ref::Char:
            if (i < n && same(static_cast<unsigned char>(text_[i]), node.c))
                out.insert(i + 1);
            break;
        case Ref::Any:
            if (i < n)
                out.insert(i + 1);
            break;
        case Ref::Class:
            if (i < n && in_class(node, static_cast<unsigned char>(text_[i])) != node.negated)
                out.insert(i + 1);
            break;
        case Ref::Empty:
            out.insert(i);
            break;
        case Ref::Sequence: {
            // Carries all reachable positions from item to item. For #?b on abb the Star gives 0,
            // 1, 2 and 3, and b then leaves 2 and 3; 3 is the text's length, so the text matches.
            std::set<std::size_t> at{i};
            for (const Ref& kid : node.kids) {
                std::set<std::size_t> next;
                for (const std::size_t j : at) {
                    const auto& e = ends(kid, j);
                    next.insert(e.begin(), e.end());
                }
                at = std::move(next);
            }
            out = std::move(at);
            break;
        }
        case Ref::Alternation:
            for (const Ref& kid : node.kids) {
                const auto& e = ends(kid, i);
                out.insert(e.begin(), e.end());
            }
            break;
        case Ref::Star: {
            std::vector<std::size_t> work{i};
            out.insert(i);
            while (!work.empty()) {
                const std::size_t j = work.back();
                work.pop_back();
                for (const std::size_t k : ends(node.kids[0], j)) {
                    // Only a position not seen before is queued, so a repeated item that matches
                    // nothing, as in #%, cannot keep the loop running.
                    if (out.insert(k).second)
                        work.push_back(k);
                }
            }
            break;
        }
        case Ref::Not: {
            const auto& e = ends(node.kids[0], i);
            // Keeps each end the operand cannot reach. For ~a on ab the operand ends at 1, which
            // leaves 0 and 2, and 2 is the whole text.
            for (std::size_t j = i; j <= n; ++j) {
                if (!e.count(j))
                    out.insert(j);
            }
            break;
        }
        }
        return memo_[key] = std::move(out);
    }

private:
    bool same(unsigned char a, unsigned char b) const
    {
        return no_case_ ? dos::fold_case(a) == dos::fold_case(b) : a == b;
    }
    // Without case, any character that folds alike and lies in the class will do.
    bool in_class(const Ref& node, unsigned char c) const
    {
        // The counter is an int because an unsigned char could never reach 256 and end the loop.
        for (int y = 0; y < 256; ++y) {
            const auto candidate = static_cast<unsigned char>(y);
            if (!same(candidate, c))
                continue;
            for (const auto& [lo, hi] : node.ranges) {
                if (lo <= candidate && candidate <= hi)
                    return true;
            }
        }
        return false;
    }

    const std::string& text_;
    bool no_case_;
    std::map<std::pair<const Ref*, std::size_t>, std::set<std::size_t>> memo_;
};

// ParsePattern into exactly 2*len+2 bytes and into plenty more: the answers
// must agree.
dos::LONG parse(const std::string& pattern, bool no_case, std::vector<char>& exact)
{
    const auto parse_into = [&](std::vector<char>& buffer) {
        const auto length = static_cast<dos::LONG>(buffer.size());
        return no_case ? dos::ParsePatternNoCase(pattern.c_str(), buffer.data(), length)
                       : dos::ParsePattern(pattern.c_str(), buffer.data(), length);
    };
    // A pattern of 3 characters gets 8 bytes here and 28 in the roomy buffer. The caller matches
    // with the exact one, so the tight size is tested for matching as well.
    exact.assign(2 * pattern.size() + 2, '\xAA');
    std::vector<char> roomy(4 * pattern.size() + 16, '\x55');
    const dos::LONG result = parse_into(exact);
    if (result != parse_into(roomy) || result < -1 || result > 1)
        std::abort();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    // c_str() cuts the text at its next NUL, so the reference sees the same text as MatchPattern,
    // which takes a C string.
    const std::string text = split == std::string::npos ? pattern : input.substr(split + 1).c_str();

    Ref reference;
    // The length limits come first, so long input is never parsed and the sets of positions stay
    // small. The tree is used only when ref_ok is true.
    const bool ref_ok = pattern.size() <= 24 && text.size() <= 200 && RefParser(pattern).parse(reference);

    for (const bool no_case : {false, true}) {
        std::vector<char> parsed;
        const dos::LONG result = parse(pattern, no_case, parsed);
        // Cleared after parsing, so that a nonzero IoErr below can only come from the match. The
        // comparison with the reference is then skipped.
        dos::SetIoErr(0);
        const dos::BOOL matched =
            no_case ? dos::MatchPatternNoCase(parsed.data(), text.c_str()) : dos::MatchPattern(parsed.data(), text.c_str());
        if (result < 0 && matched)
            std::abort();  // a refused pattern matches nothing
        if (ref_ok && result >= 0 && dos::IoErr() == 0) {
            // Results depend on the case mode, so each mode needs a matcher with an empty memo.
            RefMatcher ref(text, no_case);
            if ((matched != 0) != (ref.ends(reference, 0).count(text.size()) != 0))
                std::abort();
        }
        // Plain text without escapes matches itself.
        if (result == 0 && pattern.find('\'') == std::string::npos) {
            const dos::BOOL self = no_case ? dos::MatchPatternNoCase(parsed.data(), pattern.c_str())
                                           : dos::MatchPattern(parsed.data(), pattern.c_str());
            if (!self)
                std::abort();
        }
    }
    return 0;
}
