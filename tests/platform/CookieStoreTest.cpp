#include "platform/CookieStore.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using std::chrono::system_clock;

Cookie make(std::string name, std::string value, std::string domain, std::string path = "/") {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = std::move(path);
  return c;
}

TEST(CookieStore, SetReplacesByNameDomainAndPathInPlace) {
  CookieStore store;
  store.set(make("AUTO", "N", ".norva.cn"));
  store.set(make("x", "1", ".norva.cn"));
  store.set(make("AUTO", "Y", ".norva.cn"));       // replaces, keeps its place
  store.set(make("AUTO", "Y", "m.norva.cn"));      // other domain: a second cookie
  store.set(make("AUTO", "N", ".norva.cn", "/a")); // other path: a third
  auto all = store.all();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].value, "Y");
  EXPECT_EQ(all[1].name, "x");
}

TEST(CookieStore, SendsOnlyMatchingCookies) {
  CookieStore store;
  auto now = system_clock::now();
  store.set(make("shop", "1", ".norva.cn"));
  store.set(make("host", "2", "m.norva.cn"));
  store.set(make("deep", "3", ".norva.cn", "/member"));
  Cookie secure = make("sec", "4", ".norva.cn");
  secure.secure = true;
  store.set(secure);
  Cookie old = make("old", "5", ".norva.cn");
  old.expires = now - std::chrono::seconds(1);
  store.set(old);
  store.set(make("other", "6", ".example.com"));

  EXPECT_EQ(store.headerFor("http://m.norva.cn/", now), "shop=1; host=2");
  EXPECT_EQ(store.headerFor("https://m.norva.cn/member/x", now), "shop=1; host=2; deep=3; sec=4");
  EXPECT_EQ(store.headerFor("http://push.norva.cn/memberX", now), "shop=1");
  EXPECT_EQ(store.headerFor("http://norva.cn/", now), "shop=1");
  EXPECT_EQ(store.headerFor("not a url", now), "");
}

TEST(CookieStore, ReadsSetCookieHeaders) {
  CookieStore store;
  auto now = system_clock::now();
  store.setFromHeader("https://m.norva.cn/member/login", "AUTO=Y; Domain=norva.cn; Path=/; HttpOnly", now);
  store.setFromHeader("https://m.norva.cn/member/login", "sid=abc", now);
  store.setFromHeader("https://m.norva.cn/", "evil=1; Domain=example.com", now);  // not ours to set
  store.setFromHeader("https://m.norva.cn/", "noequals", now);
  auto all = store.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].domain, ".norva.cn");
  EXPECT_TRUE(all[0].httpOnly);
  EXPECT_EQ(all[1].domain, "m.norva.cn");
  EXPECT_EQ(all[1].path, "/member");
  // An expiry in the past deletes.
  store.setFromHeader("https://m.norva.cn/", "AUTO=; Domain=.norva.cn; Path=/; Max-Age=0", now);
  store.setFromHeader("https://m.norva.cn/member/x", "sid=; expires=Thu, 01 Jan 1970 00:00:00 GMT", now);
  EXPECT_TRUE(store.all().empty());
}

TEST(CookieStore, ArchiveRoundTripsAndRejectsForeignBytes) {
  CookieStore store;
  Cookie c = make("CARTINFO", "", ".norva.cn");
  c.expires = system_clock::time_point(std::chrono::seconds(2000000000));
  c.secure = true;
  store.set(c);
  store.set(make("AUTO", "Y", ".norva.cn"));
  auto back = CookieStore::unarchive(store.archive());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store.all());

  for (std::string junk : {"", "{}", "[1,2]", R"({"format":"norva-cookies","cookies":[{"name":1}]})", "\xff\xfe"}) {
    auto r = CookieStore::unarchive(Bytes(junk.begin(), junk.end()));
    EXPECT_TRUE(!r || r->empty()) << junk;
  }
}

}  // namespace
}  // namespace norva
