/*
 * Builds the whole headless app and drives it from console lines. The constructor wires its parts
 * in order: host, web view factory, app delegate, lifecycle, then the console and its commands.
 * Page commands are registered before the screens', so a later registration of the same name
 * replaces an earlier one. run() queues the script, starts the console, launches the app, adds the
 * message box when push is available, watches the bottom menu and turns the loop until quit. It
 * returns 1 when any command line failed. Every narrated line passes through print(), which adds
 * the timing prefix and picks the output.
 */
#include "host/headless/HeadlessApp.h"

#include "base/Strings.h"
#include "host/headless/HeadlessScreens.h"
#include "pms/PMS.h"
#include "shell/BottomMenu.h"
#include "shell/ViewController.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <iostream>

namespace norva {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Result = CommandConsole::Result;

// The page commands of the headless engine, before the shared ones in --help.
constexpr const char* kPageCommands[] = {"links", "click N", "follow TEXT", "forms", "submit N [name=value ...]",
                                         "scroll Y"};
// The screens' and the message box's commands, after the shared ones.
constexpr const char* kScreenCommands[] = {
    "talk close|back|menu NAME (the talk page)",
    "settings switch on|off|screen-switch on|off|flip N|close",
    "qr --image FILE|torch|close (the QR reader)"};

// Formats a colour as "r,g,b"; for example {255, 0, 10} gives "255,0,10".
std::string rgb(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

Result usage(const char* form) { return std::string("usage: ") + form; }

// Narrates the bottom menu, printing a line only when its text differs from the last one printed,
// so repeated notifications of the same state print once.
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
  // Without a caller's printer, host event lines go through print() too, so they get the timing
  // prefix and reach the same output as the narration.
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
    // Picks the first button whose title equals the option, else the first button, else no answer
    // when the alert has no buttons. With buttons "Cancel" and "OK" and the option "Later", button
    // 0 (Cancel) is pressed.
    host_->ui().setAutoAnswer([button](const Alert& alert) -> std::optional<int> {
      for (size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i].title == button) return static_cast<int>(i);
      return alert.buttons.empty() ? std::nullopt : std::optional<int>(0);
    });
  }
  if (options_.timings) print("host ready");
  app_ = std::make_unique<shell::AppDelegate>(host_->env(), *webViews_);
  app_->trace = [this](const std::string& line) { print(line); };
  lifecycle_ = std::make_unique<AppLifecycle>(host_->env(), *app_);

  CommandConsole::Options console;
  console.readStandardInput = options_.readConsole;
  if (options_.controlSocket) console.socketPath = controlSocketPath(host_->paths());
  console.readStopSignals = options_.stopOnSignals;
  console.quitWhenDone = options_.quitAfterScript;
  CommandConsole::Hooks hooks;
  hooks.print = [this](const std::string& line) { print(line); };
  // commands_ is read when the hook runs, not now; it is set a few lines below, before the console
  // is started in run().
  hooks.ready = [this] { return commands_->ready(); };
  console_ = std::make_unique<CommandConsole>(host_->loop(), host_->env().log, std::move(console), std::move(hooks));
  // AppCommandHost is a private base, so the conversion is made here inside the class, where that
  // base is reachable.
  AppCommandHost& self = *this;
  commands_ = std::make_unique<AppCommands>(*console_, self, AppCommands::Waits{});
  addPageCommands();
  // After the shared commands: the QR reader's `qr` takes over the shared one.
  screens_ = std::make_unique<HeadlessScreens>(*this);
  app_->setScreenHost(screens_.get());
  // box_ is made only in run(), and only when the push client has a controller, so before that, or
  // without push, the command reports that.
  console_->add("box", [this](const CommandLine& l) -> Result {
    if (!box_) return std::string("box: the push client did not start");
    if (!box_->command(l.rest())) return std::string("box: unknown command (see --help)");
    return std::nullopt;
  });
}

HeadlessApp::~HeadlessApp() {
  // The input thread outlives the app's own teardown, so a second stop signal
  // can still end a teardown that hangs; it touches only the queue and the loop.
  box_.reset();
  app_.reset();
  console_->stop();
}

