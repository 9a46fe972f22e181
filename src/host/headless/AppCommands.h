// AppCommands: the console commands both hosts share, over the app core —
// say, open, back, menu, tap, push, answer, qr, background, foreground, state,
// sleep, wait, quit — with the same argument checks and the same failures, and
// the readiness rule every line waits for: the launch over (the first
// menu-link document handled), no page loading, no push request on its way;
// a launch or a push server that takes too long holds the console no longer.
//
// What a host does its own way (how a menu entry is pressed, where a push goes
// in the background, what quitting waits for) it says through AppCommandHost.
// AppLifecycle takes the app through the phone's lifecycle steps the same way
// in both hosts.
//
// Owned by a host's app object, beside its console. Loop thread only.
#pragma once

#include "host/headless/CommandConsole.h"
#include "platform/Env.h"
#include "shell/AppDelegate.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace norva {

// The lifecycle steps as the phone takes them, each with the notification the
// phone posts before it (the analytics kit listens to them).
class AppLifecycle {
 public:
  AppLifecycle(Env& env, shell::AppDelegate& app) : env_(env), app_(app) {}
  // The launch, from a remote notification when one is given; the app is active afterwards.
  void launch(const std::optional<Value>& notification);
  void resignActive();
  void enterBackground();
  void enterForeground();
  void becomeActive();
  void terminate();

 private:
  Env& env_;
  shell::AppDelegate& app_;
};

class AppCommandHost {
 public:
  virtual ~AppCommandHost() = default;
  virtual shell::AppDelegate& app() = 0;
  // A menu entry (101–105) pressed, as a tap on it would.
  virtual void pressMenu(int tag) = 0;
  // A remote notification arriving while the app runs.
  virtual void deliverPush(const Value& payload) = 0;
  // Presses a button of the oldest alert with `tag`; false when there is none or no such button.
  virtual bool answerAlert(int tag, const std::string& button) = 0;
  virtual void enterBackground() = 0;
  virtual void enterForeground() = 0;
  // The termination step and the end of the loop (the console is closed already).
  virtual void quit() = 0;
  // The page a person would touch: a talk page's while one is shown, else the main page's.
  virtual WebViewProvider* frontWebView();
  // The host's own reasons to hold the next command (a page loading, ...).
  virtual bool busy() { return false; }
  // Lines of the host's own after the shared `state` lines.
  virtual void printState(const std::function<void(const std::string&)>&) {}
};

class AppCommands {
 public:
  struct Waits {
    // The longest a command waits for the launch.
    std::chrono::milliseconds launch = std::chrono::seconds(5);
    // The longest a command waits for push requests on their way.
    std::chrono::milliseconds push = std::chrono::seconds(5);
  };

  // Adds the shared commands to `console`.
  AppCommands(CommandConsole& console, AppCommandHost& host, Waits waits);
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  // The shared commands' usages, in the order --help and the docs list them.
  static std::vector<const char*> usages();
  // What only the window knows beside them (GtkApp answers these); listed here so
  // the tools can print them without loading GTK.
  static std::vector<const char*> windowUsages() {
    return {"follow TEXT",       "eval JS", "scroll Y", "back-button",    "error-back",           "error-refresh",
            "present",           "open-push JSON",        "open-notification", "screenshot FILE", "intro",
            "close-screen NAME", "memory",  "cookies",  "terminate-web-process"};
  }
  // The tag of one of the five menu entry names (any letter case); none otherwise.
  static std::optional<int> menuTag(const std::string& name);

  // The launch starts now (the launch wait counts from here).
  void launched(std::chrono::steady_clock::time_point at) { launchedAt_ = at; }
  // True when the app can take the next command; the console's ready hook.
  bool ready();

 private:
  void printState();

  CommandConsole& console_;
  AppCommandHost& host_;
  Waits waits_;
  std::chrono::steady_clock::time_point launchedAt_ = std::chrono::steady_clock::now();
  bool toldLaunchWait_ = false;
  bool toldPushWait_ = false;
};

}  // namespace norva
