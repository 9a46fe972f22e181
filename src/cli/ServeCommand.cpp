// `norva serve`: runs the dev server, and its admin commands talk to a running one.
#include "base/Info.h"
#include "base/SystemClock.h"
#include "cli/Command.h"
#include "cli/DevServerLookup.h"
#include "cli/IntakeCommand.h"
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "host/headless/DataFolderLock.h"
#include "host/headless/StreamLog.h"
#include "platform/DateFormat.h"
#include "platform/Paths.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using norva::Value;
using norva::devserver::AdminClient;

// Help text for the bare serve command. The refusal of a second server on one data folder (exit 3)
// is enforced by the lock step in runServer. The admin subcommands find a server by its data
// folder through findServer in resolve.
constexpr char kServeHelp[] =
    "Run the dev server: local stand-ins for the shop's outside services (demo shop site, menu-link "
    "document, store lookup, push server with real state, crash and analytics intake) on loopback. "
    "Single node by design: one process owns its SQLite state, and a second one on the same data folder "
    "is refused (exit 3). With no subcommand it serves until SIGINT/SIGTERM and keeps its ports in "
    "<data>/server.json; the subcommands find a running server from there (--dev-data-dir, or the default "
    "folder) or take --server.";

// Optionals stay empty when a flag is absent, so runServer can tell "not given" from a given value
// and fall back to the built-in DevServer info. The empty strings of dataDir and listen mean the
// same.
struct ServeOptions {
  std::optional<int> port;
  std::optional<int> httpsPort;
  std::string dataDir;
  std::string listen;
  std::optional<std::string> appKey;
  std::optional<double> sessionIdle;
  bool plain = false;
  bool noHttps = false;
  std::optional<std::string> publishedVersion;
};

// Yields an empty object when "DevServer" is absent or not an object, so every value(...) lookup
// in runServer falls back to its literal default.
Value devServerInfo(const norva::Info& info) {
  auto v = info.get("DevServer");
  return v && v->is_object() ? *v : Value::object();
}

bool isLoopbackAddress(const std::string& a) { return a.rfind("127.", 0) == 0 || a == "::1"; }

