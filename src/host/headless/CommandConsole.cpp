/*
 * Runs the console that CommandConsole.h declares: one input thread polls standard input, the
 * control socket, the signalfd and a wake pipe, and appends complete lines to pending_ under mu_.
 * wake() posts pump() to the loop, and pump() starts the next line only when nothing asynchronous
 * is running, the settle or hold time has passed and the ready hook agrees. Outcomes for socket
 * clients go into answers_, and a byte on the wake pipe makes the input thread send them. start()
 * must run before any line is taken, and stop() joins the thread before the descriptors close.
 */
#include "host/headless/CommandConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace norva {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a line waiting for the app looks again.
constexpr auto kPumpEvery = std::chrono::milliseconds(25);
// Quiet time after a command before the next one runs: lets replies that are
// already on their way (version lookup, push answers) arrive first.
constexpr auto kSettle = std::chrono::milliseconds(150);
// A control-socket client that sends nothing for this long is dropped.
constexpr auto kClientIdle = std::chrono::seconds(5);
// Standard input is not read further while this many lines wait, so a
// producer such as `yes` cannot fill the memory.
constexpr std::size_t kMaxPending = 1000;
constexpr char kControlSocketName[] = "control.sock";
// Sent by the input thread as it ends, to every socket client whose queued lines never ran.
constexpr char kQuitBeforeRun[] = "error: the app quit before this line ran";

// Resets to -1 after closing, so stop() can run twice (explicitly, then from the destructor)
// without closing a descriptor twice.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Loops over partial sends. MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
// Returns false on an error or a zero-byte send.
bool sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Strips only spaces, tabs and CR; for example "  ab \r" gives "ab", and an all-blank line gives
// "".
std::string trimmed(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end + 1 - begin);
}

}  // namespace

CommandLine CommandLine::parse(const std::string& line) {
  CommandLine out;
  out.text = trimmed(line);
  std::istringstream in(out.text);
  // The >> operator splits at any whitespace, while text keeps the inner spacing for rest().
  for (std::string w; in >> w;) out.words.push_back(w);
  return out;
}

const std::string& CommandLine::command() const {
  // A static empty string, so the returned reference stays valid for an empty line.
  static const std::string none;
  return words.empty() ? none : words[0];
}

// Skips `skip` words by scanning to each word's end, then trims. For "eval  a  b" with skip 1, the
// scan stops at index 4 and the result is "a  b", with its inner blanks kept. With fewer than
// `skip` words, or nothing after them, the result is "".
std::string CommandLine::rest(std::size_t skip) const {
  size_t at = 0;
  for (size_t i = 0; i < skip; ++i) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = text.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  return trimmed(text.substr(at));
}

std::optional<long long> commandCount(const std::string& word) {
  long long n = 0;
  // from_chars accepts a leading '-' (refused just below) but not '+' or blanks. Overflow yields
  // result_out_of_range, and "2x" stops before the end, so both give none.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size() || n < 0) return std::nullopt;
  return n;
}

