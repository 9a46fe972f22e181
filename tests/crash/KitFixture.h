// A crash kit on the deterministic platform: virtual-time loop, scripted HTTP,
// a private folder, switches given by the test instead of the environment, and
// the back-off's jitter fixed at its middle.
#pragma once

#include "crash/CrashKit.h"
#include "crash/CrashRecordNames.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace norva::crash::test {

namespace fs = std::filesystem;

// A missing file just leaves the stream failed, so the result is an empty string.
inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Parent folders are made first so that tests can write into report directories that do not exist
// yet.
inline void writeAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// TestEnv supplies the virtual loop, work queue, fake HTTP, UI, log and root folder; the kit is
// built only by start, so a test can place files and set the environment first.
class KitFixture : public ::testing::Test {
 protected:
  // The kit is dropped while the TestEnv it was built from is still intact.
  void TearDown() override { kit.reset(); }

  CrashKit::Options options() {
    CrashKit::Options o;
    // The lookup reads the fixture's map at call time, so entries changed between kit.reset() and
    // start() reach the next kit.
    o.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto it = environment.find(name);
      if (it == environment.end()) return std::nullopt;
      return it->second;
    };
    // A constant random value makes back-off waits repeatable across runs.
    o.usage.random = [] { return 0.5; };
    return o;
  }
  void start() {
    kit = std::make_unique<CrashKit>(t.env(), options());
    started = kit->start();
    settle();
  }
  // Twenty rounds of draining the work queue and running due loop tasks let chains of work posting
  // loop tasks posting work finish; a chain deeper than twenty rounds would still be pending.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      t.work.drain();
      t.loop.runPending();
    }
  }
  // Virtual time moves first, then settle runs the timers that came due along with their follow-up
  // work.
  void advance(std::chrono::milliseconds d) {
    t.loop.advance(d);
    settle();
  }
  fs::path v3() const { return t.root / "Caches" / "com.crashkit.data" / "cn.norva.mobile" / "v3"; }
  fs::path events() const { return t.root / "Caches" / "com.usagekit.data" / "cn.norva.mobile" / "events"; }
  // Entries come back sorted; a missing folder gives an empty list because the error code stops
  // the loop.
  std::vector<fs::path> files(const fs::path& dir) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Requests to the report service (the analytics ones left out).
  std::vector<HttpRequest> reportUploads() const {
    std::vector<HttpRequest> out;
    for (const auto& r : t.http.requests())
      if (r.url.find("/sdk-api/") != std::string::npos) out.push_back(r);
    return out;
  }
  // Only requests to the analytics events path, so tests can tell them apart from report uploads.
  std::vector<HttpRequest> analyticsUploads() const {
    std::vector<HttpRequest> out;
    for (const auto& r : t.http.requests())
      if (r.url.find("/spi/v2/events") != std::string::npos) out.push_back(r);
    return out;
  }
  // A report directory an earlier run left in "active".
  fs::path earlierRun(const std::string& id, const std::map<std::string, std::string>& recordFiles) {
    fs::path dir = v3() / "active" / id;
    fs::create_directories(dir);
    for (const auto& [name, text] : recordFiles) writeAll(dir / name, text);
    return dir;
  }
  // True if any captured log line contains the text anywhere.
  bool logged(const std::string& part) const {
    for (const auto& l : t.log.lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  norva::test::TestEnv t;
  std::map<std::string, std::string> environment;
  std::unique_ptr<CrashKit> kit;
  bool started = false;
};

inline const char kSignalRecord[] =
    "{\"signal\":{\"number\":11,\"code\":1,\"address\":0,\"name\":\"SIGSEGV\",\"code_name\":null,\"errno\":0,"
    "\"time\":1452000000}}\n"
    "{\"thread\":{\"crashed\":true,\"tid\":42,\"name\":\"norva\",\"pc\":4096,\"sp\":8192,\"frames\":[{\"pc\":4096,"
    "\"image\":0},{\"pc\":4200,\"image\":0}]}}\n";

}  // namespace norva::crash::test
