/*
 * Tests OvelaWebImageDownloader against the fake HTTP client. downloaderWithURL issues a GET at
 * once, or on the loop when called from another thread, and posts start and stop notifications
 * that DownloadNotifications records. Its delegate calls, recorded by DownloadRecorder as strings,
 * follow the order start with the announced length, data, finish, then the decoded image, or a
 * failure code. FaultyHttpClient wraps t.http to drop the length, delay, cut short or garble an
 * answer. Answers arrive only when the test runs or advances the loop.
 */
#include "pms/image/OvelaWebImageDownloader.h"

#include "DownloadRecorder.h"
#include "ImageFixtures.h"
#include "support/FaultyHttpClient.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
using imagetest::DownloadNotifications;
using imagetest::DownloadRecorder;
using norva::test::FakeAnswer;

class DownloaderTest : public ::testing::Test {
 protected:
  // A wrapping client such as FaultyHttpClient can replace t.http, while the loop, notifications
  // and log stay shared.
  OvelaWebImageDownloader::Context context(HttpClient* http = nullptr) {
    return {http ? *http : t.http, t.loop, t.notifications, t.log};
  }
  std::shared_ptr<OvelaWebImageDownloader> download(const std::string& url,
                                                    OvelaWebImageDownloaderDelegate* delegate = nullptr) {
    return OvelaWebImageDownloader::downloaderWithURL(context(), url, delegate ? delegate : &recorder);
  }

  norva::test::TestEnv t;
  // Declared after t, whose notification centre it subscribes to when constructed.
  DownloadNotifications notes{t.notifications};
  DownloadRecorder recorder;
  const std::string url = "http://127.0.0.1:8080/attach/1.jpg";
};

TEST_F(DownloaderTest, ReportsSizeChunksEndAndImageInOrder) {
  const std::string jpeg = imagetest::jpegOf(40, 30);
  t.http.enqueue(FakeAnswer{200, jpeg});
  auto d = download(url);
  // The request and the start notification happen synchronously; delegate calls wait for the loop.
  EXPECT_TRUE(d->running());
  EXPECT_EQ(notes.events, Events{"start"});
  t.loop.runPending();
  EXPECT_EQ(recorder.events, (Events{"start " + std::to_string(jpeg.size()), "data", "finish", "image 40x30"}));
  EXPECT_EQ(recorder.received, jpeg.size());
  EXPECT_EQ(d->imageData(), jpeg);
  EXPECT_EQ(notes.events, (Events{"start", "stop"}));
  EXPECT_FALSE(d->running());
  ASSERT_EQ(t.http.requests().size(), 1u);
  EXPECT_EQ(t.http.requests()[0].method, "GET");
  EXPECT_EQ(t.http.requests()[0].url, url);
}

TEST_F(DownloaderTest, NoContentLengthReportsMinusOne) {
  norva::test::FaultyHttpClient http(t.http, t.loop);
  http.add({.dropLength = true});
  t.http.enqueue(FakeAnswer{200, imagetest::pngOf(3, 2)});
  auto d = OvelaWebImageDownloader::downloaderWithURL(context(&http), url, &recorder);
  t.loop.runPending();
  // Without a Content-Length the start callback receives -1, and the download still completes.
  EXPECT_EQ(recorder.events, (Events{"start -1", "data", "finish", "image 3x2"}));
}

TEST_F(DownloaderTest, CancelAfterFinishingOnlyPostsTheStopNotification) {
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  auto d = download(url);
  t.loop.runPending();
  const Events before = recorder.events;
  // Cancelling a finished download calls no delegate method and cancels no request, but still
  // posts a second stop notification.
  d->cancel();
  t.loop.runPending();
  EXPECT_EQ(recorder.events, before);
  EXPECT_EQ(notes.events, (Events{"start", "stop", "stop"}));
  EXPECT_EQ(t.http.cancelledCount(), 0u);
}

