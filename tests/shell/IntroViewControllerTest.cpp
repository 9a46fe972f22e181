/*
 * Tests the intro screen: the digits counting up, the fade-out and close, the day or night
 * picture, and the Korea-time label. The fixture builds the controller with a sleep function that
 * advances the loop's virtual time instead of blocking, so step delays become measurable times.
 * Work queued by open() waits on t.work until a test drains it, and main-thread updates wait on
 * t.loop until runPending, so tests can check each side separately.
 */
#include "shell/IntroViewController.h"

#include "shell/ScreenDoubles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

using namespace std::chrono_literals;

// The intro on the virtual clock: each step of the count waits its 0.02 s on the
// work queue by moving virtual time, as the real one sleeps.
class IntroTest : public ::testing::Test {
 protected:
  // Resets the controller in the destructor body, before any member, including the environment and
  // host it refers to, is destroyed.
  ~IntroTest() override { intro.reset(); }

  // Each call replaces any earlier controller, so a test can open several times in one loop;
  // opened records the virtual time that elapsedMs counts from.
  void open(const std::string& zone, const std::string& local) {
    t.clock.setZone(zone);
    t.clock.setLocal(local);
    // The sleep double moves the loop's time forward by the requested delay and returns at once.
    intro = std::make_unique<IntroViewController>(t.env(), host, [this](std::chrono::milliseconds d) {
      t.loop.advance(d);
      return true;
    });
    intro->whenGone = [this] { gone = true; };
    opened = t.loop.now();
    intro->open();
  }
  long elapsedMs() const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t.loop.now() - opened).count());
  }

  norva::test::TestEnv t;
  test::RecordingScreenHost host{t.loop};
  std::unique_ptr<IntroViewController> intro;
  std::chrono::steady_clock::time_point opened;
  bool gone = false;
};

TEST_F(IntroTest, DigitsCountUpOneAfterAnotherInTwentyMillisecondSteps) {
  std::vector<std::string> order;
  long lastChangeMs = -1;
  std::array<std::optional<std::string>, 4> last{};
  // Records each digit position's change together with the virtual time it happened, skipping
  // positions that did not change.
  host.onChange = [&](Screen&) {
    const auto& d = intro->viewModel().digits;
    for (size_t p = 0; p < 4; ++p) {
      if (d[p] == last[p]) continue;
      last[p] = d[p];
      order.push_back(std::to_string(p) + ":" + *d[p]);
      lastChangeMs = elapsedMs();
    }
  };
  open("Asia/Shanghai", "20160105235900");
  EXPECT_EQ(intro->viewModel().background, "intro_bg_night.jpg");
  EXPECT_TRUE(order.empty());  // nothing is counted on the main thread
  // 23 queued steps: the local time 23:59 gives the digits 2, 3, 5 and 9, and counting each from 0
  // takes 3 + 4 + 6 + 10 = 23 steps.
  EXPECT_EQ(t.work.size(), 23u);

  // Draining runs the steps, and each one hands its change to the loop; running the loop then
  // applies the changes in order.
  t.work.drain();
  t.loop.runPending();
  std::vector<std::string> expected;
  const int digits[4] = {2, 3, 5, 9};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i <= digits[p]; ++i) expected.push_back(std::to_string(p) + ":" + std::to_string(i) + ".png");
  EXPECT_EQ(order, expected);
  EXPECT_EQ(lastChangeMs, 460);  // (2 + 3 + 5 + 9 + 4) × 0.02 s
}

TEST_F(IntroTest, FadesOutThreeSecondsAfterTheCountWasQueuedAndIsGoneAfterTheFade) {
  open("Asia/Shanghai", "20160105120000");
  t.loop.advance(2999ms);  // the count is not run: the close does not wait for it
  EXPECT_EQ(intro->viewModel().alpha, 1.0);
  // The fade starts exactly 3000 ms after open.
  t.loop.advance(1ms);
  EXPECT_EQ(intro->viewModel().alpha, 0.0);
  EXPECT_DOUBLE_EQ(intro->viewModel().fadeSeconds, 0.2);
  EXPECT_FALSE(gone);
  // The fade lasts 200 ms, and the dismissal is posted to the loop, so runPending is needed before
  // gone is set.
  t.loop.advance(199ms);
  EXPECT_FALSE(gone);
  t.loop.advance(1ms);
  t.loop.runPending();
  EXPECT_TRUE(gone);
  EXPECT_EQ(host.events, (std::vector<std::string>{"present IntroViewController", "dismiss IntroViewController"}));
}

TEST_F(IntroTest, DayPictureFromSixToSeventeenHundredHours) {
  struct Case {
    const char* local;
    const char* background;
  };
  // Boundaries: 06:00 and 17:59 are day; 05:59 and 18:00 are night.
  for (const Case& c : {Case{"20160105055900", "intro_bg_night.jpg"}, Case{"20160105060000", "intro_bg_day.jpg"},
                        Case{"20160105175900", "intro_bg_day.jpg"}, Case{"20160105180000", "intro_bg_night.jpg"},
                        Case{"20160105000000", "intro_bg_night.jpg"}, Case{"20160105120000", "intro_bg_day.jpg"}}) {
    SCOPED_TRACE(c.local);
    open("Asia/Shanghai", c.local);
    EXPECT_EQ(intro->viewModel().background, c.background);
  }
}

TEST_F(IntroTest, KoreaLineFromTheTimeZoneDatabase) {
  struct Case {
    const char* zone;
    const char* local;
    const char* label;
  };
  // Shanghai is one hour behind Korea and Kolkata three and a half. New York is fourteen hours
  // behind in winter and thirteen in summer, so the two rows around the switch are one minute
  // apart on both clocks, because the local hour between them is skipped.
  const Case cases[] = {
      {"Asia/Shanghai", "20160105143000", "韩国 15:30"},
      {"Asia/Seoul", "20160105090500", "韩国 09:05"},  // the clock's own time
      {"America/New_York", "20160105100000", "韩国 00:00"},  // winter, 14 hours behind
      {"America/New_York", "20160701100000", "韩国 23:00"},  // summer time, 13 hours behind
      // Across the change to summer time (02:00 → 03:00 on 13 March 2016).
      {"America/New_York", "20160313015900", "韩国 15:59"},
      {"America/New_York", "20160313030000", "韩国 16:00"},
      {"Asia/Kolkata", "20160105120000", "韩国 15:30"},  // a half-hour zone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    open(c.zone, c.local);
    EXPECT_EQ(intro->viewModel().koreaTimeLabel, c.label);
  }
}

TEST_F(IntroTest, GoingAwayMidCountLeavesNothingToWaitFor) {
  open("Asia/Shanghai", "20160105235900");
  t.loop.runPending();
  intro.reset();
  // The queued steps end at once: none waits, none hands anything over.
  auto before = t.loop.now();
  EXPECT_EQ(t.work.drain(), 23u);
  EXPECT_EQ(t.loop.now(), before);
  EXPECT_EQ(t.loop.runPending(), 0u);
  EXPECT_EQ(host.events.back(), "forget IntroViewController");
}

}  // namespace
}  // namespace norva::shell
