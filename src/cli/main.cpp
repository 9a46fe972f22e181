// norva: the app and its tools in one program.
#include "cli/Command.h"
#include "platform/Info.h"

#include <algorithm>
#include <iostream>

namespace norva::cli {

std::vector<std::pair<std::string, CommandSetup>>& registeredCommands() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

CommandRegistration::CommandRegistration(std::string order, CommandSetup setup) {
  registeredCommands().emplace_back(std::move(order), std::move(setup));
}

}  // namespace norva::cli

int main(int argc, char** argv) {
  using namespace norva;
  Info info = Info::builtIn();
  CLI::App app{info.displayName() + " (Norva shop app) " + info.shortVersion() +
               " — the shop's app shell, push client and their tools"};
  app.set_version_flag("--version", info.shortVersion());
  app.require_subcommand(0, 1);

  int exitCode = 0;
  auto& commands = cli::registeredCommands();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [order, setup] : commands) setup(app, exitCode);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return 0;
  }
  return exitCode;
}
