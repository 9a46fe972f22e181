// The site's talk commands (scheme "talk"), as both page controllers read them:
// "closeWebView", "goBack", or a web address folded into the host and path
// (talk://https//host/p?q=1 is https://host/p?q=1).
#pragma once

#include "platform/Url.h"

#include <string>

namespace norva::shell {

struct TalkLink {
  enum class Kind { CloseWebView, GoBack, Open, None };
  Kind kind = Kind::None;
  std::string url;  // for Open: the rebuilt web address
  // For None: why nothing is done, when worth a log line ("" otherwise).
  std::string ignoredBecause;
};

// By the prefix of the host; "https" is tested before "http". A rebuilt address
// without a host (talk://https, talk://https/ and the like) names no page: None.
TalkLink readTalkLink(const Url& url);

}  // namespace norva::shell
