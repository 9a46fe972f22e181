// GtkScreens: the screens the core opens by name, drawn as modal windows over
// the main one — the talk page (a second web page on the same network session,
// so it shares the site's login), the settings screen (the push switch posts
// "changePushState"; the two versions), the QR screen (no camera here: a code's
// text can be typed) and the message box summary — and the intro cover of the
// main window. One window per screen name: asking again brings it to the front.
//
// Owned by the GTK app. Main thread only.
#pragma once

#include "host/gtk/GtkMainWindow.h"
#include "host/gtk/GtkWebView.h"
#include "platform/Env.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace norva::shell {
class AppDelegate;
}

namespace norva {

class GtkScreens {
 public:
  using Printer = std::function<void(const std::string&)>;
  GtkScreens(GtkMainWindow& window, GtkWebViewFactory& factory, shell::AppDelegate& app, Printer print);
  ~GtkScreens();
  GtkScreens(const GtkScreens&) = delete;
  GtkScreens& operator=(const GtkScreens&) = delete;

  void handle(const std::string& name, const Value& params, bool open);
  bool isOpen(const std::string& name) const { return open_.count(name) != 0; }
  // The screen in front (the last one opened), for screenshots.
  GtkWidget* front() const;
  void close(const std::string& name);
  void closeAll();

  struct Screen;

 private:
  GtkWidget* newWindow(const std::string& name, const std::string& title, Screen& screen);
  void openTalk(const Value& params);
  void openSettings(const Value& params);
  void openQR();
  void openMessageBox(const Value& params);

  GtkMainWindow& window_;
  GtkWebViewFactory& factory_;
  shell::AppDelegate& app_;
  Printer print_;
  std::map<std::string, std::unique_ptr<Screen>> open_;
  std::vector<std::string> order_;
};

}  // namespace norva
