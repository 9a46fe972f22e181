// Test harness of the push transport: an HttpClient whose requests wait until the
// test answers them (so the order of responses, chunks and failures is the test's
// to choose), a recorder of every outcome notification, and helpers that seal
// answers and open request bodies the way the push server does.
#pragma once

#include "platform/NotificationCenter.h"
#include "pms/network/PushApi.h"
#include "pms/secure/AppPushSecureDataUtil.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace norva::pms::test {

class ScriptedHttp final : public HttpClient {
 public:
  struct Call {
    HttpRequest request;
    HttpCallbacks callbacks;
    bool cancelled = false;
  };

  std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) override {
    if (throwOnStart) throw std::runtime_error("no sockets left");
    auto call = std::make_shared<Call>(Call{std::move(request), std::move(callbacks)});
    calls.push_back(call);
    struct Task final : HttpTask {
      std::shared_ptr<Call> call;
      void cancel() override { call->cancelled = true; }
    };
    auto task = std::make_shared<Task>();
    task->call = call;
    return task;
  }
  HttpResult fetch(HttpRequest) override { return {HttpError{7, "not for push requests"}, {}, {}}; }

  // The parts of an answer, each a no-op once the request was cancelled.
  void respond(size_t i, int status = 200) {
    if (live(i) && calls[i]->callbacks.onResponse) calls[i]->callbacks.onResponse({status, {}, std::nullopt, ""});
  }
  void data(size_t i, const std::string& chunk) {
    if (live(i) && calls[i]->callbacks.onData) calls[i]->callbacks.onData(chunk);
  }
  void finish(size_t i) {
    if (live(i) && calls[i]->callbacks.onFinish) calls[i]->callbacks.onFinish();
  }
  void fail(size_t i) {
    if (live(i) && calls[i]->callbacks.onFailure) calls[i]->callbacks.onFailure({7, "Couldn't connect to server"});
  }
  // A whole answer: response start, one chunk, finish.
  void answer(size_t i, const std::string& body, int status = 200) {
    respond(i, status);
    if (!body.empty()) data(i, body);
    finish(i);
  }

  std::vector<std::shared_ptr<Call>> calls;
  bool throwOnStart = false;

 private:
  bool live(size_t i) const { return i < calls.size() && !calls[i]->cancelled; }
};

// Every outcome of the push API, in the order posted.
class OutcomeRecorder {
 public:
  struct Outcome {
    std::string name;
    std::optional<Value> object;
    std::optional<Value> userInfo;
    std::optional<std::string> response() const {
      if (!userInfo) return std::nullopt;
      return userInfo->at(api::kResponseKey).get<std::string>();
    }
  };

  explicit OutcomeRecorder(NotificationCenter& center) : center_(center) {
    for (const char* name : {api::kDeviceCert, api::kGetMessage, api::kNewMessage, api::kReadMessage,
                              api::kClickMessage, api::kSetConfig, api::kGetConfig, api::kLogin, api::kLogout,
                              api::kReDeviceCertNotification}) {
      center_.addObserver(
          name, [this](const Notification& n) { outcomes.push_back({n.name, n.object, n.userInfo}); }, this);
    }
  }
  ~OutcomeRecorder() { center_.removeObserver(this); }
  OutcomeRecorder(const OutcomeRecorder&) = delete;
  OutcomeRecorder& operator=(const OutcomeRecorder&) = delete;

  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& o : outcomes) n += o.name == name;
    return n;
  }

  std::vector<Outcome> outcomes;

 private:
  NotificationCenter& center_;
};

// The server's side of the envelope.
struct OpenedRequest {
  std::optional<std::string> id;  // the "CIPHER" envelope's app user id
  std::optional<std::string> json;
};

inline std::string sealAnswer(const AppPushSecureDataUtil& secure, const std::string& json,
                              std::optional<std::string_view> key) {
  return secure.enCipherStr(json, key, false).value();
}

// Opens a request body: the outer layer under the default key, and for "CIPHER"
// the envelope's data under `networkKey`.
inline OpenedRequest openRequest(const AppPushSecureDataUtil& secure, const HttpRequest& request, bool cipher,
                                 std::optional<std::string_view> networkKey = std::nullopt) {
  OpenedRequest out;
  auto outer = secure.deCipherParameter(std::string_view(AppPushSecureDataUtil::formValue(request.body)), std::nullopt);
  if (!outer || !cipher) {
    out.json = outer;
    return out;
  }
  auto envelope = parseJson(*outer);
  if (!envelope || !envelope->is_object()) return out;
  out.id = memberString(*envelope, "id");
  if (auto data = memberString(*envelope, "data")) out.json = secure.deCipherParameter(std::string_view(*data), networkKey);
  return out;
}

}  // namespace norva::pms::test
