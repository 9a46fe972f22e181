/*
 * Tests the SEED wrapper against RFC 4269 vectors read from a data file and against OpenSSL's
 * SEED-ECB on random keys and lengths. Raw 16-byte keys go through encryptInPlace and
 * decryptInPlace, and key texts go through encrypt and decrypt. Both zero-pad a partial last
 * block, add no block to a whole one, and keep the padding on decryption. The last test pins the
 * key rule: a key text is used only when it is exactly sixteen ASCII bytes, and otherwise
 * kDefaultKey replaces it in both directions.
 */
#include "TestPaths.h"
#include "pms/secure/AT_Seed.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace norva::pms {
namespace {

Bytes fromHex(const std::string& hex) {
  Bytes out;
  // Reads two hex digits at a time, and an odd final digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

AT_Seed::KeyBytes keyOf(const Bytes& key) {
  // Starts zeroed, so any byte the given key does not cover stays 0.
  AT_Seed::KeyBytes out{};
  std::copy(key.begin(), key.end(), out.begin());
  return out;
}

// Takes data by value, so the in-place call works on a copy and the caller's buffer is left as it
// was.
Bytes sealRaw(Bytes data, const AT_Seed::KeyBytes& key, bool encrypt) {
  if (encrypt)
    AT_Seed::encryptInPlace(data, key);
  else
    AT_Seed::decryptInPlace(data, key);
  return data;
}

// OpenSSL's SEED-ECB without padding: the independent implementation to agree with.
Bytes opensslSeed(const Bytes& in, const unsigned char* key, bool encrypt) {
  // Both providers load once per process. In OpenSSL 3, SEED is offered only by the legacy
  // provider, and explicitly loading a provider means the default one must be loaded too for
  // ordinary algorithms.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr || base == nullptr) ADD_FAILURE() << "OpenSSL legacy provider missing";
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, cipher, key, nullptr,
                     encrypt ? 1 : 0, nullptr);
  // With padding off, OpenSSL handles whole blocks only, so callers pass input already padded to a
  // multiple of 16.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The spare 16 bytes give EVP_CipherFinal_ex room if it writes a block.
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  out.resize(static_cast<std::size_t>(n + tail));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// Uses the text's first sixteen bytes as the key, and every caller passes a sixteen-character
// text.
Bytes opensslSeed(const Bytes& in, std::string_view key, bool encrypt) {
  return opensslSeed(in, reinterpret_cast<const unsigned char*>(key.data()), encrypt);
}

TEST(AT_Seed, MatchesTheRfc4269TestVectors) {
  std::ifstream in(std::string(NORVA_TESTDATA) + "/seed-rfc4269.tsv");
  ASSERT_TRUE(in) << "missing test data";
  std::string line;
  std::getline(in, line);  // header
  int vectors = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string key, plain, cipher;
    // Each row holds key, plaintext and ciphertext as whitespace-separated hex.
    fields >> key >> plain >> cipher;
    const auto k = keyOf(fromHex(key));
    EXPECT_EQ(sealRaw(fromHex(plain), k, true), fromHex(cipher)) << line;
    EXPECT_EQ(sealRaw(fromHex(cipher), k, false), fromHex(plain)) << line;
    ++vectors;
  }
  // Catches a file that parses but holds a different number of vectors.
  EXPECT_EQ(vectors, 4);
}

// Binary keys through the raw API, ASCII key texts through the envelope's API; both
// must agree with OpenSSL over many keys and every length class.
TEST(AT_Seed, AgreesWithOpenSslOnRandomKeysAndInputs) {
  std::mt19937 rng(4269);
  std::uniform_int_distribution<int> ascii(0, 127), byte(0, 255), len(0, 300);
  for (int round = 0; round < 500; ++round) {
    std::string key(16, ' ');
    // Characters 0 to 127 keep every key at sixteen ASCII bytes, so the key rule accepts each one
    // and both sides encrypt under the same key.
    for (char& c : key) c = static_cast<char>(ascii(rng));
    // The first 40 rounds use lengths 0 to 39, so every remainder modulo 16 comes up at least
    // twice. Later rounds draw lengths up to 300.
    Bytes plain(static_cast<std::size_t>(round < 40 ? round : len(rng)));
    for (auto& b : plain) b = static_cast<unsigned char>(byte(rng));

    Bytes padded = plain;
    // Rounds up to whole blocks with zeros, as encrypt does: 23 bytes become 32, and 0 stays 0.
    padded.resize((plain.size() + 15) / 16 * 16, 0);
    const Bytes sealed = AT_Seed::encrypt(plain, key);
    ASSERT_EQ(sealed, opensslSeed(padded, key, true)) << "round " << round;
    ASSERT_EQ(AT_Seed::decrypt(sealed, key), opensslSeed(sealed, key, false));
    // Decryption keeps the zero padding, so the result matches the padded text, not the original.
    ASSERT_EQ(AT_Seed::decrypt(sealed, key), padded);

    AT_Seed::KeyBytes raw;
    // Random binary keys go through the raw API, which takes any 16 bytes and skips the key rule.
    for (auto& b : raw) b = static_cast<unsigned char>(byte(rng));
    const Bytes rawSealed = sealRaw(plain, raw, true);
    ASSERT_EQ(rawSealed, opensslSeed(padded, raw.data(), true)) << "round " << round;
    ASSERT_EQ(sealRaw(rawSealed, raw, false), padded);
  }
}

TEST(AT_Seed, PadsOnlyAPartialLastBlock) {
  const std::string key = "0123456789abcdef";
  EXPECT_TRUE(AT_Seed::encrypt({}, key).empty());
  EXPECT_TRUE(AT_Seed::decrypt({}, key).empty());
  EXPECT_EQ(AT_Seed::encrypt(Bytes(1, 7), key).size(), 16u);
  EXPECT_EQ(AT_Seed::encrypt(Bytes(23, 7), key).size(), 32u);
  EXPECT_EQ(AT_Seed::encrypt(Bytes(32, 7), key).size(), 32u);  // no extra block
  // ECB: equal blocks give equal cipher blocks, each on its own.
  const Bytes two = AT_Seed::encrypt(Bytes(32, 7), key);
  // Two equal plaintext blocks give two equal cipher blocks, which happens only when blocks are
  // not chained.
  EXPECT_TRUE(std::equal(two.begin(), two.begin() + 16, two.begin() + 16));
  // Decryption of a partial block pads it too, instead of reading past the end.
  EXPECT_EQ(AT_Seed::decrypt(Bytes(5, 1), key).size(), 16u);
}

TEST(AT_Seed, InPlaceMatchesCopying) {
  const std::string key = "Kt-w_R_o_M_p_a_h";
  Bytes data(45);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  const Bytes copy = AT_Seed::encrypt(data, key);
  AT_Seed::encryptInPlace(data, key);
  EXPECT_EQ(data, copy);
  AT_Seed::decryptInPlace(data, key);
  EXPECT_EQ(data, AT_Seed::decrypt(copy, key));
}

TEST(AT_Seed, KeyRuleFallsBackToTheDefaultKeyForAnythingButSixteenAsciiCharacters) {
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The reference result uses kDefaultKey directly, so every key that falls back to the default
  // must reproduce it.
  const Bytes underDefault = opensslSeed(plain, kDefaultKey, true);
  EXPECT_EQ(AT_Seed::encrypt(plain, kDefaultKey), underDefault);
  for (std::string_view bad : {std::string_view(""), std::string_view("short"),
                               std::string_view("0123456789abcdef0"),  // 17
                               std::string_view("0123456789abcdeé"),   // 17 bytes, 16 chars
                               std::string_view("0123456789abcd\xc3\xa9")}) {  // 16 bytes, not ASCII
    EXPECT_FALSE(AT_Seed::isUsableKey(bad)) << bad;
    EXPECT_EQ(AT_Seed::effectiveKey(bad), kDefaultKey) << bad;
    EXPECT_EQ(AT_Seed::encrypt(plain, bad), underDefault) << bad;
    EXPECT_EQ(AT_Seed::decrypt(underDefault, bad), plain) << bad;
  }
  // An absent key also falls back to the default.
  EXPECT_EQ(AT_Seed::effectiveKey(std::nullopt), kDefaultKey);
  EXPECT_TRUE(AT_Seed::isUsableKey("0123456789abcdef"));
  EXPECT_EQ(AT_Seed::effectiveKey("0123456789abcdef"), "0123456789abcdef");
  // A usable key really is used, since its result differs from the default key's.
  EXPECT_NE(AT_Seed::encrypt(plain, "0123456789abcdef"), underDefault);
}

}  // namespace
}  // namespace norva::pms
