// A launched app whose screens are shown by a recording host.
#pragma once

#include "shell/ScreenDoubles.h"
#include "shell/ShellFixture.h"

namespace norva::shell::test {

class ScreenFixture : public ShellFixture {
 protected:
  ScreenFixture() { screenHost = &host; }
  ~ScreenFixture() override { app.reset(); }  // the screens go before their host

  // Asks the main page's policy about a navigation (newer engine); allowed?
  bool decide(const std::string& url) {
    bool allowed = false;
    page().decidePolicyForNavigationAction(web(), NavigationAction{URLRequest{url}}, [&](bool a) { allowed = a; });
    return allowed;
  }

  RecordingScreenHost host{t.loop};
};

}  // namespace norva::shell::test
