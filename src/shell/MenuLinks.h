// The menu-link document as the pages use it: the menu's five entries by tag and
// name, and what the app delegate does with the document (fetch it, look a link
// up by name).
#pragma once

#include "platform/WebViewProvider.h"

#include <optional>
#include <string>

namespace norva::shell {

// The entry whose name occurs in `name`; the home entry when none does.
int menuTagFromName(const std::string& name);
// The entry's name ("Home", "Basket", "Delivery", "MyPage", "talk"); none for a
// tag outside the menu.
std::optional<std::string> menuNameFromTag(int tag);
// A link as a button of this type opens it: sub-page buttons open "_sub_" pages
// where the document names "_main_" ones.
std::string menuUrlForType(int menuBtnType, const std::string& url);

// What the pages ask of the app: the menu-link document and whether a page may
// load. Implemented by the app delegate, which outlives every page.
class ShellServices {
 public:
  virtual bool checkNetwork(const URLRequest& request) const = 0;
  virtual std::string menuLinkDocumentUrl() const = 0;
  // Fetches the menu-link document again (one fetch at a time).
  virtual void requestToServer(const std::string& url) = 0;
  // The link of that name in the stored document; none while there is no
  // document (the entry is then remembered and the document fetched).
  virtual std::optional<std::string> getMenuUrlbyName(const std::optional<std::string>& name) = 0;

 protected:
  ~ShellServices() = default;
};

}  // namespace norva::shell
