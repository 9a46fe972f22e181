// Every preference key of the push client, in one place. The shell's own keys live
// with CommonData; no key is used by both.
#pragma once

namespace norva::pms::keys {

inline constexpr char kPushToken[] = "PMS_UD_KEY_PUSH_TOKEN";
inline constexpr char kUuid[] = "PMS_UD_KEY_UUID";
inline constexpr char kUserId[] = "OVELA_APPPUSH_DEF_USER_ID";
inline constexpr char kUserOldId[] = "OVELA_APPPUSH_DEF_USER_OLD_ID";
inline constexpr char kNetworkKey[] = "OVELA_APPPUSH_DEF_NETWORK_KEY";
inline constexpr char kAppUserId[] = "OVELA_APPPUSH_DEF_APP_USER_ID";
inline constexpr char kNotiFlag[] = "OVELA_APPPUSH_DEF_NOTI_FLAG";
inline constexpr char kMsgFlag[] = "OVELA_APPPUSH_DEF_MSG_FLAG";
inline constexpr char kMktFlag[] = "OVELA_APPPUSH_DEF_MKT_FLAG";
inline constexpr char kInfoFlag[] = "OVELA_APPPUSH_DEF_INFO_FLAG";
inline constexpr char kNewMsgCount[] = "OVELA_APPPUSH_DEF_NEW_MSG_COUNT";
inline constexpr char kNewReceiveMessage[] = "OVELA_APPPUSH_DEF_NEW_RECEIVE_MESSAGE";
inline constexpr char kSaveReadMsg[] = "OVELA_APPPUSH_DEF_SAVE_READ_MSG";
inline constexpr char kSaveClickMsg[] = "OVELA_APPPUSH_DEF_SAVE_CLICK_MSG";
inline constexpr char kVibrationFlag[] = "OVELA_APPPUSH_DEF_VIBRATION_FLAG";
inline constexpr char kThemeStatus[] = "OVELA_APPPUSH_DEF_THEME_STATUS";
inline constexpr char kMsgTableVersion[] = "PMS_V2_TBL_MSG_VERSION";

// Ours, not the protocol's: present while the backward catch-up of older messages
// (course "P" from the newest) has not reached its end. The value is the lowest
// user message id it has brought so far ("-1" before its first page); every
// message from there up to where it began is stored. The next fetch goes on below
// it, so an interrupted first fetch never loses the older messages. Its start and
// end are flushed at once, its progress every ten pages: after a crash the value
// may lag behind, which only brings those pages again (duplicates are skipped).
inline constexpr char kOlderCatchUp[] = "NORVA_PMS_OLDER_CATCH_UP";

}  // namespace norva::pms::keys