TEST_F(DownloaderTest, NoCallbackFollowsCancel) {
  // Cancelled before the answer arrives: the request stops, nothing is reported.
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  auto d = download(url);
  d->cancel();
  t.loop.runPending();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(notes.events, (Events{"start", "stop"}));
  EXPECT_EQ(t.http.cancelledCount(), 1u);

  // Cancelled by the delegate while hearing the start: no data, no end.
  struct CancelOnStart final : OvelaWebImageDownloaderDelegate {
    void ovelaImageDownloaderStart(OvelaWebImageDownloader& d, std::int64_t) override {
      ++starts;
      // Cancelling inside the start callback suppresses the data, finish, image and error
      // callbacks that would follow.
      d.cancel();
    }
    void ovelaImageDownloading(OvelaWebImageDownloader&, std::string_view) override { ++later; }
    void ovelaImageDownloaderDidFinish(OvelaWebImageDownloader&) override { ++later; }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const ImageRef&) override { ++later; }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const std::optional<HttpError>&) override { ++later; }
    int starts = 0, later = 0;
  } cancelOnStart;
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  auto d2 = download(url, &cancelOnStart);
  t.loop.runPending();
  EXPECT_EQ(cancelOnStart.starts, 1);
  EXPECT_EQ(cancelOnStart.later, 0);

  // Cancelled while hearing that the body is complete: no image follows.
  struct CancelOnFinish final : OvelaWebImageDownloaderDelegate {
    void ovelaImageDownloaderDidFinish(OvelaWebImageDownloader& d) override { d.cancel(); }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const ImageRef&) override { ++images; }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const std::optional<HttpError>&) override {}
    int images = 0;
  } cancelOnFinish;
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  auto d3 = download(url, &cancelOnFinish);
  t.loop.runPending();
  EXPECT_EQ(cancelOnFinish.images, 0);
}

TEST_F(DownloaderTest, BadAnswersEndWithoutAnImageAndALineSaysWhy) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    norva::test::HttpFault fault;  // how the answer is spoiled on the way
    Events events;
    std::string logLine;
  };
  const std::string prefix = "Image download failed : " + url + " : ";
  const std::string tooBig(1001, '\xFF');
  const std::string small = imagetest::jpegOf(4, 4);
  const std::string smallStart = "start " + std::to_string(small.size());
  // Statuses 404 and 500 both give -1011, an oversized body gives -1103, and transport errors pass
  // their own code through. An announced length of 1001 fails before the start callback. Without a
  // length, start reports -1 and the failure comes once received bytes pass 1000. A body that
  // arrives whole but does not decode reaches finish, then a null image.
  const std::vector<Case> cases = {
      {"404", FakeAnswer{404, "<html>not found</html>"}, {}, {"fail -1011"}, prefix + "HTTP 404"},
      {"500", FakeAnswer{500, ""}, {}, {"fail -1011"}, prefix + "HTTP 500"},
      {"transport error", FakeAnswer{0, "", {}, HttpError{47, "Number of redirects hit maximum amount"}}, {},
       {"fail 47"}, prefix + "Number of redirects hit maximum amount"},
      {"announced too big", FakeAnswer{200, tooBig}, {}, {"fail -1103"},
       prefix + "1001 bytes announced, more than the limit of 1000 bytes"},
      {"streamed too big", FakeAnswer{200, tooBig}, {.dropLength = true}, {"start -1", "fail -1103"},
       prefix + "more than the limit of 1000 bytes"},
      {"not an image", FakeAnswer{200, "<html>"}, {}, {"start 6", "data", "finish", "image nil"},
       "Image download gave no image : " + url + " : neither JPEG nor PNG"},
      {"corrupt jpeg", FakeAnswer{200, imagetest::jpegOf(64, 64).substr(0, 300)}, {},
       {"start 300", "data", "finish", "image nil"}, ""},
      {"cut off part way", FakeAnswer{200, small}, {.cutAfter = 100}, {smallStart, "data", "fail 18"},
       prefix + "transfer closed with outstanding read data remaining"},
      {"garbled on the way", FakeAnswer{200, small}, {.garble = true}, {smallStart, "data", "finish", "image nil"},
       "Image download gave no image : " + url + " : neither JPEG nor PNG"},
  };
  // Each case gets its own recorder, notification listener and wrapping client, and the 1000-byte
  // limit is set on this case's context only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRecorder r;
    DownloadNotifications n(t.notifications);
    t.log.clear();
    norva::test::FaultyHttpClient spoiling(t.http, t.loop);
    spoiling.add(c.fault);
    auto ctx = context(&spoiling);
    ctx.limits.maxEncodedBytes = 1000;
    t.http.enqueue(c.answer);
    auto d = OvelaWebImageDownloader::downloaderWithURL(ctx, url, &r);
    t.loop.runPending();
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(n.events, (Events{"start", "stop"}));
    EXPECT_FALSE(d->running());
    ASSERT_EQ(t.log.lines().size(), 1u);
    // An empty expected line checks only that exactly one line was logged.
    if (!c.logLine.empty()) {
      EXPECT_EQ(t.log.lines()[0], c.logLine);
    }
  }
}

