/*
 * Builds probes for four kinds of target and reduces the platform's flag word to a status. The
 * local-link probe uses only its reachable and direct bits; every other probe uses the general
 * rule. Both status methods log a flags line first, and a target the probe gives no flags for
 * counts as not reachable.
 */
#include "shell/Reachability.h"

namespace norva::shell {

using namespace reachability;

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection(const NetworkReachability& probe,
                                                                                Log& log) {
  return std::unique_ptr<Reachability>(new Reachability(probe, log, {ReachabilityTarget::Kind::DefaultRoute, "0.0.0.0"}, false));
}

std::unique_ptr<Reachability> Reachability::reachabilityWithAddress(const NetworkReachability& probe, Log& log,
                                                                    std::string address) {
  return std::unique_ptr<Reachability>(
      new Reachability(probe, log, {ReachabilityTarget::Kind::Address, std::move(address)}, false));
}

std::unique_ptr<Reachability> Reachability::reachabilityWithHostName(const NetworkReachability& probe, Log& log,
                                                                     std::string hostName) {
  return std::unique_ptr<Reachability>(
      new Reachability(probe, log, {ReachabilityTarget::Kind::HostName, std::move(hostName)}, false));
}

std::unique_ptr<Reachability> Reachability::reachabilityForLocalWiFi(const NetworkReachability& probe, Log& log) {
  return std::unique_ptr<Reachability>(
      new Reachability(probe, log, {ReachabilityTarget::Kind::LocalLink, "169.254.0.0"}, true));
}

// Letters come in a fixed order with "-" for each clear bit: reachable over WWAN with nothing else
// set gives "WR -------" followed by the operation.
std::string Reachability::flagsLine(std::uint32_t f, const char* operation) {
  auto c = [&](std::uint32_t bit, char letter) { return (f & bit) ? letter : '-'; };
  std::string out = "Reachability Flag Status: ";
  out += c(kIsWWAN, 'W');
  out += c(kReachable, 'R');
  out += ' ';
  out += c(kTransientConnection, 't');
  out += c(kConnectionRequired, 'c');
  out += c(kConnectionOnTraffic, 'C');
  out += c(kInterventionRequired, 'i');
  out += c(kConnectionOnDemand, 'D');
  out += c(kIsLocalAddress, 'l');
  out += c(kIsDirect, 'd');
  out += ' ';
  out += operation;
  return out;
}

NetworkStatus Reachability::networkStatusForFlags(std::uint32_t f) const {
  log_.line(flagsLine(f, "networkStatusForFlags"));
  if (!(f & kReachable)) return NetworkStatus::NotReachable;
  if (f & kIsWWAN) return NetworkStatus::ReachableViaWWAN;
  // Once reachable and not WWAN, a connection made on demand or on traffic with no intervention
  // needed counts as WiFi; otherwise a required connection means not reachable. For example,
  // reachable plus connection-required alone gives NotReachable, and adding on-traffic gives WiFi.
  if (!(f & kInterventionRequired) && (f & (kConnectionOnDemand | kConnectionOnTraffic)))
    return NetworkStatus::ReachableViaWiFi;
  return (f & kConnectionRequired) ? NetworkStatus::NotReachable : NetworkStatus::ReachableViaWiFi;
}

NetworkStatus Reachability::localWiFiStatusForFlags(std::uint32_t f) const {
  log_.line(flagsLine(f, "localWiFiStatusForFlags"));
  // Both bits must be set; reachable without direct is not local WiFi.
  return ((f & kReachable) && (f & kIsDirect)) ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  auto f = probe_.flags(target_);
  if (!f) return NetworkStatus::NotReachable;
  return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*f) : networkStatusForFlags(*f);
}

bool Reachability::connectionRequired() const {
  auto f = probe_.flags(target_);
  // No flags counts as no connection required.
  return f && (*f & kConnectionRequired);
}

}  // namespace norva::shell
