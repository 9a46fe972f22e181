/*
 * Dispatches every request the HTTP listeners hand over to one of several roles. For a known host
 * name the Host header picks the role; for loopback use the path picks it instead. The constructor
 * reads host names and paths from Info once. start() then builds the push store, push server,
 * intake server, TLS material and listeners in that order, and writes a state file. Each request
 * may first take a queued fault from the FaultInjector before the role's handler runs. Calls under
 * "/_admin/" mutate push settings, the published version, and both fault queues at run time.
 */
#include "devserver/DevServer.h"

#include "base/Strings.h"
#include "base/SystemClock.h"
#include "base/Url.h"
#include "devserver/PushProtocol.h"
#include "devserver/ServerState.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace norva::devserver {
namespace {

namespace fs = std::filesystem;

// Both names are relative to the data folder: the push store's database file and the folder
// holding TLS material.
constexpr char kDatabaseFile[] = "devserver.db";
constexpr char kTlsFolder[] = "tls";
// Where the crash report service takes uploads: "/sdk-api/v1/platforms/<os>/apps/<bundle>/reports".
constexpr char kCrashPathPrefix[] = "/sdk-api/";
// The store lookup's answer members.
constexpr char kResultCount[] = "resultCount";
constexpr char kResults[] = "results";
constexpr char kVersion[] = "version";
constexpr char kBundleIdParam[] = "bundleId";

struct UrlParts {
  std::string host, path;
};

UrlParts partsOf(const std::string& url, const std::string& fallbackPath) {
  auto u = Url::parse(url);
  if (!u || !u->host) return {"", fallbackPath};
  std::string path = u->path.empty() ? fallbackPath : u->path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return {asciiLower(*u->host), path};
}

// Reads a string member of an Info group. It gives "" when the group is missing, is not an object,
// or memberString finds nothing.
std::string infoText(const Info& info, const char* group, const char* key) {
  auto g = info.get(group);
  if (!g || !g->is_object()) return "";
  return memberString(*g, key).value_or("");
}

// An empty host counts as loopback, as does any name beginning "127.".
bool isLoopbackName(const std::string& host) {
  return host.empty() || host == "localhost" || host == "[::1]" || host == "::1" || startsWith(host, "127.");
}

// Pretty-prints with an indent of two and ends with a newline.
Response jsonAnswer(const Value& v, int status = 200) { return Response::json(jsonText(v, 2) + "\n", status); }

Response adminError(int status, const std::string& message) {
  return jsonAnswer(Value{{"error", message}}, status);
}

std::string member(const Value& v, const char* key) { return memberText(v, key).value_or(""); }

// Keeps only the first eight characters of localStamp; adminSend appends "235959" to form an
// expiry.
std::string dayStamp(std::chrono::system_clock::time_point when) { return localStamp(when).substr(0, 8); }

}  // namespace

