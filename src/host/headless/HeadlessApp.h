// HeadlessApp: the whole app on the headless host — the launch as the phone app
// does it, driven by console commands (from a person, a script file, or other
// processes through a local control socket) and narrated one line per event.
//
// Commands: open URL · links · click N · forms · submit N [name=value ...] · back
// · scroll Y · menu NAME · tap NAME · push JSON · answer TAG BUTTON · qr TEXT
// · follow TEXT · say TEXT · background · foreground · state · sleep MS · wait · quit
// · talk … · settings … · qr --image FILE … (the screens, see HeadlessScreens.h)
//
// Owns the host and the app. Runs on the thread that calls run().
#pragma once

#include "host/headless/HeadlessHost.h"
#include "host/headless/HeadlessWebView.h"
#include "shell/AppDelegate.h"

#include <atomic>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace norva {

class HeadlessScreens;

struct HeadlessAppOptions {
  HeadlessOptions host;
  // Remote-notification payload the app is launched from.
  std::optional<Value> launchNotification;
  // Commands run in order before (or instead of) the console.
  std::vector<std::string> script;
  bool readConsole = true;       // then read stdin until "quit" or its end
  bool controlSocket = true;     // listen on <data>/control.sock
  bool quitAfterScript = false;  // stop when the script is done (no console)
  // Answer every alert at once with this button title, when set (unattended runs).
  std::optional<std::string> autoAnswer;
  WebViewProvider::Engine engine = WebViewProvider::Engine::WK;
  // Prefix every line with the milliseconds since `timingOrigin` (start-up studies).
  bool timings = false;
  std::chrono::steady_clock::time_point timingOrigin = std::chrono::steady_clock::now();
  // Where the narration goes; standard output when empty.
  std::function<void(const std::string&)> output;
};

class HeadlessApp {
 public:
  explicit HeadlessApp(HeadlessAppOptions options);
  ~HeadlessApp();

  // Launches and runs until quit; the exit status.
  int run();
  // Runs one command now (on the loop thread); false for an unknown command.
  bool execute(const std::string& line);
  // Adds a command of the caller's own (tours, tests); `args` is the rest of the line.
  void addCommand(const std::string& name, std::function<void(const std::string& args)> handler);
  // Queues a command line from any thread.
  void enqueue(std::string line);

  HeadlessHost& host() { return *host_; }
  shell::AppDelegate& app() { return *app_; }
  HeadlessWebView* page();
  // The page a person would touch: a talk page's while one is open, else the main page's.
  HeadlessWebView* frontPage();
  HeadlessScreens& screens() { return *screens_; }
  void print(const std::string& line);
  static std::string controlSocketPath(const Paths& paths);
  // Sends one command line to a running app's control socket; false when none listens.
  static bool sendToControlSocket(const std::string& socketPath, const std::string& line);

 private:
  void pump();
  bool idle();
  void startControlSocket();
  void stopControlSocket();

  HeadlessAppOptions options_;
  std::unique_ptr<HeadlessHost> host_;
  std::unique_ptr<HeadlessWebViewFactory> webViews_;
  std::unique_ptr<shell::AppDelegate> app_;
  std::unique_ptr<HeadlessScreens> screens_;
  std::mutex mu_;
  std::deque<std::string> pending_;
  std::map<std::string, std::function<void(const std::string&)>> extra_;
  bool quitting_ = false;
  int exitCode_ = 0;
  std::chrono::steady_clock::time_point waitUntil_{};
  std::chrono::steady_clock::time_point launchedAt_{};
  std::thread consoleThread_;
  std::thread socketThread_;
  int socketFd_ = -1;
  std::atomic<bool> stopSocket_{false};
};

}  // namespace norva