// Lists the commands in --help order: page commands, the shared ones, the screens', then the
// message box's.
std::string HeadlessApp::commandSummary() {
  std::vector<const char*> all(std::begin(kPageCommands), std::end(kPageCommands));
  for (const char* usage : AppCommands::usages()) all.push_back(usage);
  all.insert(all.end(), std::begin(kScreenCommands), std::end(kScreenCommands));
  all.push_back(HeadlessMessageBox::usage());
  return CommandConsole::summary(all);
}

void HeadlessApp::blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HeadlessApp::print(const std::string& text) {
  std::string line = text;
  if (options_.timings) {
    // Milliseconds since timingOrigin, at width 8 with one decimal; 12.34 ms gives "[    12.3 ms]
    // text".
    double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - options_.timingOrigin).count();
    line = fmt::format("[{:8.1f} ms] {}", ms, text);
  }
  if (options_.output)
    options_.output(line);
  else
    std::cout << line << std::endl;
}

// Null when there is no main page, or when its web view is not a HeadlessWebView.
HeadlessWebView* HeadlessApp::page() {
  auto* main = app_->mainPage();
  return main ? dynamic_cast<HeadlessWebView*>(main->webView()) : nullptr;
}

HeadlessWebView* HeadlessApp::frontPage() {
  auto* front = screens_ ? screens_->frontPage() : nullptr;
  return front ? front : page();
}

void HeadlessApp::enqueue(std::string line) { console_->enqueue(std::move(line)); }

void HeadlessApp::requestQuit(const std::string& why) { console_->requestQuit(why); }

std::optional<std::string> HeadlessApp::execute(const std::string& line) { return console_->execute(line); }

void HeadlessApp::addCommand(const std::string& name, std::function<void(const std::string&)> handler) {
  console_->add(name, [handler = std::move(handler)](const CommandLine& line) -> Result {
    handler(line.rest());
    return std::nullopt;
  });
}

// --- what the shared commands do here -----------------------------------------

void HeadlessApp::pressMenu(int tag) {
  // Does nothing while there is no main page.
  if (auto* main = app_->mainPage()) main->menuBtnClicked(tag);
}

void HeadlessApp::deliverPush(const Value& payload) { host_->remoteNotifications().deliver(payload, false); }

bool HeadlessApp::answerAlert(int tag, const std::string& button) { return host_->ui().answer(tag, button); }

void HeadlessApp::enterBackground() {
  // Leaves the active state before going to the background, and re-enters the foreground before
  // becoming active again, in the phone's lifecycle order.
  lifecycle_->resignActive();
  lifecycle_->enterBackground();
}

void HeadlessApp::enterForeground() {
  lifecycle_->enterForeground();
  lifecycle_->becomeActive();
}

void HeadlessApp::quit() {
  // The termination step runs first, while the loop still turns, so work it posts can still run
  // before the loop stops.
  lifecycle_->terminate();
  host_->loop().quit();
}

bool HeadlessApp::busy() {
  // Busy while either the main page or the front page is loading, or while the message box reports
  // work in progress.
  if (auto* main = page(); main && main->isLoading()) return true;
  if (auto* front = frontPage(); front && front->isLoading()) return true;
  return box_ && box_->busy();
}

void HeadlessApp::printState(const std::function<void(const std::string&)>&) {
  // The given print callback is not used; the message box's state is printed only while the box is
  // shown.
  if (box_ && box_->box().shown()) box_->printState();
  screens_->printState();
}

// --- the page commands of the headless engine ---------------------------------

