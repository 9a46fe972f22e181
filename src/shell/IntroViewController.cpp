#include "shell/IntroViewController.h"

#include "platform/DateFormat.h"

#include <unicode/timezone.h>

#include <fmt/format.h>

namespace norva::shell {
namespace {

constexpr char kKoreaZone[] = "Asia/Seoul";
// Korea's offset as a zone, for an ICU without the zone database.
constexpr char kKoreaFixedZone[] = "GMT+09:00";

const char* koreaZone() {
  static const bool known = [] {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(kKoreaZone));
    return *zone != icu::TimeZone::getUnknown();
  }();
  return known ? kKoreaZone : kKoreaFixedZone;
}

}  // namespace

struct IntroViewController::Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;

  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return cancelled; });
  }
  void cancel() {
    {
      std::lock_guard lock(mu);
      cancelled = true;
    }
    cv.notify_all();
  }
  bool isCancelled() {
    std::lock_guard lock(mu);
    return cancelled;
  }
};

IntroViewController::IntroViewController(Env& env, ScreenHost& host, Pacer pacer)
    : Screen(host), env_(env), pacer_(std::move(pacer)), gate_(std::make_shared<Gate>()) {}

IntroViewController::~IntroViewController() {
  *alive_ = false;
  gate_->cancel();
  if (closeTimer_) env_.loop.cancel(*closeTimer_);
  if (fadeTimer_) env_.loop.cancel(*fadeTimer_);
  queue_.reset();  // the steps still queued return at once
}

Value IntroViewController::describe() const {
  Value digits = Value::array();
  for (const auto& d : vm_.digits) digits.push_back(d ? Value(*d) : Value());
  return {{"background", vm_.background},
          {"digits", digits},
          {"koreaTimeLabel", vm_.koreaTimeLabel},
          {"alpha", vm_.alpha},
          {"fadeSeconds", vm_.fadeSeconds}};
}

void IntroViewController::open() {
  present(false);
  viewDidLoad();
}

void IntroViewController::viewDidLoad() { setBackgroundImageAndTime(); }

std::string IntroViewController::koreaTimeLabel(std::chrono::system_clock::time_point now) {
  // The instant itself in Korea's zone: right whatever the local zone's offset is
  // today (summer time included), unlike an offset taken for some other date.
  return fmt::format("韩国 {}:{}", formatDate(now, "HH", "en_US_POSIX", koreaZone()),
                     formatDate(now, "mm", "en_US_POSIX", koreaZone()));
}

void IntroViewController::setBackgroundImageAndTime() {
  auto now = env_.clock.now();
  std::string t = formatDate(now, "HHmm", "en_US_POSIX", env_.clock.timeZone());
  int hour = t.size() == 4 ? (t[0] - '0') * 10 + (t[1] - '0') : 0;
  vm_.background = isDayHour(hour) ? kIntroBackgroundDay : kIntroBackgroundNight;
  vm_.koreaTimeLabel = koreaTimeLabel(now);
  changed();
  chgAnimationWithTime(t);
}

void IntroViewController::chgAnimationWithTime(const std::string& hhmm) {
  if (!queue_) queue_ = env_.makeWorkQueue("intro");
  auto gate = gate_;
  Pacer pace = pacer_ ? pacer_ : Pacer([gate](std::chrono::milliseconds d) { return gate->wait(d); });
  for (size_t p = 0; p < 4 && p < hhmm.size(); ++p) {
    char c = hhmm[p];
    int digit = c >= '0' && c <= '9' ? c - '0' : 0;
    for (int i = 0; i <= digit; ++i) {
      queue_->dispatch([this, gate, pace, p, i, alive = alive_, &loop = env_.loop] {
        if (gate->isCancelled() || !pace(kDigitStep)) return;
        // Handed over without waiting for the main thread: a quit during the
        // count never leaves this queue blocked on a loop that stopped.
        loop.post([this, alive, p, i] {
          if (*alive) setDigit(p, i);
        });
      });
    }
  }
  // From now, not from the end of the count.
  closeTimer_ = env_.loop.postDelayed(kCloseDelay, [this, alive = alive_] {
    if (!*alive) return;
    closeTimer_.reset();
    closeIntroViewController();
  });
}

void IntroViewController::setDigit(size_t position, int value) {
  vm_.digits[position] = fmt::format("{}.png", value);
  changed();
}

void IntroViewController::closeIntroViewController() {
  if (fadeTimer_ || vm_.alpha == 0) return;
  vm_.alpha = 0;
  vm_.fadeSeconds = static_cast<double>(kFade.count()) / 1000;
  changed();
  fadeTimer_ = env_.loop.postDelayed(kFade, [this, alive = alive_] {
    if (!*alive) return;
    fadeTimer_.reset();
    dismiss(false);
  });
}

}  // namespace norva::shell
