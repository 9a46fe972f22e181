// Image: a decoded picture as the push client's screens hold it — 8-bit RGBA,
// straight (not premultiplied) alpha, rows packed without padding. Immutable once
// made and shared through ImageRef, so the memory cache, a thumbnail and the
// full-screen viewer hold one copy, and a disk write may encode it off the main
// thread. Hosts draw it as it is (the GTK host wraps the pixels in a GdkTexture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norva::pms {

struct ImageSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct ImageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

struct Image {
  int width = 0;
  int height = 0;
  bool opaque = true;  // false when some pixel may be (partly) transparent
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  ImageSize size() const { return {static_cast<double>(width), static_cast<double>(height)}; }
  // What the image holds in memory, pixels and bookkeeping together.
  std::size_t memoryCost() const { return sizeof(Image) + rgba.capacity(); }
};

// nullptr stands for "no image" (nil).
using ImageRef = std::shared_ptr<const Image>;

}  // namespace norva::pms
