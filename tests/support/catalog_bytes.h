// Builds the bytes of a small IFF CTLG catalog for tests: FORM/CTLG with an
// FVER, a LANG and one STRS chunk, every chunk padded to an even length and
// every string to a multiple of four.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data)
{
    out.insert(out.end(), id, id + 4);
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
}

inline std::vector<std::uint8_t> text_bytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

inline std::vector<std::uint8_t> catalog_bytes(const std::vector<std::pair<std::uint32_t, std::string>>& strings,
                                               const std::string& version = "$VER: Brisolk.catalog 500.1 (21.12.26)",
                                               const std::string& language = "deutsch")
{
    std::vector<std::uint8_t> strs;
    for (const auto& [id, text] : strings) {
        put_be32(strs, id);
        put_be32(strs, static_cast<std::uint32_t>(text.size()));
        strs.insert(strs.end(), text.begin(), text.end());
        while (strs.size() % 4)
            strs.push_back(0);
    }
    std::vector<std::uint8_t> body = {'C', 'T', 'L', 'G'};
    put_chunk(body, "FVER", text_bytes(version));
    put_chunk(body, "LANG", text_bytes(language));
    put_chunk(body, "STRS", strs);
    std::vector<std::uint8_t> form = {'F', 'O', 'R', 'M'};
    put_be32(form, static_cast<std::uint32_t>(body.size()));
    form.insert(form.end(), body.begin(), body.end());
    return form;
}

}  // namespace test_support
