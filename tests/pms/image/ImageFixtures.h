// Pictures for the image tests: made in memory, encoded with the codec under
// test, and the hostile variants built from them (cut short, scribbled over,
// claiming absurd sizes).
#pragma once

#include "pms/image/ImageCodec.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

namespace norva::pms::imagetest {

// A smooth gradient, so JPEG round trips stay close.
inline std::shared_ptr<Image> gradientImage(int width, int height, bool opaque = true) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->opaque = opaque;
  image->rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image->rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = 128;
      p[3] = opaque ? 255 : static_cast<std::uint8_t>((x + y) % 256);
    }
  }
  return image;
}

inline std::string jpegOf(int width, int height, int quality = 90) {
  return ImageCodec::encodeJpeg(*gradientImage(width, height), quality).value();
}

inline std::string pngOf(int width, int height) { return ImageCodec::encodePng(*gradientImage(width, height)).value(); }

inline void putBigEndian16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>((v >> 8) & 0xff);
  s[at + 1] = static_cast<char>(v & 0xff);
}

inline void putBigEndian32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

// A real JPEG whose frame header claims another size; the scan stays small.
inline std::string jpegClaiming(unsigned width, unsigned height) {
  std::string jpeg = jpegOf(16, 16);
  std::size_t sof = jpeg.find("\xFF\xC0");
  putBigEndian16(jpeg, sof + 5, height);
  putBigEndian16(jpeg, sof + 7, width);
  return jpeg;
}

// A real PNG whose header claims another size, with a valid checksum.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string png = pngOf(16, 16);
  putBigEndian32(png, 16, width);
  putBigEndian32(png, 20, height);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  putBigEndian32(png, 29, static_cast<std::uint32_t>(crc));
  return png;
}

}  // namespace norva::pms::imagetest

#include "platform/WorkQueue.h"

namespace norva::pms::imagetest {

// Runs each task as it is dispatched, on the caller's thread.
class InlineQueue final : public WorkQueue {
 public:
  void dispatch(std::function<void()> task) override { task(); }
};

}  // namespace norva::pms::imagetest
