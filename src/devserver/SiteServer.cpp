/*
 * Serves a demo shopping site to the app shell: shop() dispatches each request on its exact path
 * to one page method, otherHost() answers the other configured hosts, and page() wraps every body
 * in the shared header, style sheet and talk hooks. A visitor's state lives only in cookies (the
 * basket in CARTINFO, login in NVLOGIN and AUTO), read by cookies() and rewritten in each response
 * that changes it. Redirect targets from click tracking, forwarding and push links pass through
 * safeTarget, which keeps relative paths and the served hosts and sends anything else to the main
 * page. trackedLink writes and pushLink reads the "||"-separated push links.
 */
#include "devserver/SiteServer.h"

#include "devserver/DemoImage.h"
#include "platform/Url.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace norva::devserver {
namespace {

// Paths and names the shell's rules and the menu-link document use.
constexpr char kMenuDocumentPath[] = "/app/Menu_Link_With_Talk.xml";
constexpr char kStartPath[] = "/index.norva";
constexpr char kMainPath[] = "/viewMain.norva";
constexpr char kGoodsDetailPath[] = "/goods/viewGoodsDetail.norva";
constexpr char kBasketMainPath[] = "/cart/cart_main_.norva";
constexpr char kBasketSubPath[] = "/cart/cart_sub_.norva";
constexpr char kAddToBasketPath[] = "/cart/addCart.norva";
constexpr char kClearBasketPath[] = "/cart/clearCart.norva";
constexpr char kDeliveryPath[] = "/order/delivery.norva";
constexpr char kMyPagePath[] = "/mypage/myPage.norva";
constexpr char kTalkMainPath[] = "/talkMain.norva";
constexpr char kChatRoomPath[] = "/talk/chatRoom.norva";
constexpr char kLoginPath[] = "/member/LCLoginMem.norva";
constexpr char kLogoutPath[] = "/member/goLogout.norva";
constexpr char kLogoutQuery[] = "tclick=m_nv_cn_my_logout";
constexpr char kClickTrackingPath[] = "/mobile/common/tclick.jsp";
constexpr char kForwardPath[] = "/forward.index.norva";
constexpr char kPushLinkPath[] = "/mobile/pushLink.norva";
constexpr char kEventPath[] = "/event/event.norva";
constexpr char kImagePrefix[] = "/images/";

constexpr char kAutoCookie[] = "AUTO";
constexpr char kBasketCookie[] = "CARTINFO";
constexpr char kLoginCookie[] = "NVLOGIN";

constexpr char kTrackedLinkSeparator[] = "||";

// One entry of the fixed catalogue; name, price and blurb are constant text inserted into pages
// unescaped.
struct Goods {
  int number;
  const char* name;
  const char* price;
  const char* blurb;
};
constexpr Goods kGoods[] = {
    {1001, "诺瓦羊毛围巾", "199.00", "100%澳洲美利奴羊毛，柔软保暖，多色可选。"},
    {1002, "经典牛仔外套", "459.00", "水洗做旧工艺，宽松版型，春秋必备。"},
    {1003, "轻便运动鞋", "329.00", "透气网面，缓震鞋底，适合日常跑步与通勤。"},
    {1004, "保温不锈钢水杯", "89.00", "500毫升，12小时保温，一键开盖。"},
};

// Compares against the decimal text of each number, so "01001" or " 1001" finds nothing.
const Goods* findGoods(const std::string& number) {
  for (const auto& g : kGoods)
    if (std::to_string(g.number) == number) return &g;
  return nullptr;
}

// Splits the Cookie header at ';', strips leading spaces, skips pieces without '=' and keeps
// everything after the first '=' as the value; a name sent twice keeps its last value.
std::map<std::string, std::string> cookies(const Request& r) {
  std::map<std::string, std::string> out;
  auto header = r.header("Cookie");
  if (!header) return out;
  std::string_view rest = *header;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
  }
  return out;
}

// Percent-encodes everything but unreserved characters: safe in a URL path, a
// query value and a cookie value alike.
std::string encodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each other byte becomes %XX from its high and low nibble, so "a b" becomes "a%20b" and a
  // multi-byte character becomes one escape per byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Basket cookie value: "1001-2.1003-1" (goods number, quantity), cookie-safe.