// Returns the process exit status: 2 for a refused address or port, kExitInUse or kExitFailed when
// the folder lock fails, 1 when the server cannot start, and 0 after a stop signal. The order is
// validate, lock, block signals, start, then wait.
int runServer(const ServeOptions& o) {
  norva::Info info = norva::Info::builtIn();
  Value dev = devServerInfo(info);
  norva::devserver::DevServerOptions options;
  options.info = info;
  std::string configured = dev.value("address", std::string("127.0.0.1"));
  options.address = o.listen.empty() ? configured : o.listen;
  // Only an address taken from the built-in info is tested. Anything typed with --listen is
  // accepted as it stands.
  if (o.listen.empty() && !isLoopbackAddress(options.address)) {
    std::cerr << "norva serve: refusing to listen on " << options.address
              << " without an explicit --listen (the dev server is for loopback)\n";
    return 2;
  }
  int http = o.port.value_or(dev.value("httpPort", 8470));
  // --https-port is used as given. Otherwise it is --port plus one, except that --port 0 stays 0
  // so both ports are picked free; with neither flag, the info's httpsPort or 8471 is used.
  // Example: --port 9000 gives 9001, and --port 65535 gives 65536, which the range check below
  // rejects.
  int https = o.httpsPort ? *o.httpsPort : (o.port ? (*o.port == 0 ? 0 : *o.port + 1) : dev.value("httpsPort", 8471));
  // Both ports are checked even under --no-https, before the narrowing casts to uint16_t, so any
  // value outside 0-65535 exits with 2 instead of wrapping.
  if (http < 0 || http > 65535 || https < 0 || https > 65535) {
    std::cerr << "norva serve: ports are 0-65535\n";
    return 2;
  }
  options.httpPort = static_cast<uint16_t>(http);
  if (o.noHttps) options.httpsPort.reset();
  else options.httpsPort = static_cast<uint16_t>(https);
  // This is the same default folder that resolve probes when an admin command gets neither
  // --server nor --dev-data-dir.
  options.dataDir = o.dataDir.empty() ? norva::cli::defaultServeFolder() : std::filesystem::path(o.dataDir);
  // One server per data folder: two would write one SQLite state and one
  // server.json under each other.
  std::optional<norva::DataFolderLock::Held> held;
  std::string lockError;
  // On failure, held is filled when another holder was found (with its pid when known); otherwise
  // lockError carries the reason.
  auto lock = norva::DataFolderLock::acquire(options.dataDir, "devserver.lock", &held, &lockError);
  if (!lock) {
    if (held)
      std::cerr << "norva serve: another dev server" << (held->pid ? " (pid " + std::to_string(held->pid) + ")" : "")
                << " is running with data folder " << options.dataDir.string()
                << "; talk to it with: norva serve status --dev-data-dir " << options.dataDir.string() << "\n";
    else
      std::cerr << "norva serve: " << lockError << "\n";
    // A live holder gives kExitInUse, the exit 3 promised in the help; any other lock failure
    // gives kExitFailed.
    return held ? norva::cli::kExitInUse : norva::cli::kExitFailed;
  }
  options.appKey = o.appKey;
  // Seconds become milliseconds, truncated toward zero: 1.5 gives 1500 ms and 0.0004 gives 0 ms.
  if (o.sessionIdle) options.sessionIdle = std::chrono::milliseconds(static_cast<int64_t>(*o.sessionIdle * 1000));
  options.plainAnswers = o.plain;
  options.publishedVersion = o.publishedVersion;
  // options.clock keeps only the address of this local. The server is declared after it, so the
  // server is destroyed before the clock.
  norva::SystemClock clock;
  options.clock = &clock;

  // Signals are taken by this thread alone (sigwait below); the server's threads
  // inherit the mask, so SIGINT never lands in the middle of a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  norva::StreamLog log(stderr);
  norva::devserver::DevServer server(options, log);
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "norva serve: " << error << "\n";
    return 1;
  }
  // A zero HTTPS port reported by the server is printed as off.
  std::string https_ = server.httpsPort() ? options.address + ":" + std::to_string(server.httpsPort()) : "off";
  // The ports printed are the ones the server reports, so with --port 0 this line shows the free
  // ports actually picked. It is flushed at once, so a script reading a pipe sees it while the
  // process waits in sigwait.
  std::printf("norva serve: listening http=%s:%u https=%s proxy=%s ca=%s data=%s\n", options.address.c_str(),
              server.httpPort(), https_.c_str(), server.baseUrl().c_str(), server.caFile().c_str(),
              options.dataDir.c_str());
  std::fflush(stdout);

  int received = 0;
  // Both signals are blocked, so they are taken here instead of ending the process. received is
  // set to the signal that ended the wait.
  sigwait(&stopSignals, &received);
  log.f("devserver stopping on signal {}", received);
  server.stop();
  return 0;
}

// Prints an admin answer; the exit status says whether it succeeded.
int report(const AdminClient::Answer& a) {
  // Status 0 means no HTTP answer at all, which gives exit 1 with the client's error. Any real
  // HTTP status, even an error, has its body printed below.
  if (a.status == 0) {
    std::cerr << "norva serve: no dev server answers (" << a.error << ")\n";
    return 1;
  }
  (a.ok() ? std::cout : std::cerr) << a.body;
  if (!a.body.empty() && a.body.back() != '\n') (a.ok() ? std::cout : std::cerr) << "\n";
  return a.ok() ? 0 : 1;
}

// Which running server an admin command talks to.
struct Target {
  std::string server;      // --server, as given
  std::string devDataDir;  // --dev-data-dir
};

// The admin URL of the server to talk to, or none with the reason printed
// and the exit status set.
std::optional<std::string> resolve(const Target& t, int& exitCode) {
  if (!t.server.empty() && !t.devDataDir.empty()) {
    std::cerr << "norva serve: give --server or --dev-data-dir, not both\n";
    exitCode = norva::cli::kExitUsage;
    return std::nullopt;
  }
  if (!t.server.empty()) {
    std::string why;
    auto url = norva::cli::normalizeServerUrl(t.server, &why);
    if (!url) {
      std::cerr << "norva serve: --server: " << why << "\n";
      exitCode = norva::cli::kExitUsage;
    }
    // A failed normalisation comes back as none, with kExitUsage already set.
    return url;
  }
  if (!t.devDataDir.empty()) {
    auto found = norva::devserver::findServer(t.devDataDir, norva::cli::kProbeTimeout);
    if (!found) {
      std::cerr << "norva serve: no dev server is running with data folder " << t.devDataDir << "\n";
      exitCode = norva::cli::kExitFailed;
      return std::nullopt;
    }
    return found->baseUrl;
  }
  if (auto found = norva::devserver::findServer(norva::cli::defaultServeFolder(), norva::cli::kProbeTimeout))
    return found->baseUrl;
  return norva::cli::configuredServerUrl();
}

