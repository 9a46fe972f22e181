/*
 * Builds the GUI instance's services and wires them into one Env, in an order the code depends on.
 * Info overrides are applied before anything reads info_. The log exists before the data folders
 * are created, so a failure there can be reported. The HTTP client is built only after the
 * dev-server routes, CA file and proxy address are settled. The destructor flushes the
 * preferences, and devHosts reads the same DevServer entry of info_ that the constructor uses.
 */
#include "host/gtk/GtkHost.h"

#include "host/headless/ThreadWorkQueue.h"

#include <cstdlib>

namespace norva {

GtkHost::GtkHost(const HeadlessOptions& options, GtkUi::Printer printer)
    : info_(Info::builtIn()), paths_(Paths::resolve(options.dataDir)) {
  // Each override replaces the built-in value for its key before any service below reads info_.
  for (auto it = options.infoOverrides.begin(); it != options.infoOverrides.end(); ++it)
    info_.set(it.key(), it.value());
  log_ = std::make_unique<StreamLog>(options.logStream, options.logTimestamps);
  // A failure is only logged; construction goes on with the folders as they are.
  if (!paths_.create()) log_->f("Cannot create the data folders under {}", paths_.data.string());
  preferences_ = std::make_unique<FilePreferences>(paths_.data / "preferences.cbor", *log_);
  device_ = std::make_unique<LinuxDevice>(paths_.data);
  ui_ = std::make_unique<GtkUi>(std::move(printer), notifications_, *preferences_);
  remote_ = std::make_unique<HeadlessRemoteNotifications>(loop_, paths_.data / "remote-notification-token");

  CurlHttpClient::Options httpOptions;
  if (options.useDevServer) {
    httpOptions.connectTo = HeadlessHost::devServerRoutes(info_, options.devHttpPort, options.devHttpsPort);
    devCaFile_ = options.devCaFile;
    // `norva serve` keeps its CA in its data folder; a dev server on the default
    // folder is trusted without naming the file.
    if (devCaFile_.empty()) {
      const char* home = std::getenv("HOME");
      const char* xdg = std::getenv("XDG_DATA_HOME");
      // A non-empty $XDG_DATA_HOME is the base; otherwise it is $HOME/.local/share, or
      // /tmp/.local/share when HOME is unset or empty. With HOME=/home/u and no XDG value, the
      // guess is /home/u/.local/share/norva/devserver/tls/ca.pem.
      std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg)
                                               : std::filesystem::path(home && *home ? home : "/tmp") / ".local/share";
      auto guess = base / "norva" / "devserver" / "tls" / "ca.pem";
      std::error_code ec;
      // The error_code overload makes an unreadable path count as absent instead of throwing;
      // devCaFile_ then stays empty.
      if (std::filesystem::exists(guess, ec)) devCaFile_ = guess.string();
    }
    httpOptions.caFile = devCaFile_;
    std::string address = "127.0.0.1";
    int port = 8470;
    if (auto dev = info_.get("DevServer"); dev && dev->is_object()) {
      address = memberString(*dev, "address").value_or(address);
      if (auto it = dev->find("httpPort"); it != dev->end() && it->is_number_integer()) port = it->get<int>();
    }
    if (options.devHttpPort) port = *options.devHttpPort;
    devProxyUrl_ = "http://" + address + ":" + std::to_string(port);
  }
  http_ = std::make_unique<CurlHttpClient>(loop_, cookies_, clock_, httpOptions);

  // Env holds references to members; env_ is declared last, so it is destroyed before the services
  // it refers to.
  env_ = std::make_unique<Env>(Env{loop_, notifications_, *preferences_, cookies_, *http_, clock_, *device_, *log_,
                                   *ui_, *remote_, reachability_, info_, paths_,
                                   [](const std::string& name) -> std::unique_ptr<WorkQueue> {
                                     // Each named work queue the core asks for is a new
                                     // ThreadWorkQueue of that name.
                                     return std::make_unique<ThreadWorkQueue>(name);
                                   }});
}

// The result of synchronize is discarded, so a failed final write goes unreported.
GtkHost::~GtkHost() { (void)preferences_->synchronize(); }

// Yields an empty list when DevServer is missing, is not an object, or has no "hosts" array;
// non-string elements are skipped.
std::vector<std::string> GtkHost::devHosts() const {
  std::vector<std::string> hosts;
  auto dev = info_.get("DevServer");
  if (!dev || !dev->is_object()) return hosts;
  auto list = dev->find("hosts");
  if (list == dev->end() || !list->is_array()) return hosts;
  for (const auto& h : *list)
    if (h.is_string()) hosts.push_back(h.get<std::string>());
  return hosts;
}

}  // namespace norva
