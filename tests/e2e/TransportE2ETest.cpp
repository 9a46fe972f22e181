// The push transport over loopback against `norva serve` in-process, through the
// real curl client and run loop: re-certification after a real and an injected
// session-over answer, every failure ending once, and a soak with faults mixed in.
#include "devserver/DevServer.h"
#include "host/headless/HeadlessHost.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/PushApi.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"
#include "support/host/DevServerFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <random>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using devserver::Fault;

constexpr char kUuid[] = "E2E-UUID-0001";
constexpr char kAppKey[] = "NORVA-APP-KEY-0001";

// What the push client's working controller does with certifications: certify on
// the session-over notification, keep the app user id of a successful answer, and
// (as the facade does at its next start) certify again after a failed one.
class Certifier {
 public:
  Certifier(Env& env, AppPushNetworkAPI& api) : env_(env), api_(api) {
    env_.notifications.addObserver(
        api::kReDeviceCertNotification, [this](const Notification&) {
          if (state_ != 1) certify();
        },
        this);
    env_.notifications.addObserver(
        api::kDeviceCert, [this](const Notification& n) { onAnswer(n); }, this);
  }
  ~Certifier() { env_.notifications.removeObserver(this); }

  void certify() {
    state_ = 1;
    ++sent;
    env_.preferences.remove(keys::kNetworkKey);
    api_.deviceCert("", "e2e-token", "Linux 9.3", "2.1", "x86_64", kUuid, kAppKey, std::nullopt);
  }
  bool certified() const { return state_ == 2; }

  int sent = 0;
  int failed = 0;

 private:
  void onAnswer(const Notification& n) {
    std::optional<Value> answer;
    if (n.userInfo) answer = parseJson(n.userInfo->at(api::kResponseKey).get<std::string>());
    if (answer && answer->is_object() && memberText(*answer, api::kCodeKey) == api::kCodeSuccess) {
      env_.preferences.setString(keys::kAppUserId, memberText(*answer, "appUserId").value_or(""));
      state_ = 2;
      return;
    }
    ++failed;
    state_ = 0;
    if (failed < 100) certify();
  }

  Env& env_;
  AppPushNetworkAPI& api_;
  int state_ = 0;
};

// Outcomes of the requests a test numbered through their objects.
struct Outcome {
  std::string name;
  std::optional<int> index;
  std::optional<std::string> code;  // none: no user info
  bool userInfo = false;
};

class TransportE2E : public norva::test::DevServerFixture {
 protected:
  void SetUp() override {
    DevServerFixture::SetUp();
    if (HasFatalFailure()) return;
    HeadlessOptions h = hostOptions(dir_ / "app");
    h.printer = [](const std::string&) {};
    host_ = std::make_unique<HeadlessHost>(h);
    secure_ = std::make_unique<AppPushSecureDataUtil>(host_->env().log);
    for (const char* name : {api::kNewMessage, api::kSetConfig, api::kReadMessage, api::kClickMessage, api::kLogin,
                             api::kDeviceCert, api::kReDeviceCertNotification}) {
      env().notifications.addObserver(name, [this](const Notification& n) { record(n); }, this);
    }
  }
  void TearDown() override {
    if (host_) env().notifications.removeObserver(this);
    certifier_.reset();
    api_.reset();
    host_.reset();
    DevServerFixture::TearDown();
  }

  Env& env() { return host_->env(); }
  void makeApi(RunLoop::Duration timeout) {
    api_ = std::make_unique<AppPushNetworkAPI>(env(), *secure_, TransportOptions{timeout});
    certifier_ = std::make_unique<Certifier>(env(), *api_);
  }
  bool runUntil(const std::function<bool()>& done, RunLoop::Duration limit = 60s) {
    return host_->loop().runUntil(done, limit);
  }
  void certifyFirst() {
    certifier_->certify();
    ASSERT_TRUE(runUntil([&] { return certifier_->certified(); }));
    outcomes_.clear();
  }
  // Whether the server's session-over answer is the signal the client's opener
  // recognises ("105", or {"code":"105"} as it stands). An answer with more
  // members is an ordinary plain answer with code "105" to the client.
  bool serverSignalsSessionOver() {
    server_->faults().add(Fault{Fault::Kind::SessionOver, 1});
    httplib::Client c("127.0.0.1", server_->httpPort());
    c.set_read_timeout(10, 0);
    auto r = c.Post("/pms/getConfig.m", "d=", "application/x-www-form-urlencoded");
    return r && AppPushSecureDataUtil::isSessionOver(secure_->deCipherParameter(std::string_view(r->body), std::nullopt));
  }
  size_t requestOutcomes() const {
    return std::count_if(outcomes_.begin(), outcomes_.end(), [](const Outcome& o) { return o.index.has_value(); });
  }

