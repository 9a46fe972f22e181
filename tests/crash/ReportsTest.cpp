// The crash reporter's launch flow, packaging and uploads on the virtual clock.
#include "ChildProcess.h"
#include "KitFixture.h"
#include "crash/CrashBinaryImages.h"
#include "crash/CrashCapture.h"
#include "crash/CrashRecordFile.h"
#include "crash/CrashTest.h"
#include "crash/KitNetworkResponseHandler.h"
#include "devserver/Multipart.h"

namespace norva::crash {
namespace {

using test::KitFixture;
using test::kSignalRecord;
using test::readAll;
using test::writeAll;
namespace fs = std::filesystem;

// The exact URL reports must go to when no endpoint override is set.
constexpr char kReportsUrl[] = "http://crash.norva.cn/sdk-api/v1/platforms/ios/apps/cn.norva.mobile/reports";

// A canned 202 with a JSON body, used as the service accepting a report.
norva::test::FakeAnswer accepted() {
  return {202, "{\"status\":\"accepted\"}", {{"Content-Type", "application/json"}}};
}

// Returns the first header whose name matches exactly, with case counting.
std::optional<std::string> header(const HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

class Reports : public KitFixture {};

// A directory holding only metadata and images has no crash record, so start removes it and
// nothing is uploaded.
TEST_F(Reports, AnEarlierRunWithoutACrashIsDeletedUnsent) {
  auto dir = earlierRun("aaaa", {{records::kMetadataFile, "{\"identity\":{}}\n"}, {records::kBinaryImagesFile, "\n"}});
  start();
  EXPECT_TRUE(started);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(reportUploads().empty());
  // This run's own report directory exists, with its metadata and images.
  auto active = files(v3() / "active");
  ASSERT_EQ(active.size(), 1u);
  // The run's own directory is named by its execution identifier.
  EXPECT_EQ(active[0].filename(), kit->executionIdentifier());
  EXPECT_TRUE(fs::exists(active[0] / records::kMetadataFile));
  EXPECT_FALSE(CrashBinaryImages::read(active[0] / records::kBinaryImagesFile).empty());
}

TEST_F(Reports, ARealCrashIsSymbolicatedAndEveryPartReadsBackAsItsRecordFile) {
  // An earlier run that crashed for real: its records come from a forked child.
  fs::path dir = v3() / "active" / "0123456789abcdef0123456789abcdef";
  fs::create_directories(dir);
  // The crash happens in a forked child so the test process lives on: the child writes images and
  // metadata, installs capture pointed at dir and raises SIGSEGV, whose capture writes the record
  // files.
  auto end = test::runChild([&] {
    setCrashLogFd(-1);
    (void)CrashBinaryImages::write(dir / records::kBinaryImagesFile, CrashBinaryImages::collect());
    writeAll(dir / records::kMetadataFile, "{\"identity\":{\"started_at\":1452000000}}\n");
    CaptureOptions o;
    std::string d = dir.string();
    // reportDirectory only keeps d's character pointer, so d has to stay alive until the crash.
    o.reportDirectory = d.c_str();
    // If install fails the child exits 0, and the assertion below then reports "exit 0".
    if (CrashCapture::install(o)) CrashTest::crashWithSignal(SIGSEGV);
  });
  ASSERT_EQ(end.signal, SIGSEGV) << end.describe();
  std::map<std::string, std::string> before;
  // Snapshot of every file the crash left, compared later with the uploaded parts.
  for (const auto& f : files(dir)) before[f.filename().string()] = readAll(f);

  // Analytics requests get a plain 202 as well, so only report uploads depend on the service
  // answer.
  t.http.setResponder([](const HttpRequest& r) {
    return r.url.find("/sdk-api/") != std::string::npos ? accepted() : norva::test::FakeAnswer{202, "{}"};
  });
  start();
  auto uploads = reportUploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& r = uploads[0];
  EXPECT_EQ(r.url, kReportsUrl);
  EXPECT_EQ(r.method, "POST");
  EXPECT_FALSE(r.followRedirects);
  EXPECT_EQ(header(r, "User-Agent"), "CrashKit iOS SDK/3.8.1");
  EXPECT_EQ(header(r, "Accept"), "application/json");
  EXPECT_EQ(header(r, "X-CrashKit-Developer-Token"), "5e1b9c3a7f2d4e6a8b0c1d2e3f4a5b6c7d8e9f01");
  EXPECT_EQ(header(r, "X-CrashKit-API-Client-Display-Version"), "3.8.1");
  EXPECT_EQ(header(r, "X-CrashKit-API-Client-Build-Version"), "117");
  EXPECT_EQ(header(r, "X-CrashKit-API-Key"), "norva-crashkit-0001");
  // Content-Length must equal the body's actual size.
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body.size()));
  auto boundary = devserver::multipartBoundary(header(r, "Content-Type").value_or(""));
  ASSERT_TRUE(boundary);
  EXPECT_EQ(r.body.substr(0, 19), "MIME-Version: 1.0\r\n");
  // The body ends with the closing delimiter: two dashes, the boundary, two dashes and CRLF, which
  // is the boundary size plus 6 bytes.
  EXPECT_EQ(r.body.substr(r.body.size() - boundary->size() - 6), "--" + *boundary + "--\r\n");

