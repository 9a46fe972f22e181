// The shop site recognises the app by a fixed run of tokens appended to the web
// engine's own user agent: device identity, app and system versions, market,
// device kind, app id, and a bare "talk/" saying talk pages are supported.
#pragma once

#include <string>
#include <string_view>

namespace norva::shell {

inline constexpr char kMarketName[] = "AppleChina";
inline constexpr char kMachineKind[] = "iphone";
inline constexpr char kMobileAppId[] = "mkvr001";

// " UDID/<identity> MBL_APP_VER_VAL/<version> MBL_OS_VER_NM/<os> MARKET_NAME/AppleChina
//  MACH_KND_CD/iphone MBL_APP_ID/mkvr001 talk/"
std::string userAgentSuffix(std::string_view identity, std::string_view appVersion, std::string_view osVersion);

}  // namespace norva::shell