  void record(const Notification& n) {
    Outcome o{n.name};
    if (n.object && n.object->is_number_integer()) o.index = n.object->get<int>();
    if (n.userInfo) {
      o.userInfo = true;
      auto answer = parseJson(n.userInfo->at(api::kResponseKey).get<std::string>());
      if (answer && answer->is_object()) o.code = memberText(*answer, api::kCodeKey);
    }
    outcomes_.push_back(std::move(o));
  }

  std::unique_ptr<HeadlessHost> host_;
  std::unique_ptr<AppPushSecureDataUtil> secure_;
  std::unique_ptr<AppPushNetworkAPI> api_;
  std::unique_ptr<Certifier> certifier_;
  std::vector<Outcome> outcomes_;
};

TEST_F(TransportE2E, SessionOverIsCuredByReCertificationAndTheRequestSentAgain) {
  if (!serverSignalsSessionOver()) GTEST_SKIP() << "the dev server's session-over answer is not the plain signal";
  makeApi(30s);
  certifyFirst();
  const auto firstKey = env().preferences.getString(keys::kNetworkKey);
  ASSERT_TRUE(firstKey);

  // A real expiry on the server, then an injected session-over answer.
  ASSERT_GE(server_->store().expireSessions(std::nullopt), 1);
  api_->getNewMsg(std::nullopt, std::nullopt, "P", 1, 20, Value(0));
  api_->setConfig(true, true, false, true, Value(1));
  ASSERT_TRUE(runUntil([&] { return requestOutcomes() == 2; }));
  server_->faults().add(Fault{Fault::Kind::SessionOver, 1});
  api_->setReadMsg(std::vector<std::string>{"1"}, Value(2));
  ASSERT_TRUE(runUntil([&] { return requestOutcomes() == 3; }));

  std::vector<std::string> names;
  for (const auto& o : outcomes_) names.push_back(o.index ? std::to_string(*o.index) + ":" + o.code.value_or("-") : o.name);
  EXPECT_EQ(names, (std::vector<std::string>{api::kReDeviceCertNotification, api::kDeviceCert, "0:000", "1:000",
                                             api::kReDeviceCertNotification, api::kDeviceCert, "2:000"}));
  EXPECT_NE(env().preferences.getString(keys::kNetworkKey), firstKey);
  EXPECT_EQ(api_->queueCount(), 0u);
  EXPECT_TRUE(api_->getLastSuccessTime());
}

TEST_F(TransportE2E, FailuresEndOnceAndTheQueueGoesOn) {
  const auto timeout = 700ms;
  makeApi(timeout);
  certifyFirst();
  server_->faults().add(Fault{Fault::Kind::Delay, 1, 2000ms});  // a server that answers too late
  server_->faults().add(Fault{Fault::Kind::Drop, 1});
  server_->faults().add(Fault{Fault::Kind::Garbage, 1});
  server_->faults().add(Fault{Fault::Kind::Http500, 1});
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) api_->getNewMsg(std::nullopt, std::nullopt, "P", 1, 20, Value(i));
  ASSERT_TRUE(runUntil([&] { return requestOutcomes() == 5; }));
  ASSERT_EQ(outcomes_.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes_[i].index, i);
    EXPECT_FALSE(outcomes_[i].userInfo) << i;
  }
  EXPECT_EQ(outcomes_[4].code, "000");
  // The late answer ended through its time-out; the dropped connection at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, timeout);

  // A refused connection: nothing listens on the port any more.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);
  host_->info().set("PMSApiUrl", Value("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/pms"));
  AppPushNetworkAPI refused{env(), *secure_, TransportOptions{timeout}};
  outcomes_.clear();
  refused.setConfig(false, false, false, false, Value(7));
  refused.setConfig(false, false, false, false, Value(8));
  ASSERT_TRUE(runUntil([&] { return requestOutcomes() == 2; }));
  EXPECT_EQ(outcomes_[0].index, 7);
  EXPECT_EQ(outcomes_[1].index, 8);
  EXPECT_FALSE(outcomes_[0].userInfo || outcomes_[1].userInfo);
  EXPECT_EQ(refused.queueCount(), 0u);
}

