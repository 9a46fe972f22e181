// Every tool of the `norva` program meeting ordinary mistakes, run as a person
// would: bad arguments exit 2 with CLI11's message, work that fails exits 1 with
// its reason, nothing crashes and nothing is reported as done that was not.
#include "CliRun.h"
#include "pms/secure/AT_Base64.h"
#include "pms/secure/AT_Seed.h"
#include "support/DevServerFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>


namespace norva {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::vector<std::string> args;  // {D} scratch folder, {S} the dev server's folder, {P} its http port
  std::string input;              // stdin; "{BOMB}" is a sealed text that opens past the 64 MiB limit
  int status;
  std::string errHas;  // on stderr
  std::string outHas;  // on stdout
};

// A sealed text whose gzip stream inflates to more than 64 MiB: built by
// streaming, so the test never holds the inflated text.
std::string sealedBomb() {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string block(1 << 20, 'a');
  Bytes out;
  unsigned char buffer[1 << 16];
  for (int i = 0; i <= 65; ++i) {
    z.next_in = reinterpret_cast<unsigned char*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    const int flush = i == 65 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  pms::AT_Seed::encryptInPlace(out, pms::AT_Seed::keyBytes(std::nullopt));
  return pms::AT_Base64::encode(out);
}

class CliErrorsTest : public test::DevServerFixture {
 protected:
  void SetUp() override {
    DevServerFixture::SetUp();
    scratch_ = dir_ / "scratch";
    fs::create_directories(scratch_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "bad.txt") << "state\nfrobnicate\nsleep abc\nmenu Nowhere\nclick x\n# a comment\n\nwait\n";
    std::ofstream(dir_ / "good.txt") << "state\nmenu mypage\nsleep 10\n";
  }

  std::string expand(std::string s) {
    auto replace = [&](const std::string& key, const std::string& value) {
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    };
    replace("{D}", dir_.string());
    replace("{S}", (dir_ / "server").string());
    replace("{P}", std::to_string(server_->httpPort()));
    return s;
  }

  test::Outcome run(const Case& c) {
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));
    std::string input = c.input == "{BOMB}" ? sealedBomb() : c.input;
    // A home of the test's own, so nothing falls back on the user's folders.
    return test::runNorva(scratch_, args, input,
                          {{"HOME", (dir_ / "home").string()},
                           {"XDG_DATA_HOME", (dir_ / "home/data").string()},
                           {"XDG_CACHE_HOME", (dir_ / "home/cache").string()}});
  }

  fs::path scratch_;
};