// yyyyMMdd or yyyyMMddHHmmss, a real date and time.
CLI::Validator expiryStamp() {
  // The shape is checked first: digits only, 8 or 14 of them. An 8-digit day is validated as that
  // day at 235959, so 20991231 is tested as 20991231235959, but the value itself is passed on as
  // typed. An empty return tells CLI11 the value is accepted.
  return CLI::Validator(
      [](std::string& v) -> std::string {
        bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || (v.size() != 8 && v.size() != 14))
          return "expiry is yyyyMMdd or yyyyMMddHHmmss, e.g. 20991231 or 20991231235959: " + v;
        std::string full = v.size() == 8 ? v + "235959" : v;
        if (!norva::parseDate(full, "yyyyMMddHHmmss", "en_US_POSIX", "UTC"))
          return "not a date and time: " + v;
        return "";
      },
      "STAMP");
}

// An empty string means "not given" and is left out of the request body. type starts as "T", so a
// message without --type is plain text.
struct SendOptions {
  std::string custId, uuid, type = "T", title, text, group, expire, appLink, image, icon, map1, map2, map3;
  std::vector<std::string> attach;
  bool all = false;
};

// count starts at 1 and --count must be positive. delayMs stays unset unless given, so it is
// omitted from the request.
struct FaultOptions {
  std::string kind;
  int count = 1;
  std::optional<int64_t> delayMs;
  std::string path;
  bool allRequests = false;
};

// Every member is optional, so config can tell an untouched setting from one set to empty:
// --app-key "" is sent as an empty key.
struct ConfigOptions {
  std::optional<std::string> plain, appKey, publishedVersion;
  std::optional<double> sessionIdle;
};

