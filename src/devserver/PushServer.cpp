/*
 * Receives push API calls, opens their sealed bodies, runs the matching operation on PushStore and
 * seals the answer. handle() checks the endpoint, takes form field "d", percent-decodes it, opens
 * it with the codec's default key and parses JSON. Device certification accepts either a bare
 * object or an "id"/"data" envelope; every other endpoint needs the envelope and an active session
 * whose network key opens "data". The operation methods throw BadRequest for malformed members,
 * which handle() turns into a sealed "904" under the same key, while any other exception becomes a
 * plain "909". Settings are copied once per request under mu_, so a concurrent setSettings() only
 * affects later requests.
 */
#include "devserver/PushServer.h"

#include "base/Numbers.h"
#include "base/Strings.h"
#include "devserver/PushProtocol.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace norva::devserver {
namespace {

using namespace push;

// A request the server understood but cannot act on: answered "904" under the
// client's key, with the reason in "msg".
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required member that is absent throws; an optional one comes back as "", so callers cannot
// tell absent from empty and must check emptiness themselves, as deviceCert does for "uuid".
std::string text(const Value& request, const char* key, bool required = false) {
  if (auto t = memberText(request, key)) return *t;
  if (required) throw BadRequest(std::string("missing member ") + key);
  return "";
}

// Eighteen digits is at most 999,999,999,999,999,999, below the int64_t maximum of
// 9,223,372,036,854,775,807, so any text accepted here fits in int64_t; signs, spaces and decimal
// points are rejected.
bool isDecimal(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Page and row numbers arrive as decimal texts (or numbers from other clients).
int64_t number(const Value& object, const char* key, int64_t fallback) {
  // Only an absent member falls back; a present one must be plain digits, so "-1" or "2.0" is
  // answered "904" rather than defaulted.
  auto t = memberText(object, key);
  if (!t) return fallback;
  if (!isDecimal(*t)) throw BadRequest(std::string("not a number: ") + key);
  return *parseNumber<int64_t>(*t);
}

// Case matters: "y" or an absent member is a BadRequest, never coerced.
std::string flag(const Value& request, const char* key) {
  std::string v = text(request, key, true);
  if (v != "Y" && v != "N") throw BadRequest(std::string(key) + " must be \"Y\" or \"N\"");
  return v;
}

// The base answer that the operations extend with their own members.
Value withCode(const char* code) { return Value{{kCode, code}}; }

// The form field "d" of the body, without decoding: "+" in Base64 must stay "+".
std::optional<std::string_view> formField(std::string_view body) {
  // The first piece whose raw name is exactly "d" wins, and only its first '=' splits, so Base64
  // padding survives: "x=1&d=QUJD==" yields "QUJD==". A piece without '=' is skipped, and an
  // encoded name such as "%64" does not match.
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == kFormField) return piece.substr(eq + 1);
  }
  // No "d" piece at all, including an empty body, ends up as the plain "901" in handle().
  return std::nullopt;
}

}  // namespace

std::string jsonText(const Value& value, int indent) {
  return toJson(value, indent);
}

// localtime_r is used because handle() runs on several threads at once; to_time_t drops sub-second
// precision, and 14 digits plus the terminator fit easily in 32 bytes.
std::string localStamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

Response plainPushAnswer(const std::string& code, const std::string& message, int status) {
  // Clients recognise the session-over signal only in its bare form, so "105"
  // carries no message member; the reason still reaches the request log.
  Value body = code == kSessionOver ? Value{{kCode, code}} : Value{{kCode, code}, {kMsg, message}};
  Response r = Response::json(jsonText(body), status);
  // For "105" the reason exists only in the log note, e.g. "code=105 (session over)"; other codes
  // already carry it in "msg", so their note is just "code=909".
  r.note = "code=" + code + (code == kSessionOver ? " (" + message + ")" : "");
  return r;
}

// Store, codec, clock and log are held by reference and must outlive the server; only the settings
// are owned.
PushServer::PushServer(PushStore& store, const PushCodec& codec, const Clock& clock, Log& log, PushSettings settings)
    : store_(store), codec_(codec), clock_(clock), log_(log), settings_(std::move(settings)) {}

// Returned by value under the lock, so a caller sees one consistent set even while setSettings()
// runs.
PushSettings PushServer::settings() const {
  MutexLock lock(mu_);
  return settings_;
}

void PushServer::setSettings(PushSettings settings) {
  MutexLock lock(mu_);
  settings_ = std::move(settings);
}

// Both time helpers read the injected clock, so stored timestamps and session idle checks follow
// the same source.
std::string PushServer::nowText() const { return localStamp(clock_.now()); }

int64_t PushServer::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

