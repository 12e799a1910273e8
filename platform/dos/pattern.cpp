// AmigaDOS patterns. ParsePattern checks the pattern once and writes a token
// form; MatchPattern rebuilds a small tree from it and runs it over the text as
// sets of positions, one bit per position, so that no pattern can make a match
// take exponential time: a negation is worked out once per start position and
// every match has a fixed budget of work.
#include "platform/dos/pattern.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/fold_case.h"

namespace dos {

namespace {

// The token form. The first byte says whether the parse succeeded; a failed
// parse leaves kRefused there, and MatchPattern then matches nothing.
//   kChar c           one character
//   kClass n1 n0 ...  n = n1*256+n0 pairs (lo, hi); kNotClass likewise
//   kNot ...          the rest of the sequence, up to kBar, kClose or kEnd
//   kStar x           any number of the item x
// Each source character costs at most two bytes, and the head and kEnd two
// more, so 2*len+2 always holds the result.
constexpr unsigned char kRefused = 0x00;
constexpr unsigned char kProgram = 0x50;
constexpr unsigned char kEnd = 0x01;
constexpr unsigned char kChar = 0x02;
constexpr unsigned char kAny = 0x03;
constexpr unsigned char kEmpty = 0x04;
constexpr unsigned char kStar = 0x05;
constexpr unsigned char kNot = 0x06;
constexpr unsigned char kOpen = 0x07;
constexpr unsigned char kBar = 0x08;
constexpr unsigned char kClose = 0x09;
constexpr unsigned char kClass = 0x0A;
constexpr unsigned char kNotClass = 0x0B;

constexpr std::size_t kMaxClassItems = 0xFFFF;

// Work units (bitset words touched) one match may spend. Ordinary patterns on
// ordinary names need a few hundred; this stops a hostile one within
// milliseconds.
constexpr std::int64_t kMatchBudget = std::int64_t{1} << 23;

class TokenWriter {
public:
    TokenWriter(unsigned char* dest, std::size_t capacity) : dest_(dest), capacity_(capacity) {}

    void put(unsigned char byte)
    {
        if (used_ < capacity_)
            dest_[used_] = byte;
        else
            overflow_ = true;
        ++used_;
    }
    void patch(std::size_t at, unsigned char byte)
    {
        if (at < capacity_)
            dest_[at] = byte;
    }
    std::size_t used() const { return used_; }
    bool overflow() const { return overflow_; }

private:
    unsigned char* dest_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

class PatternParser {
public:
    PatternParser(std::string_view source, TokenWriter& out, bool no_case)
        : source_(source), out_(out), no_case_(no_case)
    {
    }

    // False when the pattern is malformed.
    bool parse()
    {
        out_.put(kProgram);
        const bool ok = alternation(0) && at_end();
        out_.put(kEnd);
        return ok;
    }
    bool wild() const { return wild_; }

private:
    bool at_end() const { return pos_ >= source_.size(); }
    char peek() const { return source_[pos_]; }

    bool alternation(int depth)
    {
        if (!sequence(depth))
            return false;
        while (!at_end() && peek() == '|') {
            ++pos_;
            out_.put(kBar);
            wild_ = true;
            if (!sequence(depth))
                return false;
        }
        return true;
    }

    bool sequence(int depth)
    {
        if (depth > kMaxPatternNesting)
            return false;
        while (!at_end() && peek() != '|' && peek() != ')') {
            if (peek() == '~') {
                // A negation takes the rest of its sequence.
                ++pos_;
                out_.put(kNot);
                wild_ = true;
                return sequence(depth + 1);
            }
            if (!item(depth))
                return false;
        }
        return true;
    }

    bool item(int depth)
    {
        if (depth > kMaxPatternNesting || at_end())
            return false;
        const char c = source_[pos_++];
        switch (c) {
        case '#':
            out_.put(kStar);
            wild_ = true;
            return item(depth + 1);
        case '?':
            out_.put(kAny);
            wild_ = true;
            return true;
        case '%':
            out_.put(kEmpty);
            wild_ = true;
            return true;
        case '(':
            out_.put(kOpen);
            wild_ = true;
            if (!alternation(depth + 1) || at_end() || peek() != ')')
                return false;
            ++pos_;
            out_.put(kClose);
            return true;
        case '[':
            wild_ = true;
            return char_class();
        case '\'':
            if (at_end())
                return false;
            literal(source_[pos_++]);
            return true;
        case ')':
        case '|':
        case '~':
            return false;  // only after a '#', which needs an item
        default:
            literal(c);
            return true;
        }
    }

