// The push server's API identifiers and the names that travel with an outcome.
// An identifier is both a request's tag and the name of the notification that
// delivers its outcome, so senders and handlers share these constants.
#pragma once

namespace norva::pms::api {

inline constexpr char kDeviceCert[] = "PMS_API_DEVICE_CERT";
inline constexpr char kGetMessage[] = "PMS_API_GET_MESSAGE";
inline constexpr char kNewMessage[] = "PMS_API_NEW_MESSAGE";
inline constexpr char kReadMessage[] = "PMS_API_READ_MESSAGE";
inline constexpr char kClickMessage[] = "PMS_API_CLICK_MESSAGE";
inline constexpr char kSetConfig[] = "PMS_API_SET_CONFIG";
inline constexpr char kGetConfig[] = "PMS_API_GET_CONFIG";
inline constexpr char kLogin[] = "PMS_API_LOGIN";
inline constexpr char kLogout[] = "PMS_API_LOGOUT";

// Posted instead of a request's own notification when the server says the
// session is over; the certifying controller answers it with a new certification.
inline constexpr char kReDeviceCertNotification[] = "OVELA_APPPUSH_DEF_NOTI_REDEVICE_CERT";

// The one member of an outcome's user info: the opened answer text.
inline constexpr char kResponseKey[] = "response";
// The answer member holding the result code, and the code of success.
inline constexpr char kCodeKey[] = "code";
inline constexpr char kCodeSuccess[] = "000";
// The certification answer's new network key.
inline constexpr char kEncKeyKey[] = "encKey";

// Request method codes of a queue entry.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;

}  // namespace norva::pms::api
