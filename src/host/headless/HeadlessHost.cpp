#include "host/headless/HeadlessHost.h"

#include "host/headless/ThreadWorkQueue.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <iostream>

namespace norva {
namespace {

// The first date format made in a process loads ICU's locale, calendar and zone
// data, up to a millisecond; the launch formats dates on the loop thread (the
// message store's expiry, the intro's clocks, the consent toast) while a core
// is idle. Formats made here, with the locales and zones the launch uses, leave
// that data in ICU's process-wide caches for them. Nothing is shared but those
// caches, which ICU guards itself.
void loadDateFormatData(const std::string& localeId, const std::string& zoneId) {
  const UDate now = icu::Calendar::getNow();
  for (const char* locale : {localeId.c_str(), "en_US_POSIX"}) {
    for (const std::string& zone : {zoneId, std::string("Asia/Seoul")}) {
      UErrorCode status = U_ZERO_ERROR;
      icu::SimpleDateFormat format(icu::UnicodeString("yyyy MMM dd HH:mm"), icu::Locale(locale), status);
      if (U_FAILURE(status)) continue;
      format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
      icu::UnicodeString out;
      format.format(now, out);
    }
  }
}

}  // namespace

std::vector<std::string> HeadlessHost::devServerRoutes(const Info& info, std::optional<int> httpPort,
                                                       std::optional<int> httpsPort) {
  std::vector<std::string> routes;
  auto dev = info.get("DevServer");
  if (!dev || !dev->is_object()) return routes;
  std::string address = memberString(*dev, "address").value_or("127.0.0.1");
  auto port = [&](const char* key, std::optional<int> override, int fallback) {
    if (override) return *override;
    auto it = dev->find(key);
    return it != dev->end() && it->is_number_integer() ? it->get<int>() : fallback;
  };
  int http = port("httpPort", httpPort, 8470);
  int https = port("httpsPort", httpsPort, 8471);
  auto hosts = dev->find("hosts");
  if (hosts == dev->end() || !hosts->is_array()) return routes;
  for (const auto& h : *hosts) {
    if (!h.is_string()) continue;
    std::string host = h.get<std::string>();
    routes.push_back(host + ":80:" + address + ":" + std::to_string(http));
    routes.push_back(host + ":443:" + address + ":" + std::to_string(https));
  }
  return routes;
}

HeadlessHost::HeadlessHost(HeadlessOptions options)
    : info_(Info::builtIn()), paths_(Paths::resolve(options.dataDir)) {
  for (auto it = options.infoOverrides.begin(); it != options.infoOverrides.end(); ++it)
    info_.set(it.key(), it.value());
  log_ = std::make_unique<StreamLog>(options.logStream, options.logTimestamps, options.logSource);
  if (!paths_.create()) log_->f("Cannot create the data folders under {}", paths_.data.string());
  preferences_ = std::make_unique<FilePreferences>(paths_.data / "preferences.cbor", *log_);
  device_ = std::make_unique<LinuxDevice>(paths_.data);
  dateDataWarmUp_ = std::jthread(loadDateFormatData, device_->localeId(), clock_.timeZone());
  auto printer = options.printer ? options.printer : [](const std::string& line) { std::cout << line << std::endl; };
  ui_ = std::make_unique<HeadlessUi>(printer);
  remote_ = std::make_unique<HeadlessRemoteNotifications>(loop_, paths_.data / "remote-notification-token");

  CurlHttpClient::Options httpOptions;
  if (options.useDevServer) {
    httpOptions.connectTo = devServerRoutes(info_, options.devHttpPort, options.devHttpsPort);
    httpOptions.caFile = options.devCaFile;
  }
  http_ = std::make_unique<CurlHttpClient>(loop_, cookies_, clock_, httpOptions);

  env_ = std::make_unique<Env>(Env{loop_, notifications_, *preferences_, cookies_, *http_, clock_, *device_, *log_,
                                   *ui_, *remote_, reachability_, info_, paths_, [](const std::string& name) -> std::unique_ptr<WorkQueue> {
                                     return std::make_unique<ThreadWorkQueue>(name);
                                   }});
}

HeadlessHost::~HeadlessHost() {
  // Whatever was written and not yet synchronised is kept, as the platform store does.
  (void)preferences_->synchronize();
}

}  // namespace norva
