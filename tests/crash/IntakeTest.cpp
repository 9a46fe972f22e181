// The dev server's report service on its own: hostile multipart bodies, a report
// kept once however often it comes, and the faults it can be told to answer with.
#include "crash/KitFiles.h"
#include "devserver/IntakeServer.h"
#include "devserver/Multipart.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::devserver {
namespace {

// The test only requires a non-ok result from parseMultipart with boundary "b", so every one of
// these shapes must end in an error instead of a partial parse or a crash.
TEST(IntakeMultipart, HostileBodiesEndInAnErrorNeverACrash) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no boundary line", "hello"},
      {"never closed", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"},
      {"no blank line", "--b\r\nContent-Disposition: form-data\r\n--b--\r\n"},
      {"garbage after the boundary", "--bXYZ\r\n\r\nx\r\n--b--\r\n"},
      {"truncated closing", "--b\r\n\r\nx\r\n--"},
  };
  // The case label is streamed into the failure message so that a failing case names itself.
  for (const auto& [what, body] : cases) EXPECT_FALSE(parseMultipart(body, "b").ok()) << what;
  // A valid body may carry a preamble before the first delimiter, and a part may have no headers
  // at all: the first part yields name and filename, and the second only its body "y".
  auto ok = parseMultipart("preamble\r\n--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.gz\"\r\n\r\n"
                           "x\r\n--b\r\n\r\ny\r\n--b--\r\n",
                           "b");
  ASSERT_TRUE(ok.ok()) << ok.error;
  ASSERT_EQ(ok.parts.size(), 2u);
  EXPECT_EQ(ok.parts[0].name, "a");
  EXPECT_EQ(ok.parts[0].fileName, "a.gz");
  EXPECT_EQ(ok.parts[1].body, "y");
  // multipartBoundary gives nothing for a non-multipart type or for multipart without a boundary
  // parameter; the media type is matched regardless of case, and a quoted boundary keeps its inner
  // space.
  EXPECT_FALSE(multipartBoundary("text/plain; boundary=x"));
  EXPECT_FALSE(multipartBoundary("multipart/form-data"));
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data; boundary=\"q q\""), "q q");
  // The gzip magic bytes followed by plain text must still fail to inflate.
  EXPECT_FALSE(gunzip("\x1f\x8b not gzip"));
  auto zipped = crash::gzipBytes(std::string(1000, 'z'));
  ASSERT_TRUE(zipped);
  EXPECT_FALSE(gunzip(zipped->substr(0, zipped->size() / 2)));  // cut short
  // The second argument caps the inflated size: 999 is one byte under the 1000 bytes this stream
  // inflates to, so the call fails, while the default cap lets the whole string through.
  EXPECT_FALSE(gunzip(*zipped, 999));                            // beyond the limit
  EXPECT_EQ(gunzip(*zipped), std::string(1000, 'z'));
}

// Each test gets a fresh temporary folder for IntakeServer to keep reports in, removed afterwards,
// plus a log recorder handed to the server.
class Intake : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = norva::test::makeTempDir("norva-intake"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Builds a POST to the reports path whose multipart body, with boundary B, holds a report_id
  // field and a gzipped record file part; tests then spoil one piece of it.
  Request upload(const std::string& reportId, const std::string& record) {
    auto zipped = crash::gzipBytes(record);
    Request r;
    r.method = "POST";
    r.path = "/sdk-api/v1/platforms/ios/apps/cn.norva.mobile/reports";
    r.headers = {{"Content-Type", "multipart/form-data; boundary=B"}};
    r.body = "MIME-Version: 1.0\r\n--B\r\nContent-Disposition: form-data; name=\"report_id\"\r\n\r\n" + reportId +
             "\r\n--B\r\nContent-Disposition: form-data; name=\"signal.crashrecord\"; filename=\"signal.crashrecord.gz\""
             "\r\nContent-Type: application/x-gzip\r\n\r\n" +
             *zipped + "\r\n--B--\r\n";
    return r;
  }
  std::filesystem::path dir_;
  norva::test::RecordingLog log_;
};

TEST_F(Intake, AReportIsKeptOnceAndCountedEachTimeItComes) {
  IntakeServer intake(dir_, log_);
  std::string record = "{\"signal\":{\"number\":6,\"name\":\"SIGABRT\"}}\n";
  // The first upload of r1 is stored and answered 202, the repeat with the same id is answered
  // 200, and the listing still holds one entry whose uploads count is 2.
  EXPECT_EQ(intake.handle(upload("r1", record), "crash", "20160105093000").status, 202);
  EXPECT_EQ(intake.handle(upload("r1", record), "crash", "20160105093001").status, 200);
  auto list = intake.list("crash");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["uploads"], 2);
  EXPECT_EQ(list[0]["signal"], "SIGABRT");
  // What a restarted dev server reads back from its folder.
  IntakeServer again(dir_, log_);
  // A second server on the same folder lists the stored report, so it survives beyond the first
  // server object.
  EXPECT_EQ(again.list("crash").size(), 1u);
}

TEST_F(Intake, UnusableUploadsAreClientErrors) {
  IntakeServer intake(dir_, log_);
  auto noId = upload("r1", "x");
  // Renaming the field leaves the body with no report_id part.
  noId.body.replace(noId.body.find("report_id"), 9, "something");
  // An id made of path steps must be refused, not turned into a folder name.
  auto badId = upload("../../etc", "x");
  auto badGzip = upload("r2", "x");
  // Overwriting the gzip magic bytes makes the file part undecodable.
  badGzip.body.replace(badGzip.body.find("\x1f\x8b"), 2, "zz");
  auto notMultipart = upload("r3", "x");
  notMultipart.headers = {{"Content-Type", "application/json"}};
  // All four are answered 400, and the empty listing afterwards shows that none of them stored
  // anything.
  for (const auto* r : {&noId, &badId, &badGzip, &notMultipart})
    EXPECT_EQ(intake.handle(*r, "crash", "t").status, 400);
  EXPECT_TRUE(intake.list("crash").empty());
}

// Queued faults are used in order, one per request: the 429 with its Retry-After first, then the
// HTML answer, then the real service answers 202 once the queue is empty; nothing is stored while
// faults answer.
TEST_F(Intake, QueuedFaultsAnswerInsteadOfTheService) {
  IntakeServer intake(dir_, log_);
  IntakeFault busy;
  busy.status = 429;
  busy.retryAfter = "30";
  busy.service = "crash";
  intake.addFault(busy);
  IntakeFault html;
  html.kind = IntakeFault::Kind::Html;
  intake.addFault(html);
  auto r = intake.handle(upload("r1", "x"), "crash", "t");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(findHeader(r.headers, "Retry-After"), "30");
  r = intake.handle(upload("r1", "x"), "crash", "t");
  EXPECT_EQ(r.status, 200);
  // rfind at position 0 tests that Content-Type starts with text/html, and value_or("") makes a
  // missing header fail the check.
  EXPECT_EQ(findHeader(r.headers, "Content-Type").value_or("").rfind("text/html", 0), 0u);
  EXPECT_TRUE(intake.list("crash").empty());
  EXPECT_EQ(intake.handle(upload("r1", "x"), "crash", "t").status, 202);
}

}  // namespace
}  // namespace norva::devserver
