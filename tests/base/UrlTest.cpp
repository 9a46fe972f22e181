/*
 * Checks Url::parse, which splits a text into scheme, optional host, path and optional query
 * without rewriting them, and resolveUrl, which joins a reference to a base page address. The
 * cases include app schemes whose host is a command word, schemes with no authority, and texts
 * parse must reject.
 */
#include "base/Strings.h"
#include "base/Url.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// A null host or query means the parsed Url must hold no value there, which differs from an empty
// string.
struct UrlCase {
  const char* text;
  const char* scheme;
  const char* host;  // nullptr = no authority
  const char* path;
  const char* query;  // nullptr = no query
};

TEST(Url, SplitsLikeThePlatformWithoutRewriting) {
  // In the https row, the host holds neither user info nor port, and the fragment lands in neither
  // path nor query.
  const UrlCase cases[] = {
      {"http://m.norva.cn/goods/viewGoodsDetail.norva?no=1", "http", "m.norva.cn", "/goods/viewGoodsDetail.norva", "no=1"},
      {"talk://https//m.norva.cn/talk/talkMain.norva?x=1", "talk", "https", "//m.norva.cn/talk/talkMain.norva", "x=1"},
      {"talk://closeWebView", "talk", "closeWebView", "", nullptr},
      {"logincheck://loginId/12345%7Cabc", "logincheck", "loginId", "/12345%7Cabc", nullptr},
      {"NVMobile://readQRCode", "NVMobile", "readQRCode", "", nullptr},
      {"nvmobile:openNewWebview?url=http://x/y", "nvmobile", nullptr, "openNewWebview", "url=http://x/y"},
      {"tel:010-1234", "tel", nullptr, "010-1234", nullptr},
      {"https://user@host:8443/a#frag", "https", "host", "/a", nullptr},
      {"mailto:a@b.c", "mailto", nullptr, "a@b.c", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Url::parse(c.text);
    // ASSERT ends the whole test on a failed parse, so the dereferences below never touch an empty
    // result.
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host.has_value(), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(*u->host, c.host);
    }
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query.has_value(), c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(*u->query, c.query);
    }
  }
}

TEST(Url, OddTextNeverFails) {
  for (const char* text : {"", ":", "no scheme here", "1http://x", "//host/only", "ht tp://x", "%%%"})
    EXPECT_FALSE(Url::parse(text)) << text;
  // Malformed escapes such as %zz and a cut-off %4 stay as text.
  EXPECT_EQ(percentDecode("%E4%B8%AD%zz%4"), "\xE4\xB8\xAD%zz%4");
  // A + becomes a space only when the second argument is true.
  EXPECT_EQ(percentDecode("a+b", true), "a b");
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(Url, ResolvesPageReferences) {
  const char* base = "http://m.norva.cn/goods/list/view.norva?p=1#top";
  // The base has a query and a fragment. A fragment-only reference keeps the query, other relative
  // ones drop both, and references with their own scheme pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"detail.norva", "http://m.norva.cn/goods/list/detail.norva"},
      {"../viewGoodsDetail.norva?no=7", "http://m.norva.cn/goods/viewGoodsDetail.norva?no=7"},
      {"/viewMain.norva", "http://m.norva.cn/viewMain.norva"},
      {"//v.norva.cn/a", "http://v.norva.cn/a"},
      {"?p=2", "http://m.norva.cn/goods/list/view.norva?p=2"},
      {"#bottom", "http://m.norva.cn/goods/list/view.norva?p=1#bottom"},
      {"talk://https//m.norva.cn/talk/talkMain.norva", "talk://https//m.norva.cn/talk/talkMain.norva"},
      {"logincheck://loginId/1|a", "logincheck://loginId/1|a"},
      {"./a/./b/../c", "http://m.norva.cn/goods/list/a/c"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(resolveUrl(base, ref), expected) << ref;
}

}  // namespace
}  // namespace norva
