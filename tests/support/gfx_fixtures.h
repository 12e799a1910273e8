// Small fixtures for drawing tests: a tiny font of our own whose glyphs are
// known bit for bit, and pixel art of a bitmap's pens.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/graphics/text.h"

namespace gfx_fixtures {

// "tiny.font" 4: 8-pixel cells, 4 rows, baseline 2. Glyph 'A' is
//   .XX.
//   X..X
//   XXXX
//   X..X
// and glyph 'I' is a single column X at x = 1. All other glyphs are empty.
graphics::TextFont* tiny_font();

// Rows of the box as text: '.' for pen 0, '1'..'9' and 'a'..'z' for pens 1
// to 35, '#' for a direct colour.
std::vector<std::string> pens(const graphics::BitMap* bitmap, int x, int y, int width, int height);

}  // namespace gfx_fixtures
