// Column names of the message and group tables. Message and group rows travel as
// dictionaries keyed by these names, between intake, the store and the screens.
#pragma once

namespace norva::pms::column {

inline constexpr char kId[] = "_ID";
inline constexpr char kTitle[] = "TITLE";
inline constexpr char kMsg[] = "MSG";
inline constexpr char kMap1[] = "MAP1";
inline constexpr char kMap2[] = "MAP2";
inline constexpr char kMap3[] = "MAP3";
inline constexpr char kMsgCode[] = "MSG_CODE";
inline constexpr char kMsgId[] = "MSG_ID";
inline constexpr char kCommonMsgId[] = "COMMON_MSG_ID";
inline constexpr char kMsgType[] = "MSG_TYPE";
inline constexpr char kAttachInfo[] = "ATTACH_INFO";
inline constexpr char kReadYn[] = "READ_YN";
inline constexpr char kAppLink[] = "APP_LINK";
inline constexpr char kIconName[] = "ICON_NAME";
inline constexpr char kExpDate[] = "EXP_DATE";
inline constexpr char kRegDate[] = "REG_DATE";
inline constexpr char kPushImg[] = "PUSH_IMG";
inline constexpr char kNewMsgCnt[] = "NEW_MSG_CNT";

// Values of READ_YN.
inline constexpr char kRead[] = "Y";
inline constexpr char kUnread[] = "N";

}  // namespace norva::pms::column
