// Pieces of the GTK host that need no display: the user agent the engine's
// settings accept, the application id per data folder, cookie conversion
// between the shell's store and the engine's.
#include "host/gtk/GtkApp.h"
#include "host/gtk/GtkWebView.h"
#include "host/gtk/WebKitCookieBridge.h"

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

namespace norva {
namespace {

TEST(SettingsUserAgentTest, OnlyTheBareTalkTokenIsLeftToTheExtension) {
  struct Case {
    std::string full, settings;
  } cases[] = {
      {"Mozilla/5.0 X UDID/1 MBL_APP_ID/mkvr001 talk/", "Mozilla/5.0 X UDID/1 MBL_APP_ID/mkvr001"},
      {"Mozilla/5.0 X", "Mozilla/5.0 X"},
      {"talk/", "talk/"},  // no separating space: not the shell's suffix
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsUserAgent(c.full), c.settings) << c.full;
}

TEST(GtkApplicationIdTest, OneIdPerDataFolderAndAlwaysValid) {
  EXPECT_EQ(gtkApplicationId("cn.norva.mobile", std::nullopt), "cn.norva.mobile");
  auto a = gtkApplicationId("cn.norva.mobile", std::filesystem::path("/tmp/one"));
  auto b = gtkApplicationId("cn.norva.mobile", std::filesystem::path("/tmp/two"));
  auto a2 = gtkApplicationId("cn.norva.mobile", std::filesystem::path("/tmp/one/"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, gtkApplicationId("cn.norva.mobile", std::filesystem::path("/tmp/one")));
  EXPECT_TRUE(g_application_id_is_valid(a.c_str())) << a;
  EXPECT_TRUE(g_application_id_is_valid(a2.c_str())) << a2;
  EXPECT_EQ(a.rfind("cn.norva.mobile.d", 0), 0u);
}

TEST(CookieConversionTest, EveryFieldSurvivesTheRoundTrip) {
  using namespace std::chrono;
  Cookie cases[3];
  cases[0] = Cookie{"NVLOGIN", "kim%7C100001", ".norva.cn", "/", system_clock::time_point(seconds(2000000000)), true,
                    true};
  cases[1] = Cookie{"CARTINFO", "", "m.norva.cn", "/cart", std::nullopt, false, false};
  cases[2] = Cookie{"AUTO", "Y", ".norva.cn", "/", std::nullopt, false, true};
  for (const auto& c : cases) {
    SoupCookie* soup = WebKitCookieBridge::toSoup(c);
    Cookie back = WebKitCookieBridge::fromSoup(soup);
    soup_cookie_free(soup);
    EXPECT_EQ(back, c) << c.name;
  }
}

}  // namespace
}  // namespace norva
