// FakePushServer: a push server inside the FakeHttpClient of a TestEnv, speaking
// the sealed protocol: it opens each request as the real server would (outer layer
// under the default key, "CIPHER" data under the key it issued), answers through a
// per-endpoint handler, and seals the answer under the key the client opens it
// with. Default handlers certify, page through `messages` like the dev server
// ("P" newest first, "N" newer than the id, oldest first) and acknowledge
// everything else. Answers travel through the virtual loop: runPending() delivers.
#pragma once

#include "platform/Value.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "support/FakeHttpClient.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norva::pms::test {

inline constexpr char kIssuedKey[] = "ABCDEFGHIJKLMNOP";
inline constexpr char kIssuedAppUserId[] = "100001";

struct PushCall {
  std::string endpoint;  // "deviceCert", "newMsg", ...
  Value body;            // the request JSON (null when it could not be opened)
};

class FakePushServer {
 public:
  // A handler answers the request JSON with the answer JSON, or none to leave the
  // request unanswered (it then ends through the client's time-out).
  using Handler = std::function<std::optional<Value>(const Value& request)>;

  explicit FakePushServer(norva::test::TestEnv& t) : t_(t), secure_(log_) {
    t_.http.setResponder([this](const HttpRequest& r) { return answer(r); });
  }

  void on(const std::string& endpoint, Handler handler) { handlers_[endpoint] = std::move(handler); }
  // The next answer of the endpoint is this text as it stands (not sealed).
  void rawOnce(const std::string& endpoint, std::string text) { raw_[endpoint].push_back(std::move(text)); }

  // Back to the default handlers, no raw answers, no delays, no calls recorded.
  void reset() {
    handlers_.clear();
    raw_.clear();
    delays.clear();
    calls.clear();
  }

  std::vector<PushCall> calls;
  // How long the answers of an endpoint take (virtual time).
  std::map<std::string, RunLoop::Duration> delays;
  std::vector<Value> messages;  // numeric "userMsgId" texts
  Value flags = {{"notiFlag", "Y"}, {"msgFlag", "Y"}, {"mktFlag", "N"}, {"infoFlag", "Y"}};

  std::vector<PushCall> callsTo(const std::string& endpoint) const {
    std::vector<PushCall> out;
    for (const auto& c : calls)
      if (c.endpoint == endpoint) out.push_back(c);
    return out;
  }

  // A message as the server sends it; `expire` "yyyyMMdd..." (far future by default).
  static Value message(int userMsgId, const std::string& group = "1", const std::string& type = "T",
                       const std::string& regDate = "20160105093000", const std::string& expire = "20991231235959") {
    return {{"pushTitle", "title " + std::to_string(userMsgId)},
            {"msgText", "text " + std::to_string(userMsgId)},
            {"msgGrpCd", group},
            {"userMsgId", std::to_string(userMsgId)},
            {"msgId", std::to_string(700000 + userMsgId)},
            {"msgType", type},
            {"attachInfo", ""},
            {"readYn", "N"},
            {"expireDate", expire},
            {"regDate", regDate},
            {"map1", ""},
            {"map2", ""},
            {"map3", ""},
            {"appLink", "http://m.norva.cn/viewMain.norva"},
            {"iconName", ""},
            {"pushImg", ""}};
  }

  // The default "newMsg" answer: a page of `messages`, for handlers that only
  // change some answers.
  Value page(const Value& body) const {
    const std::string type = body.value("type", "N");
    const double from = std::stod(body.value("reqUserMsgId", "-1"));
    const std::string group = body.value("msgGrpCd", "-1");
    const Value info = body.value("pageInfo", Value::object());
    const int pageNo = std::stoi(info.value("page", "1")), rows = std::stoi(info.value("row", "20"));
    std::vector<Value> candidates;
    for (const auto& m : messages) {
      const double id = std::stod(m["userMsgId"].get<std::string>());
      if (group != "-1" && m["msgGrpCd"] != group) continue;
      if (type == "P" ? (from < 0 || id < from) : id > from) candidates.push_back(m);
    }
    auto idOf = [](const Value& m) { return std::stod(m["userMsgId"].get<std::string>()); };
    std::sort(candidates.begin(), candidates.end(), [&](const Value& a, const Value& b) {
      return type == "P" ? idOf(a) > idOf(b) : idOf(a) < idOf(b);
    });
    Value msgs = Value::array();
    for (size_t i = static_cast<size_t>((pageNo - 1) * rows); i < candidates.size() && msgs.size() < static_cast<size_t>(rows); ++i)
      msgs.push_back(candidates[i]);
    return {{"code", "000"}, {"msgs", msgs}};
  }

