#include "host/headless/CurlHttpClient.h"
#include "host/headless/SystemClock.h"
#include "host/headless/ThreadRunLoop.h"
#include "shell/AsyncURLConnection.h"

#include <gtest/gtest.h>
#include "support/LoopbackServer.h"

#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

using test::LoopbackServer;

class CurlHttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  ThreadRunLoop loop;
  CookieStore cookies;
  SystemClock clock;
  CurlHttpClient http{loop, cookies, clock, {"NorvaTest/1.0", {}, ""}};
};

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
  loop.runUntil([] { return false; }, 50ms);  // nothing more arrives
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(body, "no such page");
}

TEST_F(CurlHttpClientTest, RefusedConnectionCallsTheErrorCallbackOnce) {
  int port;
  {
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
  http.start(req, {[&](const HttpResponseHead& h) { status = h.status; }, [&](std::string_view c) { body += c; },
                   [&] { finished = true; }, [&](const HttpError&) { ADD_FAILURE(); }});
  ASSERT_TRUE(loop.runUntil([&] { return finished; }, 10s));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "NorvaTest/1.0|sent=1|d=abc");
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
  loop.post([&] { task->cancel(); });
  loop.runUntil([] { return false; }, 500ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(CurlHttpClientTest, RoutesHostNamesToLoopbackAndFetchesBlocking) {
  server.server().Get("/app/x.xml", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("host=" + req.get_header_value("Host"), "text/plain");
  });
  CurlHttpClient routed(loop, cookies, clock,
                        {"", {"m.norva.cn:80:127.0.0.1:" + std::to_string(server.port())}, ""});
  HttpRequest req;
  req.url = "http://m.norva.cn/app/x.xml";
  HttpResult r;
  std::thread worker([&] { r = routed.fetch(req); });
  worker.join();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.head.status, 200);
  EXPECT_EQ(r.body, "host=m.norva.cn");
}

}  // namespace
}  // namespace norva
