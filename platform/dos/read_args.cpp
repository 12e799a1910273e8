// ReadArgs: the template is read first, then the line in two passes, keywords
// and then the values without one, and only a line that passed every check
// reaches the caller's array.
#include "platform/dos/read_args.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/fold_case.h"

namespace dos {

// Backing storage for the pointers that ReadArgs puts in the caller's array. Later calls on the
// same record append here, so entries must not be removed or moved before FreeArgs: a short
// std::string may keep its characters inside the object itself, and moving it would leave a
// c_str() pointer dangling.
struct ReadArgsValues {
    std::deque<std::string> texts;  // a deque keeps every element where it is
    std::deque<LONG> numbers;
    std::deque<std::vector<IPTR>> arrays;
};

// Defined here because ReadArgsValues is complete only in this file; the header can then let other
// files destroy an RDArgs without knowing the type.
void ReadArgsValuesDeleter::operator()(ReadArgsValues* values) const
{
    std::unique_ptr<ReadArgsValues> owned(values);
}

namespace {

// The names are views into the caller's template text, so an item must not outlive that text.
struct TemplateItem {
    std::vector<std::string_view> names;  // the keyword, then its aliases
    bool required = false;                // /A
    bool keyword_only = false;            // /K
    bool is_switch = false;               // /S
    bool number = false;                  // /N
    bool multiple = false;                // /M
};

// ERROR_BAD_TEMPLATE on false.
bool parse_template(std::string_view text, std::vector<TemplateItem>& items)
{
    // An empty template is good and has no items; without this test the loop would reject it for
    // its empty name.
    if (text.empty())
        return true;
    bool seen_multiple = false;
    for (;;) {
        const std::size_t comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        TemplateItem item;
        const std::size_t slash = entry.find('/');
        std::string_view names = entry.substr(0, slash);
        // Splits the part before the first slash at each '='. For "FROM=SRC/A/M" the names become
        // FROM and SRC, and "/A/M" is left for the modifiers. An empty name, as in "=SRC" or
        // "FROM=", spoils the template.
        for (;;) {
            const std::size_t equals = names.find('=');
            const std::string_view name = names.substr(0, equals);
            if (name.empty())
                return false;
            item.names.push_back(name);
            if (equals == std::string_view::npos)
                break;
            names.remove_prefix(equals + 1);
        }
        std::string_view modifiers = slash == std::string_view::npos ? std::string_view() : entry.substr(slash);
        // Each round takes exactly a slash and one letter, so "/A/N" takes two rounds, while "/A/"
        // and "/AN" fail on the single character left over.
        while (!modifiers.empty()) {
            if (modifiers.size() < 2 || modifiers[0] != '/')
                return false;
            switch (fold_case(modifiers[1])) {
            case 'A':
                item.required = true;
                break;
            case 'K':
                item.keyword_only = true;
                break;
            case 'S':
                item.is_switch = true;
                break;
            case 'N':
                item.number = true;
                break;
            case 'M':
                item.multiple = true;
                break;
            default:
                return false;
            }
            modifiers.remove_prefix(2);
        }
        // A switch carries no values, so modifiers that speak of a value contradict it, and /A
        // would force it to be always on. /S with /K passes.
        if (item.is_switch && (item.required || item.number || item.multiple))
            return false;
        // A second /M is refused because read_line keeps one index for the item that gathers the
        // leftover values.
        if (item.multiple) {
            if (seen_multiple)
                return false;
            seen_multiple = true;
        }
        items.push_back(std::move(item));
        if (comma == std::string_view::npos)
            return true;
        // A trailing comma leaves an empty text here, and the next round rejects it for having no
        // name.
        text.remove_prefix(comma + 1);
    }
}

// A line feed is not listed because current_line ends the line before it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_case(a[i]) != fold_case(b[i]))
            return false;
    }
    return true;
}

// One token of the line. For KEY="a b" the text is KEY=a b, equals is 3 and quoted stays false, so
// the keyword is still looked up.
struct Token {
    std::string text;          // as the value reads, escapes resolved
    bool quoted = false;       // a quoted token is never a keyword
    std::size_t equals = std::string::npos;  // unquoted "KEY=...": where the '=' is
};

