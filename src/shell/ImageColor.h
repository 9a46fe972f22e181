// Samples the colour of one pixel of an image file, the way the menu picks the
// home page's logo colour: the image drawn into a 32-bit premultiplied ARGB
// bitmap of its pixel size, the 4 bytes at scale × 4 × (width × y + x) read as
// (red, green, blue, alpha) = (byte 1, byte 2, byte 3, byte 0) / 255.
#pragma once

#include "shell/BottomMenu.h"

#include <filesystem>
#include <optional>

namespace norva::shell {

// None when the image cannot be decoded or the point lies outside the bitmap.
std::optional<Rgb> getPixelColorAtLocation(const std::filesystem::path& image, double x, double y, double scale = 1);

}  // namespace norva::shell
