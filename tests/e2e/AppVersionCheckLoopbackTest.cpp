// The store-version lookup against a real HTTP server on loopback, through the
// real curl client and work queue.
#include "base/SystemClock.h"
#include "host/headless/CurlHttpClient.h"
#include "host/headless/ThreadRunLoop.h"
#include "host/headless/ThreadWorkQueue.h"
#include "shell/AppVersionCheck.h"
#include "support/LoopbackServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace norva::shell {
namespace {

// Quitting destroys the check while the store has not answered: that must not
// wait for the store. The server holds its answer until the check is gone (or,
// if destroying waits for it, until its own bound runs out), and records which
// came first.
TEST(AppVersionCheck, DestroyingItNeverWaitsForAStalledLookup) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, destroyed = false, destroyedBeforeAnswer = false;
  test::LoopbackServer server;
  server.server().Get("/lookup", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return destroyed; });
    destroyedBeforeAnswer = destroyed;
    res.set_content(R"({"resultCount":0})", "application/json");
  });
  test::TestEnv t;
  t.info.set("StoreLookupUrl", server.url("/lookup"));
  ThreadRunLoop loop;
  SystemClock clock;
  CookieStore cookies;
  CurlHttpClient http{loop, cookies, clock, {"NorvaTest/1.0", {}, ""}};
  Env& base = t.env();
  Env env{loop,        base.notifications, base.preferences, cookies,   http,
          base.clock,  base.device,        base.log,         base.ui,   base.remoteNotifications,
          base.reachability, base.info,    base.paths,
          [](const std::string& name) -> std::unique_ptr<WorkQueue> { return std::make_unique<ThreadWorkQueue>(name); }};
  CommonData data(base.preferences, cookies, base.device, base.log);
  auto check = std::make_unique<AppVersionCheck>(env.http, env.info, env.log, data);
  check->getAppVersionFromAppStore([](const std::string&) { ADD_FAILURE() << "no answer after the check is gone"; });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived; }));
  }
  check.reset();
  {
    std::lock_guard lock(mu);
    destroyed = true;
  }
  cv.notify_all();
  loop.runUntil([] { return false; }, 50ms);  // a late answer must not reach anyone
  server.server().stop();
  std::lock_guard lock(mu);
  EXPECT_TRUE(destroyedBeforeAnswer);
}

}  // namespace
}  // namespace norva::shell
