/*
 * Checks UTF-8 in one forward pass. Runs of eight ASCII bytes are skipped with a single word test.
 * Otherwise the lead byte picks a two-, three- or four-byte form, whose continuation bytes and
 * allowed first-continuation range are checked before the index moves past the whole character.
 */
#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace norva {

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time; most text here is ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // Any byte with its high bit set stops the fast skip. The memcpy reads the eight bytes
      // without caring about their alignment.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c < 0xe0) {
      // Leads 0x80 to 0xBF are stray continuation bytes, and 0xC0 or 0xC1 could only encode values
      // below 0x80, so all of them fail here.
      if (c < 0xc2 || i + 1 >= n || (p[i + 1] & 0xc0) != 0x80) return false;
      i += 2;
    } else if (c < 0xf0) {  // most Chinese and Korean text
      if (i + 2 >= n) return false;
      const unsigned char b1 = p[i + 1], b2 = p[i + 2];
      if ((b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80) return false;
      if (c == 0xe0 && b1 < 0xa0) return false;  // overlong
      if (c == 0xed && b1 > 0x9f) return false;  // UTF-16 surrogates
      i += 3;
    } else {
      if (c > 0xf4 || i + 3 >= n) return false;
      const unsigned char b1 = p[i + 1];
      if ((b1 & 0xc0) != 0x80 || (p[i + 2] & 0xc0) != 0x80 || (p[i + 3] & 0xc0) != 0x80) return false;
      if (c == 0xf0 && b1 < 0x90) return false;  // overlong
      if (c == 0xf4 && b1 > 0x8f) return false;  // past U+10FFFF
      i += 4;
    }
  }
  return true;
}

}  // namespace norva