  auto body = devserver::parseMultipart(r.body, *boundary);
  ASSERT_TRUE(body.ok()) << body.error;
  std::map<std::string, std::string> values, parts;
  // Parts without a file name are form values; file parts must be named after the part plus ".gz",
  // typed application/x-gzip and inflate cleanly.
  for (const auto& p : body.parts) {
    if (!p.fileName) {
      values[p.name] = p.body;
      continue;
    }
    EXPECT_EQ(*p.fileName, p.name + ".gz");
    EXPECT_EQ(p.contentType, "application/x-gzip");
    auto opened = devserver::gunzip(p.body);
    ASSERT_TRUE(opened) << p.name;
    parts[p.name] = *opened;
  }
  EXPECT_EQ(values["api_key"], "norva-crashkit-0001");
  EXPECT_EQ(values["report_id"], "0123456789abcdef0123456789abcdef");
  // Each record file must arrive byte for byte as the crash left it.
  for (const auto& [name, text] : before) EXPECT_EQ(parts[name], text) << name;
  // One more part: the frames with their names.
  ASSERT_TRUE(parts.count(records::kSymbolicatedFile));
  // The symbolicated part names the function the crash ran in and its source file.
  EXPECT_NE(parts[records::kSymbolicatedFile].find("crashTestNullWrite"), std::string::npos)
      << parts[records::kSymbolicatedFile];
  EXPECT_NE(parts[records::kSymbolicatedFile].find("CrashTest.cpp"), std::string::npos);

