#include "host/gtk/GtkApp.h"

#include "host/gtk/GtkHost.h"
#include "host/gtk/GtkMainWindow.h"
#include "host/gtk/GtkScreens.h"
#include "host/gtk/GtkWebView.h"
#include "host/gtk/WindowSnapshot.h"
#include "pms/PMS.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "shell/AppDelegate.h"
#include "shell/ShellTexts.h"
#include "shell/ViewController.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

constexpr auto kPumpEvery = 25ms;
// Quiet time after a command before the next one runs, so replies already on
// their way arrive first (as in the headless app).
constexpr auto kSettle = 150ms;
constexpr auto kLaunchWait = 10s;
// Commands wait for a loading page, but never longer than this: a page that
// never finishes must not hold the console.
constexpr auto kLoadingWait = 10s;
// A main page load whose server has not answered by then is stopped and the
// error page shown, so the app never sits on a blank page. A page that answers
// and then streams slowly (or forever) stays: it shows what it has, and every
// tap still works.
constexpr auto kLoadTimeout = 30s;
// A second crash of the web process this soon after the first shows the error
// page instead of reloading again.
constexpr auto kCrashWindow = 10s;
constexpr auto kQuitPullLimit = 2s;
constexpr char kForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
constexpr char kExtensionFile[] = "libnorva-webext.so";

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

std::string rgb(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

std::filesystem::path findExtensionsDir() {
  std::vector<std::filesystem::path> candidates;
  if (const char* dir = std::getenv("NORVA_WEB_EXTENSIONS_DIR"); dir && *dir) candidates.emplace_back(dir);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto bin = exe.parent_path();
    candidates.push_back(bin / "web-extensions");                     // the build tree
    candidates.push_back(bin.parent_path() / "lib" / "norva" / "web-extensions");  // installed
  }
  for (const auto& c : candidates)
    if (std::filesystem::exists(c / kExtensionFile, ec)) return c;
  return candidates.empty() ? std::filesystem::path() : candidates.front();
}

// Peak and current resident size of a process, in KB, from /proc.
std::pair<long, long> residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long peak = 0, now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) now = std::atol(line.c_str() + 6);
  }
  return {peak, now};
}

// The processes this one started, with their command names.
std::vector<std::pair<pid_t, std::string>> children() {
  std::vector<std::pair<pid_t, std::string>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) out.emplace_back(static_cast<pid_t>(std::stol(name)), stat.substr(open + 1, close - open - 1));
  }
  return out;
}

class GtkAppInstance {
 public:
  explicit GtkAppInstance(GtkAppOptions options);
  ~GtkAppInstance();
  int run();

  // GApplication signals.
  void startup();
  int commandLine(GApplicationCommandLine* commandLine);
  void openPushAction(const std::string& payloadJson);

 private:
  void print(const std::string& text);
  void launch(std::optional<Value> launchNotification);
  GtkWebView* mainPage() const;
  void attachMainPage();

  void enqueue(std::string line);
  void pump();
  bool idle();
  bool execute(const std::string& line);
  void checkWindowState();

  void startControlSocket();
  void stopControlSocket();

  void deliverPush(const Value& payload);
  void setForeground(bool foreground);
  void quitApp();
  void pageFailed(const std::string& detail);
  void webProcessEnded(const std::string& why);
  void printMemory();
  // Runs `then` after the window's next frame (or shortly, when none comes).
  void whenWindowPainted(std::function<void()> then);
  void screenshot(const std::string& file);

  GtkAppOptions options_;
  std::string socketPath_;
  GtkApplication* gapp_ = nullptr;
  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<GtkWebViewFactory> webViews_;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<shell::AppDelegate> app_;
  std::unique_ptr<GtkScreens> screens_;
  GtkWebView* attached_ = nullptr;

  std::mutex mu_;
  std::deque<std::string> pending_;
  bool launched_ = false;
  bool quitting_ = false;
  bool foreground_ = true;
  std::optional<bool> lastHidden_;
  bool errorFromCore_ = false;
  bool painted_ = false;
  bool snapshotPending_ = false;
  int snapshotId_ = 0;
  std::optional<std::string> lastNotification_;
  std::chrono::steady_clock::time_point waitUntil_{};
  std::chrono::steady_clock::time_point launchedAt_{};
  std::optional<std::chrono::steady_clock::time_point> loadStartedAt_;
  std::optional<std::chrono::steady_clock::time_point> lastCrash_;
  std::chrono::steady_clock::time_point lastWindowCheck_{};
  int exitCode_ = 0;

