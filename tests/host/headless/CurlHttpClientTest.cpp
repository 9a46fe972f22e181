/*
 * Tests the libcurl-backed HTTP client against servers on the loopback interface. The fixture
 * builds one client over a run loop, a cookie store and a clock. Each test starts requests in one
 * of two ways: on the loop, through `start` or `AsyncURLConnection`, with callbacks arriving while
 * `loop.runUntil` spins; or blocking, through `fetch` on a worker thread. The `run` helper counts
 * finish and failure callbacks together, so a case can check that a request ended exactly once.
 * The tests cover error statuses, refused connections, streaming, cancelling, host routing,
 * redirect rules for cookies and methods, redirect limits, time limits and shutdown.
 */
#include "base/SystemClock.h"
#include "devserver/TlsMaterial.h"
#include "host/headless/CurlHttpClient.h"
#include "host/headless/ThreadRunLoop.h"
#include "shell/AsyncURLConnection.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include "support/LoopbackServer.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

using test::LoopbackServer;

// Members are built in declaration order, so `http` is constructed after the loop, cookie store
// and clock it is given, and it is destroyed before them.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  ThreadRunLoop loop;
  CookieStore cookies;
  SystemClock clock;
  // The options are user agent, host routes and CA file, as later tests that fill them show; this
  // client sends "NorvaTest/1.0" and has no routes and no CA file.
  CurlHttpClient http{loop, cookies, clock, {"NorvaTest/1.0", {}, ""}};
};

// A 404 is still a completed transfer: its body reaches the completion callback and the error
// callback stays silent.
TEST_F(CurlHttpClientTest, ErrorStatusIsDeliveredAsData) {
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  int completes = 0, errors = 0;
  std::string body;
  auto c = shell::AsyncURLConnection::request(
      http, server.url("/missing"),
      [&](const std::string& data) {
        ++completes;
        body = data;
      },
      [&](const HttpError&) { ++errors; });
  ASSERT_TRUE(loop.runUntil([&] { return completes + errors > 0; }, 10s));
  // Spinning on with a predicate that never holds gives a second, late callback the chance to be
  // counted.
  loop.runUntil([] { return false; }, 50ms);  // nothing more arrives
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(body, "no such page");
}

TEST_F(CurlHttpClientTest, RefusedConnectionCallsTheErrorCallbackOnce) {
  int port;
  {
    // The server's scope ends before the request, so connecting to its port is refused as long as
    // nothing else has taken that port since.
    LoopbackServer closed;  // take a free port, then let it go
    port = closed.port();
  }
  int completes = 0, errors = 0;
  auto c = shell::AsyncURLConnection::request(
      http, "http://127.0.0.1:" + std::to_string(port) + "/", [&](const std::string&) { ++completes; },
      [&](const HttpError& e) {
        ++errors;
        EXPECT_NE(e.code, 0);
      });
  ASSERT_TRUE(loop.runUntil([&] { return completes + errors > 0; }, 10s));
  loop.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(completes, 0);
  EXPECT_EQ(errors, 1);
}

TEST_F(CurlHttpClientTest, StreamsHeadersChunksAndCookies) {
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "AUTO=Y; Path=/");
    res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("Cookie") + "|" + req.body,
                    "text/plain");
  });
  cookies.set(Cookie{"sent", "1", "127.0.0.1", "/"});
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/echo");
  req.body = "d=abc";
  req.useCookies = true;
  int status = 0;
  std::string body;
  bool finished = false;
  // The callbacks are positional: response head, each body chunk, finish, failure; any failure
  // here fails the test.
  http.start(req, {[&](const HttpResponseHead& h) { status = h.status; }, [&](std::string_view c) { body += c; },
                   [&] { finished = true; }, [&](const HttpError&) { ADD_FAILURE(); }});
  ASSERT_TRUE(loop.runUntil([&] { return finished; }, 10s));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "NorvaTest/1.0|sent=1|d=abc");
  // The response's `Set-Cookie` was stored, so the store now yields the cookie sent before it and
  // then `AUTO=Y`.
  EXPECT_EQ(cookies.headerFor(server.url("/"), clock.now()), "sent=1; AUTO=Y");
}

