// The push client's intake at scale, and the dev server's share of it.
//
// BM_CatchUp5000: a fresh install certifies against `norva serve` (in-process, over
// loopback, real curl client and run loop) and pages through 5,000 waiting
// messages (250 pages of 20). The CPU time of every thread is read from the
// kernel's scheduler statistics before and after, so the wall time splits into
// the client's CPU (loop thread, HTTP worker), the server's CPU (its connection
// threads) and waiting (loopback, wake-ups, and the CPU other processes took; the
// time our threads stood runnable but not running is printed beside it). The
// answers the client received are recorded on the way; afterwards the same
// answers are opened again (envelope) and their pages stored again into a fresh
// store (store), each timed alone.
//
// BM_CatchUp5000Replay: the same client against the dev server's HTTP layer
// answering every request with the recorded sealed answer of the same place, so
// that the client's own cost stands on its own.
//
// BM_PageInto100k: one 20-message page into a store already holding 100,000
// messages, through the real answer handler (sealed answer, transport, handler,
// intake, group upsert, unread summary), on virtual time: course "P" (a catch-up
// page, then the empty page it asks for next) and course "N" (new messages after
// the highest stored id, then the empty page after them). The server's answers
// are sealed before the clock runs, so the figure is the client's own. Its parts
// are timed alone by BM_PageInto100kStoreOnly and BM_PageEnvelopeOpen.
//
// BM_ServerPage100k: the dev server answering "/newMsg.m" page after page for a
// customer with 100,000 messages: the handler alone (open, session, query, seal)
// and the whole request over loopback HTTP (a keep-alive socket, the server's
// connection thread); the first page of a fetch, which finds no cursor of an
// earlier page to continue from, separately.
//
// BM_FloorLoopbackRoundTrip and BM_FloorSqlitePage100k measure, in the same run,
// what no client or server can go below: a bare HTTP round trip on loopback and
// SQLite alone storing a page of the same rows. The summary gives the figures as
// multiples of them, which the machine's load moves far less than the times.
//
// The program ends with each goal's figure beside its target.
#include "devserver/DevServer.h"
#include "devserver/HttpServer.h"
#include "host/headless/HeadlessHost.h"
#include "pms/AppPushMainViewController.h"
#include "pms/FakePushServer.h"
#include "pms/PMS.h"
#include "pms/PMSUdManager.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/AppPushDatabaseText.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/PushApi.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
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

// --- where the time went ------------------------------------------------------------

// CPU time and time spent runnable but waiting for a CPU, of each live thread of
// this process, from the scheduler's own accounting (/proc/self/task/*/schedstat).
struct ThreadTimes {
  std::string name;
  double cpu = 0;
  double runDelay = 0;
};

std::map<int, ThreadTimes> threadTimes() {
  std::map<int, ThreadTimes> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ThreadTimes t;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, t.name);
    std::ifstream stat(entry.path() / "schedstat");
    double cpuNs = 0, delayNs = 0;
    if (!(stat >> cpuNs >> delayNs)) continue;
    t.cpu = cpuNs / 1e9;
    t.runDelay = delayNs / 1e9;
    out[std::stoi(entry.path().filename().string())] = t;
  }
  return out;
}

double processCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The dev server's threads carry names starting with "devsrv".
bool isServerThread(const ThreadTimes& t) { return t.name.rfind("devsrv", 0) == 0; }

struct Split {
  double wall = 0, client = 0, server = 0, clientDelay = 0, serverDelay = 0;
  Split& operator+=(const Split& o) {
    wall += o.wall, client += o.client, server += o.server, clientDelay += o.clientDelay, serverDelay += o.serverDelay;
    return *this;
  }
};

