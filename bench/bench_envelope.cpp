// The envelope against a baseline built from the same libraries, in one program:
// sealing is gzip (zlib) + SEED-ECB + Base64, so the baseline is zlib's deflate,
// OpenSSL's SEED-ECB and OpenSSL's Base64 over the same bytes; opening is matched by
// OpenSSL's Base64 decode, SEED-ECB decrypt and zlib's inflate. The program ends by
// printing each pair as a throughput ratio (ours / baseline; 1.0 = as fast).
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushSecureDataUtil.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using norva::Bytes;
using norva::pms::AppPushSecureDataUtil;
using norva::pms::AT_Seed;

// SEED takes a 128-bit key, so OpenSSL reads the first 16 bytes of this array; the terminating
// zero is not part of the key.
constexpr char kKey[] = "n3tw0rk-k3y-0001";

// A page of messages as the push server sends it: message objects whose texts mix
// Chinese, Korean and ASCII, deterministic from a fixed seed. Product names and
// prices vary per message, so the page compresses about as well as real text.
std::string makeAnswer(int messages) {
  static const char* titles[] = {"新品上市", "限时优惠", "会员专享", "订单已发货", "오늘의 특가",
                                 "积分到账提醒", "周末狂欢节"};
  static const char* phrases[] = {"全场商品满299减50", "您关注的商品已降价", "点击查看详情",
                                  "새로운 쿠폰이 도착했습니다", "今日下单立享包邮", "Norva 会员日",
                                  "精选好物推荐给您", "活动仅限今天", "您的包裹正在派送中",
                                  "限量发售，先到先得"};
  // The terminating zero of the pool is excluded below by std::size(pool) - 1.
  static const char16_t pool[] =
      u"的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生自会那后能对着"
      u"事其里所去行过家十用发天如然作方成者多日都三小军二无同么经法当起与好看学进种将还分此心前面又定见"
      u"只主没公从美丽鞋包裙衣帽袜表镜链戒耳环香水面膜乳液精华口红粉底眼影睫毛膏洗发护素沐浴露牙刷杯壶锅";
  // A fixed seed builds the same answer on every run, so sizes and timings compare between runs.
  std::mt19937 rng(2016);
  auto productName = [&] {
    std::u16string name;
    // Each name is 3 to 5 characters drawn from the pool.
    for (int k = 0; k < 3 + static_cast<int>(rng() % 3); ++k) name += pool[rng() % (std::size(pool) - 1)];
    std::string utf8;
    for (char16_t ch : name) {  // all in the BMP, three bytes each
      // Three-byte UTF-8: the top 4 bits, then two groups of 6. For example, U+4E00 becomes E4 B8
      // 80.
      utf8 += static_cast<char>(0xe0 | (ch >> 12));
      utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (ch & 0x3f));
    }
    return utf8;
  };
  std::string out = "{\"code\":\"000\",\"msgs\":[";
  for (int i = 0; i < messages; ++i) {
    // Ids grow strictly: message i gets 1000000 + 37 * i plus a value from 0 to 36.
    const int id = 1000000 + i * 37 + static_cast<int>(rng() % 37);
    std::string text = productName() + " " + phrases[rng() % 10] + " ¥" + std::to_string(rng() % 2000);
    char reg[32];
    std::snprintf(reg, sizeof reg, "201601%02d%02d%02d%02d", 1 + static_cast<int>(rng() % 28),
                  static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    out += "{\"userMsgId\":\"" + std::to_string(id) + "\",\"msgId\":\"" + std::to_string(id % 9973) +
           "\",\"msgGrpCd\":\"" + std::to_string(1 + rng() % 12) + "\",\"msgType\":\"" +
           "TATB"[rng() % 4] + "\",\"pushTitle\":\"" + titles[rng() % 7] +
           "\",\"msgText\":\"" + text + "\",\"attachInfo\":\"\",\"readYn\":\"" + (rng() % 2 ? "Y" : "N") +
           "\",\"expireDate\":\"20161231\",\"regDate\":\"" + reg +
           "\",\"map1\":\"\",\"map2\":\"\",\"map3\":\"\",\"appLink\":\"https://m.norva.example/event/" +
           std::to_string(rng() % 500) + ".norva\",\"iconName\":\"\",\"pushImg\":\"https://img.norva.example/p/" +
           std::to_string(rng() % 100000) + ".jpg\"}" + (i + 1 < messages ? "," : "");
  }
  return out + "]}";
}

