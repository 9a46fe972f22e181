/*
 * Checks the user agent suffix text and how the app-store version lookup reports and stores its
 * outcome, driving the lookup through the fake HTTP client, work queue and run loop.
 */
#include "shell/AppVersionCheck.h"
#include "shell/UserAgent.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

TEST(UserAgent, SuffixReadsAsTheSiteExpects) {
  EXPECT_EQ(userAgentSuffix("0123abcd", "2.1", "9.3"),
            " UDID/0123abcd MBL_APP_VER_VAL/2.1 MBL_OS_VER_NM/9.3 MARKET_NAME/AppleChina MACH_KND_CD/iphone "
            "MBL_APP_ID/mkvr001 talk/");
}

// A found version is reported and stored; no results, a non-JSON body or an error status fall back
// to the current version, and only a failed connection gives the unverifiable message.
TEST(AppVersionCheck, ThreeOutcomesAreStored) {
  struct Case {
    test::FakeAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {{200, R"({"resultCount":1,"results":[{"version":"2.3"}]})"}, "2.3"},
      {{200, R"({"resultCount":0,"results":[]})"}, "2.1"},
      {{200, "<html>not json</html>"}, "2.1"},
      {{500, ""}, "2.1"},
      {{0, "", {}, HttpError{7, "Couldn't connect to server"}}, "无法验证版本信息"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh environment, so the single-request check counts only this case's
    // lookup.
    test::TestEnv t;
    CommonData data(t.preferences, t.cookies, t.device, t.log);
    AppVersionCheck check(t.http, t.info, t.log, data);
    t.http.enqueue(c.answer);
    std::string got;
    check.getAppVersionFromAppStore([&](const std::string& v) { got = v; });
    EXPECT_EQ(check.curAppVersion(), "2.1");
    // The result arrives only after the background work is drained and then the run loop's pending
    // tasks run.
    t.work.drain();
    t.loop.runPending();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(data.getLatestVersion(), c.expected);
    ASSERT_EQ(t.http.requests().size(), 1u);
    EXPECT_EQ(t.http.requests()[0].url, "http://itunes.norva.cn/lookup?bundleId=cn.norva.mobile");
  }
}

// An answer that counts results but names no version stores nothing (the last
// good version stays); counts of any size are read without overflowing.
TEST(AppVersionCheck, OddAnswersNeverStoreAnInventedVersion) {
  struct Case {
    const char* body;
    std::string told;      // what the page hears
    std::string stored;    // "STORE_VERSION" afterwards (was "1.9")
  };
  // Starting from a stored 1.9 shows which answers overwrite the stored version and which leave it
  // alone.
  const std::string kept = "1.9", unverifiable = "无法验证版本信息";
  // A positive count without a usable string or numeric version is unverifiable and keeps 1.9;
  // huge, padded or string counts still count as results; negative, fractional or non-numeric
  // counts are read as no results, giving the current 2.1.
  const Case cases[] = {
      {R"({"resultCount":1,"results":[]})", unverifiable, kept},
      {R"({"resultCount":1})", unverifiable, kept},
      {R"({"resultCount":2,"results":[{}]})", unverifiable, kept},
      {R"({"resultCount":1,"results":[{"version":null}]})", unverifiable, kept},
      {R"({"resultCount":1,"results":[{"version":""}]})", unverifiable, kept},
      {R"({"resultCount":1,"results":[{"version":{"major":2}}]})", unverifiable, kept},
      {R"({"resultCount":1,"results":["2.3"]})", unverifiable, kept},
      {R"({"resultCount":1e300,"results":[{"version":"2.3"}]})", "2.3", "2.3"},
      {R"({"resultCount":18446744073709551615,"results":[{"version":"2.3"}]})", "2.3", "2.3"},
      {R"({"resultCount":"99999999999999999999999999","results":[{"version":"2.3"}]})", "2.3", "2.3"},
      {R"({"resultCount":" 2","results":[{"version":"2.3"}]})", "2.3", "2.3"},
      {R"({"resultCount":1,"results":[{"version":2.5}]})", "2.5", "2.5"},
      {R"({"resultCount":-1e300,"results":[{"version":"2.3"}]})", "2.1", "2.1"},
      {R"({"resultCount":"-99999999999999999999999","results":[{"version":"2.3"}]})", "2.1", "2.1"},
      {R"({"resultCount":0.5,"results":[{"version":"2.3"}]})", "2.1", "2.1"},
      {R"({"resultCount":"abc","results":[{"version":"2.3"}]})", "2.1", "2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    test::TestEnv t;
    CommonData data(t.preferences, t.cookies, t.device, t.log);
    data.setLatestVersion("1.9");
    AppVersionCheck check(t.http, t.info, t.log, data);
    t.http.enqueue({200, c.body});
    std::string got;
    check.getAppVersionFromAppStore([&](const std::string& v) { got = v; });
    // As above, both the work queue and the run loop must run before got and the store are
    // checked.
    t.work.drain();
    t.loop.runPending();
    EXPECT_EQ(got, c.told);
    EXPECT_EQ(data.getLatestVersion(), c.stored);
  }
}

}  // namespace
}  // namespace norva::shell