// Split between two snapshots; threads that ended in between are counted through
// the process total, on the server's side (only its connection threads come and go).
Split splitOf(const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after, double processBefore,
              double processAfter, double wall) {
  Split s;
  s.wall = wall;
  double counted = 0;
  for (const auto& [tid, t] : after) {
    auto b = before.find(tid);
    const double cpu = t.cpu - (b == before.end() ? 0 : b->second.cpu);
    const double delay = t.runDelay - (b == before.end() ? 0 : b->second.runDelay);
    counted += cpu;
    (isServerThread(t) ? s.server : s.client) += cpu;
    (isServerThread(t) ? s.serverDelay : s.clientDelay) += delay;
  }
  s.server += std::max(0.0, (processAfter - processBefore) - counted);
  return s;
}

void recordSplit(const std::string& name, const Split& s, double n) {
  figures()[name + "_wall"] = s.wall / n;
  figures()[name + "_client"] = s.client / n;
  figures()[name + "_server"] = s.server / n;
  figures()[name + "_client_delay"] = s.clientDelay / n;
  figures()[name + "_server_delay"] = s.serverDelay / n;
}

// A blocking keep-alive socket to a server on loopback; -1 when it cannot connect.
int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request out, one answer in (headers, then Content-Length bytes).
bool roundTrip(int fd, const std::string& request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  buffer.clear();
  char chunk[65536];
  std::size_t need = std::string::npos;
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto at = buffer.find("Content-Length: ");
      need = end + 4 + (at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16)));
    }
    if (buffer.size() >= need) return true;
  }
}

// --- the floors, measured here beside the figures they bound ---------------------------

