// The downloader, the cache and the thumbnail against a real HTTP server on
// loopback, through the real curl client: the bad servers attachments may sit on.
#include "base/SystemClock.h"
#include "host/headless/CurlHttpClient.h"
#include "host/headless/ThreadRunLoop.h"
#include "host/headless/ThreadWorkQueue.h"
#include "pms/image/OvelaImageButtonView.h"

#include "pms/image/DownloadRecorder.h"
#include "pms/image/ImageFixtures.h"
#include "support/LoopbackServer.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// 52428800 bytes, served by both huge routes; the streamed one is expected to be cut off at the
// downloader's own 20971520-byte limit, well before this.
constexpr std::size_t k50MB = 50u * 1024 * 1024;

// Each test gets its own loopback server with fixed routes, its own run loop, curl client and
// recording log; the routes are registered before any download starts.
class ImageDownloadLoopbackTest : public ::testing::Test {
 protected:
  ImageDownloadLoopbackTest() {
    auto& s = server.server();
    s.Get("/ok.jpg", [this](const httplib::Request&, httplib::Response& res) { res.set_content(jpeg, "image/jpeg"); });
    s.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>Not Found</html>", "text/html");
    });
    s.Get("/corrupt.jpg", [this](const httplib::Request&, httplib::Response& res) {
      // Only the first half of the JPEG goes out as image/jpeg, so the transfer succeeds but
      // decoding does not; the case expects "image nil" and a "corrupt JPEG" log line.
      res.set_content(jpeg.substr(0, jpeg.size() / 2), "image/jpeg");
    });
    // Redirects to itself on every request; the case expects failure 47 and a log line mentioning
    // a redirect.
    s.Get("/loop.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop.jpg"); });
    s.Get("/hang.jpg", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the answer up to 1000 × 10 ms = 10 s, or until `release` is set; the downloader's 1
      // s silence limit should end the download first with -1001.
      for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/huge.jpg", [](const httplib::Request&, httplib::Response& res) {
      // Announces the full 50 MB length up front; each write stops at the end of the current 64
      // KiB block, e.g. offset 66536 gives min(length, 65536 − 1000) = 64536 bytes.
      res.set_content_provider(k50MB, "image/jpeg", [](size_t offset, size_t length, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, '\xFF');
        return sink.write(block.data(), std::min(length, block.size() - offset % block.size()));
      });
    });
    s.Get("/huge-streamed.jpg", [](const httplib::Request&, httplib::Response& res) {
      // Chunked, so no length is announced and the downloader must count bytes itself; full 64 KiB
      // blocks are written until the offset reaches 50 MB.
      res.set_chunked_content_provider("image/jpeg", [](size_t offset, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, '\xFF');
        if (offset >= k50MB) {
          sink.done();
          return true;
        }
        return sink.write(block.data(), block.size());
      });
    });
  }
  // Lets a /hang handler still sleeping return at once, so the server is not left waiting on it
  // while the fixture is torn down.
  ~ImageDownloadLoopbackTest() override { release = true; }

  // A fresh Context for each download, sharing the fixture's client, loop, notifications and log.
  OvelaWebImageDownloader::Context context() {
    OvelaWebImageDownloader::Context c{http, loop, notifications, log};
    c.timeout = 1s;  // the silence limit, shortened so the test does not idle for a minute
    return c;
  }

  const std::string jpeg = imagetest::jpegOf(120, 80);
  std::atomic<bool> release{false};
  norva::test::LoopbackServer server;
  ThreadRunLoop loop;
  CookieStore cookies;
  SystemClock clock;
  // Members are built in declaration order, so loop, cookies and clock must stay above the client
  // that takes them.
  CurlHttpClient http{loop, cookies, clock, {"NorvaTest/1.0", {}, ""}};
  NotificationCenter notifications;
  norva::test::RecordingLog log;
};

