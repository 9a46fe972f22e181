#include "shell/AppVersionCheck.h"

#include "platform/Url.h"

namespace norva::shell {

AppVersionCheck::AppVersionCheck(Env& env, CommonData& data)
    : env_(env), data_(data), queue_(env.makeWorkQueue("store-version")) {}

AppVersionCheck::~AppVersionCheck() {
  *alive_ = false;
  queue_.reset();  // finishes a lookup in flight; its result is dropped
}

std::string AppVersionCheck::storeVersionFromAnswer(const std::string& body, const std::string& running) {
  auto json = parseJson(body);
  if (!json || !json->is_object()) return running;
  auto count = json->find("resultCount");
  long long n = 0;
  if (count != json->end()) {
    if (count->is_number()) n = count->get<long long>();
    else if (count->is_string()) n = std::atoll(count->get<std::string>().c_str());
  }
  if (n < 1) return running;
  auto results = json->find("results");
  if (results == json->end() || !results->is_array() || results->empty() || !(*results)[0].is_object())
    return "(null)";
  auto version = (*results)[0].find("version");
  if (version == (*results)[0].end() || version->is_null()) return "(null)";
  return version->is_string() ? version->get<std::string>() : version->dump();
}

void AppVersionCheck::getAppVersionFromAppStore(std::function<void(const std::string&)> done) {
  curAppVersion_ = env_.info.shortVersion();
  std::string url = env_.info.string("StoreLookupUrl") + "?bundleId=" + env_.info.bundleIdentifier();
  auto running = curAppVersion_;
  auto alive = alive_;
  queue_->dispatch([this, alive, url, running, done = std::move(done)] {
    HttpRequest request;
    request.url = url;
    HttpResult result = env_.http.fetch(request);
    if (result.error) env_.log.f("get appver error={}", result.error->message);
    env_.loop.post([this, alive, result = std::move(result), running, done] {
      if (!*alive) return;
      std::string store = result.error ? kVersionUnverifiable : storeVersionFromAnswer(result.body, running);
      data_.setLatestVersion(store);
      if (done) done(store);
    });
  });
}

}  // namespace norva::shell
