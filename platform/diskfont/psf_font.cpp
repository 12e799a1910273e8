// PSF console fonts (versions 1 and 2, plain or gzip'ed): glyphs and the
// Unicode table, from which the Latin-1 code of every glyph is taken.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <zlib.h>

#include "platform/diskfont/diskfont.h"

namespace diskfont {

namespace {

using exec::UBYTE;
using exec::ULONG;

constexpr UBYTE kPsf1Magic0 = 0x36;
constexpr UBYTE kPsf1Magic1 = 0x04;
constexpr UBYTE kPsf1Mode512 = 0x01;
constexpr UBYTE kPsf1ModeHasTab = 0x02;
constexpr UBYTE kPsf1ModeSeq = 0x04;
constexpr ULONG kPsf2Magic = 0x864AB572;  // little-endian bytes 72 b5 4a 86
constexpr ULONG kPsf2HasUnicodeTable = 0x01;
// Counted after unpacking, so a small gzip file cannot grow without bound in memory.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// The caller makes sure that four bytes exist at `at`. Going byte by byte makes the result
// independent of the host's byte order and alignment.
ULONG le32(std::span<const UBYTE> b, std::size_t at)
{
    return ULONG{b[at]} | (ULONG{b[at + 1]} << 8) | (ULONG{b[at + 2]} << 16) | (ULONG{b[at + 3]} << 24);
}

// One form for both PSF versions, filled by read_psf_font and drawn by build_font. `data` is a
// view into the file's bytes, which must outlive it.
struct Glyphs {
    ULONG count = 0;
    ULONG width = 0;
    ULONG height = 0;
    ULONG bytes_per_glyph = 0;
    std::span<const UBYTE> data;
    std::vector<int> latin1 = std::vector<int>(256, -1);  // glyph of each code, -1 none
};

// The first glyph to claim a code keeps it. Code points above 255 are dropped, as the font has 256
// codes.
void assign(Glyphs& g, ULONG codepoint, ULONG glyph)
{
    if (codepoint < 256 && g.latin1[codepoint] < 0)
        g.latin1[codepoint] = static_cast<int>(glyph);
}

// PSF1 table: 16-bit little-endian code points; 0xFFFE starts a sequence
// (skipped), 0xFFFF ends the glyph's entry.
void read_psf1_table(Glyphs& g, std::span<const UBYTE> table)
{
    std::size_t at = 0;
    // Entries carry no glyph number; their order gives it, so a glyph without code points still
    // needs its end mark. A table cut short ends the reading and keeps what was assigned so far.
    for (ULONG glyph = 0; glyph < g.count && at + 1 < table.size(); ++glyph) {
        bool sequence = false;
        while (at + 1 < table.size()) {
            // The bytes 41 00 FF FF give the glyph the code 0x41, then end its entry.
            const ULONG value = ULONG{table[at]} | (ULONG{table[at + 1]} << 8);
            at += 2;
            if (value == 0xFFFF)
                break;
            // Everything after the first sequence mark is skipped up to the end of the entry,
            // since a sequence describes several characters combined, not one code.
            if (value == 0xFFFE)
                sequence = true;
            else if (!sequence)
                assign(g, value, glyph);
        }
    }
}

// PSF2 table: UTF-8; 0xFE starts a sequence, 0xFF ends the glyph's entry.
void read_psf2_table(Glyphs& g, std::span<const UBYTE> table)
{
    std::size_t at = 0;
    for (ULONG glyph = 0; glyph < g.count && at < table.size(); ++glyph) {
        bool sequence = false;
        while (at < table.size()) {
            const UBYTE lead = table[at];
            // Both marks are tested before decoding: they never occur in UTF-8, and the test for
            // 0xF0 and above would take them for a lead byte.
            if (lead == 0xFF) {
                ++at;
                break;
            }
            if (lead == 0xFE) {
                sequence = true;
                ++at;
                continue;
            }
            // The lead byte gives the top bits and the number of bytes to follow, each adding six
            // bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            ULONG codepoint = lead;
            std::size_t extra = 0;
            if (lead >= 0xF0) {
                codepoint = lead & 0x07;
                extra = 3;
            } else if (lead >= 0xE0) {
                codepoint = lead & 0x0F;
                extra = 2;
            } else if (lead >= 0xC0) {
                codepoint = lead & 0x1F;
                extra = 1;
            }
            ++at;
            for (std::size_t i = 0; i < extra && at < table.size(); ++i, ++at)
                codepoint = (codepoint << 6) | (table[at] & 0x3F);
            if (!sequence)
                assign(g, codepoint, glyph);
        }
    }
}

// Expects `latin1` to be filled and `data` to hold `count` whole glyphs. The pixels are copied
// into the font's rows, so the result does not depend on the file's bytes.
std::unique_ptr<graphics::TextFont> build_font(const Glyphs& g)
{
    auto font = std::make_unique<graphics::TextFont>();
    font->tf_YSize = static_cast<exec::UWORD>(g.height);
    font->tf_XSize = static_cast<exec::UWORD>(g.width);
    // Console fonts have no baseline of their own; this gives topaz's 6 for 8 rows.
    font->tf_Baseline = static_cast<exec::UWORD>(g.height - std::max<ULONG>(2, g.height / 4));
    font->tf_Flags = graphics::FPF_DISKFONT | graphics::FPF_DESIGNED;
    font->tf_LoChar = 0;
    font->tf_HiChar = 255;
    font->rows.assign(256 * g.height, 0);
    // Rows are padded to whole bytes: a width of 12 takes 2.
    const ULONG bytes_per_row = (g.width + 7) / 8;
    // Codes without a glyph show the question mark, or glyph 0 if the font maps none to it.
    int fallback = g.latin1['?'];
    if (fallback < 0)
        fallback = 0;
    for (int code = 0; code < 256; ++code) {
        int glyph = g.latin1[code];
        if (glyph < 0)
            glyph = code < 32 ? -1 : fallback;  // control codes draw as blanks
        // Set before the blank codes are passed over, so that they too advance by a full cell.
        font->width[code] = static_cast<UBYTE>(g.width);
        font->advance[code] = static_cast<exec::UWORD>(g.width);
        if (glyph < 0)
            continue;
        // In range because glyph numbers come from loops that stop at `count`, and the fallback 0
        // exists in any font accepted.
        const UBYTE* src = g.data.data() + static_cast<std::size_t>(glyph) * g.bytes_per_glyph;
        for (ULONG row = 0; row < g.height; ++row) {
            std::uint32_t bits = 0;
            // The file has the leftmost pixel in the top bit, the font's rows in bit 0: 0x60
            // becomes 0x06.
            for (ULONG x = 0; x < g.width; ++x)
                if (src[row * bytes_per_row + x / 8] & (0x80 >> (x % 8)))
                    bits |= 1u << x;
            font->rows[static_cast<std::size_t>(code) * g.height + row] = bits;
        }
    }
    return font;
}

// An empty result stands for a file that cannot be opened or gives no bytes.
std::vector<UBYTE> read_whole_file(const std::string& path)
{
    std::vector<UBYTE> bytes;
    gzFile file = gzopen(path.c_str(), "rb");  // reads plain files unchanged
    if (!file)
        return bytes;
    UBYTE buffer[8192];
    for (;;) {
        const int got = gzread(file, buffer, sizeof buffer);
        // Ends at the end of the data, on a read error, or before the block that would pass the
        // limit; what was read until then is returned, and the readers check its size against the
        // header.
        if (got <= 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    gzclose(file);
    return bytes;
}

}  // namespace

std::unique_ptr<graphics::TextFont> read_psf_font(std::span<const UBYTE> bytes)
{
    Glyphs g;
    if (bytes.size() >= 4 && bytes[0] == kPsf1Magic0 && bytes[1] == kPsf1Magic1) {
        const UBYTE mode = bytes[2];
        g.count = (mode & kPsf1Mode512) ? 512 : 256;
        // Version 1 has no width field; glyphs are 8 wide, so a row is one byte and a glyph takes
        // as many bytes as it has rows.
        g.width = 8;
        g.height = bytes[3];
        g.bytes_per_glyph = g.height;
        // With 512 glyphs of 16 rows this is 8192 bytes, so the table begins at byte 8196.
        const std::size_t size = std::size_t{g.count} * g.bytes_per_glyph;
        if (g.height == 0 || g.height > 64 || bytes.size() < 4 + size)
            return nullptr;
        g.data = bytes.subspan(4, size);
        if (mode & (kPsf1ModeHasTab | kPsf1ModeSeq))
            read_psf1_table(g, bytes.subspan(4 + size));
    } else if (bytes.size() >= 32 && le32(bytes, 0) == kPsf2Magic) {
        // The header gives its own length, and the glyphs begin there, not at a fixed 32.
        const ULONG header = le32(bytes, 8);
        const ULONG flags = le32(bytes, 12);
        g.count = le32(bytes, 16);
        g.bytes_per_glyph = le32(bytes, 20);
        g.height = le32(bytes, 24);
        g.width = le32(bytes, 28);
        // The limits on width and height come before the product, so it cannot overflow. The
        // header test keeps the subtraction below from wrapping around.
        if (g.width == 0 || g.width > graphics::kMaxGlyphWidth || g.height == 0 || g.height > 64 ||
            g.count == 0 || g.count > 65536 || g.bytes_per_glyph != ((g.width + 7) / 8) * g.height ||
            header < 32 || header > bytes.size())
            return nullptr;
        const std::size_t size = std::size_t{g.count} * g.bytes_per_glyph;
        if (bytes.size() - header < size)
            return nullptr;
        g.data = bytes.subspan(header, size);
        if (flags & kPsf2HasUnicodeTable)
            read_psf2_table(g, bytes.subspan(header + size));
    } else {
        return nullptr;
    }
    // Also false when a table was read but named no Latin-1 code; the glyph order then serves as
    // well. Of 512 glyphs the first 256 are used.
    bool any = false;
    for (int code = 0; code < 256; ++code)
        any = any || g.latin1[code] >= 0;
    if (!any)  // no table: glyph n is code n
        for (ULONG code = 0; code < std::min<ULONG>(256, g.count); ++code)
            g.latin1[code] = static_cast<int>(code);
    return build_font(g);
}

std::unique_ptr<graphics::TextFont> load_font_file(const std::string& path)
{
    const std::vector<UBYTE> bytes = read_whole_file(path);
    if (bytes.empty())
        return nullptr;
    // PSF is tried first: it is known by its first bytes and needs no lock. The bytes are already
    // unpacked here, so gzip'ed PCF and BDF files work too.
    if (auto font = read_psf_font(bytes))
        return font;
    // The FreeType library object is shared, so its use is serialized by the display lock.
    display::DisplayLock lock(display::display_mutex());
    return read_freetype_font(bytes);
}

}  // namespace diskfont
