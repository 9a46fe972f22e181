/*
 * Answers reachability from two sources read on every call: the set of non-loopback interfaces
 * that are up and running, and whether a default route, IPv4 or IPv6, leaves through one of them.
 * Loopback addresses and "localhost" are answered first, without reading either source. A
 * local-link target needs only an up interface. A host name also needs a successful DNS lookup; an
 * address does not.
 */
#include "host/headless/LinuxNetworkReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace norva {
namespace {

std::set<std::string> upInterfaces() {
  std::set<std::string> up;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return up;
  for (auto* a = list; a; a = a->ifa_next)
    if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK)) up.insert(a->ifa_name);
  freeifaddrs(list);
  return up;
}

bool hasDefaultRoute(const std::set<std::string>& up) {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream in(line);
    std::string iface, dest;
    in >> iface >> dest;
    if (dest == "00000000" && up.count(iface)) return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream in(line);
    // In ipv6_route the device name is the tenth column, after seven skipped ones. An all-zero
    // destination with prefix length 00 is ::/0.
    std::string dest, destLen, f[7], iface;
    in >> dest >> destLen;
    for (auto& x : f) in >> x;
    in >> iface;
    if (destLen == "00" && dest == std::string(32, '0') && up.count(iface)) return true;
  }
  return false;
}

bool isLoopback(const std::string& name) {
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, name.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return name == "localhost";
}

}  // namespace

std::optional<std::uint32_t> LinuxNetworkReachability::flags(const ReachabilityTarget& target) const {
  using namespace reachability;
  if ((target.kind == ReachabilityTarget::Kind::Address || target.kind == ReachabilityTarget::Kind::HostName) &&
      isLoopback(target.name))
    return kReachable | kIsLocalAddress | kIsDirect;
  auto up = upInterfaces();
  // Local-link needs no route, only some interface up.
  if (target.kind == ReachabilityTarget::Kind::LocalLink) return up.empty() ? 0u : kReachable | kIsDirect;
  if (!hasDefaultRoute(up)) return 0u;
  if (target.kind == ReachabilityTarget::Kind::HostName) {
    // The name must resolve too; a failed lookup means the target is not reachable.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Blocks until the lookup ends. Only success matters, so the addresses are freed unread.
    if (getaddrinfo(target.name.c_str(), nullptr, &hints, &res) != 0) return 0u;
    freeaddrinfo(res);
  }
  return kReachable;
}

}  // namespace norva
