// DevServer: every outside service of the app in one single-node process on
// loopback — the demo shop site and its menu-link document, the store lookup, the
// push server with real state, and intake stubs for crash reports and analytics —
// plus an admin API for people and tests. Requests are dispatched by their Host
// (the real host names, reached through the server's proxy mode or a client-side
// route such as curl's CONNECT_TO); a request for a bare loopback address is
// dispatched by path, so `curl http://127.0.0.1:8470/lookup?...` works too.
//
// A test owns one on ephemeral ports:
//   DevServerOptions o; o.dataDir = tmp; o.httpPort = 0; o.httpsPort = 0;
//   DevServer server(o, log); server.start(&error); ... server.httpPort() ...
//
// Owned by whoever started it (`norva serve`, a test). start()/stop() from one
// thread; the parts it hands out are thread-safe.
#pragma once

#include "base/Clock.h"
#include "base/Info.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "devserver/FaultInjector.h"
#include "devserver/HttpMessage.h"
#include "devserver/HttpServer.h"
#include "devserver/IntakeServer.h"
#include "devserver/PushCodec.h"
#include "devserver/PushServer.h"
#include "devserver/PushStore.h"
#include "devserver/SiteServer.h"
#include "devserver/TlsMaterial.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva::devserver {

// Path prefix of the admin API; answered only for loopback hosts, never for the
// shop's own host names, so a page in a browser cannot reach it by name.
inline constexpr char kAdminPrefix[] = "/_admin/";

struct DevServerOptions {
  std::filesystem::path dataDir;        // state ("devserver.db") and TLS material ("tls/")
  std::string address = "127.0.0.1";
  uint16_t httpPort = 8470;             // 0 = any free port
  std::optional<uint16_t> httpsPort = 8471;  // none = no https listener (TLS tunnels still work)
  Info info = Info::builtIn();          // host names, app key, bundle id, versions
  std::optional<std::string> appKey;    // none: the Info "PMSAppKey"; "" accepts any key
  std::chrono::milliseconds sessionIdle = std::chrono::minutes(30);
  bool plainAnswers = false;
  std::optional<std::string> publishedVersion;  // none: the Info short version
  const Clock* clock = nullptr;         // none: the system clock
  std::shared_ptr<const PushCodec> codec;  // none: the app's envelope code
};

class DevServer {
 public:
  DevServer(DevServerOptions options, Log& log);
  ~DevServer();

  // Opens the state, prepares TLS material and starts listening. False with a
  // reason when anything fails; nothing keeps running then.
  [[nodiscard]] bool start(std::string* error);
  void stop();

  uint16_t httpPort() const;
  uint16_t httpsPort() const;
  std::filesystem::path caFile() const;
  // "http://<address>:<http port>", for the admin API and path-dispatched use.
  std::string baseUrl() const;
  // Every host name the server plays (and its certificate names).
  const std::vector<std::string>& hosts() const { return hosts_; }

  // One request, as the listeners hand it over; public for tests and fuzzing.
  Response dispatch(const Request& request);

  PushStore& store() { return *store_; }
  PushServer& push() { return *push_; }
  FaultInjector& faults() { return faults_; }
  IntakeServer& intake() { return *intake_; }
  const SiteServer& site() const { return *site_; }

 private:
  enum class Role { Loopback, Unknown, Site, Push, Lookup, CrashIntake, AnalyticsIntake, OtherWeb };
  Role roleOf(const std::string& host) const;
  Response pushRequest(const Request& r, const std::string& endpoint);
  Response lookup(const Request& r);
  Response intake(const Request& r, const std::string& service);
  Response admin(const Request& r);
  Response adminSend(const Value& body);
  Response adminConfig(const Request& r);
  Response adminIntake(const Request& r, const std::string& what);
  Value status() const;
  HttpServer::Tunnel tunnelFor(const Request& r) const;
  std::string nowText() const;

  DevServerOptions options_;
  Log& log_;
  std::unique_ptr<Clock> ownClock_;
  const Clock* clock_;
  std::shared_ptr<const PushCodec> codec_;
  std::vector<std::string> hosts_;
  std::string shopHost_, pushHost_, pushBase_, lookupHost_, lookupPath_, crashHost_, analyticsHost_,
      analyticsPath_;
  std::unique_ptr<SiteServer> site_;
  std::unique_ptr<PushStore> store_;
  std::unique_ptr<PushServer> push_;
  std::unique_ptr<IntakeServer> intake_;
  std::optional<TlsMaterial> tls_;
  std::unique_ptr<HttpServer> http_;
  FaultInjector faults_;
  mutable Mutex mu_;
  std::string publishedVersion_ GUARDED_BY(mu_);
};

}  // namespace norva::devserver
