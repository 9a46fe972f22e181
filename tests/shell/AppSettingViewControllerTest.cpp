#include "shell/ScreenFixture.h"

namespace norva::shell {
namespace {

using test::ScreenFixture;

class SettingsTest : public ScreenFixture {
 protected:
  // Opens the screen through its link and lets queued work finish before returning it.
  AppSettingViewController& openSettings() {
    decide("nvmobile://openSetting");
    settle();
    EXPECT_NE(page().appSetVC(), nullptr);
    return *page().appSetVC();
  }
  std::vector<bool> posted() const { return changes; }
  void watchChanges() {
    t.notifications.addObserver("changePushState", [this](const Notification& n) {
      // A notification with no object, or with one that is not boolean, is recorded as false.
      changes.push_back(n.object && n.object->is_boolean() && n.object->get<bool>());
    });
  }
  std::vector<bool> changes;
};

TEST_F(SettingsTest, TwoSectionsThreeRowsWithTheirTexts) {
  t.preferences.setString("STORE_VERSION", "2.3");
  launch();
  auto& s = openSettings();
  const auto& vm = s.viewModel();
  EXPECT_EQ(vm.sectionData, (std::vector<std::string>{"通知", "版本信息"}));
  ASSERT_EQ(vm.rowData.size(), 2u);
  ASSERT_EQ(vm.rowData[0].size(), s.numberOfRows(0));
  ASSERT_EQ(vm.rowData[1].size(), s.numberOfRows(1));
  EXPECT_EQ(vm.rowData[0][0].rowtype, CLSettingRow::kPushSwitch);
  EXPECT_EQ(vm.rowData[0][0].title, "接收通知");
  EXPECT_EQ(vm.rowData[1][0].title, "当前版本 2.1");   // from the bundle
  EXPECT_EQ(vm.rowData[1][1].title, "最新版本  2.3");  // two spaces; from the store look-up
  EXPECT_EQ(AppSettingViewController::heightForFooter(0), 80);
  // Only the first section has a footer.
  EXPECT_EQ(AppSettingViewController::heightForFooter(1), 0);
  // The page fills the labels with its versions.
  EXPECT_EQ(vm.curAppVerLabel, "2.1");
  EXPECT_EQ(vm.storeAppVersionLabel, "2.3");
  EXPECT_EQ(host.events.back(), "present AppSettingViewController animated");
  s.backCloseBtn();
  settle();
  EXPECT_EQ(host.events.back(), "dismiss AppSettingViewController");  // no animation
  EXPECT_EQ(page().appSetVC(), nullptr);
}

TEST_F(SettingsTest, TheRowSwitchIsOnOnlyForAStoredY) {
  launch();
  struct Case {
    std::optional<std::string> stored;
    bool on;
  };
  // Only the exact string "Y" turns the row switch on, so other cases and longer forms do not.
  for (const Case& c : {Case{std::nullopt, false}, Case{"Y", true}, Case{"YES", false}, Case{"true", false},
                        Case{"N", false}, Case{"y", false}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    t.preferences.setOptional("PUSH_SETTING", c.stored ? std::optional<Value>(*c.stored) : std::nullopt);
    auto& s = openSettings();
    EXPECT_EQ(s.viewModel().rowSwitchOn, c.on);
    EXPECT_EQ(s.viewModel().appSetSwitchState, c.on);  // the push client is not authorised
    s.backCloseBtn();
    settle();
  }
}

TEST_F(SettingsTest, TheScreenSwitchShowsThePushClientsFlagWhenAuthorised) {
  launch();
  for (bool marketing : {false, true}) {
    SCOPED_TRACE(marketing);
    // The stored setting and the marketing flag get opposite values so the two switches can be
    // told apart.
    t.preferences.setString("PUSH_SETTING", marketing ? "N" : "Y");
    t.preferences.setString("OVELA_APPPUSH_DEF_MKT_FLAG", marketing ? "Y" : "N");
    app->state().isPMSAuthorize = true;
    ASSERT_EQ(app->pms()->getMktFlag(), marketing);
    auto& s = openSettings();
    EXPECT_EQ(s.viewModel().appSetSwitchState, marketing);  // the client's flag
    EXPECT_EQ(s.viewModel().rowSwitchOn, !marketing);       // the stored setting
    s.backCloseBtn();
    settle();
  }
}

TEST_F(SettingsTest, EachChangePostsOnceAndAQuickFlurryLeavesTheLastState) {
  launch();
  watchChanges();
  auto& s = openSettings();
  s.actionPushSwitch(true);
  s.actionPushSwitch(false);
  EXPECT_EQ(posted(), (std::vector<bool>{true, false}));  // off and on again: once per change

  // A hundred flips, each reported twice as some toolkits do, and the screen switch too.
  changes.clear();
  bool on = false;
  // After 100 flips from off the switch ends off, so the screen switch's false below is no change
  // and posts nothing.
  for (int i = 0; i < 100; ++i) {
    on = !on;
    s.actionPushSwitch(on);
    s.actionPushSwitch(on);
  }
  s.appSetSwitchAction(false);  // its state already
  ASSERT_EQ(changes.size(), 100u);
  // No two neighbouring posts are equal, so none of the doubled reports got through.
  for (size_t i = 1; i < changes.size(); ++i) ASSERT_NE(changes[i], changes[i - 1]) << "duplicate at " << i;
  EXPECT_EQ(changes.back(), on);
  // The preference is read only after the loop settles, once queued work has run.
  settle();
  EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), on ? "Y" : "N");  // the last answer is what is kept

  s.appSetSwitchAction(true);
  // The first true is a change and posts, while the second repeats it and does not, giving 101.
  s.appSetSwitchAction(true);
  EXPECT_EQ(changes.size(), 101u);
}

// The store look-up takes a minute to answer.
class SlowLookupTest : public SettingsTest {
 protected:
  // Every request keeps the base answer, except the store look-up, which waits a minute.
  norva::test::FakeAnswer answer(const HttpRequest& r) override {
    auto a = SettingsTest::answer(r);
    if (r.url.find("/lookup") != std::string::npos) a.delay = std::chrono::minutes(1);
    return a;
  }
};

TEST_F(SlowLookupTest, AStoreVersionArrivingLaterReachesTheOpenScreen) {
  launch();
  auto& s = openSettings();
  EXPECT_EQ(s.viewModel().curAppVerLabel, "2.1");
  EXPECT_EQ(s.viewModel().storeAppVersionLabel, "");
  // Advancing the fake loop's clock by the delay delivers the answer to the screen that is still
  // open.
  t.loop.advance(std::chrono::minutes(1));
  settle();
  EXPECT_EQ(s.viewModel().storeAppVersionLabel, "2.3");
}

}  // namespace
}  // namespace norva::shell