// Cuts the line into tokens, front to back. Since next returns false both at the end and on an
// unclosed quote, the caller has to look at error once its loop stops.
class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    // False at the end of the line; error is set when a quote is not closed.
    bool next(Token& token, LONG& error)
    {
        token = Token{};
        while (pos_ < line_.size() && is_blank(line_[pos_]))
            ++pos_;
        if (pos_ >= line_.size())
            return false;
        if (line_[pos_] == '"') {
            token.quoted = true;
            return quoted(token.text, error);
        }
        // Outside quotes a star is an ordinary character, and so is a quote in the middle of a
        // token, unless it directly follows the first '='.
        while (pos_ < line_.size() && !is_blank(line_[pos_])) {
            const char c = line_[pos_++];
            token.text.push_back(c);
            // Only the first '=' separates, so KEY=a=b gives the value a=b.
            if (c == '=' && token.equals == std::string::npos) {
                token.equals = token.text.size() - 1;
                if (pos_ < line_.size() && line_[pos_] == '"')
                    return quoted(token.text, error);
            }
        }
        return true;
    }

private:
    // At the opening quote; appends the value and ends after the closing one.
    bool quoted(std::string& text, LONG& error)
    {
        ++pos_;
        while (pos_ < line_.size()) {
            const char c = line_[pos_++];
            if (c == '"')
                return true;
            // A recognised escape consumes both characters, which keeps *" from closing the value.
            // A star before any other character stays in the text together with that character, so
            // *x reads as *x.
            if (c == '*' && pos_ < line_.size()) {
                const char escaped = line_[pos_];
                if (escaped == '"' || escaped == '*') {
                    text.push_back(escaped);
                    ++pos_;
                    continue;
                }
                if (fold_case(escaped) == 'N' || fold_case(escaped) == 'E') {
                    text.push_back(fold_case(escaped) == 'N' ? '\n' : '\x1b');
                    ++pos_;
                    continue;
                }
            }
            text.push_back(c);
        }
        error = ERROR_UNMATCHED_QUOTES;
        return false;
    }

    std::string_view line_;
    std::size_t pos_ = 0;
};

// A decimal number, optionally signed, that fits a LONG.
bool parse_number(std::string_view text, LONG& number)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Stopping at the first value above 2147483648 keeps the 64-bit accumulator far from
        // overflow, however many digits follow. 2147483648 itself must pass here because
        // -2147483648 fits a LONG; the check after the sign is applied refuses it when positive.
        if (value > std::int64_t{1} << 31)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return false;
    number = static_cast<LONG>(value);
    return true;
}

// What the line supplied for the template item with the same index. Except for a switch, given is
// set only together with a value, which hand_out relies on when it takes the first one.
struct Given {
    bool given = false;
    std::vector<std::string> values;
};

