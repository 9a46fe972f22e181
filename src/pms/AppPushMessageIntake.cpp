#include "pms/AppPushMessageIntake.h"

#include "base/Guard.h"
#include "base/Numbers.h"
#include "platform/DateFormat.h"
#include "pms/AppPushAnswer.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/MessageColumns.h"
#include "pms/network/JsonTemplate.h"

#include <cstdint>
#include <string>

namespace norva::pms {
namespace {

constexpr char kFailCalcNewMsgData[] = "PMS Exception at AppPushMainViewController calcNewMsgData : %@";
constexpr char kDateFormat[] = "yyyyMMdd";
constexpr char kExpiryOldYear[] = "9000";
constexpr char kExpiryNewYear[] = "2015";
constexpr char kLogPageNotStored[] = "PMS newMsg : a page of %@ messages could not be stored whole";

// Message object member -> stored column.
struct ColumnOf {
  const char* member;
  const char* column;
};
constexpr ColumnOf kMessageColumns[] = {
    {"pushTitle", column::kTitle},     {"msgText", column::kMsg},         {"map1", column::kMap1},
    {"map2", column::kMap2},           {"map3", column::kMap3},           {"msgGrpCd", column::kMsgCode},
    {"userMsgId", column::kMsgId},     {"msgId", column::kCommonMsgId},   {"msgType", column::kMsgType},
    {"attachInfo", column::kAttachInfo}, {"appLink", column::kAppLink},   {"iconName", column::kIconName},
    {"readYn", column::kReadYn},       {"expireDate", column::kExpDate},  {"regDate", column::kRegDate},
    {"pushImg", column::kPushImg}};

// The first `n` characters (code points) of UTF-8 text; none when it has fewer.
std::optional<std::string> firstCharacters(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; count < n; ++count) {
    if (at >= text.size()) return std::nullopt;
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

AppPushMessageIntake::AppPushMessageIntake(AppPushDatabase& database, const Clock& clock, Log& log)
    : database_(database), clock_(clock), log_(log) {}

bool AppPushMessageIntake::saveNewMsg(const std::optional<Value>& msgs) {
  bool whole = true;
  return intake(msgs, whole);
}

bool AppPushMessageIntake::intake(const std::optional<Value>& msgs, bool& whole) {
  whole = true;
  if (!msgs || !msgs->is_array()) return false;
  bool stored = false;
  bool complete = false;
  // One transaction per page: fast, and a page is stored whole or, when the app
  // dies half way, not at all.
  const bool committed = database_.transaction([&] {
    stored = storePage(*msgs, complete);
    return true;
  });
  whole = committed && complete;
  if (!whole) {
    ++failures_;
    log_.line(fillFormat(kLogPageNotStored, {std::to_string(msgs->size())}));
  }
  return stored && committed;
}

long long AppPushMessageIntake::todayNumber() {
  // Formatting a date is costly (a formatter of the locale's calendar each time),
  // and pages come many a second: the day is read again only when the clock has
  // moved to another second.
  const auto second = std::chrono::floor<std::chrono::seconds>(clock_.now());
  if (!today_ || today_->first != second) today_ = {second, int32Value(formatNow(clock_, kDateFormat))};
  return today_->second;
}

bool AppPushMessageIntake::storePage(const Value& msgs, bool& whole) {
  const long long today = todayNumber();
  Value summaries = Value::object();  // group code -> summary, in order of first appearance
  bool stored = false;
  bool refused = false;
  const bool completed = guarded(log_, kFailCalcNewMsgData, false, [&] {
    for (const Value& message : msgs) {
      if (!message.is_object()) continue;  // not a message at all
      const std::string userMsgId = textOf(message, kMemberUserMsgId);
      if (database_.getMsgWithMsgId(userMsgId)) continue;

      Value row = Value::object();
      for (const auto& c : kMessageColumns) row[c.column] = textOf(message, c.member);

      const std::string type = row[column::kMsgType].get<std::string>();
      if (type == "H" || type == "L") {
        const std::int64_t smallest = database_.getMinMsgCode();
        row[column::kMsgCode] = std::to_string(smallest > 0 ? std::int64_t{-1} : smallest - 1);
      }

      // Expiry: the date part of "expireDate"; "9000" years are read as 2015.
      auto date = firstCharacters(row[column::kExpDate].get<std::string>(), 8);
      if (!date) continue;  // no full date: this message cannot be dated, the rest can
      if (date->rfind(kExpiryOldYear, 0) == 0) {
        *date = kExpiryNewYear + date->substr(4);
        row[column::kExpDate] = *date;
      }
      if (int32Value(*date) < today) continue;

      if (!database_.addMsg(row)) {
        refused = true;
        continue;
      }

      const std::string code = row[column::kMsgCode].get<std::string>();
      Value summary = {{column::kTitle, row[column::kTitle]},     {column::kMsg, row[column::kMsg]},
                       {column::kMsgCode, code},                  {column::kMsgId, userMsgId},
                       {column::kMsgType, row[column::kMsgType]}, {column::kRegDate, row[column::kRegDate]}};
      auto known = summaries.find(code);
      if (known == summaries.end()) {
        summaries[code] = std::move(summary);
      } else if (leadingDouble((*known)[column::kMsgId].get<std::string>()) < leadingDouble(userMsgId) &&
                 leadingDouble((*known)[column::kRegDate].get<std::string>()) <=
                     leadingDouble(row[column::kRegDate].get<std::string>())) {
        *known = std::move(summary);
      }
      stored = true;
    }
    return true;
  });
  whole = completed && !refused;
  if (!completed) return false;
  if (!summaries.empty()) {
    Value list = Value::array();
    for (auto& [code, summary] : summaries.items()) list.push_back(summary);
    if (!database_.addMsgGrpList(list)) whole = false;
  }
  return stored;
}

}  // namespace norva::pms
