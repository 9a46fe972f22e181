#include "shell/AppVersionCheck.h"

#include "base/Url.h"


namespace norva::shell {
namespace {

// "resultCount" read as the platform reads a count (its integer part) without
// converting it to an integer type, so a huge value cannot overflow: a number, or
// a text that begins with one after spaces and an optional sign.
bool countsAResult(const Value& count) {
  if (count.is_number_unsigned()) return count.get<std::uint64_t>() >= 1;
  if (count.is_number_integer()) return count.get<std::int64_t>() >= 1;
  if (count.is_number_float()) return count.get<double>() >= 1.0;  // NaN is no count
  if (!count.is_string()) return false;
  const std::string& text = count.get_ref<const std::string&>();
  size_t at = text.find_first_not_of(" \t\r\n");
  if (at == std::string::npos || text[at] == '-') return false;
  if (text[at] == '+') ++at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    if (text[at] != '0') return true;
  return false;
}

}  // namespace

AppVersionCheck::AppVersionCheck(HttpClient& http, const Info& info, Log& log, CommonData& data)
    : http_(http), info_(info), log_(log), data_(data) {}

AppVersionCheck::~AppVersionCheck() {
  *alive_ = false;
  if (task_) task_->cancel();  // on the loop thread: no callback follows
}

std::optional<std::string> AppVersionCheck::storeVersionFromAnswer(const std::string& body,
                                                                   const std::string& running) {
  auto json = parseJson(body);
  if (!json || !json->is_object()) return running;
  auto count = json->find("resultCount");
  if (count == json->end() || !countsAResult(*count)) return running;
  auto results = json->find("results");
  if (results == json->end() || !results->is_array() || results->empty() || !(*results)[0].is_object())
    return std::nullopt;
  auto version = (*results)[0].find("version");
  if (version == (*results)[0].end()) return std::nullopt;
  if (version->is_string()) {
    const auto& text = version->get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (version->is_number()) return version->dump();
  return std::nullopt;
}

void AppVersionCheck::getAppVersionFromAppStore(std::function<void(const std::string&)> done) {
  curAppVersion_ = info_.shortVersion();
  if (task_) task_->cancel();
  HttpRequest request;
  request.url = info_.string("StoreLookupUrl") + "?bundleId=" + info_.bundleIdentifier();
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
  const std::string running = curAppVersion_;
  auto alive = alive_;
  auto body = std::make_shared<std::string>();
  auto fail = [this, alive, done](const std::string& why) {
    if (!*alive) return;
    task_.reset();
    log_.f("get appver error={}", why);
    finish(std::string(kVersionUnverifiable), done);
  };
  HttpCallbacks cb;
  cb.onResponse = [body](const HttpResponseHead&) { body->clear(); };
  cb.onData = [this, alive, body, fail](std::string_view chunk) {
    if (!*alive || !task_) return;
    if (body->size() + chunk.size() > kMaxAnswerBytes) {
      task_->cancel();
      fail("answer too large");
      return;
    }
    body->append(chunk);
  };
  cb.onFinish = [this, alive, body, running, done] {
    if (!*alive) return;
    task_.reset();
    finish(storeVersionFromAnswer(*body, running), done);
  };
  cb.onFailure = [fail](const HttpError& error) { fail(error.message); };
  task_ = http_.start(std::move(request), std::move(cb));
}

void AppVersionCheck::finish(const std::optional<std::string>& answer,
                             const std::function<void(const std::string&)>& done) {
  std::string store;
  if (answer) {
    store = *answer;
    data_.setLatestVersion(store);
  } else {
    // An answer that counts results but names no version says nothing about the
    // store: the last good version stays stored.
    log_.line("store lookup answer without a version ignored");
    store = kVersionUnverifiable;
  }
  if (done) done(store);
}

}  // namespace norva::shell