  // The answer to one request; tests that serve more than the push API on the
  // same client (attachment images) hand the push requests on to it.
  norva::test::FakeAnswer answer(const HttpRequest& r) {
    const auto slash = r.url.rfind('/');
    std::string endpoint = r.url.substr(slash + 1);
    if (endpoint.size() > 2 && endpoint.ends_with(".m")) endpoint.resize(endpoint.size() - 2);
    const bool cert = endpoint == "deviceCert";
    Value body;
    // The key the client sealed with is the key it opens the answer with: the
    // issued one once it has it, the default one before.
    std::optional<std::string_view> key;
    if (auto outer = secure_.deCipherParameter(std::string_view(AppPushSecureDataUtil::formValue(r.body)),
                                               std::nullopt)) {
      if (cert) {
        body = parseJson(*outer).value_or(Value());
      } else if (auto envelope = parseJson(*outer); envelope && envelope->is_object()) {
        if (auto data = memberString(*envelope, "data")) {
          auto inner = secure_.deCipherParameter(std::string_view(*data), std::string_view(kIssuedKey));
          if (inner && parseJson(*inner)) {
            key = kIssuedKey;
          } else {
            inner = secure_.deCipherParameter(std::string_view(*data), std::nullopt);
          }
          if (inner) body = parseJson(*inner).value_or(Value());
        }
      }
    }
    if (!body.is_object()) body = Value::object();
    calls.push_back({endpoint, body});
    if (auto raw = raw_.find(endpoint); raw != raw_.end() && !raw->second.empty()) {
      std::string text = raw->second.front();
      raw->second.erase(raw->second.begin());
      return norva::test::FakeAnswer{200, text};
    }
    std::optional<Value> out;
    if (auto h = handlers_.find(endpoint); h != handlers_.end()) {
      out = h->second(body);
    } else {
      out = byDefault(endpoint, body);
    }
    if (!out) return norva::test::FakeAnswer{200, "", {}, std::nullopt, true};
    auto sealed = secure_.enCipherStr(out->dump(), key, false);
    norva::test::FakeAnswer a{200, sealed.value_or("")};
    if (auto d = delays.find(endpoint); d != delays.end()) a.delay = d->second;
    return a;
  }

 private:
  std::optional<Value> byDefault(const std::string& endpoint, const Value& body) {
    Value ok = {{"code", "000"}};
    if (endpoint == "deviceCert") {
      Value a = {{"code", "000"}, {"encKey", kIssuedKey}, {"appUserId", kIssuedAppUserId}, {"newMsgCnt", "0"}};
      a.update(flags);
      return a;
    }
    if (endpoint == "setConfig" || endpoint == "loginPms" || endpoint == "logoutPms") {
      if (endpoint == "setConfig")
        for (const char* f : {"notiFlag", "msgFlag", "mktFlag", "infoFlag"}) flags[f] = body.value(f, "N");
      ok.update(flags);
      return ok;
    }
    if (endpoint == "newMsg") return page(body);
    if (endpoint == "getMsg") {
      const std::string id = body.value("msgId", "");
      for (const auto& m : messages)
        if (m["msgId"] == id || m["userMsgId"] == id) return Value{{"code", "000"}, {"msgs", Value::array({m})}};
      return Value{{"code", "906"}};
    }
    return ok;
  }

  norva::test::TestEnv& t_;
  NullLog log_;
  AppPushSecureDataUtil secure_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::vector<std::string>> raw_;
};

}  // namespace norva::pms::test