TEST_F(CurlHttpClientTest, CancelStopsEveryCallback) {
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(200ms);
    res.set_content("late", "text/plain");
  });
  int calls = 0;
  HttpRequest req;
  req.url = server.url("/slow");
  auto task = http.start(req, {[&](const HttpResponseHead&) { ++calls; }, [&](std::string_view) { ++calls; },
                               [&] { ++calls; }, [&](const HttpError&) { ++calls; }});
  // Cancel runs on the loop thread well before the server's 200 ms sleep ends; the 500 ms that
  // follow show that neither the late answer nor a failure is reported.
  loop.post([&] { task->cancel(); });
  loop.runUntil([] { return false; }, 500ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(CurlHttpClientTest, RoutesHostNamesToLoopbackAndFetchesBlocking) {
  server.server().Get("/app/x.xml", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("host=" + req.get_header_value("Host"), "text/plain");
  });
  // The route sends `m.norva.cn` port 80 to the loopback server's port, while the request still
  // names `m.norva.cn`, which the server sees as its `Host`.
  CurlHttpClient routed(loop, cookies, clock,
                        {"", {"m.norva.cn:80:127.0.0.1:" + std::to_string(server.port())}, ""});
  HttpRequest req;
  req.url = "http://m.norva.cn/app/x.xml";
  HttpResult r;
  // `fetch` blocks its caller and needs nothing from the test thread, which never runs the loop
  // here.
  std::thread worker([&] { r = routed.fetch(req); });
  worker.join();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.head.status, 200);
  EXPECT_EQ(r.body, "host=m.norva.cn");
}

// The outcome of one request started on the loop.
struct Outcome {
  int status = 0;
  std::string url;
  std::string body;
  std::optional<HttpError> error;
  // Counts terminal callbacks: exactly one means the request ended once.
  int calls = 0;  // finish + failure callbacks: exactly one is right
};

// Starts `req` on the loop, spins until a terminal callback arrives (30 s at most), then spins 20
// ms more so a second one would show up in `calls`.
Outcome run(ThreadRunLoop& loop, CurlHttpClient& http, HttpRequest req) {
  Outcome o;
  http.start(std::move(req), {[&](const HttpResponseHead& h) {
                                o.status = h.status;
                                o.url = h.url;
                              },
                              [&](std::string_view c) { o.body += c; }, [&] { ++o.calls; },
                              [&](const HttpError& e) {
                                ++o.calls;
                                o.error = e;
                              }});
  EXPECT_TRUE(loop.runUntil([&] { return o.calls > 0; }, 30s));
  loop.runUntil([] { return false; }, 20ms);  // nothing more arrives
  return o;
}

// A GET that sends and stores cookies.
HttpRequest get(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.useCookies = true;
  return req;
}

// Answers "/go?to=URL" with a redirect there and "/echo" with what it was sent;
// every request is noted as "host cookie-header".
void serveRedirectsAndEcho(httplib::Server& server, std::mutex& mu, std::vector<std::string>& seen) {
  // Each request is noted under the lock, since the servers answer on their own threads.
  auto note = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    seen.push_back(req.get_header_value("Host") + " " + req.get_header_value("Cookie"));
  };
  server.Get("/go", [note](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.status = 302;
    res.set_header("Location", req.get_param_value("to"));
    // This body must never reach the caller: when the redirect is followed, only the last page is
    // delivered.
    res.set_content("the redirect's own page", "text/plain");
  });
  server.Get("/set-and-go", [note](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.status = 302;
    // Sets a cookie for whichever host answered, then redirects; the tests check that the cookie
    // stays with that host.
    res.set_header("Set-Cookie", "here=1; Path=/");
    res.set_header("Location", req.get_param_value("to"));
  });
  server.Get("/echo", [note](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_content("cookie=" + req.get_header_value("Cookie"), "text/plain");
  });
}