  // Taken: nothing is left to send, and nothing is sent again.
  EXPECT_TRUE(files(v3() / "prepared").empty());
  EXPECT_TRUE(files(v3() / "processing").empty());
  // Thirty virtual minutes later there is still one upload, so the accepted report was not queued
  // again.
  advance(std::chrono::minutes(30));
  EXPECT_EQ(reportUploads().size(), 1u);
}

// classify maps a status and headers to an answer kind and, for Restart, a wait measured from now.
TEST_F(Reports, AnswersAreClassifiedByStatusAndHeaders) {
  using K = AnswerKind;
  auto now = std::chrono::system_clock::from_time_t(1452000000);  // Tue, 05 Jan 2016 13:20:00 GMT
  struct Case {
    int status;
    HttpHeaders headers;
    K kind;
    int wait;
  };
  const HttpHeaders json = {{"Content-Type", "application/json; charset=utf-8"}};
  // Rows show that 203, 205, HTML and redirects are plain errors; 402 and 409 are plain while the
  // other listed 4xx are client errors; 408, 420, 429 and 5xx restart after 2 s unless Retry-After
  // says otherwise.
  const Case cases[] = {
      {200, json, K::Success, 0},
      {201, json, K::Success, 0},
      {202, {}, K::Success, 0},
      {204, {}, K::Success, 0},
      {304, {}, K::Success, 0},
      {203, json, K::PlainError, 0},
      {200, {{"Content-Type", "text/html"}}, K::PlainError, 0},
      {205, json, K::PlainError, 0},
      {302, {{"Location", "http://elsewhere.example/"}}, K::PlainError, 0},
      {400, json, K::ClientError, 0},
      {401, json, K::ClientError, 0},
      {403, json, K::ClientError, 0},
      {404, json, K::ClientError, 0},
      {406, json, K::ClientError, 0},
      {410, json, K::ClientError, 0},
      {411, json, K::ClientError, 0},
      {413, json, K::ClientError, 0},
      {419, json, K::ClientError, 0},
      {422, json, K::ClientError, 0},
      {431, json, K::ClientError, 0},
      {402, json, K::PlainError, 0},
      {409, json, K::PlainError, 0},
      {408, {}, K::Restart, 2},
      {420, {}, K::Restart, 2},
      {429, {{"Retry-After", "30"}}, K::Restart, 30},
      {429, {{"retry-after", " 7 "}}, K::Restart, 7},
      {429, {{"Retry-After", "-5"}}, K::Restart, 2},
      {429, {{"Retry-After", "soon"}}, K::Restart, 2},
      {503, {{"Retry-After", "Tue, 05 Jan 2016 13:21:30 GMT"}}, K::Restart, 90},
      {503, {{"Retry-After", "Tuesday, 05-Jan-16 13:20:45 GMT"}}, K::Restart, 45},
      {503, {{"Retry-After", "Tue Jan  5 13:20:10 2016"}}, K::Restart, 10},
      {503, {{"Retry-After", "Tue, 05 Jan 2016 13:00:00 GMT"}}, K::Restart, 2},  // already past
      {500, {}, K::Restart, 2},
      {599, {{"Retry-After", "99999999999"}}, K::Restart, 600},
      {600, {}, K::PlainError, 0},
      {100, {}, K::PlainError, 0},
  };
  for (const auto& c : cases) {
    auto a = KitNetworkResponseHandler::classify(c.status, c.headers, now);
    // Kinds are compared by name so that a failure prints readable names.
    EXPECT_EQ(answerKindName(a.kind), answerKindName(c.kind)) << c.status << " " << (c.headers.empty() ? "" : c.headers[0].second);
    if (c.kind == K::Restart) {
      EXPECT_EQ(a.retryAfter.count(), c.wait) << c.status;
    }
  }
  // A timed-out request counts as Restart after 2 s, and a transport error gets its own
  // NetworkError kind.
  EXPECT_EQ(KitNetworkResponseHandler::timedOut().kind, K::Restart);
  EXPECT_EQ(KitNetworkResponseHandler::timedOut().retryAfter.count(), 2);
  EXPECT_EQ(KitNetworkResponseHandler::networkError({7, "Couldn't connect"}).kind, K::NetworkError);
}

// The first answer is 429 with Retry-After 30, the second a 404 client error, and the third
// accepts the report.
TEST_F(Reports, RetryAfterIsWaitedForAndAFailedUploadStaysPreparedUntilTheRetry) {
  earlierRun("bbbb", {{records::kSignalFile, kSignalRecord}});
  std::vector<norva::test::FakeAnswer> answers = {
      {429, "{}", {{"Retry-After", "30"}, {"Content-Type", "application/json"}}},
      {404, "{}", {{"Content-Type", "application/json"}}},
      accepted()};
  size_t next = 0;
  t.http.setResponder([&](const HttpRequest& r) {
    if (r.url.find("/sdk-api/") == std::string::npos) return norva::test::FakeAnswer{202, "{}"};
    // std::min pins the index at the last answer, so any later request is accepted.
    return answers[std::min(next++, answers.size() - 1)];
  });
  start();
  ASSERT_EQ(reportUploads().size(), 1u);
  // At 29 s nothing is resent; the 30th second brings the second attempt.
  advance(std::chrono::seconds(29));
  EXPECT_EQ(reportUploads().size(), 1u);
  advance(std::chrono::seconds(1));
  ASSERT_EQ(reportUploads().size(), 2u);  // 30 s after the 429: the 404 now
  // The resend carries the same body, so the prepared package is reused unchanged.
  EXPECT_EQ(reportUploads()[0].body, reportUploads()[1].body);
  EXPECT_TRUE(logged("] Error: failed to submit report '"));
  EXPECT_EQ(files(v3() / "prepared").size(), 1u);
  advance(std::chrono::seconds(599));
  EXPECT_EQ(reportUploads().size(), 2u);  // a client error is not restarted...
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(logged("[CrashKit:Crash] re-attempting report submission"));
  EXPECT_EQ(reportUploads().size(), 3u);  // ...until the retry 600 s after the failure
  EXPECT_TRUE(files(v3() / "prepared").empty());
}

// The parameter says whether a launch marker is present before start.
class UrgentReports : public KitFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UrgentReports, AfterAFailedLaunchTheUploadTimesOutAfterTwoSecondsOthersAfterTen) {
  bool urgent = GetParam();
  t.http.setResponder([](const HttpRequest& r) {
    // The fifth field makes report uploads hang with no answer, so each attempt ends by time-out.
    if (r.url.find("/sdk-api/") != std::string::npos) return norva::test::FakeAnswer{0, "", {}, std::nullopt, true};
    return norva::test::FakeAnswer{202, "{}"};
  });
  earlierRun("cccc", {{records::kSignalFile, kSignalRecord}});
  // A launchmarker file in v3 makes this launch urgent.
  if (urgent) writeAll(v3() / "launchmarker", "");
  start();
  EXPECT_EQ(kit->reporting()->urgentLaunch(), urgent);
  EXPECT_EQ(reportUploads().size(), 1u);
  advance(std::chrono::seconds(4));  // a 2 s time-out and the 2 s wait before the restart
  // Urgent: 2 s time-out plus 2 s wait puts the second upload at 4 s. Otherwise the 10 s time-out
  // plus the wait puts it at 12 s.
  EXPECT_EQ(reportUploads().size(), urgent ? 2u : 1u);
  advance(std::chrono::seconds(8));  // a 10 s time-out and the wait
  // At 12 s an urgent launch has gone through three 4 s cycles, giving 4 uploads, while the other
  // has just made its second.
  EXPECT_EQ(reportUploads().size(), urgent ? 4u : 2u);
  // The first main-loop turn of this launch took the marker away again.
  EXPECT_FALSE(fs::exists(v3() / "launchmarker"));
}

