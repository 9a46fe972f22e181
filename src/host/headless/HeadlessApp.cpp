#include "host/headless/HeadlessApp.h"

#include "host/headless/HeadlessScreens.h"
#include "pms/PMS.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "shell/BottomMenu.h"
#include "shell/ViewController.h"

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
#include <limits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace norva {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kPumpEvery = std::chrono::milliseconds(25);
// Quiet time after a command before the next one runs: lets replies that are
// already on their way (version lookup, push answers) arrive first.
constexpr auto kSettle = std::chrono::milliseconds(150);
// Commands wait for the launch (the first menu-link document) and for push
// requests on their way, so a script's next step sees their outcome — but not
// for a server that does not answer: after this long the next command runs.
constexpr auto kLaunchWait = std::chrono::seconds(5);
constexpr auto kPushWait = std::chrono::seconds(5);
// A control-socket client that sends nothing for this long is dropped.
constexpr auto kClientIdle = std::chrono::seconds(5);
// Standard input is not read further while this many lines wait, so a
// producer such as `yes` cannot fill the memory.
constexpr std::size_t kMaxPending = 1000;
constexpr char kForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
// The other lifecycle notifications (the analytics kit listens to them).
constexpr char kBecameActive[] = "UIApplicationDidBecomeActiveNotification";
constexpr char kResignActive[] = "UIApplicationWillResignActiveNotification";
constexpr char kEnteredBackground[] = "UIApplicationDidEnterBackgroundNotification";
constexpr char kWillTerminate[] = "UIApplicationWillTerminateNotification";
constexpr char kControlSocketName[] = "control.sock";