    void literal(char c)
    {
        out_.put(kChar);
        out_.put(static_cast<unsigned char>(no_case_ ? fold_case(c) : c));
    }

    // One character of a class, with ' taking the next as it is.
    bool class_char(unsigned char& c)
    {
        if (at_end())
            return false;
        if (peek() == '\'') {
            ++pos_;
            if (at_end())
                return false;
        }
        c = static_cast<unsigned char>(source_[pos_++]);
        return true;
    }

    // After the '['. A '-' first, last or after a range is a plain character.
    bool char_class()
    {
        bool negated = false;
        if (!at_end() && peek() == '~') {
            negated = true;
            ++pos_;
        }
        out_.put(negated ? kNotClass : kClass);
        const std::size_t count_at = out_.used();
        out_.put(0);
        out_.put(0);
        std::size_t count = 0;
        for (;;) {
            if (at_end())
                return false;
            if (peek() == ']') {
                ++pos_;
                break;
            }
            unsigned char lo = 0;
            if (!class_char(lo))
                return false;
            unsigned char hi = lo;
            if (pos_ + 1 < source_.size() && peek() == '-' && source_[pos_ + 1] != ']') {
                ++pos_;
                if (!class_char(hi))
                    return false;
            }
            out_.put(lo);
            out_.put(hi);
            if (++count > kMaxClassItems)
                return false;
        }
        out_.patch(count_at, static_cast<unsigned char>(count >> 8));
        out_.patch(count_at + 1, static_cast<unsigned char>(count & 0xFF));
        return true;
    }

    std::string_view source_;
    std::size_t pos_ = 0;
    TokenWriter& out_;
    bool no_case_;
    bool wild_ = false;
};

LONG parse_pattern(CONST_STRPTR source, STRPTR dest, LONG dest_length, bool no_case)
{
    if (!dest || dest_length <= 0)
        return -1;
    if (!source) {
        dest[0] = static_cast<char>(kRefused);
        return -1;
    }
    TokenWriter out(reinterpret_cast<unsigned char*>(dest), static_cast<std::size_t>(dest_length));
    PatternParser parser(source, out, no_case);
    if (!parser.parse() || out.overflow()) {
        dest[0] = static_cast<char>(kRefused);
        return -1;
    }
    return parser.wild() ? 1 : 0;
}

// The tree MatchPattern runs, rebuilt from the token form.
enum class NodeKind : std::uint8_t { Char, Any, Class, NotClass, Empty, Sequence, Alternation, Star, Not };

struct Node {
    NodeKind kind = NodeKind::Empty;
    unsigned char c = 0;        // Char: the character (folded for NoCase)
    std::int32_t child = -1;    // first child; for Star and Not the only one
    std::int32_t next = -1;     // next sibling in a Sequence or Alternation
    std::uint32_t pairs = 0;    // Class: offset of the first (lo, hi) pair
    std::uint32_t count = 0;    // Class: number of pairs
};

class TreeReader {
public:
    TreeReader(const unsigned char* program, std::vector<Node>& nodes) : program_(program), nodes_(nodes)
    {
        nodes_.clear();
    }

    // The root, or -1 when the program is not one that ParsePattern wrote.
    std::int32_t read()
    {
        if (program_[0] != kProgram)
            return -1;
        pos_ = 1;
        const std::int32_t root = alternation(0);
        if (root < 0 || program_[pos_] != kEnd)
            return -1;
        return root;
    }

private:
    std::int32_t add(NodeKind kind)
    {
        nodes_.push_back(Node{.kind = kind});
        return static_cast<std::int32_t>(nodes_.size() - 1);
    }

    // Links child after *last (or as parent's first child).
    void append(std::int32_t parent, std::int32_t& last, std::int32_t child)
    {
        if (last < 0)
            nodes_[static_cast<std::size_t>(parent)].child = child;
        else
            nodes_[static_cast<std::size_t>(last)].next = child;
        last = child;
    }

    std::int32_t alternation(int depth)
    {
        const std::int32_t first = sequence(depth);
        if (first < 0 || program_[pos_] != kBar)
            return first;
        const std::int32_t alt = add(NodeKind::Alternation);
        std::int32_t last = -1;
        append(alt, last, first);
        while (program_[pos_] == kBar) {
            ++pos_;
            const std::int32_t next = sequence(depth);
            if (next < 0)
                return -1;
            append(alt, last, next);
        }
        return alt;
    }

