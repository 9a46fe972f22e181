// ZbarDecoder: the BarcodeReader of the Linux hosts — zbar with its default
// symbologies and settings, on camera frames and on image files. Files are read
// with gdk-pixbuf (PNG, JPEG, GIF, BMP, ... whatever loaders are installed) after
// their size and their pixel count are checked against limits, so a huge or
// hostile file is refused before it is decoded.
//
// Owned by the host. Main thread only.
#pragma once

#include "platform/BarcodeReader.h"

#include <cstdint>
#include <memory>

namespace norva {

class ZbarDecoder final : public BarcodeReader {
 public:
  struct Limits {
    std::uintmax_t maxFileBytes = 20u * 1024 * 1024;
    std::uint64_t maxPixels = 40'000'000;  // a 40-megapixel photo, decoded
  };

  ZbarDecoder();
  explicit ZbarDecoder(Limits limits);
  ~ZbarDecoder() override;

  std::vector<BarcodeSymbol> scan(const CameraFrame& frame) override;
  BarcodeScan scanFile(const std::filesystem::path& image) override;

  // The picture as 8-bit grey (transparent parts over white); the reason otherwise.
  struct Loaded {
    std::optional<CameraFrame> frame;
    std::string error;
  };
  Loaded load(const std::filesystem::path& image) const;

 private:
  struct Scanner;
  Limits limits_;
  std::unique_ptr<Scanner> scanner_;
};

}  // namespace norva