// Cookies are chosen for each hop's own URL: a login cookie does not follow a
// redirect to another site, a Secure one does not follow an https→http hop, and
// a cookie set on the way belongs to the hop that set it.
TEST(CurlHttpClientRedirects, CookiesAreChosenForEveryHop) {
  std::mutex mu;
  std::vector<std::string> seen;
  LoopbackServer shop, other;
  serveRedirectsAndEcho(shop.server(), mu, seen);
  serveRedirectsAndEcho(other.server(), mu, seen);

  auto dir = test::makeTempDir("tls");
  std::string error;
  // Certificate material for `m.norva.cn` lets the TLS server pose as that host; the client trusts
  // it through the CA file given below.
  auto tls = devserver::TlsMaterial::prepare(dir, {"m.norva.cn"}, {}, &error);
  ASSERT_TRUE(tls) << error;
  httplib::SSLServer secure(tls->certFile().c_str(), (dir / "server.key").c_str());
  serveRedirectsAndEcho(secure, mu, seen);
  // Binding to any port and then waiting for `is_running` ensures the server accepts before the
  // first request is sent.
  int securePort = secure.bind_to_any_port("127.0.0.1");
  std::thread secureThread([&] { secure.listen_after_bind(); });
  while (!secure.is_running()) std::this_thread::sleep_for(1ms);

  auto route = [](const std::string& host, int port, int to) {
    return host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(to);
  };
  ThreadRunLoop loop;
  CookieStore cookies;
  SystemClock clock;
  std::optional<CurlHttpClient> client;
  client.emplace(loop, cookies, clock,
                 CurlHttpClient::Options{"",
                                         {route("m.norva.cn", 80, shop.port()), route("push.norva.cn", 80, shop.port()),
                                          route("www.example.com", 80, other.port()),
                                          route("m.norva.cn", 443, securePort)},
                                         tls->caFile().string()});
  CurlHttpClient& http = *client;
  // `AUTO` matches every `norva.cn` host, `NVLOGIN` matches only `m.norva.cn`, and `SEC` is also
  // sent only over https.
  cookies.set(Cookie{"AUTO", "Y", ".norva.cn", "/"});
  cookies.set(Cookie{"NVLOGIN", "1", "m.norva.cn", "/"});
  Cookie sec{"SEC", "s", ".norva.cn", "/"};
  sec.secure = true;
  cookies.set(sec);

  struct Case {
    const char* url;
    std::vector<std::string> hops;  // "host cookies" as each server saw them
  };
  const Case cases[] = {
      {"http://m.norva.cn/go?to=http://www.example.com/echo", {"m.norva.cn AUTO=Y; NVLOGIN=1", "www.example.com "}},
      {"http://m.norva.cn/go?to=http://push.norva.cn/echo", {"m.norva.cn AUTO=Y; NVLOGIN=1", "push.norva.cn AUTO=Y"}},
      {"https://m.norva.cn/go?to=http://m.norva.cn/echo",
       {"m.norva.cn AUTO=Y; NVLOGIN=1; SEC=s", "m.norva.cn AUTO=Y; NVLOGIN=1"}},
      {"http://www.example.com/set-and-go?to=http%3A%2F%2Fm.norva.cn%2Fgo%3Fto%3D%2Fecho",
       {"www.example.com ", "m.norva.cn AUTO=Y; NVLOGIN=1", "m.norva.cn AUTO=Y; NVLOGIN=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    {
      std::lock_guard lock(mu);
      seen.clear();
    }
    Outcome o = run(loop, http, get(c.url));
    ASSERT_FALSE(o.error) << o.error->message;
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, "cookie=" + c.hops.back().substr(c.hops.back().find(' ') + 1));  // the last page only
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, c.hops);
  }
  // The cookie set on the way is www.example.com's.
  EXPECT_EQ(cookies.headerFor("http://www.example.com/", clock.now()), "here=1");

  // The blocking path follows the same rules.
  {
    std::lock_guard lock(mu);
    seen.clear();
  }
  HttpResult r;
  std::thread worker([&] { r = http.fetch(get("https://m.norva.cn/go?to=http://www.example.com/echo")); });
  worker.join();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.body, "cookie=here=1");
  EXPECT_EQ(r.head.url, "http://www.example.com/echo");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"m.norva.cn AUTO=Y; NVLOGIN=1; SEC=s", "www.example.com here=1"}));
  }

  client.reset();  // lets go of kept-alive connections before the server stops
  secure.stop();
  secureThread.join();
  std::filesystem::remove_all(dir);
}

