#include "shell/TalkLink.h"

namespace norva::shell {

TalkLink readTalkLink(const Url& url) {
  const std::string h = url.hostOrEmpty();
  if (startsWith(h, "closeWebView")) return {TalkLink::Kind::CloseWebView};
  if (startsWith(h, "goBack")) return {TalkLink::Kind::GoBack};
  std::string scheme;
  if (startsWith(h, "https"))
    scheme = "https";
  else if (startsWith(h, "http"))
    scheme = "http";
  else
    return {};
  // The path keeps its leading "//", which makes the rebuilt text a full address again.
  std::string target = url.query ? scheme + ":" + url.path + "?" + *url.query : scheme + ":" + url.path;
  auto parsed = Url::parse(target);
  if (!parsed || parsed->hostOrEmpty().empty()) return {TalkLink::Kind::None, "", "talk link without a page ignored"};
  return {TalkLink::Kind::Open, target};
}

}  // namespace norva::shell
