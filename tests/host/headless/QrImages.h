// Pictures of QR codes for the reader's tests, drawn with libqrencode and
// written as PNG files: single codes, two side by side, damaged ones, and
// files that only look like pictures.
#pragma once

#include <png.h>
#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norva::test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;  // 0 black, 255 white
  std::uint8_t& at(int x, int y) { return grey[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// The text as a QR code (byte mode: its letter case is kept), `module` pixels a
// module, inside the quiet zone the standard asks for.
inline Picture qrPicture(const std::string& text, int module = 6, QRecLevel level = QR_ECLEVEL_M) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, level);
  Picture p;
  if (!code) return p;
  const int quiet = 4;
  p.width = p.height = (code->width + 2 * quiet) * module;
  p.grey.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 255);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1)
        for (int dy = 0; dy < module; ++dy)
          for (int dx = 0; dx < module; ++dx) p.at((x + quiet) * module + dx, (y + quiet) * module + dy) = 0;
  QRcode_free(code);
  return p;
}

inline Picture sideBySide(const Picture& a, const Picture& b) {
  Picture p;
  p.width = a.width + b.width;
  p.height = std::max(a.height, b.height);
  p.grey.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 255);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) p.at(x, y) = a.grey[static_cast<size_t>(y * a.width + x)];
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) p.at(a.width + x, y) = b.grey[static_cast<size_t>(y * b.width + x)];
  return p;
}

// Paints over the middle third of the code: far more than its error correction mends.
inline Picture damaged(Picture p) {
  for (int y = p.height / 3; y < 2 * p.height / 3; ++y)
    for (int x = 0; x < p.width; ++x) p.at(x, y) = static_cast<std::uint8_t>(((x / 6 + y / 6) % 2) ? 0 : 255);
  return p;
}

inline bool writePng(const std::filesystem::path& file, const Picture& p) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y)
    png_write_row(png, const_cast<png_bytep>(p.grey.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A PNG whose header promises `width` × `height` pixels and holds one row of
// them: the front of a decompression bomb.
inline void writePngHeaderOnly(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr = "IHDR";
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  be32(out, 13);
  out += ihdr;
  be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()))));
  auto chunk = [&](const std::string& type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string row(1 + static_cast<size_t>(width), '\xff');
  row[0] = 0;  // no filter
  std::string packed(compressBound(static_cast<uLong>(row.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.data()),
           static_cast<uLong>(row.size()));
  packed.resize(packedSize);
  chunk("IDAT", packed);
  std::string iend = "IEND";
  be32(out, 0);
  out += iend;
  be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(iend.data()), 4)));
  std::ofstream(file, std::ios::binary) << out;
}

// A real PNG with its header's bytes garbled after the signature.
inline void writeCorruptHeader(const std::filesystem::path& file, const Picture& p) {
  writePng(file, p);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(12);
  f.write("XXXXXXXXXXXXXXXX", 16);
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A file of `bytes` bytes (sparse: cheap to make) that starts like a PNG.
inline void writeLargeFile(const std::filesystem::path& file, std::uintmax_t bytes) {
  writeText(file, "\x89PNG\r\n\x1a\n");
  std::filesystem::resize_file(file, bytes);
}

}  // namespace norva::test
