// The date parser on any text, with the English names and with a localised
// set: a date it accepts lies between 1 January 1978 and 31 December 2100.
// The first byte picks the locale, the next two the day that is today.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/date_parser.h"
#include "core/message_catalog.h"
#include "platform/dos/date_stamp.h"
#include "platform/locale/locale.h"

namespace {

const locale::Locale& localised()
{
    static const locale::Locale fake = [] {
        locale::Locale l;
        const char* names[] = {
            "deutsch", "Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag",
            "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "Januar", "Februar", "M\xC3\xA4rz", "April", "Mai",
            "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember", "Jan", "Feb",
            "M\xC3\xA4r", "Apr", "", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez", "Ja", "Nein", "", "",
        };
        for (std::size_t i = 0; i < l.strings.size(); ++i)
            l.strings[i] = names[i];
        return l;
    }();
    return fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    core::use_message_locale(data[0] & 1 ? &localised() : nullptr);
    const exec::LONG today = (exec::LONG{data[1]} << 8 | data[2]) % 44925;
    dos::set_today_for_tests(today);
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    dos::DateTime date;
    date.dat_Stamp.ds_Days = -12345;
    date.dat_StrDate = text.data();
    if (core::ParseDateString(&date)) {
        if (date.dat_Stamp.ds_Days < 0 || date.dat_Stamp.ds_Days > 44924)
            std::abort();
    } else if (date.dat_Stamp.ds_Days != -12345) {
        std::abort();
    }
    return 0;
}
