// norva demo: the app's main job on a fresh machine — the dev server and the
// headless app in one process, and a short tour through what the app does,
// narrated in plain lines.
#include "cli/Command.h"
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "host/headless/DataFolderLock.h"
#include "host/headless/HeadlessApp.h"
#include "host/headless/StreamLog.h"
#include "pms/PMS.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// The customer id the dev server sends its push to; it has to match the userId in the tour's
// submit line.
constexpr char kDemoUser[] = "demo.user";

// Each line is a console command of the headless app; "say" lines narrate, and
// "consent" narrates what the consent question did since it was last asked
// about (whether it comes depends on what this data folder has seen before).
const char* const kTour[] = {
    "say The app starts: cookies restored, push client set up, the menu-link document fetched, start page loaded.",
    "consent launch",
    "state",
    "say Log in on the demo site (https, certificate checked against the dev server's own CA).",
    "open https://m.norva.cn/member/LCLoginMem.norva",
    "submit 0 userId=demo.user password=secret",
    "say The site reports the login with a logincheck:// command; the shell stores it and logs the push client in.",
    "follow 通知应用",
    "consent login",
    "state",
    "say The dev server sends a push message to the customer; it arrives while the app is open.",
    "send-push",
    "say The alert was confirmed, so the landing page opened. Now a tracked push link is clicked.",
    "follow 推送消息链接",
    "say The push client recorded the click and reported it to the push server.",
    "check-click",
    "say Log out on the site; the shell reports it and the push client logs out too.",
    "open https://m.norva.cn/member/goLogout.norva?tclick=m_nv_cn_my_logout",
    "follow 通知应用",
    "state",
    "say Tour finished.",
    "quit",
};

// An empty dataDir means a fresh temp folder that the demo removes at the end.
struct DemoArgs {
  std::string dataDir;
  bool verbose = false;
};

// What the tour must have shown for the demo to pass, by the narration line
// that shows it.
struct Step {
  const char* what;
  const char* line;
};
// Each `line` is searched for as a substring of every output line, so "alert [100] " matches any
// alert with that number whatever text follows. The order of the steps is not checked.
constexpr Step kSteps[] = {
    {"push client certified", "push callback: authorizePMS 000"},
    {"site login reported", "navigation cancelled: logincheck://loginId/"},
    {"push login", "push callback: loginPMS 000"},
    {"push message shown", "alert [100] "},
    {"click reported", "the push server has the click report"},
    {"push logout", "push callback: logoutPMS 000"},
};

