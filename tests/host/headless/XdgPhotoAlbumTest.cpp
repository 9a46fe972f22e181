// The XDG photo album: new files only, the downloaded bytes kept as they are,
// and a folder that cannot take the picture reported as a failure with nothing
// half-written left behind.
#include "host/headless/XdgPhotoAlbum.h"

#include "pms/image/ImageCodec.h"
#include "pms/image/ImageFixtures.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norva {
namespace {

namespace fs = std::filesystem;
using pms::box::PhotoAlbum;

// Lists the names in a folder, sorted so tests do not depend on directory order. The error code is
// passed, so a missing or unreadable folder gives an empty list instead of throwing.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the whole file as raw bytes so saved pictures can be compared byte for byte.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XdgPhotoAlbumTest : public ::testing::Test {
 protected:
  // Runs one save to completion. The save only queues a job; draining the work queue runs it, and
  // running the loop's pending tasks delivers the result the job posted back. If the callback
  // never fires, the preset "no answer" result is returned.
  PhotoAlbum::Result save(XdgPhotoAlbum& album, pms::ImageRef image, std::optional<std::string> bytes = {}) {
    PhotoAlbum::Result got{false, "no answer"};
    album.save(std::move(image), std::move(bytes), [&](PhotoAlbum::Result r) { got = r; });
    t.work.drain();
    t.loop.runPending();
    return got;
  }
  test::TestEnv t;
};

TEST_F(XdgPhotoAlbumTest, EachSaveIsANewFileAndDownloadedBytesStayAsTheyCame) {
  const fs::path folder = t.root / "Pictures";
  XdgPhotoAlbum a(t.loop, t.clock, t.env().makeWorkQueue("PhotoAlbum"), folder);
  auto image = pms::imagetest::gradientImage(40, 30);
  auto first = save(a, image);
  ASSERT_TRUE(first.saved) << first.detail;
  // The file name comes from the test clock's fixed time plus a counter, so two saves in the same
  // second get -1 and -2 rather than overwriting each other.
  EXPECT_EQ(first.detail, (folder / "norva-20160105-093000-1.png").string());
  auto again = save(a, image);
  EXPECT_EQ(again.detail, (folder / "norva-20160105-093000-2.png").string());
  // Decoding the saved file and comparing its pixels shows the picture was written losslessly as
  // PNG.
  const auto decoded = pms::ImageCodec::decode(readAll(first.detail));
  ASSERT_TRUE(decoded.image);
  EXPECT_EQ(decoded.image->rgba, image->rgba);

  const std::string jpeg = pms::imagetest::jpegOf(20, 10);
  // When downloaded bytes are given, the album writes them unchanged with an extension that
  // matches their format, here .jpg, instead of re-encoding the image.
  auto kept = save(a, image, jpeg);
  ASSERT_TRUE(kept.saved);
  EXPECT_EQ(fs::path(kept.detail).extension(), ".jpg");
  EXPECT_EQ(readAll(kept.detail), jpeg);
  EXPECT_EQ(filesIn(folder).size(), 3u);
}

TEST_F(XdgPhotoAlbumTest, AFolderThatCannotTakeThePictureIsAFailure) {
  // A file where the folder should be: holds for root as well.
  const fs::path blocked = t.root / "NotAFolder";
  std::ofstream(blocked) << "x";
  XdgPhotoAlbum a(t.loop, t.clock, t.env().makeWorkQueue("PhotoAlbum"), blocked / "Pictures");
  auto r = save(a, pms::imagetest::gradientImage(4, 4));
  EXPECT_FALSE(r.saved);
  EXPECT_NE(r.detail.find("Not a directory"), std::string::npos) << r.detail;
  // A null image is also reported as a failure.
  EXPECT_FALSE(save(a, nullptr).saved);
}

TEST_F(XdgPhotoAlbumTest, AFullDiskLeavesNoHalfWrittenPicture) {
  const fs::path folder = t.root / "Pictures";
  XdgPhotoAlbum a(t.loop, t.clock, t.env().makeWorkQueue("PhotoAlbum"), folder);
  PhotoAlbum::Result got{true, ""};
  std::string big = "\xFF\xD8\xFF";  // a JPEG's start, then far more than the disk takes
  big.append(100000, 'j');
  // The save is only queued here; it must not run until the file size limit below is in place.
  a.save(pms::imagetest::gradientImage(4, 4), big, [&](PhotoAlbum::Result r) { got = r; });
  // The size limit applies to the whole process, so it is lowered only around the drain that runs
  // the write and restored before anything else runs. SIGXFSZ is ignored so that going over the
  // limit makes the write fail with EFBIG, reported as "File too large", instead of killing the
  // test.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  t.work.drain();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  t.loop.runPending();
  EXPECT_FALSE(got.saved);
  EXPECT_NE(got.detail.find("File too large"), std::string::npos) << got.detail;
  // The partly written file must have been removed, leaving the folder empty.
  EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(XdgPhotoAlbumTest, ThePicturesFolderIsTheOneTheDesktopNames) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string keep = oldConfig ? oldConfig : "";
  const fs::path config = t.root / "config";
  fs::create_directories(config);
  // $HOME in the file is expanded from the HOME variable; the test assumes /tmp when HOME is
  // unset.
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(XdgPhotoAlbum::picturesFolder(), fs::path(home ? home : "/tmp") / "Bilder");
  std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/photos\"\n";
  // An absolute path in the file is used as written.
  EXPECT_EQ(XdgPhotoAlbum::picturesFolder(), fs::path("/srv/photos"));
  fs::remove(config / "user-dirs.dirs");
  // With no user-dirs.dirs, the folder falls back to Pictures under HOME.
  EXPECT_EQ(XdgPhotoAlbum::picturesFolder(), fs::path(home ? home : "/tmp") / "Pictures");
  // Restores XDG_CONFIG_HOME so later tests see the environment they started with.
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace norva
