#include "pms/AppPushReportQueue.h"

#include "base/Guard.h"
#include "base/Utf8.h"
#include "platform/DateFormat.h"
#include "pms/AppPushAnswer.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/MessageColumns.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/JsonTemplate.h"
#include "pms/network/PushApi.h"
#include "pms/secure/PercentEncoding.h"

#include <algorithm>

namespace norva::pms {
namespace {

// Failure lines, one per operation, named as the controller's operations.
constexpr char kFailSetReadMsgByApp[] = "PMS Exception at AppPushMainViewController setReadMsgByApp : %@";
constexpr char kFailSetReadMsgArrByApp[] = "PMS Exception at AppPushMainViewController setReadMsgArrByApp : %@";
constexpr char kFailSetReadMsgListByApp[] = "PMS Exception at AppPushMainViewController setReadMsgListByApp : %@";
constexpr char kFailSetReadMsgByPushMsgId[] =
    "PMS Exception at AppPushMainViewController setReadMsgByPushMsgId : %@";
constexpr char kFailCheckReadMsg[] = "PMS Exception at AppPushMainViewController checkReadMsg : %@";
constexpr char kFailCheckClickMsg[] = "PMS Exception at AppPushMainViewController checkClickLink : %@";
constexpr char kFailClickProcess[] = "PMS Exception at AppPushMainViewController clickProcess : %@";
constexpr char kFailProcessRead[] = "PMS Exception at AppPushMainViewController processRead : %@";
constexpr char kFailOnReadMsg[] = "PMS Exception at AppPushMainViewController onResponseForReadMsg : %@";
constexpr char kFailOnClick[] = "PMS Exception at AppPushMainViewController onResponseForClick : %@";

constexpr char kCodeClickKnown[] = "550";
constexpr char kNoId[] = "-1";
constexpr char kTimeFormat[] = "yyyyMMddHHmmss";
constexpr char kReadListItem[] = "\"%@\",";
constexpr char kClickIdItem[] = "%@,";
constexpr char kClickPrefix[] = "test";
constexpr char kClickSeparator[] = "||";
constexpr char kLogReadNotText[] = "PMS read report : an id that is not UTF-8 text is not queued";

// Members of the request objects.
constexpr char kObjGrpCode[] = "grpCode";
constexpr char kObjMsgIds[] = "msgIds";
constexpr char kObjReq[] = "req";
constexpr char kReqFromBox[] = "pms";
constexpr char kReqFromApp[] = "app";

// The list body of a read report: each id as "\"%@\"," without the last comma.
// Ids are escaped as JSON string content, so the body reads back as the exact ids
// as the items of a JSON array (plain ids give the protocol's text unchanged).
std::string listBody(const std::vector<std::string>& ids) {
  std::string body;
  for (const auto& id : ids) body += fillFormat(kReadListItem, {jsonEscape(id)});
  if (!body.empty()) body.pop_back();
  return body;
}

// The ids of a list body; a body that is not our own JSON-item form is read the
// protocol's way: double quotes removed, split at ",".
std::vector<std::string> idsOfListBody(const std::string& body) {
  std::vector<std::string> ids;
  if (auto array = parseJson("[" + body + "]"); array && array->is_array()) {
    bool texts = true;
    for (const auto& v : *array) texts = texts && v.is_string();
    if (texts) {
      for (const auto& v : *array) ids.push_back(v.get<std::string>());
      return ids;
    }
  }
  std::string plain;
  for (char c : body)
    if (c != '"') plain += c;
  size_t start = 0;
  while (true) {
    const size_t comma = plain.find(',', start);
    ids.push_back(plain.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// The ids of the unread rows of a message list.
std::vector<std::string> unreadIds(const Value& messageRows) {
  std::vector<std::string> ids;
  for (const auto& row : messageRows) {
    if (textOf(row, column::kReadYn) != column::kUnread) continue;
    if (auto id = memberText(row, column::kMsgId)) ids.push_back(*id);
  }
  return ids;
}

// The parts of a tracked link: (ignored), message id, link sequence, push type,
// target; none when the URL is no tracked link.
std::optional<std::vector<std::string>> trackedLinkParts(const std::string& url) {
  auto decoded = percentDecode(url);
  if (!decoded) return std::nullopt;
  const std::string text = kClickPrefix + *decoded;
  std::vector<std::string> parts;
  const std::string_view separator = kClickSeparator;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  if (parts.size() < 5) return std::nullopt;
  return parts;
}

}  // namespace

AppPushReportQueue::AppPushReportQueue(Preferences& preferences, const Clock& clock, Log& log,
                                       AppPushNetworkAPI& network, AppPushDatabase& database, Owner owner)
    : preferences_(preferences),
      clock_(clock),
      log_(log),
      network_(network),
      database_(database),
      owner_(std::move(owner)) {}

// --- read reports ----------------------------------------------------------------------

std::vector<std::string> AppPushReportQueue::readQueue() const {
  std::vector<std::string> queue;
  auto stored = preferences_.getArray(keys::kSaveReadMsg);
  if (!stored) return queue;
  for (const auto& v : *stored) {
    if (v.is_string()) queue.push_back(v.get<std::string>());
    else if (v.is_number()) queue.push_back(v.dump());
  }
  return queue;
}

void AppPushReportQueue::storeReadQueue(const std::vector<std::string>& queue) {
  Value list = Value::array();
  for (const auto& id : queue) list.push_back(id);
  preferences_.set(keys::kSaveReadMsg, std::move(list));
  (void)preferences_.synchronize();
}

std::size_t AppPushReportQueue::appendToReadQueue(const std::vector<std::string>& ids) {
  auto queue = readQueue();
  const std::size_t before = queue.size();
  for (const auto& id : ids) {
    // Ids travel as JSON text: one that is not UTF-8 can name no message of ours
    // (the store's ids came as JSON) and could not be reported as it is.
    if (isValidUtf8(id))
      queue.push_back(id);
    else
      log_.line(kLogReadNotText);
  }
  const std::size_t added = queue.size() - before;
  if (added > 0) storeReadQueue(queue);
  return added;
}

void AppPushReportQueue::setReadMsgByApp(const Opt& msgId) {
  guarded(log_, kFailSetReadMsgByApp, [&] {
    if (!msgId || msgId->empty()) return;
    if (appendToReadQueue({*msgId}) > 0) checkReadMsg();
  });
}

void AppPushReportQueue::setReadMsgArrByApp(const std::optional<Value>& msgIds) {
  guarded(log_, kFailSetReadMsgArrByApp, [&] {
    if (!msgIds || !msgIds->is_array() || msgIds->empty()) return;
    std::vector<std::string> ids;
    for (const auto& v : *msgIds) {
      if (v.is_string()) ids.push_back(v.get<std::string>());
      else if (v.is_number()) ids.push_back(v.dump());
    }
    if (appendToReadQueue(ids) > 0) checkReadMsg();
  });
}

void AppPushReportQueue::setReadMsgListByApp(const std::optional<Value>& messageRows) {
  guarded(log_, kFailSetReadMsgListByApp, [&] {
    if (!messageRows || !messageRows->is_array() || messageRows->empty()) return;
    (void)appendToReadQueue(unreadIds(*messageRows));
    checkReadMsg();
  });
}

void AppPushReportQueue::checkReadMsg() {
  guarded(log_, kFailCheckReadMsg, [&] {
    // One queued report at a time: the answer then says exactly what left the
    // queue, and a flush asked for meanwhile goes out once it is back.
    if (readSent_) {
      readFlushWanted_ = true;
      return;
    }
    const auto queue = readQueue();
    if (queue.empty()) return;
    Value object = Value::object();
    object[kObjMsgIds] = listBody(queue);
    readSent_ = queue;
    readFlushWanted_ = false;
    sendReadReport(queue, std::move(object), ReadForm::List);
  });
}

void AppPushReportQueue::sendReadReport(const std::vector<std::string>& ids, Value object, ReadForm form) {
  owner_.expect(api::kReadMessage);
  if (form == ReadForm::CommonMsgId) {
    network_.setReadMsgForPushMsgId(ids.front(), std::move(object));
  } else {
    network_.setReadMsg(ids, std::move(object));
  }
}

void AppPushReportQueue::processRead(const std::optional<Value>& messageRows, const Opt& msgCode) {
  guarded(log_, kFailProcessRead, [&] {
    const std::vector<std::string> ids =
        messageRows && messageRows->is_array() ? unreadIds(*messageRows) : std::vector<std::string>{};
    if (!ids.empty()) {
      Value object = Value::object();
      object[kObjGrpCode] = msgCode.value_or(kNoId);
      object[kObjMsgIds] = listBody(ids);
      object[kObjReq] = kReqFromBox;
      sendReadReport(ids, std::move(object), ReadForm::List);
      return;
    }
    if (msgCode) database_.updateReadCountMsgGrp(*msgCode);
    owner_.unreadChanged();
  });
}

void AppPushReportQueue::setReadMsgByPushMsgId(const Opt& pushMsgId) {
  guarded(log_, kFailSetReadMsgByPushMsgId, [&] {
    if (!pushMsgId) return;
    Value object = Value::object();
    object[kObjGrpCode] = kNoId;
    object[kObjMsgIds] = *pushMsgId;
    object[kObjReq] = kReqFromApp;
    sendReadReport({*pushMsgId}, std::move(object), ReadForm::CommonMsgId);
  });
}

void AppPushReportQueue::onResponseForReadMsg(const std::optional<Value>& object,
                                              const std::optional<Value>& userInfo) {
  const bool isObject = object && object->is_object();
  const ReadForm form =
      isObject && memberString(*object, kObjReq) == std::string(kReqFromApp) ? ReadForm::CommonMsgId : ReadForm::List;
  AppPushAnswer a = readAnswer(userInfo);
  const bool fromQueue = form == ReadForm::List && isObject && !object->contains(kObjReq);
  if (a.success) {
    const bool ok = guarded(log_, kFailOnReadMsg, false, [&] {
      const std::string body = isObject ? textOf(*object, kObjMsgIds) : "";
      std::vector<std::string> ids = form == ReadForm::List ? idsOfListBody(body) : std::vector<std::string>{};
      if (form == ReadForm::CommonMsgId) {
        std::string plain;
        for (char c : body)
          if (c != '"') plain += c;
        database_.setMsgReadYWithCommonMsgId(plain);
        ids = idsOfListBody(plain);
      } else if (!body.empty()) {
        database_.setMsgReadYForIds(ids);
      }
      for (const auto& code : database_.getColumnMsgGrpList(column::kMsgCode))
        if (code.is_string()) database_.updateReadCountMsgGrp(code.get<std::string>());
      owner_.unreadChanged();
      // A report of the queue takes out exactly the entries it carried, whatever
      // their text became on the way; other reports take out the ids they name.
      const std::vector<std::string>& sent = fromQueue && readSent_ ? *readSent_ : ids;
      auto queue = readQueue();
      if (!sent.empty() && !queue.empty()) {
        std::erase_if(queue, [&](const std::string& q) { return std::find(sent.begin(), sent.end(), q) != sent.end(); });
        storeReadQueue(queue);
      }
      return true;
    });
    if (!ok) a.code = kCodeNoAnswer;
  }
  owner_.readAnswered(a.code);
  if (fromQueue) {
    readSent_.reset();
    // Ids queued while this report was out go now; after a failure the queue waits
    // for the next flush, so a server that is down is not asked in a loop.
    if (readFlushWanted_) {
      readFlushWanted_ = false;
      checkReadMsg();
    }
  }
}

// --- click reports ---------------------------------------------------------------------

Value AppPushReportQueue::clickQueue() const {
  Value queue = Value::array();
  auto stored = preferences_.getArray(keys::kSaveClickMsg);
  if (!stored) return queue;
  for (const auto& record : *stored) {
    Value r = Value::array();
    for (int i = 0; i < 4; ++i) {
      std::string text;
      if (record.is_array() && static_cast<size_t>(i) < record.size()) {
        const Value& v = record[static_cast<size_t>(i)];
        if (v.is_string()) text = v.get<std::string>();
        else if (v.is_number()) text = v.dump();
      }
      r.push_back(text);
    }
    queue.push_back(std::move(r));
  }
  return queue;
}

void AppPushReportQueue::storeClickQueue(Value queue) {
  preferences_.set(keys::kSaveClickMsg, std::move(queue));
  (void)preferences_.synchronize();
}

bool AppPushReportQueue::isTrackedLink(const std::string& url) {
  try {
    return trackedLinkParts(url).has_value();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> AppPushReportQueue::clickMsgProcess(const URLRequest& request) {
  return guarded(log_, kFailClickProcess, std::optional<std::string>(), [&]() -> std::optional<std::string> {
    const auto found = trackedLinkParts(request.url);
    if (!found) return std::nullopt;
    const std::vector<std::string>& parts = *found;
    Value queue = clickQueue();
    queue.push_back(Value::array({parts[1], parts[2], parts[3], formatNow(clock_, kTimeFormat)}));
    storeClickQueue(std::move(queue));
    owner_.onLoop([this] { checkClickMsg(); });
    return parts[4];
  });
}

void AppPushReportQueue::checkClickMsg() {
  guarded(log_, kFailCheckClickMsg, [&] {
    if (clicksInFlight_) {
      clickFlushWanted_ = true;
      return;
    }
    const Value queue = clickQueue();
    if (queue.empty()) return;
    std::vector<ClickReport> clicks;
    std::string idList;
    for (const auto& r : queue) {
      clicks.push_back({r[0].get<std::string>(), r[1].get<std::string>(), r[2].get<std::string>(),
                        r[3].get<std::string>()});
      idList += fillFormat(kClickIdItem, {r[0].get<std::string>()});
    }
    idList.pop_back();
    clicksInFlight_ = clicks.size();
    clickFlushWanted_ = false;
    owner_.expect(api::kClickMessage);
    network_.setClickMsg(clicks, Value(idList));
  });
}

void AppPushReportQueue::onResponseForClickMsg(const std::optional<Value>& userInfo) {
  const AppPushAnswer a = readAnswer(userInfo);
  const std::size_t sent = clicksInFlight_.value_or(0);
  clicksInFlight_.reset();
  if (a.code == api::kCodeSuccess || a.code == kCodeClickKnown) {
    guarded(log_, kFailOnClick, [&] {
      // Only one click report is out at a time, so the records it carried are
      // exactly the first ones of the queue; what was clicked meanwhile stays.
      Value queue = clickQueue();
      const std::size_t drop = std::min(sent, queue.size());
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
      storeClickQueue(std::move(queue));
    });
    if (clickQueueLength() > 0) clickFlushWanted_ = true;
  }
  if (clickFlushWanted_) {
    clickFlushWanted_ = false;
    checkClickMsg();
  }
}

}  // namespace norva::pms
