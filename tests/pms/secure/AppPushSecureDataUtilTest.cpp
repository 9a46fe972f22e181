/*
 * Tests the push envelope. enCipherStr gzips text, SEED-encrypts it under the effective key,
 * Base64-encodes it and optionally percent-encodes the result, and deCipherParameter undoes those
 * steps in reverse. To check interoperability, the sealed text is also opened with OpenSSL and
 * zlib alone. The other tests pin the plain "105" answers that skip the cipher, the single log
 * line each failing stage writes to the RecordingLog, the default-key fallback, and
 * sealRequestBody's one-layer and two-layer request forms with their "d=" form field.
 */
#include "pms/secure/AppPushSecureDataUtil.h"

#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushZip.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <string>

namespace norva::pms {
namespace {

using test::RecordingLog;

constexpr char kNetworkKey[] = "n3tw0rk-k3y-0001";

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Seals raw bytes with the building blocks, for payloads the text API refuses.
std::string sealBytes(const Bytes& payload, std::string_view key) {
  // Runs the same three steps as enCipherStr but starts from bytes, so a payload that is not UTF-8
  // can be sealed to reach the final string check.
  return AT_Base64::encode(AT_Seed::encrypt(*AppPushZip::AT_gzipDeflate(payload), key));
}

// Opens sealed text with OpenSSL's Base64 and SEED and zlib's inflate only.
std::string openIndependently(const std::string& sealed, const std::string& key) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_TRUE(legacy && base);
  Bytes cipher(sealed.size());
  // EVP_DecodeBlock counts padding as zero bytes in its result, so the number of "=" among the
  // last two characters is subtracted next.
  int n = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(sealed.data()),
                          static_cast<int>(sealed.size()));
  cipher.resize(static_cast<std::size_t>(n) - std::count(sealed.end() - 2, sealed.end(), '='));
  // Keeps whole 16-byte blocks only, because padding is off and the cipher works block by block.
  cipher.resize(cipher.size() / 16 * 16);
  EVP_CIPHER* seed = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, seed, reinterpret_cast<const unsigned char*>(key.data()), nullptr, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes plain(cipher.size());
  int len = 0;
  EVP_DecryptUpdate(ctx, plain.data(), &len, cipher.data(), static_cast<int>(cipher.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(seed);

  z_stream s{};
  // Window bits 31 (15 plus 16) make zlib accept a gzip wrapper only.
  inflateInit2(&s, 31);
  // The page must inflate into this 1 MiB for the single Z_FINISH call to reach Z_STREAM_END.
  std::string out(1 << 20, '\0');
  s.next_in = plain.data();
  // The zero padding after the gzip trailer stays in the input, and inflate stops at the end of
  // the stream without reading it.
  s.avail_in = static_cast<uInt>(len);
  s.next_out = reinterpret_cast<unsigned char*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

class EnvelopeTest : public ::testing::Test {
 protected:
  RecordingLog log;
  // log is declared first, so it is constructed before util, which receives it.
  AppPushSecureDataUtil util{log};
};

TEST_F(EnvelopeTest, SealingAbcGivesTwoBlocksOfBase64) {
  auto sealed = util.enCipherStr("abc", std::nullopt, false);
  ASSERT_TRUE(sealed);
  // "abc" gzips to 23 bytes, padded to 32. Those 32 bytes make ten full Base64 groups plus one of
  // two bytes: 44 characters ending in exactly one "=".
  EXPECT_EQ(sealed->size(), 44u);  // 23 gzip bytes -> 32 cipher bytes
  EXPECT_EQ(sealed->back(), '=');
  EXPECT_NE((*sealed)[42], '=');

  auto encoded = util.enCipherStr("abc", std::nullopt, true);
  ASSERT_TRUE(encoded);
  // Percent-encoding turns the final "=" into "%3D", and deCipherParameter undoes that before
  // Base64 decoding.
  EXPECT_EQ(encoded->substr(encoded->size() - 3), "%3D");
  EXPECT_EQ(util.deCipherParameter(*encoded, std::nullopt), "abc");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EnvelopeTest, SealedTextIsReadByIndependentImplementations) {
  std::string page = "{\"code\":\"000\",\"msgs\":[";
  for (int i = 0; i < 300; ++i)
    page += "{\"msgId\":\"" + std::to_string(i) + "\",\"text\":\"新品上市 오늘의 특가 " + std::to_string(i * 7) + "\"},";
  page += "{}]}";
  for (auto key : {std::string(kDefaultKey), std::string(kNetworkKey)}) {
    auto sealed = util.enCipherStr(page, key, false);
    ASSERT_TRUE(sealed);
    // The decoded length is a whole number of 16-byte blocks, which openIndependently relies on.
    EXPECT_EQ(AT_Base64::decode(*sealed)->size() % 16, 0u);
    EXPECT_EQ(openIndependently(*sealed, key), page);
  }
}

TEST_F(EnvelopeTest, OpensWhatItSeals) {
  // Covers empty text, multi-byte scripts, a large repetitive page and a four-byte character.
  const std::string texts[] = {"", "abc", "{\"code\":\"000\",\"text\":\"限时优惠 한글\"}",
                               std::string(100000, 'x'), "😀 ok"};
  const std::optional<std::string_view> keys[] = {std::nullopt, kNetworkKey};
  for (const auto& text : texts)
    for (auto key : keys)
      for (bool urlEncode : {false, true}) {
        auto sealed = util.enCipherStr(text, key, urlEncode);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(util.deCipherParameter(*sealed, key), text);
      }
  // Sealing empty text gives empty text, even with percent-encoding.
  EXPECT_EQ(util.enCipherStr("", std::nullopt, true), "");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EnvelopeTest, AWholeBlockStreamGetsNoPaddingBlock) {
  // Find a text whose gzip stream is exactly 32 bytes.
  std::string text;
  // Adds one letter at a time until the gzip stream reaches at least 32 bytes, and the assertion
  // below catches a jump past 32.
  for (char c = 'a'; AppPushZip::AT_gzipDeflate(bytesOf(text))->size() < 32; ++c) text += c;
  ASSERT_EQ(AppPushZip::AT_gzipDeflate(bytesOf(text))->size(), 32u) << text;
  // A stream of exactly two blocks stays two blocks after encryption.
  EXPECT_EQ(AT_Base64::decode(*util.enCipherStr(text, std::nullopt, false))->size(), 32u);
}

TEST_F(EnvelopeTest, PlainAnswersComeBackWithoutTheCipher) {
  // The body is first percent-decoded and trimmed. The cases expect "105" back when it is "105" or
  // has a "code" member of "105" anywhere, and expect any other plain JSON body back unchanged,
  // with no decryption.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"105", "105"},
      {"{\"code\":\"105\"}", "105"},
      {"{\"msgs\":[],{\"code\":\"105\"}", "105"},  // anywhere, even in broken JSON
      {"%7B%22code%22%3A%22105%22%7D", "105"},    // after percent-decoding
      {"  105\r\n", "105"},
      {"{\"code\":\"200\"}", "{\"code\":\"200\"}"},
      {"{\"code\":902,\"msg\":\"x\"}", "{\"code\":902,\"msg\":\"x\"}"},
      {"{ \"a\" : {\"code\":null}, \"code\" : \"000\" }", "{ \"a\" : {\"code\":null}, \"code\" : \"000\" }"},
  };
  for (auto [body, result] : cases) {
    EXPECT_EQ(util.deCipherParameter(body, kNetworkKey), result) << body;
  }
  EXPECT_TRUE(log.lines().empty());
  // Only the "105" answer means the session is over, and an absent result does not.
  EXPECT_TRUE(AppPushSecureDataUtil::isSessionOver(util.deCipherParameter("105", std::nullopt)));
  EXPECT_FALSE(AppPushSecureDataUtil::isSessionOver(util.deCipherParameter("{\"code\":\"200\"}", std::nullopt)));
  EXPECT_FALSE(AppPushSecureDataUtil::isSessionOver(std::nullopt));
}

TEST_F(EnvelopeTest, EachFailingStepLogsItsOneLine) {
  const std::string sealedUnderNetworkKey = *util.enCipherStr("{\"code\":\"000\"}", kNetworkKey, false);
  struct Case {
    std::optional<std::string_view> body;
    const char* line;
  };
  // Braces around two bytes that are not UTF-8: this seals and opens, and fails only at the final
  // string check.
  const std::string notUtf8 = sealBytes({0x7b, 0xff, 0xfe, 0x7d}, kDefaultKey);
  const Case cases[] = {
      {std::nullopt, "PMS Decipher argResponseData error"},
      {"abc\x80=", "PMS Decipher init string error"},
      {"%zz", "PMS Decipher urlDecode error"},
      {"QUJD%FF", "PMS Decipher urlDecode error"},
      {"%F0%9F%98%80AAA", "PMS Decipher charEncoding error"},
      {"{\"msg\":\"x\"}", "PMS Decipher base64 error"},  // JSON without "code", 11 characters
      {"{\"code\":null}", "PMS Decipher base64 error"},
      {"[{\"code\":\"0000\"}]", "PMS Decipher base64 error"},  // members only on objects
      {"QUJDR", "PMS Decipher base64 error"},
      {"QUJD", "PMS Decipher gzip error"},
      {"%ED%95%9C%EA%B8%80AB", "PMS Decipher gzip error"},  // CP949 text, Base64 of nothing useful
      {sealedUnderNetworkKey, "PMS Decipher gzip error"},  // opened with the default key
      {notUtf8, "PMS Decipher result string error"},
  };
  // Clearing before each case lets the test demand exactly one line per failure.
  for (const auto& c : cases) {
    log.clear();
    EXPECT_FALSE(util.deCipherParameter(c.body, std::nullopt)) << c.line;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << (c.body ? *c.body : "none");
  }
}

TEST_F(EnvelopeTest, OpeningToleratesWhiteSpaceEscapesAndExtraPadding) {
  const std::string sealed = *util.enCipherStr("{\"code\":\"000\"}", kNetworkKey, false);
  // White space around the sealed text is trimmed before decoding.
  EXPECT_EQ(util.deCipherParameter(" \r\n" + sealed + "\n\t ", kNetworkKey), "{\"code\":\"000\"}");
  EXPECT_EQ(util.deCipherParameter(*util.enCipherStr("{\"code\":\"000\"}", kNetworkKey, true), kNetworkKey),
            "{\"code\":\"000\"}");
  if (sealed.back() == '=') {
    // Four more "=" keep the length a multiple of four, and the Base64 rule then drops every
    // trailing "=".
    EXPECT_EQ(util.deCipherParameter(sealed + "====", kNetworkKey), "{\"code\":\"000\"}");
  }
  EXPECT_EQ(util.deCipherParameter("", std::nullopt), "");
  // The Bytes overload behaves like the text one, including on empty input.
  EXPECT_EQ(util.deCipherParameter(Bytes(), std::nullopt), "");
  EXPECT_EQ(util.deCipherParameter(bytesOf(sealed), kNetworkKey), "{\"code\":\"000\"}");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EnvelopeTest, AKeyThatIsNotSixteenAsciiCharactersMeansTheDefaultKeyBothWays) {
  // Each bad key is replaced by the default, so text sealed under it opens with no key, and the
  // reverse also holds.
  for (std::string_view bad : {"", "short", "0123456789abcdef0", "0123456789abcd\xc3\xa9"}) {
    auto sealed = util.enCipherStr("{\"a\":1}", bad, false);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(util.deCipherParameter(*sealed, std::nullopt), "{\"a\":1}");
    EXPECT_EQ(util.deCipherParameter(*util.enCipherStr("{\"a\":1}", std::nullopt, false), bad),
              "{\"a\":1}");
  }
}

TEST_F(EnvelopeTest, UncipherRequestsAreOneLayerUnderTheDefaultKey) {
  const std::string json = "{\"os\":\"I\",\"custId\":\"\"}";
  // The same key and input give the same ECB output. So the final call, with another mode string
  // and no app user id, must give this very value, showing that neither matters in this form.
  auto value = util.sealRequestBody(json, kUncipherMode, kNetworkKey, "app-user-7");
  ASSERT_TRUE(value);
  // Percent-encoding has replaced every "+", "/" and "=" of the Base64 text.
  EXPECT_EQ(value->find_first_of("+/="), std::string::npos);  // percent-encoded
  EXPECT_EQ(util.deCipherParameter(*value, std::nullopt), json);
  EXPECT_EQ(util.sealRequestBody(json, "anything else", kNetworkKey, std::nullopt), value);
}

TEST_F(EnvelopeTest, CipherRequestsAreTwoLayers) {
  const std::string json = "{\"msgId\":\"42\"}";
  struct Case {
    std::optional<std::string_view> networkKey;
    std::optional<std::string_view> appUserId;
    std::string_view innerKey;
    std::string_view id;
  };
  // Each case states the inner key and id it expects. A missing or unusable network key falls back
  // to kDefaultKey, and a missing app user id becomes "".
  const Case cases[] = {
      {kNetworkKey, "app-user-7", kNetworkKey, "app-user-7"},
      {std::nullopt, "app-user-7", kDefaultKey, "app-user-7"},  // no network key stored yet
      {"not a 16-char key", "u", kDefaultKey, "u"},
      {kNetworkKey, std::nullopt, kNetworkKey, ""},
      {kNetworkKey, "a\"b\\c", kNetworkKey, "a\"b\\c"},  // cannot break the envelope
  };
  for (const auto& c : cases) {
    auto value = util.sealRequestBody(json, kCipherMode, c.networkKey, c.appUserId);
    ASSERT_TRUE(value);
    // The outer layer always opens under the default key.
    auto outer = util.deCipherParameter(*value, std::nullopt);
    ASSERT_TRUE(outer);
    auto envelope = parseJson(*outer);
    ASSERT_TRUE(envelope) << *outer;
    ASSERT_EQ(envelope->size(), 2u);
    // The envelope lists "id" before "data".
    EXPECT_EQ(envelope->begin().key(), "id");
    EXPECT_EQ(memberString(*envelope, "id"), c.id);
    const std::string data = *memberString(*envelope, "data");
    EXPECT_EQ(util.deCipherParameter(data, c.innerKey), json);
    // Only the outer layer is percent-encoded, and the inner Base64 sits in the JSON string
    // unchanged.
    EXPECT_EQ(data.find('%'), std::string::npos);  // the inner layer is not percent-encoded
  }
  // The plain template for an ordinary id.
  auto outer = util.deCipherParameter(*util.sealRequestBody(json, kCipherMode, kNetworkKey, "u1"),
                                      std::nullopt);
  // 19 characters reach up to and including the opening quote of the data value.
  EXPECT_EQ(outer->substr(0, 19), "{\"id\":\"u1\",\"data\":\"");
  EXPECT_TRUE(log.lines().empty());
}

TEST(EnvelopeForm, BuildsAndStripsTheFormField) {
  EXPECT_EQ(AppPushSecureDataUtil::requestBody("QUJD%3D"), "d=QUJD%3D");
  EXPECT_EQ(AppPushSecureDataUtil::formValue("d=QUJD%3D"), "QUJD%3D");
  // formValue trims surrounding white space and a leading "d=", and text without the prefix passes
  // through.
  EXPECT_EQ(AppPushSecureDataUtil::formValue("  d=QUJD\n"), "QUJD");
  EXPECT_EQ(AppPushSecureDataUtil::formValue("QUJD"), "QUJD");
  EXPECT_EQ(AppPushSecureDataUtil::formValue("105"), "105");
}

}  // namespace
}  // namespace norva::pms
