// `norva push`: the push client as a command-line tool, against any push server
// (default: the dev server, reached by its host names through the headless
// host's routing). It keeps its own data folder, so state carries over between
// invocations the way it does for an installed app: the installation id, the
// session key, the message store and the read and click queues.
//
// Every subcommand prints the PMSDelegate callbacks it receives on stdout, one
// line each ("authorizePMS 000", "readPMS 000", ...); the client's log goes to
// stderr. Commands that talk to the server first certify the device, as the app
// does when it comes to the foreground, then run the loop until the client has
// no request left. A run whose work failed exits 1 with the reason on stderr: a
// callback with a code other than "000", a server that cannot be reached or did
// not answer in time, a message store that cannot be used or did not take what
// came.
#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Url.h"
#include "cli/Command.h"
#include "host/headless/HeadlessHost.h"
#include "platform/DateFormat.h"
#include "pms/AppPushMainViewController.h"
#include "pms/PMS.h"
#include "pms/PMSUdManager.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/network/AppPushNetworkAPI.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva::cli {
namespace {

constexpr char kToolStateFile[] = "push-tool.json";
constexpr char kLastSuccessKey[] = "lastSuccess";
constexpr char kTimeFormat[] = "yyyyMMddHHmmss";

struct PushOptions {
  std::string apiUrl;
  std::string dataDir;
  double timeoutSeconds = 120;
  // Subcommand arguments.
  std::string user;
  std::optional<std::string> data1;
  std::string group;
  std::vector<std::string> ids;
  std::string url;
  std::optional<std::string> noti, msg, mkt, info;
};

std::string json(const Value& v) { return toJson(v); }

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One app instance of the tool: the host, the push client, and the delegate that
// prints every callback. A code other than "000" marks the run as failed.
class PushTool {
 public:
  explicit PushTool(const PushOptions& o) : options_(o), host_(hostOptions(o)), pms_(host_.env()) {
    delegate_.authorizePMS = [this](const std::string& r) { line("authorizePMS", r); };
    delegate_.loginPMS = [this](const std::string& r) { line("loginPMS", r); };
    delegate_.logoutPMS = [this](const std::string& r) { line("logoutPMS", r); };
    auto flag = [](bool on) { return std::string(on ? "Y" : "N"); };
    delegate_.notiFlagPMS = [=, this](const std::string& r, bool f) { line("notiFlagPMS", r, flag(f)); };
    delegate_.msgFlagPMS = [=, this](const std::string& r, bool f) { line("msgFlagPMS", r, flag(f)); };
    delegate_.mktFlagPMS = [=, this](const std::string& r, bool f) { line("mktFlagPMS", r, flag(f)); };
    delegate_.infoFlagPMS = [=, this](const std::string& r, bool f) { line("infoFlagPMS", r, flag(f)); };
    delegate_.setFlagsPMS = [=, this](const std::string& r, bool n, bool m, bool k, bool i) {
      line("setFlagsPMS", r, flag(n) + " " + flag(m) + " " + flag(k) + " " + flag(i));
    };
    delegate_.getMsgPMS = [this](const std::string& r, const Value& m) { line("getMsgPMS", r, json(m)); };
    delegate_.msgListPMS = [this](const std::string& r, const Value& l) { line("msgListPMS", r, json(l)); };
    delegate_.grpListPMS = [this](const std::string& r, const Value& l) { line("grpListPMS", r, json(l)); };
    delegate_.readPMS = [this](const std::string& r) { line("readPMS", r); };
    pms_.setPMSDelegate(&delegate_);
    // A device without a push service still needs an installation id to certify.
    if (!pms_.identity().getUUID()) pms_.setPushToken(std::nullopt);
  }

  ~PushTool() { rememberSession(); }

  pms::PMS& pms() { return pms_; }
  Env& env() { return host_.env(); }
  bool failed() const { return failed_; }

