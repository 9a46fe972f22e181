#include "pms/AppPushAnswer.h"

#include "base/Numbers.h"
#include "pms/network/PushApi.h"

#include <algorithm>
#include <climits>

namespace norva::pms {

AppPushAnswer readAnswer(const std::optional<Value>& userInfo) {
  AppPushAnswer a;
  const auto response = userInfo ? memberString(*userInfo, api::kResponseKey) : std::nullopt;
  if (!response) {
    a.code = kCodeNoAnswer;
    return a;
  }
  auto parsed = parseJson(*response);
  if (parsed && parsed->is_object() && !parsed->empty()) {
    a.code = memberText(*parsed, api::kCodeKey);
    a.json = std::move(parsed);
  }
  a.success = a.code == api::kCodeSuccess;
  return a;
}

std::string textOf(const Value& object, std::string_view key) { return memberText(object, key).value_or(""); }

long long int32Value(std::string_view text) { return std::clamp<long long>(leadingInteger(text), INT_MIN, INT_MAX); }

}  // namespace norva::pms