TEST_F(CurlHttpClientTest, RedirectsChangeTheMethodAsBrowsersDo) {
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    // The status comes from the path's captured digits, so "/r/307" answers 307.
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/method");
  };
  server.server().Post(R"(/r/(\d+))", redirect);
  server.server().Put(R"(/r/(\d+))", redirect);
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  };
  server.server().Get("/method", echo);
  server.server().Post("/method", echo);
  server.server().Put("/method", echo);
  struct Case {
    const char* method;
    int status;
    const char* seen;
  };
  // POST becomes a body-less GET without its Content-Type on 301, 302 and 303, and any method does
  // so on 303; 307 and 308 keep the method, the body and the header.
  const Case cases[] = {
      {"POST", 301, "GET||"},          {"POST", 302, "GET||"},
      {"POST", 303, "GET||"},          {"PUT", 303, "GET||"},
      {"PUT", 301, "PUT|d=1|text/x"},  // only a POST turns into a GET on 301/302
      {"POST", 307, "POST|d=1|text/x"}, {"POST", 308, "POST|d=1|text/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    HttpRequest req;
    req.method = c.method;
    req.url = server.url("/r/" + std::to_string(c.status));
    req.body = "d=1";
    req.headers = {{"Content-Type", "text/x"}};
    Outcome o = run(loop, http, req);
    ASSERT_FALSE(o.error) << o.error->message;
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.body, c.seen);
    // The head reports the URL of the page that answered, after the redirect.
    EXPECT_EQ(o.url, server.url("/method"));
  }
}

TEST_F(CurlHttpClientTest, RedirectLoopsAndOtherSchemesFailOnce) {
  std::atomic<int> hops{0};
  server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hops;
    res.status = 302;
    res.set_header("Location", "/loop");
  });
  server.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "file:///etc/passwd");
  });
  Outcome loopOutcome = run(loop, http, get(server.url("/loop")));
  ASSERT_TRUE(loopOutcome.error);
  EXPECT_EQ(loopOutcome.error->code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(loopOutcome.calls, 1);
  // Every hop hits the server: the first request plus each allowed redirect, so a limit of N means
  // N+1 hits before the client fails.
  EXPECT_EQ(hops.load(), kMaxHttpRedirects + 1);

  // A redirect to a `file:` URL is refused as an unsupported protocol instead of being followed.
  Outcome fileOutcome = run(loop, http, get(server.url("/elsewhere")));
  ASSERT_TRUE(fileOutcome.error);
  EXPECT_EQ(fileOutcome.error->code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(fileOutcome.calls, 1);

  // Asked not to follow, the redirect itself is the answer.
  HttpRequest req = get(server.url("/loop"));
  // With following off, the 302 is delivered as a normal response with no error.
  req.followRedirects = false;
  Outcome asIs = run(loop, http, req);
  EXPECT_FALSE(asIs.error);
  EXPECT_EQ(asIs.status, 302);
}

// A server that accepts connections (the kernel does, from its backlog) and
// never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port; `getsockname` reads it
    // back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // The backlog lets the kernel finish connection handshakes without any `accept`, so clients
    // connect and then wait for an answer that never comes.
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// No request waits for ever: the total and stall limits end it through the
// failure callback, whether the client's defaults or the request's own.
TEST_F(CurlHttpClientTest, EveryRequestEndsWithinItsTimeOuts) {
  SilentServer silent;
  server.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 100; ++i) {  // 10 s at most, then the server stops by itself
        // `write` fails once the client has gone, which ends the provider early.
        if (!sink.write(".", 1)) return false;
        std::this_thread::sleep_for(100ms);
      }
      sink.done();
      return true;
    });
  });
  struct Case {
    const char* what;
    std::string url;
    std::chrono::milliseconds clientTimeout, clientStall;
    std::optional<std::chrono::milliseconds> timeout, stall;
  };
  // The 60 s values lie far beyond the test, so in each case only the one short limit can end the
  // request.
  const Case cases[] = {
      {"the client's stall default", silent.url("/"), 60s, 300ms, {}, {}},
      {"the client's total default", silent.url("/"), 400ms, 60s, {}, {}},
      {"the request's own total", silent.url("/"), 60s, 60s, 300ms, {}},
      {"the request's own stall", silent.url("/"), 60s, 60s, {}, 300ms},
      {"a trickle never stalls, but the total ends it", server.url("/trickle"), 60s, 300ms, 800ms, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fourth and fifth options are the client's default total limit and stall limit.
    CurlHttpClient limited(loop, cookies, clock, {"", {}, "", c.clientTimeout, c.clientStall});
    HttpRequest req = get(c.url);
    req.timeout = c.timeout;
    req.stallTimeout = c.stall;
    Outcome o = run(loop, limited, req);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, CURLE_OPERATION_TIMEDOUT) << o.error->message;
    EXPECT_EQ(o.calls, 1);

    HttpResult r;
    // The blocking path must honour the same limits and report the same code.
    std::thread worker([&] { r = limited.fetch(req); });
    worker.join();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, CURLE_OPERATION_TIMEDOUT) << r.error->message;
  }
}

