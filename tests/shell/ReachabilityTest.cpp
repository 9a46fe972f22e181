/*
 * Checks how the reachability objects turn raw network flags into a status. A table of flag sets
 * is fed through the fake reachability port to one internet object and one local Wi-Fi object. A
 * second test checks that each evaluation writes exactly one flags line to the log.
 */
#include "shell/Reachability.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

using namespace reachability;

// Per the table, an unreadable or empty flag set is unreachable for both objects, a WWAN flag
// gives ReachableViaWWAN even when a connection is required, and only a direct flag makes local
// Wi-Fi reachable.
TEST(Reachability, StatusFromFlags) {
  struct Case {
    std::optional<std::uint32_t> flags;
    NetworkStatus internet;
    NetworkStatus localWiFi;
  };
  const Case cases[] = {
      {std::nullopt, NetworkStatus::NotReachable, NetworkStatus::NotReachable},
      {0, NetworkStatus::NotReachable, NetworkStatus::NotReachable},
      {kReachable, NetworkStatus::ReachableViaWiFi, NetworkStatus::NotReachable},
      {kReachable | kConnectionRequired, NetworkStatus::NotReachable, NetworkStatus::NotReachable},
      {kReachable | kConnectionRequired | kConnectionOnTraffic, NetworkStatus::ReachableViaWiFi, NetworkStatus::NotReachable},
      {kReachable | kConnectionRequired | kConnectionOnDemand | kInterventionRequired, NetworkStatus::NotReachable,
       NetworkStatus::NotReachable},
      {kReachable | kIsWWAN | kConnectionRequired, NetworkStatus::ReachableViaWWAN, NetworkStatus::NotReachable},
      {kReachable | kIsDirect, NetworkStatus::ReachableViaWiFi, NetworkStatus::ReachableViaWiFi},
  };
  test::TestEnv t;
  auto internet = Reachability::reachabilityForInternetConnection(t.reachability, t.log);
  auto local = Reachability::reachabilityForLocalWiFi(t.reachability, t.log);
  for (const auto& c : cases) {
    // Both objects are reused across cases, so each status must be read from the port anew on
    // every call.
    t.reachability.value = c.flags;
    EXPECT_EQ(internet->currentReachabilityStatus(), c.internet);
    EXPECT_EQ(local->currentReachabilityStatus(), c.localWiFi);
  }
}

TEST(Reachability, LogsOneFlagsLinePerEvaluation) {
  test::TestEnv t;
  t.reachability.value = kReachable | kIsWWAN | kIsDirect | kTransientConnection;
  Reachability::reachabilityForInternetConnection(t.reachability, t.log)->currentReachabilityStatus();
  EXPECT_EQ(t.log.lines(), std::vector<std::string>{"Reachability Flag Status: WR t-----d networkStatusForFlags"});
}

}  // namespace
}  // namespace norva::shell
