// BarcodeReader: finds barcodes and QR codes in a picture — a camera frame, or an
// image file a person picked when there is no camera.
//
// Owned by the host. Main thread only.
#pragma once

#include "platform/Camera.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norva {

struct BarcodeSymbol {
  std::string type;  // the symbology, e.g. "QR-Code", "EAN-13"
  std::string data;  // the decoded text, as the reader delivers it
};

struct BarcodeScan {
  std::vector<BarcodeSymbol> symbols;  // in the order the reader delivers them
  // Why the picture could not be read (not an image, too large, damaged); none
  // when it was read, whether or not it held a code.
  std::optional<std::string> error;
};

class BarcodeReader {
 public:
  virtual ~BarcodeReader() = default;
  virtual std::vector<BarcodeSymbol> scan(const CameraFrame& frame) = 0;
  virtual BarcodeScan scanFile(const std::filesystem::path& image) = 0;
};

}  // namespace norva