struct CommandHelp {
  const char* usage;
};
// The console commands, in the order --help and the docs list them.
constexpr CommandHelp kCommands[] = {
    {"open URL"}, {"links"},       {"click N"},      {"follow TEXT"},       {"forms"},     {"submit N [name=value ...]"},
    {"back"},     {"scroll Y"},    {"menu NAME"},    {"tap NAME"},          {"push JSON"}, {"answer TAG BUTTON"},
    {"qr TEXT"},  {"background"},  {"foreground"},   {"state"},             {"sleep MS"},  {"wait"},
    {"say TEXT"}, {"quit"},
    {"talk close|back|menu NAME (the talk page)"},
    {"settings switch on|off|screen-switch on|off|flip N|close"},
    {"qr --image FILE|torch|close (the QR reader)"},
    {"box [open|close|state|tap N|delete N|scroll Y|pull top|bottom [D]|image ROW [N]|strip ROW X|link ROW [N]|"
     "links|click N|back|save|zoom S|settings|receive|vibrate|theme NAME] (the push message box)"},
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string restAfter(const std::string& line, size_t wordsToSkip) {
  size_t at = 0;
  for (size_t i = 0; i < wordsToSkip; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  if (at == std::string::npos) return "";
  auto end = line.find_last_not_of(" \t\r");
  return line.substr(at, end + 1 - at);
}

// A whole word as a non-negative integer; none for anything else ("abc", "-1", "2x").
std::optional<long long> count(const std::string& word) {
  long long n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size() || n < 0) return std::nullopt;
  return n;
}

// A whole word as a finite number.
std::optional<double> number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(word.c_str(), &end);
  if (errno != 0 || end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The menu tag of one of the five entry names (any letter case); none otherwise.
std::optional<int> menuTag(const std::string& name) {
  for (int tag = shell::kTagHome; tag <= shell::kTagTalk; ++tag)
    if (auto known = shell::AppDelegate::getMenuNameFromTag(tag); known && asciiLower(*known) == asciiLower(name))
      return tag;
  return std::nullopt;
}

std::string menuNames() {
  std::string out;
  for (int tag = shell::kTagHome; tag <= shell::kTagTalk; ++tag)
    out += (out.empty() ? "" : ", ") + shell::AppDelegate::getMenuNameFromTag(tag).value_or("");
  return out;
}

std::string rgb(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class MenuPrinter final : public shell::BottomMenuObserver {
 public:
  explicit MenuPrinter(HeadlessApp& app) : app_(app) {}
  void menuChanged(const shell::BottomMenuState& s) override {
    std::string line = fmt::format("menu: {} type={} back={} logo={} {}", s.hidden ? "hidden" : "shown",
                                   s.menuBtnType[0], s.backButtonVisible ? "yes" : "no", rgb(s.logoColor), s.homeImage);
    if (line == last_) return;
    last_ = line;
    app_.print(line);
  }

 private:
  HeadlessApp& app_;
  std::string last_;
};

}  // namespace

// A control-socket connection, owned by the input thread.
struct HeadlessApp::Client {
  int fd = -1;
  int id = 0;
  std::string buffer;
  bool reading = true;  // until the sender shuts down its side
  int awaiting = 0;     // outcomes still to send back
  SteadyClock::time_point deadline;
};

HeadlessApp::HeadlessApp(HeadlessAppOptions options) : options_(std::move(options)) {
  if (!options_.host.printer) options_.host.printer = [this](const std::string& line) { print(line); };
  host_ = std::make_unique<HeadlessHost>(options_.host);
  webViews_ = std::make_unique<HeadlessWebViewFactory>(host_->http(), host_->loop(), host_->env().log);
  webViews_->setWKAvailable(options_.engine == WebViewProvider::Engine::WK);
  webViews_->context().trace = [this](const std::string& line) { print(line); };
  host_->env().notifications.setTap([this](const Notification& n) {
    print("notification: " + n.name + (n.object ? " " + n.object->dump() : ""));
  });
  if (options_.autoAnswer) {
    auto button = *options_.autoAnswer;
    host_->ui().setAutoAnswer([button](const Alert& alert) -> std::optional<int> {
      for (size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i].title == button) return static_cast<int>(i);
      return alert.buttons.empty() ? std::nullopt : std::optional<int>(0);
    });
  }
  if (options_.timings) print("host ready");
  app_ = std::make_unique<shell::AppDelegate>(host_->env(), *webViews_);
  app_->trace = [this](const std::string& line) { print(line); };
  screens_ = std::make_unique<HeadlessScreens>(*this);
  app_->setScreenHost(screens_.get());
}

HeadlessApp::~HeadlessApp() {
  // The input thread outlives the app's own teardown, so a second stop signal
  // can still end a teardown that hangs; it touches only the queue and the loop.
  box_.reset();
  app_.reset();
  stopInput();
}

std::string HeadlessApp::commandSummary() {
  std::string out, row;
  for (const auto& c : kCommands) {
    std::string item = row.empty() ? c.usage : " | " + std::string(c.usage);
    if (row.size() + item.size() > 96) {
      out += row + " |\n";
      row = c.usage;
    } else {
      row += item;
    }
  }
  return out + row;
}

void HeadlessApp::blockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool HeadlessApp::SendOutcome::ok() const {
  if (status != Status::Answered) return false;
  return std::all_of(answers.begin(), answers.end(), [](const std::string& a) { return a == "ok"; });
}

void HeadlessApp::print(const std::string& text) {
  std::string line = text;
  if (options_.timings) {
    double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - options_.timingOrigin).count();
    line = fmt::format("[{:8.1f} ms] {}", ms, text);
  }
  if (options_.output)
    options_.output(line);
  else
    std::cout << line << std::endl;
}

HeadlessWebView* HeadlessApp::page() {
  auto* main = app_->mainPage();
  return main ? dynamic_cast<HeadlessWebView*>(main->webView()) : nullptr;
}

HeadlessWebView* HeadlessApp::frontPage() {
  auto* front = screens_ ? screens_->frontPage() : nullptr;
  return front ? front : page();
}

std::string HeadlessApp::controlSocketPath(const Paths& paths) { return (paths.data / kControlSocketName).string(); }

void HeadlessApp::enqueue(std::string line) {
  std::lock_guard lock(mu_);
  pending_.push_back({std::move(line), 0});
}

void HeadlessApp::requestQuit(const std::string& why) {
  host_->loop().post([this, why] {
    if (quitting_) return;
    print(why + ": quitting");
    (void)execute("quit");
  });
}

void HeadlessApp::addCommand(const std::string& name, std::function<void(const std::string&)> handler) {
  extra_[name] = std::move(handler);
}

void HeadlessApp::noteFailure(const std::string& why) {
  ++failedLines_;
  print(why);
}

