// The admin side: sending messages with their notification payload, faults the
// client can observe, forced session ends, settings, and the `norva serve` program.
#include "TestPaths.h"
#include "ServerFixture.h"

#include "devserver/AdminClient.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Lets posix_spawn hand the test's own environment to the child.
extern char** environ;

namespace norva::devserver::test {
namespace {

class AdminTest : public ServerFixture {
 protected:
  // A new client for each call, built from the server's current base URL.
  AdminClient admin() { return AdminClient(server_->baseUrl()); }
  // Posts one message and expects 201. It returns the answer's JSON, or an empty Value when the
  // body does not parse, so a bad answer fails the checks below instead of ending the test.
  Value sendOk(const Value& body) {
    auto a = admin().post("messages", body);
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json().value_or(Value());
  }
};

// Gives "unopened" when the client could not open the answer at all, and "none" when the opened
// JSON has no code member.
std::string code(const std::optional<Value>& answer) {
  return answer ? memberText(*answer, "code").value_or("none") : "unopened";
}

TEST_F(AdminTest, SendCreatesEachMessageTypeWithItsPayload) {
  PushClient phone(server_->httpPort());
  phone.certify("phone-1");

  // A text message puts its text in the alert, its own message id under i and the app link under
  // l.
  Value text = sendOk({{"uuid", "phone-1"}, {"type", "T"}, {"text", "今日特价"}, {"appLink", "http://m.norva.cn/event/event.norva"}});
  EXPECT_EQ(text["payload"]["aps"]["alert"], "今日特价");
  EXPECT_EQ(text["payload"]["i"], text["msgId"]);
  EXPECT_EQ(text["payload"]["l"], "http://m.norva.cn/event/event.norva");

  // Addressed by app user id rather than uuid, and rich goes to every device; the four messages
  // later fetched show that all three forms reach this phone.
  Value images = sendOk({{"uuid", *phone.appUserId()}, {"type", "A"}});
  Value rich = sendOk({{"all", true}, {"type", "H"}, {"title", "会员专享"}, {"group", "5"}});
  Value link = sendOk({{"uuid", "phone-1"}, {"type", "L"}, {"title", "活动"}});
  EXPECT_EQ(rich["payload"]["aps"]["alert"], "会员专享");
  EXPECT_EQ(link["payload"]["l"], "http://m.norva.cn/viewMain.norva");

  // reqUserMsgId -1 and group -1 ask for every message, which come back in sending order: text,
  // images, rich, link.
  auto answer = phone.call("/newMsg.m", "{\"type\":\"N\",\"reqUserMsgId\":\"-1\",\"msgGrpCd\":\"-1\","
                                        "\"pageInfo\":{\"page\":\"1\",\"row\":\"20\"}}");
  ASSERT_EQ(code(answer), "000");
  const Value& msgs = (*answer)["msgs"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0]["msgText"], "今日特价");
  // Attachments default to pictures the server itself serves.
  std::string attach = msgs[1]["attachInfo"];
  auto comma = attach.find(',');
  ASSERT_NE(comma, std::string::npos);
  // The path runs from the end of the 17-character scheme-and-host prefix to the first comma,
  // hence the length comma - 17.
  auto picture = http("m.norva.cn").Get(attach.substr(std::string("http://m.norva.cn").size(), comma - 17).c_str());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->body.substr(0, 4), "\x89PNG");
  // A rich body's tracked links carry its own message id.
  EXPECT_NE(msgs[2]["msgText"].get<std::string>().find("||" + rich["msgId"].get<std::string>() + "||1||H||"),
            std::string::npos);
  EXPECT_EQ(msgs[2]["msgGrpCd"], "5");
  // rfind with position 0 returns 0 only when the text starts with the given prefix.
  EXPECT_EQ(msgs[3]["msgText"].get<std::string>().rfind("http://m.norva.cn/", 0), 0u);
  EXPECT_EQ(admin().get("messages").json()->size(), 4u);

  // An unknown type and a message with no audience are refused with 400; an unknown uuid gives
  // 404.
  EXPECT_EQ(admin().post("messages", {{"uuid", "phone-1"}, {"type", "Z"}}).status, 400);
  EXPECT_EQ(admin().post("messages", {{"uuid", "nobody"}}).status, 404);
  EXPECT_EQ(admin().post("messages", {{"type", "T"}}).status, 400);
}

TEST_F(AdminTest, FaultsHitTheNextPushRequestsOnly) {
  PushClient phone(server_->httpPort());
  phone.certify("phone-f");
  struct Case {
    const char* kind;
    std::string expected;
  };
  // A count of 2 makes the fault hit the next two push requests; the third answers normally.
  // http500 and garbage leave an answer the client cannot open, while session-over opens and says
  // 105.
  const Case cases[] = {{"http500", "unopened"}, {"garbage", "unopened"}, {"session-over", "105"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(admin().post("faults", {{"kind", c.kind}, {"count", 2}}).ok());
    EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), c.expected) << c.kind;
    EXPECT_EQ(http("m.norva.cn").Get("/viewMain.norva")->status, 200) << c.kind;  // the site is untouched
    EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), c.expected) << c.kind;
    EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), "000") << c.kind;
  }

  // Without a count the drop fault still hits the next request, which gets no answer at all.
  ASSERT_TRUE(admin().post("faults", {{"kind", "drop"}}).ok());
  EXPECT_EQ(phone.post("/getConfig.m", ""), "<no answer>");

  // A fault bound to one path leaves other push paths alone and stays listed until it is removed.
  ASSERT_TRUE(admin().post("faults", {{"kind", "http500"}, {"path", "/newMsg.m"}}).ok());
  EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), "000");
  EXPECT_EQ(admin().get("faults").json()->size(), 1u);
  ASSERT_TRUE(admin().remove("faults").ok());

  ASSERT_TRUE(admin().post("faults", {{"kind", "delay"}, {"delayMs", 50}}).ok());
  // The delay fault lets the request through unchanged; the server log records the fault on its
  // request line.
  EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), "000");  // late, but whole
  auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("fault=delay") != std::string::npos; }));

  // With scope all the fault reaches the site's pages too, not only the push paths.
  ASSERT_TRUE(admin().post("faults", {{"kind", "http500"}, {"scope", "all"}}).ok());
  EXPECT_EQ(http("m.norva.cn").Get("/viewMain.norva")->status, 500);

  // An unknown kind and a count of zero are both refused.
  EXPECT_EQ(admin().post("faults", {{"kind", "meteor"}}).status, 400);
  EXPECT_EQ(admin().post("faults", {{"kind", "drop"}, {"count", 0}}).status, 400);
}

