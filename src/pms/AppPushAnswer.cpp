/*
 * Turns a notification's user info into an AppPushAnswer: the response text is parsed, and its
 * code member decides success. A LentAnswer lets a caller that has already parsed that text lend
 * the parsed value for the current thread, so readAnswer can skip parsing it again.
 */
#include "pms/AppPushAnswer.h"

#include "base/Numbers.h"
#include "pms/network/PushApi.h"

#include <algorithm>
#include <climits>

namespace norva::pms {

namespace {
// The innermost loan on this thread; each LentAnswer keeps the one it hides and restores it when
// destroyed, so nested loans unwind in order.
thread_local LentAnswer* lent = nullptr;
}  // namespace

LentAnswer::LentAnswer(const std::string& text, std::optional<Value> parsed)
    : text_(text), parsed_(std::move(parsed)), outer_(lent) {
  lent = this;
}

LentAnswer::~LentAnswer() { lent = outer_; }

AppPushAnswer readAnswer(const std::optional<Value>& userInfo) {
  AppPushAnswer a;
  const std::string* response = nullptr;
  if (userInfo && userInfo->is_object()) {
    auto it = userInfo->find(api::kResponseKey);
    if (it != userInfo->end() && it->is_string()) response = &it->get_ref<const std::string&>();
  }
  if (!response) {
    a.code = kCodeNoAnswer;
    return a;
  }
  std::optional<Value> parsed;
  // A loan is taken once, and only for exactly the same text; any other response is parsed again.
  if (lent && !lent->taken_ && lent->text_ == *response) {
    lent->taken_ = true;
    parsed = std::move(lent->parsed_);
  } else {
    parsed = parseJson(*response);
  }
  // Unparsable text, a non-object or an empty object leaves code and json unset, so success is
  // false.
  if (parsed && parsed->is_object() && !parsed->empty()) {
    a.code = memberText(*parsed, api::kCodeKey);
    a.json = std::move(parsed);
  }
  a.success = a.code == api::kCodeSuccess;
  return a;
}

std::string textOf(const Value& object, std::string_view key) { return memberText(object, key).value_or(""); }

// Example: a leading value of 3000000000 is clamped to 2147483647.
long long int32Value(std::string_view text) { return std::clamp<long long>(leadingInteger(text), INT_MIN, INT_MAX); }

}  // namespace norva::pms
