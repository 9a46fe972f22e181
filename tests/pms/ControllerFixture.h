// A working controller on a TestEnv with its real store, transport and envelope,
// talking to a FakePushServer; the delegate's callbacks are recorded as lines
// such as "authorize 000" or "msgList 000 5".
#pragma once

#include "pms/AppPushMainViewController.h"
#include "pms/FakePushServer.h"
#include "pms/PMSUdManager.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace norva::pms::test {

// Each callback appends one line to events, so tests compare the whole callback sequence and its
// order as a vector of strings.
class RecordingMainDelegate final : public AppPushMainDelegate {
 public:
  // An absent code prints as "(none)", so it cannot be confused with any code text.
  static std::string text(const Code& c) { return c ? *c : "(none)"; }
  void authorize(const Code& c) override { events.push_back("authorize " + text(c)); }
  void login(const Code& c) override { events.push_back("login " + text(c)); }
  void logout(const Code& c) override { events.push_back("logout " + text(c)); }
  void configNotiResult(const Code& c, bool f) override { events.push_back("noti " + text(c) + (f ? " Y" : " N")); }
  void configMsgResult(const Code& c, bool f) override { events.push_back("msg " + text(c) + (f ? " Y" : " N")); }
  void configMktResult(const Code& c, bool f) override { events.push_back("mkt " + text(c) + (f ? " Y" : " N")); }
  void configInfoResult(const Code& c, bool f) override { events.push_back("info " + text(c) + (f ? " Y" : " N")); }
  // The four flags print as one string in the order noti, msg, mkt, info. With the server's
  // default flags this gives "flags 000 YYNY".
  void configResult(const Code& c, bool n, bool m, bool k, bool i) override {
    events.push_back(std::string("flags ") + text(c) + " " + (n ? "Y" : "N") + (m ? "Y" : "N") + (k ? "Y" : "N") +
                     (i ? "Y" : "N"));
  }
  void getMsgPMS(const Code& c, const std::optional<Value>& m) override {
    // "?" marks a message without a userMsgId, and "(none)" marks no message at all.
    events.push_back("getMsg " + text(c) + " " + (m ? m->value("userMsgId", "?") : "(none)"));
  }
  void msgListPMS(const Code& c, const Value& list) override {
    events.push_back("msgList " + text(c) + " " + std::to_string(list.size()));
    // lastList holds whichever list came last, from msgList or from grpList.
    lastList = list;
  }
  void grpListPMS(const Code& c, const Value& list) override {
    events.push_back("grpList " + text(c) + " " + std::to_string(list.size()));
    lastList = list;
  }
  void readMsgPMS(const Code& c) override { events.push_back("read " + text(c)); }

  std::vector<std::string> events;
  Value lastList;
};

class ControllerFixture : public ::testing::Test {
 protected:
  // The initDB result is ignored. The UUID and push token are stored first so every test starts
  // with an installation identity.
  ControllerFixture() {
    (void)db.initDB();
    identity.saveUUID("UUID-0001");
    identity.savePushToken("0aff");
  }

  Env& env() { return t.env(); }
  void run() { t.loop.runPending(); }
  // Certifies and lets the fetch that follows run to its end.
  void certify() {
    // ASSERT_EQ returns only from this helper, so a caller keeps running after a failed
    // certification.
    c->startCert(std::nullopt);
    run();
    ASSERT_EQ(c->isCert(), AppPushMainViewController::kCertified);
  }
  // Rebuilds the controller (and transport) over the same preferences and store,
  // as a new process of the app would.
  void restart() {
    // The old controller goes first, before the network API it was built over is replaced.
    c.reset();
    api = std::make_unique<AppPushNetworkAPI>(t.env(), secure);
    c = std::make_unique<AppPushMainViewController>(t.env(), *api, db, identity, &delegate);
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    // A limit of 1000000 stands for all rows. The ids are sorted as strings, so "10" comes before
    // "9".
    for (const auto& row : db.getMsgList(std::nullopt, 1000000)) ids.push_back(row["MSG_ID"].get<std::string>());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> pagesAsked() {
    std::vector<std::string> pages;
    for (const auto& call : server.callsTo("newMsg"))
      pages.push_back(call.body["type"].get<std::string>() + call.body["reqUserMsgId"].get<std::string>() + "/" +
                      call.body["pageInfo"]["page"].get<std::string>());
    return pages;
  }

  // Members are built in declaration order. The environment, store, identity and secure util exist
  // before api and c use them, and the delegate exists before c takes its address.
  norva::test::TestEnv t;
  FakePushServer server{t};
  PMSUdManager identity{t.preferences, t.log};
  AppPushSecureDataUtil secure{t.log};
  AppPushDatabase db{t.env().paths.documents, t.preferences, t.log};
  std::unique_ptr<AppPushNetworkAPI> api = std::make_unique<AppPushNetworkAPI>(t.env(), secure);
  RecordingMainDelegate delegate;
  std::unique_ptr<AppPushMainViewController> c =
      std::make_unique<AppPushMainViewController>(t.env(), *api, db, identity, &delegate);
};

}  // namespace norva::pms::test
