// StreamLog: writes each line, with a time stamp, to a stdio stream (stderr for the
// tools) — whole lines only, even when several threads log at once. A source name
// ("app", "devserver", ...) goes before each line, so lines that carry only a
// value (a result code such as "000", a switch state such as "ON") still say
// where they come from when several parts share one terminal.
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"

#include <cstdio>
#include <string>

namespace norva {

class StreamLog final : public Log {
 public:
  explicit StreamLog(std::FILE* out, bool timestamps = true, std::string source = "")
      : out_(out), timestamps_(timestamps), source_(std::move(source)) {}
  void line(std::string_view text) override;

 private:
  Mutex mu_;
  std::FILE* out_;
  bool timestamps_;
  std::string source_;
};

}  // namespace norva
