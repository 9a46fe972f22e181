// The failure convention of the push client and the shell: a public operation never
// lets an error escape. `guarded` runs the body; if anything is thrown it logs the
// operation's own line (a format holding one "%@" for the error's description,
// e.g. "PMS Exception at PMS initPushToken : %@") and answers the neutral value.
#pragma once

#include "base/Log.h"

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace norva {

// Replaces the first "%@" of `format` with `description`.
std::string formatFailure(std::string_view format, std::string_view description);

template <typename F, typename R = std::invoke_result_t<F>>
R guarded(Log& log, std::string_view format, R neutral, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    log.line(formatFailure(format, e.what()));
  } catch (...) {
    log.line(formatFailure(format, "unknown error"));
  }
  return neutral;
}

template <typename F>
void guarded(Log& log, std::string_view format, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    log.line(formatFailure(format, e.what()));
  } catch (...) {
    log.line(formatFailure(format, "unknown error"));
  }
}

}  // namespace norva
