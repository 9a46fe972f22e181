// `norva serve intake`: what the dev server's report and analytics services
// received, readable (each crash report as a stack, each analytics batch as its
// events) or as JSON, and the faults those services can be told to answer with.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace norva::cli {

// How an admin command finds the running dev server: `addOptions` adds the
// options that name it, `resolve` turns them into its base URL (or none, with the
// reason printed and the exit status set).
struct ServerTarget {
  std::function<void(CLI::App*)> addOptions;
  std::function<std::optional<std::string>(int& exitCode)> resolve;
};

// Adds "intake" (with its "fault" subcommand) to `serve`.
void addIntakeCommands(CLI::App& serve, const ServerTarget& target, int& exitCode);

}  // namespace norva::cli
