// CommandConsole: the app's console, the same in the headless app and in the
// window. Command lines come from a script, from standard input and from other
// processes through the control socket (<data>/control.sock, `norva app send`);
// they run one at a time on the app's loop, each once the app is ready for it
// (the ready hook, a `sleep`, the short settle after every command), and every
// control-socket line is answered "ok" or "error: <why>" once it has run.
//
// Standard input, the control socket and (when asked) the stop signals are read
// by one input thread that only polls, never blocks in a read, so quitting never
// waits for a person, a pipe or a connected client. The thread hands lines to
// the loop through RunLoop::post; it touches only the queue and the loop, so a
// second stop signal still ends a teardown that hangs.
//
// Owned by a host's app object. Construct, add commands and run lines on the
// loop's thread; enqueue() and stopSignal() may be called from any thread.
#pragma once

#include "base/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

#include <atomic>
#include <chrono>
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

// One command line, split at blanks; words[0] is the command.
struct CommandLine {
  std::string text;  // without the blanks around it
  std::vector<std::string> words;

  static CommandLine parse(const std::string& line);
  const std::string& command() const;
  // The text after `skip` words, without the blanks around it.
  std::string rest(std::size_t skip = 1) const;
};

// A whole word as a non-negative integer; none for anything else ("abc", "-1", "2x").
std::optional<long long> commandCount(const std::string& word);
// A whole word as a finite number.
std::optional<double> commandNumber(const std::string& word);

class CommandConsole {
 public:
  // The longest command line taken from the console or the control socket; a
  // longer one is refused whole, never cut and run.
  static constexpr std::size_t kMaxCommandBytes = std::size_t{1} << 20;

  // What a command ends with: none when it ran, else why not.
  using Result = std::optional<std::string>;
  using Handler = std::function<Result(const CommandLine&)>;
  // Tells an asynchronous command's outcome; call it once, on the loop's thread.
  using Finish = std::function<void(Result)>;
  using AsyncHandler = std::function<void(const CommandLine&, Finish)>;

  struct Options {
    bool readStandardInput = false;  // its end is taken as "quit"
    std::string socketPath;          // the control socket; none when empty
    // SIGINT and SIGTERM read through a signalfd by the input thread. The
    // caller blocks both first, before any thread starts, so no other thread
    // takes them. Hosts whose libraries start threads before main() deliver
    // them through stopSignal() instead.
    bool readStopSignals = false;
    bool quitWhenDone = false;  // "quit" once nothing is left to run (scripts without a console)
    // An asynchronous command that has not told its outcome by then fails,
    // and the next line runs.
    std::chrono::milliseconds asyncLimit = std::chrono::seconds(30);
  };
  struct Hooks {
    std::function<void(const std::string&)> print;
    // True when the app can take the next command (the launch is over, no page loads, ...).
    std::function<bool()> ready;
  };

  CommandConsole(RunLoop& loop, Log& log, Options options, Hooks hooks);
  ~CommandConsole();
  CommandConsole(const CommandConsole&) = delete;
  CommandConsole& operator=(const CommandConsole&) = delete;

  static std::string socketPath(const Paths& paths);
  // The usages, wrapped into lines of at most 96 characters, one " | " between two.
  static std::string summary(const std::vector<const char*>& usages);

  // Adds (or replaces) a command.
  void add(const std::string& name, Handler handler);
  void addAsync(const std::string& name, AsyncHandler handler);

  // Starts the input thread and the pump.
  void start();
  // Stops taking lines: joins the input thread, answers the senders whose lines
  // will not run, removes the socket. Loop thread; also run by the destructor.
  void stop();
  // No line runs after this one (the app is quitting).
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  // Runs a line now, on the loop's thread, as a script line would (its
  // failure is not counted). Asynchronous commands report their outcome later.
  Result execute(const std::string& line);
  // Queues a line from any thread.
  void enqueue(std::string line);
  // Quits through the "quit" command at the next turn of the loop; any thread.
  void requestQuit(const std::string& why);
  // A stop signal arrived: the first quits through "quit", a second one ends
  // the process at once. Any thread.
  void stopSignal(int signo);
  // The next command waits at least this long.
  void hold(std::chrono::milliseconds wait);

  void print(const std::string& line) const;
  // Script and console lines that failed so far.
  int failedLines() const { return failedLines_; }
  // When the last command started.
  std::chrono::steady_clock::time_point lastCommandAt() const { return commandAt_; }

  // What a sender learns from a running app: each line it sent, "ok" or
  // "error: <why>" once it has run, or "refused: <why>" for the whole send.
  struct SendOutcome {
    enum class Status { Answered, NoApp, TooLong, NoAnswer } status = Status::NoApp;
    std::vector<std::string> answers;
    bool ok() const;
  };
  // Sends command lines to a running app's control socket and waits for their outcome.
  static SendOutcome send(const std::string& socketPath, const std::string& lines,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  struct Pending {
    std::string line;
    int client = 0;  // control-socket client waiting for the outcome; 0 for none
  };
  struct Client;
  struct Command {
    Handler handler;
    AsyncHandler async;
  };

  void wake();
  void pump();
  void runNext(Pending next);
  void finished(int client, const Result& result);
  void answer(int client, std::string text);
  void noteFailure(const std::string& why);
  void inputLoop();
  void sendAnswers(std::vector<Client>& clients);

  RunLoop& loop_;
  Log& log_;
  Options options_;
  Hooks hooks_;
  std::map<std::string, Command> commands_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Shared with the input thread.
  std::mutex mu_;
  std::deque<Pending> pending_;
  std::vector<std::pair<int, std::string>> answers_;  // (client, line) for the input thread to send
  std::atomic<bool> pumpPosted_{false};
  std::atomic<bool> started_{false};

  // Loop thread only.
  bool closed_ = false;
  int failedLines_ = 0;
  int running_ = 0;        // the asynchronous command in flight (its number), 0 for none
  int runningClient_ = 0;  // and the sender waiting for its outcome
  int asyncCount_ = 0;
  std::chrono::steady_clock::time_point waitUntil_{};
  std::chrono::steady_clock::time_point commandAt_{};

  // The input thread and what it polls.
  std::thread inputThread_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  int listenFd_ = -1;
  int signalFd_ = -1;
  std::atomic<int> signalsSeen_{0};
  std::atomic<bool> stopInput_{false};
};

}  // namespace norva