  // The message store must be usable before anything is fetched into it; the
  // store's own log line (on stderr) says why it is not.
  bool storeUsable() {
    if (pms_.storeReady()) return true;
    std::fprintf(stderr, "norva push: the message store %s cannot be used\n", pms_.database().file().c_str());
    failed_ = true;
    return false;
  }

  // Certifies the device and lets the fetch that follows run to its end.
  bool authorize() {
    if (!pms_.authorize()) {
      std::fprintf(stderr, "norva push: no installation id, cannot certify\n");
      failed_ = true;
      return false;
    }
    if (!settle()) return false;
    if (pms_.getCert()) return true;
    if (auto* n = pms_.network(); n && n->lastNetworkError()) {
      std::fprintf(stderr, "norva push: the push server cannot be reached: %s\n", n->lastNetworkError()->c_str());
    }
    failed_ = true;
    return false;
  }

  // Runs the loop until the client has nothing left to do.
  bool settle() {
    auto idle = [this] { return !pms_.busy(); };
    const auto limit = std::chrono::milliseconds(static_cast<long long>(options_.timeoutSeconds * 1000));
    host_.loop().post([] {});  // runUntil looks after a task
    if (host_.loop().runUntil(idle, limit)) return true;
    std::fprintf(stderr, "norva push: the server did not answer within %.0f s\n", options_.timeoutSeconds);
    failed_ = true;
    return false;
  }

  // Pages that came but could not be stored make the run a failure.
  bool intakeFailed() {
    auto* c = pms_.controller();
    if (!c || c->intakeFailures() == 0) return false;
    std::fprintf(stderr, "norva push: %d pages of messages could not be stored in %s\n", c->intakeFailures(),
                 pms_.database().file().c_str());
    failed_ = true;
    return true;
  }

  std::filesystem::path toolState() const { return host_.paths().data / kToolStateFile; }

  // A preferences file that could not be read holds this installation's identity
  // and keys: the tool does not act as a new installation in its place.
  bool preferencesReadable() {
    const auto& error = host_.preferences().readError();
    if (!error) return true;
    std::fprintf(stderr, "norva push: cannot read %s (%s); nothing was done\n",
                 host_.preferences().file().c_str(), error->c_str());
    return false;
  }

 private:
  static HeadlessOptions hostOptions(const PushOptions& o) {
    HeadlessOptions h;
    if (!o.dataDir.empty()) h.dataDir = o.dataDir;
    if (!o.apiUrl.empty()) h.infoOverrides["PMSApiUrl"] = o.apiUrl;
    h.logSource = "push";
    h.printer = [](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); };
    return h;
  }

  void line(const std::string& callback, const std::string& result, const std::string& rest = "") {
    if (result != "000") failed_ = true;
    say(callback + " " + (result.empty() ? "-" : result) + (rest.empty() ? "" : " " + rest));
  }

  // The session's last successful answer outlives the process here, so `status`
  // can tell its age; the push client itself keeps it in memory only.
  void rememberSession() {
    auto* n = pms_.network();
    auto last = n ? n->getLastSuccessTime() : std::nullopt;
    if (!last) return;
    std::ofstream out(toolState());
    out << json(Value{{kLastSuccessKey, *last}}) << '\n';
  }

  PushOptions options_;
  HeadlessHost host_;
  pms::PMS pms_;
  pms::PMSDelegate delegate_;
  bool failed_ = false;
};