  std::thread socketThread_;
  int socketFd_ = -1;
  std::atomic<bool> stopSocket_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

GtkAppInstance::GtkAppInstance(GtkAppOptions options) : options_(std::move(options)) {
  if (const char* v = std::getenv("NORVA_OPEN_EXTERNALLY"); v && std::string(v) == "0") options_.launchExternally = false;
  socketPath_ = HeadlessApp::controlSocketPath(Paths::resolve(options_.app.host.dataDir));
}

GtkAppInstance::~GtkAppInstance() {
  *alive_ = false;
  stopControlSocket();
}

void GtkAppInstance::print(const std::string& text) {
  std::string line = text;
  if (options_.app.timings) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - options_.app.timingOrigin)
                    .count();
    line = fmt::format("[{:8.1f} ms] {}", ms, text);
  }
  if (options_.app.output)
    options_.app.output(line);
  else
    std::cout << line << std::endl;
}

void GtkAppInstance::startup() {
  adw_init();
  auto printer = [this](const std::string& line) { print(line); };
  if (!options_.app.host.printer) options_.app.host.printer = printer;
  host_ = std::make_unique<GtkHost>(options_.app.host, printer);
  Env& env = host_->env();
  const Paths& paths = host_->paths();

  GtkWebContextOptions web;
  web.dataDir = paths.data / "webkit";
  web.cacheDir = paths.caches / "webkit";
  web.extensionsDir = findExtensionsDir();
  web.proxyUrl = host_->devProxyUrl();
  web.devHosts = host_->devHosts();
  web.devCaFile = host_->devCaFile();
  if (!std::filesystem::exists(web.extensionsDir / kExtensionFile))
    env.log.f("web process extension not found under {}: requests keep the engine's user agent",
              web.extensionsDir.string());
  webViews_ = std::make_unique<GtkWebViewFactory>(host_->loop(), host_->cookies(), env.log, web);
  webViews_->trace = printer;

  GtkMainWindow::Actions actions;
  actions.menuButton = [this](int tag) {
    if (auto* main = app_ ? app_->mainPage() : nullptr) main->menuBtnClicked(tag);
  };
  actions.backButton = [this] {
    if (auto* main = app_ ? app_->mainPage() : nullptr) main->nonNorvaPageBackBtnClicked();
  };
  actions.errorBack = [this] {
    window_->hideErrorPage();
    errorFromCore_ = false;
    if (auto* main = app_ ? app_->mainPage() : nullptr) main->reachabilityBackButton();
  };
  actions.errorRefresh = [this] {
    window_->hideErrorPage();
    errorFromCore_ = false;
    auto* main = app_ ? app_->mainPage() : nullptr;
    if (!main) return;
    // The core reloads the request it refused; a failure of the host's own
    // (load error, crash) keeps the page's request there for the same button.
    if (!app_->notReachableRequest && main->webView() && main->webView()->request())
      app_->notReachableRequest = *main->webView()->request();
    main->reachabilityRefreshButton();
  };
  actions.closeRequested = [this] {
    quitApp();
    return true;
  };
  window_ = std::make_unique<GtkMainWindow>(gapp_, host_->info().displayName(), paths, std::move(actions), printer);
  host_->ui().attach(window_.get());
  host_->ui().setLaunchExternally(options_.launchExternally);
  if (options_.app.autoAnswer) {
    auto button = *options_.app.autoAnswer;
    host_->ui().setAutoAnswer([button](const Alert& alert) -> std::optional<int> {
      for (size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i].title == button) return static_cast<int>(i);
      return alert.buttons.empty() ? std::nullopt : std::optional<int>(0);
    });
  }
  env.notifications.setTap([this](const Notification& n) {
    print("notification: " + n.name + (n.object ? " " + n.object->dump() : ""));
  });
  if (options_.app.timings) print("host ready");
  app_ = std::make_unique<shell::AppDelegate>(env, *webViews_);
  app_->trace = printer;
  screens_ = std::make_unique<GtkScreens>(*window_, *webViews_, *app_, printer);
  host_->ui().setScreenHandler([this](const std::string& name, const Value& params, bool open) {
    if (screens_) screens_->handle(name, params, open);
  });

  GSimpleAction* openPush = g_simple_action_new("open-push", G_VARIANT_TYPE_STRING);
  g_signal_connect(openPush, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                     static_cast<GtkAppInstance*>(self)->openPushAction(g_variant_get_string(parameter, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(openPush));
  g_object_unref(openPush);

  g_unix_signal_add(SIGTERM, +[](gpointer self) -> gboolean {
    static_cast<GtkAppInstance*>(self)->quitApp();
    return G_SOURCE_CONTINUE;
  }, this);
  g_unix_signal_add(SIGINT, +[](gpointer self) -> gboolean {
    static_cast<GtkAppInstance*>(self)->quitApp();
    return G_SOURCE_CONTINUE;
  }, this);
}

GtkWebView* GtkAppInstance::mainPage() const {
  auto* main = app_ ? app_->mainPage() : nullptr;
  return main ? static_cast<GtkWebView*>(main->webView()) : nullptr;
}

void GtkAppInstance::attachMainPage() {
  GtkWebView* page = mainPage();
  if (!page || page == attached_) return;
  attached_ = page;
  window_->setPage(page->widget());
  page->onLoadStarted = [this] {
    loadStartedAt_ = std::chrono::steady_clock::now();
    if (!errorFromCore_) window_->hideErrorPage();
  };
  page->onLoadCommitted = [this] { loadStartedAt_.reset(); };
  page->onLoadFinished = [this, page] {
    loadStartedAt_.reset();
    if (painted_ || app_->startIndexURLString.empty() || page->URL() != app_->startIndexURLString) return;
    painted_ = true;
    // Painted: the web process has drawn the page and the window has shown it.
    page->afterNextFrame([this] { whenWindowPainted([this] { print("start page painted"); }); });
  };
  page->onLoadFailed = [this](const std::string& uri, int, const std::string& message) {
    loadStartedAt_.reset();
    pageFailed(uri + (message.empty() ? "" : " — " + message));
  };
  page->onWebProcessTerminated = [this](const std::string& why) { webProcessEnded(why); };
  page->onScroll = [this](double, double, double viewHeight) {
    if (viewHeight > 0) window_->setCoreViewHeight(viewHeight);
  };
}

void GtkAppInstance::launch(std::optional<Value> launchNotification) {
  if (launched_) return;
  launched_ = true;
  startControlSocket();
  gtk_window_present(window_->window());
  launchedAt_ = std::chrono::steady_clock::now();
  app_->didFinishLaunchingWithOptions(launchNotification);
  if (options_.app.timings) print("launch sequence done");
  attachMainPage();
  if (auto* main = app_->mainPage()) {
    main->setMenuObserver(window_.get());
    window_->menuChanged(main->menu());
  }
  for (const auto& l : options_.app.script) enqueue(l);
  host_->loop().post([this] { pump(); });
}

int GtkAppInstance::commandLine(GApplicationCommandLine* commandLine) {
  if (g_application_command_line_get_is_remote(commandLine)) {
    // A second `norva app` on this data folder: its command line lands here.
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(commandLine, &argc);
    print("handed over by a second start");
    enqueue("present");
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--launch-push=", 0) == 0) enqueue("open-push " + a.substr(14));
    }
    g_strfreev(argv);
    return 0;
  }
  launch(options_.app.launchNotification);
  return 0;
}

