// norva app: the app itself (the window, or the headless host), and a way to reach a running one.
#include "cli/Command.h"
#include "cli/DevServerLookup.h"
#include "devserver/DevServer.h"
#include "host/headless/DataFolderLock.h"
#include "host/headless/HeadlessApp.h"
#include "host/headless/StreamLog.h"
#include "host/headless/AppCommands.h"
#ifdef NORVA_HAVE_GTK
#include "host/gtk/GtkApp.h"
#endif

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <thread>

namespace norva::cli {
namespace {

namespace fs = std::filesystem;

// Taken before main() runs, so start-up timings count from (nearly) process start.
const auto kProcessStart = std::chrono::steady_clock::now();

constexpr char kAppLockFile[] = "norva.lock";
constexpr char kServeLockFile[] = "devserver.lock";

struct AppArgs {
  bool timings = false;
  bool headless = false;
  std::string script;
  std::string dataDir;
  std::string launchPush;
  std::string engine = "wk";
  std::string autoAnswer;
  std::optional<int> devPort;
  std::optional<int> devHttpsPort;
  std::string devCa;
  std::string devDataDir;
  bool noDevServer = false;
  bool noConsole = false;
};

struct SendArgs {
  std::string dataDir;
  std::vector<std::string> words;
};

// The dev server the app reaches, and the one it runs itself when none answers.
struct DevServerChoice {
  std::optional<devserver::ServerState> found;
  std::unique_ptr<StreamLog> log;
  std::optional<DataFolderLock> lock;
  std::unique_ptr<devserver::DevServer> embedded;
  // Asks a server named on the command line whether it answers, while the app
  // starts; joined when the choice goes, after the app.
  std::jthread probe;
};

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// The probe's HTTP client compiles regular expressions on its first use, as the
// app's start-up does on the main thread, and the standard library's regex scanner
// fills the locale's table of narrowed characters as it meets them. Both write
// the same values, but the client library is built without ThreadSanitizer, so
// the sanitizer lane would take the fills for a race. Filling the table before the
// probe starts leaves both threads only reading it.
void primeNarrowTable() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '\0');
}

// Picks the dev server: the one named on the command line, else a running one
// (default folder, then the configured port), else one started in this process.
// False (with the reason printed) when the app should not start.
bool chooseDevServer(const AppArgs& a, const Paths& paths, DevServerChoice& choice, int& exitCode) {
  if (a.devPort || a.devHttpsPort || !a.devCa.empty()) {
    // Ports given by hand are taken as they are; a missing server is only named,
    // so that failing pages are explained. Nothing waits for that answer: the
    // round trip ran before the app's own start-up and delayed every page by it.
    int http = a.devPort.value_or(8470);
    primeNarrowTable();
    choice.probe = std::jthread([http] {
      if (devserver::probeServer("http://" + hostPort(http), kProbeTimeout)) return;
      // One write, so the line is never interleaved with the app's own.
      std::cerr << ("norva app: no dev server answers on " + hostPort(http) +
                    "; pages will fail until one runs (norva serve --port " + std::to_string(http) + ")\n");
    });
    return true;
  }
  if (!a.devDataDir.empty()) {
    choice.found = devserver::findServer(a.devDataDir, kProbeTimeout);
    if (!choice.found) {
      std::cerr << "norva app: no dev server is running with data folder " << a.devDataDir
                << " (start it with: norva serve --data-dir " << a.devDataDir << ")\n";
      exitCode = kExitFailed;
      return false;
    }
    return true;
  }
  if ((choice.found = findDefaultServer())) return true;

  // Nothing answers: run the dev server in this process, as the demo does, in
  // the folder `norva serve` would use for this installation.
  fs::path folder = paths.data / "devserver";
  std::optional<DataFolderLock::Held> held;
  std::string error;
  choice.lock = DataFolderLock::acquire(folder, kServeLockFile, &held, &error);
  if (!choice.lock) {
    std::cerr << "norva app: no dev server answers and " << error
              << (held && held->pid ? " (pid " + std::to_string(held->pid) + ")" : "")
              << "; start one with: norva serve --data-dir " << folder.string() << "\n";
    exitCode = held ? kExitInUse : kExitFailed;
    return false;
  }
  choice.log = std::make_unique<StreamLog>(stderr);  // its lines begin "devserver"
  devserver::DevServerOptions so;
  so.dataDir = folder;
  so.httpPort = 0;
  so.httpsPort = 0;
  choice.embedded = std::make_unique<devserver::DevServer>(so, *choice.log);
  if (!choice.embedded->start(&error)) {
    std::cerr << "norva app: no dev server answers and the embedded one did not start: " << error << "\n";
    exitCode = kExitFailed;
    return false;
  }
  choice.found = devserver::ServerState{0, choice.embedded->httpPort(), choice.embedded->httpsPort(),
                                        choice.embedded->baseUrl(), choice.embedded->caFile().string(),
                                        folder.string()};
  std::cout << "dev server: none was running, so one runs in this process on loopback: http "
            << choice.found->httpPort << ", https " << choice.found->httpsPort << " (data in " << folder.string()
            << ")" << std::endl;
  return true;
}

