// PNG files of RGB pixels, written with zlib: for the headless display's
// dumps and the demo.
//   write_png: false when the file cannot be written.
#pragma once

#include <span>
#include <string>

#include "platform/exec/types.h"

namespace graphics {

bool write_png(const std::string& path, std::span<const exec::ULONG> rgb, exec::LONG width, exec::LONG height);

}  // namespace graphics