void GtkAppInstance::openPushAction(const std::string& payloadJson) {
  auto payload = parseJson(payloadJson);
  if (!payload || !payload->is_object()) {
    print("notification payload is not a JSON object");
    return;
  }
  if (!launched_) {
    // The notification started the app: a launch from that push.
    launch(*payload);
    return;
  }
  gtk_window_present(window_->window());
  setForeground(true);
  print("notification opened");
  host_->remoteNotifications().deliver(*payload, true);
}

void GtkAppInstance::enqueue(std::string line) {
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(line));
}

bool GtkAppInstance::idle() {
  auto now = std::chrono::steady_clock::now();
  if (now < waitUntil_) return false;
  if (app_->isFirst && now - launchedAt_ < kLaunchWait) return false;
  if (auto* page = mainPage(); page && page->isLoading() && loadStartedAt_ && now - *loadStartedAt_ < kLoadingWait)
    return false;
  if (auto* pms = app_->pms(); pms && pms->network() && pms->network()->connectionCount() > 0) return false;
  if (webViews_->cookies().busy()) return false;
  if (snapshotPending_) return false;
  return true;
}

void GtkAppInstance::pump() {
  if (quitting_) return;
  checkWindowState();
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
      auto line = restAfter(*next, 0);
      if (!line.empty() && line[0] != '#') {
        print("> " + line);
        if (!execute(line)) print("unknown command: " + line);
      }
    } else if (options_.app.quitAfterScript && !options_.app.readConsole) {
      quitApp();
    }
  }
  if (!quitting_) host_->loop().postDelayed(kPumpEvery, [this] { pump(); });
}