// Every case must end in one recorder event and a single start/stop notification pair, log exactly
// one line naming the URL and the reason, and never receive more than maxEncodedBytes.
TEST_F(ImageDownloadLoopbackTest, BadServersEndInAFailureOrNoImage) {
  struct Case {
    const char* path;
    std::string lastEvent;
    std::string why;  // part of the log line
  };
  const std::vector<Case> cases = {
      {"/ok.jpg", "image 120x80", ""},
      {"/missing.jpg", "fail -1011", "HTTP 404"},
      {"/corrupt.jpg", "image nil", "corrupt JPEG"},
      {"/loop.jpg", "fail 47", "edirect"},
      {"/hang.jpg", "fail -1001", "nothing received for 1 seconds"},
      {"/huge.jpg", "fail -1103", "52428800 bytes announced"},
      {"/huge-streamed.jpg", "fail -1103", "more than the limit of 20971520 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so each line count starts from zero.
    log.clear();
    imagetest::DownloadRecorder r;
    imagetest::DownloadNotifications n(notifications);
    auto d = OvelaWebImageDownloader::downloaderWithURL(context(), server.url(c.path), &r);
    ASSERT_TRUE(loop.runUntil([&] { return r.ended(); }, 30s));
    // Runs the loop 20 ms more so that any stray event after the end would show up in the checks
    // below.
    loop.runUntil([] { return false; }, 20ms);  // nothing more arrives
    EXPECT_EQ(r.events.back(), c.lastEvent);
    EXPECT_EQ(n.events, (Events{"start", "stop"}));
    if (c.why.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find(server.url(c.path)), std::string::npos) << log.lines()[0];
      EXPECT_NE(log.lines()[0].find(c.why), std::string::npos) << log.lines()[0];
    }
    EXPECT_LE(r.received, ImageLimits{}.maxEncodedBytes);
  }
  // The /hang handler may still be sleeping after the client gave up; this frees it.
  release = true;
}

TEST_F(ImageDownloadLoopbackTest, AStreamedAnswerReportsAnUnknownSize) {
  server.server().Get("/streamed.jpg", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/jpeg", [this](size_t offset, httplib::DataSink& sink) {
      // Sends the JPEG in pieces of at most 1000 bytes, then ends the stream once the offset
      // passes its size; the first event must then be "start -1".
      if (offset < jpeg.size()) return sink.write(jpeg.data() + offset, std::min<size_t>(1000, jpeg.size() - offset));
      sink.done();
      return true;
    });
  });
  imagetest::DownloadRecorder r;
  auto d = OvelaWebImageDownloader::downloaderWithURL(context(), server.url("/streamed.jpg"), &r);
  ASSERT_TRUE(loop.runUntil([&] { return r.ended(); }, 30s));
  EXPECT_EQ(r.events.front(), "start -1");
  EXPECT_EQ(r.events.back(), "image 120x80");
}

// The cache path is a regular file, so the cache cannot create its folder or write, yet the good
// thumbnail still shows and the corrupt one stays empty.
TEST_F(ImageDownloadLoopbackTest, AThumbnailShowsItsImageEvenWhenTheCacheFolderIsUnusable) {
  auto root = norva::test::makeTempDir("norva-image");
  const auto blocked = root / "Caches";
  std::ofstream(blocked) << "a file, not a folder";
  auto cache = std::make_unique<OvelaImageCache>(loop, notifications, log, clock, blocked,
                                                 std::make_unique<ThreadWorkQueue>("ImageCache"));
  OvelaImageButtonView ok({0, 0, 230, 125}, *cache, context());
  ok.setStrIndex(server.url("/ok.jpg"));
  ok.setStrURL(server.url("/ok.jpg"));
  ok.setImageData();
  OvelaImageButtonView broken({0, 0, 230, 125}, *cache, context());
  broken.setStrIndex(server.url("/corrupt.jpg"));
  broken.setStrURL(server.url("/corrupt.jpg"));
  broken.setImageData();
  // The broken button never becomes done, so the wait ends once its spinner is gone.
  ASSERT_TRUE(loop.runUntil([&] { return ok.isDone() && !broken.viewModel().indicator.present; }, 30s));
  // The image keeps its 120x80 size inside the 230x125 button; x 55 is (230 − 120) / 2.
  EXPECT_EQ(ok.viewModel().ivImg.frame, (ImageRect{55, 21, 120, 80}));
  EXPECT_FALSE(broken.isDone());
  EXPECT_FALSE(broken.viewModel().ivImg.image);
  cache.reset();  // joins the write queue
  // The log is read only after the write queue has been joined, so the write failure it logged is
  // included.
  const auto lines = log.lines();
  auto has = [&](const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  // Prefix match: each line must start with the given text.
  EXPECT_TRUE(has("Image cache could not create " + (blocked / "ImageCache").string()));
  EXPECT_TRUE(has("Image cache could not write "));
  EXPECT_TRUE(has("Image download gave no image : " + server.url("/corrupt.jpg")));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace norva::pms
