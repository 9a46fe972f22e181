// Subcommands of the `norva` program register themselves here, one source file
// each, so adding a tool does not touch main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace norva::cli {

// Exit statuses every subcommand keeps to.
inline constexpr int kExitFailed = 1;  // the work failed (the reason is on stderr)
inline constexpr int kExitUsage = 2;   // bad arguments; nothing was done
inline constexpr int kExitInUse = 3;   // another instance runs with the data folder

// Adds the subcommand to `app`; the callback it installs runs the command and
// stores its exit status in `exitCode`.
using CommandSetup = std::function<void(CLI::App& app, int& exitCode)>;

struct CommandRegistration {
  CommandRegistration(std::string order, CommandSetup setup);
};

std::vector<std::pair<std::string, CommandSetup>>& registeredCommands();

// The program's own command line, as main received it (for handing it on).
std::vector<std::string>& processArguments();

}  // namespace norva::cli
