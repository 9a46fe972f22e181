/*
 * Builds a small PNG entirely in memory. Each pixel row gets a leading filter byte of 0, followed
 * by RGB triples. The raw rows are compressed with zlib's compress2 at level 6, then wrapped after
 * the PNG signature in IHDR, IDAT and IEND chunks that chunk() frames.
 */
#include "devserver/DemoImage.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace norva::devserver {
namespace {

// Writes v as four bytes, most significant first, which is the byte order PNG uses for lengths,
// sizes and CRCs.
void put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Frames a chunk as the data length, then the four type bytes and the data, then a CRC-32 taken
// over the type and data together but not over the length.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                         static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string demoPng(unsigned seed, unsigned width, unsigned height) {
  static const unsigned char kPalette[][3] = {{218, 41, 28},  {38, 120, 178}, {46, 160, 67},
                                              {240, 160, 30}, {140, 70, 170}, {30, 150, 150}};
  // The seed picks one of the six palette entries by remainder; for example, seed 7 gives entry 1.
  const unsigned char* base = kPalette[seed % (sizeof kPalette / sizeof kPalette[0])];
  std::vector<unsigned char> raw;
  raw.reserve((width * 3 + 1) * height);
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (unsigned x = 0; x < width; ++x) {
      // Pixels whose (x + y + seed*17) / 24 is a multiple of 4 form diagonal stripes 24 pixels
      // wide that repeat every 96. With seed 0, pixel (0,0) is in a stripe and pixel (24,0) is
      // not. Stripe pixels move each channel halfway to 255; for example, 100 becomes 100 + 77 =
      // 177.
      bool band = ((x + y + seed * 17) / 24) % 4 == 0;
      for (int c = 0; c < 3; ++c)
        raw.push_back(static_cast<unsigned char>(band ? base[c] + (255 - base[c]) / 2 : base[c]));
    }
  }
  // compressBound gives the largest size compress2 can need, and compress2 rewrites size to the
  // real length, which the resize then keeps.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  packed.resize(size);

  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace norva::devserver