// Draws 32 random bytes at a time until 16 characters are collected; a failing RAND_bytes throws,
// which handle()'s outer catch answers as a plain "909".
std::string PushServer::newNetworkKey() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  std::string key;
  while (key.size() < 16) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    // 248 is 4 × 62, so bytes 0–247 hit each character exactly four times and the 8 higher values
    // are skipped.
    for (unsigned char b : bytes) {
      // Rejection keeps every character equally likely.
      if (b >= 248) continue;
      key.push_back(kAlphabet[b % kSize]);
      if (key.size() == 16) break;
    }
  }
  return key;
}

// The note takes the answer's own code, or "none" when it has none. Plain mode returns the JSON
// unsealed with the default status; if sealing fails, the client gets a plain "909" instead of the
// intended answer.
Response PushServer::sealed(const Value& answer, const std::string& key, const PushSettings& settings) {
  std::string code = memberText(answer, kCode).value_or("none");
  std::string body = jsonText(answer);
  if (settings.plainAnswers) {
    Response r = Response::json(body);
    r.note = "code=" + code + " plain";
    return r;
  }
  auto sealedText = codec_.seal(body, key);
  if (!sealedText) return plainPushAnswer(kServerError, "answer could not be sealed");
  Response r = Response::text(200, std::move(*sealedText));
  r.note = "code=" + code;
  return r;
}

Response PushServer::handle(std::string_view endpoint, std::string_view body) {
  static const std::string_view kEndpoints[] = {kDeviceCert, kGetMsg,     kNewMsg,   kReadMsg,  kClickMsg,
                                                kSetConfig,  kGetConfig, kLoginPms, kLogoutPms};
  // Unknown paths are rejected with HTTP 404 and "907" before the body is looked at.
  if (std::find(std::begin(kEndpoints), std::end(kEndpoints), endpoint) == std::end(kEndpoints))
    return plainPushAnswer(kNoSuchApi, "no such API: " + std::string(endpoint), 404);
  // A single copy serves the whole request, so the key choice and plain mode cannot change halfway
  // through.
  PushSettings settings = this->settings();

  // The outer catch takes what the inner handlers do not, such as store errors or a failed random
  // draw, logs it and answers a plain "909".
  try {
    auto field = formField(body);
    if (!field) return plainPushAnswer(kUnreadableBody, "no form field d");
    // Whitespace around the field is trimmed before percent-decoding and again before opening, so
    // a trailing newline in the body does not break the Base64.
    auto value = codec_.formDecode(trim(*field, " \t\r\n"));
    if (!value) return plainPushAnswer(kUnreadableBody, "form field d is not percent-encoded text");
    auto outer = codec_.open(trim(*value, " \t\r\n"), codec_.defaultKey());
    if (!outer) return plainPushAnswer(kUnreadableBody, "body cannot be opened with the default key");
    auto outerJson = parseJson(*outer);
    // Only certification can still be answered sealed here, because its key is the default one;
    // for other endpoints no app user can be named, so they get "105".
    if (!outerJson || !outerJson->is_object())
      return endpoint == kDeviceCert ? sealed(Value{{kCode, kBadRequest}, {kMsg, "body is not a JSON object"}},
                                              codec_.defaultKey(), settings)
                                     : plainPushAnswer(kSessionOver, "no app user");

    auto id = memberString(*outerJson, kEnvelopeId);
    auto data = memberString(*outerJson, kEnvelopeData);
    // An envelope means exactly the two members "id" and "data"; an object with a third member
    // counts as a bare request, which certification takes as its request and other endpoints
    // answer with "105".
    bool cipher = id && data && outerJson->size() == 2;

    if (endpoint == kDeviceCert) {
      // The client drops its network key before certifying, so the answer is
      // always sealed under the default key, whatever the request's layering.
      Value request = *outerJson;
      if (cipher) {
        // An active session's key opens "data"; an expired or unknown user falls back to the
        // default key. The session check itself refreshes or ends the session in the store.
        auto session = store_.session(*id, nowMs(), settings.sessionIdle.count());
        auto inner = session.state == SessionCheck::State::Active ? codec_.open(*data, session.encKey)
                                                                  : codec_.open(*data, codec_.defaultKey());
        auto innerJson = inner ? parseJson(*inner) : std::nullopt;
        // Data that neither key opens, or that is not a JSON object, is answered as a plain "903".
        if (!innerJson || !innerJson->is_object())
          return plainPushAnswer(kUnreadableData, "data cannot be opened");
        request = std::move(*innerJson);
      }
      try {
        return sealed(deviceCert(request, settings), codec_.defaultKey(), settings);
      } catch (const BadRequest& e) {
        return sealed(Value{{kCode, kBadRequest}, {kMsg, e.what()}}, codec_.defaultKey(), settings);
      }
    }

    // Every endpoint other than certification requires the envelope.
    if (!cipher) return plainPushAnswer(kSessionOver, "request names no app user");
    auto session = store_.session(*id, nowMs(), settings.sessionIdle.count());
    // Expired and unknown users both get "105"; only the message, which reaches the log note,
    // tells them apart.
    if (session.state != SessionCheck::State::Active)
      return plainPushAnswer(kSessionOver, session.state == SessionCheck::State::Expired ? "session over"
                                                                                        : "unknown app user");
    auto inner = codec_.open(*data, session.encKey);
    if (!inner) return plainPushAnswer(kUnreadableData, "data cannot be opened with the issued network key");
    auto request = parseJson(*inner);
    // Data that is not JSON becomes a null Value and is rejected inside the try, so that "904" is
    // sealed under the session key the client holds.
    Call call{session.device, request ? std::move(*request) : Value()};
    try {
      if (!call.request.is_object()) throw BadRequest("data is not a JSON object");
      Value answer;
      // The endpoint was checked against the list above, so the final else can only be
      // "/logoutPms.m".
      if (endpoint == kNewMsg) answer = newMsg(call);
      else if (endpoint == kGetMsg) answer = getMsg(call);
      else if (endpoint == kReadMsg) answer = readMsg(call);
      else if (endpoint == kClickMsg) answer = clickMsg(call);
      else if (endpoint == kSetConfig) answer = setConfig(call);
      else if (endpoint == kGetConfig) answer = flagsAnswer(call.device.id);
      else if (endpoint == kLoginPms) answer = loginPms(call);
      else answer = logoutPms(call);
      return sealed(answer, session.encKey, settings);
    } catch (const BadRequest& e) {
      return sealed(Value{{kCode, kBadRequest}, {kMsg, e.what()}}, session.encKey, settings);
    }
  } catch (const std::exception& e) {
    log_.f("devserver push {} failed: {}", endpoint, e.what());
    return plainPushAnswer(kServerError, std::string("server error: ") + e.what());
  }
}

