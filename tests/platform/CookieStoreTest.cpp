/*
 * Checks CookieStore, which keeps cookies keyed by name, domain and path in the order they were
 * first set. setFromHeader parses Set-Cookie headers against the request URL: it checks the Domain
 * attribute against the public suffix list, clamps the expiry, and refuses malformed or oversized
 * cookies. headerFor builds the Cookie header for a URL and a time from the cookies that match.
 * archive and unarchive turn the list into bytes and back, reading a CBOR form and an older JSON
 * form and refusing hostile input without throwing. Each test builds its own store and passes the
 * time explicitly.
 */
#include "platform/CookieStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace norva {
namespace {

using std::chrono::system_clock;

// Builds a cookie with only its key and value set; the other fields keep their defaults, so it has
// no expiry and is neither secure nor HTTP-only.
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
  // The replaced cookie keeps index 0 with its new value, ahead of x.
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

  // A plain http request to the host gets only the domain cookie and the host cookie. deep needs a
  // /member path, sec needs https, old expired one second before now, and other belongs to another
  // domain.
  EXPECT_EQ(store.headerFor("http://m.norva.cn/", now), "shop=1; host=2");
  // Cookies are joined with "; " in the order they were stored.
  EXPECT_EQ(store.headerFor("https://m.norva.cn/member/x", now), "shop=1; host=2; deep=3; sec=4");
  // A path matches only at a segment boundary, so /member does not cover /memberX; the host cookie
  // is for another host.
  EXPECT_EQ(store.headerFor("http://push.norva.cn/memberX", now), "shop=1");
  // The bare parent domain matches a cookie stored with a leading dot.
  EXPECT_EQ(store.headerFor("http://norva.cn/", now), "shop=1");
  EXPECT_EQ(store.headerFor("not a url", now), "");
}

TEST(CookieStore, ReadsSetCookieHeaders) {
  CookieStore store;
  auto now = system_clock::now();
  // A Domain attribute is stored with a leading dot and so covers subdomains; without one, the
  // cookie is host-only.
  store.setFromHeader("https://m.norva.cn/member/login", "AUTO=Y; Domain=norva.cn; Path=/; HttpOnly", now);
  store.setFromHeader("https://m.norva.cn/member/login", "sid=abc", now);
  store.setFromHeader("https://m.norva.cn/", "evil=1; Domain=example.com", now);  // not ours to set
  // A cookie without "=" is refused.
  store.setFromHeader("https://m.norva.cn/", "noequals", now);
  auto all = store.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].domain, ".norva.cn");
  EXPECT_TRUE(all[0].httpOnly);
  EXPECT_EQ(all[1].domain, "m.norva.cn");
  // With no Path attribute, the default path is the request path up to its last slash, so
  // /member/login gives /member.
  EXPECT_EQ(all[1].path, "/member");
  // An expiry in the past deletes.
  store.setFromHeader("https://m.norva.cn/", "AUTO=; Domain=.norva.cn; Path=/; Max-Age=0", now);
  // Deletion matches by key, so each delete must name the domain and path the cookie was stored
  // under. sid's host-only domain and its /member default path come out the same here as when it
  // was set.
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
  // The archive keeps everything all() compares, including an empty value, an expiry and the
  // secure flag.
  auto back = CookieStore::unarchive(store.archive());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store.all());

  // For junk, either outcome is accepted: no result, or an empty list.
  for (std::string junk : {"", "{}", "[1,2]", R"({"format":"norva-cookies","cookies":[{"name":1}]})", "\xff\xfe"}) {
    auto r = CookieStore::unarchive(Bytes(junk.begin(), junk.end()));
    EXPECT_TRUE(!r || r->empty()) << junk;
  }
}

// Values a page sets are bytes, often not UTF-8 (a GBK nickname): archiving them
// must neither throw nor change them, and what was archived before (JSON text)
// still restores after an update.
TEST(CookieStore, ArchiveKeepsAnyBytesAndReadsTheOlderForm) {
  CookieStore store;
  store.set(make("nick", "\xc4\xe3\xba\xc3", ".norva.cn"));  // "你好" in GBK
  // A name with invalid UTF-8, a value with an embedded NUL and a non-UTF-8 path must all survive
  // unchanged. The length 3 is given explicitly so the value is not cut at the NUL.
  store.set(make("\xff\x01name", std::string("a\0b", 3), "m.norva.cn", "/\xe4\xb8"));
  Cookie far = make("AUTO", "Y", ".norva.cn");
  far.expires = system_clock::time_point(std::chrono::seconds(7258118400));  // 2200-01-01
  store.set(far);
  Bytes archived;
  ASSERT_NO_THROW(archived = store.archive());
  auto back = CookieStore::unarchive(archived);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store.all());

  // The older JSON form stores expires as whole seconds since the epoch.
  std::string older =
      R"({"format":"norva-cookies","version":1,"cookies":[{"name":"AUTO","value":"Y","domain":".norva.cn",)"
      R"("path":"/","secure":false,"httpOnly":true,"expires":2000000000}]})";
  auto restored = CookieStore::unarchive(Bytes(older.begin(), older.end()));
  ASSERT_TRUE(restored);
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ((*restored)[0].value, "Y");
  EXPECT_TRUE((*restored)[0].httpOnly);
  EXPECT_EQ((*restored)[0].expires, system_clock::time_point(std::chrono::seconds(2000000000)));
}

