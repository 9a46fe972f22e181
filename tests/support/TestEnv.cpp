/*
 * Builds the test platform. makeTempDir gives a fresh folder, and the constructor wires every
 * double into an Env. The Env's work queue factory returns forwarders into the single
 * ManualWorkQueue, so the tasks of all subsystems run only when the test drains it.
 */
#include "support/TestEnv.h"

#include <unistd.h>

#include <atomic>

namespace norva::test {
namespace {
class ForwardingQueue final : public WorkQueue {
 public:
  explicit ForwardingQueue(ManualWorkQueue& target) : target_(target) {}
  void dispatch(std::function<void()> task) override { target_.dispatch(std::move(task)); }

 private:
  ManualWorkQueue& target_;
};
}  // namespace

std::filesystem::path makeTempDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base && *base ? base : "/tmp") /
                              (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Cleared first in case a folder of the same name was left by an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TestEnv::TestEnv() : info(Info::builtIn()), root(makeTempDir("norva-env")) {
  Paths paths{root / "Documents", root / "Caches", root / "Data", Paths::defaultResources()};
  (void)paths.create();
  env_ = std::make_unique<Env>(Env{loop, notifications, preferences, cookies, http, clock, device, log, ui, remote, reachability, info,
                                   paths, [this](const std::string&) -> std::unique_ptr<WorkQueue> {
                                     return std::make_unique<ForwardingQueue>(work);
                                   }});
}

TestEnv::~TestEnv() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(root, ec);
}

}  // namespace norva::test