// A configured app key must match exactly, and a mismatch is an ordinary "905" answer rather than
// a thrown BadRequest. Each certification issues a fresh key that replaces the device's previous
// session, and the unread count is sent as decimal text.
Value PushServer::deviceCert(const Value& r, const PushSettings& settings) {
  std::string appKey = text(r, kAppKey);
  if (!settings.appKey.empty() && appKey != settings.appKey)
    return Value{{kCode, kWrongAppKey}, {kMsg, "unknown app key"}};
  CertRequest cert;
  cert.uuid = text(r, kUuid, true);
  if (cert.uuid.empty()) throw BadRequest("empty uuid");
  cert.os = text(r, kOs);
  cert.custId = text(r, kCustId);
  cert.pushToken = text(r, kPushToken);
  cert.osVer = text(r, kOsVer);
  cert.appVer = text(r, kAppVer);
  cert.device = text(r, kDevice);
  // "userData" is stored as JSON text only when present and not null; otherwise the store keeps
  // what it already has.
  if (auto it = r.find(kUserData); it != r.end() && !it->is_null()) cert.userData = jsonText(*it);

  std::string key = newNetworkKey();
  Device device = store_.certify(cert, key, nowMs(), nowText());
  Value answer = withCode(kOk);
  answer[kEncKey] = key;
  answer[kAppUserId] = device.appUserId;
  answer[kNewMsgCnt] = std::to_string(store_.unreadCount(device.id));
  answer[kNotiFlag] = device.flags.noti;
  answer[kMsgFlag] = device.flags.msg;
  answer[kMktFlag] = device.flags.mkt;
  answer[kInfoFlag] = device.flags.info;
  return answer;
}

// "type" picks the course, an empty "reqUserMsgId" means "-1" (start from the newest or oldest
// end), and an empty group means "-1", which disables the group filter in the page query. A
// missing "pageInfo" gives page 1 of 20 rows; "row" is clamped, so "500" becomes 200 and "0"
// becomes 1, and the answer echoes the page and row actually used.
Value PushServer::newMsg(const Call& call) {
  const Value& r = call.request;
  std::string type = text(r, kType, true);
  if (type != kCourseOlder && type != kCourseNewer) throw BadRequest("type must be \"P\" or \"N\"");
  std::string from = text(r, kReqUserMsgId);
  if (from.empty()) from = kNoId;
  if (from != kNoId && !isDecimal(from)) throw BadRequest("reqUserMsgId must be a message id or \"-1\"");
  std::string group = text(r, kMsgGrpCd);
  if (group.empty()) group = kNoId;
  Value pageInfo = r.contains(kPageInfo) ? r[kPageInfo] : Value::object();
  int64_t page = std::max<int64_t>(1, number(pageInfo, kPage, 1));
  int64_t rows = std::clamp<int64_t>(number(pageInfo, kRow, 20), 1, 200);
  int64_t fromId = from == kNoId ? -1 : *parseNumber<int64_t>(from);

  auto msgs = store_.page(call.device.id, type == kCourseOlder, fromId, group, page, rows);
  Value answer = withCode(kOk);
  answer[kMsgs] = Value::array();
  for (auto& m : msgs) answer[kMsgs].push_back(std::move(m));
  answer[kPageInfo] = {{kPage, std::to_string(page)}, {kRow, std::to_string(rows)}};
  return answer;
}

