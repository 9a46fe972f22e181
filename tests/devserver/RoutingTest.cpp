// How libcurl reaches the real host names on loopback: the server as an HTTP
// proxy (absolute-form and CONNECT tunnels), or CONNECT_TO to its own ports —
// with https verified against the server's CA file and nothing else.
#include "ServerFixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

namespace norva::devserver::test {
namespace {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

struct CurlOptions {
  std::string proxy;
  std::vector<std::string> connectTo;
  std::string caFile;
};

Fetched fetch(const std::string& url, const CurlOptions& o) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // No outside proxy from the environment may take part.
  curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (!o.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
  curl_slist* connectTo = nullptr;
  for (const auto& c : o.connectTo) connectTo = curl_slist_append(connectTo, c.c_str());
  if (connectTo) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* d) {
    static_cast<std::string*>(d)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(connectTo);
  curl_easy_cleanup(curl);
  return out;
}

class RoutingTest : public ServerFixture {
 protected:
  std::string proxy() { return "http://127.0.0.1:" + std::to_string(server_->httpPort()); }
};

TEST_F(RoutingTest, ProxyModeServesHttpAndTunnelsHttpsWithTheServersCa) {
  CurlOptions o{proxy(), {}, server_->caFile().string()};
  auto menu = fetch("http://m.norva.cn/app/Menu_Link_With_Talk.xml", o);
  EXPECT_EQ(menu.code, CURLE_OK);
  EXPECT_EQ(menu.status, 200);
  EXPECT_NE(menu.body.find("<Name>StartIndex</Name>"), std::string::npos);

  auto login = fetch("https://m.norva.cn/member/LCLoginMem.norva", o);
  EXPECT_EQ(login.code, CURLE_OK) << curl_easy_strerror(login.code);
  EXPECT_NE(login.body.find("会员登录"), std::string::npos);
  for (const char* url : {"https://pay.norvapg.cn/", "http://www.example.com/", "http://v.norva.cn/"})
    EXPECT_EQ(fetch(url, o).status, 200) << url;

  // Without the CA file the same certificate is not trusted.
  auto untrusted = fetch("https://m.norva.cn/viewMain.norva", CurlOptions{proxy(), {}, "/dev/null"});
  EXPECT_NE(untrusted.code, CURLE_OK);

  // Nothing outside its own hosts is forwarded or tunnelled.
  EXPECT_EQ(fetch("http://www.norva.com.invalid/", o).status, 502);
  auto tunnel = fetch("https://www.norva.com.invalid/", o);
  EXPECT_NE(tunnel.code, CURLE_OK);
}

TEST_F(RoutingTest, ConnectToRoutesHostNamesToBothPorts) {
  std::string http = std::to_string(server_->httpPort()), https = std::to_string(server_->httpsPort());
  CurlOptions o{"", {"m.norva.cn:80:127.0.0.1:" + http, "m.norva.cn:443:127.0.0.1:" + https,
                     "push.norva.cn:80:127.0.0.1:" + http},
                server_->caFile().string()};
  EXPECT_EQ(fetch("http://m.norva.cn/viewMain.norva", o).status, 200);
  auto secure = fetch("https://m.norva.cn/viewMain.norva", o);
  EXPECT_EQ(secure.code, CURLE_OK) << curl_easy_strerror(secure.code);
  EXPECT_EQ(secure.status, 200);
  // The push host answers its API and nothing of the site.
  EXPECT_EQ(fetch("http://push.norva.cn/viewMain.norva", o).status, 404);
}

// Writes `bytes` on a fresh connection, optionally half-closes, and returns what
// comes back before the server closes (or 10 s pass).
std::string exchange(uint16_t port, const std::string& bytes, bool halfClose) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (halfClose) shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

TEST_F(RoutingTest, OversizedTruncatedAndGarbledRequestsLeaveTheServerServing) {
  uint16_t port = server_->httpPort();
  EXPECT_EQ(exchange(port, "POST /pms/newMsg.m HTTP/1.1\r\nHost: push.norva.cn\r\nContent-Length: 999999999\r\n\r\n", false)
                .rfind("HTTP/1.1 413", 0),
            0u);
  EXPECT_EQ(exchange(port, "POST /pms/newMsg.m HTTP/1.1\r\nHost: push.norva.cn\r\nContent-Length: 100\r\n\r\nd=abc", true),
            "");
  EXPECT_EQ(exchange(port, std::string("\x16\x03\x01\x02\x00\x01\xfc\x03\x03\r\n\r\n", 13), true).rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(exchange(server_->httpsPort(), "GET / HTTP/1.1\r\nHost: m.norva.cn\r\n\r\n", true), "");  // not TLS
  EXPECT_EQ(fetch(proxy() + "/viewMain.norva", {}).status, 200);
}

TEST_F(RoutingTest, AdminApiAnswersOnlyOnLoopbackNames) {
  EXPECT_EQ(fetch(proxy() + "/_admin/status", {}).status, 200);
  // A page on the shop's host cannot reach it through the proxy by name.
  EXPECT_EQ(fetch("http://m.norva.cn/_admin/status", CurlOptions{proxy(), {}, ""}).status, 404);
  // Nor can a page send it a form post or a request carrying its origin.
  auto c = http();
  EXPECT_EQ(c.Post("/_admin/expire", "{}", "text/plain")->status, 415);
  EXPECT_EQ(c.Post("/_admin/expire", {{"Origin", "http://m.norva.cn"}}, "{}", "application/json")->status, 403);
  EXPECT_EQ(c.Post("/_admin/expire", "{}", "application/json")->status, 200);
}

TEST_F(RoutingTest, TlsMaterialIsKeptAcrossRestartsAndRemadeForNewHosts) {
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string ca = read(server_->caFile());
  ASSERT_FALSE(ca.empty());
  EXPECT_EQ(std::filesystem::status(dir_ / "tls" / "ca.key").permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
  start(options());
  EXPECT_EQ(read(server_->caFile()), ca);

  auto o = options();
  Value hosts = o.info.get("DevServer").value()["hosts"];
  hosts.push_back("new.norva.cn");
  Value dev = o.info.get("DevServer").value();
  dev["hosts"] = hosts;
  o.info.set("DevServer", dev);
  start(o);
  EXPECT_NE(read(server_->caFile()), ca);
  auto fresh = fetch("https://new.norva.cn/", CurlOptions{proxy(), {}, server_->caFile().string()});
  EXPECT_EQ(fresh.code, CURLE_OK) << curl_easy_strerror(fresh.code);
}

}  // namespace
}  // namespace norva::devserver::test