bool HeadlessApp::idle() {
  const auto now = SteadyClock::now();
  if (now < waitUntil_) return false;
  // The launch is not over until the first menu-link document was handled (or
  // has clearly failed to come): commands wait for the start page.
  if (app_->isFirst) {
    if (now - launchedAt_ < kLaunchWait) return false;
    if (!toldLaunchWait_) {
      toldLaunchWait_ = true;
      print("the launch has not finished after 5 s (no menu-link document); commands run anyway");
    }
  }
  if (auto* main = page(); main && main->isLoading()) return false;
  if (auto* front = frontPage(); front && front->isLoading()) return false;
  // Push requests on their way count as busy too, so a script's next step sees
  // their outcome; a push server that does not answer holds the console no longer.
  if (auto* pms = app_->pms(); pms && pms->network() && pms->network()->connectionCount() > 0) {
    if (now - commandAt_ < kPushWait) return false;
    if (!toldPushWait_) {
      toldPushWait_ = true;
      print("the push server has not answered for 5 s; commands run meanwhile");
    }
  }
  if (box_ && box_->busy()) return false;
  return true;
}

void HeadlessApp::pump() {
  if (quitting_) return;
  if (idle()) {
    std::optional<Pending> next;
    {
      std::lock_guard lock(mu_);
      if (!pending_.empty()) {
        next = std::move(pending_.front());
        pending_.pop_front();
      }
    }
    if (next) {
      waitUntil_ = SteadyClock::now() + kSettle;
      commandAt_ = SteadyClock::now();
      auto trimmedLine = restAfter(next->line, 0);
      if (!trimmedLine.empty() && trimmedLine[0] != '#') {
        print("> " + trimmedLine);
        auto failure = execute(trimmedLine);
        if (next->client) {
          if (failure) print(*failure);
          answer(next->client, failure ? "error: " + *failure : "ok");
        } else if (failure) {
          noteFailure(*failure);
        }
      } else if (next->client) {
        answer(next->client, "ok");
      }
    } else if (options_.quitAfterScript && !options_.readConsole) {
      (void)execute("quit");
    }
  }
  if (!quitting_) host_->loop().postDelayed(kPumpEvery, [this] { pump(); });
}

