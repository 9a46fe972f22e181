// ShellState: what the app's pages share — how far the launch has come, the
// login and push-client flags, the menu-link document as last stored, the page
// a notification asked for, the request a lost network stopped, and the page
// that hears the bottom menu and the arrival of the menu-link document.
//
// Owned by the app delegate; the main page and the talk page read and write it,
// hosts read it to report the app's state. Main thread only.
#pragma once

#include "base/Value.h"
#include "platform/WebViewProvider.h"
#include "shell/BottomMenu.h"

#include <optional>
#include <string>

namespace norva::shell {

struct ShellState {
  // The landing page of the notification that opened (or reached) the app; loaded
  // once the menu-link document has arrived.
  std::optional<std::string> pushString;
  std::string homeURLString;
  std::string startIndexURLString;
  std::optional<URLRequest> notReachableRequest;
  // The page in front: the main page, or the talk page while it is shown.
  BottomMenuDelegate* bottomMenuDelegate = nullptr;
  // The menu entry asked for before the menu-link document arrived (0: none).
  int callWhichMenu = 0;
  Value menuLinkFromUserDef = Value::object();
  bool isTalkPage = false;
  bool isSubWebView = false;
  // Until the first menu-link document has been handled.
  bool isFirst = true;
  bool bLogined_ = false;
  bool isPMSAuthorize = false;
  bool isPMSLogined = false;
};

}  // namespace norva::shell
