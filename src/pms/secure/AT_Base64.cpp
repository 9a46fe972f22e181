/*
 * Converts between bytes and standard Base64 text: encoding walks the input in 3-byte groups, and
 * decoding maps each character through a compile-time table after the length check and after
 * dropping the trailing "=" run. decodeAsString adds a UTF-8 check on top of decode.
 */
#include "pms/secure/AT_Base64.h"

#include "pms/secure/TextEncoding.h"

#include <array>
#include <cstdint>

namespace norva::pms {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to 0, as the decoding rule says.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  // The table starts all zero, so only the 64 alphabet characters get a non-zero value (except
  // "A", which is 0 too).
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string AT_Base64::encode(std::span<const unsigned char> bytes) {
  return encode(bytes.data(), bytes.size());
}

std::string AT_Base64::encode(const unsigned char* in, std::size_t length) {
  // The output is sized for every group, padding included, and pre-filled with "=", so the tail
  // below never writes padding itself. For example, 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((length + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // With 1 byte left, two characters are written and "==" remains; with 2 bytes left, three are
    // written and "=" remains.
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> AT_Base64::decode(const char* text, std::size_t length) {
  if (text == nullptr || length % 4 != 0) return std::nullopt;
  while (length > 0 && text[length - 1] == '=') --length;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  // The size is computed from the length after the "=" run is stripped. For example, "QUI="
  // becomes 3 characters, which gives 3 * 3 / 4 = 2 bytes. Because the whole run is dropped,
  // "====" decodes to no bytes.
  Bytes out(length * 3 / 4);
  unsigned char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const std::uint32_t v = (std::uint32_t{kDecode[in[i]]} << 18) |
                            (std::uint32_t{kDecode[in[i + 1]]} << 12) |
                            (std::uint32_t{kDecode[in[i + 2]]} << 6) | kDecode[in[i + 3]];
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  // A tail of 1 to 3 characters gives 0 to 2 more bytes (3/4 of its length, rounded
  // down); a lone character carries no whole byte.
  const std::size_t rest = length - i;
  if (rest >= 2) {
    std::uint32_t v = (std::uint32_t{kDecode[in[i]]} << 18) | (std::uint32_t{kDecode[in[i + 1]]} << 12);
    if (rest == 3) v |= std::uint32_t{kDecode[in[i + 2]]} << 6;
    *o++ = static_cast<unsigned char>(v >> 16);
    if (rest == 3) *o++ = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

std::optional<Bytes> AT_Base64::decode(std::string_view text) {
  // A view always has a buffer, even when empty.
  return decode(text.data() != nullptr ? text.data() : "", text.size());
}

std::optional<std::string> AT_Base64::decodeAsString(std::string_view text) {
  auto bytes = decode(text);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  // Bytes that decode but are not UTF-8 fail here, not in decode.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace norva::pms
