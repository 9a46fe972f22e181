/*
 * Checks the image button in two layers. The first is the static arithmetic that sizes and centres
 * an image in a 230 x 125 button. The second is a fixture-driven life cycle: setImageData first
 * asks the shared OvelaImageCache and, on a miss, shows a spinning indicator and sends a request
 * through the fake HTTP client. Answers reach the button only when the test runs the loop, and the
 * cache's disk copy appears only when t.work is drained. The setOnChange counter shows the view
 * model was republished, and expectPlaceholder is the state every unsuccessful download must
 * leave.
 */
#include "pms/image/OvelaImageButtonView.h"

#include "ImageFixtures.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using norva::test::FakeAnswer;

const ImageRect kButton{0, 0, 230, 125};
constexpr char kPhotoFrame[] = "PMS.bundle/images/photo_frame.png";

// Sizes scale by the tighter of the two ratios and then truncate. For 333 x 777 the ratio is
// 100/777, so the width is 333*100/777 = 42.8, shown as 42. For 1001 x 333 it is 200/1001, so the
// height is 66.5, shown as 66.
TEST(ImageButtonFit, ShownSizeFitsTheButtonLessItsMargins) {
  struct Case {
    ImageSize image;
    ImageSize shown;
  };
  // Limits in a 230 x 125 button: 200 x 100.
  const std::vector<Case> cases = {
      {{1000, 500}, {200, 100}},   {{100, 50}, {100, 50}},   {{1000, 1000}, {100, 100}},
      {{199, 99}, {199, 99}},      {{200, 50}, {200, 50}},   {{400, 50}, {200, 25}},
      {{150, 100}, {150, 100}},    {{333, 777}, {42, 100}},  {{1001, 333}, {200, 66}},
      // Wider than the height rule can fit: the width decides.
      {{1000, 300}, {200, 60}},    {{5000, 200}, {200, 8}},
      {{0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OvelaImageButtonView::calcImageSize(c.image, kButton), c.shown) << c.image.width << "x" << c.image.height;
  }
  // A 20 x 20 button is smaller than the margins that leave 200 x 100 inside a 230 x 125 one, so
  // nothing fits and the size is 0 x 0.
  EXPECT_EQ(OvelaImageButtonView::calcImageSize({10, 10}, ImageRect{0, 0, 20, 20}), (ImageSize{0, 0}));
}

TEST(ImageButtonFit, ChildrenAreCentredOnePointHigh) {
  struct Case {
    ImageSize shown;
    ImageRect frame;
  };
  // Each offset is half the free space rounded down, then one less vertically. For 101 x 51, x =
  // 129/2 = 64 and y = 74/2 - 1 = 36. For the 20 x 20 indicator, x = 105 and y = 52 - 1 = 51.
  const std::vector<Case> cases = {
      {{200, 100}, {15, 11, 200, 100}},
      {{100, 50}, {65, 36, 100, 50}},
      {{101, 51}, {64, 36, 101, 51}},
      {{20, 20}, {105, 51, 20, 20}},  // the activity indicator
  };
  for (const auto& c : cases) EXPECT_EQ(OvelaImageButtonView::centredFrame(c.shown, kButton), c.frame);
}

class ImageButtonTest : public ::testing::Test {
 protected:
  ImageButtonTest() {
    button->setStrIndex("attach-1");
    button->setStrURL(url);
    button->setBackgroundImage(kPhotoFrame);
    button->setOnChange([this] { ++changes; });
  }

  OvelaWebImageDownloader::Context context() { return {t.http, t.loop, t.notifications, t.log}; }

  void expectPlaceholder() {
    const auto& m = button->viewModel();
    EXPECT_FALSE(m.isDone);
    EXPECT_FALSE(m.ivImg.image);
    EXPECT_FALSE(m.indicator.present);
    EXPECT_FALSE(m.indicator.animating);
    EXPECT_EQ(m.backgroundImage, kPhotoFrame);
  }

  norva::test::TestEnv t;
  std::unique_ptr<OvelaImageCache> cache = OvelaImageCache::create(t.env());
  const std::string url = "http://127.0.0.1:8080/attach/1.jpg";
  // Members initialise in declaration order, so button must stay below t and cache, which it
  // reaches through context() and *cache.
  std::unique_ptr<OvelaImageButtonView> button = std::make_unique<OvelaImageButtonView>(kButton, *cache, context());
  int changes = 0;
};

// Stored with false, the image is held in memory only; the hit is shown at its fitted 200 x 100
// frame and no request is made.
TEST_F(ImageButtonTest, ACachedImageIsShownAtOnceWithoutADownload) {
  ImageRef image = imagetest::gradientImage(1000, 500);
  cache->storeImage(image, "attach-1", false);
  button->setImageData();
  const auto& m = button->viewModel();
  EXPECT_TRUE(m.isDone);
  EXPECT_EQ(m.ivImg.image, image);
  EXPECT_EQ(m.ivImg.frame, (ImageRect{15, 11, 200, 100}));
  EXPECT_FALSE(m.indicator.present);
  EXPECT_TRUE(t.http.requests().empty());
}

TEST_F(ImageButtonTest, AMissSpinsDownloadsThenShowsAndCachesTheImage) {
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(100, 50)});
  button->setImageData();
  const auto& m = button->viewModel();
  EXPECT_FALSE(m.isDone);
  EXPECT_TRUE(m.indicator.present);
  EXPECT_TRUE(m.indicator.animating);
  EXPECT_EQ(m.indicator.tag, 101);
  EXPECT_EQ(m.indicator.frame, (ImageRect{105, 51, 20, 20}));
  ASSERT_EQ(t.http.requests().size(), 1u);
  EXPECT_EQ(t.http.requests()[0].url, url);
  const int before = changes;

  // The request went out synchronously, but the 100 x 50 JPEG answer is delivered only now,
  // replacing the indicator with the image centred at 65, 36.
  t.loop.runPending();
  EXPECT_TRUE(m.isDone);
  EXPECT_FALSE(m.indicator.present);
  ASSERT_TRUE(m.ivImg.image);
  EXPECT_EQ(m.ivImg.frame, (ImageRect{65, 36, 100, 50}));
  EXPECT_GT(changes, before);
  EXPECT_EQ(cache->imageFromKey("attach-1", false), m.ivImg.image);
  // The disk copy waits on t.work, so the file exists only after draining; by then the finished
  // downloader has already been released.
  t.work.drain();
  EXPECT_TRUE(std::filesystem::exists(cache->cachePathForKey("attach-1")));
  EXPECT_FALSE(button->iDownloader());
}

