// norva: the app and its tools in one program.
#include "cli/Command.h"
#include "platform/Info.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace norva::cli {

std::vector<std::pair<std::string, CommandSetup>>& registeredCommands() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

std::vector<std::string>& processArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

CommandRegistration::CommandRegistration(std::string order, CommandSetup setup) {
  registeredCommands().emplace_back(std::move(order), std::move(setup));
}

namespace {

namespace fs = std::filesystem;

// A data folder must be a folder, or not exist yet under a folder (it is made
// then). A file such as /dev/null is refused before any tool starts on it.
CLI::Validator dataFolder() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (value.empty()) return "the folder name is empty";
        std::error_code ec;
        fs::path probe = fs::absolute(value, ec);
        if (ec) return ec.message();
        for (;;) {
          auto status = fs::status(probe, ec);
          if (fs::exists(status)) {
            if (fs::is_directory(status)) return "";
            return probe.string() + " is not a folder";
          }
          if (probe == probe.parent_path()) return "";
          probe = probe.parent_path();
        }
      },
      "FOLDER");
}

// Every --data-dir of every subcommand gets the same check.
void checkDataFolders(CLI::App* app) {
  for (auto* option : app->get_options())
    if (option->check_lname("data-dir")) option->check(dataFolder());
  for (auto* sub : app->get_subcommands([](CLI::App*) { return true; })) checkDataFolders(sub);
}

}  // namespace
}  // namespace norva::cli

int main(int argc, char** argv) {
  using namespace norva;
  cli::processArguments().assign(argv, argv + argc);
  Info info = Info::builtIn();
  CLI::App app{info.displayName() + " (Norva shop app) " + info.shortVersion() +
               " — the shop's app shell, push client and their tools"};
  app.set_version_flag("--version", info.shortVersion());
  app.require_subcommand(0, 1);
  app.footer("Exit status: 0 on success; 1 when the work failed; 2 for bad arguments; 3 when another instance\n"
             "runs with the data folder (norva app, norva serve).");

  int exitCode = 0;
  auto& commands = cli::registeredCommands();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [order, setup] : commands) setup(app, exitCode);
  cli::checkDataFolders(&app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    // Help and version end with 0; every mistake on the command line with 2,
    // whatever CLI11 numbers it.
    int code = app.exit(e);
    return code == 0 ? 0 : cli::kExitUsage;
  } catch (const std::exception& e) {
    // The tools report their own failures; this is the net under them.
    std::cerr << "norva: " << e.what() << "\n";
    return cli::kExitFailed;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return 0;
  }
  return exitCode;
}