void GtkAppInstance::checkWindowState() {
  auto now = std::chrono::steady_clock::now();
  auto* main = app_->mainPage();
  // The core's network-error page (its policy refused a navigation for want of
  // a network) shows and hides with the core's state.
  if (main) {
    bool core = main->reachabilityErrorViewShown();
    if (core && !window_->errorPageShown()) {
      errorFromCore_ = true;
      window_->showErrorPage("");
    } else if (!core && errorFromCore_) {
      errorFromCore_ = false;
      window_->hideErrorPage();
    }
  }
  if (loadStartedAt_ && now - *loadStartedAt_ > kLoadTimeout) {
    loadStartedAt_.reset();
    if (auto* page = mainPage(); page && page->isLoading()) {
      page->stopLoadingWebview();
      pageFailed("页面加载超时: " + page->URL().value_or(""));
    }
  }
  if (now - lastWindowCheck_ < 250ms) return;
  lastWindowCheck_ = now;
  // A minimised (or hidden) window is an app in the background; shown again,
  // it is back in the foreground. Focus alone decides nothing: without a
  // window manager it moves with every dialog that opens.
  bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_->window()));
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_->window())); surface && GDK_IS_TOPLEVEL(surface))
    hidden = hidden || (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  if (lastHidden_ && *lastHidden_ != hidden) setForeground(!hidden);
  lastHidden_ = hidden;
}

void GtkAppInstance::setForeground(bool foreground) {
  if (foreground == foreground_) return;
  foreground_ = foreground;
  print(foreground ? "app in the foreground" : "app in the background");
  if (foreground) {
    host_->env().notifications.post(kForegroundNotification);
    app_->applicationWillEnterForeground();
    app_->applicationDidBecomeActive();
  } else {
    app_->applicationWillResignActive();
    // The archive the shell writes must hold what the pages have now.
    webViews_->cookies().pullFromEngine([this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); a && *a && !quitting_) app_->applicationDidEnterBackground();
    });
  }
}

void GtkAppInstance::deliverPush(const Value& payload) {
  if (foreground_) {
    host_->remoteNotifications().deliver(payload, false);
    return;
  }
  std::string title = host_->info().displayName();
  std::string body;
  if (auto aps = payload.find("aps"); aps != payload.end() && aps->is_object()) {
    if (auto alert = aps->find("alert"); alert != aps->end()) {
      if (alert->is_string())
        body = alert->get<std::string>();
      else if (alert->is_object())
        body = memberString(*alert, "body").value_or("");
    }
  }
  lastNotification_ = payload.dump();
  GNotification* n = g_notification_new(title.c_str());
  g_notification_set_body(n, body.c_str());
  g_notification_set_default_action_and_target_value(n, "app.open-push", g_variant_new_string(lastNotification_->c_str()));
  // Without a session bus no notification service can be reached; the
  // notification is kept for the console's "open-notification".
  if (g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
    g_application_send_notification(G_APPLICATION(gapp_), "push", n);
    print("desktop notification: " + title + " — " + body);
  } else {
    print("desktop notification (no notification service): " + title + " — " + body);
  }
  g_object_unref(n);
}

void GtkAppInstance::pageFailed(const std::string& detail) {
  if (quitting_) return;
  errorFromCore_ = false;
  window_->showErrorPage(detail);
}

void GtkAppInstance::webProcessEnded(const std::string& why) {
  if (quitting_) return;
  auto now = std::chrono::steady_clock::now();
  bool again = lastCrash_ && now - *lastCrash_ < kCrashWindow;
  lastCrash_ = now;
  auto* page = mainPage();
  if (!page) return;
  if (again) {
    print("web process ended again: error page");
    pageFailed(std::string("页面异常终止 (") + why + ")");
    return;
  }
  print("web process ended: reloading");
  page->reload();
}

