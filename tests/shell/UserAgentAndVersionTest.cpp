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
    test::TestEnv t;
    CommonData data(t.preferences, t.cookies, t.device, t.log);
    AppVersionCheck check(t.env(), data);
    t.http.enqueue(c.answer);
    std::string got;
    check.getAppVersionFromAppStore([&](const std::string& v) { got = v; });
    EXPECT_EQ(check.curAppVersion(), "2.1");
    t.work.drain();
    t.loop.runPending();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(data.getLatestVersion(), c.expected);
    ASSERT_EQ(t.http.requests().size(), 1u);
    EXPECT_EQ(t.http.requests()[0].url, "http://itunes.norva.cn/lookup?bundleId=cn.norva.mobile");
  }
}

}  // namespace
}  // namespace norva::shell
