// SiteServer: the demo shop — a small hand-written Chinese mobile site on the
// shop's mobile web host whose pages send every command URL the shell knows, the
// login and logout reports, talk links, click-tracking and forward redirects, the
// "AUTO" and "CARTINFO" cookies, and the menu-link document the bottom menu is
// built from. It also plays the few other web hosts the shell's rules name (video,
// payment gateway, brand site) and one foreign site.
//
// Owned by DevServer. Stateless apart from its settings: the visitor's login and
// basket live in cookies, so handle() may run on several threads at once.
#pragma once

#include "devserver/HttpMessage.h"

#include <string>
#include <vector>

namespace norva::devserver {

struct SiteSettings {
  std::string shopHost = "m.norva.cn";
  std::string cookieDomain = ".norva.cn";
  std::string brandHost = "www.norva.cn";
  std::string videoHost = "v.norva.cn";
  std::string paymentHost = "pay.norvapg.cn";
  std::string foreignHost = "www.example.com";
  std::string menuVersion = "1.0";
  // Hosts a redirect may lead to; anything else is sent to the main page.
  std::vector<std::string> servedHosts;
};

class SiteServer {
 public:
  explicit SiteServer(SiteSettings settings);

  // A request for the shop host (or, by path, for a bare loopback address).
  Response shop(const Request& request) const;
  // A request for one of the other web hosts.
  Response otherHost(const Request& request) const;

  // The menu-link document's XML.
  std::string menuDocument() const;
  // "http://<shop host><path>".
  std::string shopUrl(const std::string& path) const;
  // A tracked push-message link: "<base>?||msgId||linkSeq||pushType||target".
  std::string trackedLink(const std::string& msgId, const std::string& linkSeq, const std::string& pushType,
                          const std::string& target) const;
  // The rich ("H") body of a demo push message, with tracked links.
  std::string richMessageHtml(const std::string& msgId) const;

 private:
  Response page(const std::string& title, const std::string& body, int status = 200) const;
  Response mainPage(const Request& r) const;
  Response startPage(const Request& r) const;
  Response goodsDetail(const Request& r) const;
  Response basket(const Request& r, bool sub) const;
  Response addToBasket(const Request& r) const;
  Response clearBasket(const Request& r) const;
  Response delivery(const Request& r) const;
  Response myPage(const Request& r) const;
  Response talkMain(const Request& r) const;
  Response chatRoom(const Request& r) const;
  Response login(const Request& r) const;
  Response logout(const Request& r) const;
  Response clickTracking(const Request& r) const;
  Response forward(const Request& r) const;
  Response pushLink(const Request& r) const;
  Response event(const Request& r) const;
  // `target` when it is a URL on a served host (or a path), else the main page.
  std::string safeTarget(const std::string& target) const;
  std::string cookie(const std::string& name, const std::string& value, bool persistent) const;

  SiteSettings s_;
};

}  // namespace norva::devserver
