// The push client's intake at scale.
//
// BM_CatchUp5000: a fresh install certifies against `norva serve` (in-process, over
// loopback, real curl client and run loop) and pages through 5,000 waiting
// messages (250 pages of 20). The answers the client received are recorded on the
// way; afterwards the same answers are opened again (envelope) and their pages
// stored again into a fresh store (store), each timed alone. The rest of the wall
// time is the network: HTTP on loopback, the server's own work, the loop.
//
// BM_PageInto100k: one 20-message page into a store already holding 100,000
// messages, through the real answer handler (sealed answer, transport, handler,
// intake, group upsert, unread summary), on virtual time. Its parts are timed
// alone by BM_PageInto100kStoreOnly and BM_PageEnvelopeOpen.
//
// The program ends by printing the shares.
#include "devserver/DevServer.h"
#include "host/headless/HeadlessHost.h"
#include "pms/AppPushMainViewController.h"
#include "pms/FakePushServer.h"
#include "pms/PMS.h"
#include "pms/PMSUdManager.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/PushApi.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

using namespace norva;
using namespace norva::pms;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::map<std::string, double>& figures() {
  static std::map<std::string, double> f;
  return f;
}

// Forwards to the real client and keeps every push answer's bytes.
class RecordingHttp final : public HttpClient {
 public:
  explicit RecordingHttp(HttpClient& inner) : inner_(inner) {}
  std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) override {
    auto body = std::make_shared<std::string>();
    auto data = callbacks.onData;
    callbacks.onData = [body, data](std::string_view chunk) {
      body->append(chunk);
      if (data) data(chunk);
    };
    auto finish = callbacks.onFinish;
    callbacks.onFinish = [this, body, url = request.url, finish] {
      {
        std::lock_guard lock(mu_);
        answers.push_back({url, *body});
      }
      if (finish) finish();
    };
    return inner_.start(std::move(request), std::move(callbacks));
  }
  HttpResult fetch(HttpRequest request) override { return inner_.fetch(std::move(request)); }

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> answers;

 private:
  HttpClient& inner_;
};

Value messageOf(int id, const std::string& group) {
  return pms::test::FakePushServer::message(id, group, "T", "20160105093000", "20991231235959");
}

