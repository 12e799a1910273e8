// Day and month names from the C library's locale data.
#include "platform/locale/backends/host/host_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace locale::host {

namespace {

// Opens a named locale as a separate handle, leaving the process-wide locale alone, and copies its
// texts out as UTF-8. The handle's code set decides how each text is converted.
std::string utf8_from_latin1(const char* text)
{
    std::string out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p));
        } else {
            // Values 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (*p >> 6)));
            out.push_back(static_cast<char>(0x80 | (*p & 0x3F)));
        }
    }
    return out;
}

// Frees the handle on each way out, exceptions included. A copy would free it twice.
struct LocaleHandle {
    locale_t handle;
    ~LocaleHandle() { freelocale(handle); }
};

}  // namespace

bool read_host_locale(const std::string& name, HostLocaleTexts& out)
{
    // The time category supplies the names, numeric the separator and ctype the code set. Failure
    // returns before out is touched.
    const locale_t opened = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK | LC_CTYPE_MASK, name.c_str(), locale_t{});
    if (opened == locale_t{})
        return false;
    const LocaleHandle held{opened};
    const char* codeset = nl_langinfo_l(CODESET, held.handle);
    const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    const bool latin1 = codeset && std::strcmp(codeset, "ISO-8859-1") == 0;
    auto convert = [&](nl_item item) -> std::string {
        const char* text = nl_langinfo_l(item, held.handle);
        if (!text)
            return {};
        if (utf8)
            return text;
        if (latin1)
            return utf8_from_latin1(text);
        // One high byte drops the whole text rather than leaving part of it.
        for (const char* p = text; *p; ++p)  // another code set: ASCII only
            if (static_cast<unsigned char>(*p) >= 0x80)
                return {};
        return text;
    };
    // DAY_1 is Sunday, so slot 1 is Sunday and slot 8 its short form.
    for (int i = 0; i < 7; ++i) {
        out.strings[1 + i] = convert(static_cast<nl_item>(DAY_1 + i));
        out.strings[8 + i] = convert(static_cast<nl_item>(ABDAY_1 + i));
    }
    for (int i = 0; i < 12; ++i) {
        out.strings[15 + i] = convert(static_cast<nl_item>(MON_1 + i));
        out.strings[27 + i] = convert(static_cast<nl_item>(ABMON_1 + i));
    }
    out.strings[41] = convert(AM_STR);
    out.strings[42] = convert(PM_STR);
    out.group_separator = convert(THOUSEP);
    return true;
}

}  // namespace locale::host