// main calls this setup once with its shared exitCode, which every callback writes by reference.
// Each subcommand's values live in shared_ptrs captured by its callbacks, because this lambda
// returns before parsing fills them.
norva::cli::CommandRegistration reg("serve", [](CLI::App& app, int& exitCode) {
  auto* serve = app.add_subcommand("serve", kServeHelp);
  auto o = std::make_shared<ServeOptions>();
  auto target = std::make_shared<Target>();
  serve->add_option("--port", o->port, "HTTP (and proxy) port; 0 picks free ports and prints them (default 8470)");
  serve->add_option("--https-port", o->httpsPort, "HTTPS port (default: --port + 1, or 8471)");
  serve->add_flag("--no-https", o->noHttps, "No HTTPS listener (TLS through the proxy still works)");
  serve->add_option("--data-dir", o->dataDir, "Folder for the state (SQLite) and TLS material");
  serve->add_option("--listen", o->listen, "Listen address; anything but loopback must be asked for here");
  serve->add_option("--app-key", o->appKey, "App key certifications must carry (default: the app's PMSAppKey; "
                                            "empty accepts any)");
  serve->add_option("--session-idle", o->sessionIdle, "Seconds of inactivity that end a push session (default 1800)");
  serve->add_flag("--plain", o->plain, "Answer push requests with plain JSON instead of sealed text");
  serve->add_option("--published-version", o->publishedVersion, "Version the store lookup reports");
  // The server starts only when no admin subcommand was chosen. With a subcommand, the server
  // options are parsed but unused.
  serve->require_subcommand(0, 1);
  serve->callback([serve, o, &exitCode] {
    if (serve->get_subcommands().empty()) exitCode = runServer(*o);
  });

  // Every admin subcommand writes into the one shared Target, and at most one subcommand is chosen
  // per run. configuredServerUrl is called here, at setup, for the help text.
  auto addServer = [target](CLI::App* cmd) {
    cmd->add_option("--server", target->server,
                    "Base URL of the running dev server (default: the one of the default data folder, else " +
                        norva::cli::configuredServerUrl() + ")");
    cmd->add_option("--dev-data-dir", target->devDataDir, "The data folder the running dev server was started with");
  };

  auto* status = serve->add_subcommand("status", "Show the running server's ports, CA file and hosts");
  addServer(status);
  status->callback([target, &exitCode] {
    if (auto url = resolve(*target, exitCode)) exitCode = report(AdminClient(*url).get("status"));
  });

  auto send = std::make_shared<SendOptions>();
  auto* sendCmd = serve->add_subcommand("send", "Create a push message and print the notification payload");
  addServer(sendCmd);
  auto* to = sendCmd->add_option_group("recipient");
  to->add_option("--cust", send->custId, "Customer id (every device logged in as it)");
  to->add_option("--device", send->uuid, "Device uuid or appUserId");
  to->add_flag("--all", send->all, "Every device that has certified");
  // Exactly one of --cust, --device and --all must be given.
  to->require_option(1);
  sendCmd->add_option("--type", send->type, "T text, A text with images, H rich HTML, L link")
      ->check(CLI::IsMember({"T", "A", "H", "L"}));
  sendCmd->add_option("--title", send->title, "Title (pushTitle)");
  sendCmd->add_option("--text", send->text, "Body (msgText): text, HTML for H, a URL for L");
  sendCmd->add_option("--group", send->group, "Group code (msgGrpCd), default 1");
  sendCmd->add_option("--expire", send->expire, "Expiry yyyyMMdd[HHmmss], default in 30 days")->check(expiryStamp());
  sendCmd->add_option("--app-link", send->appLink, "Link opened by the message (appLink, the payload's \"l\")");
  sendCmd->add_option("--image", send->image, "Image URL (pushImg)");
  sendCmd->add_option("--attach", send->attach, "Attachment image URL (A); repeat for more");
  sendCmd->add_option("--icon", send->icon, "Icon name");
  sendCmd->add_option("--map1", send->map1, "Free value 1");
  sendCmd->add_option("--map2", send->map2, "Free value 2");
  sendCmd->add_option("--map3", send->map3, "Free value 3");
  sendCmd->callback([target, send, &exitCode] {
    auto url = resolve(*target, exitCode);
    if (!url) return;
    // Keys are renamed on the way: cust goes as custId, device as uuid, icon as iconName. Example:
    // send --device abc --title Hi posts {"type":"T","uuid":"abc","title":"Hi"}.
    Value body = {{"type", send->type}};
    if (!send->custId.empty()) body["custId"] = send->custId;
    if (!send->uuid.empty()) body["uuid"] = send->uuid;
    if (send->all) body["all"] = true;
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &send->title}, {"text", &send->text},   {"group", &send->group}, {"expire", &send->expire},
        {"appLink", &send->appLink}, {"image", &send->image}, {"iconName", &send->icon}, {"map1", &send->map1},
        {"map2", &send->map2},   {"map3", &send->map3}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) body[key] = *value;
    if (!send->attach.empty()) body["attach"] = send->attach;
    auto answer = AdminClient(*url).post("messages", body);
    exitCode = report(answer);
    // After the whole answer, a "payload" member of a JSON answer is printed again as one compact
    // line.
    if (answer.ok())
      if (auto json = answer.json(); json && json->contains("payload"))
        std::cout << "remote-notification payload: " << norva::toJson((*json)["payload"]) << "\n";
  });

  auto* messages = serve->add_subcommand("messages", "List the messages created so far");
  addServer(messages);
  messages->callback([target, &exitCode] {
    if (auto url = resolve(*target, exitCode)) exitCode = report(AdminClient(*url).get("messages"));
  });

  auto* devices = serve->add_subcommand("devices", "List certified devices, their customers, flags and sessions");
  addServer(devices);
  devices->callback([target, &exitCode] {
    if (auto url = resolve(*target, exitCode)) exitCode = report(AdminClient(*url).get("devices"));
  });

  auto kind = std::make_shared<std::string>();
  auto* reports = serve->add_subcommand("reports", "List the read and click reports received");
  addServer(reports);
  reports->add_option("--kind", *kind, "read or click")->check(CLI::IsMember({"read", "click"}));
  reports->callback([target, kind, &exitCode] {
    auto url = resolve(*target, exitCode);
    // Without --kind, every report is listed; otherwise the kind goes in the query, as in
    // reports?kind=read. IsMember limits it to read or click.
    if (url) exitCode = report(AdminClient(*url).get(kind->empty() ? "reports" : "reports?kind=" + *kind));
  });

  // The intake subcommands get the same --server/--dev-data-dir options and the same resolve over
  // this Target.
  norva::cli::addIntakeCommands(
      *serve, {addServer, [target](int& exitCode) { return resolve(*target, exitCode); }}, exitCode);

  auto appUser = std::make_shared<std::string>();
  auto* expire = serve->add_subcommand("expire", "End push sessions now (all, or one app user's)");
  addServer(expire);
  expire->add_option("--app-user", *appUser, "The appUserId whose session ends");
  expire->callback([target, appUser, &exitCode] {
    auto url = resolve(*target, exitCode);
    if (!url) return;
    Value body = Value::object();
    // An empty object asks to end every session; --app-user narrows it to that user.
    if (!appUser->empty()) body["appUserId"] = *appUser;
    exitCode = report(AdminClient(*url).post("expire", body));
  });

  auto f = std::make_shared<FaultOptions>();
  auto* fault = serve->add_subcommand(
      "fault", "Queue a fault for the next requests: delay, garbage, http500, drop, session-over; or list, clear");
  addServer(fault);
  // list and clear are not fault kinds. They map to a GET and a remove on "faults", and the other
  // options are ignored for them.
  fault->add_option("kind", f->kind, "Fault kind, or list / clear")
      ->required()
      ->check(CLI::IsMember({"delay", "garbage", "http500", "drop", "session-over", "list", "clear"}));
  fault->add_option("--count", f->count, "How many requests it applies to (default 1)")->check(CLI::PositiveNumber);
  fault->add_option("--delay-ms", f->delayMs, "Delay of a delay fault (default 35000, beyond the client's time-out)");
  fault->add_option("--path", f->path, "Only requests whose path contains this, e.g. /newMsg.m");
  fault->add_flag("--all-requests", f->allRequests, "Apply to any request, not only the push API");
  fault->callback([target, f, &exitCode] {
    auto url = resolve(*target, exitCode);
    if (!url) return;
    AdminClient admin(*url);
    if (f->kind == "list") exitCode = report(admin.get("faults"));
    else if (f->kind == "clear") exitCode = report(admin.remove("faults"));
    else {
      // Example: fault delay --count 2 --path /newMsg.m posts
      // {"kind":"delay","count":2,"path":"/newMsg.m","scope":"push"}. delayMs is added only when
      // given.
      Value body = {{"kind", f->kind}, {"count", f->count}, {"path", f->path},
                    {"scope", f->allRequests ? "all" : "push"}};
      if (f->delayMs) body["delayMs"] = *f->delayMs;
      exitCode = report(admin.post("faults", body));
    }
  });

  auto c = std::make_shared<ConfigOptions>();
  auto* config = serve->add_subcommand("config", "Show or change the running server's push settings");
  addServer(config);
  config->add_option("--plain", c->plain, "on: answer plain JSON; off: sealed answers")
      ->check(CLI::IsMember({"on", "off"}));
  config->add_option("--app-key", c->appKey, "App key to require (empty accepts any)");
  config->add_option("--session-idle", c->sessionIdle, "Session idle time in seconds");
  config->add_option("--published-version", c->publishedVersion, "Version the store lookup reports");
  config->callback([target, c, &exitCode] {
    auto url = resolve(*target, exitCode);
    if (!url) return;
    Value body = Value::object();
    // "on" becomes true and "off" false.
    if (c->plain) body["plainAnswers"] = *c->plain == "on";
    if (c->appKey) body["appKey"] = *c->appKey;
    if (c->sessionIdle) body["sessionIdleSeconds"] = *c->sessionIdle;
    if (c->publishedVersion) body["publishedVersion"] = *c->publishedVersion;
    AdminClient admin(*url);
    // With no option given, the body stays empty and the command only reads the current config
    // instead of changing it.
    exitCode = report(body.empty() ? admin.get("config") : admin.post("config", body));
  });
});

}  // namespace