TEST_F(AdminTest, ExpireAndConfigChangeTheRunningServer) {
  PushClient phone(server_->httpPort());
  phone.certify("phone-e");
  // Expiring answers with the number of sessions it ended; the one certified phone gives 1.
  EXPECT_EQ((*admin().post("expire", Value::object()).json())["expired"], 1);
  EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), "105");
  phone.certify("phone-e");

  // plainAnswers makes the server answer with plain JSON even for a body that is not a sealed
  // envelope; publishedVersion shows up in the lookup results.
  ASSERT_TRUE(admin().post("config", {{"plainAnswers", true}, {"publishedVersion", "3.0"}}).ok());
  EXPECT_TRUE(parseJson(phone.post("/getConfig.m", "d=x")));
  auto lookup = parseJson(http("itunes.norva.cn").Get("/lookup?bundleId=cn.norva.mobile")->body);
  EXPECT_EQ((*lookup)["results"][0]["version"], "3.0");
  // After the app key changes, the phone's certification with its own key is refused with 905.
  ASSERT_TRUE(admin().post("config", {{"appKey", "K2"}, {"sessionIdleSeconds", 1}}).ok());
  EXPECT_EQ(code(phone.certify("phone-e")), "905");
  // A config value of the wrong type is refused.
  EXPECT_EQ(admin().post("config", {{"plainAnswers", "yes"}}).status, 400);

  Value devices = admin().get("devices").json().value_or(Value());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["uuid"], "phone-e");
  EXPECT_EQ(devices[0]["appUserId"], *phone.appUserId());
  EXPECT_EQ(admin().get("nothing").status, 404);
}

// Runs `norva` with `args`; the child is killed if the test ends first.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    // The child's standard output is the write end of this pipe; the child closes the read end it
    // inherits.
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv[0] is the binary path; argv points into args, which lives until the constructor
    // returns, past the posix_spawn call.
    args.insert(args.begin(), NORVA_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, NORVA_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the write end so that reading sees end of file once the child exits;
    // otherwise readLine would wait out its 30 s poll.
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    // pid_ is -1 once wait() has reaped the child, so a finished child is not killed or waited for
    // twice.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // Output up to the first line break, or all of it at exit; gives up after 30 s.
  std::string readLine(bool whole = false) {
    std::string text;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      // Reads one byte at a time so that nothing past the line break is taken from the pipe before
      // the next call. A timeout, an error or end of file ends the text.
      if (poll(&p, 1, 30000) <= 0 || read(out_, &c, 1) != 1) break;
      if (c == '\n' && !whole) break;
      text.push_back(c);
    }
    return text;
  }
  int stop(int signal) {
    kill(pid_, signal);
    return wait();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A normal exit gives its status; death by a signal gives 128 plus the signal number, so
    // SIGTERM would give 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST_F(AdminTest, ServeProgramPrintsItsPortsServesAdminCommandsAndStopsOnSignal) {
  auto data = freshDir("serve-cli");
  // Port 0 lets the system choose a free port; the first output line reports it.
  Program serve({"serve", "--port", "0", "--data-dir", data.string()});
  std::string line = serve.readLine();
  ASSERT_NE(line.find("norva serve: listening http=127.0.0.1:"), std::string::npos) << line;
  auto start = line.find("http=127.0.0.1:") + 15;
  auto port = static_cast<uint16_t>(std::stoi(line.substr(start)));
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(line.find("ca=" + (data / "tls" / "ca.pem").string()), std::string::npos);

  PushClient phone(port);
  ASSERT_EQ(code(phone.certify("cli-phone")), "000");
  Program send({"serve", "send", "--server", url, "--device", "cli-phone", "--text", "你好", "--app-link",
                "http://m.norva.cn/event/event.norva"});
  // Reads until the send command exits, since its output spans more than one line.
  std::string printed = send.readLine(true);
  EXPECT_EQ(send.wait(), 0);
  EXPECT_NE(printed.find("remote-notification payload: {\"aps\":{\"alert\":\"你好\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"l\":\"http://m.norva.cn/event/event.norva\""), std::string::npos) << printed;

  Program fault({"serve", "fault", "session-over", "--server", url});
  fault.readLine(true);
  EXPECT_EQ(fault.wait(), 0);
  EXPECT_EQ(code(phone.call("/getConfig.m", "{}")), "105");

  // An unknown device makes the send command exit with status 1.
  Program bad({"serve", "send", "--server", url, "--device", "nobody"});
  bad.readLine(true);
  EXPECT_EQ(bad.wait(), 1);

  // 0 here means the server exited by itself on SIGTERM rather than being ended by the signal.
  EXPECT_EQ(serve.stop(SIGTERM), 0);
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace norva::devserver::test
