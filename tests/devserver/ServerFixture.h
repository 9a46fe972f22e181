// A dev server owned by one test: its own temp folder, ephemeral loopback ports,
// a clock the test moves, and a push client that seals and opens with the app's
// own envelope code over real HTTP.
#pragma once

#include "devserver/DevServer.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "support/JumpingClock.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace norva::devserver::test {

inline std::filesystem::path freshDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(base && *base ? base : "/tmp") /
             ("norva-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshDir("devserver");
    start(options());
  }
  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  DevServerOptions options() {
    DevServerOptions o;
    o.dataDir = dir_;
    o.httpPort = 0;
    o.httpsPort = 0;
    o.clock = &clock_;
    return o;
  }
  void start(DevServerOptions o) {
    if (server_) server_->stop();
    server_ = std::make_unique<DevServer>(std::move(o), log_);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }

  // A client that connects to the plain port and names `host` in its requests.
  httplib::Client http(const std::string& host = "") {
    httplib::Client c("127.0.0.1", server_->httpPort());
    c.set_read_timeout(10, 0);
    if (!host.empty()) c.set_default_headers({{"Host", host}});
    return c;
  }

  std::filesystem::path dir_;
  norva::test::RecordingLog log_;
  norva::test::JumpingClock clock_;
  std::unique_ptr<DevServer> server_;
};

// The app's side of the push protocol, reduced to what a test drives by hand.
class PushClient {
 public:
  explicit PushClient(uint16_t port) : port_(port) {}

  // The raw answer body of a POST with `body`.
  std::string post(const std::string& endpoint, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    c.set_default_headers({{"Host", "push.norva.cn"}});
    auto r = c.Post(("/pms" + endpoint).c_str(), body, "application/x-www-form-urlencoded");
    return r ? r->body : std::string("<no answer>");
  }

  // Seals like the transport (CIPHER unless certifying), posts, opens the answer
  // with the key the transport would use, and parses it.
  std::optional<Value> call(const std::string& endpoint, const std::string& json) {
    bool cert = endpoint == "/deviceCert.m";
    if (cert) networkKey_.reset();
    auto value = util_.sealRequestBody(json, cert ? pms::kUncipherMode : pms::kCipherMode, networkKey_, appUserId_);
    if (!value) return std::nullopt;
    std::string answer = post(endpoint, pms::AppPushSecureDataUtil::requestBody(*value));
    auto opened = util_.deCipherParameter(std::optional<std::string_view>(answer), networkKey_);
    if (!opened) return std::nullopt;
    if (*opened == pms::kSessionOverResult) return Value{{"code", "105"}};
    auto parsed = parseJson(*opened);
    if (parsed && cert && memberText(*parsed, "code") == "000") {
      networkKey_ = memberText(*parsed, "encKey");
      appUserId_ = memberText(*parsed, "appUserId");
    }
    return parsed;
  }

  Value certify(const std::string& uuid, const std::string& custId = "") {
    auto answer = call("/deviceCert.m", "{\"os\":\"I\",\"custId\":\"" + custId +
                                            "\",\"pushToken\":\"tok\",\"osVer\":\"iOS 9.3\",\"appVer\":\"2.1\","
                                            "\"device\":\"iPhone8,1\",\"uuid\":\"" +
                                            uuid + "\",\"appKey\":\"NORVA-APP-KEY-0001\"}");
    return answer.value_or(Value());
  }

  const std::optional<std::string>& networkKey() const { return networkKey_; }
  const std::optional<std::string>& appUserId() const { return appUserId_; }
  void forgetKey(std::optional<std::string> key) { networkKey_ = std::move(key); }

 private:
  uint16_t port_;
  norva::test::RecordingLog log_;
  pms::AppPushSecureDataUtil util_{log_};
  std::optional<std::string> networkKey_;
  std::optional<std::string> appUserId_;
};

}  // namespace norva::devserver::test