void HeadlessApp::addPageCommands() {
  // Builds the error from the command's own name, for example "click: no page is open".
  auto noPage = [](const CommandLine& line) -> Result { return line.command() + ": no page is open"; };
  auto& c = *console_;
  c.add("follow", [this, noPage](const CommandLine& l) -> Result {
    const std::string text = l.rest();
    if (text.empty()) return usage("follow TEXT");
    auto* web = frontPage();
    if (!web) return noPage(l);
    const auto& links = web->links();
    // Clicks only the first link whose text contains TEXT, as decided by containsText.
    auto it = std::find_if(links.begin(), links.end(), [&](const PageLink& link) { return containsText(link.text, text); });
    if (it == links.end()) return "no link with the text " + text;
    web->click(static_cast<size_t>(it - links.begin()));
    return std::nullopt;
  });
  c.add("links", [this, noPage](const CommandLine& l) -> Result {
    auto* web = frontPage();
    if (!web) return noPage(l);
    const auto& links = web->links();
    for (size_t i = 0; i < links.size(); ++i)
      print(fmt::format("  [{}] {} → {}{}", i, links[i].text, links[i].url,
                        links[i].target.empty() ? "" : " (target " + links[i].target + ")"));
    return std::nullopt;
  });
  c.add("click", [this, noPage](const CommandLine& l) -> Result {
    // Takes exactly one argument; a missing one, an extra one or one that commandCount rejects
    // gives the usage line.
    auto n = l.words.size() == 2 ? commandCount(l.words[1]) : std::nullopt;
    if (!n) return usage("click N (a link number from `links`)");
    auto* web = frontPage();
    if (!web) return noPage(l);
    // click() returns false for a number past the end; with 3 links, "click 7" reports "no such
    // link: 7 (3 links)".
    if (!web->click(static_cast<size_t>(*n))) return fmt::format("no such link: {} ({} links)", *n, web->links().size());
    return std::nullopt;
  });
  c.add("forms", [this, noPage](const CommandLine& l) -> Result {
    auto* web = frontPage();
    if (!web) return noPage(l);
    const auto& forms = web->forms();
    for (size_t i = 0; i < forms.size(); ++i) {
      std::string fields;
      for (const auto& [k, v] : forms[i].fields) fields += " " + k + "=" + v;
      print(fmt::format("  [{}] {} {}{}", i, forms[i].method, forms[i].action, fields));
    }
    return std::nullopt;
  });
  c.add("submit", [this, noPage](const CommandLine& l) -> Result {
    auto n = l.words.size() >= 2 ? commandCount(l.words[1]) : std::nullopt;
    if (!n) return usage("submit N [name=value ...]");
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 2; i < l.words.size(); ++i) {
      // Splits at the first '=': "a=b=c" gives the name "a" and the value "b=c", and "q=" gives an
      // empty value. "=x" is refused because its name would be empty.
      auto eq = l.words[i].find('=');
      if (eq == std::string::npos || eq == 0) return "submit: not a name=value pair: " + l.words[i];
      values.emplace_back(l.words[i].substr(0, eq), l.words[i].substr(eq + 1));
    }
    // The pairs are checked before the page is looked up, so a malformed pair is reported even
    // when no page is open.
    auto* web = frontPage();
    if (!web) return noPage(l);
    if (!web->submit(static_cast<size_t>(*n), values)) return fmt::format("no such form: {}", *n);
    return std::nullopt;
  });
  c.add("scroll", [this, noPage](const CommandLine& l) -> Result {
    auto y = l.words.size() == 2 ? commandNumber(l.words[1]) : std::nullopt;
    if (!y) return usage("scroll Y");
    auto* web = frontPage();
    if (!web) return noPage(l);
    web->scrollTo(*y);
    return std::nullopt;
  });
}

int HeadlessApp::run() {
  // The script lines are queued before the console starts, so they run ahead of any line typed or
  // sent later.
  for (const auto& l : options_.script) enqueue(l);
  console_->start();
  commands_->launched(SteadyClock::now());
  lifecycle_->launch(options_.launchNotification);
  if (options_.timings) print("launch sequence done");
  auto* main = app_->mainPage();
  // The message box is made only when the app has a push client with a controller.
  if (auto* pms = app_->pms(); pms && pms->controller()) {
    HeadlessMessageBox::Options box;
    // A run on its own data folder keeps saved pictures there too.
    if (options_.host.dataDir) box.picturesFolder = *options_.host.dataDir / "Pictures";
    box_ = std::make_unique<HeadlessMessageBox>(host_->env(), *pms, *webViews_,
                                                [this](const std::string& l) { print(l); }, box);
  }
  // The observer lives on this stack frame, so it is detached after the loop returns, before it
  // goes away.
  auto menuPrinter = std::make_unique<MenuPrinter>(*this);
  if (main) main->setMenuObserver(menuPrinter.get());
  host_->loop().run();
  if (main) main->setMenuObserver(nullptr);
  // The count covers console and script lines alike; any failure makes the exit status 1.
  const int failed = console_->failedLines();
  if (failed > 0) print(fmt::format("{} command line{} failed", failed, failed == 1 ? "" : "s"));
  return failed > 0 ? 1 : 0;
}

}  // namespace norva