void GtkAppInstance::quitApp() {
  if (quitting_) return;
  quitting_ = true;
  print("quitting");
  auto done = std::make_shared<bool>(false);
  auto finish = [this, done] {
    if (*done) return;
    *done = true;
    if (app_) app_->applicationWillTerminate();
    stopControlSocket();
    g_application_quit(G_APPLICATION(gapp_));
  };
  // The shell archives its cookie store at termination: first the pages' own.
  webViews_->cookies().pullFromEngine(finish);
  host_->loop().postDelayed(kQuitPullLimit, finish);
}

void GtkAppInstance::whenWindowPainted(std::function<void()> then) {
  struct Watch {
    std::function<void()> then;
    GdkFrameClock* clock = nullptr;
    gulong handler = 0;
    guint timer = 0;
    void fire() {
      if (handler) g_signal_handler_disconnect(clock, handler);
      if (timer) g_source_remove(timer);
      handler = 0;
      timer = 0;
      auto f = std::move(then);
      delete this;
      if (f) f();
    }
  };
  auto* watch = new Watch{std::move(then)};
  GtkWidget* widget = GTK_WIDGET(window_->window());
  watch->clock = gtk_widget_get_frame_clock(widget);
  if (watch->clock) {
    watch->handler = g_signal_connect_swapped(watch->clock, "after-paint", G_CALLBACK(+[](gpointer w) {
                                                static_cast<Watch*>(w)->fire();
                                              }),
                                              watch);
    gtk_widget_queue_draw(widget);
  }
  // A window that draws nothing (hidden, minimised) still answers.
  watch->timer = g_timeout_add(500, +[](gpointer w) -> gboolean {
    auto* self = static_cast<Watch*>(w);
    self->timer = 0;
    self->fire();
    return G_SOURCE_REMOVE;
  }, watch);
}

void GtkAppInstance::screenshot(const std::string& file) {
  snapshotPending_ = true;
  int id = ++snapshotId_;
  auto take = [this, file, id, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a || !snapshotPending_ || id != snapshotId_) return;
    snapshotPending_ = false;
    std::string error;
    if (saveWindowSnapshot(window_->content(), screens_->front(), host_->ui().shownDialog(), file, &error))
      print("screenshot: " + file);
    else
      print("screenshot failed: " + error);
  };
  auto afterPaint = [this, take] { whenWindowPainted(take); };
  // What the page shows now must have reached the window first.
  if (auto* page = mainPage())
    page->afterNextFrame(afterPaint);
  else
    afterPaint();
  // A page that draws no frames (a stuck web process) does not hold the shot.
  host_->loop().postDelayed(2s, [this, id, afterPaint] {
    if (snapshotPending_ && id == snapshotId_) afterPaint();
  });
}

void GtkAppInstance::printMemory() {
  auto [uiPeak, uiNow] = residentKb(getpid());
  long webPeak = 0, networkPeak = 0, otherPeak = 0;
  for (const auto& [pid, name] : children()) {
    long peak = residentKb(pid).first;
    if (name.find("WebProcess") != std::string::npos || name.find("WebKitWebProces") != std::string::npos)
      webPeak += peak;
    else if (name.find("Network") != std::string::npos)
      networkPeak += peak;
    else
      otherPeak += peak;
  }
  print(fmt::format("memory: ui peak={} KB (now {} KB) web peak={} KB network peak={} KB other={} KB", uiPeak, uiNow,
                    webPeak, networkPeak, otherPeak));
}

