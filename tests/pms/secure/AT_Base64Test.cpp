/*
 * Checks the Base64 codec three ways: fixed RFC 4648 vectors in both directions, random round
 * trips against OpenSSL's EVP_EncodeBlock, and a table of lenient decoding cases in which only a
 * bad total length fails. It also pins decodeAsString, which additionally wants the decoded bytes
 * to be valid UTF-8.
 */
#include "pms/secure/AT_Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace norva::pms {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(AT_Base64, EncodesTheRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  // Each pair runs both ways, so decoding must also turn the empty text back into no bytes.
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(AT_Base64::encode(bytesOf(plain)), encoded);
    EXPECT_EQ(AT_Base64::decode(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(AT_Base64, AgreesWithOpenSslBothWays) {
  std::mt19937 rng(64);
  std::uniform_int_distribution<int> byte(0, 255);
  // Lengths 0 to 199 hit every remainder modulo 3 many times, and the fixed seed gives the same
  // data on every run.
  for (int n = 0; n < 200; ++n) {
    Bytes data(static_cast<std::size_t>(n));
    for (auto& b : data) b = static_cast<unsigned char>(byte(rng));
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a terminating
    // NUL, hence the extra byte: for 5 bytes that is 8 + 1. Its returned length leaves out the
    // NUL, so the resize below drops it.
    std::string theirs(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), data.data(),
                                    static_cast<int>(data.size()));
    theirs.resize(static_cast<std::size_t>(len));
    ASSERT_EQ(AT_Base64::encode(data), theirs);
    ASSERT_EQ(AT_Base64::decode(theirs), data);
  }
}

TEST(AT_Base64, DecodingFollowsTheForgivingRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // none: decoding fails
  };
  // Only the total length is checked, before padding goes: 7 characters fail while 12 ending in
  // four "=" pass. Any other character that is not in the alphabet then counts as the value 0, and
  // that includes "=" in the middle.
  const Case cases[] = {
      {"Zm9", std::nullopt},         // length not a multiple of 4
      {"Zm9vY", std::nullopt},
      {"Zm9vYg=", std::nullopt},
      {"Zm9vYmFy====", "foobar"},    // every trailing "=" dropped
      {"Zg======", "f"},
      {"====", ""},
      {"", ""},
      {"Z===", ""},                  // a lone character carries no whole byte
      {"A!AA", std::string_view("\0\0\0", 3)},  // outside the alphabet reads as "A"
      {"*m9v", "\x02" "o" "o"},
      {"Zm=v", "f\x60/"},             // "=" inside reads as 0 too
      {"Zm9\xc3", "fo@"},             // bytes past 7 bits as well
  };
  for (const auto& c : cases) {
    auto decoded = AT_Base64::decode(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
    } else {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, bytesOf(*c.bytes)) << c.text;
    }
  }
  // A null pointer fails even with length zero, unlike the empty string_view above, which decodes
  // to no bytes.
  EXPECT_FALSE(AT_Base64::decode(nullptr, 0));
  EXPECT_FALSE(AT_Base64::decode(nullptr, 4));
}

TEST(AT_Base64, DecodeAsStringWantsUtf8) {
  EXPECT_EQ(AT_Base64::decodeAsString("7ZWc6riA"), "한글");
  EXPECT_FALSE(AT_Base64::decodeAsString("/w=="));  // 0xff
  // Three characters fail the length rule before UTF-8 is ever checked.
  EXPECT_FALSE(AT_Base64::decodeAsString("abc"));
}

}  // namespace
}  // namespace norva::pms
