/*
 * Turns an upload's outcome into an AnswerClass. classify sorts an HTTP status and its headers
 * into success, client error, restart or plain error, and timedOut and networkError cover failures
 * with no status. A restart carries a wait taken from Retry-After through parseRetryAfter, capped
 * at kMaxRetryAfter and defaulting to kDefaultRetryAfter. The current time is passed in, so date
 * values give a wait relative to it.
 */
#include "crash/KitNetworkResponseHandler.h"

#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace norva::crash {
namespace {

// Header names match case-insensitively, and the first match wins.
std::optional<std::string> header(const HttpHeaders& headers, const char* name) {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::optional<std::time_t> parseHttpDate(const std::string& text) {
  // The three forms HTTP has allowed; all in GMT.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

bool isJson(const std::optional<std::string>& type) {
  // No Content-Type, or an empty one, counts as JSON. Otherwise the type must start with
  // application/json, so "application/json; charset=utf-8" passes.
  if (!type) return true;
  std::string t = asciiLower(trim(*type, kHttpWhiteSpace));
  return t.empty() || t.rfind("application/json", 0) == 0;
}

}  // namespace

const char* answerKindName(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Success: return "success";
    case AnswerKind::ClientError: return "client error";
    case AnswerKind::Restart: return "restart";
    case AnswerKind::PlainError: return "error";
    case AnswerKind::NetworkError: return "network error";
  }
  return "error";
}

std::optional<std::chrono::seconds> KitNetworkResponseHandler::parseRetryAfter(
    const std::optional<std::string>& value, std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  std::string v(trim(*value, kHttpWhiteSpace));
  if (v.empty()) return std::nullopt;
  // A leading minus passes the digit check, so a negative number is rejected here rather than
  // tried as a date.
  bool digits = std::all_of(v.begin() + (v[0] == '-' ? 1 : 0), v.end(), [](unsigned char c) { return std::isdigit(c); });
  if (digits && v != "-") {
    if (v[0] == '-') return std::nullopt;
    // More than nine digits goes straight to the cap; "120" gives 120 seconds and "-5" gives none.
    if (v.size() > 9) return kMaxRetryAfter;
    return std::chrono::seconds(parseNumber<long>(v).value_or(0));
  }
  auto date = parseHttpDate(v);
  if (!date) return std::nullopt;
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(*date) - now);
  // A date already past gives none, and classify then uses the default wait.
  if (wait.count() < 0) return std::nullopt;
  return wait;
}

AnswerClass KitNetworkResponseHandler::classify(int status, const HttpHeaders& headers,
                                                std::chrono::system_clock::time_point now) {
  std::string code = std::to_string(status);
  // 203 is left out and 304 counts as success. A success whose body type is not JSON, such as 200
  // with text/html, is a plain error.
  if ((status >= 200 && status <= 204 && status != 203) || status == 304) {
    auto type = header(headers, "Content-Type");
    if (isJson(type)) return {AnswerKind::Success, {}, ""};
    return {AnswerKind::PlainError, {}, "HTTP " + code + " answered with " + *type + " instead of JSON"};
  }
  static constexpr int kClientErrors[] = {400, 401, 403, 404, 406, 410, 411, 413, 419, 422, 431};
  if (std::find(std::begin(kClientErrors), std::end(kClientErrors), status) != std::end(kClientErrors))
    return {AnswerKind::ClientError, {}, "HTTP " + code + " (client error)"};
  if (status == 408 || status == 420 || status == 429 || (status >= 500 && status <= 599)) {
    auto wait = parseRetryAfter(header(headers, "Retry-After"), now).value_or(kDefaultRetryAfter);
    // A Retry-After of 3600 yields 600, the cap; a missing one yields 2.
    return {AnswerKind::Restart, std::min(wait, kMaxRetryAfter), "HTTP " + code};
  }
  return {AnswerKind::PlainError, {}, "HTTP " + code};
}

AnswerClass KitNetworkResponseHandler::timedOut() {
  return {AnswerKind::Restart, kDefaultRetryAfter, "the request timed out"};
}

AnswerClass KitNetworkResponseHandler::networkError(const HttpError& error) {
  // An empty message falls back to the numeric error code.
  return {AnswerKind::NetworkError, {}, error.message.empty() ? "network error " + std::to_string(error.code) : error.message};
}

}  // namespace norva::crash