// A window is already open on this data folder: it takes this start's command
// line over (comes to the front, opens the launch notification), as a second
// launch of a desktop app does. A window still starting may not listen yet, so
// a missing socket is tried again for a moment; an app that does not know
// "present" (a headless one) is not a window to hand over to.
bool handOver(const Paths& paths, const AppArgs& a) {
  std::string lines = "present";
  if (!a.launchPush.empty()) lines += "\nopen-push " + a.launchPush;
  const auto socket = CommandConsole::socketPath(paths);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto outcome = CommandConsole::send(socket, lines, std::chrono::seconds(20));
    if (outcome.ok()) break;
    if (outcome.status != CommandConsole::SendOutcome::Status::NoApp || std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cout << "norva app: handed over to the app already running on this data folder\n";
  return true;
}

#ifndef NORVA_HAVE_GTK
// Replaces this process with the window program beside it, same command line.
void execGui(int& exitCode) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path gui = self.parent_path() / "norva-gui";
  if (ec || !fs::exists(gui, ec)) {
    std::cerr << "norva app: this build has no window (norva-gui is missing); `norva app --headless` runs the app "
                 "without one\n";
    exitCode = kExitUsage;
    return;
  }
  std::vector<std::string> args = processArguments();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(gui.c_str(), argv.data());
  std::cerr << "norva app: cannot start " << gui.string() << ": " << std::strerror(errno) << "\n";
  exitCode = kExitFailed;
}
#endif

