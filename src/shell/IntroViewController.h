// IntroViewController: the intro that covers the main page while it loads — a
// day or night picture by the local hour, a four-digit clock whose digits count
// up one after another to the local time, and the time in Korea. It fades out by
// itself 3.0 s after the count was queued; nothing waits for it.
//
// The count runs on a serial work queue ("intro"): each step waits 0.02 s there
// and hands its digit to the main loop, so the main thread never waits.
//
// Owned by the main page. Main thread only (the pacer runs on the work queue).
#pragma once

#include "platform/Env.h"
#include "shell/Screen.h"
#include "shell/ShellTexts.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norva::shell {

inline constexpr char kIntroBackgroundDay[] = "intro_bg_day.jpg";
inline constexpr char kIntroBackgroundNight[] = "intro_bg_night.jpg";

// What the host draws.
struct IntroViewModel {
  std::string background;                           // kIntroBackgroundDay or kIntroBackgroundNight
  std::array<std::optional<std::string>, 4> digits;  // "0.png".."9.png": hour1, hour2, min1, min2; none yet
  std::string koreaTimeLabel;                       // "韩国 09:05"
  double alpha = 1.0;                               // the host fades to it over fadeSeconds
  double fadeSeconds = 0;
};

class IntroViewController final : public Screen {
 public:
  // Waits out one step off the main thread; false when the intro went away meanwhile.
  using Pacer = std::function<bool(std::chrono::milliseconds step)>;

  static constexpr int kFirstDayHour = 6;
  static constexpr int kLastDayHour = 17;
  static constexpr std::chrono::milliseconds kDigitStep{20};
  static constexpr std::chrono::milliseconds kCloseDelay{3000};
  static constexpr std::chrono::milliseconds kFade{200};

  // Without a pacer each step waits in real time.
  IntroViewController(Env& env, ScreenHost& host, Pacer pacer = {});
  ~IntroViewController() override;

  const char* name() const override { return kIntroScreen; }
  Value describe() const override;
  const IntroViewModel& viewModel() const { return vm_; }

  // Puts the intro on top of the page (no animation) and loads it.
  void open();
  // Shows the picture and the Korea line, and starts the count.
  void viewDidLoad();
  void setBackgroundImageAndTime();
  // `hhmm`: the local time, four digits.
  void chgAnimationWithTime(const std::string& hhmm);
  void closeIntroViewController();

  // The rules, for any instant and zone.
  static bool isDayHour(int hour) { return hour >= kFirstDayHour && hour <= kLastDayHour; }
  static std::string koreaTimeLabel(std::chrono::system_clock::time_point now);

 private:
  struct Gate;  // lets a waiting step end early when the intro goes away
  void setDigit(size_t position, int value);

  Env& env_;
  Pacer pacer_;
  IntroViewModel vm_;
  std::shared_ptr<Gate> gate_;
  std::unique_ptr<WorkQueue> queue_;
  std::optional<RunLoop::TimerId> closeTimer_;
  std::optional<RunLoop::TimerId> fadeTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
