// The locale: strings, Latin-1 character classes and comparison.
#include "platform/locale/locale.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/locale/backends/host/host_locale.h"

namespace locale {

namespace {

// Turns a host locale name into a Locale, and compares and classifies characters by Latin-1 rules.
// OpenLocale picks the name, maps its language code through kLanguages, fills the strings from the
// English table and lays the host's texts over them. StrnCmp decodes both texts with
// read_character and compares the codes under one key function or several in turn, built on the
// byte classes below. The table's order is the GetLocaleStr numbering, so an entry inserted or
// moved shifts the numbers after it.
constexpr const char* kEnglish[kLocaleStringCount] = {
    "english",
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    "Yes", "No", "am", "pm",
};

// Two-letter language codes and the names their catalogs go by (the catalog
// folder's name, in the host's UTF-8).
struct LanguageName {
    std::string_view code;
    const char* name;
};
constexpr LanguageName kLanguages[] = {
    {"cs", "czech"},    {"da", "dansk"},     {"de", "deutsch"},   {"el", "greek"},
    {"en", "english"},  {"es", "español"},   {"fi", "suomi"},     {"fr", "français"},
    {"hu", "magyar"},   {"it", "italiano"},  {"nb", "norsk"},     {"nl", "nederlands"},
    {"no", "norsk"},    {"pl", "polski"},    {"pt", "português"}, {"ru", "russian"},
    {"sv", "svenska"},  {"tr", "turkish"},
};

unsigned char byte_of(ULONG c) { return static_cast<unsigned char>(c & 0xFF); }

bool is_alpha_byte(unsigned char c)
{
    // From 0xC0 on Latin-1 holds letters except × (0xD7) and ÷ (0xF7); ª, µ and º are the letters
    // below that.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool is_punct_byte(unsigned char c)
{
    if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
        return true;
    // The range starts at 0xA1 because 0xA0 is the no-break space, which is neither letter nor
    // punctuation.
    return (c >= 0xA1 && c <= 0xBF && !is_alpha_byte(c)) || c == 0xD7 || c == 0xF7;
}

// ß, ÿ and µ have no capital in Latin-1 and stay.
unsigned char upper_byte(unsigned char c)
{
    // Small and capital letters lie 0x20 apart in both halves: é 0xE9 gives É 0xC9. Without the
    // test for 0xF7, ÷ would turn into ×.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

// The letter a Latin-1 capital is sorted under, accents dropped.
unsigned char base_letter(unsigned char upper)
{
    if (upper < 0xC0)
        return upper;
    if (upper >= 0xE0)  // the small letters without a capital: ÿ (and ÷, no letter)
        return upper == 0xFF ? 'Y' : upper;
    // One entry per code: É 0xC9 is index 9, an E. Æ sorts under A, Þ under T and ß under S; '*'
    // marks ×, which keeps its own code.
    static constexpr char kBase[] = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTS";  // 0xC0..0xDF
    const char base = kBase[upper - 0xC0];
    return base == '*' ? upper : static_cast<unsigned char>(base);
}

// Up to length characters of text, not counting its terminator.
std::u32string prefix(CONST_STRPTR text, LONG length)
{
    // The length must not be negative, since the cast would make it huge and the whole text would
    // be read; StrnCmp returns before that. A null text reads as empty.
    std::u32string out;
    if (text)
        while (out.size() < static_cast<std::size_t>(length)) {
            const ULONG c = read_character(text);
            if (c == 0)
                break;
            out.push_back(c);
        }
    return out;
}

unsigned upper_of(char32_t c) { return c <= 0xFF ? upper_byte(static_cast<unsigned char>(c)) : c; }

template <typename Key>
int compare_by(const std::u32string& a, const std::u32string& b, Key key)
{
    // The first differing key decides. When the keys agree over the shorter text, the shorter one
    // sorts first.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto ka = key(a[i]);
        const auto kb = key(b[i]);
        if (ka != kb)
            return ka < kb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Letters sort after every other Latin-1 character, under their base letter;
// characters beyond Latin-1 after all of them.
unsigned primary_key(char32_t c)
{
    // Latin-1 keys end at 0x1FF, so the offset 0x200 puts every other character behind them.
    if (c > 0xFF)
        return 0x200 + c;
    const unsigned char upper = upper_byte(static_cast<unsigned char>(c));
    // Both e and é become 0x145 and compare equal here, while '_' keeps 0x5F and sorts before any
    // letter.
    return is_alpha_byte(upper) ? 0x100u + base_letter(upper) : unsigned{upper};
}

}  // namespace

std::string language_of_host_locale(std::string_view host_name)
{
    // The "C." test catches names such as "C.UTF-8", which would otherwise be cut to "C" and
    // returned as a language.
    if (host_name.empty() || host_name == "C" || host_name == "POSIX" || host_name.starts_with("C."))
        return "english";
    // Cuts at the first territory, charset or modifier mark; with none of them find_first_of gives
    // npos and the whole name is the code.
    const std::string_view code = host_name.substr(0, host_name.find_first_of("_.@"));
    for (const auto& language : kLanguages)
        if (language.code == code)
            return language.name;
    return std::string(code);
}

Locale* OpenLocale(CONST_STRPTR name)
{
    std::string host_name;
    if (name) {
        host_name = name;
    } else {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            // A variable set to the empty text counts as unset, and the next one is tried.
            if (value && *value) {
                host_name = value;
                break;
            }
        }
    }
    auto locale = std::make_unique<Locale>();
    locale->loc_LocaleName = host_name.empty() ? "C" : host_name;
    locale->loc_LanguageName = language_of_host_locale(host_name);
    locale->loc_PrefLanguages = {locale->loc_LanguageName};
    // Every slot gets its English text before the host is asked, so a host that fails or leaves
    // some texts empty still leaves no gap.
    for (ULONG i = 0; i < kLocaleStringCount; ++i)
        locale->strings[i] = kEnglish[i];
    locale->strings[LANG_CODE] = locale->loc_LanguageName;
    host::HostLocaleTexts texts;
    if (host::read_host_locale(locale->loc_LocaleName, texts)) {
        // Starts at 1 so that the host cannot replace LANG_CODE, which must stay equal to
        // loc_LanguageName.
        for (ULONG i = 1; i < kLocaleStringCount; ++i)
            if (!texts.strings[i].empty())
                locale->strings[i] = std::move(texts.strings[i]);
        if (!texts.group_separator.empty())
            locale->loc_GroupSeparator = std::move(texts.group_separator);
    }
    // The caller owns the locale from here and gives it back through CloseLocale.
    return locale.release();
}

void CloseLocale(Locale* locale) { std::unique_ptr<Locale> owned(locale); }

CONST_STRPTR english_locale_string(ULONG stringNum)
{
    return stringNum < kLocaleStringCount ? kEnglish[stringNum] : "";
}

CONST_STRPTR GetLocaleStr(const Locale* locale, ULONG stringNum)
{
    if (stringNum >= kLocaleStringCount)
        return "";
    // The pointer leads into the locale's own string and dies with the locale; the English one
    // lives as long as the program.
    return locale ? locale->strings[stringNum].c_str() : kEnglish[stringNum];
}

LONG StrnCmp(const Locale*, CONST_STRPTR string1, CONST_STRPTR string2, LONG length, ULONG type)
{
    if (length <= 0)
        return 0;
    const std::u32string a = prefix(string1, length);
    const std::u32string b = prefix(string2, length);
    switch (type) {
    case SC_COLLATE1:
        return compare_by(a, b, primary_key);
    case SC_COLLATE2:
        // Each finer pass only breaks ties of the one before: "cote" and "côte" tie here, then O
        // 0x4F against Ô 0xD4 puts "cote" first.
        if (const int primary = compare_by(a, b, primary_key))
            return primary;
        if (const int accents = compare_by(a, b, upper_of))
            return accents;
        // Lower case before upper case, as dictionaries list them.
        return compare_by(a, b, [](char32_t c) { return c <= 0xFF && upper_of(c) == c && is_alpha_byte(static_cast<unsigned char>(c)) ? 1 : 0; });
    default:
        return compare_by(a, b, upper_of);
    }
}

ULONG read_character(CONST_STRPTR& cursor)
{
    const auto* p = reinterpret_cast<const unsigned char*>(cursor);
    if (*p == 0)
        return 0;
    // The length and the smallest code of each UTF-8 form, so that overlong
    // forms and surrogates read as Latin-1 bytes.
    int length = 0;
    ULONG c = 0, least = 0;
    // 0xC0, 0xC1, stray continuation bytes and bytes above 0xF4 match no branch, keep length 0 and
    // are read as Latin-1.
    if (*p >= 0xC2 && *p <= 0xDF) {
        length = 2, c = *p & 0x1F, least = 0x80;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
        length = 3, c = *p & 0x0F, least = 0x800;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
        length = 4, c = *p & 0x07, least = 0x10000;
    }
    for (int i = 1; i < length; ++i) {
        // The terminator fails this test too, so a sequence cut off by the text's end is never
        // read past its NUL.
        if ((p[i] & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Both spellings of é meet here: the bytes 0xC3 0xA9 give (3 << 6) | 0x29 = 0xE9, and a lone
    // 0xE9 before a plain letter returns itself, moving the cursor by one byte.
    if (length == 0 || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++cursor;
        return *p;
    }
    cursor += length;
    return c;
}

std::size_t character_count(CONST_STRPTR text)
{
    std::size_t n = 0;
    if (text)
        while (read_character(text) != 0)
            ++n;
    return n;
}

ULONG IsAlpha(const Locale*, ULONG character) { return character <= 0xFF && is_alpha_byte(byte_of(character)); }

ULONG IsPunct(const Locale*, ULONG character) { return character <= 0xFF && is_punct_byte(byte_of(character)); }

ULONG ToUpper(const Locale*, ULONG character)
{
    return character <= 0xFF ? upper_byte(byte_of(character)) : character;
}

}  // namespace locale