std::optional<std::string> HeadlessApp::execute(const std::string& line) {
  auto w = words(line);
  if (w.empty()) return std::nullopt;
  const std::string& cmd = w[0];
  const std::string rest = restAfter(line, 1);
  auto* main = app_->mainPage();
  auto* web = frontPage();
  auto usage = [&](const char* form) -> std::optional<std::string> { return std::string("usage: ") + form; };
  auto noPage = [&]() -> std::optional<std::string> { return cmd + ": no page is open"; };

  if (auto it = extra_.find(cmd); it != extra_.end()) {
    it->second(rest);
    return std::nullopt;
  }
  if (cmd == "box") {
    if (!box_) return std::string("box: the push client did not start");
    if (!box_->command(rest)) return std::string("box: unknown command (see --help)");
  } else if (cmd == "say") {
    print("");
    print("== " + rest);
  } else if (cmd == "follow") {
    if (rest.empty()) return usage("follow TEXT");
    if (!web) return noPage();
    const auto& links = web->links();
    auto it = std::find_if(links.begin(), links.end(), [&](const PageLink& l) { return containsText(l.text, rest); });
    if (it == links.end()) return "no link with the text " + rest;
    web->click(static_cast<size_t>(it - links.begin()));
  } else if (cmd == "open") {
    if (rest.empty()) return usage("open URL");
    if (!main) return noPage();
    main->gotoWebLink(rest);
  } else if (cmd == "links") {
    if (!web) return noPage();
    const auto& links = web->links();
    for (size_t i = 0; i < links.size(); ++i)
      print(fmt::format("  [{}] {} → {}{}", i, links[i].text, links[i].url,
                        links[i].target.empty() ? "" : " (target " + links[i].target + ")"));
  } else if (cmd == "click") {
    auto n = w.size() == 2 ? count(w[1]) : std::nullopt;
    if (!n) return usage("click N (a link number from `links`)");
    if (!web) return noPage();
    if (!web->click(static_cast<size_t>(*n))) return fmt::format("no such link: {} ({} links)", *n, web->links().size());
  } else if (cmd == "forms") {
    if (!web) return noPage();
    const auto& forms = web->forms();
    for (size_t i = 0; i < forms.size(); ++i) {
      std::string fields;
      for (const auto& [k, v] : forms[i].fields) fields += " " + k + "=" + v;
      print(fmt::format("  [{}] {} {}{}", i, forms[i].method, forms[i].action, fields));
    }
  } else if (cmd == "submit") {
    auto n = w.size() >= 2 ? count(w[1]) : std::nullopt;
    if (!n) return usage("submit N [name=value ...]");
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 2; i < w.size(); ++i) {
      auto eq = w[i].find('=');
      if (eq == std::string::npos || eq == 0) return "submit: not a name=value pair: " + w[i];
      values.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    if (!web) return noPage();
    if (!web->submit(static_cast<size_t>(*n), values)) return fmt::format("no such form: {}", *n);
  } else if (cmd == "back") {
    if (w.size() != 1) return usage("back");
    if (!web) return noPage();
    web->goBack();
  } else if (cmd == "scroll") {
    auto y = w.size() == 2 ? number(w[1]) : std::nullopt;
    if (!y) return usage("scroll Y");
    if (!web) return noPage();
    web->scrollTo(*y);
  } else if (cmd == "menu" || cmd == "tap") {
    if (w.size() != 2) return usage(cmd == "menu" ? "menu NAME" : "tap NAME");
    auto tag = menuTag(w[1]);
    if (!tag) return "unknown menu " + w[1] + " (" + menuNames() + ")";
    if (!main) return noPage();
    if (cmd == "menu") main->menuBtnClicked(*tag);
    else main->imageViewTapped(*tag);
  } else if (cmd == "push") {
    auto payload = parseJson(rest);
    if (!payload || !payload->is_object()) return "push: not a JSON object";
    host_->remoteNotifications().deliver(*payload, false);
  } else if (cmd == "answer") {
    auto tag = w.size() >= 3 ? count(w[1]) : std::nullopt;
    if (!tag || *tag > std::numeric_limits<int>::max()) return usage("answer TAG BUTTON");
    if (!host_->ui().answer(static_cast<int>(*tag), restAfter(line, 2))) return "no such alert or button";
  } else if (cmd == "qr") {
    if (rest.empty()) return usage("qr TEXT");
    if (!main) return noPage();
    main->receiveZBarReaderData(rest);
  } else if (cmd == "background" || cmd == "foreground" || cmd == "state" || cmd == "wait" || cmd == "quit") {
    if (w.size() != 1) return usage(cmd.c_str());
    if (cmd == "background") {
      host_->env().notifications.post(kResignActive);
      app_->applicationWillResignActive();
      host_->env().notifications.post(kEnteredBackground);
      app_->applicationDidEnterBackground();
    } else if (cmd == "foreground") {
      host_->env().notifications.post(kForegroundNotification);
      app_->applicationWillEnterForeground();
      host_->env().notifications.post(kBecameActive);
      app_->applicationDidBecomeActive();
    } else if (cmd == "state") {
      auto* mainWeb = page();
      print("state: url=" + (mainWeb && mainWeb->URL() ? *mainWeb->URL() : std::string("(none)")) +
            " title=" + (mainWeb ? mainWeb->getPageTitle() : ""));
      print(fmt::format("state: logined={} pushAuthorized={} pushLogined={} talkPage={} subWebView={} first={}",
                        app_->bLogined_, app_->isPMSAuthorize, app_->isPMSLogined, app_->isTalkPage,
                        app_->isSubWebView, app_->isFirst));
      if (main) {
        const auto& m = main->menu();
        print(fmt::format("state: menu={} type={} back={} logo={} image={} cacheCounter={} pushString={}",
                          m.hidden ? "hidden" : "shown", m.menuBtnType[0], m.backButtonVisible ? "yes" : "no",
                          rgb(m.logoColor), m.homeImage, main->cleanCacheCheck(),
                          app_->pushString.value_or("(none)")));
        print("state: appVersion=" + main->curAppVersion() +
              " storeVersion=" + main->storeAppVersion().value_or("(none)"));
      }
      if (box_ && box_->box().shown()) box_->printState();
      screens_->printState();
    } else if (cmd == "quit") {
      if (quitting_) return std::nullopt;
      quitting_ = true;
      host_->env().notifications.post(kWillTerminate);
      app_->applicationWillTerminate();
      host_->loop().quit();
    }
  } else if (cmd == "sleep") {
    auto ms = w.size() == 2 ? count(w[1]) : std::nullopt;
    if (!ms || *ms > 24LL * 3600 * 1000) return usage("sleep MS (0 to 86400000)");
    waitUntil_ = SteadyClock::now() + std::chrono::milliseconds(*ms);
  } else {
    return "unknown command: " + cmd;
  }
  return std::nullopt;
}

