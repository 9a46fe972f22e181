// StreamLog: writes each line, with a time stamp, to a stdio stream (stderr for the
// tools) — whole lines only, even when several threads log at once.
#pragma once

#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace norva {

class StreamLog final : public Log {
 public:
  explicit StreamLog(std::FILE* out, bool timestamps = true) : out_(out), timestamps_(timestamps) {}
  void line(std::string_view text) override;

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool timestamps_;
};

}  // namespace norva
