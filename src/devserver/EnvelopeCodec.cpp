// The push envelope for the server side, built from the app's own pieces (Base64,
// SEED, gzip) so that both ends can never disagree about the format.
#include "devserver/PushCodec.h"

#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "pms/secure/AppPushZip.h"
#include "pms/secure/PercentEncoding.h"

namespace norva::devserver {
namespace {

class EnvelopeCodec final : public PushCodec {
 public:
  explicit EnvelopeCodec(Log& log) : util_(log) {}

  std::string defaultKey() const override { return pms::kDefaultKey; }

  std::optional<std::string> open(std::string_view base64, std::string_view key) const override {
    if (base64.empty()) return std::nullopt;
    auto bytes = pms::AT_Base64::decode(base64);
    if (!bytes || bytes->empty()) return std::nullopt;
    pms::AT_Seed::decryptInPlace(*bytes, key);
    std::string text;
    if (!pms::AppPushZip::inflateInto(*bytes, text, kMaxOpenedBytes)) return std::nullopt;
    return text;
  }

  std::optional<std::string> seal(std::string_view text, std::string_view key) const override {
    return util_.enCipherStr(text, key, false);
  }

  std::optional<std::string> formDecode(std::string_view value) const override { return pms::percentDecode(value); }

 private:
  pms::AppPushSecureDataUtil util_;
};

}  // namespace

std::unique_ptr<PushCodec> makeEnvelopeCodec(Log& log) { return std::make_unique<EnvelopeCodec>(log); }

}  // namespace norva::devserver