    std::int32_t sequence(int depth)
    {
        if (depth > kMaxPatternNesting)
            return -1;
        const std::int32_t seq = add(NodeKind::Sequence);
        std::int32_t last = -1;
        for (;;) {
            const unsigned char token = program_[pos_];
            if (token == kBar || token == kClose || token == kEnd)
                return seq;
            if (token == kNot) {
                ++pos_;
                const std::int32_t negated = sequence(depth + 1);
                if (negated < 0)
                    return -1;
                const std::int32_t node = add(NodeKind::Not);
                nodes_[static_cast<std::size_t>(node)].child = negated;
                append(seq, last, node);
                return seq;
            }
            const std::int32_t node = item(depth);
            if (node < 0)
                return -1;
            append(seq, last, node);
        }
    }

    std::int32_t item(int depth)
    {
        if (depth > kMaxPatternNesting)
            return -1;
        const unsigned char token = program_[pos_++];
        switch (token) {
        case kChar: {
            const std::int32_t node = add(NodeKind::Char);
            nodes_[static_cast<std::size_t>(node)].c = program_[pos_++];
            return node;
        }
        case kAny:
            return add(NodeKind::Any);
        case kEmpty:
            return add(NodeKind::Empty);
        case kStar: {
            const std::int32_t repeated = item(depth + 1);
            if (repeated < 0)
                return -1;
            const std::int32_t node = add(NodeKind::Star);
            nodes_[static_cast<std::size_t>(node)].child = repeated;
            return node;
        }
        case kOpen: {
            const std::int32_t group = alternation(depth + 1);
            if (group < 0 || program_[pos_] != kClose)
                return -1;
            ++pos_;
            return group;
        }
        case kClass:
        case kNotClass: {
            const std::int32_t node = add(token == kClass ? NodeKind::Class : NodeKind::NotClass);
            Node& n = nodes_[static_cast<std::size_t>(node)];
            n.count = std::uint32_t{program_[pos_]} << 8 | program_[pos_ + 1];
            n.pairs = static_cast<std::uint32_t>(pos_ + 2);
            pos_ += 2 + 2 * std::size_t{n.count};
            return node;
        }
        default:
            return -1;
        }
    }

