// norva crash-test: the app, launched headless as `norva app --headless` does,
// crashes for real once its launch is over — with a fatal signal raised the way
// the processor raises it, or with an exception that nothing catches. The next
// `norva app` launch of the same data folder sends the report.
#include "cli/Command.h"
#include "crash/CrashCapture.h"
#include "crash/CrashTest.h"
#include "host/headless/HeadlessApp.h"

#include <sys/resource.h>

#include <iostream>

namespace {

// Exactly one of `signal` and `terminate` is set through the option group. Dev-server ports left
// at zero are not passed on to the app.
struct CrashTestArgs {
  std::string signal;
  bool terminate = false;
  bool thread = false;
  bool raise = false;
  std::string dataDir;
  int devPort = 0;
  int devHttpsPort = 0;
  std::string devCa;
  bool noDevServer = false;
};

norva::cli::CommandRegistration reg("crash-test", [](CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand(
      "crash-test", "Launch the app headless and make it crash for real; the next `norva app` launch sends the report");
  auto a = std::make_shared<CrashTestArgs>();
  auto* how = cmd->add_option_group("crash");
  how->add_option("--signal", a->signal, "SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT or SIGSYS");
  how->add_flag("--terminate", a->terminate, "An exception that nothing catches (std::terminate)");
  // CLI11 rejects the command line unless exactly one of --signal and --terminate was given.
  how->require_option(1);
  cmd->add_flag("--thread", a->thread, "Crash on a second thread");
  cmd->add_flag("--raise", a->raise, "Send the signal with raise() instead of causing it");
  cmd->add_option("--data-dir", a->dataDir, "The app's data folder (default: XDG folders)");
  cmd->add_option("--dev-port", a->devPort, "Dev server HTTP port (default from Info.json, 8470)");
  cmd->add_option("--dev-https-port", a->devHttpsPort, "Dev server HTTPS port (default 8471)");
  cmd->add_option("--dev-ca", a->devCa, "CA file of the dev server");
  cmd->add_flag("--no-dev-server", a->noDevServer, "Reach the real hosts instead of the dev server");
  cmd->callback([a, &exitCode] {
    std::optional<int> signal;
    // With --terminate no signal is looked up and `signal` stays empty. An unknown name ends with
    // exit status 2 before any app is built.
    if (!a->terminate) {
      signal = norva::crash::CrashTest::signalFromName(a->signal);
      if (!signal) {
        std::cerr << "crash-test: unknown signal " << a->signal
                  << " (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS)\n";
        exitCode = 2;
        return;
      }
    }
    // A crash on purpose needs no core file.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);

    // A zero port leaves that option as HeadlessAppOptions already sets it. The CA file is passed
    // even when empty.
    norva::HeadlessAppOptions o;
    if (!a->dataDir.empty()) o.host.dataDir = a->dataDir;
    o.host.useDevServer = !a->noDevServer;
    if (a->devPort) o.host.devHttpPort = a->devPort;
    if (a->devHttpsPort) o.host.devHttpsPort = a->devHttpsPort;
    o.host.devCaFile = a->devCa;
    o.readConsole = false;
    // With no console and no control socket, the one-line script below is the only input;
    // quitAfterScript stops the app after it if it is still alive.
    o.controlSocket = false;
    o.quitAfterScript = true;
    o.script = {"crash-test"};
    norva::HeadlessApp headless(std::move(o));
    // Registered before run(), so the script's single line "crash-test" resolves to this handler.
    headless.addCommand("crash-test", [a, signal, &headless](const std::string&) {
      if (a->terminate) {
        headless.print("crash-test: an exception nothing catches, now");
        norva::crash::CrashTest::escapeToTerminate();
      }
      headless.print(std::string("crash-test: ") + norva::crash::CrashCapture::signalName(*signal) + " now");
      if (a->raise)
        norva::crash::CrashTest::raiseSignal(*signal);
      else if (a->thread)
        norva::crash::CrashTest::crashWithSignalOnThread(*signal);
      else
        norva::crash::CrashTest::crashWithSignal(*signal);
      // Reached only when the crash call returns, which the message takes to mean the signal was
      // ignored.
      headless.print("crash-test: the app is still running (the signal was ignored)");
    });
    // The app's exit status becomes the command's; this line is reached only when nothing ended
    // the process first.
    exitCode = headless.run();
  });
});

}  // namespace