void BM_CatchUp5000(benchmark::State& state) {
  const auto dir = norva::test::makeTempDir("norva-bench-push");
  norva::test::RecordingLog serverLog;
  devserver::DevServerOptions o;
  o.dataDir = dir / "server";
  o.httpPort = 0;
  o.httpsPort.reset();
  devserver::DevServer server(o, serverLog);
  std::string error;
  if (!server.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (int i = 0; i < 5000; ++i) {
    devserver::CampaignSpec spec;
    spec.title = "限时优惠 " + std::to_string(i);
    spec.text = "全场商品满299减50，今日下单立享包邮。编号 " + std::to_string(i);
    spec.groupCode = std::to_string(1 + i % 12);
    spec.expireDate = "20991231235959";
    server.store().send(spec, devserver::Audience::Customer, "bench", "20160105093000", &error);
  }

  double total = 0, envelope = 0, store = 0;
  int run = 0;
  for (auto _ : state) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    HeadlessOptions h;
    h.dataDir = dir / ("app" + std::to_string(run++));
    h.useDevServer = false;
    h.infoOverrides["PMSApiUrl"] = server.baseUrl() + "/pms";
    h.logStream = sink;
    h.printer = [](const std::string&) {};
    auto host = std::make_unique<HeadlessHost>(h);
    RecordingHttp http(host->env().http);
    Env env = host->env();
    Env recorded{env.loop, env.notifications, env.preferences, env.cookies, http, env.clock, env.device, env.log,
                 env.ui, env.remoteNotifications, env.reachability, env.info, env.paths, env.makeWorkQueue};
    std::size_t stored = 0;
    const auto began = Clock::now();
    {
      PMS pms(recorded);
      pms.setPushToken(std::nullopt);
      pms.setUserId(std::string("bench"));
      pms.authorize();
      host->loop().post([] {});
      host->loop().runUntil(
          [&] {
            return !pms.controller()->busy() && pms.network()->queueCount() == 0 &&
                   pms.network()->connectionCount() == 0;
          },
          std::chrono::minutes(5));
      stored = pms.loadMsgList(std::nullopt, std::nullopt, -1).size();
    }
    const auto wall = Clock::now() - began;
    if (stored != 5000) state.SkipWithError(("stored " + std::to_string(stored)).c_str());

    // The parts alone, on the very answers of this run.
    const auto key = host->env().preferences.getString(keys::kNetworkKey);
    AppPushSecureDataUtil secure(host->env().log);
    std::vector<Value> pages;
    const auto envBegan = Clock::now();
    for (const auto& [url, body] : http.answers) {
      const bool cert = url.find("deviceCert") != std::string::npos;
      auto opened = secure.deCipherParameter(std::string_view(body),
                                             cert ? std::nullopt : std::optional<std::string_view>(key));
      if (!cert && opened) pages.push_back(parseJson(*opened).value_or(Value()));
      // Sealing a request of the same kind as the client sent.
      benchmark::DoNotOptimize(secure.sealRequestBody(
          R"({"type":"P","reqUserMsgId":"-1","msgGrpCd":"-1","pageInfo":{"page":"1","row":"20"}})", kCipherMode,
          key, std::string_view("100001")));
    }
    const auto envWall = Clock::now() - envBegan;
    norva::test::TestEnv t;
    PMSUdManager identity(t.preferences, t.log);
    AppPushDatabase db(t.env().paths.documents, t.preferences, t.log);
    (void)db.initDB();
    AppPushNetworkAPI api(t.env(), secure);
    AppPushMainViewController c(t.env(), api, db, identity, nullptr);
    const auto storeBegan = Clock::now();
    for (const auto& page : pages)
      if (page.is_object() && page.contains("msgs")) c.saveNewMsg(page["msgs"]);
    const auto storeWall = Clock::now() - storeBegan;

    total += seconds(wall);
    envelope += seconds(envWall);
    store += seconds(storeWall);
    state.SetIterationTime(seconds(wall));
    host.reset();
    std::fclose(sink);
  }
  const double n = static_cast<double>(state.iterations());
  figures()["catchup_s"] = total / n;
  figures()["catchup_envelope_s"] = envelope / n;
  figures()["catchup_store_s"] = store / n;
  state.counters["messages_per_s"] = 5000.0 / (total / n);
  server.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CatchUp5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A store of 100,000 messages in 50 groups, and a controller over it whose
// server answers every new-message request with the next 20 messages.
struct BigStore {
  BigStore() {
    (void)db.initDB();
    identity.saveUUID("BENCH-UUID");
    db.transaction([&] {
      Value batch = Value::array();
      for (int i = 1; i <= 100000; ++i) {
        batch.push_back(messageOf(i, std::to_string(1 + i % 50)));
        if (batch.size() == 1000) {
          c.saveNewMsg(batch);
          batch = Value::array();
        }
      }
      return true;
    });
    // Certified, with nothing new waiting.
    server.on("newMsg", [](const Value&) {
      return std::optional<Value>(Value{{"code", "000"}, {"msgs", Value::array()}});
    });
    c.startCert(std::nullopt);
    t.loop.runPending();
  }
  Value page() {
    Value msgs = Value::array();
    for (int i = 0; i < 20; ++i, ++next) msgs.push_back(messageOf(next, std::to_string(1 + next % 50)));
    return msgs;
  }

  norva::test::TestEnv t;
  pms::test::FakePushServer server{t};
  PMSUdManager identity{t.preferences, t.log};
  AppPushSecureDataUtil secure{t.log};
  AppPushDatabase db{t.env().paths.documents, t.preferences, t.log};
  AppPushNetworkAPI api{t.env(), secure};
  AppPushMainViewController c{t.env(), api, db, identity, nullptr};
  int next = 100001;
};

BigStore& bigStore() {
  static BigStore* s = new BigStore();
  return *s;
}

void BM_PageInto100k(benchmark::State& state) {
  BigStore& s = bigStore();
  for (auto _ : state) {
    // One request, one sealed answer of 20 through the transport and the handler.
    // A full page makes the handler ask for the next, which is empty.
    int answer = 0;
    s.server.on("newMsg", [&](const Value&) {
      return std::optional<Value>(Value{{"code", "000"}, {"msgs", answer++ == 0 ? s.page() : Value::array()}});
    });
    s.c.newMsg(std::nullopt, std::nullopt, std::string("P"));
    s.t.loop.runPending();
  }
}
BENCHMARK(BM_PageInto100k)->Unit(benchmark::kMillisecond);

void BM_PageInto100kStoreOnly(benchmark::State& state) {
  BigStore& s = bigStore();
  for (auto _ : state) {
    state.PauseTiming();
    Value msgs = s.page();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.c.saveNewMsg(msgs));
  }
}
BENCHMARK(BM_PageInto100kStoreOnly)->Unit(benchmark::kMillisecond);

void BM_PageEnvelopeOpen(benchmark::State& state) {
  BigStore& s = bigStore();
  Value msgs = s.page();
  const std::string sealed =
      s.secure.enCipherStr(Value{{"code", "000"}, {"msgs", msgs}}.dump(), std::string_view("ABCDEFGHIJKLMNOP"), false)
          .value();
  for (auto _ : state) {
    auto opened = s.secure.deCipherParameter(std::string_view(sealed), std::string_view("ABCDEFGHIJKLMNOP"));
    benchmark::DoNotOptimize(parseJson(*opened));
  }
}
BENCHMARK(BM_PageEnvelopeOpen)->Unit(benchmark::kMicrosecond);

class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      times[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e-3 : 1e-6);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& f = figures();
  if (f.count("catchup_s")) {
    const double t = f["catchup_s"], e = f["catchup_envelope_s"], s = f["catchup_store_s"];
    std::printf("\ncatch-up of 5,000 messages: %.2f s (%.0f messages/s); store %.0f%%, envelope %.0f%%, "
                "network and server %.0f%%\n",
                t, 5000 / t, 100 * s / t, 100 * e / t, 100 * (t - s - e) / t);
  }
  const auto& times = reporter.times;
  auto exact = [&](const char* name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  };
  const double handler = exact("BM_PageInto100k"), storeOnly = exact("BM_PageInto100kStoreOnly"),
               envelope = exact("BM_PageEnvelopeOpen");
  if (handler > 0) {
    std::printf("20-message page into 100,000 messages through the handler: %.2f ms; store %.0f%%, envelope "
                "(open and parse) %.0f%%, the rest (seal by the test server, transport, loop) %.0f%%\n",
                handler * 1e3, 100 * storeOnly / handler, 100 * envelope / handler,
                100 * (handler - storeOnly - envelope) / handler);
  }
  benchmark::Shutdown();
  return 0;
}
