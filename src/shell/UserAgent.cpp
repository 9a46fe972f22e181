/*
 * Builds the user-agent suffix from the three caller values plus the header's fixed market,
 * device-kind and app-id constants.
 */
#include "shell/UserAgent.h"

#include <fmt/format.h>

namespace norva::shell {

std::string userAgentSuffix(std::string_view identity, std::string_view appVersion, std::string_view osVersion) {
  return fmt::format(" UDID/{} MBL_APP_VER_VAL/{} MBL_OS_VER_NM/{} MARKET_NAME/{} MACH_KND_CD/{} MBL_APP_ID/{} talk/",
                     identity, appVersion, osVersion, kMarketName, kMachineKind, kMobileAppId);
}

}  // namespace norva::shell
