#include "host/headless/HeadlessApp.h"

#include "host/headless/HeadlessScreens.h"
#include "pms/PMS.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "shell/ViewController.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

namespace norva {
namespace {

constexpr auto kPumpEvery = std::chrono::milliseconds(25);
// Quiet time after a command before the next one runs: lets replies that are
// already on their way (version lookup, push answers) arrive first.
constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr auto kLaunchWait = std::chrono::seconds(10);
constexpr char kForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";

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
  return at == std::string::npos ? "" : line.substr(at);
}

int tagForName(const std::string& name) {
  return shell::AppDelegate::getMenuTagFromName(name);
}

std::string rgb(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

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
  stopControlSocket();
  if (consoleThread_.joinable()) consoleThread_.detach();  // blocked in a read of stdin
  app_.reset();
}

void HeadlessApp::print(const std::string& text) {
  std::string line = text;
  if (options_.timings) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - options_.timingOrigin).count();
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

std::string HeadlessApp::controlSocketPath(const Paths& paths) { return (paths.data / "control.sock").string(); }

void HeadlessApp::enqueue(std::string line) {
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(line));
}

void HeadlessApp::addCommand(const std::string& name, std::function<void(const std::string&)> handler) {
  extra_[name] = std::move(handler);
}

bool HeadlessApp::idle() {
  if (std::chrono::steady_clock::now() < waitUntil_) return false;
  // The launch is not over until the first menu-link document was handled (or
  // has clearly failed to come): commands wait for the start page.
  if (app_->isFirst && std::chrono::steady_clock::now() - launchedAt_ < kLaunchWait) return false;
  if (auto* main = page(); main && main->isLoading()) return false;
  if (auto* front = frontPage(); front && front->isLoading()) return false;
  // Push requests on their way count as busy too, so a script's next step sees
  // their outcome.
  if (auto* pms = app_->pms(); pms && pms->network().connectionCount() > 0) return false;
  return true;
}

void HeadlessApp::pump() {
  if (quitting_) return;
  if (idle()) {
    std::optional<std::string> next;
    {
      std::lock_guard lock(mu_);
      if (!pending_.empty()) {
        next = std::move(pending_.front());
        pending_.pop_front();
      }
    }
    if (next) {
      waitUntil_ = std::chrono::steady_clock::now() + kSettle;
      auto trimmedLine = restAfter(*next, 0);
      if (!trimmedLine.empty() && trimmedLine[0] != '#') {
        print("> " + trimmedLine);
        if (!execute(trimmedLine)) print("unknown command: " + trimmedLine);
      }
    } else if (options_.quitAfterScript && !options_.readConsole) {
      execute("quit");
    }
  }
  if (!quitting_) host_->loop().postDelayed(kPumpEvery, [this] { pump(); });
}

