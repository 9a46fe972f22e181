// The push protocol's names as the client sends and reads them: endpoint paths,
// request and answer members, and the result codes this server answers with.
#pragma once

namespace norva::devserver::push {

// Endpoints, relative to the API base path ("/pms" on the push host).
inline constexpr char kDeviceCert[] = "/deviceCert.m";
inline constexpr char kGetMsg[] = "/getMsg.m";
inline constexpr char kNewMsg[] = "/newMsg.m";
inline constexpr char kReadMsg[] = "/readMsg.m";
inline constexpr char kClickMsg[] = "/clickMsg.m";
inline constexpr char kSetConfig[] = "/setConfig.m";
inline constexpr char kGetConfig[] = "/getConfig.m";
inline constexpr char kLoginPms[] = "/loginPms.m";
inline constexpr char kLogoutPms[] = "/logoutPms.m";

// The request body's form field.
inline constexpr char kFormField[] = "d";
// The two members of the "CIPHER" envelope.
inline constexpr char kEnvelopeId[] = "id";
inline constexpr char kEnvelopeData[] = "data";

// Request members.
inline constexpr char kOs[] = "os";
inline constexpr char kCustId[] = "custId";
inline constexpr char kPushToken[] = "pushToken";
inline constexpr char kOsVer[] = "osVer";
inline constexpr char kAppVer[] = "appVer";
inline constexpr char kDevice[] = "device";
inline constexpr char kUuid[] = "uuid";
inline constexpr char kAppKey[] = "appKey";
inline constexpr char kUserData[] = "userData";
inline constexpr char kType[] = "type";
inline constexpr char kReqUserMsgId[] = "reqUserMsgId";
inline constexpr char kPageInfo[] = "pageInfo";
inline constexpr char kPage[] = "page";
inline constexpr char kRow[] = "row";
inline constexpr char kUserMsgIds[] = "userMsgIds";
inline constexpr char kReads[] = "reads";
inline constexpr char kWorkday[] = "workday";
inline constexpr char kClicks[] = "clicks";
inline constexpr char kLinkSeq[] = "linkSeq";
inline constexpr char kMsgPushType[] = "msgPushType";
inline constexpr char kLoginState[] = "loginState";

// Answer members.
inline constexpr char kCode[] = "code";
inline constexpr char kMsg[] = "msg";
inline constexpr char kEncKey[] = "encKey";
inline constexpr char kAppUserId[] = "appUserId";
inline constexpr char kNewMsgCnt[] = "newMsgCnt";
inline constexpr char kNotiFlag[] = "notiFlag";
inline constexpr char kMsgFlag[] = "msgFlag";
inline constexpr char kMktFlag[] = "mktFlag";
inline constexpr char kInfoFlag[] = "infoFlag";
inline constexpr char kMsgs[] = "msgs";

// Members of a message object.
inline constexpr char kPushTitle[] = "pushTitle";
inline constexpr char kMsgText[] = "msgText";
inline constexpr char kMsgGrpCd[] = "msgGrpCd";
inline constexpr char kUserMsgId[] = "userMsgId";
inline constexpr char kMsgId[] = "msgId";
inline constexpr char kMsgType[] = "msgType";
inline constexpr char kAttachInfo[] = "attachInfo";
inline constexpr char kReadYn[] = "readYn";
inline constexpr char kExpireDate[] = "expireDate";
inline constexpr char kRegDate[] = "regDate";
inline constexpr char kMap1[] = "map1";
inline constexpr char kMap2[] = "map2";
inline constexpr char kMap3[] = "map3";
inline constexpr char kAppLink[] = "appLink";
inline constexpr char kIconName[] = "iconName";
inline constexpr char kPushImg[] = "pushImg";

// Paging courses of "/newMsg.m".
inline constexpr char kCourseOlder[] = "P";
inline constexpr char kCourseNewer[] = "N";
inline constexpr char kNoId[] = "-1";

// Result codes. "000" and "105" are the protocol's own; the 9xx codes are this
// server's (the client keeps "902" for itself, so it is never answered).
inline constexpr char kOk[] = "000";
inline constexpr char kSessionOver[] = "105";
inline constexpr char kClickAlreadyRecorded[] = "550";
inline constexpr char kUnreadableBody[] = "901";
inline constexpr char kUnreadableData[] = "903";
inline constexpr char kBadRequest[] = "904";
inline constexpr char kWrongAppKey[] = "905";
inline constexpr char kNoSuchMessage[] = "906";
inline constexpr char kNoSuchApi[] = "907";
inline constexpr char kServerError[] = "909";

}  // namespace norva::devserver::push
