// AppPushNetworkAPI: the push server's operations as requests on the transport —
// endpoint, JSON body, API identifier, cipher mode and the object handed back with
// the outcome. Every value placed inside a body's string literal is JSON-escaped
// (see JsonTemplate.h), so bodies stay valid whatever a page or the server hands
// us; plain values give the protocol's bodies byte for byte.
//
// The base URL is the Info's "PMSApiUrl", read once at construction; without it
// the URLs are the paths alone, reach no server and end through their time-out.
//
// One per app instance, owned by the push client, which builds it with the Env it
// runs in. Loop thread only (see AppPushNetworkUtility).
#pragma once

#include "pms/network/AppPushNetworkUtility.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::pms {

// One queued click record, as the click report sends it.
struct ClickReport {
  std::string msgId;
  std::string linkSeq;
  std::string msgPushType;
  std::string workday;  // "yyyyMMddHHmmss" of the click
};

class AppPushNetworkAPI final : public AppPushNetworkUtility {
 public:
  AppPushNetworkAPI(Env& env, const AppPushSecureDataUtil& secure, TransportOptions options = {});

  const std::string& apiUrl() const { return apiUrl_; }

  // "PMS_API_DEVICE_CERT", sealed with the default key only ("UNCIPHER"), past the
  // queue. `userData` is written as the "userData" member when given; user data
  // that cannot be written as JSON is left out.
  void deviceCert(std::string_view custId, std::string_view pushToken, std::string_view osVersion,
                  std::string_view appVersion, std::string_view device, std::string_view uuid,
                  std::string_view appKey, const std::optional<Value>& userData);
  // "PMS_API_GET_MESSAGE" with the caller's JSON body as it is; the caller escapes
  // the values it puts in (jsonEscape).
  void getMsg(std::string_view body);
  // "PMS_API_NEW_MESSAGE": type = course or "N", reqUserMsgId = message id or
  // "-1", msgGrpCd = group code or "-1", page and row as decimal texts.
  void getNewMsg(std::optional<std::string_view> msgId, std::optional<std::string_view> groupCode,
                 std::optional<std::string_view> courseType, int pageNum, int rowNum, std::optional<Value> object);
  // "PMS_API_READ_MESSAGE" with the user message ids; nothing is sent without a
  // list.
  void setReadMsg(const std::optional<std::vector<std::string>>& userMsgIds, std::optional<Value> object);
  // "PMS_API_READ_MESSAGE" for one push message id, read now; nothing is sent
  // without an id.
  void setReadMsgForPushMsgId(std::optional<std::string_view> pushMsgId, std::optional<Value> object);
  // "PMS_API_CLICK_MESSAGE"; nothing is sent without a list or with an empty one.
  void setClickMsg(const std::optional<std::vector<ClickReport>>& clicks, std::optional<Value> object);
  // "PMS_API_SET_CONFIG" with the four flags as "Y"/"N" and the login state ("Y"
  // when a non-empty user id is stored).
  void setConfig(bool notiFlag, bool msgFlag, bool mktFlag, bool infoFlag, std::optional<Value> object);
  // "PMS_API_GET_CONFIG" with the body "{}".
  void getConfig();
  // "PMS_API_LOGIN", with user data as in deviceCert.
  void login(std::string_view custId, const std::optional<Value>& userData);
  // "PMS_API_LOGOUT".
  void logout(std::string_view custId);

 private:
  // JSON text of user data; none when there is none or it cannot be written.
  std::optional<std::string> userDataJson(const std::optional<Value>& userData);
  std::string url(std::string_view pathFormat) const;

  std::string apiUrl_;
};

}  // namespace norva::pms
