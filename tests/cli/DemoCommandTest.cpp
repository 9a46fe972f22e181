// The README's main job: `norva demo` takes its tour end to end and exits 0.
#include "TestPaths.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace norva {
namespace {

TEST(DemoCommand, TourRunsEndToEnd) {
  auto dir = test::makeTempDir("norva-demo");
  std::string cmd = std::string(NORVA_BINARY) + " demo --data-dir " + dir.string() + " 2>&1 </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  for (const char* step : {"push callback: authorizePMS 000", "navigation cancelled: logincheck://loginId/",
                           "push callback: loginPMS 000", "alert [100] 诺瓦网购:", "the push server has the click report",
                           "push callback: logoutPMS 000", "== Tour finished."})
    EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norva
