// The packer choice panel's knowledge of packers and method entries.
#include "settings/packer_choice.h"

#include <algorithm>
#include <cstring>

#include "core/message_catalog.h"
#include "platform/locale/format_string.h"

namespace settings {

namespace {

// Asks the XPK layer about its packers and turns the answers into strings, and checks, writes and
// wraps the texts that go with them. Both query functions go through xpk_query, so one call to
// set_xpk_query redirects them together. The entry functions and wrap_description work on their
// arguments alone, the latter with the caller's measure. Only g_query is kept between calls.
constexpr LONG kMessageMode = 367;
constexpr LONG kMessageSpeeds = 368;
constexpr LONG kMessageRatio = 369;

XpkQueryFunction g_query = nullptr;

// Plain ASCII ranges, so the answer does not depend on the C locale, and a negative char is simply
// refused.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A fixed-size text of the XPK answers, up to its first NUL.
template <std::size_t N>
std::string text_of(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a NUL is not read past its
    // end.
    return std::string(field, strnlen(field, N));
}

exec::IPTR arg(const char* text) { return locale::text_arg(text); }
exec::IPTR arg(LONG n) { return locale::number_arg(n); }

}  // namespace

void set_xpk_query(XpkQueryFunction query) { g_query = query; }

LONG xpk_query(const exec::TagItem* tags) { return g_query ? g_query(tags) : xpk::XpkQuery(tags); }

LONG query_packers(bool ciphers, std::vector<std::string>& names)
{
    // Cleared before the query, so after an error the caller holds an empty list and not the names
    // of an earlier call.
    names.clear();
    xpk::XpkPackerList list;
    const exec::TagItem packers[] = {{xpk::XPK_PackersQuery, reinterpret_cast<exec::IPTR>(&list)},
                                     {exec::TAG_DONE, 0}};
    if (const LONG error = xpk_query(packers); error != 0)
        return error;
    // The reported count is capped at the array's size, so a larger number cannot index past
    // xpl_Packer.
    const std::size_t count = std::min<std::size_t>(list.xpl_NumPackers, xpk::MAXPACKERS);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = text_of(list.xpl_Packer[i]);
        xpk::XpkPackerInfo info;
        const exec::TagItem packer[] = {{xpk::XPK_PackerQuery, reinterpret_cast<exec::IPTR>(&info)},
                                        {xpk::XPK_PackMethod, reinterpret_cast<exec::IPTR>(name.c_str())},
                                        {exec::TAG_DONE, 0}};
        // A packer that cannot tell what it is cannot be offered for either.
        if (xpk_query(packer) != 0)
            continue;
        // The flag must equal the wish: a packer with the encryption flag is listed only for
        // ciphers true, one without it only for false.
        if (((info.xpi_Flags & xpk::XPKIF_ENCRYPTION) != 0) == ciphers)
            names.push_back(name);
    }
    return 0;
}

