/*
 * Adds `serve intake`, which prints what the dev server's crash and analytics services received.
 * Its `fault` subcommand lists, clears or posts faults for the next uploads. Both talk to the
 * server that ServerTarget resolves, through an AdminClient. Option values live in shared structs
 * that the callbacks capture, because CLI11 fills them while parsing and runs the callbacks
 * afterwards. print turns each answer into output and an exit status.
 */
#include "cli/IntakeCommand.h"

#include "devserver/AdminClient.h"

#include <iostream>

namespace norva::cli {
namespace {

struct IntakeOptions {
  std::string service;
  bool json = false;
};

struct IntakeFaultOptions {
  std::string kind;
  int status = 503;
  std::string retryAfter;
  int count = 1;
  std::string service;
  // Left empty when --delay-ms is not given, so the request omits it.
  std::optional<int64_t> delayMs;
};

int print(const devserver::AdminClient::Answer& a) {
  // Status 0 is treated as no server having answered at all, and the client's error text is shown.
  if (a.status == 0) {
    std::cerr << "norva serve: no dev server answers (" << a.error << ")\n";
    return 1;
  }
  (a.ok() ? std::cout : std::cerr) << a.body;
  // Ends the output with a newline when the body lacks one, on the same stream as the body.
  if (!a.body.empty() && a.body.back() != '\n') (a.ok() ? std::cout : std::cerr) << "\n";
  return a.ok() ? 0 : 1;
}

}  // namespace

void addIntakeCommands(CLI::App& serve, const ServerTarget& target, int& exitCode) {
  auto o = std::make_shared<IntakeOptions>();
  auto* intake = serve.add_subcommand(
      "intake", "Show what the crash report and analytics services received: each report as a readable stack, "
                "each analytics batch as its events");
  target.addOptions(intake);
  intake->add_option("--service", o->service, "crash or analytics")->check(CLI::IsMember({"crash", "analytics"}));
  intake->add_flag("--json", o->json, "Print JSON instead of text");
  // Allows intake on its own, or with at most one subcommand (fault).
  intake->require_subcommand(0, 1);
  intake->callback([intake, target, o, &exitCode] {
    // When fault was chosen, its callback does the work, so intake prints no listing of its own.
    if (!intake->get_subcommands().empty()) return;
    auto server = target.resolve(exitCode);
    if (!server) return;
    // Built like "intake?format=json&service=crash"; the service part is left out when --service
    // is not given.
    std::string query = "intake?format=" + std::string(o->json ? "json" : "text");
    if (!o->service.empty()) query += "&service=" + o->service;
    exitCode = print(devserver::AdminClient(*server).get(query));
  });

  auto f = std::make_shared<IntakeFaultOptions>();
  auto* fault = intake->add_subcommand(
      "fault", "Make the next uploads fail: status (e.g. 429 with --retry-after), html, drop, hang; or list, clear");
  fault->add_option("kind", f->kind, "status, html, drop, hang, list or clear")
      ->required()
      ->check(CLI::IsMember({"status", "html", "drop", "hang", "list", "clear"}));
  fault->add_option("--status", f->status, "HTTP status of a status fault (default 503)");
  fault->add_option("--retry-after", f->retryAfter, "Retry-After sent with a status fault: seconds or an HTTP date");
  fault->add_option("--count", f->count, "How many uploads it applies to (default 1)")->check(CLI::PositiveNumber);
  fault->add_option("--service", f->service, "crash or analytics (default both)")
      ->check(CLI::IsMember({"crash", "analytics"}));
  fault->add_option("--delay-ms", f->delayMs, "How long a hang holds the answer back (default 35000)");
  fault->callback([target, f, &exitCode] {
    // On failure, resolve has already printed the reason and set exitCode.
    auto server = target.resolve(exitCode);
    if (!server) return;
    devserver::AdminClient admin(*server);
    if (f->kind == "list") {
      exitCode = print(admin.get("intake/faults"));
      return;
    }
    if (f->kind == "clear") {
      exitCode = print(admin.remove("intake/faults"));
      return;
    }
    // Status, count and service are sent for every kind, and an empty service goes out as "".
    Value body = {{"kind", f->kind}, {"status", f->status}, {"count", f->count}, {"service", f->service}};
    if (!f->retryAfter.empty()) body["retryAfter"] = f->retryAfter;
    if (f->delayMs) body["delayMs"] = *f->delayMs;
    exitCode = print(admin.post("intake/faults", body));
  });
}

}  // namespace norva::cli