INSTANTIATE_TEST_SUITE_P(Launch, UrgentReports, ::testing::Bool());

// The environment override turns submission off, so the package stays in prepared; the next kit,
// with no override, sends it.
TEST_F(Reports, SubmitReportsOffThroughTheEnvironmentKeepsPackagesPrepared) {
  environment["CrashKitSubmitReports"] = "NO";
  earlierRun("dddd", {{records::kSignalFile, kSignalRecord}});
  start();
  EXPECT_TRUE(reportUploads().empty());
  EXPECT_EQ(files(v3() / "prepared").size(), 1u);
  EXPECT_TRUE(logged("[CrashKit:Crash] override: 'SubmitReports' => 'NO'"));
  EXPECT_TRUE(logged("[CrashKit:Crash:Reports] Submission disabled"));
  // The next launch with submission on sends it.
  kit.reset();
  environment.clear();
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  start();
  EXPECT_EQ(reportUploads().size(), 1u);
  EXPECT_TRUE(files(v3() / "prepared").empty());
}

// Each unusable endpoint override means no report is sent at all, and the kit logs why.
TEST_F(Reports, OnlyTheConfiguredServiceIsEverAddressed) {
  for (std::string endpoint : {"file:///etc", "ftp://crash.norva.cn", "", "not a url"}) {
    environment["CrashKitReportsEndpoint"] = endpoint;
    kit.reset();
    t.log.clear();
    earlierRun("eeee", {{records::kSignalFile, kSignalRecord}});
    start();
    EXPECT_TRUE(reportUploads().empty()) << endpoint;
    // Either nothing was requested, or every request was to the analytics path.
    EXPECT_TRUE(t.http.requests().empty() || analyticsUploads().size() == t.http.requests().size()) << endpoint;
    EXPECT_TRUE(logged("no usable report service address")) << endpoint;
  }
}

