// diskfont.library: fonts by name and size, mapped to bitmap font files on
// the host. PSF console fonts are read here, PCF and BDF
// through FreeType; "topaz.font" 8 is an 8x8 font
// with baseline 6 and is the reference of the design units.
//   OpenDiskFont: the font of the nearest mapping, loaded once; null when no
//   mapping's file can be read.
//   A user extends the table with lines "name size path" in the file named by
//   BRISOLK_FONT_MAP, or else $XDG_CONFIG_HOME/brisolk/fonts.map.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/text.h"

namespace diskfont {

graphics::TextFont* OpenDiskFont(const graphics::TextAttr* textAttr);

// Adds a mapping before all others, so that tests and settings can pin fonts.
void add_font_mapping(std::string_view name, exec::UWORD size, std::string_view path);
// Forgets the mappings added and the user's table (the built-in table stays).
void reset_font_mappings();

// The file behind a name and size, as the table gives it; empty when none.
std::string resolve_font_file(std::string_view name, exec::UWORD size);

// The names and sizes the table offers, each once, for the font requester.
struct FontChoice {
    std::string name;
    exec::UWORD size;
};
std::vector<FontChoice> available_fonts();

// Readers of our own. null when the bytes are no font of that kind.
std::unique_ptr<graphics::TextFont> read_psf_font(std::span<const exec::UBYTE> bytes);
std::unique_ptr<graphics::TextFont> read_freetype_font(std::span<const exec::UBYTE> bytes);  // PCF, BDF
std::unique_ptr<graphics::TextFont> load_font_file(const std::string& path);

}  // namespace diskfont
