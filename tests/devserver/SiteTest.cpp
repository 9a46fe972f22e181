// The demo shop, the menu-link document, the store lookup and the intake stubs,
// as the app and a browser reach them by host name.
#include "ServerFixture.h"

#include "base/Url.h"

#include <expat.h>

namespace norva::devserver::test {
namespace {

// Each test gets a fresh server in its own temp folder, so cookies, intake records and the restart
// in one test never carry over to another.
class SiteTest : public ServerFixture {};

// Name -> Url of the document's links, read the way the app's parser reads them.
std::map<std::string, std::string> menuLinks(const std::string& xml, std::string* version) {
  // element is the tag now open; name and url keep the last Name and Url texts until a closing
  // Link pairs them into links.
  struct State {
    std::map<std::string, std::string> links;
    std::string element, name, url, version;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  // Clearing element on every closing tag matters: the whitespace between tags also arrives as
  // character data, and without the clear the newline after </Name> would overwrite the name just
  // read.
  XML_SetElementHandler(
      parser, [](void* d, const char* n, const char**) { static_cast<State*>(d)->element = n; },
      [](void* d, const char* n) {
        auto* s = static_cast<State*>(d);
        // A Link is filed under the last Name seen, so two links with the same Name leave only the
        // later one in the map.
        if (std::string(n) == "Link") s->links[s->name] = s->url;
        s->element.clear();
      });
  XML_SetCharacterDataHandler(parser, [](void* d, const char* t, int len) {
    auto* s = static_cast<State*>(d);
    if (s->element == "Name") s->name.assign(t, static_cast<size_t>(len));
    if (s->element == "Url") s->url.assign(t, static_cast<size_t>(len));
    if (s->element == "Version") s->version.assign(t, static_cast<size_t>(len));
  });
  // The final flag of 1 parses the whole document in one call; EXPECT rather than ASSERT lets the
  // parser still be freed and the links returned.
  EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK);
  XML_ParserFree(parser);
  if (version) *version = state.version;
  return state.links;
}

TEST_F(SiteTest, MenuDocumentNamesEveryEntryWithPagesTheSiteServes) {
  auto shop = http("m.norva.cn");
  auto doc = shop.Get("/app/Menu_Link_With_Talk.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->status, 200);
  std::string version;
  auto links = menuLinks(doc->body, &version);
  EXPECT_EQ(version, "1.0");
  // Each entry must point at the shop host, and its path (query left out) must be served with 200
  // by the same client, which already names that host.
  for (const char* name : {"StartIndex", "BaseHome", "Home", "Basket", "Delivery", "MyPage", "talk"}) {
    ASSERT_TRUE(links.count(name)) << name;
    auto url = Url::parse(links[name]);
    ASSERT_TRUE(url && url->host) << links[name];
    EXPECT_EQ(*url->host, "m.norva.cn") << name;
    auto page = shop.Get(url->path.c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << name << " " << url->path;
  }
  // The basket must link the "_main_" page, and the talk and home entries their own pages.
  EXPECT_NE(links["Basket"].find("_main_"), std::string::npos);
  EXPECT_NE(links["talk"].find("talkMain.norva"), std::string::npos);
  EXPECT_NE(links["Home"].find("viewMain.norva"), std::string::npos);
  // The "_sub_" twin of the basket page exists too.
  EXPECT_EQ(shop.Get("/cart/cart_sub_.norva")->status, 200);
}

TEST_F(SiteTest, MainPageCarriesEveryShellCommandAndTheTalkHooks) {
  auto shop = http("m.norva.cn");
  auto main = shop.Get("/viewMain.norva");
  ASSERT_TRUE(main);
  // Each href is a literal substring of the page, so the scheme's case is checked exactly as
  // written.
  for (const char* href :
       {"NVMobile://readQRCode", "nvmobile://openSetting", "NVMobile://needBottomMenu", "nvmobile:openNewWebview?url=http",
        "tel:", "talk://https//m.norva.cn/", "talk://closeWebView", "talk://goBack", "logincheck://logout",
        "http://www.example.com/", "/mobile/common/tclick.jsp?tclick=", "/forward.index.norva?url=",
        "pushLink.norva?||700001||1||T||http://m.norva.cn/goods/viewGoodsDetail.norva", "/member/LCLoginMem.norva"})
    EXPECT_NE(main->body.find(href), std::string::npos) << href;
  EXPECT_NE(main->body.find("商城首页"), std::string::npos);
  auto talk = shop.Get("/talkMain.norva");
  EXPECT_NE(talk->body.find("function refreshTalk()"), std::string::npos);
  EXPECT_NE(talk->body.find("function awayTalk()"), std::string::npos);
}

TEST_F(SiteTest, LoginSendsTheLoginReportAndSetsTheAutoCookie) {
  auto shop = http("m.norva.cn");
  // The form-encoded "li%20lei" arrives at the server as "li lei", which is what the report must
  // carry back.
  auto form = shop.Post("/member/LCLoginMem.norva", "userId=li%20lei&password=x&autoLogin=Y",
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_NE(form->body.find("logincheck://loginId/"), std::string::npos);
  // The report runs from its scheme to the next double quote, the end of the attribute it sits in.
  auto start = form->body.find("logincheck://loginId/");
  std::string report = form->body.substr(start, form->body.find('"', start) - start);
  auto url = Url::parse(report);
  ASSERT_TRUE(url);
  std::string path = url->decodedPath();
  // Dropping every slash leaves "member|name", so the split at the first '|' gives the member
  // number on the left and the user id on the right.
  path.erase(std::remove(path.begin(), path.end(), '/'), path.end());
  auto bar = path.find('|');
  ASSERT_NE(bar, std::string::npos) << path;
  EXPECT_EQ(path.substr(bar + 1), "li lei");
  EXPECT_EQ(path.substr(0, bar).size(), 5u);  // the member number

  std::vector<std::string> cookies;
  for (const auto& [k, v] : form->headers)
    if (k == "Set-Cookie") cookies.push_back(v);
  // Max-Age 2592000 is 30 × 86400 seconds, thirty days.
  EXPECT_NE(std::find(cookies.begin(), cookies.end(), "AUTO=Y; Domain=.norva.cn; Path=/; Max-Age=2592000"),
            cookies.end());
  // Without autoLogin the same cookie is still sent, with N.
  auto noAuto = shop.Post("/member/LCLoginMem.norva", "userId=a", "application/x-www-form-urlencoded");
  EXPECT_EQ(noAuto->get_header_value("Set-Cookie", 0), "AUTO=N; Domain=.norva.cn; Path=/; Max-Age=2592000");

  auto logout = shop.Get("/member/goLogout.norva?tclick=m_nv_cn_my_logout");
  EXPECT_NE(logout->body.find("logincheck://logout"), std::string::npos);
}

TEST_F(SiteTest, BasketCookieCountsGoodsAndIsSetEvenWhenEmpty) {
  auto shop = http("m.norva.cn");
  // The cookie holds 1003 once and 1001 twice; adding 1003 raises its count to 2, and the answer
  // lists the goods by number: 1001-2.1003-2.
  auto added = shop.Get("/cart/addCart.norva?goodsNo=1003", {{"Cookie", "CARTINFO=1003-1.1001-2"}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 302);
  EXPECT_EQ(added->get_header_value("Set-Cookie"), "CARTINFO=1001-2.1003-2; Domain=.norva.cn; Path=/");
  // None of the three entries survives, yet the cookie is still sent, empty, and the page shows
  // the empty-basket text.
  auto junk = shop.Get("/cart/cart_main_.norva", {{"Cookie", "CARTINFO=9999-1.x-y.1002-abc"}});
  EXPECT_EQ(junk->get_header_value("Set-Cookie"), "CARTINFO=; Domain=.norva.cn; Path=/");
  EXPECT_NE(junk->body.find("购物车是空的"), std::string::npos);
}

TEST_F(SiteTest, RedirectsLeadOnlyToServedHosts) {
  auto shop = http("m.norva.cn");
  struct Case {
    std::string path, location;
  };
  // A target on a served host passes through; an outside host, even in protocol-relative form,
  // falls back to the main page; the push link's last "||" field is the target, percent-encoded or
  // not, and without one the main page is used.
  const Case cases[] = {
      {"/forward.index.norva?url=http%3A%2F%2Fm.norva.cn%2Forder%2Fdelivery.norva", "http://m.norva.cn/order/delivery.norva"},
      {"/forward.index.norva?url=http%3A%2F%2Fevil.example.org%2F", "http://m.norva.cn/viewMain.norva"},
      {"/forward.index.norva?url=%2F%2Fevil.example.org%2F", "http://m.norva.cn/viewMain.norva"},
      {"/mobile/common/tclick.jsp?tclick=x&url=%2Fevent%2Fevent.norva", "/event/event.norva"},
      {"/mobile/pushLink.norva?||700001||2||H||http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001",
       "http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001"},
      {"/mobile/pushLink.norva?%7C%7C7%7C%7C1%7C%7CT%7C%7Chttps%3A%2F%2Fpay.norvapg.cn%2F", "https://pay.norvapg.cn/"},
      {"/mobile/pushLink.norva?||7||1||T", "http://m.norva.cn/viewMain.norva"},
  };
  for (const auto& c : cases) {
    auto r = shop.Get(c.path.c_str());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 302) << c.path;
    EXPECT_EQ(r->get_header_value("Location"), c.location) << c.path;
  }
  // The start-up click tracking has nothing to redirect to and shows an empty page.
  EXPECT_EQ(shop.Get("/mobile/common/tclick.jsp?tclick=m_nv_cn_intro")->status, 200);
}

TEST_F(SiteTest, StoreLookupAnswersThePublishedVersion) {
  // The lookup is reached by the store host's name; bundle ids other than the app's give zero
  // results.
  auto lookup = http("itunes.norva.cn");
  auto found = parseJson(lookup.Get("/lookup?bundleId=cn.norva.mobile")->body);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["resultCount"], 1);
  EXPECT_EQ((*found)["results"][0]["version"], "2.1");
  auto missing = parseJson(lookup.Get("/lookup?bundleId=other")->body);
  EXPECT_EQ((*missing)["resultCount"], 0);

  // Restarting with a new published version changes the answer without the site needing anything
  // else.
  auto o = options();
  o.publishedVersion = "2.3";
  start(o);
  auto changed = parseJson(http().Get("/lookup?bundleId=cn.norva.mobile")->body);  // by path on loopback
  EXPECT_EQ((*changed)["results"][0]["version"], "2.3");
}

TEST_F(SiteTest, IntakeRecordsEveryRequestAndRefusesWhatIsNotAMultipartReport) {
  // The embedded NUL at index 10 stays in the body because the string carries its own length; the
  // recorded size must still be the full 3000.
  std::string multipart(3000, 'x');
  multipart[10] = '\0';
  auto crash = http("crash.norva.cn").Post("/sdk-api/v1/platforms/ios/apps/cn.norva.mobile/reports", multipart,
                                           "multipart/form-data; boundary=abc");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->status, 400);  // not a multipart body: refused as a client error
  EXPECT_EQ(crash->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  ASSERT_TRUE(http("analytics.norva.cn").Post("/events", "gz", "multipart/form-data; boundary=b"));
  // The refused crash report is recorded all the same, and the analytics post counts once whatever
  // its body.
  Value crashes = server_->store().intake("crash");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]["bytes"], 3000);
  EXPECT_EQ(crashes[0]["path"], "/sdk-api/v1/platforms/ios/apps/cn.norva.mobile/reports");
  EXPECT_EQ(server_->store().intake("analytics").size(), 1u);
}

}  // namespace
}  // namespace norva::devserver::test
