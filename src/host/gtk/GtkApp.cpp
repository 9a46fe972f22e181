#include "host/gtk/GtkApp.h"

#include "host/gtk/GtkHost.h"
#include "host/gtk/GtkMainWindow.h"
#include "host/gtk/GtkMessageBox.h"
#include "host/gtk/GtkScreens.h"
#include "host/gtk/GtkWebView.h"
#include "host/gtk/WindowSnapshot.h"
#include "host/headless/AppCommands.h"
#include "host/headless/CommandConsole.h"
#include "host/headless/HeadlessMessageBox.h"
#include "host/headless/ZbarCamera.h"
#include "shell/AppDelegate.h"
#include "shell/IntroViewController.h"
#include "pms/PMS.h"
#include "pms/PushNotificationNames.h"
#include "shell/ViewController.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace norva {
namespace {

using namespace std::chrono_literals;
using Result = CommandConsole::Result;

// The launch of a window takes longer than a headless one (the web and network
// processes start with it): commands wait this long for the start page.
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
// How often the window's state (minimised, the core's error page, a stalled
// load) is looked at.
constexpr guint kWindowCheckMs = 100;
constexpr char kExtensionFile[] = "libnorva-webext.so";

Result usage(const char* form) { return std::string("usage: ") + form; }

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

// True when the machine has a GPU render node GL can use.
bool haveRenderNode(const std::filesystem::path& dri) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri, ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

// GTK draws the window with GL by default. Without a GPU that is Mesa's
// software GL, which on a small machine cost the start-up about a quarter of
// its time and the UI process some 80 MB against GTK's cairo renderer (the
// pages are drawn by the web process either way). A GSK_RENDERER of the
// person's own stands.
void chooseRenderer() {
  if (g_getenv("GSK_RENDERER") || haveRenderNode("/dev/dri")) return;
  g_setenv("GSK_RENDERER", "cairo", TRUE);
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

class GtkAppInstance final : private AppCommandHost {
 public:
  explicit GtkAppInstance(GtkAppOptions options);
  ~GtkAppInstance() override;
  int run();

  // GApplication signals.
  void startup();
  int commandLine(GApplicationCommandLine* commandLine);
  void openPushAction(const std::string& payloadJson);
  void stopSignal(int signo) {
    if (console_) console_->stopSignal(signo);
  }

 private:
  // What the shared commands do in the window.
  shell::AppDelegate& app() override { return *app_; }
  void pressMenu(int tag) override;
  void deliverPush(const Value& payload) override;
  bool answerAlert(int tag, const std::string& button) override { return host_->ui().answer(tag, button); }
  void enterBackground() override;
  void enterForeground() override;
  void quit() override;
  bool busy() override;
  void printState(const std::function<void(const std::string&)>& print) override;
  WebViewProvider* frontWebView() override { return frontPage(); }

  void print(const std::string& text);
  void launch(std::optional<Value> launchNotification);
  GtkWebView* mainPage() const;
  // The page a person would touch: a talk page's while one is shown, else the main page's.
  GtkWebView* frontPage() const;
  void attachMainPage();
  // The push client's message box, once the launch has made the push client.
  void buildMessageBox();
  void addWindowCommands();
  void checkWindowState();

  void setForeground(bool foreground);
  void pageFailed(const std::string& detail);
  void webProcessEnded(const std::string& why);
  void printMemory();
  // Runs `then` after the window's next frame (or shortly, when none comes).
  void whenWindowPainted(std::function<void()> then);
  void screenshot(const std::string& file, CommandConsole::Finish finish);

  GtkAppOptions options_;
  GtkApplication* gapp_ = nullptr;
  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<GtkWebViewFactory> webViews_;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<shell::AppDelegate> app_;
  std::unique_ptr<AppLifecycle> lifecycle_;
  std::unique_ptr<CommandConsole> console_;
  std::unique_ptr<AppCommands> commands_;
  std::unique_ptr<GtkScreens> screens_;
  // The box, its narration and console lines, and its drawing (which goes first).
  std::unique_ptr<HeadlessMessageBox> box_;
  std::unique_ptr<GtkMessageBox> boxView_;
  // The launch cover shown again on request (`intro`), owned here while shown.
  std::unique_ptr<shell::IntroViewController> intro_;
  GtkWebView* attached_ = nullptr;

  bool cannotStart_ = false;
  bool launched_ = false;
  bool quitting_ = false;
  bool foreground_ = true;
  std::optional<bool> lastHidden_;
  bool errorFromCore_ = false;
  bool painted_ = false;
  std::optional<std::string> lastNotification_;
  // Since the main page's load started (the load time-out; reset when its server answers).
  std::optional<std::chrono::steady_clock::time_point> loadStartedAt_;
  // Since the main page's load started (commands wait for it; reset when it ends).
  std::optional<std::chrono::steady_clock::time_point> loadingSince_;
  std::optional<std::chrono::steady_clock::time_point> talkLoadingSince_;
  std::optional<std::chrono::steady_clock::time_point> lastCrash_;
  std::chrono::steady_clock::time_point lastWindowCheck_{};
  guint windowCheck_ = 0;
  std::vector<guint> signalSources_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

GtkAppInstance::GtkAppInstance(GtkAppOptions options) : options_(std::move(options)) {
  if (const char* v = std::getenv("NORVA_OPEN_EXTERNALLY"); v && std::string(v) == "0") options_.launchExternally = false;
}

GtkAppInstance::~GtkAppInstance() { *alive_ = false; }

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
  // Before the first window is drawn: GTK picks its renderer then.
  chooseRenderer();
  adw_init();
  auto printer = [this](const std::string& line) { print(line); };
  if (!options_.app.host.printer) options_.app.host.printer = printer;
  host_ = std::make_unique<GtkHost>(options_.app.host, printer);
  // Another installation's state that cannot be read is not an empty one: the
  // app does not start as a new installation in its place (no window opens).
  if (auto& preferences = host_->preferences(); preferences.readError()) {
    std::cerr << "norva app: cannot read " << preferences.file().string() << " (" << *preferences.readError()
              << "); not starting\n";
    cannotStart_ = true;
    return;
  }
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
    if (!app_->state().notReachableRequest && main->webView() && main->webView()->request())
      app_->state().notReachableRequest = *main->webView()->request();
    main->reachabilityRefreshButton();
  };
  actions.closeRequested = [this] {
    // Closing the window quits the way `quit` does (cookies saved first).
    if (console_) console_->requestQuit("window closed");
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
  // The screens the core opens are drawn in the window; it hears of them
  // before the launch opens the first one (the intro).
  screens_ = std::make_unique<GtkScreens>(*window_, host_->loop(), host_->ui(), env.log, paths,
                                          std::make_unique<ZbarCamera>(host_->loop(), env.log), printer);
  // The core's own screens come through the screen host; the push client's
  // box is only announced, and drawn here once it is built.
  host_->ui().setScreenHandler([this](const std::string& name, const Value&, bool open) {
    if (name == pms::names::kMessageBoxScreen && boxView_) boxView_->setShown(open);
  });
  app_ = std::make_unique<shell::AppDelegate>(env, *webViews_);
  app_->trace = printer;
  app_->setScreenHost(screens_.get());
  lifecycle_ = std::make_unique<AppLifecycle>(env, *app_);

  // The window reads no standard input (a desktop start has none, and a
  // terminal's belongs to the shell once the window runs in the background):
  // scripts and the control socket drive it.
  CommandConsole::Options console;
  if (options_.app.controlSocket) console.socketPath = CommandConsole::socketPath(paths);
  console.quitWhenDone = options_.app.quitAfterScript;
  CommandConsole::Hooks hooks;
  hooks.print = printer;
  hooks.ready = [this] { return commands_->ready(); };
  console_ = std::make_unique<CommandConsole>(host_->loop(), env.log, std::move(console), std::move(hooks));
  AppCommands::Waits waits;
  waits.launch = kLaunchWait;
  AppCommandHost& self = *this;
  commands_ = std::make_unique<AppCommands>(*console_, self, waits);
  addWindowCommands();
  // After the shared commands: the QR reader's `qr` takes over the shared one.
  screens_->addCommands(*console_, [this](const std::string& text) {
    if (auto* main = app_->mainPage()) main->receiveZBarReaderData(text);
  });
  console_->add("box", [this](const CommandLine& l) -> Result {
    if (!box_) return std::string("box: the push client did not start");
    if (!box_->command(l.rest())) return std::string("box: unknown command (see --help)");
    return std::nullopt;
  });
  console_->add("close-screen", [this](const CommandLine& l) -> Result {
    if (l.words.size() != 2) return usage("close-screen NAME");
    if (l.words[1] == pms::names::kMessageBoxScreen && boxView_ && boxView_->shown()) {
      box_->box().main().pressClose();
      return std::nullopt;
    }
    if (!screens_->close(l.words[1])) return "no such screen open: " + l.words[1];
    return std::nullopt;
  });

  GSimpleAction* openPush = g_simple_action_new("open-push", G_VARIANT_TYPE_STRING);
  g_signal_connect(openPush, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                     static_cast<GtkAppInstance*>(self)->openPushAction(g_variant_get_string(parameter, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(openPush));
  g_object_unref(openPush);

  // WebKit's libraries start threads before main(), so a signalfd cannot own
  // the stop signals here; GLib's signal source takes them on the loop and
  // hands them to the console like the headless app's input thread does.
  if (options_.app.stopOnSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (int signo : {SIGINT, SIGTERM})
      signalSources_.push_back(g_unix_signal_add(
          signo,
          signo == SIGINT ? +[](gpointer self) -> gboolean {
            static_cast<GtkAppInstance*>(self)->stopSignal(SIGINT);
            return G_SOURCE_CONTINUE;
          }
                          : +[](gpointer self) -> gboolean {
                              static_cast<GtkAppInstance*>(self)->stopSignal(SIGTERM);
                              return G_SOURCE_CONTINUE;
                            },
          this));
  }
}

GtkWebView* GtkAppInstance::mainPage() const {
  auto* main = app_ ? app_->mainPage() : nullptr;
  return main ? static_cast<GtkWebView*>(main->webView()) : nullptr;
}

GtkWebView* GtkAppInstance::frontPage() const {
  auto* front = screens_ ? screens_->frontPage() : nullptr;
  return front ? front : mainPage();
}

void GtkAppInstance::attachMainPage() {
  GtkWebView* page = mainPage();
  if (!page || page == attached_) return;
  attached_ = page;
  window_->setPage(page->widget());
  page->onLoadStarted = [this] {
    loadStartedAt_ = loadingSince_ = std::chrono::steady_clock::now();
    if (!errorFromCore_) window_->hideErrorPage();
  };
  page->onLoadCommitted = [this] { loadStartedAt_.reset(); };
  page->onLoadFinished = [this, page] {
    loadStartedAt_.reset();
    loadingSince_.reset();
    if (painted_ || app_->state().startIndexURLString.empty() ||
        page->URL() != app_->state().startIndexURLString) return;
    painted_ = true;
    // Painted: the web process has drawn the page and the window has shown it.
    page->afterNextFrame([this] { whenWindowPainted([this] { print("start page painted"); }); });
  };
  page->onLoadFailed = [this](const std::string& uri, int, const std::string& message) {
    loadStartedAt_.reset();
    loadingSince_.reset();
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
  for (const auto& l : options_.app.script) console_->enqueue(l);
  console_->start();
  gtk_window_present(window_->window());
  commands_->launched(std::chrono::steady_clock::now());
  lifecycle_->launch(launchNotification);
  if (options_.app.timings) print("launch sequence done");
  buildMessageBox();
  attachMainPage();
  if (auto* main = app_->mainPage()) {
    main->setMenuObserver(window_.get());
    window_->menuChanged(main->menu());
  }
  windowCheck_ = g_timeout_add(kWindowCheckMs, +[](gpointer self) -> gboolean {
    static_cast<GtkAppInstance*>(self)->checkWindowState();
    return G_SOURCE_CONTINUE;
  }, this);
}

void GtkAppInstance::buildMessageBox() {
  auto* pms = app_->pms();
  if (!pms || !pms->controller() || box_) return;
  HeadlessMessageBox::Options o;
  // A run on its own data folder keeps saved pictures there too.
  if (options_.app.host.dataDir) o.picturesFolder = *options_.app.host.dataDir / "Pictures";
  int width = 0, height = 0;
  gtk_window_get_default_size(window_->window(), &width, &height);
  if (width > 0) o.width = width;
  if (height > 0) o.height = height;
  o.screenScale = gtk_widget_get_scale_factor(GTK_WIDGET(window_->window()));
  box_ = std::make_unique<HeadlessMessageBox>(host_->env(), *pms, *webViews_,
                                              [this](const std::string& line) { print(line); }, o);
  boxView_ = std::make_unique<GtkMessageBox>(*window_, *box_, host_->paths(), host_->env().log);
}

int GtkAppInstance::commandLine(GApplicationCommandLine* commandLine) {
  if (cannotStart_) return 1;
  if (g_application_command_line_get_is_remote(commandLine)) {
    // A second start of this installation through the session bus: its
    // command line lands here.
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(commandLine, &argc);
    print("handed over by a second start");
    console_->enqueue("present");
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--launch-push=", 0) == 0) console_->enqueue("open-push " + a.substr(14));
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

bool GtkAppInstance::busy() {
  auto now = std::chrono::steady_clock::now();
  // A load counts from when it was asked for (it may wait for its decision
  // before the engine starts it).
  if (auto* page = mainPage(); page && page->isLoading()) {
    if (!loadingSince_) loadingSince_ = now;
    if (now - *loadingSince_ < kLoadingWait) return true;
  } else {
    loadingSince_.reset();
  }
  // A talk page loading holds the next command as the main page's does, as long.
  if (auto* talk = screens_->frontPage(); talk && talk->isLoading()) {
    if (!talkLoadingSince_) talkLoadingSince_ = now;
    if (now - *talkLoadingSince_ < kLoadingWait) return true;
  } else {
    talkLoadingSince_.reset();
  }
  if (box_ && box_->busy()) return true;
  // The shell's and the pages' cookies are being brought in step.
  return webViews_->cookies().busy();
}

void GtkAppInstance::checkWindowState() {
  if (quitting_) return;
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
    loadingSince_.reset();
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
    lifecycle_->enterForeground();
    lifecycle_->becomeActive();
  } else {
    lifecycle_->resignActive();
    // The archive the shell writes must hold what the pages have now.
    webViews_->cookies().pullFromEngine([this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); a && *a && !quitting_) lifecycle_->enterBackground();
    });
  }
}

void GtkAppInstance::pressMenu(int tag) {
  // The menu bar's own button, so the press is the one a tap makes.
  if (GtkWidget* button = window_->menuButton(tag); button && gtk_widget_get_visible(button))
    gtk_widget_activate(button);
  else if (auto* main = app_->mainPage())
    main->menuBtnClicked(tag);
}

void GtkAppInstance::enterBackground() {
  gtk_window_minimize(window_->window());
  setForeground(false);
}

void GtkAppInstance::enterForeground() {
  gtk_window_present(window_->window());
  setForeground(true);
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
  lastNotification_ = toJson(payload);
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

void GtkAppInstance::quit() {
  if (quitting_) return;
  quitting_ = true;
  auto done = std::make_shared<bool>(false);
  auto finish = [this, done] {
    if (*done) return;
    *done = true;
    lifecycle_->terminate();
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

void GtkAppInstance::screenshot(const std::string& file, CommandConsole::Finish finish) {
  // Taken once: after what the page shows has reached the window, or after
  // 2 s when the page draws no frames (a stuck web process).
  auto taken = std::make_shared<bool>(false);
  auto take = [this, file, finish, taken, alive = std::weak_ptr<bool>(alive_)] {
    auto a = alive.lock();
    if (!a || !*a || *taken) return;
    *taken = true;
    std::string error;
    // The screens are drawn inside the window: its content holds them.
    if (!saveWindowSnapshot(window_->content(), nullptr, host_->ui().shownDialog(), file, &error)) {
      finish("screenshot failed: " + error);
      return;
    }
    print("screenshot: " + file);
    finish(std::nullopt);
  };
  // A screen sliding in or fading out is drawn where it ends.
  auto afterPaint = [this, take, taken, alive = std::weak_ptr<bool>(alive_)] {
    auto settle = std::make_shared<std::function<void(int)>>();
    *settle = [this, take, taken, alive, settle](int tries) {
      auto a = alive.lock();
      if (!a || !*a || *taken) return;
      if ((screens_->moving() || (boxView_ && boxView_->moving())) && tries > 0) {
        host_->loop().postDelayed(50ms, [settle, tries] { (*settle)(tries - 1); });
        return;
      }
      whenWindowPainted(take);
      *settle = nullptr;  // the chain ends
    };
    (*settle)(40);
  };
  if (auto* page = frontPage())
    page->afterNextFrame(afterPaint);
  else
    afterPaint();
  host_->loop().postDelayed(2s, [afterPaint, taken, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a && !*taken) afterPaint();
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

void GtkAppInstance::printState(const std::function<void(const std::string&)>& print) {
  GtkWidget* content = window_->content();
  print(fmt::format("state: window={}x{} foreground={} menuRevealed={} errorPage={} alerts={} userAgent={}",
                    gtk_widget_get_width(content), gtk_widget_get_height(content), foreground_ ? "yes" : "no",
                    window_->menuRevealed() ? "yes" : "no", window_->errorPageShown() ? "yes" : "no",
                    host_->ui().pendingAlerts(), webViews_->userAgent()));
  if (box_ && box_->box().shown()) box_->printState();
  screens_->printState(print);
}

void GtkAppInstance::addWindowCommands() {
  auto noPage = [](const CommandLine& l) -> Result { return l.command() + ": no page is open"; };
  auto& c = *console_;
  // A script in the page, its outcome told when the page answers.
  auto script = [this](const std::string& js, std::function<Result(const std::optional<std::string>&)> then,
                       CommandConsole::Finish finish) {
    auto* page = frontPage();
    if (!page) return finish("no page is open");
    page->evaluateJavaScript(js, [then = std::move(then), finish](const std::optional<std::string>& result,
                                                                  const std::optional<std::string>& error) {
      finish(error ? Result("the page's script failed: " + *error) : then(result));
    });
  };
  c.addAsync("follow", [script](const CommandLine& l, CommandConsole::Finish finish) {
    const std::string text = l.rest();
    if (text.empty()) return finish(usage("follow TEXT"));
    // A real tap: the page's own link is clicked, so the engine navigates as a
    // link activation would.
    script("(function (t) { var a = document.querySelectorAll('a'); for (var i = 0; i < a.length; i++) {"
           " if ((a[i].textContent || '').indexOf(t) >= 0) { a[i].click(); return a[i].href; } } return null; })(" +
               toJson(Value(text)) + ")",
           [text](const std::optional<std::string>& href) -> Result {
             if (!href) return "no link with the text " + text;
             return std::nullopt;
           },
           finish);
  });
  c.addAsync("eval", [this, script](const CommandLine& l, CommandConsole::Finish finish) {
    if (l.rest().empty()) return finish(usage("eval JS"));
    script(l.rest(),
           [this](const std::optional<std::string>& result) -> Result {
             print("eval: " + result.value_or("(none)"));
             return std::nullopt;
           },
           finish);
  });
  c.add("scroll", [this, noPage](const CommandLine& l) -> Result {
    auto y = l.words.size() == 2 ? commandNumber(l.words[1]) : std::nullopt;
    if (!y) return usage("scroll Y");
    auto* page = frontPage();
    if (!page) return noPage(l);
    page->setScrollContentsOffset(0, *y);
    return std::nullopt;
  });
  c.add("back-button", [this](const CommandLine&) -> Result {
    if (!gtk_widget_get_visible(window_->backButton())) return "no back button shown";
    gtk_widget_activate(window_->backButton());
    return std::nullopt;
  });
  for (const char* name : {"error-back", "error-refresh"}) {
    c.add(name, [this](const CommandLine& l) -> Result {
      if (!window_->errorPageShown()) return "no error page shown";
      gtk_widget_activate(window_->errorButton(l.command() == "error-refresh"));
      return std::nullopt;
    });
  }
  c.add("present", [this](const CommandLine&) -> Result {
    enterForeground();
    return std::nullopt;
  });
  c.add("open-push", [this](const CommandLine& l) -> Result {
    auto payload = parseJson(l.rest());
    if (!payload || !payload->is_object()) return "open-push: not a JSON object";
    openPushAction(l.rest());
    return std::nullopt;
  });
  c.add("open-notification", [this](const CommandLine&) -> Result {
    if (!lastNotification_) return "no notification to open";
    g_action_group_activate_action(G_ACTION_GROUP(gapp_), "open-push", g_variant_new_string(lastNotification_->c_str()));
    return std::nullopt;
  });
  c.addAsync("screenshot", [this](const CommandLine& l, CommandConsole::Finish finish) {
    if (l.rest().empty()) return finish(usage("screenshot FILE"));
    screenshot(l.rest(), std::move(finish));
  });
  c.add("intro", [this](const CommandLine& l) -> Result {
    if (l.words.size() != 1) return usage("intro");
    if (intro_ || screens_->shown(shell::kIntroScreen)) return "the intro is shown already";
    // The launch cover again, counting to the time now.
    intro_ = std::make_unique<shell::IntroViewController>(host_->env(), *screens_);
    intro_->whenGone = [this] {
      host_->loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); a && *a) intro_.reset();
      });
    };
    intro_->open();
    return std::nullopt;
  });
  c.add("memory", [this](const CommandLine&) -> Result {
    printMemory();
    return std::nullopt;
  });
  c.add("cookies", [this](const CommandLine&) -> Result {
    std::string names;
    for (const auto& cookie : host_->cookies().all())
      names += (names.empty() ? "" : " ") + cookie.name + "@" + cookie.domain;
    print("cookies: " + (names.empty() ? std::string("(none)") : names));
    return std::nullopt;
  });
  c.add("terminate-web-process", [this, noPage](const CommandLine& l) -> Result {
    auto* page = mainPage();
    if (!page) return noPage(l);
    webkit_web_view_terminate_web_process(page->view());
    return std::nullopt;
  });
}

int GtkAppInstance::run() {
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
  for (guint source : signalSources_) g_source_remove(source);
  if (windowCheck_) g_source_remove(windowCheck_);
  // Senders still waiting hear that their lines will not run; the socket goes.
  if (console_) console_->stop();
  const int failed = console_ ? console_->failedLines() : 0;
  if (failed > 0) print(fmt::format("{} command line{} failed", failed, failed == 1 ? "" : "s"));
  if (auto* main = app_ ? app_->mainPage() : nullptr) main->setMenuObserver(nullptr);
  commands_.reset();
  console_.reset();
  lifecycle_.reset();
  // The screens go before their host; the box before the push client it draws.
  intro_.reset();
  boxView_.reset();
  box_.reset();
  app_.reset();
  screens_.reset();
  if (host_) {
    host_->ui().dropDialogs();
    host_->ui().attach(nullptr);
  }
  window_.reset();
  webViews_.reset();
  host_.reset();
  g_object_unref(gapp_);
  if (status != 0) return status;
  return failed > 0 ? 1 : 0;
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
