/*
 * Tests CommonData, which keeps user and app state in preferences and cookies, against a fresh
 * TestEnv for each test. Each test writes through CommonData's setters and reads back either
 * through its getters or straight from the preference keys, so the key names themselves are part
 * of what is checked.
 */
#include "shell/CommonData.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

class CommonDataTest : public ::testing::Test {
 protected:
  test::TestEnv t;
  // Built over the environment's own stores, which the tests then inspect directly.
  CommonData data{t.preferences, t.cookies, t.device, t.log};
};

TEST_F(CommonDataTest, TextKeysStoreAndRemove) {
  EXPECT_FALSE(data.getUserId());
  data.setUserId("abc");
  data.setLoginState("Y");
  data.setPushToken("01ab");
  EXPECT_EQ(t.preferences.getString("USER_ID"), "abc");
  EXPECT_EQ(data.getLoginState(), "Y");
  EXPECT_EQ(t.preferences.getString("deviceToken"), "01ab");
  // Setting nullopt removes the key rather than storing an empty value.
  data.setUserId(std::nullopt);
  EXPECT_FALSE(t.preferences.contains("USER_ID"));
}

TEST_F(CommonDataTest, ConsentAnswerIsPerIdentityWithOneAnonymousKey) {
  EXPECT_FALSE(data.hadShownPushBannerWithId(std::nullopt));
  // An empty identity and a missing one share the single anonymous key, so writing with empty text
  // is enough to answer the nullopt query.
  data.setShownPushBannerWithId(std::string(""));
  EXPECT_TRUE(data.hadShownPushBannerWithId(std::nullopt));
  EXPECT_TRUE(t.preferences.getBool("ANONYMOUS_USER_NOT_LOGINED_2016"));
  EXPECT_FALSE(data.hadShownPushBannerWithId(std::string("abc")));
  data.setShownPushBannerWithId(std::string("abc"));
  EXPECT_TRUE(t.preferences.getBool("abc"));
}

TEST_F(CommonDataTest, UpgradeMarkIsSetOnce) {
  EXPECT_FALSE(data.isCheckBeforeUpgradeUser());
  data.setUpgradeUser();
  EXPECT_TRUE(data.isUpgradeUser());
  EXPECT_EQ(t.preferences.getString("CHECK_BEFORE_UPGRADE_USER_FOR_PMS"), "Y");
  // Clearing the flag by hand shows that, once the check key holds Y, a second call recomputes
  // nothing.
  t.preferences.setBool("IS_UPGRADE_USER", false);
  data.setUpgradeUser();  // the check has run: nothing changes
  EXPECT_FALSE(data.isUpgradeUser());
}

TEST_F(CommonDataTest, KeywordsAreACopy) {
  // Starts as an empty array when nothing is stored; changing the returned value writes nothing
  // back to the store.
  Value keywords = data.getLatestKeywords();
  EXPECT_TRUE(keywords.is_array() && keywords.empty());
  keywords.push_back("连衣裙");
  EXPECT_FALSE(t.preferences.contains("search_keywords"));
  data.setLatestSearchKeyword(keywords);
  EXPECT_EQ(data.getLatestKeywords(), keywords);
  data.removeLatestKeywords();
  EXPECT_FALSE(t.preferences.contains("search_keywords"));
}

TEST_F(CommonDataTest, AutoLoginFollowsTheLastAutoCookie) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> cookies;  // (domain, value) of AUTO cookies
    bool expected;
  };
  // The AUTO cookie set last decides, and only an exact uppercase Y counts: N then Y gives true, Y
  // then N gives false, and lowercase y gives false.
  const Case cases[] = {
      {{}, false},
      {{{".norva.cn", "Y"}}, true},
      {{{".norva.cn", "N"}, {"m.norva.cn", "Y"}}, true},
      {{{".norva.cn", "Y"}, {"m.norva.cn", "N"}}, false},
      {{{".norva.cn", "y"}}, false},
  };
  for (const auto& c : cases) {
    t.cookies.clear();
    for (const auto& [domain, value] : c.cookies) t.cookies.set(Cookie{"AUTO", value, domain, "/"});
    // Recomputes the state from the cookie store on each call, which is why each row can change
    // the result.
    data.setAutoLoginState();
    EXPECT_EQ(data.getAutoLoginState(), c.expected);
  }
}

TEST_F(CommonDataTest, IdentityIsGeneratedOnceThenReplacedByTheToken) {
  std::string generated = data.getUUID();
  EXPECT_EQ(generated, "6F9619FF8B86D011B42D00C04FC964FF");
  // Changing the device's vendor id after the first call leaves the result unchanged, so the first
  // generated value is what is kept.
  t.device.vendorId = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(data.getUUID(), generated);  // stays stable
  // The launch code writes both keys when a token arrives.
  t.preferences.setBool("pushEnable", false);
  t.preferences.setString("deviceToken", "01ab");
  EXPECT_EQ(data.getUUID(), "01ab");
}

TEST_F(CommonDataTest, SplashReadsLogTheirValue) {
  data.setSplashGender(Value("F"));
  EXPECT_EQ(data.getSplashGender(), Value("F"));
  EXPECT_FALSE(data.getSplashAge());
  // Each splash getter logs its name and value, and an absent value is logged as (null).
  EXPECT_TRUE(t.log.contains("getSplashGender : F"));
  EXPECT_TRUE(t.log.contains("getSplashAge : (null)"));
}

}  // namespace
}  // namespace norva::shell