std::optional<double> commandNumber(const std::string& word) {
  // Needed because strtod on "" parses nothing and leaves end at the start, which here would also
  // be the end and pass as 0.
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  // errno is cleared so that ERANGE from an overflow such as "1e999" is seen; "nan" and "inf"
  // parse but isfinite refuses them.
  errno = 0;
  double v = std::strtod(word.c_str(), &end);
  if (errno != 0 || end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A control-socket connection, owned by the input thread.
struct CommandConsole::Client {
  int fd = -1;
  // Matches Pending::client; numbering starts at 1 because 0 means a line with no sender.
  int id = 0;
  std::string buffer;
  bool reading = true;  // until the sender shuts down its side
  // While above zero, the idle deadline is not enforced and the connection stays open.
  int awaiting = 0;     // outcomes still to send back
  SteadyClock::time_point deadline;
};

CommandConsole::CommandConsole(RunLoop& loop, Log& log, Options options, Hooks hooks)
    : loop_(loop), log_(log), options_(std::move(options)), hooks_(std::move(hooks)) {}

CommandConsole::~CommandConsole() {
  // The thread is joined first. Then posted callbacks, which check both that the weak pointer
  // locks and that it holds true, skip their work.
  stop();
  *alive_ = false;
}

std::string CommandConsole::socketPath(const Paths& paths) { return (paths.data / kControlSocketName).string(); }

// Rows are joined with " | " and flushed with a trailing " |" once the next item would pass 96
// characters. A 90-character row plus " | say" (6) makes 96 and stays; the next usage starts a new
// row.
std::string CommandConsole::summary(const std::vector<const char*>& usages) {
  std::string out, row;
  for (const char* usage : usages) {
    std::string item = row.empty() ? usage : " | " + std::string(usage);
    if (row.size() + item.size() > 96) {
      out += row + " |\n";
      row = usage;
    } else {
      row += item;
    }
  }
  return out + row;
}

bool CommandConsole::SendOutcome::ok() const {
  if (status != Status::Answered) return false;
  // A refused line is not "ok", so any refusal makes the whole send fail.
  return std::all_of(answers.begin(), answers.end(), [](const std::string& a) { return a == "ok"; });
}

// Storing a Command with only one handler set means a replaced async command is dropped too, and
// the reverse holds in addAsync.
void CommandConsole::add(const std::string& name, Handler handler) { commands_[name] = Command{std::move(handler), {}}; }

void CommandConsole::addAsync(const std::string& name, AsyncHandler handler) {
  commands_[name] = Command{{}, std::move(handler)};
}

void CommandConsole::print(const std::string& line) const {
  if (hooks_.print) hooks_.print(line);
}

// Taking the max means a shorter hold never shortens a longer one already set, whether by hold()
// or by the settle.
void CommandConsole::hold(std::chrono::milliseconds wait) { waitUntil_ = std::max(waitUntil_, loop_.now() + wait); }

void CommandConsole::noteFailure(const std::string& why) {
  // Only for lines with no sender; socket lines are answered instead and not counted.
  ++failedLines_;
  print(why);
}

void CommandConsole::enqueue(std::string line) {
  {
    std::lock_guard lock(mu_);
    pending_.push_back({std::move(line), 0});
  }
  wake();
}

void CommandConsole::wake() {
  // The exchange keeps at most one pump posted at a time. Before start() nothing is posted;
  // start() posts the first pump, which picks up anything queued earlier.
  if (!started_ || pumpPosted_.exchange(true)) return;
  loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) pump();
  });
}

void CommandConsole::requestQuit(const std::string& why) {
  loop_.post([this, why, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    // Skipped once the console is closed, so a quit already under way is not run twice.
    if (!a || !*a || closed_) return;
    print(why + ": quitting");
    (void)execute("quit");
  });
}

void CommandConsole::stopSignal(int signo) {
  const char* name = signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "a stop signal";
  // The first signal quits through the loop like a typed quit; only the atomic count and a loop
  // post are touched.
  if (signalsSeen_++ == 0) {
    requestQuit(std::string("signal ") + name);
    return;
  }
  // Asked twice: the person wants out now, whatever is still running.
  const char line[] = "second stop signal: leaving without the termination step\n";
  (void)!::write(STDERR_FILENO, line, sizeof line - 1);
  // _Exit skips destructors and atexit handlers; the status follows the shell convention, e.g. 128
  // + 2 = 130 for SIGINT.
  std::_Exit(128 + signo);
}

// Unlike runNext, there is no "> " echo, no settle, no readiness check and no async limit, and "#"
// lines are looked up like any command.
CommandConsole::Result CommandConsole::execute(const std::string& line) {
  auto parsed = CommandLine::parse(line);
  if (parsed.words.empty()) return std::nullopt;
  auto it = commands_.find(parsed.command());
  if (it == commands_.end()) return "unknown command: " + parsed.command();
  if (it->second.handler) return it->second.handler(parsed);
  // Its outcome comes later: a failure is printed then.
  it->second.async(parsed, [this, alive = std::weak_ptr<bool>(alive_)](Result result) {
    if (auto a = alive.lock(); a && *a && result) print(*result);
  });
  return std::nullopt;
}

