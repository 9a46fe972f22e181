// Log: one plain line per event, worded as the events are named across the app.
// There are no levels. The host decides where lines go (stderr, a file, a test
// recorder). Implementations are thread-safe; any thread may log.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace norva {

class Log {
 public:
  virtual ~Log() = default;
  virtual void line(std::string_view text) = 0;

  template <typename... Args>
  void f(fmt::format_string<Args...> format, Args&&... args) {
    line(fmt::format(format, std::forward<Args>(args)...));
  }
};

// Drops every line; for tools that must stay quiet.
class NullLog final : public Log {
 public:
  void line(std::string_view) override {}
};

}  // namespace norva
