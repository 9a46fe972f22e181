// The README's main job: `norva demo` takes its tour end to end and exits 0.
#include "CliRun.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

namespace fs = std::filesystem;

TEST(DemoCommand, TourRunsEndToEnd) {
  auto dir = test::makeTempDir("norva-demo");
  auto r = test::runNorva(dir, {"demo", "--data-dir", (dir / "data").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* step : {"push callback: authorizePMS 000", "navigation cancelled: logincheck://loginId/",
                           "push callback: loginPMS 000", "alert [100] 诺瓦网购:", "the push server has the click report",
                           "push callback: logoutPMS 000", "== Tour finished.",
                           "demo passed: every step of the tour happened"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  // Asked once at the launch and once more after the push login, and told so.
  EXPECT_NE(r.out.find("The consent question was asked after the launch"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("After the push login the consent question came once more"), std::string::npos);
  EXPECT_EQ(r.out.find("asked once and"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "data" / "server" / "tls" / "ca.key"));  // a folder of the user's own is kept
  fs::remove_all(dir);
}

// Without --data-dir the demo works in a temp folder of its own and removes it,
// the private CA key with it.
TEST(DemoCommand, LeavesNoTempFolderBehind) {
  auto tmp = test::makeTempDir("norva-demo-tmp");
  auto r = test::runNorva(tmp, {"demo"}, "", {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("removed at the end"), std::string::npos) << r.out;
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_NE(entry.path().filename().string().rfind("norva-demo-", 0), 0u) << entry.path();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace norva
