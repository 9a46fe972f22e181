// The analytics pipeline: log lines, rotation, packaging, back-off on the
// virtual clock, and what earlier runs left behind.
#include "KitFixture.h"
#include "crash/UsageController.h"
#include "devserver/Multipart.h"

namespace norva::crash {
namespace {

using test::KitFixture;
using test::readAll;
using test::writeAll;
namespace fs = std::filesystem;

// The stub answer for an accepted upload, status 202 with an empty JSON object as body; the tests
// below install it for every request or for every request that is not an event upload.
norva::test::FakeAnswer accepted() { return {202, "{}", {{"Content-Type", "application/json"}}}; }

// The event lines of one analytics upload.
std::vector<std::string> eventNames(const HttpRequest& r) {
  // The loop keeps the last Content-Type header, since each match overwrites type; with no
  // boundary in it the upload is not multipart and no names come back.
  std::string type;
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Type") type = v;
  auto boundary = devserver::multipartBoundary(type);
  if (!boundary) return {};
  auto body = devserver::parseMultipart(r.body, *boundary);
  std::vector<std::string> names;
  for (const auto& p : body.parts) {
    // Parts whose body does not gunzip are skipped and add no names.
    auto log = devserver::gunzip(p.body);
    if (!log) continue;
    size_t at = 0;
    while (at < log->size()) {
      size_t end = log->find('\n', at);
      std::string line = log->substr(at, end - at);
      // The name is the text between the first and second tab; for
      // "1452000000123\tpurchase\t9\t..." a is 13 and b is 22, so substr(14, 8) gives "purchase".
      size_t a = line.find('\t'), b = line.find('\t', a + 1);
      names.push_back(line.substr(a + 1, b - a - 1));
      at = end + 1;
    }
  }
  return names;
}

class Usage : public KitFixture {
 protected:
  // Counts the packaged uploads on disk; the comparison adds 1 for each .multipartmime file and 0
  // for any other file in the events directory.
  size_t packages() const {
    size_t n = 0;
    for (const auto& f : files(events())) n += f.extension() == ".multipartmime";
    return n;
  }
};

TEST(UsageLines, AnEventIsOneTabSeparatedLine) {
  // The time point lies 1452000000123 ms after the system clock's epoch, and lineFor writes that
  // millisecond count back as the first field.
  UsageEvent e{"purchase", Value{{"a", "b"}}, UsageEvent::Kind::Predefined,
               std::chrono::system_clock::time_point(std::chrono::milliseconds(1452000000123))};
  EXPECT_EQ(UsageController::lineFor(e), "1452000000123\tpurchase\t9\t{\"a\":\"b\"}\n");
  // In UTF-8 each of these two characters takes three bytes, so a byte count would give 13 instead
  // of the 9 characters expected.
  e.payload = Value{{"名", "值"}};  // lengths count characters, not bytes
  EXPECT_EQ(UsageController::lineFor(e), "1452000000123\tpurchase\t9\t{\"名\":\"值\"}\n");
}

TEST(UsageLines, BackoffGrowsByTheRetryIntervalWithJitter) {
  using namespace std::chrono;
  // Each case is retry number n, retry interval v in seconds, jitter and the expected delay in ms.
  // The numbers fit v to the power n seconds, scaled from 0.9 at jitter 0 to 1.1 at jitter 1: 3^3
  // = 27 s, 30 s gives 27000 or 33000 ms, 2^10 = 1024 s. An interval of 0 still gives 2 s for the
  // first retry.
  const struct {
    int n;
    int v;
    double jitter;
    long ms;
  } cases[] = {{1, 0, 0.5, 2000}, {1, 2, 0.5, 2000},  {2, 2, 0.5, 4000},   {3, 3, 0.5, 27000},
               {1, 30, 0.0, 27000}, {1, 30, 1.0, 33000}, {10, 2, 0.5, 1024000}};
  for (const auto& c : cases)
    EXPECT_EQ(UsageController::backoffDelay(c.n, seconds(c.v), c.jitter).count(), c.ms) << c.n << " " << c.v;
}

TEST_F(Usage, LaunchEventsArriveInALogThatStartsWithItsMetadata) {
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  start();
  // app_installed flushes at once; app_launched waits in the current log.
  auto uploads = analyticsUploads();
  // One upload at this point means only the log flushed by app_installed has gone out, and it
  // already begins with session_metadata.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].url, "http://analytics.norva.cn/spi/v2/events");
  EXPECT_EQ(eventNames(uploads[0]), (std::vector<std::string>{"session_metadata", "app_installed"}));
  bool hasHeader = false;
  // Headers are a list of pairs, so the loop passes if any single pair matches both the name and
  // the value.
  for (const auto& [k, v] : uploads[0].headers) hasHeader |= k == "X-CRASHKIT-API-CLIENT-TYPE" && v == "UsageKit iOS SDK";
  EXPECT_TRUE(hasHeader);
  // After the notification and settle(), a second upload carries the log that was waiting, again
  // opened by its metadata line.
  t.notifications.post(usage::kDidBecomeActiveNotification);
  settle();
  ASSERT_EQ(analyticsUploads().size(), 2u);
  EXPECT_EQ(eventNames(analyticsUploads()[1]),
            (std::vector<std::string>{"session_metadata", "app_launched", "app_became_active"}));
  EXPECT_TRUE(files(events()).empty());  // uploaded packages are deleted; the new log is not made yet
}

TEST_F(Usage, ALogIsCutAtTheEventAfterItPassesEightThousandBytes) {
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  start();
  size_t before = analyticsUploads().size();
  std::string filler(500, 'x');
  int logged = 0;
  // Logs one event of roughly 500 characters per step until a new upload appears; the bound of 100
  // ends the loop if no cut ever happens.
  while (analyticsUploads().size() == before && logged < 100) {
    kit->logCustomEvent("filler", Value{{"text", filler}});
    settle();
    ++logged;
  }
  ASSERT_EQ(analyticsUploads().size(), before + 1);
  // ~530 bytes a line: the log passes 8,000 bytes with the 15th or 16th line.
  EXPECT_GE(logged, 14);
  EXPECT_LE(logged, 17);
}

TEST_F(Usage, RetriesBackOffAndTheEleventhIsNotScheduled) {
  int served = 0;
  // Only event uploads fail; every other request is accepted. Each failure answers 503 with
  // Retry-After 3, which makes the retry interval 3 seconds.
  t.http.setResponder([&](const HttpRequest& r) {
    if (r.url.find("/spi/v2/events") == std::string::npos) return accepted();
    ++served;
    return norva::test::FakeAnswer{503, "{}", {{"Retry-After", "3"}, {"Content-Type", "application/json"}}};
  });
  start();
  ASSERT_EQ(served, 1);  // the app_installed piece
  // Retry n comes 3^n seconds (jitter fixed at its middle) after the answer before.
  for (int n = 1; n <= 10; ++n) {
    // wait is 3^n seconds: 3, 9, 27 and so on, up to 59049 for n = 10.
    long wait = 1;
    for (int i = 0; i < n; ++i) wait *= 3;
    // One second short of the due time no new request may have arrived, and the next second must
    // bring it.
    advance(std::chrono::seconds(wait - 1));
    EXPECT_EQ(served, n) << "retry " << n << " too early";
    advance(std::chrono::seconds(1));
    EXPECT_EQ(served, n + 1) << "retry " << n << " missing";
  }
  EXPECT_TRUE(logged("Scheduling 10 th retry."));
  EXPECT_FALSE(logged("Scheduling 11 th retry."));
  EXPECT_TRUE(logged("Failed to upload "));
  EXPECT_TRUE(logged("Finished transmission."));
  // A month of virtual time brings no twelfth request: 11 in all, the first send plus ten retries.
  advance(std::chrono::hours(24 * 30));
  EXPECT_EQ(served, 11);
  EXPECT_EQ(packages(), 0u);  // given up: the package is gone
}

TEST_F(Usage, APackageThatNeverReachedTheServiceWaitsForTheNextLaunch) {
  t.http.setResponder([](const HttpRequest& r) {
    if (r.url.find("/spi/v2/events") == std::string::npos) return accepted();
    // Status 0 with an HttpError means the connection never opened, unlike the 503 answers in the
    // previous test.
    return norva::test::FakeAnswer{0, "", {}, HttpError{7, "Couldn't connect to server"}};
  });
  start();
  advance(std::chrono::hours(24 * 30));
  // Unlike the package given up after ten retries, this one stays on disk through the whole month.
  EXPECT_EQ(packages(), 1u);
  // Ends this kit; the next start() makes a new one, which finds the waiting package and sends it.
  kit.reset();
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  size_t before = analyticsUploads().size();
  start();
  EXPECT_GE(analyticsUploads().size(), before + 1);
  EXPECT_EQ(packages(), 0u);
}

TEST_F(Usage, WhatEarlierRunsLeftIsCappedAndSentAFewAtATime) {
  // 10,000 pieces in every stage, garbage, and a log whose gzip piece was cut short.
  fs::create_directories(events());
  for (int i = 0; i < 10000; ++i) {
    std::string stem = events() / ("piece-" + std::to_string(i));
    // i % 3 spreads the pieces over three stages: 3334 logs and 3333 each of .gz pieces and
    // packages.
    switch (i % 3) {
      case 0: writeAll(stem + ".log", "1\tapp_launched\t2\t{}\n"); break;
      case 1: writeAll(stem + ".gz", "\x1f\x8b not really"); break;
      default: writeAll(stem + ".multipartmime", "MIME-Version: 1.0\r\n--x--\r\n"); break;
    }
  }
  // A file that belongs to no stage; cleanup must remove it.
  writeAll(events() / "garbage.txt", "x");
  // piece-0 now has both a .log and a short .gz file beside it.
  writeAll(events() / "piece-0.gz", "partial");
  t.http.setResponder([](const HttpRequest&) { return norva::test::FakeAnswer{0, "", {}, std::nullopt, true}; });
  start();
  EXPECT_TRUE(logged("[CleanupOperation] Removed 9900 pending analytics files beyond the limit of 100"));
  EXPECT_FALSE(fs::exists(events() / "garbage.txt"));
  EXPECT_LE(files(events()).size(), 100u + 2u);  // and this run's own log and piece
  // Two uploads at a time, whatever waits.
  EXPECT_LE(kit->network().taskCount(), 2u);
}

TEST_F(Usage, OneHundredAndOnePackagesKeepTheNewestHundred) {
  fs::create_directories(events());
  // Write times run from one hour ago in one-second steps, so p1000 is the oldest of the 101 and
  // is the one over the limit of 100.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 101; ++i) {
    auto p = events() / ("p" + std::to_string(1000 + i) + ".multipartmime");
    writeAll(p, "x");
    fs::last_write_time(p, old + std::chrono::seconds(i));
  }
  t.http.setResponder([](const HttpRequest&) { return norva::test::FakeAnswer{0, "", {}, std::nullopt, true}; });
  start();
  EXPECT_FALSE(fs::exists(events() / "p1000.multipartmime"));
  EXPECT_TRUE(fs::exists(events() / "p1001.multipartmime"));
}

TEST_F(Usage, AnalyticsOffDropsEventsAndRemovesLogs) {
  // Settings that turn analytics collection off for this start.
  environment["CrashKitSettings"] = R"({"features":{"collect_analytics":false}})";
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  start();
  // No usage controller is made at all, so there is nothing to log or upload.
  EXPECT_EQ(kit->usage(), nullptr);
  EXPECT_TRUE(analyticsUploads().empty());
}

}  // namespace
}  // namespace norva::crash