TEST_F(DownloaderTest, SilenceEndsTheDownloadAfterSixtySeconds) {
  t.http.enqueue(FakeAnswer{.hang = true});
  auto d = download(url);
  // At 59 s the download is still waiting; the 60th second ends it with -1001, cancels the request
  // and logs why.
  t.loop.advance(59s);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(d->running());
  t.loop.advance(1s);
  EXPECT_EQ(recorder.events, Events{"fail -1001"});
  EXPECT_EQ(notes.events, (Events{"start", "stop"}));
  EXPECT_EQ(t.http.cancelledCount(), 1u);
  EXPECT_TRUE(t.log.contains("Image download failed : " + url + " : nothing received for 60 seconds"));
}

// An answer held up past the silence limit comes too late: the download has ended
// with its time-out, and the late bytes reach no one.
TEST_F(DownloaderTest, AnAnswerHeldUpPastTheLimitReachesNoOne) {
  norva::test::FaultyHttpClient slow(t.http, t.loop);
  // The answer is held for 61 s, past the 60 s limit, so the time-out fires first and the late
  // answer adds no event.
  slow.add({.delay = 61s});
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(4, 4)});
  auto d = OvelaWebImageDownloader::downloaderWithURL(context(&slow), url, &recorder);
  t.loop.advance(120s);
  EXPECT_EQ(recorder.events, Events{"fail -1001"});
  EXPECT_EQ(notes.events, (Events{"start", "stop"}));
  EXPECT_FALSE(d->running());
}

TEST_F(DownloaderTest, AddressesThatCannotBeFetchedFailWithNilAndNoNotification) {
  // Each address is refused before any request or notification. The delegate's error is empty,
  // recorded as "fail nil", and the log line repeats the address as given.
  for (const std::string bad : {"", "photo.jpg", "ftp://host/a.jpg", "http://", "javascript:alert(1)", "file:///etc/passwd"}) {
    SCOPED_TRACE(bad);
    DownloadRecorder r;
    t.log.clear();
    auto d = download(bad, &r);
    t.loop.runPending();
    EXPECT_EQ(r.events, Events{"fail nil"});
    EXPECT_EQ(t.log.lines(), Events{"Image download failed : " + bad + " : not an http or https URL"});
  }
  EXPECT_TRUE(notes.events.empty());
  EXPECT_TRUE(t.http.requests().empty());
}

TEST_F(DownloaderTest, AnAddressWithLineBreaksLogsOneLine) {
  t.http.enqueue(FakeAnswer{404, ""});
  auto d = download("http://host/a\r\nInjected: yes");
  t.loop.runPending();
  // Carriage return and line feed are each written as '?', keeping the entry on one log line.
  EXPECT_EQ(t.log.lines(), Events{"Image download failed : http://host/a??Injected: yes : HTTP 404"});
}

TEST_F(DownloaderTest, TheOwnerMayLetGoOfTheDownloaderInsideACallback) {
  struct Releaser final : OvelaWebImageDownloaderDelegate {
    // Dropping the last outside reference during didFinish must not end the download early: the
    // image callback still arrives after it.
    void ovelaImageDownloaderDidFinish(OvelaWebImageDownloader&) override { held.reset(); }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const ImageRef& image) override { got = image != nullptr; }
    void ovelaImageDownloader(OvelaWebImageDownloader&, const std::optional<HttpError>&) override {}
    std::shared_ptr<OvelaWebImageDownloader> held;
    bool got = false;
  } releaser;
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  releaser.held = download(url, &releaser);
  t.loop.runPending();
  EXPECT_FALSE(releaser.held);
  EXPECT_TRUE(releaser.got);
}

TEST_F(DownloaderTest, StartedOffTheLoopThreadItStartsOnTheLoop) {
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(8, 8)});
  std::shared_ptr<OvelaWebImageDownloader> d;
  // The thread is joined before the check, so the empty request list shows the start was posted to
  // the loop instead of run on the calling thread.
  std::thread([&] { d = download(url); }).join();
  EXPECT_TRUE(t.http.requests().empty());
  t.loop.runPending();
  EXPECT_EQ(recorder.events.back(), "image 8x8");
}

}  // namespace
}  // namespace norva::pms