DevServer::DevServer(DevServerOptions options, Log& log) : options_(std::move(options)), log_(log) {
  // ownClock_ exists only when no clock was passed in, so clock_ always points at either the
  // caller's clock or the owned one.
  if (!options_.clock) ownClock_ = std::make_unique<SystemClock>();
  clock_ = options_.clock ? options_.clock : ownClock_.get();
  codec_ = options_.codec ? options_.codec : std::shared_ptr<const PushCodec>(makeEnvelopeCodec(log_));

  const Info& info = options_.info;
  shopHost_ = asciiLower(info.shopMobileHost());
  auto pushParts = partsOf(info.string("PMSApiUrl"), "/pms");
  pushHost_ = pushParts.host;
  // A push URL whose path is exactly "/" leaves pushBase_ empty. Loopback requests then never
  // reach the push role, and Push-host requests pass their whole path on as the endpoint.
  pushBase_ = pushParts.path == "/" ? "" : pushParts.path;
  auto lookupParts = partsOf(info.string("StoreLookupUrl"), "/lookup");
  lookupHost_ = lookupParts.host;
  lookupPath_ = lookupParts.path;
  // Only the host of the crash report URL is kept; crash uploads are matched by kCrashPathPrefix
  // instead of by an exact path.
  crashHost_ = partsOf(infoText(info, "CrashKit", "ReportServiceUrl"), "/").host;
  auto analyticsParts = partsOf(infoText(info, "CrashKit", "AnalyticsEventsUrl"), "/events");
  analyticsHost_ = analyticsParts.host;
  analyticsPath_ = analyticsParts.path;

  // Every host the server plays is lowercased. Empty names are dropped, and duplicates keep only
  // their first occurrence. The resulting hosts_ list doubles as the certificate names and as the
  // OtherWeb test in roleOf.
  std::vector<std::string> hosts = {shopHost_, pushHost_, lookupHost_, crashHost_, analyticsHost_,
                                    asciiLower(info.string("VideoHost")),
                                    asciiLower(info.string("PaymentGatewayHost"))};
  // Extra hosts come from the DevServer group's "hosts" array only when that group is an object
  // and the member is an array; entries that are not strings are skipped.
  if (auto dev = info.get("DevServer"); dev && dev->is_object() && dev->contains("hosts") &&
                                        (*dev)["hosts"].is_array())
    for (const auto& h : (*dev)["hosts"])
      if (h.is_string()) hosts.push_back(asciiLower(h.get<std::string>()));
  for (auto& h : hosts)
    if (!h.empty() && std::find(hosts_.begin(), hosts_.end(), h) == hosts_.end()) hosts_.push_back(h);

  // The optional site fields are set only when Info supplies a non-empty value, so SiteServer
  // keeps its own defaults otherwise.
  SiteSettings site;
  site.shopHost = shopHost_;
  if (!info.shopCookieDomain().empty()) site.cookieDomain = info.shopCookieDomain();
  if (!info.string("VideoHost").empty()) site.videoHost = asciiLower(info.string("VideoHost"));
  if (!info.string("PaymentGatewayHost").empty()) site.paymentHost = asciiLower(info.string("PaymentGatewayHost"));
  site.servedHosts = hosts_;
  site_ = std::make_unique<SiteServer>(std::move(site));
  publishedVersion_ = options_.publishedVersion.value_or(info.shortVersion());
}

// stop() returns at once when the server never started or has already stopped, so destruction is
// harmless in either case.
DevServer::~DevServer() { stop(); }