bool GtkAppInstance::execute(const std::string& line) {
  auto w = words(line);
  if (w.empty()) return true;
  const std::string& cmd = w[0];
  auto* main = app_->mainPage();
  GtkWebView* page = mainPage();
  auto number = [&](size_t i) -> std::optional<double> {
    if (w.size() <= i) return std::nullopt;
    try {
      return std::stod(w[i]);
    } catch (...) {
      return std::nullopt;
    }
  };
  auto script = [this](const std::string& js, const std::string& label) {
    auto* p = mainPage();
    if (!p) return;
    p->evaluateJavaScript(js, [this, label](const std::optional<std::string>& result,
                                            const std::optional<std::string>& error) {
      if (error)
        print(label + " failed: " + *error);
      else if (!label.empty())
        print(label + ": " + result.value_or("(none)"));
    });
  };
  if (cmd == "say") {
    print("");
    print("== " + restAfter(line, 1));
  } else if (cmd == "open" && w.size() >= 2 && main) {
    main->gotoWebLink(restAfter(line, 1));
  } else if (cmd == "follow" && w.size() >= 2 && page) {
    std::string text = restAfter(line, 1);
    // A real tap: the page's own link is clicked, so the engine navigates as a
    // link activation would.
    script("(function (t) { var a = document.querySelectorAll('a'); for (var i = 0; i < a.length; i++) {"
           " if ((a[i].textContent || '').indexOf(t) >= 0) { a[i].click(); return a[i].href; } } return null; })(" +
               Value(text).dump() + ")",
           "follow");
  } else if (cmd == "eval" && w.size() >= 2) {
    script(restAfter(line, 1), "eval");
  } else if (cmd == "back" && page) {
    page->goBack();
  } else if (cmd == "scroll" && number(1) && page) {
    page->setScrollContentsOffset(0, *number(1));
  } else if (cmd == "menu" && w.size() >= 2) {
    GtkWidget* button = window_->menuButton(shell::AppDelegate::getMenuTagFromName(w[1]));
    if (button) gtk_widget_activate(button);
  } else if (cmd == "tap" && w.size() >= 2 && main) {
    main->imageViewTapped(shell::AppDelegate::getMenuTagFromName(w[1]));
  } else if (cmd == "back-button") {
    if (gtk_widget_get_visible(window_->backButton()))
      gtk_widget_activate(window_->backButton());
    else
      print("no back button shown");
  } else if ((cmd == "error-back" || cmd == "error-refresh")) {
    if (window_->errorPageShown())
      gtk_widget_activate(window_->errorButton(cmd == "error-refresh"));
    else
      print("no error page shown");
  } else if (cmd == "push" && w.size() >= 2) {
    auto payload = parseJson(restAfter(line, 1));
    if (!payload || !payload->is_object()) {
      print("push: not a JSON object");
      return true;
    }
    deliverPush(*payload);
  } else if (cmd == "open-notification") {
    if (!lastNotification_)
      print("no notification to open");
    else
      g_action_group_activate_action(G_ACTION_GROUP(gapp_), "open-push",
                                     g_variant_new_string(lastNotification_->c_str()));
  } else if (cmd == "open-push" && w.size() >= 2) {
    openPushAction(restAfter(line, 1));
  } else if (cmd == "answer" && w.size() >= 3 && number(1)) {
    if (!host_->ui().answer(static_cast<int>(*number(1)), restAfter(line, 2))) print("no such alert or button");
  } else if (cmd == "qr" && w.size() >= 2 && main) {
    main->receiveZBarReaderData(restAfter(line, 1));
  } else if (cmd == "background") {
    gtk_window_minimize(window_->window());
    setForeground(false);
  } else if (cmd == "foreground" || cmd == "present") {
    gtk_window_present(window_->window());
    setForeground(true);
  } else if (cmd == "screenshot" && w.size() >= 2) {
    screenshot(restAfter(line, 1));
  } else if (cmd == "close-screen" && w.size() >= 2) {
    // As the screen's own close button does.
    if (screens_->isOpen(w[1])) {
      screens_->close(w[1]);
      print("screen closed: " + w[1]);
    } else {
      print("no such screen open: " + w[1]);
    }
  } else if (cmd == "memory") {
    printMemory();
  } else if (cmd == "cookies") {
    std::string names;
    for (const auto& c : host_->cookies().all()) names += (names.empty() ? "" : " ") + c.name + "@" + c.domain;
    print("cookies: " + (names.empty() ? std::string("(none)") : names));
  } else if (cmd == "terminate-web-process" && page) {
    webkit_web_view_terminate_web_process(page->view());
  } else if (cmd == "state") {
    print("state: url=" + (page && page->URL() ? *page->URL() : std::string("(none)")) +
          " title=" + (page ? page->getPageTitle() : ""));
    print(fmt::format("state: logined={} pushAuthorized={} pushLogined={} talkPage={} subWebView={} first={}",
                      app_->bLogined_, app_->isPMSAuthorize, app_->isPMSLogined, app_->isTalkPage, app_->isSubWebView,
                      app_->isFirst));
    if (main) {
      const auto& m = main->menu();
      print(fmt::format("state: menu={} type={} back={} logo={} image={} cacheCounter={} pushString={}",
                        m.hidden ? "hidden" : "shown", m.menuBtnType[0], m.backButtonVisible ? "yes" : "no",
                        rgb(m.logoColor), m.homeImage, main->cleanCacheCheck(), app_->pushString.value_or("(none)")));
      print("state: appVersion=" + main->curAppVersion() + " storeVersion=" + main->storeAppVersion().value_or("(none)"));
    }
    GtkWidget* content = window_->content();
    print(fmt::format("state: window={}x{} foreground={} menuRevealed={} errorPage={} alerts={} userAgent={}",
                      gtk_widget_get_width(content), gtk_widget_get_height(content), foreground_ ? "yes" : "no",
                      window_->menuRevealed() ? "yes" : "no", window_->errorPageShown() ? "yes" : "no",
                      host_->ui().pendingAlerts(), webViews_->userAgent()));
  } else if (cmd == "sleep" && number(1)) {
    waitUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(*number(1)));
  } else if (cmd == "wait") {
  } else if (cmd == "quit") {
    quitApp();
  } else {
    return false;
  }
  return true;
}