// A temp folder of the demo's own, removed (private CA key included) however
// the demo ends.
struct TempFolder {
  std::filesystem::path path;
  // Errors are dropped through the error_code, so the destructor never throws. An empty path, as
  // with a --data-dir given by the user, removes nothing.
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

int runDemo(const DemoArgs& a) {
  // Ctrl-C ends the tour through the app's termination step, and the temp
  // folder still goes.
  norva::HeadlessApp::blockStopSignals();
  // Declared before the server and the app, so it is destroyed after both of them.
  TempFolder temp;
  std::filesystem::path root = a.dataDir;
  if (root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norva-demo-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder readable only by its owner.
    if (!mkdtemp(pattern.data())) {
      std::cerr << "norva demo: cannot create a temp folder\n";
      return 1;
    }
    root = temp.path = pattern;
  }
  std::optional<norva::DataFolderLock::Held> held;
  std::string error;
  auto serverLock = norva::DataFolderLock::acquire(root / "server", "devserver.lock", &held, &error);
  // The app lock is tried only after the server lock was taken. Both attempts share `held` and
  // `error`, giving exit 3 when another process holds a lock and 1 otherwise.
  auto appLock = serverLock ? norva::DataFolderLock::acquire(root / "app" / "Data", "norva.lock", &held, &error)
                            : std::nullopt;
  if (!serverLock || !appLock) {
    std::cerr << "norva demo: " << error << (held ? " by another demo, app or server" : "") << "\n";
    return held ? 3 : 1;
  }

  norva::NullLog quiet;
  norva::StreamLog loud(stderr);
  // Without --verbose, server log lines go nowhere.
  norva::Log& serverLog = a.verbose ? static_cast<norva::Log&>(loud) : quiet;

  norva::devserver::DevServerOptions so;
  so.dataDir = root / "server";
  // Port 0 lets the system pick free ports, which are read back from the server once it has
  // started.
  so.httpPort = 0;
  so.httpsPort = 0;
  norva::devserver::DevServer server(so, serverLog);
  if (!server.start(&error)) {
    std::cerr << "norva demo: dev server: " << error << "\n";
    return 1;
  }
  std::cout << "dev server on loopback: http " << server.httpPort() << ", https " << server.httpsPort()
            << " (data in " << root.string() << (temp.path.empty() ? "" : ", removed at the end") << ")"
            << std::endl;

  norva::HeadlessAppOptions o;
  o.host.dataDir = root / "app";
  o.host.devHttpPort = server.httpPort();
  o.host.devHttpsPort = server.httpsPort();
  o.host.devCaFile = server.caFile().string();
  // Without --verbose the app's log goes to /dev/null. If that file cannot be opened, the log
  // falls back to stderr.
  std::FILE* sink = a.verbose ? stderr : std::fopen("/dev/null", "w");
  o.host.logStream = sink ? sink : stderr;
  o.host.logSource = "app";
  // Every alert, the consent question included, is answered with this button at once, so the tour
  // never waits for input.
  o.autoAnswer = "确认";
  o.readConsole = false;
  o.controlSocket = false;
  o.quitAfterScript = true;
  o.stopOnSignals = true;
  for (const char* line : kTour) o.script.emplace_back(line);
  std::vector<std::string> seen;
  // Each line is both printed and kept, so the consent command and the final check can search what
  // the tour has shown.
  o.output = [&seen](const std::string& line) {
    std::cout << line << std::endl;
    seen.push_back(line);
  };

  int rc = 0;
  bool sendFailed = false;
  {
    norva::HeadlessApp headless(std::move(o));
    // Where in `seen` the next consent count starts, so each call counts only the alerts answered
    // since the previous call.
    size_t consentFrom = 0;
    headless.addCommand("consent", [&](const std::string& when) {
      int asked = 0;
      for (size_t i = consentFrom; i < seen.size(); ++i)
        if (seen[i].rfind("alert [2000] answered: ", 0) == 0) ++asked;
      consentFrom = seen.size();
      if (when == "launch")
        headless.print(asked ? "The consent question was asked after the launch and answered 确认 (yes)."
                             : "The consent question was answered on an earlier run of this data folder, so it "
                               "is not asked again.");
      else
        headless.print(asked ? "After the push login the consent question came once more, for the logged-in "
                               "customer, and was answered 确认 (yes)."
                             : "This customer answered the consent question before, so it is not asked again.");
    });
    headless.addCommand("send-push", [&](const std::string&) {
      norva::devserver::AdminClient admin(server.baseUrl());
      // The reply must succeed and carry a JSON body with "payload". Anything else is printed and
      // marks the demo failed, even when run() returns 0.
      auto answer = admin.post("send", norva::Value{{"custId", kDemoUser}, {"type", "T"}, {"title", "诺瓦网购"},
                                                     {"text", "限时优惠：今晚八点开抢"}});
      auto json = answer.json();
      if (!answer.ok() || !json || !json->contains("payload")) {
        headless.print("the dev server could not send: " + answer.body + answer.error);
        sendFailed = true;
        return;
      }
      headless.print("payload a phone would receive: " + norva::toJson((*json)["payload"]));
      // The same payload is handed to the running app's remote notifications.
      headless.host().remoteNotifications().deliver((*json)["payload"], false);
    });
    headless.addCommand("check-click", [&](const std::string&) {
      norva::devserver::AdminClient admin(server.baseUrl());
      auto json = admin.get("reports?kind=click").json();
      // Any non-empty array counts as a click report; a failed request or a non-array body counts
      // as zero.
      size_t count = json && json->is_array() ? json->size() : 0;
      headless.print(count > 0 ? "the push server has the click report" : "no click report reached the server");
    });
    rc = headless.run();
  }
  // The log sink is closed only when it was opened here.
  server.stop();
  if (sink && sink != stderr) std::fclose(sink);

  std::vector<std::string> missing;
  for (const auto& step : kSteps)
    if (std::none_of(seen.begin(), seen.end(), [&](const std::string& l) { return l.find(step.line) != std::string::npos; }))
      missing.push_back(step.what);
  // The tour's end is matched as a whole line, not as a substring like the steps above.
  if (std::none_of(seen.begin(), seen.end(), [](const std::string& l) { return l == "== Tour finished."; }))
    missing.push_back("the tour's end");
  // Passing needs three things: a zero exit from the app, a send-push that worked, and every
  // expected line seen.
  if (rc == 0 && !sendFailed && missing.empty()) {
    std::cout << "demo passed: every step of the tour happened" << std::endl;
    return 0;
  }
  std::string list;
  for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
  // When no step is missing, the failure came from the exit status or from send-push, and is
  // reported as a failed tour command.
  std::cout << "demo FAILED: " << (list.empty() ? "a tour command failed" : "missing " + list) << std::endl;
  return 1;
}

norva::cli::CommandRegistration reg("demo", [](CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand(
      "demo", "Run the dev server and the headless app together and take a short narrated tour (exits 0 when "
              "every step happened)");
  auto a = std::make_shared<DemoArgs>();
  cmd->add_option("--data-dir", a->dataDir,
                  "Keep the app's and the server's data here (default: a fresh temp folder, removed at the end)");
  cmd->add_flag("--verbose", a->verbose, "Also print the app's and the server's log lines (stderr)");
  // The demo's result becomes the program's exit status: 0 when it passed, 1 when it failed, and 3
  // when a lock was held.
  cmd->callback([a, &exitCode] { exitCode = runDemo(*a); });
});

}  // namespace
