// Push settings and skin themes: the three rows, the vibration flag, the message
// row's round trip to the server, the theme panel, re-skinning every open
// screen at once, unknown theme names, and the artwork behind every name.
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/box/BoxFixture.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxTheme.h"
#include "pms/image/ImageCodec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace norva::pms::box::test {
namespace {

class SettingsTest : public BoxFixture {
 protected:
  // The box is opened before every test, so `box->main()` exists when `settings()` presses its
  // setting button.
  void SetUp() override { openBox(); }
  // Opens the settings screen from the main screen on every call and returns it. Tests call it
  // again after `pressBack()` and `run()` to get a fresh screen that rereads the stored
  // preferences.
  AppPushSettingViewController& settings() {
    box->main().pressSetting();
    EXPECT_NE(box->vcSetting(), nullptr);
    return *box->vcSetting();
  }
  // Scans the theme pop-up's choices and returns the tag of the first one whose check is selected.
  // It returns 0 when none is selected, which matches none of the tags 1 to 4 used here.
  int selectedTag() {
    for (const auto& c : box->popUp().viewModel().panel.choices)
      if (c.check.selected) return c.check.tag;
    return 0;
  }
};

TEST_F(SettingsTest, ThreeRowsWithTheStoredFlagsAndGreenWhenNoThemeIsStored) {
  // With no stored theme, opening the screen writes "green" into preferences (checked just below)
  // and draws green artwork.
  t.preferences.remove(keys::kThemeStatus);
  t.preferences.setString(keys::kNotiFlag, "Y");
  t.preferences.setString(keys::kVibrationFlag, "N");
  auto& s = settings();
  const auto& v = s.viewModel();
  EXPECT_EQ(t.preferences.getString(keys::kThemeStatus), "green");
  EXPECT_EQ(v.titleBar.lblTitle.text, "설정");
  EXPECT_EQ(v.titleBar.ivTitle.image, "PMS.bundle/images/green_header.png");
  EXPECT_EQ(v.titleBar.left.background, "PMS.bundle/images/green_btn_back_off.png");
  EXPECT_EQ(v.titleBar.left.backgroundHighlighted, "PMS.bundle/images/green_btn_back_on.png");
  EXPECT_EQ(v.rows[0].caption.text, "메시지 수신 설정");
  EXPECT_EQ(v.rows[1].description.text, "메시지 수신시 진동으로 알립니다.");
  EXPECT_EQ(v.rows[2].caption.text, "스킨 테마 설정");
  EXPECT_EQ(v.rows[0].caption.fontSize, 17);
  EXPECT_EQ(v.rows[0].description.fontSize, 15);
  EXPECT_EQ(v.rows[0].panel.image, "PMS.bundle/images/setting_bg.png");
  // The message check follows `kNotiFlag` "Y" and the vibration check follows `kVibrationFlag`
  // "N". Only the selected image carries the theme prefix; the unselected `check_off` image is
  // shared by all themes.
  EXPECT_TRUE(v.btnMsg.selected);
  EXPECT_FALSE(v.btnVibration.selected);
  EXPECT_EQ(v.btnMsg.image, "PMS.bundle/images/check_off.png");
  EXPECT_EQ(v.btnMsg.imageSelected, "PMS.bundle/images/green_check_on.png");
  // The settings screen is pushed on top of the main screen rather than replacing it.
  EXPECT_EQ(box->stack(), (std::vector<BoxScreen>{BoxScreen::Main, BoxScreen::Setting}));

  s.pressTheme();
  EXPECT_TRUE(box->popUp().isOpen());
  EXPECT_FALSE(box->popUp().viewModel().backTouch);
  EXPECT_EQ(box->popUp().viewModel().panel.frame, (Rect{25, 55, 270, 350}));
  EXPECT_EQ(box->popUp().viewModel().panel.choices[0].name.text, "옐로우 그린");
  // Tag 1 is the green choice, so the panel reflects the "green" just written in place of the
  // removed key.
  EXPECT_EQ(selectedTag(), 1);
  box->popUp().tapBackground();  // only a choice closes it
  EXPECT_TRUE(box->popUp().isOpen());
}

TEST_F(SettingsTest, VibrationTurnsOverLocallyWithoutTheNetwork) {
  t.preferences.setString(keys::kVibrationFlag, "Y");
  auto& s = settings();
  // The request count is taken after the screen is open, so only requests caused by the presses
  // (including anything queued until `run()`) would change it.
  const auto requests = t.http.requests().size();
  s.pressVibration();
  EXPECT_EQ(t.preferences.getString(keys::kVibrationFlag), "N");
  EXPECT_FALSE(s.viewModel().btnVibration.selected);
  s.pressVibration();
  run();
  EXPECT_EQ(t.preferences.getString(keys::kVibrationFlag), "Y");
  EXPECT_TRUE(s.viewModel().btnVibration.selected);
  EXPECT_EQ(t.http.requests().size(), requests);
}

TEST_F(SettingsTest, TheMessageRowSendsTheTurnedFlagAndWaitsForTheAnswer) {
  certify();
  // Calls made by `certify()` are cleared so that `callsTo("setConfig")` sees only the calls
  // caused by the presses.
  server.calls.clear();
  t.preferences.setString(keys::kNotiFlag, "Y");
  auto& s = settings();
  // The check flips off and is disabled at once, before any answer. It is enabled again only after
  // `run()` delivers the server's answer.
  s.pressMsg();
  EXPECT_FALSE(s.viewModel().btnMsg.enabled);
  EXPECT_FALSE(s.viewModel().btnMsg.selected);
  s.pressMsg();  // disabled: a second tap does nothing
  run();
  auto sent = server.callsTo("setConfig");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the turned value "N", not the stored "Y"; preferences take "N" only once the
  // answer has arrived.
  EXPECT_EQ(sent[0].body["notiFlag"], "N");
  EXPECT_TRUE(s.viewModel().btnMsg.enabled);
  EXPECT_FALSE(s.viewModel().btnMsg.selected);
  EXPECT_EQ(t.preferences.getString(keys::kNotiFlag), "N");

  // A refused answer leaves the check disabled until the screen is left.
  server.on("setConfig", [](const Value&) { return Value{{"code", "500"}}; });
  // With the server answering code "500", the check stays disabled after `run()`. Leaving the
  // screen destroys it, so `vcSetting()` is null afterwards.
  s.pressMsg();
  run();
  EXPECT_FALSE(s.viewModel().btnMsg.enabled);
  s.pressBack();
  run();
  EXPECT_EQ(box->vcSetting(), nullptr);
}

// One row of the panel table: `stored` is written to preferences, `tag` is the choice expected to
// be checked, and `drawn` is the theme prefix expected in the header image. Every case fills
// `stored`.
struct PanelCase {
  std::optional<std::string> stored;
  int tag;
  std::string drawn;
};

TEST_F(SettingsTest, ThePanelSelectsTheStoredThemeAndUnknownNamesDrawAsGreen) {
  // Only the exact lower-case names green, pink, brown and black map to tags 1 to 4. Wrong case, a
  // path-like name and an empty value all select tag 1 and draw green.
  const PanelCase cases[] = {{"green", 1, "green"}, {"pink", 2, "pink"},    {"brown", 3, "brown"},
                             {"black", 4, "black"}, {"PURPLE", 1, "green"}, {"../../etc/passwd", 1, "green"},
                             {"", 1, "green"}};
  for (const auto& tc : cases) {
    t.preferences.setString(keys::kThemeStatus, *tc.stored);
    auto& s = settings();
    s.pressTheme();
    EXPECT_EQ(selectedTag(), tc.tag) << *tc.stored;
    EXPECT_EQ(s.viewModel().titleBar.ivTitle.image, "PMS.bundle/images/" + tc.drawn + "_header.png") << *tc.stored;
    EXPECT_EQ(t.preferences.getString(keys::kThemeStatus), *tc.stored);  // never overwritten
    // The pop-up is closed and the screen left before the next case, so the next `settings()`
    // builds a new screen from the new stored value.
    box->popUp().closeCustomPopView();
    s.pressBack();
    run();
  }
}

TEST_F(SettingsTest, ChoosingAThemeReskinsEveryOpenScreenAtOnce) {
  // The rich ("H") conversation is opened and backed out of before the theme changes. This shows
  // that a screen kept alive after back is re-skinned too, not only the visible ones.
  store({message(1, "1", "T", "20160105090000", "unread one"), message(2, "", "H", "20160105080000", "<p>x</p>")});
  box->main().loadProcess();
  box->main().startChatFromConversation("-1", "Rich", "H");  // held after back
  box->vcMsgRich()->pressBack();
  run();
  int heard = 0;
  // The observer is registered with `this` as owner and removed by `removeObserver(this)` at the
  // end of the test, because the lambda captures the local `heard` by reference.
  t.notifications.addObserver(names::kNotiSetTheme, [&](const Notification&) { ++heard; }, this);

  auto& s = settings();
  s.pressTheme();
  // Choosing tag 4 stores "black", posts `kNotiSetTheme` exactly once and closes the pop-up. Every
  // open screen then swaps its themed artwork.
  box->popUp().content()->pressTheme(4);
  run();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(t.preferences.getString(keys::kThemeStatus), "black");
  EXPECT_FALSE(box->popUp().isOpen());
  EXPECT_EQ(s.viewModel().titleBar.ivTitle.image, "PMS.bundle/images/black_header.png");
  EXPECT_EQ(s.viewModel().btnMsg.imageSelected, "PMS.bundle/images/black_check_on.png");
  const auto& main = box->main().viewModel();
  EXPECT_EQ(main.titleBar.ivTitle.image, "PMS.bundle/images/black_header.png");
  EXPECT_EQ(main.titleBar.left.background, "PMS.bundle/images/black_btn_close_off.png");
  EXPECT_EQ(main.titleBar.right->backgroundHighlighted, "PMS.bundle/images/black_btn_setting_on.png");
  // The cell at index 1 uses the theme's picture icon, which is checked here alongside the title
  // bar.
  EXPECT_EQ(main.list.visibleCells[1].ivImg.image, "PMS.bundle/images/black_icon_pic.png");
  EXPECT_EQ(box->vcMsgRich()->viewModel().titleBar.left.background, "PMS.bundle/images/black_btn_back_off.png");
  s.pressBack();
  run();

  // A conversation re-skins its bar and its unread bubbles as the theme changes.
  box->main().startChatFromConversation("1", "Text", "T");
  // Posting the notification by hand after changing the preference is enough: the conversation
  // rereads the stored theme and switches to pink without the panel.
  t.preferences.setString(keys::kThemeStatus, "pink");
  t.notifications.post(names::kNotiSetTheme);
  auto& m = *box->vcMsg();
  EXPECT_EQ(m.viewModel().titleBar.ivTitle.image, "PMS.bundle/images/pink_header.png");
  EXPECT_EQ(m.viewModel().titleBar.left.backgroundHighlighted, "PMS.bundle/images/pink_btn_back_on.png");
  EXPECT_EQ(m.table().rowView(1)->bubbleImage.image, "PMS.bundle/images/pink_msg_box_bg_new.png");
  t.notifications.removeObserver(this);
}

// Every image name a screen can produce, for every theme, is artwork we ship.
TEST(BoxArtworkTest, EveryNamedImageExistsAsAPicture) {
  // These images are the same for every theme and are checked once each.
  std::vector<std::string> names = {text::kAlimBg,    text::kArrowOff,   text::kArrowOn,    text::kCheckOff,
                                    text::kSettingBg, text::kSkinBg,     text::kMsgBoxBg,   text::kDateLineBg,
                                    text::kPhotoFrame, text::kRefreshArrow};
  // Each theme from `BoxTheme::themes()` is combined with each of the 11 per-theme formats through
  // `BoxTheme::image`. This yields every themed name the screens can ask for.
  for (const auto& theme : BoxTheme::themes())
    for (const char* format : {text::kHeader, text::kBtnCloseOff, text::kBtnCloseOn, text::kBtnSettingOff,
                               text::kBtnSettingOn, text::kBtnBackOff, text::kBtnBackOn, text::kIconPic,
                               text::kCheckOn, text::kMsgBoxBgNew, text::kSkinColor})
      names.push_back(BoxTheme::image(format, theme.value));
  for (const auto& name : names) {
    // Each name is resolved under the default resources directory. It must open and must decode as
    // an image, so an empty or non-image file also fails.
    const auto file = Paths::defaultResources() / name;
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(ImageCodec::decode(bytes.str()).image) << file;
  }
}

}  // namespace
}  // namespace norva::pms::box::test
