// A power cut in the middle of a first catch-up. The store commits without waiting
// for the disk, so the last pages may be gone when the machine comes back; the
// catch-up's note in the preferences must then not claim them. The next fetch has
// to bring every message, once.
#include "pms/AppPushMainViewController.h"
#include "pms/FakePushServer.h"
#include "pms/PMSUdManager.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/PowerCutVfs.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace norva::pms::test {
namespace {

using namespace std::chrono_literals;
using norva::test::PowerCutVfs;

// Preferences whose synchronize() is what survives a power cut.
class DurablePreferences final : public MemoryPreferences {
 public:
  bool synchronize() override {
    durable_ = snapshot();
    return true;
  }
  Value durable() const { return durable_; }

 private:
  Value durable_ = Value::object();
};

// One run of the app's push client over the test's folder and preferences.
struct App {
  App(norva::test::TestEnv& t, Env& env, Preferences& prefs)
      : identity(prefs, t.log), secure(t.log), db(env.paths.documents, prefs, t.log), api(env, secure),
        c(env, api, db, identity, nullptr) {
    (void)db.initDB();
    identity.saveUUID("UUID-0001");
    identity.savePushToken("0aff");
  }
  PMSUdManager identity;
  AppPushSecureDataUtil secure;
  AppPushDatabase db;
  AppPushNetworkAPI api;
  AppPushMainViewController c;
};

TEST(PowerCut, ACatchUpCutShortIsCompletedByTheNextFetchWithNothingLostOrDoubled) {
  constexpr int kMessages = 2000;  // 100 pages; the journal is copied back now and then on the way
  for (int cutAt : {4, 12, 13, 27, 44, 58, 71, 96}) {
    SCOPED_TRACE("power cut when page " + std::to_string(cutAt) + " is asked for");
    PowerCutVfs vfs;
    norva::test::TestEnv t;
    DurablePreferences prefs;
    Env env{t.loop,   t.notifications, prefs,  t.cookies,         t.http,           t.clock,
            t.device, t.log,           t.ui,   t.remote,          t.reachability,   t.info,
            t.env().paths, t.env().makeWorkQueue};
    FakePushServer server(t);
    for (int i = 1; i <= kMessages; ++i) server.messages.push_back(FakePushServer::message(i, std::to_string(i % 7)));
    server.delays["newMsg"] = 30ms;  // pages take time, so the note is flushed on the way

    std::optional<PowerCutVfs::DiskState> disk;
    Value prefsAtCut;
    int asked = 0;
    server.on("newMsg", [&](const Value& body) -> std::optional<Value> {
      if (++asked == cutAt) {
        disk = vfs.cut();
        prefsAtCut = prefs.durable();
      }
      return server.page(body);
    });
    {
      App app(t, env, prefs);
      app.c.startCert(std::nullopt);
      for (int i = 0; i < 100000 && !disk; ++i) t.loop.advance(10ms);
      ASSERT_TRUE(disk);
    }
    // The machine comes back: the files and the preferences as the disk kept them.
    PowerCutVfs::restore(*disk);
    prefs.replaceAll(prefsAtCut);

    server.reset();
    App app(t, env, prefs);
    app.c.startCert(std::nullopt);
    for (int i = 0; i < 100000 && (t.loop.pendingCount() > 0 || app.c.busy()); ++i) t.loop.advance(10ms);

    std::vector<std::string> ids;
    for (const auto& row : app.db.getMsgList(std::nullopt, kMessages * 2)) ids.push_back(row["MSG_ID"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<size_t>(kMessages));
    EXPECT_FALSE(app.c.olderCatchUp());
  }
}

}  // namespace
}  // namespace norva::pms::test
