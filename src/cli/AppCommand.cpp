// norva app: the app itself on the headless host, and a way to reach a running one.
#include "cli/Command.h"
#include "host/headless/HeadlessApp.h"

#include <fstream>
#include <iostream>

namespace {

// Taken before main() runs, so start-up timings count from (nearly) process start.
const auto kProcessStart = std::chrono::steady_clock::now();

struct AppArgs {
  bool timings = false;
  bool headless = false;
  std::string script;
  std::string dataDir;
  std::string launchPush;
  std::string engine = "wk";
  std::string autoAnswer;
  int devPort = 0;
  int devHttpsPort = 0;
  std::string devCa;
  bool noDevServer = false;
  bool noConsole = false;
};

struct SendArgs {
  std::string dataDir;
  std::vector<std::string> words;
};

norva::cli::CommandRegistration reg("app", [](CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("app", "Run the app (headless: pages, menu, push and alerts narrated one line each)");
  auto a = std::make_shared<AppArgs>();
  cmd->add_flag("--headless", a->headless, "Run without windows, driven by console commands (the only host here)");
  cmd->add_option("--script", a->script, "Run the commands of this file first");
  cmd->add_option("--data-dir", a->dataDir, "Keep the installation's data here (default: XDG folders)");
  cmd->add_option("--launch-push", a->launchPush, "Launch from this remote-notification payload (JSON)");
  cmd->add_option("--engine", a->engine, "Web engine rules: wk (default) or ui")->check(CLI::IsMember({"wk", "ui"}));
  cmd->add_option("--auto-answer", a->autoAnswer, "Answer every alert with this button at once");
  cmd->add_option("--dev-port", a->devPort, "Dev server HTTP port (default from Info.json, 8470)");
  cmd->add_option("--dev-https-port", a->devHttpsPort, "Dev server HTTPS port (default 8471)");
  cmd->add_option("--dev-ca", a->devCa, "CA file of the dev server (its data folder's ca.pem)");
  cmd->add_flag("--no-dev-server", a->noDevServer, "Reach the real hosts instead of the dev server");
  cmd->add_flag("--no-console", a->noConsole, "Do not read commands from standard input; stop after the script");
  cmd->add_flag("--timings", a->timings, "Prefix each line with the milliseconds since the process started");
  cmd->footer(
      "Commands: open URL | links | click N | forms | submit N [name=value ...] | back | scroll Y | menu NAME |\n"
      "          tap NAME | push JSON | answer TAG BUTTON | qr TEXT | background | foreground | state |\n"
      "          sleep MS | wait | quit | box [open|close|state|tap N|delete N|scroll Y|pull top|bottom [D]|\n"
      "          image ROW [N]|strip ROW X|link ROW [N]|links|click N|back|save|zoom S|settings|receive|\n"
      "          vibrate|theme NAME] (the push message box)");
  cmd->callback([a, &exitCode] {
    norva::HeadlessAppOptions o;
    if (!a->dataDir.empty()) o.host.dataDir = a->dataDir;
    o.host.useDevServer = !a->noDevServer;
    if (a->devPort) o.host.devHttpPort = a->devPort;
    if (a->devHttpsPort) o.host.devHttpsPort = a->devHttpsPort;
    o.host.devCaFile = a->devCa;
    o.engine = a->engine == "ui" ? norva::WebViewProvider::Engine::UI : norva::WebViewProvider::Engine::WK;
    if (!a->autoAnswer.empty()) o.autoAnswer = a->autoAnswer;
    if (!a->launchPush.empty()) {
      auto payload = norva::parseJson(a->launchPush);
      if (!payload || !payload->is_object()) {
        std::cerr << "--launch-push: not a JSON object\n";
        exitCode = 2;
        return;
      }
      o.launchNotification = *payload;
    }
    if (!a->script.empty()) {
      std::ifstream in(a->script);
      if (!in) {
        std::cerr << "cannot read script " << a->script << "\n";
        exitCode = 2;
        return;
      }
      for (std::string line; std::getline(in, line);) o.script.push_back(line);
    }
    o.timings = a->timings;
    o.timingOrigin = kProcessStart;
    o.readConsole = !a->noConsole;
    o.quitAfterScript = a->noConsole;
    norva::HeadlessApp headless(std::move(o));
    exitCode = headless.run();
  });

  auto s = std::make_shared<SendArgs>();
  auto* send = cmd->add_subcommand("send", "Send one command to a running app of the same data folder");
  send->add_option("--data-dir", s->dataDir, "The running app's data folder");
  send->add_option("command", s->words, "The command, e.g. push '{\"aps\":{\"alert\":\"hi\"},\"l\":\"...\"}'")
      ->required();
  send->callback([s, &exitCode] {
    std::string line;
    for (const auto& w : s->words) line += (line.empty() ? "" : " ") + w;
    auto paths = norva::Paths::resolve(s->dataDir.empty() ? std::nullopt
                                                          : std::optional<std::filesystem::path>(s->dataDir));
    if (!norva::HeadlessApp::sendToControlSocket(norva::HeadlessApp::controlSocketPath(paths), line)) {
      std::cerr << "no app is running with data folder " << paths.data << "\n";
      exitCode = 1;
    }
  });
});

}  // namespace
