// NetworkReachability: the system's answer to "could a packet to this target
// leave the machine now?", as the phone platform's reachability flags. Hosts
// derive the flags from what their system knows (routes, interfaces).
//
// One per app instance, owned by the host. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norva {

namespace reachability {
inline constexpr std::uint32_t kTransientConnection = 1;
inline constexpr std::uint32_t kReachable = 2;
inline constexpr std::uint32_t kConnectionRequired = 4;
inline constexpr std::uint32_t kConnectionOnTraffic = 8;
inline constexpr std::uint32_t kInterventionRequired = 16;
inline constexpr std::uint32_t kConnectionOnDemand = 32;
inline constexpr std::uint32_t kIsLocalAddress = 0x10000;
inline constexpr std::uint32_t kIsDirect = 0x20000;
inline constexpr std::uint32_t kIsWWAN = 0x40000;
}  // namespace reachability

struct ReachabilityTarget {
  enum class Kind { DefaultRoute, Address, HostName, LocalLink };
  Kind kind = Kind::DefaultRoute;
  std::string name;  // the address or host name
};

class NetworkReachability {
 public:
  virtual ~NetworkReachability() = default;
  // None when the flags cannot be read.
  virtual std::optional<std::uint32_t> flags(const ReachabilityTarget& target) const = 0;
};

}  // namespace norva
