#include "pms/secure/AppPushSecureDataUtil.h"

#include "base/Guard.h"
#include "base/Strings.h"
#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "pms/secure/AppPushZip.h"
#include "pms/secure/PercentEncoding.h"
#include "pms/secure/TextEncoding.h"

#include <algorithm>

namespace norva::pms {
namespace {

constexpr char kEnCipherFailure[] = "PMS Exception at AppPushSecureDataUtil enCipherStr : %@";
constexpr char kDeCipherFailure[] = "PMS Exception at AppPushSecureDataUtil deCipherParameter : %@";
constexpr char kUrlEncodeFailure[] = "PMS Exception at AppPushSecureDataUtil urlEncodeString : %@";
constexpr char kUrlDecodeFailure[] = "PMS Exception at AppPushSecureDataUtil urlDecodeString : %@";

// The open steps' lines, in step order.
constexpr char kArgResponseDataError[] = "PMS Decipher argResponseData error";
constexpr char kInitStringError[] = "PMS Decipher init string error";
constexpr char kUrlDecodeError[] = "PMS Decipher urlDecode error";
constexpr char kCharEncodingError[] = "PMS Decipher charEncoding error";
constexpr char kBase64Error[] = "PMS Decipher base64 error";
// Decryption cannot yield nothing: every key text maps to key bytes (AT_Seed's key
// rule) and any length is padded to whole blocks. The line stays with its step.
[[maybe_unused]] constexpr char kDecryptError[] = "PMS Decipher decrypt error";
constexpr char kGzipError[] = "PMS Decipher gzip error";
constexpr char kResultStringError[] = "PMS Decipher result string error";

// The server's session-over answer as JSON, found anywhere in a plain answer.
constexpr char kSessionOverJson[] = "{\"code\":\"105\"}";
constexpr char kCodeMember[] = "code";

constexpr char kEnvelopeFormat[] = "{\"id\":\"%@\",\"data\":\"%@\"}";
constexpr char kRequestBodyFormat[] = "d=%@";

bool isSevenBitAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Finds whether JSON text is a single object with a non-null top-level "code"
// member, without building the document: answers are often large and this check
// runs on every one of them.
class CodeMemberProbe final : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return value(false); }
  bool boolean(bool) override { return value(true); }
  bool number_integer(number_integer_t) override { return value(true); }
  bool number_unsigned(number_unsigned_t) override { return value(true); }
  bool number_float(number_float_t, const string_t&) override { return value(true); }
  bool string(string_t&) override { return value(true); }
  bool binary(binary_t&) override { return value(true); }
  bool start_object(std::size_t) override {
    value(true);
    if (depth_ == 0) topIsObject_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(true);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    codeNext_ = depth_ == 1 && name == kCodeMember;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool hasNonNullCode() const { return topIsObject_ && hasCode_; }

 private:
  bool value(bool nonNull) {
    if (codeNext_) hasCode_ = nonNull;  // a repeated member: the last one counts
    codeNext_ = false;
    return true;
  }

  int depth_ = 0;
  bool topIsObject_ = false;
  bool codeNext_ = false;
  bool hasCode_ = false;
};

bool isPlainAnswer(std::string_view text) {
  // Sealed text is Base64 and can only start like JSON with a digit; skip the
  // parser for anything that cannot be an object.
  const auto start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos || text[start] != '{') return false;
  CodeMemberProbe probe;
  if (!Value::sax_parse(text, &probe, nlohmann::detail::input_format_t::json, /*strict=*/true))
    return false;
  return probe.hasNonNullCode();
}

std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  std::size_t at = 0;
  for (std::string_view v : values) {
    const auto hole = format.find("%@", at);
    out.append(format.substr(at, hole - at));
    out.append(v);
    at = hole + 2;
  }
  out.append(format.substr(at));
  return out;
}