// The steps run in order: data folder, then store, then push and intake servers, then TLS, then
// listeners, then the state file. Each step needs the one before it, and the first failure returns
// false with its reason in *error when error is not null.
bool DevServer::start(std::string* error) {
  std::error_code ec;
  fs::create_directories(options_.dataDir, ec);
  // An empty dataDir is refused here even when create_directories reports no error.
  if (options_.dataDir.empty() || ec) {
    if (error) *error = "cannot use data folder " + options_.dataDir.string();
    return false;
  }
  try {
    store_ = std::make_unique<PushStore>((options_.dataDir / kDatabaseFile).string());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  PushSettings settings;
  settings.appKey = options_.appKey.value_or(options_.info.string("PMSAppKey"));
  settings.sessionIdle = options_.sessionIdle;
  settings.plainAnswers = options_.plainAnswers;
  push_ = std::make_unique<PushServer>(*store_, *codec_, *clock_, log_, settings);
  intake_ = std::make_unique<IntakeServer>(options_.dataDir / "intake", log_);

  std::vector<std::string> addresses = {"127.0.0.1", "::1"};
  if (options_.address != "0.0.0.0" && options_.address != "::" &&
      std::find(addresses.begin(), addresses.end(), options_.address) == addresses.end())
    addresses.push_back(options_.address);
  std::vector<std::string> names = hosts_;
  names.push_back("localhost");
  tls_ = TlsMaterial::prepare(options_.dataDir / kTlsFolder, names, addresses, error);
  if (!tls_) return false;

  HttpServer::Options o;
  o.address = options_.address;
  o.httpPort = options_.httpPort;
  o.httpsPort = options_.httpsPort;
  o.tls = tls_->serverContext();
  // Both callbacks capture this; the destructor's stop() stops the listeners before the members
  // these callbacks use are destroyed.
  http_ = std::make_unique<HttpServer>(
      o, [this](const Request& r) { return dispatch(r); }, [this](const Request& r) { return tunnelFor(r); }, log_);
  // http_ is reset on failure so that the port getters return 0 and stop() stays a no-op.
  if (!http_->start(error)) {
    http_.reset();
    return false;
  }
  // The state file is written only after the listeners run, so it records the real ports even when
  // 0 was asked for. A failure to write is only logged and start still succeeds.
  ServerState state{::getpid(), httpPort(), httpsPort(), baseUrl(), caFile().string(), options_.dataDir.string()};
  if (std::string why; !writeServerState(options_.dataDir, state, &why)) log_.f("devserver: {}", why);
  return true;
}

void DevServer::stop() {
  if (!http_) return;
  http_->stop();
  http_.reset();
  removeServerState(options_.dataDir);
}

// Both getters give 0 before start() and after stop().
uint16_t DevServer::httpPort() const { return http_ ? http_->httpPort() : 0; }
uint16_t DevServer::httpsPort() const { return http_ ? http_->httpsPort() : 0; }
fs::path DevServer::caFile() const { return tls_ ? tls_->caFile() : fs::path(); }

std::string DevServer::baseUrl() const {
  bool v6 = options_.address.find(':') != std::string::npos;
  std::string address = options_.address == "0.0.0.0" ? "127.0.0.1" : options_.address == "::" ? "::1" : options_.address;
  return "http://" + (v6 || address == "::1" ? "[" + address + "]" : address) + ":" + std::to_string(httpPort());
}

std::string DevServer::nowText() const { return localStamp(clock_->now()); }

// The checks run in a fixed order, so if Info gives two services the same host, the earlier role
// wins. An empty role host also matches an empty request host before the loopback test; with no
// shop host in Info, an empty Host header therefore goes to Site.
DevServer::Role DevServer::roleOf(const std::string& host) const {
  if (host == shopHost_) return Role::Site;
  if (host == pushHost_) return Role::Push;
  if (host == lookupHost_) return Role::Lookup;
  if (host == crashHost_) return Role::CrashIntake;
  if (host == analyticsHost_) return Role::AnalyticsIntake;
  if (std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end()) return Role::OtherWeb;
  if (isLoopbackName(host) || host == options_.address) return Role::Loopback;
  return Role::Unknown;
}

// Decides how a tunnelled connection is handled. Unknown hosts are refused. Port 443 or the HTTPS
// listener's port gets TLS, port 80 or the HTTP listener's port gets plain HTTP, and any other
// port is refused.
HttpServer::Tunnel DevServer::tunnelFor(const Request& r) const {
  Role role = roleOf(r.host);
  if (role == Role::Unknown) return HttpServer::Tunnel::Refuse;
  if (r.port == "443" || r.port == std::to_string(httpsPort())) return HttpServer::Tunnel::Tls;
  if (r.port == "80" || r.port == std::to_string(httpPort())) return HttpServer::Tunnel::Plain;
  return HttpServer::Tunnel::Refuse;
}

Response DevServer::dispatch(const Request& r) {
  Role role = roleOf(r.host);
  // Absolute-form requests arrive through proxy mode, and the server forwards nothing, so an
  // unknown host there is answered with 502 rather than served locally.
  if (role == Role::Unknown) {
    if (r.absoluteForm)
      return Response::text(502, "The dev server plays only its own hosts and forwards nothing: " + r.host + "\n");
    // A Host we do not know on a direct connection: take it as loopback use.
    role = Role::Loopback;
  }
  const std::string& p = r.path;
  // On loopback the admin prefix is tested first, then the push base prefix, the exact lookup
  // path, the crash prefix and the exact analytics path, with everything else going to the shop.
  // For example, with pushBase_ "/pms", the path "/pms/reg" becomes Push.
  if (role == Role::Loopback) {
    if (startsWith(p, kAdminPrefix) || p == "/_admin") return admin(r);
    if (!pushBase_.empty() && startsWith(p, pushBase_ + "/")) role = Role::Push;
    else if (p == lookupPath_) role = Role::Lookup;
    else if (startsWith(p, kCrashPathPrefix)) role = Role::CrashIntake;
    else if (p == analyticsPath_) role = Role::AnalyticsIntake;
    else role = Role::Site;
  }

  // A fault is taken before the handler runs. Push-scoped faults match only Push requests. Any
  // kind other than Delay replaces the answer without calling the handler, so no push or intake
  // state changes. A Delay fault lets the handler run and then delays its answer.
  auto fault = faults_.take(p, role == Role::Push);
  if (fault && fault->kind != Fault::Kind::Delay) return FaultInjector::apply(*fault, {});
  Response out;
  switch (role) {
    case Role::Push:
      // A Push-host request outside the push base gets a push-style 404 rather than a plain one;
      // the endpoint passed on is the path after the base, such as "/reg".
      out = startsWith(p, pushBase_ + "/") ? pushRequest(r, p.substr(pushBase_.size()))
                                           : plainPushAnswer(push::kNoSuchApi, "no such API: " + p, 404);
      break;
    case Role::Lookup:
      out = p == lookupPath_ ? lookup(r) : Response::text(404, "Not Found\n");
      break;
    case Role::CrashIntake: out = intake(r, "crash"); break;
    case Role::AnalyticsIntake: out = intake(r, "analytics"); break;
    case Role::OtherWeb: out = site_->otherHost(r); break;
    default: out = site_->shop(r); break;
  }
  return fault ? FaultInjector::apply(*fault, std::move(out)) : out;
}

Response DevServer::pushRequest(const Request& r, const std::string& endpoint) {
  if (r.method != "POST") return plainPushAnswer(push::kNoSuchApi, "the push API takes POST only", 405);
  return push_->handle(endpoint, r.body);
}

// publishedVersion_ is copied under mu_ because adminConfig may replace it from another request.
Response DevServer::lookup(const Request& r) {
  auto params = r.params();
  std::string version;
  {
    MutexLock lock(mu_);
    version = publishedVersion_;
  }
  Value answer = {{kResultCount, 0}, {kResults, Value::array()}};
  // Only an exact bundleId match yields one result; a missing or different id gives resultCount 0
  // and an empty results array.
  if (params[kBundleIdParam] == options_.info.bundleIdentifier()) {
    answer[kResultCount] = 1;
    answer[kResults].push_back({{"bundleId", options_.info.bundleIdentifier()},
                                {"trackName", options_.info.displayName()},
                                {kVersion, version}});
  }
  return jsonAnswer(answer);
}

Response DevServer::intake(const Request& r, const std::string& service) {
  // Methods other than POST and PUT get a readiness answer and nothing is recorded.
  if (r.method != "POST" && r.method != "PUT") return jsonAnswer(Value{{"service", service}, {"status", "ready"}});
  Value headers = Value::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  // Every upload is recorded in the store with its headers, path and query before the intake
  // server builds the answer, so the raw request stays visible through the admin intake call.
  store_->recordIntake(service, r.method, r.path + (r.query.empty() ? "" : "?" + r.query), headers, r.body, nowText());
  return intake_->handle(r, service, nowText());
}

Value DevServer::status() const {
  std::string address = options_.address;
  // "https" is null when there is no HTTPS listener, because httpsPort() is 0 then.
  return {{"singleNode", true},
          {"http", address + ":" + std::to_string(httpPort())},
          {"https", httpsPort() ? Value(address + ":" + std::to_string(httpsPort())) : Value()},
          {"caFile", caFile().string()},
          {"dataDir", options_.dataDir.string()},
          {"hosts", hosts_},
          {"proxy", baseUrl()}};
}

Response DevServer::adminConfig(const Request& r) {
  // Members are checked in order and the first invalid one returns 400. Because publishedVersion
  // is checked last and setSettings runs only after every check, an invalid body changes nothing.
  // Unknown members are ignored, and any method other than POST only reads.
  if (r.method == "POST") {
    auto body = parseJson(r.body);
    if (!body || !body->is_object()) return adminError(400, "body must be a JSON object");
    PushSettings s = push_->settings();
    if (auto it = body->find("plainAnswers"); it != body->end()) {
      if (!it->is_boolean()) return adminError(400, "plainAnswers must be true or false");
      s.plainAnswers = it->get<bool>();
    }
    if (auto it = body->find("appKey"); it != body->end()) {
      if (!it->is_string()) return adminError(400, "appKey must be text");
      s.appKey = it->get<std::string>();
    }
    if (auto it = body->find("sessionIdleSeconds"); it != body->end()) {
      if (!it->is_number() || it->get<double>() < 0) return adminError(400, "sessionIdleSeconds must be >= 0");
      // Seconds become whole milliseconds by truncation; for example, 1.5 becomes 1500 and 0.0004
      // becomes 0.
      s.sessionIdle = std::chrono::milliseconds(static_cast<int64_t>(it->get<double>() * 1000));
    }
    if (auto it = body->find("publishedVersion"); it != body->end()) {
      if (!it->is_string()) return adminError(400, "publishedVersion must be text");
      MutexLock lock(mu_);
      publishedVersion_ = it->get<std::string>();
    }
    push_->setSettings(s);
  }
  // The answer is read back after any change, so it shows the settings now in effect.
  PushSettings s = push_->settings();
  MutexLock lock(mu_);
  return jsonAnswer({{"plainAnswers", s.plainAnswers},
                     {"appKey", s.appKey},
                     {"sessionIdleSeconds", static_cast<double>(s.sessionIdle.count()) / 1000.0},
                     {"publishedVersion", publishedVersion_}});
}

Response DevServer::adminSend(const Value& b) {
  CampaignSpec spec;
  spec.type = member(b, "type");
  // A missing type defaults to "T"; only T, A, H and L pass.
  if (spec.type.empty()) spec.type = "T";
  if (spec.type != "T" && spec.type != "A" && spec.type != "H" && spec.type != "L")
    return adminError(400, "type must be T, A, H or L");
  Audience audience;
  std::string target;
  // The first recipient given wins: custId before uuid, and uuid before all.
  if (!member(b, "custId").empty()) {
    audience = Audience::Customer;
    target = member(b, "custId");
  } else if (!member(b, "uuid").empty()) {
    audience = Audience::Device;
    target = member(b, "uuid");
  } else if (b.value("all", false)) {
    audience = Audience::All;
  } else {
    return adminError(400, "name a recipient: custId, uuid (or appUserId) or all");
  }
  spec.title = member(b, "title");
  spec.text = member(b, "text");
  spec.groupCode = member(b, "group");
  if (spec.groupCode.empty()) spec.groupCode = "1";
  spec.expireDate = member(b, "expire");
  // A missing expiry is set thirty days ahead, at the end of that day: dayStamp(now + 720 h) +
  // "235959".
  if (spec.expireDate.empty()) spec.expireDate = dayStamp(clock_->now() + std::chrono::hours(24 * 30)) + "235959";
  spec.appLink = member(b, "appLink");
  spec.iconName = member(b, "iconName");
  spec.pushImg = member(b, "image");
  spec.map1 = member(b, "map1");
  spec.map2 = member(b, "map2");
  spec.map3 = member(b, "map3");
  // A string is taken as is. An array has its string entries joined with commas, so ["a", 1, "b"]
  // gives "a,b".
  if (auto it = b.find("attach"); it != b.end()) {
    if (it->is_string()) {
      spec.attachInfo = it->get<std::string>();
    } else if (it->is_array()) {
      for (const auto& a : *it)
        if (a.is_string()) spec.attachInfo += (spec.attachInfo.empty() ? "" : ",") + a.get<std::string>();
    }
  }
  if (spec.title.empty()) spec.title = "诺瓦网购";
  // An A message without attachments gets two shop images.
  if (spec.type == "A" && spec.attachInfo.empty())
    spec.attachInfo = site_->shopUrl("/images/attach/1.png") + "," + site_->shopUrl("/images/attach/2.png");
  if (spec.text.empty()) {
    // For H messages, the HTML text is built through a callback that receives the message id,
    // since the site's rich message page is keyed by that id.
    if (spec.type == "H") spec.textForMsgId = [this](const std::string& id) { return site_->richMessageHtml(id); };
    else if (spec.type == "L") spec.text = site_->shopUrl("/event/event.norva");
    else if (spec.type == "A") spec.text = "新品图片抢先看";
    else spec.text = "您有一条新消息";
  }

  std::string error;
  auto sent = store_->send(spec, audience, target, nowText(), &error);
  // The store's own reason is returned with 404 when it sends nothing.
  if (!sent) return adminError(404, error);
  std::string landing = spec.appLink.empty() ? site_->shopUrl("/viewMain.norva") : spec.appLink;
  // For H and L messages the alert shows the title, because their text is HTML or a link.
  std::string alert = spec.type == "H" || spec.type == "L" ? spec.title : spec.text;
  // The payload uses the APNs "aps" layout, adding the message id under "i" and the landing URL
  // under "l".
  Value payload = {{"aps", {{"alert", alert}, {"badge", 1}, {"sound", "default"}}}, {"i", sent->msgId}, {"l", landing}};
  Response out = jsonAnswer({{"msgId", sent->msgId}, {"userMsgIds", sent->userMsgIds}, {"payload", payload}}, 201);
  out.note = "sent msgId=" + sent->msgId;
  return out;
}

Response DevServer::admin(const Request& r) {
  // The part after "/_admin/" selects the call. "/_admin" and "/_admin/" both give "", which means
  // status; "/_admin/faults" gives "faults".
  std::string what = r.path.size() > std::string(kAdminPrefix).size() ? r.path.substr(std::string(kAdminPrefix).size())
                                                                       : "";
  auto params = r.params();
  // A web page may send simple cross-site requests to loopback, but not JSON ones:
  // asking for the JSON media type keeps pages from driving the admin API.
  if (r.method != "GET" && r.method != "HEAD") {
    auto type = r.header("Content-Type");
    // Only POST needs the JSON media type. DELETE and other methods are refused only when they
    // carry an Origin header.
    if (r.method == "POST" && (!type || !startsWith(asciiLower(*type), "application/json")))
      return adminError(415, "admin calls that change something take application/json");
    if (r.header("Origin")) return adminError(403, "admin calls are not taken from web pages");
  }
  // nlohmann type errors, such as a "count" given as text, become 400 answers instead of escaping
  // dispatch.
  try {
    if (what == "" || what == "status") return jsonAnswer(status());
    if (what == "devices") return jsonAnswer(store_->devices());
    if (what == "messages" && r.method == "GET") return jsonAnswer(store_->messages());
    // POST to either "send" or "messages" sends a message; GET "messages" lists them.
    if ((what == "send" || what == "messages") && r.method == "POST") {
      auto body = parseJson(r.body);
      if (!body || !body->is_object()) return adminError(400, "body must be a JSON object");
      return adminSend(*body);
    }
    if (what == "reports") {
      // An empty kind asks the store for every report.
      std::string kind = params["kind"];
      if (!kind.empty() && kind != "read" && kind != "click") return adminError(400, "kind is read or click");
      return jsonAnswer(store_->reports(kind));
    }
    // "intake" and "intake/faults" both go to adminIntake, which answers 404 for any other name
    // with that prefix, such as "intakes".
    if (startsWith(what, "intake")) return adminIntake(r, what);
    if (what == "expire" && r.method == "POST") {
      // An empty body counts as {}. A missing or empty appUserId passes no user to expireSessions.
      auto body = parseJson(r.body.empty() ? "{}" : r.body);
      if (!body || !body->is_object()) return adminError(400, "body must be a JSON object");
      std::optional<std::string> who;
      if (auto id = memberText(*body, "appUserId"); id && !id->empty()) who = *id;
      return jsonAnswer({{"expired", store_->expireSessions(who)}});
    }
    if (what == "faults") {
      // DELETE, POST and GET each answer with the queue as it stands after the change.
      if (r.method == "DELETE") {
        faults_.clear();
        return jsonAnswer(faults_.list());
      }
      if (r.method == "POST") {
        auto body = parseJson(r.body);
        if (!body || !body->is_object()) return adminError(400, "body must be a JSON object");
        auto kind = Fault::kindFromName(member(*body, "kind"));
        if (!kind) return adminError(400, "kind is delay, garbage, http500, drop or session-over");
        Fault f;
        f.kind = *kind;
        // Defaults: a count of 1, a delay of 35000 ms that only Delay faults use, no path filter,
        // and push scope.
        f.count = body->value("count", 1);
        if (f.count < 1) return adminError(400, "count must be at least 1");
        f.delay = std::chrono::milliseconds(body->value("delayMs", int64_t{35000}));
        f.pathContains = member(*body, "path");
        std::string scope = member(*body, "scope");
        if (!scope.empty() && scope != "push" && scope != "all") return adminError(400, "scope is push or all");
        f.allRequests = scope == "all";
        faults_.add(f);
      }
      return jsonAnswer(faults_.list());
    }
    if (what == "config") return adminConfig(r);
  } catch (const nlohmann::json::exception& e) {
    return adminError(400, e.what());
  }
  // Known names with a method they do not take also end here; for example, GET "/_admin/expire"
  // gets 404.
  return adminError(404, "no such admin call: " + r.path);
}

// GET intake[?service=crash|analytics][&format=text|raw]; intake/faults: GET lists,
// POST {"kind": "status"|"html"|"drop"|"hang", "status", "retryAfter", "count",
// "service", "delayMs"} queues, DELETE clears.
Response DevServer::adminIntake(const Request& r, const std::string& what) {
  auto params = r.params();
  // An empty service means both crash and analytics.
  std::string service = params["service"];
  if (!service.empty() && service != "crash" && service != "analytics")
    return adminError(400, "service is crash or analytics");
  if (what == "intake") {
    // "raw" lists what the store recorded, "text" is the intake server's text rendering, and any
    // other format gives its JSON list.
    if (params["format"] == "raw") return jsonAnswer(store_->intake(service));
    if (params["format"] == "text") return Response::text(200, intake_->text(service));
    return jsonAnswer(intake_->list(service));
  }
  if (what != "intake/faults") return adminError(404, "no such admin call: " + r.path);
  // After DELETE the code falls through to list the now-empty queue; methods other than DELETE and
  // POST only list it.
  if (r.method == "DELETE") intake_->clearFaults();
  if (r.method == "POST") {
    auto body = parseJson(r.body);
    if (!body || !body->is_object()) return adminError(400, "body must be a JSON object");
    auto kind = IntakeFault::kindFromName(member(*body, "kind"));
    if (!kind) return adminError(400, "kind is status, html, drop or hang");
    IntakeFault f;
    f.kind = *kind;
    // Defaults: status 503, count 1, any service, and a delay of 35000 ms. status must lie within
    // 100-599 and count must be at least 1.
    f.status = body->value("status", 503);
    if (f.status < 100 || f.status > 599) return adminError(400, "status must be 100-599");
    if (auto ra = memberText(*body, "retryAfter"); ra && !ra->empty()) f.retryAfter = *ra;
    f.count = body->value("count", 1);
    if (f.count < 1) return adminError(400, "count must be at least 1");
    f.service = member(*body, "service");
    if (!f.service.empty() && f.service != "crash" && f.service != "analytics")
      return adminError(400, "service is crash or analytics");
    f.delay = std::chrono::milliseconds(body->value("delayMs", int64_t{35000}));
    intake_->addFault(f);
  }
  return jsonAnswer(intake_->faults());
}

}  // namespace norva::devserver
