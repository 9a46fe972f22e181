// `norva push` run as a developer would, against `norva serve` in-process: each
// invocation is a new process on the same data folder.
#include "TestPaths.h"
#include "base/SqliteConnection.h"
#include "devserver/DevServer.h"
#include "platform/Paths.h"
#include "pms/database/AppPushDatabase.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace norva {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Exit status, stdout split into lines, and stderr as one string.
struct Outcome {
  int status = -1;
  Strings lines;
  std::string err;
};

// Runs the development push server in this process. HTTP port 0 lets the system pick a free port
// and HTTPS is turned off. Every push call is a separate process that reaches the server at
// httpPort(), so state carries between calls only through the data folder.
class PushCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeTempDir("norva-push-cli");
    devserver::DevServerOptions o;
    o.dataDir = dir_ / "server";
    o.httpPort = 0;
    o.httpsPort.reset();
    server_ = std::make_unique<devserver::DevServer>(o, log_);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }
  void TearDown() override {
    server_->stop();
    fs::remove_all(dir_);
  }

  // The data folder is dir_/app unless another is passed, which lets a test run the tool on a
  // folder set up by hand.
  Outcome push(const std::string& args, const fs::path& data = {}) {
    return norva("push --api-url http://127.0.0.1:" + std::to_string(server_->httpPort()) + "/pms --data-dir '" +
                 (data.empty() ? dir_ / "app" : data).string() + "' --timeout 20 " + args);
  }
  // Any `norva` command line, its output caught.
  Outcome norva(const std::string& args) {
    // Same redirection scheme as push; out and err are overwritten on every call.
    const std::string command = std::string(NORVA_BINARY) + " " + args + " > '" + (dir_ / "out").string() +
                                "' 2> '" + (dir_ / "err").string() + "'";
    Outcome r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream out(read("out"));
    for (std::string line; std::getline(out, line);) r.lines.push_back(line);
    r.err = read("err");
    return r;
  }
  std::string read(const char* name) { return read(dir_ / name); }
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs `push status` and returns the first line that starts with the key and a space, or "" if
  // none does; for example "uuid " followed by the device id.
  std::string statusLine(const std::string& key) {
    for (const auto& l : push("status").lines)
      if (l.rfind(key + " ", 0) == 0) return l;
    return "";
  }
  // Sends count campaigns to one device. groupCode alternates by parity, so count 3 gives codes
  // "1", "2", "1": three messages in two groups.
  void sendToDevice(const std::string& uuid, int count) {
    for (int i = 0; i < count; ++i) {
      devserver::CampaignSpec spec;
      spec.title = "title " + std::to_string(i);
      spec.groupCode = i % 2 ? "2" : "1";
      spec.expireDate = "20991231235959";
      std::string error;
      ASSERT_TRUE(server_->store().send(spec, devserver::Audience::Device, uuid, "20160105093000", &error)) << error;
    }
  }

  fs::path dir_;
  test::RecordingLog log_;
  std::unique_ptr<devserver::DevServer> server_;
};

