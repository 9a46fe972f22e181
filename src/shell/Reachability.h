// Reachability: the shell's network probe — a target (the default route, an
// address, a host name or the local link) and the status its flags give.
// Every evaluation logs one flags line, as the platform probe does.
//
// Owned by whoever asks; main thread.
#pragma once

#include "base/Log.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace norva::shell {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

inline constexpr char kReachabilityChangedNotification[] = "kNetworkReachabilityChangedNotification";

class Reachability {
 public:
  static std::unique_ptr<Reachability> reachabilityForInternetConnection(const NetworkReachability& probe, Log& log);
  static std::unique_ptr<Reachability> reachabilityWithAddress(const NetworkReachability& probe, Log& log,
                                                               std::string address);
  static std::unique_ptr<Reachability> reachabilityWithHostName(const NetworkReachability& probe, Log& log,
                                                                std::string hostName);
  static std::unique_ptr<Reachability> reachabilityForLocalWiFi(const NetworkReachability& probe, Log& log);

  NetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;
  NetworkStatus networkStatusForFlags(std::uint32_t flags) const;
  NetworkStatus localWiFiStatusForFlags(std::uint32_t flags) const;

  // "Reachability Flag Status: WR tcCiDld <operation>" with "-" for clear flags.
  static std::string flagsLine(std::uint32_t flags, const char* operation);

 private:
  Reachability(const NetworkReachability& probe, Log& log, ReachabilityTarget target, bool localWiFi)
      : probe_(probe), log_(log), target_(std::move(target)), alwaysReturnLocalWiFiStatus_(localWiFi) {}
  const NetworkReachability& probe_;
  Log& log_;
  ReachabilityTarget target_;
  bool alwaysReturnLocalWiFiStatus_;
};

}  // namespace norva::shell
