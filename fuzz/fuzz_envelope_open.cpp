// Opening arbitrary response bytes must never crash, never log more than the one
// line of the failing step (and none on success), and sealing any text must open
// back to it. The input also goes in as the compressed layer of a well-formed
// envelope, so that the inflate and result-text steps see hostile bytes too.
#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "pms/secure/TextEncoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

class CountingLog final : public norva::Log {
 public:
  void line(std::string_view text) override {
    ++lines;
    last = text;
  }
  int lines = 0;
  std::string last;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "envelope invariant broken: %s\n", what);
    std::abort();
  }
}

void openAndCheck(std::string_view body, std::optional<std::string_view> key) {
  CountingLog log;
  norva::pms::AppPushSecureDataUtil util(log);
  const auto opened = util.deCipherParameter(body, key);
  check(opened ? log.lines == 0 : log.lines == 1, "one log line exactly when opening fails");
  check(log.last.rfind("PMS Exception", 0) != 0, "no exception escapes a step");
  if (opened) check(norva::pms::isValidUtf8(*opened), "opened text is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norva::pms;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  openAndCheck(input, std::nullopt);
  openAndCheck(input, "0123456789abcdef");

  // The input as the stream under the cipher.
  const std::string wrapped = AT_Base64::encode(AT_Seed::encrypt({data, size}, kDefaultKey));
  openAndCheck(wrapped, std::nullopt);

  // Any text seals and opens back to itself.
  if (isValidUtf8(input)) {
    CountingLog log;
    AppPushSecureDataUtil util(log);
    for (bool urlEncode : {false, true}) {
      const auto sealed = util.enCipherStr(input, "n3tw0rk-k3y-0001", urlEncode);
      check(sealed.has_value(), "text seals");
      check(util.deCipherParameter(*sealed, "n3tw0rk-k3y-0001") == input, "sealed text opens back");
    }
    check(log.lines == 0, "round trip logs nothing");
  }
  return 0;
}
