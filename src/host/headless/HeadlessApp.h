// HeadlessApp: the whole app on the headless host — the launch as the phone app
// does it, driven by console commands (from a person, a script file, or other
// processes through a local control socket) and narrated one line per event.
// The commands are listed by commandSummary(): the page commands of the
// headless engine and those both hosts share (AppCommands); lines are read and
// answered by the CommandConsole, whose input thread is joined before the app
// object goes away.
//
// Owns the host and the app. Runs on the thread that calls run().
#pragma once

#include "host/headless/AppCommands.h"
#include "host/headless/CommandConsole.h"
#include "host/headless/HeadlessHost.h"
#include "host/headless/HeadlessMessageBox.h"
#include "host/headless/HeadlessWebView.h"
#include "shell/AppDelegate.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

class HeadlessApp final : private AppCommandHost {
 public:
  // The longest command line taken from the console or the control socket; a
  // longer one is refused whole, never cut and run.
  static constexpr std::size_t kMaxCommandBytes = CommandConsole::kMaxCommandBytes;

  explicit HeadlessApp(HeadlessAppOptions options);
  ~HeadlessApp() override;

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
  shell::AppDelegate& app() override { return *app_; }
  HeadlessWebView* page();
  // The page a person would touch: a talk page's while one is open, else the main page's.
  HeadlessWebView* frontPage();
  HeadlessScreens& screens() { return *screens_; }
  void print(const std::string& line);
  static std::string controlSocketPath(const Paths& paths) { return CommandConsole::socketPath(paths); }

  using SendOutcome = CommandConsole::SendOutcome;
  // Sends command lines to a running app's control socket and waits for their outcome.
  static SendOutcome sendToControlSocket(const std::string& socketPath, const std::string& lines,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return CommandConsole::send(socketPath, lines, timeout);
  }

 private:
  // What the shared commands do on this host.
  void pressMenu(int tag) override;
  void deliverPush(const Value& payload) override;
  bool answerAlert(int tag, const std::string& button) override;
  void enterBackground() override;
  void enterForeground() override;
  void quit() override;
  bool busy() override;
  void printState(const std::function<void(const std::string&)>& print) override;
  WebViewProvider* frontWebView() override { return frontPage(); }
  void addPageCommands();

  HeadlessAppOptions options_;
  std::unique_ptr<HeadlessHost> host_;
  std::unique_ptr<HeadlessWebViewFactory> webViews_;
  std::unique_ptr<shell::AppDelegate> app_;
  std::unique_ptr<HeadlessMessageBox> box_;  // goes before the push client it draws
  std::unique_ptr<HeadlessScreens> screens_;
  std::unique_ptr<AppLifecycle> lifecycle_;
  std::unique_ptr<CommandConsole> console_;
  std::unique_ptr<AppCommands> commands_;
};

}  // namespace norva
