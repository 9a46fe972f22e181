// The message box end to end: the push client and its box on the headless host
// (curl, real loop, SQLite, Pango, the headless web engine) against `norva
// serve` on loopback — groups, a conversation paged past what is stored
// (course "P"), read and click reports reaching the server, a rich message, an
// image opened and saved — and against a loopback server whose attachments
// fail in every way.
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "host/headless/HeadlessApp.h"
#include "host/headless/HeadlessHost.h"
#include "host/headless/HeadlessMessageBox.h"
#include "host/headless/HeadlessWebView.h"
#include "pms/AppPushMainViewController.h"
#include "pms/PMS.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "support/LoopbackServer.h"
#include "support/host/DevServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace norva {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// One app instance: host, push client, its box printed line by line.
struct BoxApp {
  // Builds host, push client, web view factory and box in that order, each from what came before;
  // the host's printer is silenced and only the box's lines are kept.
  BoxApp(const std::filesystem::path& dir, HeadlessOptions options) {
    options.dataDir = dir;
    options.printer = [](const std::string&) {};
    host = std::make_unique<HeadlessHost>(options);
    pms = std::make_unique<pms::PMS>(host->env());
    webViews = std::make_unique<HeadlessWebViewFactory>(host->http(), host->loop(), host->env().log);
    HeadlessMessageBox::Options o;
    o.picturesFolder = dir / "Pictures";
    box = std::make_unique<HeadlessMessageBox>(host->env(), *pms, *webViews,
                                               [this](const std::string& l) { lines.push_back(l); }, o);
  }
  // The box goes first, then the push client it was built on, and only after those the web view
  // factory and host.
  ~BoxApp() {
    box.reset();
    pms.reset();
  }
  // Runs the loop until neither the push client nor the box is busy and no rich page is loading;
  // returns false if `limit` passes first.
  bool settle(RunLoop::Duration limit = 60s) {
    host->loop().post([] {});
    return host->loop().runUntil(
        [&] {
          // The rich screen may not exist, and its web view counts only when it is a
          // HeadlessWebView.
          auto* rich = box->box().vcMsgRich();
          auto* page = rich ? dynamic_cast<HeadlessWebView*>(rich->wvRich()) : nullptr;
          return !pms->busy() && !box->busy() && !(page && page->isLoading());
        },
        limit);
  }
  // The loop settles even when the box rejects the command; true only if both succeeded.
  bool command(const std::string& c) {
    const bool ok = box->command(c);
    return settle() && ok;
  }
  bool printed(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // Index of the first conversation row with this message code, or -1 when none matches.
  int rowOf(const std::string& code) {
    auto& list = box->box().vcConv();
    for (int i = 0; i < list.numberOfRowsInSection(); ++i)
      if (list.cellForRowAtIndexPath(i)->msgCode == code) return i;
    return -1;
  }
  int rowOfType(const std::string& type) {
    auto& list = box->box().vcConv();
    for (int i = 0; i < list.numberOfRowsInSection(); ++i)
      if (list.cellForRowAtIndexPath(i)->msgType == type) return i;
    return -1;
  }
  // Message ids in display order, with DATE_LINE separator rows skipped.
  std::vector<std::string> shownIds() {
    std::vector<std::string> ids;
    for (const auto& r : box->box().vcMsg()->table().tableDataList())
      if (r["MSG_TYPE"] != "DATE_LINE") ids.push_back(r["MSG_ID"]);
    return ids;
  }

  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<pms::PMS> pms;
  std::unique_ptr<HeadlessWebViewFactory> webViews;
  std::unique_ptr<HeadlessMessageBox> box;
  Lines lines;
};

class MessageBoxE2E : public test::DevServerFixture {
 protected:
  // The app is destroyed before the dev server fixture tears down, so nothing of it outlives the
  // server.
  void TearDown() override {
    app_.reset();
    DevServerFixture::TearDown();
  }
  // Replaces any earlier app in dir_/app, clears the push token, sets the user, authorizes and
  // waits for the loop to settle.
  BoxApp& start(const std::string& user) {
    app_ = std::make_unique<BoxApp>(dir_ / "app", hostOptions(dir_ / "app"));
    EXPECT_TRUE(app_->pms->setPushToken(std::nullopt));
    EXPECT_TRUE(app_->pms->setUserId(user));
    EXPECT_TRUE(app_->pms->authorize());
    EXPECT_TRUE(app_->settle());
    return *app_;
  }
  // Posts to the dev server's admin "send"; returns a null Value when the answer is not JSON.
  Value send(Value body) {
    auto answer = devserver::AdminClient(server_->baseUrl()).post("send", body);
    EXPECT_TRUE(answer.ok()) << answer.body << answer.error;
    return answer.json().value_or(Value());
  }
  Value reports(const std::string& kind) {
    return devserver::AdminClient(server_->baseUrl()).get("reports?kind=" + kind).json().value_or(Value::array());
  }
  std::unique_ptr<BoxApp> app_;
};

// Thirty texts in group 5, pictures in group 6, a rich message and a link message make the four
// groups checked below.
TEST_F(MessageBoxE2E, GroupsConversationOlderPagesReadsRichClickAndASavedImage) {
  BoxApp& app = start("kim");
  std::vector<std::string> ids;
  // ids[0] is the oldest text and ids[29] the newest.
  for (int i = 1; i <= 30; ++i)
    ids.push_back(send({{"custId", "kim"}, {"type", "T"}, {"group", "5"}, {"text", "메시지 " + std::to_string(i)}})
                      ["userMsgIds"][0]);
  send({{"custId", "kim"}, {"type", "A"}, {"group", "6"}, {"title", "사진"}});
  send({{"custId", "kim"}, {"type", "H"}, {"title", "이벤트"}});
  send({{"custId", "kim"}, {"type", "L"}, {"title", "링크"}});

  ASSERT_TRUE(app.command("open"));
  EXPECT_TRUE(app.box->box().shown());
  ASSERT_EQ(app.box->box().vcConv().numberOfRowsInSection(), 4);
  EXPECT_TRUE(app.printed("box list: 4 groups"));

  // The older half of the conversation is gone from this device.
  app.pms->database().deleteMsg("WHERE MSG_CODE = '5' AND CAST(MSG_ID AS INTEGER) <= " + ids[14]);
  // With ids[0]..ids[14] deleted, 15 remain, shown newest first, and each shown one yields a read
  // report.
  ASSERT_TRUE(app.command("tap " + std::to_string(app.rowOf("5"))));
  EXPECT_EQ(app.shownIds().size(), 15u);
  EXPECT_EQ(app.shownIds().front(), ids[29]);
  EXPECT_EQ(reports("read").size(), 15u);

  // Pulling at the end finds nothing older stored: the server is asked (course
  // "P"), the view starts again from the newest, and the next pulls page on.
  ASSERT_TRUE(app.command("pull bottom"));
  // After the first pull all 30 are stored again, while the view shows 20 of them.
  EXPECT_EQ(app.pms->loadMsgList(std::string("5"), std::nullopt, 100).size(), 30u);
  EXPECT_EQ(app.shownIds().size(), 20u);
  // The second pull shows all 30 with the oldest last, and read reports reach 30.
  ASSERT_TRUE(app.command("pull bottom"));
  EXPECT_EQ(app.shownIds().size(), 30u);
  EXPECT_EQ(app.shownIds().back(), ids[0]);
  EXPECT_EQ(reports("read").size(), 30u);
  EXPECT_TRUE(app.printed("box footer: state 1"));
  ASSERT_TRUE(app.command("back"));

  // The rich message: shown, read, and its tracked link clicked.
  ASSERT_TRUE(app.command("tap " + std::to_string(app.rowOfType("H"))));
  // The rich screen's web view must be the headless one to read its links.
  auto* rich = app.box->box().vcMsgRich();
  ASSERT_NE(rich, nullptr);
  auto* page = dynamic_cast<HeadlessWebView*>(rich->wvRich());
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->links().empty());
  // Clicking the first link must load the goods page and produce one click report with linkSeq
  // "1".
  ASSERT_TRUE(app.command("click 0"));
  EXPECT_NE(page->URL().value_or("").find("viewGoodsDetail.norva?goodsNo=1001"), std::string::npos);
  const Value clicks = reports("click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]["linkSeq"], "1");
  ASSERT_TRUE(app.command("back"));

  // The picture message: thumbnails from the shop, the viewer, a saved copy.
  ASSERT_TRUE(app.command("tap " + std::to_string(app.rowOf("6"))));
  EXPECT_TRUE(app.printed(": shown "));  // a thumbnail line
  // Row 1 of the message table must hold a strip with two images, the first already showing a
  // picture.
  auto strip = app.box->box().vcMsg()->table().rowView(1);
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->images.size(), 2u);
  EXPECT_TRUE(strip->images[0].button && strip->images[0].button->ivImg.image);
  ASSERT_TRUE(app.command("image 1 1"));
  auto* viewer = app.box->box().vcImage();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isDone());
  // Saving must write one PNG into the Pictures folder set in BoxApp and raise the saved alert.
  ASSERT_TRUE(app.command("save"));
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "app" / "Pictures")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".png");
  const auto alerts = app.host->ui().pendingAlerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back().message, "사진이 갤러리에 저장되었습니다.");
  EXPECT_EQ(app.pms->getNewMessageCount(), 1);  // only the link message is left unread
}