// "msgId" may name a campaign or a user message (see PushStore::messageFor); a miss still answers
// with an empty "msgs" array next to "906".
Value PushServer::getMsg(const Call& call) {
  std::string id = text(call.request, kMsgId, true);
  auto message = store_.messageFor(call.device.id, id);
  Value answer = withCode(message ? kOk : kNoSuchMessage);
  answer[kMsgs] = Value::array();
  if (message) answer[kMsgs].push_back(std::move(*message));
  else answer[kMsg] = "no such message";
  return answer;
}

// When both arrays are present, "userMsgIds" wins and "reads" is ignored; an empty array is
// accepted and answered "000".
Value PushServer::readMsg(const Call& call) {
  const Value& r = call.request;
  if (auto it = r.find(kUserMsgIds); it != r.end() && it->is_array()) {
    std::vector<std::string> ids;
    for (const auto& v : *it) {
      if (!v.is_string() && !v.is_number_integer()) throw BadRequest("userMsgIds holds a non-id");
      // Integer ids are turned into their JSON text, e.g. 42 becomes "42". Every element is
      // checked before the store is called, so one bad element records nothing for the whole
      // batch.
      ids.push_back(v.is_string() ? v.get<std::string>() : toJson(v));
    }
    store_.readByUserMsgIds(call.device.id, ids, nowText());
    return withCode(kOk);
  }
  if (auto it = r.find(kReads); it != r.end() && it->is_array()) {
    // Unlike "userMsgIds", each item is stored as it is checked, so a bad item midway leaves the
    // earlier ones recorded.
    for (const auto& item : *it) {
      if (!item.is_object()) throw BadRequest("reads holds a non-object");
      store_.readByMsgId(call.device.id, text(item, kMsgId, true), text(item, kWorkday), nowText());
    }
    return withCode(kOk);
  }
  throw BadRequest("neither userMsgIds nor reads");
}

// An empty array is a "904". Items before a non-object have already been stored, and anyNew is
// true as soon as one click was not stored before.
Value PushServer::clickMsg(const Call& call) {
  auto it = call.request.find(kClicks);
  if (it == call.request.end() || !it->is_array() || it->empty()) throw BadRequest("no clicks");
  bool anyNew = false;
  for (const auto& c : *it) {
    if (!c.is_object()) throw BadRequest("clicks holds a non-object");
    anyNew |= store_.recordClick(call.device.id, text(c, kMsgId, true), text(c, kLinkSeq), text(c, kMsgPushType),
                                 text(c, kWorkday), nowText());
  }
  // The client re-sends its whole click queue while a report is in flight; a batch
  // that brings nothing new is acknowledged with "550", which it also accepts.
  return withCode(anyNew ? kOk : kClickAlreadyRecorded);
}

// Flags are reread from the store, so answers after a change report what was actually saved.
Value PushServer::flagsAnswer(int64_t deviceId) {
  PushFlags f = store_.flags(deviceId);
  Value answer = withCode(kOk);
  answer[kNotiFlag] = f.noti;
  answer[kMsgFlag] = f.msg;
  answer[kMktFlag] = f.mkt;
  answer[kInfoFlag] = f.info;
  return answer;
}

// All four flags are required as "Y" or "N", while loginState is lenient: anything but "Y",
// including an absent member, is stored as "N".
Value PushServer::setConfig(const Call& call) {
  const Value& r = call.request;
  PushFlags f{flag(r, kNotiFlag), flag(r, kMsgFlag), flag(r, kMktFlag), flag(r, kInfoFlag)};
  std::string loginState = text(r, kLoginState);
  store_.setFlags(call.device.id, f, loginState == "Y" ? "Y" : "N");
  return flagsAnswer(call.device.id);
}

Value PushServer::loginPms(const Call& call) {
  std::string custId = text(call.request, kCustId, true);
  if (custId.empty()) throw BadRequest("empty custId");
  std::optional<std::string> userData;
  // An absent or null "userData" leaves the stored value untouched; the store's COALESCE keeps the
  // old one.
  if (auto it = call.request.find(kUserData); it != call.request.end() && !it->is_null()) userData = jsonText(*it);
  store_.bindCustomer(call.device.id, custId, userData);
  return flagsAnswer(call.device.id);
}

// Needs no request members: it clears the customer binding and answers with the current flags.
Value PushServer::logoutPms(const Call& call) {
  store_.unbindCustomer(call.device.id);
  return flagsAnswer(call.device.id);
}

}  // namespace norva::devserver
