// AppPushSecureDataUtil: the sealed envelope of every push request and answer.
//
// Sealing: UTF-8 text -> gzip -> SEED-ECB -> Base64 -> (optionally) percent-encoding.
// Opening runs the chain backwards, after recognising the server's plain answers:
// the session-over signal ("105", returned as the text "105") and plain JSON that
// carries a "code" (returned unchanged). Each failing step of opening logs its one
// line and nothing else; callers see only the missing result.
//
// Keys: none means the default key; a key that is not exactly 16 ASCII characters
// is rejected and the default key is used instead, for sealing and opening alike
// (see AT_Seed).
//
// Owned by whoever seals or opens (the push transport, the dev server's push
// service, the `norva envelope` tool); holds only the Log it reports to. Const and
// stateless, so any thread may call it.
#pragma once

#include "base/Log.h"
#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// Cipher modes of a request.
inline constexpr char kCipherMode[] = "CIPHER";
inline constexpr char kUncipherMode[] = "UNCIPHER";
// What opening returns for the server's session-over signal.
inline constexpr char kSessionOverResult[] = "105";

class AppPushSecureDataUtil {
 public:
  explicit AppPushSecureDataUtil(Log& log) : log_(log) {}

  // Seals `text` (UTF-8) under `key`, percent-encoding the result when asked.
  // Empty text seals to empty text. None on failure (text that is not UTF-8).
  std::optional<std::string> enCipherStr(std::string_view text, std::optional<std::string_view> key,
                                         bool withUrlEncode) const;

  // Opens a response body. None (after logging the failing step's line) when it
  // cannot be opened; the text "105" for the session-over signal (see
  // isSessionOver); a plain JSON answer with a non-null "code" unchanged; else the
  // opened text. `responseData` none means no bytes arrived at all; an empty body
  // opens to empty text.
  std::optional<std::string> deCipherParameter(std::optional<std::string_view> responseData,
                                               std::optional<std::string_view> key) const;
  std::optional<std::string> deCipherParameter(const Bytes& responseData,
                                               std::optional<std::string_view> key) const;

  // Percent-encoding in UTF-8 (see PercentEncoding.h); none on failure.
  std::optional<std::string> urlEncodeString(std::string_view text) const;
  std::optional<std::string> urlDecodeString(std::string_view text) const;

  // The value of the request body's form field "d" for a request of `cipherMode`.
  // "CIPHER": `json` sealed under the network key (the default key when none is
  // stored), wrapped as {"id":"<appUserId>","data":"<sealed>"} (an empty id when
  // none is stored) and sealed again under the default key, percent-encoded. Any
  // other mode: `json` sealed under the default key, percent-encoded.
  std::optional<std::string> sealRequestBody(std::string_view json, std::string_view cipherMode,
                                             std::optional<std::string_view> networkKey,
                                             std::optional<std::string_view> appUserId) const;

  // True for the session-over result of deCipherParameter.
  static bool isSessionOver(const std::optional<std::string>& opened) {
    return opened && *opened == kSessionOverResult;
  }
  // The request body "d=<value>" for a sealed form value.
  static std::string requestBody(std::string_view value);
  // The form value of a request body: what follows "d=" when the body starts with
  // it (white space around it ignored), else the body itself.
  static std::string_view formValue(std::string_view body);

 private:
  Log& log_;
};

}  // namespace norva::pms