int runStatus(const PushOptions& o) {
  PushTool tool(o);
  if (!tool.preferencesReadable() || !tool.storeUsable()) return 1;
  Preferences& p = tool.env().preferences;
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  say("uuid " + text(tool.pms().identity().getUUID()));
  say("user " + text(p.getString(pms::keys::kUserId)));
  say("appUserId " + text(p.getString(pms::keys::kAppUserId)));
  say(std::string("networkKey ") + (p.getString(pms::keys::kNetworkKey) ? "stored" : "none"));
  std::optional<std::string> last;
  if (std::ifstream in(tool.toolState()); in) {
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto v = parseJson(content)) last = memberString(*v, kLastSuccessKey);
  }
  std::string age = "-";
  if (last) {
    if (auto at = parseDate(*last, kTimeFormat, "en_US_POSIX", tool.env().clock.timeZone())) {
      age = std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(tool.env().clock.now() - *at).count());
    }
  }
  say("lastSuccess " + text(last) + " age " + age + "s (the session ends after 1800 s)");
  auto* controller = tool.pms().controller();
  say("readQueue " + (controller ? std::to_string(controller->readQueueLength()) : std::string("-")));
  say("clickQueue " + (controller ? std::to_string(controller->clickQueueLength()) : std::string("-")));
  const auto older = controller ? controller->olderCatchUp() : std::nullopt;
  say(std::string("olderCatchUp ") +
      (!older ? "done" : *older == "-1" ? "unfinished, from the newest" : "unfinished, below " + *older));
  say("messages " + std::to_string(tool.pms().loadMsgList(std::nullopt, std::nullopt, -1).size()) + " unread " +
      std::to_string(tool.pms().getNewMessageCount()) + " groups " +
      std::to_string(tool.pms().loadGrpList().size()));
  return 0;
}

void printRows(const Value& rows) {
  for (const auto& row : rows) say(json(row));
}

std::optional<bool> flagValue(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  if (*v == "Y" || *v == "y") return true;
  if (*v == "N" || *v == "n") return false;
  throw CLI::ValidationError("flags are Y or N");
}

// The push server's base URL must be one a request can go to: http or https, a
// host, a port that is a port. Anything else would only end in a failed
// certification with no reason given.
void checkApiUrl(const std::string& text) {
  if (text.empty()) return;  // the app's own
  const auto url = Url::parse(text);
  const std::string scheme = url ? asciiLower(url->scheme) : "";
  bool ok = url && (scheme == "http" || scheme == "https") && url->host && !url->host->empty();
  for (unsigned char ch : text) ok = ok && ch > 0x20 && ch != 0x7f;
  if (ok && !url->port.empty()) {
    ok = url->port.size() <= 5 && url->port.find_first_not_of("0123456789") == std::string::npos;
    auto port = parseNumber<int>(url->port);
    ok = ok && port && *port >= 1 && *port <= 65535;
  }
  if (!ok) throw CLI::ValidationError("--api-url must be an http:// or https:// URL with a host, not \"" + text + "\"");
}

