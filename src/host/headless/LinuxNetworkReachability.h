// LinuxNetworkReachability: reachability flags from Linux's own view — the
// routing table (/proc/net/route, /proc/net/ipv6_route) and the interfaces that
// are up. A target is reachable when a route leaves through an interface that is
// up; loopback addresses are local and direct. There is no cellular modem here,
// so the WWAN flag is never set, nor the on-demand ones.
#pragma once

#include "platform/NetworkReachability.h"

namespace norva {

class LinuxNetworkReachability final : public NetworkReachability {
 public:
  std::optional<std::uint32_t> flags(const ReachabilityTarget& target) const override;
};

}  // namespace norva
