/*
 * Decodes JPEG and PNG bytes into shared RGBA Images through TurboJPEG and libpng's simplified
 * API, and encodes Images back to either format. decode refuses empty or oversized input and picks
 * a decoder by the leading bytes. Each decoder checks the dimensions with refuseSize before it
 * allocates pixels. Failures come back as a DecodedImage with no image and a reason text; the
 * encoders answer none.
 */
#include "pms/image/ImageCodec.h"

#include <fmt/format.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace norva::pms {
namespace {

// These deleters release the library state on every return path, early failures included.
struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The size check every decoder runs before it allocates pixels.
std::optional<std::string> refuseSize(long long width, long long height, const ImageLimits& limits) {
  if (width <= 0 || height <= 0) return fmt::format("invalid dimensions {}x{}", width, height);
  // The product is taken in unsigned long long, so 100000 x 100000 gives 10^10 without wrapping.
  if (width > limits.maxSide || height > limits.maxSide ||
      static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > limits.maxPixels)
    return fmt::format("{}x{} pixels is more than the limit of {} pixels, {} a side", width, height, limits.maxPixels,
                       limits.maxSide);
  return std::nullopt;
}

DecodedImage failed(std::string why) { return {nullptr, std::move(why)}; }

DecodedImage decodeJpeg(std::string_view bytes, const ImageLimits& limits) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return failed("JPEG decoder unavailable");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytesOf(bytes), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
    return failed(fmt::format("corrupt JPEG: {}", tjGetErrorStr2(tj.get())));
  // A stream that ends before its frame header reads as a picture of no size.
  if (width <= 0 || height <= 0) return failed("corrupt JPEG: no frame header");
  if (auto why = refuseSize(width, height, limits)) return failed(*why);

  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // CMYK and YCCK streams are decoded as four CMYK channels into the same buffer and turned into
  // RGB below.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // Warnings (a damaged segment, a file cut short) stop the decoder: a picture the
  // library had to patch up with grey is not the picture that was sent.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  // Pitch 0 means packed rows of width x 4 bytes, matching Image.
  if (tjDecompress2(tj.get(), bytesOf(bytes), bytes.size(), image->rgba.data(), width, 0, height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0)
    return failed(fmt::format("corrupt JPEG: {}", tjGetErrorStr2(tj.get())));
  if (cmyk) {
    // The decoder hands out inverted (Adobe) CMYK, where channel x K / 255 is the
    // RGB value.
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
      // With K = 128, a channel of 200 becomes 200 x 128 / 255 = 100; the product is taken as
      // unsigned, so it does not wrap at 255.
      const unsigned k = image->rgba[i + 3];
      for (std::size_t c = 0; c < 3; ++c) image->rgba[i + c] = static_cast<std::uint8_t>(image->rgba[i + c] * k / 255);
      image->rgba[i + 3] = 255;
    }
  }
  image->opaque = true;
  return {std::move(image), {}};
}

DecodedImage decodePng(std::string_view bytes, const ImageLimits& limits) {
  png_image png;
  // libpng's simplified API needs the struct zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // This frees libpng's internal state on each return, whether reading succeeded or not.
  std::unique_ptr<png_image, PngImageFree> guard(&png);
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return failed(fmt::format("corrupt PNG: {}", png.message));
  if (auto why = refuseSize(png.width, png.height, limits)) return failed(*why);

  auto image = std::make_shared<Image>();
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  // Opacity comes from the file's own format, read before the next line asks libpng to convert to
  // RGBA.
  image->opaque = (png.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  png.format = PNG_FORMAT_RGBA;
  image->rgba.resize(PNG_IMAGE_SIZE(png));
  // Row stride 0 means packed rows; no background colour is needed because alpha is kept.
  if (!png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr))
    return failed(fmt::format("corrupt PNG: {}", png.message));
  return {std::move(image), {}};
}

// The encoders refuse an Image whose buffer does not hold exactly width x height x 4 bytes.
bool wellFormed(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

}  // namespace

bool ImageCodec::looksLikeJpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

bool ImageCodec::looksLikePng(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

DecodedImage ImageCodec::decode(std::string_view bytes, const ImageLimits& limits) {
  if (bytes.empty()) return failed("no bytes");
  if (bytes.size() > limits.maxEncodedBytes)
    return failed(fmt::format("{} bytes is more than the limit of {} bytes", bytes.size(), limits.maxEncodedBytes));
  // A failed allocation in either decoder becomes a failure result; other exceptions pass on.
  try {
    if (looksLikeJpeg(bytes)) return decodeJpeg(bytes, limits);
    if (looksLikePng(bytes)) return decodePng(bytes, limits);
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  }
  return failed("neither JPEG nor PNG");
}

std::optional<std::string> ImageCodec::encodeJpeg(const Image& image, int quality) {
  if (!wellFormed(image)) return std::nullopt;
  const std::uint8_t* pixels = image.rgba.data();
  std::vector<std::uint8_t> flattened;
  // JPEG has no alpha, so a copy of the pixels is premultiplied, which composites them over black:
  // red 255 at alpha 128 becomes 128. The shared Image is left untouched.
  if (!image.opaque) {
    flattened = image.rgba;
    for (std::size_t i = 0; i < flattened.size(); i += 4) {
      const unsigned a = flattened[i + 3];
      for (std::size_t c = 0; c < 3; ++c) flattened[i + c] = static_cast<std::uint8_t>(flattened[i + c] * a / 255);
    }
    pixels = flattened.data();
  }
  TjHandle tj(tjInitCompress());
  if (!tj) return std::nullopt;
  // Out-of-range quality is pulled in: 0 becomes 1, and 150 becomes 100.
  quality = std::clamp(quality, 1, 100);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Full-resolution colour at the top qualities, as photo tools do.
  const int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  // With out null, TurboJPEG allocates the buffer itself; tjFree releases it on both paths.
  if (tjCompress2(tj.get(), pixels, image.width, 0, image.height, TJPF_RGBA, &out, &size, subsampling, quality, 0) != 0) {
    tjFree(out);
    return std::nullopt;
  }
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return jpeg;
}

std::optional<std::string> ImageCodec::encodePng(const Image& image) {
  if (!wellFormed(image)) return std::nullopt;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  std::unique_ptr<png_image, PngImageFree> guard(&png);
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size the PNG needs; the second writes into a
  // buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) return std::nullopt;
  // This trims the text to the size the second call actually wrote.
  out.resize(size);
  return out;
}

}  // namespace norva::pms