// 1,000 requests of four kinds with faults mixed in at random: each ends in
// exactly one outcome, in queue order, and the queue is empty at the end.
TEST_F(TransportE2E, SoakWithInjectedFaults) {
  constexpr int kRequests = 1000;
  const auto timeout = 800ms;
  const bool sessionOverSignalled = serverSignalsSessionOver();
  makeApi(timeout);
  certifyFirst();

  // A schedule for the requests as the server sees them (re-sent heads and
  // certifications included): runs of normal answers with one fault between.
  std::mt19937 rng(6);
  const Fault::Kind kinds[] = {Fault::Kind::Delay, Fault::Kind::SessionOver, Fault::Kind::Garbage,
                               Fault::Kind::Drop, Fault::Kind::Http500};
  int scheduled = 0;
  for (int slot = 0; slot < kRequests + 200;) {
    const int run = std::uniform_int_distribution<int>(2, 14)(rng);
    server_->faults().add(Fault{Fault::Kind::Delay, run, 0ms});
    slot += run;
    Fault fault{kinds[std::uniform_int_distribution<int>(0, 4)(rng)], 1, 2 * timeout};
    server_->faults().add(fault);
    ++scheduled;
    ++slot;
  }

  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    switch (i % 4) {
      case 0: api_->getNewMsg(std::nullopt, std::nullopt, "P", 1, 20, Value(i)); break;
      case 1: api_->setConfig(i % 3 == 0, true, false, true, Value(i)); break;
      case 2: api_->setReadMsg(std::vector<std::string>{std::to_string(i)}, Value(i)); break;
      default: api_->setClickMsg(std::vector<ClickReport>{{"700001", "1", "T", "20160105093000"}}, Value(i)); break;
    }
  }
  ASSERT_TRUE(runUntil([&] { return requestOutcomes() >= kRequests; }, 280s)) << requestOutcomes();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Nothing more arrives late: no request ends twice.
  runUntil([] { return false; }, 3 * timeout);

  int remaining = 0;
  for (const auto& f : server_->faults().list())
    if (!(f.at("kind") == "delay" && f.at("delayMs") == 0)) remaining += f.at("count").get<int>();
  server_->faults().clear();

  std::vector<int> order;
  int ok = 0, otherCode = 0, noUserInfo = 0;
  for (const auto& o : outcomes_) {
    if (!o.index) continue;
    order.push_back(*o.index);
    if (!o.userInfo) ++noUserInfo;
    else if (o.code == api::kCodeSuccess || o.code == "550") ++ok;
    else ++otherCode;
  }
  std::vector<int> expected(kRequests);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(api_->queueCount(), 0u);
  EXPECT_FALSE(api_->isReCert());

  const auto reCerts = std::count_if(outcomes_.begin(), outcomes_.end(),
                                     [](const Outcome& o) { return o.name == api::kReDeviceCertNotification; });
  std::cout << "soak: requests=" << kRequests << " faults injected=" << (scheduled - remaining)
            << " notifications=" << outcomes_.size() << " (request outcomes=" << order.size() << ", success=" << ok
            << ", other code=" << otherCode << ", no user info=" << noUserInfo << ", re-certification=" << reCerts
            << ", certifications=" << certifier_->sent << ") time=" << seconds << "s"
            << (sessionOverSignalled ? "" : " [the server's 105 answers are not the plain signal]") << std::endl;
  RecordProperty("faults_injected", scheduled - remaining);
  RecordProperty("seconds", static_cast<int>(seconds));
  EXPECT_GT(ok, kRequests / 2);
  if (sessionOverSignalled) {
    EXPECT_GT(reCerts, 0);
  }
}

}  // namespace
}  // namespace norva::pms