// A bare loopback HTTP round trip: the dev server's HTTP layer answering "ok" to a
// keep-alive socket. A catch-up needs one per page.
void BM_FloorLoopbackRoundTrip(benchmark::State& state) {
  NullLog log;
  devserver::HttpServer::Options o;
  o.httpPort = 0;
  devserver::HttpServer server(o, [](const devserver::Request&) { return devserver::Response::text(200, "ok"); },
                               nullptr, log);
  std::string error;
  if (!server.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int fd = connectLoopback(server.httpPort());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  const std::string request = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string buffer;
  for (auto _ : state)
    if (!roundTrip(fd, request, buffer)) state.SkipWithError("no answer");
  ::close(fd);
}
BENCHMARK(BM_FloorLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// SQLite alone storing a page: 20 inserts through one prepared statement and one
// commit, into a file of the store's own schema and indexes (write-ahead journal,
// synchronous NORMAL) already holding 100,000 messages. No duplicate check, no
// groups: what any store of these rows pays at least.
void BM_FloorSqlitePage100k(benchmark::State& state) {
  norva::test::TestEnv t;
  {
    AppPushDatabase schema(t.env().paths.documents, t.preferences, t.log);
    if (!schema.initDB()) {
      state.SkipWithError("no store");
      return;
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open((t.env().paths.documents / pms::store::kFileName).c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, pms::store::kAddMsg, -1, &insert, nullptr);
  int next = 1;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      const std::string id = std::to_string(next), code = std::to_string(1 + next % 50);
      const std::string values[16] = {"T", "text " + id, "", "", "", code, id, "c" + id, "T", "", "", "",
                                      "N", "20991231", "20160105093000", ""};
      for (int k = 0; k < 16; ++k)
        sqlite3_bind_text(insert, k + 1, values[k].data(), static_cast<int>(values[k].size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  add(100000);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    add(20);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_FloorSqlitePage100k)->Unit(benchmark::kMillisecond);

// --- the catch-up -------------------------------------------------------------------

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

std::string pathOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

struct CatchUpRun {
  Split split;
  std::size_t stored = 0;
  std::vector<std::pair<std::string, std::string>> answers;
  std::string networkKey;
};

// One fresh installation catching up against the push server at `apiUrl`.
CatchUpRun catchUp(const std::filesystem::path& dataDir, const std::string& apiUrl) {
  CatchUpRun out;
  std::FILE* sink = std::fopen("/dev/null", "w");
  HeadlessOptions h;
  h.dataDir = dataDir;
  h.useDevServer = false;
  h.infoOverrides["PMSApiUrl"] = apiUrl;
  h.logStream = sink;
  h.printer = [](const std::string&) {};
  auto host = std::make_unique<HeadlessHost>(h);
  RecordingHttp http(host->env().http);
  Env env = host->env();
  Env recorded{env.loop, env.notifications, env.preferences, env.cookies, http, env.clock, env.device, env.log,
               env.ui, env.remoteNotifications, env.reachability, env.info, env.paths, env.makeWorkQueue};
  const auto threadsBefore = threadTimes();
  const double processBefore = processCpu();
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
    const double wall = seconds(Clock::now() - began);
    out.split = splitOf(threadsBefore, threadTimes(), processBefore, processCpu(), wall);
    out.stored = pms.loadMsgList(std::nullopt, std::nullopt, -1).size();
  }
  out.networkKey = host->env().preferences.getString(keys::kNetworkKey).value_or("");
  {
    std::lock_guard lock(http.mu_);
    out.answers = http.answers;
  }
  host.reset();
  std::fclose(sink);
  return out;
}

struct CatchUpServer {
  CatchUpServer() {
    devserver::DevServerOptions o;
    o.dataDir = dir / "server";
    o.httpPort = 0;
    o.httpsPort.reset();
    server = std::make_unique<devserver::DevServer>(o, log);
    if (!server->start(&error)) return;
    for (int i = 0; i < 5000; ++i) {
      devserver::CampaignSpec spec;
      spec.title = "限时优惠 " + std::to_string(i);
      spec.text = "全场商品满299减50，今日下单立享包邮。编号 " + std::to_string(i);
      spec.groupCode = std::to_string(1 + i % 12);
      spec.expireDate = "20991231235959";
      server->store().send(spec, devserver::Audience::Customer, "bench", "20160105093000", &error);
    }
  }
  ~CatchUpServer() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir = norva::test::makeTempDir("norva-bench-push");
  norva::test::RecordingLog log;
  std::unique_ptr<devserver::DevServer> server;
  std::string error;
  int runs = 0;
  std::vector<std::pair<std::string, std::string>> answers;  // of the last run
};

CatchUpServer& catchUpServer() {
  static CatchUpServer* s = new CatchUpServer();
  return *s;
}

void BM_CatchUp5000(benchmark::State& state) {
  CatchUpServer& srv = catchUpServer();
  if (!srv.server) {
    state.SkipWithError(srv.error.c_str());
    return;
  }
  Split total;
  double envelope = 0, store = 0;
  for (auto _ : state) {
    CatchUpRun run = catchUp(srv.dir / ("app" + std::to_string(srv.runs++)), srv.server->baseUrl() + "/pms");
    if (run.stored != 5000) state.SkipWithError(("stored " + std::to_string(run.stored)).c_str());
    total += run.split;
    srv.answers = run.answers;

    // The parts alone, on the very answers of this run.
    norva::test::RecordingLog quiet;
    AppPushSecureDataUtil secure(quiet);
    std::vector<Value> pages;
    const auto envBegan = Clock::now();
    for (const auto& [url, body] : run.answers) {
      const bool cert = url.find("deviceCert") != std::string::npos;
      auto opened = secure.deCipherParameter(
          std::string_view(body), cert ? std::nullopt : std::optional<std::string_view>(run.networkKey));
      if (!cert && opened) pages.push_back(parseJson(*opened).value_or(Value()));
      // Sealing a request of the same kind as the client sent.
      benchmark::DoNotOptimize(secure.sealRequestBody(
          R"({"type":"P","reqUserMsgId":"-1","msgGrpCd":"-1","pageInfo":{"page":"1","row":"20"}})", kCipherMode,
          run.networkKey, std::string_view("100001")));
    }
    envelope += seconds(Clock::now() - envBegan);
    norva::test::TestEnv t;
    PMSUdManager identity(t.preferences, t.log);
    AppPushDatabase db(t.env().paths.documents, t.preferences, t.log);
    (void)db.initDB();
    AppPushNetworkAPI api(t.env(), secure);
    AppPushMainViewController c(t.env(), api, db, identity, nullptr);
    const auto storeBegan = Clock::now();
    for (const auto& page : pages)
      if (page.is_object() && page.contains("msgs")) c.saveNewMsg(page["msgs"]);
    store += seconds(Clock::now() - storeBegan);
    state.SetIterationTime(run.split.wall);
  }
  const double n = static_cast<double>(state.iterations());
  recordSplit("catchup", total, n);
  figures()["catchup_envelope_s"] = envelope / n;
  figures()["catchup_store_s"] = store / n;
  state.counters["messages_per_s"] = 5000.0 / (total.wall / n);
}
BENCHMARK(BM_CatchUp5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The dev server's HTTP layer answering each request with the recorded answer of
// the same endpoint and place in the sequence: no opening, no query, no sealing.
class ReplayServer {
 public:
  explicit ReplayServer(const std::vector<std::pair<std::string, std::string>>& answers) {
    for (const auto& [url, body] : answers) recorded_[pathOf(url)].push_back(body);
    devserver::HttpServer::Options o;
    o.httpPort = 0;
    server_ = std::make_unique<devserver::HttpServer>(
        o, [this](const devserver::Request& r) { return answer(r); }, nullptr, log_);
  }
  bool start(std::string* error) { return server_->start(error); }
  std::string apiUrl() const { return "http://127.0.0.1:" + std::to_string(server_->httpPort()) + "/pms"; }
  // Every run replays from the start.
  void rewind() {
    std::lock_guard lock(mu_);
    next_.clear();
  }

 private:
  devserver::Response answer(const devserver::Request& r) {
    std::lock_guard lock(mu_);
    auto it = recorded_.find(r.path);
    std::size_t& i = next_[r.path];
    if (it == recorded_.end() || i >= it->second.size()) return devserver::Response::text(404, "nothing recorded\n");
    return devserver::Response::text(200, it->second[i++]);
  }

  NullLog log_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> recorded_;
  std::map<std::string, std::size_t> next_;
  std::unique_ptr<devserver::HttpServer> server_;
};

void BM_CatchUp5000Replay(benchmark::State& state) {
  CatchUpServer& srv = catchUpServer();
  if (srv.answers.empty()) {
    state.SkipWithError("run BM_CatchUp5000 first: it records the answers");
    return;
  }
  ReplayServer replay(srv.answers);
  std::string error;
  if (!replay.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Split total;
  for (auto _ : state) {
    replay.rewind();
    CatchUpRun run = catchUp(srv.dir / ("replay" + std::to_string(srv.runs++)), replay.apiUrl());
    if (run.stored != 5000) state.SkipWithError(("stored " + std::to_string(run.stored)).c_str());
    total += run.split;
    state.SetIterationTime(run.split.wall);
  }
  recordSplit("replay", total, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CatchUp5000Replay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The client's store alone through a whole catch-up: 250 pages of 20 messages in 12
// groups, newest first, into a fresh store through the intake (one transaction a
// page, duplicate checks, group upserts), as the catch-up stores them.
void BM_CatchUpStoreOnly(benchmark::State& state) {
  std::vector<Value> pages;
  for (int p = 0; p < 250; ++p) {
    Value msgs = Value::array();
    for (int i = 0; i < 20; ++i) {
      const int id = 5000 - p * 20 - i;
      msgs.push_back(pms::test::FakePushServer::message(id, std::to_string(1 + id % 12)));
    }
    pages.push_back(std::move(msgs));
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      norva::test::TestEnv t;
      norva::test::RecordingLog quiet;
      AppPushSecureDataUtil secure(quiet);
      PMSUdManager identity(t.preferences, t.log);
      AppPushDatabase db(t.env().paths.documents, t.preferences, t.log);
      (void)db.initDB();
      AppPushNetworkAPI api(t.env(), secure);
      AppPushMainViewController c(t.env(), api, db, identity, nullptr);
      state.ResumeTiming();
      for (const auto& page : pages) benchmark::DoNotOptimize(c.saveNewMsg(page));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CatchUpStoreOnly)->Unit(benchmark::kMillisecond);

// --- one page into a big store ------------------------------------------------------

Value messageOf(int id, const std::string& group) {
  return pms::test::FakePushServer::message(id, group, "T", "20160105093000", "20991231235959");
}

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

// One request, one sealed answer of 20 through the transport and the handler. A
// full page makes the handler ask for the next, which is empty. The server's part
// (opening the request, making and sealing its answers) is done before the clock
// runs: the answers are sealed in advance and handed out in turn, so the time is
// the client's alone.
void pageThroughHandler(benchmark::State& state, BigStore& s, const char* course) {
  state.PauseTiming();
  std::vector<std::string> answers;
  for (bool full : {true, false}) {
    const Value answer{{"code", "000"}, {"msgs", full ? s.page() : Value::array()}};
    answers.push_back(s.secure.enCipherStr(answer.dump(), std::string_view(pms::test::kIssuedKey), false).value());
  }
  size_t next = 0;
  s.t.http.setResponder([&](const HttpRequest&) {
    return norva::test::FakeAnswer{200, next < answers.size() ? answers[next++] : answers.back()};
  });
  std::optional<std::string> highest;
  if (std::string(course) == "N")
    highest = s.db.getMsgId(std::string("ORDER BY CAST(MSG_ID AS INTEGER) DESC LIMIT 1"));
  state.ResumeTiming();
  if (std::string(course) == "N")
    s.c.newMsg(highest, std::nullopt, std::string("N"));
  else
    s.c.newMsg(std::nullopt, std::nullopt, std::string("P"));
  s.t.loop.runPending();
}

void BM_PageInto100k(benchmark::State& state) {
  BigStore& s = bigStore();
  for (auto _ : state) pageThroughHandler(state, s, "P");
}
BENCHMARK(BM_PageInto100k)->Unit(benchmark::kMillisecond);

void BM_PageInto100kNewer(benchmark::State& state) {
  BigStore& s = bigStore();
  for (auto _ : state) pageThroughHandler(state, s, "N");
}
BENCHMARK(BM_PageInto100kNewer)->Unit(benchmark::kMillisecond);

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

// --- the dev server at 100,000 messages -------------------------------------------------

// A dev server holding 100,000 messages for one customer, and a certified device
// of that customer with the sealed bodies of its next pages made in advance.
struct BigServer {
  BigServer() {
    devserver::DevServerOptions o;
    o.dataDir = dir / "server";
    o.httpPort = 0;
    o.httpsPort.reset();
    server = std::make_unique<devserver::DevServer>(o, log);
    if (!server->start(&error)) return;
    devserver::CampaignSpec spec;
    spec.title = "限时优惠";
    spec.text = "全场商品满299减50，今日下单立享包邮。";
    spec.expireDate = "20991231235959";
    for (int i = 0; i < 100000; ++i) {
      spec.groupCode = std::to_string(1 + i % 12);
      server->store().send(spec, devserver::Audience::Customer, "bench", "20160105093000", &error);
    }
    const std::string cert = R"({"os":"I","custId":"bench","pushToken":"","osVer":"Linux 6","appVer":"1.0",)"
                             R"("device":"x86_64","uuid":"BENCH-DEVICE","appKey":")" +
                             Info::builtIn().string("PMSAppKey") + "\"}";
    auto answer = secure.deCipherParameter(
        std::string_view(server->push().handle("/deviceCert.m", "d=" + *secure.sealRequestBody(cert, "UNCIPHER",
                                                                                              std::nullopt,
                                                                                              std::nullopt))
                             .body),
        std::nullopt);
    auto json = answer ? parseJson(*answer) : std::nullopt;
    if (!json || !json->contains("encKey")) {
      error = "certification failed";
      server.reset();
      return;
    }
    key = (*json)["encKey"].get<std::string>();
    appUserId = (*json)["appUserId"].get<std::string>();
  }
  ~BigServer() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string pageBody(int page) const {
    const std::string json = R"({"type":"P","reqUserMsgId":"-1","msgGrpCd":"-1","pageInfo":{"page":")" +
                             std::to_string(page) + R"(","row":"20"}})";
    return "d=" + *secure.sealRequestBody(json, kCipherMode, key, appUserId);
  }

  std::filesystem::path dir = norva::test::makeTempDir("norva-bench-server");
  norva::test::RecordingLog log;
  norva::test::RecordingLog clientLog;
  AppPushSecureDataUtil secure{clientLog};
  std::unique_ptr<devserver::DevServer> server;
  std::string error, key, appUserId;
};

BigServer& bigServer() {
  static BigServer* s = new BigServer();
  return *s;
}

constexpr int kServerPages = 400;  // of 5,000: the pages of one fetch, in order

void BM_ServerPage100k(benchmark::State& state) {
  BigServer& s = bigServer();
  if (!s.server) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<std::string> bodies;
  for (int p = 1; p <= kServerPages; ++p) bodies.push_back(s.pageBody(p));
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = s.server->push().handle("/newMsg.m", bodies[i]);
    if (r.status != 200) state.SkipWithError("page refused");
    i = (i + 1) % bodies.size();
  }
}
BENCHMARK(BM_ServerPage100k)->Unit(benchmark::kMicrosecond);

// The first page of a fetch: a new generation (a message sent) makes every page a
// first one, read from the start of its order rather than after an earlier page.
void BM_ServerFirstPage100k(benchmark::State& state) {
  BigServer& s = bigServer();
  if (!s.server) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::string body = s.pageBody(1);
  devserver::CampaignSpec spec;
  spec.title = "再来一条";
  spec.text = "新消息";
  spec.expireDate = "20991231235959";
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    s.server->store().send(spec, devserver::Audience::Device, "BENCH-DEVICE", "20160105093000", &error);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.server->push().handle("/newMsg.m", body));
  }
}
BENCHMARK(BM_ServerFirstPage100k)->Unit(benchmark::kMicrosecond);

// The same pages through loopback HTTP: a blocking keep-alive socket on this
// side, the server's connection thread on the other. Process CPU, as the server's
// part runs on its own thread.
void BM_ServerPage100kHttp(benchmark::State& state) {
  BigServer& s = bigServer();
  if (!s.server) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<std::string> requests;
  for (int p = 1; p <= kServerPages; ++p) {
    const std::string body = s.pageBody(p);
    requests.push_back("POST /pms/newMsg.m HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  const int fd = connectLoopback(s.server->httpPort());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::string buffer;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& req = requests[i];
    i = (i + 1) % requests.size();
    if (!roundTrip(fd, req, buffer)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_ServerPage100kHttp)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// --- the summary --------------------------------------------------------------------

class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double unit = r.time_unit == benchmark::kMillisecond ? 1e-3 : r.time_unit == benchmark::kMicrosecond ? 1e-6 : 1e-9;
      times[r.benchmark_name()] = r.GetAdjustedRealTime() * unit;
      cpu[r.benchmark_name()] = r.GetAdjustedCPUTime() * unit;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // seconds per iteration
  std::map<std::string, double> cpu;
};

void printSplit(const char* what, const std::string& name, double target) {
  auto& f = figures();
  if (!f.count(name + "_wall")) return;
  const double wall = f[name + "_wall"], client = f[name + "_client"], server = f[name + "_server"];
  const double waiting = std::max(0.0, wall - client - server);
  std::printf("%s: %.3f s (target < %.1f s); client CPU %.3f s (%.0f%%), server CPU %.3f s (%.0f%%), waiting %.3f s "
              "(%.0f%%; our threads stood runnable but without a CPU for %.3f s of it)\n",
              what, wall, target, client, 100 * client / wall, server, 100 * server / wall, waiting,
              100 * waiting / wall, f[name + "_client_delay"] + f[name + "_server_delay"]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  auto& f = figures();
  printSplit("catch-up of 5,000 messages against norva serve", "catchup", 0.5);
  if (f.count("catchup_wall")) {
    const double t = f["catchup_wall"];
    std::printf("  parts alone, on the same answers: store %.3f s (%.0f%%), envelope (open every answer, seal as "
                "many requests) %.3f s (%.0f%%)\n",
                f["catchup_store_s"], 100 * f["catchup_store_s"] / t, f["catchup_envelope_s"],
                100 * f["catchup_envelope_s"] / t);
  }
  printSplit("catch-up of 5,000 messages against a replay of the sealed answers", "replay", 1.0);
  const auto& times = reporter.times;
  auto wall = [&](const char* name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  };
  auto cpu = [&](const char* name) {
    auto it = reporter.cpu.find(name);
    return it == reporter.cpu.end() ? 0.0 : it->second;
  };
  const double handler = wall("BM_PageInto100k"), newer = wall("BM_PageInto100kNewer"),
               storeOnly = wall("BM_PageInto100kStoreOnly"), envelope = wall("BM_PageEnvelopeOpen");
  if (handler > 0) {
    std::printf("20-message page into 100,000 messages through the handler, course P: %.2f ms wall (target < 2 ms), "
                "%.2f ms CPU; store %.0f%%, envelope (open and parse) %.0f%%, the rest (the next request sealed, "
                "transport, loop, the next empty page) %.0f%%; the server's answers were sealed in advance\n",
                handler * 1e3, cpu("BM_PageInto100k") * 1e3, 100 * storeOnly / handler, 100 * envelope / handler,
                100 * std::max(0.0, handler - storeOnly - envelope) / handler);
  }
  if (newer > 0)
    std::printf("  course N (after the highest stored id): %.2f ms wall, %.2f ms CPU\n", newer * 1e3,
                cpu("BM_PageInto100kNewer") * 1e3);
  const double serverPage = wall("BM_ServerPage100k"), first = wall("BM_ServerFirstPage100k"),
               overHttp = wall("BM_ServerPage100kHttp/process_time");
  if (serverPage > 0) {
    std::printf("dev server, one \"/newMsg.m\" page at 100,000 messages: %.0f us wall (target < 1000 us), %.0f us "
                "CPU (open, session, query, seal); first page of a fetch %.0f us; over "
                "loopback HTTP %.0f us wall, %.0f us CPU of both ends\n",
                serverPage * 1e6, cpu("BM_ServerPage100k") * 1e6, first * 1e6, overHttp * 1e6,
                cpu("BM_ServerPage100kHttp/process_time") * 1e6);
  }
  // Ratios against the floors measured in this same run, which the machine's load
  // moves alike.
  const double roundTrip = wall("BM_FloorLoopbackRoundTrip/process_time"), sqlitePage = wall("BM_FloorSqlitePage100k");
  if (roundTrip > 0 || sqlitePage > 0) std::printf("\nagainst the floors of this run:\n");
  if (roundTrip > 0) {
    std::printf("  bare loopback HTTP round trip: %.0f us wall, %.0f us CPU of both ends\n", roundTrip * 1e6,
                cpu("BM_FloorLoopbackRoundTrip/process_time") * 1e6);
    const double trips = 251 * roundTrip;  // certification and 250 pages
    if (f.count("catchup_wall"))
      std::printf("  catch-up against norva serve: %.1fx its 251 bare round trips (%.3f s)\n", f["catchup_wall"] / trips,
                  trips);
    if (f.count("replay_wall"))
      std::printf("  catch-up against the replay: %.1fx its 251 bare round trips\n", f["replay_wall"] / trips);
    if (overHttp > 0) std::printf("  dev server page over HTTP: %.1fx a bare round trip\n", overHttp / roundTrip);
  }
  if (sqlitePage > 0) {
    std::printf("  bare SQLite page (20 prepared inserts, one commit, same schema, 100,000 rows): %.3f ms wall, %.3f ms "
                "CPU\n",
                sqlitePage * 1e3, cpu("BM_FloorSqlitePage100k") * 1e3);
    if (handler > 0)
      std::printf("  page through the handler: %.1fx wall, %.1fx CPU of the bare SQLite page; the store alone %.1fx "
                  "wall\n",
                  handler / sqlitePage, cpu("BM_PageInto100k") / cpu("BM_FloorSqlitePage100k"),
                  storeOnly / sqlitePage);
  }
  benchmark::Shutdown();
  return 0;
}
