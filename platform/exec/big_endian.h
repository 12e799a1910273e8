// Bounds-checked big-endian cursors over byte spans. Every record encoder and
// decoder reads and writes its fields through them. A field that does not fit
// touches nothing and sets the sticky `overran` flag; every later field of the
// same cursor is then skipped, so a record is checked once, at its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace exec {

struct BeWriter {
    std::span<std::uint8_t> data;
    std::size_t pos = 0;   // offset of the next field
    bool overran = false;  // sticky: a field did not fit

    explicit BeWriter(std::span<std::uint8_t> out) : data(out) {}

    bool ok() const { return !overran; }
    std::size_t remaining() const { return overran ? 0 : data.size() - pos; }

    // The room for n bytes at the cursor, advanced past; null once overrun.
    std::uint8_t* take(std::size_t n)
    {
        if (overran || n > data.size() - pos) {
            overran = true;
            return nullptr;
        }
        std::uint8_t* at = data.data() + pos;
        pos += n;
        return at;
    }

    // To a field's offset inside the span; past its end overruns.
    void seek(std::size_t offset)
    {
        if (overran || offset > data.size())
            overran = true;
        else
            pos = offset;
    }

    void put_u8(std::uint8_t v)
    {
        if (std::uint8_t* at = take(1))
            at[0] = v;
    }
    void put_u16(std::uint16_t v)
    {
        if (std::uint8_t* at = take(2)) {
            at[0] = static_cast<std::uint8_t>(v >> 8);
            at[1] = static_cast<std::uint8_t>(v);
        }
    }
    void put_u32(std::uint32_t v)
    {
        if (std::uint8_t* at = take(4)) {
            at[0] = static_cast<std::uint8_t>(v >> 24);
            at[1] = static_cast<std::uint8_t>(v >> 16);
            at[2] = static_cast<std::uint8_t>(v >> 8);
            at[3] = static_cast<std::uint8_t>(v);
        }
    }
    void put_i16(std::int16_t v) { put_u16(static_cast<std::uint16_t>(v)); }
    void put_i32(std::int32_t v) { put_u32(static_cast<std::uint32_t>(v)); }

    void put_bytes(std::span<const std::uint8_t> bytes)
    {
        if (std::uint8_t* at = take(bytes.size()))
            std::copy(bytes.begin(), bytes.end(), at);
    }
    void put_zeros(std::size_t n)
    {
        if (std::uint8_t* at = take(n))
            std::fill_n(at, n, std::uint8_t{0});
    }

    // A text field of width bytes: the text cut to the width and padded with
    // NULs; a text that fills the field has no terminator.
    void put_padded(std::string_view text, std::size_t width)
    {
        if (std::uint8_t* at = take(width)) {
            const std::size_t n = std::min(text.size(), width);
            std::memcpy(at, text.data(), n);
            std::fill(at + n, at + width, std::uint8_t{0});
        }
    }
    // A text field of width bytes that is always terminated: at most
    // width - 1 characters, then NULs.
    void put_terminated(std::string_view text, std::size_t width)
    {
        if (width == 0) {
            overran = true;
            return;
        }
        put_padded(text.substr(0, std::min(text.size(), width - 1)), width);
    }
};

struct BeReader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;   // offset of the next field
    bool overran = false;  // sticky: a field lay past the end; it read as 0

    explicit BeReader(std::span<const std::uint8_t> in) : data(in) {}

    bool ok() const { return !overran; }
    std::size_t remaining() const { return overran ? 0 : data.size() - pos; }

    // The n bytes at the cursor, advanced past; null once overrun.
    const std::uint8_t* take(std::size_t n)
    {
        if (overran || n > data.size() - pos) {
            overran = true;
            return nullptr;
        }
        const std::uint8_t* at = data.data() + pos;
        pos += n;
        return at;
    }

    void seek(std::size_t offset)
    {
        if (overran || offset > data.size())
            overran = true;
        else
            pos = offset;
    }
    void skip(std::size_t n) { take(n); }

    std::uint8_t get_u8()
    {
        const std::uint8_t* at = take(1);
        return at ? at[0] : 0;
    }
    std::uint16_t get_u16()
    {
        const std::uint8_t* at = take(2);
        return at ? static_cast<std::uint16_t>(at[0] << 8 | at[1]) : 0;
    }
    std::uint32_t get_u32()
    {
        const std::uint8_t* at = take(4);
        if (!at)
            return 0;
        return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
    }
    std::int16_t get_i16() { return static_cast<std::int16_t>(get_u16()); }
    std::int32_t get_i32() { return static_cast<std::int32_t>(get_u32()); }

    // Fills out; zeros when the bytes are not there.
    void get_bytes(std::span<std::uint8_t> out)
    {
        if (const std::uint8_t* at = take(out.size()))
            std::copy(at, at + out.size(), out.begin());
        else
            std::fill(out.begin(), out.end(), std::uint8_t{0});
    }

    // A text field of width bytes: its characters up to the first NUL, or all
    // width of them when it has none.
    std::string get_fixed_string(std::size_t width)
    {
        const std::uint8_t* at = take(width);
        if (!at)
            return {};
        const auto* text = reinterpret_cast<const char*>(at);
        return std::string(text, std::find(text, text + width, '\0'));
    }
};

}  // namespace exec