void CommandConsole::pump() {
  // Cleared first so a wake() during this turn can post another pump.
  pumpPosted_ = false;
  if (closed_) return;
  bool waiting;
  {
    std::lock_guard lock(mu_);
    waiting = !pending_.empty();
  }
  // A script without standard input ends with "quit" once the queue is empty, but only after the
  // same running, settle and ready checks as a line.
  const bool quitNow = !waiting && options_.quitWhenDone && !options_.readStandardInput;
  if ((waiting || quitNow) && running_ == 0 && loop_.now() >= waitUntil_ && (!hooks_.ready || hooks_.ready())) {
    if (quitNow) {
      (void)execute("quit");
    } else {
      std::optional<Pending> next;
      {
        std::lock_guard lock(mu_);
        if (!pending_.empty()) {
          next = std::move(pending_.front());
          pending_.pop_front();
        }
      }
      // At most one line per turn; the rest wait for the next pump.
      if (next) runNext(std::move(*next));
    }
  }
  // The line or "quit" may have closed the console; no further pump is scheduled then.
  if (closed_) return;
  {
    std::lock_guard lock(mu_);
    waiting = !pending_.empty();
  }
  // Nothing wakes the pump when the ready hook or the settle time turns true, so it polls every 25
  // ms while lines wait.
  if ((waiting || (options_.quitWhenDone && !options_.readStandardInput)) && !pumpPosted_.exchange(true))
    loop_.postDelayed(kPumpEvery, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); a && *a) pump();
    });
}

void CommandConsole::runNext(Pending next) {
  const auto now = loop_.now();
  // Every line, even a blank or "#" line, pushes the next one at least 150 ms out.
  waitUntil_ = std::max(waitUntil_, now + kSettle);
  commandAt_ = now;
  auto line = CommandLine::parse(next.line);
  if (line.words.empty() || line.text[0] == '#') {
    // Blank and comment lines still answer their sender, so a sender gets one answer per line it
    // sent.
    if (next.client) answer(next.client, "ok");
    return;
  }
  print("> " + line.text);
  auto it = commands_.find(line.command());
  if (it == commands_.end()) {
    finished(next.client, "unknown command: " + line.command());
    return;
  }
  if (it->second.handler) {
    auto result = it->second.handler(line);
    finished(next.client, result);
    return;
  }
  // The next line waits for this one's outcome, or for the limit.
  const int id = running_ = ++asyncCount_;
  const int client = next.client;
  runningClient_ = client;
  auto alive = std::weak_ptr<bool>(alive_);
  auto done = [this, alive, id, client](Result result) {
    auto a = alive.lock();
    // The outcome, the limit timer or stop() can each reach here; only the first for the current
    // number counts.
    if (!a || !*a || running_ != id) return;
    running_ = 0;
    runningClient_ = 0;
    finished(client, result);
    wake();
  };
  // Posted before the handler runs, so a handler that finishes at once still wins, and the timer
  // then finds running_ changed. With the default 30 s limit, the failure reads "no outcome after
  // 30000 ms".
  loop_.postDelayed(options_.asyncLimit, [done, limit = options_.asyncLimit] {
    done(fmt::format("no outcome after {} ms", limit.count()));
  });
  it->second.async(line, done);
}

// Socket lines are printed and answered "ok" or "error: <why>" without counting. Other lines are
// silent on success and counted on failure.
void CommandConsole::finished(int client, const Result& result) {
  if (client) {
    if (result) print(*result);
    answer(client, result ? "error: " + *result : "ok");
  } else if (result) {
    noteFailure(*result);
  }
}

// --- input: standard input, the control socket and the stop signals ----------

