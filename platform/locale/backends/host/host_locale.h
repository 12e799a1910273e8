// The host's locale data behind OpenLocale: day and month names and the group
// separator of a Linux locale, in UTF-8.
#pragma once

#include <array>
#include <string>

namespace locale::host {

// The texts the host has for the GetLocaleStr numbers 1..38 (day and month
// names) and 41..42 (am, pm), in UTF-8; a text the host lacks, or one in a
// code set other than UTF-8, Latin-1 or plain ASCII, stays empty. The group
// separator likewise. False when the host does not know the locale.
struct HostLocaleTexts {
    std::array<std::string, 43> strings;
    std::string group_separator;
};
bool read_host_locale(const std::string& name, HostLocaleTexts& out);

}  // namespace locale::host
