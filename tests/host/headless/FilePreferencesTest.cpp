#include "host/headless/FilePreferences.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

namespace norva {
namespace {

class FilePreferencesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = test::makeTempDir("prefs");
  std::filesystem::path file = dir / "preferences.cbor";
  test::RecordingLog log;
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(FilePreferencesTest, KeepsEveryValueTypeAndAbsentVersusEmpty) {
  {
    FilePreferences p(file, log);
    p.setString("text", "诺瓦");
    p.setString("empty", "");
    p.setInteger("int", -42);
    p.setBool("bool", true);
    p.setBytes("bytes", Bytes{0, 1, 0xff});
    p.set("list", Value::array({"a", 1, Value::array()}));
    p.set("dict", Value{{"message", "You have new notification"}, {"count", "3"}});
    p.registerDefaults(Value{{"UserAgent", "not persisted"}});
    ASSERT_TRUE(p.synchronize());
  }
  FilePreferences p(file, log);
  EXPECT_EQ(p.getString("text"), "诺瓦");
  EXPECT_EQ(p.getString("empty"), "");
  EXPECT_TRUE(p.contains("empty"));
  EXPECT_FALSE(p.contains("missing"));
  EXPECT_FALSE(p.getString("missing"));
  EXPECT_EQ(p.getInteger("int"), -42);
  EXPECT_TRUE(p.getBool("bool"));
  EXPECT_EQ(p.getBytes("bytes"), (Bytes{0, 1, 0xff}));
  EXPECT_EQ(p.get("list")->dump(), R"(["a",1,[]])");
  EXPECT_EQ(p.getDictionary("dict")->dump(), R"({"message":"You have new notification","count":"3"})");
  EXPECT_FALSE(p.get("UserAgent"));
  // A value of another type reads as absent, never as a crash.
  EXPECT_FALSE(p.getString("int"));
  EXPECT_FALSE(p.getArray("dict"));
}

TEST_F(FilePreferencesTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
  for (std::string junk : {std::string("\xa1\x61"), std::string("not cbor at all"), std::string("\x83\x01\x02\x03")}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << junk;
    log.clear();
    FilePreferences p(file, log);
    EXPECT_FALSE(p.contains("a"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("moved aside"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
    p.setString("a", "b");
    EXPECT_TRUE(p.synchronize());
    EXPECT_EQ(FilePreferences(file, log).getString("a"), "b");
  }
}

TEST_F(FilePreferencesTest, UnwritableFolderReportsFailure) {
  // Root writes anywhere, so the folder is taken away instead: a file stands
  // where it was.
  FilePreferences p(file, log);
  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "not a folder";
  p.setString("a", "b");
  EXPECT_FALSE(p.synchronize());
  std::filesystem::remove(dir);
  std::filesystem::create_directories(dir);
}

// A file that exists but cannot be read is another installation's state, not a
// damaged one: it is reported, left exactly as it is, and never overwritten.
TEST_F(FilePreferencesTest, AFileThatCannotBeReadIsReportedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> make;  // the preferences path to open
  };
  const Case cases[] = {
      {"a folder in its place",
       [&] {
         std::filesystem::create_directories(file);
         std::ofstream(file / "keep") << "inside";
         return file;
       }},
      {"a FIFO in its place (must not hang)",
       [&] {
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return file;
       }},
      {"a file where its folder should be",
       [&] {
         std::ofstream(dir / "Data") << "a file";
         return dir / "Data" / "preferences.cbor";
       }},
      {"no permission to read it",
       [&] {
         if (::geteuid() == 0) return std::filesystem::path();  // root reads anything
         {
           FilePreferences first(file, log);
           first.setString("installation", "real");
           EXPECT_TRUE(first.synchronize());
         }
         std::filesystem::permissions(file, std::filesystem::perms::none);
         return file;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = c.make();
    if (path.empty()) continue;
    auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto before = listing();
    log.clear();

    std::optional<FilePreferences> p;
    ASSERT_NO_THROW(p.emplace(path, log));
    ASSERT_TRUE(p->readError());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("cannot be read"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(path.string()), std::string::npos);
    EXPECT_TRUE(p->synchronize());  // nothing changed, nothing to save

    // The run goes on in memory, but a change is never written over the file.
    p->setString("deviceToken", "a new installation id");
    EXPECT_EQ(p->getString("deviceToken"), "a new installation id");
    EXPECT_FALSE(p->synchronize());
    EXPECT_FALSE(p->synchronize());
    ASSERT_EQ(log.lines().size(), 2u);  // the refusal is said once
    EXPECT_NE(log.lines()[1].find("not saved"), std::string::npos) << log.lines()[1];
    p.reset();
    EXPECT_EQ(listing(), before);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    if (std::filesystem::is_regular_file(path)) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

TEST_F(FilePreferencesTest, AFileFarTooLargeToBeOursIsMovedAside) {
  {
    std::ofstream out(file, std::ios::binary);
  }
  std::filesystem::resize_file(file, 65u * 1024 * 1024);  // sparse: no disk is used
  FilePreferences p(file, log);
  EXPECT_FALSE(p.readError());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("moved aside"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));
  p.setString("a", "b");
  EXPECT_TRUE(p.synchronize());
}

TEST_F(FilePreferencesTest, DeeplyNestedContentIsDamageNotACrash) {
  std::ofstream(file, std::ios::binary) << std::string(1000000, '\x81');  // arrays in arrays, a million deep
  FilePreferences p(file, log);
  EXPECT_FALSE(p.readError());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("moved aside"), std::string::npos);
}

// What a run that ended before its flush (killed, or the power went) leaves
// beside the file: the newest whole stage is read, one cut short is dropped for
// the older state, and the next clean end leaves the file alone, in place.
TEST_F(FilePreferencesTest, StagesLeftByAnEndedRunAreReadNewestWholeFirst) {
  auto store = [](long n) { return Value::to_cbor(Value{{"n", n}}); };
  const std::vector<std::uint8_t> torn = {0xa1, 0x61};
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> file, flushing, pending;
    long expected;  // 0: the store is empty
  };
  const Case cases[] = {
      {"the file only", store(1), std::nullopt, std::nullopt, 1},
      {"a pending stage over the file", store(1), std::nullopt, store(3), 3},
      {"a flushing stage over the file", store(1), store(2), std::nullopt, 2},
      {"both stages: pending is the newer", store(1), store(2), store(3), 3},
      {"a torn pending stage", store(1), store(2), torn, 2},
      {"torn stages over the file", store(1), torn, torn, 1},
      {"a torn stage and no file", std::nullopt, std::nullopt, torn, 0},
  };
  auto put = [](const std::filesystem::path& p, const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (bytes) std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    put(file, c.file);
    put(file.string() + ".flushing", c.flushing);
    put(file.string() + ".pending", c.pending);
    {
      FilePreferences p(file, log);
      EXPECT_EQ(p.getInteger("n"), c.expected);
      EXPECT_FALSE(p.readError());
    }
    // Flushed when the store ended: one file, holding what was read.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".pending"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".flushing"));
    EXPECT_EQ(FilePreferences(file, log).getInteger("n"), c.expected);
  }
}

// Once synchronize returns, the values are the next start's even if this store
// never gets to flush them (a kill right after): another reader sees them now.
TEST_F(FilePreferencesTest, SynchronizedValuesAreReadByTheNextStartAtOnce) {
  FilePreferences writer(file, log);
  for (long n = 1; n <= 20; ++n) {
    writer.setInteger("n", n);
    ASSERT_TRUE(writer.synchronize());
    EXPECT_EQ(FilePreferences(file, log).getInteger("n"), n);
  }
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The stages a burst of writes replaces are released by the store, however long
// the burst: no descriptor outlives it, and a writer that never pauses never
// runs out of them.
TEST_F(FilePreferencesTest, ReplacedStagesAreReleasedAndNeverExhaustDescriptors) {
  const size_t before = openDescriptors();
  {
    FilePreferences p(file, log);
    for (long n = 1; n <= 2000; ++n) {
      p.setInteger("n", n);
      ASSERT_TRUE(p.synchronize()) << "write " << n;
    }
    EXPECT_LT(openDescriptors(), before + 100);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(FilePreferences(file, log).getInteger("n"), 2000);
  EXPECT_TRUE(log.lines().empty());
}

// A writer killed at any moment of synchronize leaves the old or the new file
// whole: every value found belongs to one generation.
TEST_F(FilePreferencesTest, KillDuringSynchronizeNeverLeavesATornFile) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NullLog quiet;
      FilePreferences p(file, quiet);
      for (long n = p.getInteger("n") + 1;; ++n) {
        p.setInteger("n", n);
        p.setString("blob", std::string(64 * 1024 + (n % 7) * 1000, static_cast<char>('a' + n % 26)));
        p.setInteger("check", n * 3);
        if (!p.synchronize()) _exit(3);
      }
    }
    usleep(std::uniform_int_distribution<int>(1000, 30000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    log.clear();
    FilePreferences p(file, log);
    ASSERT_TRUE(log.lines().empty()) << "round " << round << ": " << log.lines()[0];
    if (!p.contains("n")) continue;  // killed before the first rename
    long n = p.getInteger("n");
    EXPECT_EQ(p.getInteger("check"), n * 3);
    auto blob = p.getString("blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), 64u * 1024 + (n % 7) * 1000);
    EXPECT_EQ(blob->find_first_not_of(static_cast<char>('a' + n % 26)), std::string::npos);
  }
  // Leftover temp files of killed writers do not disturb later runs.
  FilePreferences p(file, log);
  p.setString("after", "ok");
  EXPECT_TRUE(p.synchronize());
}

}  // namespace
}  // namespace norva