std::optional<PackerEntry> parse_packer_entry(std::string_view entry)
{
    // The size is tested first, as begin() + 4 would otherwise run past a shorter entry.
    if (entry.size() < 4 || !std::all_of(entry.begin(), entry.begin() + 4, is_alnum))
        return std::nullopt;
    PackerEntry parsed;
    parsed.name = std::string(entry.substr(0, 4));
    if (entry.size() == 4)
        return parsed;
    // At least five characters are left here, so substr(5) cannot throw; "NUKE." gives empty
    // digits and is refused below.
    const std::string_view digits = entry.substr(5);
    if (entry[4] != '.' || digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    LONG efficiency = 0;
    // Three digits at most, so the sum stays within 999: "075" goes 0, 7, 75.
    for (const char c : digits)
        efficiency = efficiency * 10 + (c - '0');
    // Too high a number is refused, not lowered: "NUKE.101" is no entry, while format_packer_entry
    // would clamp 101 to 100.
    if (efficiency > kEfficiencyMax)
        return std::nullopt;
    parsed.efficiency = efficiency;
    return parsed;
}

std::string format_packer_entry(std::string_view name, LONG efficiency)
{
    // An efficiency of -1, which a parsed entry without a number carries, is written as 0.
    return std::string(name) + "." + std::to_string(std::clamp<LONG>(efficiency, 0, kEfficiencyMax));
}

std::array<std::string, kDescriptionLines> wrap_description(std::string_view text, LONG width,
                                                            const std::function<LONG(std::string_view)>& measure)
{
    std::array<std::string, kDescriptionLines> lines;
    std::size_t at = 0;
    for (std::string& line : lines) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at >= text.size())
            break;
        const std::string_view rest = text.substr(at);
        if (measure(rest) <= width) {
            line = std::string(rest);
            at = text.size();
            break;
        }
        // The last blank whose text before it fits.
        std::size_t cut = std::string_view::npos;
        // Stops at the first prefix that is too wide, so measure must not shrink as the text
        // grows. With one unit per character and width 10, "packer for text" has blanks at 6 and
        // 10; both prefixes fit, cut ends at 10 and the line is "packer for".
        for (std::size_t blank = rest.find(' '); blank != std::string_view::npos; blank = rest.find(' ', blank + 1)) {
            if (measure(rest.substr(0, blank)) > width)
                break;
            cut = blank;
        }
        if (cut == std::string_view::npos) {
            // A word wider than the line: this line and the rest stay blank.
            break;
        }
        std::string_view taken = rest.substr(0, cut);
        while (!taken.empty() && taken.back() == ' ')
            taken.remove_suffix(1);
        line = std::string(taken);
        // Leaves at on the blank itself, which the skip at the top of the next round passes over.
        // Text still left after the last line is dropped.
        at += cut;
    }
    return lines;
}

LONG query_packer_info(const std::string& name, LONG efficiency, PackerInfo& info)
{
    xpk::XpkPackerInfo packer;
    xpk::XpkMode mode;
    const auto method = reinterpret_cast<exec::IPTR>(name.c_str());
    const auto level = static_cast<exec::IPTR>(std::clamp<LONG>(efficiency, 0, kEfficiencyMax));
    const exec::TagItem both[] = {{xpk::XPK_PackerQuery, reinterpret_cast<exec::IPTR>(&packer)},
                                  {xpk::XPK_ModeQuery, reinterpret_cast<exec::IPTR>(&mode)},
                                  {xpk::XPK_PackMethod, method},
                                  {xpk::XPK_PackMode, level},
                                  {exec::TAG_DONE, 0}};
    if (const LONG error = xpk_query(both); error != 0)
        return error;
    const exec::TagItem modeOnly[] = {{xpk::XPK_ModeQuery, reinterpret_cast<exec::IPTR>(&mode)},
                                      {xpk::XPK_PackMethod, method},
                                      {xpk::XPK_PackMode, level},
                                      {exec::TAG_DONE, 0}};
    if (const LONG error = xpk_query(modeOnly); error != 0)
        return error;
    // Nothing in info is written until both queries have succeeded, so an error leaves the
    // caller's texts as they were.
    info.longName = text_of(packer.xpi_LongName);
    info.description = text_of(packer.xpi_Description);
    info.modes = (packer.xpi_Flags & xpk::XPKIF_MODES) != 0;
    // Held in a named string because modeArgs takes only its characters' address, which must still
    // be good when FormatString runs.
    const std::string description = text_of(mode.xm_Description);
    const exec::IPTR modeArgs[] = {arg(description.c_str()), arg(static_cast<LONG>(level))};
    info.mode = locale::FormatString(core::GetString(kMessageMode), modeArgs);
    const exec::IPTR speedArgs[] = {arg(static_cast<LONG>(mode.xm_PackSpeed)),
                                    arg(static_cast<LONG>(mode.xm_UnpackSpeed))};
    info.speeds = locale::FormatString(core::GetString(kMessageSpeeds), speedArgs);
    // The ratio is in tenths of a percent: 453 is split into 45 and 3 for the two sides of the
    // decimal point.
    const exec::IPTR ratioArgs[] = {arg(static_cast<LONG>(mode.xm_Ratio / 10)), arg(static_cast<LONG>(mode.xm_Ratio % 10))};
    info.ratio = locale::FormatString(core::GetString(kMessageRatio), ratioArgs);
    return 0;
}

}  // namespace settings
