// The record writer: exact bytes of the emitter, the buffer's boundary, append
// mode, and the failure lines of its file handling.
#include "crash/CrashRecordFile.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace norva::crash {
namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each test points the crash log at its own file so that failure lines can be read back; TearDown
// switches the log back to descriptor 2 before closing that file.
class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = norva::test::makeTempDir("norva-record");
    logPath_ = dir_ / "log.txt";
    logFd_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setCrashLogFd(logFd_);
  }
  void TearDown() override {
    setCrashLogFd(2);
    ::close(logFd_);
    std::filesystem::remove_all(dir_);
  }
  // Writes r.crashrecord fresh (no append) through body and returns its bytes; EXPECT rather than
  // ASSERT lets the content still be compared when open or close fails.
  std::string write(const std::function<void(CrashRecordFile&)>& body, bool buffered = false) {
    auto p = dir_ / "r.crashrecord";
    CrashRecordFile f;
    EXPECT_TRUE(f.open(p.c_str(), false, buffered));
    body(f);
    EXPECT_TRUE(f.close());
    return readAll(p);
  }
  std::string log() const { return readAll(logPath_); }

  std::filesystem::path dir_, logPath_;
  int logFd_ = -1;
};

// Each case is written twice, unbuffered and buffered, and both must give identical bytes.
TEST_F(RecordFile, EmitterWritesExactLines) {
  struct Case {
    const char* what;
    std::function<void(CrashRecordFile&)> body;
    std::string expected;
  };
  const Case cases[] = {
      {"two unsigned entries",
       [](CrashRecordFile& f) {
         f.beginSection("signal");
         f.beginObject();
         f.unsignedEntry("number", 11);
         f.unsignedEntry("code", 0);
         f.endObject();
         f.endSection();
       },
       "{\"signal\":{\"number\":11,\"code\":0}}\n"},
      {"a nested object after an entry gets its comma",
       [](CrashRecordFile& f) {
         f.beginSection("s");
         f.beginObject();
         f.signedEntry("a", -5);
         f.key("inner");
         f.beginObject();
         f.unsignedEntry("b", 1);
         f.endObject();
         f.beginObject();
         f.endObject();
         f.endObject();
         f.endSection();
       },
       "{\"s\":{\"a\":-5,\"inner\":{\"b\":1},{}}}\n"},
      {"the next line starts without a comma",
       [](CrashRecordFile& f) {
         for (int i = 0; i < 2; ++i) {
           f.beginSection("l");
           f.beginObject();
           f.endObject();
           f.endSection();
         }
       },
       "{\"l\":{}}\n{\"l\":{}}\n"},
      {"texts, null text, bytes, arrays, extremes",
       [](CrashRecordFile& f) {
         f.beginSection("t");
         f.beginObject();
         f.textEntry("q", "say \"hi\"\\\n\x01");
         f.textEntry("n", nullptr);
         const std::uint8_t bytes[] = {0x00, 0xab, 0x7f};
         f.bytesEntry("b", bytes, 3);
         f.key("a");
         f.beginArray();
         // The largest unsigned value and INT64_MIN must print in full, with no overflow in
         // formatting.
         f.unsignedElement(18446744073709551615ull);
         f.textElement("x");
         f.textElement(nullptr);
         f.endArray();
         f.signedEntry("min", INT64_MIN);
         f.boolEntry("ok", false);
         f.endObject();
         f.endSection();
       },
       "{\"t\":{\"q\":\"say \\\"hi\\\"\\\\\\u000a\\u0001\",\"n\":null,\"b\":\"00ab7f\",\"a\":[18446744073709551615,"
       "\"x\",null],\"min\":-9223372036854775808,\"ok\":false}}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.body), c.expected) << c.what;
    EXPECT_EQ(write(c.body, true), c.expected) << c.what << " (buffered)";
  }
}

TEST_F(RecordFile, BufferedWritesFlushAtTheBoundaryAndKeepEveryByte) {
  // The sizes sit just below, at and above 1000, plus one well past it.
  for (size_t size : {998u, 999u, 1000u, 1001u, 2500u}) {
    std::string text(size, 'x');
    // Letters cycling a to z make a dropped or repeated chunk show up as a mismatch.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    auto p = dir_ / "b";
    CrashRecordFile f;
    ASSERT_TRUE(f.open(p.c_str(), false, true));
    // A 7-byte write first leaves a partial fill in the buffer before the large write arrives.
    ASSERT_TRUE(f.write(text.data(), 7));
    ASSERT_TRUE(f.write(text.data() + 7, size - 7));
    // Whatever is still held back must be less than a full buffer, so every full buffer was
    // already written out.
    EXPECT_LT(f.bufferFill, CrashRecordFile::kBufferSize);
    std::uint64_t offset = 0;
    // close reports the final offset, which must equal the total written, and the file must hold
    // every byte in order.
    EXPECT_TRUE(f.close(&offset));
    EXPECT_EQ(offset, size);
    EXPECT_EQ(readAll(p), text) << size;
  }
}

// In append mode bytesWritten starts at the existing size: 5 bytes already there plus 3 written
// gives an offset of 8.
TEST_F(RecordFile, AppendModeCountsFromTheEndOfTheFile) {
  auto p = dir_ / "a";
  { std::ofstream(p) << "12345"; }
  CrashRecordFile f;
  ASSERT_TRUE(f.open(p.c_str(), true, false));
  EXPECT_EQ(f.bytesWritten, 5u);
  ASSERT_TRUE(f.write("678", 3));
  std::uint64_t offset = 0;
  f.close(&offset);
  EXPECT_EQ(offset, 8u);
  EXPECT_EQ(readAll(p), "12345678");
  // Without append the file starts over.
  ASSERT_TRUE(f.open(p.c_str(), false, false));
  f.close();
  EXPECT_EQ(readAll(p), "");
}

// Every failing call returns false and logs a line; the checks below look for those lines.
TEST_F(RecordFile, FailuresAreLoggedAndNothingBreaks) {
  CrashRecordFile f;
  EXPECT_FALSE(f.open((dir_ / "missing" / "x").c_str(), false, false));
  EXPECT_FALSE(f.open(nullptr, false, false));
  EXPECT_FALSE(f.write("x", 1));
  EXPECT_FALSE(f.close());
  // A descriptor that refuses writes: the write loop gives up with its lines.
  f.fd = ::open("/dev/null", O_RDONLY);
  EXPECT_FALSE(f.write("x", 1));
  ::close(f.fd);
  // Resetting fd to -1 keeps the object from holding the descriptor just closed.
  f.fd = -1;
  std::string text = log();
  // Log lines begin with the level, padded, and the source file and line in brackets.
  EXPECT_NE(text.find("WARN  [CrashRecordFile.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("] Error: Unable to open file " + (dir_ / "missing" / "x").string() + "\n"), std::string::npos);
  EXPECT_NE(text.find("] Error: file is null\n"), std::string::npos);
  EXPECT_NE(text.find("] Failed to write: Bad file descriptor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Error: exited write loop without success\n"), std::string::npos);
}

TEST(RecordNumbers, FormattedWithoutAllocation) {
  // 21 bytes hold the 20 digits of the largest 64-bit value with one to spare; the return value
  // marks where the digits end.
  char out[21];
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {1234567890, "1234567890"}, {18446744073709551615ull, "18446744073709551615"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(std::string(out, formatUnsigned(v, out)), text);
  // Hex comes out lowercase with no prefix, and zero is a single digit.
  EXPECT_EQ(std::string(out, formatHex(0xdeadbeef, out)), "deadbeef");
  EXPECT_EQ(std::string(out, formatHex(0, out)), "0");
}

}  // namespace
}  // namespace norva::crash
