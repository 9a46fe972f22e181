/*
 * Binds the headless console's text commands to app actions and decides when the console may run
 * the next command. AppLifecycle posts the platform notification names alongside each app delegate
 * callback. The AppCommands constructor registers one handler per command; each checks its words
 * and returns a usage or error text, or nullopt after doing its work. ready() holds commands while
 * the launch is unfinished, while the host is busy and, for a bounded time, while push requests
 * are pending. printState prints the page, shared flags and menu, then the host's own lines.
 */
#include "host/headless/AppCommands.h"

#include "base/Strings.h"
#include "pms/PMS.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "shell/BottomMenu.h"
#include "shell/ViewController.h"

#include <limits>

namespace norva {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Notification names posted on env_.notifications, so observers registered under these names
// receive the simulated lifecycle.
constexpr char kForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
constexpr char kBecameActive[] = "UIApplicationDidBecomeActiveNotification";
constexpr char kResignActive[] = "UIApplicationWillResignActiveNotification";
constexpr char kEnteredBackground[] = "UIApplicationDidEnterBackgroundNotification";
constexpr char kWillTerminate[] = "UIApplicationWillTerminateNotification";

// The longest `sleep`: a day.
constexpr long long kMaxSleepMs = 24LL * 3600 * 1000;

std::string rgb(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

// Joins the names for tags kTagHome through kTagTalk with ", " for the unknown-menu message; a tag
// without a name adds an empty entry.
std::string menuNames() {
  std::string out;
  for (int tag = shell::kTagHome; tag <= shell::kTagTalk; ++tag)
    out += (out.empty() ? "" : ", ") + shell::AppDelegate::getMenuNameFromTag(tag).value_or("");
  return out;
}

// Handlers return text to report a problem and nullopt when they did their work.
CommandConsole::Result usage(const char* form) { return std::string("usage: ") + form; }
CommandConsole::Result noPage(const CommandLine& line) { return line.command() + ": no page is open"; }

}  // namespace

WebViewProvider* AppCommandHost::frontWebView() {
  auto* main = app().mainPage();
  return main ? main->webView() : nullptr;
}

// A launch posts became-active after the delegate's launch callback, with no foreground
// notification.
void AppLifecycle::launch(const std::optional<Value>& notification) {
  app_.didFinishLaunchingWithOptions(notification);
  env_.notifications.post(kBecameActive);
}

// Each step posts its notification before calling the matching delegate method.
void AppLifecycle::resignActive() {
  env_.notifications.post(kResignActive);
  app_.applicationWillResignActive();
}

void AppLifecycle::enterBackground() {
  env_.notifications.post(kEnteredBackground);
  app_.applicationDidEnterBackground();
}

void AppLifecycle::enterForeground() {
  env_.notifications.post(kForegroundNotification);
  app_.applicationWillEnterForeground();
}

void AppLifecycle::becomeActive() {
  env_.notifications.post(kBecameActive);
  app_.applicationDidBecomeActive();
}

void AppLifecycle::terminate() {
  env_.notifications.post(kWillTerminate);
  app_.applicationWillTerminate();
}

std::vector<const char*> AppCommands::usages() {
  return {"open URL",   "back",       "menu NAME", "tap NAME", "push JSON", "answer TAG BUTTON", "qr TEXT",
          "background", "foreground", "state",     "sleep MS", "wait",      "say TEXT",          "quit"};
}

// Matches a name against the same tag range, ignoring ASCII case.
std::optional<int> AppCommands::menuTag(const std::string& name) {
  for (int tag = shell::kTagHome; tag <= shell::kTagTalk; ++tag)
    if (auto known = shell::AppDelegate::getMenuNameFromTag(tag); known && asciiLower(*known) == asciiLower(name))
      return tag;
  return std::nullopt;
}

AppCommands::AppCommands(CommandConsole& console, AppCommandHost& host, Waits waits)
    : console_(console), host_(host), waits_(waits) {
  using Result = CommandConsole::Result;
  auto& c = console_;
  // Prints a blank line and a "==" marker, so script steps stand out in the output.
  c.add("say", [this](const CommandLine& l) -> Result {
    console_.print("");
    console_.print("== " + l.rest());
    return std::nullopt;
  });
  c.add("open", [this](const CommandLine& l) -> Result {
    if (l.rest().empty()) return usage("open URL");
    auto* main = host_.app().mainPage();
    if (!main) return noPage(l);
    main->gotoWebLink(l.rest());
    return std::nullopt;
  });
  c.add("back", [this](const CommandLine& l) -> Result {
    // Extra words are rejected, like the other commands that take no argument.
    if (l.words.size() != 1) return usage("back");
    auto* web = host_.frontWebView();
    if (!web) return noPage(l);
    web->goBack();
    return std::nullopt;
  });
  // menu and tap share one handler that tells them apart by the command word: menu goes through
  // the host's menu press, and tap goes to the main page's image tap.
  for (const char* name : {"menu", "tap"}) {
    c.add(name, [this](const CommandLine& l) -> Result {
      const bool menu = l.command() == "menu";
      if (l.words.size() != 2) return usage(menu ? "menu NAME" : "tap NAME");
      auto tag = menuTag(l.words[1]);
      if (!tag) return "unknown menu " + l.words[1] + " (" + menuNames() + ")";
      auto* main = host_.app().mainPage();
      if (!main) return noPage(l);
      if (menu)
        host_.pressMenu(*tag);
      else
        main->imageViewTapped(*tag);
      return std::nullopt;
    });
  }
  c.add("push", [this](const CommandLine& l) -> Result {
    // Arrays, scalars and unparsable text are all rejected; only a JSON object reaches the host.
    auto payload = parseJson(l.rest());
    if (!payload || !payload->is_object()) return "push: not a JSON object";
    host_.deliverPush(*payload);
    return std::nullopt;
  });
  c.add("answer", [this](const CommandLine& l) -> Result {
    // The tag is the second word, and the button is everything from the third word on, so it may
    // contain spaces; a tag above INT_MAX is rejected before the cast.
    auto tag = l.words.size() >= 3 ? commandCount(l.words[1]) : std::nullopt;
    if (!tag || *tag > std::numeric_limits<int>::max()) return usage("answer TAG BUTTON");
    if (!host_.answerAlert(static_cast<int>(*tag), l.rest(2))) return "no such alert or button";
    return std::nullopt;
  });
  c.add("qr", [this](const CommandLine& l) -> Result {
    if (l.rest().empty()) return usage("qr TEXT");
    auto* main = host_.app().mainPage();
    if (!main) return noPage(l);
    main->receiveZBarReaderData(l.rest());
    return std::nullopt;
  });
  for (const char* name : {"background", "foreground", "state", "wait", "quit"}) {
    c.add(name, [this](const CommandLine& l) -> Result {
      const std::string& cmd = l.command();
      if (l.words.size() != 1) return usage(cmd.c_str());
      if (cmd == "background") {
        host_.enterBackground();
      } else if (cmd == "foreground") {
        host_.enterForeground();
      } else if (cmd == "state") {
        printState();
      } else if (cmd == "quit" && !console_.closed()) {
        console_.close();
        host_.quit();
      }
      return std::nullopt;
    });
  }
  c.add("sleep", [this](const CommandLine& l) -> Result {
    // Accepts 0 to 86400000 ms; the console holds further commands for that long.
    auto ms = l.words.size() == 2 ? commandCount(l.words[1]) : std::nullopt;
    if (!ms || *ms > kMaxSleepMs) return usage("sleep MS (0 to 86400000)");
    console_.hold(std::chrono::milliseconds(*ms));
    return std::nullopt;
  });
}

bool AppCommands::ready() {
  const auto now = SteadyClock::now();
  auto& app = host_.app();
  // The launch is not over until the first menu-link document was handled (or
  // has clearly failed to come): commands wait for the start page.
  if (app.state().isFirst) {
    // The launch wait is measured from launchedAt_. Once it has passed, the notice prints once and
    // commands proceed even though isFirst is still set.
    if (now - launchedAt_ < waits_.launch) return false;
    if (!toldLaunchWait_) {
      toldLaunchWait_ = true;
      console_.print(fmt::format("the launch has not finished after {} s (no menu-link document); commands run anyway",
                                 std::chrono::duration_cast<std::chrono::seconds>(waits_.launch).count()));
    }
  }
  // A busy host holds commands with no time limit.
  if (host_.busy()) return false;
  // Push requests on their way count as busy too, so a script's next step sees
  // their outcome; a push server that does not answer holds the console no longer.
  if (auto* pms = app.pms(); pms && pms->busy()) {
    // The push wait counts from the last command, not from when the request started: with a 10 s
    // wait, commands stay held until 10 s after the previous one.
    if (now - console_.lastCommandAt() < waits_.push) return false;
    if (!toldPushWait_) {
      toldPushWait_ = true;
      console_.print(fmt::format("the push server has not answered for {} s; commands run meanwhile",
                                 std::chrono::duration_cast<std::chrono::seconds>(waits_.push).count()));
    }
  }
  return true;
}

void AppCommands::printState() {
  auto& app = host_.app();
  auto* main = app.mainPage();
  auto* web = main ? main->webView() : nullptr;
  auto print = [this](const std::string& line) { console_.print(line); };
  // Prints "(none)" when there is no page or the page has no URL.
  print("state: url=" + (web && web->URL() ? *web->URL() : std::string("(none)")) +
        " title=" + (web ? web->getPageTitle() : ""));
  const auto& shared = app.state();
  print(fmt::format("state: logined={} pushAuthorized={} pushLogined={} talkPage={} subWebView={} first={}",
                    shared.bLogined_, shared.isPMSAuthorize, shared.isPMSLogined, shared.isTalkPage,
                    shared.isSubWebView, shared.isFirst));
  // Menu and version lines need the main page; without it only the shared flags and the host's
  // lines print.
  if (main) {
    const auto& m = main->menu();
    print(fmt::format("state: menu={} type={} back={} logo={} image={} cacheCounter={} pushString={}",
                      m.hidden ? "hidden" : "shown", m.menuBtnType[0], m.backButtonVisible ? "yes" : "no",
                      rgb(m.logoColor), m.homeImage, main->cleanCacheCheck(), shared.pushString.value_or("(none)")));
    print("state: appVersion=" + main->curAppVersion() + " storeVersion=" + main->storeAppVersion().value_or("(none)"));
  }
  // The host appends its own state lines through the same printer.
  host_.printState(print);
}

}  // namespace norva