void CommandConsole::start() {
  // Calling it again does nothing.
  if (started_) return;
  int pipeFds[2];
  // Without the wake pipe no input thread starts, so there is no standard input, socket or
  // signalfd. Queued and script lines still run through the pump.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_.f("console: no input thread ({})", std::strerror(errno));
  } else {
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    if (options_.readStopSignals) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      // Blocked here too in case the caller forgot; threads started earlier may
      // still take them then, so callers block first.
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
      if (signalFd_ < 0) log_.f("signals: {}", std::strerror(errno));
    }
    if (!options_.socketPath.empty()) {
      const std::string& path = options_.socketPath;
      sockaddr_un addr{};
      // sun_path needs room for the terminating NUL, hence >= rather than >.
      if (path.size() >= sizeof(addr.sun_path)) {
        log_.f("control socket path too long: {}", path);
      } else if ((listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0) {
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Whoever runs holds the data folder's lock, so a socket file here is stale.
        ::unlink(path.c_str());
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0) {
          log_.f("control socket unavailable: {}", std::strerror(errno));
          closeFd(listenFd_);
        }
      }
    }
    inputThread_ = std::thread([this] { inputLoop(); });
  }
  started_ = true;
  // Set before posting the first pump, so a wake() from the already running input thread does not
  // post a second one.
  pumpPosted_ = true;
  loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) pump();
  });
}