TEST_F(ImageButtonTest, WhenNoImageComesThePlaceholderStaysAndTheNextCallTriesAgain) {
  struct Case {
    const char* name;
    std::string url;
    FakeAnswer answer;
    std::string logStart;
  };
  const std::vector<Case> cases = {
      {"404", url, FakeAnswer{404, "missing"}, "Image download failed : " + url + " : HTTP 404"},
      {"corrupt jpeg", url, FakeAnswer{200, imagetest::jpegOf(64, 64).substr(0, 400)},
       "Image download gave no image : " + url + " : corrupt JPEG"},
      {"silent server", url, FakeAnswer{.hang = true}, "Image download failed : " + url + " : nothing received"},
      {"empty attachment part", "", FakeAnswer{}, "Image download failed :  : not an http or https URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.log.clear();
    button = std::make_unique<OvelaImageButtonView>(kButton, *cache, context());
    button->setStrIndex(c.url);
    button->setStrURL(c.url);
    button->setBackgroundImage(kPhotoFrame);
    t.http.enqueue(c.answer);
    const std::size_t requests = t.http.requests().size();
    button->setImageData();
    // Advancing 60 s lets the silent server reach the downloader's time-out, so every case has
    // ended before the placeholder check.
    t.loop.advance(60s);
    expectPlaceholder();
    ASSERT_EQ(t.log.lines().size(), 1u);
    EXPECT_EQ(t.log.lines()[0].substr(0, c.logStart.size()), c.logStart);
    EXPECT_EQ(cache->memoryCount(), 0u);

    // The empty URL never reaches the HTTP client, so there is no retry to check. For the others
    // the count grows by two, the failed request and the retry, showing the failure was not
    // remembered.
    if (c.url.empty()) continue;
    t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(10, 10)});
    button->setImageData();
    t.loop.runPending();
    EXPECT_EQ(t.http.requests().size(), requests + 2);
    EXPECT_TRUE(button->isDone());
    cache->clearMemory();
  }
}

TEST_F(ImageButtonTest, ASecondCallReplacesTheRunningDownload) {
  t.http.enqueue(FakeAnswer{.hang = true});
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(10, 10)});
  button->setImageData();
  button->setImageData();
  EXPECT_EQ(t.http.cancelledCount(), 1u);
  t.loop.runPending();
  EXPECT_TRUE(button->isDone());
  EXPECT_FALSE(button->viewModel().indicator.present);
}

// Destroying the button while its answer is pending cancels the request; after 60 s of loop time
// nothing has reached the cache, so no late callback ran for the destroyed view.
TEST_F(ImageButtonTest, ABubbleScrolledAwayCancelsItsDownload) {
  t.http.enqueue(FakeAnswer{200, imagetest::jpegOf(10, 10), {}, std::nullopt, false, 5s});
  button->setImageData();
  button.reset();
  EXPECT_EQ(t.http.cancelledCount(), 1u);
  t.loop.advance(60s);
  EXPECT_EQ(cache->memoryCount(), 0u);
}

}  // namespace
}  // namespace norva::pms
