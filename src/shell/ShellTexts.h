// The shell's own texts: notification names, site paths, alert texts and
// log lines, each written once.
#pragma once

namespace norva::shell {

// In-process notifications.
inline constexpr char kPushNotification[] = "pushNotification";
inline constexpr char kAwayTalk[] = "awayTalk";
// Posted by the talk page once its dismissal has completed.
inline constexpr char kRefreshTalk[] = "refreshTalk";
inline constexpr char kSetFlagsPMSNotification[] = "setFlagsPMSNotification";
inline constexpr char kChangePushState[] = "changePushState";
inline constexpr char kNotiLogin[] = "Noti_Login";
inline constexpr char kNotiLogout[] = "Noti_Logout";
inline constexpr char kOrientationChanged[] = "UIDeviceOrientationDidChangeNotification";

// Paths on the shop's mobile web host.
inline constexpr char kMenuLinkPath[] = "/app/Menu_Link_With_Talk.xml";
inline constexpr char kIntroTrackingPath[] = "/mobile/common/tclick.jsp";
inline constexpr char kIntroTrackingQuery[] = "tclick=m_nv_cn_intro";
inline constexpr char kLoginPath[] = "/member/LCLoginMem.norva";
inline constexpr char kLogoutPath[] = "/member/goLogout.norva";
inline constexpr char kLogoutQuery[] = "tclick=m_nv_cn_my_logout";
// The talk page's policy lets any address containing the shop host followed by this path load at
// once, before its other checks.
inline constexpr char kForwardPath[] = "/forward.index.norva";
// The same holds for tracking addresses: the shop host followed by this prefix.
inline constexpr char kTrackingPrefix[] = "/mobile/common/tclick.jsp?tclick=";
inline constexpr char kTalkMainPage[] = "talkMain.norva";
// An address containing this counts as home for the talk page's bottom menu.
inline constexpr char kMainPage[] = "viewMain.norva";
// Goods-detail addresses hide the talk page's menu and give its home button the goods type.
inline constexpr char kGoodsDetailPage[] = "goods/viewGoodsDetail.norva";

// Commands the site sends.
inline constexpr char kOpenNewWebviewPrefix[] = "nvmobile:openNewWebview";

// Alerts.
inline constexpr int kNetworkAlertTag = 40;
inline constexpr int kPushAlertTag = 100;
inline constexpr int kConsentAlertTag = 2000;
// Title and message of the talk page's network alert, whose only button uses kConfirmButton in the
// cancel style.
inline constexpr char kNetworkAlertTitle[] = "错误";
inline constexpr char kNetworkAlertMessage[] = "请检查您的网络连接，然后再试一次";
inline constexpr char kConfirmButton[] = "确认";
inline constexpr char kCancelButton[] = "取消";
inline constexpr char kPushAlertTitle[] = "诺瓦网购";

// Screens opened through the Ui.
inline constexpr char kQRScreen[] = "QRViewController";
inline constexpr char kSettingScreen[] = "AppSettingViewController";
// The talk page reports this as its screen name.
inline constexpr char kTalkScreen[] = "TalkViewController";
inline constexpr char kIntroScreen[] = "IntroViewController";

}  // namespace norva::shell
