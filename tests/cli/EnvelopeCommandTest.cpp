// The `norva envelope` tool, run as a user would: stdin in, stdout and stderr out.
#include "TestPaths.h"
#include "base/Value.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace norva {
namespace {

namespace fs = std::filesystem;

// One run of the tool: its exit status, or -1 when the child did not exit normally, and everything
// it wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class EnvelopeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norva-envelope-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the input to a file and runs the binary through the shell with stdin, stdout and stderr
  // redirected to files in dir_, so each call overwrites the last call's files. The paths are
  // single-quoted, but args is not, so the shell splits it into words.
  Outcome run(const std::string& args, const std::string& input) {
    std::ofstream(dir_ / "in", std::ios::binary) << input;
    const std::string command = std::string(NORVA_BINARY) + " envelope " + args + " < '" +
                                (dir_ / "in").string() + "' > '" + (dir_ / "out").string() +
                                "' 2> '" + (dir_ / "err").string() + "'";
    Outcome r;
    const int raw = std::system(command.c_str());
    // A child ended by a signal gives -1, which no real exit code can equal.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read("out");
    r.err = read("err");
    return r;
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string chomp(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  fs::path dir_;
};

TEST_F(EnvelopeCommandTest, SealThenOpenGivesTheTextBack) {
  const std::string text = "{\"code\":\"000\",\"msg\":\"新品上市 한글\"}";
  // Four runs: default key or a given 16-character key, each with and without URL encoding. Open
  // gets only the key, never --url-encode, so it has to accept both forms.
  for (const std::string keyArg : {"", " --key 0123456789abcdef"}) {
    for (const std::string encode : {"", " --url-encode"}) {
      const Outcome sealed = run("seal" + keyArg + encode, text);
      ASSERT_EQ(sealed.status, 0) << sealed.err;
      EXPECT_EQ(sealed.out.back(), '\n');
      const Outcome opened = run("open" + keyArg, sealed.out);
      ASSERT_EQ(opened.status, 0) << opened.err;
      EXPECT_EQ(chomp(opened.out), text);
      // The request form "d=..." opens the same.
      EXPECT_EQ(chomp(run("open" + keyArg, "d=" + sealed.out).out), text);
    }
  }
}

TEST_F(EnvelopeCommandTest, CipherBuildsTheTwoLayerRequestValue) {
  const std::string json = "{\"msgId\":\"42\"}";
  const Outcome value = run("seal --cipher --app-user-id app-7 --key n3tw0rk-k3y-0001", json);
  ASSERT_EQ(value.status, 0) << value.err;
  // Base64 output can hold '+', '/' and '='; none of them may survive the percent-encoding.
  EXPECT_EQ(value.out.find_first_of("+/="), std::string::npos);  // percent-encoded

  // Two layers: opening with the default key gives a JSON envelope whose "data" member is opened
  // with the key given at seal time.
  const Outcome outer = run("open", value.out);  // the outer layer is under the default key
  ASSERT_EQ(outer.status, 0) << outer.err;
  auto envelope = parseJson(outer.out);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(memberString(*envelope, "id"), "app-7");
  const Outcome inner = run("open --key n3tw0rk-k3y-0001", *memberString(*envelope, "data"));
  EXPECT_EQ(chomp(inner.out), json);

  EXPECT_NE(run("seal --cipher", json).status, 0);  // an id is required
}

TEST_F(EnvelopeCommandTest, FailureTellsTheFailingStepAndExitsWithOne) {
  // Each body fails at a different stage, and stderr holds exactly one line naming that stage.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"msg\":\"x\"}", "PMS Decipher base64 error\n"},
      {"QUJD", "PMS Decipher gzip error\n"},
      {"%zz", "PMS Decipher urlDecode error\n"},
  };
  for (const auto& [body, line] : cases) {
    const Outcome r = run("open", body);
    EXPECT_EQ(r.status, 1) << body;
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
  }
  // A text sealed under the default key and opened with another key gets through base64 and fails
  // at gzip.
  const Outcome wrongKey = run("open --key 0123456789abcdef", run("seal", "abc").out);
  EXPECT_EQ(wrongKey.err, "PMS Decipher gzip error\n");
  // A key that is too short is not an error: a warning goes to stderr and the default key is used.
  const Outcome shortKey = run("seal --key short", "abc");
  EXPECT_NE(shortKey.err.find("default key is used"), std::string::npos);
  EXPECT_EQ(chomp(run("open", shortKey.out).out), "abc");  // sealed under the default key
}

}  // namespace
}  // namespace norva