bool HeadlessApp::execute(const std::string& line) {
  auto w = words(line);
  if (w.empty()) return true;
  const std::string& cmd = w[0];
  auto* main = app_->mainPage();
  auto* web = frontPage();
  auto number = [&](size_t i) -> std::optional<double> {
    if (w.size() <= i) return std::nullopt;
    try {
      return std::stod(w[i]);
    } catch (...) {
      return std::nullopt;
    }
  };
  if (auto it = extra_.find(cmd); it != extra_.end()) {
    it->second(restAfter(line, 1));
  } else if (cmd == "say") {
    print("");
    print("== " + restAfter(line, 1));
  } else if (cmd == "follow" && w.size() >= 2 && web) {
    std::string text = restAfter(line, 1);
    const auto& links = web->links();
    auto it = std::find_if(links.begin(), links.end(), [&](const PageLink& l) { return containsText(l.text, text); });
    if (it == links.end())
      print("no link with the text " + text);
    else
      web->click(static_cast<size_t>(it - links.begin()));
  } else if (cmd == "open" && w.size() >= 2 && main) {
    main->gotoWebLink(restAfter(line, 1));
  } else if (cmd == "links" && web) {
    const auto& links = web->links();
    for (size_t i = 0; i < links.size(); ++i)
      print(fmt::format("  [{}] {} → {}{}", i, links[i].text, links[i].url,
                        links[i].target.empty() ? "" : " (target " + links[i].target + ")"));
  } else if (cmd == "click" && web && number(1)) {
    if (!web->click(static_cast<size_t>(*number(1)))) print("no such link");
  } else if (cmd == "forms" && web) {
    const auto& forms = web->forms();
    for (size_t i = 0; i < forms.size(); ++i) {
      std::string fields;
      for (const auto& [k, v] : forms[i].fields) fields += " " + k + "=" + v;
      print(fmt::format("  [{}] {} {}{}", i, forms[i].method, forms[i].action, fields));
    }
  } else if (cmd == "submit" && web && number(1)) {
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 2; i < w.size(); ++i) {
      auto eq = w[i].find('=');
      if (eq != std::string::npos) values.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    if (!web->submit(static_cast<size_t>(*number(1)), values)) print("no such form");
  } else if (cmd == "back" && web) {
    web->goBack();
  } else if (cmd == "scroll" && web && number(1)) {
    web->scrollTo(*number(1));
  } else if (cmd == "menu" && w.size() >= 2 && main) {
    main->menuBtnClicked(tagForName(w[1]));
  } else if (cmd == "tap" && w.size() >= 2 && main) {
    main->imageViewTapped(tagForName(w[1]));
  } else if (cmd == "push" && w.size() >= 2) {
    auto payload = parseJson(restAfter(line, 1));
    if (!payload || !payload->is_object()) {
      print("push: not a JSON object");
      return true;
    }
    host_->remoteNotifications().deliver(*payload, false);
  } else if (cmd == "answer" && w.size() >= 3 && number(1)) {
    if (!host_->ui().answer(static_cast<int>(*number(1)), restAfter(line, 2))) print("no such alert or button");
  } else if (cmd == "qr" && w.size() >= 2 && main) {
    main->receiveZBarReaderData(restAfter(line, 1));
  } else if (cmd == "background") {
    app_->applicationWillResignActive();
    app_->applicationDidEnterBackground();
  } else if (cmd == "foreground") {
    host_->env().notifications.post(kForegroundNotification);
    app_->applicationWillEnterForeground();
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
                        rgb(m.logoColor), m.homeImage, main->cleanCacheCheck(), app_->pushString.value_or("(none)")));
      print("state: appVersion=" + main->curAppVersion() + " storeVersion=" + main->storeAppVersion().value_or("(none)"));
    }
    screens_->printState();
  } else if (cmd == "sleep" && number(1)) {
    waitUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(*number(1)));
  } else if (cmd == "wait") {
  } else if (cmd == "quit") {
    quitting_ = true;
    app_->applicationWillTerminate();
    host_->loop().quit();
  } else {
    return false;
  }
  return true;
}

void HeadlessApp::startControlSocket() {
  std::string path = controlSocketPath(host_->paths());
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    host_->env().log.f("control socket path too long: {}", path);
    return;
  }
  socketFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd_ < 0) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(socketFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(socketFd_, 8) != 0) {
    host_->env().log.f("control socket unavailable: {}", std::strerror(errno));
    ::close(socketFd_);
    socketFd_ = -1;
    return;
  }
  socketThread_ = std::thread([this] {
    while (!stopSocket_) {
      int client = ::accept4(socketFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopSocket_) return;
        continue;
      }
      std::string buffer;
      char chunk[4096];
      for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0 && buffer.size() < (1 << 20);)
        buffer.append(chunk, static_cast<size_t>(n));
      ::close(client);
      std::istringstream lines(buffer);
      for (std::string l; std::getline(lines, l);)
        if (!l.empty()) enqueue(l);
    }
  });
}

void HeadlessApp::stopControlSocket() {
  if (socketFd_ < 0) return;
  stopSocket_ = true;
  ::shutdown(socketFd_, SHUT_RDWR);
  ::close(socketFd_);
  if (socketThread_.joinable()) socketThread_.join();
  ::unlink(controlSocketPath(host_->paths()).c_str());
  socketFd_ = -1;
}

bool HeadlessApp::sendToControlSocket(const std::string& socketPath, const std::string& line) {
  sockaddr_un addr{};
  if (socketPath.size() >= sizeof(addr.sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  std::string data = line + "\n";
  if (ok) ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

int HeadlessApp::run() {
  for (const auto& l : options_.script) enqueue(l);
  if (options_.controlSocket) startControlSocket();
  if (options_.readConsole) {
    consoleThread_ = std::thread([this] {
      for (std::string l; std::getline(std::cin, l);) enqueue(l);
      enqueue("quit");
    });
  }
  launchedAt_ = std::chrono::steady_clock::now();
  auto* main = [&] {
    app_->didFinishLaunchingWithOptions(options_.launchNotification);
    if (options_.timings) print("launch sequence done");
    return app_->mainPage();
  }();
  auto menuPrinter = std::make_unique<MenuPrinter>(*this);
  if (main) main->setMenuObserver(menuPrinter.get());
  host_->loop().post([this] { pump(); });
  host_->loop().run();
  if (main) main->setMenuObserver(nullptr);
  stopControlSocket();
  return exitCode_;
}

}  // namespace norva