void GtkAppInstance::startControlSocket() {
  if (!options_.app.controlSocket) return;
  sockaddr_un addr{};
  if (socketPath_.size() >= sizeof(addr.sun_path)) {
    host_->env().log.f("control socket path too long: {}", socketPath_);
    return;
  }
  socketFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd_ < 0) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  ::unlink(socketPath_.c_str());
  if (::bind(socketFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(socketFd_, 8) != 0) {
    host_->env().log.f("control socket unavailable: {}", std::strerror(errno));
    ::close(socketFd_);
    socketFd_ = -1;
    return;
  }
  print("control socket: " + socketPath_);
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

void GtkAppInstance::stopControlSocket() {
  if (socketFd_ < 0) return;
  stopSocket_ = true;
  ::shutdown(socketFd_, SHUT_RDWR);
  ::close(socketFd_);
  if (socketThread_.joinable()) socketThread_.join();
  ::unlink(socketPath_.c_str());
  socketFd_ = -1;
}

int GtkAppInstance::run() {
  // Another app on this data folder takes the command line over.
  if (options_.app.controlSocket && HeadlessApp::sendToControlSocket(socketPath_, "present").ok()) {
    if (options_.app.launchNotification)
      HeadlessApp::sendToControlSocket(socketPath_, "open-push " + options_.app.launchNotification->dump());
    print("handed over to the app already running on this data folder");
    return 0;
  }
  Info info = Info::builtIn();
  std::string id = gtkApplicationId(info.bundleIdentifier(), options_.app.host.dataDir);
  if (!g_application_id_is_valid(id.c_str())) id = "cn.norva.mobile";
  gapp_ = GTK_APPLICATION(adw_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(gapp_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkAppInstance*>(self)->startup();
                   }),
                   this);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(+[](GApplication*, GApplicationCommandLine* c, gpointer self) {
                     return static_cast<GtkAppInstance*>(self)->commandLine(c);
                   }),
                   this);
  std::vector<std::string> args{"norva"};
  if (options_.app.launchNotification) args.push_back("--launch-push=" + options_.app.launchNotification->dump());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(args.size()), argv.data());
  if (status == 0 && !host_) print("handed over to the app already running on this data folder");
  stopControlSocket();
  if (auto* main = app_ ? app_->mainPage() : nullptr) main->setMenuObserver(nullptr);
  screens_.reset();
  app_.reset();
  if (host_) {
    host_->ui().dropDialogs();
    host_->ui().attach(nullptr);
  }
  window_.reset();
  webViews_.reset();
  host_.reset();
  g_object_unref(gapp_);
  return status != 0 ? status : exitCode_;
}

}  // namespace

bool gtkDisplayAvailable() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::string gtkApplicationId(const std::string& bundleIdentifier, const std::optional<std::filesystem::path>& dataDir) {
  if (!dataDir) return bundleIdentifier;
  std::error_code ec;
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(*dataDir, ec), ec);
  // FNV-1a of the folder: a stable, valid name element (starting with a letter).
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : absolute.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{}.d{:016x}", bundleIdentifier, h);
}

int runGtkApp(GtkAppOptions options) {
  GtkAppInstance app(std::move(options));
  return app.run();
}

}  // namespace norva