const std::string& answer() {
  // Built once on first use, as a function-local static, so building the corpus is never inside a
  // timed loop.
  static const std::string a = makeAnswer(200);
  return a;
}

const std::string& request() {
  static const std::string r =
      "{\"os\":\"I\",\"custId\":\"norva_member_20160105\",\"pushToken\":\"0a1b2c3d4e5f60718293a4b5c6d7e8f9\","
      "\"osVer\":\"Linux 6.1\",\"appVer\":\"2.1.0\",\"device\":\"x86_64\",\"uuid\":\"5F1C2E3A-0000-4000-8000\"}";
  return r;
}

// Arg 0 selects the answer; any other value selects the request.
const std::string& corpus(int which) { return which == 0 ? answer() : request(); }

// --- baseline ------------------------------------------------------------------

Bytes zlibDeflate(const std::string& text) {
  z_stream s{};
  // windowBits 31 is 15 plus 16, which asks zlib for a gzip header and trailer. The output is
  // sized from deflateBound with a margin, so one Z_FINISH call finishes the stream; it is then
  // trimmed to total_out.
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, text.size()) + 16);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string zlibInflate(const Bytes& in, std::size_t expected) {
  z_stream s{};
  // windowBits 47 is 15 plus 32, which makes inflate detect a zlib or gzip header on its own.
  inflateInit2(&s, 47);
  // The buffer holds expected plus 64 bytes. Any larger output would stop inflate short of
  // Z_STREAM_END and throw.
  std::string out(expected + 64, '\0');
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (inflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

EVP_CIPHER* seedCipher() {
  // Fetched once and kept for the process. SEED lives in OpenSSL's legacy provider, and the
  // default provider is loaded as well, because loading a provider explicitly stops the default
  // one from loading automatically. Throws on the first call if the cipher cannot be fetched.
  static EVP_CIPHER* cipher = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
    if (c == nullptr) throw std::runtime_error("OpenSSL SEED-ECB is missing (legacy provider)");
    return c;
  }();
  return cipher;
}

// OpenSSL SEED-ECB over `data`, zero-padded to whole blocks like the envelope.
void opensslSeed(Bytes& data, bool encrypt) {
  // Rounds up to a multiple of 16, for example 100 bytes to 112; empty input stays empty. With the
  // data already in whole blocks, padding is turned off and ECB encrypts in place, keeping the
  // same length.
  data.resize((data.size() + 15) / 16 * 16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, seedCipher(), reinterpret_cast<const unsigned char*>(kKey), nullptr,
                     encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_CipherUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
}

std::string opensslBase64(const Bytes& data) {
  // 4 * ceil(n / 3) characters plus one for the terminating zero that EVP_EncodeBlock writes.
  // Resizing to its return value drops that zero: 100 bytes give 136 characters.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()))));
  return out;
}

Bytes opensslUnbase64(const std::string& text) {
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  std::size_t pad = 0;
  // EVP_DecodeBlock counts each trailing '=' as a zero byte, so they are subtracted. 100 bytes
  // encode with two '=', decode to 102 bytes and are trimmed back to 100.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Deflate, encrypt, then Base64; BM_BaselineOpen undoes these steps in reverse order.
std::string baselineSeal(const std::string& text) {
  Bytes z = zlibDeflate(text);
  opensslSeed(z, true);
  return opensslBase64(z);
}

// --- benchmarks ----------------------------------------------------------------

void BM_Seal(benchmark::State& state) {
  // A logger that discards messages, so logging stays out of the timing.
  norva::NullLog log;
  AppPushSecureDataUtil util(log);
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(util.enCipherStr(text, kKey, false));
  // Bytes are counted on the plaintext for ours and the baseline alike, so both throughputs refer
  // to the same input size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BaselineSeal(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(baselineSeal(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Open(benchmark::State& state) {
  norva::NullLog log;
  AppPushSecureDataUtil util(log);
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  // Sealed once, outside the loop. The round-trip check marks a mismatching run as errored, and
  // printRatios then skips its pair.
  const std::string sealed = *util.enCipherStr(text, kKey, false);
  if (util.deCipherParameter(sealed, kKey) != text) state.SkipWithError("does not open");
  for (auto _ : state) benchmark::DoNotOptimize(util.deCipherParameter(sealed, kKey));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BaselineOpen(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  const std::string sealed = baselineSeal(text);
  for (auto _ : state) {
    Bytes cipher = opensslUnbase64(sealed);
    opensslSeed(cipher, false);
    // The zero bytes padded after the gzip stream come back from the decrypt; inflate stops at the
    // stream end, so they do not matter.
    benchmark::DoNotOptimize(zlibInflate(cipher, text.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

Bytes cipherInput() {
  // 64 KiB is a whole number of 16-byte blocks, so neither cipher run pads. Both encrypt in place,
  // so each iteration encrypts the previous one's output, and ClobberMemory keeps those writes
  // from being dropped.
  Bytes data(64 * 1024);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  return data;
}

void BM_SeedEncrypt(benchmark::State& state) {
  Bytes data = cipherInput();
  for (auto _ : state) {
    AT_Seed::encryptInPlace(data, kKey);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OpenSslSeedEncrypt(benchmark::State& state) {
  Bytes data = cipherInput();
  for (auto _ : state) {
    opensslSeed(data, true);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Seal)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineSeal)->Arg(0)->Arg(1);
BENCHMARK(BM_Open)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineOpen)->Arg(0)->Arg(1);
BENCHMARK(BM_SeedEncrypt);
BENCHMARK(BM_OpenSslSeedEncrypt);

// Keeps each run's CPU time per iteration, for the ratios at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keeps CPU time per iteration, not real time, in the run's own unit; errored runs are left
    // out.
    for (const auto& run : runs)
      if (!run.error_occurred) cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
  }
  void printRatios() const {
    struct Pair {
      const char* label;
      const char* ours;
      const char* baseline;
      double target;
    };
    // Names are looked up exactly; unlike the crash bench, these benchmarks report names without
    // option suffixes. A pair is skipped when either run is absent, because it was filtered out or
    // errored.
    const Pair pairs[] = {
        {"seal, 74 KB answer", "BM_Seal/0", "BM_BaselineSeal/0", 0.8},
        {"seal, request", "BM_Seal/1", "BM_BaselineSeal/1", 0.8},
        {"open, 74 KB answer", "BM_Open/0", "BM_BaselineOpen/0", 0.8},
        {"open, request", "BM_Open/1", "BM_BaselineOpen/1", 0.8},
        {"SEED-ECB encrypt, 64 KB", "BM_SeedEncrypt", "BM_OpenSslSeedEncrypt", 0.7},
    };
    std::printf("\nanswer %zu bytes, request %zu bytes\n", answer().size(), request().size());
    std::printf("%-26s %10s %8s %s\n", "throughput ours/baseline", "ratio", "target", "");
    for (const auto& p : pairs) {
      auto ours = cpu_.find(p.ours), base = cpu_.find(p.baseline);
      if (ours == cpu_.end() || base == cpu_.end()) continue;
      // Baseline time over our time equals our throughput over the baseline's: 80 µs against our
      // 100 µs gives 0.80, which meets a 0.8 target and prints "ok".
      const double ratio = base->second / ours->second;
      std::printf("%-26s %10.2f %8.2f %s\n", p.label, ratio, p.target, ratio >= p.target ? "ok" : "BELOW");
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Fetching the cipher before the runs makes a missing SEED throw at start-up, not inside the
  // first timed baseline run.
  seedCipher();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