void runApp(const AppArgs& a, int& exitCode) {
  // Without --headless the app is a window, which needs a display. The window
  // lives in its own program (norva-gui) so that every other tool, and the
  // headless app, start without loading the GUI and web engine libraries.
  const bool window = !a.headless;
  if (window) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if (!(wayland && *wayland) && !(x11 && *x11)) {
      std::cerr << "norva app: no display here; `norva app --headless` runs the app without a window\n";
      exitCode = kExitUsage;
      return;
    }
#ifndef NORVA_HAVE_GTK
    execGui(exitCode);
    return;
#endif
  }

  // Before any thread starts, so only the headless app's input thread takes
  // them. The window's libraries start threads before main(); it takes them
  // through GLib's signal source instead.
  if (!window) HeadlessApp::blockStopSignals();

  HeadlessAppOptions o;
  if (!a.dataDir.empty()) o.host.dataDir = a.dataDir;
  Paths paths = Paths::resolve(o.host.dataDir);
  if (!paths.create()) {
    std::cerr << "norva app: cannot create the data folders under " << paths.data.string() << "\n";
    exitCode = kExitFailed;
    return;
  }
  // One app per data folder: a second one would take over the control socket
  // and overwrite the first one's preferences when it quits.
  std::optional<DataFolderLock::Held> held;
  std::string error;
  auto lock = DataFolderLock::acquire(paths.data, kAppLockFile, &held, &error);
  if (!lock) {
    if (held && window && handOver(paths, a)) return;
    if (held) {
      std::cerr << "norva app: another norva app" << (held->pid ? " (pid " + std::to_string(held->pid) + ")" : "")
                << " is running with data folder " << paths.data.string()
                << "; hand it commands with: norva app send"
                << (a.dataDir.empty() ? "" : " --data-dir " + a.dataDir) << " COMMAND\n";
      exitCode = kExitInUse;
    } else {
      std::cerr << "norva app: " << error << "\n";
      exitCode = kExitFailed;
    }
    return;
  }

  if (!a.launchPush.empty()) {
    auto payload = parseJson(a.launchPush);
    if (!payload || !payload->is_object()) {
      std::cerr << "norva app: --launch-push: not a JSON object\n";
      exitCode = kExitUsage;
      return;
    }
    o.launchNotification = *payload;
  }
  if (!a.script.empty()) {
    std::error_code ec;
    const bool folder = fs::is_directory(a.script, ec);
    std::ifstream in;
    if (!folder) in.open(a.script);
    if (!in.is_open()) {
      std::cerr << "norva app: cannot read script " << a.script << (folder ? ": it is a folder" : "") << "\n";
      exitCode = kExitUsage;
      return;
    }
    for (std::string line; std::getline(in, line);) o.script.push_back(line);
    if (in.bad()) {
      std::cerr << "norva app: cannot read script " << a.script << "\n";
      exitCode = kExitUsage;
      return;
    }
  }

  DevServerChoice dev;
  o.host.useDevServer = !a.noDevServer;
  if (o.host.useDevServer) {
    if (!chooseDevServer(a, paths, dev, exitCode)) return;
    if (dev.found) {
      o.host.devHttpPort = dev.found->httpPort;
      if (dev.found->httpsPort) o.host.devHttpsPort = dev.found->httpsPort;
      o.host.devCaFile = dev.found->caFile;
    }
    if (a.devPort) o.host.devHttpPort = *a.devPort;
    if (a.devHttpsPort) o.host.devHttpsPort = *a.devHttpsPort;
    if (!a.devCa.empty()) o.host.devCaFile = a.devCa;
  }
  o.host.logSource = "app";
  o.engine = a.engine == "ui" ? WebViewProvider::Engine::UI : WebViewProvider::Engine::WK;
  if (!a.autoAnswer.empty()) o.autoAnswer = a.autoAnswer;
  o.timings = a.timings;
  o.timingOrigin = kProcessStart;
  o.readConsole = !a.noConsole;
  o.quitAfterScript = a.noConsole;
  o.stopOnSignals = true;
#ifdef NORVA_HAVE_GTK
  if (window) {
    exitCode = runGtkApp({std::move(o)});
    return;
  }
#endif
  HeadlessApp headless(std::move(o));
  // Another installation's state that cannot be read is not an empty one: the
  // app does not start as a new installation in its place.
  auto& preferences = headless.host().preferences();
  if (preferences.readError()) {
    std::cerr << "norva app: cannot read " << preferences.file().string() << " (" << *preferences.readError()
              << "); not starting\n";
    exitCode = 1;
    return;
  }
  exitCode = headless.run();
}

