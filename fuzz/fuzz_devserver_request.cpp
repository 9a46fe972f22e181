// The dev server's request openers on arbitrary bytes. The first byte picks the
// door: 0 the HTTP parser (and the demo site behind it), 1 a raw push request
// body, 2 arbitrary data sealed as a certified app user's "CIPHER" request, 3
// arbitrary data sealed as a device certification. None may crash, hang or leak.
#include "devserver/HttpMessage.h"
#include "devserver/PushCodec.h"
#include "devserver/PushServer.h"
#include "devserver/PushStore.h"
#include "devserver/SiteServer.h"
#include "pms/secure/AppPushSecureDataUtil.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace norva;
using namespace norva::devserver;

class FixedClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1452000000000));
  }
  std::string timeZone() const override { return "UTC"; }
};

const char* const kEndpoints[] = {"/deviceCert.m", "/getMsg.m",    "/newMsg.m",   "/readMsg.m", "/clickMsg.m",
                                  "/setConfig.m",  "/getConfig.m", "/loginPms.m", "/logoutPms.m", "/other.m"};

// A server with one certified device and a few messages; remade now and then so
// the in-memory database does not grow without end over a long run.
struct World {
  NullLog log;
  FixedClock clock;
  std::unique_ptr<PushCodec> codec = makeEnvelopeCodec(log);
  PushStore store{":memory:"};
  PushServer server{store, *codec, clock, log, PushSettings{}};
  SiteServer site{SiteSettings{}};
  pms::AppPushSecureDataUtil util{log};
  std::string key, appUserId;
  int uses = 0;

  World() {
    CertRequest cert;
    cert.uuid = "fuzz-device";
    key = PushServer::newNetworkKey();
    Device d = store.certify(cert, key, 1452000000000, "20160105093000");
    appUserId = d.appUserId;
    for (const char* type : {"T", "A", "H", "L"}) {
      CampaignSpec spec;
      spec.type = type;
      store.send(spec, Audience::Device, "fuzz-device", "20160105093000", nullptr);
    }
  }
};

World& world() {
  static std::unique_ptr<World> w;
  if (!w || ++w->uses > 5000) w = std::make_unique<World>();
  return *w;
}

void http(std::string_view bytes, World& w) {
  RequestParser parser(RequestParser::Limits{4096, 4096});
  // Two pieces, split where the input says, to exercise resuming mid-message.
  size_t split = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % (bytes.size() + 1);
  parser.feed(bytes.substr(0, split));
  parser.feed(bytes.substr(split));
  for (int i = 0; i < 8 && parser.state() == RequestParser::State::Done; ++i) {
    Request r = parser.take();
    (void)r.params();
    (void)r.formFields();
    (void)r.displayUrl();
    (void)serialize(w.site.shop(r), true);
    (void)w.site.otherHost(r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& w = world();
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  const char* endpoint = kEndpoints[data[1] % (sizeof kEndpoints / sizeof kEndpoints[0])];
  switch (data[0] % 4) {
    case 0:
      http(in, w);
      break;
    case 1:
      (void)w.server.handle(endpoint, in);
      break;
    case 2:
      if (auto value = w.util.sealRequestBody(in, pms::kCipherMode, w.key, w.appUserId))
        (void)w.server.handle(endpoint, pms::AppPushSecureDataUtil::requestBody(*value));
      break;
    default:
      if (auto value = w.util.sealRequestBody(in, pms::kUncipherMode, std::nullopt, std::nullopt))
        (void)w.server.handle("/deviceCert.m", pms::AppPushSecureDataUtil::requestBody(*value));
      break;
  }
  return 0;
}
