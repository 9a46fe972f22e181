/*
 * Decodes a PNG with libpng's simplified API into 8-bit ARGB, premultiplies the colour bytes, and
 * reads four bytes at an offset built from the rounded point and the scale. A decode failure or an
 * offset outside the buffer returns none.
 */
#include "shell/ImageColor.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace norva::shell {

std::optional<Rgb> getPixelColorAtLocation(const std::filesystem::path& image, double x, double y, double scale) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, image.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_ARGB;
  // Sides of zero or over 16384 pixels are rejected before any buffer is allocated.
  if (img.width == 0 || img.height == 0 || img.width > 16384 || img.height > 16384) {
    png_image_free(&img);
    return std::nullopt;
  }
  std::vector<png_byte> argb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, argb.data(), 0, nullptr)) return std::nullopt;
  // Premultiply, as the bitmap the platform draws into does.
  for (size_t i = 0; i + 3 < argb.size(); i += 4)
    for (int c = 1; c <= 3; ++c) argb[i + c] = static_cast<png_byte>((argb[i + c] * argb[i] + 127) / 255);

  long px = std::lround(x), py = std::lround(y);
  double s = scale > 0 ? scale : 1;
  // For example, width 100, x=2, y=1 and scale 2 give 2·4·102 = 816. The value is checked as a
  // double before it becomes an index.
  double offset = s * 4 * (static_cast<double>(img.width) * py + px);
  if (px < 0 || py < 0 || offset < 0 || offset + 4 > static_cast<double>(argb.size())) return std::nullopt;
  size_t at = static_cast<size_t>(offset);
  return Rgb{argb[at + 1], argb[at + 2], argb[at + 3], argb[at] / 255.0};
}

}  // namespace norva::shell