int runCommand(const std::string& name, const PushOptions& o) {
  checkApiUrl(o.apiUrl);
  if (name == "status") return runStatus(o);
  if (name == "click" && !pms::AppPushMainViewController::isTrackedLink(o.url)) {
    say("not a tracked link");
    return 1;
  }
  PushTool tool(o);
  if (!tool.preferencesReadable() || !tool.storeUsable()) return 1;
  pms::PMS& pms = tool.pms();
  if (name == "inbox") {
    printRows(pms.loadGrpList());
    return 0;
  }
  if (name == "messages") {
    printRows(pms.loadMsgList(o.group, std::nullopt, -1));
    return 0;
  }

  if (name == "login") {
    pms.setUserId(o.user);
    if (!tool.authorize()) return 1;
    std::optional<Value> data;
    if (o.data1) data = Value{{"data1", *o.data1}};
    pms.loginWithUserData(data);
  } else if (name == "logout") {
    if (!tool.authorize()) return 1;
    pms.logout();
  } else if (name == "authorize" || name == "fetch") {
    if (!tool.authorize()) return 1;
    if (name == "fetch") {
      if (tool.intakeFailed()) return 1;
      say("stored " + std::to_string(pms.loadMsgList(std::nullopt, std::nullopt, -1).size()) + " unread " +
          std::to_string(pms.getNewMessageCount()) + " groups " + std::to_string(pms.loadGrpList().size()));
    }
  } else if (name == "read") {
    if (!tool.authorize()) return 1;
    Value ids = Value::array();
    for (const auto& id : o.ids) ids.push_back(id);
    pms.readMsgArr(ids);
  } else if (name == "click") {
    // Certified first, so the report goes out with a key the server knows; the
    // click is recorded either way, and a failed run leaves it for the next flush.
    const bool certified = tool.authorize();
    auto target = pms.clickMsgProcess(URLRequest{o.url});
    say(target ? "target " + *target : "not a tracked link");
    if (!target || !certified) {
      (void)tool.settle();
      return 1;
    }
  } else if (name == "flags") {
    const auto noti = flagValue(o.noti), msg = flagValue(o.msg), mkt = flagValue(o.mkt), info = flagValue(o.info);
    if (!tool.authorize()) return 1;
    if (noti && msg && mkt && info) {
      pms.setNotiFlag(*noti, *msg, *mkt, *info);
    } else {
      if (noti) pms.setNotiFlag(*noti);
      if (msg) pms.setMsgFlag(*msg);
      if (mkt) pms.setMktFlag(*mkt);
      if (info) pms.setInfoFlag(*info);
    }
    if (!tool.settle()) return 1;
    auto yn = [](bool on) { return std::string(on ? "Y" : "N"); };
    say("flags noti " + yn(pms.getNotiFlag()) + " msg " + yn(pms.getMsgFlag()) + " mkt " + yn(pms.getMktFlag()) +
        " info " + yn(pms.getInfoFlag()));
  }
  if (!tool.settle()) return 1;
  if (tool.intakeFailed()) return 1;
  return tool.failed() ? 1 : 0;
}

void setUp(CLI::App& app, int& exitCode) {
  auto* push = app.add_subcommand("push", "The push client against a push server (default: the dev server)");
  push->require_subcommand(1);
  push->fallthrough();
  auto o = std::make_shared<PushOptions>();
  push->add_option("--api-url", o->apiUrl, "Base URL of the push server (default: the app's PMSApiUrl)");
  push->add_option("--data-dir", o->dataDir, "The client's data folder; state persists between invocations");
  push->add_option("--timeout", o->timeoutSeconds, "Seconds to wait for the server (default 120)");

  auto add = [&](const std::string& name, const std::string& help) {
    auto* cmd = push->add_subcommand(name, help);
    cmd->callback([name, o, &exitCode] {
      try {
        exitCode = runCommand(name, *o);
      } catch (const CLI::ValidationError& e) {
        std::fprintf(stderr, "norva push: %s\n", e.what());
        exitCode = 2;
      }
    });
    return cmd;
  };
  add("authorize", "Certify the device and fetch what waits");
  auto* login = add("login", "Log in as a shop user");
  login->add_option("USER", o->user, "The shop user id")->required();
  login->add_option("--data1", o->data1, "User data member data1 (for example a member number)");
  add("logout", "Log the user out; the local store is emptied");
  add("fetch", "Certify and fetch new messages");
  add("inbox", "The local groups, newest first, with their unread counts");
  add("messages", "The local messages of one group")->add_option("GROUP", o->group, "Group code")->required();
  add("read", "Report messages as read")->add_option("ID", o->ids, "User message ids")->required();
  add("click", "Record and report a tracked push-message link")->add_option("URL", o->url, "The link")->required();
  auto* flags = add("flags", "Show or change the four notification flags");
  flags->add_option("--noti", o->noti, "Notifications Y|N");
  flags->add_option("--msg", o->msg, "Messages Y|N");
  flags->add_option("--mkt", o->mkt, "Marketing messages Y|N");
  flags->add_option("--info", o->info, "Information messages Y|N");
  add("status", "Certification, session age and queue lengths (local)");
}

CommandRegistration reg("push", setUp);

}  // namespace
}  // namespace norva::cli
