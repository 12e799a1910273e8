/*
 * Rewrites text one character at a time into a new string, so the caller's text stays unchanged
 * and an empty value becomes a bare pair of quotes.
 */
#include "selection/filter_quoting.h"

namespace selection {

std::string quote_filter_value(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '*': out += "**"; break;
        case '"': out += "*\""; break;
        case '\n': out += "*N"; break;
        case '\x1b': out += "*E"; break;
        default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    return out;
}

std::string literal_pattern(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        // This case adds only the quote; the character itself follows below, so a#b becomes a'#b.
        case '#': case '?': case '%': case '(': case ')': case '|': case '~': case '[': case ']': case '\'':
            out.push_back('\'');
            break;
        default:
            break;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace selection