TEST_F(PushCommandTest, ASessionOfCommandsOnOneDataFolder) {
  Outcome r = push("authorize");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines, Strings{"authorizePMS 000"});
  const std::string uuidLine = statusLine("uuid");
  // 5 characters for "uuid " plus a 36-character UUID.
  ASSERT_EQ(uuidLine.size(), 5u + 36u);
  sendToDevice(uuidLine.substr(5), 3);

  r = push("fetch");
  // Each invocation certifies first, so "authorizePMS 000" leads every output.
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "stored 3 unread 3 groups 2"}));
  r = push("inbox");
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[0].find("\"NEW_MSG_CNT\""), std::string::npos);
  // Group "1" holds the campaigns with i = 0 and i = 2, so two lines.
  EXPECT_EQ(push("messages 1").lines.size(), 2u);

  r = push("read 1 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "readPMS 000"}));
  // Messages 1 and 3 are read, leaving 1 of 3 unread.
  EXPECT_EQ(statusLine("messages"), "messages 3 unread 1 groups 2");

  r = push("click 'http://m.norva.cn/mobile/pushLink.norva?||700001||1||T||http://m.norva.cn/a'");
  // Certified first, so the one report goes out with the session's key.
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "target http://m.norva.cn/a"}));
  EXPECT_EQ(server_->store().reports("click").size(), 1u);
  const std::string clickSent = "PMS Network start : PMS_API_CLICK_MESSAGE";
  EXPECT_EQ(r.err.find(clickSent), r.err.rfind(clickSent)) << r.err;  // sent once

  r = push("flags --mkt N");
  // After a change the tool prints all four flags as they now stand.
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "mktFlagPMS 000 N", "flags noti Y msg Y mkt N info Y"}));
  r = push("flags --noti N --msg Y --mkt Y --info N");
  EXPECT_EQ(r.lines.at(1), "setFlagsPMS 000 N Y Y N");

  r = push("login shopper01 --data1 7");
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "loginPMS 000"}));
  EXPECT_NE(server_->store().devices().dump().find("shopper01"), std::string::npos);
  r = push("logout");
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "logoutPMS 000"}));
  // Logging out empties the stored messages and groups and clears the user.
  EXPECT_EQ(statusLine("messages"), "messages 0 unread 0 groups 0");
  EXPECT_EQ(statusLine("user"), "user ");
}

TEST_F(PushCommandTest, AReadQueuedWhileTheServerFailsIsSentByALaterInvocation) {
  ASSERT_EQ(push("authorize").status, 0);
  sendToDevice(statusLine("uuid").substr(5), 1);
  ASSERT_EQ(push("fetch").status, 0);

  // While this fault is active, readMsg requests get HTTP 500.
  server_->faults().add(devserver::Fault{devserver::Fault::Kind::Http500, 5, std::chrono::milliseconds(0), "readMsg"});
  Outcome r = push("read 1");
  EXPECT_EQ(r.status, 1);
  // The read fails, exits 1, and is kept in the read queue instead of being lost.
  EXPECT_EQ(r.lines.back(), "readPMS 902");
  EXPECT_EQ(statusLine("readQueue"), "readQueue 1");
  server_->faults().clear();

  r = push("fetch");
  // The next run sends the queued read first, then fetches; the one message now shows as read.
  EXPECT_EQ(r.lines, (Strings{"authorizePMS 000", "readPMS 000", "stored 1 unread 0 groups 1"}));
  EXPECT_EQ(statusLine("readQueue"), "readQueue 0");
  EXPECT_EQ(server_->store().reports("read").size(), 1u);
}

