// AT_Base64: the envelope's Base64, standard alphabet with "=" padding and no line
// breaks. Decoding is deliberately forgiving in the way the push server's peers
// are: every trailing "=" is dropped and a character outside the alphabet counts as
// 0 (like "A") instead of failing; only a missing buffer or a length that is not a
// multiple of 4 fails. Bytes of 0x80 and above also count as 0.
//
// Stateless (the decode table is a compile-time constant); any thread may call it.
#pragma once

#include "base/Value.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::pms {

class AT_Base64 {
 public:
  static std::string encode(std::span<const unsigned char> bytes);
  static std::string encode(const unsigned char* bytes, std::size_t length);

  // None when `text` is null or `length` is not a multiple of 4.
  static std::optional<Bytes> decode(const char* text, std::size_t length);
  static std::optional<Bytes> decode(std::string_view text);
  // The decoded bytes as UTF-8 text; none also when they are not valid UTF-8.
  static std::optional<std::string> decodeAsString(std::string_view text);
};

}  // namespace norva::pms