// Every check of the line; 0 or an error number.
LONG read_line(const std::vector<TemplateItem>& items, std::string_view line, std::vector<Given>& given)
{
    // Index of the first item, in template order, that has this name or alias, or -1. A name used
    // by two items therefore always reaches the earlier one.
    auto find_keyword = [&](std::string_view name) -> int {
        for (std::size_t i = 0; i < items.size(); ++i) {
            for (const std::string_view alias : items[i].names) {
                if (same_name(alias, name))
                    return static_cast<int>(i);
            }
        }
        return -1;
    };

    LineReader reader(line);
    std::vector<std::string> loose;  // values given without a keyword
    LONG error = 0;
    Token token;
    while (reader.next(token, error)) {
        // With no '=' in the token, equals is npos and the whole text is looked up. A token that
        // names no item stays whole among the loose values, so an unknown X=1 is the value "X=1".
        const int keyword =
            token.quoted ? -1 : find_keyword(std::string_view(token.text).substr(0, token.equals));
        if (keyword < 0) {
            loose.push_back(std::move(token.text));
            continue;
        }
        const TemplateItem& item = items[static_cast<std::size_t>(keyword)];
        Given& slot = given[static_cast<std::size_t>(keyword)];
        const bool inline_value = token.equals != std::string::npos && token.equals + 1 < token.text.size();
        if (item.is_switch) {
            // Even a bare "=" after a switch name is refused.
            if (token.equals != std::string::npos)
                return ERROR_TOO_MANY_ARGS;  // a switch takes no value
            slot.given = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = token.text.substr(token.equals + 1);
        } else {
            // The following token is the value whatever it looks like: in "FROM TO", with both
            // being keywords, FROM gets the text "TO".
            Token next;
            if (!reader.next(next, error))
                return error ? error : ERROR_KEY_NEEDS_ARG;
            value = std::move(next.text);
        }
        // A repeated keyword replaces its earlier value, so "TO a TO b" leaves b, while an /M item
        // collects them all.
        if (!item.multiple)
            slot.values.clear();
        slot.values.push_back(std::move(value));
        slot.given = true;
    }
    // Ends the call when the loop stopped at an unclosed quote and not at the end of the line.
    if (error)
        return error;

    // The values without a keyword, in template order.
    std::vector<std::size_t> before;  // open items before the /M one, or all of them
    std::vector<std::size_t> after;   // required items after it
    int multiple = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TemplateItem& item = items[i];
        if (item.is_switch || item.keyword_only)
            continue;
        if (item.multiple) {
            multiple = static_cast<int>(i);
            continue;
        }
        // An item already filled by its keyword takes no loose value; the next open item gets it
        // instead. The /M item is handled above this test, so it still gathers loose values after
        // those its keyword gave.
        if (given[i].given)
            continue;
        // An optional item after the /M one enters neither list and can be filled only by its
        // keyword.
        if (multiple < 0)
            before.push_back(i);
        else if (item.required)
            after.push_back(i);
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < before.size() && next < loose.size(); ++i, ++next) {
        given[before[i]].values.push_back(std::move(loose[next]));
        given[before[i]].given = true;
    }
    if (multiple < 0) {
        if (next < loose.size())
            return ERROR_TOO_MANY_ARGS;
    } else {
        std::size_t last = loose.size();
        // Reserves the last loose values for the required items after /M. With FILES/M,TO/A and
        // the line "a b c", tail is 1 and last drops from 3 to 2, so TO gets c and FILES gets a
        // and b. With too few values the earlier required items are served first, and the final
        // check reports the rest.
        const std::size_t tail = std::min(after.size(), last - next);
        last -= tail;
        for (std::size_t i = 0; i < tail; ++i) {
            given[after[i]].values.push_back(std::move(loose[last + i]));
            given[after[i]].given = true;
        }
        Given& gathered = given[static_cast<std::size_t>(multiple)];
        for (; next < last; ++next) {
            gathered.values.push_back(std::move(loose[next]));
            gathered.given = true;
        }
    }

    // Runs after both passes, when keyword and loose values are all in place. Because each /N
    // value is proved to parse here, hand_out can ignore the result of parse_number.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].number) {
            for (const std::string& value : given[i].values) {
                LONG number = 0;
                if (!parse_number(value, number))
                    return ERROR_BAD_NUMBER;
            }
        }
        if (items[i].required && !given[i].given)
            return ERROR_REQUIRED_ARG_MISSING;
    }
    return 0;
}

// Moves the values into the record's store and fills the caller's array.
void hand_out(const std::vector<TemplateItem>& items, std::vector<Given>& given, ReadArgsValues& store, IPTR* array)
{
    // The pointer is taken from the stored string, after the move; one taken from value would not
    // be valid for the caller.
    auto text = [&](std::string& value) {
        store.texts.push_back(std::move(value));
        return reinterpret_cast<IPTR>(store.texts.back().c_str());
    };
    auto number = [&](const std::string& value) {
        LONG n = 0;
        parse_number(value, n);
        store.numbers.push_back(n);
        return reinterpret_cast<IPTR>(&store.numbers.back());
    };
    // Results gather here first, since every step up to the final loop may allocate and throw.
    std::vector<IPTR> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TemplateItem& item = items[i];
        Given& slot = given[i];
        if (!slot.given)
            continue;
        if (item.is_switch) {
            out[i] = static_cast<IPTR>(std::intptr_t{DOSTRUE});
        } else if (item.multiple) {
            // The pointers to elements come first, then the closing null. Moving the vector into
            // the store keeps its heap block, and data() is read from the stored one.
            std::vector<IPTR> list;
            for (std::string& value : slot.values)
                list.push_back(item.number ? number(value) : text(value));
            list.push_back(0);
            store.arrays.push_back(std::move(list));
            out[i] = reinterpret_cast<IPTR>(store.arrays.back().data());
        } else {
            out[i] = item.number ? number(slot.values.front()) : text(slot.values.front());
        }
    }
    // Written last, so that running out of memory above leaves the array as it was.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (given[i].given)
            array[i] = out[i];
    }
}