// A preferences file that cannot be read (here a folder stands in its place) is
// not a new installation: the tool says why and does nothing; once the file is
// back, the installation is the one it was.
TEST_F(PushCommandTest, UnreadablePreferencesStopTheToolAndAreLeftAlone) {
  ASSERT_EQ(push("authorize").status, 0);
  const std::string uuid = statusLine("uuid");
  const fs::path prefs = dir_ / "app" / "Data" / "preferences.cbor";
  ASSERT_TRUE(fs::is_regular_file(prefs));
  fs::rename(prefs, dir_ / "saved.cbor");
  // A directory at the file's path makes it unreadable without removing it.
  fs::create_directories(prefs);

  for (const char* command : {"status", "authorize", "fetch"}) {
    Outcome r = push(command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_TRUE(r.lines.empty()) << command;
    EXPECT_NE(r.err.find("cannot read " + prefs.string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(prefs));
    EXPECT_TRUE(fs::is_empty(prefs));
  }
  // If the tool had treated the folder as a new installation, it would have certified a second
  // device.
  EXPECT_EQ(server_->store().devices().size(), 1u);  // no second device was certified

  fs::remove(prefs);
  fs::rename(dir_ / "saved.cbor", prefs);
  // With the file restored, status reports the same uuid as before.
  EXPECT_EQ(statusLine("uuid"), uuid);
}

TEST_F(PushCommandTest, BadInputIsRefused) {
  EXPECT_EQ(push("flags --mkt maybe").status, 2);
  Outcome r = push("click http://m.norva.cn/viewMain.norva");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines, Strings{"not a tracked link"});
  EXPECT_NE(push("read").status, 0);
}

// A message store that is garbage, cut short, or locked by another writer: the
// run fails with the reason, as `norva store messages` does on that file, and the
// file is left as it was.
TEST_F(PushCommandTest, AStoreThatCannotBeUsedFailsTheRunWithTheReason) {
  // Builds a valid store of 500 messages with 100-character titles in one transaction, so the file
  // is far larger than the 4096 bytes the "cut short" case keeps.
  auto goodStore = [](const fs::path& file) {
    MemoryPreferences prefs;
    NullLog log;
    pms::AppPushDatabase db(file.parent_path(), prefs, log);
    ASSERT_TRUE(db.initDB());
    ASSERT_TRUE(db.transaction([&] {
      for (int i = 1; i <= 500; ++i)
        db.addMsg(Value{{"MSG_ID", std::to_string(i)}, {"MSG_CODE", "1"}, {"TITLE", std::string(100, 'x')}});
      return true;
    }));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    bool lock;
  };
  const std::vector<Case> cases = {
      {"garbage", [](const fs::path& f) { std::ofstream(f) << std::string(5000, '#') << " no database\n"; }, false},
      {"cut short",
       [&](const fs::path& f) {
         goodStore(f);
         fs::resize_file(f, 4096);
       },
       false},
      {"locked", goodStore, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path data = dir_ / k.name;
    // The store path is resolved the same way the tool resolves it.
    const fs::path file = Paths::resolve(data).documents / "PMS_DB.db";
    fs::create_directories(file.parent_path());
    k.make(file);
    std::optional<SqliteConnection> writer;
    if (k.lock) {
      // BEGIN IMMEDIATE takes the write lock and keeps it until writer is destroyed at the end of
      // this iteration.
      writer.emplace(file);
      ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
    }
    // The locked case is not compared afterwards, so its content is not read.
    const std::string before = k.lock ? "" : read(file);

    Outcome r = push("fetch", data);
    EXPECT_EQ(r.status, 1);
    // The streamed message is built only when the check fails, so at(0) runs only when there is a
    // line to show.
    EXPECT_TRUE(r.lines.empty()) << r.lines.at(0);  // no "stored 0"
    EXPECT_NE(r.err.find("norva push: the message store " + file.string() + " cannot be used"), std::string::npos)
        << r.err;
    // `norva store` refuses the same file, with exit status 1.
    EXPECT_EQ(norva("store messages --data-dir '" + data.string() + "'").status, 1);
    if (!k.lock) {
      EXPECT_EQ(read(file), before);
    }
  }
}

// A push server address that cannot be one is refused before anything is tried;
// one where nothing listens is reported as such at once, not after the time-out.
TEST_F(PushCommandTest, BadOrUnreachablePushServerIsReportedWithTheReason) {
  // No scheme, a scheme other than http, no host, a port above 65535, and a space in the host:
  // each is refused with status 2 before any request.
  for (const char* url : {"notaurl", "ftp://127.0.0.1/pms", "http://", "http://127.0.0.1:99999/pms", "http://a b/pms"}) {
    SCOPED_TRACE(url);
    Outcome r = norva(std::string("push --api-url '") + url + "' --data-dir '" + (dir_ / "app").string() + "' authorize");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("norva push: --api-url must be an http:// or https:// URL with a host"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.lines.empty());
  }

  // A port nobody listens on any more.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // Binding to port 0 on loopback makes the kernel pick a free port; getsockname reads which one,
  // and closing the socket leaves nothing listening there.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  close(s);
  // The tool's own limit is below the 30-second request time-out: only a failure
  // reported at once can name its reason here.
  Outcome r = norva("push --api-url http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pms --data-dir '" +
                    (dir_ / "app").string() + "' --timeout 20 authorize");
  EXPECT_EQ(r.status, 1);
  // The request fails at once with connection refused instead of running until the time-out.
  EXPECT_EQ(r.lines, Strings{"authorizePMS 902"});
  EXPECT_NE(r.err.find("norva push: the push server cannot be reached: Couldn't connect to server (Connection refused)"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace norva