// The rounds share one fixture, so Always Send in round three carries into round four, which shows
// no alert and uploads directly; uploads count up across rounds as 0, 1, 2, 3.
TEST_F(Reports, ThePromptAsksAndTheAnswerDecides) {
  environment["CrashKitSettings"] = R"({"features":{"prompt_enabled":true}})";
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  struct Round {
    const char* button;
    size_t uploads;
    bool alertShown;
  };
  // Don't Send deletes; Send sends; Always Send sends and stops the question.
  const Round rounds[] = {{"Don't Send", 0, true}, {"Send", 1, true}, {"Always Send", 2, true}, {nullptr, 3, false}};
  for (const auto& round : rounds) {
    kit.reset();
    t.ui.alerts.clear();
    earlierRun("ffff", {{records::kSignalFile, kSignalRecord}});
    start();
    if (round.alertShown) {
      ASSERT_EQ(t.ui.alerts.size(), 1u);
      const Alert& a = t.ui.alerts[0];
      EXPECT_EQ(a.tag, 3000);
      EXPECT_EQ(a.title, "Send Crash Report?");
      EXPECT_EQ(a.message, "Looks like we crashed! Please help us fix the problem by sending a crash report.");
      ASSERT_EQ(a.buttons.size(), 3u);
      // tap presses the named button, and settle runs the work that answer starts.
      EXPECT_TRUE(t.ui.tap(round.button));
      settle();
    } else {
      EXPECT_TRUE(t.ui.alerts.empty());
    }
    EXPECT_EQ(reportUploads().size(), round.uploads) << (round.button ? round.button : "no prompt");
    // In every round the earlier-run directory leaves active, whether deleted or sent.
    EXPECT_FALSE(fs::exists(v3() / "active" / "ffff"));
  }
  EXPECT_TRUE(logged("[CrashKit:Crash] Removing report at request of user"));
}

// The count in .attempts decides: 1 means the report is packaged without symbolication, while 2
// means it is dropped with a log line.
TEST_F(Reports, AReportThatStoppedEarlierLaunchesIsNotProcessedForEver) {
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  // Left in "processing" by a launch that died there once: packaged without
  // symbolication. Twice: dropped.
  writeAll(v3() / "processing" / "once" / records::kSignalFile, kSignalRecord);
  writeAll(v3() / "processing" / "once" / ".attempts", "1");
  writeAll(v3() / "processing" / "twice" / records::kSignalFile, kSignalRecord);
  writeAll(v3() / "processing" / "twice" / ".attempts", "2");
  start();
  ASSERT_EQ(reportUploads().size(), 1u);
  // The report_id part is sent as text/plain and carries the directory name.
  EXPECT_NE(reportUploads()[0].body.find("name=\"report_id\"\r\nContent-Type: text/plain\r\n\r\nonce\r\n"),
            std::string::npos);
  EXPECT_EQ(reportUploads()[0].body.find("symbolicated"), std::string::npos);
  EXPECT_TRUE(logged("[CrashKit:Crash:Reports] Dropping report 'twice': 2 earlier attempts to process it did not finish"));
  EXPECT_TRUE(files(v3() / "processing").empty());
}

