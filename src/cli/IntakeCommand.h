// `norva serve intake`: what the dev server's report and analytics services
// received, readable (each crash report as a stack, each analytics batch as its
// events) or as JSON, and the faults those services can be told to answer with.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace norva::cli {

// Adds "intake" (with its "fault" subcommand) to `serve`; `server` is the base
// URL of the running dev server that the --server option sets.
void addIntakeCommands(CLI::App& serve, std::shared_ptr<std::string> server, int& exitCode);

}  // namespace norva::cli
