// AT_Seed: the SEED-128 block cipher (RFC 4269) in ECB mode, as the push server
// expects it: no IV, no chaining, the last partial block padded with zero bytes
// and an input of whole blocks sealed without an extra block. Decryption keeps the
// padding; the gzip layer above ignores it.
//
// Key rule. A key is exactly 16 characters of 7-bit ASCII; its bytes are the
// 128-bit SEED key. Any other key text (empty, shorter, longer, or holding a byte
// of 0x80 or above) is not a key: the default key is used in its place. The rule
// is applied here, so sealing and opening can never disagree about it.
//
// Stateless; any thread may call it.
#pragma once

#include "base/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norva::pms {

// The key of every operation that is given none (and of every rejected key).
inline constexpr char kDefaultKey[] = "Kt-w_R_o_M_p_a_h";

class AT_Seed {
 public:
  static constexpr std::size_t kBlockSize = 16;
  static constexpr std::size_t kKeySize = 16;

  // True when `key` is exactly 16 characters of 7-bit ASCII.
  static bool isUsableKey(std::string_view key);
  // The key the cipher will really use for `key`: itself when usable, else the
  // default key. None means no key was given.
  static std::string_view effectiveKey(std::optional<std::string_view> key);

  using KeyBytes = std::array<unsigned char, kKeySize>;
  // The 128-bit key of a key text, after the key rule.
  static KeyBytes keyBytes(std::optional<std::string_view> key);

  // Whole 16-byte blocks out; empty in gives empty out.
  static Bytes encrypt(std::span<const unsigned char> data, std::string_view key);
  static Bytes decrypt(std::span<const unsigned char> data, std::string_view key);

  // The same, over `data` itself (grown with zero bytes to whole blocks), for the
  // envelope's hot path where a second buffer would double the memory.
  static void encryptInPlace(Bytes& data, std::string_view key);
  static void decryptInPlace(Bytes& data, std::string_view key);

  // Under raw key bytes (any 128-bit key, as in the cipher's published test vectors).
  static void encryptInPlace(Bytes& data, const KeyBytes& key);
  static void decryptInPlace(Bytes& data, const KeyBytes& key);
};

}  // namespace norva::pms