// Four attachments, each failing differently: every thumbnail must end with no image and no
// spinner, and the box must still go back to its main screen.
TEST_F(MessageBoxE2E, AttachmentsThatFailKeepTheirPlaceholdersAndTheBoxGoesOn) {
  test::LoopbackServer images;
  const std::string corrupt = "\xFF\xD8\xFF\xE0 this is no picture at all";
  images.server().Get("/404.jpg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  images.server().Get("/loop.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/loop.jpg");
  });
  images.server().Get("/corrupt.jpg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(corrupt, "image/jpeg");
  });
  images.server().Get("/huge.jpg", [](const httplib::Request&, httplib::Response& res) {
    // Announces 50 << 20 = 52428800 bytes and writes 'x' in pieces of at most 64 KiB.
    res.set_content_provider(50u << 20, "image/jpeg", [](std::size_t, std::size_t length, httplib::DataSink& sink) {
      std::string chunk(std::min<std::size_t>(length, 1 << 16), 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  BoxApp& app = start("lee");
  send({{"custId", "lee"},
        {"type", "A"},
        {"group", "9"},
        {"attach", Value::array({images.url("/404.jpg"), images.url("/loop.jpg"), images.url("/corrupt.jpg"),
                                 images.url("/huge.jpg")})}});
  ASSERT_TRUE(app.command("open"));
  ASSERT_TRUE(app.command("tap 0"));
  // Runs for i = 0 and 2, scrolling row 1's strip to 0 and then 290; afterwards all four images
  // must have buttons.
  for (int i = 0; i < 4; i += 2) {
    ASSERT_TRUE(app.command("strip 1 " + std::to_string(i * 145)));
  }
  auto r = app.box->box().vcMsg()->table().rowView(1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->images.size(), 4u);
  for (const auto& img : r->images) {
    ASSERT_TRUE(img.button) << img.attachId;
    EXPECT_FALSE(img.button->ivImg.image) << img.attachId;
    EXPECT_FALSE(img.button->indicator.present) << img.attachId;
  }
  // The viewer opened on a failed attachment must report that the placeholder stays.
  ASSERT_TRUE(app.command("image 1 2"));
  EXPECT_TRUE(app.printed("box viewer: no image, placeholder stays"));
  ASSERT_TRUE(app.command("back"));
  ASSERT_TRUE(app.command("back"));
  // Two backs must leave only the main box screen on the stack.
  EXPECT_EQ(app.box->box().stack(), std::vector<pms::box::BoxScreen>{pms::box::BoxScreen::Main});
  // The message itself is stored even though none of its attachments loaded.
  EXPECT_EQ(app.pms->loadMsgList(std::string("9"), std::nullopt, 10).size(), 1u);
}

// The script opens the box, a conversation and the settings, changes the theme, prints the state
// and closes the box, all through the app's console commands.
TEST_F(MessageBoxE2E, TheHeadlessAppDrivesTheBoxFromItsConsole) {
  HeadlessAppOptions o;
  o.host = hostOptions(dir_ / "shell");
  o.autoAnswer = "OK";
  o.readConsole = false;
  o.controlSocket = false;
  o.quitAfterScript = true;
  // Something to show: a message for every device, once the launch has certified this one.
  o.script = {"send-one", "box", "box tap 0", "box back", "box settings", "box theme brown", "box back", "state", "box close"};
  std::mutex mu;
  Lines lines;
  o.output = [&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  HeadlessApp app(std::move(o));
  // An extra console command that sends one text to every device through the dev server's admin
  // API.
  app.addCommand("send-one", [&](const std::string&) { send({{"all", true}, {"type", "T"}, {"text", "안녕하세요"}}); });
  EXPECT_EQ(app.run(), 0);
  // Substring match over every collected output line.
  auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("screen opened: PMSMessageBox"));
  EXPECT_TRUE(has("box list: 1 groups | [0] \"诺瓦网购\" \"안녕하세요\""));
  EXPECT_TRUE(has("box screens: box > conversation"));
  EXPECT_TRUE(has("box title: \"IN BOX\" PMS.bundle/images/brown_header.png"));
  EXPECT_TRUE(has("box state: shown (brown), screens box"));
  EXPECT_TRUE(has("screen closed: PMSMessageBox"));
}

}  // namespace
}  // namespace norva