TEST_F(Reports, GarbageAndDamagedRecordsAreHandledWithClearLines) {
  t.http.setResponder([](const HttpRequest&) { return accepted(); });
  std::string truncated = std::string(kSignalRecord).substr(0, 150);  // cut inside the thread line
  // The 5 MiB junk file is over the 4194304-byte limit, so it is skipped; the truncated, empty and
  // malformed image files still let one package form.
  auto dir = earlierRun("gggg", {{records::kSignalFile, truncated},
                                 {"junk.bin", std::string(5 * 1024 * 1024, 'j')},
                                 {"empty.crashrecord", ""},
                                 {records::kBinaryImagesFile, "not json\n{\"binary_image\":{\"base\":\"x\"}}\n"}});
  // A folder inside the report, plus stray files in active and prepared, each get their own
  // removal or skip line.
  fs::create_directories(dir / "a-folder");
  writeAll(v3() / "active" / "stray-file", "x");
  writeAll(v3() / "prepared" / "stray.txt", "x");
  writeAll(v3() / "prepared" / ".half-written.tmp", "x");
  start();
  ASSERT_EQ(reportUploads().size(), 1u);
  const std::string body = reportUploads()[0].body;
  EXPECT_NE(body.find("name=\"signal.crashrecord\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"junk.bin\""), std::string::npos);
  EXPECT_TRUE(logged("Skipping junk.bin: 5242880 bytes, more than 4194304"));
  EXPECT_TRUE(logged("Error: unable to read data for compression: "));
  EXPECT_TRUE(logged("Skipping a-folder: not a file"));
  EXPECT_TRUE(logged("No frames to symbolicate in report 'gggg'"));
  EXPECT_TRUE(logged("Removing stray-file from active: not a report directory"));
  EXPECT_TRUE(logged("Removing stray.txt from prepared: not a package"));
  EXPECT_TRUE(files(v3() / "prepared").empty());
  EXPECT_EQ(files(v3() / "active").size(), 1u);  // this run's own
}

// With Caches replaced by a file, start returns false, capture stays uninstalled, and nothing is
// uploaded even after a minute.
TEST_F(Reports, AnUnusableCachesFolderStartsNothingAndBreaksNothing) {
  // Root may write anywhere, so the folder is made unusable by being a file.
  fs::remove_all(t.root / "Caches");
  writeAll(t.root / "Caches", "a file where the folder should be");
  start();
  EXPECT_FALSE(started);
  EXPECT_FALSE(CrashCapture::installed());
  EXPECT_TRUE(logged("[CrashKit:FileManager] Unable to create "));
  advance(std::chrono::minutes(1));
  EXPECT_TRUE(reportUploads().empty());
}

// HTML, a connection closed mid-body and a hanging service all count as failed submissions that
// leave the package prepared and are retried later.
TEST_F(Reports, ServiceAnswersThatAreNotJsonHangOrCloseAreRetriedLater) {
  struct Case {
    const char* what;
    norva::test::FakeAnswer answer;
  };
  const Case cases[] = {
      {"html", {200, "<html>maintenance</html>", {{"Content-Type", "text/html"}}}},
      {"closed mid-body", {0, "", {}, HttpError{18, "transfer closed with outstanding read data remaining"}}},
      {"hangs", {0, "", {}, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit.reset();
    t.log.clear();
    earlierRun("hhhh", {{records::kSignalFile, kSignalRecord}});
    // The answer is copied so that the responder holds its own value rather than the loop
    // variable.
    auto answer = c.answer;
    t.http.setResponder([answer](const HttpRequest& r) {
      return r.url.find("/sdk-api/") != std::string::npos ? answer : norva::test::FakeAnswer{202, "{}"};
    });
    size_t before = reportUploads().size();
    start();
    advance(std::chrono::seconds(120));  // restarts of a hanging service are capped
    EXPECT_TRUE(logged("] Error: failed to submit report '"));
    EXPECT_EQ(files(v3() / "prepared").size(), 1u);
    size_t afterFailure = reportUploads().size();
    // At most 7 attempts in 120 s bounds how often a failing service is restarted.
    EXPECT_LE(afterFailure - before, 7u);
    t.http.setResponder([](const HttpRequest&) { return accepted(); });
    // With the service now accepting, the retry 600 s later sends the package and empties
    // prepared.
    advance(std::chrono::seconds(600));
    EXPECT_GT(reportUploads().size(), afterFailure);
    EXPECT_TRUE(files(v3() / "prepared").empty());
  }
}

}  // namespace
}  // namespace norva::crash
