// HeadlessApp: the whole app on the headless host — the launch as the phone app
// does it, driven by console commands (from a person, a script file, or other
// processes through a local control socket) and narrated one line per event.
// The commands are listed by commandSummary().
//
// Standard input, the control socket and the stop signals are read by one
// input thread that only polls (never blocks in a read), so quitting never
// waits for a person, a pipe or a connected client; the thread is joined before
// the app object goes away.
//
// Owns the host and the app. Runs on the thread that calls run().
#pragma once

#include "host/headless/HeadlessHost.h"
#include "host/headless/HeadlessMessageBox.h"
#include "host/headless/HeadlessWebView.h"
#include "shell/AppDelegate.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  // SIGINT and SIGTERM quit through the app's termination step (cookies saved)
  // instead of killing the process. The caller blocks both first, before any
  // thread starts (blockStopSignals()), so no other thread takes them.
  bool stopOnSignals = false;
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
  // The longest command line taken from the console or the control socket; a
  // longer one is refused whole, never cut and run.
  static constexpr std::size_t kMaxCommandBytes = std::size_t{1} << 20;

  explicit HeadlessApp(HeadlessAppOptions options);
  ~HeadlessApp();

  // The console commands with their arguments, one group a line (for --help and docs).
  static std::string commandSummary();
  // Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts
  // afterwards, so they reach the app as requests to quit (see stopOnSignals).
  static void blockStopSignals();

  // Launches and runs until quit. The exit status: 1 when a console or script
  // line failed (unknown command, bad argument, nothing to act on), else 0.
  int run();
  // Runs one command now (on the loop thread); none when it ran, else why not.
  std::optional<std::string> execute(const std::string& line);
  // Adds a command of the caller's own (tours, tests); `args` is the rest of the line.
  void addCommand(const std::string& name, std::function<void(const std::string& args)> handler);
  // Queues a command line from any thread.
  void enqueue(std::string line);
  // Quits through the app's termination step at the next turn of the loop; any thread.
  void requestQuit(const std::string& why);

  HeadlessHost& host() { return *host_; }
  shell::AppDelegate& app() { return *app_; }
  HeadlessWebView* page();
  // The page a person would touch: a talk page's while one is open, else the main page's.
  HeadlessWebView* frontPage();
  HeadlessScreens& screens() { return *screens_; }
  void print(const std::string& line);
  static std::string controlSocketPath(const Paths& paths);

  // What a sender learns from a running app: each line it sent, "ok" or
  // "error: <why>" once it has run, or "refused: <why>" for the whole send.
  struct SendOutcome {
    enum class Status { Answered, NoApp, TooLong, NoAnswer } status = Status::NoApp;
    std::vector<std::string> answers;
    bool ok() const;
  };
  // Sends command lines to a running app's control socket and waits for their outcome.
  static SendOutcome sendToControlSocket(const std::string& socketPath, const std::string& lines,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  struct Pending {
    std::string line;
    int client = 0;  // control-socket client waiting for the outcome; 0 for none
  };
  struct Client;

  void pump();
  bool idle();
  void startInput();
  void stopInput();
  void inputLoop();
  void answer(int client, std::string text);
  void noteFailure(const std::string& why);

  HeadlessAppOptions options_;
  std::unique_ptr<HeadlessHost> host_;
  std::unique_ptr<HeadlessWebViewFactory> webViews_;
  std::unique_ptr<shell::AppDelegate> app_;
  std::unique_ptr<HeadlessMessageBox> box_;  // goes before the push client it draws
  std::unique_ptr<HeadlessScreens> screens_;
  std::map<std::string, std::function<void(const std::string&)>> extra_;

  // Shared with the input thread.
  std::mutex mu_;
  std::deque<Pending> pending_;
  std::vector<std::pair<int, std::string>> answers_;  // (client, line) for the input thread to send

  // Loop thread only.
  bool quitting_ = false;
  int failedLines_ = 0;
  std::chrono::steady_clock::time_point waitUntil_{};
  std::chrono::steady_clock::time_point launchedAt_{};
  std::chrono::steady_clock::time_point commandAt_{};
  bool toldLaunchWait_ = false;
  bool toldPushWait_ = false;

  // The input thread and what it polls.
  std::thread inputThread_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  int listenFd_ = -1;
  int signalFd_ = -1;
  std::atomic<int> signalsSeen_{0};
  std::atomic<bool> stopInput_{false};
};

}  // namespace norva