void CommandConsole::stop() {
  // Set first, so no pump starts another line while the thread is stopping.
  closed_ = true;
  if (inputThread_.joinable()) {
    {
      // The asynchronous line still running will not tell its outcome now.
      std::lock_guard lock(mu_);
      // Queued before the join, so the thread's final sendAnswers still delivers it. Clearing
      // running_ makes the late outcome ignored.
      if (running_ && runningClient_) answers_.emplace_back(runningClient_, "error: the app quit before this line ended");
      running_ = 0;
    }
    stopInput_ = true;
    char wake = 's';
    (void)!::write(wakeWrite_, &wake, 1);
    inputThread_.join();
  }
  // The socket file is removed only if this console bound it.
  if (listenFd_ >= 0) {
    closeFd(listenFd_);
    ::unlink(options_.socketPath.c_str());
  }
  closeFd(signalFd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void CommandConsole::answer(int client, std::string text) {
  {
    std::lock_guard lock(mu_);
    answers_.emplace_back(client, std::move(text));
  }
  char wake = 'a';
  // Wakes the input thread's poll so the answer goes out now. Without the pipe there is no thread
  // and no client to answer.
  if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, &wake, 1);
}

void CommandConsole::sendAnswers(std::vector<Client>& clients) {
  std::lock_guard lock(mu_);
  for (const auto& outcome : answers_) {
    const int id = outcome.first;
    auto it = std::find_if(clients.begin(), clients.end(), [id](const Client& c) { return c.id == id; });
    if (it == clients.end()) continue;  // it went away
    sendAll(it->fd, outcome.second + "\n");
    // The connection closes once the sender has finished sending and each of its lines has been
    // answered.
    if (--it->awaiting <= 0 && !it->reading) {
      ::close(it->fd);
      clients.erase(it);
    }
  }
  // Answers for clients that already went away are dropped here.
  answers_.clear();
}

void CommandConsole::inputLoop() {
  bool consoleOpen = options_.readStandardInput;
  std::string console;    // a line not yet complete
  // Used to ignore the rest of an overlong line up to its newline.
  bool dropping = false;  // inside a console line over the limit
  std::vector<Client> clients;
  int nextClient = 1;
  char chunk[1 << 16];
  auto alive = std::weak_ptr<bool>(alive_);

  auto takeLine = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(mu_);
      pending_.push_back({std::move(line), 0});
    }
    wake();
  };
  auto onLoop = [&](std::function<void()> task) {
    loop_.post([alive, task = std::move(task)] {
      if (auto a = alive.lock(); a && *a) task();
    });
  };
  auto closeClient = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (;;) {
    bool backlog;
    {
      std::lock_guard lock(mu_);
      // Above 1000 waiting lines, standard input and clients are not polled for input, so their
      // data stays in the kernel.
      backlog = pending_.size() >= kMaxPending;
    }
    sendAnswers(clients);

    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    const size_t consoleAt = fds.size();
    if (consoleOpen && !backlog) fds.push_back({STDIN_FILENO, POLLIN, 0});
    const size_t listenAt = fds.size();
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
    const size_t signalAt = fds.size();
    if (signalFd_ >= 0) fds.push_back({signalFd_, POLLIN, 0});
    const size_t clientsAt = fds.size();
    // Clients polled with no events still report POLLHUP and POLLERR, which is how a finished
    // sender that hangs up is noticed.
    for (const auto& c : clients) fds.push_back({c.fd, static_cast<short>(c.reading && !backlog ? POLLIN : 0), 0});

    long long timeout = -1;
    const auto now = SteadyClock::now();
    for (const auto& c : clients) {
      // Only clients still sending with nothing awaited are timed. The +1 ms keeps poll from
      // waking just before a deadline that rounded down, e.g. 4.5 ms left waits 5 ms.
      if (!c.reading || c.awaiting > 0) continue;
      auto left = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    // While the queue is full, look again soon instead of reading more.
    if (backlog && (consoleOpen || !clients.empty())) timeout = timeout < 0 ? 20 : std::min<long long>(timeout, 20);

    // EINTR falls through with no events set; any other failure ends all input.
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout)) < 0 && errno != EINTR) {
      log_.f("console: poll failed ({})", std::strerror(errno));
      break;
    }

    // The pipe is non-blocking, so it is drained fully and does not stay readable.
    if (fds[0].revents)
      while (::read(wakeRead_, chunk, sizeof chunk) > 0) {
      }
    if (stopInput_) break;

    if (consoleOpen && !backlog && fds[consoleAt].revents) {
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          char ch = chunk[i];
          if (ch == '\n') {
            if (!dropping) takeLine(std::move(console));
            console.clear();
            dropping = false;
          } else if (!dropping) {
            console.push_back(ch);
            // A 2 MiB line is cleared after 1 MiB + 1 bytes and reported once, and its tail is
            // skipped up to the next newline.
            if (console.size() > kMaxCommandBytes) {
              console.clear();
              dropping = true;
              onLoop([this] { noteFailure("console: a line over 1 MiB was refused"); });
            }
          }
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of the input ends the session, like typing quit.
        if (!console.empty() && !dropping) takeLine(std::move(console));
        // Reached on end of file or on an error other than EINTR or EAGAIN.
        takeLine("quit");
        consoleOpen = false;
      }
    }

    if (listenFd_ >= 0 && fds[listenAt].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // One connection per turn; its idle deadline starts at the connect.
      if (fd >= 0) clients.push_back(Client{fd, nextClient++, {}, true, 0, SteadyClock::now() + kClientIdle});
    }

    if (signalFd_ >= 0 && fds[signalAt].revents & POLLIN) {
      signalfd_siginfo info{};
      // The signal is handled here on the input thread, not in a handler.
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        stopSignal(static_cast<int>(info.ssi_signo));
    }

    // Clients, from the back so closing one keeps the others' indices. Each
    // complete line runs in turn and its outcome goes back on the connection;
    // the connection closes once the sender is done and every outcome is sent.
    const auto after = SteadyClock::now();
    for (size_t k = clients.size(); k-- > 0;) {
      Client& c = clients[k];
      // A client accepted in this turn has no pollfd entry yet, so its index falls past fds and it
      // gets no events.
      const short revents = clientsAt + k < fds.size() ? fds[clientsAt + k].revents : 0;
      if (c.reading && !backlog && (revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::read(c.fd, chunk, sizeof chunk);
        // Nothing to read yet; the client is kept and tried again on a later turn.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
          closeClient(k);
          continue;
        }
        std::vector<std::string> lines;
        if (n > 0) {
          c.buffer.append(chunk, static_cast<size_t>(n));
          c.deadline = after + kClientIdle;
          for (size_t nl; (nl = c.buffer.find('\n')) != std::string::npos;) {
            lines.push_back(c.buffer.substr(0, nl));
            c.buffer.erase(0, nl + 1);
          }
          // Complete lines were split off above, so only an unfinished line over 1 MiB is refused.
          // Lines already queued are still answered before the connection closes.
          if (c.buffer.size() > kMaxCommandBytes) {
            sendAll(c.fd, "refused: a command over 1 MiB is not taken\n");
            onLoop([this] { print("control socket: a command over 1 MiB was refused"); });
            c.buffer.clear();
            c.reading = false;  // the rest of this sender's input is not read
            ::shutdown(c.fd, SHUT_RD);
          }
        } else {
          // The sender has said everything; a last line may lack its newline.
          if (!c.buffer.empty()) lines.push_back(std::move(c.buffer));
          c.buffer.clear();
          c.reading = false;
        }
        bool queued = false;
        {
          std::lock_guard lock(mu_);
          for (auto& l : lines) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // Empty lines are neither run nor answered.
            if (l.empty()) continue;
            pending_.push_back({std::move(l), c.id});
            ++c.awaiting;
            queued = true;
          }
        }
        if (queued) wake();
        // A sender that sent only empty lines, or nothing, is closed here without any answer.
        if (!c.reading && c.awaiting == 0) closeClient(k);
      } else if (!c.reading && (revents & (POLLHUP | POLLERR))) {
        // Its lines still run; sendAnswers drops their answers because the client is gone.
        closeClient(k);  // gone before its outcome; the command still runs
      } else if (c.reading && c.awaiting == 0 && after >= c.deadline) {
        // Reached only for a sender that is still sending but has been silent past its deadline
        // with nothing awaited.
        if (!c.buffer.empty())
          onLoop([this] { print("control socket: an unfinished line idle for 5 s was dropped"); });
        closeClient(k);
      }
    }
  }

  // Lines that will not run now: their senders hear so before the connection closes.
  {
    std::lock_guard lock(mu_);
    // Lines from standard input and scripts stay queued; only socket lines are answered and
    // removed.
    for (auto& p : pending_)
      if (p.client) answers_.emplace_back(p.client, kQuitBeforeRun);
    std::erase_if(pending_, [](const Pending& p) { return p.client != 0; });
  }
  sendAnswers(clients);
  for (auto& c : clients) ::close(c.fd);
}

