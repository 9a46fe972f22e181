// norva demo: the app's main job on a fresh machine — the dev server and the
// headless app in one process, and a short tour through what the app does,
// narrated in plain lines.
#include "cli/Command.h"
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "host/headless/HeadlessApp.h"
#include "host/headless/StreamLog.h"
#include "pms/PMS.h"

#include <cstdio>
#include <iostream>

namespace {

constexpr char kDemoUser[] = "demo.user";

// Each line is a console command of the headless app; "say" lines narrate.
const char* const kTour[] = {
    "say The app starts: cookies restored, push client set up, the menu-link document fetched, start page loaded.",
    "say The consent question was asked once and answered 确认 (yes): marketing pushes are on.",
    "state",
    "say Log in on the demo site (https, certificate checked against the dev server's own CA).",
    "open https://m.norva.cn/member/LCLoginMem.norva",
    "submit 0 userId=demo.user password=secret",
    "say The site reports the login with a logincheck:// command; the shell stores it and logs the push client in.",
    "follow 通知应用",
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

struct DemoArgs {
  std::string dataDir;
  bool verbose = false;
};

norva::cli::CommandRegistration reg("demo", [](CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand(
      "demo", "Run the dev server and the headless app together and take a short narrated tour (exits 0 when done)");
  auto a = std::make_shared<DemoArgs>();
  cmd->add_option("--data-dir", a->dataDir, "Keep the app's and the server's data here (default: a fresh temp folder)");
  cmd->add_flag("--verbose", a->verbose, "Also print the app's and the server's log lines (stderr)");
  cmd->callback([a, &exitCode] {
    std::filesystem::path root = a->dataDir;
    if (root.empty()) {
      char tmpl[] = "/tmp/norva-demo-XXXXXX";
      if (!mkdtemp(tmpl)) {
        std::cerr << "cannot create a temp folder\n";
        exitCode = 1;
        return;
      }
      root = tmpl;
    }
    norva::NullLog quiet;
    norva::StreamLog loud(stderr);
    norva::Log& serverLog = a->verbose ? static_cast<norva::Log&>(loud) : quiet;

    norva::devserver::DevServerOptions so;
    so.dataDir = root / "server";
    so.httpPort = 0;
    so.httpsPort = 0;
    norva::devserver::DevServer server(so, serverLog);
    std::string error;
    if (!server.start(&error)) {
      std::cerr << "dev server: " << error << "\n";
      exitCode = 1;
      return;
    }
    std::cout << "dev server on loopback: http " << server.httpPort() << ", https " << server.httpsPort()
              << " (data in " << root.string() << ")" << std::endl;

    norva::HeadlessAppOptions o;
    o.host.dataDir = root / "app";
    o.host.devHttpPort = server.httpPort();
    o.host.devHttpsPort = server.httpsPort();
    o.host.devCaFile = server.caFile().string();
    std::FILE* sink = a->verbose ? stderr : std::fopen("/dev/null", "w");
    o.host.logStream = sink;
    o.autoAnswer = "确认";
    o.readConsole = false;
    o.controlSocket = false;
    o.quitAfterScript = true;
    for (const char* line : kTour) o.script.emplace_back(line);

    norva::HeadlessApp headless(std::move(o));
    bool clickReported = false;
    headless.addCommand("send-push", [&](const std::string&) {
      norva::devserver::AdminClient admin(server.baseUrl());
      auto answer = admin.post("send", norva::Value{{"custId", kDemoUser}, {"type", "T"}, {"title", "诺瓦网购"},
                                                     {"text", "限时优惠：今晚八点开抢"}});
      auto json = answer.json();
      if (!answer.ok() || !json || !json->contains("payload")) {
        headless.print("the dev server could not send: " + answer.body + answer.error);
        exitCode = 1;
        return;
      }
      headless.print("payload a phone would receive: " + (*json)["payload"].dump());
      headless.host().remoteNotifications().deliver((*json)["payload"], false);
    });
    headless.addCommand("check-click", [&](const std::string&) {
      norva::devserver::AdminClient admin(server.baseUrl());
      auto json = admin.get("reports?kind=click").json();
      size_t count = json && json->is_array() ? json->size() : 0;
      clickReported = count > 0;
      headless.print(clickReported ? "the push server has the click report" : "no click report reached the server");
    });
    int rc = headless.run();
    server.stop();
    if (sink != stderr) std::fclose(sink);
    if (rc != 0 || !clickReported) exitCode = exitCode ? exitCode : 1;
  });
});

}  // namespace