int sendCommand(const SendArgs& s) {
  std::string line;
  for (const auto& w : s.words) line += (line.empty() ? "" : " ") + w;
  auto paths = Paths::resolve(s.dataDir.empty() ? std::nullopt : std::optional<fs::path>(s.dataDir));
  auto outcome = CommandConsole::send(CommandConsole::socketPath(paths), line);
  using Status = CommandConsole::SendOutcome::Status;
  switch (outcome.status) {
    case Status::TooLong:
      std::cerr << "norva app send: the command is longer than 1 MiB; nothing was sent\n";
      return kExitUsage;
    case Status::NoApp:
      std::cerr << "norva app send: no app is running with data folder " << paths.data.string() << "\n";
      return kExitFailed;
    case Status::NoAnswer:
      std::cerr << "norva app send: the app took the command but did not answer\n";
      return kExitFailed;
    case Status::Answered:
      break;
  }
  for (const auto& answer : outcome.answers)
    if (answer != "ok") std::cerr << "norva app send: " << answer << "\n";
  return outcome.ok() ? 0 : kExitFailed;
}

CommandRegistration reg("app", [](CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("app", "Run the app: its window, or with --headless pages, menu, push and alerts narrated one line each");
  auto a = std::make_shared<AppArgs>();
  cmd->add_flag("--headless", a->headless, "Run without a window, driven by console commands");
  cmd->add_option("--script", a->script, "Run the commands of this file first");
  cmd->add_option("--data-dir", a->dataDir, "Keep the installation's data here (default: XDG folders)");
  cmd->add_option("--launch-push", a->launchPush, "Launch from this remote-notification payload (JSON)");
  cmd->add_option("--engine", a->engine, "Web engine rules: wk (default) or ui")->check(CLI::IsMember({"wk", "ui"}));
  cmd->add_option("--auto-answer", a->autoAnswer, "Answer every alert with this button at once");
  cmd->add_option("--dev-port", a->devPort, "Dev server HTTP port (default: find a running one)")
      ->check(CLI::Range(1, 65535));
  cmd->add_option("--dev-https-port", a->devHttpsPort, "Dev server HTTPS port")->check(CLI::Range(1, 65535));
  cmd->add_option("--dev-ca", a->devCa, "CA file of the dev server (its data folder's tls/ca.pem)")
      ->check(CLI::ExistingFile);
  cmd->add_option("--dev-data-dir", a->devDataDir,
                  "Reach the dev server running with this data folder (norva serve --data-dir)")
      ->check(CLI::ExistingDirectory);
  cmd->add_flag("--no-dev-server", a->noDevServer, "Reach the real hosts instead of the dev server");
  cmd->add_flag("--no-console", a->noConsole, "Do not read commands from standard input; stop after the script");
  cmd->add_flag("--timings", a->timings, "Prefix each line with the milliseconds since the process started");
  cmd->footer(
      "Without --dev-port or --dev-data-dir the app reaches the dev server of the default folder or port, and\n"
      "runs one itself when none answers.\n\n"
      "Commands (console, --script, norva app send):\n" +
      HeadlessApp::commandSummary() + "\nThe window (without --headless) knows them too, except links, click, forms, submit, box links and box click, and:\n" +
      CommandConsole::summary(AppCommands::windowUsages()) +
      "\n\nExit status: 0; 1 when a command line failed or the app could not start; 2 for bad arguments;\n"
      "3 when another app runs with the data folder. SIGINT and SIGTERM quit like `quit`.");

  auto s = std::make_shared<SendArgs>();
  auto* send = cmd->add_subcommand("send", "Send one command to a running app of the same data folder");
  send->add_option("--data-dir", s->dataDir, "The running app's data folder");
  send->add_option("command", s->words, "The command, e.g. push '{\"aps\":{\"alert\":\"hi\"},\"l\":\"...\"}'")
      ->required();
  send->footer("Exit status: 0 when the command ran; 1 when it failed or no app runs; 2 for bad arguments or a\n"
               "command over 1 MiB.");
  send->callback([s, &exitCode] { exitCode = sendCommand(*s); });

  cmd->callback([cmd, send, a, &exitCode] {
    // `app send` talks to a running app; it never starts one of its own.
    if (cmd->got_subcommand(send)) return;
    runApp(*a, exitCode);
  });
});

}  // namespace
}  // namespace norva::cli