TEST_F(CliErrorsTest, ExitCodesAndMessages) {
  const Case cases[] = {
      // Bad arguments: 2, whatever CLI11 numbers the error.
      {"unknown option", {"store", "messages", "--bogus"}, "", 2, "--bogus", ""},
      {"missing subcommand", {"store"}, "", 2, "subcommand", ""},
      {"not a member", {"app", "--headless", "--engine", "gecko"}, "", 2, "gecko", ""},
      {"negative limit", {"store", "messages", "--limit", "-5", "--data-dir", "{D}/s"}, "", 2, "--limit", ""},
      {"expiry garbage", {"serve", "send", "--all", "--expire", "garbage", "--dev-data-dir", "{S}"}, "", 2,
       "expiry is yyyyMMdd or yyyyMMddHHmmss", ""},
      {"expiry no such day", {"serve", "send", "--all", "--expire", "20990230", "--dev-data-dir", "{S}"}, "", 2,
       "not a date and time: 20990230", ""},
      // A data folder that is a file: refused before any tool touches it.
      {"store on /dev/null", {"store", "groups", "--data-dir", "/dev/null"}, "", 2, "/dev/null is not a folder", ""},
      {"push on /dev/null", {"push", "status", "--data-dir", "/dev/null"}, "", 2, "/dev/null is not a folder", ""},
      {"app on /dev/null", {"app", "--headless", "--no-console", "--data-dir", "/dev/null"}, "", 2, "/dev/null is not a folder", ""},
      {"app below a file", {"app", "--headless", "--no-console", "--data-dir", "/dev/null/x"}, "", 2, "/dev/null is not a folder",
       ""},
      {"serve on /dev/null", {"serve", "--port", "0", "--data-dir", "/dev/null"}, "", 2, "/dev/null is not a folder",
       ""},
      // Admin commands: the server's URL is checked, a trailing slash is fine.
      {"server ftp", {"serve", "status", "--server", "ftp://x"}, "", 2, "not an http:// or https:// URL: ftp://x", ""},
      {"server with path", {"serve", "status", "--server", "http://127.0.0.1:{P}/pms"}, "", 2, "without a path", ""},
      {"server bad port", {"serve", "status", "--server", "http://127.0.0.1:99999"}, "", 2, "not a port number", ""},
      {"server trailing slash", {"serve", "status", "--server", "http://127.0.0.1:{P}/"}, "", 0, "", "\"singleNode\""},
      {"server from its folder", {"serve", "status", "--dev-data-dir", "{S}"}, "", 0, "", "\"singleNode\""},
      {"no server in folder", {"serve", "status", "--dev-data-dir", "{D}/folder"}, "", 1,
       "no dev server is running with data folder", ""},
      {"both server and folder", {"serve", "status", "--server", "http://127.0.0.1:{P}", "--dev-data-dir", "{S}"}, "",
       2, "not both", ""},
      // `app send` runs alone and keeps its status.
      {"send to nobody", {"app", "send", "--data-dir", "{D}/nowhere", "state"}, "", 1, "no app is running", ""},
      // Scripts: a folder is no script; failed lines fail the run.
      {"script is a folder", {"app", "--headless", "--no-console", "--data-dir", "{D}/a1", "--script", "{D}/folder"}, "", 2,
       "it is a folder", ""},
      {"script missing", {"app", "--headless", "--no-console", "--data-dir", "{D}/a1", "--script", "{D}/none.txt"}, "", 2,
       "cannot read script", ""},
      {"script with bad lines",
       {"app", "--headless", "--no-console", "--data-dir", "{D}/a2", "--dev-data-dir", "{S}", "--script", "{D}/bad.txt"}, "", 1, "",
       "4 command lines failed"},
      {"script that works",
       {"app", "--headless", "--no-console", "--data-dir", "{D}/a3", "--dev-data-dir", "{S}", "--script", "{D}/good.txt"}, "", 0,
       "", "state: url=http://m.norva.cn/index.norva"},
      {"dev folder without server", {"app", "--headless", "--no-console", "--data-dir", "{D}/a4", "--dev-data-dir", "{D}/folder"},
       "", 1, "no dev server is running with data folder", ""},
      // The envelope: empty input is refused; the inflate limit is named.
      {"open empty", {"envelope", "open"}, "", 1, "standard input is empty; nothing to open", ""},
      {"open blank", {"envelope", "open"}, " \n", 1, "standard input is empty; nothing to open", ""},
      {"seal empty", {"envelope", "seal"}, "", 1, "standard input is empty; nothing to seal", ""},
      {"open over the limit", {"envelope", "open"}, "{BOMB}", 1, "larger than the 64 MiB limit on opened answers",
       ""},
      // Help and version are no errors.
      {"version", {"--version"}, "", 0, "", "2.1"},
      {"app help lists the commands", {"app", "--help"}, "", 0, "", "follow TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
  }
  // `app send` touched no folder of its own.
  EXPECT_FALSE(fs::exists(dir_ / "home/data")) << "app send created the default data folder";
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(CliErrorsTest, ScriptFailuresAreNamedLineByLine) {
  auto r = run({"", {"app", "--headless", "--no-console", "--data-dir", "{D}/a", "--dev-data-dir", "{S}", "--script", "{D}/bad.txt"},
                "", 1, "", ""});
  for (const char* line : {"unknown command: frobnicate", "usage: sleep MS", "unknown menu Nowhere (Home, Basket",
                           "usage: click N", "4 command lines failed"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(CliErrorsTest, HelpListsEveryConsoleCommand) {
  auto r = run({"", {"app", "--help"}, "", 0, "", ""});
  for (const char* command : {"open URL", "links", "click N", "follow TEXT", "forms", "submit N", "back", "scroll Y",
                              "menu NAME", "tap NAME", "push JSON", "answer TAG BUTTON", "qr TEXT", "background",
                              "foreground", "state", "sleep MS", "wait", "say TEXT", "quit"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command << "\n" << r.out;
}

}  // namespace
}  // namespace norva
