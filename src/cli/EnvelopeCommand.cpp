// `norva envelope seal|open`: the push client's envelope as a tool for people
// reading or forging push traffic by hand. Text comes on stdin, the result goes to
// stdout; failures go to stderr with the same line the app would log.
//
// Empty standard input is refused (status 1): it is nearly always a pipe that
// delivered nothing, and an empty line out would look like an empty answer.
#include "base/Strings.h"
#include "cli/Command.h"
#include "host/headless/StreamLog.h"
#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "pms/secure/AppPushZip.h"
#include "pms/secure/PercentEncoding.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace norva::cli {
namespace {

struct EnvelopeOptions {
  std::string key;
  bool urlEncode = false;
  bool cipher = false;
  std::string appUserId;
};

// All of stdin, sized up front when it is a file so a large body is read once.
std::string readStdin() {
  std::string in;
  struct stat st {};
  if (fstat(fileno(stdin), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    in.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) in.append(buffer, n);
  return in;
}

// True when `body` is a sealed text that opens fine but to more than the limit
// the app puts on opened answers. Counts the inflated bytes without keeping
// them, so a bomb of a few kilobytes costs no memory here.
bool opensPastTheLimit(std::string_view body, std::optional<std::string_view> key) {
  std::string_view value = trim(pms::AppPushSecureDataUtil::formValue(body));
  std::optional<std::string> decoded;
  if (value.find('%') != std::string_view::npos) {
    decoded = pms::percentDecode(value);
    if (!decoded) return false;
    value = *decoded;
  }
  auto cipher = pms::AT_Base64::decode(value);
  if (!cipher || cipher->empty()) return false;
  pms::AT_Seed::decryptInPlace(*cipher, pms::AT_Seed::keyBytes(key));

  z_stream z{};
  if (inflateInit2(&z, 47) != Z_OK) return false;
  z.next_in = cipher->data();
  z.avail_in = static_cast<uInt>(cipher->size());
  unsigned char scratch[1 << 16];
  std::size_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK && total <= pms::AppPushZip::kMaxInflatedSize) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof scratch - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
  }
  inflateEnd(&z);
  return total > pms::AppPushZip::kMaxInflatedSize && (rc == Z_OK || rc == Z_STREAM_END);
}

bool onlySpace(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

void writeLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::optional<std::string_view> keyOption(const CLI::Option* option, const std::string& key) {
  if (option->count() == 0) return std::nullopt;
  if (!pms::AT_Seed::isUsableKey(key))
    std::fprintf(stderr, "norva envelope: the key is not 16 ASCII characters; the default key is used\n");
  return key;
}

void setUp(CLI::App& app, int& exitCode) {
  auto* envelope = app.add_subcommand(
      "envelope", "Seal text into, or open it from, the push server's envelope (stdin to stdout)");
  envelope->require_subcommand(1);
  auto options = std::make_shared<EnvelopeOptions>();

  auto* seal = envelope->add_subcommand(
      "seal", "Seal the text on stdin: gzip, SEED under the key, Base64; with --cipher the "
              "two-layer request value of the push client");
  auto* sealKey = seal->add_option("--key", options->key,
                                   "16-character key (default: the built-in key); with --cipher "
                                   "the network key of the inner layer");
  auto* urlEncode = seal->add_flag("--url-encode", options->urlEncode, "Percent-encode the result");
  auto* cipher = seal->add_flag("--cipher", options->cipher,
                                "Build the \"CIPHER\" request value: inner layer under --key, "
                                "outer layer under the default key, percent-encoded");
  auto* appUserId = seal->add_option("--app-user-id", options->appUserId,
                                     "App user id placed in the envelope's \"id\" (with --cipher)");
  cipher->needs(appUserId)->excludes(urlEncode);
  appUserId->needs(cipher);
  seal->callback([options, sealKey, &exitCode] {
    NullLog quiet;
    pms::AppPushSecureDataUtil util(quiet);
    const std::string text = readStdin();
    if (text.empty()) {
      std::fprintf(stderr, "norva envelope: standard input is empty; nothing to seal\n");
      exitCode = 1;
      return;
    }
    const auto key = keyOption(sealKey, options->key);
    const auto sealed = options->cipher
                            ? util.sealRequestBody(text, pms::kCipherMode, key, options->appUserId)
                            : util.enCipherStr(text, key, options->urlEncode);
    if (!sealed) {
      std::fprintf(stderr, "norva envelope: the input is not UTF-8 text\n");
      exitCode = 1;
      return;
    }
    writeLine(*sealed);
  });

  auto* open = envelope->add_subcommand(
      "open", "Open the response body on stdin (a form body \"d=...\" is accepted too); on "
              "failure the failing step's log line goes to stderr and the status is 1");
  auto* openKey = open->add_option("--key", options->key, "16-character key (default: the built-in key)");
  open->callback([options, openKey, &exitCode] {
    StreamLog log(stderr, /*timestamps=*/false);
    pms::AppPushSecureDataUtil util(log);
    const std::string body = readStdin();
    if (onlySpace(body)) {
      std::fprintf(stderr, "norva envelope: standard input is empty; nothing to open\n");
      exitCode = 1;
      return;
    }
    const auto key = keyOption(openKey, options->key);
    const auto opened = util.deCipherParameter(pms::AppPushSecureDataUtil::formValue(body), key);
    if (!opened) {
      if (opensPastTheLimit(body, key))
        std::fprintf(stderr, "norva envelope: the text inside is larger than the %zu MiB limit on opened answers\n",
                     pms::AppPushZip::kMaxInflatedSize >> 20);
      exitCode = 1;
      return;
    }
    writeLine(*opened);
  });
}

CommandRegistration reg("envelope", setUp);

}  // namespace
}  // namespace norva::cli