// --- input: standard input, the control socket and the stop signals ----------

void HeadlessApp::startInput() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    host_->env().log.f("console: no input thread ({})", std::strerror(errno));
    return;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];

  if (options_.stopOnSignals) {
    sigset_t set = stopSignals();
    // Blocked here too in case the caller forgot; threads started earlier may
    // still take them then, so callers block first.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) host_->env().log.f("signals: {}", std::strerror(errno));
  }

  if (options_.controlSocket) {
    std::string path = controlSocketPath(host_->paths());
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
      host_->env().log.f("control socket path too long: {}", path);
    } else if ((listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0) {
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      // Whoever runs holds the data folder's lock, so a socket file here is stale.
      ::unlink(path.c_str());
      if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0) {
        host_->env().log.f("control socket unavailable: {}", std::strerror(errno));
        closeFd(listenFd_);
      }
    }
  }
  inputThread_ = std::thread([this] { inputLoop(); });
}

void HeadlessApp::stopInput() {
  if (inputThread_.joinable()) {
    stopInput_ = true;
    char wake = 's';
    (void)!::write(wakeWrite_, &wake, 1);
    inputThread_.join();
  }
  if (listenFd_ >= 0) {
    closeFd(listenFd_);
    ::unlink(controlSocketPath(host_->paths()).c_str());
  }
  closeFd(signalFd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void HeadlessApp::answer(int client, std::string text) {
  {
    std::lock_guard lock(mu_);
    answers_.emplace_back(client, std::move(text));
  }
  char wake = 'a';
  (void)!::write(wakeWrite_, &wake, 1);
}

void HeadlessApp::inputLoop() {
  bool consoleOpen = options_.readConsole;
  std::string console;        // a line not yet complete
  bool dropping = false;      // inside a console line over the limit
  std::vector<Client> clients;
  int nextClient = 1;
  char chunk[1 << 16];

  auto takeLine = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::lock_guard lock(mu_);
    pending_.push_back({std::move(line), 0});
  };
  auto tooLong = [this] {
    host_->loop().post([this] { noteFailure("console: a line over 1 MiB was refused"); });
  };
  auto closeClient = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (;;) {
    bool backlog;
    {
      std::lock_guard lock(mu_);
      backlog = pending_.size() >= kMaxPending;
      // Outcomes for control-socket clients.
      for (auto& [id, text] : answers_) {
        auto it = std::find_if(clients.begin(), clients.end(), [&id = id](const Client& c) { return c.id == id; });
        if (it == clients.end()) continue;  // it went away
        sendAll(it->fd, text + "\n");
        if (--it->awaiting <= 0 && !it->reading) {
          ::close(it->fd);
          clients.erase(it);
        }
      }
      answers_.clear();
    }

    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    const size_t consoleAt = fds.size();
    if (consoleOpen && !backlog) fds.push_back({STDIN_FILENO, POLLIN, 0});
    const size_t listenAt = fds.size();
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
    const size_t signalAt = fds.size();
    if (signalFd_ >= 0) fds.push_back({signalFd_, POLLIN, 0});
    const size_t clientsAt = fds.size();
    for (const auto& c : clients) fds.push_back({c.fd, static_cast<short>(c.reading && !backlog ? POLLIN : 0), 0});

    long long timeout = -1;
    const auto now = SteadyClock::now();
    for (const auto& c : clients) {
      if (!c.reading || c.awaiting > 0) continue;
      auto left = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    // While the queue is full, look again soon instead of reading more.
    if (backlog && (consoleOpen || !clients.empty())) timeout = timeout < 0 ? 20 : std::min<long long>(timeout, 20);

    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout)) < 0 && errno != EINTR) {
      host_->env().log.f("console: poll failed ({})", std::strerror(errno));
      return;
    }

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
            if (console.size() > kMaxCommandBytes) {
              console.clear();
              dropping = true;
              tooLong();
            }
          }
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of the input ends the session, like typing quit.
        if (!console.empty() && !dropping) takeLine(std::move(console));
        takeLine("quit");
        consoleOpen = false;
      }
    }

    if (listenFd_ >= 0 && fds[listenAt].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients.push_back(Client{fd, nextClient++, {}, true, 0, SteadyClock::now() + kClientIdle});
    }

    if (signalFd_ >= 0 && fds[signalAt].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const char* name = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        if (signalsSeen_++ == 0) {
          requestQuit(std::string("signal ") + name);
        } else {
          // Asked twice: the person wants out now, whatever is still running.
          const char line[] = "second stop signal: leaving without the termination step\n";
          (void)!::write(STDERR_FILENO, line, sizeof line - 1);
          std::_Exit(128 + static_cast<int>(info.ssi_signo));
        }
      }
    }

    // Clients, from the back so closing one keeps the others' indices. Each
    // complete line runs in turn and its outcome goes back on the connection;
    // the connection closes once the sender is done and every outcome is sent.
    const auto after = SteadyClock::now();
    for (size_t k = clients.size(); k-- > 0;) {
      Client& c = clients[k];
      const short revents = clientsAt + k < fds.size() ? fds[clientsAt + k].revents : 0;
      if (c.reading && !backlog && (revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::read(c.fd, chunk, sizeof chunk);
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
          if (c.buffer.size() > kMaxCommandBytes) {
            sendAll(c.fd, "refused: a command over 1 MiB is not taken\n");
            host_->loop().post([this] { print("control socket: a command over 1 MiB was refused"); });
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
        {
          std::lock_guard lock(mu_);
          for (auto& l : lines) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l.empty()) continue;
            pending_.push_back({std::move(l), c.id});
            ++c.awaiting;
          }
        }
        if (!c.reading && c.awaiting == 0) closeClient(k);
      } else if (!c.reading && (revents & (POLLHUP | POLLERR))) {
        closeClient(k);  // gone before its outcome; the command still runs
      } else if (c.reading && c.awaiting == 0 && after >= c.deadline) {
        if (!c.buffer.empty())
          host_->loop().post([this] { print("control socket: an unfinished line idle for 5 s was dropped"); });
        closeClient(k);
      }
    }
  }
  for (auto& c : clients) ::close(c.fd);
}