TEST(CookieStore, HostileArchivesAreRefusedWithoutHarm) {
  std::vector<Bytes> hostile;
  hostile.push_back(Bytes(200000, 0x81));                              // arrays nested 200,000 deep
  hostile.push_back({0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});  // 2^64-1 items
  hostile.push_back({0x5b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});  // a byte string of 2^63
  hostile.push_back({0xc1, 0x00});                                       // a tag
  hostile.push_back({0xa1, 0x66});                                       // cut short
  // Built with Value's CBOR writer using the current form's keys, format, version and cookies, so
  // only the expiry, the largest 64-bit count, is extreme.
  Value farAway = {{"format", "norva-cookies"},
                   {"version", 2},
                   {"cookies", Value::array({{{"name", "a"}, {"value", "b"}, {"domain", "x"},
                                              {"expires", std::numeric_limits<std::uint64_t>::max()}}})}};
  Bytes huge = Value::to_cbor(farAway);
  hostile.push_back(huge);
  for (const auto& bytes : hostile) {
    std::optional<std::vector<Cookie>> r;
    ASSERT_NO_THROW(r = CookieStore::unarchive(bytes));
    // Comparing addresses picks out the last entry, the archive built above.
    if (&bytes == &hostile.back()) {
      ASSERT_TRUE(r && r->size() == 1u);  // kept, its expiry saturated
      // 24 × 365 × 200 hours is about 200 years, so the expiry was saturated to a far future
      // rather than wrapped into the past.
      EXPECT_GT((*r)[0].expires, system_clock::now() + std::chrono::hours(24 * 365 * 200));
    } else {
      EXPECT_TRUE(!r || r->empty()) << bytes.size();
    }
  }
}

// Far-away expiry dates are capped at the longest lifetime a browser allows;
// nothing overflows, and a cookie meant to last does last.
TEST(CookieStore, ExpiryIsClampedNeverOverflowed) {
  const auto now = system_clock::time_point(std::chrono::seconds(1704067200));  // 2024-01-01
  // The expected expiry for any far-away date: now plus the store's maximum lifetime.
  const auto capped = now + CookieStore::kMaxLifetime;
  enum Kind { Session, Deleted, At };
  struct Case {
    const char* attributes;
    Kind kind;
    system_clock::time_point at{};
  };
  // Session means the cookie is stored with no expiry; Deleted means it removes the earlier AUTO.
  // Invalid Max-Age values, such as a sign, an exponent or trailing letters, and unparseable or
  // five-digit-year Expires dates are ignored rather than causing the cookie to be refused.
  const Case cases[] = {
      {"Expires=Fri, 31 Dec 9999 23:59:59 GMT", At, capped},
      {"expires=Fri, 31-Dec-9999 23:59:59 GMT", At, capped},
      {"Max-Age=9223372036854775807", At, capped},
      {"Max-Age=99999999999999999999999999", At, capped},
      {"Max-Age=3600", At, now + std::chrono::seconds(3600)},
      {"Expires=Wed, 01 Jan 2025 00:00:00 GMT", At, system_clock::time_point(std::chrono::seconds(1735689600))},
      {"Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", At, now + std::chrono::seconds(60)},  // Max-Age wins
      {"Max-Age=0", Deleted},
      {"Max-Age=-1", Deleted},
      {"Max-Age=-9223372036854775808", Deleted},
      {"Max-Age=-99999999999999999999999999", Deleted},
      {"Expires=Thu, 01 Jan 1970 00:00:00 GMT", Deleted},
      {"Expires=Sun, 06 Nov 1994 08:49:37 GMT", Deleted},
      {"Max-Age=abc", Session},
      {"Max-Age=12abc", Session},
      {"Max-Age=+5", Session},
      {"Max-Age=", Session},
      {"Max-Age=1e9", Session},
      {"Expires=garbage", Session},
      {"Expires=Fri, 31 Dec 99999 23:59:59 GMT", Session},
      {"Expires=", Session},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    CookieStore store;
    // A stored AUTO with the same key lets the deletion cases show it removed and the other cases
    // show it replaced.
    store.set(make("AUTO", "old", "m.norva.cn", "/"));
    store.setFromHeader("http://m.norva.cn/", std::string("AUTO=Y; Path=/; ") + c.attributes, now);
    auto all = store.all();
    if (c.kind == Deleted) {
      EXPECT_TRUE(all.empty());
      continue;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value, "Y");
    if (c.kind == Session) {
      EXPECT_FALSE(all[0].expires);
    } else {
      EXPECT_EQ(all[0].expires, c.at);
      // One second before its expiry, the cookie is still sent.
      EXPECT_EQ(store.headerFor("http://m.norva.cn/", c.at - std::chrono::seconds(1)), "AUTO=Y");
      // Clamped expiries must also survive an archive round trip.
      auto back = CookieStore::unarchive(store.archive());
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, all);
    }
  }
}