// The line from CS_CurChr up to its '\n', the end of the buffer or a NUL.
std::string_view current_line(CSource& source)
{
    // Also covers a source already read to its end: once CS_CurChr reaches CS_Length, every
    // further call sees an empty line.
    if (!source.CS_Buffer || source.CS_Length <= 0 || source.CS_CurChr < 0 ||
        source.CS_CurChr >= source.CS_Length)
        return {};
    std::string_view rest(source.CS_Buffer + source.CS_CurChr,
                          static_cast<std::size_t>(source.CS_Length - source.CS_CurChr));
    // The length 2 is spelled out because a view built from the bare literal would stop at its NUL
    // and search for '\n' alone.
    std::size_t end = rest.find_first_of(std::string_view("\n\0", 2));
    const std::size_t consumed = end == std::string_view::npos ? rest.size() : end + 1;
    if (end == std::string_view::npos)
        end = rest.size();
    // Steps past the terminator too, but never past CS_Length. For "a b\nc" from 0 the line is "a
    // b" and CS_CurChr becomes 4; the next call returns "c" and leaves it at 5.
    source.CS_CurChr += static_cast<LONG>(consumed);
    return rest.substr(0, end);
}

// Does the work of ReadArgs and returns 0 or an error number. A bad template returns before the
// source is touched; any later error leaves the line consumed, so the next call goes on with the
// following one.
LONG read_args(CONST_STRPTR arg_template, IPTR* array, RDArgs& args)
{
    std::vector<TemplateItem> items;
    if (!arg_template || !parse_template(arg_template, items))
        return ERROR_BAD_TEMPLATE;
    const std::string_view line = current_line(args.RDA_Source);
    std::vector<Given> given(items.size());
    if (const LONG error = read_line(items, line, given))
        return error;
    if (!items.empty() && !array)
        return ERROR_BAD_TEMPLATE;  // nowhere to put the values
    // Created once per record and kept by later calls, so values handed out earlier remain valid.
    // The release and reset pass the store from the default deleter to the record's own deleter
    // type.
    if (!args.RDA_DAList)
        args.RDA_DAList.reset(std::make_unique<ReadArgsValues>().release());
    hand_out(items, given, *args.RDA_DAList, array);
    return 0;
}

}  // namespace

// With null args the new record has an empty source, so the template is matched against an empty
// line and fails if it has an /A item.
RDArgs* ReadArgs(CONST_STRPTR arg_template, IPTR* array, RDArgs* args)
{
    // Owns a record made here until success, so each failure path frees it; a record passed in by
    // the caller is left alone.
    std::unique_ptr<RDArgs> own;
    try {
        if (!args) {
            own = std::make_unique<RDArgs>();
            own->made_by_read_args = true;
            args = own.get();
        }
        if (const LONG error = read_args(arg_template, array, *args)) {
            SetIoErr(error);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    own.release();
    return args;
}

// Frees the values in either case, which ends the life of every pointer ReadArgs stored in the
// caller's array. A record from alloc_rdargs survives and can be used again; it still needs
// free_rdargs.
void FreeArgs(RDArgs* args)
{
    if (!args)
        return;
    args->RDA_DAList.reset();
    if (args->made_by_read_args)
        std::unique_ptr<RDArgs> owned(args);
}

// The record keeps made_by_read_args false, so FreeArgs empties it without deleting it.
APTR alloc_rdargs()
{
    try {
        return std::make_unique<RDArgs>().release();
    } catch (const std::bad_alloc&) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
}

// Destroying the record also frees values it still holds. A record ReadArgs made itself goes to
// FreeArgs instead; passing it to both would delete it twice. Null does nothing.
void free_rdargs(APTR args) { std::unique_ptr<RDArgs> owned(static_cast<RDArgs*>(args)); }

}  // namespace dos