std::map<int, int> parseBasket(const std::string& value) {
  std::map<int, int> out;
  std::string_view rest = value;
  while (!rest.empty()) {
    auto dot = rest.find('.');
    std::string_view item = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    auto dash = item.find('-');
    // A goods number longer than six digits or a quantity longer than three is skipped before
    // stoi, which keeps stoi within int range.
    if (dash == std::string_view::npos || dash == 0 || dash > 6 || item.size() - dash - 1 > 3) continue;
    std::string number(item.substr(0, dash)), quantity(item.substr(dash + 1));
    auto digits = [](const std::string& s) {
      return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Unknown goods are dropped and repeated entries add up: "1001-2.1001-3.9999-1" gives {1001:
    // 5}. Every key left therefore names an entry of kGoods.
    if (!digits(number) || !digits(quantity) || !findGoods(number)) continue;
    out[std::stoi(number)] += std::stoi(quantity);
  }
  return out;
}

// Writes entries in ascending goods number with each quantity capped at 99, so {1001: 120, 1003:
// 1} becomes "1001-99.1003-1".
std::string basketValue(const std::map<int, int>& basket) {
  std::string out;
  for (const auto& [number, quantity] : basket) {
    if (!out.empty()) out += ".";
    out += std::to_string(number) + "-" + std::to_string(std::min(quantity, 99));
  }
  return out;
}

// Hashes the bytes of the user id by xor and multiply, then maps the hash into 10000–99999, so the
// same user id always gets the same member number at each login.
uint32_t memberNumberFor(std::string_view userId) {
  uint32_t h = 2166136261u;
  for (unsigned char c : userId) h = (h ^ c) * 16777619u;
  return 10000 + h % 90000;
}

constexpr char kStyle[] = R"CSS(
body{margin:0;font-family:"Noto Sans CJK SC","PingFang SC","Microsoft YaHei",sans-serif;background:#f4f5f7;color:#222}
header{background:#da291c;color:#fff;padding:12px 16px;font-size:18px;font-weight:bold}
header a{color:#fff;text-decoration:none}
main{padding:12px 16px}
h1{font-size:20px;margin:8px 0 12px}
h2{font-size:16px;margin:18px 0 8px;border-left:4px solid #da291c;padding-left:8px}
.card{background:#fff;border-radius:8px;padding:12px;margin-bottom:10px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.goods{display:flex;gap:12px;align-items:center}
.goods img{width:96px;height:60px;border-radius:4px}
.price{color:#da291c;font-weight:bold}
ul.links{list-style:none;padding:0;margin:0}
ul.links li{background:#fff;margin-bottom:6px;border-radius:6px}
ul.links a{display:block;padding:10px 12px;color:#1a4f8b;text-decoration:none}
ul.links code{color:#888;font-size:12px}
.button{display:inline-block;background:#da291c;color:#fff;padding:8px 16px;border-radius:6px;text-decoration:none;border:0;font-size:15px}
.note{color:#666;font-size:13px}
input[type=text],input[type=password]{width:100%;box-sizing:border-box;padding:8px;margin:4px 0 10px;font-size:15px}
footer{color:#999;font-size:12px;text-align:center;padding:16px}
)CSS";

// The talk hooks the shell runs in whatever page is shown: "awayTalk()" before a
// talk page opens over it and "refreshTalk()" after the talk page closed.
constexpr char kTalkHooks[] = R"JS(
window.norvaTalk={refreshed:0,away:0};
function talkState(t){var e=document.getElementById('talk-state');if(e){e.textContent=t;}}
function refreshTalk(){norvaTalk.refreshed++;talkState('客服消息已刷新（第'+norvaTalk.refreshed+'次）');return norvaTalk.refreshed;}
function awayTalk(){norvaTalk.away++;talkState('已离开，客服稍后回复');return norvaTalk.away;}
)JS";

// Escapes href, label and hint for HTML; the hint, when given, shows the raw link form next to the
// label.
std::string link(const std::string& href, const std::string& label, const std::string& hint = "") {
  std::string out = "<li><a href=\"" + htmlEscape(href) + "\">" + htmlEscape(label);
  if (!hint.empty()) out += " <code>" + htmlEscape(hint) + "</code>";
  return out + "</a></li>\n";
}

std::string goodsCard(const Goods& g) {
  std::string n = std::to_string(g.number);
  return "<div class=\"card goods\"><img alt=\"\" src=\"/images/goods/" + n + ".png\"><div><a href=\"" +
         std::string(kGoodsDetailPath) + "?goodsNo=" + n + "\">" + g.name + "</a><br><span class=\"price\">¥" +
         g.price + "</span></div></div>\n";
}

}  // namespace

SiteServer::SiteServer(SiteSettings settings) : s_(std::move(settings)) {}

// Always an http URL on the shop host; pages that need https build that URL themselves.
std::string SiteServer::shopUrl(const std::string& path) const { return "http://" + s_.shopHost + path; }

// Persistent cookies last 2592000 seconds, thirty days; without that flag the cookie ends with the
// browser session.
std::string SiteServer::cookie(const std::string& name, const std::string& value, bool persistent) const {
  std::string out = name + "=" + value + "; Domain=" + s_.cookieDomain + "; Path=/";
  if (persistent) out += "; Max-Age=2592000";
  return out;
}

// Produces "?||msgId||linkSeq||pushType||target" after the push link path; the leading separator
// makes the first piece pushLink reads empty, and the target is not encoded.
std::string SiteServer::trackedLink(const std::string& msgId, const std::string& linkSeq,
                                    const std::string& pushType, const std::string& target) const {
  std::string sep = kTrackedLinkSeparator;
  return shopUrl(kPushLinkPath) + "?" + sep + msgId + sep + linkSeq + sep + pushType + sep + target;
}

// Builds a rich message body for one campaign: both of its links are tracked with that msgId, link
// sequence "1" and "2" and push type "H", so a click on either can be traced to the campaign.
std::string SiteServer::richMessageHtml(const std::string& msgId) const {
  return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><style>body{font-family:sans-serif;padding:12px}"
         "a{display:block;margin:10px 0;color:#da291c}</style></head><body><h2>诺瓦会员专享</h2>"
         "<p>本周新品上市，会员下单立享九折优惠。</p>"
         "<img alt=\"\" style=\"width:100%\" src=\"" +
         shopUrl("/images/push/1.png") + "\"><a href=\"" +
         htmlEscape(trackedLink(msgId, "1", "H", shopUrl(std::string(kGoodsDetailPath) + "?goodsNo=1001"))) +
         "\">查看新品：诺瓦羊毛围巾</a><a href=\"" +
         htmlEscape(trackedLink(msgId, "2", "H", shopUrl(kEventPath))) + "\">参加本周活动</a></body></html>";
}

std::string SiteServer::menuDocument() const {
  struct Entry {
    const char* name;
    std::string path;
  };
  // Home and BaseHome both point at the main page; every URL is absolute on the shop host.
  const Entry entries[] = {{"StartIndex", kStartPath},    {"BaseHome", kMainPath},   {"Home", kMainPath},
                           {"Basket", kBasketMainPath}, {"Delivery", kDeliveryPath}, {"MyPage", kMyPagePath},
                           {"talk", kTalkMainPath}};
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MenuLinkWithTalk>\n  <Version>" +
                    htmlEscape(s_.menuVersion) + "</Version>\n";
  for (const auto& e : entries)
    out += std::string("  <Link>\n    <Name>") + e.name + "</Name>\n    <Url>" + htmlEscape(shopUrl(e.path)) +
           "</Url>\n  </Link>\n";
  return out + "</MenuLinkWithTalk>\n";
}

// A path with one leading slash stays relative, while "//host/..." goes through URL parsing like
// any absolute target. Only http or https URLs whose lowercased host is the shop host or a served
// host are kept; anything else, including an unparsable target, becomes the main page.
std::string SiteServer::safeTarget(const std::string& target) const {
  if (startsWith(target, "/") && !startsWith(target, "//")) return target;
  auto url = Url::parse(target);
  if (url && (url->scheme == "http" || url->scheme == "https") && url->host) {
    std::string host = asciiLower(*url->host);
    if (host == s_.shopHost ||
        std::find(s_.servedHosts.begin(), s_.servedHosts.end(), host) != s_.servedHosts.end())
      return target;
  }
  return shopUrl(kMainPath);
}

Response SiteServer::page(const std::string& title, const std::string& body, int status) const {
  std::string html = "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                     "<title>" +
                     htmlEscape(title) + " - 诺瓦网购</title><style>" + kStyle + "</style><script>" + kTalkHooks +
                     "</script></head><body><header><a href=\"" + std::string(kMainPath) +
                     "\">诺瓦网购</a></header><main>\n" + body +
                     "</main><footer>诺瓦网购 演示站点 · 本地开发服务器</footer></body></html>\n";
  // no-store keeps the client from reusing a stored copy, so the basket and login shown always
  // come from the cookies of the current request.
  Response r = Response::html(std::move(html), status);
  r.addHeader("Cache-Control", "no-store");
  return r;
}

Response SiteServer::startPage(const Request&) const {
  return page("欢迎",
              "<h1>欢迎来到诺瓦网购</h1><div class=\"card\"><img alt=\"\" style=\"width:100%\" "
              "src=\"/images/banner/1.png\"><p>新春特惠，全场包邮。</p></div>"
              "<p><a class=\"button\" href=\"" +
                  std::string(kMainPath) + "\">进入商城首页</a></p>");
}

Response SiteServer::mainPage(const Request& r) const {
  auto jar = cookies(r);
  std::string user;
  // The login cookie holds the encoded "userId|memberNo", so it is decoded before taking the part
  // before '|'; without a '|' the whole value is the user name.
  if (auto it = jar.find(kLoginCookie); it != jar.end() && !it->second.empty()) {
    std::string value = percentDecode(it->second);
    user = value.substr(0, value.find('|'));
  }
  std::string body = "<h1>商城首页</h1>";
  // The login link is always https, while the rest of the site is served over http.
  body += user.empty() ? "<p class=\"note\">您还未登录。<a href=\"https://" + s_.shopHost + kLoginPath + "\">登录</a></p>"
                       : "<p class=\"note\">欢迎您，" + htmlEscape(user) + "。</p>";
  body += "<h2>热销商品</h2>";
  for (const auto& g : kGoods) body += goodsCard(g);

  body += "<h2>应用功能</h2><ul class=\"links\">";
  body += link("NVMobile://readQRCode", "扫一扫", "NVMobile://readQRCode");
  body += link("nvmobile://openSetting", "应用设置", "nvmobile://openSetting");
  body += link("NVMobile://needBottomMenu", "显示底部菜单", "NVMobile://needBottomMenu");
  body += link("nvmobile:openNewWebview?url=http://" + s_.brandHost + "/about.html", "在浏览器中打开品牌介绍",
               "nvmobile:openNewWebview");
  body += link("tel:4008208820", "客服热线 400-820-8820", "tel:");
  body += link("talk://https//" + s_.shopHost + kChatRoomPath + "?room=1", "在线客服", "talk://https//…");
  body += link("talk://closeWebView", "关闭客服页", "talk://closeWebView");
  body += link("talk://goBack", "返回上一页", "talk://goBack");
  body += link("https://" + s_.shopHost + kLoginPath, "会员登录", kLoginPath);
  body += link("logincheck://logout", "退出登录通知", "logincheck://logout");
  body += "</ul><h2>其他链接</h2><ul class=\"links\">";
  // A fixed sample push link for campaign 700001 lets the push link handling be tried without
  // sending a message.
  body += link(trackedLink("700001", "1", "T", shopUrl(std::string(kGoodsDetailPath) + "?goodsNo=1002")),
               "推送消息链接（已跟踪）", "pushLink ||…||");
  body += link(std::string(kClickTrackingPath) + "?tclick=m_nv_cn_main_banner&url=" +
                   encodeComponent(shopUrl(kEventPath)),
               "活动横幅（点击统计）", "tclick.jsp");
  body += link(std::string(kForwardPath) + "?url=" + encodeComponent(shopUrl(kDeliveryPath)), "物流查询（转发）",
               "forward.index.norva");
  body += link("http://" + s_.videoHost + "/", "品牌视频", s_.videoHost);
  body += link("https://" + s_.paymentHost + "/", "支付网关", s_.paymentHost);
  body += link("http://" + s_.foreignHost + "/", "外部网站", s_.foreignHost);
  body += "</ul><p id=\"talk-state\" class=\"note\"></p>";
  return page("首页", body);
}

Response SiteServer::goodsDetail(const Request& r) const {
  // params is a copy, so operator[] on a missing goodsNo yields an empty string that findGoods
  // rejects, giving the 404 page.
  auto params = r.params();
  const Goods* g = findGoods(params["goodsNo"]);
  if (!g) return page("商品不存在", "<h1>商品不存在</h1><p><a href=\"" + std::string(kMainPath) + "\">返回首页</a></p>", 404);
  std::string n = std::to_string(g->number);
  return page(g->name, "<h1>" + std::string(g->name) + "</h1><div class=\"card\"><img alt=\"\" style=\"width:100%\" "
                                                     "src=\"/images/goods/" +
                           n + ".png\"><p class=\"price\">¥" + g->price + "</p><p>" + g->blurb +
                           "</p></div><p><a class=\"button\" href=\"" + kAddToBasketPath + "?goodsNo=" + n +
                           "\">加入购物车</a></p><p><a href=\"NVMobile://needBottomMenu\">显示底部菜单</a></p>");
}

Response SiteServer::basket(const Request& r, bool sub) const {
  auto jar = cookies(r);
  // Missing or malformed basket cookies give an empty basket rather than an error.
  auto items = parseBasket(jar.count(kBasketCookie) ? jar[kBasketCookie] : "");
  std::string body = std::string("<h1>购物车") + (sub ? "（子页面）" : "") + "</h1>";
  if (items.empty()) body += "<p class=\"note\">购物车是空的，去<a href=\"" + std::string(kMainPath) + "\">逛逛</a>吧。</p>";
  int count = 0;
  for (const auto& [number, quantity] : items) {
    // Never null here, because parseBasket keeps only numbers found in kGoods.
    const Goods* g = findGoods(std::to_string(number));
    body += "<div class=\"card\">" + std::string(g->name) + " × " + std::to_string(quantity) +
            " <span class=\"price\">¥" + g->price + "</span></div>";
    count += quantity;
  }
  if (!items.empty())
    body += "<p>共 " + std::to_string(count) + " 件商品。<a href=\"" + std::string(kClearBasketPath) + "\">清空购物车</a></p>";
  Response out = page("购物车", body);
  // Every basket page sets the cookie, empty when the basket is: the shell keeps
  // "CARTINFO" even with an empty value.
  out.addHeader("Set-Cookie", cookie(kBasketCookie, basketValue(items), false));
  return out;
}

Response SiteServer::addToBasket(const Request& r) const {
  auto params = r.params();
  auto jar = cookies(r);
  auto items = parseBasket(jar.count(kBasketCookie) ? jar[kBasketCookie] : "");
  // An unknown goods number leaves the basket as it was, but the cookie is still rewritten,
  // dropping invalid entries and capping quantities at 99.
  if (const Goods* g = findGoods(params["goodsNo"])) items[g->number] += 1;
  Response out = Response::redirect(kBasketMainPath);
  out.addHeader("Set-Cookie", cookie(kBasketCookie, basketValue(items), false));
  return out;
}

Response SiteServer::clearBasket(const Request&) const {
  Response out = Response::redirect(kBasketMainPath);
  // Sets an empty value rather than deleting the cookie, matching what the basket page writes for
  // an empty basket.
  out.addHeader("Set-Cookie", cookie(kBasketCookie, "", false));
  return out;
}

Response SiteServer::delivery(const Request&) const {
  return page("物流查询", "<h1>物流查询</h1><div class=\"card\">订单 NV20160105001：已发货，顺丰速运 "
                          "SF1234567890，预计明天送达。</div><div class=\"card\">订单 NV20151228007：已签收。</div>");
}

Response SiteServer::myPage(const Request& r) const {
  auto jar = cookies(r);
  std::string body = "<h1>我的诺瓦</h1>";
  auto it = jar.find(kLoginCookie);
  if (it != jar.end() && !it->second.empty()) {
    std::string value = percentDecode(it->second);
    auto bar = value.find('|');
    body += "<div class=\"card\">会员：" + htmlEscape(value.substr(0, bar)) +
            (bar == std::string::npos ? "" : "（会员号 " + htmlEscape(value.substr(bar + 1)) + "）") +
            "<br>自动登录：" + (jar[kAutoCookie] == "Y" ? "开启" : "关闭") + "</div>";
    body += "<p><a class=\"button\" href=\"https://" + s_.shopHost + kLogoutPath + "?" + kLogoutQuery +
            "\">退出登录</a></p>";
  } else {
    body += "<p><a class=\"button\" href=\"https://" + s_.shopHost + kLoginPath + "\">登录</a></p>";
  }
  body += "<ul class=\"links\">" + link("nvmobile://openSetting", "应用设置", "nvmobile://openSetting") +
          link("NVMobile://readQRCode", "扫一扫", "NVMobile://readQRCode") +
          link(std::string(kDeliveryPath), "我的订单") + "</ul>";
  // The app identifies itself in its user agent; showing it helps whoever checks a device.
  body += "<p class=\"note\" id=\"device\">本机标识：" + htmlEscape(r.header("User-Agent").value_or("")) + "</p>";
  return page("我的诺瓦", body);
}

Response SiteServer::talkMain(const Request&) const {
  std::string body = "<h1>诺瓦客服</h1><p id=\"talk-state\" class=\"note\">客服在线，平均回复时间 1 分钟。</p>"
                     "<ul class=\"links\">";
  body += link("talk://https//" + s_.shopHost + kChatRoomPath + "?room=1", "售前咨询", "talk://https//…?room=1");
  body += link("talk://https//" + s_.shopHost + kChatRoomPath + "?room=2", "订单与物流", "talk://https//…?room=2");
  body += link("talk://http//" + s_.shopHost + kChatRoomPath + "?room=3", "退换货（http）", "talk://http//…?room=3");
  body += "</ul><p class=\"note\"><a href=\"javascript:refreshTalk()\">刷新</a> · "
          "<a href=\"javascript:awayTalk()\">离开</a></p>";
  return page("客服", body);
}

Response SiteServer::chatRoom(const Request& r) const {
  auto params = r.params();
  std::string room = params["room"];
  // Only one to three digits are accepted, any other room becomes "1", so the room goes into the
  // markup and form without escaping.
  if (room.empty() || room.size() > 3 ||
      !std::all_of(room.begin(), room.end(), [](char c) { return c >= '0' && c <= '9'; }))
    room = "1";
  std::string said = params["say"];
  std::string body = "<h1>在线客服 " + room + " 号</h1><div class=\"card\">客服小诺：您好，请问有什么可以帮您？</div>";
  if (!said.empty())
    body += "<div class=\"card\">您：" + htmlEscape(said) + "</div><div class=\"card\">客服小诺：收到，马上为您处理。</div>";
  body += "<form method=\"get\" action=\"" + std::string(kChatRoomPath) +
          "\"><input type=\"hidden\" name=\"room\" value=\"" + room +
          "\"><input type=\"text\" name=\"say\" placeholder=\"请输入消息\"><button class=\"button\">发送</button></form>";
  body += "<ul class=\"links\">";
  // The transfer link points at room 2 from room 1 and at room 1 from any other room.
  body += link("talk://https//" + s_.shopHost + kChatRoomPath + "?room=" + std::to_string(room == "1" ? 2 : 1),
               "转接其他客服", "talk://https//…");
  body += link("talk://goBack", "返回", "talk://goBack");
  body += link("talk://closeWebView", "关闭客服", "talk://closeWebView");
  body += link("NVMobile://readQRCode", "扫码发送订单", "NVMobile://readQRCode");
  body += link("https://" + s_.shopHost + kLoginPath, "登录后咨询", kLoginPath);
  body += "</ul>";
  return page("在线客服", body);
}

Response SiteServer::login(const Request& r) const {
  auto fields = r.method == "POST" ? r.formFields() : std::map<std::string, std::string>{};
  std::string userId = fields["userId"];
  // A GET shows the empty form; a POST with an empty user name shows it with an error. Any
  // password is accepted.
  if (r.method != "POST" || userId.empty()) {
    std::string error = r.method == "POST" ? "<p class=\"price\">请输入用户名。</p>" : "";
    return page("会员登录", "<h1>会员登录</h1>" + error + "<form method=\"post\" action=\"" + kLoginPath +
                              "\"><label>用户名<input type=\"text\" name=\"userId\" autocomplete=\"username\">"
                              "</label><label>密码<input type=\"password\" name=\"password\"></label>"
                              "<label><input type=\"checkbox\" name=\"autoLogin\" value=\"Y\" checked> 自动登录</label>"
                              "<p><button class=\"button\">登录</button></p></form>"
                              "<p class=\"note\">演示站点：任意用户名和密码均可登录。</p>");
  }
  std::string memberNo = std::to_string(memberNumberFor(userId));
  // The member number and encoded user id are reported to the app through a logincheck link; the
  // page script follows it after 100 ms and then goes back to the main page after 1500 ms.
  std::string report = "logincheck://loginId/" + memberNo + "|" + encodeComponent(userId);
  std::string body = "<h1>登录成功</h1><p>欢迎您，" + htmlEscape(userId) + "（会员号 " + memberNo +
                     "）。</p><p class=\"note\">正在通知应用……</p><p><a id=\"report\" href=\"" + htmlEscape(report) +
                     "\">通知应用</a> · <a href=\"" + kMainPath + "\">返回首页</a></p>"
                     "<script>setTimeout(function(){location.href=document.getElementById('report').href;},100);"
                     "setTimeout(function(){location.href='" +
                     std::string(kMainPath) + "';},1500);</script>";
  Response out = page("登录成功", body);
  bool autoLogin = fields["autoLogin"] == "Y";
  // AUTO is always persistent, while the login cookie is persistent only with auto-login, so
  // without it the login ends with the browser session.
  out.addHeader("Set-Cookie", cookie(kAutoCookie, autoLogin ? "Y" : "N", true));
  out.addHeader("Set-Cookie", cookie(kLoginCookie, encodeComponent(userId + "|" + memberNo), autoLogin));
  return out;
}

Response SiteServer::logout(const Request&) const {
  std::string body = "<h1>已退出登录</h1><p><a id=\"report\" href=\"logincheck://logout\">通知应用</a> · <a href=\"" +
                     std::string(kMainPath) +
                     "\">返回首页</a></p><script>setTimeout(function(){location.href='logincheck://logout';},100);"
                     "setTimeout(function(){location.href='" +
                     kMainPath + "';},1500);</script>";
  Response out = page("退出登录", body);
  out.addHeader("Set-Cookie", cookie(kAutoCookie, "N", true));
  // An empty value with Max-Age=0 asks the client to drop the login cookie at once.
  out.addHeader("Set-Cookie", cookie(kLoginCookie, "", false) + "; Max-Age=0");
  return out;
}

Response SiteServer::clickTracking(const Request& r) const {
  auto params = r.params();
  // A non-empty url parameter redirects through safeTarget; otherwise the tclick code only goes
  // into the response note.
  if (params.count("url") && !params["url"].empty()) return Response::redirect(safeTarget(params["url"]));
  // Loaded at start-up under the intro screen; nothing to show.
  Response out = Response::html("<!doctype html><meta charset=\"utf-8\"><title>tclick</title>");
  out.note = "tclick=" + params["tclick"];
  return out;
}

Response SiteServer::forward(const Request& r) const {
  auto params = r.params();
  // Without a url parameter the redirect goes to the main page.
  return Response::redirect(safeTarget(params.count("url") ? params["url"] : shopUrl(kMainPath)));
}

Response SiteServer::pushLink(const Request& r) const {
  // Same reading as the client's: decode, then split at "||"; the fifth part of
  // "test<url>" is the target, which here is the query's fifth piece.
  std::string decoded = percentDecode(r.query);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = decoded.find(kTrackedLinkSeparator, start);
    parts.push_back(decoded.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  // Fewer than five pieces means no target, and the visit goes to the main page without a note.
  if (parts.size() < 5) return Response::redirect(shopUrl(kMainPath));
  std::string target = parts[4];
  // Pieces after the fifth are joined again with "||", so a target that itself contains "||"
  // survives whole.
  for (size_t i = 5; i < parts.size(); ++i) target += kTrackedLinkSeparator + parts[i];
  Response out = Response::redirect(safeTarget(target));
  out.note = "push link msgId=" + parts[1] + " linkSeq=" + parts[2];
  return out;
}

Response SiteServer::event(const Request&) const {
  return page("本周活动", "<h1>本周活动</h1><div class=\"card\"><img alt=\"\" style=\"width:100%\" "
                          "src=\"/images/banner/2.png\"><p>满 299 减 50，会员再享九折。</p></div>");
}

Response SiteServer::shop(const Request& r) const {
  const std::string& p = r.path;
  // Any method other than GET, HEAD or POST is refused before path dispatch.
  if (r.method != "GET" && r.method != "HEAD" && r.method != "POST") return Response::text(405, "Method Not Allowed\n");
  if (p == kMenuDocumentPath) return Response::text(200, menuDocument(), "application/xml; charset=utf-8");
  if (p == "/" || p == kStartPath) return startPage(r);
  if (p == kMainPath) return mainPage(r);
  if (p == kGoodsDetailPath) return goodsDetail(r);
  if (p == kBasketMainPath) return basket(r, false);
  if (p == kBasketSubPath) return basket(r, true);
  if (p == kAddToBasketPath) return addToBasket(r);
  if (p == kClearBasketPath) return clearBasket(r);
  if (p == kDeliveryPath) return delivery(r);
  if (p == kMyPagePath) return myPage(r);
  if (p == kTalkMainPath) return talkMain(r);
  if (p == kChatRoomPath) return chatRoom(r);
  if (p == kLoginPath) return login(r);
  if (p == kLogoutPath) return logout(r);
  if (p == kClickTrackingPath) return clickTracking(r);
  if (p == kForwardPath) return forward(r);
  if (p == kPushLinkPath) return pushLink(r);
  if (p == kEventPath) return event(r);
  // The size check comes first so that substr never starts before the path; any other path under
  // /images/ falls through to the 404 page.
  if (startsWith(p, kImagePrefix) && p.size() > 4 && p.substr(p.size() - 4) == ".png") {
    // "/images/<kind>/<n>.png": any kind and number make a picture, so message
    // authors can invent attachment URLs freely.
    unsigned seed = 0;
    // The seed depends only on the path, so the same URL always returns the same picture, which
    // can be cached for a day.
    for (char c : p) seed = seed * 31 + static_cast<unsigned char>(c);
    Response out = Response::text(200, demoPng(seed), "image/png");
    out.addHeader("Cache-Control", "max-age=86400");
    return out;
  }
  // The favicon gets an empty 404 instead of the full HTML not-found page.
  if (p == "/favicon.ico") return Response::text(404, "");
  return page("页面不存在", "<h1>页面不存在</h1><p><a href=\"" + std::string(kMainPath) + "\">返回首页</a></p>", 404);
}

Response SiteServer::otherHost(const Request& r) const {
  // Hosts are compared exactly as received; any host other than the video, payment and foreign
  // ones gets the brand page.
  if (r.host == s_.videoHost)
    return page("品牌视频", "<h1>品牌视频</h1><div class=\"card\"><img alt=\"\" style=\"width:100%\" "
                            "src=\"http://" + s_.shopHost + "/images/video/1.png\"><p>诺瓦 2016 春夏系列发布。</p></div>");
  if (r.host == s_.paymentHost)
    return page("支付网关", "<h1>诺瓦支付（演示）</h1><div class=\"card\">订单金额 ¥199.00</div><p><a class=\"button\" "
                            "href=\"http://" + s_.shopHost + kDeliveryPath + "\">确认支付</a></p>");
  if (r.host == s_.foreignHost)
    return page("外部网站", "<h1>外部网站</h1><p>这是一个不属于诺瓦的网站。</p><p><a href=\"http://" + s_.shopHost +
                            kMainPath + "\">回到诺瓦网购</a></p>");
  return page("诺瓦品牌", "<h1>关于诺瓦</h1><p>诺瓦，始于 1998 年的时尚生活品牌。</p><p><a href=\"http://" + s_.shopHost +
                          kMainPath + "\">去网上商城</a></p>");
}

}  // namespace norva::devserver
