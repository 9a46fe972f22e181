/*
 * Builds one log line under mu_ (an optional local time "HH:MM:SS.mmm", then "source: ", then the
 * text and a newline) and flushes it, so lines from several threads never interleave.
 */
#include "host/headless/StreamLog.h"

#include <chrono>
#include <ctime>

namespace norva {

void StreamLog::line(std::string_view text) {
  MutexLock lock(mu_);
  if (timestamps_) {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::fprintf(out_, "%s.%03lld ", stamp, static_cast<long long>(ms));
  }
  if (!source_.empty()) std::fprintf(out_, "%s: ", source_.c_str());
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace norva