// The menu-link document's fetch reports a silent server through its error
// callback, so the app logs the failure and asks again later.
TEST_F(CurlHttpClientTest, MenuLinkFetchReportsAServerThatNeverAnswers) {
  SilentServer silent;
  // With a 2 s total limit and a 300 ms stall limit, the stall limit ends the silent request
  // first.
  CurlHttpClient limited(loop, cookies, clock, {"", {}, "", 2s, 300ms});
  int completes = 0, errors = 0;
  int code = 0;
  auto c = shell::AsyncURLConnection::request(
      limited, silent.url("/app/Menu_Link_With_Talk.xml"), [&](const std::string&) { ++completes; },
      [&](const HttpError& e) {
        ++errors;
        code = e.code;
      });
  ASSERT_TRUE(loop.runUntil([&] { return completes + errors > 0; }, 30s));
  loop.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(completes, 0);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
}

// Quitting does not wait for the network: shutdown ends blocking fetches on
// other threads and requests in flight at once.
TEST_F(CurlHttpClientTest, ShutdownEndsEveryRequestAtOnce) {
  SilentServer silent;
  HttpResult blocked;
  std::atomic<bool> fetching{false};
  std::thread worker([&] {
    fetching = true;
    blocked = http.fetch(get(silent.url("/version")));
  });
  Outcome inFlight;
  // The head and chunk callbacks are left empty; the silent server never sends anything for them.
  http.start(get(silent.url("/menu")), {nullptr, nullptr, [&] { ++inFlight.calls; },
                                         [&](const HttpError& e) {
                                           ++inFlight.calls;
                                           inFlight.error = e;
                                         }});
  while (!fetching) std::this_thread::sleep_for(1ms);
  loop.runUntil([] { return false; }, 100ms);  // both are waiting on the server now
  http.shutdown();
  worker.join();  // the client's defaults would hold it 20 s
  ASSERT_TRUE(blocked.error);
  // Shutdown ends both the blocking fetch and the request in flight with
  // `CURLE_ABORTED_BY_CALLBACK`.
  EXPECT_EQ(blocked.error->code, CURLE_ABORTED_BY_CALLBACK);
  ASSERT_TRUE(loop.runUntil([&] { return inFlight.calls > 0; }, 30s));
  EXPECT_EQ(inFlight.error->code, CURLE_ABORTED_BY_CALLBACK);

  // After shutdown, the client fails a new request with the same code, even to a server that would
  // answer.
  Outcome later = run(loop, http, get(server.url("/")));
  ASSERT_TRUE(later.error);
  EXPECT_EQ(later.error->code, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
}  // namespace norva
