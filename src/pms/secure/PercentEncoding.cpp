/*
 * Turns the envelope's form value into percent-encoded text and back, both in UTF-8. A table built
 * at compile time marks the bytes kept as they are, and every other byte becomes "%" and two
 * upper-case hex digits. Decoding copies each plain run up to the next "%" and turns the two
 * digits after it back into one byte.
 */
#include "pms/secure/PercentEncoding.h"

#include "pms/secure/TextEncoding.h"

#include <array>
#include <cstring>

namespace norva::pms {
namespace {

constexpr std::array<bool, 256> makeKeptTable() {
  std::array<bool, 256> kept{};
  for (int c = 'A'; c <= 'Z'; ++c) kept[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) kept[c] = true;
  for (int c = '0'; c <= '9'; ++c) kept[c] = true;
  for (unsigned char c : std::string_view("-._~'")) kept[c] = true;
  return kept;
}
constexpr auto kKept = makeKeptTable();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentEncode(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kKept[c]) {
      out.push_back(ch);
    } else {
      // The byte 0xE2 becomes "%E2": its high nibble 14 and low nibble 2 each index kHex.
      const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, 3);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const void* hit = std::memchr(text.data() + at, '%', text.size() - at);
    const std::size_t pct = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                                : text.size();
    out.append(text.data() + at, pct - at);
    if (pct == text.size()) break;
    // For "ab%4" the "%" sits at 2, and 2 + 2 is not below the size 4, so the second digit is
    // missing.
    if (pct + 2 >= text.size()) return std::nullopt;  // a cut-off escape
    const int hi = hexValue(text[pct + 1]);
    const int lo = hexValue(text[pct + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    at = pct + 3;
  }
  // Valid escapes can still spell an incomplete sequence, such as "%C3" on its own, even when the
  // encoded text was valid.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace norva::pms
