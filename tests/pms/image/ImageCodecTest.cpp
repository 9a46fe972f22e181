/*
 * Checks the image codec against real and hostile input. Decoding a hand-built PNG, then round
 * trips through the encoders, show pixels survive: exactly for PNG, within a small tolerance for
 * JPEG. The encoders must refuse images whose pixel buffer does not match their size. Hostile byte
 * strings from the shared fixtures (truncated, overwritten, too large, or claiming huge
 * dimensions) must produce no image and an error text naming the reason. A separate test shows the
 * pixel limit is inclusive and applies to either format.
 */
#include "pms/image/ImageCodec.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace norva::pms {
namespace {

using imagetest::gradientImage;
using imagetest::jpegClaiming;
using imagetest::jpegOf;
using imagetest::pngClaiming;
using imagetest::pngOf;

// 2 x 1 RGBA, written by hand: opaque red, then blue at alpha 128.
const std::string kHandMadePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00\x00"
    "\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x42\x0d\x00\x0f\x7a\x03\x7e\x77"
    "\xe9\x7f\x97\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    71);

// The expected buffer is 2 pixels × 4 channels = 8 bytes; the alpha of 128 on the second pixel is
// why `opaque` must be false.
TEST(ImageCodec, DecodesAPngWrittenElsewhereWithItsAlpha) {
  DecodedImage d = ImageCodec::decode(kHandMadePng);
  ASSERT_TRUE(d.image) << d.error;
  EXPECT_EQ(d.image->width, 2);
  EXPECT_EQ(d.image->height, 1);
  EXPECT_FALSE(d.image->opaque);
  EXPECT_EQ(d.image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
}

TEST(ImageCodec, PngRoundTripKeepsEveryPixel) {
  auto original = gradientImage(37, 23, false);
  auto png = ImageCodec::encodePng(*original);
  ASSERT_TRUE(png);
  EXPECT_TRUE(ImageCodec::looksLikePng(*png));
  DecodedImage d = ImageCodec::decode(*png);
  ASSERT_TRUE(d.image) << d.error;
  EXPECT_EQ(d.image->rgba, original->rgba);
}

// Quality 100 is still lossy, so the check allows each channel to differ by at most 4 rather than
// requiring equality.
TEST(ImageCodec, JpegAtQuality100ComesBackAlmostExactly) {
  auto original = gradientImage(64, 48);
  auto jpeg = ImageCodec::encodeJpeg(*original, 100);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(ImageCodec::looksLikeJpeg(*jpeg));
  DecodedImage d = ImageCodec::decode(*jpeg);
  ASSERT_TRUE(d.image) << d.error;
  ASSERT_EQ(d.image->width, 64);
  ASSERT_EQ(d.image->height, 48);
  EXPECT_TRUE(d.image->opaque);
  int worst = 0;
  // Indexing the decoded buffer with the original's size is only valid because width and height
  // were asserted equal above.
  for (std::size_t i = 0; i < original->rgba.size(); ++i)
    worst = std::max(worst, std::abs(int(original->rgba[i]) - int(d.image->rgba[i])));
  EXPECT_LE(worst, 4);
}

// The pixel is fully transparent, so its colour 200,100,50 must not show through: the decoded RGB
// sum of at most 6 means near black, and alpha comes back 255.
TEST(ImageCodec, JpegFlattensTransparencyOntoBlack) {
  Image clear{1, 1, false, {200, 100, 50, 0}};
  DecodedImage d = ImageCodec::decode(ImageCodec::encodeJpeg(clear, 100).value());
  ASSERT_TRUE(d.image);
  EXPECT_LE(d.image->rgba[0] + d.image->rgba[1] + d.image->rgba[2], 6);
  EXPECT_EQ(d.image->rgba[3], 255);
}

TEST(ImageCodec, RefusesToEncodeAnEmptyOrInconsistentImage) {
  EXPECT_FALSE(ImageCodec::encodeJpeg(Image{}, 100));
  EXPECT_FALSE(ImageCodec::encodePng(Image{}));
  // A 4 × 4 RGBA image needs 64 bytes but gets 10, so both encoders must return nothing.
  Image shortPixels{4, 4, true, std::vector<std::uint8_t>(10)};
  EXPECT_FALSE(ImageCodec::encodeJpeg(shortPixels, 100));
  EXPECT_FALSE(ImageCodec::encodePng(shortPixels));
}

struct HostileCase {
  const char* name;
  std::string bytes;
  // Matched as a substring of the decoder's error, not as the whole text.
  const char* why;  // part of the error text
};

// Keeps the first two thirds, e.g. 300 bytes become 200, so the data ends partway through.
std::string cutShort(std::string s) { return s.substr(0, s.size() * 2 / 3); }

// The string must be at least 80 bytes so that all 40 overwritten positions, from size/2 to size/2
// + 39, lie inside it; each gets the byte (i * 37) & 0xff.
std::string scribbledOver(std::string s) {
  // Overwrite a stretch of the scan in the middle with bytes no encoder writes.
  for (std::size_t i = s.size() / 2; i < s.size() / 2 + 40; ++i) s[i] = static_cast<char>((i * 37) & 0xff);
  return s;
}

TEST(ImageCodec, HostileBytesGiveNoImageAndSayWhy) {
  ImageLimits limits;
  const std::vector<HostileCase> cases = {
      {"empty", "", "no bytes"},
      {"html error page", "<html><body>404 Not Found</body></html>", "neither JPEG nor PNG"},
      {"gif", "GIF89a\x01\x00\x01\x00", "neither JPEG nor PNG"},
      {"jpeg magic only", "\xFF\xD8\xFF", "corrupt JPEG"},
      {"jpeg cut short", cutShort(jpegOf(64, 64)), "corrupt JPEG"},
      {"jpeg scribbled over", scribbledOver(jpegOf(64, 64)), "corrupt JPEG"},
      {"png cut short", cutShort(pngOf(64, 64)), "corrupt PNG"},
      {"png bad checksum", [] {
         std::string p = pngOf(8, 8);
         // Flipping bits in one byte leaves the length intact, but the data no longer matches its
         // stored checksum.
         p[30] ^= 0x55;
         return p;
       }(),
       "corrupt PNG"},
      {"jpeg claiming 60000 x 60000", jpegClaiming(60000, 60000), "more than the limit"},
      {"jpeg claiming 20000 x 10", jpegClaiming(20000, 10), "more than the limit"},
      {"png claiming 60000 x 60000", pngClaiming(60000, 60000), "more than the limit"},
      {"png claiming 2^31 x 1", pngClaiming(0x7fffffffu, 1), "PNG"},
      {"50 MB", std::string(50u * 1024 * 1024, '\xFF'), "more than the limit of 20971520 bytes"},
  };
  // Every case uses default `ImageLimits`, so the limits quoted in the expected errors are the
  // defaults.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage d = ImageCodec::decode(c.bytes, limits);
    EXPECT_FALSE(d.image);
    EXPECT_NE(d.error.find(c.why), std::string::npos) << d.error;
  }
}

// 100 × 100 = 10000 pixels equals the limit and decodes; 101 × 100 = 10100 is one row over and
// fails, showing the bound is inclusive for both formats.
TEST(ImageCodec, PixelLimitIsCheckedBeforeDecoding) {
  ImageLimits tight;
  tight.maxPixels = 100 * 100;
  EXPECT_TRUE(ImageCodec::decode(jpegOf(100, 100), tight).image);
  EXPECT_FALSE(ImageCodec::decode(jpegOf(101, 100), tight).image);
  EXPECT_TRUE(ImageCodec::decode(pngOf(100, 100), tight).image);
  EXPECT_FALSE(ImageCodec::decode(pngOf(100, 101), tight).image);
}

}  // namespace
}  // namespace norva::pms
