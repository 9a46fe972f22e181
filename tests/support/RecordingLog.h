// A Log that keeps every line, for asserting on the exact lines the app writes.
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"

#include <algorithm>
#include <string>
#include <vector>

namespace norva::test {

class RecordingLog final : public Log {
 public:
  void line(std::string_view text) override {
    MutexLock lock(mu_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    MutexLock lock(mu_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    MutexLock lock(mu_);
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }
  size_t count(std::string_view text) const {
    MutexLock lock(mu_);
    return std::count(lines_.begin(), lines_.end(), text);
  }
  void clear() {
    MutexLock lock(mu_);
    lines_.clear();
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace norva::test
