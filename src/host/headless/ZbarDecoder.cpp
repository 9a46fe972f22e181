#include "host/headless/ZbarDecoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unicode/ustring.h>
#include <zbar.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace norva {
// zbar declares its C interface inside this namespace when read as C++.
using namespace zbar;

namespace {

constexpr unsigned long kGrey = 0x30303859;  // fourcc "Y800": one byte of luminance per pixel

std::uint8_t luminance(unsigned r, unsigned g, unsigned b) { return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b) >> 8); }

bool validUtf8(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::vector<BarcodeSymbol> scanWith(zbar_image_scanner_t* scanner, const CameraFrame& frame) {
  std::vector<BarcodeSymbol> out;
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, kGrey);
  zbar_image_set_size(image, static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
  // The frame keeps the bytes; zbar only reads them while scanning.
  zbar_image_set_data(image, frame.grey.data(), static_cast<unsigned long>(frame.width) * frame.height, nullptr);
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      const char* data = zbar_symbol_get_data(s);
      out.push_back({zbar_get_symbol_name(zbar_symbol_get_type(s)),
                     data ? std::string(data, zbar_symbol_get_data_length(s)) : std::string()});
    }
  }
  zbar_image_destroy(image);
  return out;
}

}  // namespace

// Two scanners with zbar's defaults, the second handing QR codes over as the
// bytes they hold. zbar guesses a text encoding for a QR code's bytes (and reads
// UTF-8 Chinese as Shift-JIS); bytes that are valid UTF-8 are taken as they are,
// anything else as zbar reads it.
struct ZbarDecoder::Scanner {
  zbar_image_scanner_t* text = zbar_image_scanner_create();
  zbar_image_scanner_t* bytes = [] {
    auto* s = zbar_image_scanner_create();
    zbar_image_scanner_set_config(s, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    return s;
  }();
  ~Scanner() {
    zbar_image_scanner_destroy(text);
    zbar_image_scanner_destroy(bytes);
  }
};

ZbarDecoder::ZbarDecoder() : ZbarDecoder(Limits{}) {}

ZbarDecoder::ZbarDecoder(Limits limits) : limits_(limits), scanner_(std::make_unique<Scanner>()) {}

ZbarDecoder::~ZbarDecoder() = default;

std::vector<BarcodeSymbol> ZbarDecoder::scan(const CameraFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.grey.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
    return {};
  auto symbols = scanWith(scanner_->text, frame);
  bool anyQr = std::any_of(symbols.begin(), symbols.end(), [](const auto& s) { return s.type == "QR-Code"; });
  if (!anyQr) return symbols;
  // The same picture gives the same symbols in the same order.
  auto raw = scanWith(scanner_->bytes, frame);
  if (raw.size() != symbols.size()) return symbols;
  for (size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].type == "QR-Code" && raw[i].type == symbols[i].type && validUtf8(raw[i].data))
      symbols[i].data = std::move(raw[i].data);
  return symbols;
}

ZbarDecoder::Loaded ZbarDecoder::load(const std::filesystem::path& image) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto status = fs::status(image, ec);
  if (ec || !fs::exists(status)) return {std::nullopt, "no such file"};
  if (!fs::is_regular_file(status)) return {std::nullopt, "not a file"};
  auto bytes = fs::file_size(image, ec);
  if (ec) return {std::nullopt, "cannot be read: " + ec.message()};
  if (bytes > limits_.maxFileBytes)
    return {std::nullopt, fmt::format("too large: {} bytes, the limit is {}", bytes, limits_.maxFileBytes)};

  // The header first: what it is, and how many pixels it would decode to.
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(image.c_str(), &width, &height)) return {std::nullopt, "not a picture"};
  auto pixels = [&](int w, int h) { return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h); };
  if (width <= 0 || height <= 0) return {std::nullopt, "a picture without a size"};
  if (pixels(width, height) > limits_.maxPixels)
    return {std::nullopt, fmt::format("too many pixels: {}x{}, the limit is {}", width, height, limits_.maxPixels)};

  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &error);
  if (!pixbuf) {
    std::string why = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return {std::nullopt, "damaged: " + why};
  }
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  Loaded out;
  // The decoded size may differ from the header's; the limit holds for what was decoded.
  if (w <= 0 || h <= 0 || pixels(w, h) > limits_.maxPixels || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      channels < (alpha ? 4 : 3)) {
    out.error = "an unusual picture layout";
  } else {
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    CameraFrame frame;
    frame.width = w;
    frame.height = h;
    frame.grey.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const guchar* row = px + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int x = 0; x < w; ++x) {
        const guchar* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
        unsigned r = p[0], g = p[1], b = p[2];
        if (alpha) {  // over white, as a page shows it
          unsigned a = p[3];
          r = (r * a + 255 * (255 - a)) / 255;
          g = (g * a + 255 * (255 - a)) / 255;
          b = (b * a + 255 * (255 - a)) / 255;
        }
        frame.grey[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = luminance(r, g, b);
      }
    }
    out.frame = std::move(frame);
  }
  g_object_unref(pixbuf);
  return out;
}

BarcodeScan ZbarDecoder::scanFile(const std::filesystem::path& image) {
  Loaded loaded = load(image);
  if (!loaded.frame) return {{}, loaded.error};
  return {scan(*loaded.frame), std::nullopt};
}

}  // namespace norva
