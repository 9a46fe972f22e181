/*
 * The clock turns a local time string into an instant through an ICU calendar, the work queue
 * holds tasks until drain, and the Ui records external openings and alert taps.
 */
#include "support/Doubles.h"

#include "base/Strings.h"
#include "base/Url.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

namespace norva::test {

FakeClock::FakeClock() { setLocal("20160105093000"); }

void FakeClock::setLocal(const std::string& t) {
  UErrorCode status = U_ZERO_ERROR;
  // The zone is read when setLocal runs, so a later setZone does not move the stored instant; set
  // the zone first.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone_)));
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(zone.release(), status));
  auto num = [&](size_t pos, size_t len) { return std::stoi(t.substr(pos, len)); };
  cal->clear();
  // ICU months count from zero, hence the minus one: "01" becomes 0.
  cal->set(num(0, 4), num(4, 2) - 1, num(6, 2), num(8, 2), num(10, 2), num(12, 2));
  UDate ms = cal->getTime(status);
  now_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<long long>(ms)));
}

void ManualWorkQueue::dispatch(std::function<void()> task) {
  MutexLock lock(mu_);
  tasks_.push_back(std::move(task));
}

size_t ManualWorkQueue::drain() {
  size_t n = 0;
  for (;;) {
    std::function<void()> t;
    {
      MutexLock lock(mu_);
      // Tasks are taken one at a time and run outside the lock, so a task may dispatch more work,
      // which this same drain also runs.
      if (tasks_.empty()) return n;
      t = std::move(tasks_.front());
      tasks_.pop_front();
    }
    t();
    ++n;
  }
}

size_t ManualWorkQueue::size() const {
  MutexLock lock(mu_);
  return tasks_.size();
}

bool RecordingUi::canOpenExternally(const std::string& url) {
  auto u = Url::parse(url);
  return u && std::find(openableSchemes.begin(), openableSchemes.end(), asciiLower(u->scheme)) != openableSchemes.end();
}

bool RecordingUi::openExternally(const std::string& url) {
  if (!canOpenExternally(url)) return false;
  external.push_back(url);
  return true;
}

bool RecordingUi::tap(const std::string& buttonTitle, std::optional<std::string> text) {
  if (alerts.empty()) return false;
  Alert alert = alerts.back();
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    if (alert.buttons[i].title != buttonTitle) continue;
    // The alert leaves the list before its handler runs, so the handler may show another alert.
    alerts.pop_back();
    if (alert.onDismiss) alert.onDismiss(static_cast<int>(i), text ? text : alert.textField);
    return true;
  }
  return false;
}

}  // namespace norva::test