    const unsigned char* program_;
    std::size_t pos_ = 0;
    std::vector<Node>& nodes_;
};

// The lower-case partner of a folded character, or the character itself.
constexpr unsigned char unfold_case(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

// What a match works in, kept per thread so that matching name after name
// allocates nothing once it has warmed up.
struct MatchScratch {
    std::vector<Node> nodes;
    std::vector<std::uint64_t> stack;
    std::vector<std::uint64_t> memo_rows;
    std::unordered_map<std::uint64_t, std::size_t> memo;  // (negation, start) -> row
    std::string folded;

    // A hostile pattern's memory is not kept for the next match.
    void trim()
    {
        constexpr std::size_t kKeep = 1 << 14;
        if (stack.capacity() > kKeep)
            std::vector<std::uint64_t>().swap(stack);
        if (memo_rows.capacity() > kKeep)
            std::vector<std::uint64_t>().swap(memo_rows);
        if (memo.bucket_count() > kKeep)
            std::unordered_map<std::uint64_t, std::size_t>().swap(memo);
        if (nodes.capacity() > kKeep)
            std::vector<Node>().swap(nodes);
        if (folded.capacity() > kKeep)
            std::string().swap(folded);
    }
};

// Sets of text positions 0..n, kept as words on a stack: every evaluation
// leaves exactly its result on top of what was there when it began.
class Matcher {
public:
    Matcher(const unsigned char* program, MatchScratch& scratch, std::string_view text, bool no_case)
        : program_(program), nodes_(scratch.nodes), text_(text), no_case_(no_case), words_(text.size() / 64 + 1),
          stack_(scratch.stack), memo_rows_(scratch.memo_rows), memo_(scratch.memo)
    {
        stack_.clear();
        memo_rows_.clear();
        memo_.clear();
    }

    bool run(std::int32_t root)
    {
        const std::size_t starts = push_zero();
        set(starts, 0);
        const std::size_t ends = eval(root, starts);
        return !exhausted_ && test(ends, text_.size());
    }
    bool exhausted() const { return exhausted_; }

private:
    using Word = std::uint64_t;

    bool spend(std::int64_t units)
    {
        budget_ -= units;
        if (budget_ < 0)
            exhausted_ = true;
        return !exhausted_;
    }

    std::size_t push_zero()
    {
        const std::size_t at = stack_.size();
        stack_.resize(at + words_, 0);
        return at;
    }
    void drop_to(std::size_t end) { stack_.resize(end); }

    bool test(std::size_t set_at, std::size_t i) const { return (stack_[set_at + i / 64] >> (i % 64)) & 1; }
    void set(std::size_t set_at, std::size_t i) { stack_[set_at + i / 64] |= Word{1} << (i % 64); }
    void copy(std::size_t from, std::size_t to)
    {
        std::memmove(&stack_[to], &stack_[from], words_ * sizeof(Word));
    }
    bool empty(std::size_t set_at) const
    {
        for (std::size_t w = 0; w < words_; ++w)
            if (stack_[set_at + w])
                return false;
        return true;
    }

    // Calls visit(i) for every position in the set; visit may push.
    template <class Visit>
    void for_each(std::size_t set_at, Visit visit)
    {
        for (std::size_t w = 0; w < words_ && !exhausted_; ++w) {
            for (Word bits = stack_[set_at + w]; bits; bits &= bits - 1)
                visit(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }

    bool in_class(const Node& node, unsigned char c) const
    {
        const unsigned char* pair = program_ + node.pairs;
        for (std::uint32_t k = 0; k < node.count; ++k, pair += 2) {
            if (pair[0] <= c && c <= pair[1])
                return true;
        }
        return false;
    }

    bool accepts(const Node& node, unsigned char c)
    {
        switch (node.kind) {
        case NodeKind::Char:
            return c == node.c;
        case NodeKind::Class:
        case NodeKind::NotClass: {
            spend(node.count / 8 + 1);
            // The text is folded already; its lower-case partner may be the
            // one that the class names.
            const bool member = in_class(node, c) || (no_case_ && in_class(node, unfold_case(c)));
            return member == (node.kind == NodeKind::Class);
        }
        default:
            return true;
        }
    }

    std::size_t eval(std::int32_t index, std::size_t starts)
    {
        const std::size_t result = push_zero();
        if (!spend(static_cast<std::int64_t>(words_)))
            return result;
        const Node& node = nodes_[static_cast<std::size_t>(index)];
        const std::size_t n = text_.size();
        switch (node.kind) {
        case NodeKind::Char:
        case NodeKind::Class:
        case NodeKind::NotClass:
            for_each(starts, [&](std::size_t i) {
                if (i < n && accepts(node, static_cast<unsigned char>(text_[i])))
                    set(result, i + 1);
            });
            break;
        case NodeKind::Any:
            for (std::size_t w = words_; w-- > 0;) {
                const Word carry = w > 0 ? stack_[starts + w - 1] >> 63 : 0;
                stack_[result + w] = stack_[starts + w] << 1 | carry;
            }
            stack_[result + n / 64] &= ~Word{0} >> (63 - n % 64);  // nothing past n
            break;
        case NodeKind::Empty:
            copy(starts, result);
            break;
        case NodeKind::Sequence:
            copy(starts, result);
            for (std::int32_t child = node.child; child >= 0 && !empty(result);
                 child = nodes_[static_cast<std::size_t>(child)].next) {
                const std::size_t step = eval(child, result);
                copy(step, result);
                drop_to(result + words_);
            }
            break;
        case NodeKind::Alternation:
            for (std::int32_t child = node.child; child >= 0; child = nodes_[static_cast<std::size_t>(child)].next) {
                const std::size_t branch = eval(child, starts);
                for (std::size_t w = 0; w < words_; ++w)
                    stack_[result + w] |= stack_[branch + w];
                drop_to(result + words_);
            }
            break;
        case NodeKind::Star:
            eval_star(node, starts, result);
            break;
        case NodeKind::Not:
            for_each(starts, [&](std::size_t i) {
                const std::size_t row = negated_ends(index, i);
                if (!spend(static_cast<std::int64_t>(words_ - i / 64)))
                    return;
                for (std::size_t w = i / 64; w < words_; ++w) {
                    Word from_i = ~Word{0};
                    if (w == i / 64)
                        from_i <<= i % 64;
                    stack_[result + w] |= ~memo_rows_[row + w] & from_i;
                }
                stack_[result + n / 64] &= ~Word{0} >> (63 - n % 64);
            });
            break;
        }
        drop_to(result + words_);
        return result;
    }

    void eval_star(const Node& node, std::size_t starts, std::size_t result)
    {
        const std::size_t n = text_.size();
        copy(starts, result);
        if (nodes_[static_cast<std::size_t>(node.child)].kind == NodeKind::Any) {
            // #?: every position from the first start on.
            std::size_t w = 0;
            while (w < words_ && !stack_[result + w])
                ++w;
            if (w == words_)
                return;
            stack_[result + w] = ~Word{0} << std::countr_zero(stack_[result + w]);
            while (++w < words_)
                stack_[result + w] = ~Word{0};
            stack_[result + n / 64] &= ~Word{0} >> (63 - n % 64);
            return;
        }
        // Only positions reached for the first time are tried again, so this
        // ends after at most n+1 rounds.
        const std::size_t frontier = push_zero();
        copy(starts, frontier);
        while (!exhausted_) {
            const std::size_t reached = eval(node.child, frontier);
            bool any = false;
            for (std::size_t w = 0; w < words_; ++w) {
                stack_[reached + w] &= ~stack_[result + w];
                stack_[result + w] |= stack_[reached + w];
                any = any || stack_[reached + w];
            }
            copy(reached, frontier);
            drop_to(frontier + words_);
            if (!any)
                break;
        }
    }

    // The ends of what the negated part matches from position i, worked out
    // once per (negation, start) and kept for the rest of the match.
    std::size_t negated_ends(std::int32_t index, std::size_t i)
    {
        const std::uint64_t key = std::uint64_t(std::uint32_t(index)) << 32 | std::uint64_t(i);
        if (const auto found = memo_.find(key); found != memo_.end())
            return found->second;
        const std::size_t single = push_zero();
        set(single, i);
        const std::size_t ends = eval(nodes_[static_cast<std::size_t>(index)].child, single);
        const std::size_t row = memo_rows_.size();
        memo_rows_.insert(memo_rows_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(ends),
                          stack_.begin() + static_cast<std::ptrdiff_t>(ends + words_));
        drop_to(single);
        spend(static_cast<std::int64_t>(words_) + 4);
        memo_.emplace(key, row);
        return row;
    }

    const unsigned char* program_;
    const std::vector<Node>& nodes_;
    std::string_view text_;
    bool no_case_;
    std::size_t words_;
    std::vector<Word>& stack_;
    std::vector<Word>& memo_rows_;
    std::unordered_map<std::uint64_t, std::size_t>& memo_;
    std::int64_t budget_ = kMatchBudget;
    bool exhausted_ = false;
};

BOOL match_pattern(CONST_STRPTR pattern, CONST_STRPTR string, bool no_case)
{
    if (!pattern || !string)
        return exec::FALSE;
    const auto* program = reinterpret_cast<const unsigned char*>(pattern);
    thread_local MatchScratch scratch;
    try {
        TreeReader reader(program, scratch.nodes);
        const std::int32_t root = reader.read();
        if (root < 0) {
            SetIoErr(ERROR_BAD_TEMPLATE);
            return exec::FALSE;
        }
        std::string_view text(string);
        if (no_case) {
            scratch.folded.assign(text);
            for (char& c : scratch.folded)
                c = fold_case(c);
            text = scratch.folded;
        }
        Matcher matcher(program, scratch, text, no_case);
        const bool matched = matcher.run(root);
        const bool exhausted = matcher.exhausted();
        scratch.trim();
        if (exhausted)
            SetIoErr(ERROR_TOO_MANY_LEVELS);
        return matched ? exec::TRUE : exec::FALSE;
    } catch (const std::bad_alloc&) {
        scratch.trim();
        SetIoErr(ERROR_NO_FREE_STORE);
        return exec::FALSE;
    }
}

}  // namespace

LONG ParsePattern(CONST_STRPTR source, STRPTR dest, LONG destLength)
{
    return parse_pattern(source, dest, destLength, false);
}

LONG ParsePatternNoCase(CONST_STRPTR source, STRPTR dest, LONG destLength)
{
    return parse_pattern(source, dest, destLength, true);
}

BOOL MatchPattern(CONST_STRPTR pattern, CONST_STRPTR string) { return match_pattern(pattern, string, false); }

BOOL MatchPatternNoCase(CONST_STRPTR pattern, CONST_STRPTR string)
{
    return match_pattern(pattern, string, true);
}

}  // namespace dos
