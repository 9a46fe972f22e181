// ImageCodec: JPEG (libjpeg-turbo) and PNG (libpng) to and from Image.
//
// Decoding treats its input as hostile. The format is told by the leading bytes,
// never by a name or a server's word; anything but JPEG or PNG is "not an image".
// The size a picture claims is checked against ImageLimits before any pixel
// memory is allocated, so a few hundred bytes that claim 60000 x 60000 pixels
// (a decompression bomb) cost nothing; progressive JPEGs with an absurd number
// of scans are refused; a JPEG the library has to guess about (corrupt or cut
// short) is refused rather than shown half grey.
//
// Stateless; any thread may call it.
#pragma once

#include "pms/image/Image.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

struct ImageLimits {
  // The most bytes an encoded image may have, downloaded or read from disk.
  std::size_t maxEncodedBytes = 20u * 1024 * 1024;
  // The most pixels a decoded image may have (24 megapixels: 96 MB as RGBA).
  std::size_t maxPixels = 24u * 1000 * 1000;
  // The longest side in pixels.
  int maxSide = 16384;
};

struct DecodedImage {
  ImageRef image;     // nullptr when the bytes give no image
  std::string error;  // why not, in a few words, for the log
};

class ImageCodec {
 public:
  [[nodiscard]] static DecodedImage decode(std::string_view bytes, const ImageLimits& limits = {});

  // Quality 0..100. Transparent pixels are flattened onto black, as a JPEG has no
  // alpha. None when the image is empty or the encoder fails.
  [[nodiscard]] static std::optional<std::string> encodeJpeg(const Image& image, int quality);
  [[nodiscard]] static std::optional<std::string> encodePng(const Image& image);

  static bool looksLikeJpeg(std::string_view bytes);
  static bool looksLikePng(std::string_view bytes);
};

}  // namespace norva::pms
