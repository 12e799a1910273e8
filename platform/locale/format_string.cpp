// The locale's exec-style formatter and its group separator.
#include "platform/locale/format_string.h"

#include <mutex>

namespace locale {

namespace {

// Expands exec-style templates through a hook that gets one character at a time, and keeps the
// group separator text. The hook form of FormatString walks the template once: it parses flags,
// width and limit into a Conversion, takes an argument word and lets put_field lay out sign,
// padding and body. The string form runs the same walk with a hook that appends to a string. The
// formatter shares no state between calls; only the two separator functions take the mutex.
std::mutex separator_mutex;
std::string separator_text = ",";

struct Conversion {
    bool left = false;       // '-': pad on the right
    bool zero_pad = false;   // '0': pad numbers with zeros (not with '-')
    std::size_t width = 0;   // minimum characters
    std::size_t limit = kMaxFieldWidth;  // maximum characters of a %s text
};

// Reads decimal digits at templ[i], capped at kMaxFieldWidth.
std::size_t read_number(std::string_view templ, std::size_t& i)
{
    std::size_t n = 0;
    while (i < templ.size() && templ[i] >= '0' && templ[i] <= '9') {
        // Capping at each digit, not once at the end, keeps n * 10 from overflowing on a long run:
        // "99999" goes 9, 99, 999, 1024, 1024, and all its digits are still consumed.
        n = std::min(n * 10 + static_cast<std::size_t>(templ[i] - '0'), kMaxFieldWidth);
        ++i;
    }
    return n;
}

void put_padding(const PutCharHook& put, char c, std::size_t n)
{
    for (; n > 0; --n)
        put(c);
}

// Puts sign and digits into the field; zeros go between the sign and the digits.
void put_field(const PutCharHook& put, const Conversion& conv, std::string_view sign, std::string_view body,
               bool numeric)
{
    const std::size_t length = sign.size() + body.size();
    // The sizes are unsigned, so without the comparison a body longer than the width would wrap to
    // a huge padding.
    const std::size_t pad = conv.width > length ? conv.width - length : 0;
    if (conv.left) {
        for (char c : sign)
            put(c);
        for (char c : body)
            put(c);
        put_padding(put, ' ', pad);
        return;
    }
    // For -42 in width 5 the zero form gives "-0042" and the blank form two blanks and "-42", so
    // the sign goes before zeros but after blanks.
    if (numeric && conv.zero_pad) {
        for (char c : sign)
            put(c);
        put_padding(put, '0', pad);
    } else {
        put_padding(put, ' ', pad);
        for (char c : sign)
            put(c);
    }
    for (char c : body)
        put(c);
}

std::string digits_of(exec::ULONG n, exec::ULONG base, bool upper)
{
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buffer[16];
    std::size_t at = sizeof buffer;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        buffer[--at] = symbols[n % base];
        n /= base;
    } while (n != 0);
    return std::string(buffer + at, sizeof buffer - at);
}

}  // namespace

std::size_t FormatString(std::string_view templ, std::span<const exec::IPTR> args, const PutCharHook& put)
{
    std::size_t next_arg = 0;
    // A missing argument still advances next_arg, so the returned count is what the template asked
    // for and may exceed args.size().
    auto take_word = [&]() -> exec::IPTR { return next_arg < args.size() ? args[next_arg++] : (++next_arg, 0); };

    for (std::size_t i = 0; i < templ.size();) {
        if (templ[i] != '%') {
            put(templ[i++]);
            continue;
        }
        const std::size_t start = i++;
        Conversion conv;
        // A leading 0 is taken here as a flag, so "%04lx" sets zero_pad first and then reads width
        // 4.
        for (; i < templ.size() && (templ[i] == '-' || templ[i] == '0'); ++i)
            (templ[i] == '-' ? conv.left : conv.zero_pad) = true;
        conv.width = read_number(templ, i);
        if (i < templ.size() && templ[i] == '.') {
            ++i;
            // A '.' without digits gives limit 0: "%.s" prints no text but still takes its
            // argument.
            conv.limit = read_number(templ, i);
        }
        if (i < templ.size() && templ[i] == 'l')
            ++i;
        if (i >= templ.size()) {
            for (std::size_t k = start; k < templ.size(); ++k)
                put(templ[k]);
            break;
        }
        const char type = templ[i++];
        switch (type) {
        case '%':
            put('%');
            break;
        case 'd': {
            const auto value = static_cast<exec::LONG>(static_cast<exec::ULONG>(take_word()));
            // Negating as unsigned also works for -2147483648, whose magnitude does not fit in a
            // LONG.
            const auto magnitude = value < 0 ? 0u - static_cast<exec::ULONG>(value) : static_cast<exec::ULONG>(value);
            put_field(put, conv, value < 0 ? "-" : "", digits_of(magnitude, 10, false), true);
            break;
        }
        case 'u':
            put_field(put, conv, "", digits_of(static_cast<exec::ULONG>(take_word()), 10, false), true);
            break;
        case 'x':
        case 'X':
            put_field(put, conv, "", digits_of(static_cast<exec::ULONG>(take_word()), 16, type == 'X'), true);
            break;
        case 'c': {
            const char c = static_cast<char>(take_word() & 0xFF);
            put_field(put, conv, "", std::string_view(&c, 1), false);
            break;
        }
        case 's': {
            const char* text = reinterpret_cast<const char*>(take_word());
            std::size_t length = 0;
            // The limit is tested before the byte is read, so a text without a terminator is fine
            // when it holds at least limit bytes.
            if (text)
                while (length < conv.limit && text[length] != '\0')
                    ++length;
            put_field(put, conv, "", std::string_view(text ? text : "", length), false);
            break;
        }
        default:  // not a conversion: shown as it stands
            for (std::size_t k = start; k < i; ++k)
                put(templ[k]);
            break;
        }
    }
    // Sent even for an empty template; the string form relies on it when it drops the last
    // character.
    put('\0');
    return next_arg;
}

std::string FormatString(std::string_view templ, std::span<const exec::IPTR> args)
{
    std::string out;
    FormatString(templ, args, [&out](char c) { out.push_back(c); });
    out.pop_back();  // the terminator
    return out;
}

std::string group_separator()
{
    std::lock_guard lock(separator_mutex);
    return separator_text;
}

void set_group_separator(std::string_view text)
{
    std::lock_guard lock(separator_mutex);
    separator_text = text;
}

}  // namespace locale