HeadlessApp::SendOutcome HeadlessApp::sendToControlSocket(const std::string& socketPath, const std::string& lines,
                                                          std::chrono::milliseconds timeout) {
  SendOutcome out;
  if (lines.size() > kMaxCommandBytes) {
    out.status = SendOutcome::Status::TooLong;
    return out;
  }
  sockaddr_un addr{};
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
  if (data.empty() || data.back() != '\n') data += '\n';
  if (!sendAll(fd, data) || ::shutdown(fd, SHUT_WR) != 0) {
    ::close(fd);
    return out;
  }
  std::string received;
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
      out.status = received.empty() ? SendOutcome::Status::NoAnswer : SendOutcome::Status::Answered;
      break;
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(received);
  for (std::string l; std::getline(in, l);) out.answers.push_back(l);
  return out;
}

int HeadlessApp::run() {
  for (const auto& l : options_.script) enqueue(l);
  startInput();
  launchedAt_ = commandAt_ = SteadyClock::now();
  auto* main = [&] {
    app_->didFinishLaunchingWithOptions(options_.launchNotification);
    host_->env().notifications.post(kBecameActive);
    if (options_.timings) print("launch sequence done");
    return app_->mainPage();
  }();
  if (auto* pms = app_->pms(); pms && pms->controller()) {
    HeadlessMessageBox::Options box;
    // A run on its own data folder keeps saved pictures there too.
    if (options_.host.dataDir) box.picturesFolder = *options_.host.dataDir / "Pictures";
    box_ = std::make_unique<HeadlessMessageBox>(host_->env(), *pms, *webViews_,
                                                [this](const std::string& l) { print(l); }, box);
  }
  auto menuPrinter = std::make_unique<MenuPrinter>(*this);
  if (main) main->setMenuObserver(menuPrinter.get());
  host_->loop().post([this] { pump(); });
  host_->loop().run();
  if (main) main->setMenuObserver(nullptr);
  if (failedLines_ > 0) print(fmt::format("{} command line{} failed", failedLines_, failedLines_ == 1 ? "" : "s"));
  return failedLines_ > 0 ? 1 : 0;
}

}  // namespace norva
