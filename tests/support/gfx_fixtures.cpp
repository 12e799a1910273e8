// The tiny font is built as PSF bytes and read by the font reader itself.
#include "tests/support/gfx_fixtures.h"

#include <mutex>

#include "platform/diskfont/diskfont.h"

namespace gfx_fixtures {

graphics::TextFont* tiny_font()
{
    // Built and registered on the first call; later calls return the same font.
    static graphics::TextFont* font = [] {
        // A 4-byte header, then 256 glyphs of 4 one-byte rows: 1028 bytes in all. 'A' is 65, so
        // its rows start at 4 + 65 * 4 = 264.
        std::vector<exec::UBYTE> psf(4 + 256 * 4, 0);
        psf[0] = 0x36;
        psf[1] = 0x04;
        psf[3] = 4;  // rows per glyph
        // The highest bit is the leftmost pixel: 0x60 is 01100000, drawn as ".XX.".
        const exec::UBYTE a[4] = {0x60, 0x90, 0xF0, 0x90};
        for (int row = 0; row < 4; ++row) {
            psf[4 + 'A' * 4 + row] = a[row];
            psf[4 + 'I' * 4 + row] = 0x40;
        }
        auto loaded = diskfont::read_psf_font(psf);
        loaded->name = "tiny.font";
        return graphics::add_font(std::move(loaded));
    }();
    return font;
}

std::vector<std::string> pens(const graphics::BitMap* bitmap, int x, int y, int width, int height)
{
    static const char kDigits[] = ".123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> rows;
    for (int row = 0; row < height; ++row) {
        std::string line;
        for (int col = 0; col < width; ++col) {
            const graphics::Pixel p = graphics::read_raw_pixel(bitmap, x + col, y + row);
            // Direct colours are sorted out first, since only pens may index the 36 characters; a
            // pen above 35 shows as '?'.
            line += graphics::is_direct(p) ? '#' : (p < 36 ? kDigits[p] : '?');
        }
        rows.push_back(line);
    }
    return rows;
}

}  // namespace gfx_fixtures