// The body of a JSON string literal holding `text` (without the quotes).
std::string jsonStringBody(std::string_view text) {
  std::string quoted =
      Value(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::optional<std::string> seal(std::string_view text, std::optional<std::string_view> key,
                                bool withUrlEncode) {
  if (!isValidUtf8(text)) return std::nullopt;
  auto data = AppPushZip::AT_gzipDeflate(
      {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  if (!data) return std::nullopt;
  AT_Seed::encryptInPlace(*data, AT_Seed::keyBytes(key));
  std::string sealed = AT_Base64::encode(*data);
  if (!withUrlEncode) return sealed;
  return percentEncode(sealed);
}

std::optional<std::string> open(Log& log, std::optional<std::string_view> response,
                                std::optional<std::string_view> key) {
  if (!response) {
    log.line(kArgResponseDataError);
    return std::nullopt;
  }
  if (!isSevenBitAscii(*response)) {
    log.line(kInitStringError);
    return std::nullopt;
  }
  const std::string_view trimmed = trim(*response);

  // Text without any escape decodes to itself; spare the copy.
  std::string decodedStore;
  std::string_view decoded = trimmed;
  if (trimmed.find('%') != std::string_view::npos) {
    auto d = percentDecode(trimmed);
    if (!d) {
      log.line(kUrlDecodeError);
      return std::nullopt;
    }
    decodedStore = std::move(*d);
    decoded = decodedStore;
  }

  if (decoded == kSessionOverResult || decoded.find(kSessionOverJson) != std::string_view::npos)
    return std::string(kSessionOverResult);
  if (isPlainAnswer(decoded)) return std::string(decoded);

  std::optional<Bytes> cipher;
  {
    auto legacy = toCp949(decoded);
    if (!legacy) {
      log.line(kCharEncodingError);
      return std::nullopt;
    }
    // The platform string's length (UTF-16 units), not the code page's byte count:
    // the two differ only for text that is not Base64 anyway.
    const std::size_t count = utf16Length(decoded);
    cipher = AT_Base64::decode(legacy->data(), std::min(count, legacy->size()));
  }
  if (!cipher) {
    log.line(kBase64Error);
    return std::nullopt;
  }
  decodedStore = std::string();  // drop the decoded text before the output grows

  AT_Seed::decryptInPlace(*cipher, AT_Seed::keyBytes(key));

  std::string opened;
  if (!AppPushZip::inflateInto(*cipher, opened)) {
    log.line(kGzipError);
    return std::nullopt;
  }
  cipher.reset();
  if (!isValidUtf8(opened)) {
    log.line(kResultStringError);
    return std::nullopt;
  }
  return opened;
}

}  // namespace

std::optional<std::string> AppPushSecureDataUtil::enCipherStr(std::string_view text,
                                                              std::optional<std::string_view> key,
                                                              bool withUrlEncode) const {
  return guarded(log_, kEnCipherFailure, std::optional<std::string>(),
                 [&] { return seal(text, key, withUrlEncode); });
}

std::optional<std::string> AppPushSecureDataUtil::deCipherParameter(
    std::optional<std::string_view> responseData, std::optional<std::string_view> key) const {
  return guarded(log_, kDeCipherFailure, std::optional<std::string>(),
                 [&] { return open(log_, responseData, key); });
}

std::optional<std::string> AppPushSecureDataUtil::deCipherParameter(
    const Bytes& responseData, std::optional<std::string_view> key) const {
  return deCipherParameter(
      std::string_view(reinterpret_cast<const char*>(responseData.data()), responseData.size()),
      key);
}

std::optional<std::string> AppPushSecureDataUtil::urlEncodeString(std::string_view text) const {
  return guarded(log_, kUrlEncodeFailure, std::optional<std::string>(),
                 [&] { return percentEncode(text); });
}

std::optional<std::string> AppPushSecureDataUtil::urlDecodeString(std::string_view text) const {
  return guarded(log_, kUrlDecodeFailure, std::optional<std::string>(),
                 [&] { return percentDecode(text); });
}

std::optional<std::string> AppPushSecureDataUtil::sealRequestBody(
    std::string_view json, std::string_view cipherMode, std::optional<std::string_view> networkKey,
    std::optional<std::string_view> appUserId) const {
  return guarded(log_, kEnCipherFailure, std::optional<std::string>(),
                 [&]() -> std::optional<std::string> {
                   if (cipherMode != kCipherMode) return seal(json, std::nullopt, true);
                   auto inner = seal(json, networkKey, false);
                   if (!inner) return std::nullopt;
                   // Base64 needs no escaping; the id is escaped so that no id can
                   // break the envelope's JSON.
                   const std::string envelope =
                       fill(kEnvelopeFormat, {jsonStringBody(appUserId.value_or("")), *inner});
                   return seal(envelope, std::nullopt, true);
                 });
}

std::string AppPushSecureDataUtil::requestBody(std::string_view value) {
  return fill(kRequestBodyFormat, {value});
}

std::string_view AppPushSecureDataUtil::formValue(std::string_view body) {
  const std::string_view trimmed = trim(body);
  constexpr std::string_view kField = "d=";
  if (trimmed.substr(0, kField.size()) == kField) return trimmed.substr(kField.size());
  return body;
}

}  // namespace norva::pms