// A site may claim its own host or a parent domain, never a registry's suffix
// that unrelated sites share, and never an address's neighbours.
TEST(CookieStore, DomainAttributesAreCheckedAgainstThePublicSuffixList) {
  const auto now = system_clock::now();
  struct Case {
    const char* from;
    const char* domain;
    const char* stored;  // nullptr = the cookie is refused
  };
  const Case cases[] = {
      {"http://evil.cn/", "cn", nullptr},
      {"http://evil.cn/", ".cn", nullptr},
      {"http://evil.com.cn/", "com.cn", nullptr},
      {"http://x.github.io/", "github.io", nullptr},  // a private registry counts too
      {"http://m.norva.cn/", "example.com", nullptr},
      {"http://m.norva.cn/", "orva.cn", nullptr},
      {"http://m.norva.cn/", "shop.m.norva.cn", nullptr},  // a child is not ours
      {"http://127.0.0.1/", "0.0.1", nullptr},
      {"http://127.0.0.1/", "1", nullptr},
      {"http://m.norva.cn/", "norva.cn", ".norva.cn"},
      {"http://m.norva.cn/", ".NORVA.cn", ".norva.cn"},
      {"http://m.norva.cn/", "m.norva.cn", ".m.norva.cn"},
      {"http://norva.cn/", "norva.cn", ".norva.cn"},
      {"http://127.0.0.1/", "127.0.0.1", "127.0.0.1"},  // an address stays host-only
      {"http://localhost/", "localhost", "localhost"},  // so does a name that is itself a suffix
      {"http://m.norva.cn/", "", "m.norva.cn"},          // empty: no attribute
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " Domain=" + c.domain);
    CookieStore store;
    // Each case starts from an empty store, so a refused cookie leaves it empty.
    store.setFromHeader(c.from, std::string("t=1; Domain=") + c.domain, now);
    auto all = store.all();
    if (!c.stored) {
      EXPECT_TRUE(all.empty());
      continue;
    }
    ASSERT_EQ(all.size(), 1u);
    // Accepted domains are lowercased and stored with a leading dot; an IP address, or a name that
    // is itself a public suffix, stays host-only with no dot.
    EXPECT_EQ(all[0].domain, c.stored);
  }

  // The tossing attack end to end: nothing from evil.cn reaches the shop.
  CookieStore store;
  // Both cookies name a bare public suffix, so both are refused and the shop's host gets an empty
  // header.
  store.setFromHeader("http://evil.cn/", "NVLOGIN=forged; Domain=cn; Path=/", now);
  store.setFromHeader("http://evil.cn/", "AUTO=N; Domain=.cn; Path=/", now);
  EXPECT_EQ(store.headerFor("http://m.norva.cn/", now), "");
}

TEST(CookieStore, NeverSendsToAddressesNeighboursOtherSchemesOrBrokenHeaders) {
  CookieStore store;
  auto now = system_clock::now();
  // set skips the domain checks, so a cookie wider than an address can still be stored; headerFor
  // must not match it against the address.
  store.set(make("wide", "1", ".0.0.1"));  // as an old archive might hold it
  store.set(make("own", "2", "127.0.0.1"));
  store.set(make("split", "a\r\nX-Injected: 1", "127.0.0.1"));
  // The port plays no part in matching. split is withheld because its value holds CR LF, which
  // would break the header.
  EXPECT_EQ(store.headerFor("http://127.0.0.1:8080/", now), "own=2");
  // Only http and https requests get cookies.
  EXPECT_EQ(store.headerFor("ftp://127.0.0.1/", now), "");
  EXPECT_EQ(store.headerFor("nvmobile://127.0.0.1/", now), "");
  // A value with a control character and a 5000-byte value are both refused, so the count stays at
  // the three cookies set directly.
  store.setFromHeader("http://127.0.0.1/", "bad=a\x01b", now);
  store.setFromHeader("http://127.0.0.1/", "big=" + std::string(5000, 'x'), now);
  EXPECT_EQ(store.all().size(), 3u);
}

TEST(CookieStore, ASiteCannotGrowTheStoreWithoutEnd) {
  CookieStore store;
  auto now = system_clock::now();
  store.set(make("AUTO", "Y", ".norva.cn"));
  // 500 cookies from one host go over the per-domain cap, and the oldest are dropped: with a cap
  // of k, the survivors are c(500−k) through c499. AUTO, on another domain, is untouched.
  for (int i = 0; i < 500; ++i) store.setFromHeader("http://evil.example.com/", "c" + std::to_string(i) + "=1", now);
  auto all = store.all();
  ASSERT_EQ(all.size(), 1u + CookieStore::kMaxCookiesPerDomain);
  EXPECT_EQ(all[0].name, "AUTO");
  EXPECT_EQ(all[1].name, "c" + std::to_string(500 - CookieStore::kMaxCookiesPerDomain));
  EXPECT_EQ(all.back().name, "c499");
}

}  // namespace
}  // namespace norva