CommandConsole::SendOutcome CommandConsole::send(const std::string& socketPath, const std::string& lines,
                                                 std::chrono::milliseconds timeout) {
  SendOutcome out;
  // The limit applies to the whole text sent, not to each line.
  if (lines.size() > kMaxCommandBytes) {
    out.status = SendOutcome::Status::TooLong;
    return out;
  }
  sockaddr_un addr{};
  // Status stays NoApp for a path too long, a socket failure or a refused connect.
  if (socketPath.size() >= sizeof(addr.sun_path)) return out;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  out.status = SendOutcome::Status::NoAnswer;
  std::string data = lines;
  // A final newline makes the last line complete. Shutting down the write side lets the app see
  // the end and close once each of the lines has been answered.
  if (data.empty() || data.back() != '\n') data += '\n';
  if (!sendAll(fd, data) || ::shutdown(fd, SHUT_WR) != 0) {
    ::close(fd);
    return out;
  }
  std::string received;
  // A single deadline for the whole exchange, not one per read.
  const auto deadline = SteadyClock::now() + timeout;
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of stream with nothing received, e.g. a send of only "\n", counts as no answer.
      out.status = received.empty() ? SendOutcome::Status::NoAnswer : SendOutcome::Status::Answered;
      break;
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // Whatever arrived before a timeout is still split into lines, with the status left at NoAnswer.
  std::istringstream in(received);
  for (std::string l; std::getline(in, l);) out.answers.push_back(l);
  return out;
}

}  // namespace norva
