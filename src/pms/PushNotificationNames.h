// Names of the in-process notifications the push client posts or observes on the
// Env's notification centre (besides the API identifiers of PushApi.h), and the
// texts of its unread summary.
#pragma once

namespace norva::pms::names {

// Posted by the host when it wants the message box opened (object: the number 1).
inline constexpr char kNotiShowMain[] = "OVELA_APPPUSH_DEF_NOTI_SHOW_MAIN";
// Posted after every recomputation of the unread summary; no object, no user info.
inline constexpr char kNotiReceiveMessage[] = "OVELA_APPPUSH_DEF_NOTI_RECEIVE_MESSAGE";
// Posted by the theme picker when the skin colour changed.
inline constexpr char kNotiSetTheme[] = "OVELA_APPPUSH_DEF_NOTI_SET_THEME";

// The platform's application events, for hosts that post them by name instead of
// calling PMS::enterForeground.
inline constexpr char kApplicationWillEnterForeground[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr char kApplicationDidChangeStatusBarFrame[] = "UIApplicationDidChangeStatusBarFrameNotification";

// The unread summary stored under "OVELA_APPPUSH_DEF_NEW_RECEIVE_MESSAGE".
inline constexpr char kSummaryMessageKey[] = "message";
inline constexpr char kSummaryCountKey[] = "count";
inline constexpr char kSummaryNoNotification[] = "You have no notification";
inline constexpr char kSummaryNewNotification[] = "You have new notification";

// The message box as a screen of the Ui port.
inline constexpr char kMessageBoxScreen[] = "PMSMessageBox";

}  // namespace norva::pms::names
