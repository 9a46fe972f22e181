/*
 * Checks the headless barcode pieces: ZbarDecoder reading QR codes from PNG files written by the
 * QrImages helpers and from raw grey camera frames, LinuxTorch switching a torch LED through
 * brightness files in a fake LED class folder, and ZbarCamera when no capture device exists. The
 * decoder fixture writes each picture into its own temporary folder, which is removed when the
 * test ends. A scan reports either the symbols it found or an error string, and each error case is
 * matched by how its message begins.
 */
#include "host/headless/ZbarDecoder.h"

#include "host/headless/LinuxTorch.h"
#include "host/headless/QrImages.h"
#include "host/headless/ZbarCamera.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using test::Picture;

class ZbarDecoderTest : public ::testing::Test {
 protected:
  // Removes the temporary folder along with every picture written during the test.
  ~ZbarDecoderTest() override { std::filesystem::remove_all(dir); }
  std::filesystem::path file(const std::string& name) const { return dir / name; }

  std::filesystem::path dir = test::makeTempDir("norva-qr");
  ZbarDecoder decoder;
};

TEST_F(ZbarDecoderTest, ReadsCodesAsTheyWereWritten) {
  struct Case {
    std::string name;
    Picture picture;
    std::vector<std::string> texts;  // as delivered; none found: empty
  };
  // Leading spaces, capitals and a trailing newline show that the decoder returns the bytes
  // exactly, with no trimming or case folding.
  const std::string spaced = "  HTTP://M.NORVA.CN/Event/Event.norva?ID=A\n";
  // The damaged code uses the lowest error correction level, so painting over its middle third
  // leaves it unreadable. It and the blank picture must yield no symbols, and no error either.
  std::vector<Case> cases = {
      {"spaced.png", test::qrPicture(spaced), {spaced}},  // every byte kept, case included
      {"https.png", test::qrPicture("https://m.norva.cn/"), {"https://m.norva.cn/"}},
      {"word.png", test::qrPicture("诺瓦网购"), {"诺瓦网购"}},
      {"damaged.png", test::damaged(test::qrPicture("http://m.norva.cn/", 6, QR_ECLEVEL_L)), {}},
      {"blank.png", Picture{64, 64, std::vector<std::uint8_t>(64 * 64, 255)}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::writePng(file(c.name), c.picture));
    BarcodeScan scan = decoder.scanFile(file(c.name));
    // Finding nothing is not an error; error is set only when the file cannot be used as a
    // picture.
    EXPECT_FALSE(scan.error);
    std::vector<std::string> texts;
    for (const auto& s : scan.symbols) {
      EXPECT_EQ(s.type, "QR-Code");
      texts.push_back(s.data);
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(ZbarDecoderTest, TwoCodesInOnePictureAreBothDelivered) {
  ASSERT_TRUE(test::writePng(file("two.png"), test::sideBySide(test::qrPicture("http://a.norva.cn/"),
                                                                test::qrPicture("http://b.norva.cn/"))));
  auto scan = decoder.scanFile(file("two.png"));
  std::vector<std::string> texts;
  for (const auto& s : scan.symbols) texts.push_back(s.data);
  // Sorted because the order in which two codes are found is not fixed.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"http://a.norva.cn/", "http://b.norva.cn/"}));
}

TEST_F(ZbarDecoderTest, FilesThatAreNoUsablePictureAreRefusedWithAReason) {
  test::writeText(file("notes.png"), "this is no picture\n");
  test::writeLargeFile(file("huge.png"), 50u * 1024 * 1024);
  test::writeCorruptHeader(file("corrupt.png"), test::qrPicture("http://m.norva.cn/"));
  test::writePngHeaderOnly(file("bomb.png"), 100000, 100000);
  std::filesystem::create_directory(file("folder.png"));
  std::ofstream(file("empty.png"));
  struct Case {
    const char* name;
    const char* reason;  // the start of the error
  };
  // Each reason is matched as a prefix, with rfind at position 0; the corrupt file's empty reason
  // accepts any message. 50 MiB is 50 × 1024 × 1024 = 52428800 bytes. The bomb's header claims
  // 100000 × 100000 pixels, ten billion in all, which must be refused from the header alone.
  for (const Case& c : {Case{"notes.png", "not a picture"}, Case{"huge.png", "too large: 52428800 bytes"},
                        Case{"corrupt.png", ""}, Case{"bomb.png", "too many pixels: 100000x100000"},
                        Case{"folder.png", "not a file"}, Case{"missing.png", "no such file"},
                        Case{"empty.png", "not a picture"}}) {
    SCOPED_TRACE(c.name);
    auto scan = decoder.scanFile(file(c.name));
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->rfind(c.reason, 0), 0u) << *scan.error;
    // A refused file also yields no symbols.
    EXPECT_TRUE(scan.symbols.empty());
  }
}

TEST_F(ZbarDecoderTest, TransparentPicturesAreReadOverWhite) {
  // A code drawn in black on a fully transparent background (RGBA).
  Picture code = test::qrPicture("http://m.norva.cn/");
  std::FILE* f = std::fopen(file("alpha.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, code.width, code.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(code.width) * 4);
  for (int y = 0; y < code.height; ++y) {
    for (int x = 0; x < code.width; ++x) {
      bool black = code.at(x, y) == 0;
      png_byte* px = &row[static_cast<size_t>(x) * 4];
      // Every pixel's colour is black, so only alpha separates the code from its background. A
      // reader that dropped alpha would see an all-black picture; laying it over white gives black
      // modules on white.
      px[0] = px[1] = px[2] = 0;
      px[3] = black ? 255 : 0;  // black where the code is, see-through elsewhere
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  auto scan = decoder.scanFile(file("alpha.png"));
  ASSERT_EQ(scan.symbols.size(), 1u);
  EXPECT_EQ(scan.symbols[0].data, "http://m.norva.cn/");
}

TEST_F(ZbarDecoderTest, FramesOfTheWrongSizeAreNotRead) {
  Picture code = test::qrPicture("http://m.norva.cn/");
  // A frame is a width, a height and one grey byte per pixel.
  CameraFrame frame{code.width, code.height, code.grey};
  ASSERT_EQ(decoder.scan(frame).size(), 1u);
  // With one byte fewer than width × height, the frame no longer matches its size and yields no
  // symbols.
  frame.grey.resize(frame.grey.size() - 1);  // one byte short of its size
  EXPECT_TRUE(decoder.scan(frame).empty());
  // A negative width is refused the same way.
  EXPECT_TRUE(decoder.scan(CameraFrame{-1, 5, {}}).empty());
}

class LinuxTorchTest : public ::testing::Test {
 protected:
  ~LinuxTorchTest() override { std::filesystem::remove_all(leds); }
  // Fakes one LED of the kernel's LED class: a folder holding brightness, starting at 0, and
  // max_brightness.
  void addLed(const std::string& name, int max) {
    std::filesystem::create_directories(leds / name);
    std::ofstream(leds / name / "brightness") << "0\n";
    std::ofstream(leds / name / "max_brightness") << max << "\n";
  }
  std::string brightness(const std::string& name) {
    std::ifstream in(leds / name / "brightness");
    std::string s;
    in >> s;
    return s;
  }
  std::filesystem::path leds = test::makeTempDir("norva-leds");
};

TEST_F(LinuxTorchTest, AnLedClassTorchIsSwitchedThroughItsBrightness) {
  addLed("input3::capslock", 1);
  addLed("white:flash", 255);
  LinuxTorch torch(leds);
  ASSERT_TRUE(torch.exists());
  EXPECT_FALSE(torch.active());
  // Switching on writes the LED's max_brightness, here 255; switching off writes 0.
  EXPECT_TRUE(torch.set(true));
  EXPECT_EQ(brightness("white:flash"), "255");
  EXPECT_TRUE(torch.active());
  EXPECT_TRUE(torch.set(false));
  EXPECT_EQ(brightness("white:flash"), "0");
  EXPECT_EQ(brightness("input3::capslock"), "0");  // other LEDs are left alone
}

TEST_F(LinuxTorchTest, ATorchLedIsPreferredAndNoneMeansNoTorch) {
  // A missing LED folder means there is no torch, and set reports failure.
  LinuxTorch none(leds / "missing");
  EXPECT_FALSE(none.exists());
  EXPECT_FALSE(none.set(true));
  addLed("led:flash", 10);
  // Both LEDs look like candidates; the torch one wins and is driven to its own maximum of 3,
  // while the flash stays at 0.
  addLed("led:torch", 3);
  LinuxTorch torch(leds);
  EXPECT_TRUE(torch.set(true));
  EXPECT_EQ(brightness("led:torch"), "3");
  EXPECT_EQ(brightness("led:flash"), "0");
}

TEST(ZbarCameraTest, NoVideoDeviceMeansNoCamera) {
  auto devices = test::makeTempDir("norva-dev");
  // A plain file named like a video device is not a capture device, so none is found.
  std::ofstream(devices / "video0") << "not a device";
  EXPECT_FALSE(ZbarCamera::findCaptureDevice(devices));
  test::TestEnv t;
  // With no device and no LED folder, the camera reports itself unavailable and without a torch,
  // and it refuses to start.
  ZbarCamera camera(t.loop, t.log, ZbarCamera::Options{devices, devices / "leds"});
  EXPECT_FALSE(camera.available());
  EXPECT_FALSE(camera.hasTorch());
  EXPECT_FALSE(camera.start([](const CameraFrame&) {}, [](const std::string&) {}));
  std::filesystem::remove_all(devices);
}

}  // namespace
}  // namespace norva
