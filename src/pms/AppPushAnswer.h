// How the push client's working parts read a server answer and the texts in it:
// the answer's code, and members and numbers read the way the store keeps them.
// Shared by the controller, its report queues and its intake.
//
// Stateless; any thread may call them.
#pragma once

#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// The code of a call that brought no usable answer.
inline constexpr char kCodeNoAnswer[] = "902";
// The member of a message that holds its user message id.
inline constexpr char kMemberUserMsgId[] = "userMsgId";

// A server answer as the handlers read it.
struct AppPushAnswer {
  std::optional<Value> json;  // an object with at least one member
  // The answer's "code" (text or number, as text); "902" when there was no
  // answer, none when the answer was not an object with members or had no code.
  std::optional<std::string> code;
  bool success = false;
};

// Reads the "response" member of an outcome's user info.
AppPushAnswer readAnswer(const std::optional<Value>& userInfo);

// The transport parses every opened answer to read its code, and the handler the
// outcome is posted to reads the same text again. While one of these lives on a
// thread, the first readAnswer() on that thread of exactly `text` takes `parsed`
// instead of parsing the text a second time (a 20-message page takes longer to
// parse than to store); any other text, or a second reader, parses as before.
// `parsed` is what parseJson() made of the text.
class LentAnswer {
 public:
  LentAnswer(const std::string& text, std::optional<Value> parsed);
  ~LentAnswer();
  LentAnswer(const LentAnswer&) = delete;
  LentAnswer& operator=(const LentAnswer&) = delete;

 private:
  friend AppPushAnswer readAnswer(const std::optional<Value>& userInfo);
  const std::string& text_;
  std::optional<Value> parsed_;
  bool taken_ = false;
  LentAnswer* outer_;
};

// A member as the text the store keeps: texts as they are, numbers printed, and
// anything else (missing, null, a list or an object) as empty text.
std::string textOf(const Value& object, std::string_view key);

// A 32-bit integer value, as the platform's intValue reads a text: the leading
// integer, held to the limits of a 32-bit integer.
long long int32Value(std::string_view text);

}  // namespace norva::pms
